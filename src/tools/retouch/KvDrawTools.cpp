/*
 * Provides the retouch painting tools and their on-canvas controls. TKvBrushFrame builds a column
 * of labelled sliders. TKvDrawTool keeps size and opacity, keeps each slider in step with them,
 * and writes changes to a demonstration recording. The mask tools (pen, brush, blur brush) stamp a
 * footprint mask once per dab. A stroke runs from the control's MouseDown through the tool's
 * BeginStroke (which opens an operation), then PaintDab on each move, then EndStroke (which
 * finishes it); StrokeControl, shared by tool and control, names the control that owns the open
 * stroke. Outlines are drawn by inverting the canvas pixels under them.
 */
#include "tools/retouch/KvDrawTools.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsView.h"
#include "shell/KvQtUtils.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

void TKvPaintBox::paintEvent(QPaintEvent*) {
    // Without OnPaint the event draws nothing, so a box that AttachPreviewBox has detached stays
    // blank.
    if (!OnPaint)
        return;
    QPainter painter(this);
    OnPaint(painter);
}

// ---------------------------------------------------------------------------
// TKvBrushFrame

TKvBrushFrame::TKvBrushFrame(QWidget* Parent, const char* Name, const char* Title)
    : TKvFrame(Parent) {
    // The column is built top to bottom in call order: underlined title, then size, opacity and
    // hardness, each a label above its slider. The sliders get no range here; BindTrackBar gives
    // them one.
    setObjectName(QString::fromLatin1(Name));
    Layout = new QVBoxLayout(this);
    TitleLabel = AddLabel("TitleLabel", Title);
    QFont font = TitleLabel->font();
    font.setUnderline(true);
    TitleLabel->setFont(font);
    SizeLabel = AddLabel("SizeLabel", "Size:");
    SizeTrackBar = AddTrackBar("SizeTrackBar");
    OpacityLabel = AddLabel("OpacityLabel", "Opacity:");
    OpacityTrackBar = AddTrackBar("OpacityTrackBar");
    HardnessLabel = AddLabel("HardnessLabel", "Hardness:");
    HardnessTrackBar = AddTrackBar("HardnessTrackBar");
}

QLabel* TKvBrushFrame::AddLabel(const char* Name, const char* Text, QLayout* Row) {
    auto* label = new QLabel(QString::fromLatin1(Text), this);
    label->setObjectName(QString::fromLatin1(Name));
    (Row ? Row : Layout)->addWidget(label);
    return label;
}

QSlider* TKvBrushFrame::AddTrackBar(const char* Name) {
    auto* bar = new QSlider(Qt::Horizontal, this);
    bar->setObjectName(QString::fromLatin1(Name));
    bar->setTickPosition(QSlider::TicksBelow);
    Layout->addWidget(bar);
    return bar;
}

// ---------------------------------------------------------------------------
// TKvDrawTool

TKvDrawTool::TKvDrawTool() {
    AvailableInPluginMode = true;
}

void TKvDrawTool::ShowSize(QLabel* Label) const {
    const QString size = SizePrefix + QString::number(BrushSize);
    // Only a changed text is set, so repeated calls with the same size leave the label untouched.
    if (Label && Label->text() != size)
        Label->setText(size);
}

void TKvDrawTool::Localize() {
    TKvGraphicsTool::Localize();
    // ShowSize puts this before the number, so labels shown after a language change use the new
    // word.
    SizePrefix = QLocalText(154, "Size") + QStringLiteral(": ");
}

// Rejects both an unchanged value and one out of [Lo, Hi], without clamping. At MaxBrushSize, a
// step to MaxBrushSize + 1 is dropped. The equal-value case also ends the slider loop: the setter
// moves the slider, valueChanged calls the setter again, and the equal value is refused.
bool TKvDrawTool::AcceptSetting(int& Field, int Value, int Lo, int Hi) {
    if (Value == Field || Value < Lo || Value > Hi)
        return false;
    Field = Value;
    return true;
}

