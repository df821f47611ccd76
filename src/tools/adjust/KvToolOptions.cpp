/*
 * Small Qt helpers the adjusting tools share: a tool button dressed as an underlined link whose
 * icon and localised text follow one shown flag, a scope object that brackets the global editor's
 * busy state, a builder for the Ok/Cancel row, and a lookup from a demonstration name to a
 * control's centre.
 */
#include "tools/adjust/KvToolOptions.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "shell/KvQtUtils.h"
#include "shell/KvTBXUtils.h"

#include <QHBoxLayout>
#include <QPushButton>

TKvOptionsLink::TKvOptionsLink(QWidget* Parent) : QToolButton(Parent) {
    setObjectName(QStringLiteral("ShowOptions"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    QFont font = this->font();
    font.setUnderline(true);
    setFont(font);
    // Setting the state last gives the button its icon and text from the start.
    SetShown(false);
}

void TKvOptionsLink::SetShown(bool Shown) {
    FShown = Shown;
    setIcon(TKvImageList::NamedImage(Shown ? QStringLiteral("HideOptions")
                                           : QStringLiteral("ShowOptions")));
    setText(Shown ? QLocalText(2020, "Hide Options") : QLocalText(2019, "Show More Options"));
}

TKvBusyCursor::TKvBusyCursor() {
    // FShown records whether BeginBusy ran, so the destructor ends only a busy state this object
    // began.
    if (GraphicsEditor) {
        GraphicsEditor->BeginBusy();
        FShown = true;
    }
}

TKvBusyCursor::~TKvBusyCursor() {
    if (FShown && GraphicsEditor)
        GraphicsEditor->EndBusy();
}

QWidget* MakeOkPanel(QWidget* Parent, QPushButton*& Ok, QPushButton*& Cancel) {
    auto* panel = new QWidget(Parent);
    panel->setObjectName(QStringLiteral("OkPanel"));
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(0, 0, 0, 0);
    // Both buttons are children of the panel, which owns and deletes them; the out-parameters only
    // point at them.
    Ok = new QPushButton(QStringLiteral("Ok"), panel);
    Ok->setObjectName(QStringLiteral("OkButton"));
    Cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    Cancel->setObjectName(QStringLiteral("CancelButton"));
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    return panel;
}

bool DemoControlCentre(const std::string& Suffix,
                       std::initializer_list<std::pair<const char*, const QObject*>> Targets,
                       QPoint& Point) {
    // The first entry whose name equals Suffix decides; later entries with the same name are never
    // reached.
    for (const auto& [target, control] : Targets)
        if (Suffix == target)
            return DemoTargetCentre(control, Point);
    return false;
}

#include "moc_KvToolOptions.cpp"
