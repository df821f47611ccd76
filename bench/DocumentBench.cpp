// The document on a 24-megapixel photograph (6000 × 4000, JPEG quality 90),
// timed in the same run as the command-line tools that do the same work:
//   open into a ready document            vs  djpeg -outfile /dev/null
//   save after editing a 50 × 50 spot      vs  jpegtran -copy all
//   rotate right, then save                vs  jpegtran -rotate 90 -copy all
//   save as PNG / TIFF                     vs  vips copy (from vips' own format)
// and undo and redo of a 1000 × 1000 pixel record. After the run it prints
// each ratio and the resident memory per pixel after opening. Peers that are
// missing are skipped (bench/document-peers.sh installs them).

#include "editor/KvGraphicsDocument.h"
#include "image/KvGPUtils.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

double TimevalSeconds(const timeval& T) {
    return double(T.tv_sec) + double(T.tv_usec) * 1e-6;
}

// Processor time of this process so far (every thread, user and system).
double ProcessCpu() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
}

// Wall and processor time of the timed part of an iteration.
class TTimer {
public:
    TTimer() : FStart(std::chrono::steady_clock::now()), FCpu(ProcessCpu()) {}
    // Sets the iteration's manual time and adds the processor time to Cpu.
    void Stop(benchmark::State& State, double& Cpu) const {
        State.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count());
        Cpu += ProcessCpu() - FCpu;
    }

private:
    std::chrono::steady_clock::time_point FStart;
    double FCpu;
};

// The mean processor time per iteration in milliseconds, as a counter.
void ReportCpu(benchmark::State& State, double Cpu) {
    if (State.iterations() > 0)
        State.counters["cpu_ms"] = Cpu * 1000 / double(State.iterations());
}

// The scratch folder with the test photograph, made once.
struct TWorkspace {
    std::string Folder;
    std::string Jpeg, Vips;
    bool HaveVips = false;

    TWorkspace() {
        std::string pattern = (fs::temp_directory_path() / "visella-document-XXXXXX").string();
        Folder = mkdtemp(pattern.data()) ? pattern : "/tmp";
        Jpeg = Folder + "/photo.jpg";
        Vips = Folder + "/photo.v";
        MakePhotograph();
        HaveVips = Run({"vips", "copy", Jpeg, Vips}) >= 0;
    }
    ~TWorkspace() { fs::remove_all(Folder); }

    // Smooth light with fine texture, like skin under a lens: it compresses as
    // a photograph does (about 1.5 bits per pixel at quality 90).
    void MakePhotograph() {
        TKvPixelBuffer pixels(KvPixelFormat24, {0, 0, Width, Height});
        std::mt19937 random(7);
        std::uniform_int_distribution<int> grain(-6, 6);
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = pixels.PixelAt(0, y);
            for (int x = 0; x < Width; ++x) {
                const double light = 0.5 + 0.25 * std::sin(x * 0.0021) * std::cos(y * 0.0017) +
                                     0.15 * std::sin((x + y) * 0.013);
                const int base = static_cast<int>(light * 200) + grain(random);
                row[3 * x + 0] = static_cast<uint8_t>(std::clamp(base - 30, 0, 255));
                row[3 * x + 1] = static_cast<uint8_t>(std::clamp(base, 0, 255));
                row[3 * x + 2] = static_cast<uint8_t>(std::clamp(base + 25, 0, 255));
            }
        }
        std::string error;
        auto picture = TKvGPBitmap::FromPixels(Width, Height, pixels.LineSize, KvPixelFormat24,
                                               pixels.Bits, error);
        if (!picture || !picture->Save(Jpeg, TKvImageFormat::Jpeg, 90, error))
            std::fprintf(stderr, "cannot make the test photograph: %s\n", error.c_str());
    }

    // Runs a command (stdout and stderr to /dev/null) and answers its wall
    // time in seconds, or -1 when it could not run or failed; Cpu receives its
    // processor time (user and system).
    static double Run(const std::vector<std::string>& Arguments, double* Cpu = nullptr) {
        std::vector<char*> argv;
        for (const std::string& a : Arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        struct rusage usage {};
        if (spawned != 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (Cpu)
            *Cpu = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
        return wall;
    }
};

TWorkspace& Workspace() {
    static TWorkspace workspace;
    return workspace;
}

// Resident memory of this process in bytes.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Bytes of the in-memory files this process maps (the pixels' snapshot), whole:
// the resident figure counts only the pages a copy has touched.
double InMemoryFileBytes() {
    double bytes = 0;
    // The largest mapping of each in-memory file, by inode.
    std::map<unsigned long, std::pair<uintptr_t, std::size_t>> files;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/memfd:") == std::string::npos)
            continue;
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {}, device[16] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu", &start, &end, perms, &offset,
                        device, &inode) != 6 ||
            offset != 0)
            continue;
        auto& file = files[inode];
        if (end - start > file.second)
            file = {start, end - start};
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const auto& [inode, mapping] : files) {
        std::vector<unsigned char> resident((mapping.second + page - 1) / page);
        // For a file's mapping the system answers which of the file's pages exist.
        if (mincore(reinterpret_cast<void*>(mapping.first), mapping.second, resident.data()) == 0)
            for (unsigned char in : resident)
                bytes += (in & 1) ? static_cast<double>(page) : 0.0;
    }
    return bytes;
}