void TKvDrawTool::SetBrushSize(int Value) {
    if (!AcceptSetting(BrushSize, Value, MinBrushSize, MaxBrushSize))
        return;
    // The outline changes size: its old area is repainted.
    for (TKvGraphicsToolControl* control : Controls())
        control->View->InvalidateObject(control);
    // Runs after the old outlines are invalidated; the mask tools rebuild the footprint here and
    // re-place each outline at its new size.
    SizeChanged();
    MoveTrackBar(FSizeTrackBar, BrushSize);
    RecordSetting("Size", BrushSize);
}

void TKvDrawTool::SetOpacity(int Value) {
    if (!AcceptSetting(Opacity, Value, 0, 255))
        return;
    OpacityChanged();
    MoveTrackBar(FOpacityTrackBar, Opacity);
    RecordSetting("Opacity", Opacity);
}

bool TKvDrawTool::BeginStroke(TKvDrawToolControl& Control, TKvMouseButton, TKvShiftState) {
    // A tool that cannot be used, or a view without a document, starts no stroke. BeginOperation
    // is checked through InOperation because it may not open one.
    if (!CanUse() || !Control.View->Document())
        return false;
    BeginOperation(*Control.View);
    if (!InOperation())
        return false;
    // Cleared again by EndStroke and by the owning control's destructor.
    StrokeControl = &Control;
    return true;
}

void TKvDrawTool::PaintDab(const TKvRect& R) {
    // Only the part of the dab inside BackupPixels is applied and marked dirty; a dab wholly
    // outside does nothing.
    const TKvRect clipped = IntersectRect(R, BackupPixels.GetBounds());
    if (clipped.IsEmpty())
        return;
    ApplyDab(clipped);
    AddDirtyRect(clipped);
}

namespace {

// Whether A and B hold the same pixels inside R (both of format 4114, R inside both).
bool SamePixelsIn(const TKvPixels& A, const TKvPixels& B, const TKvRect& R) {
    // Compares R.Width() * 3 bytes of each row, starting at the row's left pixel in both buffers.
    for (int32_t y = R.Top; y < R.Bottom; ++y)
        if (std::memcmp(A.PixelAt(R.Left, y), B.PixelAt(R.Left, y),
                        static_cast<std::size_t>(R.Width()) * 3) != 0)
            return false;
    return true;
}

} // namespace

void TKvDrawTool::EndStroke() {
    FinishOperation();
    StrokeControl = nullptr;
}

void TKvDrawTool::Commit() {
    // The dirty area is narrowed to both buffers first. If nothing is left, or nothing differs
    // there, AddDirtyRect gets an empty rectangle and true before the base Commit runs.
    if (Document && DropUnchangedStrokes && !Document->DirtyRect().IsEmpty()) {
        // The dabs may only have repainted (the lens's do): no record then.
        const TKvRect dirty =
            IntersectRect(IntersectRect(Document->DirtyRect(), ImagePixels.GetBounds()),
                          BackupPixels.GetBounds());
        if (dirty.IsEmpty() || SamePixelsIn(ImagePixels, BackupPixels, dirty))
            AddDirtyRect(TKvRect{}, true);
    }
    TKvGraphicsTool::Commit();
}

void TKvDrawTool::DocumentClosing(TKvGraphicsDocument& Closing) {
    // The stroke is ended through the control, so its Stroking flag drops along with the tool's
    // state.
    if (StrokeControl && Document == &Closing)
        StrokeControl->EndStroke();
    TKvGraphicsTool::DocumentClosing(Closing);
}

void TKvDrawTool::BindTrackBar(QPointer<QSlider>& Slot, QSlider* Bar, int Min, int Max, int Ticks,
                               int Position, std::function<void(int)> Setter) {
    // The previous slider stops driving this setting. QPointer reads null if that slider was
    // already destroyed.
    if (Slot)
        QObject::disconnect(Slot, &QSlider::valueChanged, this, nullptr);
    Slot = Bar;
    if (!Bar)
        return;
    // Range, ticks and position are set before the setter is connected, so this setup does not
    // call the setter back.
    Bar->setRange(Min, Max);
    Bar->setTickInterval(Ticks);
    Bar->setValue(Position);
    // Connected with this as context, so the connection ends when the tool is destroyed.
    connect(Bar, &QSlider::valueChanged, this, std::move(Setter));
}

