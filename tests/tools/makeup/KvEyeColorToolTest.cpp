// The eye colour tool on the real program, driven through the view and its
// frame with mouse and key events: its place, its frame and defaults, tint
// painting, picking in the palette, sampling from the picture, settings.
#include "tools/retouch/DrawToolTestSupport.h"

#include "editor/KvGraphicsEditor.h"
#include "shell/KvToolPanel.h"
#include "shell/Model.h"
#include "support/PictureFixtures.h"
#include "tools/makeup/KvEyeColorTool.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <algorithm>

namespace {

uint8_t MaxOf(TKvPixel P) {
    return std::max({P.R, P.G, P.B});
}

class TEyeColorTest : public DrawToolTest {
protected:
    TKvEyeColorTool& Tool() { return *EyeColorTool; }
    TKvMakeUpSurfaceFrame& Frame() { return *EyeColorTool->Frame; }
    // Opens Picture with the eye colour tool active.
    void SetUpTool(const TKvPixels& Picture) {
        Editor().SetActiveTool(EyeColorTool);
        OpenPicture(Picture);
        Idle();
    }
    static TKvPixelBuffer Flat(int Width, int Height, TKvPixel P) {
        TKvPixelBuffer b(KvPixelFormat24, {0, 0, Width, Height});
        FillRect(b, b.GetBounds(), P);
        return b;
    }
    static void AltP() { QTest::keyClick(View(), Qt::Key_P, Qt::AltModifier); }
};

TEST_F(TEyeColorTest, ItsPlaceFrameAndDefaults) {
    ASSERT_NE(EyeColorTool, nullptr);
    EXPECT_EQ(Tool().DemoName, "EyeColor");
    EXPECT_EQ(ImageIndex(Tool().Button), 2);
    EXPECT_EQ(ImageListOf(Tool().Button), Model->ToolImages);
    EXPECT_EQ(Tool().Button->toolTip(), QStringLiteral("Eye Color"));
    EXPECT_EQ(Frame().TitleLabel->text(), QStringLiteral("Eye Color"));
    EXPECT_TRUE(Frame().TitleLabel->font().bold());
    EXPECT_EQ(Tool().Hardness, 191);
    EXPECT_EQ(Tool().Opacity, 255);
    EXPECT_EQ(Tool().MaxBrushSize, 100);
    EXPECT_EQ(Tool().BlendMode, 2);
    EXPECT_TRUE(Tool().Palette.Tint);
    EXPECT_EQ(Tool().Palette.Brightness, 255);
    EXPECT_EQ(Tool().Palette.Color, MakePixel(255, 128, 128));
    EXPECT_EQ(Frame().SizeTrackBar->maximum(), 100);
    EXPECT_EQ(Frame().SizeTrackBar->tickInterval(), 10);
    EXPECT_EQ(Frame().BrightnessTrackBar->value(), 255);
    for (QWidget* hidden : {static_cast<QWidget*>(Frame().OpacityTrackBar),
                            static_cast<QWidget*>(Frame().HardnessTrackBar),
                            static_cast<QWidget*>(Frame().TintTBXCheckBox)})
        EXPECT_FALSE(hidden->isVisibleTo(&Frame())) << hidden->objectName().toStdString();
    EXPECT_TRUE(Frame().RedTntSpeedButton->isChecked());
    EXPECT_EQ(Frame().GreenTntSpeedButton->text(), QStringLiteral("Green"));

    SetUpTool(Flat(40, 30, MakePixel(100, 100, 100)));
    EXPECT_TRUE(Tool().Button->isChecked());
    EXPECT_TRUE(Frame().PaletteTntPaintBox->isEnabled());
    // Tint mode: the brightness follows the picture, not the user.
    EXPECT_FALSE(Frame().BrightnessTrackBar->isEnabled());
    EXPECT_EQ(Frame().SizeLabel->text(), QStringLiteral("Size: 10"));
    EXPECT_EQ(Frame().BrightnessTBXLabel->text(), QStringLiteral("Brightness: 255"));
    // The whole plane shows in the panel.
    EXPECT_EQ(Frame().PaletteTntPaintBox->size(), QSize(256, 256));
    EXPECT_LE(Frame().PaletteTntPaintBox->mapTo(&Frame(), QPoint(256, 0)).x(), Frame().width());
    ExpectEveryButtonFits(&Frame(), QStringLiteral("EyeColor"));
}

// A fresh tool paints grey (100, 100, 100) as (100, 50, 50) where the brush
// weighs fully, and every touched pixel keeps its brightness.
TEST_F(TEyeColorTest, PaintingKeepsEachPixelsBrightnessAndTakesTheHue) {
    TKvPixelBuffer picture(KvPixelFormat24, {0, 0, 80, 60});
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            SetPixel(picture, x, y,
                     MakePixel(static_cast<uint8_t>(60 + x), 100, static_cast<uint8_t>(90 + y)));
    FillRect(picture, {30, 20, 50, 40}, MakePixel(100, 100, 100));
    SetUpTool(picture);
    Tool().SetBrushSize(21);
    Stroke({{40, 30}, {42, 31}});
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 40, 30), MakePixel(100, 50, 50));
    int changed = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            const TKvPixel before = PixelAt(picture, x, y);
            const TKvPixel after = PixelAt(Document()->ImagePixels(), x, y);
            EXPECT_NEAR(MaxOf(after), MaxOf(before), 1) << x << "," << y;
            changed += !(after == before);
        }
    EXPECT_GT(changed, 300);
    EXPECT_EQ(Document()->History().Count(), 1);
    // The right button never paints.
    const TKvPixelBuffer painted = Current();
    QTest::mousePress(View()->viewport(), Qt::RightButton, {}, At(10, 10));
    MoveTo(12, 12, Qt::RightButton);
    QTest::mouseRelease(View()->viewport(), Qt::RightButton, {}, At(12, 12));
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), painted));
    EXPECT_EQ(Document()->History().Count(), 1);
}