std::unique_ptr<TKvGraphicsDocument> OpenPhotograph() {
    TKvGraphicsFormats formats;
    auto document = std::make_unique<TKvGraphicsDocument>();
    int32_t format = 0;
    if (!formats.Load(*document, Workspace().Jpeg, format))
        return nullptr;
    return document;
}

void RunPeer(benchmark::State& State, const std::vector<std::string>& Command) {
    double cpu = 0;
    for (auto _ : State) {
        double used = 0;
        const double seconds = TWorkspace::Run(Command, &used);
        if (seconds < 0) {
            State.SkipWithError(("cannot run " + Command[0]).c_str());
            return;
        }
        State.SetIterationTime(seconds);
        cpu += used;
    }
    ReportCpu(State, cpu);
}

// ---------------------------------------------------------------------------

double ResidentPerPixel = 0;
double ResidentGrowthPerPixel = 0;
double InMemoryFilesPerPixel = 0;

void BM_OpenJpeg(benchmark::State& State) {
    Workspace();
    double cpu = 0;
    for (auto _ : State) {
        const double before = ResidentBytes();
        const TTimer timer;
        std::unique_ptr<TKvGraphicsDocument> document = OpenPhotograph();
        timer.Stop(State, cpu);
        if (!document) {
            State.SkipWithError("cannot open the photograph");
            return;
        }
        const double after = ResidentBytes();
        InMemoryFilesPerPixel = InMemoryFileBytes() / (double(Width) * Height);
        ResidentPerPixel = after / (double(Width) * Height);
        ResidentGrowthPerPixel = (after - before) / (double(Width) * Height);
    }
    State.counters["RSS/px"] = ResidentPerPixel;
    ReportCpu(State, cpu);
}

// The first change of every pixel after opening, as one operation: it makes
// the original and the backup (a snapshot of the picture), and bringing the
// backup up to date then copies each of the snapshot's pages as it writes it.
void BM_WholePictureChangeAfterOpen(benchmark::State& State) {
    double cpu = 0;
    for (auto _ : State) {
        std::unique_ptr<TKvGraphicsDocument> document = OpenPhotograph();
        if (!document) {
            State.SkipWithError("cannot open the photograph");
            return;
        }
        const TKvPixels pixels = document->ImagePixels();
        const TTimer timer;
        document->BeginOperation(nullptr);
        for (int y = 0; y < pixels.Height; ++y) {
            uint8_t* row = pixels.PixelAt(0, y);
            for (int x = 0; x < 3 * pixels.Width; ++x)
                row[x] = static_cast<uint8_t>(255 - row[x]);
        }
        document->AddDirtyRect(pixels.GetBounds());
        document->CommitOperation(nullptr);
        document->EndOperation(nullptr);
        timer.Stop(State, cpu);
        benchmark::DoNotOptimize(pixels.Bits[0]);
    }
    ReportCpu(State, cpu);
}

void BM_Peer_djpeg(benchmark::State& State) {
    RunPeer(State, {"djpeg", "-outfile", "/dev/null", Workspace().Jpeg});
}

void BM_SaveAfterSpotEdit(benchmark::State& State) {
    std::unique_ptr<TKvGraphicsDocument> document = OpenPhotograph();
    TKvGraphicsFormats formats;
    const std::string out = Workspace().Folder + "/spot.jpg";
    int spot = 0;
    double cpu = 0;
    for (auto _ : State) {
        // A new 50 × 50 spot each time, committed as the retouching tools do.
        const TKvRect rect{1000 + 60 * spot, 1000, 1050 + 60 * spot, 1050};
        ++spot;
        document->BeginOperation(nullptr);
        const TKvPixels pixels = document->ImagePixels();
        for (int y = rect.Top; y < rect.Bottom; ++y)
            std::memset(pixels.PixelAt(rect.Left, y), 200, 50 * 3);
        document->AddDirtyRect(rect);
        document->CommitOperation(nullptr);
        document->EndOperation(nullptr);
        const TTimer timer;
        if (!formats.Save(*document, out, KvFormatJpeg)) {
            State.SkipWithError(formats.LastError().c_str());
            return;
        }
        timer.Stop(State, cpu);
    }
    ReportCpu(State, cpu);
    State.counters["encoded MCUs"] =
        static_cast<double>(document->JpegTransform().LastEncodedMcus());
}

