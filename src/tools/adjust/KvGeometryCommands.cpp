/*
 * Carries out the rotate, resize and crop changes on a graphics document and builds their undo
 * records. ApplyRotation hands a TKvRotation code to the document's or the bitmap's own operation,
 * and InverseRotation gives the code that takes it back, so a rotate record keeps no pixels.
 * Resize and crop records take over the pictures the change replaced. Their Undo restores those
 * pictures and, only when that succeeds, the earlier crop rectangle; their Redo repeats the
 * change, which fills Saved again. RecordCrop first checks CropChangesDocument, then makes its
 * record through RecordChange only after the crop has succeeded.
 */
#include "tools/adjust/KvGeometryCommands.h"

#include "image/KvLTBitmap.h"

#include <new>

// A quarter turn is taken back by the opposite turn. opNone, and any value the switch does not
// list, falls through to opNone.
TKvRotation InverseRotation(TKvRotation Code) {
    switch (Code) {
    case opRotateLeft:
        return opRotateRight;
    case opRotateRight:
        return opRotateLeft;
    case opFlipHorizontal:
    case opFlipVertical:
        return Code;
    case opNone:
        break;
    }
    return opNone;
}

// Any code without a case, opNone included, answers false without calling the document.
bool ApplyRotation(TKvGraphicsDocument& Document, TKvRotation Code) {
    switch (Code) {
    case opRotateLeft:
        return Document.RotateLeft();
    case opRotateRight:
        return Document.RotateRight();
    case opFlipHorizontal:
        return Document.FlipHorizontal();
    case opFlipVertical:
        return Document.FlipVertical();
    case opNone:
        break;
    }
    return false;
}

bool ApplyRotation(TKvLTBitmap& Bitmap, TKvRotation Code) {
    switch (Code) {
    case opRotateLeft:
        return Bitmap.RotateLeft();
    case opRotateRight:
        return Bitmap.RotateRight();
    case opFlipHorizontal:
        return Bitmap.FlipHorizontal();
    case opFlipVertical:
        return Bitmap.FlipVertical();
    case opNone:
        break;
    }
    return false;
}

// Change runs before MakeRecord is called, so MakeRecord may move out state that Change filled,
// such as the replaced pictures. If MakeRecord throws, the change has already been made, and the
// caller must take it back, as RecordCrop does.
bool RecordChange(TKvGraphicsDocument& Document, const std::function<bool()>& Change,
                  const std::function<std::unique_ptr<TKvCommandState>()>& MakeRecord) {
    if (!Change())
        return false;
    Document.History().Add(MakeRecord());
    return true;
}

// ---------------------------------------------------------------------------
// TKvRotateCommandState

TKvRotateCommandState::TKvRotateCommandState(IKvGraphicsTool* Tool, TKvGraphicsDocument& Document,
                                             TKvRotation Code)
    : TKvCustomGraphicsCommandState(Tool, Document.GetCropRect(), Document), RotationCode(Code) {}

// The document's pictures are turned back first; the base class's Undo runs after.
void TKvRotateCommandState::Undo() {
    ApplyRotation(Document, InverseRotation(RotationCode));
    TKvCustomGraphicsCommandState::Undo();
}

void TKvRotateCommandState::Redo() {
    ApplyRotation(Document, RotationCode);
    TKvCustomGraphicsCommandState::Redo();
}

// ---------------------------------------------------------------------------
// TKvResizeCommandState

TKvResizeCommandState::TKvResizeCommandState(IKvGraphicsTool* Tool, TKvGraphicsDocument& Document,
                                             const TKvRect& CropRectBefore, int Width, int Height,
                                             TKvReplacedImages&& Replaced)
    : TKvCustomGraphicsCommandState(Tool, CropRectBefore, Document), Saved(std::move(Replaced)),
      NewWidth(Width), NewHeight(Height) {}

// Rect holds the crop rectangle from before the resize. It is put back only when RestoreImages
// answers true.
void TKvResizeCommandState::Undo() {
    if (Document.RestoreImages(Saved))
        Document.SetCropRect(Rect);
    TKvCustomGraphicsCommandState::Undo();
}

void TKvResizeCommandState::Redo() {
    // Passing &Saved lets the resize hand the pictures it replaces back to the record for the next
    // Undo.
    Document.Resize(NewWidth, NewHeight, true, true, &Saved);
    TKvCustomGraphicsCommandState::Redo();
}

// ---------------------------------------------------------------------------
// TKvCrop2CommandState

TKvCrop2CommandState::TKvCrop2CommandState(IKvGraphicsTool* Tool, TKvGraphicsDocument& Document,
                                           const TKvRect& CropTo, const TKvRect& CropRectBefore,
                                           TKvReplacedImages&& Replaced)
    : TKvCustomGraphicsCommandState(Tool, CropTo, Document), Saved(std::move(Replaced)),
      SavedCropRect(CropRectBefore) {}

void TKvCrop2CommandState::Undo() {
    if (Document.RestoreImages(Saved))
        Document.SetCropRect(SavedCropRect);
    TKvCustomGraphicsCommandState::Undo();
}

void TKvCrop2CommandState::Redo() {
    // Rect is the crop target given to the constructor (CropTo). The earlier crop rectangle is
    // held in SavedCropRect.
    Document.Crop(Rect, &Saved);
    TKvCustomGraphicsCommandState::Redo();
}

// A Rect that covers the whole picture intersects to the picture itself, so it changes the
// document only when a crop rectangle is pending. A Rect wholly outside the picture gives an empty
// intersection, and so false.
bool CropChangesDocument(const TKvGraphicsDocument& Document, const TKvRect& Rect) {
    const TKvRect picture = Document.GetBoundsRect();
    const TKvRect r = IntersectRect(Rect, picture);
    return !r.IsEmpty() && (r != picture || Document.HasCropRect());
}

bool RecordCrop(TKvGraphicsDocument& Document, IKvGraphicsTool* Tool, const TKvRect& Rect) {
    if (!CropChangesDocument(Document, Rect))
        return false;
    // Taken before the crop so that undo, or the catch below, can put it back.
    const TKvRect cropRectBefore = Document.GetCropRect();
    // The record keeps the pictures the crop replaces: no copy is made.
    TKvReplacedImages replaced;
    // std::make_unique allocates before it constructs the record, so if that allocation throws,
    // replaced has not yet been moved from and still holds the pictures for the restore below.
    try {
        return RecordChange(
            Document, [&] { return Document.Crop(Rect, &replaced); },
            [&] {
                return std::make_unique<TKvCrop2CommandState>(Tool, Document, Rect, cropRectBefore,
                                                              std::move(replaced));
            });
    } catch (const std::bad_alloc&) {
        // No record could be made: the crop is taken back, so the history,
        // Saved and the picture agree.
        if (!replaced.Empty() && Document.RestoreImages(replaced))
            Document.SetCropRect(cropRectBefore);
        // False tells the caller that no record was pushed.
        return false;
    }
}
