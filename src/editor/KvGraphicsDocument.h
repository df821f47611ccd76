#pragma once
// The picture document: the current picture, the picture as it was opened, the
// backup every edit starts from, the pending crop rectangle, the metadata and
// the lossless JPEG object; the whole-picture operations of the rotate, crop
// and resize tools; the edit-operation protocol through which every tool
// changes pixels; and the picture undo records.
//
// An edit operation, as a tool runs it (the tool framework wraps these calls):
//
//     Document.BeginOperation(Tool);           // finishes another open operation
//     ... write into Document.ImagePixels(), reading Document.Backup() ...
//     Document.AddDirtyRect(Changed);          // repaints at once
//     Document.CommitOperation(Tool);          // undo record of DirtyRect, Backup updated
//     Document.EndOperation(Tool);             // or RevertOperation() to cancel
//
// Invariant: whenever no operation is open, Backup equals the current picture
// (same bounds, same pixels). Undo records rely on it to copy only their own
// rectangle.
//
// The original and the backup of a picture just adopted are the picture
// itself until it first changes: the first operation (or crop, resize or new
// pixels) makes them from the picture as it still is, and a turn turns them
// with it. A picture only looked at, or turned and saved, never copies its
// pixels. So the picture is written only within an operation or by the
// document's own whole-picture operations.

#include "editor/KvClasses.h"
#include "editor/KvDocument.h"
#include "foundation/KvProperties.h"
#include "image/KvBitmap.h"
#include "image/KvLTBitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

class TKvGraphicsDocument;
class TKvJpegTransform;
enum class TKvTurn : int;

// A tool as the document sees it. TKvGraphicsTool implements it; the document
// calls these in the order the comments say and never keeps a tool beyond an
// operation or a record.
class IKvGraphicsTool {
public:
    // Something other than the tool ends its open operation (a new
    // BeginOperation, the editor before an undo or a command): the tool commits
    // what it did (for a plain pixel edit, CommitOperation) and clears its own
    // operation state. The document's operation is already marked closed, and
    // DirtyRect still holds the changed area.
    virtual void FinishOperation() = 0;
    // Sent to every tool, in creation order, by AfterOpen, BeforeClose and BeforeSave.
    virtual void DocumentOpened(TKvGraphicsDocument& Document) = 0;
    virtual void DocumentClosing(TKvGraphicsDocument& Document) = 0;
    virtual void DocumentSaving(TKvGraphicsDocument& Document) = 0;
    // A record of Tool for Rect was made, undone or redone.
    virtual void StateChanged(TKvGraphicsDocument& Document, IKvGraphicsTool* Tool,
                              const TKvRect& Rect) = 0;
    // Around each undo and redo step of the editor: State is the history's last
    // undoable record (undo) or next redoable record (redo), before and after
    // the step; null when there is none.
    virtual void BeforeUndo(TKvCommandState* State) = 0;
    virtual void AfterUndo(TKvCommandState* State) = 0;
    virtual void BeforeRedo(TKvCommandState* State) = 0;
    virtual void AfterRedo(TKvCommandState* State) = 0;

protected:
    ~IKvGraphicsTool() = default;
};

// What a picture document asks of the editor besides the common host's work.
class IKvGraphicsDocumentHost : public IKvDocumentHost {
public:
    // Every graphics tool of the program, in creation order.
    virtual std::vector<IKvGraphicsTool*> GraphicsTools() = 0;
    // Shows the picture's size in the status panels WStatusPanel and HStatusPanel.
    virtual void ShowPictureSize(int Width, int Height) = 0;

protected:
    ~IKvGraphicsDocumentHost() = default;
};

// The pictures a whole-picture change replaced, as they were: kept by its undo
// record instead of a copy. Original is null when the change left the
// original picture alone.
struct TKvReplacedImages {
    std::unique_ptr<TKvLTBitmap> Image;
    std::unique_ptr<TKvLTBitmap> Original;
    bool Empty() const { return !Image; }
};

class TKvGraphicsDocument : public TKvDocument {
public:
    explicit TKvGraphicsDocument(IKvGraphicsDocumentHost* Host = nullptr);
    ~TKvGraphicsDocument() override;

