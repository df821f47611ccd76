/*
 * Implements the text tool in three parts. TKvTextFrame holds the option widgets.
 * TKvTextToolControl turns mouse and keys on a view into a text rectangle in picture coordinates,
 * moving through the states idle, drawing, shown and dragging. TKvTextTool renders the memo's
 * lines into a grey coverage bitmap, stretches it to that rectangle and blends it into the picture
 * as a preview. A left press inside the crop area begins an edit operation. Each mouse move calls
 * ApplyText (and StretchText when the size changes), and ApplyText first restores the last preview
 * from BackupPixels. Placing goes through FinishOperation and Commit, cancelling through
 * CancelOperation, and both end in ResetTextControl.
 */
#include "tools/text/KvTextTool.h"

#include "demo/KvDemoPlayback.h"
#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "foundation/KvSDF.h"
#include "shell/KvQtUtils.h"
#include "shell/KvToolPanel.h"
#include "tools/adjust/KvToolOptions.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

// Cleared by the tool's destructor when it points to that tool.
TKvTextTool* TextTool = nullptr;

namespace {

// The standard and the extended colours, red in the low byte.
const std::pair<const char*, uint32_t> NamedColors[] = {
    {"Black", 0x000000}, {"Maroon", 0x000080},      {"Green", 0x008000},
    {"Olive", 0x008080}, {"Navy", 0x800000},        {"Purple", 0x800080},
    {"Teal", 0x808000},  {"Gray", 0x808080},        {"Silver", 0xC0C0C0},
    {"Red", 0x0000FF},   {"Lime", 0x00FF00},        {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},  {"Fuchsia", 0xFF00FF},     {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF}, {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xF0CAA6},
    {"Cream", 0xF0FBFF}, {"Medium Gray", 0xA4A0A0},
};

// Red is the low byte, so 0x0000FF ("Red" in the table) becomes QColor(255, 0, 0).
QColor ColorOf(uint32_t Value) {
    return QColor(int(Value & 0xFF), int((Value >> 8) & 0xFF), int((Value >> 16) & 0xFF));
}

// A 16 x 12 colour patch with a one-pixel black outline, used as each colour entry's icon.
QIcon Swatch(uint32_t Value) {
    QPixmap pixmap(16, 12);
    pixmap.fill(ColorOf(Value));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, 15, 11);
    return QIcon(pixmap);
}

