#pragma once
// The JPEG options dialog: the quality of a JPEG save, typed, picked from five
// presets or set on a track bar, all three kept in step.

#include "shell/KvForms.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class TKvJPEGOptionsForm : public TKvFormT<QDialog> {
    Q_OBJECT
public:
    explicit TKvJPEGOptionsForm(QWidget* Parent = nullptr);

    // Shows the dialog with Quality; on OK stores the chosen quality into
    // Quality and answers true.
    static bool Execute(QWidget* Parent, int& Quality);

    // The chosen quality: the track bar's position.
    int Quality() const;
    // Sets the track bar, the edit and the preset to Value (limited to 0-100).
    void SetQuality(int Value);

    // The preset values, Low to Maximum, and the preset shown for a quality:
    // the highest whose value is not above it (Low below 10).
    static constexpr int PresetValues[5] = {10, 30, 60, 80, 100};
    static int PresetIndex(int Quality);
    // The trimmed text as a whole number from 0 to 100; false otherwise.
    static bool ParseQuality(const QString& Text, int& Value);

    void Localize() override;

    QGroupBox* QualityGroupBox = nullptr;
    QLabel* QualityLabel = nullptr;
    QLineEdit* QualityEdit = nullptr;
    QComboBox* QualityComboBox = nullptr;
    QSlider* QualityTrackBar = nullptr;
    QLabel* SmallFileLabel = nullptr;
    QLabel* LargeFileLabel = nullptr;
    QCheckBox* DisplayCheckbox = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    // Keeps the three controls in step after Sender changed; ignored while running.
    void QualityChange(QObject* Sender);
    void OkButtonClick();

    bool FChanging = false;
};
