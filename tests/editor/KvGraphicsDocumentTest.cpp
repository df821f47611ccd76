/*
 * Checks how TKvGraphicsDocument keeps its picture, original, backup, crop rectangle and history
 * in step. Turns, crops and resizes must carry the crop rectangle along with the same pixels. The
 * edit-operation protocol (BeginOperation, AddDirtyRect, CommitOperation, EndOperation,
 * RevertOperation) must record exactly the changed rectangle and tell every tool about it. A
 * fixture hands the document a fake host, which supplies one fake view and two logging tools. Both
 * tools append "name:detail" lines to one shared vector, so tests can compare the order of
 * callbacks across tools. Load adopts a patterned picture with a differently patterned original
 * and clears that log first.
 */
#include "editor/KvGraphicsDocument.h"

#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"
#include "support/PictureFixtures.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// A view that maps picture to window coordinates at twice the size, shifted by
// (5, 7), and logs what it is told.
class TFakeView : public IKvDocumentView {
public:
    // Device rectangles in the order the document asked for repaints, already mapped through
    // LogicalToDeviceRect.
    std::vector<TKvRect> Invalidated;
    std::vector<TKvRect> Bounds;
    // Example: picture rect (10, 10, 20, 20) maps to (25, 27, 45, 47).
    TKvRect LogicalToDeviceRect(const TKvRect& R) const override {
        return TKvRect{R.Left * 2 + 5, R.Top * 2 + 7, R.Right * 2 + 5, R.Bottom * 2 + 7};
    }
    void InvalidateDeviceRect(const TKvRect& Rect) override { Invalidated.push_back(Rect); }
    // Stays empty unless the document has been asked for a view; the turn cases check that.
    void PictureBoundsChanged(const TKvRect& Rect) override { Bounds.push_back(Rect); }
    void DocumentDestroyed(TKvDocument&) override {}
};

// A tool that logs every call it gets, as "name:detail".
class TFakeTool : public IKvGraphicsTool {
public:
    // Log is held by reference, so the vector must outlive the tool; the fixture declares Log
    // before the tools for that reason.
    TFakeTool(std::vector<std::string>& Log, std::string Name) : FLog(Log), FName(Name) {}
    // FinishOperation dereferences this without a check, so it must be set before any operation
    // can end; the fixture constructor sets it for both tools.
    TKvGraphicsDocument* Document = nullptr;
    // What the document looked like when FinishOperation came.
    bool InOperationAtFinish = true;
    TKvRect DirtyAtFinish;
    // When set, FinishOperation commits the pending dirty rectangle itself, as a tool that saves
    // its work would; the save test relies on it.
    bool CommitOnFinish = false;

    // Snapshots the document before committing, so DirtyAtFinish shows what the document held at
    // the callback, not what the commit leaves.
    void FinishOperation() override {
        Log("finish");
        InOperationAtFinish = Document->InOperation();
        DirtyAtFinish = Document->DirtyRect();
        if (CommitOnFinish)
            Document->CommitOperation(this);
    }
    void DocumentOpened(TKvGraphicsDocument&) override { Log("opened"); }
    void DocumentClosing(TKvGraphicsDocument&) override { Log("closing"); }
    void DocumentSaving(TKvGraphicsDocument&) override { Log("saving"); }
    // "mine" or "other" tells whether the change came from this tool, so one notification is seen
    // logged differently by each tool.
    void StateChanged(TKvGraphicsDocument&, IKvGraphicsTool* Tool, const TKvRect& R) override {
        Log("state " + std::string(Tool == this ? "mine " : "other ") + Text(R));
    }
    // A null state is logged distinctly; the undo test expects the null form after the step that
    // leaves nothing more to undo, and likewise for redo.
    void BeforeUndo(TKvCommandState* S) override { Log(S ? "beforeundo" : "beforeundo null"); }
    void AfterUndo(TKvCommandState* S) override { Log(S ? "afterundo" : "afterundo null"); }
    void BeforeRedo(TKvCommandState* S) override { Log(S ? "beforeredo" : "beforeredo null"); }
    void AfterRedo(TKvCommandState* S) override { Log(S ? "afterredo" : "afterredo null"); }

    // Formats as "Left,Top,Right,Bottom", e.g. {5, 10, 25, 20} gives "5,10,25,20".
    static std::string Text(const TKvRect& R) {
        return std::to_string(R.Left) + "," + std::to_string(R.Top) + "," +
               std::to_string(R.Right) + "," + std::to_string(R.Bottom);
    }

private:
    // Prefixing the tool name keeps the two tools' lines apart in the one shared log.
    void Log(const std::string& What) { FLog.push_back(FName + ":" + What); }
    std::vector<std::string>& FLog;
    std::string FName;
};

// Declines every save, has no formats, and reports picture sizes as "WxH" strings.
class TFakeHost : public IKvGraphicsDocumentHost {
public:
    TFakeView View;
    std::vector<IKvGraphicsTool*> Tools;
    std::vector<std::string> Sizes;

    TKvDocumentFormats* GetFormats() override { return nullptr; }
    // Always hands back the same View member, which the host owns, so a test can read what the
    // document told it.
    IKvDocumentView* CreateView(TKvDocument&) override { return &View; }
    TKvSaveAnswer AskSave(const std::string&) override { return TKvSaveAnswer::No; }
    bool SaveAsDialog(TKvDocument&) override { return false; }
    void UpdateCaption() override {}
    void RemoveDocument(TKvDocument&) override {}
    // Returned by value, so a test may change Tools between calls; the undo test narrows it to one
    // tool.
    std::vector<IKvGraphicsTool*> GraphicsTools() override { return Tools; }
    void ShowPictureSize(int Width, int Height) override {
        Sizes.push_back(std::to_string(Width) + "x" + std::to_string(Height));
    }
};

