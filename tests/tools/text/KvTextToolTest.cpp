// The text tool on the real program, with real mouse and key events on the
// view: a text dragged out, moved by its body, resized by a corner and placed;
// mirrored and upside-down placement; an edge dragged across the opposite one;
// Enter, Escape, right click and a click without a drag; undo refused while
// the rectangle is shown; a save while the text is unplaced; the memo's lines,
// the size's steps, the frame in English and Russian.
#include "tools/retouch/DrawToolTestSupport.h"

#include "demo/KvDemoPlayback.h"
#include "image/KvGraphicsFormats.h"
#include "shell/KvToolPanel.h"
#include "support/PictureFixtures.h"
#include "tools/adjust/KvRotateTool.h"
#include "tools/text/KvTextTool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

namespace {

const TKvPixel White = MakePixel(255, 255, 255);

TKvPixelBuffer WhitePicture(int W, int H) {
    TKvPixelBuffer picture(KvPixelFormat24, TKvRect{0, 0, W, H});
    FillRect(picture, picture.GetBounds(), White);
    return picture;
}

// How many pixels of R differ from white.
int Inked(const TKvPixels& Picture, const TKvRect& R) {
    int count = 0;
    const TKvRect r = IntersectRect(R, Picture.GetBounds());
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            count += PixelAt(Picture, x, y) != White;
    return count;
}

class TTextToolTest : public DrawToolTest {
protected:
    TKvTextFrame& Frame() { return *TextTool->Frame; }
    TKvTextToolControl& Control() {
        TKvTextToolControl* control = TextTool->ActiveControl();
        EXPECT_NE(control, nullptr);
        return *control;
    }
    void Open(int W, int H, const QString& Text = QStringLiteral("Yalta")) {
        OpenPicture(WhitePicture(W, H));
        Idle();
        ChooseTool(TextTool);
        Frame().TextMemo->setPlainText(Text);
        Idle();
        ASSERT_FALSE(TextTool->TextBitmap.Empty());
    }
    static int Records() { return Document()->History().Current(); }
};

} // namespace

// Tenth of the tools, image 8; the frame's controls and their start values.
TEST_F(TTextToolTest, TheToolAndItsFrame) {
    ASSERT_NE(TextTool, nullptr);
    EXPECT_EQ(TextTool->DemoName, "Text");
    EXPECT_TRUE(TextTool->Exclusive);
    EXPECT_TRUE(TextTool->AvailableInPluginMode);
    EXPECT_EQ(TextTool->FontSize, 32);
    EXPECT_EQ(TextTool->ColorMode, 0);
    EXPECT_EQ(TextTool->TextColor, 0u);
    EXPECT_EQ(TextTool->FontStyle, 0);
    Open(200, 120);
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(Frame().TitleLabel->font().bold());
    EXPECT_EQ(Frame().TitleLabel->text(), "Text");
    EXPECT_EQ(Frame().SizeSpinEdit->value(), 32);
    EXPECT_TRUE(Frame().SelectedRadioButton->isChecked());
    EXPECT_EQ(Frame().ColorBox->currentData().toUInt(), 0u);
    // Some installed family is chosen, through fontconfig when the program's
    // own names are missing.
    EXPECT_FALSE(Frame().FontNameComboBox->currentText().isEmpty());
    EXPECT_GT(Frame().FontNameComboBox->count(), 0);
    ExpectEveryButtonFits(&Frame(), "text-en");
    SetUILanguage(1049);
    Idle();
    EXPECT_NE(Frame().FontTntGroupBox->title(), "Font");
    ExpectEveryButtonFits(&Frame(), "text-ru");
    SetUILanguage(1033);
}

