/*
 * The frame's track bars, buttons and options link are wired to setters that store the value, keep
 * the controls in step and call ApplyCurve, which rebuilds the whole picture from BackupPixels
 * through a lookup table. OK and Cancel end the open operation, and FinishOperation resets the
 * values only after the base class has committed. Each user step is also recorded as a
 * demonstration line named DemoName plus a suffix, and ExecuteDemoCommand plays those suffixes
 * back through the same methods. Only the options flag is kept in the settings.
 */
#include "tools/adjust/KvBrightnessContrastTool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "foundation/KvSDF.h"
#include "shell/KvQtUtils.h"
#include "tools/adjust/KvToneCurve.h"
#include "tools/adjust/KvToolOptions.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

// Set elsewhere; the destructor clears it only while it still points to the object being
// destroyed.
TKvBrightnessContrastTool* BrightnessContrastTool = nullptr;

namespace {

// The range -127 ... 127 is the one ExecuteDemoCommand clamps played values to, and the start at 0
// is the identity curve. The page step equals the tick interval, so a page click moves exactly one
// tick.
QSlider* MakeTrackBar(QWidget* Parent, const char* Name) {
    auto* bar = new QSlider(Qt::Horizontal, Parent);
    bar->setObjectName(QString::fromLatin1(Name));
    bar->setRange(-127, 127);
    bar->setTickInterval(16);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setSingleStep(1);
    bar->setPageStep(16);
    bar->setValue(0);
    return bar;
}

} // namespace

// ---------------------------------------------------------------------------
// TKvBrightnessContrastFrame

