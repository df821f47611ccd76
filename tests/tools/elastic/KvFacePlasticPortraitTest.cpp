// The elastic tool on a real portrait (tests/data/portraits/face.png, the
// astronaut photograph, public domain), driven through the view: a Bloat
// stroke enlarges an eye, a Warp stroke pulls a jaw line in. With
// VISELLA_SHOTS naming a folder, before/after crops are written there
// (elastic-eye.png, elastic-jaw.png: before on the left, after on the right,
// four times enlarged) for a look by eye.
#include "tools/retouch/DrawToolTestSupport.h"

#include "tools/elastic/KvFacePlasticTool.h"

#include <QImage>
#include <QPainter>
#include <cstdlib>

namespace {

int Luma(TKvPixel P) {
    return (P.R * 299 + P.G * 587 + P.B * 114) / 1000;
}

// Pixels darker than Threshold inside R.
int DarkPixels(const TKvPixels& P, const TKvRect& R, int Threshold) {
    int n = 0;
    for (int y = R.Top; y < R.Bottom; ++y)
        for (int x = R.Left; x < R.Right; ++x)
            n += Luma(PixelAt(P, x, y)) < Threshold;
    return n;
}

// On row Y, the rightmost pixel left of X0 that is skin (red well above blue).
int SkinEdge(const TKvPixels& P, int Y, int X0) {
    for (int x = X0; x > 0; --x) {
        const TKvPixel p = PixelAt(P, x, Y);
        if (p.R - p.B > 45)
            return x;
    }
    return -1;
}

QImage ToImage(const TKvPixels& P, const TKvRect& R) {
    QImage image(R.Width(), R.Height(), QImage::Format_RGB888);
    for (int y = R.Top; y < R.Bottom; ++y)
        for (int x = R.Left; x < R.Right; ++x) {
            const TKvPixel p = PixelAt(P, x, y);
            image.setPixel(x - R.Left, y - R.Top, qRgb(p.R, p.G, p.B));
        }
    return image;
}

// Before | after, four times enlarged, into VISELLA_SHOTS when it is set.
void SaveCrops(const TKvPixels& Before, const TKvPixels& After, const TKvRect& R,
               const char* Name) {
    const char* folder = std::getenv("VISELLA_SHOTS");
    if (!folder)
        return;
    const int s = 4;
    QImage sheet(R.Width() * s * 2 + 4, R.Height() * s, QImage::Format_RGB888);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(QRect(0, 0, R.Width() * s, R.Height() * s), ToImage(Before, R));
    painter.drawImage(QRect(R.Width() * s + 4, 0, R.Width() * s, R.Height() * s),
                      ToImage(After, R));
    painter.end();
    EXPECT_TRUE(sheet.save(QString::fromLocal8Bit(folder) + "/" + QString::fromLatin1(Name)));
}

class TFacePlasticPortraitTest : public DrawToolTest {
protected:
    void SetUp() override {
        DrawToolTest::SetUp();
        Face = LoadPortrait("face.png");
        ASSERT_EQ(Face.Width, 160);
        OpenPicture(Face);
        FacePlasticTool->Button->trigger();
        Idle();
    }
    TKvPixelBuffer Face;
};

// A Bloat stroke on the left eye, dragged 30 pixels away (three tenths of
// the full strength, a 1.4 times enlargement at the centre): the iris and
// pupil grow, nothing outside the brush changes, and OK keeps exactly that.
TEST_F(TFacePlasticPortraitTest, BloatEnlargesAnEye) {
    const TKvRect eye{45, 63, 70, 80};
    FacePlasticTool->SetBrushSize(36);
    FacePlasticTool->SetEffect(ElasticBloat);
    const int before = DarkPixels(Face, eye, 90);
    Stroke({{57, 71}, {67, 71}, {77, 71}, {87, 71}});
    const TKvPixelBuffer after = Current();
    const int grown = DarkPixels(after, eye, 90);
    EXPECT_GT(grown, before * 13 / 10) << before << " -> " << grown;
    EXPECT_LT(grown, before * 3) << before << " -> " << grown;
    const TKvRect brush{57 - 18, 71 - 18, 57 + 18, 71 + 18};
    for (int y = 0; y < Face.Height; ++y)
        for (int x = 0; x < Face.Width; ++x)
            if (!brush.Contains(x, y)) {
                ASSERT_EQ(PixelAt(after, x, y), PixelAt(Face, x, y)) << x << "," << y;
            }
    FacePlasticTool->ApplyEdit();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), after));
    SaveCrops(Face, after, {33, 51, 83, 91}, "elastic-eye.png");
}

// A Warp stroke pulls the right-hand jaw line in: the edge of the skin on
// the stroke's row moves left by most of the drag, less above and below.
TEST_F(TFacePlasticPortraitTest, WarpPullsAJawLineIn) {
    FacePlasticTool->SetBrushSize(60);
    FacePlasticTool->SetEffect(ElasticWarp);
    const int row = 122;
    const int edge = SkinEdge(Face, row, 150);
    ASSERT_GT(edge, 100);
    std::vector<TKvPoint> path;
    for (int x = edge + 4; x >= edge - 4; x -= 2)
        path.push_back({x, row});
    Stroke(path);
    const TKvPixelBuffer after = Current();
    const int moved = edge - SkinEdge(after, row, 150);
    EXPECT_GE(moved, 3);
    EXPECT_LE(moved, 8);
    // 20 rows away the brush is weaker: the edge moves less.
    const int aside = SkinEdge(Face, row + 20, 150) - SkinEdge(after, row + 20, 150);
    EXPECT_LT(aside, moved);
    // Outside the brush nothing changed.
    for (int y : {row - 40, row + 40})
        for (int x = 0; x < Face.Width; ++x)
            ASSERT_EQ(PixelAt(after, x, y), PixelAt(Face, x, y)) << x << "," << y;
    SaveCrops(Face, after, {90, 95, 150, 150}, "elastic-jaw.png");
}

} // namespace
