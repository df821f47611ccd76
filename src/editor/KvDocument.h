#pragma once
// The file-level document: the file it came from and its format, whether it was
// changed since it was opened or saved, its observers, its view and its undo
// history. And the narrow interfaces through which a document reaches the
// editor (IKvDocumentHost) and its view (IKvDocumentView), which the GUI
// implements; a document without a host works on its own (no view, no
// questions), which is how the core tests and benchmarks use it.

#include "editor/KvClasses.h"
#include "image/KvBitmap.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class TKvDocument;

// ---------------------------------------------------------------------------
// File formats, as documents and the file dialogs see them. The picture formats
// (image/KvGraphicsFormats.h) implement them.

// One format: its number for Load and Save, its short name, its file masks
// separated by ";" and the extension appended on save (with its dot).
struct TKvFileFormatInfo {
    int32_t Id = 0;
    std::string Name;
    std::string Masks;
    std::string DefaultExt;
    bool operator==(const TKvFileFormatInfo&) const = default;
};
using TKvFileFormatArray = std::vector<TKvFileFormatInfo>;

// A description of a file for the open dialog's preview pane.
class TKvFileInfo {
public:
    explicit TKvFileInfo(std::string FileName) : FFileName(std::move(FileName)) {}
    virtual ~TKvFileInfo() = default;
    const std::string& FileName() const { return FFileName; }
    // Lines separated by a line feed; the base gives the empty text.
    virtual std::string GetDescription() const { return {}; }

private:
    std::string FFileName;
};

// A preview picture of a file, ready to draw.
class TKvThumbnail {
public:
    virtual ~TKvThumbnail() = default;
    // Draws the thumbnail at its own size centred in DestRect of Target (a view
    // of format 4114, for example over the preview widget's image), clipped to
    // Target; Drawn receives the rectangle it covers. False when there is nothing to draw.
    virtual bool Draw(const TKvPixels& Target, const TKvRect& DestRect, TKvRect& Drawn) const = 0;
    // The picture's embedded colour profile (ICC bytes; empty: sRGB), so that
    // the thumbnail is shown in the display's colours as the picture is.
    virtual std::span<const uint8_t> ColourProfile() const { return {}; }
};

// An abstract list of formats.
class TKvFileFormats {
public:
    virtual ~TKvFileFormats() = default;
    virtual int Count() const = 0;
    // The format at Index; null outside 0 .. Count() - 1.
    virtual const TKvFileFormatInfo* Items(int Index) const = 0;
    // A description of FileName; false (and none) here.
    virtual bool GetFileInfo(const std::string& FileName, std::unique_ptr<TKvFileInfo>& Info);
    // A thumbnail of FileName fitting Width x Height; false (and none) here.
    virtual bool GetThumbnail(const std::string& FileName, int Width, int Height,
                              std::unique_ptr<TKvThumbnail>& Thumbnail);
    virtual void GetSaveFormats(TKvFileFormatArray& Formats) const = 0;
    virtual void GetOpenFormats(TKvFileFormatArray& Formats) const = 0;
    // The position of the format with this Id, or -1.
    int IndexOfId(int32_t Id) const;
};

// The filter text of a file dialog: for each row, separated by "|", Name, " (",
// Masks, ")|", Masks.
std::string MakeDialogFilter(const TKvFileFormatArray& Formats);
// Whether FileName ends in an extension of Format, in any letter case: its
// DefaultExt or one of its masks ("*.jpeg").
bool IsExtensionOf(const std::string& FileName, const TKvFileFormatInfo& Format);
// The name to save under: FileName as it is when it ends in an extension of
// Format (photo.jpeg and PHOTO.JPE stay as they are for JPEG), else FileName
// with the lower-case DefaultExt appended (photo.png saved as JPEG becomes
// photo.png.jpg).
std::string ApplyDefaultExt(const std::string& FileName, const TKvFileFormatInfo& Format);

// The formats a document loads and saves through.
class TKvDocumentFormats : public TKvFileFormats {
public:
    // Fills Document from FileName and sets Format to the file's format number.
    // On failure answers false and leaves the document as it was.
    virtual bool Load(TKvDocument& Document, const std::string& FileName, int32_t& Format) = 0;
    // Writes Document into FileName in Format. A failed save leaves any file
    // that was there as it was.
    virtual bool Save(TKvDocument& Document, const std::string& FileName, int32_t Format) = 0;
    // Why the last Load or Save failed, for the user (the system's reason
    // where the system refused); empty when it is not known.
    virtual std::string LastError() const { return {}; }
};

// ---------------------------------------------------------------------------
// The document and what it asks of others.

// Hears that a document was opened or is closing. The graphics view is the one
// observer: it adds itself when created and removes itself when destroyed.
class IKvDocumentObserver {
public:
    // Sent by Open after the document's pictures and name are set.
    virtual void DocumentLoaded(TKvDocument& Document) = 0;
    // Sent by CloseQuery once the document may close, before the editor frees it.
    virtual void DocumentClosing(TKvDocument& Document) = 0;

protected:
    ~IKvDocumentObserver() = default;
};

