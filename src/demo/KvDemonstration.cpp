#include "demo/KvDemonstration.h"

#include "foundation/KvSDF.h"
#include "shell/KvForms.h"
#include "shell/KvTBXUtils.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <charconv>
#include <cmath>
#include <limits>

TKvDemonstrationModule* DemonstrationModule = nullptr;

namespace {

constexpr uint32_t ShowAtStartupId = 1;

QPoint WidgetCentre(const QWidget* Widget) {
    return Widget->mapToGlobal(QPoint(Widget->width() / 2, Widget->height() / 2));
}

QPoint ItemCentre(const QWidget* Holder, const QRect& Item) {
    return Holder->mapToGlobal(QPoint(Item.x() + Item.width() / 2, Item.y() + Item.height() / 2));
}

bool ActionCentre(const QAction* Action, QPoint& Point, int Depth) {
    const QList<QObject*> holders = Action->associatedObjects();
    // An open menu first, then the menu bar, then a toolbar button.
    for (const QObject* holder : holders) {
        const auto* menu = qobject_cast<const QMenu*>(holder);
        if (menu && menu->isVisible() &&
            menu->actionGeometry(const_cast<QAction*>(Action)).isValid()) {
            Point = ItemCentre(menu, menu->actionGeometry(const_cast<QAction*>(Action)));
            return true;
        }
    }
    for (const QObject* holder : holders) {
        const auto* bar = qobject_cast<const QMenuBar*>(holder);
        if (bar && bar->isVisible()) {
            Point = ItemCentre(bar, bar->actionGeometry(const_cast<QAction*>(Action)));
            return true;
        }
    }
    for (const QObject* holder : holders) {
        const QWidget* button = nullptr;
        if (const auto* toolbar = qobject_cast<const QToolBar*>(holder))
            button = toolbar->widgetForAction(const_cast<QAction*>(Action));
        else if (const auto* toolbar = qobject_cast<const TKvToolbar*>(holder))
            button = toolbar->ButtonFor(Action);
        if (button && button->isVisible()) {
            Point = WidgetCentre(button);
            return true;
        }
    }
    // An item of a closed menu: the item that opens that menu.
    if (Depth < 8) {
        for (const QObject* holder : holders) {
            if (const auto* menu = qobject_cast<const QMenu*>(holder)) {
                if (ActionCentre(menu->menuAction(), Point, Depth + 1))
                    return true;
            }
        }
    }
    return false;
}

// Quotes a recorded text as the script's argument syntax reads it back.
std::string QuoteText(const std::string& Text) {
    const char quote = Text.find('"') != std::string::npos ? '\'' : '"';
    std::string quoted(1, quote);
    for (const char c : Text) {
        if (c == '\n')
            quoted += "\\n";
        else if (c != '\r')
            quoted += c;
    }
    quoted += quote;
    return quoted;
}

} // namespace

bool DemoParamIsNumber(const TKvDemoScriptParams& Params, int Index) {
    const TKvVariant value = Params.GetValue(Index);
    return std::holds_alternative<int32_t>(value) ||
           (std::holds_alternative<double>(value) && !std::isnan(std::get<double>(value)));
}

int DemoParamInteger(const TKvDemoScriptParams& Params, int Index, int Default) {
    const TKvVariant value = Params.GetValue(Index);
    if (const auto* integer = std::get_if<int32_t>(&value))
        return *integer;
    if (const auto* number = std::get_if<double>(&value)) {
        if (std::isnan(*number))
            return Default;
        constexpr double lo = std::numeric_limits<int32_t>::min();
        constexpr double hi = std::numeric_limits<int32_t>::max();
        // nearbyint rounds halves to even in the default rounding mode.
        return static_cast<int>(std::nearbyint(std::fmin(std::fmax(*number, lo), hi)));
    }
    return Default;
}

double DemoParamNumber(const TKvDemoScriptParams& Params, int Index, double Default) {
    const TKvVariant value = Params.GetValue(Index);
    if (const auto* integer = std::get_if<int32_t>(&value))
        return *integer;
    if (const auto* number = std::get_if<double>(&value))
        return std::isnan(*number) ? Default : *number;
    return Default;
}

std::string DemoParamText(const TKvDemoScriptParams& Params, int Index) {
    const TKvVariant value = Params.GetValue(Index);
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    char buffer[64];
    std::to_chars_result result{buffer, {}};
    if (const auto* integer = std::get_if<int32_t>(&value))
        result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
    else if (const auto* number = std::get_if<double>(&value))
        result = std::to_chars(buffer, buffer + sizeof buffer, *number);
    return std::string(buffer, result.ptr);
}

