#include "editor/KvGraphicsDocument.h"

#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"
#include "image/KvParallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The view of a picture, or an empty view when it has no pixels.
TKvPixels PixelsOf(const TKvLTBitmap& Bitmap) {
    const TKvPixels* pixels = Bitmap.Pixels();
    return pixels ? *pixels : TKvPixels{};
}

TKvRect GrowRect(const TKvRect& R, int32_t By) {
    return TKvRect{R.Left - By, R.Top - By, R.Right + By, R.Bottom + By};
}

// A copy of Image that shares the pages of Snapshot (a snapshot of Image) until
// written, or a plain copy when it cannot; throws std::bad_alloc.
TKvPixelBuffer SharedCopy(const TKvPixels& Image, const TKvPixelSnapshot& Snapshot) {
    TKvPixelBuffer copy;
    if (!copy.ShareSnapshot(Image.PixelFormat, Image.GetBounds(), Snapshot)) {
        copy.Allocate(KvPixelFormat24, Image.GetBounds());
        copy.CopyFrom(Image);
    }
    return copy;
}

// Halves to even, as the picture arithmetic rounds.
int32_t RoundHalfEven(double X) {
    return static_cast<int32_t>(std::nearbyint(X));
}

} // namespace

// ---------------------------------------------------------------------------

TKvGraphicsDocument::TKvGraphicsDocument(IKvGraphicsDocumentHost* Host)
    : TKvDocument(Host), FImage(std::make_unique<TKvLTBitmap>()),
      FOriginalImage(std::make_unique<TKvLTBitmap>()),
      FJpegTransform(std::make_unique<TKvJpegTransform>()) {}

TKvGraphicsDocument::~TKvGraphicsDocument() {
    // Records refer to the document: they go while it is still whole.
    History().Clear();
}

IKvGraphicsDocumentHost* TKvGraphicsDocument::GraphicsHost() const {
    return static_cast<IKvGraphicsDocumentHost*>(Host());
}

TKvPixels TKvGraphicsDocument::ImagePixels() const {
    return PixelsOf(*FImage);
}
TKvPixels TKvGraphicsDocument::OriginalPixels() const {
    // Until the picture changes it is its own original.
    return PixelsOf(FCopiesPending ? *FImage : *FOriginalImage);
}
int TKvGraphicsDocument::Width() const {
    return FImage->Width();
}
int TKvGraphicsDocument::Height() const {
    return FImage->Height();
}

void TKvGraphicsDocument::AdoptPictures(std::unique_ptr<TKvLTBitmap>&& Image,
                                        std::unique_ptr<TKvLTBitmap>&& Original,
                                        std::unique_ptr<TKvJpegTransform>&& Jpeg) {
    // Everything that can fail comes first: the document (and what the caller
    // handed over) changes only once every new part exists. Without an
    // original of its own the picture is its own original and backup until it
    // changes; with one, the backup is a copy of the picture that shares a
    // snapshot's pages until written.
    const TKvPixels image = PixelsOf(*Image);
    const bool pending = !Original && image.Bits;
    auto jpeg = Jpeg ? nullptr : std::make_unique<TKvJpegTransform>();
    auto none = Original ? nullptr : std::make_unique<TKvLTBitmap>();
    TKvPixelBuffer backup;
    if (Original) {
        TKvPixelSnapshot snapshot;
        snapshot.Assign(image);
        backup = SharedCopy(image, snapshot);
    }

    ResetOperation();
    History().Clear();
    FImage = std::move(Image);
    FOriginalImage = Original ? std::move(Original) : std::move(none);
    FJpegTransform = Jpeg ? std::move(Jpeg) : std::move(jpeg);
    FBackup = std::move(backup);
    FCopiesPending = pending;
    FCropRect = TKvRect{};
}

