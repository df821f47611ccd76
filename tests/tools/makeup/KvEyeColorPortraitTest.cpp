// The eye colour tool on a real portrait (tests/data/portraits/face.png, the
// astronaut photograph): both irises recoloured blue through the real view
// and frame with mouse events, and the result measured against the picture:
// every pixel keeps its brightness within one level, the irises turn blue,
// nothing outside the strokes changes.
//
// With VISELLA_EYE_CROPS naming a folder, the eyes before and after are also
// written there enlarged 8 times.
#include "tools/retouch/DrawToolTestSupport.h"

#include "support/PictureFixtures.h"
#include "tools/makeup/KvEyeColorTool.h"

#include <QImage>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

namespace {

// Rect of Pixels enlarged Scale times, as a picture file.
void SaveCrop(const TKvPixels& Pixels, const TKvRect& Rect, int Scale, const QString& File) {
    QImage crop(Rect.Width() * Scale, Rect.Height() * Scale, QImage::Format_RGB888);
    for (int y = 0; y < crop.height(); ++y)
        for (int x = 0; x < crop.width(); ++x) {
            const TKvPixel p = PixelAt(Pixels, Rect.Left + x / Scale, Rect.Top + y / Scale);
            crop.setPixel(x, y, qRgb(p.R, p.G, p.B));
        }
    EXPECT_TRUE(crop.save(File)) << File.toStdString();
}

uint8_t MaxOf(TKvPixel P) {
    return std::max({P.R, P.G, P.B});
}

class TEyeColorPortraitTest : public DrawToolTest {};

TEST_F(TEyeColorPortraitTest, IrisesTurnBlueAndKeepTheirLight) {
    const TKvPixelBuffer face = LoadPortrait("face.png");
    ASSERT_EQ(face.Width, 160);
    Editor().SetActiveTool(EyeColorTool);
    OpenPicture(face);
    Idle();
    // The blue plane, light blue picked in it with the mouse.
    TKvMakeUpSurfaceFrame& frame = *EyeColorTool->Frame;
    QTest::mouseClick(frame.BlueTntSpeedButton, Qt::LeftButton);
    QTest::mousePress(frame.PaletteTntPaintBox, Qt::LeftButton, {}, QPoint(90, 160));
    QTest::mouseRelease(frame.PaletteTntPaintBox, Qt::LeftButton, {}, QPoint(90, 160));
    ASSERT_EQ(EyeColorTool->Palette.Color, MakePixel(90, 160, 255));
    EyeColorTool->SetBrushSize(8);
    // Each iris (about 7 pixels across) with a short stroke.
    const TKvPoint irises[] = {{58, 71}, {101, 73}};
    for (const TKvPoint& c : irises)
        Stroke({{c.X - 1, c.Y}, {c.X, c.Y}, {c.X + 1, c.Y}});
    EXPECT_EQ(Document()->History().Count(), 2);

    const TKvPixels after = Document()->ImagePixels();
    for (int y = 0; y < face.Height; ++y)
        for (int x = 0; x < face.Width; ++x) {
            const TKvPixel b = PixelAt(face, x, y), a = PixelAt(after, x, y);
            EXPECT_NEAR(MaxOf(a), MaxOf(b), 1) << x << "," << y;
            const bool nearIris = std::any_of(std::begin(irises), std::end(irises), [&](auto c) {
                return std::abs(x - c.X) <= 6 && std::abs(y - c.Y) <= 5;
            });
            if (!nearIris) {
                EXPECT_EQ(a, b) << x << "," << y;
            }
        }
    // The irises' pixels were brown (red strongest); now blue is, in the
    // picked proportion.
    for (const TKvPoint& c : irises)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const TKvPixel b = PixelAt(face, c.X + dx, c.Y + dy);
                const TKvPixel a = PixelAt(after, c.X + dx, c.Y + dy);
                EXPECT_GE(b.R, b.B);
                EXPECT_EQ(a.B, MaxOf(a));
                EXPECT_NEAR(a.R, a.B * 90.0 / 255, 1.5);
                EXPECT_NEAR(a.G, a.B * 160.0 / 255, 1.5);
            }

    if (const char* folder = std::getenv("VISELLA_EYE_CROPS")) {
        const QString at = QString::fromLocal8Bit(folder) + "/";
        const TKvRect eyes{42, 60, 118, 84};
        SaveCrop(face, eyes, 8, at + "eyes-before.png");
        SaveCrop(after, eyes, 8, at + "eyes-after.png");
    }
}

} // namespace