// The document's view as the document uses it. The view is created through the
// host on first request (GetView) and belongs to the window it is placed on;
// the document only refers to it.
class IKvDocumentView {
public:
    // Rect mapped from picture to window coordinates with the view's map mode
    // (both corners through LogicalToDevice).
    virtual TKvRect LogicalToDeviceRect(const TKvRect& Rect) const = 0;
    // Marks Rect (window coordinates) for repainting without erasing the background.
    virtual void InvalidateDeviceRect(const TKvRect& Rect) = 0;
    // The picture's size changed: the view's document object takes Bounds (the
    // whole picture) and the view recomputes its scroll range (UpdateScroll).
    virtual void PictureBoundsChanged(const TKvRect& Bounds) = 0;
    // The document is being freed: the view must drop every reference to it at
    // once (and may then close itself). Not sent when the view went first and
    // told the document with TKvDocument::ViewDestroyed.
    virtual void DocumentDestroyed(TKvDocument& Document) = 0;

protected:
    ~IKvDocumentView() = default;
};

// The answers to the editor's save question.
enum class TKvSaveAnswer { Yes, No, Cancel };

// What a document asks of the editor that owns it. The editor implements it and
// hands itself to every document it creates.
class IKvDocumentHost {
public:
    // The editor's file formats object; Open and SaveAs load and save through it.
    virtual TKvDocumentFormats* GetFormats() = 0;
    // Creates the document's view and places it on the main window; null when
    // there is none to be had.
    virtual IKvDocumentView* CreateView(TKvDocument& Document) = 0;
    // The editor's save question (Yes, No, Cancel) naming the document by Name.
    virtual TKvSaveAnswer AskSave(const std::string& Name) = 0;
    // The editor's save-as command for Document (the dialog, the overwrite
    // question, SaveAs); answers whether the document was saved.
    virtual bool SaveAsDialog(TKvDocument& Document) = 0;
    // Refreshes the main window's caption.
    virtual void UpdateCaption() = 0;
    // Takes the closed document out of the editor's list and frees it.
    // CloseQuery calls it last and touches the document no more afterwards.
    virtual void RemoveDocument(TKvDocument& Document) = 0;

protected:
    ~IKvDocumentHost() = default;
};

class TKvDocument {
public:
    // A document of Host (null: no editor; then Open and SaveAs fail, there is
    // no view, and CloseQuery closes only a saved or demonstration document).
    explicit TKvDocument(IKvDocumentHost* Host = nullptr);
    TKvDocument(const TKvDocument&) = delete;
    TKvDocument& operator=(const TKvDocument&) = delete;
    // Tells the view (DocumentDestroyed), frees the history.
    virtual ~TKvDocument();

    // Set when a demonstration script opened the picture: such a document
    // closes without a question.
    bool DemoDocument = false;
    // The picture equals its file: true after an open or a save, and again
    // whenever undo or redo brings the history back to where it was saved
    // (the history's saved mark); false at any other history position.
    bool Saved = true;
    // Saved := true here and now (the history's mark at its cursor).
    void MarkSaved();
    // Saved := false, and no history position counts as saved any more (a
    // scanned picture, which has no file).
    void MarkUnsaved();
    // The full path the picture was opened from or last saved to; empty when none.
    std::string FileName;
    // The format number of FileName (0 JPEG, 1 TIFF, 2 PNG, 3 BMP, 4 KVI; -1 the
    // plug-in's exchange file).
    int32_t FileFormat = 0;

    IKvDocumentHost* Host() const { return FHost; }
    TKvCommandHistoryList& History() { return FHistory; }
    const TKvCommandHistoryList& History() const { return FHistory; }

    // The view; created through CreateView on the first request. Null when
    // there is no host or the host made none.
    IKvDocumentView* GetView();
    // The view if it exists; never creates one.
    IKvDocumentView* View() const { return FView; }
    // Called by a view that is destroyed before its document.
    void ViewDestroyed(IKvDocumentView* View);

    // Notifications around the document's life. The graphics document passes
    // them on to every tool. BeforeClose starts CloseQuery; BeforeSave starts
    // SaveAs; AfterOpen is called by the editor once the document is open and
    // has its view.
    virtual void BeforeClose() {}
    virtual void BeforeSave() {}
    virtual void AfterOpen() {}

    // Adds Observer unless it is already there.
    void AddObserver(IKvDocumentObserver* Observer);
    void RemoveObserver(IKvDocumentObserver* Observer);

    // Loads FileName through the host's formats object. On success FileName and
    // FileFormat take the file's, the observers hear DocumentLoaded (the last
    // added first) and Saved := true. On failure nothing of the document changes.
    bool Open(const std::string& FileName);
    // BeforeSave, then saves through the host's formats object. On success Saved
    // := true, FileName and FileFormat take the new values and the caption is
    // refreshed. On failure nothing of the document changes.
    bool SaveAs(const std::string& FileName, int32_t Format);
    // SaveAs (FileName, FileFormat); false when the document has no file name.
    bool Save();
    // Decides whether the document may close: BeforeClose; then a demonstration
    // document or a saved one may; otherwise the host asks the user (Yes runs
    // its save-as command and closes when that saved, No closes without saving,
    // Cancel keeps it open). When it closes, the observers hear DocumentClosing
    // (the last added first), the host removes it from its list (which frees it)
    // and refreshes the caption. Answers whether it closed; after true the
    // document may no longer exist.
    bool CloseQuery();
    // The file name of FileName without its folder; text 74 ("Untitled") when empty.
    std::string DisplayName() const;

protected:
    // Makes the view; the base asks the host.
    virtual IKvDocumentView* CreateView();

private:
    IKvDocumentHost* FHost;
    IKvDocumentView* FView = nullptr;
    std::vector<IKvDocumentObserver*> FObservers;
    TKvCommandHistoryList FHistory;
};