// Dragged out, moved by its body, resized by a corner and placed with Enter:
// every step wipes the one before, undo waits until the text is placed, and
// the placing is one undo step of the rectangle alone.
TEST_F(TTextToolTest, DragOutMoveResizeAndPlace) {
    Open(320, 200);
    const TKvPixelBuffer before = Current();
    Drag({40, 50}, {140, 100});
    EXPECT_EQ(Control().TextState, textShown);
    EXPECT_EQ(Control().TextRect, (TKvRect{40, 50, 140, 100}));
    EXPECT_TRUE(Document()->InOperation());
    EXPECT_TRUE(Editor().ToolLock);
    EXPECT_FALSE(Editor().UndoMenuItem->isEnabled());
    EXPECT_FALSE(RotateTool->Button->isEnabled());
    EXPECT_GT(Inked(Current(), {40, 50, 140, 100}), 100);
    EXPECT_EQ(Inked(Current(), {0, 0, 320, 200}), Inked(Current(), {40, 50, 140, 100}));
    // The view shows the preview and the handles: the right one's outer ring
    // inverted, its middle as the picture is.
    const QImage screen = Screen();
    EXPECT_EQ(ScreenPixel(screen, At(143, 75)), Inverted(White));
    EXPECT_EQ(ScreenPixel(screen, At(142, 75)), White);
    EXPECT_EQ(ScreenPixel(screen, At(60, 60)), PixelAt(Current(), 60, 60));

    Drag({90, 75}, {110, 85}); // by the body
    EXPECT_EQ(Control().TextRect, (TKvRect{60, 60, 160, 110}));
    EXPECT_EQ(Inked(Current(), {0, 0, 320, 200}), Inked(Current(), {60, 60, 160, 110}));
    Drag({159, 109}, {199, 129}); // the bottom-right corner
    EXPECT_EQ(Control().TextRect, (TKvRect{60, 60, 200, 130}));
    EXPECT_FALSE(TextTool->MirrorHorizontal);
    EXPECT_EQ(Inked(Current(), {0, 0, 320, 200}), Inked(Current(), {60, 60, 200, 130}));
    EXPECT_EQ(Records(), 0);

    Key(Qt::Key_Return);
    Idle();
    EXPECT_EQ(Control().TextState, textIdle);
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_FALSE(Editor().ToolLock);
    EXPECT_TRUE(Editor().UndoMenuItem->isEnabled());
    EXPECT_EQ(Records(), 1);
    const TKvPixelBuffer placed = Current();
    EXPECT_GT(Inked(placed, {60, 60, 200, 130}), 100);
    EXPECT_TRUE(SamePixels(Document()->Backup(), placed));
    Editor().UndoMenuItem->trigger();
    Idle();
    EXPECT_TRUE(SamePixels(Current(), before));
    Editor().RedoMenuItem->trigger();
    Idle();
    EXPECT_TRUE(SamePixels(Current(), placed));
}

// From the bottom-right to the top-left the text is mirrored left to right and
// upside down: pixel for pixel the upright text turned half round.
TEST_F(TTextToolTest, DraggedBackwardsTheTextIsMirroredAndUpsideDown) {
    Open(240, 160, QStringLiteral("Fg7"));
    const TKvPixelBuffer before = Current();
    const TKvRect r{30, 40, 190, 110};
    Drag({30, 40}, {190, 110});
    ASSERT_EQ(Control().TextRect, r);
    const TKvPixelBuffer upright = Current();
    Key(Qt::Key_Escape);
    Idle();
    EXPECT_TRUE(SamePixels(Current(), before));
    EXPECT_EQ(Control().TextState, textIdle);

    Drag({190, 110}, {30, 40});
    ASSERT_EQ(Control().TextRect, r);
    EXPECT_TRUE(TextTool->MirrorHorizontal);
    EXPECT_TRUE(TextTool->MirrorVertical);
    const TKvPixelBuffer turned = Current();
    int differences = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            differences += PixelAt(turned, x, y) !=
                           PixelAt(upright, r.Left + r.Right - 1 - x, r.Top + r.Bottom - 1 - y);
    EXPECT_EQ(differences, 0);
    EXPECT_FALSE(SamePixels(turned, upright)); // "Fg7" is not symmetric

    // The right edge dragged across the left one mirrors the text; dragged
    // back in the same drag it is upright again (here: turned as before).
    Stroke({{189, 75}, {10, 75}}, false);
    EXPECT_EQ(Control().TextRect, (TKvRect{11, 40, 30, 110}));
    EXPECT_FALSE(TextTool->MirrorHorizontal);
    MoveTo(189, 75, Qt::LeftButton);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(189, 75));
    Idle();
    EXPECT_EQ(Control().TextRect, r);
    EXPECT_TRUE(TextTool->MirrorHorizontal);
    EXPECT_TRUE(SamePixels(Current(), turned));
    // Escape after all of it: the picture exactly as before the first press.
    Key(Qt::Key_Escape);
    Idle();
    EXPECT_TRUE(SamePixels(Current(), before));
    EXPECT_EQ(Records(), 0);
}