void TKvDrawTool::MoveTrackBar(QSlider* Bar, int Value) {
    if (Bar)
        Bar->setValue(Value);
}

void TKvDrawTool::AttachSizeTrackBar(QSlider* Bar) {
    // Ticks fall every tenth of the largest size.
    BindTrackBar(FSizeTrackBar, Bar, MinBrushSize, MaxBrushSize, MaxBrushSize / 10, BrushSize,
                 [this](int Value) { SetBrushSize(Value); });
}

void TKvDrawTool::AttachOpacityTrackBar(QSlider* Bar) {
    BindTrackBar(FOpacityTrackBar, Bar, 0, 255, 16, Opacity,
                 [this](int Value) { SetOpacity(Value); });
}

void TKvDrawTool::ResetInput() {
    if (StrokeControl)
        StrokeControl->EndStroke();
}

// With FStrokeSuspended set, the stroke stays open across deactivation; Activated clears the flag.
void TKvDrawTool::Deactivated() {
    // Not ResetInput: a tool may drop the stroke there (a stopped demonstration).
    if (StrokeControl && !FStrokeSuspended)
        StrokeControl->EndStroke();
    TKvGraphicsTool::Deactivated();
}

void TKvDrawTool::Activated() {
    FStrokeSuspended = false;
    TKvGraphicsTool::Activated();
}

void TKvDrawTool::RecordSetting(const char* Word, int Value) {
    // Records only when the tool has a DemoName and the demonstration module is recording.
    if (DemoName.empty() || !DemonstrationModule || !DemonstrationModule->Recording())
        return;
    // A DemoName of Brush with size 12 writes "BrushSize 12".
    DemonstrationModule->RecordLine(DemoName + Word + " " + std::to_string(Value));
}

bool TKvDrawTool::IsDemoCommand(const std::string& Command, const char* Word) const {
    // Upper-casing both sides makes the match ignore case; an empty DemoName matches no command.
    return !DemoName.empty() && DemoUpperCase(Command) == DemoUpperCase(DemoName + Word);
}

bool TKvDrawTool::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                     const TKvDemoScriptParams& Params) {
    if (IsDemoCommand(Command, "Size")) {
        // A missing parameter falls back to the current size, which AcceptSetting refuses, so
        // nothing changes.
        SetBrushSize(DemoParamInteger(Params, 0, BrushSize));
        return true;
    }
    if (IsDemoCommand(Command, "Opacity")) {
        SetOpacity(DemoParamInteger(Params, 0, Opacity));
        return true;
    }
    return TKvGraphicsTool::ExecuteDemoCommand(Playback, Command, Params);
}

bool TKvDrawTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    const std::string name = DemoParamText(Params, 0);
    // The target is the slider's centre, and only while a slider is attached.
    if (FSizeTrackBar && IsDemoCommand(name, "SIZE"))
        return DemoTargetCentre(FSizeTrackBar, Point);
    if (FOpacityTrackBar && IsDemoCommand(name, "OPACITY"))
        return DemoTargetCentre(FOpacityTrackBar, Point);
    return TKvGraphicsTool::GetDemoCommandPoint(Params, Point);
}

// ---------------------------------------------------------------------------
// TKvMaskDrawTool

TKvMaskDrawTool::TKvMaskDrawTool() = default;

void TKvMaskDrawTool::SizeChanged() {
    // The footprint is rebuilt first, then each mask control's outline is set again at its brush
    // point so it takes the new size.
    UpdateFootprint();
    for (TKvGraphicsToolControl* control : Controls())
        if (auto* mask = dynamic_cast<TKvMaskDrawToolControl*>(control))
            mask->MoveBrush(mask->BrushPoint);
}

void TKvMaskDrawTool::OpacityChanged() {
    UpdateFootprint();
}

void TKvMaskDrawTool::UpdateFootprint() {
    if (FPreviewBox)
        FPreviewBox->update();
}

