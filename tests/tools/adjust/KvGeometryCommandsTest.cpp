// The geometry tools' records on a document without the GUI: a change that
// fails pushes nothing, each record undoes and redoes its change exactly.
#include "tools/adjust/KvGeometryCommands.h"
#include "tools/adjust/RotationTestSupport.h"

#include "image/KvJpegTransform.h"
#include "support/PictureFixtures.h"

#include <gtest/gtest.h>

namespace {

class TGeometryCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Document.AdoptPictures(Pattern(64, 48), Pattern(64, 48, 5));
        Document.SetCropRect({10, 20, 40, 35});
    }
    // Turns or flips through the record pattern, as the rotate tool does.
    bool Turn(TKvRotation Code) {
        return RecordChange(
            Document, [&] { return ApplyRotation(Document, Code); },
            [&] { return std::make_unique<TKvRotateCommandState>(nullptr, Document, Code); });
    }
    TKvGraphicsDocument Document;
};

} // namespace

// A change that fails (here: the document refuses) adds no record and leaves
// Saved as it was; the record is not even made.
TEST_F(TGeometryCommandsTest, AFailedChangePushesNoRecordAndLeavesSaved) {
    bool made = false;
    EXPECT_FALSE(RecordChange(
        Document, [] { return false; },
        [&]() -> std::unique_ptr<TKvCommandState> {
            made = true;
            return std::make_unique<TKvRotateCommandState>(nullptr, Document, opRotateLeft);
        }));
    EXPECT_FALSE(made);
    EXPECT_EQ(Document.History().Count(), 0);
    EXPECT_TRUE(Document.Saved);

    TKvGraphicsDocument empty; // every whole-picture operation answers false on it
    for (TKvRotation code : {opRotateLeft, opRotateRight, opFlipHorizontal, opFlipVertical})
        EXPECT_FALSE(RecordChange(
            empty, [&] { return ApplyRotation(empty, code); },
            [&] { return std::make_unique<TKvRotateCommandState>(nullptr, empty, code); }));
    EXPECT_EQ(empty.History().Count(), 0);
    EXPECT_TRUE(empty.Saved);

    // opNone is no operation.
    EXPECT_FALSE(Turn(opNone));
    EXPECT_EQ(Document.History().Count(), 0);
}

// Each operation moves the pixels of both pictures as its table says, makes
// one record holding the code and the crop rectangle after it; undo gives back
// the identical pictures and crop rectangle, redo the turned ones, and Saved
// follows the history.
TEST_F(TGeometryCommandsTest, EachOperationUndoesAndRedoesExactly) {
    struct TCase {
        TKvRotation Code;
        TKvRect Crop;
    };
    // (10, 20, 40, 35) of 64 x 48.
    const TCase cases[] = {
        {opRotateLeft, {20, 24, 35, 54}},
        {opRotateRight, {13, 10, 28, 40}},
        {opFlipHorizontal, {24, 20, 54, 35}},
        {opFlipVertical, {10, 13, 40, 28}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Code));
        SetUp(); // the pictures anew: a new history, as saved
        Document.MarkSaved();
        const TKvPixelBuffer image = CopyPixels(Document.ImagePixels());
        const TKvPixelBuffer original = CopyPixels(Document.OriginalPixels());

        ASSERT_TRUE(Turn(c.Code));
        ASSERT_EQ(Document.History().Count(), 1);
        EXPECT_FALSE(Document.Saved);
        const auto* record =
            dynamic_cast<const TKvRotateCommandState*>(Document.History().States(0));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->RotationCode, c.Code);
        EXPECT_EQ(record->Rect, c.Crop);
        EXPECT_EQ(Document.CropRect(), c.Crop);
        const bool quarter = c.Code == opRotateLeft || c.Code == opRotateRight;
        ASSERT_EQ(Document.Width(), quarter ? 48 : 64);
        for (int y = 0; y < 48; y += 7)
            for (int x = 0; x < 64; x += 5) {
                const TKvPoint to = Moved(c.Code, x, y, 64, 48);
                ASSERT_EQ(PixelAt(Document.ImagePixels(), to.X, to.Y), PixelAt(image, x, y));
                ASSERT_EQ(PixelAt(Document.OriginalPixels(), to.X, to.Y), PixelAt(original, x, y));
            }
        const TKvPixelBuffer turned = CopyPixels(Document.ImagePixels());

        Document.UndoStep();
        EXPECT_TRUE(SamePixels(Document.ImagePixels(), image));
        EXPECT_TRUE(SamePixels(Document.OriginalPixels(), original));
        EXPECT_TRUE(SamePixels(Document.Backup(), image));
        EXPECT_EQ(Document.CropRect(), (TKvRect{10, 20, 40, 35}));
        EXPECT_TRUE(Document.Saved);

        Document.RedoStep();
        EXPECT_TRUE(SamePixels(Document.ImagePixels(), turned));
        EXPECT_EQ(Document.CropRect(), c.Crop);
        EXPECT_FALSE(Document.Saved);
    }
}

