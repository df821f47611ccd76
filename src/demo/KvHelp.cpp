/*
 * Maps numbered help contexts to HTML pages in a per-language folder under HelpFolder and shows
 * them in one help window that the TKvHelp module creates on first use and then reuses. The module
 * adds the Help menu items, loads and saves the "show Getting started" flag, and watches the
 * Contents item's F1 shortcut so that the key opens the active tool's page. TKvHelpWindow wraps a
 * QTextBrowser and follows links itself. It keeps the file shown (FCurrentFile) and whether a
 * "page missing" message stands in for it (FShowsMessage). Those two fields drive the back button,
 * the caption and re-showing a page when the language changes.
 */
#include "demo/KvHelp.h"

#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsTool.h"
#include "foundation/KvLocalizer.h"
#include "foundation/KvSDF.h"
#include "foundation/KvSystem.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"

#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

// Set by the TKvHelp constructor and cleared by its destructor only while it still points at that
// instance.
TKvHelp* HelpModule = nullptr;

namespace {

// Field id of ShowGettingStarted inside the SettingsNodeHelp settings node; loading and saving
// must use the same id.
constexpr uint32_t ShowGettingStartedId = 1;
// The language whose pages stand in when the current language has none.
constexpr const char* FallbackLanguage = "English";

} // namespace

const std::vector<TKvHelpTopic>& HelpTopics() {
    // Built once on first call. HelpTopicOf falls back to front(), so the contents entry must stay
    // first. The Elastic page is tied to the tool named "Skewing".
    static const std::vector<TKvHelpTopic> topics = {
        {HelpContextContents, "index.html", ""},
        {HelpContextGettingStarted, "getting-started.html", ""},
        {HelpContextTechnicalSupport, "technical-support.html", ""},
        {HelpContextOrderingInformation, "ordering-information.html", ""},
        {HelpContextOriginalImage, "original-image.html", "OriginalImage"},
        {HelpContextSoftFocusLens, "soft-focus-lens.html", "SoftFocusLens"},
        {HelpContextElastic, "elastic.html", "Skewing"},
        {HelpContextEyeColor, "eye-color.html", "EyeColor"},
        {HelpContextUndoBrush, "undo-brush.html", "UndoBrush"},
        {HelpContextBrightnessContrast, "brightness-contrast.html", "BrightnessContrast"},
        {HelpContextRotation, "rotate-flip.html", "Rotation"},
        {HelpContextResize, "resize.html", "Resize"},
        {HelpContextCrop, "crop.html", "Crop"},
        {HelpContextText, "text.html", "Text"},
    };
    return topics;
}

const TKvHelpTopic& HelpTopicOf(int Context) {
    const std::vector<TKvHelpTopic>& topics = HelpTopics();
    const auto it = std::find_if(topics.begin(), topics.end(),
                                 [Context](const TKvHelpTopic& T) { return T.Context == Context; });
    // A context the table lacks, for example 55, yields the contents topic and so "index.html".
    return it != topics.end() ? *it : topics.front();
}

int HelpContextOfTool(const std::string& ToolName) {
    // Without this check an empty name would still match the contents entry's empty ToolName; the
    // result is the same, only reached sooner.
    if (ToolName.empty())
        return HelpContextContents;
    // Both sides are upper-cased, so "softfocuslens" matches "SoftFocusLens" and returns 101.
    const std::string name = DemoUpperCase(ToolName);
    for (const TKvHelpTopic& topic : HelpTopics())
        if (DemoUpperCase(topic.ToolName) == name)
            return topic.Context;
    return HelpContextContents;
}

// ---------------------------------------------------------------------------
// TKvHelpWindow

