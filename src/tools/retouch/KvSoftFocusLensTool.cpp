/*
 * Connects the soft-focus lens to the pen tool and draws its outline. BeginStroke clears the
 * stroke's coverage. Each ApplyDab then adds the pen disc to LensMask and LensRegion through
 * AddLensDab, and no pixel changes. EndStroke repaints the outline's area, runs ApplySoftFocusLens
 * unless ResetInput cancelled the stroke, records the changed rectangle and then clears the
 * coverage. The control reads the same LensRegion to size and invert the outline of the painted
 * area next to the pen's own outline.
 */
#include "tools/retouch/KvSoftFocusLensTool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsView.h"
#include "shell/KvQtUtils.h"
#include "tools/retouch/KvSoftFocusLens.h"

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

// The destructor clears this only while it still points at the tool being destroyed.
TKvSoftFocusLensTool* SoftFocusLensTool = nullptr;

TKvSoftFocusLensFrame::TKvSoftFocusLensFrame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("SoftFocusLensFrame"));
    auto* layout = new QVBoxLayout(this);
    TitleLabel = new QLabel(QStringLiteral("Soft-Focus Lens"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    QFont font = TitleLabel->font();
    font.setUnderline(true);
    TitleLabel->setFont(font);
    SizeLabel = new QLabel(QStringLiteral("Size:"), this);
    SizeLabel->setObjectName(QStringLiteral("SizeLabel"));
    SizeTrackBar = new QSlider(Qt::Horizontal, this);
    SizeTrackBar->setObjectName(QStringLiteral("SizeTrackBar"));
    SizeTrackBar->setTickPosition(QSlider::TicksBelow);
    layout->addWidget(TitleLabel);
    layout->addWidget(SizeLabel);
    layout->addWidget(SizeTrackBar);
    layout->addStretch(1);
}

TKvSoftFocusLensTool::TKvSoftFocusLensTool() {
    DemoName = "SoftFocusLens";
    CreateButton();
    CreateOptionsFrame(Frame);
    SetBoldFont(Frame->TitleLabel);
    MaxBrushSize = 200;
    AttachSizeTrackBar(Frame->SizeTrackBar);
    SetControlClass<TKvSoftFocusLensToolControl>();
    SetBrushSize(25);
}

TKvSoftFocusLensTool::~TKvSoftFocusLensTool() {
    if (SoftFocusLensTool == this)
        SoftFocusLensTool = nullptr;
}

void TKvSoftFocusLensTool::UpdateControls() {
    TKvPenTool::UpdateControls();
    ShowSize(Frame->SizeLabel);
}

void TKvSoftFocusLensTool::Localize() {
    TKvPenTool::Localize();
    const QString title = QLocalText(2101, "Soft-Focus Lens");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    ShowSize(Frame->SizeLabel);
}

// The flag is set before the base call, so an EndStroke reached during that call skips the lens;
// EndStroke resets the flag again.
void TKvSoftFocusLensTool::ResetInput() {
    StrokeCancelled = true;
    TKvPenTool::ResetInput();
}

bool TKvSoftFocusLensTool::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                              const TKvDemoScriptParams& Params) {
    // Commands are compared in upper case, so a script may write them in any case.
    const std::string command = DemoUpperCase(Command);
    if (command == "VISELLABRUSHTOOL") {
        Select();
        return true;
    }
    if (command == "VISELLABRUSHSIZE") {
        SetBrushSize(DemoParamInteger(Params, 0, BrushSize));
        return true;
    }
    return TKvPenTool::ExecuteDemoCommand(Playback, Command, Params);
}

bool TKvSoftFocusLensTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    if (DemoUpperCase(DemoParamText(Params, 0)) == "VISELLABRUSHSIZE")
        return DemoTargetCentre(Frame->SizeTrackBar, Point);
    return TKvPenTool::GetDemoCommandPoint(Params, Point);
}

bool TKvSoftFocusLensTool::BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                                       TKvShiftState Shift) {
    // Each stroke starts uncancelled, with no coverage, before the base class begins it.
    StrokeCancelled = false;
    LensMask.Clear();
    LensRegion.Clear();
    return TKvPenTool::BeginStroke(Control, Button, Shift);
}

void TKvSoftFocusLensTool::ApplyDab(const TKvRect&) {
    // The bounds come from BackupPixels, so disc pixels outside the picture never join LensRegion;
    // the dab rectangle is not needed.
    AddLensDab(LensMask, LensRegion, Footprint, PenRegion, BackupPixels.GetBounds());
}

// The outline's box is invalidated while LensRegion still holds the painted area; after the clear
// at the end it could no longer be found.
void TKvSoftFocusLensTool::EndStroke() {
    // The outline of the painted area goes away with it.
    if (TKvGraphicsView* view = StrokeControl ? StrokeControl->View : View;
        view && !LensRegion.IsEmpty())
        view->InvalidatePictureRect(LensRegion.BoundingBox());
    // This stays empty for a cancelled stroke, so the dirty record then covers nothing.
    TKvRect changed;
    if (StrokeCancelled)
        StrokeCancelled = false;
    else
        changed = ApplySoftFocusLens(LensRegion, LensMask, BackupPixels, ImagePixels);
    // The dabs changed no pixel: the record covers what the lens changed, if anything.
    if (Document)
        AddDirtyRect(changed, true);
    TKvPenTool::EndStroke();
    // The coverage is cleared only after the base EndStroke, so anything that reads LensRegion
    // during that call still sees the painted area.
    LensMask.Clear();
    LensRegion.Clear();
}

// ---------------------------------------------------------------------------
// TKvSoftFocusLensToolControl

TKvRect TKvSoftFocusLensToolControl::GetFrameRect(const TKvMapMode& MapMode) const {
    // The painted box is grown by 1 after mapping because the outline is drawn on the region's
    // edge pixels. For example, a mapped box {10, 10, 20, 20} becomes {9, 9, 21, 21}.
    const TKvRect pen = TKvPenToolControl::GetFrameRect(MapMode);
    const TKvRect painted = LensTool().LensRegion.BoundingBox();
    if (painted.IsEmpty())
        return pen;
    const TKvRect r = MapMode.LogicalToDeviceRect(painted);
    return UnionRect(pen, TKvRect{r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1});
}

void TKvSoftFocusLensToolControl::PaintFrame(TKvViewCanvas& Canvas) {
    const TKvRect clip = Canvas.ClipBox();
    // Both regions are mapped within a rectangle one pixel larger than the clip. A border made
    // where that rectangle cuts a region therefore lies outside the clip and is not inverted.
    const TKvRect around{clip.Left - 1, clip.Top - 1, clip.Right + 1, clip.Bottom + 1};
    TKvRunRegion outline = MappedDisc(Canvas.MapMode, around).InnerBorder();
    // The two borders are united before inverting, so pixels where they overlap are inverted once,
    // not twice, which would restore them.
    outline.Unite(LensTool().LensRegion.Mapped(Canvas.MapMode, around).InnerBorder());
    outline.Invert(Canvas.Pixels, clip);
}

void TKvSoftFocusLensToolControl::SetBounds(const TKvRect& Rect) {
    if (Rect == Bounds)
        return;
    // Repainting happens only while the control is visible: first the old rectangle, then the new
    // one after the bounds change.
    const bool shown = (Flags & vofVisible) != 0;
    if (shown)
        View->InvalidateDeviceRect(MappedBounds(View->MapMode(), 1));
    TKvViewObject::SetBounds(Rect);
    if (shown)
        View->InvalidateDeviceRect(MappedBounds(View->MapMode(), 1));
}

#include "moc_KvSoftFocusLensTool.cpp"