std::string DemoUpperCase(std::string Text) {
    for (char& c : Text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return Text;
}

bool DemoTargetCentre(const QObject* Component, QPoint& Point) {
    if (const auto* widget = qobject_cast<const QWidget*>(Component)) {
        Point = WidgetCentre(widget);
        return true;
    }
    if (const auto* action = qobject_cast<const QAction*>(Component))
        return ActionCentre(action, Point, 0);
    return false;
}

TKvDemonstrationModule::TKvDemonstrationModule() {
    DemonstrationModule = this;
}

TKvDemonstrationModule::~TKvDemonstrationModule() {
    if (DemonstrationModule == this)
        DemonstrationModule = nullptr;
}

void TKvDemonstrationModule::LoadSettings(TKvSDFReader& Reader) {
    if (!Reader.EnterNode(1, SettingsNodeDemonstrations))
        return;
    Reader.ReadBoolean(ShowAtStartupId, ShowAtStartup);
    Reader.LeaveNode();
}

void TKvDemonstrationModule::SaveSettings(TKvSDFWriter& Writer) {
    Writer.BeginNode(1, SettingsNodeDemonstrations);
    Writer.WriteBoolean(ShowAtStartupId, ShowAtStartup);
    Writer.EndNode();
}

void TKvDemonstrationModule::RegisterTarget(const std::string& Name, QObject* Component) {
    if (Component)
        Targets.push_back({DemoUpperCase(Name), Component});
}

void TKvDemonstrationModule::AddCommand(const std::string& Name, TKvDemoCommandKind Kind,
                                        std::function<void(const TKvDemoScriptParams&)> Run) {
    Commands.push_back({DemoUpperCase(Name), Kind, std::move(Run)});
}

void TKvDemonstrationModule::RegisterAction(const std::string& Name, std::function<void()> Method) {
    AddCommand(Name, TKvDemoCommandKind::Action,
               [Method = std::move(Method)](const TKvDemoScriptParams&) { Method(); });
}

void TKvDemonstrationModule::RegisterControlAction(const std::string& Name,
                                                   std::function<void(QObject*)> Method,
                                                   QObject* Component) {
    AddCommand(Name, TKvDemoCommandKind::ControlAction,
               [Method = std::move(Method), Sender = QPointer<QObject>(Component)](
                   const TKvDemoScriptParams&) { Method(Sender.data()); });
}

void TKvDemonstrationModule::RegisterSwitch(const std::string& Name,
                                            std::function<void(bool)> Method, bool Default) {
    AddCommand(Name, TKvDemoCommandKind::Switch,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   if (Params.Count() == 0)
                       Method(Default);
                   else
                       Method(DemoParamIsNumber(Params, 0) && DemoParamNumber(Params, 0, 0) != 0);
               });
}

void TKvDemonstrationModule::AddValueCommand(const std::string& Name, TKvDemoCommandKind Kind,
                                             std::function<void(int)> Method, int Default) {
    AddCommand(Name, Kind,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   Method(DemoParamInteger(Params, 0, Default));
               });
}

void TKvDemonstrationModule::RegisterValue(const std::string& Name, std::function<void(int)> Method,
                                           int Default) {
    AddValueCommand(Name, TKvDemoCommandKind::Value, std::move(Method), Default);
}

void TKvDemonstrationModule::RegisterSecondValue(const std::string& Name,
                                                 std::function<void(int)> Method, int Default) {
    AddValueCommand(Name, TKvDemoCommandKind::SecondValue, std::move(Method), Default);
}

void TKvDemonstrationModule::RegisterPoint(const std::string& Name,
                                           std::function<void(int, int)> Method, QPoint Default) {
    AddCommand(Name, TKvDemoCommandKind::Point,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   if (DemoParamIsNumber(Params, 0) && DemoParamIsNumber(Params, 1))
                       Method(DemoParamInteger(Params, 0, 0), DemoParamInteger(Params, 1, 0));
                   else
                       Method(Default.x(), Default.y());
               });
}

void TKvDemonstrationModule::RegisterNumber(const std::string& Name,
                                            std::function<void(double)> Method, double Default) {
    AddCommand(Name, TKvDemoCommandKind::Number,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   Method(DemoParamNumber(Params, 0, Default));
               });
}

bool TKvDemonstrationModule::RunModuleCommand(const std::string& Word,
                                              const TKvDemoScriptParams& Params,
                                              TKvDemoPlayback* Playback,
                                              TKvDemoScriptUserAction* Action) {
    const std::string name = DemoUpperCase(Word);
    for (const TKvDemoCommandInfo& command : Commands) {
        if (command.Name == name) {
            command.Run(Params);
            return true;
        }
    }
    if (!Application)
        return false;
    for (int i = 0; i < Application->ComponentCount(); ++i) {
        auto* module = dynamic_cast<IKvDemonstration*>(Application->Components(i));
        if (module && module->ExecuteCommand(Playback, name, Action, Params))
            return true;
    }
    return false;
}

bool TKvDemonstrationModule::ResolveTargetPoint(const TKvDemoScriptParams& Params, QPoint& Point,
                                                TKvDemoPlayback* Playback) {
    const std::string name = DemoUpperCase(DemoParamText(Params, 0));
    for (const TKvDemoComponentInfo& target : Targets) {
        if (target.Name == name)
            return DemoTargetCentre(target.Component.data(), Point);
    }
    if (!Application)
        return false;
    for (int i = 0; i < Application->ComponentCount(); ++i) {
        auto* module = dynamic_cast<IKvDemonstration*>(Application->Components(i));
        if (module && module->ResolveTarget(Playback, Params, Point))
            return true;
    }
    return false;
}

bool TKvDemonstrationModule::RecordMessages() const {
    return FRecordingSink && FRecordingSink->RecordMessages();
}

void TKvDemonstrationModule::RecordLine(const std::string& Text) {
    if (FRecordingSink)
        FRecordingSink->RecordLine(Text);
}

void TKvDemonstrationModule::RecordMove(const std::string& Target) {
    RecordLine("MouseCurvedMove " + Target);
}

void TKvDemonstrationModule::RecordMoveAndCommand(const std::string& Target,
                                                  const std::string& Arguments) {
    RecordMove(Target);
    RecordLine(Arguments.empty() ? Target : Target + " " + Arguments);
}

void TKvDemonstrationModule::RecordMessage(const std::string& Text) {
    if (RecordMessages())
        RecordLine("Message " + QuoteText(Text));
}

#include "moc_KvDemonstration.cpp"
