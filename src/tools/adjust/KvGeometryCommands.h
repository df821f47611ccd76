#pragma once
// The whole-picture changes of the geometry tools and their undo records.
//
// A whole-picture change may fail for lack of memory; the document then
// answers false and has changed nothing. Its record is made and pushed only
// after the change succeeded (RecordChange), so that a failed change leaves the
// history and Saved as they were, and undo never takes back a change that was
// not made.

#include "editor/KvGraphicsDocument.h"

#include <cstdint>
#include <functional>
#include <memory>

class TKvLTBitmap;

// The rotate tool's operations, as stored in its records.
enum TKvRotation : uint8_t {
    opNone = 0,
    opRotateLeft = 1,     // a quarter turn anticlockwise
    opRotateRight = 2,    // a quarter turn clockwise
    opFlipHorizontal = 3, // left and right exchanged
    opFlipVertical = 4,   // top and bottom exchanged
};

// The operation that takes Code back (a flip is its own inverse); opNone for opNone.
TKvRotation InverseRotation(TKvRotation Code);
// The document's operation of Code; false, changing nothing, for opNone or
// when the document's operation fails.
bool ApplyRotation(TKvGraphicsDocument& Document, TKvRotation Code);
// The bitmap's own operation of Code (the rotate tool's preview).
bool ApplyRotation(TKvLTBitmap& Bitmap, TKvRotation Code);

// Runs Change; only when it answers true, MakeRecord's record is added to
// Document's history (which marks the document changed). Answers Change's answer.
bool RecordChange(TKvGraphicsDocument& Document, const std::function<bool()>& Change,
                  const std::function<std::unique_ptr<TKvCommandState>()>& MakeRecord);

// A quarter turn or flip: undone by the inverse operation, redone by the same
// one; no pixels are kept (the operations are exact). Rect is the document's
// GetCropRect after the operation.
class TKvRotateCommandState : public TKvCustomGraphicsCommandState {
public:
    TKvRotateCommandState(IKvGraphicsTool* Tool, TKvGraphicsDocument& Document, TKvRotation Code);
    void Undo() override;
    void Redo() override;

    const TKvRotation RotationCode;
};

// A resize: the pictures it replaced (taken over, not copied) and the crop
// rectangle (Rect, the document's GetCropRect before it) put them back; redo
// resizes again to NewWidth x NewHeight and keeps the replaced pictures anew.
class TKvResizeCommandState : public TKvCustomGraphicsCommandState {
public:
    TKvResizeCommandState(IKvGraphicsTool* Tool, TKvGraphicsDocument& Document,
                          const TKvRect& CropRectBefore, int NewWidth, int NewHeight,
                          TKvReplacedImages&& Replaced);
    void Undo() override;
    void Redo() override;

    // Empty between undo and redo, when the document holds the pictures.
    TKvReplacedImages Saved;
    const int NewWidth;
    const int NewHeight;
};

// A crop: the pictures it replaced (taken over, not copied) and the crop
// rectangle (SavedCropRect, the document's GetCropRect before it) put them
// back; redo crops to Rect again and keeps the replaced pictures anew.
class TKvCrop2CommandState : public TKvCustomGraphicsCommandState {
public:
    // Takes over the pictures the crop replaced.
    TKvCrop2CommandState(IKvGraphicsTool* Tool, TKvGraphicsDocument& Document, const TKvRect& Rect,
                         const TKvRect& CropRectBefore, TKvReplacedImages&& Replaced);
    void Undo() override;
    void Redo() override;

    // Empty between undo and redo, when the document holds the pictures.
    TKvReplacedImages Saved;
    const TKvRect SavedCropRect;
};

// Whether cropping Document to Rect would change it: Rect meets the picture,
// and leaves out some of it or a pending crop rectangle is to be cleared.
bool CropChangesDocument(const TKvGraphicsDocument& Document, const TKvRect& Rect);
// Crops Document to Rect as one undo record (TKvCrop2CommandState, made by
// Tool), pushed only when the crop succeeded: a crop that would change nothing
// (CropChangesDocument), or fails for lack of memory, leaves the history,
// Saved and the pictures as they were. Answers whether the document changed.
bool RecordCrop(TKvGraphicsDocument& Document, IKvGraphicsTool* Tool, const TKvRect& Rect);
