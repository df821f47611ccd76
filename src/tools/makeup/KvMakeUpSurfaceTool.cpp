/*
 * Implements the make-up colour brush, its options frame and its view control. The frame's paint
 * boxes report the mouse through OnMouse and draw through OnPaint callbacks that SetUpFrame binds
 * to the tool, so plane clicks reach SetPalettePoint and the palette's OnChange repaints both
 * boxes. A stroke runs BeginStroke, then one ApplyDab per dab that paints the tint over the backup
 * into the image through PaintMask, then EndStroke, whose inherited part commits before the
 * selector goes off. While the selector is on, strokes only sample the mean colour under the
 * brush; while tint painting, moves let the palette's brightness follow the picture. Each action a
 * demonstration can replay is recorded under DemoName plus a word.
 */
#include "tools/makeup/KvMakeUpSurfaceTool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "shell/KvQtUtils.h"
#include "shell/KvTBXUtils.h"
#include "shell/KvToolPanel.h"
#include "tools/retouch/KvFootprints.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The dynamic property that holds each channel button's tag; ChannelButtonClick reads it back to
// learn the channel.
constexpr char TagProperty[] = "KvTag";
// The words of the channel buttons in demonstrations, by tag.
const char* const ChannelWords[] = {"", "Red", "Green", "Blue"};

// The eyedropper: our drawing, its hot spot at the tip.
QCursor EyedropperCursor() {
    const QPixmap pixmap = TKvImageList::NamedImage(QStringLiteral("Eyedropper")).pixmap(32, 32);
    // When the named image yields no pixmap, the cross cursor stands in.
    return pixmap.isNull() ? QCursor(Qt::CrossCursor) : QCursor(pixmap, 2, 29);
}

// Inverts the pixels of Image inside R (clipped to it).
void InvertRect(QImage& Image, QRect R) {
    // Clipping first keeps the loops inside the scan lines; a rectangle wholly outside the image
    // inverts nothing.
    R = R.intersected(Image.rect());
    for (int y = R.top(); y <= R.bottom(); ++y) {
        uchar* line = Image.scanLine(y);
        // Each pixel is taken as three bytes, as in the BGR888 copy that PaintPalette passes, so
        // the bytes run from left*3 up to (right+1)*3; inverting every byte inverts the colour.
        for (int i = R.left() * 3; i < (R.right() + 1) * 3; ++i)
            line[i] = static_cast<uchar>(~line[i]);
    }
}

// Calls OnEnter whenever the mouse comes into the widget it watches (its parent).
class TKvEnterWatcher : public QObject {
public:
    // Parenting to the watched widget ties the watcher's lifetime to it, so a destroyed bar takes
    // its watcher along.
    TKvEnterWatcher(QWidget* Watched, std::function<void()> OnEnter)
        : QObject(Watched), FOnEnter(std::move(OnEnter)) {
        Watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // Only Enter triggers the callback; returning the base result lets every event, Enter
        // included, go on to the widget.
        if (Event->type() == QEvent::Enter && FOnEnter)
            FOnEnter();
        return QObject::eventFilter(Watched, Event);
    }

private:
    std::function<void()> FOnEnter;
};

} // namespace

void TKvMousePaintBox::mousePressEvent(QMouseEvent* Event) {
    // A press reports the one button that went down, so OnMouse sees a single flag here.
    if (OnMouse)
        OnMouse(Event->position().toPoint().x(), Event->position().toPoint().y(), Event->button());
}

void TKvMousePaintBox::mouseMoveEvent(QMouseEvent* Event) {
    // A move reports all buttons held, so a drag with left and right down sends both; the plane's
    // handler tests the left bit, the swatch's handler demands the left alone.
    if (OnMouse)
        OnMouse(Event->position().toPoint().x(), Event->position().toPoint().y(), Event->buttons());
}

// ---------------------------------------------------------------------------
// TKvMakeUpSurfaceFrame

