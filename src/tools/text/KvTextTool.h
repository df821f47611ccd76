#pragma once
// The text tool writes text into the picture. The user types lines into the
// memo of the tool's frame, picks a font, a point size, bold, italic,
// underline and strikeout and a colour ("Selected" or "Inverted"), and drags a
// rectangle on the view. The text is rendered white on black at the point
// size, stretched to fill the rectangle, and its brightness is the coverage
// with which the text colour is blended into the picture: the rectangle sets
// the size and proportions of the text, the point size only how finely the
// letters are formed. Dragging the rectangle out leftwards mirrors the text,
// upwards turns it upside down; dragging an edge across the opposite one flips
// it on that axis.
//
// The text is an open edit operation from the first press: every change of the
// rectangle, the text or the colour writes the preview into the picture from
// the before-image (never while painting), so nothing accumulates, and undo
// stays disabled (the document refuses it while an operation is open). Enter,
// or a click outside the rectangle, places the text as one undo step; Escape
// or a right click wipes it. A save, closing the picture (also for a
// demonstration's picture or at quit) and the plug-in's OK place it first.
//
// The rectangle helpers are core code in HitRect, the coverage's stretch and
// blend in KvTextRender.

#include "editor/KvGraphicsTool.h"
#include "shell/KvForms.h"
#include "tools/text/HitRect.h"
#include "tools/text/KvTextRender.h"

#include <QStringList>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QToolButton;
class TKvTextTool;

class TKvTextFrame : public TKvFrame {
public:
    explicit TKvTextFrame(QWidget* Parent = nullptr);

    QLabel* TitleLabel = nullptr;
    QGroupBox* FontTntGroupBox = nullptr;
    // The installed font families, each drawn in its own font.
    QFontComboBox* FontNameComboBox = nullptr;
    QLabel* SizeTBXLabel = nullptr;
    // 8 ... 400; only its arrows change it.
    QSpinBox* SizeSpinEdit = nullptr;
    QToolButton* BoldTBXButton = nullptr;
    QToolButton* ItalicTBXButton = nullptr;
    QToolButton* UnderlineTBXButton = nullptr;
    QToolButton* StrikeoutTBXButton = nullptr;
    QGroupBox* FontColorTntRadioGroup = nullptr;
    QRadioButton* SelectedRadioButton = nullptr;
    QRadioButton* InvertedRadioButton = nullptr;
    // The standard and extended colours by name; item data the colour value.
    QComboBox* ColorBox = nullptr;
    QCheckBox* MaxInverseTBXCheckBox = nullptr;
    QPlainTextEdit* TextMemo = nullptr;

    // Selects the item of Value (red in the low byte), adding it when missing.
    void SelectColor(uint32_t Value);
};

enum TKvTextState : uint8_t {
    textIdle = 0,     // no rectangle
    textDrawing = 1,  // a new rectangle is being dragged out
    textShown = 2,    // the rectangle is shown with its handles
    textDragging = 3, // a handle or the whole rectangle is being dragged
};

