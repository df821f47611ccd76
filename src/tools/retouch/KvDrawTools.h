#pragma once
// The drawing tools: every retouching tool the user drives with a brush on the
// picture. The family answers what all brush tools share (the brush size and
// how the user changes it, the footprint of one dab, the stroke made of dabs
// along the mouse path, the brush outline on the view standing in for the
// mouse cursor, one undo step per stroke); a concrete tool only says what a
// dab does to the pixels it covers.
//
//     TKvDrawTool              size, opacity, the stroke, track bars, demonstrations
//       TKvMaskDrawTool        the footprint mask, the stroke mask, the preview
//         TKvPenTool           hard disc and its region (pen outline)
//         TKvBrushTool         soft disc controlled by hardness (ellipse outline)
//           TKvCustomBlurBrushTool   the averaging disc and mean colours
//
// Writing a brush tool:
//
//     class TKvMyTool : public TKvBrushTool {
//     public:
//         TKvMyTool() {
//             CreateButton();
//             CreateOptionsFrame(Frame);
//             MaxBrushSize = 200;              // before the size bar is bound
//             AttachSizeTrackBar(Frame->SizeTrackBar);
//             DemoName = "MyTool";
//             SetControlClass<TKvBrushToolControl>();
//         }
//         // R lies inside the picture; Footprint (and StrokeMask when
//         // AccumulateStroke) lie at the dab. Read BackupPixels, write
//         // ImagePixels: a pixel touched twice in a stroke is computed from
//         // its value before the stroke, so effects never build up.
//         void ApplyDab(const TKvRect& R) override;
//     };
//
// The stroke: a press on the view begins it (BeginStroke opens an edit
// operation when the editor lets the tool work) and paints the first dab;
// every move while the button is held paints dabs along the way from the last
// place, at most a quarter of the brush apart, and one at the new place; the
// release ends it
// (EndStroke commits one undo record of the changed area, none when nothing
// changed).

#include "editor/KvGraphicsTool.h"
#include "shell/KvForms.h"
#include "tools/retouch/KvFootprints.h"
#include "tools/retouch/KvRunRegion.h"

#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <functional>

class QLabel;
class QPainter;
class QVBoxLayout;
class TKvDrawToolControl;

// A control that paints itself through OnPaint (a paint box).
class TKvPaintBox : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(QPainter& Painter)> OnPaint;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

// The rows a brush tool's options frame begins with: the title (underlined;
// the tool makes it bold), then size, opacity and hardness, each a label
// over its track bar. A frame adds rows of its own to Layout and hides those
// it does not show.
class TKvBrushFrame : public TKvFrame {
public:
    TKvBrushFrame(QWidget* Parent, const char* Name, const char* Title);
    QVBoxLayout* Layout = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* SizeLabel = nullptr;
    QSlider* SizeTrackBar = nullptr;
    QLabel* OpacityLabel = nullptr;
    QSlider* OpacityTrackBar = nullptr;
    QLabel* HardnessLabel = nullptr;
    QSlider* HardnessTrackBar = nullptr;

protected:
    // A label or a track bar named Name, added to Layout (or to Row when given).
    QLabel* AddLabel(const char* Name, const char* Text, QLayout* Row = nullptr);
    QSlider* AddTrackBar(const char* Name);
};

