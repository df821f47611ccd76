#pragma once
// The host interface of filter plug-ins: the record of the About selector.

#include "plugin/PIGeneral.h"

struct TPIAboutRecord {
    TPIPlatformData* platformData;
};
