/*
 * Lets the user compare the corrected picture with the original while a toolbar item or a key is
 * held down. For that time this tool is the active one, and its control on the view hides the
 * document's picture and paints the original in its place. ShowOriginal remembers the tool that
 * was active, suspends that tool's stroke if it is a drawing tool, and activates this one;
 * HideOriginal activates the remembered tool again. The status panel text and the item's pressed
 * look follow Activated and Deactivated. The global OriginalImageTool points at the instance
 * constructed last and is cleared only by that instance's destructor.
 */
#include "tools/retouch/KvOriginalImageTool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"
#include "tools/retouch/KvDrawTools.h"

#include <QAction>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

TKvOriginalImageTool* OriginalImageTool = nullptr;

TKvOriginalImageTool::TKvOriginalImageTool() {
    OriginalImageTool = this;
    DemoName = "OriginalImage";
    AvailableInPluginMode = true;
    SetControlClass<TKvOriginalImageToolControl>();
    // Without an editor or its standard toolbar, the tool gets neither the item nor the status
    // panel, and ItemButton answers null.
    if (!GraphicsEditor || !GraphicsEditor->StandardToolbar)
        return;
    QToolBar* toolbar = GraphicsEditor->StandardToolbar;
    OriginalImageToolButton = new QAction(QStringLiteral("Original"), toolbar);
    OriginalImageToolButton->setObjectName(QStringLiteral("OriginalImageToolButton"));
    OriginalImageToolButton->setToolTip(
        QStringLiteral("Original Image (hold the button or the O key)"));
    toolbar->addAction(OriginalImageToolButton);
    // The button's pressed and released signals drive the showing, not the action's trigger, so
    // the original shows only while the button is held.
    if (QToolButton* button = ItemButton()) {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Shown while the item is drawn pressed.
        connect(button, &QToolButton::pressed, this, [this] { ShowOriginal(); });
        connect(button, &QToolButton::released, this, [this] { HideOriginal(); });
    }
    if (MainForm) {
        OriginalStatusPanel = MainForm->AddStatusPanel();
        OriginalStatusPanel->setObjectName(QStringLiteral("OriginalStatusPanel"));
    }
}

TKvOriginalImageTool::~TKvOriginalImageTool() {
    if (OriginalImageTool == this)
        OriginalImageTool = nullptr;
}

// Looked up from the toolbar on each call; null when the action has no QToolButton there.
QToolButton* TKvOriginalImageTool::ItemButton() const {
    if (!OriginalImageToolButton || !GraphicsEditor || !GraphicsEditor->StandardToolbar)
        return nullptr;
    return qobject_cast<QToolButton*>(
        GraphicsEditor->StandardToolbar->widgetForAction(OriginalImageToolButton));
}

bool TKvOriginalImageTool::IsActive() const {
    return GraphicsEditor && GraphicsEditor->ActiveTool == this;
}

// Nothing happens when the original already shows or no document is active. SuspendStroke must
// come before SetActiveTool, because a drawing tool's deactivation otherwise ends its stroke.
void TKvOriginalImageTool::ShowOriginal() {
    if (IsActive() || !GraphicsEditor || !GraphicsEditor->ActiveGraphicsDocument())
        return;
    ReturnTool = GraphicsEditor->ActiveTool;
    // A stroke in progress waits for the original to go away.
    if (auto* draw = dynamic_cast<TKvDrawTool*>(ReturnTool))
        draw->SuspendStroke();
    GraphicsEditor->SetActiveTool(this);
}

void TKvOriginalImageTool::HideOriginal() {
    if (!IsActive())
        return;
    // ReturnTool is cleared before switching back; back is null when no tool was active at
    // ShowOriginal.
    TKvGraphicsTool* back = ReturnTool;
    ReturnTool = nullptr;
    GraphicsEditor->SetActiveTool(back);
}

void TKvOriginalImageTool::UpdateControls() {
    // Not the inherited: the item is no tool-panel button and the tool has no frame.
    if (!OriginalImageToolButton || !GraphicsEditor)
        return;
    // The item is enabled only with an active document. setEnabled and setDown run only on a
    // change.
    const bool enabled = GraphicsEditor->ActiveGraphicsDocument() != nullptr;
    if (OriginalImageToolButton->isEnabled() != enabled)
        OriginalImageToolButton->setEnabled(enabled);
    // The pressed look mirrors IsActive, so showing through the key also draws the item down.
    if (QToolButton* button = ItemButton(); button && button->isDown() != IsActive())
        button->setDown(IsActive());
}

void TKvOriginalImageTool::Localize() {
    if (OriginalImageToolButton) {
        OriginalImageToolButton->setText(QLocalText(2100, "Original"));
        OriginalImageToolButton->setToolTip(
            QLocalText(2000, "Original Image (hold the button or the O key)"));
    }
    // The panel text is set here only while the original shows, since Deactivated clears it.
    if (OriginalStatusPanel && IsActive())
        OriginalStatusPanel->setText(QLocalText(2100, "Original"));
}

