#include "tools/adjust/KvGeometryCommands.h"

#include "image/KvLTBitmap.h"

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
                                             TKvReplacedImages&& Replaced)
    : TKvCustomGraphicsCommandState(Tool, CropRectBefore, Document), Saved(std::move(Replaced)),
      NewWidth(Width), NewHeight(Height) {}

void TKvResizeCommandState::Undo() {
    if (Document.RestoreImages(Saved))
        Document.SetCropRect(Rect);
    TKvCustomGraphicsCommandState::Undo();
}

void TKvResizeCommandState::Redo() {
    Document.Resize(NewWidth, NewHeight, true, true, &Saved);
    TKvCustomGraphicsCommandState::Redo();
}