// Crossing a black place (a pupil) during a stroke does not blacken or
// shift the colour of what the stroke paints afterwards.
TEST_F(TEyeColorTest, CrossingBlackKeepsTheColour) {
    TKvPixelBuffer picture = Flat(90, 40, MakePixel(120, 120, 120));
    FillRect(picture, {0, 0, 30, 40}, MakePixel(0, 0, 0));
    SetUpTool(picture);
    Tool().SetBrushSize(11);
    Stroke({{15, 20}, {20, 20}, {40, 20}, {60, 20}, {75, 20}});
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 75, 20), MakePixel(120, 60, 60));
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 15, 20), MakePixel(0, 0, 0));
}

// A press and a drag in the plane pick its colour; the swatch shows it as an
// ellipse that fills its box, the status panels its numbers.
TEST_F(TEyeColorTest, PickingInThePaletteSetsTheColour) {
    SetUpTool(Flat(40, 30, MakePixel(90, 90, 90)));
    TKvMousePaintBox* plane = Frame().PaletteTntPaintBox;
    Record();
    QTest::mousePress(plane, Qt::LeftButton, {}, QPoint(10, 200));
    EXPECT_EQ(Tool().Palette.Point, (TKvPoint{10, 200}));
    QMouseEvent move(QEvent::MouseMove, QPointF(255, 0), plane->mapToGlobal(QPointF(255, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(plane, &move);
    QTest::mouseRelease(plane, Qt::LeftButton, {}, QPoint(255, 0));
    EXPECT_EQ(Tool().Palette.Point, (TKvPoint{255, 0}));
    EXPECT_EQ(Tool().Palette.Color, MakePixel(255, 255, 0));
    EXPECT_EQ(Sink.Lines.back(), "EyeColorPalette 255 ,0");
    EXPECT_EQ(GraphicsEditor->GStatusPanel->text(), QStringLiteral("255"));
    // The plane shows the colour under the point's cross-hair, inverted.
    const QImage shown = plane->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(100, 100)), QColor(255, 100, 100));
    const QImage swatch = Frame().ColorTntPaintBox->grab().toImage();
    for (const QPoint p : {QPoint(40, 20), QPoint(40, 37), QPoint(5, 20), QPoint(74, 20)})
        EXPECT_EQ(QColor(swatch.pixel(p)), QColor(255, 255, 0)) << p.x() << "," << p.y();
    EXPECT_NE(QColor(swatch.pixel(1, 1)), QColor(255, 255, 0));

    // Painting now uses it: grey becomes a yellow of the same brightness.
    Stroke({{20, 15}});
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 20, 15), MakePixel(90, 90, 0));
}

