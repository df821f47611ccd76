/*
 * Lays out and shows a speech balloon. BalloonLayout turns the tip point, the stem and the size of
 * the wrapped text into the window rectangle, the outline path and the text rectangle.
 * TKvBalloon::ShowBalloon measures the text, asks for that layout and opens a TBalloonWindow that
 * paints it, masked to the outline. Each TKvBalloon holds at most one window, because showing
 * first deletes the previous one.
 */
#include "demo/KvBalloon.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace {

// Margin is the padding added to each text dimension; the text sits Margin × 3/4 = 12 pixels from
// the body's left and Margin / 2 = 8 from its top.
constexpr int Margin = 16;
constexpr int StemSize = 16;
constexpr int Corner = 16;

// The balloon's window: paints the layout's outline and text.
class TBalloonWindow : public QWidget {
public:
    TBalloonWindow(QWidget* Parent, Qt::WindowFlags Flags, const TKvBalloonLayout& Layout,
                   const QString& Text)
        : QWidget(Parent, Flags), FLayout(Layout), FText(Text) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("Balloon"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter Painter(this);
        Painter.setRenderHint(QPainter::Antialiasing);
        const QPalette Tips = QToolTipPalette();
        Painter.setPen(QPen(Tips.color(QPalette::ToolTipText), 1));
        Painter.setBrush(Tips.color(QPalette::ToolTipBase));
        // The half-pixel shift puts the 1-pixel pen on pixel centres.
        Painter.drawPath(FLayout.Outline.translated(0.5, 0.5));
        Painter.drawText(FLayout.TextRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, FText);
    }

private:
    static QPalette QToolTipPalette() { return QApplication::palette("QTipLabel"); }

    TKvBalloonLayout FLayout;
    QString FText;
};

} // namespace

TKvBalloonLayout BalloonLayout(QPoint Tip, int Stem, QSize TextSize, const QRect& Screen) {
    TKvBalloonLayout L;
    // Example for the automatic stem on a 1920 × 1080 screen at 0,0: tip (100, 900) is in the left
    // half, giving 3, and in the lower half, so it stays 3 and the body lies above the tip. Tip
    // (100, 100) gives 1, with the body below.
    if (Stem < 1 || Stem > 4) {
        Stem = Tip.x() < Screen.center().x() ? 3 : 4;
        if (Tip.y() <= Screen.top() + Screen.height() / 2)
            Stem -= 2;
    }
    L.Stem = Stem;
    const int W = TextSize.width() + Margin;
    const int H = TextSize.height() + Margin;
    const bool Above = Stem <= 2; // the tip above the body
    const int BodyTop = Above ? StemSize : 0;
    L.Body = QRect(0, BodyTop, W, H);
    QPolygonF Triangle;
    switch (Stem) {
    case 1:
        Triangle << QPointF(16, BodyTop) << QPointF(16, 0) << QPointF(32, BodyTop);
        break;
    case 2:
        Triangle << QPointF(W - 16, BodyTop) << QPointF(W - 16, 0) << QPointF(W - 32, BodyTop);
        break;
    case 3:
        Triangle << QPointF(15, H - 1) << QPointF(31, H - 1) << QPointF(15, H + StemSize - 1);
        break;
    default:
        Triangle << QPointF(W - 17, H - 1) << QPointF(W - 33, H - 1)
                 << QPointF(W - 17, H + StemSize - 1);
        break;
    }
    QPainterPath BodyPath;
    // This is one pixel narrower and shorter than W × H, so the pen stays inside the window.
    BodyPath.addRoundedRect(QRectF(0, BodyTop, W - 1, H - 1), Corner / 2.0, Corner / 2.0);
    QPainterPath StemPath;
    StemPath.addPolygon(Triangle);
    StemPath.closeSubpath();
    L.Outline = BodyPath.united(StemPath).simplified();
    // The tip is the triangle's apex: vertex 1 for stems 1 and 2, vertex 2 for the others. The
    // window is shifted so the apex lands on Tip; for example, stem 1 has its apex at (16, 0), so
    // Tip (100, 100) gives a window at (84, 100).
    const QPoint TipInWindow = Triangle[Stem <= 2 ? 1 : 2].toPoint();
    L.Window = QRect(Tip - TipInWindow, QSize(W, H + StemSize));
    L.TextRect = QRect(Margin * 3 / 4, BodyTop + Margin / 2, TextSize.width(), TextSize.height());
    return L;
}

TKvBalloon::TKvBalloon() = default;

TKvBalloon::~TKvBalloon() {
    HideBalloon();
}

void TKvBalloon::ShowBalloon(int X, int Y, int Stem, const QString& Text) {
    HideBalloon();
    const QPoint Tip(X, Y);
    QScreen* Screen = QGuiApplication::screenAt(Tip);
    if (!Screen)
        Screen = QGuiApplication::primaryScreen();
    // With no screen at all, the automatic stem is chosen against a 1024 × 768 area.
    const QRect Area = Screen ? Screen->geometry() : QRect(0, 0, 1024, 768);
    const QFont Font = QApplication::font("QTipLabel");
    // The 10000-pixel height only bounds the measurement.
    const QRect Bounds =
        QFontMetrics(Font).boundingRect(QRect(0, 0, MaxTextWidth, 10000), Qt::TextWordWrap, Text);
    FLayout = BalloonLayout(Tip, Stem, Bounds.size(), Area);

    // Wayland places no top-level window: an overlay of the main window there.
    QWidget* Parent = nullptr;
    Qt::WindowFlags Flags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        Parent = QApplication::activeWindow();
        if (!Parent && !QApplication::topLevelWidgets().isEmpty())
            Parent = QApplication::topLevelWidgets().front();
        if (Parent)
            Flags = Qt::Widget;
    }
    auto* Window = new TBalloonWindow(Parent, Flags, FLayout, Text);
    Window->setFont(Font);
    Window->setAttribute(Qt::WA_TranslucentBackground);
    const QPolygon Shape = FLayout.Outline.toFillPolygon().toPolygon();
    // The shape is joined with a copy one pixel down and to the right, so the mask does not cut
    // off the right and bottom edges of the half-pixel-shifted outline.
    Window->setMask(QRegion(Shape, Qt::WindingFill) +
                    QRegion(Shape.translated(1, 1), Qt::WindingFill));
    Window->setGeometry(
        Parent ? QRect(Parent->mapFromGlobal(FLayout.Window.topLeft()), FLayout.Window.size())
               : FLayout.Window);
    Window->show();
    Window->raise();
    FWindow = Window;
}

void TKvBalloon::HideBalloon() {
    // A QPointer reads null once its widget is destroyed, so a window that closed itself is not
    // deleted again.
    if (FWindow)
        delete FWindow.data();
}