// Member order matters: Log before the tools that reference it, and Host and tools before
// Document, which takes &Host at construction.
class GraphicsDocument : public ::testing::Test {
protected:
    GraphicsDocument() {
        // Tools are notified in this order, A then B, as the notification tests expect.
        Host.Tools = {&ToolA, &ToolB};
        ToolA.Document = ToolB.Document = &Document;
    }
    void Load(int Width, int Height) {
        // The third argument makes the original's pattern differ from the picture's, so a pixel
        // shows which buffer it came from.
        Document.AdoptPictures(Pattern(Width, Height), Pattern(Width, Height, 1));
        // Clearing here makes each expected log start at what the test itself does after loading.
        Log.clear();
    }
    // Compares the whole backup with the current picture pixel by pixel; most tests call it after
    // each change to check the backup never lags.
    bool BackupIsPicture() const { return SamePixels(Document.Backup(), Document.ImagePixels()); }

    std::vector<std::string> Log;
    TFakeHost Host;
    TFakeTool ToolA{Log, "A"}, ToolB{Log, "B"};
    TKvGraphicsDocument Document{&Host};
};

// ---------------------------------------------------------------------------
// Whole-picture operations.

TEST_F(GraphicsDocument, RotateLeftMovesPicturesAndCropRectTogether) {
    // Rotating left maps (x, y) to (y, W - 1 - x). The crop x range [10, 110) becomes y [290, 390)
    // and its y range [20, 220) becomes x, giving (20, 290, 220, 390).
    Load(400, 300);
    Document.SetCropRect({10, 20, 110, 220});
    const TKvPixel corner = PixelAt(Document.ImagePixels(), 10, 20);
    ASSERT_TRUE(Document.RotateLeft());
    EXPECT_EQ(Document.Width(), 300);
    EXPECT_EQ(Document.Height(), 400);
    EXPECT_EQ(Document.CropRect(), (TKvRect{20, 290, 220, 390}));
    // The crop's top-left pixel is now its bottom-left one.
    EXPECT_EQ(PixelAt(Document.ImagePixels(), 20, 389), corner);
    // The original turns with the picture, so it is 300 wide as well.
    EXPECT_EQ(Document.OriginalImage().Width(), 300);
    EXPECT_TRUE(BackupIsPicture());
    // The host hears of the new size once, swapped to width 300 by height 400.
    EXPECT_EQ(Host.Sizes, std::vector<std::string>{"300x400"});

    // Three more quarter turns complete a full turn, which must bring back the crop rectangle and
    // both pictures exactly.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Document.RotateLeft());
    EXPECT_EQ(Document.CropRect(), (TKvRect{10, 20, 110, 220}));
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), *Pattern(400, 300)->Pixels()));
    EXPECT_TRUE(SamePixels(Document.OriginalPixels(), *Pattern(400, 300, 1)->Pixels()));
}

// Each operation keeps the crop rectangle on the same pixels: the pixel at each
// corner of the crop before is at a corner of the crop after.
struct TTurnCase {
    const char* Name;
    bool (TKvGraphicsDocument::*Turn)();
    // Worked for RotateRight, (x, y) to (H - 1 - y, x) with H = 300: y [20, 220) becomes x [80,
    // 280), and x [10, 110) becomes y.
    TKvRect Expected; // of crop (10, 20, 110, 220) on 400 x 300
    // Where the crop's top-left pixel goes, relative to the new crop rectangle.
    bool AtRight, AtBottom;
};

class GraphicsDocumentTurns : public GraphicsDocument,
                              public ::testing::WithParamInterface<TTurnCase> {};

TEST_P(GraphicsDocumentTurns, CropRectFollowsThePixels) {
    const TTurnCase& c = GetParam();
    Load(400, 300);
    Document.SetCropRect({10, 20, 110, 220});
    const TKvPixel corner = PixelAt(Document.ImagePixels(), 10, 20);
    const TKvPixel originalCorner = PixelAt(Document.OriginalPixels(), 10, 20);
    // Calls the member function through the pointer held in the case.
    ASSERT_TRUE((Document.*c.Turn)());
    const TKvRect r = Document.CropRect();
    EXPECT_EQ(r, c.Expected);
    // Rectangles exclude Right and Bottom, so the last column and row of the crop are Right - 1
    // and Bottom - 1.
    const int x = c.AtRight ? r.Right - 1 : r.Left, y = c.AtBottom ? r.Bottom - 1 : r.Top;
    EXPECT_EQ(PixelAt(Document.ImagePixels(), x, y), corner);
    EXPECT_EQ(PixelAt(Document.OriginalPixels(), x, y), originalCorner);
    EXPECT_TRUE(BackupIsPicture());
    // No view was requested, so PictureBoundsChanged must never fire; the bounds list must stay
    // empty.
    ASSERT_EQ(Host.View.Bounds.size(), 0u) << "no view was asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsDocumentTurns,
    ::testing::Values(
        TTurnCase{"RotateLeft", &TKvGraphicsDocument::RotateLeft, {20, 290, 220, 390}, false, true},
        TTurnCase{
            "RotateRight", &TKvGraphicsDocument::RotateRight, {80, 10, 280, 110}, true, false},
        TTurnCase{"FlipHorizontal",
                  &TKvGraphicsDocument::FlipHorizontal,
                  {290, 20, 390, 220},
                  true,
                  false},
        TTurnCase{
            "FlipVertical", &TKvGraphicsDocument::FlipVertical, {10, 80, 110, 280}, false, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(GraphicsDocument, FlipTwiceAndRotateBackRestoreEverything) {
    // Odd sizes give the flips a middle row and column, where a one-off error in the mirror
    // arithmetic would show.
    Load(37, 23);
    Document.SetCropRect({3, 4, 20, 21});
    Document.FlipHorizontal();
    Document.FlipHorizontal();
    Document.FlipVertical();
    Document.FlipVertical();
    Document.RotateRight();
    Document.RotateLeft();
    EXPECT_EQ(Document.CropRect(), (TKvRect{3, 4, 20, 21}));
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), *Pattern(37, 23)->Pixels()));
    EXPECT_TRUE(SamePixels(Document.OriginalPixels(), *Pattern(37, 23, 1)->Pixels()));
}

