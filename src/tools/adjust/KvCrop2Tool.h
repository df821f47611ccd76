#pragma once
// The crop tool cuts the picture down to a rectangle the user draws on the
// view, free or held to an aspect ratio (typed, a print format or a screen
// format). While the rectangle is edited the rest of the picture is darkened,
// the rectangle shows eight handles, and no other tool can be chosen. Enter, a
// click or a double-click outside the rectangle crops; Escape or a right click
// outside it cancels. The crop cuts both pictures in one undo record.
//
// The geometry (ratios, hit test, drawing and dragging) is core code in
// KvCropGeometry; the record is TKvCrop2CommandState (KvGeometryCommands).

#include "editor/KvGraphicsTool.h"
#include "shell/KvForms.h"
#include "tools/adjust/KvCropGeometry.h"

#include <QStringList>
#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TKvCrop2Tool;
class TKvOptionsLink;

// The crop tool's options: the kind of proportions and their values.
class TKvCrop2Frame : public TKvFrame {
public:
    explicit TKvCrop2Frame(QWidget* Parent = nullptr);

    QLabel* TitleLabel = nullptr;
    QLabel* DescriptionLabel = nullptr;
    QRadioButton* rbFree = nullptr;
    QRadioButton* rbFoto = nullptr;
    QRadioButton* rbScreen = nullptr;
    // Free proportions typed as width and height; 0 in either means free.
    QWidget* SizePanel = nullptr;
    QLabel* WidthLabel = nullptr;
    QSpinBox* WidthEdit = nullptr;
    QLabel* HeightLabel = nullptr;
    QSpinBox* HeightEdit = nullptr;
    QPushButton* btClear = nullptr;
    // The print formats.
    QWidget* panelFoto = nullptr;
    QComboBox* cmbFoto = nullptr;
    // The screen formats, the resolutions of the chosen one and the screen's own.
    QWidget* panelScreen = nullptr;
    QComboBox* cmbScreen = nullptr;
    QGroupBox* gbListResolution = nullptr;
    QLabel* lblListResolution = nullptr;
    QGroupBox* gbCurrentResolution = nullptr;
    QLabel* lblCurrentResolution = nullptr;
    TKvOptionsLink* ShowOptions = nullptr;

    // The width in which every control shows whole (wrapped labels aside).
    int NeededWidth() const;
    // The description keeps the height of all its lines at the frame's width,
    // so that a short tool panel scrolls instead of squeezing the controls.
    void FitDescription();

protected:
    void resizeEvent(QResizeEvent* Event) override;
};

// Where the control is in editing a crop rectangle.
enum TKvCropState : uint8_t {
    cropIdle = 0,     // nothing shown
    cropDrawing = 1,  // a new rectangle is being dragged out
    cropShown = 2,    // the rectangle is shown with its handles
    cropDragging = 3, // a handle or the whole rectangle is being dragged
};

// The crop tool on one view: draws, drags and paints the crop rectangle, and
// performs or cancels the crop from the mouse and the keys.
class TKvCrop2ToolControl : public TKvGraphicsToolControl {
public:
    TKvCrop2ToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View);

    TKvCropState CropState = cropIdle;
    // CropSelection when the current drag began, and the picture point where
    // it began, and what it began on.
    TKvRect DragStartRect;
    TKvPoint Anchor;
    TKvCropHit DragHit = hitNone;

    TKvCrop2Tool& CropTool() const;
    // Visible, paints, a frame over everything, no scroll extent.
    void InitFlags() override;
    // The picture's bounds on the view grown by 5 pixels (the handles stick
    // out); empty while idle.
    TKvRect GetFrameRect(const TKvMapMode& MapMode) const override;
    // Darkens the crop bounds outside the rectangle (shown and dragging),
    // inverts the handles (shown) and draws the dotted frame around it.
    void PaintFrame(TKvViewCanvas& Canvas) override;

    // The cross while idle and drawing; by the hit code while shown, by the
    // dragged handle while dragging.
    bool GetCursor(TKvShiftState Shift, const TKvPoint& Point, int& CursorIndex) override;
    bool MouseDown(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseMove(TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseUp(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    // Enter crops, Escape cancels, while a rectangle is being edited.
    bool KeyDown(int Key, TKvShiftState Shift) override;
    // A rectangle being edited is cancelled: it belongs to this activation.
    void Deactivate() override;

    // The crop with its demonstration line, and the cancel likewise.
    void Perform();
    void Cancel();
    // Back to idle, repainted; the editor's tool lock released.
    void Reset();

    // The view rectangle of the crop rectangle, and the view's hit test on it.
    TKvRect SelectionOnView() const;
    TKvCropHit HitAt(const TKvPoint& WindowPoint) const;

private:
    TKvPoint PicturePoint(const TKvPoint& WindowPoint) const;
    // Makes R the crop rectangle and repaints what changed.
    void ChangeSelection(const TKvRect& R);
};

class TKvCrop2Tool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvCrop2Tool();
    ~TKvCrop2Tool() override;

    TKvCrop2Frame* Frame = nullptr;
    bool OptionsShown = false;
    // The rectangle being edited, picture coordinates, always inside CropBounds.
    TKvRect CropSelection;
    // Width : height; free when either is 0 or below.
    TKvCropRatio Ratio;
    // Per screen format, its screen resolutions (one per line).
    QStringList ScreenFormatTexts;

    // The active document's GetCropRect; empty without one.
    TKvRect CropBounds() const;
    // The control on the active view, when there is one.
    TKvCrop2ToolControl* ActiveControl() const;
    // A control is drawing, showing or dragging a rectangle.
    bool Editing() const;

    // Stores it and shows the option controls that belong to it.
    void SetOptionsShown(bool Value);
    // The ratio from the frame: 0 the typed values, 1 the print format, 2 the
    // screen format chosen (with its resolutions and the screen's shown).
    void setRatio(int Kind);
    // The screen's size and its own ratio, two lines.
    QString CurrentResolutionText() const;
    // Crops the active document to Rect: one undo record, pushed only when
    // the crop changed the document (see RecordCrop).
    bool CropTo(const TKvRect& Rect);
    // CropTo (CropSelection), then every control back to idle.
    bool PerformCrop();
    // CancelOperation.
    void CancelCrop() { CancelOperation(); }

    // Every control back to idle, then the inherited.
    void CancelOperation() override;
    // The crop pushes its own record.
    void Commit() override {}
    void Localize() override;
    void DocumentClosing(TKvGraphicsDocument& Document) override;
    void BeforeUndo(TKvCommandState* State) override;
    void BeforeRedo(TKvCommandState* State) override;
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;

    // "Crop" selects the tool; "CropPerform" crops, "CropCancel" cancels (both
    // only while a rectangle is being edited); the
    // frame's controls are named "CropFree", "CropFoto", "CropScreen",
    // "CropWidth", "CropHeight", "CropClear", "CropFotoFormat",
    // "CropScreenFormat" and "CropOptions".
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;
    // Records the pointer's move to the perform or cancel point and the command.
    void RecordCommand(const char* Suffix);

private:
    void RadioGroupClick();
    void SizeEditChange();
    void FitPanel();
    void ResetControls();
};

// The crop tool, from its creation to its destruction.
extern TKvCrop2Tool* Crop2Tool;