TKvMakeUpSurfaceFrame::TKvMakeUpSurfaceFrame(QWidget* Parent)
    : TKvBrushFrame(Parent, "MakeUpSurfaceFrame", "MakeUpSurface") {
    // The plane is 256 wide.
    Layout->setContentsMargins(4, 4, 4, 4);
    QVBoxLayout* layout = Layout;

    TBXAlignmentPanel = new QWidget(this);
    TBXAlignmentPanel->setObjectName(QStringLiteral("TBXAlignmentPanel"));
    auto* row = new QHBoxLayout(TBXAlignmentPanel);
    row->setContentsMargins(0, 0, 0, 0);
    // The colour selector's toggle; its clicked signal, wired in SetUpFrame, sets
    // ColorSelectorActive and records the switch.
    ColorSelectorTntSpeedButton = new QToolButton(TBXAlignmentPanel);
    ColorSelectorTntSpeedButton->setObjectName(QStringLiteral("ColorSelectorTntSpeedButton"));
    ColorSelectorTntSpeedButton->setCheckable(true);
    ColorSelectorTntSpeedButton->setAutoRaise(true);
    ColorSelectorTntSpeedButton->setFixedSize(41, 41);
    ColorSelectorTntSpeedButton->setIconSize(QSize(32, 32));
    ColorSelectorTntSpeedButton->setIcon(TKvImageList::NamedImage(QStringLiteral("Eyedropper")));
    ColorTntPaintBox = new TKvMousePaintBox(TBXAlignmentPanel);
    ColorTntPaintBox->setObjectName(QStringLiteral("ColorTntPaintBox"));
    ColorTntPaintBox->setFixedSize(80, 41);
    // The tint box is made for every make-up tool; the eye colour tool checks and hides it.
    TintTBXCheckBox = new QCheckBox(QStringLiteral("Tint"), TBXAlignmentPanel);
    TintTBXCheckBox->setObjectName(QStringLiteral("TintTBXCheckBox"));
    row->addWidget(ColorSelectorTntSpeedButton);
    row->addWidget(ColorTntPaintBox);
    row->addWidget(TintTBXCheckBox);
    row->addStretch(1);
    layout->addWidget(TBXAlignmentPanel);

    BrightnessTBXLabel = AddLabel("BrightnessTBXLabel", "Brightness:");
    BrightnessTrackBar = AddTrackBar("BrightnessTrackBar");

    TBXAlignmentPanel1 = new QWidget(this);
    TBXAlignmentPanel1->setObjectName(QStringLiteral("TBXAlignmentPanel1"));
    auto* channels = new QHBoxLayout(TBXAlignmentPanel1);
    channels->setContentsMargins(0, 0, 0, 0);
    channels->setSpacing(0);
    // The exclusive group keeps one channel checked; clicking the checked button leaves it
    // checked.
    auto* group = new QButtonGroup(TBXAlignmentPanel1);
    group->setExclusive(true);
    const std::pair<QToolButton**, const char*> buttons[] = {
        {&RedTntSpeedButton, "RedTntSpeedButton"},
        {&GreenTntSpeedButton, "GreenTntSpeedButton"},
        {&BlueTntSpeedButton, "BlueTntSpeedButton"}};
    // Tags start at 1 and rise by one per button, matching ChannelWords' indices.
    int tag = 1;
    // After the post-increment, tag is one past the tag just stored, so ChannelWords[tag - 1] is
    // this button's word: the first button gets tag 1, tag becomes 2, and its text is
    // ChannelWords[1], Red.
    for (const auto& [button, name] : buttons) {
        *button = new QToolButton(TBXAlignmentPanel1);
        (*button)->setObjectName(QString::fromLatin1(name));
        (*button)->setCheckable(true);
        (*button)->setAutoRaise(true);
        (*button)->setMinimumSize(85, 33);
        (*button)->setProperty(TagProperty, tag++);
        (*button)->setText(QString::fromLatin1(ChannelWords[tag - 1]));
        group->addButton(*button);
        channels->addWidget(*button);
    }
    // Red is checked at first; ShowPaletteState later checks the palette's own channel.
    RedTntSpeedButton->setChecked(true);
    layout->addWidget(TBXAlignmentPanel1);

    PaletteTntPaintBox = new TKvMousePaintBox(this);
    PaletteTntPaintBox->setObjectName(QStringLiteral("PaletteTntPaintBox"));
    // The box matches the plane, so a box point maps one to one onto a plane point, which
    // SetPalettePoint still clamps.
    PaletteTntPaintBox->setFixedSize(TMakeUpPalette::PlaneSize, TMakeUpPalette::PlaneSize);
    PaletteTntPaintBox->setCursor(EyedropperCursor());
    layout->addWidget(PaletteTntPaintBox);
    layout->addStretch(1);
}

