#pragma once
// The base of a filter: one virtual operation per selector, the About box,
// and the host requests every filter needs (input, output, no more data).

#include "bridge/PhotoshopDataInfo.h"
#include "plugin/PIAbout.h"
#include "plugin/PIFilter.h"

#include <cstdint>
#include <string>

class TPhotoshopFilter {
public:
    TPhotoshopFilter();
    TPhotoshopFilter(const TPhotoshopFilter&) = delete;
    TPhotoshopFilter& operator=(const TPhotoshopFilter&) = delete;
    virtual ~TPhotoshopFilter() = default;

    // Shows the About box in the host window of the record; answers 0.
    virtual TPIResult About(TPIAboutRecord* Record);
    // Each does nothing and answers 0 unless a filter overrides it.
    virtual TPIResult Parameters(TPIFilterRecord* Record);
    virtual TPIResult Prepare(TPIFilterRecord* Record);
    virtual TPIResult Start(TPIFilterRecord* Record);
    virtual TPIResult Continue(TPIFilterRecord* Record);
    virtual TPIResult Finish(TPIFilterRecord* Record);
    // A message box with the About text, the About caption and an OK button.
    virtual void ShowAbout(TPIPlatformData* Parent);
    // Called right after construction; does nothing here.
    virtual void Initialize() {}

    const std::string& AboutCaption() const { return FAboutCaption; }
    void SetAboutCaption(const std::string& Value) { FAboutCaption = Value; }
    const std::string& AboutText() const { return FAboutText; }
    void SetAboutText(const std::string& Value) { FAboutText = Value; }

    // Shows Text in a message box owned by the host window of Parent (or on
    // standard error when the host shows no messages).
    static void ShowMessage(TPIPlatformData* Parent, const std::string& Caption,
                            const std::string& Text, TPIMessageKind Kind);

protected:
    // Asks the host for the filter rectangle's pixels: the mask and output
    // rectangles cleared, the input rectangle and all planes set, then
    // advanceState. On success fills Info (32, image mode, the rectangle's
    // left, top, width and height, the input row bytes, the planes) and answers
    // the input data; nullptr when the host refuses, has no callback or gives
    // data that cannot hold the rectangle's rows.
    static const uint8_t* RequestInput(TPIFilterRecord* Record, TPhotoshopDataInfo& Info);
    // The same for the output side: where the pixels go back.
    static uint8_t* RequestOutput(TPIFilterRecord* Record, TPhotoshopDataInfo& Info);
    // Empties the input, output and mask rectangles: no more data wanted.
    static void ClearRects(TPIFilterRecord* Record);

private:
    std::string FAboutCaption;
    std::string FAboutText;
};
