/*
 * Reads and writes picture documents, and lists the picture formats for the open and save dialogs,
 * with file descriptions and thumbnails for their preview. Load accepts only a non-empty regular
 * file and tries the exchange reader first. It then tries the lossless JPEG object, and falls back
 * to the image services for anything that object rejects, turning the pixels upright and copying
 * the picture's items into the document's properties. Save chooses an encoder, finishes pending
 * tool work, then writes through the lossless object, the exchange writer or an image services
 * encoder. KVI bytes are a JPEG whose first 16 bytes are inverted: this is undone in memory on
 * reading and applied just before writing. FError is cleared at the start of each Load and Save
 * and set by whichever step fails.
 */
#include "image/KvGraphicsFormats.h"

#include "bridge/PhotoshopDataInfo.h"
#include "editor/KvGraphicsDocument.h"
#include "foundation/KvLocalizer.h"
#include "foundation/KvProperties.h"
#include "foundation/KvSystem.h"
#include "image/KvColorManagement.h"
#include "image/KvGPUtils.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One row per format, in dialog order. Items indexes it and GetOpenFormats joins its masks, so a
// row added here appears in both dialogs and in the All Supported Images filter.
const TKvFileFormatInfo FormatTable[] = {
    {KvFormatJpeg, "JPEG", "*.jpg;*.jpeg;*.jpe;*.jfif", ".jpg"},
    {KvFormatTiff, "TIFF", "*.tif;*.tiff", ".tif"},
    {KvFormatPng, "PNG", "*.png", ".png"},
    {KvFormatBmp, "BMP", "*.bmp;*.rle;*.dib", ".bmp"},
    {KvFormatKvi, "KVI", "*.kvi", ".kvi"},
};
constexpr int FormatCount = static_cast<int>(std::size(FormatTable));

// Shows the hourglass for its lifetime.
class TBusy {
public:
    explicit TBusy(IKvFormatsUI* UI) : FUI(UI) {
        if (FUI)
            FUI->BeginBusy();
    }
    ~TBusy() {
        if (FUI)
            FUI->EndBusy();
    }
    // Copying is deleted so that each BeginBusy is matched by one EndBusy, run by the destructor
    // on every return or exception.
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    IKvFormatsUI* FUI;
};

