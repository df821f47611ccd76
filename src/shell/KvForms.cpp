#include "shell/KvForms.h"

#include "dialogs/KvMessageBox.h"
#include "foundation/KvSDF.h"
#include "foundation/KvStreams.h"
#include "foundation/KvSystem.h"
#include "shell/KvQtUtils.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QProgressBar>
#include <QTranslator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

TKvApplication* Application = nullptr;
TProgressMeter* ProgressMeter = nullptr;

namespace {

// Settings files are small; a bigger file is damaged or not ours.
constexpr long long MaxSettingsFileSize = 16ll << 20;

// Reads the whole settings file into Bytes: Read, or Missing when there is no
// file, or Unreadable when something is there that cannot be read as a file
// (a folder, a pipe, a file without read permission, one too big to be ours).
TKvSettingsFileState ReadSettingsFile(const std::string& Name, std::vector<uint8_t>& Bytes) {
    Bytes.clear();
    // Not blocking: a named pipe must not wait for a writer.
    const int handle = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return errno == ENOENT ? TKvSettingsFileState::Missing : TKvSettingsFileState::Unreadable;
    struct stat st {};
    bool ok = fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxSettingsFileSize;
    uint8_t buffer[65536];
    while (ok) {
        const ssize_t n = ::read(handle, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        Bytes.insert(Bytes.end(), buffer, buffer + n);
        ok = static_cast<long long>(Bytes.size()) <= MaxSettingsFileSize;
    }
    ::close(handle);
    if (!ok) {
        Bytes.clear();
        return TKvSettingsFileState::Unreadable;
    }
    return TKvSettingsFileState::Read;
}

// Writes Bytes over the settings file Name, creating its folder first; the old
// file stays whole until the new one is complete (WriteFileReplacing).
bool ReplaceFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    if (!QDir().mkpath(QFileInfo(FromLocalPath(Name)).absolutePath()))
        return false;
    std::string error; // settings that cannot be written are skipped silently
    return WriteFileReplacing(Name, Bytes, error);
}

void ReportException(const char* Where) {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Visella: %s: %s\n", Where, e.what());
    } catch (...) {
        std::fprintf(stderr, "Visella: %s: unknown exception\n", Where);
    }
}

} // namespace

TKvApplication::TKvApplication() {
    Application = this;
}

TKvApplication::~TKvApplication() {
    QObject::disconnect(FIdleConnection);
    if (FFollowsLanguage)
        RemoveLanguageListener(MakeMethod<&TKvApplication::ApplyQtLanguage>(this));
    if (FQtTranslator)
        QCoreApplication::removeTranslator(FQtTranslator.get());
    FQtTranslator.reset();
    FPostedCalls.clear();
    while (!FComponents.empty()) {
        TKvComponent* component = FComponents.back();
        FComponents.pop_back();
        if (component == FMainFormComponent) {
            FMainForm = nullptr;
            FMainFormComponent = nullptr;
        }
        delete component;
    }
    FMainForm = nullptr;
    FQApplication.reset();
    if (Application == this)
        Application = nullptr;
}

void TKvApplication::Initialize(int& Argc, char** Argv) {
    if (!QCoreApplication::instance())
        FQApplication = std::make_unique<QApplication>(Argc, Argv);
    Initialize();
}

void TKvApplication::Initialize() {
    if (!FFollowsLanguage && QCoreApplication::instance()) {
        FFollowsLanguage = true;
        AddLanguageListener(MakeMethod<&TKvApplication::ApplyQtLanguage>(this));
    }
    if (FIdleConnection)
        return;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        FIdleConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                           [this] { DoIdle(); });
    }
}

void TKvApplication::ApplyQtLanguage() {
    const QLocale locale(ToQString(UILocaleName()));
    QLocale::setDefault(locale);
    if (FQtTranslator) {
        QCoreApplication::removeTranslator(FQtTranslator.get());
        FQtTranslator.reset();
    }
    // English is Qt's own language; any other without a translation stays English.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C)
        return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        FQtTranslator = std::move(translator);
}

void TKvApplication::Register(std::size_t Slot, TKvComponent* Component, QWidget* Widget) {
    FComponents[Slot] = Component;
    if (Widget && !FMainForm) {
        FMainForm = Widget;
        FMainFormComponent = Component;
    }
}

void TKvApplication::Unregister(std::size_t Slot) {
    FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(Slot));
}

void TKvApplication::SetTitle(const QString& Title) {
    FTitle = Title;
    if (OnTitleChange)
        OnTitleChange();
}

int TKvApplication::MessageBox(const QString& Text, const QString& Caption, unsigned Flags) {
    // The buttons the flags ask for, with the language's captions, and the
    // answer each gives.
    const QString ok = QLocalText(1, "OK"), cancel = QLocalText(2, "Cancel");
    const QString yes = QLocalText(3, "Yes"), no = QLocalText(4, "No");
    QStringList buttons;
    std::vector<int> answers;
    switch (Flags & 0x0F) {
    case MB_OKCANCEL:
        buttons = {ok, cancel};
        answers = {IDOK, IDCANCEL};
        break;
    case MB_YESNOCANCEL:
        buttons = {yes, no, cancel};
        answers = {IDYES, IDNO, IDCANCEL};
        break;
    case MB_YESNO:
        buttons = {yes, no};
        answers = {IDYES, IDNO};
        break;
    default:
        buttons = {ok};
        answers = {IDOK};
        break;
    }
    int icon = 0;
    switch (Flags & 0xF0) {
    case MB_ICONERROR:
        icon = KvIconError;
        break;
    case MB_ICONQUESTION:
        icon = KvIconQuestion;
        break;
    case MB_ICONWARNING:
        icon = KvIconWarning;
        break;
    case MB_ICONINFORMATION:
        icon = KvIconInformation;
        break;
    default:
        break;
    }
    QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : FMainForm;
    TKvMessageBox box(owner, Caption, Text, buttons, static_cast<int>(buttons.size()) - 1, {},
                      false, icon);
    // Closing the box from its frame answers its last button (Cancel or No),
    // and the only one when there is one.
    const int pressed = std::clamp(box.Execute(), 0, static_cast<int>(answers.size()) - 1);
    return answers[static_cast<std::size_t>(pressed)];
}