TEST_F(GraphicsDocument, CropRectangleIsLimitedToThePicture) {
    Load(100, 80);
    EXPECT_FALSE(Document.HasCropRect());
    // Without a crop, GetCropRect answers the whole picture while HasCropRect stays false.
    EXPECT_EQ(Document.GetCropRect(), (TKvRect{0, 0, 100, 80}));
    // Clipped to the picture: left -10 becomes 0 and bottom 200 becomes 80.
    Document.SetCropRect({-10, 5, 50, 200});
    EXPECT_EQ(Document.CropRect(), (TKvRect{0, 5, 50, 80}));
    EXPECT_EQ(Document.GetCropRect(), Document.CropRect());
    // Clipping this to the picture leaves exactly the picture's bounds, which counts as no crop at
    // all.
    Document.SetCropRect({-1, -1, 101, 81});
    EXPECT_FALSE(Document.HasCropRect()) << "covering the whole picture means no crop";
    Document.SetCropRect({10, 10, 20, 20});
    Document.ClearCropRect();
    EXPECT_FALSE(Document.HasCropRect());
}

TEST_F(GraphicsDocument, CropCutsBothPicturesAndOutsideDoesNothing) {
    Load(100, 80);
    Document.SetCropRect({1, 2, 3, 4});
    // A rectangle wholly outside the picture is refused, and neither the size nor the crop
    // rectangle changes.
    EXPECT_FALSE(Document.Crop({200, 200, 300, 300}));
    EXPECT_EQ(Document.Width(), 100);
    EXPECT_TRUE(Document.HasCropRect());

    // Clipped to (90, 70, 100, 80), leaving a 10 x 10 picture whose (0, 0) was (90, 70) before.
    ASSERT_TRUE(Document.Crop({90, 70, 150, 150}));
    EXPECT_EQ(Document.GetBoundsRect(), (TKvRect{0, 0, 10, 10}));
    EXPECT_EQ(PixelAt(Document.ImagePixels(), 0, 0), PatternPixel(90, 70, 0));
    EXPECT_EQ(PixelAt(Document.OriginalPixels(), 9, 9), PatternPixel(99, 79, 1));
    // After a real crop the crop rectangle is cleared.
    EXPECT_FALSE(Document.HasCropRect());
    EXPECT_TRUE(BackupIsPicture());
}

TEST_F(GraphicsDocument, ResizeScalesTheCropRectInward) {
    Load(1000, 800);
    Document.SetCropRect({0, 0, 999, 799});
    // With the fourth argument false the original is left at its size, as the last check shows.
    ASSERT_TRUE(Document.Resize(500, 400, true, false));
    EXPECT_EQ(Document.GetBoundsRect(), (TKvRect{0, 0, 500, 400}));
    // Halving 999 and 799 gives 499.5 and 399.5; the right and bottom edges are rounded down, so
    // the crop stays inside the new picture.
    EXPECT_EQ(Document.CropRect(), (TKvRect{0, 0, 499, 399}));
    EXPECT_EQ(Document.OriginalImage().Width(), 1000) << "the original was left alone";
    EXPECT_TRUE(BackupIsPicture());
}

TEST_F(GraphicsDocument, ResizeCropsFirstWhenTheCropIsNotAtTheOrigin) {
    Load(1000, 800);
    Document.SetCropRect({1, 1, 999, 799});
    // A crop off the origin is applied before scaling, so no crop remains afterwards. With the
    // fourth argument true, the original is resized along with the picture.
    ASSERT_TRUE(Document.Resize(500, 400, true, true));
    EXPECT_FALSE(Document.HasCropRect());
    EXPECT_EQ(Document.GetBoundsRect(), (TKvRect{0, 0, 500, 400}));
    EXPECT_EQ(Document.OriginalImage().Width(), 500);
    EXPECT_EQ(Document.OriginalImage().Height(), 400);
}

TEST_F(GraphicsDocument, ResizeOriginalKeepsItsProportionToThePicture) {
    // The original 200 x 160, the picture 100 x 80 after a resize that left
    // the original alone; resizing to 50 x 40 makes the original 100 x 80.
    Load(200, 160);
    // The original stays 200 x 160 while the picture becomes 100 x 80, a ratio of 2.
    ASSERT_TRUE(Document.Resize(100, 80, false, false));
    // The ratio is kept: 50 x 40 times 2 gives the original 100 x 80.
    ASSERT_TRUE(Document.Resize(50, 40, false, true));
    EXPECT_EQ(Document.OriginalImage().Width(), 100);
    EXPECT_EQ(Document.OriginalImage().Height(), 80);

    // Halves round to even: 101 x 81 at half the size is 50 x 40.
    Document.AdoptPictures(Pattern(100, 80), Pattern(101, 81));
    // The original is 101/100 of the picture: 50 * 1.01 = 50.5 and 40 * 1.0125 = 40.5, each
    // rounded to even.
    ASSERT_TRUE(Document.Resize(50, 40, false, true));
    EXPECT_EQ(Document.OriginalImage().Width(), 50);
    EXPECT_EQ(Document.OriginalImage().Height(), 40);
    // A zero width is refused.
    EXPECT_FALSE(Document.Resize(0, 40, false, true));
}

