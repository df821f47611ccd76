// The program's message box: layout numbers, answers, the check box and icons.
#include "dialogs/KvMessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Captions by answer index. A case's LastButton picks how many are used: 2 shows all three and -1
// shows none.
const QStringList YesNoCancel{"Yes", "No", "Cancel"};

// Runs Action on the box once it is shown modally.
void WhenShown(std::function<void(TKvMessageBox&)> Action) {
    // Fires inside KvMessageBox's modal loop, once the box is the active modal widget.
    QTimer::singleShot(0, [Action] {
        auto* box = dynamic_cast<TKvMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        Action(*box);
    });
}

// Name names the instantiated test, LastButton is the index of the last caption used, and CheckBox
// adds a check box with fixed text.
struct TLayoutCase {
    const char* Name;
    QString Message;
    int LastButton;
    int Icon; // 0: none
    bool CheckBox;
};

class MessageBoxLayout : public ::testing::TestWithParam<TLayoutCase> {};

// Buttons are 100 wide and 108 apart, so three need 2 * 108 + 100 = 316. Content is the widest of
// the button row, the text (at most 400) and the check box. Without an icon the width is content +
// 32, from 16 on each side; "Save?" with three buttons gives 348. With a 32-pixel icon the text
// starts at 64 and the width is 32 + content + 48.
TEST_P(MessageBoxLayout, FollowsTheLayoutNumbers) {
    const TLayoutCase c = GetParam();
    TKvMessageBox box(nullptr, "Caption", c.Message, YesNoCancel, c.LastButton,
                      c.CheckBox ? QString("Do not show this again") : QString(), false, c.Icon);
    const int tw = box.TextWidth(), th = box.TextHeight();
    ASSERT_GT(tw, 0);
    ASSERT_LE(tw, 400);
    const int buttons = c.LastButton >= 0 ? c.LastButton * 108 + 100 : 0;
    const int check = c.CheckBox ? std::max(tw, box.CheckBox()->sizeHint().width()) : 0;
    const int checkHeight = c.CheckBox ? box.CheckBox()->sizeHint().height() : 0;
    const int content = std::max({buttons, tw, check});
    if (c.Icon) {
        const QSize icon = box.IconSize();
        ASSERT_EQ(icon, QSize(32, 32));
        const int body = std::max(icon.height(), th);
        EXPECT_EQ(box.width(), icon.width() + content + 48);
        // The height is the taller of icon and text, plus 66, plus the check box's height.
        EXPECT_EQ(box.height(), body + 66 + checkHeight);
        EXPECT_EQ(box.TextRect().left(), icon.width() + 32);
        if (c.CheckBox) {
            EXPECT_EQ(box.CheckBox()->geometry(),
                      QRect(icon.width() + 32, body + 24, check, checkHeight));
        }
    } else {
        EXPECT_EQ(box.width(), content + 32);
        EXPECT_EQ(box.height(), th + 66 + checkHeight);
        EXPECT_EQ(box.TextRect(), QRect(16, 16, tw, th));
        if (c.CheckBox) {
            // The check box sits 4 pixels below the text and is as wide as the content measure
            // check.
            EXPECT_EQ(box.CheckBox()->geometry(), QRect(16, th + 20, check, checkHeight));
        }
    }
    ASSERT_EQ(static_cast<int>(box.Buttons().size()), c.LastButton + 1);
    for (int i = 0; i <= c.LastButton; ++i) {
        // The button row is centred, with its top 34 from the bottom and each button 24 high.
        EXPECT_EQ(box.Buttons()[i]->geometry(),
                  QRect((box.width() - buttons) / 2 + i * 108, box.height() - 34, 100, 24));
        EXPECT_EQ(box.Buttons()[i]->text(), YesNoCancel[i]);
    }
}

