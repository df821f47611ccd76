#pragma once
// The soft-focus lens removes spots and creases from skin. The user paints
// over an area with a hard round pen; nothing changes while the button is
// held, only the painted area is outlined. When the stroke ends, the lens
// smooths the area (KvSoftFocusLens): ordinary skin texture survives, isolated
// blemishes shrink to it. One stroke is one undo step; a stroke stopped by the
// end of a demonstration changes nothing.

#include "shell/KvForms.h"
#include "tools/retouch/KvDrawTools.h"

class QLabel;
class QSlider;

// The lens's options: its title and the size bar.
class TKvSoftFocusLensFrame : public TKvFrame {
public:
    explicit TKvSoftFocusLensFrame(QWidget* Parent = nullptr);
    QLabel* TitleLabel = nullptr;
    QLabel* SizeLabel = nullptr;
    QSlider* SizeTrackBar = nullptr;
};

class TKvSoftFocusLensTool : public TKvPenTool {
    Q_OBJECT
public:
    TKvSoftFocusLensTool();
    ~TKvSoftFocusLensTool() override;

    TKvSoftFocusLensFrame* Frame = nullptr;
    // The stroke in progress ends without effect.
    bool StrokeCancelled = false;
    // The stroke's coverage so far (255 wherever a dab's disc was) and its
    // outline region (the discs' pixels inside the picture); empty between strokes.
    TKvPixelMask LensMask;
    TKvRunRegion LensRegion;

    // The button follows the editor; the frame's controls are enabled when the
    // button is both enabled and checked; the size label shows the size.
    void UpdateControls() override;
    void Localize() override;
    // The stroke in progress is cancelled, then ends.
    void ResetInput() override;
    // "VISELLABRUSHTOOL" selects the tool, "VISELLABRUSHSIZE" sets the size;
    // otherwise as every drawing tool.
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    // "VISELLABRUSHSIZE" is the size bar; otherwise as every drawing tool.
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

    bool BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                     TKvShiftState Shift) override;
    // Adds the dab's disc to LensMask and LensRegion; no pixel changes.
    void ApplyDab(const TKvRect& R) override;
    // Applies the lens unless cancelled, commits (one record of the changed
    // area, none when nothing changed) and forgets the painted area.
    void EndStroke() override;
};

// The pen's outline joined with the outline of the area painted so far.
class TKvSoftFocusLensToolControl : public TKvPenToolControl {
public:
    using TKvPenToolControl::TKvPenToolControl;
    TKvSoftFocusLensTool& LensTool() const { return *static_cast<TKvSoftFocusLensTool*>(Tool); }
    // The pen's, joined with the painted area's bounding box mapped and grown by 1.
    TKvRect GetFrameRect(const TKvMapMode& MapMode) const override;
    void PaintFrame(TKvViewCanvas& Canvas) override;
    // Repaints only the old and the new brush rectangles (grown by 1), not the
    // painted area.
    void SetBounds(const TKvRect& Rect) override;
};

// The soft-focus lens, from its creation to its destruction.
extern TKvSoftFocusLensTool* SoftFocusLensTool;