    // ---- Pictures. The current picture and the original picture have format
    // 4114 (an empty document has 0 x 0 pictures). Views taken from them are
    // valid until the next whole-picture operation or load.
    TKvLTBitmap& Image() const { return *FImage; }
    // The original picture and the backup are made when first asked for (an
    // empty original and backup when the memory for them cannot be had).
    TKvLTBitmap& OriginalImage() const;
    // The current picture as it was when the current operation began; outside
    // an operation, equal to the current picture.
    TKvPixelBuffer& Backup();
    const TKvPixelBuffer& Backup() const;
    // Views of the current and the original picture (empty views when empty).
    TKvPixels ImagePixels() const;
    TKvPixels OriginalPixels() const;
    int Width() const;
    int Height() const;
    // (0, 0, Width, Height).
    TKvRect GetBoundsRect() const { return TKvRect{0, 0, Width(), Height()}; }
    // The picture's metadata items and resolution.
    TKvGraphicsDocumentProperties Properties;
    // The lossless JPEG object; it holds an image while the picture came from
    // a JPEG (or KVI) file, and is told every geometric operation.
    TKvJpegTransform& JpegTransform() const { return *FJpegTransform; }
    // The file was damaged: its data ended before the picture did, and the
    // missing part is filled in. Loading sets it; the editor tells the user
    // once (DamageReported) and before saving over the file otherwise.
    bool Damaged() const { return FDamaged; }
    void SetDamaged(bool Value) { FDamaged = Value; }
    bool DamageReported() const { return FDamageReported; }
    void SetDamageReported() { FDamageReported = true; }

    // Replaces the pictures (and the lossless object) by those of a loaded file,
    // taking them over: the crop rectangle and the undo history are cleared,
    // an open operation is dropped and Backup is re-made. Image must not be
    // null; with a null Original the original and the backup are the picture
    // until it first changes; a null Jpeg gives an empty lossless object.
    // Throws std::bad_alloc, changing nothing, when memory is lacking.
    void AdoptPictures(std::unique_ptr<TKvLTBitmap>&& Image,
                       std::unique_ptr<TKvLTBitmap>&& Original,
                       std::unique_ptr<TKvJpegTransform>&& Jpeg = nullptr);

    // ---- The edit-operation protocol.
    bool InOperation() const { return FInOperation; }
    // The tool that opened the current (or last) operation; null after ResetOperation.
    IKvGraphicsTool* OperationTool() const { return FOperationTool; }
    // The union of the areas changed by the current operation.
    const TKvRect& DirtyRect() const { return FDirtyRect; }

    // Ends an open operation first (EndOperation with the document as Sender,
    // so that its tool commits); then opens one for Tool with an empty
    // DirtyRect. An operation that writes pixels (Pixels) is the picture's
    // first change when the original and the backup are still to be made:
    // they are made first, and without memory for them nothing is opened
    // (false). One that changes the picture only through the whole-picture
    // operations below (a turn) leaves them as they are.
    bool BeginOperation(IKvGraphicsTool* Tool, bool Pixels = true);
    // Closes the operation. When Sender is this document, the operation's tool
    // gets FinishOperation (with InOperation already false); a tool or the
    // editor ending it passes itself and gets no call back. DirtyRect is
    // emptied last.
    void EndOperation(const void* Sender);
    // Closes the operation without anyone committing; forgets its tool.
    void ResetOperation();
    // DirtyRect := Rect when Reset or when DirtyRect is empty, else their union;
    // then repaints Rect.
    void AddDirtyRect(const TKvRect& Rect, bool Reset = false);
    // When the view exists: Rect mapped to the window, grown by 1 pixel on every
    // side, is repainted without erasing the background.
    void InvalidatePictureRect(const TKvRect& Rect);
    // Backup := a copy of the whole current picture.
    void ResetBackup();
    // Brings Backup up to date after Rect of the current picture changed: when
    // Backup has the picture's bounds only Rect is copied, otherwise Backup is
    // re-made whole.
    void UpdateBackup(const TKvRect& Rect);

    // The commit of a plain pixel edit, as tools run it: when DirtyRect is not
    // empty, a TKvGraphicsCommandState of Tool for DirtyRect is added to the
    // history and Backup is updated inside DirtyRect. Answers whether a record
    // was made. The operation stays open.
    bool CommitOperation(IKvGraphicsTool* Tool);
    // The cancel of an edit, as tools run it: when an operation is open, the
    // current picture is restored from Backup, repainted, and ResetOperation.
    void RevertOperation();

