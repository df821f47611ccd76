#pragma once
// The open and save dialogs: Qt's own (non-native) file dialog with a preview
// panel at the right, showing a thumbnail of the selected picture and a short
// description of the file. Thumbnails are made on a worker thread, so browsing
// a folder of large photographs never blocks the dialog.
//
//     TKvOpenDialog dialog(MainForm, &Formats);
//     if (dialog.Execute())
//         Open(dialog.FileName);
//
// The formats object is asked for descriptions (GetFileInfo) on the GUI thread
// and for thumbnails (GetThumbnail) on the preview thread: its GetThumbnail must
// not touch widgets or unguarded shared state.

#include "editor/KvDocument.h"
#include "shell/KvForms.h"

#include <QFileDialog>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QLabel;
class TKvOpenDialog;

// The worker that makes the open dialog's thumbnails. It runs from its
// construction until Terminate (or its destruction, which waits for it), idles
// until a file name is posted, and hands each finished thumbnail to the dialog
// on the GUI thread, unless a newer name was posted meanwhile (then the
// thumbnail is stale and dropped).
class TKvDialogPreviewThread {
public:
    explicit TKvDialogPreviewThread(TKvOpenDialog& Dialog);
    ~TKvDialogPreviewThread();
    TKvDialogPreviewThread(const TKvDialogPreviewThread&) = delete;
    TKvDialogPreviewThread& operator=(const TKvDialogPreviewThread&) = delete;

    // Asks for a thumbnail of FileName fitting Width x Height, replacing any
    // request not yet taken up. Generation identifies the selection it is for.
    void Post(const std::string& FileName, int Width, int Height, uint64_t Generation);
    // Tells the loop to end; no thumbnail is handed over after this.
    void Terminate();
    bool Terminated() const { return FTerminated; }

private:
    void Execute();

    TKvOpenDialog& FDialog;
    TKvFileFormats* FFormats;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FHasPending = false;
    std::string FPendingName;
    int FPendingWidth = 0;
    int FPendingHeight = 0;
    uint64_t FPendingGeneration = 0;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// The open dialog. Titles, filters and the preselected row come from the
// language texts and the formats object; FileName, InitialDir and FilterIndex
// are set before Execute and read after it.
class TKvOpenDialog : public TKvFormT<QFileDialog> {
    Q_OBJECT
public:
    // Formats is not owned and must outlive the dialog.
    TKvOpenDialog(QWidget* Owner, TKvFileFormats* Formats);
    ~TKvOpenDialog() override;

    // Shows the dialog modally; true when the user accepted a file.
    bool Execute();

    // In: the file to start with (its folder becomes the current folder, its
    // name the proposed name); out: the chosen file's full path.
    QString FileName;
    // The folder to start in when FileName has none.
    QString InitialDir;
    // The filter row, counted from 1; 0 before Execute means the dialog's own
    // default (for opening the all-supported row after the formats).
    int FilterIndex = 0;
    // The row of FilterIndex, or null.
    const TKvFileFormatInfo* SelectedFormat() const;
    // The rows the filter was built from.
    const TKvFileFormatArray& FormatRows() const { return FRows; }

    TKvFileFormats* const Formats;
    QWidget* PreviewPanel = nullptr;
    QWidget* PreviewBox = nullptr;
    QLabel* InfoLabel = nullptr;
    std::unique_ptr<TKvDialogPreviewThread> PreviewThread;
    // The thumbnail shown, or null; only the GUI thread touches it.
    std::shared_ptr<TKvThumbnail> Preview;

    // The selection changed to FileName: the description is shown at once and
    // the thumbnail is asked of the preview thread.
    void SelectionChanged(const QString& FileName);
    // A name typed into the name field: when it names a file, the preview
    // shows it (the standard dialog highlights such a file in its list without
    // making it the current one, which is what SelectionChanged hears of).
    void NameTyped(const QString& Text);
    // Called on the GUI thread with a finished thumbnail of selection Generation.
    void TakePreview(uint64_t Generation, std::shared_ptr<TKvThumbnail> Thumbnail);
    // How many thumbnails were shown (taken as the preview) so far.
    int PreviewsShown() const { return FPreviewsShown; }

    // Paints the preview box: the thumbnail centred in it, the box colour
    // around it, a frame in the shadow colour.
    void PaintPreviewBox(QPainter& Painter);

protected:
    // What the dialog kinds differ in.
    virtual QString Title() const;
    virtual void GetFormats(TKvFileFormatArray& Rows) const;
    virtual int DefaultFilterIndex() const;

    void done(int Result) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildPreviewPanel();
    void LayOutPreview();

    TKvFileFormatArray FRows;
    uint64_t FGeneration = 0;
    int FPreviewsShown = 0;
};

// The save dialog: title 15, the save formats, the row of FilterIndex
// preselected (the first when none is given), asking for a file to write.
class TKvSaveDialog : public TKvOpenDialog {
    Q_OBJECT
public:
    TKvSaveDialog(QWidget* Owner, TKvFileFormats* Formats);

protected:
    QString Title() const override;
    void GetFormats(TKvFileFormatArray& Rows) const override;
    int DefaultFilterIndex() const override { return 1; }
};
