#pragma once
// Helpers of the drawing tools' GUI tests: the whole program with a picture of
// our own making open in its view, strokes made with real mouse events at
// picture points, what the view shows, and recorded demonstration lines.

#include "demo/KvDemonstration.h"
#include "editor/EditorTestSupport.h"
#include "image/KvGraphicsFormats.h"

#include "shell/KvToolPanel.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// A picture of tests/data/portraits (Name, such as "face.png"), as 24-bit pixels.
inline TKvPixelBuffer LoadPortrait(const char* Name) {
    const QImage image =
        QImage(QStringLiteral(VISELLA_TEST_DATA_DIR "/portraits/") + QString::fromLatin1(Name))
            .convertToFormat(QImage::Format_RGB888);
    TKvPixelBuffer p(KvPixelFormat24,
                     {0, 0, std::max(1, image.width()), std::max(1, image.height())});
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            SetPixel(p, x, y,
                     MakePixel(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                               static_cast<uint8_t>(qBlue(c))));
        }
    return p;
}

// Collects recorded demonstration lines.
class TLineSink : public IKvDemoRecorder {
public:
    void RecordLine(const std::string& Text) override { Lines.push_back(Text); }
    bool RecordMessages() const override { return false; }
    std::vector<std::string> Lines;
};

class DrawToolTest : public EditorTest {
protected:
    void TearDown() override {
        if (DemonstrationModule)
            DemonstrationModule->SetRecordingSink(nullptr);
        EditorTest::TearDown();
    }

    // Opens Picture (written as a PNG file) in the editor, at zoom 1:1.
    void OpenPicture(const TKvPixels& Picture, const std::string& Name = "picture.png") {
        auto bitmap = std::make_unique<TKvLTBitmap>();
        ASSERT_TRUE(bitmap->SetSize(Picture.Width, Picture.Height, KvPixelFormat24));
        bitmap->Pixels()->CopyRect(0, 0, Picture.GetBounds(), Picture);
        TKvGraphicsDocument document;
        document.AdoptPictures(std::move(bitmap), nullptr);
        TKvGraphicsFormats formats;
        ASSERT_TRUE(formats.Save(document, PathOf(Name), KvFormatPng));
        ASSERT_TRUE(Editor().OpenFile(PathOf(Name)));
        RunEventLoop(10);
        ASSERT_EQ(View()->CompareZoom(1, 1), 0);
    }

    // The window point of picture point (X, Y).
    static QPoint At(int X, int Y) {
        const TKvPoint p = View()->MapMode().LogicalToDevice({X, Y});
        return QPoint(p.X, p.Y);
    }
    // A mouse move to picture point (X, Y) with Buttons held, delivered to the
    // view (a move to where the mouse already is reaches it too).
    static void MoveTo(int X, int Y, Qt::MouseButtons Buttons = Qt::NoButton) {
        QWidget* port = View()->viewport();
        QMouseEvent move(QEvent::MouseMove, At(X, Y), port->mapToGlobal(At(X, Y)), Qt::NoButton,
                         Buttons, Qt::NoModifier);
        QApplication::sendEvent(port, &move);
    }
    // A stroke through the picture points: press at the first, a move to each
    // of the others, release at the last.
    static void Stroke(const std::vector<TKvPoint>& Points, bool Release = true) {
        QWidget* port = View()->viewport();
        MoveTo(Points.front().X, Points.front().Y);
        QTest::mousePress(port, Qt::LeftButton, {}, At(Points.front().X, Points.front().Y));
        for (std::size_t i = 1; i < Points.size(); ++i)
            MoveTo(Points[i].X, Points[i].Y, Qt::LeftButton);
        if (Release)
            QTest::mouseRelease(port, Qt::LeftButton, {}, At(Points.back().X, Points.back().Y));
    }
    // Chooses Tool by a click on its button in the tool panel.
    static void ChooseTool(TKvGraphicsTool* Tool) {
        QToolButton* button = ToolPanelModule->Toolbar->ButtonFor(Tool->Button);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        Idle();
        ASSERT_EQ(Editor().ActiveTool, Tool);
    }
    // A drag with the left button from picture point From to To, by way of
    // the middle, and an idle pass.
    static void Drag(TKvPoint From, TKvPoint To) {
        Stroke({From, TKvPoint{(From.X + To.X) / 2, (From.Y + To.Y) / 2}, To});
        Idle();
    }
    // A click at picture point (X, Y), the mouse moved there first.
    static void ClickAt(int X, int Y, Qt::MouseButton Button = Qt::LeftButton) {
        MoveTo(X, Y);
        QTest::mouseClick(View()->viewport(), Button, {}, At(X, Y));
        Idle();
    }
    // Turns the wheel over the view by Steps notches (negative: towards the
    // user) with Modifiers held.
    static void Wheel(int Steps, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
        QWidget* port = View()->viewport();
        const QPoint p(port->width() / 2, port->height() / 2);
        QWheelEvent wheel(p, port->mapToGlobal(p), QPoint(), QPoint(0, 120 * Steps), Qt::NoButton,
                          Modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(port, &wheel);
    }
    static void Key(Qt::Key K) { QTest::keyClick(View(), K); }
    // What the view shows, repainted now.
    static QImage Screen() {
        View()->viewport()->repaint();
        return View()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB888);
    }
    static TKvPixel ScreenPixel(const QImage& Image, const QPoint& P) {
        const QRgb c = Image.pixel(P);
        return MakePixel(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                         static_cast<uint8_t>(qBlue(c)));
    }
    static TKvPixel Inverted(TKvPixel P) {
        return TKvPixel{static_cast<uint8_t>(~P.B), static_cast<uint8_t>(~P.G),
                        static_cast<uint8_t>(~P.R)};
    }
    // A copy of the current picture.
    static TKvPixelBuffer Current() {
        const TKvPixels p = Document()->ImagePixels();
        TKvPixelBuffer copy(KvPixelFormat24, p.GetBounds());
        copy.CopyFrom(p);
        return copy;
    }
    void Record() { DemonstrationModule->SetRecordingSink(&Sink); }

    // Every visible button of Frame shows its whole text and lies inside the
    // tool panel's visible width; with VISELLA_SHOTS naming a folder, the panel
    // is also saved there as Name.png for a look by eye.
    static void ExpectEveryButtonFits(QWidget* Frame, const QString& Name) {
        QWidget* options = ToolPanelModule->OptionsArea;
        const int visible = options->parentWidget()->width(); // the scroller's viewport
        for (const QAbstractButton* button : Frame->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(Frame))
                continue;
            const QRect at(button->mapTo(options, QPoint(0, 0)), button->size());
            EXPECT_LE(at.right(), visible - 1)
                << Name.toStdString() << ": " << button->text().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width())
                << Name.toStdString() << ": " << button->text().toStdString();
        }
        if (const char* folder = std::getenv("VISELLA_SHOTS")) {
            const QString file = QString::fromLocal8Bit(folder) + "/" + Name + ".png";
            EXPECT_TRUE(ToolPanelModule->Panel->grab().save(file));
        }
    }

    TLineSink Sink;
};