void TKvOriginalImageTool::Activated() {
    TKvGraphicsTool::Activated();
    if (OriginalStatusPanel)
        OriginalStatusPanel->setText(QLocalText(2100, "Original"));
    if (QToolButton* button = ItemButton())
        button->setDown(true);
    // While a demonstration is recorded, the activation becomes a move to the item, a press, a
    // message, a release and a second message.
    if (DemonstrationModule && DemonstrationModule->Recording()) {
        DemonstrationModule->RecordMove(DemoName);
        DemonstrationModule->RecordLine("MouseDown");
        DemonstrationModule->RecordLine("Message \"Original Image\"");
        DemonstrationModule->RecordLine("MouseUp");
        DemonstrationModule->RecordLine("Message \"Corrected Image\"");
    }
}

void TKvOriginalImageTool::Deactivated() {
    TKvGraphicsTool::Deactivated();
    if (OriginalStatusPanel)
        OriginalStatusPanel->clear();
    if (QToolButton* button = ItemButton(); button && button->isDown())
        button->setDown(false);
}

void TKvOriginalImageTool::DocumentClosing(TKvGraphicsDocument& Closing) {
    TKvGraphicsTool::DocumentClosing(Closing);
    // If a picture closes while the original shows, the remembered tool becomes active again.
    if (IsActive())
        HideOriginal();
}

bool TKvOriginalImageTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    const std::string name = DemoUpperCase(DemoParamText(Params, 0));
    // Either name aims at the item's centre; without the button the point is not found.
    if (name == "ORIGINALIMAGE" || name == "ORIGINALIMAGEBUTTON") {
        if (QToolButton* button = ItemButton())
            return DemoTargetCentre(button, Point);
        return false;
    }
    return TKvGraphicsTool::GetDemoCommandPoint(Params, Point);
}

// ---------------------------------------------------------------------------
// TKvOriginalImageToolControl

TKvOriginalImageToolControl::TKvOriginalImageToolControl(TKvGraphicsTool& ToolOf,
                                                         TKvGraphicsView& OnView)
    : TKvGraphicsToolControl(ToolOf, OnView) {
    // The control starts as a hidden body, with the same flags ShowBody gives it when hiding.
    Flags = vofBody | vofNoScrollExtent;
}

void TKvOriginalImageToolControl::Initialize() {
    // Bounds start as the original's extent; ShowBody widens them to cover the picture too.
    if (const TKvGraphicsDocument* document = View->Document())
        Bounds = document->OriginalPixels().GetBounds();
}

void TKvOriginalImageToolControl::ShowBody(bool Shown) {
    const TKvGraphicsDocument* document = View->Document();
    TKvGraphicDocumentView* picture = View->DocumentView();
    if (!document || !picture)
        return;
    // The body covers the picture's place too, so the scroll range stays as
    // it is whatever the original's size; where the original does not reach
    // the background shows.
    Bounds = UnionRect(document->OriginalPixels().GetBounds(), picture->Bounds);
    // Flags are set directly: hiding the picture through SetVisible would
    // recompute the scroll range with neither body counting.
    constexpr uint8_t Hidden = vofBody | vofNoScrollExtent;
    constexpr uint8_t Showing = vofVisible | vofBody | vofPaints;
    picture->Flags = Shown ? Hidden : Showing;
    Flags = Shown ? Showing : Hidden;
    // The two bodies swap their visible and paints flags. Both are invalidated so the view
    // repaints the swap.
    View->InvalidateObject(this);
    View->InvalidateObject(picture);
}

void TKvOriginalImageToolControl::Activate() {
    ShowBody(true);
    TKvGraphicsToolControl::Activate();
}

void TKvOriginalImageToolControl::Deactivate() {
    ShowBody(false);
    TKvGraphicsToolControl::Deactivate();
}

void TKvOriginalImageToolControl::PaintBody(TKvViewCanvas& Canvas) {
    const TKvGraphicsDocument* document = View->Document();
    if (!document)
        return;
    // Only the crop rectangle of the original is drawn, stretched to its window place through the
    // map mode. It is then taken out of the clip, so later painting on this canvas leaves it
    // alone.
    const TKvPixels original = document->OriginalPixels();
    const TKvRect crop = IntersectRect(document->GetCropRect(), original.GetBounds());
    if (!crop.IsEmpty()) {
        const TKvRect dest = Canvas.MapMode.LogicalToDeviceRect(crop);
        Canvas.StretchDraw(original, crop, dest);
        Canvas.ExcludeClipRect(dest);
    }
}

bool TKvOriginalImageToolControl::KeyDown(int KeyCode, TKvShiftState) {
    // A repeated press while already active is ignored. The key counts as handled only when the
    // original actually shows.
    if (Active || KeyCode != Key || !Tool)
        return false;
    OriginalTool().ShowOriginal();
    return OriginalTool().IsActive();
}

bool TKvOriginalImageToolControl::KeyUp(int KeyCode, TKvShiftState) {
    // While active, the release of the key is handled even if HideOriginal finds nothing to undo.
    if (!Active || KeyCode != Key || !Tool)
        return false;
    OriginalTool().HideOriginal();
    return true;
}

#include "moc_KvOriginalImageTool.cpp"
