// Pictures in the display's colours: a full repaint of a 1920 x 1080 view of a
// 6000 x 4000 picture with an embedded Adobe RGB profile at best fit and at
// 1:1 (the painted area converted to sRGB), beside the same picture without a
// profile; and what opening a 24-megapixel JPEG costs with and without an
// embedded profile (loading plus making the display transform).
#include "editor/KvGraphicsView.h"
#include "image/KvColorManagement.h"
#include "image/KvDisplayColor.h"
#include "image/KvGPUtils.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "support/ColourProfiles.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int ClientW = 1920, ClientH = 1080;
constexpr int PictureW = 6000, PictureH = 4000;

// Builds the shared test picture, or returns nullptr when the bitmap cannot be sized. Each channel
// is cut to a byte, so the values wrap rather than clamp. For example, at x = 5999, y = 3999 the
// first byte is 249 + 249 = 498, which wraps to 242.
std::unique_ptr<TKvLTBitmap> Photograph() {
    auto bitmap = std::make_unique<TKvLTBitmap>();
    if (!bitmap->SetSize(PictureW, PictureH, KvPixelFormat24))
        return nullptr;
    const TKvPixels& p = *bitmap->Pixels();
    for (int y = 0; y < PictureH; ++y) {
        uint8_t* row = p.PixelAt(0, y);
        for (int x = 0; x < PictureW; ++x, row += 3) {
            row[0] = static_cast<uint8_t>(x / 24 + y / 16);
            // The x & 15 term repeats every 16 columns, giving the second channel a fine texture
            // on top of the vertical ramp.
            row[1] = static_cast<uint8_t>(y / 16 + (x & 15));
            row[2] = static_cast<uint8_t>(x / 24);
        }
    }
    return bitmap;
}

// A document of the photograph (with or without the profile) and its view.
struct TViewFixture {
    explicit TViewFixture(bool Profiled) {
        // The document takes ownership of the photograph. The profile, when asked for, is stored
        // in the document's properties, where Repaint and Open read it back through
        // PictureProfile.
        Document.AdoptPictures(Photograph(), nullptr);
        if (Profiled) {
            const std::vector<uint8_t> adobe = AdobeRgbProfile();
            Document.Properties.SetValue(PropertyTagIccProfile, 7, adobe.data(),
                                         static_cast<uint32_t>(adobe.size()));
        }
        View = std::make_unique<TKvGraphicsView>(&Document);
        View->DocumentView()->SetVisible(true);
        // The view is sized in two passes. First it is sized a little too large and shown, so that
        // its frame and scroll bars are laid out. Then it is corrected by the gap between the
        // wanted and the actual client area. For example, a 1960-wide view with a 1943-wide client
        // area becomes 1960 + 1920 - 1943 = 1937 wide.
        View->resize(ClientW + 40, ClientH + 40);
        View->show();
        QApplication::processEvents();
        View->resize(View->width() + ClientW - View->ClientWidth(),
                     View->height() + ClientH - View->ClientHeight());
        QApplication::processEvents();
    }
    TKvGraphicsDocument Document;
    std::unique_ptr<TKvGraphicsView> View;
};

// Both function-local fixtures are built on the first call, whichever kind is asked for, and each
// is then shared by every repaint benchmark of its kind. The zoom is set anew in Repaint before
// each benchmark.
TViewFixture& Fixture(bool Profiled) {
    static TViewFixture plain(false);
    static TViewFixture profiled(true);
    return Profiled ? profiled : plain;
}

// Numerator over Denominator is the zoom. With ClientH / PictureH, the 4000 picture rows fit the
// 1080 client rows. With 1 / 1 only the central 1920 x 1080 pixels are painted. Only the repaint
// in the loop is timed; the setup before it is not.
void Repaint(benchmark::State& State, bool Profiled, int Numerator, int Denominator) {
    TViewFixture& f = Fixture(Profiled);
    f.View->SetZoom(Numerator, Denominator);
    f.View->CenterOn({PictureW / 2, PictureH / 2});
    QApplication::processEvents();
    if (f.View->ClientWidth() != ClientW || f.View->ClientHeight() != ClientH)
        State.SkipWithError("the client area could not be sized");
    // This transform is made only for the check. A profiled picture whose transform is the
    // identity would measure no conversion at all, so that run is marked as an error.
    const auto transform =
        KvDisplayColor().TransformFor(PictureProfile(f.Document.Properties), f.View.get());
    if (Profiled && transform->IsIdentity())
        State.SkipWithError("no conversion for the profiled picture");
    for (auto _ : State)
        f.View->viewport()->repaint();
    // Items are view pixels per repaint, so the throughput figures at both zooms compare over the
    // same painted area.
    State.SetItemsProcessed(State.iterations() * ClientW * ClientH);
}

