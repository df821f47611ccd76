#include "plugin/ExternalPhotoshopFilter.h"

#include "bridge/FileMapping.h"
#include "plugin/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* ErrorCaption = "Error";

void ShowError(TPIFilterRecord* Record, const std::string& Text) {
    TPhotoshopFilter::ShowMessage(Record->platformData, ErrorCaption, Text, PIMessageError);
}

void SleepMilliseconds(long Milliseconds) {
    timespec Time{0, Milliseconds * 1000000L};
    while (::nanosleep(&Time, &Time) != 0 && errno == EINTR) {
    }
}

// Writes "PSPF", the header and the rows of the host's input into the new file
// Path. Only Width × Planes bytes of each host row are read (a host's row
// distance may span pixels outside the rectangle); the rest of each file row
// stays zero.
bool WriteInput(const std::string& Path, const TPhotoshopDataInfo& Info, const uint8_t* Input) {
    const int64_t Size = int64_t{Info.RowBytes} * Info.Height;
    TFileMapping Mapping(Path, TFileMappingMode::OpenAlways);
    if (!Mapping.SetSize(ExchangePixelOffset + Size))
        return false;
    auto* View = static_cast<uint8_t*>(Mapping.MapView(0, 0, TFileMappingAccess::Write));
    if (!View)
        return false;
    EncodeExchangeHeader(Info, View);
    const auto RowLength = static_cast<std::size_t>(int64_t{Info.Width} * Info.Planes);
    for (int32_t y = 0; y < Info.Height; ++y)
        std::memcpy(View + ExchangePixelOffset + int64_t{y} * Info.RowBytes,
                    Input + int64_t{y} * Info.RowBytes, RowLength);
    return Mapping.UnmapView(View);
}

// Reads the returned exchange file Path into the host's output; the file is
// read, not mapped, so a file shortened meanwhile gives a short read and never
// a fault in the host.
TExchangeTransfer ReadOutput(const std::string& Path, const TPhotoshopDataInfo& Host,
                             uint8_t* Output) {
    TFileMapping File(Path, TFileMappingMode::OpenExistingReadOnly);
    if (!File.IsOpen())
        return TExchangeTransfer::NotExchangeFile;
    const int Handle = File.Handle();
    const auto ReadAt = [Handle](int64_t Offset, uint8_t* Buffer, std::size_t Count) {
        while (Count > 0) {
            const ssize_t Got = ::pread(Handle, Buffer, Count, static_cast<off_t>(Offset));
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got <= 0)
                return false;
            Buffer += Got;
            Offset += Got;
            Count -= static_cast<std::size_t>(Got);
        }
        return true;
    };
    return TransferExchangeData(ReadAt, File.GetSize(), Host, Output);
}

// Starts the program on the exchange file Path; the process id, or -1 with the
// system's error number in Error.
pid_t StartProgram(const std::string& Program, const std::string& Folder, const std::string& Path,
                   int& Error) {
    if (Program.empty()) {
        Error = ENOENT;
        return -1;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    if (!Folder.empty())
        posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
    std::string Argument0 = Program;
    std::string Argument1 = Path;
    char* Arguments[] = {Argument0.data(), Argument1.data(), nullptr};
    pid_t Process = -1;
    Error = ::posix_spawn(&Process, Program.c_str(), &Actions, nullptr, Arguments, environ);
    posix_spawn_file_actions_destroy(&Actions);
    return Error == 0 ? Process : -1;
}

// Waits for Process to end, calling the host's advanceState (with every
// rectangle empty) about every 10 ms so that the host stays responsive. True
// only when the program ended with status 0; a host that lets the system reap
// its children (the wait answers ECHILD) cannot know how the program ended, so
// that counts as no success.
bool WaitForProgram(TPIFilterRecord* Record, pid_t Process) {
    for (;;) {
        int Status = 0;
        const pid_t Done = ::waitpid(Process, &Status, WNOHANG);
        if (Done == Process)
            return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
        if (Done < 0 && errno != EINTR)
            return false;
        if (Done == 0) {
            if (Record->advanceState)
                Record->advanceState();
            SleepMilliseconds(10);
        }
    }
}

} // namespace

