// The open dialog over a folder of 24-megapixel JPEG files: how long a
// selection keeps the GUI thread (the description and the request to the
// preview thread) and how long until its thumbnail shows.
#include "dialogs/KvFileDialogs.h"
#include "image/KvGPUtils.h"
#include "image/KvGraphicsFormats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

constexpr int PictureW = 6000, PictureH = 4000;
constexpr int FileCount = 4;

// FileCount JPEG files of 6000 x 4000 (quality 90) in a temporary folder.
struct TFolder {
    TFolder() {
        TKvPixelBuffer pixels(KvPixelFormat24, {0, 0, PictureW, PictureH});
        for (int y = 0; y < PictureH; ++y) {
            uint8_t* p = pixels.PixelAt(0, y);
            for (int x = 0; x < PictureW; ++x, p += 3) {
                p[0] = static_cast<uint8_t>(x / 24 + y / 16);
                p[1] = static_cast<uint8_t>(y / 16);
                p[2] = static_cast<uint8_t>(x / 24);
            }
        }
        std::string error;
        auto picture = TKvGPBitmap::FromPixels(PictureW, PictureH, pixels.LineSize, KvPixelFormat24,
                                               pixels.Bits, error);
        for (int i = 0; i < FileCount && picture; ++i) {
            const std::string name =
                Folder.filePath(QStringLiteral("photo%1.jpg").arg(i)).toStdString();
            if (picture->Save(name, TKvImageFormat::Jpeg, 90, error))
                Files.push_back(name);
        }
    }
    QTemporaryDir Folder;
    std::vector<std::string> Files;
};

TFolder& Photos() {
    static TFolder folder;
    return folder;
}

// The dialog over the folder, with the program's formats object; Select
// selects the next file in turn.
struct TDialog {
    TKvGraphicsFormats Formats;
    TKvOpenDialog Dialog{nullptr, &Formats};
    std::size_t Next = 0;
    void Select() {
        const std::vector<std::string>& files = Photos().Files;
        Dialog.SelectionChanged(QString::fromStdString(files[Next]));
        Next = (Next + 1) % files.size();
    }
};

bool HavePhotos(benchmark::State& State) {
    if (Photos().Files.size() == FileCount)
        return true;
    State.SkipWithError("the JPEG files could not be written");
    return false;
}

void BM_SelectionReturnsToTheLoop(benchmark::State& State) {
    if (!HavePhotos(State))
        return;
    TDialog d;
    for (auto _ : State)
        d.Select();
    if (!d.Dialog.InfoLabel->text().contains(QStringLiteral("6000 x 4000")))
        State.SkipWithError("the files were not described");
}

void BM_ThumbnailAppears(benchmark::State& State) {
    if (!HavePhotos(State))
        return;
    TDialog d;
    for (auto _ : State) {
        QElapsedTimer clock;
        clock.start();
        d.Select();
        while (!d.Dialog.Preview && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        State.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        if (!d.Dialog.Preview)
            return State.SkipWithError("no thumbnail within 5 s");
    }
}

BENCHMARK(BM_SelectionReturnsToTheLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailAppears)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