void TKvMaskDrawTool::PaintDab(const TKvRect& R) {
    // The footprint goes back to its origin however the dab ends.
    struct TPlaced {
        TKvPixelMask& Mask;
        ~TPlaced() { Mask.MoveTo(0, 0); }
    } placed{Footprint};
    // The footprint sits at the dab's corner while it is merged and applied. The destructor above
    // returns it to (0, 0) on every exit, including an exception.
    Footprint.MoveTo(R.Left, R.Top);
    if (AccumulateStroke)
        StrokeMask.Merge(Footprint);
    TKvDrawTool::PaintDab(R);
}

bool TKvMaskDrawTool::BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                                  TKvShiftState Shift) {
    // Cleared even when the base BeginStroke then refuses the stroke.
    StrokeMask.Clear();
    return TKvDrawTool::BeginStroke(Control, Button, Shift);
}

void TKvMaskDrawTool::EndStroke() {
    StrokeMask.Clear();
    TKvDrawTool::EndStroke();
}

void TKvMaskDrawTool::AttachPreviewBox(TKvPaintBox* Box) {
    // The old box no longer calls back into this tool.
    if (FPreviewBox)
        FPreviewBox->OnPaint = nullptr;
    FPreviewBox = Box;
    if (Box) {
        Box->OnPaint = [this](QPainter& Painter) { PaintFootprintPreview(Painter); };
        Box->update();
    }
}

void TKvMaskDrawTool::PaintFootprintPreview(QPainter& Painter) {
    // A hidden box is not rendered.
    if (!FPreviewBox || !FPreviewBox->isVisible())
        return;
    TKvPixelBuffer bitmap;
    RenderFootprintPreview(bitmap, FPreviewBox->width(), FPreviewBox->height(), Footprint,
                           FPreviewBox->isEnabled());
    if (!bitmap.Bits)
        return;
    // The QImage wraps bitmap.Bits without copying, so bitmap must outlive drawImage; both live
    // until the end of this function.
    const QImage image(bitmap.Bits, bitmap.Width, bitmap.Height, bitmap.LineSize,
                       QImage::Format_BGR888);
    Painter.drawImage(0, 0, image);
}

// ---------------------------------------------------------------------------
// TKvPenTool, TKvBrushTool

TKvPenTool::TKvPenTool() {
    // Builds the first footprint from the default size and opacity. BuildHardDisc also fills
    // PenRegion, which the pen's outline draws.
    TKvPenTool::UpdateFootprint();
}

void TKvPenTool::UpdateFootprint() {
    // Opacity stays within 0 to 255 through AcceptSetting, so the narrowing to uint8_t keeps its
    // value; Hardness likewise.
    BuildHardDisc(Footprint, BrushSize, &PenRegion, static_cast<uint8_t>(Opacity));
    TKvMaskDrawTool::UpdateFootprint();
}

TKvBrushTool::TKvBrushTool() {
    TKvBrushTool::UpdateFootprint();
}

void TKvBrushTool::UpdateFootprint() {
    BuildSoftDisc(Footprint, BrushSize, static_cast<uint8_t>(Opacity),
                  static_cast<uint8_t>(Hardness));
    TKvMaskDrawTool::UpdateFootprint();
}

void TKvBrushTool::SetHardness(int Value) {
    if (!AcceptSetting(Hardness, Value, 0, 255))
        return;
    UpdateFootprint();
    MoveTrackBar(FHardnessTrackBar, Hardness);
    RecordSetting("Hardness", Hardness);
}

void TKvBrushTool::AttachHardnessTrackBar(QSlider* Bar) {
    BindTrackBar(FHardnessTrackBar, Bar, 0, 255, 16, Hardness,
                 [this](int Value) { SetHardness(Value); });
}

bool TKvBrushTool::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                      const TKvDemoScriptParams& Params) {
    if (IsDemoCommand(Command, "Hardness")) {
        SetHardness(DemoParamInteger(Params, 0, Hardness));
        return true;
    }
    return TKvMaskDrawTool::ExecuteDemoCommand(Playback, Command, Params);
}

bool TKvBrushTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    if (FHardnessTrackBar && IsDemoCommand(DemoParamText(Params, 0), "HARDNESS"))
        return DemoTargetCentre(FHardnessTrackBar, Point);
    return TKvMaskDrawTool::GetDemoCommandPoint(Params, Point);
}

// ---------------------------------------------------------------------------
// TKvCustomBlurBrushTool