TExchangeTransfer TransferExchangeData(const TExchangeReadAt& ReadAt, int64_t Size,
                                       const TPhotoshopDataInfo& Host, uint8_t* Output) {
    uint8_t Head[ExchangePixelOffset];
    TPhotoshopDataInfo Info;
    if (Size < ExchangePixelOffset || !ReadAt(0, Head, sizeof Head) ||
        !DecodeExchangeHeader(Head, sizeof Head, Info))
        return TExchangeTransfer::NotExchangeFile;
    const int64_t PixelOffset = 4 + int64_t{Info.HeaderSize};
    if (Info.Width != Host.Width || Info.Height != Host.Height ||
        Info.ImageMode != Host.ImageMode || Info.HeaderSize < ExchangeHeaderSize ||
        Host.Planes < 3 || int64_t{Host.RowBytes} < int64_t{Host.Width} * Host.Planes ||
        CheckExchangeLayout(Info, PixelOffset, Size) != TExchangeStatus::Ok)
        return TExchangeTransfer::Mismatch;
    // Every row is read before the first is copied: a file that turns out
    // short leaves the host's pixels as they were.
    const auto FileRow = static_cast<std::size_t>(int64_t{Info.Width} * Info.Planes);
    std::vector<uint8_t> Rows(FileRow * static_cast<std::size_t>(Info.Height));
    for (int32_t y = 0; y < Info.Height; ++y)
        if (!ReadAt(PixelOffset + int64_t{y} * Info.RowBytes,
                    Rows.data() + FileRow * static_cast<std::size_t>(y), FileRow))
            return TExchangeTransfer::Mismatch;
    for (int32_t y = 0; y < Host.Height; ++y) {
        const uint8_t* Source = Rows.data() + FileRow * static_cast<std::size_t>(y);
        uint8_t* Target = Output + int64_t{y} * Host.RowBytes;
        if (Info.Planes == Host.Planes) {
            std::memcpy(Target, Source, FileRow);
        } else {
            for (int32_t x = 0; x < Host.Width; ++x) {
                std::memcpy(Target, Source, 3);
                Source += Info.Planes;
                Target += Host.Planes;
            }
        }
    }
    return TExchangeTransfer::Copied;
}

TExternalPhotoshopFilter::TExternalPhotoshopFilter(const std::string& ProgramPath,
                                                   const std::string& AboutText,
                                                   const std::string& AboutCaption) {
    SetProgramPath(ProgramPath);
    SetAboutText(AboutText);
    SetAboutCaption(AboutCaption);
}

void TExternalPhotoshopFilter::SetProgramPath(const std::string& Value) {
    FProgramPath = Value;
    if (FProgramFolder.empty()) {
        const std::size_t Slash = Value.rfind('/');
        if (Slash != std::string::npos)
            FProgramFolder = Value.substr(0, Slash);
    }
}

TPIResult TExternalPhotoshopFilter::Start(TPIFilterRecord* Record) {
    TPIResult Result = PIResultFailed;
    TPhotoshopDataInfo Input;
    const uint8_t* InputData = RequestInput(Record, Input);
    if (!InputData) {
        ShowError(Record, "Get image data error.");
        ClearRects(Record);
        return Result;
    }

    int Error = 0;
    const std::string Path = CreateTemporaryFile(TemporaryFolder(), "PSPF", Error);
    if (Path.empty() || !WriteInput(Path, Input, InputData)) {
        if (!Path.empty())
            ::unlink(Path.c_str());
        ShowError(Record, "Create temp file error.");
        ClearRects(Record);
        return Result;
    }
    // The input is in the file: the host may let go of it while the program runs.
    ClearRects(Record);

    const pid_t Process = StartProgram(FProgramPath, FProgramFolder, Path, Error);
    if (Process < 0) {
        ShowError(Record,
                  "Execute application \"" + FProgramPath + "\" error: " + std::to_string(Error));
    } else {
        Result = PIResultCancelled;
        if (WaitForProgram(Record, Process)) {
            TPhotoshopDataInfo Output;
            uint8_t* OutputData = RequestOutput(Record, Output);
            if (!OutputData) {
                ShowError(Record, "Get out image data error.");
            } else {
                switch (ReadOutput(Path, Output, OutputData)) {
                case TExchangeTransfer::Copied:
                    Result = PIResultOk;
                    break;
                case TExchangeTransfer::Mismatch:
                    ShowError(Record, "Transfer image data error.");
                    break;
                case TExchangeTransfer::NotExchangeFile:
                    break;
                }
            }
        }
    }
    ::unlink(Path.c_str());
    ClearRects(Record);
    return Result;
}