void BM_Peer_jpegtran_copy(benchmark::State& State) {
    RunPeer(State, {"jpegtran", "-copy", "all", "-outfile", Workspace().Folder + "/peer.jpg",
                    Workspace().Jpeg});
}

void BM_RotateRightThenSave(benchmark::State& State) {
    TKvGraphicsFormats formats;
    const std::string out = Workspace().Folder + "/rotated.jpg";
    double cpu = 0;
    for (auto _ : State) {
        State.PauseTiming();
        std::unique_ptr<TKvGraphicsDocument> document = OpenPhotograph();
        State.ResumeTiming();
        const TTimer timer;
        if (!document || !document->RotateRight() || !formats.Save(*document, out, KvFormatJpeg)) {
            State.SkipWithError("cannot rotate and save");
            return;
        }
        timer.Stop(State, cpu);
    }
    ReportCpu(State, cpu);
}

void BM_Peer_jpegtran_rotate(benchmark::State& State) {
    RunPeer(State, {"jpegtran", "-rotate", "90", "-copy", "all", "-outfile",
                    Workspace().Folder + "/peer-rotated.jpg", Workspace().Jpeg});
}

void SaveAs(benchmark::State& State, int32_t Format, const char* Name) {
    std::unique_ptr<TKvGraphicsDocument> document = OpenPhotograph();
    TKvGraphicsFormats formats;
    const std::string out = Workspace().Folder + "/" + Name;
    double cpu = 0;
    for (auto _ : State) {
        const TTimer timer;
        if (!document || !formats.Save(*document, out, Format)) {
            State.SkipWithError(formats.LastError().c_str());
            return;
        }
        timer.Stop(State, cpu);
    }
    ReportCpu(State, cpu);
}

void BM_SavePng(benchmark::State& State) {
    SaveAs(State, KvFormatPng, "photo.png");
}
void BM_SaveTiff(benchmark::State& State) {
    SaveAs(State, KvFormatTiff, "photo.tif");
}

void BM_Peer_vips_png(benchmark::State& State) {
    if (!Workspace().HaveVips)
        return State.SkipWithError("vips is missing");
    RunPeer(State, {"vips", "copy", Workspace().Vips, Workspace().Folder + "/peer.png"});
}

void BM_Peer_vips_tiff(benchmark::State& State) {
    if (!Workspace().HaveVips)
        return State.SkipWithError("vips is missing");
    RunPeer(State, {"vips", "copy", Workspace().Vips, Workspace().Folder + "/peer.tif"});
}

// Our TIFF files are LZW-compressed; vips writes uncompressed ones unless asked.
void BM_Peer_vips_tiff_lzw(benchmark::State& State) {
    if (!Workspace().HaveVips)
        return State.SkipWithError("vips is missing");
    RunPeer(State, {"vips", "tiffsave", Workspace().Vips, Workspace().Folder + "/peer-lzw.tif",
                    "--compression", "lzw"});
}

// Undo and redo of a 1000 × 1000 pixel record on a 6000 × 4000 picture.
void UndoRedo(benchmark::State& State, bool Redo) {
    TKvGraphicsDocument document;
    auto picture = std::make_unique<TKvLTBitmap>();
    picture->SetSize(Width, Height, KvPixelFormat24);
    document.AdoptPictures(std::move(picture), nullptr);
    document.BeginOperation(nullptr);
    const TKvRect rect{2000, 1500, 3000, 2500};
    const TKvPixels pixels = document.ImagePixels();
    for (int y = rect.Top; y < rect.Bottom; ++y)
        std::memset(pixels.PixelAt(rect.Left, y), 77, 1000 * 3);
    document.AddDirtyRect(rect);
    document.CommitOperation(nullptr);
    document.EndOperation(nullptr);
    for (auto _ : State) {
        if (Redo) {
            State.PauseTiming();
            document.UndoStep();
            State.ResumeTiming();
            document.RedoStep();
        } else {
            document.UndoStep();
            State.PauseTiming();
            document.RedoStep();
            State.ResumeTiming();
        }
    }
}

