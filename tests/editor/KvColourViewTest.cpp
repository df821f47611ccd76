// Pictures with embedded profiles shown in the display's colours: what the
// view paints equals Little CMS's transform of the file's pixels, the picture,
// the status bar and saved files keep the file's own values, and the View
// menu's switch shows the raw values.
#include "editor/EditorTestSupport.h"

#include "dialogs/KvFileDialogs.h"
#include "editor/KvGraphicsView.h"
#include "image/KvColorManagement.h"
#include "image/KvDisplayColor.h"
#include "image/KvGPUtils.h"
#include "support/ColourProfiles.h"
#include "tools/adjust/KvRotateTool.h"

#include <QAction>
#include <QLabel>
#include <QTest>
#include <png.h>

namespace {

const auto* const NoScanners = ::testing::AddGlobalTestEnvironment(new TNoScannersEnvironment);

constexpr int Width = 96, Height = 64;

// The picture's samples, red-green-blue (or grey) rows: smooth ramps, the
// corners of the cube and a saturated red of a portrait's lips.
std::vector<uint8_t> Samples(bool Grey) {
    std::vector<uint8_t> samples;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint8_t r = static_cast<uint8_t>(x * 255 / (Width - 1));
            uint8_t g = static_cast<uint8_t>(y * 255 / (Height - 1));
            uint8_t b = static_cast<uint8_t>((x * 7 + y * 11) % 256);
            if (x < 8 && y < 8) {
                r = 220, g = 40, b = 40;
            } else if (x >= Width - 8 && y < 8) {
                r = (y & 1) ? 255 : 0, g = (y & 2) ? 255 : 0, b = (y & 4) ? 255 : 0;
            }
            if (Grey)
                samples.push_back(static_cast<uint8_t>((r * 3 + g * 6 + b) / 10));
            else
                samples.insert(samples.end(), {r, g, b});
        }
    return samples;
}

