#pragma once
// The tool framework: the base of every tool (TKvGraphicsTool) and of its
// presence on a view (TKvGraphicsToolControl).
//
// A tool is a module with a button in the tool panel, an options frame under
// it, and one control on every view. One tool is active at a time (the
// editor's ActiveTool). A tool changes the picture through an edit operation
// on the document:
//
//     BeginOperation(View);              // from a control, e.g. on mouse down;
//                                        // another tool's open operation is
//                                        // finished (committed) first
//     ... write into ImagePixels, reading BackupPixels (the picture as it was
//     when the operation began) so that effects never compound ...
//     AddDirtyRect(Changed);             // repaints it at once
//     FinishOperation();                 // Commit (one undo record of the
//                                        // changed area) and close
//     // or CancelOperation();           // the picture back from the backup
//
// The editor finishes an open operation before undo and before the plug-in's
// OK and Cancel; an Exclusive tool's open operation disables every other tool.
//
// Writing a tool (the base does the rest: the standard UpdateControls, button
// checked/enabled/shown, frame enabled and raised, selection, demonstration
// name and point, plug-in availability, controls on every view):
//
//     class TKvMyControl : public TKvGraphicsToolControl {
//     public:
//         using TKvGraphicsToolControl::TKvGraphicsToolControl;
//         bool MouseDown(TKvMouseButton B, TKvShiftState, const TKvPoint& P) override {
//             if (!Active || B != TKvMouseButton::Left || !Tool->CanUse())
//                 return false;
//             Tool->BeginOperation(*View);
//             ... change Tool->ImagePixels, Tool->AddDirtyRect(R) ...
//             Tool->FinishOperation();
//             return true;
//         }
//     };
//
//     class TKvMyTool : public TKvGraphicsTool {
//     public:
//         TKvMyTool() {
//             CreateButton();                       // in the tool panel, click = Select
//             CreateOptionsFrame(Frame);            // TKvMyFrame : TKvFrame
//             DemoName = "MyTool";
//             SetControlClass<TKvMyControl>();
//         }
//         void Localize() override { SetButtonHint(QLocalText(108, "Resize")); }
//         TKvMyFrame* Frame = nullptr;
//     };
//
// and one line in the composition root (Model.cpp) with its button image.

#include "demo/KvDemonstration.h"
#include "editor/KvEditor.h"
#include "editor/KvGraphicsDocument.h"
#include "editor/KvGraphicsView.h"
#include "shell/KvMainForm.h"
#include "shell/KvModule.h"
#include "shell/KvToolPanel.h"

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class QAction;
class TKvDemoPlayback;
class TKvFrame;
class TKvGraphicsToolControl;

class TKvGraphicsTool : public TKvModuleWithControls,
                        public IKvGraphicsTool,
                        public TKvDemonstrationClient {
    Q_OBJECT
public:
    TKvGraphicsTool();
    // Frees the controls still on views (they cannot outlive their tool).
    ~TKvGraphicsTool() override;

    // ---- The open operation; set by BeginOperation, cleared when it ends.
    TKvGraphicsView* View = nullptr;
    TKvGraphicsDocument* Document = nullptr;
    // The document's original picture, Backup and current picture, taken at
    // BeginOperation. Change ImagePixels in place; read BackupPixels.
    TKvPixels OriginalPixels;
    TKvPixels BackupPixels;
    TKvPixels ImagePixels;

    // ---- What the tool is.
    // The tool's name in demonstration scripts ("Resize"); empty for none.
    std::string DemoName;
    // Makes the tool's control for a view; none for tools without one.
    std::function<TKvGraphicsToolControl*(TKvGraphicsTool& Tool, TKvGraphicsView& View)>
        ControlClass;
    // ControlClass := a maker of T (constructed as T(Tool, View), then Initialize).
    template <class T>
    void SetControlClass();
    // The tool is the editor's active tool.
    bool Active = false;
    // The tool may be used; its button and frame show only then.
    bool Available = true;
    // The value Available takes when a document opens in plug-in mode.
    bool AvailableInPluginMode = false;
    // While this tool has an open operation, no other tool may be used.
    bool Exclusive = false;
    // The tool's button (tool panel or standard toolbar) and options frame; none until made.
    QAction* Button = nullptr;
    QPointer<TKvFrame> OptionsFrame;

    // The tool's controls, one per view; the views own them.
    const std::vector<TKvGraphicsToolControl*>& Controls() const { return FControls; }
    // The editor lets this tool work now (CanUseTool).
    bool CanUse() const;
    bool InOperation() const { return Document != nullptr; }

    // Checks the button when the tool is the editor's active tool, enables it
    // when the editor lets the tool work, shows it while Available; the
    // options frame is enabled when the button is both enabled and checked,
    // and shown while Available. Descendants call it first.
    void UpdateControls() override;
    // Calls Constructed once, then the inherited Initialize.
    void Initialize() override;

    // ---- Demonstrations (Recording, SetRecording and ClearRecording come
    // with TKvDemonstrationClient). The command DemoName (any case) selects
    // the tool; the point DemoName is the centre of its button.
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;
    // For a name DemoName + Suffix (any case), Suffix in upper case; else empty.
    std::string DemoSuffix(const std::string& Name) const;

    // ---- Controls. A control adds and removes itself.
    virtual void AddControl(TKvGraphicsToolControl* Control);
    virtual void RemoveControl(TKvGraphicsToolControl* Control);
    // Puts one control of ControlClass on View (nothing without ControlClass).
    virtual void CreateControl(TKvGraphicsView& View);

    // ---- The edit-operation protocol.
    // Records the open operation: nothing when DirtyRect is empty; otherwise
    // one pixel undo record of DirtyRect and Backup brought up to date there.
    // Tools whose change is not a plain pixel edit override it.
    virtual void Commit();
    // Opens an operation on View's document (finishing another one first) and
    // takes the three pixel views. An operation that changes the picture only
    // through the document's whole-picture operations (not Pixels) takes no
    // views: an opened picture's original and backup are not made for it.
    virtual void BeginOperation(TKvGraphicsView& View, bool Pixels = true);
    // Commit, close the document's operation (when still open), clear the
    // operation fields. Also called by the document when something else ends
    // the operation.
    void FinishOperation() override;
    // When the operation is open: the whole picture back from Backup,
    // repainted, the operation closed without a record.
    virtual void CancelOperation();
    // The document's AddDirtyRect for the open operation.
    void AddDirtyRect(const TKvRect& Rect, bool Reset = false);

    // ---- Notifications from the document (to every tool, in creation order).
    // In plug-in mode: SetAvailable (AvailableInPluginMode).
    void DocumentOpened(TKvGraphicsDocument& Document) override;
    // Finishes this tool's open operation on the closing document (what was
    // done is recorded, so the save question sees it), so that no operation
    // outlives its document.
    void DocumentClosing(TKvGraphicsDocument& Document) override;
    void DocumentSaving(TKvGraphicsDocument&) override {}
    void BeforeUndo(TKvCommandState*) override {}
    void BeforeRedo(TKvCommandState*) override {}
    // Called once, before the tool's first Initialize (every module exists by then).
    virtual void Constructed() {}
    void AfterUndo(TKvCommandState*) override {}
    void AfterRedo(TKvCommandState*) override {}
    virtual void SetAvailable(bool Value);
    void StateChanged(TKvGraphicsDocument&, IKvGraphicsTool*, const TKvRect&) override {}
    // Makes this tool the editor's active tool; records the selection.
    virtual void Select();
    // Every control gets Activate and the options frame comes to the front.
    virtual void Activated();
    // Every control gets Deactivate.
    virtual void Deactivated();
    // Hooks of the drawing tools and the demonstrations: the user stopped a
    // demonstration that held the mouse button (ResetInput), and then it ended.
    virtual void ResetInput() {}
    virtual void DemoEnded() {}

protected:
    // The tool's button: a checkable item in the tool panel's toolbar (the
    // editor's standard toolbar when there is no tool panel), Select on click.
    // The composition root gives it its image.
    QAction* CreateButton(const QString& Caption = {});
    // Sets the button's caption and hint (from Localize).
    void SetButtonHint(const QString& Text);
    // Creates the options frame T (a TKvFrame taking its parent first) in the
    // tool panel, or hidden on the main form when there is no tool panel.
    template <class T, class... A>
    T* CreateOptionsFrame(T*& Frame, A&&... Args);

private:
    void ClearOperation();

    std::vector<TKvGraphicsToolControl*> FControls;
};