// The lambda names each instance after its case's Name.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxLayout,
    ::testing::Values(
        TLayoutCase{"NoButtonsContentIsTheText",
                    "A message long enough to be wider than no buttons at all.", -1, 0, false},
        TLayoutCase{"ThreeButtonsWiderThanTheText", "Save?", 2, 0, false},
        TLayoutCase{"OneButtonWithIcon", "Done.", 0, KvIconInformation, false},
        TLayoutCase{"WrappedTextWithIconAndCheckBox",
                    "This message goes on and on so that it cannot fit on one line of four "
                    "hundred pixels and must wrap onto further lines below the first one.",
                    1, KvIconWarning, true},
        TLayoutCase{"CheckBoxWithoutIcon", "Short text.", 1, 0, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(MessageBox, WithoutButtonsTheContentIsTheTextAndItWraps) {
    const QString words =
        "word word word word word word word word word word word word word word word word "
        "word word word word word word word word word word word word word word word word";
    // No buttons and no check box text; the text wraps at 400 pixels.
    TKvMessageBox box(nullptr, "", words, {}, -1, {}, false, {});
    EXPECT_LE(box.TextWidth(), 400);
    EXPECT_GT(box.TextHeight(), box.fontMetrics().height()); // more than one line
    EXPECT_EQ(box.width(), box.TextWidth() + 32);
    EXPECT_TRUE(box.Buttons().empty());
}

TEST(MessageBox, ATallIconCentresTheTextAgainstIt) {
    TKvMessageBox box(nullptr, "", "One line.", {"OK"}, 0, {}, false, KvIconError);
    ASSERT_LT(box.TextHeight(), 32);
    const QRect text = box.TextRect();
    // A text shorter than the icon is centred against it: a 16-pixel text starts at 16 + (32 - 16)
    // / 2 = 24.
    EXPECT_EQ(text.top(), 16 + (32 - box.TextHeight()) / 2);
    // The painted text lies inside that band: no ink above it in the text column.
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.show();
    const QImage shot = box.grab().toImage();
    // The background is sampled right of the text column, near the top.
    const QRgb background = shot.pixel(text.right() + 5, 5);
    auto inkInRows = [&](int From, int To) {
        for (int y = From; y < To; ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                if (shot.pixel(x, y) != background)
                    return true;
        return false;
    };
    EXPECT_FALSE(inkInRows(0, text.top()));
    EXPECT_TRUE(inkInRows(text.top(), text.bottom() + 1));
}

TEST(MessageBox, AButtonAnswersItsIndex) {
    for (int pressed = 0; pressed < 3; ++pressed) {
        WhenShown([pressed](TKvMessageBox& Box) {
            QTest::mouseClick(Box.Buttons()[pressed], Qt::LeftButton);
        });
        // Clicking the button at index pressed answers pressed.
        EXPECT_EQ(KvMessageBox("Caption", "Question?", YesNoCancel, 2), pressed);
    }
}

struct TCloseCase {
    int LastButton;
    int Expected;
};

TEST(MessageBox, ClosingFromTheFrameAnswersTheCancellingButton) {
    // Without buttons, and with one or two, closing answers 1; with Yes, No and
    // Cancel it answers Cancel, never No (which would discard a changed picture).
    const TCloseCase cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}};
    for (const TCloseCase& c : cases) {
        WhenShown([](TKvMessageBox& Box) { Box.close(); });
        EXPECT_EQ(KvMessageBox("", "Text", YesNoCancel, c.LastButton), c.Expected) << c.LastButton;
    }
    // Escape answers Cancel as well.
    WhenShown([](TKvMessageBox& Box) { QTest::keyClick(&Box, Qt::Key_Escape); });
    EXPECT_EQ(KvMessageBox("", "Text", YesNoCancel, 2), 2);
}

TEST(MessageBox, TheCheckBoxStartsFromAndWritesBackItsState) {
    // A true state starts the box checked. The click unchecks it, and accepting writes false back.
    bool state = true;
    WhenShown([](TKvMessageBox& Box) {
        ASSERT_NE(Box.CheckBox(), nullptr);
        EXPECT_TRUE(Box.CheckBox()->isChecked());
        EXPECT_EQ(Box.CheckBox()->text(), "Do not ask again");
        Box.CheckBox()->click();
        QTest::mouseClick(Box.Buttons()[0], Qt::LeftButton);
    });
    EXPECT_EQ(KvMessageBox("", "Text", {"OK"}, 0, "Do not ask again", &state), 0);
    EXPECT_FALSE(state);
    // Without a state to write back there is no check box.
    WhenShown([](TKvMessageBox& Box) {
        EXPECT_EQ(Box.CheckBox(), nullptr);
        Box.close();
    });
    // The check box text is given but no state pointer, so no check box is made.
    KvMessageBox("", "Text", {"OK"}, 0, "Do not ask again", nullptr);
}

TEST(MessageBox, IconsFromTheSystemAndThePrograms) {
    QSize size;
    for (int id :
         {KvIconApplication, KvIconError, KvIconQuestion, KvIconWarning, KvIconInformation}) {
        // Each built-in icon loads and reports 32 x 32.
        EXPECT_FALSE(TKvMessageIcon(id).Load(size).isNull()) << id;
        EXPECT_EQ(size, QSize(32, 32));
    }
    // A default icon and an unknown name load nothing.
    EXPECT_TRUE(TKvMessageIcon().Load(size).isNull());
    EXPECT_TRUE(TKvMessageIcon("NoSuchIcon").Load(size).isNull());
    TKvMessageBox box(nullptr, "", "Text", {"OK"}, 0, {}, false, "NoSuchIcon");
    EXPECT_EQ(box.TextRect().left(), 16); // laid out as without an icon
}

} // namespace