TKvHelpWindow::TKvHelpWindow(QWidget* Parent) : TKvFormT<QWidget>(Parent) {
    setObjectName(QStringLiteral("HelpWindow"));
    // The flag makes the widget a separate top-level window even though the main window is its
    // parent and owner.
    setWindowFlag(Qt::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Toolbar = new QToolBar(this);
    Toolbar->setObjectName(QStringLiteral("HelpToolbar"));
    Toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Each button takes its icon from the current style and starts with no text; Localize supplies
    // the labels.
    const auto addButton = [this](const char* Name, QStyle::StandardPixmap Icon,
                                  const QKeySequence& Key, auto Handler) {
        auto* action = Toolbar->addAction(style()->standardIcon(Icon), QString());
        action->setObjectName(QString::fromLatin1(Name));
        action->setShortcut(Key);
        connect(action, &QAction::triggered, this, Handler);
        return action;
    };
    // ShowMessage only replaces the document, so source() still names the earlier page, and
    // ShowFile loads it again instead of stepping through history.
    BackAction = addButton("BackAction", QStyle::SP_ArrowBack, QKeySequence::Back, [this] {
        // From the message, back is the page it replaced.
        if (FShowsMessage && Browser->source().isLocalFile())
            ShowFile(Browser->source().toLocalFile().toStdString());
        else
            Browser->backward();
    });
    ForwardAction = addButton("ForwardAction", QStyle::SP_ArrowForward, QKeySequence::Forward,
                              [this] { Browser->forward(); });
    // Goes through the module so the contents page comes from the current language's folder; it
    // does nothing once the module is gone.
    HomeAction =
        addButton("HomeAction", QStyle::SP_DirHomeIcon, QKeySequence(Qt::ALT | Qt::Key_Home), [] {
            if (HelpModule)
                HelpModule->ShowHelp(HelpContextContents);
        });
    layout->addWidget(Toolbar);

    Browser = new QTextBrowser(this);
    Browser->setObjectName(QStringLiteral("HelpBrowser"));
    Browser->document()->setDocumentMargin(14);
    // Links are followed here: a local page that is missing gets the message,
    // the web and mail go to the desktop's programs.
    Browser->setOpenLinks(false);
    connect(Browser, &QTextBrowser::anchorClicked, this, &TKvHelpWindow::LinkClicked);
    // Only local sources update FCurrentFile and clear the message flag; this keeps them in step
    // when history navigation changes the page. The caption is refreshed either way.
    connect(Browser, &QTextBrowser::sourceChanged, this, [this](const QUrl& Source) {
        if (Source.isLocalFile()) {
            FCurrentFile = Source.toLocalFile().toStdString();
            FShowsMessage = false;
        }
        UpdateCaption();
    });
    layout->addWidget(Browser, 1);

    // Added to the window itself, so Escape closes it while it has focus.
    auto* close = new QAction(this);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);

    // A page as wide as a book's, on the main window's screen: beside the main
    // window where there is room, else at the screen's left edge, away from
    // the tool panel whose options the pages describe.
    const QRect main = Parent ? Parent->frameGeometry() : QRect();
    const QRect area = PlacementScreenArea(main);
    // Worked case: area 1920x1080 at (0,0) and main window right edge at 1199. The size stays
    // 640x720, which is under 90% of the area. The right-hand gap is 720 >= 640, so left becomes
    // 1200 and top becomes (1080-720)/2 = 180.
    QRect rect(0, 0, 640, 720);
    if (!area.isEmpty()) {
        rect.setSize(rect.size().boundedTo(area.size() * 9 / 10));
        int left = area.left() + area.width() / 40;
        if (area.right() - main.right() >= rect.width())
            left = main.right() + 1;
        else if (main.left() - area.left() >= rect.width())
            left = main.left() - rect.width();
        rect.moveTopLeft(QPoint(left, area.top() + (area.height() - rect.height()) / 2));
    }
    setGeometry(rect);
}

void TKvHelpWindow::Localize() {
    BackAction->setText(QLocalText(3801, "Back"));
    ForwardAction->setText(QLocalText(3802, "Forward"));
    HomeAction->setText(QLocalText(128, "Contents"));
    // The message is built from localized strings, so it is rebuilt for the new language, keeping
    // the missing file's name.
    if (FShowsMessage)
        ShowMessage(FCurrentFile);
    UpdateCaption();
}

void TKvHelpWindow::UpdateControls() {
    // Back is also offered from the message page; forward is withheld there because its target
    // would skip the page the message replaced. setEnabled runs only on a change.
    const bool back = Browser->isBackwardAvailable() || FShowsMessage;
    if (BackAction->isEnabled() != back)
        BackAction->setEnabled(back);
    const bool forward = Browser->isForwardAvailable() && !FShowsMessage;
    if (ForwardAction->isEnabled() != forward)
        ForwardAction->setEnabled(forward);
}

