// The demonstrations' window opening on a folder of 12 scripts, each with a
// 2000 x 1500 JPEG picture: from its construction until it shows and every
// thumbnail is in the list (the thumbnails are made on a worker thread).
#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsDocument.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"

#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int Demonstrations = 12;
constexpr int PictureW = 2000, PictureH = 1500;

// The folder, made once: a smooth picture with some detail in each, as
// photographs are, so that the JPEG files have a photograph's size.
const std::string& DemoFolder() {
    static QTemporaryDir folder;
    static const std::string path = [] {
        const std::string root = folder.path().toStdString() + "/";
        for (int i = 0; i < Demonstrations; ++i) {
            auto bitmap = std::make_unique<TKvLTBitmap>();
            bitmap->SetSize(PictureW, PictureH, KvPixelFormat24);
            const TKvPixels pixels = *bitmap->Pixels();
            for (int y = 0; y < PictureH; ++y) {
                uint8_t* p = pixels.PixelAt(0, y);
                for (int x = 0; x < PictureW * 3; ++x)
                    p[x] = static_cast<uint8_t>(x / 9 + y / 7 + i * 20 + ((x ^ y) & 15));
            }
            TKvGraphicsDocument document;
            document.AdoptPictures(std::move(bitmap), nullptr);
            const std::string name = "demo" + std::to_string(i);
            TKvGraphicsFormats().Save(document, root + name + ".jpg", KvFormatJpeg);
            std::ofstream(root + name + ".dsc", std::ios::binary)
                << "[Info]\r\nImage=" << name
                << ".jpg\r\n[Script]\r\nPause\r\n[1033]\r\nTitle=Demo " << (Demonstrations - i)
                << "\r\n";
        }
        return root;
    }();
    return path;
}

void BM_DemonstrationWindow(benchmark::State& State) {
    const std::string& folder = DemoFolder();
    for (auto _ : State) {
        auto form = std::make_unique<TKvDemonstrationForm>(nullptr, folder, 0);
        form->Initialize();
        form->show();
        while (form->PendingThumbnails() > 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        if (form->DemoListView->count() != Demonstrations)
            State.SkipWithError("not every demonstration listed");
        form.reset();
    }
}
BENCHMARK(BM_DemonstrationWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace
