/*
 * The base of the graphics tools and of the controls they place on views. A tool keeps a list of
 * its controls, which join it in their constructor and leave in their destructor, and it activates
 * or deactivates them when the editor changes ActiveTool. Its button and options frame follow the
 * editor's ActiveTool and CanUseTool in UpdateControls. An edit runs BeginOperation (the document
 * opens the operation and, for pixel work, hands over its buffers), AddDirtyRect while changing,
 * then FinishOperation (commit and end) or CancelOperation (revert); ClearOperation drops the
 * view, document and buffers afterwards. A demonstration command selects the tool when it names
 * DemoName, letters compared without case.
 */
#include "editor/KvGraphicsTool.h"

#include "editor/KvGraphicsEditor.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"

#include <QAction>
#include <QToolBar>
#include <algorithm>

// ---------------------------------------------------------------------------
// TKvGraphicsTool

TKvGraphicsTool::TKvGraphicsTool() = default;

TKvGraphicsTool::~TKvGraphicsTool() {
    // The views own the controls, but a control without its tool is of no use:
    // each leaves its view here.
    while (!FControls.empty()) {
        TKvGraphicsToolControl* control = FControls.back();
        FControls.pop_back();
        // Cleared before the delete so that the control's destructor skips RemoveControl; the
        // control is already out of the list.
        control->Tool = nullptr;
        delete control;
    }
    // The editor's pointers are cleared directly, without SetActiveTool, so no Deactivated call
    // reaches this tool while it is being destroyed.
    if (GraphicsEditor) {
        if (GraphicsEditor->ActiveTool == this)
            GraphicsEditor->ActiveTool = nullptr;
        if (GraphicsEditor->PreviousTool == this)
            GraphicsEditor->PreviousTool = nullptr;
    }
    // An operation this tool left open is reset, neither committed nor reverted.
    if (Document && Document->OperationTool() == this)
        Document->ResetOperation();
}

bool TKvGraphicsTool::CanUse() const {
    return GraphicsEditor && GraphicsEditor->CanUseTool(this);
}

// Returns at once when already initialized; otherwise it names the button, then calls Constructed,
// then the inherited Initialize.
void TKvGraphicsTool::Initialize() {
    if (Initialized())
        return;
    // The button is found by the tool's name (DemoName is set after the button).
    if (Button && Button->objectName().isEmpty() && !DemoName.empty())
        Button->setObjectName(QString::fromStdString(DemoName) + QStringLiteral("Button"));
    Constructed();
    TKvModuleWithControls::Initialize();
}

// The button is checked only for the active tool; the frame's controls are enabled only when the
// tool is both usable and active, so an inactive tool's frame stays greyed.
void TKvGraphicsTool::UpdateControls() {
    const bool checked = GraphicsEditor && GraphicsEditor->ActiveTool == this;
    const bool enabled = CanUse();
    if (Button) {
        Button->setVisible(Available);
        Button->setChecked(checked);
        Button->setEnabled(enabled);
    }
    if (TKvFrame* frame = OptionsFrame.data()) {
        // A frame lives in the tool panel; without one it stays hidden.
        if (ToolPanelModule && frame->parentWidget() == ToolPanelModule->OptionsArea)
            frame->setVisible(Available);
        frame->SetControlsEnabled(enabled && checked);
    }
}

// Goes on the tool panel's toolbar, or on the editor's standard toolbar when there is no panel;
// pressing it selects the tool.
QAction* TKvGraphicsTool::CreateButton(const QString& Caption) {
    QWidget* toolbar = ToolPanelModule ? static_cast<QWidget*>(ToolPanelModule->Toolbar)
                                       : static_cast<QWidget*>(GraphicsEditor->StandardToolbar);
    Button = MainForm->AddToolbarButton(toolbar, nullptr, nullptr, Caption, MenuImageNone,
                                        [this] { Select(); });
    Button->setCheckable(true);
    return Button;
}

void TKvGraphicsTool::SetButtonHint(const QString& Text) {
    if (!Button)
        return;
    Button->setText(Text);
    Button->setToolTip(Text);
}

// ---------------------------------------------------------------------------
// Demonstrations.

bool TKvGraphicsTool::ExecuteDemoCommand(TKvDemoPlayback*, const std::string& Command,
                                         const TKvDemoScriptParams&) {
    // An empty DemoName matches no command. With DemoName "Brush", the command "brush" selects
    // this tool.
    if (DemoName.empty() || DemoUpperCase(DemoName) != DemoUpperCase(Command))
        return false;
    Select();
    return true;
}

// Answers for the command whose first parameter names this tool, giving the centre of its button.
bool TKvGraphicsTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    if (!Button || DemoName.empty() ||
        DemoUpperCase(DemoParamText(Params, 0)) != DemoUpperCase(DemoName))
        return false;
    return DemoTargetCentre(Button, Point);
}

// With DemoName "Brush", "brushsize" gives "SIZE", upper-cased. A name that does not begin with
// DemoName, or that is no longer than it, gives an empty string.
std::string TKvGraphicsTool::DemoSuffix(const std::string& Name) const {
    const std::string name = DemoUpperCase(Name);
    const std::string prefix = DemoUpperCase(DemoName);
    if (prefix.empty() || name.size() <= prefix.size() ||
        name.compare(0, prefix.size(), prefix) != 0)
        return {};
    return name.substr(prefix.size());
}

// ---------------------------------------------------------------------------
// Controls.

void TKvGraphicsTool::AddControl(TKvGraphicsToolControl* Control) {
    // A control is added only once, so the list holds no duplicates.
    if (std::find(FControls.begin(), FControls.end(), Control) == FControls.end())
        FControls.push_back(Control);
}

void TKvGraphicsTool::RemoveControl(TKvGraphicsToolControl* Control) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), Control), FControls.end());
}

// Without a ControlClass the tool puts no control on the view.
void TKvGraphicsTool::CreateControl(TKvGraphicsView& OnView) {
    if (ControlClass)
        ControlClass(*this, OnView);
}

// ---------------------------------------------------------------------------
// The edit-operation protocol.

void TKvGraphicsTool::Commit() {
    // Only a non-empty dirty rectangle is committed, so an operation that changed nothing leaves
    // no record.
    if (Document && !Document->DirtyRect().IsEmpty())
        Document->CommitOperation(this);
}

void TKvGraphicsTool::BeginOperation(TKvGraphicsView& OnView, bool Pixels) {
    TKvGraphicsDocument* document = OnView.Document();
    if (!document)
        return;
    // Ends any open operation first, this tool's own included (it commits).
    // The picture's first change makes its original and backup: without
    // memory for them nothing is opened, and the tool changes nothing.
    if (!document->BeginOperation(this, Pixels)) {
        if (Application)
            Application->MessageBox(QLocalText(3144, "There is not enough memory to change the "
                                                     "picture. It is as it was."),
                                    TKvApplication::MB_OK | TKvApplication::MB_ICONERROR);
        return;
    }
    // View and Document are set only after the document has accepted the operation; the three
    // buffers are fetched only for a pixel operation.
    View = &OnView;
    Document = document;
    if (!Pixels)
        return;
    BackupPixels = document->Backup();
    ImagePixels = document->ImagePixels();
    OriginalPixels = document->OriginalPixels();
}

// Commits first, then ends the operation only while the document's open one is still this tool's.
// The tool's state is cleared even when nothing was open.
void TKvGraphicsTool::FinishOperation() {
    if (Document) {
        Commit();
        if (Document->InOperation() && Document->OperationTool() == this)
            Document->EndOperation(this);
    }
    ClearOperation();
}

// Only this tool's own open operation is reverted; otherwise the tool keeps its View and Document.
void TKvGraphicsTool::CancelOperation() {
    if (Document && Document->InOperation() && Document->OperationTool() == this) {
        Document->RevertOperation();
        ClearOperation();
    }
}

void TKvGraphicsTool::ClearOperation() {
    View = nullptr;
    Document = nullptr;
    OriginalPixels = TKvPixels{};
    BackupPixels = TKvPixels{};
    ImagePixels = TKvPixels{};
}

// Outside an operation, Document is null and the rectangle is dropped.
void TKvGraphicsTool::AddDirtyRect(const TKvRect& Rect, bool Reset) {
    if (Document)
        Document->AddDirtyRect(Rect, Reset);
}

// ---------------------------------------------------------------------------
// Notifications.