// Ways to end or leave the rectangle: a click outside places, a right click
// wipes, a click without a drag cancels at once and frees the other tools,
// and a move by the body may carry it past the picture's edge.
TEST_F(TTextToolTest, ClicksPlaceCancelAndMovePastTheEdge) {
    Open(200, 150);
    const TKvPixelBuffer before = Current();
    ClickAt(50, 50);
    EXPECT_EQ(Control().TextState, textIdle);
    EXPECT_FALSE(Editor().ToolLock);
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_TRUE(RotateTool->Button->isEnabled());
    EXPECT_TRUE(SamePixels(Current(), before));

    Drag({20, 20}, {120, 70});
    ClickAt(150, 120, Qt::RightButton);
    EXPECT_EQ(Control().TextState, textIdle);
    EXPECT_TRUE(SamePixels(Current(), before));
    EXPECT_EQ(Records(), 0);

    Drag({20, 20}, {120, 70});
    Drag({70, 45}, {170, 115}); // its inside: 100 x 50 from (120, 90), past the edge
    EXPECT_EQ(Control().TextRect, (TKvRect{120, 90, 220, 140}));
    EXPECT_EQ(Inked(Current(), {0, 0, 120, 150}), 0);
    ClickAt(10, 140); // outside: placed
    EXPECT_EQ(Control().TextState, textIdle);
    EXPECT_EQ(Records(), 1);
    EXPECT_GT(Inked(Current(), {120, 90, 200, 140}), 20);
    Editor().UndoMenuItem->trigger();
    Idle();
    EXPECT_TRUE(SamePixels(Current(), before));
}

// A save while the text is unplaced places it first: the file, the history
// and the picture agree, and the picture is marked saved.
TEST_F(TTextToolTest, ASaveWhileTheTextIsUnplacedPlacesItFirst) {
    Open(160, 100);
    Drag({10, 10}, {150, 90});
    ASSERT_TRUE(Document()->InOperation());
    const TKvPixelBuffer shown = Current();
    ASSERT_TRUE(Document()->Save());
    EXPECT_EQ(Control().TextState, textIdle);
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_FALSE(Editor().ToolLock);
    EXPECT_TRUE(Document()->Saved);
    EXPECT_EQ(Records(), 1);
    EXPECT_TRUE(SamePixels(Current(), shown));
    TKvGraphicsDocument reread;
    TKvGraphicsFormats formats;
    int32_t format = KvFormatPng;
    ASSERT_TRUE(formats.Load(reread, PathOf("picture.png"), format));
    EXPECT_TRUE(SamePixels(reread.ImagePixels(), shown));
}

// The memo's lines, the point size and the style decide how the letters are
// formed, not their size on the picture; the size's arrows step by a hundredth.
TEST_F(TTextToolTest, LinesSizeAndStyle) {
    Open(300, 200, QStringLiteral("AB\n\nC\n\n"));
    const QFontMetrics metrics(TextTool->TextFont());
    EXPECT_EQ(TextTool->TextBitmap.Height, 3 * metrics.height());
    EXPECT_EQ(TextTool->TextBitmap.Width,
              std::max(metrics.horizontalAdvance("AB"), metrics.horizontalAdvance("C")));
    Drag({20, 20}, {220, 120});
    const int small = TextTool->TextBitmap.Width;
    QTest::mouseClick(Frame().BoldTBXButton, Qt::LeftButton);
    EXPECT_EQ(TextTool->FontStyle, 1);
    Frame().SizeSpinEdit->setValue(96);
    EXPECT_EQ(TextTool->FontSize, 96);
    EXPECT_GT(TextTool->TextBitmap.Width, 2 * small);
    EXPECT_EQ(Control().TextRect, (TKvRect{20, 20, 220, 120}));
    EXPECT_EQ(Inked(Current(), {0, 0, 300, 200}), Inked(Current(), {20, 20, 220, 120}));
    Key(Qt::Key_Escape);
    const struct {
        int Value, Step;
    } steps[] = {{149, 1}, {150, 2}, {250, 2}, {251, 3}, {349, 3}, {350, 4}, {8, 1}};
    for (const auto& s : steps) {
        Frame().SizeSpinEdit->setValue(s.Value);
        EXPECT_EQ(Frame().SizeSpinEdit->singleStep(), s.Step) << s.Value;
    }
    // A double-click on the size's label: the window as demonstrations want it.
    MainForm->resize(700, 500);
    QTest::mouseDClick(Frame().SizeTBXLabel, Qt::LeftButton);
    EXPECT_EQ(MainForm->size(), QSize(800, 600));
    // An empty memo draws nothing and places nothing.
    Frame().TextMemo->clear();
    Idle();
    EXPECT_TRUE(TextTool->TextBitmap.Empty());
    Drag({20, 20}, {220, 120});
    Key(Qt::Key_Return);
    Idle();
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(Inked(Current(), {0, 0, 300, 200}), 0);
}

