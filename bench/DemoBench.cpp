// One tick of a demonstration's playback on the whole program (offscreen), as
// the 10 ms timer runs it on the GUI thread: the pointer moved along a curved
// drag over a 3000 x 2000 picture with the soft-focus lens, the mouse event
// sent to the view and handled by the tool there; then the same with the
// repaint that follows, and a hover move without a button.
#include "ProgramBenchSupport.h"
#include "demo/KvDemoPlayback.h"
#include "image/KvJpegTransform.h"
#include "tools/retouch/KvSoftFocusLensTool.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr int PictureW = 3000, PictureH = 2000;

struct TProgram : TBenchProgram {
    TProgram() {
        Start(PictureW, PictureH);
        GraphicsEditor->ActiveView()->SetZoom(1, 1);
        GraphicsEditor->ActiveView()->CenterOn({PictureW / 2, PictureH / 2});
        GraphicsEditor->SetActiveTool(SoftFocusLensTool);
        QApplication::processEvents();
        Playback.Clock = [this] { return Time; };
    }
    // A move over about 500 x 300 picture pixels around the centre at the
    // default speed, the button held when Drag. Each tick advances the clock
    // by 10 ms, as the timer does, so the pointer moves about 2.5 pixels a
    // tick on average and one move lasts about 230 ticks.
    void Begin(bool Drag) {
        const int x0 = PictureW / 2 - 250, y0 = PictureH / 2 - 150;
        const std::string from = std::to_string(x0) + ", " + std::to_string(y0);
        const std::string to = std::to_string(x0 + 500) + ", " + std::to_string(y0 + 300);
        TKvDemoScript script;
        script.LoadFromBytes("[Script]\nMouseTo Image, " + from + "\n" +
                             (Drag ? "MouseDown\n" : "") + "MouseCurvedMove Image, " + to +
                             "\nMouseUp\n");
        Playback.SetScript(script);
        Playback.Play(0);
        while (Playback.CurrentLine < (Drag ? 2 : 1) && Playback.Tick())
            Time += 10;
    }
    void Step(benchmark::State& State, bool Drag) {
        if (Playback.CurrentLine != (Drag ? 2 : 1) || !Playback.IsPlaying()) {
            State.PauseTiming();
            while (Playback.Tick())
                Time += 10;
            QApplication::processEvents();
            Begin(Drag);
            State.ResumeTiming();
        }
        Time += 10;
        Playback.Tick();
    }

    TKvDemoPlayback Playback;
    int64_t Time = 0;
};

// A tick of a drag (the button held) or of a move without a button, alone or
// with the repaint that follows.
void BM_PlaybackTick(benchmark::State& State, bool Drag, bool Repaint) {
    TProgram p;
    p.Begin(Drag);
    for (auto _ : State) {
        p.Step(State, Drag);
        if (Repaint)
            QApplication::processEvents();
    }
}
BENCHMARK_CAPTURE(BM_PlaybackTick, Dragging, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlaybackTick, DraggingWithRepaint, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlaybackTick, HoveringWithRepaint, false, true)->Unit(benchmark::kMicrosecond);

} // namespace
