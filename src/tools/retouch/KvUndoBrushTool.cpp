/*
 * Wires the undo brush into the brush tool. The constructor builds the frame, attaches its bars
 * and preview, and hides the further options. SetOptionsShown toggles those rows and records the
 * toggle for a demonstration. Constructed registers the button, the link and two switches, so that
 * playback calls the same SetOptionsShown. Settings store size, opacity, hardness and the options
 * flag under fields 1 to 4. Each dab calls ApplyUndoBrush with StrokeMask as the weights.
 */
#include "tools/retouch/KvUndoBrushTool.h"

#include "demo/KvDemonstration.h"
#include "foundation/KvSDF.h"
#include "shell/KvQtUtils.h"
#include "tools/adjust/KvToolOptions.h"
#include "tools/retouch/KvUndoBrush.h"

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

TKvUndoBrushTool* UndoBrushTool = nullptr;

TKvUndoBrushFrame::TKvUndoBrushFrame(QWidget* Parent)
    : TKvBrushFrame(Parent, "UndoBrushFrame", "Undo Brush") {
    // The preview goes between the title and the size.
    PreviewAlignmentPanel = new QWidget(this);
    PreviewAlignmentPanel->setObjectName(QStringLiteral("PreviewAlignmentPanel"));
    PreviewAlignmentPanel->setFixedHeight(84);
    auto* preview = new QVBoxLayout(PreviewAlignmentPanel);
    preview->setContentsMargins(0, 0, 0, 0);
    PreviewPaintBox = new TKvPaintBox(PreviewAlignmentPanel);
    PreviewPaintBox->setObjectName(QStringLiteral("PreviewPaintBox"));
    preview->addWidget(PreviewPaintBox);
    Layout->insertWidget(Layout->indexOf(SizeLabel), PreviewAlignmentPanel);
    ShowOptions = new TKvOptionsLink(this);
    Layout->addWidget(ShowOptions, 0, Qt::AlignLeft);
    Layout->addStretch(1);
}

TKvUndoBrushTool::TKvUndoBrushTool() {
    AccumulateStroke = true;
    DemoName = "UndoBrush";
    CreateButton();
    CreateOptionsFrame(Frame);
    SetBoldFont(Frame->TitleLabel);
    MaxBrushSize = 200;
    AttachSizeTrackBar(Frame->SizeTrackBar);
    AttachOpacityTrackBar(Frame->OpacityTrackBar);
    AttachHardnessTrackBar(Frame->HardnessTrackBar);
    AttachPreviewBox(Frame->PreviewPaintBox);
    SetControlClass<TKvBrushToolControl>();
    // The brush starts fully hard; opacity and hardness can be changed only while the options are
    // shown.
    SetHardness(255);
    connect(Frame->ShowOptions, &QToolButton::clicked, this,
            [this] { SetOptionsShown(!OptionsShown); });
    // Called last, once every row exists, so the frame opens with the options hidden.
    SetOptionsShown(false);
}

TKvUndoBrushTool::~TKvUndoBrushTool() {
    if (UndoBrushTool == this)
        UndoBrushTool = nullptr;
}

void TKvUndoBrushTool::SetOptionsShown(bool Shown) {
    OptionsShown = Shown;
    // The rows stay in their order; the preview and the opacity and hardness
    // rows show only with the options.
    for (QWidget* row : {Frame->PreviewAlignmentPanel, static_cast<QWidget*>(Frame->OpacityLabel),
                         static_cast<QWidget*>(Frame->OpacityTrackBar),
                         static_cast<QWidget*>(Frame->HardnessLabel),
                         static_cast<QWidget*>(Frame->HardnessTrackBar)})
        row->setVisible(Shown);
    Frame->ShowOptions->SetShown(Shown);
    // Only while recording: a move to the link's target and then the switch name. These are the
    // names Constructed registers, so playback repeats the toggle.
    if (DemonstrationModule && DemonstrationModule->Recording()) {
        DemonstrationModule->RecordMove(DemoName + "Options");
        DemonstrationModule->RecordLine(DemoName + (Shown ? "ShowOptions" : "HideOptions"));
    }
}

void TKvUndoBrushTool::UpdateControls() {
    TKvBrushTool::UpdateControls();
    ShowSize(Frame->SizeLabel);
}

void TKvUndoBrushTool::Localize() {
    const QString title = QLocalText(2002, "Undo Brush");
    TKvBrushTool::Localize();
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    ShowSize(Frame->SizeLabel);
    Frame->OpacityLabel->setText(QLocalText(2008, "Opacity") + QStringLiteral(":"));
    Frame->HardnessLabel->setText(QLocalText(2009, "Hardness") + QStringLiteral(":"));
    Frame->ShowOptions->Localize();
}

void TKvUndoBrushTool::LoadSettings(TKvSDFReader& Reader) {
    TKvBrushTool::LoadSettings(Reader);
    // Without the node only the base settings load. Each field present is applied through its
    // setter, and a missing field leaves the current value unchanged.
    if (!Reader.EnterNode(1, SettingsNodeUndoBrushTool))
        return;
    int32_t value = 0;
    if (Reader.ReadInteger(1, value))
        SetBrushSize(value);
    if (Reader.ReadInteger(2, value))
        SetOpacity(value);
    if (Reader.ReadInteger(3, value))
        SetHardness(value);
    // Any value other than 0 shows the options; SaveSettings writes only 0 or 1.
    if (Reader.ReadInteger(4, value))
        SetOptionsShown(value != 0);
    Reader.LeaveNode();
}

void TKvUndoBrushTool::SaveSettings(TKvSDFWriter& Writer) {
    TKvBrushTool::SaveSettings(Writer);
    Writer.BeginNode(1, SettingsNodeUndoBrushTool);
    Writer.WriteInteger(1, BrushSize);
    Writer.WriteInteger(2, Opacity);
    Writer.WriteInteger(3, Hardness);
    Writer.WriteInteger(4, OptionsShown ? 1 : 0);
    Writer.EndNode();
}

void TKvUndoBrushTool::Constructed() {
    TKvBrushTool::Constructed();
    // Nothing is registered without a demonstration module.
    if (!DemonstrationModule)
        return;
    DemonstrationModule->RegisterTarget(DemoName, Button);
    DemonstrationModule->RegisterTarget(DemoName + "Options", Frame->ShowOptions);
    // One lambda serves both switches; each registration binds its own value, true or false.
    auto shown = [this](bool Shown) { SetOptionsShown(Shown); };
    DemonstrationModule->RegisterSwitch(DemoName + "ShowOptions", shown, true);
    DemonstrationModule->RegisterSwitch(DemoName + "HideOptions", shown, false);
}

void TKvUndoBrushTool::ApplyDab(const TKvRect& R) {
    // Whatever rectangle was changed is not used here.
    ApplyUndoBrush(StrokeMask, BackupPixels, OriginalPixels, ImagePixels, R);
}

#include "moc_KvUndoBrushTool.cpp"