void TKvHelpWindow::ShowFile(const std::string& File) {
    const QFileInfo info(QString::fromStdString(File));
    // A missing or unreadable path shows the message instead, and FCurrentFile keeps the requested
    // path.
    if (!info.isFile() || !info.isReadable()) {
        ShowMessage(File);
        return;
    }
    // An absolute URL makes the comparison with the browser's current source meaningful.
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    // The same page again is read again (it may have been the message's).
    if (Browser->source() == url)
        Browser->reload();
    else
        Browser->setSource(url);
    // The path is stored as given, not made absolute; TKvHelp::Localize compares it with strings
    // built the same way from LanguageFolder().
    FCurrentFile = File;
    FShowsMessage = false;
    UpdateCaption();
}

void TKvHelpWindow::LinkClicked(const QUrl& Url) {
    // The scheme is lower-cased first, so "HTTP:" links also go to the desktop.
    const QString scheme = Url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto")) {
        QDesktopServices::openUrl(Url);
        return;
    }
    // Relative links resolve against the page shown; any resolved URL that is not a local file is
    // ignored.
    const QUrl target = Browser->source().resolved(Url);
    if (!target.isLocalFile())
        return;
    const QString file = target.toLocalFile();
    // An anchor within the page already shown only scrolls and does not reload. While the message
    // shows, the link loads the page in full instead.
    if (QFileInfo(file).isFile() && !FShowsMessage && Browser->source().isLocalFile() &&
        QFileInfo(file) == QFileInfo(Browser->source().toLocalFile())) {
        // A place on the same page.
        if (!target.fragment().isEmpty())
            Browser->scrollToAnchor(target.fragment());
        return;
    }
    // A link to an absent file shows the message with the resolved full path.
    if (!QFileInfo(file).isFile()) {
        ShowMessage(file.toStdString());
        return;
    }
    Browser->setSource(target);
}

void TKvHelpWindow::ShowMessage(const std::string& File) {
    FCurrentFile = File;
    FShowsMessage = true;
    const QString heading = QLocalText(3803, "The help page is missing").toHtmlEscaped();
    QString text = QLocalText(3804, "Visella cannot find the help page %s. Install Visella again "
                                    "to bring its help pages back.");
    // The localized text is escaped before the bold file name is inserted, so markup characters in
    // either cannot break the page.
    text = text.toHtmlEscaped().replace(
        QLatin1String("%s"),
        QStringLiteral("<b>%1</b>").arg(QString::fromStdString(File).toHtmlEscaped()));
    // setHtml keeps the history and the source: back returns to the page shown before.
    Browser->document()->setHtml(QStringLiteral("<html><head><title>%1</title></head><body>"
                                                "<h2>%1</h2><p>%2</p></body></html>")
                                     .arg(heading, text));
    // The <title> element feeds documentTitle, so the caption carries the message heading.
    UpdateCaption();
}

