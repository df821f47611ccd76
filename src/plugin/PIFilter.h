#pragma once
// The host interface of filter plug-ins: the selectors, the filter record and
// the entry point.
//
// The host calls the entry point with Parameters, Prepare and Start in that
// order (Continue while the rectangles still ask for data), then Finish; About
// at any time with a TPIAboutRecord. Inside a call the plug-in sets the
// rectangles and plane ranges of the data it wants and calls advanceState;
// the host then fills inData / outData (rows inRowBytes / outRowBytes apart,
// planes interleaved, red-green-blue first) or answers an error. What the
// plug-in wrote to outData is taken into the picture at the next advanceState
// or when the call returns with PIResultOk; all rectangles empty asks for no
// data, which a plug-in that waits may use to let the host stay responsive.

#include "plugin/PIGeneral.h"

#include <cstdint>

enum TPIFilterSelector : int16_t {
    PIFilterSelectorAbout = 0,
    PIFilterSelectorParameters = 1,
    PIFilterSelectorPrepare = 2,
    PIFilterSelectorStart = 3,
    PIFilterSelectorContinue = 4,
    PIFilterSelectorFinish = 5,
};

// The host's image modes; the plug-in works on RGB colour only.
inline constexpr int16_t PIImageModeRGB = 3;

// Delivers the data the rectangles ask for; PIResultOk or the host's error.
using TPIAdvanceStateProc = TPIResult (*)();

struct TPIFilterRecord {
    TPIAdvanceStateProc advanceState;
    int16_t imageMode;
    // Bytes per pixel of the host picture: 3 for RGB, 4 for RGB with alpha.
    int16_t planes;
    // The area to filter: the selection's bounds, or the whole picture.
    TPIRect filterRect;
    TPIRect inRect;
    int16_t inLoPlane;
    int16_t inHiPlane;
    TPIRect outRect;
    int16_t outLoPlane;
    int16_t outHiPlane;
    TPIRect maskRect;
    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;
    TPIPlatformData* platformData;
};

// The one function a filter library exports: Selector, the record of that
// selector (TPIFilterRecord, or TPIAboutRecord for About), the plug-in's
// private data (unused here) and where the result goes.
using TPIEntryPoint = void (*)(int16_t Selector, void* Record, intptr_t* Data, int16_t* Result);

// The plug-in property list: the host reads it from the library's section
// PIPLSectionName without running any code (or through the data symbol PIPL).
inline constexpr const char* PIPLSectionName = ".pipl";