void BM_ColourRepaintBestFit(benchmark::State& State) {
    Repaint(State, true, ClientH, PictureH);
}
void BM_ColourRepaintActualSize(benchmark::State& State) {
    Repaint(State, true, 1, 1);
}
void BM_PlainRepaintBestFit(benchmark::State& State) {
    Repaint(State, false, ClientH, PictureH);
}
void BM_PlainRepaintActualSize(benchmark::State& State) {
    Repaint(State, false, 1, 1);
}

// The conversion alone: 1920 x 1080 pixels from Adobe RGB to sRGB, by the
// matrix-shaper tables (0) or by Little CMS's own transform (1), which serves
// profiles with lookup tables.
void BM_ConvertFullView(benchmark::State& State) {
    // The surface is converted in place on every pass, so its contents change between iterations
    // while its size stays 1920 x 1080.
    const auto transform = TKvDisplayTransform::Create(AdobeRgbProfile(), {}, State.range(0) == 1);
    TKvPixelBuffer surface(KvPixelFormat24, {0, 0, ClientW, ClientH});
    for (int y = 0; y < ClientH; ++y) {
        uint8_t* p = surface.PixelAt(0, y);
        for (int x = 0; x < ClientW * 3; ++x)
            p[x] = static_cast<uint8_t>(x * 7 + y * 3);
    }
    for (auto _ : State)
        transform->Convert(surface, surface.GetBounds());
    State.SetItemsProcessed(State.iterations() * ClientW * ClientH);
}

// Two 24-megapixel JPEG files (quality 90), one with the Adobe RGB profile.
struct TFiles {
    // The same document is saved twice, first without and then with the profile, so the two files
    // differ only in the embedded profile.
    TFiles() {
        TKvGraphicsFormats formats;
        TKvGraphicsDocument document;
        document.AdoptPictures(Photograph(), nullptr);
        Plain = Folder.filePath(QStringLiteral("plain.jpg")).toStdString();
        Profiled = Folder.filePath(QStringLiteral("adobe.jpg")).toStdString();
        formats.JpegQuality = 90;
        formats.Save(document, Plain, KvFormatJpeg);
        const std::vector<uint8_t> adobe = AdobeRgbProfile();
        document.Properties.SetValue(PropertyTagIccProfile, 7, adobe.data(),
                                     static_cast<uint32_t>(adobe.size()));
        formats.Save(document, Profiled, KvFormatJpeg);
    }
    // Folder is declared before the two paths, so it exists when the constructor fills them. The
    // files are deleted with it when the static is destroyed at exit.
    QTemporaryDir Folder;
    std::string Plain, Profiled;
};

// The files are written on the first call. That call happens in the argument of Open or Load,
// before the timed loop.
TFiles& Files() {
    static TFiles files;
    return files;
}

// Loading the file and making its display transform (never from the cache).
void Open(benchmark::State& State, const std::string& Name) {
    TKvGraphicsFormats formats;
    for (auto _ : State) {
        TKvGraphicsDocument document;
        int32_t format = -2;
        if (!formats.Load(document, Name, format)) {
            State.SkipWithError("the file does not load");
            // Leaves the loop after the first failure. Load instead keeps iterating after
            // reporting its error.
            break;
        }
        const auto transform = TKvDisplayTransform::Create(PictureProfile(document.Properties), {});
        benchmark::DoNotOptimize(transform.get());
    }
}

void BM_OpenUnprofiledJpeg(benchmark::State& State) {
    Open(State, Files().Plain);
}
void BM_OpenProfiledJpeg(benchmark::State& State) {
    Open(State, Files().Profiled);
}

// Loading alone, without making the transform.
void Load(benchmark::State& State, const std::string& Name) {
    TKvGraphicsFormats formats;
    for (auto _ : State) {
        TKvGraphicsDocument document;
        int32_t format = -2;
        if (!formats.Load(document, Name, format))
            State.SkipWithError("the file does not load");
    }
}
void BM_LoadUnprofiledJpeg(benchmark::State& State) {
    Load(State, Files().Plain);
}
void BM_LoadProfiledJpeg(benchmark::State& State) {
    Load(State, Files().Profiled);
}

// Making the transform alone, for each kind.
void BM_MakeTransformMatrixShaper(benchmark::State& State) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile();
    for (auto _ : State)
        benchmark::DoNotOptimize(TKvDisplayTransform::Create(adobe, {}).get());
}
void BM_MakeTransformLittleCms(benchmark::State& State) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile();
    for (auto _ : State)
        benchmark::DoNotOptimize(TKvDisplayTransform::Create(adobe, {}, true).get());
}

// Benchmarks run in the order registered here: the conversion alone first, then plain before
// colour at each zoom, then opening, loading and making the transform. Every one measures both
// wall time and the CPU time of all the process's threads.
BENCHMARK(BM_ConvertFullView)
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRepaintBestFit)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourRepaintBestFit)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRepaintActualSize)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourRepaintActualSize)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUnprofiledJpeg)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProfiledJpeg)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadUnprofiledJpeg)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProfiledJpeg)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeTransformMatrixShaper)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeTransformLittleCms)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
