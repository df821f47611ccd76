#pragma once
// The undo brush paints the picture as it was opened back into the current
// one through a soft brush, so that an over-done retouch can be taken back
// locally. Within one stroke the weight of a pixel is the strongest footprint
// that covered it, so going over a place again in the same stroke brings back
// no more; a new stroke starts from the result and brings back a further
// share. One stroke is one undo step.

#include "tools/retouch/KvDrawTools.h"

class TKvOptionsLink;

// The brush's options: the footprint preview above the size, opacity and
// hardness, and the link that shows or hides all but the size.
class TKvUndoBrushFrame : public TKvBrushFrame {
public:
    explicit TKvUndoBrushFrame(QWidget* Parent = nullptr);
    QWidget* PreviewAlignmentPanel = nullptr;
    TKvPaintBox* PreviewPaintBox = nullptr;
    TKvOptionsLink* ShowOptions = nullptr;
};

class TKvUndoBrushTool : public TKvBrushTool {
    Q_OBJECT
public:
    TKvUndoBrushTool();
    ~TKvUndoBrushTool() override;

    TKvUndoBrushFrame* Frame = nullptr;
    // The preview and the opacity and hardness rows are shown.
    bool OptionsShown = false;

    // Shows or hides the further options; records the link's use.
    void SetOptionsShown(bool Shown);

    // The size label shows the size.
    void UpdateControls() override;
    void Localize() override;
    // Size, opacity, hardness and whether the options are shown.
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;
    // The demonstration names: the button, the link, and the switches
    // ShowOptions and HideOptions.
    void Constructed() override;

    // The original painted back through the stroke's weights over R; where
    // the original does not reach, the picture is left as it is.
    void ApplyDab(const TKvRect& R) override;
};

// The undo brush, from its creation to its destruction.
extern TKvUndoBrushTool* UndoBrushTool;