// Records made before and after others undo in order: left, flip, right back
// to the start.
TEST_F(TGeometryCommandsTest, SeveralRecordsUndoInOrder) {
    const TKvPixelBuffer image = CopyPixels(Document.ImagePixels());
    ASSERT_TRUE(Turn(opRotateLeft));
    const TKvPixelBuffer left = CopyPixels(Document.ImagePixels());
    ASSERT_TRUE(Turn(opFlipVertical));
    ASSERT_TRUE(Turn(opRotateRight));
    EXPECT_EQ(Document.History().Count(), 3);
    Document.UndoStep();
    Document.UndoStep();
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), left));
    Document.UndoStep();
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), image));
    EXPECT_EQ(Document.CropRect(), (TKvRect{10, 20, 40, 35}));
}

// A resize record keeps both pictures and the crop rectangle from before:
// undo puts back the exact pixels, redo resizes again to the same pixels.
TEST_F(TGeometryCommandsTest, AResizeRecordRestoresBothPicturesAndTheCrop) {
    Document.SetCropRect({0, 0, 40, 30}); // at the top left: scaled, not applied
    const TKvPixelBuffer image = CopyPixels(Document.ImagePixels());
    const TKvPixelBuffer original = CopyPixels(Document.OriginalPixels());
    const TKvRect crop = Document.GetCropRect();
    TKvReplacedImages replaced;
    ASSERT_TRUE(RecordChange(
        Document, [&] { return Document.Resize(32, 24, true, true, &replaced); },
        [&] {
            return std::make_unique<TKvResizeCommandState>(nullptr, Document, crop, 32, 24,
                                                           std::move(replaced));
        }));
    ASSERT_EQ(Document.Width(), 32);
    ASSERT_EQ(Document.Height(), 24);
    const TKvRect resizedCrop = Document.CropRect();
    EXPECT_EQ(resizedCrop, (TKvRect{0, 0, 20, 15}));
    const TKvPixelBuffer resized = CopyPixels(Document.ImagePixels());
    const TKvPixelBuffer resizedOriginal = CopyPixels(Document.OriginalPixels());

    Document.UndoStep();
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), image));
    EXPECT_TRUE(SamePixels(Document.OriginalPixels(), original));
    EXPECT_EQ(Document.CropRect(), (TKvRect{0, 0, 40, 30}));
    EXPECT_TRUE(Document.Saved);

    Document.RedoStep();
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), resized));
    EXPECT_TRUE(SamePixels(Document.OriginalPixels(), resizedOriginal));
    EXPECT_EQ(Document.CropRect(), resizedCrop);
    EXPECT_FALSE(Document.Saved);
}

