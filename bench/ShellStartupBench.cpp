// Start-up of the program: from starting the process to the first idle pass
// with the main window shown (offscreen platform, no settings file), and the
// whole life of a start that quits at that idle pass. Each iteration starts a
// fresh process (this program in its child role, which runs the program entry
// exactly as main does), so nothing is warm but the system's file cache.
//
// For scale, the same spawn-and-wait measures GIMP's batch start and quit
// (gimp -i -b '(gimp-quit 0)') when GIMP is installed (bench/shell-gimp.sh
// installs it).
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/Model.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* ChildRole = "--startup-child";

// The child: the program entry, with an idle handler that reports the first
// idle pass on standard output and closes the main window.
struct TFirstIdle {
    bool Seen = false;
    void Idle() {
        if (Seen || !MainForm || !MainForm->isVisible())
            return;
        Seen = true;
        std::fputc('!', stdout);
        std::fflush(stdout);
        MainForm->close();
    }
};

int RunChild(int argc, char** argv) {
    TKvApplication application;
    application.Initialize(argc, argv);
    application.CreateForm<TModule>(Model);
    TFirstIdle firstIdle;
    application.AddIdleHandler(MakeMethod<&TFirstIdle::Idle>(&firstIdle));
    return application.Run();
}

struct TTimes {
    double FirstByte = 0; // seconds until the child wrote to its output
    double Exit = 0;      // seconds until it ended
    bool Ok = false;
};

// Starts Argv with Env added to the environment and times it.
TTimes Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env) {
    std::vector<std::string> environment = Env;
    for (char** e = environ; *e; ++e) {
        bool overridden = false;
        for (const std::string& mine : Env)
            overridden |= std::strncmp(*e, mine.c_str(), mine.find('=') + 1) == 0;
        if (!overridden)
            environment.emplace_back(*e);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : Argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    TTimes times;
    if (pipe(out) != 0)
        return times;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return times;
    }
    char byte = 0;
    const bool wrote = read(out[0], &byte, 1) == 1;
    times.FirstByte =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (read(out[0], &byte, 1) > 0) {
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    times.Exit = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!wrote)
        times.FirstByte = times.Exit;
    return times;
}

std::string SelfPath;
std::string Scratch;

std::vector<std::string> QuietEnvironment() {
    return {"QT_QPA_PLATFORM=offscreen", "HOME=" + Scratch, "XDG_CONFIG_HOME=" + Scratch + "/cfg",
            "XDG_RUNTIME_DIR=" + Scratch};
}

void BM_StartupToFirstIdle(benchmark::State& State) {
    double wholeRuns = 0;
    for (auto _ : State) {
        // No settings file: every start is a first start.
        std::system(("rm -rf '" + Scratch + "/cfg'").c_str());
        const TTimes times = Spawn({SelfPath, ChildRole}, QuietEnvironment());
        if (!times.Ok) {
            State.SkipWithError("the program did not start and quit cleanly");
            break;
        }
        State.SetIterationTime(times.FirstByte);
        wholeRuns += times.Exit;
    }
    // Start, first idle pass, closing, saving the settings and ending.
    if (State.iterations() > 0)
        State.counters["whole_run_ms"] = wholeRuns * 1000 / static_cast<double>(State.iterations());
}
BENCHMARK(BM_StartupToFirstIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GimpBatchStartAndQuit(benchmark::State& State) {
    if (std::system("command -v gimp >/dev/null 2>&1") != 0) {
        State.SkipWithError("gimp is not installed (bench/shell-gimp.sh installs it)");
        return;
    }
    for (auto _ : State) {
        const TTimes times = Spawn({"gimp", "-i", "-b", "(gimp-quit 0)"}, QuietEnvironment());
        if (!times.Ok) {
            State.SkipWithError("gimp did not quit cleanly");
            break;
        }
        State.SetIterationTime(times.Exit);
    }
}
BENCHMARK(BM_GimpBatchStartAndQuit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], ChildRole) == 0)
        return RunChild(argc, argv);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    SelfPath = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : argv[0];
    char scratch[] = "/tmp/visella-startup-XXXXXX";
    if (!mkdtemp(scratch))
        return 1;
    Scratch = scratch;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + Scratch + "'").c_str());
    return 0;
}