// A checkable, flat, fixed-size button; the caller gives its caption the matching font style.
QToolButton* MakeStyleButton(QWidget* Parent, const char* Name, const char* Caption) {
    auto* button = new QToolButton(Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setText(QString::fromLatin1(Caption));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Grows each side by By; used to cover the handle squares and the dotted frame when repainting.
TKvRect Grown(const TKvRect& R, int By) {
    return TKvRect{R.Left - By, R.Top - By, R.Right + By, R.Bottom + By};
}

} // namespace

// ---------------------------------------------------------------------------
// TKvTextFrame

TKvTextFrame::TKvTextFrame(QWidget* Parent) : TKvFrame(Parent) {
    // The layout is the underlined title, then the Font group (family list, size row, style
    // buttons, Color group), then the memo.
    setObjectName(QStringLiteral("TextFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    TitleLabel = new QLabel(QStringLiteral("Text"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    QFont title = TitleLabel->font();
    title.setUnderline(true);
    TitleLabel->setFont(title);
    layout->addWidget(TitleLabel);

    FontTntGroupBox = new QGroupBox(QStringLiteral("Font"), this);
    FontTntGroupBox->setObjectName(QStringLiteral("FontTntGroupBox"));
    auto* font = new QVBoxLayout(FontTntGroupBox);
    FontNameComboBox = new QFontComboBox(FontTntGroupBox);
    FontNameComboBox->setObjectName(QStringLiteral("FontNameComboBox"));
    FontNameComboBox->setMaxVisibleItems(16);
    FontNameComboBox->setEditable(false);
    font->addWidget(FontNameComboBox);

    auto* sizeRow = new QHBoxLayout;
    SizeTBXLabel = new QLabel(QStringLiteral("Size:"), FontTntGroupBox);
    SizeTBXLabel->setObjectName(QStringLiteral("SizeTBXLabel"));
    SizeTBXLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SizeSpinEdit = new QSpinBox(FontTntGroupBox);
    SizeSpinEdit->setObjectName(QStringLiteral("SizeSpinEdit"));
    // The same 8 to 400 range is enforced by LoadSettings and the FONTSIZE demonstration command.
    SizeSpinEdit->setRange(8, 400);
    SizeSpinEdit->setValue(72);
    // Only the arrows change it.
    if (auto* edit = SizeSpinEdit->findChild<QLineEdit*>())
        edit->setReadOnly(true);
    SizeTBXLabel->setBuddy(SizeSpinEdit);
    sizeRow->addWidget(SizeTBXLabel);
    sizeRow->addWidget(SizeSpinEdit);
    BoldTBXButton = MakeStyleButton(FontTntGroupBox, "BoldTBXButton", "B");
    ItalicTBXButton = MakeStyleButton(FontTntGroupBox, "ItalicTBXButton", "I");
    UnderlineTBXButton = MakeStyleButton(FontTntGroupBox, "UnderlineTBXButton", "U");
    StrikeoutTBXButton = MakeStyleButton(FontTntGroupBox, "StrikeoutTBXButton", "S");
    // Each caption in its own style.
    QFont style = BoldTBXButton->font();
    style.setBold(true);
    BoldTBXButton->setFont(style);
    style = ItalicTBXButton->font();
    style.setItalic(true);
    ItalicTBXButton->setFont(style);
    style = UnderlineTBXButton->font();
    style.setUnderline(true);
    UnderlineTBXButton->setFont(style);
    style = StrikeoutTBXButton->font();
    style.setStrikeOut(true);
    StrikeoutTBXButton->setFont(style);
    sizeRow->addStretch(1);
    font->addLayout(sizeRow);
    auto* styleRow = new QHBoxLayout;
    for (QToolButton* button :
         {BoldTBXButton, ItalicTBXButton, UnderlineTBXButton, StrikeoutTBXButton})
        styleRow->addWidget(button);
    styleRow->addStretch(1);
    font->addLayout(styleRow);

    FontColorTntRadioGroup = new QGroupBox(QStringLiteral("Color"), FontTntGroupBox);
    FontColorTntRadioGroup->setObjectName(QStringLiteral("FontColorTntRadioGroup"));
    auto* colors = new QVBoxLayout(FontColorTntRadioGroup);
    SelectedRadioButton = new QRadioButton(QStringLiteral("Selected"), FontColorTntRadioGroup);
    SelectedRadioButton->setObjectName(QStringLiteral("SelectedRadioButton"));
    InvertedRadioButton = new QRadioButton(QStringLiteral("Inverted"), FontColorTntRadioGroup);
    InvertedRadioButton->setObjectName(QStringLiteral("InvertedRadioButton"));
    SelectedRadioButton->setChecked(true);
    ColorBox = new QComboBox(FontColorTntRadioGroup);
    ColorBox->setObjectName(QStringLiteral("ColorBox"));
    ColorBox->setMaxVisibleItems(20);
    for (const auto& [name, value] : NamedColors)
        ColorBox->addItem(Swatch(value), QString::fromLatin1(name), QVariant::fromValue(value));
    ColorBox->setCurrentIndex(15); // white in the form
    // Left without a caption here; Localize gives it its text.
    MaxInverseTBXCheckBox = new QCheckBox(FontColorTntRadioGroup);
    MaxInverseTBXCheckBox->setObjectName(QStringLiteral("MaxInverseTBXCheckBox"));
    colors->addWidget(SelectedRadioButton);
    colors->addWidget(ColorBox);
    colors->addWidget(InvertedRadioButton);
    colors->addWidget(MaxInverseTBXCheckBox);
    font->addWidget(FontColorTntRadioGroup);
    layout->addWidget(FontTntGroupBox);

    TextMemo = new QPlainTextEdit(this);
    TextMemo->setObjectName(QStringLiteral("TextMemo"));
    TextMemo->setFixedHeight(120);
    // No wrapping, because RenderTextBitmap draws one picture line for each '\n'-separated memo
    // line.
    TextMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(TextMemo);
    layout->addStretch(1);
}

// A value not yet listed is appended, captioned with its six hex digits (for example 0x123456 as
// "#123456"). A later call with the same value then finds that entry rather than adding a second
// one.
void TKvTextFrame::SelectColor(uint32_t Value) {
    int index = ColorBox->findData(QVariant::fromValue(Value));
    if (index < 0) {
        ColorBox->addItem(Swatch(Value), QStringLiteral("#%1").arg(Value, 6, 16, QLatin1Char('0')),
                          QVariant::fromValue(Value));
        index = ColorBox->count() - 1;
    }
    ColorBox->setCurrentIndex(index);
}

// ---------------------------------------------------------------------------
// TKvTextToolControl

TKvTextToolControl::TKvTextToolControl(TKvGraphicsTool& Tool, TKvGraphicsView& View)
    : TKvGraphicsToolControl(Tool, View) {
    TKvTextToolControl::InitFlags();
}

TKvTextTool& TKvTextToolControl::TextTool() const {
    return *static_cast<TKvTextTool*>(Tool);
}

void TKvTextToolControl::InitFlags() {
    Flags = vofVisible | vofFrame | vofPaints | vofNoScrollExtent;
}

// View (window) coordinates to picture coordinates, through the view's current map mode.
TKvPoint TKvTextToolControl::PicturePoint(const TKvPoint& WindowPoint) const {
    return View->MapMode().DeviceToLogical(WindowPoint);
}

// TextRect is held in picture coordinates; hits and handles work on this device rectangle, so the
// handle squares stay 9 pixels at any zoom.
TKvRect TKvTextToolControl::TextRectOnView() const {
    return View->MapMode().LogicalToDeviceRect(TextRect);
}

TKvCropHit TKvTextToolControl::HitAt(const TKvPoint& WindowPoint) const {
    return RectHitTest(TextRectOnView(), WindowPoint);
}

// Nothing is framed while idle. Otherwise the area spans both the picture and TextRect, because a
// moved rectangle can leave the picture.
TKvRect TKvTextToolControl::GetFrameRect(const TKvMapMode& MapMode) const {
    const TKvGraphicsDocument* document = View->Document();
    if (TextState == textIdle || !Tool || !document)
        return TKvRect{};
    // The handles stick out of the picture when the rectangle touches its edges.
    return Grown(MapMode.LogicalToDeviceRect(UnionRect(document->GetBoundsRect(), TextRect)), 5);
}

// The dotted frame is drawn while drawing and dragging too; the handles appear only once the
// rectangle is shown.
void TKvTextToolControl::PaintFrame(TKvViewCanvas& Canvas) {
    if (TextState == textIdle || !Tool)
        return;
    const TKvRect r = Canvas.MapMode.LogicalToDeviceRect(TextRect);
    if (r.IsEmpty())
        return;
    const TKvRect clip = Canvas.ClipBox();
    DrawDottedFrame(Canvas.Pixels, r, clip);
    if (TextState != textShown)
        return;
    // Inverts one handle for each code from hitTop through hitTopLeft.
    for (int32_t code = hitTop; code <= hitTopLeft; ++code)
        InvertHandle(Canvas.Pixels, HandlePoint(r, code), clip);
}

// Returning true claims the cursor. When shown with no hit, and while drawing, CursorIndex is left
// as the caller set it.
bool TKvTextToolControl::GetCursor(TKvShiftState, const TKvPoint& Point, int& CursorIndex) {
    if (!Active || !Tool || !View->Document())
        return false;
    switch (TextState) {
    case textIdle:
        CursorIndex = -3; // cross
        break;
    case textShown:
        if (const TKvCropHit hit = HitAt(Point); hit != hitNone)
            CursorIndex = HitCursor(hit);
        break;
    case textDragging:
        CursorIndex = HitCursor(static_cast<TKvCropHit>(DragHit));
        break;
    case textDrawing:
        break;
    }
    return true;
}

bool TKvTextToolControl::MouseDown(TKvMouseButton Button, TKvShiftState, const TKvPoint& Point) {
    if (!Active || !Tool || !View->Document())
        return false;
    TKvTextTool& tool = TextTool();
    // Taken for every button, before the button test, because MouseMove and GetCursor read it
    // during a drag.
    DragHit = HitAt(Point);
    if (Button != TKvMouseButton::Left)
        return TextState != textIdle;
    const TKvPoint p = PicturePoint(Point);
    if (TextState == textIdle) {
        if (!View->Document()->GetCropRect().Contains(p.X, p.Y) || !tool.CanUse())
            return false;
        // The tool stays locked until ResetTextControl unlocks it, and it is also unlocked here
        // when the operation could not begin.
        GraphicsEditor->LockTool();
        // The text is an edit operation from now on: undo is refused and the
        // preview is written from the before-image.
        tool.BeginOperation(*View);
        if (!tool.InOperation()) {
            GraphicsEditor->UnlockTool();
            return false;
        }
        tool.PreviewShown = false;
        tool.PreviewRect = TKvRect{};
        tool.MirrorHorizontal = tool.MirrorVertical = false;
        Anchor = p;
        TextState = textDrawing;
        // Starts as the single pixel pressed on; MouseUp cancels if the rectangle is still under 2
        // x 2.
        ChangeRect(TKvRect{p.X, p.Y, p.X + 1, p.Y + 1});
        return true;
    }
    // Only a press on the rectangle or a handle (hitInside and the codes after it) starts a drag;
    // a press elsewhere is left for MouseUp to place the text.
    if (TextState == textShown && DragHit >= hitInside) {
        // The grabbed edges, and the mirror flags as they were, let MouseMove detect an edge
        // pulled across the opposite one.
        GrabRight = DragHit == hitTopRight || DragHit == hitRight || DragHit == hitBottomRight;
        GrabLeft = DragHit == hitBottomLeft || DragHit == hitLeft || DragHit == hitTopLeft;
        GrabBottom = DragHit == hitBottomRight || DragHit == hitBottom || DragHit == hitBottomLeft;
        GrabTop = DragHit == hitTop || DragHit == hitTopRight || DragHit == hitTopLeft;
        SavedMirrorHorizontal = tool.MirrorHorizontal;
        SavedMirrorVertical = tool.MirrorVertical;
        DragStartRect = TextRect;
        Anchor = p;
        TextState = textDragging;
        View->InvalidateObject(this);
    }
    return true;
}

// Always ends by returning false, even after handling the move.
bool TKvTextToolControl::MouseMove(TKvShiftState, const TKvPoint& Point) {
    if (!Active || !Tool || !View->Document())
        return false;
    if (TextState != textDrawing && !(TextState == textDragging && DragHit >= hitInside))
        return false;
    TKvTextTool& tool = TextTool();
    const TKvPoint p = PicturePoint(Point);
    const TKvRect bounds = View->Document()->GetCropRect();
    bool resized = true;
    if (TextState == textDrawing) {
        // The rectangle is ordered from the anchor and kept inside the crop bounds; dragging left
        // of or above the anchor mirrors the text.
        ChangeRect(IntersectRect(OrderedRect(Anchor, p), bounds));
        tool.MirrorHorizontal = p.X < Anchor.X;
        tool.MirrorVertical = p.Y < Anchor.Y;
    } else {
        // Always moves from the rectangle at the press by the total offset, so successive moves do
        // not accumulate.
        TKvRect n = OrderedRect(MoveEdges(DragStartRect, DragHit, p.X - Anchor.X, p.Y - Anchor.Y));
        // A moved rectangle may leave the crop bounds, and even the picture.
        if (DragHit != hitInside)
            n = IntersectRect(n, bounds);
        // A pure move keeps the size, so the stretched bitmap is reused and only re-blended.
        resized = DragHit != hitInside;
        ChangeRect(n);
        // Example: grabbing the right edge of Left 10, Right 50 and pulling it to 0 gives Left 10,
        // Right 0, ordered to Left 0, Right 10. Since Left 0 is less than 10, the horizontal
        // mirror flips relative to its saved value.
        tool.MirrorHorizontal =
            ((GrabRight && n.Left < DragStartRect.Left) ||
             (GrabLeft && n.Right > DragStartRect.Right)) != SavedMirrorHorizontal;
        tool.MirrorVertical = ((GrabBottom && n.Top < DragStartRect.Top) ||
                               (GrabTop && n.Bottom > DragStartRect.Bottom)) != SavedMirrorVertical;
    }
    if (resized)
        tool.StretchText();
    tool.ApplyText();
    if (!TextRect.IsEmpty() && GraphicsEditor)
        GraphicsEditor->ShowPictureSize(TextRect.Width(), TextRect.Height());
    // The status bar's X and Y still follow the mouse.
    return false;
}

bool TKvTextToolControl::MouseUp(TKvMouseButton Button, TKvShiftState, const TKvPoint& Point) {
    if (!Active || !Tool || TextState == textIdle)
        return false;
    TKvTextTool& tool = TextTool();
    if (Button == TKvMouseButton::Left && (TextState == textDrawing || TextState == textDragging)) {
        TextState = textShown;
        View->InvalidateObject(this);
        View->RefreshCursor();
        // A click without a real drag (under 2 x 2 pixels) leaves no text and ends the operation.
        if (std::abs(TextRect.Width()) < 2 && std::abs(TextRect.Height()) < 2)
            tool.CancelOperation();
        return true;
    }
    if (TextState == textShown) {
        // A left click outside the shown rectangle and its handles places the text; a right click
        // throws it away.
        if (Button == TKvMouseButton::Left && HitAt(Point) == hitNone)
            tool.PlaceText();
        else if (Button == TKvMouseButton::Right)
            tool.CancelOperation();
    }
    return true;
}

bool TKvTextToolControl::KeyDown(int Key, TKvShiftState) {
    if (!Active || !Tool || TextState != textShown)
        return false;
    // Enter places the text, and Escape (27) below throws it away.
    if (Key == 13) {
        TextTool().PlaceText();
        return true;
    }
    if (Key == 27) {
        TextTool().CancelOperation();
        return true;
    }
    return false;
}

void TKvTextToolControl::Activate() {
    TKvGraphicsToolControl::Activate();
    SetVisible(true);
}

void TKvTextToolControl::Deactivate() {
    // An unfinished text is cancelled so the picture returns to its before-image before the
    // control hides.
    if (TextState != textIdle && Tool)
        TextTool().CancelOperation();
    SetVisible(false);
    TKvGraphicsToolControl::Deactivate();
}

// Only a change visible at the current zoom repaints. The old and new device rectangles are grown
// by 6 so the frame and handles of both are redrawn.
void TKvTextToolControl::ChangeRect(const TKvRect& R) {
    const TKvMapMode& map = View->MapMode();
    const TKvRect before = map.LogicalToDeviceRect(TextRect), after = map.LogicalToDeviceRect(R);
    TextRect = R;
    if (before != after)
        View->InvalidateDeviceRect(Grown(UnionRect(before, after), 6));
}

void TKvTextToolControl::Reset() {
    // Invalidated before TextRect is cleared, since the area is taken from it.
    if (TextState != textIdle)
        View->InvalidateDeviceRect(Grown(TextRectOnView(), 6));
    TextState = textIdle;
    DragHit = hitNone;
    TextRect = TKvRect{};
    if (GraphicsEditor)
        if (const TKvGraphicsDocument* document = View->Document())
            GraphicsEditor->ShowPictureSize(document->Width(), document->Height());
    View->RefreshCursor();
}

// ---------------------------------------------------------------------------
// TKvTextTool

TKvTextTool::TKvTextTool() {
    DemoName = "Text";
    AvailableInPluginMode = true;
    CreateButton(QStringLiteral("Text"));
    CreateOptionsFrame(Frame);
    SetBoldFont(Frame->TitleLabel);
    SetControlClass<TKvTextToolControl>();
    Exclusive = true;
    if (ToolPanelModule)
        ToolPanelModule->SetPanelWidth(272);

    connect(Frame->SizeSpinEdit, &QSpinBox::valueChanged, this, [this](int Value) {
        SetFontSize(Value);
        // The arrow step is about one hundredth of the size and at least 1: 160 steps by 2,
        // anything under 150 by 1.
        const int step = static_cast<int>(std::nearbyint(Value / 100.0));
        Frame->SizeSpinEdit->setSingleStep(step > 0 ? step : 1);
    });
    for (QToolButton* button : {Frame->BoldTBXButton, Frame->ItalicTBXButton,
                                Frame->UnderlineTBXButton, Frame->StrikeoutTBXButton})
        connect(button, &QToolButton::toggled, this, [this] {
            // Style bits: 1 bold, 2 italic, 4 underline, 8 strikeout. TextFont, LoadSettings and
            // the FONTBI command use the same bits.
            SetFontStyle((Frame->BoldTBXButton->isChecked() ? 1 : 0) |
                         (Frame->ItalicTBXButton->isChecked() ? 2 : 0) |
                         (Frame->UnderlineTBXButton->isChecked() ? 4 : 0) |
                         (Frame->StrikeoutTBXButton->isChecked() ? 8 : 0));
        });
    // activated fires only for the user's choice, so SelectColor's programmatic index changes do
    // not come back through SetTextColor.
    connect(Frame->ColorBox, &QComboBox::activated, this,
            [this](int Index) { SetTextColor(Frame->ColorBox->itemData(Index).toUInt()); });
    // Only this button is connected: checking Inverted unchecks Selected, whose toggled(false)
    // sets mode 1.
    connect(Frame->SelectedRadioButton, &QRadioButton::toggled, this, [this](bool Checked) {
        ColorMode = Checked ? 0 : 1;
        Record("FontColor", ColorMode);
        ApplyText();
    });
    connect(Frame->MaxInverseTBXCheckBox, &QCheckBox::toggled, this, [this](bool Checked) {
        MaxInverse = Checked;
        Record("MaxInverse", Checked ? 1 : 0);
        ApplyText();
    });
    // Lets eventFilter turn a double-click on the Size label into a main-window resize.
    Frame->SizeTBXLabel->installEventFilter(this);
    connect(Frame->TextMemo, &QPlainTextEdit::textChanged, this, [this] { RenderTextBitmap(); });
    connect(Frame->FontNameComboBox, &QFontComboBox::currentFontChanged, this,
            [this] { RenderTextBitmap(); });

    // SetFontSize, SetTextColor and SetFontStyle do nothing when the value equals the member's
    // current value.
    SelectDefaultFont();
    SetFontSize(32);
    SetColorMode(0);
    SetTextColor(0);
    SetMaxInverse(false);
    SetFontStyle(0);
}

TKvTextTool::~TKvTextTool() {
    if (TextTool == this)
        TextTool = nullptr;
}

// The control of the editor's active view; with none matching, the first control; with no
// controls, null.
TKvTextToolControl* TKvTextTool::ActiveControl() const {
    const TKvGraphicsView* view = GraphicsEditor ? GraphicsEditor->ActiveView() : nullptr;
    for (TKvGraphicsToolControl* control : Controls())
        if (control->View == view)
            return static_cast<TKvTextToolControl*>(control);
    return Controls().empty() ? nullptr : static_cast<TKvTextToolControl*>(Controls().front());
}

bool TKvTextTool::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Frame->SizeTBXLabel && Event->type() == QEvent::MouseButtonDblClick &&
        MainForm) {
        MainForm->resize(800, 600);
        return true;
    }
    return TKvGraphicsTool::eventFilter(Watched, Event);
}

// The spin box is updated with its signals blocked so its valueChanged handler does not call back
// in, then the bitmap is re-rendered at the new size.
void TKvTextTool::SetFontSize(int32_t Value) {
    if (Value == FontSize)
        return;
    FontSize = Value;
    {
        const QSignalBlocker block(Frame->SizeSpinEdit);
        Frame->SizeSpinEdit->setValue(Value);
    }
    Record("FontSize", Value);
    RenderTextBitmap();
}

// Neither records nor re-blends; the radio-button handler and the FONTCOLOR command call ApplyText
// themselves.
void TKvTextTool::SetColorMode(int32_t Value) {
    ColorMode = Value;
    const QSignalBlocker selected(Frame->SelectedRadioButton);
    const QSignalBlocker inverted(Frame->InvertedRadioButton);
    (Value == 1 ? Frame->InvertedRadioButton : Frame->SelectedRadioButton)->setChecked(true);
}

// Only the low 24 bits count. ColorBoxPending makes an unchanged value still reselect its list
// entry, but only a changed value is recorded and re-blended.
void TKvTextTool::SetTextColor(uint32_t Value) {
    Value &= 0xFFFFFF;
    if (Value == TextColor && !ColorBoxPending)
        return;
    const bool changed = Value != TextColor;
    TextColor = Value;
    Frame->SelectColor(Value);
    ColorBoxPending = false;
    if (!changed)
        return;
    Record("Color", Value);
    ApplyText();
}

// Like SetColorMode, only sets the member and the box; callers that need the preview redrawn call
// ApplyText.
void TKvTextTool::SetMaxInverse(bool Value) {
    MaxInverse = Value;
    const QSignalBlocker block(Frame->MaxInverseTBXCheckBox);
    Frame->MaxInverseTBXCheckBox->setChecked(Value);
}

void TKvTextTool::SetFontStyle(int32_t Value) {
    if (Value == FontStyle)
        return;
    FontStyle = Value;
    const std::pair<QToolButton*, int> buttons[] = {{Frame->BoldTBXButton, 1},
                                                    {Frame->ItalicTBXButton, 2},
                                                    {Frame->UnderlineTBXButton, 4},
                                                    {Frame->StrikeoutTBXButton, 8}};
    for (const auto& [button, bit] : buttons) {
        const QSignalBlocker block(button);
        button->setChecked((Value & bit) != 0);
    }
    Record("FontBI", Value);
    RenderTextBitmap();
}

// Tries the families in list order, with a case-insensitive match, then the desktop's generic
// families and the system font, and finally the first entry in the list.
void TKvTextTool::SelectDefaultFont() {
    QFontComboBox* list = Frame->FontNameComboBox;
    QStringList wanted{QStringLiteral("Times New Roman"), QStringLiteral("Veranda"),
                       QStringLiteral("Arial"), QStringLiteral("Courier New")};
    // Linux seldom has those: the desktop's own families through fontconfig.
    for (const char* generic : {"sans-serif", "serif", "monospace"}) {
        QFont font(QString::fromLatin1(generic));
        // The second letter separates "sans-serif" ('a') from "serif" ('e').
        font.setStyleHint(generic[0] == 'm'   ? QFont::Monospace
                          : generic[1] == 'a' ? QFont::SansSerif
                                              : QFont::Serif);
        wanted << QFontInfo(font).family();
    }
    wanted << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const QString& family : wanted) {
        const int index = list->findText(family, Qt::MatchFixedString);
        if (index >= 0) {
            list->setCurrentIndex(index);
            return;
        }
    }
    if (list->count() > 0)
        list->setCurrentIndex(0);
}

