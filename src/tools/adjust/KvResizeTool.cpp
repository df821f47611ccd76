/*
 * Builds the resize tool's panel and keeps the requested width and height in step with the active
 * document. Spin box changes go through SetNewWidth and SetNewHeight, which clamp the value and,
 * while proportions are kept, derive the other side from the picture's proportions. ShowValues
 * then writes the values back with signals blocked, so the write does not re-enter those setters.
 * PerformResize resizes the document as one undo record through RecordChange and then resets the
 * request to the picture size; activation, opening a document, undo and redo reset it too. While a
 * demonstration recording runs, each user action is written to it, and ExecuteDemoCommand replays
 * those lines by the suffix DemoSuffix gives.
 */
#include "tools/adjust/KvResizeTool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "shell/KvQtUtils.h"
#include "tools/adjust/KvGeometryCommands.h"
#include "tools/adjust/KvResizeSizes.h"
#include "tools/adjust/KvToolOptions.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <new>

TKvResizeTool* ResizeTool = nullptr;

// ---------------------------------------------------------------------------
// TKvResizeFrame

TKvResizeFrame::TKvResizeFrame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("ResizeFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    TitleLabel = new QLabel(QStringLiteral("Resize"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    layout->addWidget(TitleLabel);

    SizePanel = new QWidget(this);
    SizePanel->setObjectName(QStringLiteral("SizePanel"));
    auto* grid = new QGridLayout(SizePanel);
    grid->setContentsMargins(0, 0, 0, 0);
    NewSizeLabel = new QLabel(QStringLiteral("New Size:"), SizePanel);
    NewSizeLabel->setObjectName(QStringLiteral("NewSizeLabel"));
    WidthLabel = new QLabel(QStringLiteral("Width:"), SizePanel);
    WidthLabel->setObjectName(QStringLiteral("WidthLabel"));
    HeightLabel = new QLabel(QStringLiteral("Height:"), SizePanel);
    HeightLabel->setObjectName(QStringLiteral("HeightLabel"));
    WidthEdit = new QSpinBox(SizePanel);
    WidthEdit->setObjectName(QStringLiteral("WidthEdit"));
    HeightEdit = new QSpinBox(SizePanel);
    HeightEdit->setObjectName(QStringLiteral("HeightEdit"));
    // Both edits accept 1 to KvMaxResizeSide, the same range that SetNewWidth and SetNewHeight
    // clamp to.
    for (QSpinBox* edit : {WidthEdit, HeightEdit}) {
        edit->setRange(1, KvMaxResizeSide);
        edit->setValue(1);
        edit->setKeyboardTracking(false); // a typed number counts once, when complete
    }
    WidthLabel->setBuddy(WidthEdit);
    HeightLabel->setBuddy(HeightEdit);
    grid->addWidget(NewSizeLabel, 0, 0, 1, 2);
    grid->addWidget(WidthLabel, 1, 0);
    grid->addWidget(WidthEdit, 1, 1);
    grid->addWidget(HeightLabel, 2, 0);
    grid->addWidget(HeightEdit, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(SizePanel);

    ConstrainProportionsCheckBox = new QCheckBox(QStringLiteral("Constrain Proportions"), this);
    ConstrainProportionsCheckBox->setObjectName(QStringLiteral("ConstrainProportionsCheckBox"));
    layout->addWidget(ConstrainProportionsCheckBox);

    OkPanel = MakeOkPanel(this, OkButton, CancelButton);
    layout->addWidget(OkPanel);

    ShowOptions = new TKvOptionsLink(this);
    ShowOptions->hide();
    layout->addWidget(ShowOptions, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

// ---------------------------------------------------------------------------
// TKvResizeTool

TKvResizeTool::TKvResizeTool() {
    DemoName = "Resize";
    CreateButton(QStringLiteral("Resize"));
    CreateOptionsFrame(Frame);
    SetBoldFont(Frame->TitleLabel);

    // The handlers record the tool's NewWidth or NewHeight, not the spin box value, so a recording
    // holds the value after clamping. When proportions are kept, a width change also moves the
    // height, but ShowValues blocks the height edit's signal, so only the width line is recorded.
    connect(Frame->WidthEdit, &QSpinBox::valueChanged, this, [this](int Value) {
        SetNewWidth(Value);
        if (DemonstrationModule && DemonstrationModule->Recording())
            DemonstrationModule->RecordLine(DemoName + "Width " + std::to_string(NewWidth));
    });
    connect(Frame->HeightEdit, &QSpinBox::valueChanged, this, [this](int Value) {
        SetNewHeight(Value);
        if (DemonstrationModule && DemonstrationModule->Recording())
            DemonstrationModule->RecordLine(DemoName + "Height " + std::to_string(NewHeight));
    });
    // ShowValues blocks the check box's signals, so its setChecked does not come back here or
    // record a second line.
    connect(Frame->ConstrainProportionsCheckBox, &QCheckBox::toggled, this, [this](bool Checked) {
        SetKeepProportions(Checked);
        RecordMoveAndLine("Proportions", Checked ? "Proportional" : "Disproportional");
    });
    connect(Frame->OkButton, &QPushButton::clicked, this, [this] {
        PerformResize();
        RecordMoveAndLine("Perform", "Perform");
    });
    connect(Frame->CancelButton, &QPushButton::clicked, this, [this] {
        ResetToImageSize();
        RecordMoveAndLine("Cancel", "Cancel");
    });
    connect(Frame->ShowOptions, &QToolButton::clicked, this, [this] {
        SetOptionsShown(!Frame->ShowOptions->Shown());
        RecordMoveAndLine("Options", OptionsShown ? "ShowOptions" : "HideOptions");
    });
    // These calls set the initial state; the ShowValues inside SetKeepProportions writes it to the
    // controls only when the state actually changes.
    SetOptionsShown(false);
    SetKeepProportions(true);
}

// The global pointer is cleared only if it still points at this tool.
TKvResizeTool::~TKvResizeTool() {
    if (ResizeTool == this)
        ResizeTool = nullptr;
}

// Falls back to 1 when there is no editor, no document or no positive width, so the answer is
// always a usable denominator for ProportionalSide and FitRequestedSize.
int TKvResizeTool::ImageWidth() const {
    const TKvGraphicsDocument* document =
        GraphicsEditor ? GraphicsEditor->ActiveGraphicsDocument() : nullptr;
    return document && document->Width() > 0 ? document->Width() : 1;
}

int TKvResizeTool::ImageHeight() const {
    const TKvGraphicsDocument* document =
        GraphicsEditor ? GraphicsEditor->ActiveGraphicsDocument() : nullptr;
    return document && document->Height() > 0 ? document->Height() : 1;
}

// An unchanged value returns early and leaves the other side as it is. Example: for a 400 x 300
// picture with proportions kept, a new width of 200 gives a height of 300 * 200 / 400 = 150.
void TKvResizeTool::SetNewWidth(int Value) {
    if (Value == NewWidth)
        return;
    NewWidth = std::clamp(Value, 1, KvMaxResizeSide);
    if (KeepProportions)
        NewHeight = ProportionalSide(ImageHeight(), NewWidth, ImageWidth());
    ShowValues();
}

// Mirrors SetNewWidth: the width follows the new height while proportions are kept.
void TKvResizeTool::SetNewHeight(int Value) {
    if (Value == NewHeight)
        return;
    NewHeight = std::clamp(Value, 1, KvMaxResizeSide);
    if (KeepProportions)
        NewWidth = ProportionalSide(ImageWidth(), NewHeight, ImageHeight());
    ShowValues();
}

// Turning proportions on fits the current request to the picture's proportions by shrinking
// whichever side is relatively too large. Turning them off leaves both sides as they are.
void TKvResizeTool::SetKeepProportions(bool Value) {
    if (Value == KeepProportions)
        return;
    KeepProportions = Value;
    if (Value)
        FitRequestedSize(ImageWidth(), ImageHeight(), NewWidth, NewHeight);
    ShowValues();
}

// When NewWidth already equals the picture's width, the first call returns early, and the second
// call brings the height back. With proportions kept and a new width set, the height comes out as
// H * W / W = H, so the second call then returns early.
void TKvResizeTool::ResetToImageSize() {
    SetNewWidth(ImageWidth());
    SetNewHeight(ImageHeight());
}

void TKvResizeTool::SetOptionsShown(bool Value) {
    OptionsShown = Value;
    Frame->ShowOptions->SetShown(Value);
}

// The blockers stop setValue and setChecked from calling back into SetNewWidth, SetNewHeight or
// SetKeepProportions and from recording demonstration lines. They are released when the function
// returns.
void TKvResizeTool::ShowValues() {
    const QSignalBlocker width(Frame->WidthEdit);
    const QSignalBlocker height(Frame->HeightEdit);
    const QSignalBlocker box(Frame->ConstrainProportionsCheckBox);
    // The edits show what fits their range; the values themselves are kept.
    if (Frame->WidthEdit->value() != NewWidth)
        Frame->WidthEdit->setValue(NewWidth);
    if (Frame->HeightEdit->value() != NewHeight)
        Frame->HeightEdit->setValue(NewHeight);
    Frame->ConstrainProportionsCheckBox->setChecked(KeepProportions);
}

// Compared with the size that ImageWidth and ImageHeight give, so with no document any request
// other than 1 x 1 counts as changed.
bool TKvResizeTool::SizeChanged() const {
    return NewWidth != ImageWidth() || NewHeight != ImageHeight();
}

bool TKvResizeTool::PerformResize() {
    TKvGraphicsView* view = GraphicsEditor ? GraphicsEditor->ActiveView() : nullptr;
    if (!view || !view->Document() || !CanUse())
        return false;
    TKvGraphicsDocument& document = *view->Document();
    // The same size with no crop to apply first changes nothing: no record.
    const bool cropFirst =
        document.HasCropRect() && (document.CropRect().Left > 0 || document.CropRect().Top > 0);
    // A pending crop rectangle with Left or Top above 0 makes the resize worth doing even at the
    // same size. Otherwise the request is reset and false is answered before BeginOperation.
    if (!SizeChanged() && !cropFirst) {
        ResetToImageSize();
        return false;
    }
    TKvBusyCursor busy;
    // Document, the tool's member rather than the local document, is checked after BeginOperation.
    // When it is null, the function returns without calling FinishOperation or ResetToImageSize.
    BeginOperation(*view);
    if (!Document)
        return false;
    // The size and crop rectangle are copied before the change, so the record gets the values the
    // resize used.
    const int width = NewWidth, height = NewHeight;
    const TKvRect crop = document.GetCropRect();
    // The record keeps the pictures the resize replaces: no copy is made.
    TKvReplacedImages replaced;
    bool done = false;
    // The resize runs first, and the record is built only after it succeeds. A bad_alloc while
    // building the record is caught below.
    try {
        done = RecordChange(
            document, [&] { return document.Resize(width, height, true, true, &replaced); },
            [&] {
                return std::make_unique<TKvResizeCommandState>(this, document, crop, width, height,
                                                               std::move(replaced));
            });
    } catch (const std::bad_alloc&) {
        // No record could be made: the change is taken back, so the history,
        // Saved and the picture agree.
        if (!replaced.Empty() && document.RestoreImages(replaced))
            document.SetCropRect(crop);
        done = false;
    }
    // Both calls run whether or not the resize happened, so the edits show the document's size
    // again.
    FinishOperation();
    ResetToImageSize();
    return done;
}

// OK and Cancel are enabled only while the frame's controls are enabled and the request differs
// from the picture size.
void TKvResizeTool::UpdateControls() {
    TKvGraphicsTool::UpdateControls();
    const bool enabled = Frame->ControlsEnabled() && SizeChanged();
    Frame->OkButton->setEnabled(enabled);
    Frame->CancelButton->setEnabled(enabled);
}

// The colons are appended outside the translated texts.
void TKvResizeTool::Localize() {
    const QString title = QLocalText(108, "Resize");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    Frame->NewSizeLabel->setText(QLocalText(2027, "New Size") + QStringLiteral(":"));
    Frame->WidthLabel->setText(QLocalText(505, "Width") + QStringLiteral(":"));
    Frame->HeightLabel->setText(QLocalText(506, "Height") + QStringLiteral(":"));
    Frame->ConstrainProportionsCheckBox->setText(QLocalText(2028, "Constrain Proportions"));
    Frame->OkButton->setText(QLocalText(1, "OK"));
    Frame->CancelButton->setText(QLocalText(2, "Cancel"));
    Frame->ShowOptions->Localize();
}

// ResetToImageSize writes to the edits only when a value changes, so ShowValues runs again to make
// the edits and check box match the new document.
void TKvResizeTool::Activated() {
    TKvGraphicsTool::Activated();
    ResetToImageSize();
    ShowValues();
}

// As on activation, ShowValues follows because ResetToImageSize may return early without writing
// the edits. The base class sees the document after the reset.
void TKvResizeTool::DocumentOpened(TKvGraphicsDocument& Opened) {
    ResetToImageSize();
    ShowValues();
    TKvGraphicsTool::DocumentOpened(Opened);
}

// Undo and redo may change the picture size, so the request follows the size the document now has.
void TKvResizeTool::AfterUndo(TKvCommandState*) {
    ResetToImageSize();
}

void TKvResizeTool::AfterRedo(TKvCommandState*) {
    ResetToImageSize();
}

// Records the control to move to (DemoName plus Control) and then the command line, and only while
// a recording is running.
void TKvResizeTool::RecordMoveAndLine(const std::string& Control, const std::string& Line) {
    if (!DemonstrationModule || !DemonstrationModule->Recording())
        return;
    DemonstrationModule->RecordMove(DemoName + Control);
    DemonstrationModule->RecordLine(DemoName + Line);
}

// An empty suffix hands the command to the base tool. WIDTH and HEIGHT pass an integer from Params
// to SetNewWidth or SetNewHeight, which clamp it. An unknown suffix answers false, so the caller
// can tell that it was not handled.
bool TKvResizeTool::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                       const TKvDemoScriptParams& Params) {
    const std::string suffix = DemoSuffix(Command);
    if (suffix.empty())
        return TKvGraphicsTool::ExecuteDemoCommand(Playback, Command, Params);
    if (suffix == "WIDTH")
        SetNewWidth(DemoParamInteger(Params, 0, 100));
    else if (suffix == "HEIGHT")
        SetNewHeight(DemoParamInteger(Params, 0, 100));
    else if (suffix == "PERFORM")
        PerformResize();
    else if (suffix == "CANCEL")
        ResetToImageSize();
    else if (suffix == "PROPORTIONAL" || suffix == "DISPROPORTIONAL")
        SetKeepProportions(suffix == "PROPORTIONAL");
    else if (suffix == "SHOWOPTIONS" || suffix == "HIDEOPTIONS")
        SetOptionsShown(suffix == "SHOWOPTIONS");
    else
        return false;
    return true;
}

// The control named by the first parameter's suffix gives the point. Any name not in this panel's
// list is passed to the base tool.
bool TKvResizeTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    const std::string suffix = DemoSuffix(DemoParamText(Params, 0));
    return DemoControlCentre(suffix,
                             {
                                 {"WIDTH", Frame->WidthEdit},
                                 {"HEIGHT", Frame->HeightEdit},
                                 {"PROPORTIONS", Frame->ConstrainProportionsCheckBox},
                                 {"PERFORM", Frame->OkButton},
                                 {"CANCEL", Frame->CancelButton},
                                 {"OPTIONS", Frame->ShowOptions},
                             },
                             Point) ||
           TKvGraphicsTool::GetDemoCommandPoint(Params, Point);
}

#include "moc_KvResizeTool.cpp"