TEST_F(GraphicsDocument, AppliedCropRectResizesLikeACropThenAResize) {
    // Applied in the same pass, the crop's edge pixels are resampled as if the
    // picture had been cropped first.
    Load(300, 200);
    // Edges chosen so the crop is off the origin and not a multiple of the target size, where
    // resampling at the crop border differs if done on the uncropped picture.
    Document.SetCropRect({17, 9, 250, 190});
    ASSERT_TRUE(Document.Resize(101, 77, true, true));
    const TKvPixelBuffer onePass = CopyPixels(Document.ImagePixels());
    const TKvPixelBuffer onePassOriginal = CopyPixels(Document.OriginalPixels());

    // Reloading resets the picture, original and crop, so the second pass starts from the same
    // pixels.
    Load(300, 200);
    ASSERT_TRUE(Document.Crop({17, 9, 250, 190}));
    ASSERT_TRUE(Document.Resize(101, 77, true, true));
    EXPECT_TRUE(SamePixels(onePass, Document.ImagePixels()));
    EXPECT_TRUE(SamePixels(onePassOriginal, Document.OriginalPixels()));
}

// Crop and Resize hand the pictures they replace to the caller instead of
// freeing them, and RestoreImages puts them back exactly.
TEST_F(GraphicsDocument, ReplacedPicturesComeBackExactly) {
    // Each case changes the document through an optional out-parameter that receives the replaced
    // pictures.
    struct TCase {
        const char* Name;
        bool Twins; // the original equals the picture
        std::function<bool(TKvGraphicsDocument&, TKvReplacedImages*)> Change;
    };
    const TCase cases[] = {
        {"crop", false,
         [](auto& D, auto* R) {
             return D.Crop({5, 6, 40, 30}, R);
         }},
        {"crop of twins", true,
         [](auto& D, auto* R) {
             return D.Crop({5, 6, 40, 30}, R);
         }},
        {"resize", false, [](auto& D, auto* R) { return D.Resize(20, 15, true, true, R); }},
        {"resize of twins", true, [](auto& D, auto* R) { return D.Resize(20, 15, true, true, R); }},
        {"resize with a crop applied first", false,
         [](auto& D, auto* R) {
             D.SetCropRect({3, 4, 50, 40});
             return D.Resize(20, 15, true, true, R);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A third argument of 0 gives the original the picture's own pattern, making the twins
        // case.
        Document.AdoptPictures(Pattern(60, 45), Pattern(60, 45, c.Twins ? 0 : 1));
        const TKvPixelBuffer image = CopyPixels(Document.ImagePixels());
        const TKvPixelBuffer original = CopyPixels(Document.OriginalPixels());
        TKvReplacedImages replaced;
        ASSERT_TRUE(c.Change(Document, &replaced));
        // Both the replaced picture and the replaced original must come back, even when the
        // original equalled the picture.
        ASSERT_FALSE(replaced.Empty());
        ASSERT_TRUE(replaced.Original);
        EXPECT_TRUE(SamePixels(*replaced.Image->Pixels(), image));
        EXPECT_TRUE(SamePixels(*replaced.Original->Pixels(), original));
        EXPECT_TRUE(BackupIsPicture());
        if (c.Twins) {
            EXPECT_TRUE(SamePixels(Document.OriginalPixels(), Document.ImagePixels()));
            // The two share pages only until written.
            Document.ImagePixels().Bits[0] ^= 0xFF;
            EXPECT_FALSE(SamePixels(Document.OriginalPixels(), Document.ImagePixels()));
            Document.ImagePixels().Bits[0] ^= 0xFF;
        }

        // Putting the pictures back empties the holder, so a second restore has nothing to use and
        // fails.
        ASSERT_TRUE(Document.RestoreImages(replaced));
        EXPECT_TRUE(replaced.Empty());
        EXPECT_TRUE(SamePixels(Document.ImagePixels(), image));
        EXPECT_TRUE(SamePixels(Document.OriginalPixels(), original));
        EXPECT_TRUE(BackupIsPicture());
        EXPECT_FALSE(Document.RestoreImages(replaced)) << "nothing left to put back";
    }
}

TEST_F(GraphicsDocument, SetImagesAndGetImagesExchangeWholePictures) {
    Load(30, 20);
    TKvPixelBuffer image, original;
    // Copies out the whole picture and original; the buffers are used again below to put the
    // uncropped picture back.
    Document.GetImages(&image, &original);
    EXPECT_EQ(image.GetBounds(), (TKvRect{0, 0, 30, 20}));
    EXPECT_TRUE(SamePixels(image, Document.ImagePixels()));
    EXPECT_TRUE(SamePixels(original, Document.OriginalPixels()));

    ASSERT_TRUE(Document.Crop({5, 5, 15, 15}));
    // A null original leaves the current, cropped original, which is 10 wide, in place.
    ASSERT_TRUE(Document.SetImages(image, nullptr));
    EXPECT_EQ(Document.GetBoundsRect(), (TKvRect{0, 0, 30, 20}));
    EXPECT_EQ(Document.OriginalImage().Width(), 10) << "no original given: it stays";
    ASSERT_TRUE(Document.SetImages(image, &original));
    EXPECT_TRUE(SamePixels(Document.OriginalPixels(), original));
    EXPECT_TRUE(BackupIsPicture());
}

TEST_F(GraphicsDocument, ScaledCopyFitsTheBoxBothWays) {
    struct {
        int W, H, Max, ExpectW, ExpectH;
    } cases[] = {{400, 300, 100, 100, 75}, {40, 30, 100, 100, 75}, {30, 90, 60, 20, 60}};
    for (const auto& c : cases) {
        Document.AdoptPictures(Pattern(c.W, c.H), nullptr);
        std::unique_ptr<TKvLTBitmap> copy = Document.ScaledCopy(c.Max);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->Width(), c.ExpectW);
        EXPECT_EQ(copy->Height(), c.ExpectH);
    }
    // A zero box gives no copy, as does a document with no picture.
    EXPECT_EQ(Document.ScaledCopy(0), nullptr);
    EXPECT_EQ(TKvGraphicsDocument().ScaledCopy(100), nullptr) << "an empty picture";
}

TEST_F(GraphicsDocument, EmptyDocumentRefusesTurns) {
    // Built without a host and with no picture: its pixel pointer is null and every whole-picture
    // change is refused.
    TKvGraphicsDocument empty;
    EXPECT_FALSE(empty.RotateLeft());
    EXPECT_FALSE(empty.FlipVertical());
    EXPECT_FALSE(empty.Crop({0, 0, 10, 10}));
    EXPECT_FALSE(empty.Resize(10, 10, false, true));
    EXPECT_EQ(empty.ImagePixels().Bits, nullptr);
}

TEST_F(GraphicsDocument, RefreshTellsTheViewAndTheEditorTheNewSize) {
    Load(40, 30);
    // A view must exist before the document reports bounds changes to it.
    Document.GetView();
    Document.RotateRight();
    // 40 x 30 turned right is 30 x 40, and both the view and the host are told once.
    EXPECT_EQ(Host.View.Bounds, std::vector<TKvRect>{(TKvRect{0, 0, 30, 40})});
    EXPECT_EQ(Host.Sizes, std::vector<std::string>{"30x40"});
}

// ---------------------------------------------------------------------------
// The edit-operation protocol and the pixel record.

TEST_F(GraphicsDocument, DirtyRectGrowsAndRepaintsThroughTheViewsMapMode) {
    Load(100, 100);
    Document.GetView();
    Document.BeginOperation(&ToolA);
    EXPECT_TRUE(Document.InOperation());
    EXPECT_EQ(Document.OperationTool(), &ToolA);
    Document.AddDirtyRect({10, 10, 20, 20});
    Document.AddDirtyRect({30, 5, 40, 15});
    // The union of (10, 10, 20, 20) and (30, 5, 40, 15).
    EXPECT_EQ(Document.DirtyRect(), (TKvRect{10, 5, 40, 20}));
    // The second argument true replaces the dirty rectangle instead of growing it.
    Document.AddDirtyRect({1, 1, 2, 2}, true);
    EXPECT_EQ(Document.DirtyRect(), (TKvRect{1, 1, 2, 2}));
    // (10, 10, 20, 20) at twice the size shifted by (5, 7), grown by 1.
    EXPECT_EQ(Host.View.Invalidated.front(), (TKvRect{24, 26, 46, 48}));
}

TEST_F(GraphicsDocument, EndOperationCallsTheToolBackOnlyWhenTheDocumentEndsIt) {
    Load(50, 50);
    Document.BeginOperation(&ToolA);
    Document.AddDirtyRect({1, 2, 3, 4});
    // A tool ending its own operation is not called back, and the dirty rectangle is dropped.
    Document.EndOperation(&ToolA);
    EXPECT_TRUE(Log.empty());
    EXPECT_FALSE(Document.InOperation());
    EXPECT_TRUE(Document.DirtyRect().IsEmpty());

    Document.BeginOperation(&ToolA);
    Document.AddDirtyRect({1, 2, 3, 4});
    // Beginning B's operation makes the document end A's first. A is called back after the
    // document has left the operation, but while the dirty rectangle is still readable.
    Document.BeginOperation(&ToolB); // ends A's operation: A commits
    EXPECT_EQ(Log, std::vector<std::string>{"A:finish"});
    EXPECT_FALSE(ToolA.InOperationAtFinish);
    EXPECT_EQ(ToolA.DirtyAtFinish, (TKvRect{1, 2, 3, 4})) << "the tool still sees what changed";
    EXPECT_EQ(Document.OperationTool(), &ToolB);
    EXPECT_TRUE(Document.DirtyRect().IsEmpty());

    // After a reset no tool owns the operation, so ending it calls back nobody and the log keeps
    // its one line.
    Document.ResetOperation();
    EXPECT_EQ(Document.OperationTool(), nullptr);
    Document.EndOperation(&Document);
    EXPECT_EQ(Log.size(), 1u) << "no tool after a reset";
}

TEST_F(GraphicsDocument, CommitRecordsTheChangedRectangleAndUpdatesTheBackup) {
    Load(64, 48);
    Document.BeginOperation(&ToolA);
    // With an empty dirty rectangle there is nothing to record: no history entry, and the document
    // stays saved.
    EXPECT_FALSE(Document.CommitOperation(&ToolA)) << "nothing changed";
    EXPECT_EQ(Document.History().Count(), 0);
    EXPECT_TRUE(Document.Saved);

    const TKvPixels image = Document.ImagePixels();
    for (int y = 10; y < 20; ++y)
        for (int x = 5; x < 25; ++x)
            SetPixel(image, x, y, MakePixel(255, 0, 255));
    // The painted block covers x 5 to 24 and y 10 to 19, so the dirty rectangle is (5, 10, 25,
    // 20).
    Document.AddDirtyRect({5, 10, 25, 20});
    ASSERT_TRUE(Document.CommitOperation(&ToolA));
    Document.EndOperation(&ToolA);
    EXPECT_EQ(Document.History().Count(), 1);
    EXPECT_FALSE(Document.Saved);
    EXPECT_TRUE(BackupIsPicture());
    EXPECT_EQ(Log,
              (std::vector<std::string>{"A:state mine 5,10,25,20", "B:state other 5,10,25,20"}));
    auto* record = dynamic_cast<TKvGraphicsCommandState*>(Document.History().LastUndoState());
    ASSERT_NE(record, nullptr);
    // The record keeps its pixels in picture coordinates, limited to the dirty rectangle, so
    // PixelAt takes picture positions.
    EXPECT_EQ(record->Before().GetBounds(), (TKvRect{5, 10, 25, 20}));
    EXPECT_EQ(PixelAt(record->Before(), 5, 10), PatternPixel(5, 10, 0));
    EXPECT_EQ(PixelAt(record->After(), 24, 19), MakePixel(255, 0, 255));
}

TEST_F(GraphicsDocument, UndoAndRedoRestoreTheRectangleExactlyAndNothingElse) {
    Load(64, 48);
    Document.GetView();
    const TKvPixels image = Document.ImagePixels();
    Document.BeginOperation(&ToolA);
    for (int x = 3; x < 9; ++x)
        SetPixel(image, x, 4, MakePixel(1, 2, 3));
    Document.AddDirtyRect({3, 4, 9, 5});
    Document.CommitOperation(&ToolA);
    Document.EndOperation(&ToolA);
    TKvPixelBuffer after;
    // The picture after the first record only, to compare against after the redo below.
    Document.GetImages(&after, nullptr);

    // A change outside the record, committed as a second record.
    Document.BeginOperation(&ToolB);
    SetPixel(image, 60, 40, MakePixel(9, 9, 9));
    Document.AddDirtyRect({60, 40, 61, 41});
    Document.CommitOperation(&ToolB);
    Document.EndOperation(&ToolB);
    Document.History().Undo(); // the second
    // Set by hand at position 1. The expectations below show the flag is worked out again from the
    // history position on each step: true back at 0, false again at 1.
    Document.Saved = true;
    Host.View.Invalidated.clear();
    Log.clear();

    Document.History().Undo();
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), *Pattern(64, 48)->Pixels()));
    EXPECT_TRUE(BackupIsPicture());
    // The undone rectangle (3, 4, 9, 5) is mapped to (11, 15, 23, 17) and grown by 1 on each side.
    EXPECT_EQ(Host.View.Invalidated, std::vector<TKvRect>{(TKvRect{10, 14, 24, 18})});
    EXPECT_EQ(Log, (std::vector<std::string>{"A:state mine 3,4,9,5", "B:state other 3,4,9,5"}));
    EXPECT_TRUE(Document.Saved) << "back at the position of the file";

    Document.History().Redo();
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), after));
    EXPECT_TRUE(BackupIsPicture());
    EXPECT_FALSE(Document.Saved);
}

