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

namespace {

QLabel* AddLabel(QWidget* Frame, QVBoxLayout* Layout, const char* Name, const char* Text) {
    auto* label = new QLabel(QString::fromLatin1(Text), Frame);
    label->setObjectName(QString::fromLatin1(Name));
    Layout->addWidget(label);
    return label;
}

QSlider* AddTrackBar(QWidget* Frame, QVBoxLayout* Layout, const char* Name) {
    auto* bar = new QSlider(Qt::Horizontal, Frame);
    bar->setObjectName(QString::fromLatin1(Name));
    bar->setTickPosition(QSlider::TicksBelow);
    Layout->addWidget(bar);
    return bar;
}

} // namespace

TKvUndoBrushFrame::TKvUndoBrushFrame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("UndoBrushFrame"));
    // The frames of the tools lie on top of each other: this one covers the others.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    TitleLabel = AddLabel(this, layout, "TitleLabel", "Undo Brush");
    QFont font = TitleLabel->font();
    font.setUnderline(true);
    TitleLabel->setFont(font);

    PreviewAlignmentPanel = new QWidget(this);
    PreviewAlignmentPanel->setObjectName(QStringLiteral("PreviewAlignmentPanel"));
    PreviewAlignmentPanel->setFixedHeight(84);
    auto* preview = new QVBoxLayout(PreviewAlignmentPanel);
    preview->setContentsMargins(0, 0, 0, 0);
    PreviewPaintBox = new TKvPaintBox(PreviewAlignmentPanel);
    PreviewPaintBox->setObjectName(QStringLiteral("PreviewPaintBox"));
    preview->addWidget(PreviewPaintBox);
    layout->addWidget(PreviewAlignmentPanel);

    SizeLabel = AddLabel(this, layout, "SizeLabel", "Size:");
    SizeTrackBar = AddTrackBar(this, layout, "SizeTrackBar");
    OpacityLabel = AddLabel(this, layout, "OpacityLabel", "Opacity:");
    OpacityTrackBar = AddTrackBar(this, layout, "OpacityTrackBar");
    HardnessLabel = AddLabel(this, layout, "HardnessLabel", "Hardness:");
    HardnessTrackBar = AddTrackBar(this, layout, "HardnessTrackBar");
    ShowOptions = new TKvOptionsLink(this);
    layout->addWidget(ShowOptions, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

TKvUndoBrushTool::TKvUndoBrushTool() {
    AccumulateStroke = true;
    DemoName = "UndoBrush";
    CreateButton();
    CreateOptionsFrame(Frame);
    QFont font = Frame->TitleLabel->font();
    font.setBold(true);
    Frame->TitleLabel->setFont(font);
    MaxBrushSize = 200;
    AttachSizeTrackBar(Frame->SizeTrackBar);
    AttachOpacityTrackBar(Frame->OpacityTrackBar);
    AttachHardnessTrackBar(Frame->HardnessTrackBar);
    AttachPreviewBox(Frame->PreviewPaintBox);
    SetControlClass<TKvBrushToolControl>();
    SetHardness(255);
    connect(Frame->ShowOptions, &QToolButton::clicked, this,
            [this] { SetOptionsShown(!OptionsShown); });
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
    if (DemonstrationModule && DemonstrationModule->Recording()) {
        DemonstrationModule->RecordMove(DemoName + "Options");
        DemonstrationModule->RecordLine(DemoName + (Shown ? "ShowOptions" : "HideOptions"));
    }
}

void TKvUndoBrushTool::UpdateControls() {
    TKvBrushTool::UpdateControls();
    const QString size = SizePrefix + QString::number(BrushSize);
    if (Frame->SizeLabel->text() != size)
        Frame->SizeLabel->setText(size);
}

void TKvUndoBrushTool::Localize() {
    const QString title = QLocalText(2002, "Undo Brush");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    SizePrefix = QLocalText(154, "Size") + QStringLiteral(": ");
    Frame->SizeLabel->setText(SizePrefix + QString::number(BrushSize));
    Frame->OpacityLabel->setText(QLocalText(2008, "Opacity") + QStringLiteral(":"));
    Frame->HardnessLabel->setText(QLocalText(2009, "Hardness") + QStringLiteral(":"));
    Frame->ShowOptions->Localize();
}

void TKvUndoBrushTool::LoadSettings(TKvSDFReader& Reader) {
    TKvBrushTool::LoadSettings(Reader);
    if (!Reader.EnterNode(1, SettingsNodeUndoBrushTool))
        return;
    int32_t value = 0;
    if (Reader.ReadInteger(1, value))
        SetBrushSize(value);
    if (Reader.ReadInteger(2, value))
        SetOpacity(value);
    if (Reader.ReadInteger(3, value))
        SetHardness(value);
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
    if (!DemonstrationModule)
        return;
    DemonstrationModule->RegisterTarget(DemoName, Button);
    DemonstrationModule->RegisterTarget(DemoName + "Options", Frame->ShowOptions);
    auto shown = [this](bool Shown) { SetOptionsShown(Shown); };
    DemonstrationModule->RegisterSwitch(DemoName + "ShowOptions", shown, true);
    DemonstrationModule->RegisterSwitch(DemoName + "HideOptions", shown, false);
}

void TKvUndoBrushTool::ApplyDab(const TKvRect& R) {
    ApplyUndoBrush(StrokeMask, BackupPixels, OriginalPixels, ImagePixels, R);
}

#include "moc_KvUndoBrushTool.cpp"