// "Inverted" takes each text pixel's colour from the picture under it.
TEST_F(TTextToolTest, InvertedTextOnADarkPicture) {
    Open(120, 80, QStringLiteral("M"));
    QRadioButton* inverted = Frame().InvertedRadioButton;
    QTest::mouseClick(inverted, Qt::LeftButton, {}, QPoint(8, inverted->height() / 2));
    EXPECT_EQ(TextTool->ColorMode, 1);
    Drag({0, 0}, {120, 80});
    int black = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            black += PixelAt(Current(), x, y) == MakePixel(0, 0, 0);
    EXPECT_GT(black, 50); // the inverse of white, where the letter covers fully
    Key(Qt::Key_Escape);
}

TEST_F(TTextToolTest, SettingsAndDemonstrationNames) {
    Open(100, 80);
    Record();
    Frame().SizeSpinEdit->setValue(48);
    EXPECT_EQ(Sink.Lines,
              (std::vector<std::string>{"MouseCurvedMove TextFontSize", "TextFontSize 48"}));
    TKvDemoScriptParams params;
    params.SetInteger(0, 5);
    EXPECT_TRUE(TextTool->ExecuteDemoCommand(nullptr, "TextFontBI", params));
    EXPECT_EQ(TextTool->FontStyle, 5);
    EXPECT_TRUE(Frame().BoldTBXButton->isChecked());
    EXPECT_TRUE(Frame().UnderlineTBXButton->isChecked());
    params.SetInteger(0, 1);
    EXPECT_TRUE(TextTool->ExecuteDemoCommand(nullptr, "TEXTFONTCOLOR", params));
    EXPECT_TRUE(Frame().InvertedRadioButton->isChecked());
    EXPECT_FALSE(TextTool->ExecuteDemoCommand(nullptr, "TextKerning", params));
    QPoint point;
    TKvDemoScriptParams memo;
    memo.SetString(0, "TextMemo");
    EXPECT_TRUE(TextTool->GetDemoCommandPoint(memo, point));
}

// Size, colour mode, colour, the extreme inverse and the style survive a
// restart (settings elements 1 to 5); the memo and the rectangle do not.
TEST_F(TTextToolTest, SettingsSurviveARestart) {
    Open(80, 60);
    Frame().SizeSpinEdit->setValue(57);
    TextTool->SetColorMode(1);
    TextTool->SetTextColor(0x3366CC);
    TextTool->SetMaxInverse(true);
    TextTool->SetFontStyle(2 | 8);
    Editor().CloseCommand();
    Idle();
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    ASSERT_NE(TextTool, nullptr);
    EXPECT_EQ(TextTool->FontSize, 57);
    EXPECT_EQ(Frame().SizeSpinEdit->value(), 57);
    EXPECT_EQ(TextTool->ColorMode, 1);
    EXPECT_TRUE(Frame().InvertedRadioButton->isChecked());
    EXPECT_EQ(TextTool->TextColor, 0x3366CCu);
    EXPECT_EQ(Frame().ColorBox->currentData().toUInt(), 0x3366CCu);
    EXPECT_TRUE(Frame().MaxInverseTBXCheckBox->isChecked());
    EXPECT_EQ(TextTool->FontStyle, 10);
    EXPECT_TRUE(Frame().ItalicTBXButton->isChecked());
    EXPECT_TRUE(Frame().StrikeoutTBXButton->isChecked());
    EXPECT_FALSE(Frame().BoldTBXButton->isChecked());
    EXPECT_TRUE(Frame().TextMemo->toPlainText().isEmpty());
}

// A very long line at 400 pt would need a bitmap of billions of pixels: it is
// rendered smaller, within the cap, and still fills the rectangle.
TEST_F(TTextToolTest, AVeryLongLineIsRenderedWithinTheCap) {
    Open(300, 100, QString(3000, QLatin1Char('W')));
    Frame().SizeSpinEdit->setValue(400);
    Idle();
    const TKvCoverage& bitmap = TextTool->TextBitmap;
    ASSERT_FALSE(bitmap.Empty());
    EXPECT_LT(TextTool->RenderScale, 1.0);
    EXPECT_LE(bitmap.Width, 32767);
    EXPECT_LE(int64_t(bitmap.Width) * bitmap.Height, TextBitmapCap(0));
    Drag({0, 0}, {300, 100});
    EXPECT_GT(Inked(Current(), {0, 0, 300, 100}), 1000);
    Key(Qt::Key_Escape);
}