void TKvGraphicsTool::DocumentOpened(TKvGraphicsDocument&) {
    // Outside plug-in mode, availability is left as it is.
    if (!GraphicsEditor || !GraphicsEditor->PluginMode)
        return;
    SetAvailable(AvailableInPluginMode);
    // The start tool may be one that plug-in mode takes away: the first tool
    // of the panel meant for plug-in mode takes its place, so that a tool is
    // at work and its frame, not a greyed one, is in front.
    if (Available || GraphicsEditor->ActiveTool != this)
        return;
    for (IKvGraphicsTool* each : GraphicsEditor->GraphicsTools()) {
        auto* tool = static_cast<TKvGraphicsTool*>(each);
        if (tool->AvailableInPluginMode && tool->OptionsFrame) {
            GraphicsEditor->SetActiveTool(tool);
            return;
        }
    }
}

// An operation open on the closing document is finished, so its change is committed before the
// document goes.
void TKvGraphicsTool::DocumentClosing(TKvGraphicsDocument& Closing) {
    if (Document == &Closing)
        FinishOperation();
}

void TKvGraphicsTool::SetAvailable(bool Value) {
    Available = Value;
}

// While recording, the tool's DemoName is written as a move, a message and a line.
void TKvGraphicsTool::Select() {
    if (!GraphicsEditor)
        return;
    GraphicsEditor->SetActiveTool(this);
    if (DemonstrationModule && DemonstrationModule->Recording() && !DemoName.empty()) {
        DemonstrationModule->RecordMove(DemoName);
        DemonstrationModule->RecordMessage(DemoName);
        DemonstrationModule->RecordLine(DemoName);
    }
}

void TKvGraphicsTool::Activated() {
    Active = true;
    // A control may leave its view while another is activated: work on a copy.
    const std::vector<TKvGraphicsToolControl*> controls = FControls;
    for (TKvGraphicsToolControl* control : controls)
        if (std::find(FControls.begin(), FControls.end(), control) != FControls.end())
            control->Activate();
    // Brings the active tool's options in front of the other frames.
    if (TKvFrame* frame = OptionsFrame.data())
        frame->raise();
}

// Works on a copy for the same reason as Activated; Active drops only after every control has been
// deactivated.
void TKvGraphicsTool::Deactivated() {
    const std::vector<TKvGraphicsToolControl*> controls = FControls;
    for (TKvGraphicsToolControl* control : controls)
        if (std::find(FControls.begin(), FControls.end(), control) != FControls.end())
            control->Deactivate();
    Active = false;
}

// ---------------------------------------------------------------------------
// TKvGraphicsToolControl

TKvGraphicsToolControl::TKvGraphicsToolControl(TKvGraphicsTool& ToolOf, TKvGraphicsView& OnView)
    : View(&OnView), Tool(&ToolOf) {
    // Flags the control as a frame that adds nothing to the view's scroll extent.
    TKvGraphicsToolControl::InitFlags();
    ToolOf.AddControl(this);
    OnView.AddObject(this);
}

TKvGraphicsToolControl::~TKvGraphicsToolControl() {
    if (Tool)
        Tool->RemoveControl(this);
}

void TKvGraphicsToolControl::InitFlags() {
    Flags = vofFrame | vofNoScrollExtent;
}

// An unchanged visibility causes no repaint.
void TKvGraphicsToolControl::SetVisible(bool Value) {
    if (((Flags & vofVisible) != 0) == Value)
        return;
    TKvViewObject::SetVisible(Value);
    View->InvalidateObject(this);
}

// The old area is invalidated before the move and the new one after it, so both get repainted; a
// hidden control invalidates neither.
void TKvGraphicsToolControl::SetBounds(const TKvRect& Rect) {
    if (Rect == Bounds)
        return;
    const bool shown = (Flags & vofVisible) != 0;
    if (shown)
        View->InvalidateObject(this);
    TKvViewObject::SetBounds(Rect);
    if (shown)
        View->InvalidateObject(this);
}

void TKvGraphicsToolControl::Activate() {
    Active = true;
    // When the mouse is already over the view, the control gets MouseEnter as if the mouse had
    // just come in, and the cursor is refreshed for it.
    if (View->MouseInside())
        MouseEnter();
    View->InvalidateObject(this);
    View->RefreshCursor();
}

void TKvGraphicsToolControl::Deactivate() {
    Active = false;
    View->InvalidateObject(this);
}

#include "moc_KvGraphicsTool.cpp"