TKvBrightnessContrastFrame::TKvBrightnessContrastFrame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("BrightnessContrastFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // Localize later replaces these texts with the ones in the current language.
    TitleLabel = new QLabel(QStringLiteral("Brightness & Contrast"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    SetBoldFont(TitleLabel);
    layout->addWidget(TitleLabel);

    AutoCorrectionPanel = new QWidget(this);
    AutoCorrectionPanel->setObjectName(QStringLiteral("AutoCorrectionPanel"));
    auto* autoLayout = new QHBoxLayout(AutoCorrectionPanel);
    autoLayout->setContentsMargins(0, 0, 0, 0);
    AutoCorrectionButton = new QPushButton(QStringLiteral("Auto Correction"), AutoCorrectionPanel);
    AutoCorrectionButton->setObjectName(QStringLiteral("AutoCorrectionButton"));
    autoLayout->addWidget(AutoCorrectionButton);
    autoLayout->addStretch(1);
    layout->addWidget(AutoCorrectionPanel);

    BrightnessLabel = new QLabel(QStringLiteral("Brightness:"), this);
    BrightnessLabel->setObjectName(QStringLiteral("BrightnessLabel"));
    layout->addWidget(BrightnessLabel);
    BrightnessTrackBar = MakeTrackBar(this, "BrightnessTrackBar");
    layout->addWidget(BrightnessTrackBar);
    ContrastLabel = new QLabel(QStringLiteral("Contrast:"), this);
    ContrastLabel->setObjectName(QStringLiteral("ContrastLabel"));
    layout->addWidget(ContrastLabel);
    ContrastTrackBar = MakeTrackBar(this, "ContrastTrackBar");
    layout->addWidget(ContrastTrackBar);

    OkPanel = MakeOkPanel(this, OkButton, CancelButton);
    layout->addWidget(OkPanel);

    ShowOptions = new TKvOptionsLink(this);
    layout->addWidget(ShowOptions, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

// ---------------------------------------------------------------------------
// TKvBrightnessContrastTool

TKvBrightnessContrastTool::TKvBrightnessContrastTool() {
    // Prefixes every line this tool records and every demonstration command it takes.
    DemoName = "BrightnessContrast";
    CreateButton(QStringLiteral("Brightness & Contrast"));
    // Frame is dereferenced by every connection below, so it must exist first.
    CreateOptionsFrame(Frame);
    Exclusive = true;

    // The guard stops the echo: SetBrightness moves the bar itself, and the valueChanged that
    // follows carries the stored value. ResetValues relies on it too, storing 0 before moving the
    // bar, so resetting applies nothing.
    connect(Frame->BrightnessTrackBar, &QSlider::valueChanged, this, [this](int Position) {
        if (Position != Brightness)
            SetBrightness(Position);
    });
    connect(Frame->ContrastTrackBar, &QSlider::valueChanged, this, [this](int Position) {
        if (Position != Contrast)
            SetContrast(Position);
    });
    connect(Frame->AutoCorrectionButton, &QPushButton::clicked, this,
            [this] { AutoCorrectionButtonClick(); });
    connect(Frame->OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(Frame->CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    // The link's move is recorded first, so a played-back pointer reaches the link before the show
    // or hide line runs.
    connect(Frame->ShowOptions, &QToolButton::clicked, this, [this] {
        SetOptionsShown(!OptionsShown);
        if (DemonstrationModule && DemonstrationModule->Recording()) {
            DemonstrationModule->RecordMove(DemoName + "Options");
            DemonstrationModule->RecordLine(DemoName +
                                            (OptionsShown ? "ShowOptions" : "HideOptions"));
        }
    });
    // Starts hidden; LoadSettings may show the options again.
    SetOptionsShown(false);
}

TKvBrightnessContrastTool::~TKvBrightnessContrastTool() {
    if (BrightnessContrastTool == this)
        BrightnessContrastTool = nullptr;
}

// The early return also ends the track bar's echo when the bar is moved below.
void TKvBrightnessContrastTool::SetBrightness(int Value) {
    if (Value == Brightness)
        return;
    Brightness = Value;
    // A value outside -127 ... 127 is clamped by the bar, whose handler then calls SetBrightness
    // again with the clamped value, so the stored value and the bar end up equal.
    Frame->BrightnessTrackBar->setValue(Value);
    // The table is built from both current values, so a change of either one recomputes the whole
    // curve.
    ApplyCurve(false);
    // Recorded after the picture has changed, with the value as passed in.
    if (DemonstrationModule && DemonstrationModule->Recording())
        DemonstrationModule->RecordLine(DemoName + "Brightness " + std::to_string(Value));
}

void TKvBrightnessContrastTool::SetContrast(int Value) {
    if (Value == Contrast)
        return;
    Contrast = Value;
    Frame->ContrastTrackBar->setValue(Value);
    ApplyCurve(false);
    if (DemonstrationModule && DemonstrationModule->Recording())
        DemonstrationModule->RecordLine(DemoName + "Contrast " + std::to_string(Value));
}

// The auto-correction panel, the title and the options link stay visible either way.
void TKvBrightnessContrastTool::SetOptionsShown(bool Value) {
    OptionsShown = Value;
    for (QWidget* control : {static_cast<QWidget*>(Frame->BrightnessLabel),
                             static_cast<QWidget*>(Frame->BrightnessTrackBar),
                             static_cast<QWidget*>(Frame->ContrastLabel),
                             static_cast<QWidget*>(Frame->ContrastTrackBar), Frame->OkPanel})
        control->setVisible(Value);
    Frame->ShowOptions->SetShown(Value);
}

// Returns without doing anything when there is no active view with a picture or the tool cannot be
// used now.
void TKvBrightnessContrastTool::ApplyCurve(bool Auto) {
    TKvGraphicsView* view = GraphicsEditor ? GraphicsEditor->ActiveView() : nullptr;
    if (!view || !view->Document() || !CanUse())
        return;
    // A new operation opens when the tool has none open or the document's operation has ended;
    // otherwise each further change reuses the open one and its before-image.
    if (!InOperation() || !Document->InOperation())
        BeginOperation(*view);
    // With no document attached after opening, there is nothing to write.
    if (!Document)
        return;
    TKvLUT table;
    if (Auto) {
        // Measured on the before-image, so pressing Auto Correction again gives the same values
        // and the same picture.
        const TKvAutoLevels levels = MeasureAutoLevels(BackupPixels);
        // One colour gives no line (a vertical one would blacken the
        // picture): the values go to 0 and the picture stays as it was.
        Brightness = levels.Usable() ? levels.Brightness() : 0;
        Contrast = levels.Usable() ? levels.Contrast() : 0;
        table = AutoCorrectionTable(levels);
    } else {
        table = BrightnessContrastTable(Brightness, Contrast);
    }
    // The whole picture is rewritten and marked for repainting, not only the changed pixels.
    const TKvRect bounds = ImagePixels.GetBounds();
    ApplyToneTable(BackupPixels, ImagePixels, bounds, table);
    AddDirtyRect(bounds);
}

// ApplyCurve(true) stores the measured values first, so the two setValue calls below reach the
// handlers with equal values and do nothing unless the bar clamps a value.
void TKvBrightnessContrastTool::AutoCorrectionButtonClick() {
    ApplyCurve(true);
    // A value the track bar cannot show is clamped by it, and its change
    // handler then applies the clamped value.
    Frame->ContrastTrackBar->setValue(Contrast);
    Frame->BrightnessTrackBar->setValue(Brightness);
    // With the options hidden there is no OK button to press, so the operation ends here;
    // FinishOperation also sets the bars back to 0.
    if (!OptionsShown && InOperation())
        FinishOperation();
    // Recorded whether or not the operation was finished above.
    RecordCommand("AutoCorrection");
}

// With nothing open, OK only records the command.
void TKvBrightnessContrastTool::OkButtonClick() {
    if (InOperation())
        FinishOperation();
    RecordCommand("Perform");
}

void TKvBrightnessContrastTool::CancelButtonClick() {
    // ResetValues changes no pixels; returning the picture to its before-image is left to
    // CancelOperation.
    ResetValues();
    CancelOperation();
    RecordCommand("Cancel");
}

void TKvBrightnessContrastTool::ResetValues() {
    Brightness = 0;
    Contrast = 0;
    Frame->BrightnessTrackBar->setValue(0);
    Frame->ContrastTrackBar->setValue(0);
}

void TKvBrightnessContrastTool::Commit() {
    // Both values 0 is the identity: the picture is the before-image, and an
    // undo step that changes nothing would only mark the picture changed.
    if (Brightness != 0 || Contrast != 0)
        TKvGraphicsTool::Commit();
}

// The values are reset only after the base class has finished, so Commit still sees the nonzero
// values and writes its undo record; resetting first would make Commit skip it.
void TKvBrightnessContrastTool::FinishOperation() {
    TKvGraphicsTool::FinishOperation();
    ResetValues();
}

void TKvBrightnessContrastTool::UpdateControls() {
    TKvGraphicsTool::UpdateControls();
    // OK and Cancel are enabled only while the tool button is enabled and both the tool and the
    // document are inside the operation.
    const bool open = Button && Button->isEnabled() && InOperation() && Document->InOperation();
    Frame->OkButton->setEnabled(open);
    Frame->CancelButton->setEnabled(open);
}

void TKvBrightnessContrastTool::Localize() {
    const QString title = QLocalText(2021, "Brightness & Contrast");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    Frame->AutoCorrectionButton->setText(QLocalText(2022, "Auto Correction"));
    // The colon is appended outside the translated word, so a translation needs none of its own.
    Frame->BrightnessLabel->setText(QLocalText(550, "Brightness") + QStringLiteral(":"));
    Frame->ContrastLabel->setText(QLocalText(558, "Contrast") + QStringLiteral(":"));
    Frame->OkButton->setText(QLocalText(1, "OK"));
    Frame->CancelButton->setText(QLocalText(2, "Cancel"));
    Frame->ShowOptions->Localize();
}

// The values go to 0 before the base class handles the new picture, so it starts with the identity
// curve.
void TKvBrightnessContrastTool::DocumentOpened(TKvGraphicsDocument& Opened) {
    ResetValues();
    TKvGraphicsTool::DocumentOpened(Opened);
}

// A missing node leaves the current state, and LeaveNode is called only after a successful
// EnterNode. Field 1 is the options flag; any nonzero number shows the options.
void TKvBrightnessContrastTool::LoadSettings(TKvSDFReader& Reader) {
    if (!Reader.EnterNode(1, SettingsNodeBrightnessContrastTool))
        return;
    int32_t shown = 0;
    if (Reader.ReadInteger(1, shown))
        SetOptionsShown(shown != 0);
    Reader.LeaveNode();
}

// Writes the same node and field 1 that LoadSettings reads.
void TKvBrightnessContrastTool::SaveSettings(TKvSDFWriter& Writer) {
    Writer.BeginNode(1, SettingsNodeBrightnessContrastTool);
    Writer.WriteInteger(1, OptionsShown ? 1 : 0);
    Writer.EndNode();
}

// ---------------------------------------------------------------------------
// Demonstrations.

void TKvBrightnessContrastTool::RecordCommand(const char* Suffix) {
    // The move to the control and the command are recorded together under DemoName plus Suffix.
    if (DemonstrationModule)
        DemonstrationModule->RecordMoveAndCommand(DemoName + Suffix);
}

bool TKvBrightnessContrastTool::ExecuteDemoCommand(TKvDemoPlayback* Playback,
                                                   const std::string& Command,
                                                   const TKvDemoScriptParams& Params) {
    // An empty suffix means the command is not one of this tool's, and it goes to the base class.
    // The suffixes are compared in capitals.
    const std::string suffix = DemoSuffix(Command);
    if (suffix.empty())
        return TKvGraphicsTool::ExecuteDemoCommand(Playback, Command, Params);
    if (suffix == "AUTOCORRECTION")
        AutoCorrectionButtonClick();
    else if (suffix == "BRIGHTNESS")
        SetBrightness(std::clamp(DemoParamInteger(Params, 0, 0), -127, 127));
    else if (suffix == "CONTRAST")
        SetContrast(std::clamp(DemoParamInteger(Params, 0, 0), -127, 127));
    else if (suffix == "PERFORM")
        OkButtonClick();
    else if (suffix == "CANCEL")
        CancelButtonClick();
    else if (suffix == "SHOWOPTIONS" || suffix == "HIDEOPTIONS")
        SetOptionsShown(suffix == "SHOWOPTIONS");
    else
        return false;
    // Every branch above except the last counts as handled.
    return true;
}

// Resolves the control named by the suffix to its centre; a suffix not in the list falls back to
// the base class. "OPTIONS" matches the move recorded before a show or hide line.
bool TKvBrightnessContrastTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params,
                                                    QPoint& Point) {
    const std::string suffix = DemoSuffix(DemoParamText(Params, 0));
    return DemoControlCentre(suffix,
                             {
                                 {"AUTOCORRECTION", Frame->AutoCorrectionButton},
                                 {"BRIGHTNESS", Frame->BrightnessTrackBar},
                                 {"CONTRAST", Frame->ContrastTrackBar},
                                 {"PERFORM", Frame->OkButton},
                                 {"CANCEL", Frame->CancelButton},
                                 {"OPTIONS", Frame->ShowOptions},
                             },
                             Point) ||
           TKvGraphicsTool::GetDemoCommandPoint(Params, Point);
}

#include "moc_KvBrightnessContrastTool.cpp"