// Closing the picture with the text unplaced (as opening another picture, a
// demonstration's or quitting does) places it first, so the save question
// sees it.
TEST_F(TTextToolTest, ClosingWithTheTextUnplacedAsksToSaveIt) {
    Open(120, 80);
    Drag({10, 10}, {110, 70});
    QString shown;
    AnswerNext("No", &shown);
    Editor().CloseMenuItem->trigger();
    RunEventLoop(10);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(Document(), nullptr);
    EXPECT_FALSE(Editor().ToolLock);
}

// "TextMemoYalta" types the word into the memo on the playback's clock, one
// letter every half second after the emptied memo's half second, each letter
// re-rendered into the shown rectangle; a pause of the playback holds the
// typing, and the line ends only when the word is complete.
TEST_F(TTextToolTest, TheDemonstrationTypesYaltaOnThePlaybacksClock) {
    Open(320, 120, QStringLiteral("Old text"));
    const int family = Frame().FontNameComboBox->currentIndex();
    Frame().FontNameComboBox->setCurrentIndex(family == 0 ? 1 : 0);
    TKvDemoPlayback playback;
    int64_t time = 1000;
    playback.Clock = [&time] { return time; };
    std::vector<std::string> errors;
    playback.OnError = [&errors](const std::string& Message, bool&, const std::string&, int) {
        errors.push_back(Message);
    };
    TKvDemoScript script;
    // The rectangle first, so that every letter shows in the picture.
    script.LoadFromBytes(
        "[Script]\nMouseMove Image, 10, 10\nMouseDrag Image, 310, 110\nTextMemoYalta\nPause 0\n");
    playback.SetScript(script);
    ASSERT_TRUE(playback.Play(0));
    while (playback.CurrentLine < 2 && playback.Tick())
        time += 10;
    ASSERT_TRUE(Document()->InOperation()) << "the rectangle is shown";
    EXPECT_EQ(Frame().TextMemo->toPlainText(), "Old text");

    ASSERT_TRUE(playback.Tick());
    EXPECT_EQ(Frame().FontNameComboBox->currentIndex(), family) << "the default font again";
    EXPECT_EQ(Frame().TextMemo->toPlainText(), "") << "emptied";
    EXPECT_EQ(Inked(Current(), {0, 0, 320, 120}), 0) << "nothing to show yet";
    std::vector<QString> seen{QString()};
    std::vector<TKvPixelBuffer> pictures;
    int64_t changedAt = time, holdUntil = 0;
    std::vector<int64_t> delays;
    while (playback.CurrentLine == 2 && time < 20000) {
        time += 50;
        if (time == changedAt + 250 && holdUntil == 0) { // a pause mid-letter
            ASSERT_TRUE(playback.Tick());
            playback.Pause();
            time += 4000;
            holdUntil = time;
            playback.Tick();
            playback.Resume();
            EXPECT_EQ(Frame().TextMemo->toPlainText(), seen.back()) << "held while paused";
            changedAt += 4000;
            continue;
        }
        ASSERT_TRUE(playback.Tick());
        if (Frame().TextMemo->toPlainText() != seen.back()) {
            seen.push_back(Frame().TextMemo->toPlainText());
            delays.push_back(time - changedAt);
            changedAt = time;
            pictures.push_back(Current());
            EXPECT_GT(Inked(pictures.back(), {10, 10, 310, 110}), 500) << "rendered";
        }
    }
    EXPECT_EQ(seen, (std::vector<QString>{"", "Y", "Ya", "Yal", "Yalt", "Yalta"}));
    EXPECT_EQ(delays, (std::vector<int64_t>{500, 500, 500, 500, 500}));
    EXPECT_GT(holdUntil, 0);
    for (std::size_t i = 1; i < pictures.size(); ++i)
        EXPECT_FALSE(SamePixels(pictures[i], pictures[i - 1])) << "letter " << i;
    EXPECT_EQ(playback.CurrentLine, 3) << "the next line after the last letter";
    while (playback.Tick())
        time += 10;
    EXPECT_TRUE(errors.empty()) << errors.front();

    // Without a playing script the word is there at once.
    Frame().TextMemo->setPlainText(QStringLiteral("Other"));
    EXPECT_TRUE(TextTool->ExecuteDemoCommand(nullptr, "TEXTMEMOYALTA", TKvDemoScriptParams()));
    EXPECT_EQ(Frame().TextMemo->toPlainText(), "Yalta");
    Key(Qt::Key_Escape);
}
