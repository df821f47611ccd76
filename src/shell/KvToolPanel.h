#pragma once
// The tool panel: a dockable panel on the right of the main window with the
// tools' toolbar on top (TKvToolFrame) and the tools' options frames below it.
// Every options frame fills the space under the toolbar; frames overlap, and a
// tool brings its own frame to the front (QWidget::raise) when it becomes active.

#include "shell/KvForms.h"
#include "shell/KvTBXUtils.h"

#include <QList>
#include <QMargins>
#include <QPointer>
#include <utility>

class QAction;
class QDockWidget;

// The frame holding the tool toolbar at the top of the panel.
class TKvToolFrame : public TKvFrame {
public:
    explicit TKvToolFrame(QWidget* Parent = nullptr);
    TKvToolbar* Toolbar = nullptr;
};

class TKvToolPanelModule : public TKvModuleWithControls {
    Q_OBJECT
public:
    TKvToolPanelModule();
    ~TKvToolPanelModule() override;

    void Localize() override;
    void UpdateControls() override;
    // Settings: the panel's docking state (47 bytes, see KvTBXUtils).
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;

    // Creates an options frame of class T (a TKvFrame taking its parent widget
    // first, then Args) on the panel, filling it below the tool toolbar and
    // scrolling when it does not fit, and initialises it. The module owns it.
    // Frame is cleared first and set once the frame is built.
    template <class T, class... A>
    T* CreateOptionsFrame(T*& Frame, A&&... Args);

    void SetPanelVisible(bool Value);
    bool PanelVisible() const;
    // Fixes the panel's client width to Width, unless Width is below the
    // current minimum client width (then nothing changes).
    void SetPanelWidth(int Width);
    // The room the client area keeps around the tool buttons and the options.
    QMargins ClientMargins() const;
    int MinClientWidth() const { return FMinClientWidth; }

    // The View menu item that shows and hides the panel.
    QAction* VisibleMenuItem = nullptr;
    QDockWidget* Panel = nullptr;
    TKvToolFrame* ToolFrame = nullptr;
    // The tool toolbar (ToolFrame's): tools add their buttons here.
    TKvToolbar* Toolbar = nullptr;
    // The parent of the options frames.
    QWidget* OptionsArea = nullptr;

private:
    void AdoptFrame(TKvFrame* Frame);

    int FMinClientWidth = 200;
    QWidget* FClient = nullptr;
    QList<QPointer<TKvFrame>> FFrames;
};

// The tool panel module, from its creation to its destruction.
extern TKvToolPanelModule* ToolPanelModule;

template <class T, class... A>
T* TKvToolPanelModule::CreateOptionsFrame(T*& Frame, A&&... Args) {
    static_assert(std::is_base_of_v<TKvFrame, T>, "options frames derive from TKvFrame");
    Frame = nullptr;
    T* frame = new T(OptionsArea, std::forward<A>(Args)...);
    Frame = frame;
    AdoptFrame(frame);
    frame->Initialize();
    return frame;
}
