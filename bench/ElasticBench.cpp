// The elastic tool on the whole program (offscreen) with a 24-megapixel
// picture (6000 x 4000): the first stroke's start, a Warp dab with its
// repaint at best fit, the release of a stroke over 512 x 512 pixels (the
// interpolation pass and the undo record), OK on an edit over 2000 x 2000
// pixels, and the memory the tool holds after Warp strokes over 1000 x 1000
// pixels; and the interpolation pass alone.
#include "ProgramBenchSupport.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "image/KvJpegTransform.h"
#include "tools/elastic/KvElastic.h"
#include "tools/elastic/KvFacePlasticTool.h"

#include <QApplication>
#include <QMouseEvent>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int PictureW = 6000, PictureH = 4000;

struct TProgram : TBenchProgram {
    explicit TProgram(bool BestFit = true) {
        Start(PictureW, PictureH);
        View = GraphicsEditor->ActiveView();
        if (BestFit)
            GraphicsEditor->BestFitCommand();
        else
            View->SetZoom(1, 1);
        GraphicsEditor->SetActiveTool(FacePlasticTool);
        QApplication::processEvents();
    }
    // A mouse event on the view at picture point (X, Y).
    void Send(QEvent::Type Type, int X, int Y, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
        SendMouse(View, Type, X, Y, Button, Buttons);
    }
    void Press(int X, int Y) {
        Send(QEvent::MouseMove, X, Y, Qt::NoButton, Qt::NoButton);
        Send(QEvent::MouseButtonPress, X, Y, Qt::LeftButton, Qt::LeftButton);
    }
    void Drag(int X, int Y) { Send(QEvent::MouseMove, X, Y, Qt::NoButton, Qt::LeftButton); }
    void Release(int X, int Y) {
        Send(QEvent::MouseButtonRelease, X, Y, Qt::LeftButton, Qt::NoButton);
    }
    // A stroke from (X0, Y) to (X1, Y) in mouse steps of Step pixels.
    void Stroke(int X0, int X1, int Y, int Step) {
        Press(X0, Y);
        for (int x = X0 + Step; x <= X1; x += Step)
            Drag(x, Y);
        Release(X1, Y);
    }

    TKvGraphicsView* View = nullptr;
};

// The process's resident memory in bytes.
double ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The first stroke's start: the press that opens an elastic edit on 24 MP
// (snapshot and fields set up) and paints the first dab, brush 200.
void BM_ElasticFirstStrokeStart(benchmark::State& State) {
    TProgram p;
    FacePlasticTool->SetBrushSize(200);
    for (auto _ : State) {
        p.Press(3000, 2000);
        State.PauseTiming();
        // A stroke that changed nothing ends the edit again.
        p.Release(3000, 2000);
        QApplication::processEvents();
        State.ResumeTiming();
    }
}
BENCHMARK(BM_ElasticFirstStrokeStart)->Unit(benchmark::kMillisecond);

// One Warp dab per mouse move of 3 pixels, with the view's repaint, the whole
// 24 MP picture shown (best fit).
void BM_ElasticWarpDabWithRepaint(benchmark::State& State) {
    TProgram p;
    FacePlasticTool->SetBrushSize(static_cast<int>(State.range(0)));
    p.Press(2000, 2000);
    QApplication::processEvents();
    int step = 0;
    for (auto _ : State) {
        ++step;
        const int along = step % 600;
        p.Drag(2000 + 3 * (step / 600 % 2 ? 600 - along : along), 2000 + step % 5);
        QApplication::processEvents();
    }
    // After the timed loop: the release is not counted.
    p.Release(2000, 2000);
    QApplication::processEvents();
}
BENCHMARK(BM_ElasticWarpDabWithRepaint)->Arg(200)->Arg(512)->Unit(benchmark::kMillisecond);

// The release of a Warp stroke whose area is 512 x 512 (a brush of 512 moved
// a few pixels): the interpolation pass over it and the stroke's undo record.
void BM_ElasticReleaseOf512Stroke(benchmark::State& State) {
    TProgram p;
    FacePlasticTool->SetBrushSize(512);
    int round = 0;
    for (auto _ : State) {
        State.PauseTiming();
        const int y = 600 + 100 * (round++ % 20);
        p.Press(2000, y);
        p.Drag(2004, y + 2);
        p.Drag(2008, y + 3);
        QApplication::processEvents();
        const TKvRect dirty = GraphicsEditor->ActiveGraphicsDocument()->DirtyRect();
        State.counters["area"] = static_cast<double>(dirty.Width()) * dirty.Height();
        State.ResumeTiming();
        p.Release(2008, y + 3);
    }
}
BENCHMARK(BM_ElasticReleaseOf512Stroke)->Unit(benchmark::kMillisecond);