// Reads a whole regular file; false with Error otherwise.
bool ReadWholeFile(const std::string& FileName, std::vector<uint8_t>& Bytes, std::string& Error) {
    // Opened without blocking so a named pipe does not wait for a writer; fstat then refuses
    // anything that is not a regular file.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Error = FileName + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        try {
            // Sized from st_size up front; an allocation failure becomes a false answer rather
            // than an exception.
            Bytes.resize(static_cast<std::size_t>(info.st_size));
        } catch (const std::exception&) {
            ok = false;
        }
    }
    // Loops because read may return fewer bytes than asked. EINTR retries, while an error or an
    // early end of file (0 bytes, as from a file that shrank) fails the whole read.
    std::size_t done = 0;
    while (ok && done < Bytes.size()) {
        const ssize_t n = ::read(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Every failure after the open shares this message; the errno text is given only when open
    // itself fails.
    if (!ok)
        Error = FileName + ": cannot be read";
    return ok;
}

// Reads the first 16 bytes of a file when it has more than 16; false otherwise
// (a file that cannot be opened or read counts as not scrambled).
bool ReadHead(const std::string& FileName, uint8_t* Head) {
    // Not blocking: a named pipe must not wait for a writer.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    // The bound st_size > 16 matches RestoreKviHead, which needs more than the head. pread reads
    // at offset 0 without using the file position.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 16 &&
              ::pread(fd, Head, 16, 0) == 16;
    ::close(fd);
    return ok;
}

// Scrambling and restoring are the same operation, since inverting every bit twice gives the bytes
// back.
void InvertHead(uint8_t* Head) {
    for (int i = 0; i < 16; ++i)
        Head[i] = static_cast<uint8_t>(~Head[i]);
}

// Reads a KVI file into Bytes with its head restored: a file longer than 16
// bytes whose first 16, inverted, are a JPEG head. False (Bytes empty) for any
// other file, and for a file that cannot be read.
bool ReadKviFile(const std::string& FileName, std::vector<uint8_t>& Bytes) {
    // Cleared first so Bytes is empty on every false answer.
    Bytes.clear();
    uint8_t head[16];
    // Only 16 bytes are read before deciding, so a plain JPEG or any other file costs a small
    // read, not a full one. A plain JPEG's own head, inverted, starts with 00 and fails
    // LooksLikeJpegHead.
    if (!ReadHead(FileName, head))
        return false;
    InvertHead(head);
    std::string error;
    // RestoreKviHead checks the head again on the bytes actually read, so the whole file must
    // still begin with the scrambled head.
    if (!LooksLikeJpegHead(head) || !ReadWholeFile(FileName, Bytes, error) ||
        !RestoreKviHead(Bytes)) {
        Bytes.clear();
        return false;
    }
    return true;
}

// Opens a picture file through the image services (header and metadata; the
// pixels are decoded on request), a KVI file restored in memory.
std::unique_ptr<TKvGPBitmap> OpenPictureFile(const std::string& FileName, std::string& Error) {
    std::vector<uint8_t> bytes;
    // For a file that is not KVI this costs only the 16-byte read, and the image services then
    // open the file by name.
    if (ReadKviFile(FileName, bytes))
        return TKvGPBitmap::FromMemory(bytes, false, Error);
    return TKvGPBitmap::FromFile(FileName, false, Error);
}

// The text of an ASCII item, without its terminating zeros.
std::string ItemText(const TKvGPBitmap& Picture, uint32_t Id) {
    // A missing or zero-sized item gives an empty string. The text is cut at its first zero, so
    // "ABC\0\0" gives "ABC".
    const TKvPropertyItem* item = Picture.GetPropertyItem(Id);
    if (!item || item->Size == 0)
        return {};
    std::string text(static_cast<const char*>(item->Data), item->Size);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// A new all-zero bitmap of the size; null on failure.
std::unique_ptr<TKvLTBitmap> NewBitmap(int Width, int Height) {
    // A null answer is what the loaders turn into a memory message or a fallback.
    auto bitmap = std::make_unique<TKvLTBitmap>();
    if (!bitmap->SetSize(Width, Height, KvPixelFormat24))
        return nullptr;
    return bitmap;
}

// Turns a lossless object upright by an EXIF orientation: at most two steps
// each (5, the transpose, is a right turn then a mirror; 7, the transverse, a
// right turn then a flip).
void TurnUpright(TKvJpegTransform& Jpeg, int Orientation) {
    using TStep = void (TKvJpegTransform::*)();
    // Indexed by orientation: row 0 is unused and row 1, already upright, is empty. For example, 6
    // is one right turn, and 3 is a horizontal and a vertical flip, which together make a half
    // turn.
    static const TStep Steps[9][2] = {
        {},
        {},
        {&TKvJpegTransform::FlipHorizontal, nullptr},
        {&TKvJpegTransform::FlipHorizontal, &TKvJpegTransform::FlipVertical},
        {&TKvJpegTransform::FlipVertical, nullptr},
        {&TKvJpegTransform::RotateRight, &TKvJpegTransform::FlipHorizontal},
        {&TKvJpegTransform::RotateRight, nullptr},
        {&TKvJpegTransform::RotateRight, &TKvJpegTransform::FlipVertical},
        {&TKvJpegTransform::RotateLeft, nullptr},
    };
    // Any value outside 1-8, such as 0 or 9, leaves the object as it is.
    if (Orientation < 1 || Orientation > 8)
        return;
    // A null entry ends a row. Steps run in row order, which matters for 5 and 7 because a turn
    // and a mirror do not commute.
    for (TStep step : Steps[Orientation])
        if (step)
            (Jpeg.*step)();
}

// Names only the formats the description shows; any other raw format gets null, and its Format
// line is left out.
const char* FormatName(TKvImageFormat Format) {
    switch (Format) {
    case TKvImageFormat::Bmp:
        return "BMP";
    case TKvImageFormat::Jpeg:
        return "JPEG";
    case TKvImageFormat::Png:
        return "PNG";
    case TKvImageFormat::Tiff:
        return "TIFF";
    default:
        return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Helpers.

bool LooksLikeJpegHead(const uint8_t* Head) {
    return Head[0] == 0xFF && Head[1] == 0xD8 && Head[2] == 0xFF &&
           (Head[8] == 'I' || Head[8] == 'i') && (Head[9] == 'F' || Head[9] == 'f');
}

bool RestoreKviHead(std::vector<uint8_t>& Bytes) {
    // The head alone is no picture. ScrambleKviHead uses the same bound, so each function accepts
    // what the other produces.
    if (Bytes.size() <= 16)
        return false;
    uint8_t head[16];
    // Inverted on a copy first, so Bytes stays unchanged when the result is not a JPEG head.
    std::memcpy(head, Bytes.data(), 16);
    InvertHead(head);
    if (!LooksLikeJpegHead(head))
        return false;
    std::memcpy(Bytes.data(), head, 16);
    return true;
}

bool ScrambleKviHead(std::vector<uint8_t>& Bytes) {
    // Bytes that do not start with a JPEG head are left exactly as they are.
    if (Bytes.size() <= 16 || !LooksLikeJpegHead(Bytes.data()))
        return false;
    InvertHead(Bytes.data());
    return true;
}

void ReadPropertiesFromPicture(TKvGraphicsDocumentProperties& Properties,
                               const TKvGPBitmap& Picture) {
    // Cleared first so no item of an earlier picture survives; items are then copied in the
    // picture's order.
    Properties.Clear();
    const TKvCustomProperties& items = Picture.PropertyItems();
    for (int i = 0; i < items.Count(); ++i) {
        const TKvPropertyItem* item = items.Items(i);
        Properties.SetValue(item->Id, item->TypeCode, item->Data, item->Size);
    }
    // Rounded to the nearest whole value: 71.5 becomes 72 and 299.4 becomes 299.
    Properties.XResolution = static_cast<int32_t>(std::lround(Picture.HorizontalResolution()));
    Properties.YResolution = static_cast<int32_t>(std::lround(Picture.VerticalResolution()));
}

void WritePropertiesToPicture(const TKvGraphicsDocumentProperties& Properties,
                              TKvGPBitmap& Picture) {
    for (int i = 0; i < Properties.Count(); ++i) {
        const TKvPropertyItem* item = Properties.Items(i);
        // TypeCode is narrowed to the 16 bits the image services take.
        Picture.SetPropertyItem(item->Id, static_cast<uint16_t>(item->TypeCode), item->Data,
                                item->Size);
    }
}

// ---------------------------------------------------------------------------
// The format table.

int TKvGraphicsFormats::Count() const {
    return FormatCount;
}

const TKvFileFormatInfo* TKvGraphicsFormats::Items(int Index) const {
    // Out-of-range indexes, negative ones too, give null.
    return Index >= 0 && Index < FormatCount ? &FormatTable[Index] : nullptr;
}

void TKvGraphicsFormats::GetSaveFormats(TKvFileFormatArray& Formats) const {
    // Replaces whatever Formats held with the five rows.
    Formats.assign(std::begin(FormatTable), std::end(FormatTable));
}

void TKvGraphicsFormats::GetOpenFormats(TKvFileFormatArray& Formats) const {
    GetSaveFormats(Formats);
    // Joined with ';' and no leading separator, giving
    // "*.jpg;*.jpeg;*.jpe;*.jfif;*.tif;*.tiff;..." through "*.kvi".
    std::string masks;
    for (const TKvFileFormatInfo& format : FormatTable)
        masks += (masks.empty() ? "" : ";") + format.Masks;
    // Both extra rows carry format number 0 and no default extension; they come after the five
    // rows, at indexes 5 and 6.
    Formats.push_back({KvFormatJpeg, LocalText(146, "All Supported Images"), masks, ""});
    Formats.push_back({KvFormatJpeg, LocalText(147, "All Files"), "*.*", ""});
}

bool TKvGraphicsFormats::GetFileInfo(const std::string& FileName,
                                     std::unique_ptr<TKvFileInfo>& Info) {
    // Info is reset first so a false answer leaves it null. Only existence is checked here; the
    // constructor builds the description, which may be empty.
    Info.reset();
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0)
        return false;
    Info = std::make_unique<TKvGraphicsFileInfo>(FileName);
    return true;
}

bool TKvGraphicsFormats::GetThumbnail(const std::string& FileName, int Width, int Height,
                                      std::unique_ptr<TKvThumbnail>& Thumbnail) {
    Thumbnail.reset();
    std::string error;
    // A KVI file is restored in memory. The thumbnail's constructor turns the picture upright and
    // decodes at most KvPreviewPixelLimit pixels, and a thumbnail that is not Ready is dropped.
    std::unique_ptr<TKvGPBitmap> picture = OpenPictureFile(FileName, error);
    if (!picture)
        return false;
    auto thumbnail =
        std::make_unique<TKvGraphicsThumbnail>(*picture, Width, Height, KvPreviewPixelLimit);
    if (!thumbnail->Ready())
        return false;
    Thumbnail = std::move(thumbnail);
    return true;
}

// ---------------------------------------------------------------------------
// Loading.

bool TKvGraphicsFormats::Load(TKvDocument& Document, const std::string& FileName, int32_t& Format) {
    // Cleared so that an empty FError after LoadExchange means "not an exchange file" rather than
    // a stale message.
    FError.clear();
    auto* document = dynamic_cast<TKvGraphicsDocument*>(&Document);
    if (!document) {
        FError = "not a picture document";
        return false;
    }
    // Only regular files are pictures; asking first keeps a named pipe or a
    // device from being opened (and waited on) by any reader.
    struct stat info {};
    if (stat(FileName.c_str(), &info) != 0) {
        FError = FileName + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        FError = FileName + ": not a file";
        return false;
    }
    // An empty file gets its own message instead of whatever a decoder would report.
    if (info.st_size == 0) {
        FError = FileName + ": " + LocalText(3141, "The file is empty");
        return false;
    }
    // Made after the cheap checks, so a refused name never shows the hourglass; it lasts until
    // Load returns, exceptions included.
    TBusy busy(FUI);
    try {
        // False with FError empty means the file was not an exchange file, and the picture readers
        // get it. False with FError set stops here.
        if (LoadExchange(*document, FileName)) {
            Format = KvFormatExchange;
            return true;
        }
        if (!FError.empty())
            return false;
        return LoadPicture(*document, FileName, Format);
    } catch (const std::bad_alloc&) {
        FError = FileName + ": not enough memory for the picture";
        return false;
    }
}

bool TKvGraphicsFormats::LoadExchange(TKvGraphicsDocument& Document, const std::string& FileName) {
    std::unique_ptr<TKvLTBitmap> image;
    std::vector<uint8_t> exif;
    // The reader calls the lambda with the header's size. The lambda allocates the bitmap and
    // answers its pixel address and line size, so the reader writes straight into it; an empty
    // answer signals a failed allocation.
    const TExchangeResult result = ReadExchangeFile(
        FileName,
        [&image](int32_t Width, int32_t Height) -> TExchangePixels {
            image = NewBitmap(Width, Height);
            if (!image)
                return {};
            const TKvPixels pixels = *image->Pixels();
            return {pixels.Bits, pixels.LineSize};
        },
        exif);
    // A file that begins as an exchange file but whose header lies is a
    // damaged exchange file, whatever else it might be read as.
    const char* damage = nullptr;
    // NotRGB, BadHeader and Truncated give a damaged-file message, and Refused a memory message.
    // Any other status falls through to the result and image checks.
    switch (result.Status) {
    case TExchangeStatus::NotRGB:
        damage = "its pixels are not RGB";
        break;
    case TExchangeStatus::BadHeader:
        damage = "its header describes no picture";
        break;
    case TExchangeStatus::Truncated:
        damage = "it is shorter than its header says";
        break;
    case TExchangeStatus::Refused:
        FError = FileName + ": not enough memory for the picture";
        return false;
    default:
        break;
    }
    if (damage) {
        FError =
            FileName + ": " + LocalText(3140, "The exchange file is damaged") + " (" + damage + ")";
        return false;
    }
    // Reached with FError still empty, which Load takes as "try the picture readers".
    if (!result || !image)
        return false;
    TKvGraphicsDocumentProperties properties;
    // MakeExifJpeg wraps the EXIF block into a small JPEG so the image services can parse its
    // items. If that fails, the document just gets no properties.
    if (!exif.empty()) {
        const std::vector<uint8_t> jpeg = MakeExifJpeg(exif.data(), exif.size());
        std::string error;
        if (auto picture = TKvGPBitmap::FromMemory(jpeg, false, error))
            ReadPropertiesFromPicture(properties, *picture);
    }
    // The document is changed only here, on success, so a failed load leaves it as it was.
    Document.AdoptPictures(std::move(image), nullptr);
    Document.Properties.Assign(&properties);
    return true;
}

bool TKvGraphicsFormats::LoadPicture(TKvGraphicsDocument& Document, const std::string& FileName,
                                     int32_t& Format) {
    // A KVI file is restored in memory; a plain file is read by the decoders.
    std::vector<uint8_t> bytes;
    // Read once: the same restored bytes feed both the lossless object and openPicture.
    const bool kvi = ReadKviFile(FileName, bytes);
    // The image services' message lands in FError and becomes LastError if the fallback fails too.
    auto openPicture = [&]() {
        return kvi ? TKvGPBitmap::FromMemory(bytes, false, FError)
                   : TKvGPBitmap::FromFile(FileName, false, FError);
    };

    std::unique_ptr<TKvLTBitmap> image;
    std::unique_ptr<TKvJpegTransform> jpeg = std::make_unique<TKvJpegTransform>();
    std::unique_ptr<TKvGPBitmap> picture;
    int32_t format = KvFormatJpeg;
    // The lossless object keeps the file's bytes and decodes them once.
    bool damaged = false;
    bool opened = false;
    try {
        opened = kvi ? jpeg->OpenBytes(bytes) : jpeg->Open(FileName);
    } catch (const std::exception&) {
        // After an exception, the load continues only if the object still holds an image.
        opened = jpeg->HoldsImage();
    }
    if (opened) {
        // Turned upright before the bitmap is made, so the bitmap is allocated at the size the
        // turned pixels need.
        TurnUpright(*jpeg, jpeg->Orientation());
        image = NewBitmap(jpeg->Width(), jpeg->Height());
        if (image) {
            const TKvPixels pixels = *image->Pixels();
            // A decode that ended early still succeeds but marks the document damaged. A failure
            // drops the bitmap, so the image services try the file instead.
            if (jpeg->CopyPixels(pixels.Bits, pixels.LineSize)) {
                damaged = jpeg->EndedEarly();
            } else {
                FError = FileName + ": " + jpeg->LastError();
                image.reset();
            }
        }
        // The metadata only: the picture's header and items, no pixels.
        if (image)
            picture = openPicture();
    }
    if (!image) {
        // The lossless object is released before the image services take over, and is still
        // adopted with the document below.
        jpeg->Release();
        picture = openPicture();
        if (!picture)
            return false;
        // Turned upright before the size is read, as on the lossless path.
        picture->RotateFlip(OrientationRotateFlip(picture->Orientation()));
        image = NewBitmap(picture->Width(), picture->Height());
        if (!image) {
            FError = FileName + ": not enough memory for the picture";
            return false;
        }
        if (!picture->ReadPixels(*image->Pixels(), FError))
            return false;
        damaged = picture->Damaged();
        // The decoder's raw format cast to a format number; for KVI, Format is set to 4 below
        // instead.
        format = static_cast<int32_t>(picture->RawFormat());
    }

    TKvGraphicsDocumentProperties properties;
    if (picture) {
        // The pixels are upright now: the orientation item says so.
        if (picture->GetPropertyItem(PropertyTagOrientation))
            picture->SetOrientation(1);
        ReadPropertiesFromPicture(properties, *picture);
    }
    // The picture is its own original and backup until it changes.
    Document.AdoptPictures(std::move(image), nullptr, std::move(jpeg));
    Document.Properties.Assign(&properties);
    Document.SetDamaged(damaged);
    // A KVI file reports 4 whichever path decoded it; otherwise Format is 0 from the lossless path
    // or the decoder's number.
    Format = kvi ? KvFormatKvi : format;
    return true;
}

// ---------------------------------------------------------------------------
// Saving.

bool TKvGraphicsFormats::Save(TKvDocument& Document, const std::string& FileName, int32_t Format) {
    FError.clear();
    auto* document = dynamic_cast<TKvGraphicsDocument*>(&Document);
    if (!document) {
        FError = "not a picture document";
        return false;
    }
    TBusy busy(FUI);
    try {
        return SaveDocument(*document, FileName, Format);
    } catch (const std::bad_alloc&) {
        FError = FileName + ": not enough memory to save the picture";
        return false;
    }
}

bool TKvGraphicsFormats::SaveDocument(TKvGraphicsDocument& Document, const std::string& FileName,
                                      int32_t Format) {
    // Lossless only for JPEG and KVI, and only while the document's lossless object holds an
    // image.
    const bool lossless =
        (Format == KvFormatJpeg || Format == KvFormatKvi) && Document.JpegTransform().HoldsImage();
    TKvImageFormat encoder = TKvImageFormat::Unknown;
    int quality = -1;
    // The encoder and quality are settled before anything else, so a cancelled dialog changes
    // nothing.
    if (!ChooseEncoder(Format, lossless, encoder, quality))
        return false;

    // Pending tool work is finished and recorded first.
    if (Document.InOperation())
        Document.EndOperation(&Document);
    // Read after EndOperation so the pixels include the finished tool work. An empty picture is
    // refused before any file is touched.
    const TKvPixels pixels = Document.ImagePixels();
    if (pixels.Width < 1 || pixels.Height < 1) {
        FError = "the picture is empty";
        return false;
    }

    // Order matters: lossless wins for JPEG and KVI, the exchange file has no encoder, and every
    // other format goes through the image services.
    if (lossless)
        return SaveLossless(Document, FileName, Format, pixels);
    if (Format == KvFormatExchange)
        return SaveExchange(FileName, pixels);
    return SaveWithEncoder(Document, FileName, Format, pixels, encoder, quality);
}

bool TKvGraphicsFormats::ChooseEncoder(int32_t Format, bool Lossless, TKvImageFormat& Encoder,
                                       int& Quality) {
    // TIFF, PNG and BMP leave Quality at -1, and KVI always uses 100. A lossless JPEG chooses no
    // encoder because SaveLossless needs none.
    switch (Format) {
    case KvFormatTiff:
        GetEncoderClsid("image/tiff", Encoder);
        break;
    case KvFormatPng:
        GetEncoderClsid("image/png", Encoder);
        break;
    case KvFormatBmp:
        GetEncoderClsid("image/bmp", Encoder);
        break;
    case KvFormatJpeg:
        if (!Lossless) {
            // The dialog starts at the last quality. The answer is clamped, so 120 becomes 100 and
            // -5 becomes 0, and is kept in JpegQuality for the next save.
            int chosen = JpegQuality;
            if (FUI && !FUI->AskJpegQuality(chosen)) {
                FError = "cancelled";
                return false;
            }
            JpegQuality = std::clamp(chosen, 0, 100);
            Quality = JpegQuality;
            GetEncoderClsid("image/jpeg", Encoder);
        }
        break;
    case KvFormatKvi:
        Quality = 100;
        GetEncoderClsid("image/jpeg", Encoder);
        break;
    case KvFormatExchange:
        break;
    default:
        FError = "unknown format " + std::to_string(Format);
        return false;
    }
    return true;
}

bool TKvGraphicsFormats::SaveLossless(TKvGraphicsDocument& Document, const std::string& FileName,
                                      int32_t Format, const TKvPixels& Pixels) {
    TKvJpegTransform& jpeg = Document.JpegTransform();
    // The rectangle covers the whole current picture.
    jpeg.SetRect(0, 0, Pixels.Width, Pixels.Height);
    TKvJpegInfo info;
    jpeg.GetInfo(info);
    TKvJpegSaveParams params;
    // XResolution 1200 gives 200 whatever YResolution is; 300 and 72 give 300; 96 and 96 give 96.
    params.Resolution =
        info.XResolution > 1000 ? 200 : std::max<int>(info.XResolution, info.YResolution);
    // Every orientation was turned upright on loading, the mirrored ones too.
    if (jpeg.Orientation() != 1)
        params.Orientation = 1;
    // The current pixels, and the original ones when the document has them, are handed over afresh
    // on every save.
    jpeg.TakePixels(Pixels.Bits, Pixels.LineSize, Pixels.Width, Pixels.Height);
    const TKvPixels original = Document.OriginalPixels();
    if (original.Bits)
        jpeg.TakeOriginalPixels(original.Bits, original.LineSize, original.Width, original.Height);
    std::vector<uint8_t> bytes;
    // A failed save is retried once with Mode 0, on a cleared buffer so no partial output is kept.
    bool ok = jpeg.SaveToBytes(bytes, params);
    if (!ok) {
        params.Mode = 0;
        bytes.clear();
        ok = jpeg.SaveToBytes(bytes, params);
    }
    // The object keeps its image, so that later saves stay lossless too;
    // every save hands it the pictures afresh.
    if (!ok) {
        FError = FileName + ": " + jpeg.LastError();
        return false;
    }
    // A KVI file is the same JPEG bytes with their head inverted.
    if (Format == KvFormatKvi)
        ScrambleKviHead(bytes);
    // FError is passed in, so the writer's message becomes LastError.
    return WriteFileReplacing(FileName, bytes, FError);
}

bool TKvGraphicsFormats::SaveExchange(const std::string& FileName, const TKvPixels& Pixels) {
    const TExchangeResult result =
        WriteExchangeFile(FileName, Pixels.Width, Pixels.Height, Pixels.Bits, Pixels.LineSize);
    if (!result)
        FError = FileName + ": " + (result.Error.empty() ? "cannot write" : result.Error);
    return static_cast<bool>(result);
}

bool TKvGraphicsFormats::SaveWithEncoder(TKvGraphicsDocument& Document, const std::string& FileName,
                                         int32_t Format, const TKvPixels& Pixels,
                                         TKvImageFormat Encoder, int Quality) {
    // Built from the document's pixel address, size, line size and pixel format; failure leaves
    // its message in FError.
    std::unique_ptr<TKvGPBitmap> picture = TKvGPBitmap::FromPixels(
        Pixels.Width, Pixels.Height, Pixels.LineSize, Pixels.PixelFormat, Pixels.Bits, FError);
    if (!picture)
        return false;
    // The thumbnail tags are removed from the document's own properties, not only from this save,
    // before every remaining item is set on the picture.
    Document.Properties.RemoveThumbnailTags();
    WritePropertiesToPicture(Document.Properties, *picture);
    // Set only when both values are positive; otherwise the picture keeps its default resolution.
    if (Document.Properties.XResolution > 0 && Document.Properties.YResolution > 0)
        picture->SetResolution(Document.Properties.XResolution, Document.Properties.YResolution);
    // The pixels are the file's values, never converted on loading: an embedded
    // profile among the items describes them as they are.
    picture->SetColorManaged(false);
    std::vector<uint8_t> bytes;
    if (!picture->SaveToMemory(bytes, Encoder, Quality, FError))
        return false;
    if (Format == KvFormatKvi)
        ScrambleKviHead(bytes);
    return WriteFileReplacing(FileName, bytes, FError);
}

// ---------------------------------------------------------------------------
// Descriptions and thumbnails.

TKvGraphicsFileInfo::TKvGraphicsFileInfo(const std::string& FileName) : TKvFileInfo(FileName) {
    // A file that does not open as a picture leaves the description empty.
    std::string error;
    std::unique_ptr<TKvGPBitmap> picture = OpenPictureFile(FileName, error);
    if (!picture)
        return;
    // Each call appends one "label: value" line, with a newline only between lines.
    auto line = [this](int Text, const char* Default, const std::string& Value) {
        if (!FDescription.empty())
            FDescription += '\n';
        FDescription += LocalText(Text, Default) + ": " + Value;
    };
    if (const char* name = FormatName(picture->RawFormat()))
        line(215, "Format", name);
    line(504, "Dimensions",
         std::to_string(picture->Width()) + " x " + std::to_string(picture->Height()));
    // Item 306 is shown as Date Taken.
    if (picture->GetPropertyItem(306))
        line(519, "Date Taken", ItemText(*picture, 306));
    if (const TKvPropertyItem* item = picture->GetPropertyItem(PropertyTagOrientation);
        item && item->Size > 0) {
        // Only the first byte of the item is read. The values 1, 3, 6 and 8 are shown as turns;
        // any other value, such as the mirrored 2, 4, 5 and 7, is shown as its number.
        const int value = *static_cast<const uint8_t*>(item->Data);
        const char* turn = value == 1   ? "0°"
                           : value == 3 ? "180°"
                           : value == 6 ? "90°"
                           : value == 8 ? "270°"
                                        : nullptr;
        line(109, "Orientation", turn ? std::string(turn) : std::to_string(value));
    }
    // Items 271 and 272 joined by a space. When both are missing or empty the result is a lone
    // space, and no Camera line is written.
    std::string camera = ItemText(*picture, 271) + " " + ItemText(*picture, 272);
    if (camera != " ")
        line(518, "Camera", camera);
}

TKvGraphicsThumbnail::TKvGraphicsThumbnail(TKvGPBitmap& Picture, int Width, int Height,
                                           uint64_t MaxDecodedPixels) {
    // Turned upright first, so the box is fitted by the upright size.
    Picture.RotateFlip(OrientationRotateFlip(Picture.Orientation()));
    int32_t w = 0, h = 0;
    // When FitProportional fails, FPixels stays empty and the thumbnail is not Ready.
    if (!FitProportional(Picture.Width(), Picture.Height(), Width, Height, w, h))
        return;
    std::string error;
    // Each side is at least 1, so a very wide picture in a small box still gets one row. A failed
    // decode clears FPixels so Ready answers false.
    if (!Picture.GetThumbnail(std::max(w, 1), std::max(h, 1), FPixels, error, MaxDecodedPixels))
        FPixels.Clear();
    // The profile among the items is copied, so the thumbnail keeps it after Picture is gone.
    const std::span<const uint8_t> profile = PictureProfile(Picture.PropertyItems());
    FProfile.assign(profile.begin(), profile.end());
}

bool TKvGraphicsThumbnail::Draw(const TKvPixels& Target, const TKvRect& DestRect,
                                TKvRect& Drawn) const {
    // Refused when not Ready or when the target's pixel format differs from the thumbnail's.
    if (!Ready() || Target.PixelFormat != FPixels.PixelFormat)
        return false;
    // Centred in the box: a 100 x 75 thumbnail in a 120 x 120 box at (0,0) gives 10 and (120-75)/2
    // = 22, so it lands at (10,22) to (110,97).
    const int32_t left = DestRect.Left + (DestRect.Width() - FPixels.Width) / 2;
    const int32_t top = DestRect.Top + (DestRect.Height() - FPixels.Height) / 2;
    Drawn = TKvRect{left, top, left + FPixels.Width, top + FPixels.Height};
    TKvPixels target = Target;
    target.CopyRect(left, top, FPixels.GetBounds(), FPixels);
    return true;
}
