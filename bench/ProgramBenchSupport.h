#pragma once
// What the benchmarks on the whole program share: a gradient picture of the
// given size written as a BMP file into a folder and opened in the editor.

#include "editor/KvGraphicsEditor.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvLTBitmap.h"

#include <QTemporaryDir>
#include <memory>
#include <string>

inline void OpenGradientPicture(const QTemporaryDir& Folder, int Width, int Height) {
    auto bitmap = std::make_unique<TKvLTBitmap>();
    bitmap->SetSize(Width, Height, KvPixelFormat24);
    const TKvPixels pixels = *bitmap->Pixels();
    for (int y = 0; y < Height; ++y) {
        uint8_t* p = pixels.PixelAt(0, y);
        for (int x = 0; x < Width * 3; ++x)
            p[x] = static_cast<uint8_t>(x * 7 + y * 3);
    }
    TKvGraphicsDocument document;
    document.AdoptPictures(std::move(bitmap), nullptr);
    const std::string path = Folder.filePath(QStringLiteral("picture.bmp")).toStdString();
    TKvGraphicsFormats().Save(document, path, KvFormatBmp);
    GraphicsEditor->OpenFile(path);
}
