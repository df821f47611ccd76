/*
 * Builds the rotate and flip tool's frame and the tool that turns or mirrors the active document.
 * The frame has two modes: four buttons that act at once, or a preview made of a thumbnail, four
 * radio choices and one perform button. Every change goes through Perform, which wraps the
 * operation in BeginOperation, RecordChange and FinishOperation and then rebuilds the pictures.
 * The frame owns Thumbnail and Preview, and ThumbnailView->Picture only borrows Preview, so it is
 * always cleared before Preview is replaced. The thumbnail is rebuilt before the preview because
 * the preview is made from it.
 */
#include "tools/adjust/KvRotateTool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "image/KvDisplayColor.h"
#include "image/KvLTBitmap.h"
#include "shell/KvQtUtils.h"
#include "shell/KvTBXUtils.h"
#include "tools/adjust/KvToolOptions.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

// Cleared by the destructor only while it still points at that tool.
TKvRotateTool* RotateTool = nullptr;

namespace {

// A push button of the simple mode with a 24 by 24 icon taken from the named image list entry.
QPushButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption, const char* Image) {
    auto* button = new QPushButton(QString::fromLatin1(Caption), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setIcon(TKvImageList::NamedImage(QString::fromLatin1(Image)));
    button->setIconSize(QSize(24, 24));
    return button;
}

QRadioButton* MakeRadioButton(QWidget* Parent, const char* Name, const char* Caption) {
    auto* button = new QRadioButton(QString::fromLatin1(Caption), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    return button;
}

} // namespace

// ---------------------------------------------------------------------------
// TKvThumbnailView

TKvThumbnailView::TKvThumbnailView(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("ThumbnailView"));
}

// Centred with integer division: a 100 by 80 picture in the 176 by 150 view starts at (38, 35).
// The rectangle is empty when there is no picture or it has no width, so paintEvent draws the
// frame alone.
QRect TKvThumbnailView::PictureRect() const {
    if (!Picture || Picture->Width() < 1)
        return {};
    return QRect((width() - Picture->Width()) / 2, (height() - Picture->Height()) / 2,
                 Picture->Width(), Picture->Height());
}

void TKvThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The border is drawn one pixel in from the right and bottom so that its whole width stays
    // inside the widget.
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect at = PictureRect();
    if (at.isEmpty())
        return;
    // The colours are converted with the active document's profile, or with none when no document
    // is active.
    const TKvGraphicsDocument* shown =
        GraphicsEditor ? GraphicsEditor->ActiveGraphicsDocument() : nullptr;
    const QImage image = KvDisplayColor().DisplayImage(
        *Picture->Pixels(), shown ? PictureProfile(shown->Properties) : std::span<const uint8_t>(),
        this);
    painter.drawImage(at.topLeft(), image);
}

// ---------------------------------------------------------------------------
// TKvRotateFrame

