#pragma once
// Helpers of the view tests: view objects that paint plain colours, a view
// that records what it paints, sizing a view's client area, reading pixels.

#include "editor/KvViewControls.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <cstdint>
#include <string>
#include <vector>

namespace viewtest {

inline TKvPixel Grey() {
    return TKvViewCanvas::BackgroundColor;
}

// A body of one colour over its bounds; it removes its area from the clip as
// opaque bodies do. Flags: visible, body, paints (no frame).
class TColourBody : public TKvViewObject {
public:
    TColourBody(const TKvRect& Rect, TKvPixel Colour, std::string* Log = nullptr, char Name = '?')
        : FColour(Colour), FLog(Log), FName(Name) {
        Bounds = Rect;
        Flags = vofVisible | vofBody | vofPaints;
    }
    void PaintBody(TKvViewCanvas& Canvas) override {
        const TKvRect r = GetBodyRect(Canvas.MapMode);
        Canvas.Painter()->fillRect(r.Left, r.Top, r.Width(), r.Height(),
                                   QColor(FColour.R, FColour.G, FColour.B));
        Canvas.ExcludeClipRect(r);
        if (FLog)
            *FLog += std::string("B") + FName;
    }
    void PaintFrame(TKvViewCanvas&) override {
        if (FLog)
            *FLog += std::string("F") + FName;
    }
    void AfterPaint() override {
        if (FLog)
            *FLog += std::string("A") + FName;
    }

private:
    TKvPixel FColour;
    std::string* FLog;
    char FName;
};

// An overlay: a one-pixel outline of its bounds, painted as a frame. It does
// not count for the scroll range, like a tool control.
class TOutlineFrame : public TColourBody {
public:
    TOutlineFrame(const TKvRect& Rect, TKvPixel Colour, std::string* Log = nullptr, char Name = '?')
        : TColourBody(Rect, Colour, Log, Name), FColour(Colour) {
        Flags = vofVisible | vofFrame | vofPaints | vofNoScrollExtent;
    }
    void PaintFrame(TKvViewCanvas& Canvas) override {
        TColourBody::PaintFrame(Canvas);
        const TKvRect r = GetFrameRect(Canvas.MapMode);
        Canvas.Painter()->setPen(QColor(FColour.R, FColour.G, FColour.B));
        Canvas.Painter()->drawRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
    }

private:
    TKvPixel FColour;
};

// A scrolling view that records the area of every paint.
class TRecordingView : public TKvScrollViewControl {
public:
    using TKvScrollViewControl::TKvScrollViewControl;
    std::vector<QRegion> Paints;
    int64_t PaintedArea() const {
        int64_t a = 0;
        for (const QRegion& r : Paints)
            for (const QRect& q : r)
                a += static_cast<int64_t>(q.width()) * q.height();
        return a;
    }

protected:
    void paintEvent(QPaintEvent* Event) override {
        Paints.push_back(Event->region());
        TKvScrollViewControl::paintEvent(Event);
    }
};

// Resizes View so that its client area is Width x Height. The view must be
// shown: a hidden scroll area lays out its client area only when shown.
inline void SetClientSize(TKvViewControl& View, int Width, int Height) {
    for (int i = 0; i < 3; ++i) {
        const int dw = Width - View.ClientWidth();
        const int dh = Height - View.ClientHeight();
        if (dw == 0 && dh == 0)
            return;
        View.resize(View.width() + dw, View.height() + dh);
        QApplication::processEvents();
    }
}

// The client area as it would be painted now.
// Shows View with a client area of Width x Height.
inline bool ShowView(TKvViewControl& View, int Width, int Height) {
    View.resize(Width + 40, Height + 40);
    View.show();
    if (!QTest::qWaitForWindowExposed(&View))
        return false;
    SetClientSize(View, Width, Height);
    return View.ClientWidth() == Width && View.ClientHeight() == Height;
}

inline QImage Snapshot(TKvViewControl& View) {
    return View.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline TKvPixel PixelOf(const QImage& Image, int X, int Y) {
    const QRgb c = Image.pixel(X, Y);
    return MakePixel(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                     static_cast<uint8_t>(qBlue(c)));
}

// Lets every pending paint run.
inline void Settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QTest::qWait(1);
    }
}

} // namespace viewtest

inline std::ostream& operator<<(std::ostream& Out, const TKvPixel& P) {
    return Out << "rgb(" << int(P.R) << ", " << int(P.G) << ", " << int(P.B) << ")";
}
inline std::ostream& operator<<(std::ostream& Out, const TKvPoint& P) {
    return Out << "(" << P.X << ", " << P.Y << ")";
}
inline std::ostream& operator<<(std::ostream& Out, const TKvRect& R) {
    return Out << "(" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << ")";
}