// Alt+P arms the selector for one stroke: the stroke samples the colour
// under the brush, changes no pixel and leaves no undo state.
TEST_F(TEyeColorTest, ASamplingStrokePicksTheColourAndChangesNothing) {
    TKvPixelBuffer picture = Flat(80, 40, MakePixel(150, 150, 150));
    FillRect(picture, {40, 0, 80, 40}, MakePixel(20, 60, 180));
    SetUpTool(picture);
    QTest::keyClick(View(), Qt::Key_P);
    EXPECT_FALSE(Tool().ColorSelectorActive); // P alone is nothing
    AltP();
    EXPECT_TRUE(Tool().ColorSelectorActive);
    EXPECT_TRUE(Frame().ColorSelectorTntSpeedButton->isChecked());
    AltP();
    EXPECT_FALSE(Tool().ColorSelectorActive);
    AltP();
    MoveTo(60, 20);
    int cursor = 0;
    ASSERT_TRUE(View()->DocumentView() != nullptr);
    auto* control = static_cast<TKvMakeUpSurfaceToolControl*>(Tool().Controls().at(0));
    ASSERT_TRUE(control->GetCursor(0, {0, 0}, cursor));
    EXPECT_EQ(cursor, EyedropperCursorIndex);

    Stroke({{60, 20}, {62, 22}});
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
    EXPECT_EQ(Document()->History().Count(), 0);
    EXPECT_FALSE(Tool().ColorSelectorActive);
    EXPECT_FALSE(Frame().ColorSelectorTntSpeedButton->isChecked());
    // Blue is the strongest: the blue plane, at brightness 255 in tint.
    EXPECT_EQ(Tool().Palette.Channel, 3);
    EXPECT_TRUE(Frame().BlueTntSpeedButton->isChecked());
    const TKvPixel c = Tool().Palette.Color;
    EXPECT_EQ(c.B, 255);
    EXPECT_NEAR(c.R, 20 * 255 / 180, 1);
    EXPECT_NEAR(c.G, 60 * 255 / 180, 1);
    // Painted with it, grey becomes that blue at its own brightness.
    Stroke({{10, 20}});
    const TKvPixel p = PixelAt(Document()->ImagePixels(), 10, 20);
    EXPECT_EQ(p.B, 150);
    EXPECT_NEAR(p.R, 150 * 20 / 180, 1);
    EXPECT_NEAR(p.G, 150 * 60 / 180, 1);

    // A sampling press off the picture does nothing at all.
    AltP();
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, At(200, 200));
    EXPECT_TRUE(Tool().ColorSelectorActive);
}

TEST_F(TEyeColorTest, ChannelButtonsSwitchThePlane) {
    SetUpTool(Flat(20, 20, MakePixel(9, 9, 9)));
    Record();
    QTest::mouseClick(Frame().GreenTntSpeedButton, Qt::LeftButton);
    EXPECT_EQ(Tool().Palette.Channel, 2);
    EXPECT_TRUE(Frame().GreenTntSpeedButton->isChecked());
    EXPECT_FALSE(Frame().RedTntSpeedButton->isChecked());
    // At (128, 128) of the green plane at full value.
    EXPECT_EQ(Tool().Palette.Color, MakePixel(128, 255, 128));
    EXPECT_EQ(Sink.Lines,
              (std::vector<std::string>{"MouseCurvedMove EyeColorGreen", "EyeColorGreen"}));
    // The mouse entering the brightness bar is recorded as a move to it.
    Sink.Lines.clear();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(Frame().BrightnessTrackBar, &enter);
    EXPECT_EQ(Sink.Lines, (std::vector<std::string>{"MouseCurvedMove EyeColorBrightness"}));
    TKvDemoScriptParams none;
    ASSERT_TRUE(DemonstrationModule->RunModuleCommand("EyeColorBlue", none));
    EXPECT_EQ(Tool().Palette.Channel, 3);
    TKvDemoScriptParams point;
    point.SetInteger(0, 0);
    point.SetInteger(1, 0);
    ASSERT_TRUE(DemonstrationModule->RunModuleCommand("EyeColorPalette", point));
    EXPECT_EQ(Tool().Palette.Color, MakePixel(0, 0, 255));
}

TEST_F(TEyeColorTest, SizeAndColourSurviveARestart) {
    Tool().SetBrushSize(33);
    Tool().Palette.SetColor(0, 0, 200);
    EXPECT_EQ(Tool().Palette.Channel, 3);
    EXPECT_EQ(Tool().Palette.Brightness, 255);
    EXPECT_EQ(Tool().Palette.Color, MakePixel(0, 0, 255));
    Tool().Palette.SetColor(30, 160, 90);
    const TKvPixel saved = Tool().Palette.Color;
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    EXPECT_EQ(Tool().BrushSize, 33);
    EXPECT_EQ(Tool().Palette.Color, saved);
    EXPECT_EQ(Tool().Palette.Channel, 2);
    EXPECT_TRUE(Frame().GreenTntSpeedButton->isChecked());
}

} // namespace