// OK on an edit whose strokes covered 2000 x 2000 pixels: four Warp strokes
// of a brush of 512 across 2000 pixels, 512 apart.
void BM_ElasticOkOn2000Square(benchmark::State& State) {
    TProgram p;
    FacePlasticTool->SetBrushSize(512);
    for (auto _ : State) {
        State.PauseTiming();
        for (int row = 0; row < 4; ++row)
            p.Stroke(1256, 3000, 1256 + 512 * row, 48);
        QApplication::processEvents();
        const TKvRect changed = FacePlasticTool->ChangedRect;
        State.counters["width"] = changed.Width();
        State.counters["height"] = changed.Height();
        State.ResumeTiming();
        FacePlasticTool->ApplyEdit();
    }
}
BENCHMARK(BM_ElasticOkOn2000Square)->Iterations(4)->Unit(benchmark::kMillisecond);

// The memory the tool holds after Warp strokes of a brush of 200 over a
// 1000 x 1000 area of the 24 MP picture (five strokes 200 apart): the tiles
// of its fields and snapshot, the pixels of its strokes' undo records, and
// the growth of the process's resident memory.
void BM_ElasticMemoryAfter1000Square(benchmark::State& State) {
    for (auto _ : State) {
        TProgram p(false);
        FacePlasticTool->SetBrushSize(200);
        QApplication::processEvents();
        const double residentBefore = ResidentBytes();
        const std::size_t tilesBefore = ElasticTileBytes();
        for (int row = 0; row < 5; ++row)
            p.Stroke(2500, 3500, 1600 + 200 * row, 6);
        QApplication::processEvents();
        TKvGraphicsDocument& document = *GraphicsEditor->ActiveGraphicsDocument();
        double records = 0;
        for (int i = 0; i < document.History().Count(); ++i)
            if (const auto* s =
                    dynamic_cast<const TKvSkewingCommandState*>(document.History().States(i)))
                records += 2.0 * 3 * s->Rect.Width() * s->Rect.Height();
        const double tiles = static_cast<double>(ElasticTileBytes() - tilesBefore);
        State.counters["strokes"] = document.History().Count();
        State.counters["tiles_MB"] = tiles / 1e6;
        State.counters["record_pixels_MB"] = records / 1e6;
        State.counters["total_MB"] = (tiles + records) / 1e6;
        State.counters["rss_growth_MB"] = (ResidentBytes() - residentBefore) / 1e6;
        State.counters["changed_w"] = FacePlasticTool->ChangedRect.Width();
        State.counters["changed_h"] = FacePlasticTool->ChangedRect.Height();
    }
}
BENCHMARK(BM_ElasticMemoryAfter1000Square)->Iterations(1)->Unit(benchmark::kMillisecond);

// The interpolation pass alone over 512 x 512 pixels, every one displaced
// by a fraction of a pixel (the most work per pixel).
void BM_ElasticInterpolate512(benchmark::State& State) {
    TKvPixelBuffer image(KvPixelFormat24, {0, 0, 1024, 1024});
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024 * 3; ++x)
            image.PixelAt(0, y)[x] = static_cast<uint8_t>(x * 7 + y * 3);
    TKvDisplacementField field;
    field.Reset(1024, 1024);
    TKvElasticSnapshot snapshot;
    snapshot.Reset(image);
    const TKvRect area{256, 256, 768, 768};
    snapshot.Capture(area);
    field.Prepare(area);
    for (int y = area.Top; y < area.Bottom; ++y)
        for (int x = area.Left; x < area.Right; ++x)
            field.Writable(x, y) = TKvDelta{0.3f + (x % 7) * 0.5f, -0.4f - (y % 5) * 0.7f};
    const TKvElasticTarget target{field, snapshot, image};
    for (auto _ : State)
        ElasticInterpolate(target, area);
}
BENCHMARK(BM_ElasticInterpolate512)->Unit(benchmark::kMillisecond);

} // namespace