TKvCustomBlurBrushTool::TKvCustomBlurBrushTool() : Radius(BrushSize) {
    // Radius starts equal to BrushSize.
    TKvCustomBlurBrushTool::UpdateRadiusMask();
}

void TKvCustomBlurBrushTool::SetBrushSize(int Value) {
    TKvBrushTool::SetBrushSize(Value);
    // Runs even when the size was refused; SetRadius then meets an equal value and does nothing.
    if (RadiusFollowsSize)
        SetRadius(BrushSize);
}

void TKvCustomBlurBrushTool::SetRadius(int Value) {
    // Radius shares the brush's size range.
    if (!AcceptSetting(Radius, Value, MinBrushSize, MaxBrushSize))
        return;
    UpdateRadiusMask();
    RecordSetting("Radius", Radius);
}

void TKvCustomBlurBrushTool::UpdateRadiusMask() {
    BuildRadiusMask(RadiusMask, Radius);
}

void TKvCustomBlurBrushTool::EndStroke() {
    // Each stroke starts with an empty cache.
    AverageCache.Clear();
    TKvBrushTool::EndStroke();
}

void TKvCustomBlurBrushTool::PositionAverageCache() {
    // Aligns the cache to the brush rectangle around the stroke's current point; does nothing
    // without a mask control owning the stroke.
    if (const auto* control = dynamic_cast<TKvMaskDrawToolControl*>(StrokeControl))
        ::PositionAverageCache(AverageCache,
                               BrushRect(control->BrushPoint.X, control->BrushPoint.Y, BrushSize));
}

TKvPixel TKvCustomBlurBrushTool::AverageColorAt(int32_t X, int32_t Y) {
    // Averages are read from BackupPixels through RadiusMask, with AverageCache reused between
    // calls.
    return ::AverageColorAt(BackupPixels, RadiusMask, Radius, AverageCache, X, Y);
}

bool TKvCustomBlurBrushTool::ExecuteDemoCommand(TKvDemoPlayback* Playback,
                                                const std::string& Command,
                                                const TKvDemoScriptParams& Params) {
    // "Radius" is what a recording writes; "Smoothing" what scripts say.
    if (IsDemoCommand(Command, "Smoothing") || IsDemoCommand(Command, "Radius")) {
        SetRadius(DemoParamInteger(Params, 0, Radius));
        return true;
    }
    return TKvBrushTool::ExecuteDemoCommand(Playback, Command, Params);
}

// ---------------------------------------------------------------------------
// Controls.

TKvDrawToolControl::TKvDrawToolControl(TKvGraphicsTool& ToolOf, TKvGraphicsView& OnView)
    : TKvGraphicsToolControl(ToolOf, OnView) {}

TKvDrawToolControl::~TKvDrawToolControl() {
    // Keeps the tool from holding a pointer to a destroyed control.
    if (Tool && DrawTool().StrokeControl == this)
        DrawTool().StrokeControl = nullptr;
}

bool TKvDrawToolControl::BeginStroke(TKvMouseButton Button, TKvShiftState Shift) {
    // Stroking reflects whether the tool accepted the stroke.
    Stroking = DrawTool().BeginStroke(*this, Button, Shift);
    return Stroking;
}

void TKvDrawToolControl::EndStroke() {
    // Cleared before the tool's EndStroke, so the control never shows a stroke the tool has ended.
    Stroking = false;
    DrawTool().EndStroke();
}

TKvMaskDrawToolControl::TKvMaskDrawToolControl(TKvGraphicsTool& ToolOf, TKvGraphicsView& OnView)
    : TKvDrawToolControl(ToolOf, OnView) {
    TKvMaskDrawToolControl::InitFlags();
    // The outline starts at the origin with the tool's size until MoveBrush places it.
    Bounds = BrushRect(0, 0, DrawTool().BrushSize);
}

void TKvMaskDrawToolControl::InitFlags() {
    Flags = vofFrame | vofPaints | vofNoScrollExtent;
}

void TKvMaskDrawToolControl::MoveBrush(const TKvPoint& PicturePoint) {
    BrushPoint = PicturePoint;
    SetBounds(BrushRect(PicturePoint.X, PicturePoint.Y, DrawTool().BrushSize));
}

