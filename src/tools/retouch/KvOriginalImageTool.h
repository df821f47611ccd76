#pragma once
// The original image tool: while the user holds its toolbar item pressed, or
// holds the O key over the view whatever tool is active, the view shows the
// picture as it was opened, at the same zoom and scroll, and the status bar
// says "Original"; letting go returns to the current picture and to the tool
// that was active. A brush stroke in progress is kept open meanwhile and
// resumes when the original goes away (a release of the mouse button while
// the original is shown ends it).

#include "editor/KvGraphicsTool.h"

class QLabel;
class QToolButton;

class TKvOriginalImageTool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvOriginalImageTool();
    ~TKvOriginalImageTool() override;

    // The text-only item in the editor's standard toolbar; drawn pressed while
    // the original is shown.
    QAction* OriginalImageToolButton = nullptr;
    // The status bar's panel that says "Original" while the original is shown.
    QLabel* OriginalStatusPanel = nullptr;
    // The tool that was active before this one, given back by HideOriginal.
    TKvGraphicsTool* ReturnTool = nullptr;

    // The editor's active tool is this one.
    bool IsActive() const;
    // Makes this tool active (remembering the active one) unless it is.
    void ShowOriginal();
    // Gives the remembered tool back when this one is active.
    void HideOriginal();
    // The toolbar item's button (null before the toolbar shows it).
    QToolButton* ItemButton() const;

    // The item is enabled while a document is open and drawn pressed while active.
    void UpdateControls() override;
    void Localize() override;
    // The status panel says "Original"; while a demonstration is recorded, the
    // lines that press the item and explain it.
    void Activated() override;
    void Deactivated() override;
    // The remembered tool is forgotten when the document goes.
    void DocumentClosing(TKvGraphicsDocument& Document) override;
    // "ORIGINALIMAGE" and "ORIGINALIMAGEBUTTON" are the item.
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;
    // No command: the item is pressed by the mouse.
    bool ExecuteDemoCommand(TKvDemoPlayback*, const std::string&,
                            const TKvDemoScriptParams&) override {
        return false;
    }
};

// The original picture on one view: an opaque body over the current picture
// while the tool is active, and the O key watched while it is not.
class TKvOriginalImageToolControl : public TKvGraphicsToolControl {
public:
    TKvOriginalImageToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View);
    TKvOriginalImageTool& OriginalTool() const { return *static_cast<TKvOriginalImageTool*>(Tool); }
    // The virtual-key code of the O key.
    static constexpr int Key = 79;

    // Bounds := the original picture's (0, 0, width, height).
    void Initialize() override;
    // The current picture's body is hidden and this one shown in its place,
    // covering both pictures' places: zoom, scroll and scroll range stay.
    void Activate() override;
    void Deactivate() override;
    // The original, inside the current picture's crop rectangle, stretched to
    // the view; the rest of the current picture's place shows the background.
    void PaintBody(TKvViewCanvas& Canvas) override;
    // O while inactive: ShowOriginal; O released while active: HideOriginal.
    bool KeyDown(int Key, TKvShiftState Shift) override;
    bool KeyUp(int Key, TKvShiftState Shift) override;

private:
    // Shows this body instead of the picture object's, or the reverse.
    void ShowBody(bool Shown);
};

// The original image tool, from its creation to its destruction.
extern TKvOriginalImageTool* OriginalImageTool;
