// The view: what a full repaint of a 1920 x 1080 client area costs when it
// shows a 6000 x 4000 picture at best fit (reduced, averaged), at 1:1 and at
// 4:1 (enlarged, nearest neighbour), and what scrolling by a line costs.
#include "editor/KvViewControls.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int ClientW = 1920, ClientH = 1080;
constexpr int PictureW = 6000, PictureH = 4000;

// Paints a picture the way the view's picture object does.
class TPictureObject : public TKvViewObject {
public:
    explicit TPictureObject(const TKvPixelBuffer& Picture) : FPicture(Picture) {
        Bounds = Picture.GetBounds();
        Flags = vofVisible | vofBody | vofPaints;
    }
    void PaintBody(TKvViewCanvas& Canvas) override {
        const TKvRect r = GetBodyRect(Canvas.MapMode);
        Canvas.StretchDraw(FPicture, Bounds, r);
        Canvas.ExcludeClipRect(r);
    }

private:
    const TKvPixelBuffer& FPicture;
};

struct TFixture {
    TFixture() : Picture(KvPixelFormat24, {0, 0, PictureW, PictureH}) {
        for (int y = 0; y < PictureH; ++y) {
            uint8_t* p = Picture.PixelAt(0, y);
            for (int x = 0; x < PictureW * 3; ++x)
                p[x] = static_cast<uint8_t>(x * 7 + y * 3);
        }
        View.AddObject(new TPictureObject(Picture));
        // The first size is a guess with 40 pixels to spare for frame and scroll bars; the client
        // area is only known once the window is shown and its events have been processed, and the
        // size is then corrected by the difference, e.g. a client of 1943 x 1063 makes the width
        // grow by 1920 - 1943 = -23.
        View.resize(ClientW + 40, ClientH + 40);
        View.show();
        QApplication::processEvents();
        View.resize(View.width() + ClientW - View.ClientWidth(),
                    View.height() + ClientH - View.ClientHeight());
        QApplication::processEvents();
    }
    void Zoom(int Numerator, int Denominator) {
        // Zoom is DeviceExtent over LogicalExtent in each axis. At 1080:4000 the 6000 x 4000
        // picture becomes 1620 x 1080, which fits the client.
        View.MapMode().DeviceExtent = {Numerator, Numerator};
        View.MapMode().LogicalExtent = {Denominator, Denominator};
        // The view is centred on the picture's middle so the 1:1 and 4:1 repaints show a fully
        // covered client area.
        View.CenterOn({PictureW / 2, PictureH / 2});
        QApplication::processEvents();
    }
    TKvPixelBuffer Picture;
    // View is declared after Picture, so it is destroyed first and never outlives the buffer its
    // picture object refers to.
    TKvScrollViewControl View;
};

TFixture& Fixture() {
    // The fixture is built once, on first use, and shared by every benchmark, so each one sets its
    // own zoom before timing.
    static TFixture fixture;
    return fixture;
}

void FullRepaint(benchmark::State& State, int Numerator, int Denominator) {
    TFixture& f = Fixture();
    f.Zoom(Numerator, Denominator);
    if (f.View.ClientWidth() != ClientW || f.View.ClientHeight() != ClientH)
        State.SkipWithError("the client area could not be sized");
    for (auto _ : State)
        f.View.viewport()->repaint();
    // One item is one client pixel per repaint.
    State.SetItemsProcessed(State.iterations() * ClientW * ClientH);
}

void BM_FullRepaintBestFit(benchmark::State& State) {
    FullRepaint(State, ClientH, PictureH); // 1080/4000: the whole picture fits
}
void BM_FullRepaintActualSize(benchmark::State& State) {
    FullRepaint(State, 1, 1);
}
void BM_FullRepaintZoom4(benchmark::State& State) {
    FullRepaint(State, 4, 1);
}

void BM_ScrollByLine(benchmark::State& State) {
    TFixture& f = Fixture();
    f.Zoom(1, 1);
    // The sign flips each pass, so the view moves down and back between two positions and never
    // reaches an edge of the picture.
    int step = 10;
    for (auto _ : State) {
        f.View.ScrollBy(0, step);
        f.View.viewport()->repaint(); // nothing but the uncovered strip is pending
        step = -step;
    }
}

// The picture alone, stretched into a 24-bit surface of the client's size.
void BM_StretchBestFit(benchmark::State& State) {
    TFixture& f = Fixture();
    QImage surface(ClientW, ClientH, QImage::Format_BGR888);
    // w = 6000 * 1080 / 4000 = 1620, so the picture is drawn at x 150 to 1770, centred like best
    // fit.
    const int w = PictureW * ClientH / PictureH;
    for (auto _ : State) {
        TKvViewCanvas canvas;
        canvas.BeginPaint(surface, QRect(0, 0, ClientW, ClientH), QRegion(0, 0, ClientW, ClientH));
        canvas.StretchDraw(f.Picture, f.Picture.GetBounds(),
                           {(ClientW - w) / 2, 0, (ClientW - w) / 2 + w, ClientH});
        canvas.EndPaint();
    }
}

BENCHMARK(BM_StretchBestFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaintBestFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaintActualSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaintZoom4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollByLine)->Unit(benchmark::kMillisecond);

} // namespace
