#pragma once
// The brightness/contrast tool changes the tones of the whole picture through
// one straight-line tone curve, the same for red, green and blue. Two track
// bars set brightness and contrast; "Auto Correction" stretches the picture's
// darkest and brightest levels to black and white. Every change is computed
// afresh from the picture as it was when the edit began, so moving a track bar
// back and forth never accumulates. The change stays an open edit operation
// (the other tools unavailable meanwhile) until OK commits it as one undo
// step or Cancel takes it back; a save, closing the picture, a demonstration
// opening its own picture and quitting commit it first. The tool has no
// control on the view. The curve and the measurement are core code in
// KvToneCurve.

#include "editor/KvGraphicsTool.h"
#include "shell/KvForms.h"

class QLabel;
class QPushButton;
class QSlider;
class TKvOptionsLink;

class TKvBrightnessContrastFrame : public TKvFrame {
public:
    explicit TKvBrightnessContrastFrame(QWidget* Parent = nullptr);

    QLabel* TitleLabel = nullptr;
    QWidget* AutoCorrectionPanel = nullptr;
    QPushButton* AutoCorrectionButton = nullptr;
    QLabel* BrightnessLabel = nullptr;
    // -127 ... 127, a tick every 16.
    QSlider* BrightnessTrackBar = nullptr;
    QLabel* ContrastLabel = nullptr;
    QSlider* ContrastTrackBar = nullptr;
    QWidget* OkPanel = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    TKvOptionsLink* ShowOptions = nullptr;
};

class TKvBrightnessContrastTool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvBrightnessContrastTool();
    ~TKvBrightnessContrastTool() override;

    TKvBrightnessContrastFrame* Frame = nullptr;
    // The current values, -127 ... 127 (the automatic correction may set a
    // contrast the track bar shows clamped).
    int Brightness = 0;
    int Contrast = 0;
    // The track bars and OK/Cancel are shown; otherwise "Auto Correction"
    // commits at once.
    bool OptionsShown = false;

    // An unchanged value does nothing; otherwise it is stored, its track bar
    // moved and the curve applied; recorded as "BrightnessContrastBrightness N".
    void SetBrightness(int Value);
    void SetContrast(int Value);
    void SetOptionsShown(bool Value);
    // Opens the edit operation when none is open, then writes the picture from
    // the before-image through the curve of the current values, or (Auto) of
    // the measured levels, which then become the values. A picture whose
    // levels give no line (one colour) is left as it was.
    void ApplyCurve(bool Auto);

    // The frame's buttons, also the demonstration commands.
    void AutoCorrectionButtonClick();
    void OkButtonClick();
    void CancelButtonClick();

    // One undo record of the whole picture; none while both values are 0
    // (the picture is then the before-image).
    void Commit() override;
    // Commits, then the values back to 0.
    void FinishOperation() override;
    void UpdateControls() override;
    void Localize() override;
    void DocumentOpened(TKvGraphicsDocument& Document) override;
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;

    // "BrightnessContrastAutoCorrection", "...Brightness N", "...Contrast N",
    // "...Perform", "...Cancel", "...ShowOptions", "...HideOptions"; the
    // points "...AutoCorrection", "...Brightness", "...Contrast",
    // "...Perform", "...Cancel" and "...Options".
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

private:
    // Values and track bars back to 0 without applying anything.
    void ResetValues();
    // The pointer's move to the control DemoName + Suffix, then that command.
    void RecordCommand(const char* Suffix);
};

// The brightness/contrast tool, from its creation to its destruction.
extern TKvBrightnessContrastTool* BrightnessContrastTool;
