/*
 * The base filter answers every selector with success and does nothing else, except About, which
 * shows its caption and text. Messages go through the host's ShowMessage callback, or to standard
 * error when the host gives none. RequestInput and RequestOutput set the record's rectangles and
 * planes and then call the host's advanceState. FillInfo then checks the returned block and
 * describes it in Info. ClearRects empties all three rectangles, so the next advanceState asks the
 * host for no data.
 */
#include "plugin/PhotoshopFilter.h"

#include <cstdio>

TPhotoshopFilter::TPhotoshopFilter() : FAboutCaption("About") {}

TPIResult TPhotoshopFilter::About(TPIAboutRecord* Record) {
    // A null About record still shows the text, on standard error.
    ShowAbout(Record ? Record->platformData : nullptr);
    return PIResultOk;
}

TPIResult TPhotoshopFilter::Parameters(TPIFilterRecord*) {
    return PIResultOk;
}
TPIResult TPhotoshopFilter::Prepare(TPIFilterRecord*) {
    return PIResultOk;
}
TPIResult TPhotoshopFilter::Start(TPIFilterRecord*) {
    return PIResultOk;
}
TPIResult TPhotoshopFilter::Continue(TPIFilterRecord*) {
    return PIResultOk;
}
TPIResult TPhotoshopFilter::Finish(TPIFilterRecord*) {
    return PIResultOk;
}

void TPhotoshopFilter::ShowAbout(TPIPlatformData* Parent) {
    ShowMessage(Parent, FAboutCaption, FAboutText, PIMessageInformation);
}

void TPhotoshopFilter::ShowMessage(TPIPlatformData* Parent, const std::string& Caption,
                                   const std::string& Text, TPIMessageKind Kind) {
    // The host callback is used only when both the platform data and its ShowMessage are present;
    // otherwise one line "Caption: Text" goes to standard error.
    if (Parent && Parent->ShowMessage) {
        Parent->ShowMessage(Parent->Window, Caption.c_str(), Text.c_str(), Kind);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
}

namespace {

constexpr TPIRect NoRect{0, 0, 0, 0};

// The header of the exchange file for Rect of the host picture, rows RowBytes
// apart; false when such rows cannot hold the rectangle's pixels.
bool FillInfo(const TPIFilterRecord& Record, const TPIRect& Rect, int32_t RowBytes,
              TPhotoshopDataInfo& Info) {
    // The sizes are 64-bit, so Width*Height and Width*planes cannot overflow. For example, a
    // 100x50 rectangle with 3 planes needs RowBytes of at least 300.
    const int64_t Width = PIRectWidth(Rect);
    const int64_t Height = PIRectHeight(Rect);
    if (Width <= 0 || Height <= 0 || Record.planes < 3 || Width * Height > MaxExchangePixels ||
        RowBytes < Width * Record.planes)
        return false;
    Info.HeaderSize = ExchangeHeaderSize;
    Info.ImageMode = Record.imageMode;
    Info.Left = Rect.left;
    Info.Top = Rect.top;
    Info.Width = static_cast<int32_t>(Width);
    Info.Height = static_cast<int32_t>(Height);
    Info.RowBytes = RowBytes;
    Info.Planes = Record.planes;
    return true;
}

} // namespace

const uint8_t* TPhotoshopFilter::RequestInput(TPIFilterRecord* Record, TPhotoshopDataInfo& Info) {
    // Clearing the mask and output rectangles makes the host deliver only input; with 3 planes,
    // inLoPlane..inHiPlane is 0..2.
    Record->maskRect = NoRect;
    Record->outRect = NoRect;
    Record->inRect = Record->filterRect;
    Record->inLoPlane = 0;
    Record->inHiPlane = static_cast<int16_t>(Record->planes - 1);
    // advanceState runs only after the rectangles are set. On any failure the answer is nullptr,
    // and Info is left untouched.
    if (!Record->advanceState || Record->advanceState() != PIResultOk || !Record->inData ||
        !FillInfo(*Record, Record->filterRect, Record->inRowBytes, Info))
        return nullptr;
    return static_cast<const uint8_t*>(Record->inData);
}

uint8_t* TPhotoshopFilter::RequestOutput(TPIFilterRecord* Record, TPhotoshopDataInfo& Info) {
    Record->maskRect = NoRect;
    Record->inRect = NoRect;
    Record->outRect = Record->filterRect;
    Record->outLoPlane = 0;
    Record->outHiPlane = static_cast<int16_t>(Record->planes - 1);
    if (!Record->advanceState || Record->advanceState() != PIResultOk || !Record->outData ||
        !FillInfo(*Record, Record->filterRect, Record->outRowBytes, Info))
        return nullptr;
    return static_cast<uint8_t*>(Record->outData);
}

// Called when no further data is wanted, so the host's next advanceState transfers nothing.
void TPhotoshopFilter::ClearRects(TPIFilterRecord* Record) {
    Record->inRect = NoRect;
    Record->outRect = NoRect;
    Record->maskRect = NoRect;
}
