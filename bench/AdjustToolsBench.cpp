// The geometry tools on the whole program (offscreen) with a 24-megapixel
// picture (6000 x 4000) open: how long the rotate tool takes from being chosen
// to its preview painted, a resize to half size with its undo record, and a
// crop handle dragged over the picture at best fit in a 1920 x 1080 view.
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
#include "tools/adjust/KvCrop2Tool.h"
#include "tools/adjust/KvResizeTool.h"
#include "tools/adjust/KvRotateTool.h"

#include <QApplication>
#include <QMouseEvent>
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

// A crop rectangle shown over the picture at best fit in a 1920 x 1080 view,
// its right handle held by the left button.
struct TCropDrag : TProgram {
    TCropDrag() {
        TKvGraphicsView& view = *GraphicsEditor->ActiveView();
        QWidget* port = view.viewport();
        MainForm->resize(MainForm->width() + 1920 - port->width(),
                         MainForm->height() + 1080 - port->height());
        QApplication::processEvents();
        GraphicsEditor->FitView();
        GraphicsEditor->SetActiveTool(Crop2Tool);
        QApplication::processEvents();
        Press(Qt::LeftButton, {1000, 800});
        Move({5000, 3200}, Qt::LeftButton);
        Release({5000, 3200});
        Press(Qt::LeftButton, {5000, 2000}); // the right handle
        QApplication::processEvents();
    }
    bool Ready() const {
        const QWidget* port = GraphicsEditor->ActiveView()->viewport();
        const TKvCrop2ToolControl* control = Crop2Tool->ActiveControl();
        return port->width() == 1920 && port->height() == 1080 && control &&
               control->CropState == cropDragging && control->DragHit == hitRight;
    }
    static void Send(QEvent::Type Type, Qt::MouseButton Button, Qt::MouseButtons Buttons,
                     TKvPoint Picture) {
        SendViewMouse(Type, Picture, Button, Buttons);
    }
    static void Press(Qt::MouseButton Button, TKvPoint P) {
        Send(QEvent::MouseButtonPress, Button, Button, P);
    }
    static void Move(TKvPoint P, Qt::MouseButtons Buttons) {
        Send(QEvent::MouseMove, Qt::NoButton, Buttons, P);
    }
    static void Release(TKvPoint P) { Send(QEvent::MouseButtonRelease, Qt::LeftButton, {}, P); }
};

// One step of the drag and the repaint of what it changed, as the screen
// shows it: the right edge moves by 100 picture pixels (27 view pixels).
void BM_CropHandleDragStep(benchmark::State& State) {
    TCropDrag program;
    if (!program.Ready())
        State.SkipWithError("no crop handle held in a 1920 x 1080 view");
    int step = 0;
    for (auto _ : State) {
        TCropDrag::Move({5000 + (++step % 2) * 100, 2000}, Qt::LeftButton);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_CropHandleDragStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worst case: a step of the drag, then the whole 1920 x 1080 view
// repainted (the picture drawn at best fit, the bands darkened, the frame).
void BM_CropDragWholeViewRepaint(benchmark::State& State) {
    TCropDrag program;
    if (!program.Ready())
        State.SkipWithError("no crop handle held in a 1920 x 1080 view");
    QWidget* port = GraphicsEditor->ActiveView()->viewport();
    int step = 0;
    for (auto _ : State) {
        TCropDrag::Move({5000 + (++step % 2) * 100, 2000}, Qt::LeftButton);
        port->repaint();
    }
}
BENCHMARK(BM_CropDragWholeViewRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: the same whole view repainted with no crop rectangle shown.
void BM_WholeViewRepaintWithoutCrop(benchmark::State& State) {
    TCropDrag program;
    TCropDrag::Release({5000, 2000});
    Crop2Tool->CancelCrop();
    QApplication::processEvents();
    QWidget* port = GraphicsEditor->ActiveView()->viewport();
    for (auto _ : State)
        port->repaint();
}
BENCHMARK(BM_WholeViewRepaintWithoutCrop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
