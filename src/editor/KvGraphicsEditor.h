#pragma once
// The graphics editor: the one editor of the program. To the document editor
// it adds the picture documents and their view, the file formats, zoom, the
// previous and next picture of the folder, the status panels, the active tool
// and the rules of who may use a tool, scanning, and the plug-in mode's OK and
// Cancel.
//
// The composition root creates it first; its constructor creates the main form
// (through TKvEditor) and then the hand tool.

#include "editor/KvEditor.h"
#include "editor/KvGraphicsDocument.h"
#include "editor/KvScanner.h"
#include "editor/KvViewControls.h"
#include "image/KvGraphicsFormats.h"

#include <QPoint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;
class TKvGraphicsTool;
class TKvGraphicsView;
class TKvScrollTool;

// The zoom steps of the zoom commands, in order.
struct TKvZoomStep {
    int Numerator;
    int Denominator;
};
inline constexpr TKvZoomStep ZoomSteps[] = {
    {1, 16}, {1, 12}, {1, 8}, {1, 7}, {1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2},  {3, 4},  {1, 1},
    {3, 2},  {2, 1},  {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {12, 1}, {16, 1},
};

// The number of the hand cursor in the view's cursor table.
inline constexpr int HandCursorIndex = 100;

// The pictures of a folder that the previous and next commands step through:
// the folder's files (sorted by name, letters compared without case) whose
// whole extension, in any letter case, is one of .kvi .jpg .jpeg .jpe .jfif
// .tif .tiff .png .bmp .rle .dib. Folder ends with '/'.
std::vector<std::string> ListFolderPictures(const std::string& Folder);

class TKvGraphicsEditor : public TKvEditor,
                          public IKvGraphicsDocumentHost,
                          public IKvFormatsUI,
                          public IKvDemoHost {
    Q_OBJECT
public:
    TKvGraphicsEditor();
    ~TKvGraphicsEditor() override;

    // The editor's controls, then the import submenu, picture navigation, zoom
    // and the status panels.
    void CreateControls(TMainForm& Form) override;

    void Localize() override;
    void UpdateControls() override;
    // Settings: the recent files (inherited), then the JPEG quality.
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;
    // Tells the demonstration module that an edit operation left open when a
    // demonstration starts is finished through its tool.
    void Initialize() override;

    // ---- Controls.
    QAction* ZoomInMenuItem = nullptr;
    QAction* ZoomOutMenuItem = nullptr;
    QAction* ActualSizeMenuItem = nullptr;
    QAction* ScaleToBestFitMenuItem = nullptr;
    QAction* ZoomMenuSeparator = nullptr;
    // View > "Colour-managed display": pictures shown in the display's colours
    // (KvDisplayColor), stored in the settings; on by default.
    QAction* ColourManagedDisplayMenuItem = nullptr;
    QAction* ZoomToolbarSeparator = nullptr;
    QAction* ZoomInButton = nullptr;
    QAction* ZoomOutButton = nullptr;
    QAction* ActualSizeButton = nullptr;
    QAction* ScaleToBestFitButton = nullptr;
    QMenu* ImportSubmenu = nullptr;
    QAction* CloseMenuSeperator = nullptr;
    QLabel* XStatusPanel = nullptr;
    QLabel* YStatusPanel = nullptr;
    QLabel* WStatusPanel = nullptr;
    QLabel* HStatusPanel = nullptr;
    QLabel* RStatusPanel = nullptr;
    QLabel* GStatusPanel = nullptr;
    QLabel* BStatusPanel = nullptr;
    // The zoom of the view in per cent (text 3101), after its label (text 3100).
    QLabel* ZoomLabelPanel = nullptr;
    QLabel* ZoomStatusPanel = nullptr;
    QAction* PrevImageButton = nullptr;
    QAction* NextImageButton = nullptr;
    // Made when plug-in mode begins.
    QAction* OkButton = nullptr;
    QAction* CancelButton = nullptr;

    // ---- State.
    std::unique_ptr<TKvGraphicsFormats> Formats;
    // Scanning through SANE (it starts when the sources are first asked for).
    std::unique_ptr<TKvScanner> Scanner;
    TKvGraphicsTool* ActiveTool = nullptr;
    // The tool that was active before the last change of ActiveTool.
    TKvGraphicsTool* PreviousTool = nullptr;
    // While set, only the active tool may work.
    bool ToolLock = false;
    // The pictures of the folder of the last opened file, and the position of
    // the current one among them (-1 when not there).
    std::vector<std::string> FolderFiles;
    int FolderIndex = -1;
    // The demonstrations' pictures, with a trailing '/' (set by the composition root).
    std::string ImagesFolder;

    TKvGraphicsDocument* ActiveGraphicsDocument() const;
    // The active document's view, when both exist.
    TKvGraphicsView* ActiveView() const;

    // ---- Tools.
    // The old tool gets Deactivated, PreviousTool := ActiveTool, the new one
    // (when given) Activated, ActiveTool := Tool.
    void SetActiveTool(TKvGraphicsTool* Tool);
    // False without a document, while ToolLock holds for another tool, and
    // while another tool that is Exclusive has an operation open.
    bool CanUseTool(const TKvGraphicsTool* Tool) const;
    void LockTool() { ToolLock = true; }
    void UnlockTool() { ToolLock = false; }
    // Zoom 1/1 when the view's client area holds the whole picture, else the best fit.
    void FitView();
    void FitViewOf(TKvGraphicsView& View);

    // ---- The document editor's operations for pictures.
    TKvDocumentFormats* GetFormats() override;
    std::unique_ptr<TKvDocument> CreateDocument() override;
    // Plug-in mode for a document of the exchange file, then the inherited.
    void ActivateDocument(TKvDocument& Document) override;
    // The view on the main window; every tool puts its control on it, the
    // zoom fits, the active tool is activated again, the picture shows.
    bool AttachView(TKvDocument& Document, IKvDocumentView*& View) override;
    // After a successful open: the folder's pictures, the fit, the recording.
    bool Open(const std::string& FileName, TKvDocument*& Document, bool AddToRecent) override;
    void OpenDialog() override;
    bool SaveAsDialog(TKvDocument& Document) override;
    void SetPluginMode(bool Value) override;
    // The loop of undo and redo: the active tool is deactivated around the
    // document's step (which repeats while a record asks).
    void Undo() override;
    void Redo() override;
    bool CanUndo() override;
    bool CanRedo() override;

    // ---- IKvGraphicsDocumentHost (the document's way to the editor).
    IKvDocumentView* CreateView(TKvDocument& Document) override;
    TKvSaveAnswer AskSave(const std::string& Name) override { return TKvEditor::AskSave(Name); }
    void UpdateCaption() override { TKvEditor::UpdateCaption(); }
    // The status panels show the next document's size, or nothing.
    void RemoveDocument(TKvDocument& Document) override;
    std::vector<IKvGraphicsTool*> GraphicsTools() override;
    void ShowPictureSize(int Width, int Height) override;
    // ---- IKvFormatsUI.
    void BeginBusy() override;
    void EndBusy() override;
    bool AskJpegQuality(int& Quality) override;

    // ---- Commands.
    // Wheel turns over the view go to the tool controls; Handled when one took
    // it. With Ctrl held the wheel zooms instead, a step per notch, keeping
    // the picture point under the mouse where it is as far as scrolling allows.
    void MouseWheel(TKvShiftState Shift, int Delta, const TKvPoint& Point, bool& Handled);
    void NextImageCommand();
    void PrevImageCommand();
    void ZoomInCommand();
    void ZoomOutCommand();
    void ActualSizeCommand();
    void BestFitCommand();
    // Plug-in mode: the open operation finished, the picture written back into
    // the exchange file, exit code 0, the main form closed. When the picture
    // cannot be written, a message says so and the program stays open. A
    // demonstration's picture is never handed back: it closes unsaved and the
    // host's picture, which the demonstration had put back into the exchange
    // file, is opened again and written back instead.
    void OkCommand();
    // Plug-in mode: the open operation finished, the document counts as
    // saved, the main form closes; the exit code stays -1.
    void CancelCommand();
    // Fills the Import submenu with the scanner sources (disabled when none).
    void FillImportSubmenu();
    // Scans from the device Source (showing the progress with a Cancel
    // button) and opens the picture as an untitled, unsaved document that is
    // not added to the recent files; the transfer file is deleted. A failed
    // scan says why; a cancelled one says nothing.
    bool ImportFrom(const std::string& Source);

    // The zoom of the steps that the zoom commands go to from the view's zoom.
    static TKvZoomStep NextZoomIn(const TKvGraphicsView& View);
    static TKvZoomStep NextZoomOut(const TKvGraphicsView& View);
    // The best-fit zoom of a Width x Height picture in a ClientWidth x
    // ClientHeight area: the area's height over the picture's when the
    // picture is relatively higher, else the widths.
    static TKvZoomStep BestFitZoom(int Width, int Height, int ClientWidth, int ClientHeight);
    // The view's zoom in per cent, rounded: 100 shows one picture pixel per
    // pixel of the screen.
    static int ZoomPercent(const TKvGraphicsView& View);

    // ---- Demonstrations.
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;
    void SetRecording(TKvDemoPlayback* Playback) override;
    // The pictures as the demonstration module asks for them (IKvDemoHost).
    bool DemoHasDocument() override { return ActiveDocument() != nullptr; }
    bool DemoPluginMode() override { return PluginMode; }
    bool DemoCloseDocuments(std::string& ExchangeFile) override;
    bool DemoReopen(const std::string& FileName) override;
    void DemoResetInput() override;
    void DemoEnded() override;

private:
    // View > "Colour-managed display" before the Toolbars submenu.
    void CreateColourControls(TMainForm& Form);
    void ScanFolder(const std::string& FileName);
    // Tells the user once that an opened picture is damaged (its file ended
    // early and the missing part is filled in).
    void ReportDamage(TKvDocument& Document);
    // Before a damaged picture that was not reported is saved over its own
    // file: the warning, as a question; false when the user declines.
    bool ConfirmDamagedSave(TKvDocument& Document, const std::string& FileName);
    // Opens the picture Step places away in FolderFiles.
    void StepFolder(int Step);
    // One undo (Back) or redo step with the active tool deactivated around it.
    void StepHistory(bool Back);
    // Records the zoom command while a demonstration is recorded and sets the
    // zoom: around the centre, or around Anchor (a window point) when given.
    void Zoom(const char* Name, const char* Message, TKvZoomStep Step,
              const TKvPoint* Anchor = nullptr);
    // Grows the main window so that the view is at least Width x Height,
    // within the screen's work area.
    void SetMinViewSize(int Width, int Height);
    void SetMinWindowSize(int Width, int Height);
    // Ends the operation open on the active document, letting its tool commit.
    void EndToolOperation();
    bool FJpegOptionsCancelled = false;
    int FBusy = 0;
    // Wheel turns with Ctrl not yet a whole notch (fine-grained wheels and touch pads).
    int FWheelZoom = 0;
};

// The graphics editor, from its creation to its destruction.
extern TKvGraphicsEditor* GraphicsEditor;