    // ---- Undo and redo, as the editor's commands run them (the editor
    // deactivates the active tool around them).
    // Undo and redo are possible when the history allows and no operation is open.
    bool CanUndo() const { return History().CanUndo() && !FInOperation; }
    bool CanRedo() const { return History().CanRedo() && !FInOperation; }
    // Set by a record's Undo or Redo to ask for one more step the same way.
    bool RepeatStep = false;
    // When CanUndo: NotifyBeforeUndo, the history's Undo, NotifyAfterUndo, again
    // while a record sets RepeatStep and undo is possible. Saved follows the
    // history's saved mark (TKvDocument::Saved).
    void UndoStep();
    // When CanRedo: the same with redo.
    void RedoStep();

    // ---- Whole-picture operations. Each changes the current and the original
    // picture alike, keeps the crop rectangle on the same part of the picture,
    // re-makes Backup, tells the lossless object and ends with Refresh. They
    // answer false, changing nothing, when the memory for the new pictures
    // cannot be had (an empty document answers false too).
    bool RotateLeft();  // a quarter turn anticlockwise
    bool RotateRight(); // a quarter turn clockwise
    bool FlipHorizontal();
    bool FlipVertical();
    //
    // Crop and Resize make new pictures. With Replaced, the pictures they
    // replaced are handed over to it instead of being freed (no copy is made:
    // an undo record keeps them and gives them back with RestoreImages).
    //
    // Crops both pictures to Rect ∩ the picture and clears the crop rectangle;
    // a rectangle outside the picture does nothing (false).
    bool Crop(const TKvRect& Rect, TKvReplacedImages* Replaced = nullptr);
    // Resizes the picture to Width x Height with the Lanczos filter. A crop
    // rectangle whose left or top is above 0 is applied first (as Crop does,
    // in the same pass); with ScaleCropRect a remaining crop rectangle is
    // scaled inward; with ResizeOriginal the original picture is resized in
    // proportion (to the same size when it had the picture's size).
    bool Resize(int Width, int Height, bool ScaleCropRect, bool ResizeOriginal,
                TKvReplacedImages* Replaced = nullptr);
    // Puts back the pictures a Crop or Resize replaced, taking them over from
    // Images (a picture Images lacks stays as it is); Backup is re-made and
    // Refresh follows. False, leaving everything as it was, when Images holds
    // no picture or the memory for the backup cannot be had.
    bool RestoreImages(TKvReplacedImages& Images);
    // The current picture takes the size and pixels of Pixels (format 4114),
    // the original those of OriginalPixels when given; Backup is re-made.
    // Refresh follows.
    bool SetImages(const TKvPixels& Pixels, const TKvPixels* OriginalPixels);
    // Each given buffer receives a copy of its picture, bounds (0, 0, W, H).
    void GetImages(TKvPixelBuffer* Pixels, TKvPixelBuffer* OriginalPixels) const;
    // A new picture of format 4114 holding the whole current picture fitted into
    // a MaxSize x MaxSize box with its proportions kept (enlarging as well),
    // resampled with the Lanczos filter; the caller owns it. Null for an empty
    // picture or MaxSize below 1.
    std::unique_ptr<TKvLTBitmap> ScaledCopy(int MaxSize) const;

    // The pending crop, in picture coordinates; empty when none.
    const TKvRect& CropRect() const { return FCropRect; }
    // CropRect, or the whole picture when there is none.
    TKvRect GetCropRect() const;
    // CropRect := Rect ∩ the picture; covering the whole picture means none.
    void SetCropRect(const TKvRect& Rect);
    void ClearCropRect() { FCropRect = TKvRect{}; }
    bool HasCropRect() const { return !FCropRect.IsEmpty(); }

    // Tells the view and the editor the picture's (new) size.
    void Refresh();