TEST_F(GraphicsDocument, RevertPutsTheBackupBackWithoutARecord) {
    Load(20, 20);
    Document.BeginOperation(&ToolA);
    SetPixel(Document.ImagePixels(), 7, 7, MakePixel(0, 0, 0));
    Document.AddDirtyRect({7, 7, 8, 8});
    // Puts the picture back from the backup and ends the operation with no tool and no history
    // record.
    Document.RevertOperation();
    EXPECT_FALSE(Document.InOperation());
    EXPECT_EQ(Document.OperationTool(), nullptr);
    EXPECT_EQ(Document.History().Count(), 0);
    EXPECT_TRUE(SamePixels(Document.ImagePixels(), *Pattern(20, 20)->Pixels()));
}

TEST_F(GraphicsDocument, UndoStepsNotifyTheToolsAndRepeatWhenARecordAsks) {
    Load(20, 20);
    // Three records; the middle one asks for one more step each way.
    class TRepeating : public TKvCustomGraphicsCommandState {
    public:
        using TKvCustomGraphicsCommandState::TKvCustomGraphicsCommandState;
        void Undo() override {
            // Asks the document to take one more step in the same direction once this record is
            // done.
            Document.RepeatStep = true;
            TKvCustomGraphicsCommandState::Undo();
        }
        void Redo() override {
            Document.RepeatStep = true;
            TKvCustomGraphicsCommandState::Redo();
        }
    };
    Document.History().Add(
        std::make_unique<TKvCustomGraphicsCommandState>(&ToolA, TKvRect{0, 0, 1, 1}, Document));
    Document.History().Add(std::make_unique<TRepeating>(&ToolA, TKvRect{0, 0, 2, 2}, Document));
    Document.History().Add(
        std::make_unique<TKvCustomGraphicsCommandState>(&ToolA, TKvRect{0, 0, 3, 3}, Document));
    Document.Saved = false;
    // Narrowed to ToolA so the log holds one tool's callbacks.
    Host.Tools = {&ToolA};
    Log.clear();

    // Undoes only the third record, leaving position 2.
    Document.UndoStep();
    EXPECT_EQ(Document.History().Current(), 2);
    EXPECT_FALSE(Document.Saved);
    // Undoes the repeating record and then the first one, reaching position 0, where the picture
    // was loaded. The final callback gets a null state since nothing is left to undo.
    Document.UndoStep(); // the repeating record takes the first one with it
    EXPECT_EQ(Document.History().Current(), 0);
    EXPECT_TRUE(Document.Saved) << "back where the picture was loaded";
    EXPECT_EQ(Log, (std::vector<std::string>{"A:beforeundo", "A:state mine 0,0,3,3", "A:afterundo",
                                             "A:beforeundo", "A:state mine 0,0,2,2", "A:afterundo",
                                             "A:beforeundo", "A:state mine 0,0,1,1",
                                             "A:afterundo null"}));
    Log.clear();
    // The first step redoes record 1. The second redoes the repeating record and then record 3,
    // ending at position 3 with a null state after.
    Document.RedoStep();
    Document.RedoStep();
    EXPECT_EQ(Document.History().Current(), 3);
    EXPECT_EQ(Log.back(), "A:afterredo null");

    Document.BeginOperation(&ToolA);
    // Undo is blocked while an operation is open and allowed again once it ends.
    EXPECT_FALSE(Document.CanUndo()) << "not while an operation is open";
    Document.EndOperation(&ToolA);
    EXPECT_TRUE(Document.CanUndo());
    EXPECT_FALSE(Document.CanRedo());
}

