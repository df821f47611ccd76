#pragma once
// The help module: the program's own HTML pages in "Help/" beside the program
// (one folder per language, named as the language file: Help/English/,
// Help/Russian/, ...), shown in the program's help window, and the items of
// the Help menu.
//
// A help context is a number; a table maps each context to its page, and the
// tools' pages to the tools' demonstration names, so that F1 opens the page of
// the active tool:
//
//     HelpModule->ShowHelp(HelpContextGettingStarted);   // "Getting started"
//     HelpModule->ShowHelp(HelpModule->ActiveContext()); // what F1 does
//
// The Contents item owns the F1 shortcut (so no other action may take it):
// chosen from the menu it opens the contents; the F1 key opens the active
// tool's page, else the contents.

#include "shell/KvForms.h"
#include "shell/KvModule.h"

#include <QPointer>
#include <QString>
#include <string>
#include <vector>

class QAction;
class QTextBrowser;
class QToolBar;
class QUrl;

enum : int {
    HelpContextContents = 0,
    HelpContextGettingStarted = 20,
    HelpContextTechnicalSupport = 30,
    HelpContextOrderingInformation = 40,
    // The tools, in the order of the tool panel.
    HelpContextOriginalImage = 100,
    HelpContextSoftFocusLens = 101,
    HelpContextElastic = 102,
    HelpContextEyeColor = 103,
    HelpContextUndoBrush = 104,
    HelpContextBrightnessContrast = 105,
    HelpContextRotation = 106,
    HelpContextResize = 107,
    HelpContextCrop = 108,
    HelpContextText = 109,
};

struct TKvHelpTopic {
    int Context;
    // The page's file name inside a language folder.
    const char* Page;
    // The demonstration name of the tool the page is about; empty for none.
    const char* ToolName;
};

// Every context with its page; the first entry is the contents.
const std::vector<TKvHelpTopic>& HelpTopics();
// The topic of Context; the contents for a context the table does not hold.
const TKvHelpTopic& HelpTopicOf(int Context);
// The context of the tool with that demonstration name (any letter case); the
// contents when no page is about it.
int HelpContextOfTool(const std::string& ToolName);

// The help window: a top-level window over the main window with back, forward
// and contents buttons, the page's title in its caption, and the page. Links
// between pages are followed; links to the web or to mail go to the desktop's
// programs. A page that is not there shows a message saying so.
class TKvHelpWindow : public TKvFormT<QWidget> {
public:
    explicit TKvHelpWindow(QWidget* Parent);

    void Localize() override;
    void UpdateControls() override;

    // Shows File (a local path); the message page when it is not a readable file.
    void ShowFile(const std::string& File);
    // The file shown, or the one whose absence the message reports.
    const std::string& CurrentFile() const { return FCurrentFile; }
    // Whether the message page stands in for a missing page.
    bool ShowsMessage() const { return FShowsMessage; }

    QToolBar* Toolbar = nullptr;
    QAction* BackAction = nullptr;
    QAction* ForwardAction = nullptr;
    QAction* HomeAction = nullptr;
    QTextBrowser* Browser = nullptr;

private:
    void LinkClicked(const QUrl& Url);
    void ShowMessage(const std::string& File);
    void UpdateCaption();

    std::string FCurrentFile;
    bool FShowsMessage = false;
};

class TKvHelp : public TKvModule {
    Q_OBJECT
public:
    TKvHelp();
    ~TKvHelp() override;

    void Localize() override;
    // Settings: ShowGettingStarted.
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;
    // When ShowGettingStarted is set, a deferred call opens "Getting started"
    // once the main window shows, and clears the flag.
    void Initialize() override;

    // Opens the help window (one, reused) on the page of Context and brings it
    // to the front.
    void ShowHelp(int Context);
    // The context F1 opens: the active tool's, else the contents.
    int ActiveContext() const;

    // The folder of the current language's pages (HelpFolder + the language
    // file's name + '/'), English when the current language has none.
    std::string LanguageFolder() const;
    // The full path of Context's page in the current language.
    std::string PageFile(int Context) const;

    // The help folder ("Help/" beside the program, else the installed share
    // folder), with a trailing '/'; the composition root sets it.
    std::string HelpFolder;
    // Opens "Getting started" at the next start; true until it has been shown,
    // kept in the settings.
    bool ShowGettingStarted = true;

    QAction* ContentsMenuItem = nullptr;
    QAction* ContentsMenuSeparator = nullptr;
    QAction* GettingStartedMenuItem = nullptr;
    QAction* TechnicalSupportMenuItem = nullptr;
    QAction* HelpMenuSeparator = nullptr;
    QAction* OrderingInformationMenuItem = nullptr;
    // The help window once opened; the main window owns it.
    QPointer<TKvHelpWindow> Window;

protected:
    // The F1 key on the Contents item opens the active context instead.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ShowGettingStartedPage();
};

// The help module, from its creation to its destruction.
extern TKvHelp* HelpModule;