class TKvDrawTool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvDrawTool();

    // The control whose stroke is in progress; none between strokes.
    TKvDrawToolControl* StrokeControl = nullptr;
    // The brush diameter in picture pixels and its limits; a concrete tool sets
    // MaxBrushSize before it binds its size track bar.
    int BrushSize = 10;
    int MinBrushSize = 1;
    int MaxBrushSize = 50;
    // The strength of the footprint's full-weight pixels, 0 .. 255.
    int Opacity = 255;
    // With this set (the default), a stroke that changed no pixel leaves no
    // undo record. Tools whose record holds more than pixels clear it.
    bool DropUnchangedStrokes = true;

    QSlider* SizeTrackBar() const { return FSizeTrackBar; }
    QSlider* OpacityTrackBar() const { return FOpacityTrackBar; }
    // Localised "Size: ", set by Localize.
    QString SizePrefix;
    // Label := SizePrefix + BrushSize, when it says something else.
    void ShowSize(QLabel* Label) const;
    // SizePrefix in the current language.
    void Localize() override;

    // Hooks of the setters; nothing here.
    virtual void SizeChanged() {}
    virtual void OpacityChanged() {}
    // Setters: a value equal to the current one or outside its range is
    // ignored; otherwise the value is stored, the hook runs, the bound track
    // bar moves to it and, while a demonstration is recorded, the line
    // DemoName + "Size " + value (or "Opacity ") is recorded. A new size first
    // repaints every control's area (the outline changes size).
    virtual void SetBrushSize(int Value);
    virtual void SetOpacity(int Value);

    // The stroke. BeginStroke opens an edit operation on Control's view when
    // the editor lets the tool work, and answers whether it did. PaintDab
    // clips R to the picture and, when something is left, calls ApplyDab and
    // reports the area changed (which repaints it). EndStroke commits one
    // record for the stroke and closes the operation.
    virtual bool BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                             TKvShiftState Shift);
    virtual void PaintDab(const TKvRect& R);
    virtual void ApplyDab(const TKvRect&) {}
    virtual void EndStroke();
    // With DropUnchangedStrokes, an operation whose changed area holds the
    // pixels it held before records nothing; then the inherited commit.
    void Commit() override;
    // A stroke in progress on the closing picture ends first.
    void DocumentClosing(TKvGraphicsDocument& Closing) override;

    // Track bars: range, ticks and position are set from the tool (whatever
    // the frame's design says); moving the bar calls the setter. The size bar
    // runs from MinBrushSize to MaxBrushSize with ticks every MaxBrushSize div
    // 10; the opacity bar 0 .. 255, ticks every 16. None forgets the old bar.
    void AttachSizeTrackBar(QSlider* Bar);
    void AttachOpacityTrackBar(QSlider* Bar);

    // Keeps the stroke in progress (if any) open through the next
    // deactivation: the original picture is shown over it while a key is
    // held, and the stroke resumes when this tool is active again. A mouse
    // release meanwhile ends it.
    void SuspendStroke() { FStrokeSuspended = StrokeControl != nullptr; }
    bool StrokeSuspended() const { return FStrokeSuspended; }

    // A stroke in progress ends as a mouse release would end it.
    void ResetInput() override;
    // A tool that stops being the active one (the space bar's hand, another
    // tool chosen) ends its stroke first, as a mouse release would: the stroke
    // is kept as one undo step and no later hover paints (unless suspended).
    void Deactivated() override;
    // A suspended stroke resumes.
    void Activated() override;
    // DemoName + "Size" / "Opacity" (any case) with the first argument;
    // otherwise the inherited commands.
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    // DemoName + "SIZE" / "OPACITY": the bound bar's centre; otherwise inherited.
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

protected:
    // The first step of every setter: Field := Value when Value is new and
    // within Lo .. Hi; answers whether it was.
    static bool AcceptSetting(int& Field, int Value, int Lo, int Hi);
    // Records DemoName + Word + " " + Value while a demonstration is recorded.
    void RecordSetting(const char* Word, int Value);
    // Binds Bar (none forgets the old one): range, ticks, position, and its
    // changes call Setter.
    void BindTrackBar(QPointer<QSlider>& Slot, QSlider* Bar, int Min, int Max, int Ticks,
                      int Position, std::function<void(int)> Setter);
    // Moves a bound bar to Value (its change calls the setter, which then
    // ignores the value it already holds).
    static void MoveTrackBar(QSlider* Bar, int Value);
    // Whether Command is DemoName followed by Word, without regard to case.
    bool IsDemoCommand(const std::string& Command, const char* Word) const;

private:
    QPointer<QSlider> FSizeTrackBar;
    QPointer<QSlider> FOpacityTrackBar;
    bool FStrokeSuspended = false;
};

class TKvMaskDrawTool : public TKvDrawTool {
    Q_OBJECT
public:
    TKvMaskDrawTool();

