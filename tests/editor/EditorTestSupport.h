#pragma once
// Helpers of the editor's GUI tests: the whole program composed as it starts
// (TModule) with its main form shown, pictures written through the program's
// own formats into a temporary folder, exchange files of the plug-in, and
// answering the modal dialogs that commands open.

#include "bridge/PhotoshopDataInfo.h"
#include "demo/KvHelp.h"
#include "dialogs/KvMessageBox.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "editor/KvScrollTool.h"
#include "image/KvGraphicsFormats.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"
#include "shell/KvMainForm.h"
#include "shell/Model.h"
#include "shell/ShellTestSupport.h"
#include "support/PictureFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// No scanners in the process: SANE finds no backend to load. A suite that
// opens the File menu registers it once:
//   const auto* const NoScanners =
//       ::testing::AddGlobalTestEnvironment(new TNoScannersEnvironment);
class TNoScannersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(Config.isValid());
        ::setenv("SANE_CONFIG_DIR", Config.path().toLocal8Bit().constData(), 1);
    }
    QTemporaryDir Config;
};

// Writes a Width x Height pattern picture (PatternPixel with Seed) in Format.
inline bool WritePicture(const std::string& FileName, int Width, int Height, int32_t Format,
                         int Seed = 0) {
    TKvGraphicsFormats formats;
    TKvGraphicsDocument document;
    document.AdoptPictures(Pattern(Width, Height, Seed), nullptr);
    return formats.Save(document, FileName, Format);
}

// An exchange file as the plug-in writes it: Width x Height RGB pixels of
// PatternPixel, Planes bytes per pixel, rows RowBytes apart, the filtered area
// at (Left, Top) of the host's picture.
inline std::vector<uint8_t> ExchangeFile(int Width, int Height, int Planes, int RowBytes,
                                         int Left = 0, int Top = 0) {
    TPhotoshopDataInfo info;
    info.ImageMode = 3;
    info.Left = Left;
    info.Top = Top;
    info.Width = Width;
    info.Height = Height;
    info.RowBytes = RowBytes;
    info.Planes = Planes;
    std::vector<uint8_t> bytes(36 + static_cast<std::size_t>(RowBytes) * Height, 0x5A);
    EncodeExchangeHeader(info, bytes.data());
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const TKvPixel p = PatternPixel(x, y, 1);
            uint8_t* at = &bytes[36 + static_cast<std::size_t>(y) * RowBytes +
                                 static_cast<std::size_t>(x) * Planes];
            at[0] = p.R;
            at[1] = p.G;
            at[2] = p.B;
        }
    return bytes;
}

// Calls Answer with the next modal dialog that shows within Ms milliseconds
// (the call that opens it is made after this one).
inline void WhenModal(std::function<void(QWidget*)> Answer, int Ms = 5000) {
    auto* timer = new QTimer;
    auto deadline = std::make_shared<int>(Ms / 10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, Answer] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog && --*deadline > 0)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            Answer(dialog);
    });
    timer->start(10);
}

// Clicks the visible button of Dialog whose caption, without '&', is Text.
inline bool PressButton(QWidget* Dialog, const QString& Text) {
    for (QAbstractButton* button : Dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->text().remove(QLatin1Char('&')) == Text) {
            button->click();
            return true;
        }
    }
    return false;
}

// Answers the next modal dialog with the button captioned Text and records its text.
inline void AnswerNext(const QString& Button, QString* Shown = nullptr) {
    WhenModal([Button, Shown](QWidget* Dialog) {
        if (Shown) {
            if (auto* box = dynamic_cast<TKvMessageBox*>(Dialog))
                *Shown += box->Message() + QLatin1Char('\n');
            for (QObject* child : Dialog->findChildren<QObject*>())
                if (const QVariant text = child->property("text"); text.isValid())
                    *Shown += text.toString() + QLatin1Char('\n');
        }
        if (!PressButton(Dialog, Button))
            Dialog->close();
    });
}

// Chooses FileName in the next file dialog, in the filter row Row (from 0; -1
// keeps the dialog's), and accepts it.
inline void ChooseFileNext(const QString& FileName, int Row = -1) {
    WhenModal([FileName, Row](QWidget* Dialog) {
        auto* dialog = qobject_cast<QFileDialog*>(Dialog);
        if (!dialog) {
            Dialog->close();
            return;
        }
        if (Row >= 0)
            dialog->selectNameFilter(dialog->nameFilters().value(Row));
        dialog->selectFile(FileName);
        static_cast<QDialog*>(dialog)->accept();
    });
}

// The program as it starts, with its main form shown, in a temporary
// configuration; pictures go to Files.
class EditorTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(Files.isValid());
        Compose();
    }

    // The composition root, then CreateTools (tests add their tools there),
    // then the load and start passes, and the main form shown. The program is
    // one that has started before: no first-start help page opens over it.
    void Compose() {
        App->CreateForm(Model);
        HelpModule->ShowGettingStarted = false;
        // The demonstrations' window would wait modally at start.
        DemonstrationModule->ShowAtStartup = false;
        CreateTools();
        App->LoadSettingsPass();
        App->StartPass();
        MainForm->resize(800, 600);
        MainForm->show();
        RunEventLoop(10);
    }
    virtual void CreateTools() {}

    std::string PathOf(const std::string& Name) const {
        return Files.filePath(QString::fromStdString(Name)).toStdString();
    }
    // A pattern picture Name in Files; answers its path.
    std::string Picture(const std::string& Name, int Width = 64, int Height = 48,
                        int32_t Format = KvFormatPng, int Seed = 0) {
        const std::string path = PathOf(Name);
        EXPECT_TRUE(WritePicture(path, Width, Height, Format, Seed)) << path;
        return path;
    }

    // One committed change of the active document, as a tool's stroke makes
    // it: pixel (X, Y) becomes Colour, one undo record.
    static void CommitPixel(int X, int Y, TKvPixel Colour) {
        TKvGraphicsDocument& document = *Document();
        document.BeginOperation(ScrollTool);
        SetPixel(document.ImagePixels(), X, Y, Colour);
        document.AddDirtyRect({X, Y, X + 1, Y + 1});
        document.CommitOperation(ScrollTool);
        document.EndOperation(ScrollTool);
    }

    static TKvGraphicsEditor& Editor() { return *GraphicsEditor; }
    static TKvGraphicsDocument* Document() { return GraphicsEditor->ActiveGraphicsDocument(); }
    static TKvGraphicsView* View() { return GraphicsEditor->ActiveView(); }
    // Runs an idle pass (the states of the controls follow).
    static void Idle() { RunEventLoop(1); }

    QTemporaryDir Files;
};