void TKvMaskDrawToolControl::Activate() {
    // Places the outline under the pointer at once, not at its last position.
    MoveBrush(View->MapMode().DeviceToLogical(View->PointerWindowPoint()));
    SetVisible(true);
    TKvDrawToolControl::Activate();
}

void TKvMaskDrawToolControl::Deactivate() {
    SetVisible(false);
    TKvDrawToolControl::Deactivate();
}

void TKvMaskDrawToolControl::MouseEnter() {
    if (Active)
        SetVisible(true);
}

void TKvMaskDrawToolControl::MouseLeave() {
    if (Active)
        SetVisible(false);
}

bool TKvMaskDrawToolControl::GetCursor(TKvShiftState, const TKvPoint&, int& CursorIndex) {
    if (!Active)
        return false;
    // The outline stands in for the cursor where it can be seen; smaller than
    // this on the screen (a large picture seen whole) it would be lost, and
    // the cross shows the point as well.
    constexpr int SmallestOutline = 10;
    const TKvRect shown = MappedBounds(View->MapMode(), 0);
    CursorIndex = std::min(shown.Width(), shown.Height()) < SmallestOutline ? -3 /* cross */
                                                                            : -1 /* none */;
    return true;
}

bool TKvMaskDrawToolControl::MouseDown(TKvMouseButton Button, TKvShiftState Shift,
                                       const TKvPoint& Point) {
    if (!Active)
        return false;
    // A second button during a stroke is taken but changes nothing.
    if (Stroking) // another button during a stroke
        return true;
    MoveBrush(View->MapMode().DeviceToLogical(Point));
    // The first dab is painted at once, so a click without moving leaves a mark.
    if (BeginStroke(Button, Shift))
        MaskTool().PaintDab(Bounds);
    return true;
}

bool TKvMaskDrawToolControl::MouseMove(TKvShiftState, const TKvPoint& Point) {
    if (!Active)
        return false;
    SetVisible(true);
    // The previous point, taken before MoveBrush overwrites BrushPoint.
    const TKvPoint from = BrushPoint;
    MoveBrush(View->MapMode().DeviceToLogical(Point));
    if (Stroking) {
        PaintDabsBetween(from, BrushPoint);
        MaskTool().PaintDab(Bounds);
    }
    return true;
}

void TKvMaskDrawToolControl::PaintDabsBetween(const TKvPoint& From, const TKvPoint& To) {
    // Dabs at most a quarter of the brush apart (at least one pixel), so a
    // fast stroke paints a continuous band.
    const int size = DrawTool().BrushSize;
    // Integer division: size 10 gives spacing 2; size 3 gives 0, raised to 1.
    const double spacing = std::max(1, size / 4);
    const double dx = To.X - From.X, dy = To.Y - From.Y;
    // A move of 7 with spacing 2 gives steps = ceil(3.5) = 4: dabs at a quarter, half and three
    // quarters, while MouseMove paints the end point. No movement gives 0 steps.
    const auto steps = static_cast<int>(std::ceil(std::hypot(dx, dy) / spacing));
    for (int i = 1; i < steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        MaskTool().PaintDab(BrushRect(static_cast<int32_t>(std::lround(From.X + dx * t)),
                                      static_cast<int32_t>(std::lround(From.Y + dy * t)), size));
    }
}

bool TKvMaskDrawToolControl::MouseUp(TKvMouseButton, TKvShiftState, const TKvPoint&) {
    // An inactive control still ends a stroke it owns, so the operation is not left open, but
    // reports the event as not handled.
    if (!Active) {
        if (Stroking)
            EndStroke();
        return false;
    }
    if (Stroking)
        EndStroke();
    return true;
}

bool TKvMaskDrawToolControl::MouseWheel(TKvShiftState, int Direction, const TKvPoint&) {
    if (!Active)
        return false;
    // One size step per wheel notch, during a stroke only when Pressed is set; steps past the
    // range are refused by AcceptSetting.
    if (!Stroking || Pressed)
        DrawTool().SetBrushSize(DrawTool().BrushSize + (Direction > 0 ? 1 : -1));
    return true;
}

