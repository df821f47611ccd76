/*
 * Builds the tool panel in a MainForm dock: a client widget holds ToolFrame's wrapping toolbar
 * above a scroll area whose widget, TKvOptionsArea, parents the options frames. AdoptFrame records
 * each frame for deletion and stacks it full-size in the area, whose size follows the front frame.
 * The dock state is stored as one 47-byte record under the panel's settings node.
 */
#include "shell/KvToolPanel.h"

#include "foundation/KvSDF.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"

#include <QDockWidget>
#include <QEvent>
#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor only if it still points to this module.
TKvToolPanelModule* ToolPanelModule = nullptr;

namespace {

constexpr uint32_t ToolPanelDockStateId = 1;

// The space under the tool toolbar. Every options frame fills it; the frame in
// front decides how much room the area asks for, so the scroll area around
// it scrolls exactly when that frame does not fit.
class TKvOptionsArea : public QWidget {
public:
    explicit TKvOptionsArea(QWidget* Parent) : QWidget(Parent) {}

    void Adopt(QWidget* Frame) {
        Frame->installEventFilter(this);
        // Sized now because resizeEvent only covers later resizes of the area.
        Frame->setGeometry(rect());
        updateGeometry();
    }

    // With widgetResizable the scroll area stretches the area to the viewport but not below this
    // hint, so a vertical scroll bar appears just when the front frame's minimum height exceeds
    // the viewport.
    QSize sizeHint() const override { return minimumSizeHint(); }
    QSize minimumSizeHint() const override {
        const QWidget* front = Front();
        return front ? front->minimumSizeHint().expandedTo(front->minimumSize()) : QSize(0, 0);
    }

protected:
    void resizeEvent(QResizeEvent* Event) override {
        // Hidden frames are resized too, so a frame raised later already fills the area.
        for (QObject* child : children()) {
            if (auto* frame = qobject_cast<QWidget*>(child))
                frame->setGeometry(rect());
        }
        QWidget::resizeEvent(Event);
    }

    bool eventFilter(QObject* Watched, QEvent* Event) override {
        switch (Event->type()) {
        case QEvent::ZOrderChange:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::LayoutRequest:
            // Raising, showing, hiding or relayouting a frame may change which frame is in front
            // or its minimum, so the area asks the scroll area to read its hint again.
            updateGeometry();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(Watched, Event);
    }

private:
    // The visible frame on top: the last visible child, as raise() moves a
    // widget to the end of its parent's children.
    const QWidget* Front() const {
        const QObjectList& list = children();
        for (auto it = list.crbegin(); it != list.crend(); ++it) {
            const auto* frame = qobject_cast<const QWidget*>(*it);
            if (frame && !frame->isHidden())
                return frame;
        }
        return nullptr;
    }
};

} // namespace

TKvToolFrame::TKvToolFrame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("ToolFrame"));
    auto* layout = new QVBoxLayout(this);
    // The frame is as high as its toolbar plus a small gap.
    layout->setContentsMargins(0, 0, 0, 6);
    Toolbar = new TKvToolbar(this);
    Toolbar->setObjectName(QStringLiteral("Toolbar"));
    layout->addWidget(Toolbar);
}

TKvToolPanelModule::TKvToolPanelModule() {
    ToolPanelModule = this;
    Panel = MainForm->CreateDockablePanel(Qt::RightDockWidgetArea);
    Panel->setObjectName(QStringLiteral("ToolPanel"));
    Panel->setWindowTitle(QLocalText(176, "Tools"));
    // Without DockWidgetFloatable, LoadPanelState ignores a floating record for this panel.
    Panel->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    Panel->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);

    FClient = new QWidget(Panel);
    FClient->setObjectName(QStringLiteral("ToolPanelClient"));
    FClient->setMinimumWidth(FMinClientWidth);
    auto* layout = new QVBoxLayout(FClient);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(0);
    ToolFrame = NewForm<TKvToolFrame>(FClient);
    Toolbar = ToolFrame->Toolbar;
    SetImageList(Toolbar, MainForm->MenuImages());
    layout->addWidget(ToolFrame);

    auto* scroller = new QScrollArea(FClient);
    scroller->setObjectName(QStringLiteral("OptionsScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    OptionsArea = new TKvOptionsArea(scroller);
    OptionsArea->setObjectName(QStringLiteral("OptionsArea"));
    scroller->setWidget(OptionsArea);
    // Stretch 1 gives the scroller all the height left under the tool frame.
    layout->addWidget(scroller, 1);
    Panel->setWidget(FClient);

    VisibleMenuItem = MainForm->AddMenuItem(
        QLocalText(176, "Tools"), QKeySequence(), MainForm->ToolbarsMenuItem->menuAction(),
        MainForm->ViewMenuItem, MenuImageNone, [this] { SetPanelVisible(!PanelVisible()); });
    VisibleMenuItem->setCheckable(true);
    // Starts checked; UpdateControls brings it back in step on every idle pass, also after the
    // panel's close button hides it.
    VisibleMenuItem->setChecked(true);
}

TKvToolPanelModule::~TKvToolPanelModule() {
    for (const QPointer<TKvFrame>& frame : FFrames)
        delete frame.data();
    if (ToolPanelModule == this)
        ToolPanelModule = nullptr;
}

void TKvToolPanelModule::AdoptFrame(TKvFrame* Frame) {
    FFrames.append(Frame);
    static_cast<TKvOptionsArea*>(OptionsArea)->Adopt(Frame);
}

void TKvToolPanelModule::Localize() {
    Panel->setWindowTitle(QLocalText(176, "Tools"));
    VisibleMenuItem->setText(QLocalText(176, "Tools"));
}

void TKvToolPanelModule::UpdateControls() {
    VisibleMenuItem->setChecked(PanelVisible());
}

void TKvToolPanelModule::SetPanelVisible(bool Value) {
    Panel->setVisible(Value);
}

bool TKvToolPanelModule::PanelVisible() const {
    // isHidden, not isVisible, so the panel counts as shown even while the main window is not yet
    // visible.
    return !Panel->isHidden();
}

void TKvToolPanelModule::SetPanelWidth(int Width) {
    // The width only grows: from 200, SetPanelWidth(180) is ignored, 260 sets the client width to
    // 260, and a later 240 is ignored too.
    if (Width < FMinClientWidth)
        return;
    FMinClientWidth = Width;
    FClient->setMinimumWidth(Width);
    FClient->setMaximumWidth(Width);
    MainForm->resizeDocks({Panel}, {Width}, Qt::Horizontal);
}

QMargins TKvToolPanelModule::ClientMargins() const {
    return FClient->layout()->contentsMargins();
}

void TKvToolPanelModule::LoadSettings(TKvSDFReader& Reader) {
    if (!Reader.EnterNode(1, SettingsNodeToolPanel))
        return;
    TKvDockState state{};
    if (Reader.ReadData(ToolPanelDockStateId, state.data(), DockStateSize))
        LoadPanelState(Panel, state);
    Reader.LeaveNode();
}

void TKvToolPanelModule::SaveSettings(TKvSDFWriter& Writer) {
    // Zero-filled because SavePanelState writes only the floating or the docked fields; the rest
    // is stored as zeros.
    TKvDockState state{};
    SavePanelState(Panel, state);
    Writer.BeginNode(1, SettingsNodeToolPanel);
    Writer.WriteData(ToolPanelDockStateId, state.data(), DockStateSize);
    Writer.EndNode();
}

#include "moc_KvToolPanel.cpp"
