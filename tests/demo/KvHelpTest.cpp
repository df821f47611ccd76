// The help module on the whole program (real widgets, offscreen): F1 and the
// Help menu open their pages in the current language, links between pages
// work, a missing page or folder gives a message, the first start opens
// "Getting started" once, and every shipped page and link is there.
#include "editor/EditorTestSupport.h"

#include "demo/KvDemonstration.h"
#include "demo/KvHelp.h"
#include "editor/KvGraphicsTool.h"
#include "foundation/KvSystem.h"
#include "shell/KvToolPanel.h"
#include "tools/retouch/KvSoftFocusLensTool.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <cstdlib>
#include <set>

namespace {

const QString SourceHelp = QStringLiteral(VISELLA_SOURCE_DIR "/data/Help");

struct TLanguageCase {
    uint16_t LangId;
    const char* Folder;
    const char* LensTitle;
    const char* Caption;
};

const TLanguageCase Languages[] = {
    {1033, "English", "Soft-focus lens", "Soft-focus lens - Visella Help"},
    {1049, "Russian", "Мягкий фокус", "Мягкий фокус - Справка Visella"},
};

// The help windows over the main window.
int HelpWindows() {
    return static_cast<int>(
        MainForm->findChildren<QWidget*>(QStringLiteral("HelpWindow"), Qt::FindDirectChildrenOnly)
            .size());
}

std::string FileName(const std::string& Path) {
    return ExtractFileName(Path);
}

// The whole screen, saved as Name.png in the folder VISELLA_SHOTS names (for a
// look by eye under a real X server); nothing without it.
void Shot(const QString& Name) {
    if (const char* folder = std::getenv("VISELLA_SHOTS"))
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(folder) + "/" +
                                                             Name + ".png");
}

class HelpTest : public EditorTest {
protected:
    void TearDown() override {
        SetUILanguage(1033);
        EditorTest::TearDown();
    }

    // F1 pressed in the main window, as the user presses it.
    static void PressF1() {
        MainForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
        QTest::keyClick(MainForm, Qt::Key_F1);
    }
    static TKvHelpWindow* Window() { return HelpModule->Window.data(); }
    // The file shown, relative to the help folder ("English/index.html").
    static std::string Shown() {
        const std::string& file = Window()->CurrentFile();
        const std::string& folder = HelpModule->HelpFolder;
        return file.starts_with(folder) ? file.substr(folder.size()) : file;
    }
    // Clicks the first link to Href on the page shown, as the user clicks it.
    static bool ClickLink(const QString& Href) {
        QTextBrowser* browser = Window()->Browser;
        for (QTextBlock block = browser->document()->begin(); block.isValid();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorHref() != Href)
                    continue;
                QTextCursor cursor(browser->document());
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                browser->ensureCursorVisible();
                browser->setTextCursor(cursor);
                browser->ensureCursorVisible();
                const QPoint at = browser->cursorRect(cursor).center();
                QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
                return true;
            }
        }
        return false;
    }
};