bool TKvMaskDrawToolControl::KeyDown(int Key, TKvShiftState) {
    if (!Active)
        return false;
    switch (Key) {
    case 33: // Page Up
    case 38: // Up
    case 39: // Right
        DrawTool().SetBrushSize(DrawTool().BrushSize + 1);
        return true;
    case 34: // Page Down
    case 40: // Down
    case 37: // Left
        DrawTool().SetBrushSize(DrawTool().BrushSize - 1);
        return true;
    default:
        return false;
    }
}

TKvRect TKvMaskDrawToolControl::MappedBounds(const TKvMapMode& MapMode, int Grow) const {
    TKvRect r = MapMode.LogicalToDeviceRect(Bounds);
    // At least one device pixel wide and high, even far zoomed out; Grow then widens each side.
    r.Right = std::max(r.Right, r.Left + 1);
    r.Bottom = std::max(r.Bottom, r.Top + 1);
    return TKvRect{r.Left - Grow, r.Top - Grow, r.Right + Grow, r.Bottom + Grow};
}

// ---------------------------------------------------------------------------
// The outlines.

TKvRect TKvPenToolControl::GetFrameRect(const TKvMapMode& MapMode) const {
    // Two device pixels beyond the outline.
    return MappedBounds(MapMode, 2);
}

TKvRunRegion TKvPenToolControl::MappedDisc(const TKvMapMode& MapMode, const TKvRect& Clip) const {
    // PenRegion is built around the origin; it is shifted to the outline's corner before mapping.
    TKvRunRegion disc = PenTool().PenRegion;
    disc.Offset(Bounds.Left, Bounds.Top);
    TKvRunRegion mapped = disc.Mapped(MapMode, Clip);
    if (mapped.IsEmpty()) // at small zooms the disc may map to nothing: a dot stands in
        mapped.AddRect(IntersectRect(MappedBounds(MapMode, 0), Clip));
    return mapped;
}

void TKvPenToolControl::PaintFrame(TKvViewCanvas& Canvas) {
    const TKvRect clip = Canvas.ClipBox();
    // One pixel more around the clip, so that its edges are not taken for the disc's.
    const TKvRect around{clip.Left - 1, clip.Top - 1, clip.Right + 1, clip.Bottom + 1};
    // Only the disc's inner border is inverted, limited to the clip.
    MappedDisc(Canvas.MapMode, around).InnerBorder().Invert(Canvas.Pixels, clip);
}

TKvRect TKvBrushToolControl::GetFrameRect(const TKvMapMode& MapMode) const {
    return MappedBounds(MapMode, 2);
}

TKvRect TKvBrushToolControl::EllipseRect(const TKvMapMode& MapMode) const {
    // Centre of the device pixel under the brush point. At zoom 4, pixel 5 maps to 20..24, so the
    // centre is 22.
    const TKvRect pixel = MapMode.LogicalToDeviceRect(
        TKvRect{BrushPoint.X, BrushPoint.Y, BrushPoint.X + 1, BrushPoint.Y + 1});
    const TKvPoint c{(pixel.Left + pixel.Right) / 2, (pixel.Top + pixel.Bottom) / 2};
    const int size = DrawTool().BrushSize;
    const TKvRect extent = MapMode.LogicalToDeviceRect(TKvRect{0, 0, size, size});
    const int w = extent.Width(), h = extent.Height();
    // Size 10 at zoom 4 is 40 device pixels, giving 2..42 around centre 22, then 1..43 after the
    // one-pixel growth below.
    TKvRect r{c.X - w / 2, c.Y - h / 2, c.X - w / 2 + w, c.Y - h / 2 + h};
    // An outline too small to map falls back to one pixel at the centre.
    if (r.IsEmpty())
        r = TKvRect{c.X, c.Y, c.X + 1, c.Y + 1};
    return TKvRect{r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1};
}

void TKvBrushToolControl::PaintFrame(TKvViewCanvas& Canvas) {
    // Inverting stands in for the NOT-XOR pen: the outline shows on any picture.
    EllipseOutline(EllipseRect(Canvas.MapMode)).Invert(Canvas.Pixels, Canvas.ClipBox());
}

#include "moc_KvDrawTools.cpp"
