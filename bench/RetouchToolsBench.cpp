// The drawing tools on the whole program (offscreen): what one dab along a
// stroke costs, with its share of repainting the view, for a brush of size 50
// whose dab blends the original picture back in through the stroke's mask (as
// the undo brush does), and for the soft-focus lens, whose dab only grows the
// painted area and its outline.
#include "ProgramBenchSupport.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/Model.h"
#include "tools/retouch/KvDrawTools.h"
#include "tools/retouch/KvSoftFocusLensTool.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int PictureW = 3000, PictureH = 2000;

// An undo-brush-like tool: the original picture blended over the backup by
// the stroke's maximum footprint.
class TBenchBrushTool : public TKvBrushTool {
public:
    TBenchBrushTool() {
        DemoName = "BenchBrush";
        AccumulateStroke = true;
        MaxBrushSize = 200;
        CreateButton(QStringLiteral("BenchBrush"));
        SetControlClass<TKvBrushToolControl>();
    }
    void ApplyDab(const TKvRect& R) override {
        for (int32_t y = R.Top; y < R.Bottom; ++y) {
            const uint8_t* w = StrokeMask.ValueAt(R.Left, y);
            const auto* before = reinterpret_cast<const TKvPixel*>(BackupPixels.PixelAt(R.Left, y));
            const auto* original =
                reinterpret_cast<const TKvPixel*>(OriginalPixels.PixelAt(R.Left, y));
            auto* to = reinterpret_cast<TKvPixel*>(ImagePixels.PixelAt(R.Left, y));
            for (int32_t i = 0; i < R.Width(); ++i)
                to[i] = BlendPixels(w[i], before[i], original[i]);
        }
    }
};

// The program composed as it starts, with a picture open at 1:1 in a view of
// about 1200 x 800 pixels.
struct TProgram : TBenchProgram {
    TProgram() {
        Start(PictureW, PictureH, [this] { App->CreateModule<TBenchBrushTool>(Brush); });
        View = GraphicsEditor->ActiveView();
        View->SetZoom(1, 1);
        View->CenterOn({PictureW / 2, PictureH / 2});
        QApplication::processEvents();
    }
    void Send(QEvent::Type Type, int X, int Y, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
        SendViewMouse(Type, {X, Y}, Button, Buttons);
    }

    TBenchBrushTool* Brush = nullptr;
    TKvGraphicsView* View = nullptr;
};

void Strokes(benchmark::State& State, TProgram& p, TKvDrawTool* Tool) {
    StrokeRows(State, Tool, PictureW / 2, PictureH / 2);
}

void BM_BrushDabWithRepaint(benchmark::State& State) {
    TProgram program;
    Strokes(State, program, program.Brush);
}
BENCHMARK(BM_BrushDabWithRepaint)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_LensDabWithOutline(benchmark::State& State) {
    TProgram program;
    Strokes(State, program, SoftFocusLensTool);
}
BENCHMARK(BM_LensDabWithOutline)->Arg(50)->Unit(benchmark::kMicrosecond);

// A fast stroke: each iteration one mouse event 200 pixels from the last,
// whose path the brush of size 50 fills with dabs 12 pixels apart, with the
// repaint that follows.
void BM_BrushFastJumpFilledIn(benchmark::State& State) {
    TProgram p;
    GraphicsEditor->SetActiveTool(p.Brush);
    p.Brush->SetBrushSize(50);
    const int x0 = PictureW / 2 - 100, y0 = PictureH / 2;
    p.Send(QEvent::MouseMove, x0, y0, Qt::NoButton, Qt::NoButton);
    p.Send(QEvent::MouseButtonPress, x0, y0, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    int step = 0;
    for (auto _ : State) {
        ++step;
        p.Send(QEvent::MouseMove, step % 2 ? x0 + 200 : x0, y0 + step % 7, Qt::NoButton,
               Qt::LeftButton);
        QApplication::processEvents();
    }
    p.Send(QEvent::MouseButtonRelease, x0, y0, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
}
BENCHMARK(BM_BrushFastJumpFilledIn)->Unit(benchmark::kMicrosecond);

// The mouse moving over the picture with no button held: the outline follows.
void BM_BrushOutlineFollowsTheMouse(benchmark::State& State) {
    TProgram p;
    GraphicsEditor->SetActiveTool(p.Brush);
    p.Brush->SetBrushSize(50);
    int step = 0;
    for (auto _ : State) {
        ++step;
        p.Send(QEvent::MouseMove, PictureW / 2 - 300 + step % 600, PictureH / 2, Qt::NoButton,
               Qt::NoButton);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_BrushOutlineFollowsTheMouse)->Unit(benchmark::kMicrosecond);

} // namespace
