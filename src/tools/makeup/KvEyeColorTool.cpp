/*
 * Builds the eye colour tool on the make-up colour brush. The constructor makes the button and
 * frame, lets the base wire the frame, then fixes hardness 191, full opacity, brightness 255 and
 * tint painting, with the tint box hidden.
 */
#include "tools/makeup/KvEyeColorTool.h"

#include "shell/KvQtUtils.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>

TKvEyeColorTool* EyeColorTool = nullptr;

TKvEyeColorFrame::TKvEyeColorFrame(QWidget* Parent) : TKvMakeUpSurfaceFrame(Parent) {
    setObjectName(QStringLiteral("EyeColorFrame"));
    TitleLabel->setText(QStringLiteral("Eye Color"));
}

TKvEyeColorTool::TKvEyeColorTool() {
    // CreateToolControls must run first: SetUpFrame works on the Frame it sets.
    CreateToolControls();
    SetUpFrame();
    SetHardness(191);
    SetOpacity(255);
    // Tint painting, fixed: the user cannot switch it off.
    Frame->TintTBXCheckBox->setChecked(true);
    Frame->TintTBXCheckBox->hide();
    Palette.SetTint(true);
    Frame->BrightnessTrackBar->setValue(255);
}

TKvEyeColorTool::~TKvEyeColorTool() {
    // The global is cleared only when it still points at this tool.
    if (EyeColorTool == this)
        EyeColorTool = nullptr;
}

void TKvEyeColorTool::CreateToolControls() {
    CreateButton();
    TKvEyeColorFrame* frame = nullptr;
    CreateOptionsFrame(frame);
    Frame = frame;
    DemoName = "EyeColor";
}

void TKvEyeColorTool::Localize() {
    TKvMakeUpSurfaceTool::Localize();
    const QString title = QLocalText(2612, "Eye Color");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
}

#include "moc_KvEyeColorTool.cpp"
