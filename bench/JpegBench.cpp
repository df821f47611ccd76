// Lossless JPEG editing on a 6000 x 4000 quality-90 JPEG, timed in the same run
// as jpegtran doing the same work on the same file:
//   save after editing a 50 x 50 spot  vs  jpegtran -copy all
//   rotate right, then save            vs  jpegtran -rotate 90 -copy all
//     (also on the file with optimal Huffman tables)
//   open and copy the pixels           vs  djpeg (decoding to nowhere)
// jpegtran and djpeg come with the Debian package libjpeg-turbo-progs.

#include "image/KvJpegTransform.h"
#include "support/JpegFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int Width = 6000, Height = 4000;

// The file as cjpeg -quality 90 writes it (libjpeg's standard Huffman tables),
// and the same picture with optimal tables (cjpeg -optimize), which a save
// must count its symbols for.
struct TFixture {
    std::string In = TempPath("bench-in.jpg");
    std::string Optimized = TempPath("bench-optimized.jpg");
    std::string Out = TempPath("bench-out.jpg");
    std::string PeerOut = TempPath("bench-peer.jpg");
    std::size_t FileSize = 0;

    TFixture() {
        TJpegOptions Options;
        Options.Quality = 90;
        const TTestPicture Picture = MakeTestPicture(Width, Height);
        const auto Bytes = EncodeJpeg(Picture, Options);
        FileSize = Bytes.size();
        WriteBytes(In, Bytes);
        Options.Optimize = true;
        WriteBytes(Optimized, EncodeJpeg(Picture, Options));
    }
    ~TFixture() {
        std::remove(In.c_str());
        std::remove(Optimized.c_str());
        std::remove(Out.c_str());
        std::remove(PeerOut.c_str());
    }
};

TFixture& Fixture() {
    static TFixture F;
    return F;
}