void BM_Undo1000x1000On24MP(benchmark::State& State) {
    UndoRedo(State, false);
}
void BM_Redo1000x1000On24MP(benchmark::State& State) {
    UndoRedo(State, true);
}

constexpr int Runs = 5;

BENCHMARK(BM_OpenJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Runs);
BENCHMARK(BM_WholePictureChangeAfterOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Runs);
BENCHMARK(BM_Peer_djpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Runs);
BENCHMARK(BM_SaveAfterSpotEdit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Runs);
BENCHMARK(BM_Peer_jpegtran_copy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Runs);
BENCHMARK(BM_RotateRightThenSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Runs);
BENCHMARK(BM_Peer_jpegtran_rotate)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Runs);
BENCHMARK(BM_SavePng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_vips_png)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveTiff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_vips_tiff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_vips_tiff_lzw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Undo1000x1000On24MP)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Redo1000x1000On24MP)->Unit(benchmark::kMillisecond)->Iterations(20);

// Keeps each benchmark's time per iteration (milliseconds) for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Wall and processor time per iteration in milliseconds, by benchmark name.
    std::map<std::string, std::pair<double, double>> Milliseconds;
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& run : Runs) {
            if (run.error_occurred)
                continue;
            const auto cpu = run.counters.find("cpu_ms");
            Milliseconds[run.benchmark_name()] = {
                run.GetAdjustedRealTime(), // every unit is ms
                cpu == run.counters.end() ? -1.0 : static_cast<double>(cpu->second)};
        }
        ConsoleReporter::ReportRuns(Runs);
    }
    // Ours / peer in wall and processor time, with the goal they are held to.
    void PrintRatio(const char* What, const std::string& Ours, const std::string& Peer,
                    const char* Goal) const {
        const auto a = Find(Ours), b = Find(Peer);
        if (a.first <= 0 || b.first <= 0) {
            std::printf("%-34s  (not measured)\n", What);
            return;
        }
        std::printf("%-34s wall %7.1f / %7.1f ms = %.2f, cpu %7.1f / %7.1f ms = %.2f (%s)\n", What,
                    a.first, b.first, a.first / b.first, a.second, b.second, a.second / b.second,
                    Goal);
    }
    std::pair<double, double> Find(const std::string& Prefix) const {
        for (const auto& [name, ms] : Milliseconds)
            if (name == Prefix || name.rfind(Prefix + "/", 0) == 0)
                return ms;
        return {-1, -1};
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (ours / peer):\n");
    // Processor time is what a busy machine shows: the goals hold it near the
    // peers'; bench/document-peers.sh also runs these with one core kept busy,
    // where the wall time is held to 1.2 times the peers'.
    const char* Busy = "goals: cpu 1.10, wall 1.20 with a core busy";
    reporter.PrintRatio("open / djpeg", "BM_OpenJpeg", "BM_Peer_djpeg", Busy);
    reporter.PrintRatio("spot save / jpegtran -copy all", "BM_SaveAfterSpotEdit",
                        "BM_Peer_jpegtran_copy", "limit: wall 1.10");
    reporter.PrintRatio("rotate+save / jpegtran -rotate 90", "BM_RotateRightThenSave",
                        "BM_Peer_jpegtran_rotate", Busy);
    reporter.PrintRatio("PNG save / vips", "BM_SavePng", "BM_Peer_vips_png", "limit: wall 1.00");
    reporter.PrintRatio("TIFF save / vips", "BM_SaveTiff", "BM_Peer_vips_tiff", "limit: wall 1.00");
    reporter.PrintRatio("TIFF save / vips (LZW, as ours)", "BM_SaveTiff", "BM_Peer_vips_tiff_lzw",
                        "limit: wall 1.00");
    if (ResidentPerPixel > 0)
        std::printf("resident after opening: %.2f bytes per pixel (%.2f grown by the open; "
                    "limit 4), and the snapshot's in-memory file %.2f\n",
                    ResidentPerPixel, ResidentGrowthPerPixel, InMemoryFilesPerPixel);
    if (reporter.Find("BM_Undo1000x1000On24MP").first > 0)
        std::printf("undo %.2f ms, redo %.2f ms (limit 10 ms each)\n",
                    reporter.Find("BM_Undo1000x1000On24MP").first,
                    reporter.Find("BM_Redo1000x1000On24MP").first);
    benchmark::Shutdown();
    return 0;
}
