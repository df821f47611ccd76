// The geometry tools on the whole program (offscreen) with a 24-megapixel
// picture (6000 x 4000) open: how long the rotate tool takes from being chosen
// to its preview painted, and a resize to half size with its undo record.
#include "ProgramBenchSupport.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "editor/KvScrollTool.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/Model.h"
#include "tools/adjust/KvResizeTool.h"
#include "tools/adjust/KvRotateTool.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int PictureW = 6000, PictureH = 4000;

struct TProgram : TBenchProgram {
    TProgram() { Start(PictureW, PictureH); }
};

// From choosing the rotate tool (in the preview mode) to its preview painted.
void BM_RotatePreviewWhenShown(benchmark::State& State) {
    TProgram program;
    for (auto _ : State) {
        State.PauseTiming();
        GraphicsEditor->SetActiveTool(ScrollTool);
        QApplication::processEvents();
        State.ResumeTiming();
        GraphicsEditor->SetActiveTool(RotateTool);
        RotateTool->Frame->ThumbnailView->repaint();
        benchmark::DoNotOptimize(RotateTool->Frame->Preview.get());
    }
}
BENCHMARK(BM_RotatePreviewWhenShown)->Unit(benchmark::kMillisecond)->UseRealTime();

// OK of the resize tool for half the size: the pictures kept for undo, both
// resized, the record pushed. Undo (not timed) brings the full size back.
void BM_ResizeToHalf(benchmark::State& State) {
    TProgram program;
    GraphicsEditor->SetActiveTool(ResizeTool);
    QApplication::processEvents();
    for (auto _ : State) {
        ResizeTool->SetNewWidth(PictureW / 2);
        if (!ResizeTool->PerformResize())
            State.SkipWithError("the resize failed");
        State.PauseTiming();
        GraphicsEditor->ActiveGraphicsDocument()->UndoStep();
        State.ResumeTiming();
    }
}
BENCHMARK(BM_ResizeToHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of it that is the document's resize: both pictures resampled (the
// original shares the new picture while the two are alike), the backup made.
// The replaced pictures are put back (not timed) as undo does.
void BM_DocumentResizeToHalf(benchmark::State& State) {
    TProgram program;
    TKvGraphicsDocument& document = *GraphicsEditor->ActiveGraphicsDocument();
    for (auto _ : State) {
        TKvReplacedImages replaced;
        document.Resize(PictureW / 2, PictureH / 2, true, true, &replaced);
        State.PauseTiming();
        document.RestoreImages(replaced);
        State.ResumeTiming();
    }
}
BENCHMARK(BM_DocumentResizeToHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