// A PNG of the samples with Profile in its iCCP chunk (none when empty),
// written by libpng itself.
bool WriteProfiledPng(const std::string& FileName, bool Grey, const std::vector<uint8_t>& Profile) {
    FILE* file = std::fopen(FileName.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, Width, Height, 8, Grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!Profile.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, Profile.data(),
                     static_cast<png_uint_32>(Profile.size()));
    png_write_info(png, info);
    const std::vector<uint8_t> samples = Samples(Grey);
    const std::size_t rowBytes = samples.size() / Height;
    for (int y = 0; y < Height; ++y)
        png_write_row(png, samples.data() + rowBytes * static_cast<std::size_t>(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The view's picture area as blue-green-red samples, read from its surface.
std::vector<uint8_t> ShownPixels(TKvGraphicsView& View) {
    RunEventLoop(20);
    const QImage shot = View.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const TKvRect r = View.MapMode().LogicalToDeviceRect({0, 0, Width, Height});
    EXPECT_EQ(r.Width(), Width);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const QRgb c = shot.pixel(r.Left + x, r.Top + y);
            pixels.insert(pixels.end(),
                          {static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                           static_cast<uint8_t>(qRed(c))});
        }
    return pixels;
}

// The document's picture as blue-green-red samples.
std::vector<uint8_t> PicturePixels(const TKvGraphicsDocument& Document) {
    const TKvPixels p = Document.ImagePixels();
    std::vector<uint8_t> pixels;
    for (int y = 0; y < p.Height; ++y)
        pixels.insert(pixels.end(), p.PixelAt(0, y), p.PixelAt(0, y) + p.Width * 3);
    return pixels;
}

int MaxDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    if (A.size() != B.size())
        return 256;
    int worst = 0;
    for (std::size_t i = 0; i < A.size(); ++i)
        worst = std::max(worst, std::abs(A[i] - B[i]));
    return worst;
}

struct TCase {
    const char* Name;
    std::vector<uint8_t> (*Profile)();
    bool Grey;
};

std::vector<uint8_t> None() {
    return {};
}

class ColourView : public EditorTest, public ::testing::WithParamInterface<TCase> {
protected:
    void TearDown() override {
        KvDisplayColor().SetDisplayProfileOverride(std::nullopt);
        KvDisplayColor().SetEnabled(true);
        EditorTest::TearDown();
    }
    QAction* MenuItem() const {
        return MainForm->findChild<QAction*>(QStringLiteral("ColourManagedDisplayMenuItem"));
    }
};

// What the view paints is Little CMS's transform of the file's pixels to the
// display (sRGB, then a monitor profile on the root window); the picture keeps
// the file's pixels; the menu item off shows them raw.
TEST_P(ColourView, PaintsLittleCmsTransformOfTheFilesPixels) {
    const TCase& c = GetParam();
    const std::vector<uint8_t> profile = c.Profile();
    const std::string name = PathOf(std::string(c.Name) + ".png");
    ASSERT_TRUE(WriteProfiledPng(name, c.Grey, profile));
    ASSERT_TRUE(Editor().OpenFile(name));
    ASSERT_NE(View(), nullptr);
    const std::vector<uint8_t> raw = PicturePixels(*Document());
    // The document holds the file's own values (grey samples become grey pixels).
    std::vector<uint8_t> samples = Samples(c.Grey), fileBgr;
    for (std::size_t i = 0; i < samples.size(); i += c.Grey ? 1 : 3)
        if (c.Grey)
            fileBgr.insert(fileBgr.end(), 3, samples[i]);
        else
            fileBgr.insert(fileBgr.end(), {samples[i + 2], samples[i + 1], samples[i]});
    ASSERT_EQ(raw, fileBgr);

    for (const std::vector<uint8_t>& display : {std::vector<uint8_t>{}, MonitorProfile()}) {
        KvDisplayColor().SetDisplayProfileOverride(display);
        std::vector<uint8_t> expected;
        if (c.Grey) {
            std::vector<uint8_t> levels;
            for (std::size_t i = 0; i < raw.size(); i += 3)
                levels.push_back(raw[i]);
            expected = LittleCmsTransform(profile, display, levels.data(), levels.size());
        } else {
            expected = LittleCmsTransform(profile, display, raw.data(), raw.size() / 3);
        }
        const std::vector<uint8_t> shown = ShownPixels(*View());
        EXPECT_LE(MaxDifference(shown, expected), 1) << (display.empty() ? "sRGB" : "monitor");
        // A conversion that shows.
        if (!profile.empty() || !display.empty()) {
            EXPECT_GT(MaxDifference(shown, raw), 3);
        }
    }

    // Off: the raw values; on again: converted again.
    ASSERT_NE(MenuItem(), nullptr);
    MenuItem()->trigger();
    EXPECT_FALSE(KvDisplayColor().Enabled());
    EXPECT_EQ(ShownPixels(*View()), raw);
    MenuItem()->trigger();
    Idle();
    EXPECT_TRUE(MenuItem()->isChecked());
    EXPECT_EQ(MaxDifference(ShownPixels(*View()), raw) > 3, true);
    EXPECT_EQ(PicturePixels(*Document()), raw);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ColourView,
                         ::testing::Values(TCase{"AdobeRgb", AdobeRgbProfile, false},
                                           TCase{"ProPhotoLike", ProPhotoLikeProfile, false},
                                           TCase{"Grey", GreyProfile, true},
                                           TCase{"NoProfile", None, false}),
                         [](const ::testing::TestParamInfo<TCase>& Info) {
                             return std::string(Info.param.Name);
                         });

class ColourFiles : public ColourView {};

// Saving what was opened and not edited keeps the file's pixels and profile,
// through the encoder (PNG) and the lossless JPEG path alike; the status bar
// reports the picture's own values.
TEST_F(ColourFiles, SavesKeepThePixelsAndTheProfile) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile();
    TKvGraphicsFormats formats;
    for (const int32_t format : {KvFormatPng, KvFormatJpeg}) {
        const std::string source = PathOf(format == KvFormatPng ? "a.png" : "a.jpg");
        if (format == KvFormatPng) {
            ASSERT_TRUE(WriteProfiledPng(source, false, adobe));
        } else {
            TKvGraphicsDocument made;
            made.AdoptPictures(Pattern(Width, Height, 3), nullptr);
            made.Properties.SetValue(PropertyTagIccProfile, 7, adobe.data(),
                                     static_cast<uint32_t>(adobe.size()));
            ASSERT_TRUE(formats.Save(made, source, KvFormatJpeg));
        }
        ASSERT_TRUE(Editor().OpenFile(source));
        const std::vector<uint8_t> raw = PicturePixels(*Document());
        ShownPixels(*View());

        // The status bar: the pixel's own values, not the converted ones.
        const TKvPoint at = View()->MapMode().LogicalToDevice({2, 3});
        QTest::mouseMove(View()->viewport(), View()->WidgetPoint(at) + QPoint(5, 5));
        QTest::mouseMove(View()->viewport(), View()->WidgetPoint(at));
        ASSERT_EQ(Editor().XStatusPanel->text(), "2");
        const uint8_t* own = Document()->ImagePixels().PixelAt(2, 3);
        EXPECT_EQ(Editor().RStatusPanel->text(), QString::number(own[2]));
        EXPECT_EQ(Editor().GStatusPanel->text(), QString::number(own[1]));
        EXPECT_EQ(Editor().BStatusPanel->text(), QString::number(own[0]));

        const std::string saved = PathOf(format == KvFormatPng ? "saved.png" : "saved.jpg");
        ASSERT_TRUE(formats.Save(*Document(), saved, format));
        TKvGraphicsDocument reopened;
        int32_t loaded = -2;
        ASSERT_TRUE(formats.Load(reopened, saved, loaded));
        EXPECT_EQ(PicturePixels(reopened), raw);
        const std::span<const uint8_t> kept = PictureProfile(reopened.Properties);
        EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.end()), adobe);
        Editor().CloseCommand();
    }
}