    // The weights of one dab: a square of side 2 (BrushSize div 2) + 1 at
    // (0, 0), moved to the dab while it is applied.
    TKvPixelMask Footprint;
    // The per-pixel maximum of the stroke's footprints, in picture
    // coordinates, while AccumulateStroke is set; empty between strokes.
    TKvPixelMask StrokeMask;
    bool AccumulateStroke = false;
    QWidget* PreviewBox() const { return FPreviewBox; }

    // Both rebuild the footprint; a new size also moves every control's
    // bounds around its brush point.
    void SizeChanged() override;
    void OpacityChanged() override;
    // Builds the footprint (in the concrete tools), then repaints the preview.
    virtual void UpdateFootprint();
    // StrokeMask starts empty, then the inherited.
    bool BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                     TKvShiftState Shift) override;
    // The footprint at R's top-left corner (merged into StrokeMask when
    // AccumulateStroke), the inherited dab, the footprint back at (0, 0).
    void PaintDab(const TKvRect& R) override;
    // StrokeMask emptied, then the inherited.
    void EndStroke() override;

    // Shows the footprint in Box (a TKvPaintBox takes over its painting);
    // none forgets the old box.
    void AttachPreviewBox(TKvPaintBox* Box);
    // Paints the footprint centred in the box: black through the mask on
    // white (grey when the box is disabled), in a grey frame.
    void PaintFootprintPreview(QPainter& Painter);

private:
    QPointer<TKvPaintBox> FPreviewBox;
};

class TKvPenTool : public TKvMaskDrawTool {
    Q_OBJECT
public:
    TKvPenTool();
    // Exactly the footprint's pixels, with (0, 0) at its top-left corner.
    TKvRunRegion PenRegion;
    // The hard disc of BrushSize with value Opacity.
    void UpdateFootprint() override;
};

class TKvBrushTool : public TKvMaskDrawTool {
    Q_OBJECT
public:
    TKvBrushTool();
    int Hardness = 128;
    QSlider* HardnessTrackBar() const { return FHardnessTrackBar; }

    // The soft disc of BrushSize, Opacity and Hardness.
    void UpdateFootprint() override;
    // 0 .. 255; rebuilds the footprint; records DemoName + "Hardness " + value.
    virtual void SetHardness(int Value);
    // 0 .. 255, ticks every 16.
    void AttachHardnessTrackBar(QSlider* Bar);

    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

private:
    QPointer<QSlider> FHardnessTrackBar;
};

class TKvCustomBlurBrushTool : public TKvBrushTool {
    Q_OBJECT
public:
    TKvCustomBlurBrushTool();

    // The side of the averaging disc, in the limits of BrushSize.
    int Radius = 10;
    // The hard disc of Radius, 255 except its centre pixel.
    TKvPixelMask RadiusMask;
    // Every change of BrushSize is copied to Radius.
    bool RadiusFollowsSize = true;
    // Mean colours cached over the brush rectangle (format 4370; the fourth
    // byte 255 marks a mean computed); empty between strokes.
    TKvPixelBuffer AverageCache;

    // The inherited, then SetRadius (BrushSize) when RadiusFollowsSize.
    void SetBrushSize(int Value) override;
    // MinBrushSize .. MaxBrushSize; rebuilds RadiusMask; records DemoName +
    // "Radius " + value.
    virtual void SetRadius(int Value);
    virtual void UpdateRadiusMask();
    // AverageCache emptied, then the inherited.
    void EndStroke() override;

    // Positions AverageCache over the brush rectangle of the stroke's control
    // (the contents stay while the rectangle does).
    void PositionAverageCache();
    // The mean colour of BackupPixels under RadiusMask around (X, Y), the
    // pixel itself left out; cached while (X, Y) lies in AverageCache.
    TKvPixel AverageColorAt(int32_t X, int32_t Y);

    // DemoName + "Smoothing": SetRadius; otherwise inherited.
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    // DemoName + "SMOOTHING" has no bar of its own here: inherited.
};

// ---------------------------------------------------------------------------
// Controls.