// Example: size 72 at scale 1 gives 72 * 96 / 72 = 96 pixels, and at scale 0.5 gives 48; the
// result is never below 1 pixel.
QFont TKvTextTool::TextFont(double Scale) const {
    QFont font(Frame->FontNameComboBox->currentText());
    // The point size at the 96 dots per inch the program's sizes assume.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(FontSize * 96.0 / 72.0 * Scale))));
    font.setBold((FontStyle & 1) != 0);
    font.setItalic((FontStyle & 2) != 0);
    font.setUnderline((FontStyle & 4) != 0);
    font.setStrikeOut((FontStyle & 8) != 0);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void TKvTextTool::RenderTextBitmap() {
    const QStringList lines = Frame->TextMemo->toPlainText().split(QLatin1Char('\n'));
    // The size at the chosen point size; past the cap the text is rendered
    // smaller (the stretch to the rectangle sets its size on the picture).
    auto measure = [&](const QFont& Font, int& Width, int& Height, int& LineHeight, int& Last) {
        const QFontMetrics metrics(Font);
        LineHeight = metrics.height();
        Width = Height = 0;
        Last = -1;
        for (int i = int(lines.size()) - 1; i >= 0; --i) {
            if (lines[i].isEmpty())
                continue;
            if (Width == 0 && Last < 0) {
                Last = i;
                Height = (i + 1) * LineHeight;
            }
            Width = std::max(Width, metrics.horizontalAdvance(lines[i]));
        }
        if (Width == 0)
            Height = 0;
    };
    int width = 0, height = 0, lineHeight = 0, last = -1;
    QFont font = TextFont();
    measure(font, width, height, lineHeight, last);
    const TKvTextToolControl* control = ActiveControl();
    const TKvRect rect = control ? control->TextRect : TKvRect{};
    // The cap follows the active control's rectangle; with no control it is the 4 << 20 floor.
    const int64_t cap =
        TextBitmapCap(int64_t(std::max(0, rect.Width())) * std::max(0, rect.Height()));
    RenderScale = TextRenderScale(width, height, cap);
    if (RenderScale < 1) {
        font = TextFont(RenderScale);
        measure(font, width, height, lineHeight, last);
        // Rounding of the smaller size may still leave it a little over.
        while (int64_t(width) * height > cap || std::max(width, height) > 32767) {
            // Shrinks by a tenth with integer division, for example 5 to 4, and never below 1
            // pixel.
            font.setPixelSize(std::max(1, font.pixelSize() * 9 / 10));
            measure(font, width, height, lineHeight, last);
            if (font.pixelSize() == 1)
                break;
        }
    }
    // Text-free memo content leaves TextBitmap empty, which makes StretchText clear the stretched
    // bitmap.
    TextBitmap.Resize(width, height);
    if (width > 0 && height > 0) {
        // White text on black in an 8-bit grey image gives the coverage bytes directly. They are
        // copied row by row because a QImage scan line is padded to a multiple of 4 bytes.
        QImage image(width, height, QImage::Format_Grayscale8);
        image.fill(0);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(font);
            painter.setPen(Qt::white);
            const QFontMetrics metrics(font);
            for (int i = 0; i <= last; ++i)
                painter.drawText(QPoint(0, i * lineHeight + metrics.ascent()), lines[i]);
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(&TextBitmap.Bytes[std::size_t(y) * width], image.constScanLine(y),
                        std::size_t(width));
    }
    StretchText();
    ApplyText();
}

void TKvTextTool::StretchText() {
    const TKvTextToolControl* control = ActiveControl();
    // No control, no text or an empty rectangle leaves no stretched bitmap; ApplyText then only
    // removes the old preview.
    if (!control || TextBitmap.Empty() || control->TextRect.IsEmpty()) {
        StretchedBitmap = TKvCoverage{};
        return;
    }
    StretchedBitmap =
        StretchCoverage(TextBitmap, control->TextRect.Width(), control->TextRect.Height());
}

// Puts back the before-image under the last preview and marks it dirty, so every ApplyText blends
// over the unchanged picture.
void TKvTextTool::RestorePreview() {
    if (!InOperation() || !PreviewShown)
        return;
    const TKvRect r = IntersectRect(PreviewRect, ImagePixels.GetBounds());
    if (!r.IsEmpty()) {
        ImagePixels.CopyRect(r.Left, r.Top, r, BackupPixels);
        AddDirtyRect(r);
    }
    PreviewShown = false;
}

void TKvTextTool::ApplyText() {
    TKvTextToolControl* control = ActiveControl();
    if (!control || !InOperation() || control->TextState == textIdle)
        return;
    RestorePreview();
    const TKvRect rect = control->TextRect;
    // The stretched bitmap must match the rectangle exactly; otherwise the old preview is removed
    // and nothing new is drawn.
    if (!TextBitmap.Empty() && !rect.IsEmpty() && StretchedBitmap.Width == rect.Width() &&
        StretchedBitmap.Height == rect.Height()) {
        TKvTextColour colour;
        colour.Mode = ColorMode;
        colour.Colour =
            MakePixel(uint8_t(TextColor), uint8_t(TextColor >> 8), uint8_t(TextColor >> 16));
        colour.MaxInverse = MaxInverse;
        BlendText(BackupPixels, ImagePixels, rect, StretchedBitmap, MirrorHorizontal,
                  MirrorVertical, colour);
        const TKvRect r = IntersectRect(rect, ImagePixels.GetBounds());
        if (!r.IsEmpty())
            AddDirtyRect(r);
    }
    // Recorded even when nothing was drawn, so the next RestorePreview covers this rectangle.
    PreviewRect = rect;
    PreviewShown = true;
}

// Without an operation there is nothing to finish, and only the controls are reset.
void TKvTextTool::PlaceText() {
    if (InOperation())
        FinishOperation();
    else
        ResetTextControl();
}

// Returns every control to idle, releases the lock taken in MouseDown and forgets the preview.
void TKvTextTool::ResetTextControl() {
    for (TKvGraphicsToolControl* control : Controls())
        static_cast<TKvTextToolControl*>(control)->Reset();
    if (GraphicsEditor)
        GraphicsEditor->UnlockTool();
    PreviewShown = false;
    PreviewRect = TKvRect{};
}

void TKvTextTool::Commit() {
    if (!Document)
        return;
    const TKvTextToolControl* control = ActiveControl();
    // Empty when idle, with no bitmap or with no preview shown; otherwise the last preview clipped
    // to the picture.
    const TKvRect placed =
        control && control->TextState != textIdle && !TextBitmap.Empty() && PreviewShown
            ? IntersectRect(PreviewRect, Document->GetBoundsRect())
            : TKvRect{};
    // Earlier previews have been wiped: the change lies within the last one.
    // Nothing to place (no text, or a rectangle off the picture) records nothing.
    Document->AddDirtyRect(placed, true);
    TKvGraphicsTool::Commit();
}

void TKvTextTool::FinishOperation() {
    TKvGraphicsTool::FinishOperation();
    ResetTextControl();
}

void TKvTextTool::CancelOperation() {
    // The preview is removed first, so the picture is back at its before-image when the base
    // cancel runs.
    RestorePreview();
    TKvGraphicsTool::CancelOperation();
    ResetTextControl();
}

void TKvTextTool::UpdateControls() {
    TKvGraphicsTool::UpdateControls();
    // Applies a colour selection that was left pending.
    if (ColorBoxPending) {
        Frame->SelectColor(TextColor);
        ColorBoxPending = false;
    }
}

void TKvTextTool::Localize() {
    SetButtonHint(QLocalText(2864, "Text"));
    Frame->TitleLabel->setText(QLocalText(2864, "Text"));
    Frame->FontTntGroupBox->setTitle(QLocalText(151, "Font"));
    const std::tuple<QToolButton*, int, const char*, const char*> buttons[] = {
        {Frame->BoldTBXButton, 2870, "B", "Bold"},
        {Frame->ItalicTBXButton, 2872, "I", "Italic"},
        {Frame->UnderlineTBXButton, 2874, "U", "Underline"},
        {Frame->StrikeoutTBXButton, 2876, "S", "Strikeout"}};
    for (const auto& [button, number, caption, hint] : buttons) {
        button->setText(QLocalText(number, caption));
        // Each hint uses the number after its caption's.
        button->setToolTip(QLocalText(number + 1, hint));
    }
    Frame->SizeTBXLabel->setText(QLocalText(154, "Size") + QStringLiteral(":"));
    Frame->FontColorTntRadioGroup->setTitle(QLocalText(2012, "Color"));
    Frame->SelectedRadioButton->setText(QLocalText(2880, "Selected"));
    Frame->InvertedRadioButton->setText(QLocalText(2881, "Inverted"));
    Frame->MaxInverseTBXCheckBox->setText(QLocalText(2882, ""));
}

void TKvTextTool::LoadSettings(TKvSDFReader& Reader) {
    if (!Reader.EnterNode(1, SettingsNodeTextTool))
        return;
    int32_t value = 0;
    if (Reader.ReadInteger(1, value))
        SetFontSize(std::clamp(value, 8, 400));
    if (Reader.ReadInteger(2, value))
        SetColorMode(value == 1 ? 1 : 0);
    if (Reader.ReadInteger(3, value))
        SetTextColor(static_cast<uint32_t>(value));
    if (Reader.ReadInteger(4, value))
        SetMaxInverse(value != 0);
    if (Reader.ReadInteger(5, value))
        SetFontStyle(value & 15);
    Reader.LeaveNode();
}

void TKvTextTool::SaveSettings(TKvSDFWriter& Writer) {
    // The field numbers 1 to 5 must match those LoadSettings reads.
    Writer.BeginNode(1, SettingsNodeTextTool);
    Writer.WriteInteger(1, FontSize);
    Writer.WriteInteger(2, ColorMode);
    Writer.WriteInteger(3, static_cast<int32_t>(TextColor));
    Writer.WriteInteger(4, MaxInverse ? 1 : 0);
    Writer.WriteInteger(5, FontStyle);
    Writer.EndNode();
}

// ---------------------------------------------------------------------------
// Demonstrations.

namespace {

constexpr char DemoText[] = "Yalta";
constexpr int DemoLetterMs = 500;

// The demonstration's typing: one more letter every half second of the
// playback's clock (a pause of the playback holds it too).
class TTypeDemoTextAction : public TKvDemoScriptPauseAction {
public:
    // Types the demonstration text over 500 ms * 5 letters = 2500 ms of playback time.
    TTypeDemoTextAction(TKvDemoPlayback& Playback, TKvTextTool& Tool)
        : TKvDemoScriptPauseAction(Playback), Tool(&Tool) {}
    void Start() override {
        TKvDemoScriptPauseAction::Start();
        Duration = int64_t(DemoLetterMs) * (sizeof DemoText - 1);
    }
    void Step() override {
        TKvDemoScriptPauseAction::Step();
        // Example: 1250 ms elapsed gives 2 letters; the count never exceeds the text's length.
        const int letters =
            static_cast<int>(std::min<int64_t>(Elapsed / DemoLetterMs, sizeof DemoText - 1));
        // The memo is set only when the count changes, and not at all once the tool is gone
        // (QPointer then holds null).
        if (letters != Typed && Tool) {
            Typed = letters;
            Tool->TypeDemoLetters(letters);
        }
    }

private:
    QPointer<TKvTextTool> Tool;
    int Typed = 0;
};

} // namespace

void TKvTextTool::TypeDemoText() {
    SelectDefaultFont();
    Frame->TextMemo->clear();
    // Outside a running demonstration the whole text appears at once.
    if (!DemoAction) {
        TypeDemoLetters(sizeof DemoText - 1);
        return;
    }
    DemoAction->Add(std::make_unique<TTypeDemoTextAction>(DemoAction->Playback, *this));
}

void TKvTextTool::TypeDemoLetters(int Letters) {
    Frame->TextMemo->setPlainText(
        QString::fromLatin1(DemoText, std::clamp<int>(Letters, 0, sizeof DemoText - 1)));
}

// The command is the tool's DemoName followed by Suffix, for example "Text" + "FontSize", with the
// value as text.
void TKvTextTool::Record(const std::string& Suffix, int64_t Value) {
    if (DemonstrationModule)
        DemonstrationModule->RecordMoveAndCommand(DemoName + Suffix, std::to_string(Value));
}

bool TKvTextTool::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                     const TKvDemoScriptParams& Params) {
    // An empty suffix passes the command to the base tool; an unknown suffix returns false.
    const std::string suffix = DemoSuffix(Command);
    if (suffix.empty())
        return TKvGraphicsTool::ExecuteDemoCommand(Playback, Command, Params);
    if (suffix == "FONTCOLOR")
        SetColorMode(DemoParamInteger(Params, 0, 0) == 1 ? 1 : 0), ApplyText();
    else if (suffix == "COLOR")
        SetTextColor(static_cast<uint32_t>(DemoParamIsNumber(Params, 1)
                                               ? DemoParamInteger(Params, 1, 0)
                                               : DemoParamInteger(Params, 0, 0)));
    else if (suffix == "MAXINVERSE")
        SetMaxInverse(DemoParamInteger(Params, 0, 0) != 0), ApplyText();
    else if (suffix == "FONTSIZE")
        SetFontSize(std::clamp(DemoParamInteger(Params, 0, 32), 8, 400));
    else if (suffix == "FONTBI")
        SetFontStyle(DemoParamInteger(Params, 0, 0) & 15);
    else if (suffix == "MEMOYALTA")
        TypeDemoText();
    else
        return false;
    return true;
}

// Points the demonstration at the centre of the widget matching the command's suffix, falling back
// to the base tool's points.
bool TKvTextTool::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    const std::string suffix = DemoSuffix(DemoParamText(Params, 0));
    return DemoControlCentre(suffix,
                             {
                                 {"FONTCOLOR", Frame->FontColorTntRadioGroup},
                                 {"COLOR", Frame->ColorBox},
                                 {"MAXINVERSE", Frame->MaxInverseTBXCheckBox},
                                 {"FONTSIZE", Frame->SizeSpinEdit},
                                 {"FONTBI", Frame->BoldTBXButton},
                                 {"MEMO", Frame->TextMemo},
                             },
                             Point) ||
           TKvGraphicsTool::GetDemoCommandPoint(Params, Point);
}

#include "moc_KvTextTool.cpp"