bool TKvGraphicsDocument::MakeCopies() const noexcept {
    if (!FCopiesPending)
        return true;
    try {
        const TKvPixels image = ImagePixels();
        TKvPixelSnapshot snapshot;
        snapshot.Assign(image);
        auto original = std::make_unique<TKvLTBitmap>();
        if (!original->ShareSnapshot(image.Width, image.Height, image.PixelFormat, snapshot))
            original = FImage->Clone();
        TKvPixelBuffer backup = SharedCopy(image, snapshot);
        if (!original || !original->Pixels())
            return false;
        FOriginalImage = std::move(original);
        FBackup = std::move(backup);
        FCopiesPending = false;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

TKvLTBitmap& TKvGraphicsDocument::OriginalImage() const {
    MakeCopies();
    return *FOriginalImage;
}

TKvPixelBuffer& TKvGraphicsDocument::Backup() {
    MakeCopies();
    return FBackup;
}

const TKvPixelBuffer& TKvGraphicsDocument::Backup() const {
    MakeCopies();
    return FBackup;
}

// ---------------------------------------------------------------------------
// The edit-operation protocol.

bool TKvGraphicsDocument::BeginOperation(IKvGraphicsTool* Tool, bool Pixels) {
    if (Pixels && !MakeCopies())
        return false;
    if (FInOperation)
        EndOperation(this);
    FDirtyRect = TKvRect{};
    FOperationTool = Tool;
    FInOperation = true;
    return true;
}

void TKvGraphicsDocument::EndOperation(const void* Sender) {
    FInOperation = false;
    if (Sender == this && FOperationTool)
        FOperationTool->FinishOperation();
    FDirtyRect = TKvRect{};
}

void TKvGraphicsDocument::ResetOperation() {
    FInOperation = false;
    FOperationTool = nullptr;
    FDirtyRect = TKvRect{};
}

void TKvGraphicsDocument::AddDirtyRect(const TKvRect& Rect, bool Reset) {
    FDirtyRect = Reset || FDirtyRect.IsEmpty() ? Rect : UnionRect(FDirtyRect, Rect);
    InvalidatePictureRect(Rect);
}

void TKvGraphicsDocument::InvalidatePictureRect(const TKvRect& Rect) {
    if (IKvDocumentView* view = View())
        view->InvalidateDeviceRect(GrowRect(view->LogicalToDeviceRect(Rect), 1));
}

void TKvGraphicsDocument::ResetBackup() {
    if (FCopiesPending)
        return; // the picture is its own backup
    TKvPixelBuffer backup;
    backup.Allocate(KvPixelFormat24, GetBoundsRect());
    InstallBackup(backup);
}

void TKvGraphicsDocument::UpdateBackup(const TKvRect& Rect) {
    if (FCopiesPending)
        return; // the picture is its own backup
    const TKvPixels image = ImagePixels();
    if (FBackup.GetBounds() == image.GetBounds() && FBackup.PixelFormat == image.PixelFormat) {
        const TKvRect r = IntersectRect(Rect, image.GetBounds());
        // The backup's pages are a snapshot's until written: a large rectangle
        // of whole lines gets its own pages in one call, not a fault a page.
        const auto rowBytes = static_cast<std::size_t>(r.Width()) * FBackup.PixelSize;
        const auto line = static_cast<std::size_t>(FBackup.LineSize);
        if (!r.IsEmpty() && 2 * rowBytes >= line &&
            rowBytes * static_cast<std::size_t>(r.Height()) >= (std::size_t{4} << 20))
            KvPrepareToWrite(FBackup.PixelAt(r.Left, r.Top),
                             line * static_cast<std::size_t>(r.Height() - 1) + rowBytes);
        FBackup.CopyRect(r.Left, r.Top, r, image);
    } else {
        ResetBackup();
    }
}

bool TKvGraphicsDocument::CommitOperation(IKvGraphicsTool* Tool) {
    const TKvRect rect = IntersectRect(FDirtyRect, GetBoundsRect());
    if (rect.IsEmpty() || FCopiesPending)
        return false; // nothing changed, or nothing was opened to change it
    History().Add(std::make_unique<TKvGraphicsCommandState>(Tool, rect, *this));
    UpdateBackup(rect);
    return true;
}

void TKvGraphicsDocument::RevertOperation() {
    if (!FInOperation)
        return;
    TKvPixels image = ImagePixels();
    image.CopyFrom(FBackup);
    InvalidatePictureRect(GetBoundsRect());
    ResetOperation();
}

// ---------------------------------------------------------------------------
// Undo and redo.

void TKvGraphicsDocument::UndoStep() {
    if (!CanUndo())
        return;
    do {
        RepeatStep = false;
        NotifyBeforeUndo();
        History().Undo();
        NotifyAfterUndo();
    } while (RepeatStep && CanUndo());
    RepeatStep = false;
}

void TKvGraphicsDocument::RedoStep() {
    if (!CanRedo())
        return;
    do {
        RepeatStep = false;
        NotifyBeforeRedo();
        History().Redo();
        NotifyAfterRedo();
    } while (RepeatStep && CanRedo());
    RepeatStep = false;
}

// ---------------------------------------------------------------------------
// Whole-picture operations.

namespace {

// The four turns and flips, in the order of TKvTurn: what each does to the pictures, its inverse,
// what it tells the lossless object, and where it moves the crop rectangle of a W x H picture.
struct TTurn {
    bool (TKvLTBitmap::*Turn)();
    bool (TKvLTBitmap::*Inverse)();
    void (TKvJpegTransform::*Jpeg)();
    TKvRect (*MapCrop)(const TKvRect& C, int32_t W, int32_t H);
    bool Quarter; // width and height change places
};

const TTurn Turns[] = {
    {&TKvLTBitmap::RotateLeft, &TKvLTBitmap::RotateRight, &TKvJpegTransform::RotateLeft,
     [](const TKvRect& C, int32_t W, int32_t) {
         return TKvRect{C.Top, W - C.Right, C.Bottom, W - C.Left};
     },
     true},
    {&TKvLTBitmap::RotateRight, &TKvLTBitmap::RotateLeft, &TKvJpegTransform::RotateRight,
     [](const TKvRect& C, int32_t, int32_t H) {
         return TKvRect{H - C.Bottom, C.Left, H - C.Top, C.Right};
     },
     true},
    {&TKvLTBitmap::FlipHorizontal, &TKvLTBitmap::FlipHorizontal, &TKvJpegTransform::FlipHorizontal,
     [](const TKvRect& C, int32_t W, int32_t) {
         return TKvRect{W - C.Right, C.Top, W - C.Left, C.Bottom};
     },
     false},
    {&TKvLTBitmap::FlipVertical, &TKvLTBitmap::FlipVertical, &TKvJpegTransform::FlipVertical,
     [](const TKvRect& C, int32_t, int32_t H) {
         return TKvRect{C.Left, H - C.Bottom, C.Right, H - C.Top};
     },
     false},
};

} // namespace

bool TKvGraphicsDocument::AllocateBackup(TKvPixelBuffer& Buffer, int32_t Width, int32_t Height) {
    try {
        Buffer.Allocate(KvPixelFormat24, TKvRect{0, 0, Width, Height});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void TKvGraphicsDocument::InstallBackup(TKvPixelBuffer& Buffer, const TKvPixelSnapshot* Snapshot) {
    // A snapshot of the picture costs less than a copy into fresh memory (and
    // may serve the original too); the buffer made beforehand is the fallback.
    const TKvPixels image = ImagePixels();
    TKvPixelSnapshot own;
    if (!Snapshot || Snapshot->Empty()) {
        own.Assign(image);
        Snapshot = &own;
    }
    TKvPixelBuffer shared;
    if (shared.ShareSnapshot(image.PixelFormat, image.GetBounds(), *Snapshot)) {
        FBackup = std::move(shared);
        return;
    }
    Buffer.CopyFrom(image);
    FBackup = std::move(Buffer);
}

bool TKvGraphicsDocument::OriginalIsImage() const {
    if (FCopiesPending)
        return true;
    const TKvLTBitmap::THandle& a = FImage->Handle();
    const TKvLTBitmap::THandle& b = FOriginalImage->Handle();
    if (!a.Bits || !b.Bits || a.Width != b.Width || a.Height != b.Height ||
        a.BitsPerPixel != b.BitsPerPixel || a.Size != b.Size)
        return false;
    // A large picture is compared in two halves at once.
    const int threads = KvWorkerCount(static_cast<int64_t>(a.Size), int64_t{8} << 20, 2);
    const std::size_t half = threads > 1 ? a.Size / 2 : a.Size;
    bool equal[2] = {true, true};
    KvRunShares(threads, [&](int Share) {
        const std::size_t from = Share == 0 ? 0 : half, to = Share == 0 ? half : a.Size;
        KvPrepareToRead(a.Bits + from, to - from);
        KvPrepareToRead(b.Bits + from, to - from);
        equal[Share] = std::memcmp(a.Bits + from, b.Bits + from, to - from) == 0;
    });
    return equal[0] && equal[1];
}

bool TKvGraphicsDocument::Turn(TKvTurn Kind) {
    const TTurn& turn = Turns[static_cast<int>(Kind)];
    const int32_t w = Width(), h = Height();
    if (FCopiesPending && w > 0) {
        // The original and the backup are the picture: they turn with it.
        if (!FImage->Transform(Kind))
            return false;
        if (HasCropRect())
            FCropRect = turn.MapCrop(FCropRect, w, h);
        if (FJpegTransform->HoldsImage())
            ((*FJpegTransform).*turn.Jpeg)();
        Refresh();
        return true;
    }
    TKvPixelBuffer backup;
    if (w < 1 || !AllocateBackup(backup, turn.Quarter ? h : w, turn.Quarter ? w : h))
        return false;
    // An original that still equals the picture is not turned again: it
    // becomes a copy of the turned picture, sharing its snapshot with the backup.
    const bool twins = OriginalIsImage();
    // The original and the backup share a snapshot of the turned picture.
    TKvPixelSnapshot snapshot;
    if (!FImage->Transform(Kind, &snapshot))
        return false;
    if (snapshot.Empty())
        snapshot.Assign(ImagePixels());
    if (FOriginalImage->Width() > 0) {
        const TKvPixels image = ImagePixels();
        const bool shared = twins && (FOriginalImage->ShareSnapshot(image.Width, image.Height,
                                                                    image.PixelFormat, snapshot) ||
                                      FOriginalImage->Assign(image));
        if (!shared && !((*FOriginalImage).*turn.Turn)()) {
            ((*FImage).*turn.Inverse)(); // the two pictures never disagree
            return false;
        }
    }
    if (HasCropRect())
        FCropRect = turn.MapCrop(FCropRect, w, h);
    InstallBackup(backup, &snapshot);
    if (FJpegTransform->HoldsImage())
        ((*FJpegTransform).*turn.Jpeg)();
    Refresh();
    return true;
}

bool TKvGraphicsDocument::RotateLeft() {
    return Turn(TKvTurn::Left);
}
bool TKvGraphicsDocument::RotateRight() {
    return Turn(TKvTurn::Right);
}
bool TKvGraphicsDocument::FlipHorizontal() {
    return Turn(TKvTurn::Horizontal);
}
bool TKvGraphicsDocument::FlipVertical() {
    return Turn(TKvTurn::Vertical);
}

void TKvGraphicsDocument::ReplaceImages(std::unique_ptr<TKvLTBitmap> Image,
                                        std::unique_ptr<TKvLTBitmap> Original, bool Twins,
                                        TKvPixelBuffer& Buffer, TKvReplacedImages* Replaced,
                                        TKvPixelSnapshot&& Snapshot) {
    std::swap(FImage, Image);
    // The new picture's snapshot (made here when not given) serves the backup
    // and, for twins, the original; should none be had, InstallBackup copies.
    TKvPixelSnapshot snapshot = std::move(Snapshot);
    const TKvPixels image = ImagePixels();
    if (Twins) {
        try {
            auto copy = std::make_unique<TKvLTBitmap>();
            const bool shared =
                (!snapshot.Empty() || snapshot.Assign(image)) &&
                copy->ShareSnapshot(image.Width, image.Height, image.PixelFormat, snapshot);
            if (shared || copy->Assign(image))
                Original = std::move(copy);
        } catch (const std::bad_alloc&) {
            // The original keeps its size, which the document allows.
        }
    }
    if (Original)
        std::swap(FOriginalImage, Original);
    if (Replaced) {
        Replaced->Image = std::move(Image);
        Replaced->Original = std::move(Original);
    }
    InstallBackup(Buffer, &snapshot);
}

bool TKvGraphicsDocument::Crop(const TKvRect& Rect, TKvReplacedImages* Replaced) {
    const TKvRect r = IntersectRect(Rect, GetBoundsRect());
    TKvPixelBuffer backup;
    // The pictures replaced go to Replaced: the original must be one of its own.
    if (r.IsEmpty() || !MakeCopies() || !AllocateBackup(backup, r.Width(), r.Height()))
        return false;
    const bool twins = OriginalIsImage();
    auto cropped = [](const TKvLTBitmap& Source, const TKvRect& R) {
        std::unique_ptr<TKvLTBitmap> copy;
        try {
            copy = std::make_unique<TKvLTBitmap>();
        } catch (const std::bad_alloc&) {
            return copy;
        }
        if (!copy->SetSize(R.Width(), R.Height(), KvPixelFormat24))
            return std::unique_ptr<TKvLTBitmap>();
        PixelsOf(*copy).CopyRect(0, 0, R, PixelsOf(Source));
        return copy;
    };
    std::unique_ptr<TKvLTBitmap> image = cropped(*FImage, r);
    if (!image)
        return false;
    // Should the original's crop fail for want of memory, it keeps its size,
    // as after a resize that leaves it alone; its pixels then stay at their
    // coordinates.
    std::unique_ptr<TKvLTBitmap> original;
    const TKvRect originalRect = IntersectRect(r, FOriginalImage->GetBoundsRect());
    if (!twins && !originalRect.IsEmpty())
        original = cropped(*FOriginalImage, originalRect);
    ClearCropRect();
    ReplaceImages(std::move(image), std::move(original), twins, backup, Replaced);
    // The exact rectangle: the lossless object re-encodes what an unaligned
    // crop moves, so the saved file shows exactly this picture.
    if (FJpegTransform->HoldsImage())
        FJpegTransform->SetRect(r.Left, r.Top, r.Right, r.Bottom);
    Refresh();
    return true;
}

namespace {

// A new picture of Width x Height holding Rect of Source resampled with the
// Lanczos filter (taps beyond Rect fall on its edge pixels, as if Source had
// been cropped to it first); null when the memory cannot be had. With
// Snapshot, a snapshot of the new picture is made as well (the backup and a
// twin original share it without another copy); should none be had, Snapshot
// stays empty.
std::unique_ptr<TKvLTBitmap> ResampledCopy(const TKvLTBitmap& Source, const TKvRect& Rect,
                                           int32_t Width, int32_t Height,
                                           TKvPixelSnapshot* Snapshot = nullptr) {
    std::unique_ptr<TKvLTBitmap> copy;
    try {
        copy = std::make_unique<TKvLTBitmap>();
    } catch (const std::bad_alloc&) {
        return copy;
    }
    if (!copy->SetSize(Width, Height, KvPixelFormat24))
        return nullptr;
    const TKvRect target{0, 0, Width, Height};
    ResamplePixels(PixelsOf(*copy), target, target, PixelsOf(Source), Rect, TLanczosResampler());
    // Written by the system from the picture's (huge) pages: cheaper than
    // writing the snapshot's small pages here.
    if (Snapshot && !Snapshot->Assign(PixelsOf(*copy)))
        Snapshot->Close();
    return copy;
}

} // namespace

bool TKvGraphicsDocument::Resize(int Width, int Height, bool ScaleCropRect, bool ResizeOriginal,
                                 TKvReplacedImages* Replaced) {
    if (Width < 1 || Height < 1 || this->Width() < 1)
        return false;
    // A crop rectangle away from the top left is applied in the same pass:
    // the source is that rectangle, and nothing changes should memory lack.
    const bool cropFirst = HasCropRect() && (FCropRect.Left > 0 || FCropRect.Top > 0);
    const TKvRect source = cropFirst ? IntersectRect(FCropRect, GetBoundsRect()) : GetBoundsRect();
    const int32_t w = source.Width(), h = source.Height();
    TKvPixelBuffer backup;
    if (source.IsEmpty() || !MakeCopies() || !AllocateBackup(backup, Width, Height))
        return false;
    const bool twins = ResizeOriginal && OriginalIsImage();
    TKvPixelSnapshot snapshot;
    std::unique_ptr<TKvLTBitmap> image = ResampledCopy(*FImage, source, Width, Height, &snapshot);
    if (!image)
        return false;
    // The original may differ in size from the picture (an earlier resize left
    // it alone): it is resized in proportion. Should that fail for want of
    // memory, it keeps its size, which the document allows.
    std::unique_ptr<TKvLTBitmap> original;
    if (ResizeOriginal && !twins && FOriginalImage->Width() > 0) {
        const TKvRect originalSource = cropFirst
                                           ? IntersectRect(source, FOriginalImage->GetBoundsRect())
                                           : FOriginalImage->GetBoundsRect();
        int32_t ow = Width, oh = Height;
        if (originalSource.Width() != w || originalSource.Height() != h) {
            ow = std::max(1, RoundHalfEven(double(originalSource.Width()) * Width / w));
            oh = std::max(1, RoundHalfEven(double(originalSource.Height()) * Height / h));
        }
        if (!originalSource.IsEmpty())
            original = ResampledCopy(*FOriginalImage, originalSource, ow, oh);
    }
    if (cropFirst)
        ClearCropRect(); // applied: nothing is left pending
    if (ScaleCropRect && HasCropRect()) {
        const TKvRect c = FCropRect;
        auto up = [](int64_t V, int64_t N, int64_t D) {
            return static_cast<int32_t>(std::ceil(static_cast<double>(V * N) / D));
        };
        auto down = [](int64_t V, int64_t N, int64_t D) {
            return static_cast<int32_t>(std::floor(static_cast<double>(V * N) / D));
        };
        FCropRect = TKvRect{up(c.Left, Width, w), up(c.Top, Height, h), down(c.Right, Width, w),
                            down(c.Bottom, Height, h)};
    }
    ReplaceImages(std::move(image), std::move(original), twins, backup, Replaced,
                  std::move(snapshot));
    if (FJpegTransform->HoldsImage())
        FJpegTransform->SetRect(0, 0, Width, Height);
    Refresh();
    return true;
}

bool TKvGraphicsDocument::RestoreImages(TKvReplacedImages& Images) {
    TKvPixelBuffer backup;
    if (Images.Empty() || !MakeCopies() ||
        !AllocateBackup(backup, Images.Image->Width(), Images.Image->Height()))
        return false;
    ReplaceImages(std::move(Images.Image), std::move(Images.Original), false, backup, nullptr);
    Refresh();
    return true;
}

bool TKvGraphicsDocument::SetImages(const TKvPixels& Pixels, const TKvPixels* OriginalPixels) {
    // Without new original pixels the original stays the picture as it is now.
    if (!OriginalPixels && !MakeCopies())
        return false;
    auto image = std::make_unique<TKvLTBitmap>();
    auto original = std::make_unique<TKvLTBitmap>();
    TKvPixelBuffer backup;
    if (!image->Assign(Pixels) || (OriginalPixels && !original->Assign(*OriginalPixels)) ||
        !AllocateBackup(backup, image->Width(), image->Height()))
        return false;
    FImage = std::move(image);
    if (OriginalPixels)
        FOriginalImage = std::move(original);
    FCopiesPending = false;
    InstallBackup(backup);
    Refresh();
    return true;
}

void TKvGraphicsDocument::GetImages(TKvPixelBuffer* Pixels, TKvPixelBuffer* OriginalPixels) const {
    if (Pixels)
        FImage->CopyToBuffer(*Pixels);
    if (OriginalPixels)
        (FCopiesPending ? *FImage : *FOriginalImage).CopyToBuffer(*OriginalPixels);
}

std::unique_ptr<TKvLTBitmap> TKvGraphicsDocument::ScaledCopy(int MaxSize) const {
    int32_t w = 0, h = 0;
    if (MaxSize < 1 || !FitProportional(Width(), Height(), MaxSize, MaxSize, w, h))
        return nullptr;
    return ResampledCopy(*FImage, GetBoundsRect(), w, h);
}

TKvRect TKvGraphicsDocument::GetCropRect() const {
    return HasCropRect() ? FCropRect : GetBoundsRect();
}

void TKvGraphicsDocument::SetCropRect(const TKvRect& Rect) {
    const TKvRect whole = GetBoundsRect();
    FCropRect = IntersectRect(Rect, whole);
    if (FCropRect == whole)
        FCropRect = TKvRect{};
}

void TKvGraphicsDocument::Refresh() {
    if (IKvDocumentView* view = View())
        view->PictureBoundsChanged(GetBoundsRect());
    if (IKvGraphicsDocumentHost* host = GraphicsHost())
        host->ShowPictureSize(Width(), Height());
}

// ---------------------------------------------------------------------------
// Notifications.

template <class F>
void TKvGraphicsDocument::ForEachTool(F&& Call) {
    if (IKvGraphicsDocumentHost* host = GraphicsHost())
        for (IKvGraphicsTool* tool : host->GraphicsTools())
            if (tool)
                Call(*tool);
}

void TKvGraphicsDocument::AfterOpen() {
    ForEachTool([this](IKvGraphicsTool& T) { T.DocumentOpened(*this); });
}

void TKvGraphicsDocument::BeforeClose() {
    ForEachTool([this](IKvGraphicsTool& T) { T.DocumentClosing(*this); });
}

void TKvGraphicsDocument::BeforeSave() {
    // An open operation is ended (its tool commits it) before the picture is
    // written: the file holds only what the history holds, and the picture is
    // not marked saved while an uncommitted change sits in it.
    if (FInOperation)
        EndOperation(this);
    ForEachTool([this](IKvGraphicsTool& T) { T.DocumentSaving(*this); });
}

void TKvGraphicsDocument::NotifyStateChanged(IKvGraphicsTool* Tool, const TKvRect& Rect) {
    ForEachTool([&](IKvGraphicsTool& T) { T.StateChanged(*this, Tool, Rect); });
}

void TKvGraphicsDocument::NotifyBeforeUndo() {
    TKvCommandState* state = History().LastUndoState();
    ForEachTool([state](IKvGraphicsTool& T) { T.BeforeUndo(state); });
}

void TKvGraphicsDocument::NotifyAfterUndo() {
    TKvCommandState* state = History().LastUndoState();
    ForEachTool([state](IKvGraphicsTool& T) { T.AfterUndo(state); });
}

void TKvGraphicsDocument::NotifyBeforeRedo() {
    TKvCommandState* state = History().NextRedoState();
    ForEachTool([state](IKvGraphicsTool& T) { T.BeforeRedo(state); });
}

void TKvGraphicsDocument::NotifyAfterRedo() {
    TKvCommandState* state = History().NextRedoState();
    ForEachTool([state](IKvGraphicsTool& T) { T.AfterRedo(state); });
}

// ---------------------------------------------------------------------------
// Records.

TKvCustomGraphicsCommandState::TKvCustomGraphicsCommandState(IKvGraphicsTool* Tool,
                                                             const TKvRect& Rect,
                                                             TKvGraphicsDocument& Document)
    : Tool(Tool), Document(Document), Rect(Rect) {
    Document.NotifyStateChanged(Tool, Rect);
}

void TKvCustomGraphicsCommandState::Undo() {
    Document.NotifyStateChanged(Tool, Rect);
}
void TKvCustomGraphicsCommandState::Redo() {
    Document.NotifyStateChanged(Tool, Rect);
}

TKvGraphicsCommandState::TKvGraphicsCommandState(IKvGraphicsTool* Tool, const TKvRect& Rect,
                                                 TKvGraphicsDocument& Document)
    : TKvCustomGraphicsCommandState(Tool, Rect, Document), FBefore(KvPixelFormat24, Rect),
      FAfter(KvPixelFormat24, Rect) {
    FBefore.CopyFrom(Document.Backup());
    FAfter.CopyFrom(Document.ImagePixels());
}

void TKvGraphicsCommandState::Apply(const TKvPixelBuffer& Pixels) {
    TKvPixels image = Document.ImagePixels();
    image.CopyFrom(Pixels);
    Document.InvalidatePictureRect(Pixels.GetBounds());
    // Backup equals the picture outside the record's rectangle: only that
    // rectangle needs copying.
    Document.UpdateBackup(Pixels.GetBounds());
}

void TKvGraphicsCommandState::Undo() {
    Apply(FBefore);
    TKvCustomGraphicsCommandState::Undo();
}

void TKvGraphicsCommandState::Redo() {
    Apply(FAfter);
    TKvCustomGraphicsCommandState::Redo();
}
