#pragma once
// The host interface of filter plug-ins: result codes and the platform data
// that a host hands the plug-in in every record.

#include "plugin/PITypes.h"

#include <cstdint>

inline constexpr TPIResult PIResultOk = 0;
// The filter did not run to the end: the user cancelled in the program, or the
// result could not be taken back. The host keeps its picture as it was.
inline constexpr TPIResult PIResultCancelled = -128;
// The filter could not start: no input, no exchange file, no program.
inline constexpr TPIResult PIResultFailed = -23;
// An unknown selector or no filter object.
inline constexpr TPIResult PIResultBadParameters = -30100;

// How a message is shown.
enum TPIMessageKind : int32_t {
    PIMessageInformation = 0,
    PIMessageError = 1,
};

// Shows Text in a message box owned by the host window Window, with the title
// Caption and an OK button, and returns when the user has closed it. Texts are
// UTF-8.
using TPIShowMessageProc = void (*)(intptr_t Window, const char* Caption, const char* Text,
                                    int32_t Kind);

// What the host tells about its windowing. Window comes first: the host window
// that owns the plug-in's message boxes (an X11 window id, or 0). A host
// without ShowMessage gets the messages on standard error.
struct TPIPlatformData {
    intptr_t Window;
    TPIShowMessageProc ShowMessage;
};
