/*
 * A per-view control runs a small state machine (idle, drawing, shown, dragging) from mouse and
 * key events. It keeps the crop rectangle in the tool's CropSelection in picture coordinates and
 * paints darkened bands, handles and a dotted frame around it. The tool owns the options frame,
 * whose radio buttons, format lists and size edits set Ratio, the proportion that drawing and
 * dragging keep to. Performing crops through CropTo as one begin, record and finish operation.
 * Both performing and cancelling reset every control and unlock the tool, and each step is
 * recorded as a demonstration line that ExecuteDemoCommand can play back.
 */
#include "tools/adjust/KvCrop2Tool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "foundation/KvSDF.h"
#include "shell/KvQtUtils.h"
#include "tools/adjust/KvGeometryCommands.h"
#include "tools/adjust/KvToolOptions.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

// Cleared by the destructor only while it still points to the object being destroyed.
TKvCrop2Tool* Crop2Tool = nullptr;

namespace {

// The largest value the ratio edits take.
constexpr int MaxRatioValue = 999999;

// Every byte c of Rect becomes c - (c * 92 >> 8): the darkening of the bands
// outside the crop rectangle. Plain arithmetic on a row of bytes, which the
// compiler turns into vector code.
void Darken(const TKvPixels& Pixels, const TKvRect& Rect) {
    // Clipped to the pixel buffer first, so a band partly or wholly off the canvas is safe to
    // pass; an empty result does nothing.
    const TKvRect r = IntersectRect(Rect, Pixels.GetBounds());
    if (r.IsEmpty())
        return;
    // One row's bytes: every channel of each pixel is darkened alike.
    const std::size_t bytes = std::size_t(r.Width()) * Pixels.PixelSize;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = Pixels.PixelAt(r.Left, y);
        // For example 200 becomes 200 - (18400 >> 8) = 200 - 71 = 129, 255 becomes 164, and 0
        // stays 0.
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<uint8_t>(p[i] - ((uint16_t(p[i]) * 92) >> 8));
    }
}

// Moves every side outward by By; for example {10, 10, 20, 20} grown by 5 is {5, 5, 25, 25}. A
// negative By shrinks it.
TKvRect Grown(const TKvRect& R, int By) {
    return TKvRect{R.Left - By, R.Top - By, R.Right + By, R.Bottom + By};
}

// Created without text; Localize sets it.
QRadioButton* MakeRadioButton(QWidget* Parent, const char* Name) {
    auto* button = new QRadioButton(Parent);
    button->setObjectName(QString::fromLatin1(Name));
    return button;
}

} // namespace

// ---------------------------------------------------------------------------
// TKvCrop2Frame

