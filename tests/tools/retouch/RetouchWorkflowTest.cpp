// The first retouching workflow end to end, as a user goes through it: open a
// portrait JPEG from the open dialog, choose the soft-focus lens on the tool
// panel, paint over a spot on the real view, undo and redo, save as JPEG and
// as PNG through the save dialog, and open what was saved.
#include "tools/retouch/DrawToolTestSupport.h"
#include "tools/retouch/SkinPicture.h"

#include "editor/ViewTestSupport.h"
#include "foundation/KvSystem.h"
#include "shell/KvToolPanel.h"
#include "support/JpegFixtures.h"
#include "tools/retouch/KvSoftFocusLensTool.h"

#include <QToolButton>
#include <cmath>
#include <cstring>

namespace {

// Rows of the save dialog's filter.
constexpr int JpegRow = 0;
constexpr int PngRow = 2;
// The portrait's JPEG blocks: 4:2:0, so one MCU is 16 x 16 pixels.
constexpr int Mcu = 16;

TTestPicture ToTestPicture(const TKvPixels& P) {
    TTestPicture picture{P.Width, P.Height, {}};
    picture.Pixels.resize(static_cast<std::size_t>(P.Width) * P.Height * 3);
    for (int y = 0; y < P.Height; ++y)
        for (int x = 0; x < P.Width; ++x) {
            const TKvPixel p = PixelAt(P, x, y);
            uint8_t* at = picture.Row(y) + 3 * x;
            at[0] = p.B;
            at[1] = p.G;
            at[2] = p.R;
        }
    return picture;
}

// The bounding box of the pixels where A and B differ.
TKvRect ChangedArea(const TKvPixels& A, const TKvPixels& B) {
    TKvRect box{A.Width, A.Height, 0, 0};
    for (int y = 0; y < A.Height; ++y)
        for (int x = 0; x < A.Width; ++x)
            if (PixelAt(A, x, y) != PixelAt(B, x, y))
                box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                       std::max(box.Bottom, y + 1)};
    return box;
}

// The mean absolute high-pass of the clean skin over Area, away from the
// blemishes: the size of the texture's ordinary ripples.
double MeanRipple(const TSkin& Skin, const TKvRect& Area) {
    double sum = 0;
    int count = 0;
    for (int y = Area.Top; y < Area.Bottom; ++y)
        for (int x = Area.Left; x < Area.Right; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * Skin.W + x);
            if (!Skin.Spot[at] && !Skin.Crease[at]) {
                sum += std::fabs(HighPass(Skin.Clean, x, y));
                ++count;
            }
        }
    return sum / count;
}

class TRetouchWorkflowTest : public DrawToolTest {
protected:
    // Presses keys on the main window as the user does, the window active.
    static void Press(Qt::Key Key, Qt::KeyboardModifiers Modifiers) {
        QApplication::setActiveWindow(MainForm);
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
        QTest::keyClick(MainForm, Key, Modifiers);
    }
    // Saves through File > Save As into Name in the filter row Row. A dialog
    // the save should not ask (the JPEG quality of a lossless save) fails the
    // test and is closed, instead of hanging it.
    void SaveAs(const std::string& Name, int Row) {
        QObject watch;
        QTimer::singleShot(3000, &watch, [] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "unexpected dialog " << dialog->metaObject()->className();
                dialog->close();
            }
        });
        ChooseFileNext(QString::fromStdString(PathOf(Name)), Row);
        Editor().SaveAsMenuItem->trigger();
    }
};