// A drawing tool's presence on a view: the stroke flag and the calls into the tool.
class TKvDrawToolControl : public TKvGraphicsToolControl {
public:
    TKvDrawToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View);
    // A tool whose stroke runs on this control forgets it.
    ~TKvDrawToolControl() override;

    // From a successful BeginStroke until the end of the stroke.
    bool Stroking = false;

    TKvDrawTool& DrawTool() const { return *static_cast<TKvDrawTool*>(Tool); }
    // The tool's BeginStroke for this control; sets Stroking when it succeeds.
    bool BeginStroke(TKvMouseButton Button, TKvShiftState Shift);
    // Clears Stroking and calls the tool's EndStroke.
    void EndStroke();
};

// Follows the mouse with the brush, paints on press and move, ends the stroke
// on release; keys and the wheel change the size. Acts only while active.
class TKvMaskDrawToolControl : public TKvDrawToolControl {
public:
    TKvMaskDrawToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View);

    // The picture point under the mouse.
    TKvPoint BrushPoint;

    TKvMaskDrawTool& MaskTool() const { return *static_cast<TKvMaskDrawTool*>(Tool); }
    // BrushPoint := Point, Bounds := BrushRect (Point, BrushSize).
    void MoveBrush(const TKvPoint& PicturePoint);

    // Paints when visible (vofPaints); shown only while active and under the mouse.
    void InitFlags() override;
    // The brush moves to the mouse and shows; then the inherited.
    void Activate() override;
    void Deactivate() override;
    void MouseEnter() override;
    void MouseLeave() override;
    // No cursor over the view: the outline stands in for it; the cross shows
    // too while the outline is less than 10 screen pixels across.
    bool GetCursor(TKvShiftState Shift, const TKvPoint& Point, int& CursorIndex) override;
    // The brush moves to Point; the stroke begins with a dab there.
    bool MouseDown(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    // The brush follows; while stroking, dabs fill the path from the last
    // place (PaintDabsBetween), then one dab at the new place.
    bool MouseMove(TKvShiftState Shift, const TKvPoint& Point) override;
    // Dabs along the straight path from From to To, both left out, at most a
    // quarter of the brush size apart (at least one pixel).
    void PaintDabsBetween(const TKvPoint& From, const TKvPoint& To);
    // Ends the stroke; while inactive (a suspended stroke) it ends it too but
    // leaves the release to the other controls.
    bool MouseUp(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    // One size step per wheel step, except during a stroke unless Pressed.
    bool MouseWheel(TKvShiftState Shift, int Direction, const TKvPoint& Point) override;
    // Page Up, Up, Right: one size larger; Page Down, Down, Left: one smaller.
    bool KeyDown(int Key, TKvShiftState Shift) override;

protected:
    // The window rectangle of Bounds, at least 1 x 1, grown by Grow.
    TKvRect MappedBounds(const TKvMapMode& MapMode, int Grow) const;
};

// Draws the pen's outline: the inner border, one view pixel wide, of the
// disc's region, inverted.
class TKvPenToolControl : public TKvMaskDrawToolControl {
public:
    using TKvMaskDrawToolControl::TKvMaskDrawToolControl;
    TKvPenTool& PenTool() const { return *static_cast<TKvPenTool*>(Tool); }
    // Bounds mapped, at least 1 x 1, grown by 2.
    TKvRect GetFrameRect(const TKvMapMode& MapMode) const override;
    void PaintFrame(TKvViewCanvas& Canvas) override;

protected:
    // The disc's region at the brush, in window coordinates inside Clip.
    TKvRunRegion MappedDisc(const TKvMapMode& MapMode, const TKvRect& Clip) const;
};

// Draws the brush's outline: an inverted ellipse of the brush size around the
// brush point.
class TKvBrushToolControl : public TKvMaskDrawToolControl {
public:
    using TKvMaskDrawToolControl::TKvMaskDrawToolControl;
    // Bounds mapped, at least 1 x 1, grown by 2.
    TKvRect GetFrameRect(const TKvMapMode& MapMode) const override;
    void PaintFrame(TKvViewCanvas& Canvas) override;
    // The window rectangle the ellipse touches from inside.
    TKvRect EllipseRect(const TKvMapMode& MapMode) const;
};
