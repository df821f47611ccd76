#include "tools/adjust/KvGeometryCommands.h"

#include "image/KvLTBitmap.h"

#include <new>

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
                                             TKvPixelBuffer&& Picture, TKvPixelBuffer&& Original)
    : TKvCustomGraphicsCommandState(Tool, CropRectBefore, Document),
      SavedPicture(std::move(Picture)), SavedOriginal(std::move(Original)), NewWidth(Width),
      NewHeight(Height) {}

void TKvResizeCommandState::Undo() {
    if (Document.SetImages(SavedPicture, &SavedOriginal))
        Document.SetCropRect(Rect);
    TKvCustomGraphicsCommandState::Undo();
}

void TKvResizeCommandState::Redo() {
    Document.Resize(NewWidth, NewHeight, true, true);
    TKvCustomGraphicsCommandState::Redo();
}

// ---------------------------------------------------------------------------
// TKvCrop2CommandState

TKvCrop2CommandState::TKvCrop2CommandState(IKvGraphicsTool* Tool, TKvGraphicsDocument& Document,
                                           const TKvRect& CropTo, const TKvRect& CropRectBefore,
                                           TKvPixelBuffer&& Picture, TKvPixelBuffer&& Original)
    : TKvCustomGraphicsCommandState(Tool, CropTo, Document), SavedPicture(std::move(Picture)),
      SavedOriginal(std::move(Original)), SavedCropRect(CropRectBefore) {}

void TKvCrop2CommandState::Undo() {
    if (Document.SetImages(SavedPicture, &SavedOriginal))
        Document.SetCropRect(SavedCropRect);
    TKvCustomGraphicsCommandState::Undo();
}

void TKvCrop2CommandState::Redo() {
    Document.Crop(Rect);
    TKvCustomGraphicsCommandState::Redo();
}

bool CropChangesDocument(const TKvGraphicsDocument& Document, const TKvRect& Rect) {
    const TKvRect picture = Document.GetBoundsRect();
    const TKvRect r = IntersectRect(Rect, picture);
    return !r.IsEmpty() && (r != picture || Document.HasCropRect());
}

bool RecordCrop(TKvGraphicsDocument& Document, IKvGraphicsTool* Tool, const TKvRect& Rect) {
    if (!CropChangesDocument(Document, Rect))
        return false;
    const TKvRect cropRectBefore = Document.GetCropRect();
    TKvPixelBuffer picture, original;
    try {
        Document.GetImages(&picture, &original);
        return RecordChange(
            Document, [&] { return Document.Crop(Rect); },
            [&] {
                return std::make_unique<TKvCrop2CommandState>(
                    Tool, Document, Rect, cropRectBefore, std::move(picture), std::move(original));
            });
    } catch (const std::bad_alloc&) {
        // No copy of the pictures, no change: the history and Saved stay.
        return false;
    }
}