// A crop record, on top of records made before it: undo gives back the
// identical pictures and the pending crop rectangle, step by step down to the
// picture as opened, and redo makes each state again; Saved follows.
TEST_F(TGeometryCommandsTest, CropRecordsUndoAndRedoWithTheRecordsBeforeThem) {
    struct TState {
        TKvPixelBuffer Image, Original;
        TKvRect CropRect;
    };
    auto state = [&] {
        return TState{CopyPixels(Document.ImagePixels()), CopyPixels(Document.OriginalPixels()),
                      Document.CropRect()};
    };
    auto expectState = [&](const TState& S, const char* What) {
        SCOPED_TRACE(What);
        EXPECT_TRUE(SamePixels(Document.ImagePixels(), S.Image));
        EXPECT_TRUE(SamePixels(Document.OriginalPixels(), S.Original));
        EXPECT_EQ(Document.CropRect(), S.CropRect);
    };
    const TState opened = state();
    ASSERT_TRUE(Turn(opRotateRight)); // 48 x 64, the pending crop turned with it
    const TState turned = state();
    ASSERT_TRUE(RecordCrop(Document, nullptr, {4, 6, 30, 50}));
    EXPECT_EQ(Document.Width(), 26);
    EXPECT_EQ(Document.Height(), 44);
    EXPECT_FALSE(Document.HasCropRect());
    const TState cropped = state();
    ASSERT_TRUE(RecordCrop(Document, nullptr, {1, 2, 21, 12}));
    const TState croppedTwice = state();
    ASSERT_EQ(Document.History().Count(), 3);
    // The crop shows the pixels that were there before it.
    for (const TKvPoint p : {TKvPoint{0, 0}, TKvPoint{19, 9}, TKvPoint{7, 3}})
        EXPECT_EQ(PixelAt(croppedTwice.Image, p.X, p.Y), PixelAt(turned.Image, p.X + 5, p.Y + 8));

    Document.UndoStep();
    expectState(cropped, "one undone");
    Document.UndoStep();
    expectState(turned, "both crops undone");
    EXPECT_FALSE(Document.Saved);
    Document.UndoStep();
    expectState(opened, "all undone");
    EXPECT_TRUE(Document.Saved);
    Document.RedoStep();
    expectState(turned, "the turn redone");
    Document.RedoStep();
    expectState(cropped, "the first crop redone");
    Document.RedoStep();
    expectState(croppedTwice, "all redone");
    EXPECT_FALSE(Document.Saved);
}

// A crop that would change nothing, or that the document refuses, adds no
// record and leaves Saved as it was.
TEST_F(TGeometryCommandsTest, ACropThatChangesNothingOrFailsAddsNoRecord) {
    const TKvRect whole{0, 0, 64, 48};
    struct TCase {
        TKvRect PendingCrop; // empty: none
        TKvRect Rect;
        bool Changes;
    };
    const TCase cases[] = {
        {{}, whole, false},                // the whole picture
        {{}, {-10, -10, 100, 100}, false}, // beyond it: the whole picture again
        {{}, {64, 0, 80, 48}, false},      // beside it
        {{}, {10, 10, 10, 40}, false},     // empty
        {{10, 20, 40, 35}, whole, true},   // clears the pending crop rectangle
        {{}, {0, 0, 64, 47}, true},        // one row less
        {{}, {-5, 3, 20, 100}, true},      // met in part
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rect.Left << "," << c.Rect.Top << "," << c.Rect.Right
                                        << "," << c.Rect.Bottom);
        TKvGraphicsDocument document;
        document.AdoptPictures(Pattern(64, 48), Pattern(64, 48, 5));
        document.SetCropRect(c.PendingCrop);
        EXPECT_EQ(CropChangesDocument(document, c.Rect), c.Changes);
        EXPECT_EQ(RecordCrop(document, nullptr, c.Rect), c.Changes);
        EXPECT_EQ(document.History().Count(), c.Changes ? 1 : 0);
        EXPECT_EQ(document.Saved, !c.Changes);
        if (c.Changes) {
            EXPECT_EQ(document.GetBoundsRect().Width(), IntersectRect(c.Rect, whole).Width());
        }
    }
    TKvGraphicsDocument empty; // its Crop always fails
    EXPECT_FALSE(RecordCrop(empty, nullptr, {0, 0, 10, 10}));
    EXPECT_EQ(empty.History().Count(), 0);
    EXPECT_TRUE(empty.Saved);
}