// Runs a program without a shell and waits for it; false when it fails. Adds
// the program's processor time (user and system) to CpuSeconds.
bool Run(std::vector<std::string> Arguments, double& CpuSeconds) {
    std::vector<char*> Argv;
    for (std::string& A : Arguments)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    pid_t Pid = 0;
    if (posix_spawnp(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0)
        return false;
    int Status = 0;
    rusage Usage{};
    if (wait4(Pid, &Status, 0, &Usage) != Pid)
        return false;
    CpuSeconds += double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                  double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// The peer's processor time is reported as the counter cpu_ms (the CPU column
// of a peer shows only this process's waiting).
void RunPeer(benchmark::State& State, std::vector<std::string> Arguments) {
    double Cpu = 0;
    for (auto _ : State)
        if (!Run(Arguments, Cpu)) {
            State.SkipWithError("the peer program failed (is libjpeg-turbo-progs installed?)");
            break;
        }
    State.counters["cpu_ms"] = benchmark::Counter(Cpu * 1000, benchmark::Counter::kAvgIterations);
}

// Processor time of this process, all threads, in seconds.
double ProcessCpu() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
}

// Saves in a loop; reports the processor time of all threads as cpu_ms, to
// compare with the peers' (the CPU column counts the main thread only).
void SaveLoop(benchmark::State& State, TKvJpegTransform& Transform,
              const std::function<void()>& Before, const std::function<void()>& After) {
    double Cpu = 0;
    for (auto _ : State) {
        const double Start = ProcessCpu();
        Before();
        const bool Ok = Transform.Save(Fixture().Out, {});
        After();
        Cpu += ProcessCpu() - Start;
        if (!Ok) {
            State.SkipWithError(Transform.LastError().c_str());
            break;
        }
    }
    State.counters["cpu_ms"] = benchmark::Counter(Cpu * 1000, benchmark::Counter::kAvgIterations);
    State.counters["encoded_mcus"] = double(Transform.LastEncodedMcus());
}

// An opened document's pictures: the transform, the current picture and the
// original, as after opening.
struct TOpened {
    TKvJpegTransform Transform;
    TTestPicture Current, Original;
};

std::unique_ptr<TOpened> OpenDocument(const std::string& Path) {
    auto D = std::make_unique<TOpened>();
    if (!D->Transform.Open(Path))
        return nullptr;
    D->Current = TTestPicture{Width, Height, std::vector<uint8_t>(std::size_t(Width) * Height * 3)};
    if (!D->Transform.CopyPixels(D->Current.Pixels.data(), Width * 3))
        return nullptr;
    D->Original = D->Current;
    return D;
}

void Hand(TOpened& D) {
    D.Transform.SetRect(0, 0, D.Current.Width, D.Current.Height);
    D.Transform.TakePixels(D.Current.Pixels.data(), D.Current.Width * 3, D.Current.Width,
                           D.Current.Height);
    D.Transform.TakeOriginalPixels(D.Original.Pixels.data(), D.Original.Width * 3, D.Original.Width,
                                   D.Original.Height);
}

void BM_JpegtranCopyAll(benchmark::State& State) {
    RunPeer(State, {"jpegtran", "-copy", "all", "-outfile", Fixture().PeerOut, Fixture().In});
}

void BM_SaveAfterSpotEdit(benchmark::State& State) {
    auto D = OpenDocument(Fixture().In);
    if (!D) {
        State.SkipWithError("cannot open the test file");
        return;
    }
    for (int Y = 1900; Y < 1950; ++Y)
        for (int X = 2900; X < 2950; ++X)
            D->Current.Row(Y)[3 * X + 1] = uint8_t(D->Current.Row(Y)[3 * X + 1] / 2);
    Hand(*D);
    SaveLoop(
        State, D->Transform, [] {}, [] {});
    State.counters["file_bytes"] = double(Fixture().FileSize);
}

void BM_JpegtranRotate90(benchmark::State& State) {
    RunPeer(State, {"jpegtran", "-rotate", "90", "-copy", "all", "-outfile", Fixture().PeerOut,
                    Fixture().In});
}

void RotateRightThenSave(benchmark::State& State, const std::string& Path) {
    auto D = OpenDocument(Path);
    if (!D) {
        State.SkipWithError("cannot open the test file");
        return;
    }
    // The document turns its own pictures; that is not the transform's work.
    D->Current = RotatedRight(D->Current);
    D->Original = D->Current;
    SaveLoop(
        State, D->Transform,
        [&] {
            D->Transform.RotateRight();
            Hand(*D);
        },
        [&] { D->Transform.RotateLeft(); });
}

void BM_RotateRightThenSave(benchmark::State& State) {
    RotateRightThenSave(State, Fixture().In);
}

void BM_JpegtranRotate90Optimized(benchmark::State& State) {
    RunPeer(State, {"jpegtran", "-rotate", "90", "-copy", "all", "-outfile", Fixture().PeerOut,
                    Fixture().Optimized});
}

void BM_RotateRightThenSaveOptimized(benchmark::State& State) {
    RotateRightThenSave(State, Fixture().Optimized);
}

void BM_Djpeg(benchmark::State& State) {
    RunPeer(State, {"djpeg", "-outfile", "/dev/null", Fixture().In});
}

void BM_OpenAndCopyPixels(benchmark::State& State) {
    TTestPicture Picture{Width, Height, std::vector<uint8_t>(std::size_t(Width) * Height * 3)};
    TKvJpegTransform Transform;
    for (auto _ : State)
        if (!Transform.Open(Fixture().In) ||
            !Transform.CopyPixels(Picture.Pixels.data(), Width * 3)) {
            State.SkipWithError(Transform.LastError().c_str());
            break;
        }
    TKvJpegInfo Info;
    Transform.GetInfo(Info);
    // What the transform keeps between operations: the file's bytes.
    State.counters["held_bytes_per_pixel"] = double(Info.FileSize) / (double(Width) * Height);
}

} // namespace

BENCHMARK(BM_JpegtranCopyAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveAfterSpotEdit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegtranRotate90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateRightThenSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegtranRotate90Optimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateRightThenSaveOptimized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Djpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAndCopyPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