TEST_F(GraphicsDocument, DocumentNotificationsReachEveryToolInOrder) {
    Load(10, 10);
    // Each notification reaches the tools in Host.Tools order, A then B.
    Document.AfterOpen();
    Document.BeforeSave();
    Document.BeforeClose();
    EXPECT_EQ(Log, (std::vector<std::string>{"A:opened", "B:opened", "A:saving", "B:saving",
                                             "A:closing", "B:closing"}));
}

// A save never writes an uncommitted change: the open operation's tool is
// told to finish (and commits) before the tools hear of the save.
TEST_F(GraphicsDocument, SavingEndsTheOpenOperationFirst) {
    Load(10, 10);
    ToolB.CommitOnFinish = true;
    Document.BeginOperation(&ToolB);
    FillRect(Document.ImagePixels(), {2, 2, 5, 5}, MakePixel(1, 2, 3));
    Document.AddDirtyRect({2, 2, 5, 5});
    Log.clear();
    // BeforeSave calls B's FinishOperation first. B's commit then records the rectangle and the
    // tools are told of the save. The state lines from that commit fall between B's finish line
    // and the two saving lines.
    Document.BeforeSave();
    EXPECT_FALSE(Document.InOperation());
    EXPECT_EQ(ToolB.DirtyAtFinish, (TKvRect{2, 2, 5, 5}));
    EXPECT_TRUE(Document.CanUndo());
    EXPECT_TRUE(BackupIsPicture());
    ASSERT_GE(Log.size(), 3u);
    EXPECT_EQ(Log.front(), "B:finish");
    EXPECT_EQ(Log[Log.size() - 2], "A:saving");
    EXPECT_EQ(Log.back(), "B:saving");
}

