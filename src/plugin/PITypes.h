#pragma once
// The host interface of filter plug-ins, as far as this plug-in uses it: the
// plain types. Our own declarations, written from what the plug-in needs; a
// host that drives the plug-in uses the same ones (see tests/plugin).

#include <cstdint>

// A rectangle of the host picture in pixels, right and bottom exclusive. An
// empty rectangle (all zero) asks the host for no data.
struct TPIRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

inline int32_t PIRectWidth(const TPIRect& Rect) {
    return Rect.right - Rect.left;
}
inline int32_t PIRectHeight(const TPIRect& Rect) {
    return Rect.bottom - Rect.top;
}
inline bool PIRectIsEmpty(const TPIRect& Rect) {
    return Rect.right <= Rect.left || Rect.bottom <= Rect.top;
}

// Every entry call and callback answers one of the result codes of PIGeneral.h.
using TPIResult = int16_t;