// The setting survives a restart; a fresh start shows colours managed.
TEST_F(ColourFiles, TheSwitchIsStoredInTheSettings) {
    ASSERT_NE(MenuItem(), nullptr);
    EXPECT_TRUE(MenuItem()->isChecked());
    MenuItem()->trigger();
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    Idle();
    EXPECT_FALSE(KvDisplayColor().Enabled());
    EXPECT_FALSE(MenuItem()->isChecked());
    MenuItem()->trigger();
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    Idle();
    EXPECT_TRUE(MenuItem()->isChecked());
}

// The open dialog's thumbnail and the rotate tool's preview are painted in
// the display's colours, as the view paints the picture.
TEST_F(ColourFiles, ThumbnailsAndThePreviewAreConvertedAlike) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile();
    const std::string name = PathOf("thumb.png");
    ASSERT_TRUE(WriteProfiledPng(name, false, adobe));
    KvDisplayColor().SetDisplayProfileOverride(MonitorProfile());
    const auto transform = KvDisplayColor().TransformFor(adobe, View());
    ASSERT_FALSE(transform->IsIdentity());
    const auto converted = [&](TKvPixel P) {
        transform->ConvertRow(reinterpret_cast<uint8_t*>(&P), 1);
        return P;
    };
    const auto shown = [](const QImage& Image, int X, int Y) {
        const QRgb c = Image.pixel(X, Y);
        return MakePixel(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                         static_cast<uint8_t>(qBlue(c)));
    };

    TKvOpenDialog dialog(nullptr, Editor().Formats.get());
    dialog.resize(880, 560);
    dialog.show();
    dialog.SelectionChanged(QString::fromStdString(name));
    for (int waited = 0; waited < 5000 && !dialog.Preview; waited += 10)
        QTest::qWait(10);
    ASSERT_NE(dialog.Preview, nullptr);
    EXPECT_EQ(dialog.Preview->ColourProfile().size(), adobe.size());
    // The thumbnail as it is drawn, without conversion.
    const QSize size = dialog.PreviewBox->size();
    QImage raw(size, QImage::Format_BGR888);
    TKvPixels target;
    InitPixels(target, {0, 0, size.width(), size.height()}, raw.bits(), KvPixelFormat24,
               static_cast<int32_t>(raw.bytesPerLine()));
    TKvRect drawn;
    ASSERT_TRUE(dialog.Preview->Draw(target, target.GetBounds(), drawn));
    const QImage box = dialog.PreviewBox->grab().toImage();
    for (const TKvPoint at :
         {TKvPoint{drawn.Left + 2, drawn.Top + 2},
          TKvPoint{(drawn.Left + drawn.Right) / 2, (drawn.Top + drawn.Bottom) / 2}}) {
        const TKvPixel own = *reinterpret_cast<const TKvPixel*>(target.PixelAt(at.X, at.Y));
        EXPECT_EQ(shown(box, at.X, at.Y), converted(own));
        EXPECT_NE(shown(box, at.X, at.Y), own);
    }
    dialog.hide();

    // The rotate tool starts active, its preview shown.
    ASSERT_TRUE(Editor().OpenFile(name));
    Idle();
    ASSERT_NE(RotateTool, nullptr);
    TKvRotateFrame& frame = *RotateTool->Frame;
    ASSERT_NE(frame.Preview, nullptr);
    const QRect at = frame.ThumbnailView->PictureRect();
    frame.ThumbnailView->repaint();
    const QImage preview = frame.ThumbnailView->grab().toImage();
    const TKvPixel own = *reinterpret_cast<const TKvPixel*>(frame.Preview->Pixels()->PixelAt(3, 2));
    EXPECT_EQ(shown(preview, at.left() + 3, at.top() + 2), converted(own));
    // Off: the preview's own values.
    KvDisplayColor().SetEnabled(false);
    frame.ThumbnailView->repaint();
    EXPECT_EQ(shown(frame.ThumbnailView->grab().toImage(), at.left() + 3, at.top() + 2), own);
}

} // namespace
