#pragma once
// What the benchmarks on the whole program share: the program composed as it
// starts (offscreen, settings in a temporary folder), its main window shown,
// with a gradient picture of the given size opened from a BMP file.

#include "demo/KvHelp.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/Model.h"
#include "tools/retouch/KvDrawTools.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>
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

// A mouse event on the active view at picture point P, as the window system
// would deliver it to the view's viewport.
inline void SendViewMouse(QEvent::Type Type, TKvPoint P, Qt::MouseButton Button,
                          Qt::MouseButtons Buttons) {
    const TKvGraphicsView& view = *GraphicsEditor->ActiveView();
    QWidget* port = view.viewport();
    const QPoint at = view.WidgetPoint(view.MapMode().LogicalToDevice(P));
    QMouseEvent event(Type, at, port->mapToGlobal(at), Button, Buttons, Qt::NoModifier);
    QApplication::sendEvent(port, &event);
}

// The program; Start composes it with a Width x Height picture open.
struct TBenchProgram {
    // AddModules, when given, creates modules of the benchmark's own after
    // the program's, before the settings are read.
    void Start(int Width, int Height, const std::function<void()>& AddModules = {}) {
        qputenv("XDG_CONFIG_HOME", Config.path().toLocal8Bit());
        App = std::make_unique<TKvApplication>();
        App->Initialize();
        App->CreateForm(Model);
        // The demonstrations' window would wait modally at start, and the
        // first-start help page would take the focus.
        DemonstrationModule->ShowAtStartup = false;
        HelpModule->ShowGettingStarted = false;
        if (AddModules)
            AddModules();
        App->LoadSettingsPass();
        App->StartPass();
        MainForm->resize(1400, 1000);
        MainForm->show();
        QApplication::processEvents();
        OpenGradientPicture(Config, Width, Height);
        QApplication::processEvents();
    }
    ~TBenchProgram() {
        // Nothing is saved and nothing asked: the picture counts as saved.
        if (GraphicsEditor && GraphicsEditor->ActiveDocument())
            GraphicsEditor->ActiveDocument()->Saved = true;
        App.reset();
    }

    QTemporaryDir Config;
    std::unique_ptr<TKvApplication> App;
};

// One stroke of State's iterations with Tool at size State.range(0) on the
// active view: each a move of the mouse by 2 pixels along rows of a 600 x 400
// area around the picture point (X, Y), and the paint that follows.
inline void StrokeRows(benchmark::State& State, TKvDrawTool* Tool, int X, int Y) {
    GraphicsEditor->SetActiveTool(Tool);
    Tool->SetBrushSize(static_cast<int>(State.range(0)));
    const int x0 = X - 300, y0 = Y - 200;
    SendViewMouse(QEvent::MouseMove, {x0, y0}, Qt::NoButton, Qt::NoButton);
    SendViewMouse(QEvent::MouseButtonPress, {x0, y0}, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    int step = 0;
    for (auto _ : State) {
        ++step;
        const int row = step / 300 % 20, along = step % 300;
        const int x = x0 + 2 * (row % 2 ? 299 - along : along);
        SendViewMouse(QEvent::MouseMove, {x, y0 + 20 * row}, Qt::NoButton, Qt::LeftButton);
        QApplication::processEvents();
    }
    SendViewMouse(QEvent::MouseButtonRelease, {x0, y0}, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
}