    // ---- Notifications to every tool (in creation order).
    void AfterOpen() override;
    void BeforeClose() override;
    // Ends an open operation first (EndOperation with the document as Sender:
    // the tool commits), then tells every tool.
    void BeforeSave() override;
    void NotifyStateChanged(IKvGraphicsTool* Tool, const TKvRect& Rect);
    void NotifyBeforeUndo();
    void NotifyAfterUndo();
    void NotifyBeforeRedo();
    void NotifyAfterRedo();

private:
    IKvGraphicsDocumentHost* GraphicsHost() const;
    template <class F>
    void ForEachTool(F&& Call);
    // A quarter turn or flip.
    bool Turn(TKvTurn Kind);
    // Whole-picture operations make the new backup's memory first, so that a
    // lack of memory stops them before anything changed, and fill it last:
    // InstallBackup makes Backup a copy of the picture that shares Snapshot's
    // pages (a snapshot of the picture; made when not given) and falls back on
    // a copy into Buffer.
    static bool AllocateBackup(TKvPixelBuffer& Buffer, int32_t Width, int32_t Height);
    void InstallBackup(TKvPixelBuffer& Buffer, const TKvPixelSnapshot* Snapshot = nullptr);
    // Whether the original picture holds exactly the current picture's pixels.
    bool OriginalIsImage() const;
    // Makes the original and the backup of an adopted picture that has not
    // changed yet (nothing when they exist): copies that share a snapshot of
    // the picture until written. False when the memory cannot be had; they
    // are then still to be made.
    bool MakeCopies() const noexcept;
    // Makes Image the picture and Original (when not null) the original
    // picture, handing the pictures they replace to Replaced (or freeing
    // them); the original becomes a copy of the new picture sharing its
    // snapshot when Twins. Backup is made from Buffer, allocated beforehand,
    // or shares Snapshot: one of Image's pixels, made here when empty.
    void ReplaceImages(std::unique_ptr<TKvLTBitmap> Image, std::unique_ptr<TKvLTBitmap> Original,
                       bool Twins, TKvPixelBuffer& Buffer, TKvReplacedImages* Replaced,
                       TKvPixelSnapshot&& Snapshot = TKvPixelSnapshot());

    std::unique_ptr<TKvLTBitmap> FImage;
    // Made on first demand from the picture (see MakeCopies).
    mutable std::unique_ptr<TKvLTBitmap> FOriginalImage;
    mutable TKvPixelBuffer FBackup;
    // The original and the backup are the picture itself, not made yet.
    mutable bool FCopiesPending = false;
    std::unique_ptr<TKvJpegTransform> FJpegTransform;
    TKvRect FCropRect;
    TKvRect FDirtyRect;
    bool FInOperation = false;
    IKvGraphicsTool* FOperationTool = nullptr;
    bool FDamaged = false;
    bool FDamageReported = false;
};

// ---------------------------------------------------------------------------
// Picture undo records.

// The base of every picture record: the tool that made the change, the document
// and the area changed. Making, undoing and redoing a record each tell every
// tool (NotifyStateChanged). Subclasses do their own work first and call the
// inherited Undo or Redo at the end.
class TKvCustomGraphicsCommandState : public TKvCommandState {
public:
    // Stores the fields, then the document's NotifyStateChanged (Tool, Rect).
    TKvCustomGraphicsCommandState(IKvGraphicsTool* Tool, const TKvRect& Rect,
                                  TKvGraphicsDocument& Document);
    void Undo() override;
    void Redo() override;

    IKvGraphicsTool* const Tool;
    TKvGraphicsDocument& Document;
    TKvRect Rect;
};

// The generic pixel record: the pixels of Rect before the change (from Backup)
// and after it (from the current picture), 2 x 3 bytes per pixel of Rect. Undo
// and redo copy Rect into the picture and into Backup and nothing else.
class TKvGraphicsCommandState : public TKvCustomGraphicsCommandState {
public:
    // Takes Before from the document's Backup and After from its current
    // picture, and marks the document changed.
    TKvGraphicsCommandState(IKvGraphicsTool* Tool, const TKvRect& Rect,
                            TKvGraphicsDocument& Document);
    void Undo() override;
    void Redo() override;

    const TKvPixelBuffer& Before() const { return FBefore; }
    const TKvPixelBuffer& After() const { return FAfter; }

private:
    void Apply(const TKvPixelBuffer& Pixels);

    TKvPixelBuffer FBefore;
    TKvPixelBuffer FAfter;
};