// A tool's presence on one view: it draws the tool's feedback and hears the
// mouse and the keys (the view offers them to the controls from the last added
// to the first, until one answers true). Inactive controls answer false. The
// view owns it; it leaves its tool when freed. Points are window coordinates
// of the view; convert them with View->MapMode().
class TKvGraphicsToolControl : public TKvViewObject, public IKvViewInput {
public:
    // Joins Tool and View (which owns it from now on). Flags 20: a frame that
    // does not count for the scroll range, not visible and not painting until
    // a descendant sets more bits or SetVisible shows it.
    TKvGraphicsToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View);
    ~TKvGraphicsToolControl() override;

    // The tool is active.
    bool Active = false;
    TKvGraphicsView* const View;
    // Null once the tool is gone.
    TKvGraphicsTool* Tool;
    // Free for the descendants.
    bool Pressed = false;

    void InitFlags() override;
    // Repaints the control's area when the value changes.
    void SetVisible(bool Value) override;
    // Repaints the old and the new area of a visible control.
    void SetBounds(const TKvRect& Rect) override;
    // Called once after construction (by the tool's ControlClass).
    virtual void Initialize() {}
    // Active := true; MouseEnter when the mouse is over the view; repaint; the
    // view asks for its cursor again.
    virtual void Activate();
    // Active := false; repaint.
    virtual void Deactivate();

    // IKvViewInput: the base answers false to everything and does nothing.
    bool GetCursor(TKvShiftState, const TKvPoint&, int&) override { return false; }
    void MouseEnter() override {}
    void MouseLeave() override {}
    bool MouseDown(TKvMouseButton, TKvShiftState, const TKvPoint&) override { return false; }
    bool MouseMove(TKvShiftState, const TKvPoint&) override { return false; }
    bool MouseUp(TKvMouseButton, TKvShiftState, const TKvPoint&) override { return false; }
    bool MouseWheel(TKvShiftState, int, const TKvPoint&) override { return false; }
    bool KeyDown(int, TKvShiftState) override { return false; }
    bool KeyUp(int, TKvShiftState) override { return false; }
};

template <class T>
void TKvGraphicsTool::SetControlClass() {
    static_assert(std::is_base_of_v<TKvGraphicsToolControl, T>);
    ControlClass = [](TKvGraphicsTool& Tool, TKvGraphicsView& View) -> TKvGraphicsToolControl* {
        T* control = new T(Tool, View);
        control->Initialize();
        return control;
    };
}

template <class T, class... A>
T* TKvGraphicsTool::CreateOptionsFrame(T*& Frame, A&&... Args) {
    T* frame = nullptr;
    if (ToolPanelModule) {
        frame = ToolPanelModule->CreateOptionsFrame(Frame, std::forward<A>(Args)...);
    } else {
        frame = NewForm<T>(static_cast<QWidget*>(MainForm), std::forward<A>(Args)...);
        frame->hide();
        Frame = frame;
    }
    OptionsFrame = frame;
    return frame;
}