TEST_F(GraphicsDocument, AdoptingPicturesStartsAfresh) {
    Load(10, 10);
    Document.SetCropRect({1, 1, 5, 5});
    Document.BeginOperation(&ToolA);
    Document.AddDirtyRect({0, 0, 2, 2});
    Document.CommitOperation(&ToolA);
    // A null original makes the adopted picture its own original.
    Document.AdoptPictures(Pattern(8, 6), nullptr);
    EXPECT_FALSE(Document.InOperation());
    EXPECT_FALSE(Document.HasCropRect());
    EXPECT_EQ(Document.History().Count(), 0);
    EXPECT_TRUE(SamePixels(Document.OriginalPixels(), Document.ImagePixels()));
    EXPECT_TRUE(BackupIsPicture());
    // Adopting also discards any picture the JPEG transform held.
    EXPECT_FALSE(Document.JpegTransform().HoldsImage());
}

// An adopted picture is its own original and backup until it first changes: a
// turn before that turns them with it, and the first operation makes them from
// the picture as it then is, copies that share their memory with a snapshot of
// it, so that writing any of them leaves the others as they were. A large
// picture lives in huge pages, and its snapshot is written from them.
TEST_F(GraphicsDocument, CopiesOfTheOpenedAndTurnedPictureAreIndependent) {
    for (const auto& [w, h] : {std::pair{40, 30}, std::pair{1600, 1000}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        // 40 x 30 takes the ordinary path and 1600 x 1000 the huge-page one.
        Document.AdoptPictures(Pattern(w, h), nullptr);
        ASSERT_TRUE(SamePixels(Document.OriginalPixels(), *Pattern(w, h)->Pixels()));

        // (x, y) -> (h - 1 - y, x). Neither the turn nor an operation that
        // writes no pixels copies the picture.
        ASSERT_TRUE(Document.BeginOperation(&ToolB, false));
        ASSERT_TRUE(Document.RotateRight());
        Document.EndOperation(&ToolB);
        // Neither that operation nor the turn split the original from the picture; they still
        // share one pixel block.
        EXPECT_EQ(Document.OriginalPixels().Bits, Document.ImagePixels().Bits);
        const TKvPixel white{255, 255, 255};
        ASSERT_TRUE(Document.BeginOperation(&ToolA));
        // An operation that may write pixels gives the picture its own block first, so the write
        // below leaves the original and backup as they were.
        EXPECT_NE(Document.OriginalPixels().Bits, Document.ImagePixels().Bits);
        SetPixel(Document.ImagePixels(), h - 5, 3, white);
        // Turning right maps (x, y) to (h - 1 - y, x), so pattern pixel (3, 4) is now at (h - 5,
        // 3).
        EXPECT_EQ(PixelAt(Document.OriginalPixels(), h - 5, 3), PatternPixel(3, 4, 0));
        EXPECT_EQ(PixelAt(Document.Backup(), h - 5, 3), PatternPixel(3, 4, 0));

        // Committed, the edit reaches the backup but not the original, and
        // a turn then moves the original on its own.
        Document.AddDirtyRect({h - 5, 3, h - 4, 4});
        Document.CommitOperation(&ToolA);
        Document.EndOperation(&ToolA);
        EXPECT_EQ(PixelAt(Document.Backup(), h - 5, 3), white);
        EXPECT_EQ(PixelAt(Document.OriginalPixels(), h - 5, 3), PatternPixel(3, 4, 0));
        // Turning left brings (h - 5, 3) back to (3, 4), and the original turns back to the
        // pattern it was opened with.
        ASSERT_TRUE(Document.RotateLeft());
        EXPECT_EQ(PixelAt(Document.ImagePixels(), 3, 4), white);
        EXPECT_TRUE(SamePixels(Document.OriginalPixels(), *Pattern(w, h)->Pixels()));
        EXPECT_TRUE(BackupIsPicture());

        // A change of every pixel reaches the whole backup (a large one has
        // its pages made writable in one call first), not the original.
        ASSERT_TRUE(Document.BeginOperation(&ToolA));
        const TKvPixels image = Document.ImagePixels();
        for (int y = 0; y < image.Height; ++y)
            std::memset(image.PixelAt(0, y), 7, 3 * static_cast<std::size_t>(image.Width));
        // Dirtying the whole picture makes the commit copy all of it into the backup.
        Document.AddDirtyRect(Document.GetBoundsRect());
        Document.CommitOperation(&ToolA);
        Document.EndOperation(&ToolA);
        EXPECT_TRUE(BackupIsPicture());
        EXPECT_TRUE(SamePixels(Document.OriginalPixels(), *Pattern(w, h)->Pixels()));
    }
}

// Whatever first changes an adopted picture, its original stays the picture
// as it was opened, and the backup follows the picture.
TEST_F(GraphicsDocument, TheFirstChangeOfAnAdoptedPictureKeepsItsOriginal) {
    const TKvPixel white{255, 255, 255};
    struct TCase {
        const char* Name;
        std::function<void(TKvGraphicsDocument&)> Change;
    };
    const TCase cases[] = {
        {"operation",
         [&](TKvGraphicsDocument& D) {
             // An ASSERT inside the lambda only returns from the lambda, so the loop still checks
             // the original afterwards.
             ASSERT_TRUE(D.BeginOperation(&ToolA));
             SetPixel(D.ImagePixels(), 1, 1, white);
             D.AddDirtyRect({1, 1, 2, 2});
             D.CommitOperation(&ToolA);
             D.EndOperation(&ToolA);
             EXPECT_EQ(PixelAt(D.ImagePixels(), 1, 1), white);
         }},
        {"crop, undone",
         [](TKvGraphicsDocument& D) {
             TKvReplacedImages replaced;
             ASSERT_TRUE(D.Crop({2, 2, 20, 20}, &replaced));
             // Cropping to x 2 to 19 leaves the original 18 wide; the restore puts the full one
             // back.
             EXPECT_EQ(D.OriginalPixels().Width, 18);
             ASSERT_TRUE(D.RestoreImages(replaced));
         }},
        {"resize, undone",
         [](TKvGraphicsDocument& D) {
             TKvReplacedImages replaced;
             ASSERT_TRUE(D.Resize(20, 15, false, true, &replaced));
             ASSERT_TRUE(D.RestoreImages(replaced));
         }},
        {"new pixels",
         [](TKvGraphicsDocument& D) {
             // A null original leaves the opened picture as the original while the picture takes
             // new pixels.
             ASSERT_TRUE(D.SetImages(*Pattern(40, 30, 7)->Pixels(), nullptr));
             EXPECT_TRUE(SamePixels(D.ImagePixels(), *Pattern(40, 30, 7)->Pixels()));
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Document.AdoptPictures(Pattern(40, 30), nullptr);
        c.Change(Document);
        EXPECT_TRUE(SamePixels(Document.OriginalPixels(), *Pattern(40, 30)->Pixels()));
        TKvPixelBuffer original;
        // GetImages takes null for the picture it is not asked for.
        Document.GetImages(nullptr, &original);
        EXPECT_TRUE(SamePixels(original, *Pattern(40, 30)->Pixels()));
        EXPECT_TRUE(BackupIsPicture());
    }
    // Asked for before any change, the copies equal the picture.
    Document.AdoptPictures(Pattern(40, 30), nullptr);
    TKvPixelBuffer original;
    Document.GetImages(nullptr, &original);
    EXPECT_TRUE(SamePixels(original, *Pattern(40, 30)->Pixels()));
    EXPECT_TRUE(BackupIsPicture());
    EXPECT_TRUE(SamePixels(*Document.OriginalImage().Pixels(), *Pattern(40, 30)->Pixels()));
}

} // namespace