// The text tool on one view: draws, drags and places the text rectangle.
class TKvTextToolControl : public TKvGraphicsToolControl {
public:
    TKvTextToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View);

    // Picture coordinates.
    TKvRect TextRect;
    TKvTextState TextState = textIdle;
    TKvPoint Anchor;
    int32_t DragHit = hitNone;
    TKvRect DragStartRect;
    bool GrabRight = false, GrabLeft = false, GrabBottom = false, GrabTop = false;
    bool SavedMirrorHorizontal = false, SavedMirrorVertical = false;

    TKvTextTool& TextTool() const;
    void InitFlags() override;
    TKvRect GetFrameRect(const TKvMapMode& MapMode) const override;
    // The dotted frame around the rectangle and, while shown, its handles;
    // the text itself is in the picture already.
    void PaintFrame(TKvViewCanvas& Canvas) override;
    bool GetCursor(TKvShiftState Shift, const TKvPoint& Point, int& CursorIndex) override;
    bool MouseDown(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseMove(TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseUp(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    bool KeyDown(int Key, TKvShiftState Shift) override;
    void Activate() override;
    // A rectangle still edited is wiped: it belongs to this activation.
    void Deactivate() override;

    // The rectangle on the view, and the hit test of a window point on it.
    TKvRect TextRectOnView() const;
    TKvCropHit HitAt(const TKvPoint& WindowPoint) const;
    // Makes R the rectangle and repaints what changed.
    void ChangeRect(const TKvRect& R);
    // Back to idle, repainted.
    void Reset();

private:
    TKvPoint PicturePoint(const TKvPoint& WindowPoint) const;
};

class TKvTextTool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvTextTool();
    ~TKvTextTool() override;

    TKvTextFrame* Frame = nullptr;
    int32_t FontSize = 0;
    // 0 TextColor ("Selected"), 1 the inverse of the picture ("Inverted").
    int32_t ColorMode = -1;
    // Red in the low byte, then green, then blue.
    uint32_t TextColor = 0;
    bool MaxInverse = false;
    // 1 bold, 2 italic, 4 underline, 8 strikeout.
    int32_t FontStyle = 0;
    // The text rendered white on black, and stretched to the rectangle.
    TKvCoverage TextBitmap;
    TKvCoverage StretchedBitmap;
    // The preview is in the picture, within PreviewRect.
    bool PreviewShown = false;
    TKvRect PreviewRect;
    bool MirrorHorizontal = false;
    bool MirrorVertical = false;
    bool ColorBoxPending = true;
    // The scale the text was last rendered at (below 1 when the bitmap would
    // have passed its cap).
    double RenderScale = 1;

    // The control on the active view, when there is one.
    TKvTextToolControl* ActiveControl() const;

    void SetFontSize(int32_t Value);
    void SetColorMode(int32_t Value);
    void SetTextColor(uint32_t Value);
    void SetMaxInverse(bool Value);
    void SetFontStyle(int32_t Value);
    // "Times New Roman", else "Veranda", "Arial", "Courier New"; else the
    // desktop's sans-serif, serif or monospace family; else the first listed.
    void SelectDefaultFont();
    // The font the text is rendered in at FontSize (times Scale).
    QFont TextFont(double Scale = 1) const;
    // The memo's lines rendered into TextBitmap, then stretched and shown.
    void RenderTextBitmap();
    // TextBitmap stretched to the rectangle's size.
    void StretchText();
    // The preview written into the picture again (the old one wiped first).
    void ApplyText();
    // The preview wiped from the picture.
    void RestorePreview();
    // Places the text: one undo step (none when there is nothing to place).
    void PlaceText();
    // Back to idle: the control repainted, the tool lock released.
    void ResetTextControl();

    // The preview becomes the operation's change: only the rectangle.
    void Commit() override;
    // Commits (the text is placed), then the control back to idle.
    void FinishOperation() override;
    // The preview wiped, the control back to idle.
    void CancelOperation() override;
    void UpdateControls() override;
    void Localize() override;
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;

    // The memo typed for a demonstration: the default font, the memo emptied,
    // then "Y", "Ya", "Yal", "Yalt" and "Yalta", half a second apart, each
    // change rendered as a user's typing is. Inside a playing script's line
    // (DemoAction) the typing is steps of that line on the playback's clock;
    // without one the memo gets "Yalta" at once.
    void TypeDemoText();
    // The memo holds the first Letters letters of "Yalta" (one step of TypeDemoText).
    void TypeDemoLetters(int Letters);

    // "TextFontColor N", "TextColor N", "TextMaxInverse 0/1", "TextFontSize N",
    // "TextFontBI N", "TextMemoYalta"; the points of those controls and "TextMemo".
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

protected:
    // A double-click on the size's label sets the main window to 800 x 600
    // (the size the demonstrations are recorded at).
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Record(const std::string& Suffix, int64_t Value);
};

// The text tool, from its creation to its destruction.
extern TKvTextTool* TextTool;
