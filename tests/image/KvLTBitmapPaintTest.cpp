// Painting the picture bitmap onto a real image and printing it into a PDF.
#include "image/KvLTBitmapPaint.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// 4 x 4, each pixel its own colour: red 60 * x, green 60 * y, blue 100.
void Fill(TKvLTBitmap& B) {
    // Red reaches 180 at X = 3 and green reaches 180 at Y = 3, so both fit a byte. Only the first
    // 3 bytes of the TKvPixel are copied.
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            const TKvPixel P =
                MakePixel(static_cast<uint8_t>(60 * X), static_cast<uint8_t>(60 * Y), 100);
            std::memcpy(B.Pixels()->PixelAt(X, Y), &P, 3);
        }
}

TEST(KvLTBitmapPaint, PaintsTheSourceRectangleStretchedAndClipped) {
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(4, 4, KvPixelFormat24));
    Fill(B);
    QImage Canvas(20, 20, QImage::Format_RGB32);
    Canvas.fill(Qt::black);
    {
        // The 2 x 2 source maps onto a 4 x 4 target, so each source pixel covers 2 x 2 target
        // pixels. For example (6, 7) reads source (1 + 2 / 2, 1 + 3 / 2) = (2, 2).
        QPainter Painter(&Canvas);
        // Source (1, 1)-(3, 3) doubled into (4, 4)-(8, 8), clipped to the left
        // three columns of it.
        ASSERT_TRUE(
            PaintBitmap(Painter, B, QRect(4, 4, 4, 4), QRect(1, 1, 2, 2), QRect(0, 0, 7, 20)));
    }
    EXPECT_EQ(Canvas.pixel(4, 4), qRgb(60, 60, 100));
    EXPECT_EQ(Canvas.pixel(5, 5), qRgb(60, 60, 100));
    EXPECT_EQ(Canvas.pixel(6, 4), qRgb(120, 60, 100));
    EXPECT_EQ(Canvas.pixel(6, 7), qRgb(120, 120, 100));
    // The clip rectangle is 7 wide, covering x 0 to 6, so column 7 of the target stays black.
    EXPECT_EQ(Canvas.pixel(7, 4), qRgb(0, 0, 0)); // clipped
    EXPECT_EQ(Canvas.pixel(3, 4), qRgb(0, 0, 0)); // outside the destination
    EXPECT_EQ(Canvas.pixel(4, 8), qRgb(0, 0, 0));

    QPainter Painter(&Canvas);
    TKvLTBitmap Empty;
    // An empty bitmap and an empty source rectangle are both refused.
    EXPECT_FALSE(
        PaintBitmap(Painter, Empty, QRect(0, 0, 4, 4), QRect(0, 0, 4, 4), QRect(0, 0, 4, 4)));
    EXPECT_FALSE(PaintBitmap(Painter, B, QRect(0, 0, 4, 4), QRect(), QRect(0, 0, 4, 4)));
}

TEST(KvLTBitmapPaint, DrawsAViewIntoARectangle) {
    TKvPixelBuffer Thumb(KvPixelFormat24, TKvRect{0, 0, 2, 1});
    const TKvPixel Left = MakePixel(255, 0, 0), Right = MakePixel(0, 0, 255);
    std::memcpy(Thumb.PixelAt(0, 0), &Left, 3);
    std::memcpy(Thumb.PixelAt(1, 0), &Right, 3);
    QImage Canvas(10, 10, QImage::Format_RGB32);
    Canvas.fill(Qt::white);
    QPainter Painter(&Canvas);
    // The 2 x 1 view is stretched to 6 x 4 at (2, 3), so each pixel covers 3 x 4 and the target
    // spans x 2..7, y 3..6.
    ASSERT_TRUE(DrawPixels(Painter, Thumb, QRect(2, 3, 6, 4)));
    EXPECT_FALSE(DrawPixels(Painter, TKvPixelBuffer(), QRect(0, 0, 4, 4)));
    // Painting is ended before the canvas is read, so all drawing has been applied.
    Painter.end();
    EXPECT_EQ(Canvas.pixel(2, 3), qRgb(255, 0, 0));
    EXPECT_EQ(Canvas.pixel(7, 6), qRgb(0, 0, 255));
    EXPECT_EQ(Canvas.pixel(1, 3), qRgb(255, 255, 255));
    EXPECT_EQ(Canvas.pixel(8, 6), qRgb(255, 255, 255));
}

TEST(KvLTBitmapPaint, PrintsIntoAPdf) {
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(4, 4, KvPixelFormat24));
    Fill(B);
    QTemporaryDir Dir;
    const QString Name = Dir.filePath("picture.pdf");
    QPrinter Printer(QPrinter::HighResolution);
    Printer.setOutputFormat(QPrinter::PdfFormat);
    Printer.setOutputFileName(Name);
    {
        QPainter Painter;
        ASSERT_TRUE(Painter.begin(&Printer));
        // An empty target rectangle is refused. The PDF is checked below for its header and an
        // image object.
        EXPECT_TRUE(PrintBitmap(Painter, B, QRect(100, 100, 2000, 2000)));
        EXPECT_FALSE(PrintBitmap(Painter, B, QRect()));
        Painter.end();
    }
    QFile File(Name);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Pdf = File.readAll();
    EXPECT_TRUE(Pdf.startsWith("%PDF"));
    EXPECT_TRUE(Pdf.contains("/Subtype /Image"));
}

} // namespace
