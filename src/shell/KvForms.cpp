#include "shell/KvForms.h"

#include "foundation/KvSDF.h"
#include "foundation/KvStreams.h"
#include "foundation/KvSystem.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QProgressBar>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

TKvApplication* Application = nullptr;
TProgressMeter* ProgressMeter = nullptr;

namespace {

// Settings files are small; a bigger file is damaged or not ours.
constexpr std::uintmax_t MaxSettingsFileSize = 16u << 20;

bool ReadWholeFile(const std::string& Name, std::string& Bytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(Name, ec))
        return false;
    const std::uintmax_t size = std::filesystem::file_size(Name, ec);
    if (ec || size > MaxSettingsFileSize)
        return false;
    std::ifstream in(Name, std::ios::binary);
    if (!in)
        return false;
    Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes Bytes to a new file in Name's folder and renames it over Name, so the
// old file stays whole until the new one is complete.
bool ReplaceFile(const std::string& Name, const std::string& Bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(Name);
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return false;
    std::string pattern =
        (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < Bytes.size()) {
        const ssize_t n = write(fd, Bytes.data() + written, Bytes.size() - written);
        if (n < 0)
            ok = errno == EINTR;
        else
            written += static_cast<std::size_t>(n);
    }
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(pattern.c_str(), Name.c_str()) == 0;
    if (!ok)
        unlink(pattern.c_str());
    return ok;
}

} // namespace

TKvApplication::TKvApplication() {
    Application = this;
}

TKvApplication::~TKvApplication() {
    QObject::disconnect(FIdleConnection);
    FPostedCalls.clear();
    while (!FComponents.empty()) {
        TKvComponent* component = FComponents.back();
        FComponents.pop_back();
        if (component == FMainForm)
            FMainForm = nullptr;
        delete component;
    }
    if (Application == this)
        Application = nullptr;
}

void TKvApplication::Initialize() {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        FIdleConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                           [this] { DoIdle(); });
    }
}

void TKvApplication::Register(std::size_t Slot, TKvComponent* Component, QWidget* Widget) {
    FComponents[Slot] = Component;
    if (Widget && !FMainForm)
        FMainForm = Widget;
}

void TKvApplication::SetTitle(const QString& Title) {
    FTitle = Title;
    if (OnTitleChange)
        OnTitleChange();
}

void TKvApplication::DoIdle() {
    // A handler that opens a nested event loop must not start another pass.
    if (FInIdle)
        return;
    FInIdle = true;
    FIdleHandlers.CallAll();
    FInIdle = false;
}

void TKvApplication::PostCall(std::function<void()> Call) {
    if (!FMainForm || !Call)
        return;
    FPostedCalls.push_back(std::move(Call));
    if (FPostedCalls.size() == 1)
        QCoreApplication::postEvent(FMainForm, new QEvent(KvPostedCallEvent));
}

void TKvApplication::RunPostedCall() {
    if (FPostedCalls.empty())
        return;
    // The call runs while it is still queued, so calls it posts wait for it.
    const std::function<void()> call = FPostedCalls.front();
    try {
        call();
    } catch (...) {
        FPostedCalls.pop_front();
        if (!FPostedCalls.empty() && FMainForm)
            QCoreApplication::postEvent(FMainForm, new QEvent(KvPostedCallEvent));
        throw;
    }
    FPostedCalls.pop_front();
    if (!FPostedCalls.empty() && FMainForm)
        QCoreApplication::postEvent(FMainForm, new QEvent(KvPostedCallEvent));
}

std::string TKvApplication::SettingsFileNameFor(const std::string& ProgramFile,
                                                const std::string& ConfigFolder) {
    namespace fs = std::filesystem;
    const fs::path program(ProgramFile);
    if (!ConfigFolder.empty()) {
        const std::string stem = program.stem().string();
        return (fs::path(ConfigFolder) / stem / (stem + ".cfg")).string();
    }
    fs::path name = program;
    name.replace_extension(".cfg");
    return name.string();
}

std::string TKvApplication::SettingsFileName() const {
    std::string folder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        folder = xdg;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.config";
    return SettingsFileNameFor(ProgramFileName(), folder);
}

void TKvApplication::LoadSettingsPass() {
    std::unique_ptr<TKvSDFReader> reader;
    std::string bytes;
    if (ReadWholeFile(SettingsFileName(), bytes)) {
        try {
            auto stream = std::make_unique<TKvMemoryStream>();
            stream->Write(bytes.data(), bytes.size());
            stream->Seek(0, TKvSeekOrigin::Begin);
            reader = std::make_unique<TKvSDFReader>(std::move(stream));
        } catch (...) {
            reader.reset();
        }
    }
    // Components made during the pass (by an Initialize) are visited too.
    for (std::size_t i = 0; i < FComponents.size(); ++i) {
        auto* module = dynamic_cast<IKvModule*>(FComponents[i]);
        if (!module)
            continue;
        if (reader) {
            try {
                module->LoadSettings(*reader);
            } catch (...) {
                // A module that fails to read keeps its defaults.
            }
            // The next module's lookups start from the top, wherever this one left off.
            reader->LeaveAllNodes();
        }
        module->Initialize();
    }
}

void TKvApplication::StartPass() {
    for (std::size_t i = 0; i < FComponents.size(); ++i) {
        if (auto* module = dynamic_cast<IKvModule*>(FComponents[i]))
            module->Start();
    }
}

void TKvApplication::SaveSettingsPass() {
    std::string all;
    for (TKvComponent* component : FComponents) {
        auto* module = dynamic_cast<IKvModule*>(component);
        if (!module)
            continue;
        // Each module writes into a stream of its own, so one that fails half-way
        // leaves no unclosed node behind for the others.
        auto* stream = new TKvMemoryStream();
        TKvSDFWriter writer(stream, true);
        try {
            module->SaveSettings(writer);
        } catch (...) {
            continue;
        }
        all.append(reinterpret_cast<const char*>(stream->Memory()), stream->Size());
    }
    if (!all.empty())
        ReplaceFile(SettingsFileName(), all);
}

int TKvApplication::Run() {
    LoadSettingsPass();
    StartPass();
    if (FMainForm) {
        FMainForm->show();
        QCoreApplication::exec();
    }
    SaveSettingsPass();
    return FExitCode;
}

TKvFrame::TKvFrame(QWidget* Parent) : TKvFormT<QWidget>(Parent) {}

void TKvFrame::Initialize() {
    TKvFormT<QWidget>::Initialize();
    FControlsEnabled = true;
}

void TKvFrame::SetControlsEnabled(bool Value) {
    if (Value == FControlsEnabled)
        return;
    for (QWidget* child : findChildren<QWidget*>())
        child->setEnabled(Value);
    FControlsEnabled = Value;
}

void TProgressMeter::Start(int Count) {
    if (!FBar)
        return;
    FBar->setMaximum(Count);
    FBar->setValue(0);
}

void TProgressMeter::Step() {
    if (FBar)
        FBar->setValue(FBar->value() + 1);
}
