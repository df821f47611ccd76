/*
 * Builds the JPEG options dialog in code and keeps its edit, track bar and preset combo box
 * showing the same quality. The track bar holds the value the dialog reports. SetQuality and
 * QualityChange update the other controls with FChanging set, so the signals those setters emit do
 * not re-enter QualityChange. Execute creates the form, seeds it, runs it modally and reads the
 * result back. OK accepts only valid edit text. Otherwise it shows an error, corrects the text and
 * leaves the dialog open.
 */
#include "image/KvJPEGOptions.h"

#include "dialogs/KvMessageBox.h"
#include "foundation/KvLocalizer.h"
#include "shell/KvQtUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

namespace {

// Text is the localizer's id and Default its fallback, as Localize passes them to QLocalText.
struct TPreset {
    int Text;
    const char* Default;
};
// The presets' names, Low to Maximum, as PresetValues orders them.
constexpr TPreset Presets[5] = {{/*text*/ 208, "Low"},
                                {/*text*/ 209, "Medium"},
                                {/*text*/ 210, "High"},
                                {/*text*/ 211, "Very High"},
                                {/*text*/ 212, "Maximum"}};

} // namespace

TKvJPEGOptionsForm::TKvJPEGOptionsForm(QWidget* Parent) : TKvFormT<QDialog>(Parent) {
    setObjectName("JPEGOptionsForm");
    QualityGroupBox = new QGroupBox(this);
    QualityLabel = new QLabel(QualityGroupBox);
    QualityEdit = new QLineEdit(QualityGroupBox);
    QualityEdit->setObjectName("QualityEdit");
    QualityEdit->setMaximumWidth(60);
    QualityComboBox = new QComboBox(QualityGroupBox);
    QualityComboBox->setObjectName("QualityComboBox");
    // Five empty items are added so that Localize can set their texts by index. The count matches
    // Presets and PresetValues.
    for (int i = 0; i < 5; ++i)
        QualityComboBox->addItem(QString());
    QualityTrackBar = new QSlider(Qt::Horizontal, QualityGroupBox);
    QualityTrackBar->setObjectName("QualityTrackBar");
    // The range 0 to 100 is the same one ParseQuality accepts.
    QualityTrackBar->setRange(0, 100);
    QualityTrackBar->setTickInterval(5);
    QualityTrackBar->setTickPosition(QSlider::TicksBelow);
    SmallFileLabel = new QLabel(QualityGroupBox);
    LargeFileLabel = new QLabel(QualityGroupBox);
    LargeFileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    DisplayCheckbox = new QCheckBox(this);
    DisplayCheckbox->setObjectName("DisplayCheckbox");
    DisplayCheckbox->hide();
    OkButton = new QPushButton(this);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    CancelButton = new QPushButton(this);
    CancelButton->setObjectName("CancelButton");

    auto* group = new QGridLayout(QualityGroupBox);
    group->addWidget(QualityLabel, 0, 0);
    group->addWidget(QualityEdit, 0, 1);
    group->addWidget(QualityComboBox, 0, 2);
    group->addWidget(QualityTrackBar, 1, 0, 1, 3);
    group->addWidget(SmallFileLabel, 2, 0);
    group->addWidget(LargeFileLabel, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(QualityGroupBox);
    layout->addWidget(DisplayCheckbox);
    layout->addLayout(buttons);

    // Each lambda passes its own control, so QualityChange knows which one moved.
    connect(QualityEdit, &QLineEdit::textChanged, this, [this] { QualityChange(QualityEdit); });
    connect(QualityTrackBar, &QSlider::valueChanged, this,
            [this] { QualityChange(QualityTrackBar); });
    // activated fires only on a user's choice, so setCurrentIndex calls made elsewhere do not come
    // back here.
    connect(QualityComboBox, &QComboBox::activated, this,
            [this] { QualityChange(QualityComboBox); });
    connect(OkButton, &QPushButton::clicked, this, &TKvJPEGOptionsForm::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // 80 is the starting value. Execute replaces it with the caller's value.
    SetQuality(80);
}

bool TKvJPEGOptionsForm::Execute(QWidget* Parent, int& Quality) {
    TKvJPEGOptionsForm* form = NewForm<TKvJPEGOptionsForm>(Parent);
    form->SetQuality(Quality);
    const bool ok = form->exec() == QDialog::Accepted;
    if (ok)
        Quality = form->Quality();
    // The quality is read before the form is deleted.
    delete form;
    return ok;
}

int TKvJPEGOptionsForm::Quality() const {
    return QualityTrackBar->value();
}

void TKvJPEGOptionsForm::SetQuality(int Value) {
    // For example, 150 becomes 100, which shows preset index 4.
    Value = std::clamp(Value, 0, 100);
    // Without this flag, the valueChanged and textChanged signals from the next lines would run
    // QualityChange while the controls are half updated.
    FChanging = true;
    QualityTrackBar->setValue(Value);
    QualityEdit->setText(QString::number(Value));
    QualityComboBox->setCurrentIndex(PresetIndex(Value));
    FChanging = false;
}

// The last preset not above the quality wins. For example, 75 passes 10, 30 and 60, giving index
// 2. A quality of 5 passes none, leaving Low at index 0.
int TKvJPEGOptionsForm::PresetIndex(int Quality) {
    int index = 0;
    for (int i = 0; i < 5; ++i)
        if (PresetValues[i] <= Quality)
            index = i;
    return index;
}

bool TKvJPEGOptionsForm::ParseQuality(const QString& Text, int& Value) {
    const std::string text = Text.trimmed().toStdString();
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars rejects a leading plus sign and signals overflow with an error. The ptr != end
    // test rejects trailing text such as "50%", and a parsed minus value fails the range test.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > 100)
        return false;
    Value = value;
    return true;
}

void TKvJPEGOptionsForm::QualityChange(QObject* Sender) {
    if (FChanging)
        return;
    FChanging = true;
    // Invalid text leaves the track bar and combo box as they were, so Quality() keeps the last
    // valid number.
    if (Sender == QualityEdit) {
        int value = 0;
        if (ParseQuality(QualityEdit->text(), value)) {
            QualityTrackBar->setValue(value);
            QualityComboBox->setCurrentIndex(PresetIndex(value));
        }
    } else if (Sender == QualityTrackBar) {
        QualityEdit->setText(QString::number(QualityTrackBar->value()));
        QualityComboBox->setCurrentIndex(PresetIndex(QualityTrackBar->value()));
    } else if (Sender == QualityComboBox) {
        // The clamp guards against a current index of -1 when nothing is selected.
        const int index = std::clamp(QualityComboBox->currentIndex(), 0, 4);
        QualityTrackBar->setValue(PresetValues[index]);
        QualityEdit->setText(QString::number(PresetValues[index]));
    }
    FChanging = false;
}

void TKvJPEGOptionsForm::OkButtonClick() {
    int value = 0;
    // Valid text has already moved the track bar through QualityChange, so accepting is enough.
    if (ParseQuality(QualityEdit->text(), value)) {
        accept();
        return;
    }
    TKvMessageBox box(this, windowTitle(), QLocalText(216, "Enter a whole number from 0 to 100."),
                      {QLocalText(1, "OK")}, 0, {}, false, KvIconError);
    box.Execute();
    // A number out of range is limited to it; anything else counts as 0.
    const std::string text = QualityEdit->text().trimmed().toStdString();
    // long long lets a large number such as 1000 clamp to 100. For example, "-5" becomes 0 and
    // "abc" becomes 0. A number beyond long long fails to parse and also becomes 0.
    long long number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (ec != std::errc() || ptr != end)
        number = 0;
    // SetQuality rewrites all three controls, so the edit shows the corrected number.
    SetQuality(static_cast<int>(std::clamp<long long>(number, 0, 100)));
}

void TKvJPEGOptionsForm::Localize() {
    setWindowTitle(QLocalText(205, "JPEG Options"));
    QualityLabel->setText(QLocalText(207, "Quality") + ":");
    DisplayCheckbox->setText(QLocalText(206, "Preview"));
    SmallFileLabel->setText(QLocalText(213, "Small File"));
    LargeFileLabel->setText(QLocalText(214, "Large File"));
    OkButton->setText(QLocalText(1, "OK"));
    CancelButton->setText(QLocalText(2, "Cancel"));
    // The combo box items are filled by index in the order of the Presets table.
    for (int i = 0; i < 5; ++i)
        QualityComboBox->setItemText(i, QLocalText(Presets[i].Text, Presets[i].Default));
}

#include "moc_KvJPEGOptions.cpp"
