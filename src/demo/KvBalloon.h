#pragma once
// The balloon of demonstrations: a rounded body with a stem whose tip points
// at a screen point, the text wrapped at 350 pixels. It never takes the focus
// or the mouse. Where top-level windows cannot be placed (Wayland) it is a
// child overlay of the active main window instead.
//
//   TKvBalloon Balloon;
//   Balloon.ShowBalloon(X, Y, 0, Text);   // stem chosen from the screen half
//   Balloon.HideBalloon();

#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>

// Where the parts of a balloon go. Stems: 1 tip above near the left edge,
// 2 above near the right, 3 below near the left, 4 below near the right.
struct TKvBalloonLayout {
    int Stem = 0;         // the stem used (1-4)
    QRect Window;         // screen rectangle of the window (body and stem)
    QRect Body;           // the rounded body, window coordinates
    QPainterPath Outline; // body and stem, window coordinates
    QRect TextRect;       // window coordinates
};

// The layout for a tip at Tip, Stem 1-4 or 0 (automatic: below the point's
// left or right half of Screen by X, above it when Tip is in the upper half),
// for text of TextSize (already wrapped).
TKvBalloonLayout BalloonLayout(QPoint Tip, int Stem, QSize TextSize, const QRect& Screen);

class TKvBalloon {
public:
    static constexpr int MaxTextWidth = 350;

    TKvBalloon();
    ~TKvBalloon();
    void ShowBalloon(int X, int Y, int Stem, const QString& Text);
    void HideBalloon();
    // The window while shown; null between HideBalloon and ShowBalloon.
    QWidget* Window() const { return FWindow.data(); }
    const TKvBalloonLayout& Layout() const { return FLayout; }

private:
    QPointer<QWidget> FWindow;
    TKvBalloonLayout FLayout;
};