// Maps a palette channel to its button; any other value gives null, which ShowPaletteState tests
// before use.
QToolButton* TKvMakeUpSurfaceFrame::ChannelButton(int Channel) const {
    switch (Channel) {
    case TMakeUpPalette::ChannelRed:
        return RedTntSpeedButton;
    case TMakeUpPalette::ChannelGreen:
        return GreenTntSpeedButton;
    case TMakeUpPalette::ChannelBlue:
        return BlueTntSpeedButton;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// TKvMakeUpSurfaceTool

TKvMakeUpSurfaceTool::TKvMakeUpSurfaceTool() {
    MaxBrushSize = 100;
    SetControlClass<TKvMakeUpSurfaceToolControl>();
    // The eyedropper enters the view's cursor table at EyedropperCursorIndex, which GetCursor
    // returns while sampling.
    SetViewCursor(EyedropperCursorIndex, EyedropperCursor());
}

void TKvMakeUpSurfaceTool::SetUpFrame() {
    SetBoldFont(Frame->TitleLabel);
    // Only the rows are hidden; the bars are still attached below.
    for (QWidget* row :
         {static_cast<QWidget*>(Frame->OpacityLabel), static_cast<QWidget*>(Frame->OpacityTrackBar),
          static_cast<QWidget*>(Frame->HardnessLabel),
          static_cast<QWidget*>(Frame->HardnessTrackBar)})
        row->hide();
    AttachSizeTrackBar(Frame->SizeTrackBar);
    AttachOpacityTrackBar(Frame->OpacityTrackBar);
    AttachHardnessTrackBar(Frame->HardnessTrackBar);
    AttachBrightnessTrackBar(Frame->BrightnessTrackBar);
    // The whole plane shows: the frame's width, the panel's margins and the
    // room of the scroll bar that a frame this high brings.
    if (ToolPanelModule) {
        // For instance a minimum width of 256, a 16 pixel bar and margins of 4 and 4 ask for 280,
        // above the floor of 264.
        const int bar = Frame->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const QMargins margins = ToolPanelModule->ClientMargins();
        ToolPanelModule->SetPanelWidth(std::max(264, Frame->minimumSizeHint().width() + bar +
                                                         margins.left() + margins.right()));
    }

    Frame->PaletteTntPaintBox->OnPaint = [this](QPainter& Painter) { PaintPalette(Painter); };
    // A press or drag with the left button held moves the palette point, so dragging across the
    // plane sweeps the colour.
    Frame->PaletteTntPaintBox->OnMouse = [this](int X, int Y, Qt::MouseButtons Buttons) {
        if (Buttons & Qt::LeftButton)
            SetPalettePoint(X, Y);
    };
    Frame->ColorTntPaintBox->OnPaint = [this](QPainter& Painter) { PaintSwatch(Painter); };
    // A left press or a left-only drag on the swatch changes nothing; while recording it only logs
    // a move to the swatch target.
    Frame->ColorTntPaintBox->OnMouse = [this](int, int, Qt::MouseButtons Buttons) {
        if (Buttons == Qt::LeftButton && DemonstrationModule && DemonstrationModule->Recording())
            DemonstrationModule->RecordMove(DemoName + "Ellipse");
    };
    // Any palette change repaints the plane and the swatch; the swatch's paint also refreshes the
    // status panels.
    Palette.OnChange = [this] {
        Frame->PaletteTntPaintBox->update();
        Frame->ColorTntPaintBox->update();
    };
    connect(Frame->ColorSelectorTntSpeedButton, &QToolButton::clicked, this, [this](bool Down) {
        // Down is the button's checked state after the click.
        ColorSelectorActive = Down;
        RecordWord("ColorSelector", Down ? "1" : "0");
    });
    for (QToolButton* button :
         {Frame->RedTntSpeedButton, Frame->GreenTntSpeedButton, Frame->BlueTntSpeedButton})
        connect(button, &QToolButton::clicked, this,
                [this, button] { ChannelButtonClick(button); });
    // Checking tint selects blend mode 2; unchecking leaves BlendMode as it was.
    connect(Frame->TintTBXCheckBox, &QCheckBox::toggled, this, [this](bool Checked) {
        if (Checked)
            BlendMode = 2;
    });
}

// Each recorded action is a move to the target DemoName + Word, then a line that replays it; with
// DemoName EyeColor, Word Palette and Arguments 10 ,20 the line is EyeColorPalette 10 ,20. Nothing
// happens unless a recording runs.
void TKvMakeUpSurfaceTool::RecordWord(const std::string& Word, const std::string& Arguments) {
    if (!DemonstrationModule || !DemonstrationModule->Recording())
        return;
    DemonstrationModule->RecordMove(DemoName + Word);
    DemonstrationModule->RecordLine(DemoName + Word + (Arguments.empty() ? "" : " " + Arguments));
}

void TKvMakeUpSurfaceTool::AttachBrightnessTrackBar(QSlider* Bar) {
    // Deleting through the QPointer is harmless when the old watcher already went with its bar,
    // since the pointer then reads null.
    delete FBrightnessWatcher.data();
    BindTrackBar(FBrightnessTrackBar, Bar, 0, 255, 16, Palette.Brightness, [this](int Value) {
        Palette.SetBrightness(Value);
        RecordSetting("Brightness", Palette.Brightness);
    });
    // A null Bar gets no watcher, so entering is never recorded.
    if (Bar)
        FBrightnessWatcher = new TKvEnterWatcher(Bar, [this] {
            if (DemonstrationModule && DemonstrationModule->Recording())
                DemonstrationModule->RecordMove(DemoName + "Brightness");
        });
}

void TKvMakeUpSurfaceTool::SetColorSelector(bool On) {
    ColorSelectorActive = On;
    // setChecked does not emit clicked, so syncing the button records no second switch.
    if (Frame && Frame->ColorSelectorTntSpeedButton->isChecked() != On)
        Frame->ColorSelectorTntSpeedButton->setChecked(On);
    // Every view of the tool asks again for its cursor, so the eyedropper appears or goes at once.
    for (TKvGraphicsToolControl* control : Controls())
        control->View->RefreshCursor();
}

void TKvMakeUpSurfaceTool::SetPalettePoint(int X, int Y) {
    // A drag past the plane's edge pins the point to it: X = -5 becomes 0, X = PlaneSize + 3
    // becomes PlaneSize - 1.
    X = std::clamp(X, 0, TMakeUpPalette::PlaneSize - 1);
    Y = std::clamp(Y, 0, TMakeUpPalette::PlaneSize - 1);
    Palette.SetPoint(TKvPoint{X, Y});
    ShowColorStatus();
    // Recorded as X ,Y, e.g. 12 ,200.
    RecordWord("Palette", std::to_string(X) + " ," + std::to_string(Y));
}

void TKvMakeUpSurfaceTool::ShowColorStatus() {
    // Without an editor there is nothing to show; each panel is also tested for null.
    if (!GraphicsEditor)
        return;
    const std::pair<QLabel*, int> panels[] = {{GraphicsEditor->RStatusPanel, Palette.Color.R},
                                              {GraphicsEditor->GStatusPanel, Palette.Color.G},
                                              {GraphicsEditor->BStatusPanel, Palette.Color.B}};
    for (const auto& [panel, value] : panels)
        if (panel)
            panel->setNum(value);
}

void TKvMakeUpSurfaceTool::ShowPaletteState() {
    // The bar may be gone; the QPointer then reads null.
    if (FBrightnessTrackBar) {
        // The palette holds the value already: no change event, no recorded line.
        const QSignalBlocker block(FBrightnessTrackBar.data());
        FBrightnessTrackBar->setValue(Palette.Brightness);
    }
    if (Frame)
        if (QToolButton* button = Frame->ChannelButton(Palette.Channel))
            button->setChecked(true);
}

void TKvMakeUpSurfaceTool::ChannelButtonClick(QToolButton* Sender) {
    // A null Sender, as from a replay whose sender is no tool button, reads as channel 0 and is
    // ignored.
    const int channel = Sender ? Sender->property(TagProperty).toInt() : 0;
    if (channel < TMakeUpPalette::ChannelRed || channel > TMakeUpPalette::ChannelBlue)
        return;
    // Checking explicitly covers demonstration replays, where no user click checked the button.
    Sender->setChecked(true);
    Palette.SetChannel(channel);
    // ChannelWords is indexed by the tag, so channel 2 records DemoName + Green.
    RecordWord(ChannelWords[channel]);
}

void TKvMakeUpSurfaceTool::PickColor() {
    const auto* control = dynamic_cast<TKvMaskDrawToolControl*>(StrokeControl);
    // Without a mask-drawing control or backup pixels the call does nothing.
    if (!control || !BackupPixels.Bits)
        return;
    // The cache is positioned before AverageColorAt reads the mean at the brush point.
    PositionAverageCache();
    const TKvPixel c = AverageColorAt(control->BrushPoint.X, control->BrushPoint.Y);
    Palette.SetColor(c.R, c.G, c.B);
    // Brings the bar and the channel check in line without recording.
    ShowPaletteState();
}

void TKvMakeUpSurfaceTool::FollowBrightness() {
    const auto* control = dynamic_cast<TKvMaskDrawToolControl*>(StrokeControl);
    if (!control || !BackupPixels.Bits)
        return;
    PositionAverageCache();
    const TKvPixel c = AverageColorAt(control->BrushPoint.X, control->BrushPoint.Y);
    // The brightest channel is taken as the brightness: a mean of (40, 90, 60) sets 90.
    Palette.SetBrightness(std::max({c.R, c.G, c.B}));
    ShowPaletteState();
}

bool TKvMakeUpSurfaceTool::BrushOnPicture() const {
    // False when the stroke's control is no mask control or its view has no document; the point
    // must fall inside the crop rectangle, not merely the view.
    const auto* control = dynamic_cast<const TKvMaskDrawToolControl*>(StrokeControl);
    const TKvGraphicsDocument* document = control ? control->View->Document() : nullptr;
    return document &&
           document->GetCropRect().Contains(control->BrushPoint.X, control->BrushPoint.Y);
}

void TKvMakeUpSurfaceTool::Activated() {
    TKvCustomBlurBrushTool::Activated();
    // The inherited activation runs first, then the frame shows the palette's brightness and
    // channel.
    ShowPaletteState();
}

void TKvMakeUpSurfaceTool::UpdateControls() {
    TKvCustomBlurBrushTool::UpdateControls();
    // In tint mode the brightness follows the picture, not the user.
    const bool brightness = Frame->isEnabled() && !Palette.Tint;
    // Each widget is touched only when its state differs, avoiding needless change events.
    for (QWidget* w : {static_cast<QWidget*>(Frame->BrightnessTrackBar),
                       static_cast<QWidget*>(Frame->BrightnessTBXLabel)})
        if (w->isEnabled() != brightness)
            w->setEnabled(brightness);
    ShowSize(Frame->SizeLabel);
    const QString bright = BrightnessPrefix + QString::number(Frame->BrightnessTrackBar->value());
    // The text is set only when it changed.
    if (Frame->BrightnessTBXLabel->text() != bright)
        Frame->BrightnessTBXLabel->setText(bright);
}

void TKvMakeUpSurfaceTool::Localize() {
    TKvCustomBlurBrushTool::Localize();
    // The prefix is built before the label below uses it.
    BrightnessPrefix = QLocalText(550, "Brightness") + QStringLiteral(": ");
    ShowSize(Frame->SizeLabel);
    Frame->OpacityLabel->setText(QLocalText(2008, "Opacity") + QStringLiteral(":"));
    Frame->HardnessLabel->setText(QLocalText(2009, "Hardness") + QStringLiteral(":"));
    Frame->BrightnessTBXLabel->setText(BrightnessPrefix +
                                       QString::number(Frame->BrightnessTrackBar->value()));
    Frame->TintTBXCheckBox->setText(QLocalText(2610, "Tint"));
    Frame->RedTntSpeedButton->setText(QLocalText(540, "Red"));
    Frame->GreenTntSpeedButton->setText(QLocalText(541, "Green"));
    Frame->BlueTntSpeedButton->setText(QLocalText(542, "Blue"));
}

void TKvMakeUpSurfaceTool::LoadSettings(TKvSDFReader& Reader) {
    TKvCustomBlurBrushTool::LoadSettings(Reader);
    // Without the tool's node only the inherited settings load and the palette state is not shown
    // again.
    if (!Reader.EnterNode(1, GetSettingsGuid()))
        return;
    int32_t value = 0;
    // A missing value keeps the current size or colour.
    if (Reader.ReadInteger(1, value))
        SetBrushSize(value);
    if (Reader.ReadInteger(4, value)) {
        // Red is the low byte, green the next, blue the third: 0x8080FF reads as red 255, green
        // 128, blue 128; the top byte is dropped.
        const auto colour = static_cast<uint32_t>(value);
        Palette.SetColor(static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                         static_cast<uint8_t>(colour >> 16));
    }
    // Shown even when no colour was read, so the frame matches the palette after loading.
    ShowPaletteState();
    Reader.LeaveNode();
}

void TKvMakeUpSurfaceTool::SaveSettings(TKvSDFWriter& Writer) {
    TKvCustomBlurBrushTool::SaveSettings(Writer);
    Writer.BeginNode(1, GetSettingsGuid());
    Writer.WriteInteger(1, BrushSize);
    const TKvPixel c = Palette.Color;
    // The same packing LoadSettings reads, so a save and a load give back the colour.
    Writer.WriteInteger(4, static_cast<int32_t>(c.R | (c.G << 8) | (c.B << 16)));
    Writer.EndNode();
}

void TKvMakeUpSurfaceTool::Constructed() {
    TKvCustomBlurBrushTool::Constructed();
    // Without a demonstration module there is nothing to register.
    if (!DemonstrationModule)
        return;
    TKvDemonstrationModule& demo = *DemonstrationModule;
    // Each target name is DemoName plus a word, the same names RecordWord and the handlers record
    // moves to.
    demo.RegisterTarget(DemoName, Button);
    demo.RegisterTarget(DemoName + "ColorSelector", Frame->ColorSelectorTntSpeedButton);
    demo.RegisterTarget(DemoName + "Color", Frame->ColorTntPaintBox);
    demo.RegisterTarget(DemoName + "Brightness", Frame->BrightnessTrackBar);
    // ChannelButton gives the buttons for channels 1 to 3, each registered under its word.
    for (int channel = 1; channel <= 3; ++channel)
        demo.RegisterTarget(DemoName + ChannelWords[channel], Frame->ChannelButton(channel));
    demo.RegisterTarget(DemoName + "Palette", Frame->PaletteTntPaintBox);
    demo.RegisterTarget(DemoName + "Ellipse", Frame->ColorTntPaintBox);
    demo.RegisterSwitch(
        DemoName + "ColorSelector", [this](bool On) { SetColorSelector(On); }, ColorSelectorActive);
    demo.RegisterValue(
        DemoName + "Brightness", [this](int Value) { Frame->BrightnessTrackBar->setValue(Value); },
        Palette.Brightness);
    for (int channel = 1; channel <= 3; ++channel)
        demo.RegisterControlAction(
            DemoName + ChannelWords[channel],
            [this](QObject* Sender) { ChannelButtonClick(qobject_cast<QToolButton*>(Sender)); },
            Frame->ChannelButton(channel));
    demo.RegisterPoint(
        DemoName + "Palette", [this](int X, int Y) { SetPalettePoint(X, Y); },
        QPoint(Palette.Point.X, Palette.Point.Y));
}

void TKvMakeUpSurfaceTool::Commit() {
    // A sampling stroke changed nothing and leaves no undo state.
    if (ColorSelectorActive && Document)
        AddDirtyRect(TKvRect{}, true);
    TKvCustomBlurBrushTool::Commit();
}

bool TKvMakeUpSurfaceTool::BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                                       TKvShiftState Shift) {
    // Clearing before the inherited start gives each stroke a fresh maximum, even when the start
    // is refused.
    PaintMask.Clear();
    if (!TKvCustomBlurBrushTool::BeginStroke(Control, Button, Shift))
        return false;
    // Sampling starts at the press point, so a click without motion still picks a colour.
    if (ColorSelectorActive && BrushOnPicture())
        PickColor();
    return true;
}

void TKvMakeUpSurfaceTool::ApplyDab(const TKvRect& R) {
    // Sampling strokes paint nothing; the colour is picked in BeginStroke and MouseMove.
    if (ColorSelectorActive)
        return;
    // Merge keeps the larger value per pixel, so overlapping dabs never go beyond one footprint's
    // strength.
    PaintMask.Merge(Footprint);
    // The hue and saturation come from the plane at the point, unscaled: the
    // brightness that follows the picture must not round them away.
    RenderTint(PaintMask, Palette.HueColor(), BackupPixels, ImagePixels, R);
}

void TKvMakeUpSurfaceTool::EndStroke() {
    PaintMask.Clear();
    TKvCustomBlurBrushTool::EndStroke();
    // The selector goes off only after the inherited end has committed, so Commit still sees a
    // sampling stroke and leaves no undo state; the selector serves one stroke.
    SetColorSelector(false);
}

void TKvMakeUpSurfaceTool::PaintPalette(QPainter& Painter) {
    const TKvPixelBuffer& plane = Palette.Bitmap;
    // No plane bitmap yet, nothing drawn.
    if (!plane.Bits)
        return;
    // The plane's bytes are wrapped and copied, so the inverted cross-hair touches only the copy,
    // never the palette's bitmap.
    QImage image =
        QImage(plane.Bits, plane.Width, plane.Height, plane.LineSize, QImage::Format_BGR888).copy();
    // The cross-hair, inverted, three pixels wide, seven either side of the point.
    const QPoint p(Palette.Point.X, Palette.Point.Y);
    // The horizontal bar spans X - 7 to X + 7 and Y - 1 to Y + 1.
    InvertRect(image, QRect(p.x() - 7, p.y() - 1, 15, 3));
    // The vertical arms run from Y - 7 to Y - 2 and from Y + 2 to Y + 7, skipping the bar's rows
    // so no pixel is inverted twice and restored.
    InvertRect(image, QRect(p.x() - 1, p.y() - 7, 3, 6));
    InvertRect(image, QRect(p.x() - 1, p.y() + 2, 3, 6));
    Painter.drawImage(0, 0, image);
}

void TKvMakeUpSurfaceTool::PaintSwatch(QPainter& Painter) {
    // The colour as an ellipse that fills the swatch box.
    const TKvPixel c = Palette.Color;
    Painter.setRenderHint(QPainter::Antialiasing, true);
    Painter.setPen(QPen(Qt::black, 1));
    Painter.setBrush(QColor(c.R, c.G, c.B));
    // Inset half a pixel so the antialiased one-pixel outline falls inside the box.
    const QRectF box = QRectF(Frame->ColorTntPaintBox->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    Painter.drawEllipse(box);
    // Each swatch paint, as after each palette change, also refreshes the status panels.
    ShowColorStatus();
}

// ---------------------------------------------------------------------------
// TKvMakeUpSurfaceToolControl

TKvMakeUpSurfaceToolControl::TKvMakeUpSurfaceToolControl(TKvGraphicsTool& ToolOf,
                                                         TKvGraphicsView& OnView)
    : TKvBrushToolControl(ToolOf, OnView) {
    Pressed = true;
}

bool TKvMakeUpSurfaceToolControl::GetCursor(TKvShiftState Shift, const TKvPoint& Point,
                                            int& CursorIndex) {
    // An inactive control leaves the cursor to others.
    if (!Active)
        return false;
    if (MakeUpTool().ColorSelectorActive) {
        CursorIndex = EyedropperCursorIndex;
        return true;
    }
    return TKvBrushToolControl::GetCursor(Shift, Point, CursorIndex);
}

bool TKvMakeUpSurfaceToolControl::KeyDown(int Key, TKvShiftState Shift) {
    if (!Active)
        return false;
    constexpr int KeyP = 80;
    // Only Alt, without Shift or Ctrl, counts: Alt+Shift+P falls through to the inherited keys.
    if (Key == KeyP && (Shift & (ssShift | ssAlt | ssCtrl)) == ssAlt) {
        TKvMakeUpSurfaceTool& tool = MakeUpTool();
        tool.SetColorSelector(!tool.ColorSelectorActive);
        // The line is recorded directly, with no move to the selector's target.
        if (DemonstrationModule && DemonstrationModule->Recording())
            DemonstrationModule->RecordLine(tool.DemoName + "ColorSelector " +
                                            (tool.ColorSelectorActive ? "1" : "0"));
        return true;
    }
    return TKvBrushToolControl::KeyDown(Key, Shift);
}

bool TKvMakeUpSurfaceToolControl::MouseDown(TKvMouseButton Button, TKvShiftState Shift,
                                            const TKvPoint& Point) {
    if (!Active)
        return false;
    // The right button is consumed so it neither paints nor samples.
    if (Button == TKvMouseButton::Right)
        return true;
    // A sampling press off the picture is swallowed: the point is mapped to picture coordinates
    // and tested against the crop rectangle, so no stroke starts.
    if (MakeUpTool().ColorSelectorActive && !Stroking) {
        const TKvPoint at = View->MapMode().DeviceToLogical(Point);
        const TKvGraphicsDocument* document = View->Document();
        if (!document || !document->GetCropRect().Contains(at.X, at.Y))
            return true;
    }
    return TKvBrushToolControl::MouseDown(Button, Shift, Point);
}

bool TKvMakeUpSurfaceToolControl::MouseMove(TKvShiftState Shift, const TKvPoint& Point) {
    // The inherited move runs first; when it declines, nothing else happens.
    if (!TKvBrushToolControl::MouseMove(Shift, Point))
        return false;
    TKvMakeUpSurfaceTool& tool = MakeUpTool();
    // Only during a stroke on the picture; sampling takes precedence over tint following.
    if (Stroking && tool.BrushOnPicture()) {
        if (tool.ColorSelectorActive)
            tool.PickColor();
        else if (tool.Palette.Tint)
            tool.FollowBrightness();
    }
    return true;
}

#include "moc_KvMakeUpSurfaceTool.cpp"
