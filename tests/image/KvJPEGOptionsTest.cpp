/*
 * Tests the JPEG quality dialog and its static helpers. The dialog's track bar, text edit and
 * preset combo box are kept in step with one another. PresetIndex maps a quality to a preset. A
 * fixture builds one form per test and deletes it afterwards. OK with an out-of-range or
 * non-numeric quality shows a warning, limits the value and keeps the dialog open. Execute reports
 * whether OK was pressed and writes the quality back only in that case.
 */
#include "image/KvJPEGOptions.h"

#include "dialogs/KvMessageBox.h"
#include "foundation/KvLocalizer.h"
#include "shell/KvQtUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The cases sit on both sides of each step, so a preset changes at 30, 60, 80 and 100. For
// example, 59 still gives 1 and 60 gives 2.
TEST(JPEGOptions, PresetShownIsTheHighestNotAboveTheQuality) {
    const struct {
        int Quality;
        int Preset;
    } cases[] = {{0, 0},  {9, 0},  {10, 0}, {29, 0}, {30, 1}, {59, 1},
                 {60, 2}, {75, 2}, {80, 3}, {99, 3}, {100, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(TKvJPEGOptionsForm::PresetIndex(c.Quality), c.Preset) << c.Quality;
}

class JPEGOptionsForm : public ::testing::Test {
protected:
    // Every test starts from quality 75, which the table above puts in preset 2.
    JPEGOptionsForm() : Form(NewForm<TKvJPEGOptionsForm>()) { Form->SetQuality(75); }
    // The fixture owns the form, so every test gets a fresh one.
    ~JPEGOptionsForm() override { delete Form; }
    // Selecting all first makes the keys replace the text instead of appending to it. keyClicks
    // sends one key at a time, so every intermediate text reaches the edit, which is why "101"
    // leaves 10 behind.
    void Type(const QString& Text) {
        Form->QualityEdit->selectAll();
        QTest::keyClicks(Form->QualityEdit, Text);
    }
    TKvJPEGOptionsForm* Form;
};

TEST_F(JPEGOptionsForm, ShowsTheQualityInAllThreeControls) {
    EXPECT_EQ(Form->QualityTrackBar->value(), 75);
    EXPECT_EQ(Form->QualityEdit->text(), "75");
    EXPECT_EQ(Form->QualityComboBox->currentText(), ToQString(LocalText(210, "High")));
    EXPECT_EQ(Form->windowTitle(), ToQString(LocalText(205)));
    EXPECT_EQ(Form->QualityComboBox->count(), 5);
    EXPECT_TRUE(Form->DisplayCheckbox->isHidden());
    EXPECT_TRUE(Form->OkButton->isDefault());
    EXPECT_EQ(Form->QualityTrackBar->tickInterval(), 5);
}

TEST_F(JPEGOptionsForm, EditTrackBarAndPresetsFollowEachOther) {
    Type("9");
    EXPECT_EQ(Form->QualityTrackBar->value(), 9);
    EXPECT_EQ(Form->QualityComboBox->currentIndex(), 0);
    // Leading and trailing spaces are accepted.
    Type(" 45 ");
    EXPECT_EQ(Form->QualityTrackBar->value(), 45);
    EXPECT_EQ(Form->QualityComboBox->currentIndex(), 1);
    Type("abc"); // not a number: nothing follows
    EXPECT_EQ(Form->QualityTrackBar->value(), 45);
    Type("101"); // typed key by key: "10" was the last whole number up to 100
    EXPECT_EQ(Form->QualityTrackBar->value(), 10);
    EXPECT_EQ(Form->QualityEdit->text(), "101");

    // End moves the slider to its maximum of 100, and the edit and the presets follow it.
    Form->QualityTrackBar->setFocus();
    QTest::keyClick(Form->QualityTrackBar, Qt::Key_End);
    EXPECT_EQ(Form->QualityEdit->text(), "100");
    EXPECT_EQ(Form->QualityComboBox->currentIndex(), 4);

    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // test emits it by hand. Preset 3 sets 80, the lowest quality the table maps to 3.
    Form->QualityComboBox->setCurrentIndex(3);
    emit Form->QualityComboBox->activated(3);
    EXPECT_EQ(Form->QualityTrackBar->value(), 80);
    EXPECT_EQ(Form->QualityEdit->text(), "80");
    EXPECT_EQ(Form->Quality(), 80);
}

TEST_F(JPEGOptionsForm, OkWithABadNumberWarnsAndLimitsIt) {
    Form->show();
    const struct {
        const char* Typed;
        int Limited;
    } cases[] = {{"150", 100}, {"-7", 0}, {"abc", 0}};
    for (const auto& c : cases) {
        Type(c.Typed);
        QString caption, text;
        // The warning box runs its own modal loop inside the click below. This zero-delay timer
        // fires inside that loop, records the box's caption and text, and closes it with its first
        // button.
        QTimer::singleShot(0, [&] {
            if (auto* box = dynamic_cast<TKvMessageBox*>(QApplication::activeModalWidget())) {
                caption = box->windowTitle();
                text = box->Message();
                box->Buttons().at(0)->click();
            }
        });
        QTest::mouseClick(Form->OkButton, Qt::LeftButton);
        EXPECT_EQ(text, ToQString(LocalText(216))) << c.Typed;
        EXPECT_EQ(caption, Form->windowTitle());
        EXPECT_EQ(Form->QualityEdit->text(), QString::number(c.Limited)) << c.Typed;
        EXPECT_EQ(Form->QualityTrackBar->value(), c.Limited);
        // A bad number neither accepts nor closes the dialog.
        EXPECT_EQ(Form->result(), QDialog::Rejected) << "the dialog stays open";
        EXPECT_TRUE(Form->isVisible());
    }
}

// Execute blocks in a modal loop, so each dialog is driven from a timer that fires inside it. The
// edit starts with the quality passed in.
TEST(JPEGOptionsExecute, OkStoresTheTrackBarsQualityAndCancelNothing) {
    int quality = 42;
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TKvJPEGOptionsForm*>(QApplication::activeModalWidget());
        // A failing ASSERT here only leaves the lambda, so the Execute call below still has to be
        // ended some other way.
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->QualityEdit->text(), "42");
        form->QualityEdit->selectAll();
        QTest::keyClicks(form->QualityEdit, " 63");
        QTest::mouseClick(form->OkButton, Qt::LeftButton);
    });
    EXPECT_TRUE(TKvJPEGOptionsForm::Execute(nullptr, quality));
    EXPECT_EQ(quality, 63);

    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TKvJPEGOptionsForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        // Moving the track bar before Cancel shows that a cancelled dialog leaves quality alone.
        form->QualityTrackBar->setValue(5);
        QTest::mouseClick(form->CancelButton, Qt::LeftButton);
    });
    EXPECT_FALSE(TKvJPEGOptionsForm::Execute(nullptr, quality));
    EXPECT_EQ(quality, 63);
}

} // namespace
