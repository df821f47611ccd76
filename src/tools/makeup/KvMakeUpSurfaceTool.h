#pragma once
// The make-up colour brush: the user picks a colour in the palette plane, or
// samples one from the picture with the colour selector (its button or
// Alt+P; it serves one stroke), and paints it with a soft brush so that each
// pixel takes the colour's hue and saturation and keeps its own brightness.
// The tool is a base: a concrete tool (the eye colour tool) makes its button
// and frame (CreateToolControls), names its settings node (GetSettingsGuid)
// and fixes its defaults, then calls SetUpFrame.

#include "foundation/KvSDF.h"
#include "tools/makeup/MakeUpPalette.h"
#include "tools/retouch/KvDrawTools.h"

#include <functional>

class QCheckBox;
class QLabel;
class QSlider;
class QToolButton;

// The number of the eyedropper cursor in the view's cursor table.
inline constexpr int EyedropperCursorIndex = 1;

// A paint box that also tells of mouse presses and moves (the palette plane,
// the swatch).
class TKvMousePaintBox : public TKvPaintBox {
public:
    using TKvPaintBox::TKvPaintBox;
    // A press, or a move with Buttons held, at the box point (X, Y).
    std::function<void(int X, int Y, Qt::MouseButtons Buttons)> OnMouse;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
};

// The brush's rows (opacity and hardness hidden by the tool), then the
// colour selector with the swatch, the brightness, the channel buttons and
// the palette plane.
class TKvMakeUpSurfaceFrame : public TKvBrushFrame {
public:
    explicit TKvMakeUpSurfaceFrame(QWidget* Parent = nullptr);
    // The colour selector, the swatch and the tint check box.
    QWidget* TBXAlignmentPanel = nullptr;
    QToolButton* ColorSelectorTntSpeedButton = nullptr;
    TKvMousePaintBox* ColorTntPaintBox = nullptr;
    QCheckBox* TintTBXCheckBox = nullptr;
    QLabel* BrightnessTBXLabel = nullptr;
    QSlider* BrightnessTrackBar = nullptr;
    // The channel buttons (tags 1, 2, 3).
    QWidget* TBXAlignmentPanel1 = nullptr;
    QToolButton* RedTntSpeedButton = nullptr;
    QToolButton* GreenTntSpeedButton = nullptr;
    QToolButton* BlueTntSpeedButton = nullptr;
    TKvMousePaintBox* PaletteTntPaintBox = nullptr;

    // The channel button of tag 1, 2 or 3 (null otherwise).
    QToolButton* ChannelButton(int Channel) const;
};

class TKvMakeUpSurfaceTool : public TKvCustomBlurBrushTool {
    Q_OBJECT
public:
    TKvMakeUpSurfaceTool();

    TKvMakeUpSurfaceFrame* Frame = nullptr;
    // 2: tint, the mode the system uses.
    int BlendMode = 0;
    // The per-pixel maximum of the stroke's footprints; drives the blend.
    TKvPixelMask PaintMask;
    // The next stroke samples a colour instead of painting.
    bool ColorSelectorActive = false;
    TMakeUpPalette Palette;
    // Localised "Brightness: ".
    QString BrightnessPrefix;

    // The settings node of the concrete tool.
    virtual const TKvGuid& GetSettingsGuid() const = 0;

    // Min 0, max 255, ticks every 16; moving it sets the palette's brightness
    // and records DemoName + "Brightness " + value. None forgets the old bar.
    void AttachBrightnessTrackBar(QSlider* Bar);
    // The selector's button follows, the view asks for the cursor again.
    void SetColorSelector(bool On);
    // X and Y limited to the plane; the palette's point; the colour in the
    // status panels; recorded.
    void SetPalettePoint(int X, int Y);
    // The mean colour under the brush becomes the palette's colour.
    void PickColor();
    // The palette's brightness follows the mean colour under the brush.
    void FollowBrightness();
    // The brightness bar and the channel buttons show the palette's state.
    void ShowPaletteState();
    // The colour's red, green and blue in the editor's status panels.
    void ShowColorStatus();

    void Activated() override;
    void UpdateControls() override;
    void Localize() override;
    // Node Id 1 with GetSettingsGuid: 1 the size, 4 the colour (red in the low byte).
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;
    void Constructed() override;
    // A sampling stroke leaves no undo state.
    void Commit() override;

    // Samples at once when the selector is on and the brush is on the picture.
    bool BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                     TKvShiftState Shift) override;
    // Nothing while sampling; otherwise the footprint joins PaintMask and the
    // tint is painted over R.
    void ApplyDab(const TKvRect& R) override;
    // PaintMask emptied, the inherited (the commit), the selector off.
    void EndStroke() override;

    // The brush point of the stroke's control lies on the picture (its crop rectangle).
    bool BrushOnPicture() const;

protected:
    // After the concrete tool made Frame: hides the opacity and hardness rows,
    // binds the bars, connects the frame's controls and the palette, makes the
    // title bold and asks the tool panel for the width that shows the whole
    // plane (at least 264).
    void SetUpFrame();
    void PaintPalette(QPainter& Painter);
    void PaintSwatch(QPainter& Painter);
    void ChannelButtonClick(QToolButton* Sender);

private:
    void RecordWord(const std::string& Word, const std::string& Arguments = {});
    QPointer<QSlider> FBrightnessTrackBar;
    // Records the mouse entering the brightness bar.
    QPointer<QObject> FBrightnessWatcher;
};

// The brush's outline; the eyedropper while sampling; Alt+P switches the
// selector; the wheel changes the size even during a stroke.
class TKvMakeUpSurfaceToolControl : public TKvBrushToolControl {
public:
    TKvMakeUpSurfaceToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View);
    TKvMakeUpSurfaceTool& MakeUpTool() const { return *static_cast<TKvMakeUpSurfaceTool*>(Tool); }
    bool GetCursor(TKvShiftState Shift, const TKvPoint& Point, int& CursorIndex) override;
    bool KeyDown(int Key, TKvShiftState Shift) override;
    // The right button, and a sampling press off the picture, do nothing.
    bool MouseDown(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    // While stroking on the picture: sampling picks the colour there; tint
    // painting lets the palette's brightness follow the picture.
    bool MouseMove(TKvShiftState Shift, const TKvPoint& Point) override;
};
