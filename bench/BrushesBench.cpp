// The undo brush, the eye colour tool and the original image on the whole
// program (offscreen): one dab along a stroke with its share of repainting
// the view on a 24-megapixel picture; showing the original (O pressed) and
// returning, each with the repaint of a 1920 x 1080 view; the palette plane
// rendered, and one pick in it with the repaint of the plane and the swatch.
#include "ProgramBenchSupport.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "shell/KvMainForm.h"
#include "tools/makeup/KvEyeColorTool.h"
#include "tools/retouch/KvOriginalImageTool.h"
#include "tools/retouch/KvUndoBrushTool.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <benchmark/benchmark.h>

namespace {

struct TProgram : TBenchProgram {
    TProgram(int Width, int Height, int ViewWidth, int ViewHeight) {
        Start(Width, Height);
        View = GraphicsEditor->ActiveView();
        // The main window grows until the view's client area is as asked.
        const QSize client(View->ClientWidth(), View->ClientHeight());
        MainForm->resize(MainForm->size() + QSize(ViewWidth, ViewHeight) - client);
        QApplication::processEvents();
        View->SetZoom(1, 1);
        View->CenterOn({Width / 2, Height / 2});
        QApplication::processEvents();
    }
    TKvGraphicsView* View = nullptr;
};

constexpr int BigW = 6000, BigH = 4000; // 24 megapixels

// A stroke of Tool (the global reference, set once the program is made) at
// size State.range(0) on a 24-megapixel picture.
template <class T>
void Dabs(benchmark::State& State, T*& Tool) {
    TProgram p(BigW, BigH, 1200, 800);
    StrokeRows(State, Tool, BigW / 2, BigH / 2);
}

void BM_UndoBrushDab(benchmark::State& State) {
    Dabs(State, UndoBrushTool);
}
BENCHMARK(BM_UndoBrushDab)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// The eye colour brush goes up to size 100.
void BM_EyeColorDab(benchmark::State& State) {
    Dabs(State, EyeColorTool);
}
BENCHMARK(BM_EyeColorDab)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

// O pressed (the original shown) or released (back to the picture), with
// the repaint of a 1920 x 1080 view at 1:1.
void OriginalKey(benchmark::State& State, bool Press) {
    TProgram p(2400, 1600, 1920, 1080);
    GraphicsEditor->SetActiveTool(UndoBrushTool);
    State.counters["view_w"] = p.View->ClientWidth();
    State.counters["view_h"] = p.View->ClientHeight();
    auto press = [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier, QStringLiteral("o"));
        QApplication::sendEvent(p.View, &key);
        p.View->viewport()->repaint();
    };
    auto release = [&] {
        // What the view tells its controls once the release is surely no repeat.
        OriginalImageTool->HideOriginal();
        p.View->viewport()->repaint();
    };
    for (auto _ : State) {
        if (Press) {
            press();
            State.PauseTiming();
            release();
            State.ResumeTiming();
        } else {
            State.PauseTiming();
            press();
            State.ResumeTiming();
            release();
        }
    }
}

void BM_OriginalShow(benchmark::State& State) {
    OriginalKey(State, true);
}
BENCHMARK(BM_OriginalShow)->Unit(benchmark::kMicrosecond);

void BM_OriginalReturn(benchmark::State& State) {
    OriginalKey(State, false);
}
BENCHMARK(BM_OriginalReturn)->Unit(benchmark::kMicrosecond);

// The plane rendered anew (its value changes every time).
void BM_PaletteRender(benchmark::State& State) {
    TMakeUpPalette palette;
    int value = 0;
    for (auto _ : State) {
        value = (value + 1) % 256;
        palette.SetBrightness(value);
        benchmark::DoNotOptimize(palette.Bitmap.Bits);
    }
}
BENCHMARK(BM_PaletteRender)->Unit(benchmark::kMicrosecond);

// One mouse move with the button held over the plane: the pick, and the
// repaint of the plane and the swatch.
void BM_PalettePickFollowsTheMouse(benchmark::State& State) {
    TProgram p(640, 480, 600, 400);
    GraphicsEditor->SetActiveTool(EyeColorTool);
    TKvMousePaintBox* plane = EyeColorTool->Frame->PaletteTntPaintBox;
    QApplication::processEvents();
    int step = 0;
    for (auto _ : State) {
        ++step;
        const QPointF at(step % 256, (step / 256) % 256);
        QMouseEvent move(QEvent::MouseMove, at, plane->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(plane, &move);
        plane->repaint();
        EyeColorTool->Frame->ColorTntPaintBox->repaint();
    }
}
BENCHMARK(BM_PalettePickFollowsTheMouse)->Unit(benchmark::kMicrosecond);

} // namespace