TEST_F(HelpTest, F1WithTheLensActiveOpensTheLensPageInTheCurrentLanguage) {
    for (const TLanguageCase& language : Languages) {
        SCOPED_TRACE(language.Folder);
        SetUILanguage(language.LangId);
        SoftFocusLensTool->Select();
        ASSERT_EQ(GraphicsEditor->ActiveTool, SoftFocusLensTool);
        ASSERT_NO_FATAL_FAILURE(PressF1());
        ASSERT_NE(Window(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
        EXPECT_EQ(Shown(), std::string(language.Folder) + "/soft-focus-lens.html");
        EXPECT_FALSE(Window()->ShowsMessage());
        EXPECT_EQ(Window()->Browser->documentTitle(), QString::fromUtf8(language.LensTitle));
        EXPECT_EQ(Window()->windowTitle(), QString::fromUtf8(language.Caption));
        // The page's own text came with it, not an empty document.
        EXPECT_TRUE(
            Window()->Browser->toPlainText().contains(QString::fromUtf8(language.LensTitle)));
        Idle();
        Shot(QStringLiteral("help-f1-lens-") + QString::fromLatin1(language.Folder));
        Window()->close();
    }
}

// Every tool (the nine of the panel and the original image, active while O is
// held) has a page of its own, which F1 opens while it is active.
TEST_F(HelpTest, F1OpensThePageOfEachActiveTool) {
    std::set<std::string> pages;
    int tools = 0;
    for (int i = 0; i < App->ComponentCount(); ++i) {
        auto* tool = dynamic_cast<TKvGraphicsTool*>(App->Components(i));
        if (!tool || tool == ScrollTool)
            continue;
        SCOPED_TRACE(tool->DemoName);
        ++tools;
        GraphicsEditor->SetActiveTool(tool);
        ASSERT_NO_FATAL_FAILURE(PressF1());
        ASSERT_NE(Window(), nullptr);
        const std::string page = HelpTopicOf(HelpContextOfTool(tool->DemoName)).Page;
        EXPECT_NE(page, "index.html");
        EXPECT_EQ(Shown(), "English/" + page);
        EXPECT_FALSE(Window()->ShowsMessage());
        pages.insert(page);
    }
    EXPECT_EQ(tools, 10);
    EXPECT_EQ(pages.size(), 10u);
    // Without an active tool F1 opens the contents.
    GraphicsEditor->SetActiveTool(nullptr);
    ASSERT_NO_FATAL_FAILURE(PressF1());
    EXPECT_EQ(Shown(), "English/index.html");
}

// One action owns F1 in the main window, so Qt never finds the key ambiguous.
TEST_F(HelpTest, OneActionOwnsF1) {
    int owners = 0;
    for (QAction* action : MainForm->findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts())
            owners += key == QKeySequence(Qt::Key_F1);
    EXPECT_EQ(owners, 1);
    EXPECT_EQ(HelpModule->ContentsMenuItem->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(HelpTest, EachHelpMenuItemOpensItsPage) {
    // The lens is active: choosing Contents from the menu still opens the contents.
    SoftFocusLensTool->Select();
    const struct {
        QAction* Item;
        const char* Page;
    } cases[] = {
        {HelpModule->ContentsMenuItem, "English/index.html"},
        {HelpModule->GettingStartedMenuItem, "English/getting-started.html"},
        {HelpModule->TechnicalSupportMenuItem, "English/technical-support.html"},
        {HelpModule->OrderingInformationMenuItem, "English/ordering-information.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Page);
        ASSERT_TRUE(MainForm->HelpMenuItem->actions().contains(c.Item));
        c.Item->trigger();
        ASSERT_NE(Window(), nullptr);
        EXPECT_TRUE(Window()->isVisible());
        EXPECT_EQ(Shown(), c.Page);
        EXPECT_FALSE(Window()->ShowsMessage());
    }
    // One window, reused.
    EXPECT_EQ(HelpWindows(), 1);
}

TEST_F(HelpTest, TheMenuHasItsItemsInOrderAndFollowsTheLanguage) {
    const QList<QAction*> items = MainForm->HelpMenuItem->actions();
    const QList<QAction*> ours = {
        HelpModule->ContentsMenuItem,       HelpModule->ContentsMenuSeparator,
        HelpModule->GettingStartedMenuItem, HelpModule->TechnicalSupportMenuItem,
        HelpModule->HelpMenuSeparator,      HelpModule->OrderingInformationMenuItem};
    ASSERT_GE(items.size(), ours.size());
    EXPECT_EQ(items.mid(0, ours.size()), ours);
    EXPECT_TRUE(HelpModule->ContentsMenuSeparator->isSeparator());
    EXPECT_TRUE(HelpModule->HelpMenuSeparator->isSeparator());
    for (const uint16_t language : {1049, 1033}) {
        SetUILanguage(language);
        const struct {
            QAction* Item;
            int Text;
        } cases[] = {{HelpModule->ContentsMenuItem, 128},
                     {HelpModule->GettingStartedMenuItem, 165},
                     {HelpModule->TechnicalSupportMenuItem, 131},
                     {HelpModule->OrderingInformationMenuItem, 130}};
        for (const auto& c : cases) {
            std::string text;
            ASSERT_TRUE(Localizer().GetText(c.Text, text)) << c.Text;
            EXPECT_EQ(c.Item->text(), QString::fromStdString(text)) << language;
        }
    }
}

TEST_F(HelpTest, LinksLeadBetweenPagesWithBackForwardAndContents) {
    HelpModule->ShowHelp(HelpContextContents);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    Idle();
    EXPECT_FALSE(Window()->BackAction->isEnabled());
    ASSERT_TRUE(ClickLink(QStringLiteral("soft-focus-lens.html")));
    EXPECT_EQ(Shown(), "English/soft-focus-lens.html");
    Idle();
    EXPECT_TRUE(Window()->BackAction->isEnabled());
    ASSERT_TRUE(ClickLink(QStringLiteral("undo-brush.html")));
    EXPECT_EQ(Shown(), "English/undo-brush.html");
    Window()->BackAction->trigger();
    EXPECT_EQ(Shown(), "English/soft-focus-lens.html");
    Window()->BackAction->trigger();
    EXPECT_EQ(Shown(), "English/index.html");
    Idle();
    EXPECT_TRUE(Window()->ForwardAction->isEnabled());
    Window()->ForwardAction->trigger();
    EXPECT_EQ(Shown(), "English/soft-focus-lens.html");
    Window()->HomeAction->trigger();
    EXPECT_EQ(Shown(), "English/index.html");
    EXPECT_EQ(Window()->windowTitle(), QStringLiteral("Visella Help - Visella Help"));
    // Esc closes the window; the next page opens in it again.
    Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    QTest::keyClick(Window()->Browser, Qt::Key_Escape);
    EXPECT_FALSE(Window()->isVisible());
    HelpModule->ShowHelp(HelpContextCrop);
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Shown(), "English/crop.html");
}

TEST_F(HelpTest, TheOpenPageFollowsALanguageChange) {
    HelpModule->ShowHelp(HelpContextContents);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    ASSERT_TRUE(ClickLink(QStringLiteral("soft-focus-lens.html")));
    ASSERT_EQ(Shown(), "English/soft-focus-lens.html");
    SetUILanguage(1049);
    EXPECT_EQ(Shown(), "Russian/soft-focus-lens.html");
    EXPECT_EQ(Window()->windowTitle(), QString::fromUtf8(Languages[1].Caption));
    EXPECT_EQ(Window()->BackAction->text(), QStringLiteral("Назад"));
    // Back would lead to the English contents: the history starts again.
    Idle();
    EXPECT_FALSE(Window()->Browser->isBackwardAvailable());
    EXPECT_FALSE(Window()->BackAction->isEnabled());
}

// A help folder that lacks pages: the window says so, in the current language.
TEST_F(HelpTest, AMissingFolderOrPageShowsAMessage) {
    QTemporaryDir help;
    ASSERT_TRUE(help.isValid());
    HelpModule->HelpFolder = help.path().toStdString() + "/";
    for (const TLanguageCase& language : Languages) {
        SCOPED_TRACE(language.Folder);
        SetUILanguage(language.LangId);
        HelpModule->ContentsMenuItem->trigger();
        ASSERT_NE(Window(), nullptr);
        EXPECT_TRUE(Window()->isVisible());
        EXPECT_TRUE(Window()->ShowsMessage());
        const QString text = Window()->Browser->toPlainText();
        EXPECT_TRUE(text.contains(QString::fromStdString(LocalText(3803)))) << text.toStdString();
        // The page it looked for: the fallback language's, since no folder is there.
        EXPECT_TRUE(text.contains(help.path() + "/English/index.html")) << text.toStdString();
        EXPECT_EQ(Window()->windowTitle(), QString::fromStdString(LocalText(3803)) + " - " +
                                               QString::fromStdString(LocalText(3800)));
    }

    // Only English pages, one with a link to a page that is not there; the
    // interface in Russian falls back to them.
    ASSERT_TRUE(QDir(help.path()).mkpath(QStringLiteral("English")));
    QFile index(help.path() + "/English/index.html");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("<html><head><title>Index</title></head><body>"
                "<p><a href=\"gone.html\">Gone</a></p></body></html>");
    index.close();
    HelpModule->ShowHelp(HelpContextContents);
    EXPECT_EQ(Shown(), "English/index.html");
    EXPECT_FALSE(Window()->ShowsMessage());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    ASSERT_TRUE(ClickLink(QStringLiteral("gone.html")));
    EXPECT_TRUE(Window()->ShowsMessage());
    EXPECT_TRUE(Window()->Browser->toPlainText().contains(help.path() + "/English/gone.html"));
    // Back returns to the page that held the link.
    Idle();
    ASSERT_TRUE(Window()->BackAction->isEnabled());
    Window()->BackAction->trigger();
    EXPECT_FALSE(Window()->ShowsMessage());
    EXPECT_EQ(Shown(), "English/index.html");
    EXPECT_EQ(Window()->Browser->documentTitle(), QStringLiteral("Index"));
}

// ---------------------------------------------------------------------------
// The first start.

class FirstStartTest : public ShellTest {
protected:
    void TearDown() override {
        SetUILanguage(1033);
        ShellTest::TearDown();
    }
    // The demonstrations' window, which also opens at the first start, is
    // modal: these tests are about help alone.
    static void QuietDemonstrations() { DemonstrationModule->ShowAtStartup = false; }
    // The program as Run starts it: composed, settings loaded, started, shown,
    // and its event loop running for a while.
    void Start() {
        App->CreateForm(Model);
        QuietDemonstrations();
        App->LoadSettingsPass();
        App->StartPass();
        MainForm->show();
        RunEventLoop(100);
    }
};

TEST_F(FirstStartTest, GettingStartedOpensOnceAtTheFirstStartOnly) {
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(SettingsFile())));
    Start();
    ASSERT_NE(HelpModule->Window.data(), nullptr);
    TKvHelpWindow* window = HelpModule->Window.data();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(FileName(window->CurrentFile()), "getting-started.html");
    EXPECT_FALSE(window->ShowsMessage());
    // Once: no page was shown before it, and no second window.
    EXPECT_FALSE(window->Browser->isBackwardAvailable());
    EXPECT_EQ(HelpWindows(), 1);
    EXPECT_FALSE(HelpModule->ShowGettingStarted);
    MainForm->close();
    ASSERT_TRUE(App->SaveSettingsPass());

    Restart();
    Start();
    EXPECT_FALSE(HelpModule->ShowGettingStarted);
    EXPECT_EQ(HelpModule->Window.data(), nullptr);
}

// Without its page (help not installed) nothing opens, and the flag waits for
// a start that has it.
TEST_F(FirstStartTest, WithoutThePageNothingOpensAndTheFlagStays) {
    QTemporaryDir empty;
    App->CreateForm(Model);
    QuietDemonstrations();
    HelpModule->HelpFolder = empty.path().toStdString() + "/";
    App->LoadSettingsPass();
    App->StartPass();
    MainForm->show();
    RunEventLoop(100);
    EXPECT_EQ(HelpModule->Window.data(), nullptr);
    EXPECT_TRUE(HelpModule->ShowGettingStarted);
}

// ---------------------------------------------------------------------------
// The shipped pages.

QStringList PagesOf(const QString& Folder) {
    return QDir(Folder).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
}

TEST(HelpPages, EveryContextHasAPageInEveryLanguage) {
    for (const TLanguageCase& language : Languages) {
        for (const TKvHelpTopic& topic : HelpTopics()) {
            const QString page = SourceHelp + "/" + language.Folder + "/" + topic.Page;
            EXPECT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
        }
    }
    // Both languages hold the same pages, and no page the table does not know.
    const QStringList english = PagesOf(SourceHelp + "/English");
    EXPECT_EQ(PagesOf(SourceHelp + "/Russian"), english);
    EXPECT_EQ(english.size(), static_cast<qsizetype>(HelpTopics().size()));
    // Each tool name maps to its own page; unknown names to the contents.
    std::set<int> contexts;
    for (const TKvHelpTopic& topic : HelpTopics())
        EXPECT_TRUE(contexts.insert(topic.Context).second) << topic.Context;
    EXPECT_EQ(HelpContextOfTool("softfocuslens"), HelpContextSoftFocusLens);
    EXPECT_EQ(HelpContextOfTool("NoSuchTool"), HelpContextContents);
    EXPECT_EQ(HelpContextOfTool(""), HelpContextContents);
    EXPECT_STREQ(HelpTopicOf(12345).Page, "index.html");
}

// Every link of every page leads to a page or style sheet that is there, or to
// the maker's own site and mail; every page has a title and the style sheet.
TEST(HelpPages, EveryLinkOfEveryPageResolves) {
    const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"]*)\""));
    const QRegularExpression title(QStringLiteral("<title>([^<]+)</title>"));
    int checked = 0;
    for (const TLanguageCase& language : Languages) {
        const QString folder = SourceHelp + "/" + language.Folder;
        for (const QString& name : PagesOf(folder)) {
            const std::string where =
                (QString::fromLatin1(language.Folder) + "/" + name).toStdString();
            QFile file(folder + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << where;
            const QString html = QString::fromUtf8(file.readAll());
            EXPECT_TRUE(title.match(html).hasMatch()) << where;
            EXPECT_TRUE(html.contains(QStringLiteral("href=\"../help.css\""))) << where;
            for (auto it = link.globalMatch(html); it.hasNext();) {
                const QUrl url(it.next().captured(1));
                const std::string shown = where + " -> " + url.toString().toStdString();
                ++checked;
                if (url.scheme() == QLatin1String("https")) {
                    EXPECT_EQ(url.host(), QStringLiteral("visella.korvane.example")) << shown;
                    continue;
                }
                if (url.scheme() == QLatin1String("mailto")) {
                    EXPECT_EQ(url.path(), QStringLiteral("visella@korvane.example")) << shown;
                    continue;
                }
                ASSERT_TRUE(url.scheme().isEmpty()) << shown;
                const QString target =
                    QUrl::fromLocalFile(folder + "/" + name).resolved(url).toLocalFile();
                EXPECT_TRUE(QFileInfo(target).isFile()) << shown;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

} // namespace