TEST_F(TRetouchWorkflowTest, LensOverASpotUndoRedoSaveAsJpegAndPngAndReopen) {
    // A portrait-like JPEG: skin with a dark spot and a crease.
    const TSkin skin = MakeSkin(320, 240);
    const std::vector<uint8_t> original = EncodeJpeg(ToTestPicture(skin.Blemished), {});
    WriteBytes(PathOf("portrait.jpg"), original);

    // File > Open.
    ChooseFileNext(QString::fromStdString(PathOf("portrait.jpg")));
    Editor().OpenMenuItem->trigger();
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->FileName, PathOf("portrait.jpg"));
    RunEventLoop(10);
    ASSERT_EQ(View()->CompareZoom(1, 1), 0); // it fits the window
    const TKvPixelBuffer opened = Current();
    EXPECT_GT(Depth(skin, skin.Spot, opened), 20);

    // The lens, from its button on the tool panel.
    Idle();
    QToolButton* button = ToolPanelModule->Toolbar->ButtonFor(SoftFocusLensTool->Button);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    Idle();
    EXPECT_EQ(Editor().ActiveTool, SoftFocusLensTool);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(SoftFocusLensTool->Frame->SizeTrackBar->isEnabled());

    // One stroke across the spot at (100, 70) with the lens's size, 25.
    ASSERT_EQ(SoftFocusLensTool->BrushSize, 25);
    std::vector<TKvPoint> path;
    for (int x = 88; x <= 112; x += 3)
        path.push_back({x, 70});
    Stroke(path);
    Idle();
    ASSERT_EQ(Document()->History().Count(), 1);
    const TKvPixelBuffer edited = Current();
    const double ripple = MeanRipple(skin, {70, 45, 130, 95});
    EXPECT_LE(Depth(skin, skin.Spot, edited), 2 * ripple) << "ripple " << ripple;
    // Only the painted area changed.
    const TKvRect changed = ChangedArea(opened, edited);
    ASSERT_FALSE(changed.IsEmpty());
    // The spot's pixels that stand out (its outermost one, at (104, 70), is
    // only half as dark as its middle and may stay).
    const TKvRect stroke{88 - 12, 70 - 12, 112 + 13, 70 + 13}, spot{96, 66, 104, 75};
    EXPECT_EQ(IntersectRect(stroke, changed), changed) << changed;
    EXPECT_EQ(IntersectRect(changed, spot), spot) << changed;
    EXPECT_TRUE(Editor().UndoMenuItem->isEnabled());
    EXPECT_FALSE(Editor().RedoMenuItem->isEnabled());

    // Ctrl+Z gives back the picture as opened, exactly; Edit > Redo the stroke.
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), opened));
    Idle();
    EXPECT_FALSE(Editor().UndoMenuItem->isEnabled());
    ASSERT_TRUE(Editor().RedoMenuItem->isEnabled());
    Editor().RedoMenuItem->trigger();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), edited));
    EXPECT_FALSE(Document()->Saved);

    // Save as JPEG (losslessly: no quality asked) and as PNG.
    SaveAs("retouched", JpegRow);
    ASSERT_TRUE(FileExists(PathOf("retouched.jpg")));
    EXPECT_TRUE(Document()->Saved);
    SaveAs("retouched", PngRow);
    ASSERT_TRUE(FileExists(PathOf("retouched.png")));
    EXPECT_EQ(Document()->FileName, PathOf("retouched.png"));

    // The PNG holds the retouched picture exactly.
    ASSERT_TRUE(Editor().OpenFile(PathOf("retouched.png")));
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), edited));

    // The JPEG keeps the coefficients of every MCU the stroke did not touch...
    const TCoefficients before = ReadCoefficients(original);
    const TCoefficients after = ReadCoefficients(ReadBytes(PathOf("retouched.jpg")));
    ASSERT_EQ(after.Width, 320);
    ASSERT_EQ(after.Height, 240);
    ASSERT_EQ(after.Components.size(), before.Components.size());
    const TKvRect touched{changed.Left / Mcu, changed.Top / Mcu, (changed.Right - 1) / Mcu + 1,
                          (changed.Bottom - 1) / Mcu + 1};
    int kept = 0;
    for (std::size_t c = 0; c < before.Components.size(); ++c) {
        const TCoefficients::TComponent& b = before.Components[c];
        const TCoefficients::TComponent& a = after.Components[c];
        ASSERT_EQ(a.Quant, b.Quant);
        ASSERT_EQ(a.BlocksAcross, b.BlocksAcross);
        ASSERT_EQ(a.BlocksDown, b.BlocksDown);
        for (int by = 0; by < b.BlocksDown; ++by)
            for (int bx = 0; bx < b.BlocksAcross; ++bx) {
                // Blocks of this component per MCU: H across, V down.
                if (touched.Contains(bx / b.H, by / b.V))
                    continue;
                EXPECT_EQ(std::memcmp(a.Block(bx, by), b.Block(bx, by), 64 * sizeof(int16_t)), 0)
                    << "component " << c << ", block " << bx << "," << by;
                ++kept;
            }
    }
    EXPECT_GT(kept, 0);

    // ... and shows the retouched area within JPEG's tolerance.
    ASSERT_TRUE(Editor().OpenFile(PathOf("retouched.jpg")));
    const TKvPixels reopened = Document()->ImagePixels();
    double squares = 0;
    int worst = 0, count = 0;
    for (int y = touched.Top * Mcu; y < touched.Bottom * Mcu; ++y)
        for (int x = touched.Left * Mcu; x < touched.Right * Mcu; ++x) {
            const TKvPixel p = PixelAt(reopened, x, y), q = PixelAt(edited, x, y);
            for (const int d : {p.R - q.R, p.G - q.G, p.B - q.B}) {
                squares += d * d;
                worst = std::max(worst, std::abs(d));
                ++count;
            }
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squares / count, 1e-9));
    EXPECT_GE(psnr, 38.0);
    EXPECT_LE(worst, 16);
    EXPECT_LE(Depth(skin, skin.Spot, reopened), 2 * ripple + 2);
}

} // namespace