TKvRotateFrame::TKvRotateFrame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("RotateFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    TitleLabel = new QLabel(QStringLiteral("Rotation"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    TitleLabel->setWordWrap(true);
    layout->addWidget(TitleLabel);

    PreviewControl = new QWidget(this);
    PreviewControl->setObjectName(QStringLiteral("PreviewControl"));
    auto* preview = new QVBoxLayout(PreviewControl);
    preview->setContentsMargins(0, 0, 0, 0);
    PreviewPanel = new QWidget(PreviewControl);
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    // This fixed size sets the thumbnail's size: RefreshThumbnail asks for min(176, 150) - 2 = 148
    // pixels.
    PreviewPanel->setFixedSize(176, 150);
    ThumbnailView = new TKvThumbnailView(PreviewPanel);
    ThumbnailView->setGeometry(0, 0, 176, 150);
    preview->addWidget(PreviewPanel, 0, Qt::AlignHCenter);
    RotateRightRadioButton =
        MakeRadioButton(PreviewControl, "RotateRightRadioButton", "Rotate Right");
    RotateLeftRadioButton = MakeRadioButton(PreviewControl, "RotateLeftRadioButton", "Rotate Left");
    FlipHorizontalRadioButton =
        MakeRadioButton(PreviewControl, "FlipHorizontalRadioButton", "Flip Horizontal");
    FlipVerticalRadioButton =
        MakeRadioButton(PreviewControl, "FlipVerticalRadioButton", "Flip Vertical");
    // Right is checked at the start so that it matches the perform button's first caption, "Rotate
    // Right".
    RotateRightRadioButton->setChecked(true);
    for (QRadioButton* button : {RotateRightRadioButton, RotateLeftRadioButton,
                                 FlipHorizontalRadioButton, FlipVerticalRadioButton})
        preview->addWidget(button);
    RotateButton = new QPushButton(QStringLiteral("Rotate Right"), PreviewControl);
    RotateButton->setObjectName(QStringLiteral("RotateButton"));
    preview->addWidget(RotateButton);
    layout->addWidget(PreviewControl);

    // The simple mode's buttons sit straight in the frame's layout; SetOptionsShown shows either
    // these or PreviewControl, never both.
    RotateRightButton = MakeButton(this, "RotateRightButton", "Rotate Right", "RotateRight");
    RotateLeftButton = MakeButton(this, "RotateLeftButton", "Rotate Left", "RotateLeft");
    FlipHorizontalButton =
        MakeButton(this, "FlipHorizontalButton", "Flip Horizontal", "FlipHorizontal");
    FlipVerticalButton = MakeButton(this, "FlipVerticalButton", "Flip Vertical", "FlipVertical");
    for (QPushButton* button :
         {RotateRightButton, RotateLeftButton, FlipHorizontalButton, FlipVerticalButton})
        layout->addWidget(button);

    ShowOptions = new TKvOptionsLink(this);
    layout->addWidget(ShowOptions, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

// The widest of the preview panel and every control's size hint. For example, hints of at most 170
// give 176 plus the two 6-pixel margins, the scroll bar extent and 4.
int TKvRotateFrame::NeededWidth() const {
    int width = PreviewPanel->width();
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             TitleLabel, RotateRightRadioButton, RotateLeftRadioButton, FlipHorizontalRadioButton,
             FlipVerticalRadioButton, RotateButton, RotateRightButton, RotateLeftButton,
             FlipHorizontalButton, FlipVerticalButton, ShowOptions})
        width = std::max(width, control == TitleLabel ? 0 : control->sizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    // Room for the options area's vertical scroll bar, which a short panel
    // shows, and a few pixels for the buttons' frames.
    return width + margins.left() + margins.right() +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
}

TKvRotation TKvRotateFrame::SelectedOperation() const {
    if (RotateLeftRadioButton->isChecked())
        return opRotateLeft;
    if (RotateRightRadioButton->isChecked())
        return opRotateRight;
    if (FlipHorizontalRadioButton->isChecked())
        return opFlipHorizontal;
    if (FlipVerticalRadioButton->isChecked())
        return opFlipVertical;
    // Reached only when no radio button is checked.
    return opNone;
}

QRadioButton* TKvRotateFrame::RadioButtonOf(TKvRotation Code) const {
    switch (Code) {
    case opRotateLeft:
        return RotateLeftRadioButton;
    case opRotateRight:
        return RotateRightRadioButton;
    case opFlipHorizontal:
        return FlipHorizontalRadioButton;
    case opFlipVertical:
        return FlipVerticalRadioButton;
    case opNone:
        break;
    }
    // Localize tests for this null; ExecuteDemoCommand passes only the four real codes.
    return nullptr;
}

// ---------------------------------------------------------------------------
// TKvRotateTool

TKvRotateTool::TKvRotateTool() {
    DemoName = "Rotation";
    // The caption is localised only when the tool panel module exists.
    CreateButton(ToolPanelModule ? QLocalText(2024, "Rotation & Flip")
                                 : QStringLiteral("RotationAndFlip"));
    // Frame must exist after this call, because every line below dereferences it.
    CreateOptionsFrame(Frame);
    SetBoldFont(Frame->TitleLabel);

    // Each simple-mode button performs its operation and then records it, whether or not the
    // operation succeeded.
    connect(Frame->RotateRightButton, &QPushButton::clicked, this, [this] {
        RotateRight();
        Record("Right");
    });
    connect(Frame->RotateLeftButton, &QPushButton::clicked, this, [this] {
        RotateLeft();
        Record("Left");
    });
    connect(Frame->FlipHorizontalButton, &QPushButton::clicked, this, [this] {
        FlipHorizontal();
        Record("Horizontal");
    });
    connect(Frame->FlipVerticalButton, &QPushButton::clicked, this, [this] {
        FlipVertical();
        Record("Vertical");
    });
    const std::pair<QRadioButton*, const char*> choices[] = {
        {Frame->RotateRightRadioButton, "RightOption"},
        {Frame->RotateLeftRadioButton, "LeftOption"},
        {Frame->FlipHorizontalRadioButton, "HorizontalOption"},
        {Frame->FlipVerticalRadioButton, "VerticalOption"},
    };
    // toggled fires for the button losing the check as well as the one gaining it, so only the
    // checked one acts and records.
    for (const auto& [button, suffix] : choices)
        connect(button, &QRadioButton::toggled, this, [this, button, suffix](bool Checked) {
            if (Checked)
                RadioButtonChecked(button, suffix);
        });
    connect(Frame->RotateButton, &QPushButton::clicked, this, [this] {
        PerformSelected();
        Record("Perform");
    });
    connect(Frame->ShowOptions, &QToolButton::clicked, this, [this] {
        SetOptionsShown(!Frame->ShowOptions->Shown());
        // This is read after SetOptionsShown, so OptionsShown already holds the new mode. The
        // recorded lines match SHOWOPTIONS and HIDEOPTIONS in ExecuteDemoCommand.
        if (DemonstrationModule && DemonstrationModule->Recording()) {
            DemonstrationModule->RecordMove(DemoName + "Options");
            DemonstrationModule->RecordLine(DemoName +
                                            (OptionsShown ? "ShowOptions" : "HideOptions"));
        }
    });
    // The frame starts in the simple mode, with no thumbnail or preview held.
    SetOptionsShown(false);
}

TKvRotateTool::~TKvRotateTool() {
    if (RotateTool == this)
        RotateTool = nullptr;
}

bool TKvRotateTool::Perform(TKvRotation Code) {
    TKvGraphicsView* view = GraphicsEditor ? GraphicsEditor->ActiveView() : nullptr;
    // Returns false without a busy cursor or an operation when nothing can be done.
    if (Code == opNone || !view || !view->Document() || !CanUse())
        return false;
    // The busy cursor lasts until the method returns.
    TKvBusyCursor busy;
    // A turn keeps an opened picture's original and backup unmade.
    BeginOperation(*view, false);
    // Document is tested here, right after BeginOperation, because the change is applied to it.
    if (!Document)
        return false;
    TKvGraphicsDocument& document = *Document;
    // Holds the running operation so other code can see it during the change; it goes back to
    // opNone afterwards.
    RotationCode = Code;
    // RecordChange gets the change to apply and a factory for its undo state, and pushes the
    // record only when the change succeeded.
    const bool done = RecordChange(
        document, [&] { return ApplyRotation(document, Code); },
        [&] { return std::make_unique<TKvRotateCommandState>(this, document, Code); });
    // The picture may have changed shape, so the thumbnail is rebuilt before the preview is made
    // from it again.
    RefreshThumbnail();
    UpdatePreview();
    FinishOperation();
    RotationCode = opNone;
    return done;
}

bool TKvRotateTool::PerformSelected() {
    const bool done = Perform(Frame->SelectedOperation());
    // This repaints the preview even when Perform returned early, before its own refresh.
    UpdatePreview();
    return done;
}

void TKvRotateTool::SetOptionsShown(bool Value) {
    // Set first, because RefreshThumbnail and UpdatePreview only work while this is true.
    OptionsShown = Value;
    Frame->PreviewControl->setVisible(Value);
    for (QPushButton* button : {Frame->RotateRightButton, Frame->RotateLeftButton,
                                Frame->FlipHorizontalButton, Frame->FlipVerticalButton})
        button->setVisible(!Value);
    Frame->ShowOptions->SetShown(Value);
    // A button's size is known for certain only once it is shown.
    FitPanel();
    if (Value) {
        RefreshThumbnail();
        UpdatePreview();
    } else {
        // Leaving the preview mode releases both bitmaps.
        ClearPictures();
    }
}

void TKvRotateTool::ClearPictures() {
    // The view's borrowed pointer is cleared before the bitmap it points to is freed, so a repaint
    // never reads a freed bitmap.
    Frame->ThumbnailView->Picture = nullptr;
    Frame->Preview.reset();
    Frame->Thumbnail.reset();
    Frame->ThumbnailView->update();
}

void TKvRotateTool::RefreshThumbnail() {
    // The old thumbnail is dropped even when no new one is made, so none outlives the preview mode
    // or the document. Picture stays null until UpdatePreview sets it.
    Frame->ThumbnailView->Picture = nullptr;
    Frame->Thumbnail.reset();
    TKvGraphicsDocument* document =
        GraphicsEditor ? GraphicsEditor->ActiveGraphicsDocument() : nullptr;
    if (!document || !Active || !OptionsShown)
        return;
    const int size = std::min(Frame->ThumbnailView->width(), Frame->ThumbnailView->height()) - 2;
    Frame->Thumbnail = document->ScaledCopy(size);
}

void TKvRotateTool::UpdatePreview() {
    TKvGraphicsDocument* document =
        GraphicsEditor ? GraphicsEditor->ActiveGraphicsDocument() : nullptr;
    if (!document || !Active || !OptionsShown)
        return;
    // When the conditions above fail, the preview is left untouched.
    Frame->ThumbnailView->Picture = nullptr;
    Frame->Preview.reset();
    if (!Frame->Thumbnail)
        RefreshThumbnail();
    if (Frame->Thumbnail) {
        auto preview = std::make_unique<TKvLTBitmap>();
        // If the copy cannot be made, Preview stays empty and the view paints its frame only.
        if (preview->Assign(*Frame->Thumbnail->Pixels())) {
            ApplyRotation(*preview, Frame->SelectedOperation());
            Frame->Preview = std::move(preview);
        }
    }
    Frame->ThumbnailView->Picture = Frame->Preview.get();
    Frame->ThumbnailView->update();
}

void TKvRotateTool::RadioButtonChecked(QRadioButton* Button, const char* Suffix) {
    // The perform button's caption follows the checked choice.
    Frame->RotateButton->setText(Button->text());
    UpdatePreview();
    Record(Suffix);
}

// The move is recorded as well as the line, so that playback moves the pointer to the control
// before acting.
void TKvRotateTool::Record(const char* Suffix) {
    if (!DemonstrationModule || !DemonstrationModule->Recording())
        return;
    DemonstrationModule->RecordMove(DemoName + Suffix);
    DemonstrationModule->RecordLine(DemoName + Suffix);
}

void TKvRotateTool::Localize() {
    const QString title = QLocalText(2024, "Rotation & Flip");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    const QString right = QLocalText(2025, "Rotate Right");
    const QString left = QLocalText(2026, "Rotate Left");
    const QString horizontal = QLocalText(2110, "Flip Horizontal");
    const QString vertical = QLocalText(2109, "Flip Vertical");
    Frame->RotateRightButton->setText(right);
    Frame->RotateRightRadioButton->setText(right);
    Frame->RotateLeftButton->setText(left);
    Frame->RotateLeftRadioButton->setText(left);
    Frame->FlipHorizontalButton->setText(horizontal);
    Frame->FlipHorizontalRadioButton->setText(horizontal);
    Frame->FlipVerticalButton->setText(vertical);
    Frame->FlipVerticalRadioButton->setText(vertical);
    Frame->ShowOptions->Localize();
    // The perform button's caption is taken again from the checked choice, so it appears in the
    // new language.
    if (QRadioButton* checked = Frame->RadioButtonOf(Frame->SelectedOperation()))
        Frame->RotateButton->setText(checked->text());
    // The translated texts can be wider than the old ones, so the panel is fitted to them.
    FitPanel();
}

void TKvRotateTool::FitPanel() {
    // Only when the frame sits in the tool panel's options area; otherwise the panel width is left
    // as it is.
    if (ToolPanelModule && Frame->parentWidget() == ToolPanelModule->OptionsArea)
        ToolPanelModule->SetPanelWidth(Frame->NeededWidth());
}

void TKvRotateTool::Activated() {
    TKvGraphicsTool::Activated();
    // The pictures are released on deactivation, so they are made again here.
    RefreshThumbnail();
    UpdatePreview();
}

void TKvRotateTool::Deactivated() {
    TKvGraphicsTool::Deactivated();
    ClearPictures();
}

void TKvRotateTool::DocumentOpened(TKvGraphicsDocument& Opened) {
    RefreshThumbnail();
    UpdatePreview();
    TKvGraphicsTool::DocumentOpened(Opened);
}

void TKvRotateTool::DocumentClosing(TKvGraphicsDocument& Closing) {
    TKvGraphicsTool::DocumentClosing(Closing);
    // The thumbnail may come from the closing document, so both pictures are dropped.
    ClearPictures();
}

// An undo changes the picture, so both pictures are rebuilt; AfterRedo does the same.
void TKvRotateTool::AfterUndo(TKvCommandState*) {
    RefreshThumbnail();
    UpdatePreview();
}

void TKvRotateTool::AfterRedo(TKvCommandState*) {
    RefreshThumbnail();
    UpdatePreview();
}

// ---------------------------------------------------------------------------
// Demonstrations.

QObject* TKvRotateTool::DemoTarget(const std::string& Suffix) const {
    // Names are compared exactly, so RIGHTOPTION and RIGHT reach different controls.
    const std::pair<const char*, QObject*> targets[] = {
        {"VIEW", Frame->ThumbnailView},
        {"RIGHTOPTION", Frame->RotateRightRadioButton},
        {"LEFTOPTION", Frame->RotateLeftRadioButton},
        {"HORIZONTALOPTION", Frame->FlipHorizontalRadioButton},
        {"VERTICALOPTION", Frame->FlipVerticalRadioButton},
        {"RIGHT", Frame->RotateRightButton},
        {"LEFT", Frame->RotateLeftButton},
        {"HORIZONTAL", Frame->FlipHorizontalButton},
        {"VERTICAL", Frame->FlipVerticalButton},
        {"PERFORM", Frame->RotateButton},
        {"OPTIONS", Frame->ShowOptions},
    };
    for (const auto& [name, target] : targets)
        if (Suffix == name)
            return target;
    return nullptr;
}

bool TKvRotateTool::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                       const TKvDemoScriptParams& Params) {
    const std::string suffix = DemoSuffix(Command);
    // A command without a suffix of this tool goes to the base class.
    if (suffix.empty())
        return TKvGraphicsTool::ExecuteDemoCommand(Playback, Command, Params);
    const std::pair<const char*, TKvRotation> options[] = {
        {"RIGHTOPTION", opRotateRight},
        {"LEFTOPTION", opRotateLeft},
        {"HORIZONTALOPTION", opFlipHorizontal},
        {"VERTICALOPTION", opFlipVertical},
    };
    for (const auto& [name, code] : options)
        if (suffix == name) {
            // Checking the button fires toggled, which goes through RadioButtonChecked: the
            // caption, the preview and the recording all follow.
            Frame->RadioButtonOf(code)->setChecked(true);
            return true;
        }
    const std::pair<const char*, TKvRotation> operations[] = {
        {"RIGHT", opRotateRight},
        {"LEFT", opRotateLeft},
        {"HORIZONTAL", opFlipHorizontal},
        {"VERTICAL", opFlipVertical},
    };
    for (const auto& [name, code] : operations)
        if (suffix == name) {
            // The command counts as handled even when the operation does nothing.
            Perform(code);
            return true;
        }
    if (suffix == "PERFORM") {
        PerformSelected();
        return true;
    }
    if (suffix == "SHOWOPTIONS" || suffix == "HIDEOPTIONS") {
        SetOptionsShown(suffix == "SHOWOPTIONS");
        return true;
    }
    // Returns false for an unknown suffix.
    return false;
}

bool TKvRotateTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    // The first parameter names the control; a known one gives its centre as the pointer target,
    // and the rest go to the base class.
    if (QObject* target = DemoTarget(DemoSuffix(DemoParamText(Params, 0))))
        return DemoTargetCentre(target, Point);
    return TKvGraphicsTool::GetDemoCommandPoint(Params, Point);
}

#include "moc_KvRotateTool.cpp"
