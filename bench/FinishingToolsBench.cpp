// The brightness/contrast and text tools on the whole program (offscreen) with
// a 24-megapixel picture (6000 x 4000) open: a track bar change from the value
// set to the view repainted, the automatic measurement of the picture, a text
// rectangle of 1000 x 300 picture pixels at 1:1 moved by its inside and
// resized by its right handle (each step with its repaint), and a character
// typed into the memo until the preview is repainted.
#include "ProgramBenchSupport.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "image/KvJpegTransform.h"
#include "tools/adjust/KvBrightnessContrastTool.h"
#include "tools/adjust/KvToneCurve.h"
#include "tools/text/KvTextTool.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>

namespace {

constexpr int PictureW = 6000, PictureH = 4000;

struct TProgram : TBenchProgram {
    TProgram() { Start(PictureW, PictureH); }
};

// A change of the brightness track bar: the curve applied to all 24 MP from
// the before-image and the view repainted.
void BM_BrightnessTrackBarChange(benchmark::State& State) {
    TProgram program;
    GraphicsEditor->SetActiveTool(BrightnessContrastTool);
    BrightnessContrastTool->SetOptionsShown(true);
    QApplication::processEvents();
    QWidget* port = GraphicsEditor->ActiveView()->viewport();
    int step = 0;
    for (auto _ : State) {
        BrightnessContrastTool->SetBrightness(20 + (++step % 2));
        port->repaint();
    }
    BrightnessContrastTool->CancelButtonClick();
}
BENCHMARK(BM_BrightnessTrackBarChange)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// "Auto Correction"'s measurement of the 24 MP picture.
void BM_AutoCorrectionMeasure(benchmark::State& State) {
    TProgram program;
    const TKvPixels picture = GraphicsEditor->ActiveGraphicsDocument()->Backup();
    for (auto _ : State)
        benchmark::DoNotOptimize(MeasureAutoLevels(picture));
}
BENCHMARK(BM_AutoCorrectionMeasure)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A text rectangle of 1000 x 300 picture pixels shown at 1:1, held by the
// left button at Grip (its inside or its right handle).
struct TTextDrag : TProgram {
    explicit TTextDrag(TKvPoint Grip) {
        GraphicsEditor->ActiveView()->SetZoom(1, 1);
        GraphicsEditor->SetActiveTool(TextTool);
        TextTool->Frame->TextMemo->setPlainText(QStringLiteral("Yalta 1945"));
        QApplication::processEvents();
        Press({100, 100});
        Move({1100, 400});
        Release({1100, 400});
        Press(Grip);
        QApplication::processEvents();
    }
    ~TTextDrag() {
        Release({100, 100});
        TextTool->CancelOperation();
    }
    static void Send(QEvent::Type Type, Qt::MouseButton Button, Qt::MouseButtons Buttons,
                     TKvPoint Picture) {
        const TKvGraphicsView& view = *GraphicsEditor->ActiveView();
        QWidget* port = view.viewport();
        const QPoint p = view.WidgetPoint(view.MapMode().LogicalToDevice(Picture));
        QMouseEvent event(Type, p, port->mapToGlobal(p), Button, Buttons, Qt::NoModifier);
        QApplication::sendEvent(port, &event);
    }
    static void Press(TKvPoint P) {
        Send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, P);
    }
    static void Move(TKvPoint P) { Send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, P); }
    static void Release(TKvPoint P) {
        Send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, P);
    }
    static bool Dragging(int32_t Hit) {
        const TKvTextToolControl* control = TextTool->ActiveControl();
        return control && control->TextState == textDragging && control->DragHit == Hit &&
               control->TextRect == TKvRect{100, 100, 1100, 400};
    }
};

// One step of a move by the inside: the old preview wiped, the text blended at
// the new place, and what changed repainted.
void BM_TextRectangleMove(benchmark::State& State) {
    TTextDrag program({600, 250});
    if (!TTextDrag::Dragging(hitInside))
        State.SkipWithError("no text rectangle held by its inside");
    int step = 0;
    for (auto _ : State) {
        TTextDrag::Move({600 + (++step % 2) * 40, 250 + (step % 2) * 20});
        QApplication::processEvents();
    }
}
BENCHMARK(BM_TextRectangleMove)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One step of a resize by the right handle: the text stretched again as well.
void BM_TextRectangleResize(benchmark::State& State) {
    TTextDrag program({1099, 250});
    if (!TTextDrag::Dragging(hitRight))
        State.SkipWithError("no text rectangle held by its right handle");
    int step = 0;
    for (auto _ : State) {
        TTextDrag::Move({1099 + (++step % 2) * 40, 250});
        QApplication::processEvents();
    }
}
BENCHMARK(BM_TextRectangleResize)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A character typed into the memo: the text rendered at 32 pt, stretched to
// the 1000 x 300 rectangle, blended and repainted.
void BM_TextRetype(benchmark::State& State) {
    TTextDrag program({600, 250});
    TTextDrag::Release({600, 250});
    QApplication::processEvents();
    QPlainTextEdit* memo = TextTool->Frame->TextMemo;
    int step = 0;
    for (auto _ : State) {
        memo->setPlainText((++step % 2) ? QStringLiteral("Yalta 1946")
                                        : QStringLiteral("Yalta 1945"));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_TextRetype)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