TKvCrop2Frame::TKvCrop2Frame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("Crop2Frame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    TitleLabel = new QLabel(QStringLiteral("Crop"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    SetBoldFont(TitleLabel);
    layout->addWidget(TitleLabel);
    DescriptionLabel = new QLabel(this);
    DescriptionLabel->setObjectName(QStringLiteral("DescriptionLabel"));
    DescriptionLabel->setWordWrap(true);
    layout->addWidget(DescriptionLabel);

    // The three buttons share one parent, so Qt's auto-exclusivity keeps exactly one checked.
    rbFree = MakeRadioButton(this, "rbFree");
    rbFoto = MakeRadioButton(this, "rbFoto");
    rbScreen = MakeRadioButton(this, "rbScreen");
    rbFree->setChecked(true);
    for (QRadioButton* button : {rbFree, rbFoto, rbScreen})
        layout->addWidget(button);

    SizePanel = new QWidget(this);
    SizePanel->setObjectName(QStringLiteral("SizePanel"));
    auto* grid = new QGridLayout(SizePanel);
    // Indented 18 pixels so the panel sits under its radio button, like the two format panels.
    grid->setContentsMargins(18, 0, 0, 0);
    WidthLabel = new QLabel(SizePanel);
    WidthLabel->setObjectName(QStringLiteral("WidthLabel"));
    HeightLabel = new QLabel(SizePanel);
    HeightLabel->setObjectName(QStringLiteral("HeightLabel"));
    WidthEdit = new QSpinBox(SizePanel);
    WidthEdit->setObjectName(QStringLiteral("WidthEdit"));
    HeightEdit = new QSpinBox(SizePanel);
    HeightEdit->setObjectName(QStringLiteral("HeightEdit"));
    // 0 in either edit leaves the ratio free, so both start at 0.
    for (QSpinBox* edit : {WidthEdit, HeightEdit}) {
        edit->setRange(0, MaxRatioValue);
        edit->setValue(0);
    }
    WidthLabel->setBuddy(WidthEdit);
    HeightLabel->setBuddy(HeightEdit);
    btClear = new QPushButton(SizePanel);
    btClear->setObjectName(QStringLiteral("btClear"));
    grid->addWidget(WidthLabel, 0, 0);
    grid->addWidget(WidthEdit, 0, 1);
    grid->addWidget(HeightLabel, 1, 0);
    grid->addWidget(HeightEdit, 1, 1);
    grid->addWidget(btClear, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    layout->addWidget(SizePanel);

    panelFoto = new QWidget(this);
    panelFoto->setObjectName(QStringLiteral("panelFoto"));
    auto* foto = new QHBoxLayout(panelFoto);
    foto->setContentsMargins(18, 0, 0, 0);
    cmbFoto = new QComboBox(panelFoto);
    cmbFoto->setObjectName(QStringLiteral("cmbFoto"));
    // The item texts themselves are parsed by setRatio through RatioOfText.
    for (const char* format : KvPrintFormats)
        cmbFoto->addItem(QString::fromLatin1(format));
    foto->addWidget(cmbFoto);
    layout->addWidget(panelFoto);

    panelScreen = new QWidget(this);
    panelScreen->setObjectName(QStringLiteral("panelScreen"));
    auto* screen = new QHBoxLayout(panelScreen);
    screen->setContentsMargins(18, 0, 0, 0);
    cmbScreen = new QComboBox(panelScreen);
    cmbScreen->setObjectName(QStringLiteral("cmbScreen"));
    for (const char* format : KvScreenFormats)
        cmbScreen->addItem(QString::fromLatin1(format));
    screen->addWidget(cmbScreen);
    layout->addWidget(panelScreen);

    // Shown only in screen mode: the first group holds the chosen screen format's text, the second
    // the primary screen's resolution.
    gbListResolution = new QGroupBox(this);
    gbListResolution->setObjectName(QStringLiteral("gbListResolution"));
    auto* list = new QVBoxLayout(gbListResolution);
    lblListResolution = new QLabel(gbListResolution);
    lblListResolution->setObjectName(QStringLiteral("lblListResolution"));
    list->addWidget(lblListResolution);
    layout->addWidget(gbListResolution);

    gbCurrentResolution = new QGroupBox(this);
    gbCurrentResolution->setObjectName(QStringLiteral("gbCurrentResolution"));
    auto* current = new QVBoxLayout(gbCurrentResolution);
    lblCurrentResolution = new QLabel(gbCurrentResolution);
    lblCurrentResolution->setObjectName(QStringLiteral("lblCurrentResolution"));
    SetBoldFont(lblCurrentResolution);
    current->addWidget(lblCurrentResolution);
    layout->addWidget(gbCurrentResolution);

    ShowOptions = new TKvOptionsLink(this);
    layout->addWidget(ShowOptions, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

// The widest size hint of the listed controls. The title and the wrapping description are left
// out; FitDescription fits the description to whatever width results.
int TKvCrop2Frame::NeededWidth() const {
    int width = 0;
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             rbFree, rbFoto, rbScreen, SizePanel, panelFoto, panelScreen, gbListResolution,
             gbCurrentResolution, ShowOptions})
        width = std::max(width, control->sizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    // Room for the options area's vertical scroll bar and the controls' frames.
    return width + margins.left() + margins.right() +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
}

// Returns before the frame has a usable width, which leaves the label's minimum height as it was.
void TKvCrop2Frame::FitDescription() {
    const QMargins margins = layout()->contentsMargins();
    const int width = this->width() - margins.left() - margins.right();
    if (width <= 0)
        return;
    // A label's height for a width is at least its minimum height: cleared first.
    DescriptionLabel->setMinimumHeight(0);
    DescriptionLabel->setMinimumHeight(DescriptionLabel->heightForWidth(width));
}

// Refitted on every resize, because a new width changes how many lines the description wraps to.
void TKvCrop2Frame::resizeEvent(QResizeEvent* Event) {
    TKvFrame::resizeEvent(Event);
    FitDescription();
}

// ---------------------------------------------------------------------------
// TKvCrop2ToolControl

TKvCrop2ToolControl::TKvCrop2ToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View)
    : TKvGraphicsToolControl(Tool, View) {
    // Called qualified, so this class's flags are set directly inside the constructor.
    TKvCrop2ToolControl::InitFlags();
}

TKvCrop2Tool& TKvCrop2ToolControl::CropTool() const {
    // TKvCrop2Tool's constructor registers this control class, so Tool is taken as a TKvCrop2Tool.
    return *static_cast<TKvCrop2Tool*>(Tool);
}

void TKvCrop2ToolControl::InitFlags() {
    Flags = vofVisible | vofFrame | vofPaints | vofNoScrollExtent;
}

TKvPoint TKvCrop2ToolControl::PicturePoint(const TKvPoint& WindowPoint) const {
    // Window coordinates to picture coordinates through the view's current map mode.
    return View->MapMode().DeviceToLogical(WindowPoint);
}

TKvRect TKvCrop2ToolControl::SelectionOnView() const {
    return View->MapMode().LogicalToDeviceRect(CropTool().CropSelection);
}

// The selection is mapped to window coordinates first, so the test runs in the same space as the
// point.
TKvCropHit TKvCrop2ToolControl::HitAt(const TKvPoint& WindowPoint) const {
    return CropHitTest(SelectionOnView(), WindowPoint);
}

// Empty while idle; otherwise the picture's bounds on the view, grown by 5 device pixels on each
// side.
TKvRect TKvCrop2ToolControl::GetFrameRect(const TKvMapMode& MapMode) const {
    const TKvGraphicsDocument* document = View->Document();
    if (CropState == cropIdle || !Tool || !document)
        return TKvRect{};
    return Grown(MapMode.LogicalToDeviceRect(document->GetBoundsRect()), 5);
}

// Draws nothing while idle or for an empty rectangle on the canvas.
void TKvCrop2ToolControl::PaintFrame(TKvViewCanvas& Canvas) {
    if (CropState == cropIdle || !Tool)
        return;
    const TKvRect c = Canvas.MapMode.LogicalToDeviceRect(CropTool().CropSelection);
    if (c.IsEmpty())
        return;
    const TKvRect clip = Canvas.ClipBox();
    // The bands are darkened only once a rectangle is shown or being dragged; while it is being
    // drawn, only the dotted frame appears.
    if (CropState == cropShown || CropState == cropDragging) {
        const TKvRect bd =
            IntersectRect(Canvas.MapMode.LogicalToDeviceRect(CropTool().CropBounds()), clip);
        // Top and bottom span the full width, left and right only the rectangle's height. For
        // bounds {0, 0, 100, 80} and rectangle {20, 10, 60, 50}: top {0, 0, 100, 10}, left {0, 10,
        // 20, 50}, right {60, 10, 100, 50}, bottom {0, 50, 100, 80}.
        const TKvRect bands[] = {
            {bd.Left, bd.Top, bd.Right, c.Top},
            {bd.Left, c.Top, c.Left, c.Bottom},
            {c.Right, c.Top, bd.Right, c.Bottom},
            {bd.Left, c.Bottom, bd.Right, bd.Bottom},
        };
        for (const TKvRect& band : bands)
            Darken(Canvas.Pixels, IntersectRect(band, bd));
    }
    // The eight handles appear only in the shown state, when they can be grabbed.
    if (CropState == cropShown) {
        for (TKvCropHit handle : {hitTopLeft, hitTop, hitTopRight, hitRight, hitBottomLeft,
                                  hitBottom, hitBottomRight, hitLeft}) {
            InvertHandle(Canvas.Pixels, CropHandlePoint(c, handle), clip);
        }
    }
    DrawDottedFrame(Canvas.Pixels, c, clip);
}

// Without an active control and a picture, the view's own cursor stays.
bool TKvCrop2ToolControl::GetCursor(TKvShiftState, const TKvPoint& Point, int& CursorIndex) {
    if (!Active || !Tool || !View->Document())
        return false;
    switch (CropState) {
    case cropIdle:
    case cropDrawing:
        CursorIndex = -3; // cross
        return true;
    // Outside the rectangle and its handles the view's default cursor is kept.
    case cropShown: {
        const TKvCropHit hit = HitAt(Point);
        if (hit == hitNone)
            return false;
        CursorIndex = HitCursor(hit);
        return true;
    }
    // The cursor of the grabbed hit stays for the whole drag, even off the handle.
    case cropDragging:
        CursorIndex = HitCursor(DragHit);
        return true;
    }
    return false;
}

bool TKvCrop2ToolControl::MouseDown(TKvMouseButton Button, TKvShiftState Shift,
                                    const TKvPoint& Point) {
    if (!Active || !Tool || !View->Document())
        return false;
    TKvCrop2Tool& tool = CropTool();
    const TKvPoint p = PicturePoint(Point);
    // Any left double click beeps. One outside a shown rectangle also performs the crop, while
    // other buttons are only consumed while a crop is under way.
    if (Shift & ssDouble) {
        if (Button != TKvMouseButton::Left)
            return CropState != cropIdle;
        QApplication::beep();
        if (CropState == cropShown && !tool.CropSelection.Contains(p.X, p.Y))
            Perform();
        return true;
    }
    if (Button != TKvMouseButton::Left)
        return CropState != cropIdle;
    // A new rectangle starts only inside the crop bounds and when the tool can be used. Empty
    // bounds, with no active picture, contain no point.
    if (CropState == cropIdle) {
        const TKvRect bounds = tool.CropBounds();
        if (!bounds.Contains(p.X, p.Y) || !tool.CanUse())
            return false;
        GraphicsEditor->LockTool();
        Anchor = p;
        // A 1 × 1 rectangle at the anchor is what MouseUp takes as a click that drew nothing.
        ChangeSelection(TKvRect{p.X, p.Y, p.X + 1, p.Y + 1});
        CropState = cropDrawing;
        View->InvalidateObject(this);
        return true;
    }
    // Hits from hitInside on in the enum start a drag from the rectangle as it is now; any other
    // press keeps the shown state, and MouseUp decides.
    if (CropState == cropShown) {
        DragHit = HitAt(Point);
        if (DragHit >= hitInside) {
            Anchor = p;
            DragStartRect = tool.CropSelection;
            View->InvalidateObject(this);
            CropState = cropDragging;
        }
        return true;
    }
    // Presses during a draw or a drag are consumed.
    return true;
}

// Drawing spans from Anchor to the pointer. Dragging applies the total offset from Anchor to
// DragStartRect, so the offsets never accumulate. Both keep to Ratio and the bounds.
bool TKvCrop2ToolControl::MouseMove(TKvShiftState, const TKvPoint& Point) {
    if (!Active || !Tool || (CropState != cropDrawing && CropState != cropDragging))
        return false;
    TKvCrop2Tool& tool = CropTool();
    const TKvPoint p = PicturePoint(Point);
    const TKvRect bounds = tool.CropBounds();
    if (CropState == cropDrawing)
        ChangeSelection(DrawnCropRect(Anchor, p, tool.CropSelection, bounds, tool.Ratio));
    else
        ChangeSelection(DraggedCropRect(DragHit, DragStartRect,
                                        TKvPoint{p.X - Anchor.X, p.Y - Anchor.Y},
                                        tool.CropSelection, bounds, tool.Ratio));
    if (!tool.CropSelection.IsEmpty() && GraphicsEditor)
        GraphicsEditor->ShowPictureSize(tool.CropSelection.Width(), tool.CropSelection.Height());
    // The status bar's X and Y still follow the mouse.
    return false;
}

// With a rectangle shown, a release inside it does nothing; outside it, a left release crops and a
// right one cancels.
bool TKvCrop2ToolControl::MouseUp(TKvMouseButton Button, TKvShiftState, const TKvPoint& Point) {
    if (!Active || !Tool || CropState == cropIdle)
        return false;
    TKvCrop2Tool& tool = CropTool();
    switch (CropState) {
    case cropShown: {
        const TKvPoint p = PicturePoint(Point);
        if (!tool.CropSelection.Contains(p.X, p.Y)) {
            if (Button == TKvMouseButton::Left)
                Perform();
            else if (Button == TKvMouseButton::Right)
                Cancel();
        }
        break;
    }
    case cropDrawing:
        // A click that drew nothing leaves nothing to crop to.
        if (tool.CropSelection.Width() <= 1 && tool.CropSelection.Height() <= 1 &&
            tool.CropSelection.Left == Anchor.X && tool.CropSelection.Top == Anchor.Y) {
            tool.CancelCrop();
            break;
        }
        [[fallthrough]];
    // A drawn or dragged rectangle becomes shown, with its handles and darkened bands.
    case cropDragging:
        CropState = cropShown;
        View->InvalidateObject(this);
        View->RefreshCursor();
        break;
    case cropIdle:
        break;
    }
    return true;
}

// Only while a crop is under way: key 27 cancels and key 13 performs; every other key passes on.
bool TKvCrop2ToolControl::KeyDown(int Key, TKvShiftState) {
    if (!Active || !Tool || CropState == cropIdle)
        return false;
    if (Key == 27) {
        Cancel();
        return true;
    }
    if (Key == 13) {
        Perform();
        return true;
    }
    return false;
}

// An unfinished rectangle is dropped before the control stops, leaving nothing half-drawn.
void TKvCrop2ToolControl::Deactivate() {
    if (CropState != cropIdle && Tool)
        CropTool().CancelCrop();
    TKvGraphicsToolControl::Deactivate();
}

// The command is recorded after the crop, then this control returns to idle.
void TKvCrop2ToolControl::Perform() {
    TKvCrop2Tool& tool = CropTool();
    tool.PerformCrop();
    tool.RecordCommand("Perform");
    Reset();
}

void TKvCrop2ToolControl::Cancel() {
    TKvCrop2Tool& tool = CropTool();
    tool.CancelCrop();
    tool.RecordCommand("Cancel");
    Reset();
}

// The control repaints only if it had drawn something. UnlockTool undoes the LockTool of
// MouseDown.
void TKvCrop2ToolControl::Reset() {
    if (CropState != cropIdle)
        View->InvalidateObject(this);
    CropState = cropIdle;
    DragHit = hitNone;
    if (GraphicsEditor) {
        GraphicsEditor->UnlockTool();
        // The status bar's size panels showed the rectangle's size.
        if (const TKvGraphicsDocument* document = View->Document())
            GraphicsEditor->ShowPictureSize(document->Width(), document->Height());
    }
    View->RefreshCursor();
}

// The rectangle is always stored, but the repaint is skipped when the change is smaller than one
// device pixel.
void TKvCrop2ToolControl::ChangeSelection(const TKvRect& R) {
    TKvRect& selection = CropTool().CropSelection;
    const TKvMapMode& map = View->MapMode();
    const TKvRect before = map.LogicalToDeviceRect(selection), after = map.LogicalToDeviceRect(R);
    selection = R;
    if (before == after)
        return;
    // Only the union changes: outside it the bands stay dark and the frame,
    // the handles and the edges of the bands move with the rectangle.
    View->InvalidateDeviceRect(Grown(UnionRect(before, after), 6));
}

// ---------------------------------------------------------------------------
// TKvCrop2Tool

TKvCrop2Tool::TKvCrop2Tool() {
    // Each view gets a TKvCrop2ToolControl through SetControlClass.
    DemoName = "Crop";
    CreateButton(QStringLiteral("Crop"));
    CreateOptionsFrame(Frame);
    SetControlClass<TKvCrop2ToolControl>();
    Exclusive = true;

    // toggled fires for the button being unchecked as well as for the one being checked, so
    // RadioGroupClick runs twice per switch. The command is recorded only once, from the checked
    // button.
    connect(Frame->rbFree, &QRadioButton::toggled, this, [this](bool Checked) {
        RadioGroupClick();
        if (Checked)
            RecordCommand("Free");
    });
    connect(Frame->rbFoto, &QRadioButton::toggled, this, [this](bool Checked) {
        RadioGroupClick();
        if (Checked)
            RecordCommand("Foto");
    });
    connect(Frame->rbScreen, &QRadioButton::toggled, this, [this](bool Checked) {
        RadioGroupClick();
        if (Checked)
            RecordCommand("Screen");
    });
    // Any change of the photo list sets Ratio from this list.
    connect(Frame->cmbFoto, &QComboBox::currentIndexChanged, this, [this](int Index) {
        setRatio(1);
        if (DemonstrationModule && DemonstrationModule->Recording())
            DemonstrationModule->RecordLine(DemoName + "FotoFormat " + std::to_string(Index));
    });
    connect(Frame->cmbScreen, &QComboBox::currentIndexChanged, this, [this](int Index) {
        setRatio(2);
        if (DemonstrationModule && DemonstrationModule->Recording())
            DemonstrationModule->RecordLine(DemoName + "ScreenFormat " + std::to_string(Index));
    });
    // Each change recomputes the free ratio from both edits and records the changed edit's new
    // value.
    for (QSpinBox* edit : {Frame->WidthEdit, Frame->HeightEdit})
        connect(edit, &QSpinBox::valueChanged, this, [this, edit](int Value) {
            SizeEditChange();
            if (DemonstrationModule && DemonstrationModule->Recording())
                DemonstrationModule->RecordLine(DemoName +
                                                (edit == Frame->WidthEdit ? "Width " : "Height ") +
                                                std::to_string(Value));
        });
    // Setting an edit that is already 0 emits no change and records no line.
    connect(Frame->btClear, &QPushButton::clicked, this, [this] {
        // Recorded before the edits' own lines, which the clearing causes.
        RecordCommand("Clear");
        Frame->WidthEdit->setValue(0);
        Frame->HeightEdit->setValue(0);
    });
    // The new state is read from the link before it toggles. Any toggle also selects Free and sets
    // the ratio from the size edits.
    connect(Frame->ShowOptions, &QToolButton::clicked, this, [this] {
        const bool shown = !Frame->ShowOptions->Shown();
        SetOptionsShown(shown);
        Frame->rbFree->setChecked(true);
        setRatio(0);
        if (DemonstrationModule && DemonstrationModule->Recording()) {
            DemonstrationModule->RecordMove(DemoName + "Options");
            DemonstrationModule->RecordLine(DemoName + (shown ? "ShowOptions" : "HideOptions"));
        }
    });
    // Starts hidden; LoadSettings may show the options again.
    SetOptionsShown(false);
}

TKvCrop2Tool::~TKvCrop2Tool() {
    if (Crop2Tool == this)
        Crop2Tool = nullptr;
}

// The active document's crop rectangle, or empty without an active document.
TKvRect TKvCrop2Tool::CropBounds() const {
    const TKvGraphicsDocument* document =
        GraphicsEditor ? GraphicsEditor->ActiveGraphicsDocument() : nullptr;
    return document ? document->GetCropRect() : TKvRect{};
}

// The control on the active view, or null when the view has no control of this tool.
TKvCrop2ToolControl* TKvCrop2Tool::ActiveControl() const {
    const TKvGraphicsView* view = GraphicsEditor ? GraphicsEditor->ActiveView() : nullptr;
    for (TKvGraphicsToolControl* control : Controls())
        if (control->View == view)
            return static_cast<TKvCrop2ToolControl*>(control);
    return nullptr;
}

// Each mode's panel appears only while its radio button is checked, and both resolution groups
// only in screen mode. FitPanel then widens the tool panel to the new contents.
void TKvCrop2Tool::SetOptionsShown(bool Value) {
    OptionsShown = Value;
    for (QRadioButton* button : {Frame->rbFree, Frame->rbFoto, Frame->rbScreen})
        button->setVisible(Value);
    Frame->SizePanel->setVisible(Value && Frame->rbFree->isChecked());
    Frame->panelFoto->setVisible(Value && Frame->rbFoto->isChecked());
    const bool screen = Value && Frame->rbScreen->isChecked();
    Frame->panelScreen->setVisible(screen);
    Frame->gbListResolution->setVisible(screen);
    Frame->gbCurrentResolution->setVisible(screen);
    Frame->ShowOptions->SetShown(Value);
    FitPanel();
}

// Kind 0 reads the size edits, 1 the photo list and 2 the screen list. For example 1024 and 768
// reduce to 4 : 3.
void TKvCrop2Tool::setRatio(int Kind) {
    if (Kind == 0) {
        // The typed values, in lowest terms: an unreduced 1024 : 768 would
        // make a rectangle narrower than 1024 pixels of height 0 at the left
        // handle, which then could not be dragged.
        Ratio = ReducedRatio(Frame->WidthEdit->value(), Frame->HeightEdit->value());
        return;
    }
    QComboBox* list = Kind == 1 ? Frame->cmbFoto : Frame->cmbScreen;
    Ratio = RatioOfText(list->currentText().toStdString());
    // An index outside ScreenFormatTexts, as with no selection or before Localize has filled it,
    // shows an empty text.
    if (Kind == 2) {
        const int index = Frame->cmbScreen->currentIndex();
        Frame->lblListResolution->setText(
            index >= 0 && index < ScreenFormatTexts.size() ? ScreenFormatTexts[index] : QString());
        Frame->lblCurrentResolution->setText(CurrentResolutionText());
    }
}

// The visibility is refreshed with the current options state, then Ratio is taken from the checked
// mode.
void TKvCrop2Tool::RadioGroupClick() {
    SetOptionsShown(OptionsShown);
    if (Frame->rbFree->isChecked())
        setRatio(0);
    if (Frame->rbFoto->isChecked())
        setRatio(1);
    if (Frame->rbScreen->isChecked())
        setRatio(2);
}

void TKvCrop2Tool::SizeEditChange() {
    // Both edits hold values of 0 and above; a 0 in either leaves the ratio free.
    Ratio = ReducedRatio(Frame->WidthEdit->value(), Frame->HeightEdit->value());
}

// The size is in physical pixels: for example a 1280 × 720 screen at a pixel ratio of 1.5 gives
// 1920 × 1080. With no primary screen it stays 0 × 0.
QString TKvCrop2Tool::CurrentResolutionText() const {
    QSize size(0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = screen->size() * screen->devicePixelRatio();
    const TKvCropRatio ratio = ScreenRatio(size.width(), size.height());
    return QLocalText(2890, "Screen Resolution") +
           QStringLiteral(": %1x%2").arg(size.width()).arg(size.height()) + QStringLiteral("\n") +
           QLocalText(2891, "Aspect Ratio") + QStringLiteral(": %1:%2").arg(ratio.X).arg(ratio.Y);
}

// Returns false without an active picture, when the rectangle would not change the document, or
// when no document is attached after opening. Otherwise it opens, records and finishes one
// operation under a busy cursor and returns what RecordCrop returned.
bool TKvCrop2Tool::CropTo(const TKvRect& Rect) {
    TKvGraphicsView* view = GraphicsEditor ? GraphicsEditor->ActiveView() : nullptr;
    if (!view || !view->Document())
        return false;
    TKvGraphicsDocument& document = *view->Document();
    if (!CropChangesDocument(document, Rect))
        return false;
    TKvBusyCursor busy;
    BeginOperation(*view);
    if (!Document)
        return false;
    const bool done = RecordCrop(document, this, Rect);
    FinishOperation();
    return done;
}

// The controls are reset even when nothing was cropped.
bool TKvCrop2Tool::PerformCrop() {
    const bool done = CropTo(CropSelection);
    ResetControls();
    return done;
}

void TKvCrop2Tool::ResetControls() {
    for (TKvGraphicsToolControl* control : Controls())
        static_cast<TKvCrop2ToolControl*>(control)->Reset();
    if (GraphicsEditor)
        GraphicsEditor->UnlockTool();
}

// The controls go back to idle before the base class cancels the operation.
void TKvCrop2Tool::CancelOperation() {
    ResetControls();
    TKvGraphicsTool::CancelOperation();
}

void TKvCrop2Tool::Localize() {
    const QString title = QLocalText(135, "Crop");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    // The description is refitted at once, because its new text may wrap to another number of
    // lines.
    Frame->DescriptionLabel->setText(QLocalText(2029, ""));
    Frame->FitDescription();
    Frame->rbFree->setText(QLocalText(2885, ""));
    Frame->rbFoto->setText(QLocalText(2886, ""));
    Frame->rbScreen->setText(QLocalText(2887, ""));
    Frame->WidthLabel->setText(QLocalText(505, "Width") + QStringLiteral(":"));
    Frame->HeightLabel->setText(QLocalText(506, "Height") + QStringLiteral(":"));
    Frame->btClear->setText(QLocalText(2888, ""));
    Frame->gbListResolution->setTitle(QLocalText(2889, ""));
    Frame->lblCurrentResolution->setText(CurrentResolutionText());
    // Rebuilt on every Localize: entry i holds text number 2892 + i, with spaces turned into line
    // breaks, and setRatio picks an entry by the screen list's index.
    ScreenFormatTexts.clear();
    for (int number = 2892; number <= 2897; ++number)
        ScreenFormatTexts.append(
            QLocalText(number, "").replace(QLatin1Char(' '), QLatin1Char('\n')));
    // The screen labels are refreshed in the new language when screen mode is checked.
    if (Frame->rbScreen->isChecked())
        setRatio(2);
    Frame->ShowOptions->Localize();
    FitPanel();
}

// Only while the frame sits in the tool panel's options area; elsewhere the panel width is left
// alone.
void TKvCrop2Tool::FitPanel() {
    if (!ToolPanelModule || Frame->parentWidget() != ToolPanelModule->OptionsArea)
        return;
    // The panel's own margins around the options area come on top.
    int around = 0;
    if (const QWidget* client = ToolPanelModule->Panel->widget(); client && client->layout()) {
        const QMargins margins = client->layout()->contentsMargins();
        around = margins.left() + margins.right();
    }
    ToolPanelModule->SetPanelWidth(Frame->NeededWidth() + around);
}

// A crop is under way while any view's control is not idle.
bool TKvCrop2Tool::Editing() const {
    for (const TKvGraphicsToolControl* control : Controls())
        if (static_cast<const TKvCrop2ToolControl*>(control)->CropState != cropIdle)
            return true;
    return false;
}

// An unfinished rectangle is dropped before the base class handles the closing picture.
void TKvCrop2Tool::DocumentClosing(TKvGraphicsDocument& Closing) {
    // No demonstration line: the user did not cancel.
    if (Editing())
        CancelOperation();
    TKvGraphicsTool::DocumentClosing(Closing);
}

void TKvCrop2Tool::BeforeUndo(TKvCommandState*) {
    // The rectangle was drawn on the picture that undo replaces.
    if (Editing())
        CancelOperation();
}

// Redo replaces the picture just as undo does.
void TKvCrop2Tool::BeforeRedo(TKvCommandState* State) {
    BeforeUndo(State);
}

// A missing node leaves the current state. Field 1 is the options flag, and any nonzero number
// shows the options.
void TKvCrop2Tool::LoadSettings(TKvSDFReader& Reader) {
    if (!Reader.EnterNode(1, SettingsNodeCropTool))
        return;
    int32_t shown = 0;
    if (Reader.ReadInteger(1, shown))
        SetOptionsShown(shown != 0);
    Reader.LeaveNode();
}

// Writes the same node and field 1 that LoadSettings reads.
void TKvCrop2Tool::SaveSettings(TKvSDFWriter& Writer) {
    Writer.BeginNode(1, SettingsNodeCropTool);
    Writer.WriteInteger(1, OptionsShown ? 1 : 0);
    Writer.EndNode();
}

// ---------------------------------------------------------------------------
// Demonstrations.

void TKvCrop2Tool::RecordCommand(const char* Suffix) {
    // Nothing is recorded unless a recording is running; the move comes first, so playback points
    // at the control before the command.
    if (!DemonstrationModule || !DemonstrationModule->Recording())
        return;
    DemonstrationModule->RecordMove(DemoName + Suffix);
    DemonstrationModule->RecordLine(DemoName + Suffix);
}

bool TKvCrop2Tool::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                      const TKvDemoScriptParams& Params) {
    const std::string suffix = DemoSuffix(Command);
    if (suffix.empty())
        return TKvGraphicsTool::ExecuteDemoCommand(Playback, Command, Params);
    // A recorded perform or cancel follows the click that did it: played
    // back, the click has done it already, and the last rectangle must not
    // be cropped to a second time.
    if (suffix == "PERFORM") {
        if (Editing())
            PerformCrop();
    } else if (suffix == "CANCEL") {
        if (Editing())
            CancelOperation();
    } else if (suffix == "FREE" || suffix == "FOTO" || suffix == "SCREEN") {
        (suffix == "FREE"   ? Frame->rbFree
         : suffix == "FOTO" ? Frame->rbFoto
                            : Frame->rbScreen)
            ->setChecked(true);
    } else if (suffix == "WIDTH" || suffix == "HEIGHT") {
        (suffix == "WIDTH" ? Frame->WidthEdit : Frame->HeightEdit)
            ->setValue(DemoParamInteger(Params, 0, 0));
    } else if (suffix == "CLEAR") {
        Frame->WidthEdit->setValue(0);
        Frame->HeightEdit->setValue(0);
    } else if (suffix == "FOTOFORMAT" || suffix == "SCREENFORMAT") {
        QComboBox* list = suffix == "FOTOFORMAT" ? Frame->cmbFoto : Frame->cmbScreen;
        // The index is clamped to the list; for example 9 in a list of 5 chooses index 4.
        list->setCurrentIndex(std::clamp(DemoParamInteger(Params, 0, 0), 0, list->count() - 1));
    } else if (suffix == "SHOWOPTIONS" || suffix == "HIDEOPTIONS") {
        SetOptionsShown(suffix == "SHOWOPTIONS");
    } else {
        return false;
    }
    return true;
}

bool TKvCrop2Tool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    const std::string suffix = DemoSuffix(DemoParamText(Params, 0));
    // Perform and cancel have no control of their own; they point at the view instead.
    if (suffix == "PERFORM" || suffix == "CANCEL") {
        // A point of the view just outside the rectangle, where a click ends it.
        TKvCrop2ToolControl* control = ActiveControl();
        if (!control)
            return false;
        TKvGraphicsView& view = *control->View;
        const TKvRect c = control->SelectionOnView();
        // 12 pixels past the bottom-right corner, else 12 before the top-left, kept at 0 or above.
        // For example, in a view 800 wide, a right edge at 795 gives 807, so the top-left point is
        // used.
        TKvPoint p{c.Right + 12, c.Bottom + 12};
        if (p.X >= view.ClientWidth() || p.Y >= view.ClientHeight())
            p = TKvPoint{std::max(0, c.Left - 12), std::max(0, c.Top - 12)};
        // Converted from view to screen coordinates for the played-back pointer.
        Point = view.viewport()->mapToGlobal(view.WidgetPoint(p));
        return true;
    }
    // Any other suffix resolves to the named control's centre, falling back to the base class.
    return DemoControlCentre(suffix,
                             {
                                 {"FREE", Frame->rbFree},
                                 {"FOTO", Frame->rbFoto},
                                 {"SCREEN", Frame->rbScreen},
                                 {"WIDTH", Frame->WidthEdit},
                                 {"HEIGHT", Frame->HeightEdit},
                                 {"CLEAR", Frame->btClear},
                                 {"FOTOFORMAT", Frame->cmbFoto},
                                 {"SCREENFORMAT", Frame->cmbScreen},
                                 {"OPTIONS", Frame->ShowOptions},
                             },
                             Point) ||
           TKvGraphicsTool::GetDemoCommandPoint(Params, Point);
}

#include "moc_KvCrop2Tool.cpp"