void TKvApplication::DoIdle() {
    // A handler that opens a nested event loop must not start another pass.
    if (FInIdle)
        return;
    FInIdle = true;
    try {
        FIdleHandlers.CallAll();
    } catch (...) {
        ReportException("idle pass");
    }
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
    // The call runs while it is still queued, so calls it posts wait for it
    // and are each announced by an event of their own.
    const std::function<void()> call = FPostedCalls.front();
    try {
        call();
    } catch (...) {
        ReportException("posted call");
    }
    FPostedCalls.pop_front();
    if (!FPostedCalls.empty() && FMainForm)
        QCoreApplication::postEvent(FMainForm, new QEvent(KvPostedCallEvent));
}

std::string TKvApplication::SettingsFileNameFor(const std::string& ProgramFile,
                                                const std::string& ConfigFolder) {
    if (ConfigFolder.empty())
        return ChangeFileExt(ProgramFile, ".cfg");
    const std::string name = ChangeFileExt(ExtractFileName(ProgramFile), "");
    return IncludeTrailingPathDelimiter(ConfigFolder) + name + "/" + name + ".cfg";
}

std::string TKvApplication::SettingsFileName() const {
    return SettingsFileNameFor(ProgramFileName(), ApplicationDataFolder());
}

void TKvApplication::LoadSettingsPass() {
    std::unique_ptr<TKvSDFReader> reader;
    std::vector<uint8_t> bytes;
    FSettingsFileState = ReadSettingsFile(SettingsFileName(), bytes);
    FDamagedSettings.clear();
    if (FSettingsFileState == TKvSettingsFileState::Read) {
        std::vector<uint8_t> copy = bytes;
        try {
            reader =
                std::make_unique<TKvSDFReader>(std::make_unique<TKvMemoryStream>(std::move(bytes)));
        } catch (...) {
            reader.reset();
        }
        // A damaged file is kept aside before the next save replaces it.
        if (!reader || reader->Damaged()) {
            FSettingsFileState = TKvSettingsFileState::Damaged;
            FDamagedSettings = std::move(copy);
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
            // The next module's lookups start from the top, also when this one
            // threw (or forgot to leave) inside its node.
            while (reader->CurrentNode())
                reader->LeaveNode();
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

bool TKvApplication::SaveSettingsPass() {
    std::vector<uint8_t> all;
    for (std::size_t i = 0; i < FComponents.size(); ++i) {
        auto* module = dynamic_cast<IKvModule*>(FComponents[i]);
        if (!module)
            continue;
        // Each module writes into a stream of its own, so one that fails half-way
        // leaves no unclosed node behind for the others.
        TKvMemoryStream stream;
        try {
            TKvSDFWriter writer(&stream, false);
            module->SaveSettings(writer);
        } catch (...) {
            continue;
        }
        all.insert(all.end(), stream.Bytes().begin(), stream.Bytes().end());
    }
    if (all.empty())
        return false;
    const std::string name = SettingsFileName();
    // What is there now: something that cannot be read (a folder, a pipe, a
    // file without read permission) is never overwritten.
    std::vector<uint8_t> now;
    const TKvSettingsFileState state = ReadSettingsFile(name, now);
    if (state == TKvSettingsFileState::Unreadable ||
        FSettingsFileState == TKvSettingsFileState::Unreadable)
        return false;
    if (FSettingsFileState == TKvSettingsFileState::Damaged &&
        state == TKvSettingsFileState::Read && now == FDamagedSettings) {
        std::string error;
        if (!WriteFileReplacing(name + ".bad", FDamagedSettings, error))
            return false; // the damaged file stays rather than be lost
    }
    return ReplaceFile(name, all);
}

void TKvApplication::MainFormClosed() {
    if (FRunning)
        QCoreApplication::quit();
}

int TKvApplication::Run() {
    LoadSettingsPass();
    StartPass();
    if (FMainForm) {
        FRunning = true;
        FMainForm->show();
        QCoreApplication::exec();
        FRunning = false;
    }
    SaveSettingsPass();
    return FExitCode;
}

void SetBoldFont(QWidget* Widget) {
    QFont font = Widget->font();
    font.setBold(true);
    Widget->setFont(font);
}

TKvFrame::TKvFrame(QWidget* Parent) : TKvFormT<QWidget>(Parent) {
    // The frames of the tools lie on top of each other in the tool panel: the
    // one in front covers the others wholly.
    setAutoFillBackground(true);
}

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
    // A bar whose maximum equals its minimum would show a busy animation.
    FBar->setRange(0, Count > 0 ? Count : 1);
    FBar->setValue(0);
}

void TProgressMeter::Step() {
    if (FBar && FBar->value() < FBar->maximum())
        FBar->setValue(FBar->value() + 1);
}