void TKvHelpWindow::UpdateCaption() {
    const QString suffix = QLocalText(3800, "Visella Help");
    const QString title = Browser->documentTitle().trimmed();
    // For example, a page titled "Crop" gives "Crop - Visella Help"; a page without a title gives
    // the suffix alone.
    const QString caption = title.isEmpty() ? suffix : title + QStringLiteral(" - ") + suffix;
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

// ---------------------------------------------------------------------------
// TKvHelp

TKvHelp::TKvHelp() {
    HelpModule = this;
    QMenu* menu = MainForm->HelpMenuItem;
    // The F1 shortcut and the event filter go together: the filter catches the shortcut event of
    // this item only.
    ContentsMenuItem =
        MainForm->AddMenuItem(QLocalText(128, "Contents"), Qt::Key_F1, nullptr, menu, MenuImageHelp,
                              [this] { ShowHelp(HelpContextContents); });
    ContentsMenuItem->setObjectName(QStringLiteral("ContentsMenuItem"));
    ContentsMenuItem->installEventFilter(this);
    ContentsMenuSeparator = MainForm->AddSeparator(menu);
    GettingStartedMenuItem =
        MainForm->AddMenuItem(QLocalText(165, "Getting Started"), QKeySequence(), nullptr, menu,
                              MenuImageNone, [this] { ShowHelp(HelpContextGettingStarted); });
    GettingStartedMenuItem->setObjectName(QStringLiteral("GettingStartedMenuItem"));
    TechnicalSupportMenuItem =
        MainForm->AddMenuItem(QLocalText(131, "Technical Support"), QKeySequence(), nullptr, menu,
                              MenuImageNone, [this] { ShowHelp(HelpContextTechnicalSupport); });
    TechnicalSupportMenuItem->setObjectName(QStringLiteral("TechnicalSupportMenuItem"));
    HelpMenuSeparator = MainForm->AddSeparator(menu);
    OrderingInformationMenuItem = MainForm->AddMenuItem(
        QLocalText(130, "Ordering Information"), QKeySequence(), nullptr, menu, MenuImageNone,
        [this] { ShowHelp(HelpContextOrderingInformation); });
    OrderingInformationMenuItem->setObjectName(QStringLiteral("OrderingInformationMenuItem"));
}

TKvHelp::~TKvHelp() {
    // Qt takes the event filter off the Contents item by itself.
    if (HelpModule == this)
        HelpModule = nullptr;
}

void TKvHelp::Localize() {
    ContentsMenuItem->setText(QLocalText(128, "Contents"));
    GettingStartedMenuItem->setText(QLocalText(165, "Getting Started"));
    TechnicalSupportMenuItem->setText(QLocalText(131, "Technical Support"));
    OrderingInformationMenuItem->setText(QLocalText(130, "Ordering Information"));
    // The page on show follows the language.
    if (Window && !Window->CurrentFile().empty()) {
        const std::string file = LanguageFolder() + ExtractFileName(Window->CurrentFile());
        // A message is retried, because the new language's folder may hold the page that was
        // missing.
        if (file != Window->CurrentFile() || Window->ShowsMessage()) {
            Window->ShowFile(file);
            // Back and forward would lead to pages of the other language.
            Window->Browser->clearHistory();
        }
    }
}

void TKvHelp::LoadSettings(TKvSDFReader& Reader) {
    // When the node is absent, ShowGettingStarted keeps its default of true.
    if (!Reader.EnterNode(1, SettingsNodeHelp))
        return;
    Reader.ReadBoolean(ShowGettingStartedId, ShowGettingStarted);
    Reader.LeaveNode();
}

void TKvHelp::SaveSettings(TKvSDFWriter& Writer) {
    Writer.BeginNode(1, SettingsNodeHelp);
    Writer.WriteBoolean(ShowGettingStartedId, ShowGettingStarted);
    Writer.EndNode();
}

void TKvHelp::Initialize() {
    TKvModule::Initialize();
    // The base initialisation runs first; the page is shown by a posted call so that it opens
    // after start-up.
    if (ShowGettingStarted)
        Application->PostCall([this] { ShowGettingStartedPage(); });
}

void TKvHelp::ShowGettingStartedPage() {
    // Without the page (help not installed) nothing opens, and the page opens
    // at the first start that has it.
    if (!ShowGettingStarted || !FileExists(PageFile(HelpContextGettingStarted)))
        return;
    // Cleared before showing, so the page opens at most once per run that has it; the saved
    // setting carries the cleared flag.
    ShowGettingStarted = false;
    ShowHelp(HelpContextGettingStarted);
}

std::string TKvHelp::LanguageFolder() const {
    std::string name;
    // The language file's name without its extension names the folder; with no current language
    // the name stays empty.
    if (const TKvLanguage* language = Localizer().FindLanguage(CurrentLanguage()))
        name = ChangeFileExt(ExtractFileName(language->FileName), "");
    if (name.empty() || !DirectoryExists(HelpFolder + name))
        name = FallbackLanguage;
    return HelpFolder + name + "/";
}

std::string TKvHelp::PageFile(int Context) const {
    return LanguageFolder() + HelpTopicOf(Context).Page;
}

void TKvHelp::ShowHelp(int Context) {
    // The QPointer becomes null once the window is destroyed, so a fresh window is made then.
    if (!Window)
        Window = NewForm<TKvHelpWindow>(MainForm);
    Window->ShowFile(PageFile(Context));
    Window->show();
    Window->raise();
    Window->activateWindow();
}

int TKvHelp::ActiveContext() const {
    const TKvGraphicsTool* tool = GraphicsEditor ? GraphicsEditor->ActiveTool : nullptr;
    // No editor, no active tool, or a tool whose DemoName the table lacks all give the contents.
    return tool ? HelpContextOfTool(tool->DemoName) : HelpContextContents;
}

bool TKvHelp::eventFilter(QObject* Watched, QEvent* Event) {
    // Returning true consumes the shortcut, so the item's triggered handler (contents) does not
    // also run; a menu click does not pass through here and still opens the contents.
    if (Watched == ContentsMenuItem && Event->type() == QEvent::Shortcut) {
        ShowHelp(ActiveContext());
        return true;
    }
    return TKvModule::eventFilter(Watched, Event);
}

#include "moc_KvHelp.cpp"
