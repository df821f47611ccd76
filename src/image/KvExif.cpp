/*
 * Moves EXIF and IPTC metadata between Exiv2 and the program's numbered property items. Reading,
 * from an EXIF block or a whole TIFF, goes through AddExifData: main, photo and GPS tags keep
 * their tag number as the item id, thumbnail tags are renumbered through ThumbnailTags, and the
 * thumbnail's bytes become a format item and a data item. Writing goes through ToExifData, which
 * drops thumbnail ids and layout tags and picks each tag's group, then either encodes a new block
 * or merges into a TIFF's own data. Each public function first mutes Exiv2's log.
 */
#include "image/KvExif.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <mutex>
#include <set>

namespace {

// Exiv2 0.27 hands its values and images out as AutoPtr (std::auto_ptr), a name
// it marks deprecated for 0.28's std::unique_ptr: the warning is silenced at
// each of the three places that spell it.
void QuietExiv2() {
    // call_once sets the log level only once, even when several threads read metadata at the same
    // time.
    static std::once_flag Once;
    std::call_once(Once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Tags of the thumbnail directory and the ids they are reported under.
struct TThumbnailTag {
    uint16_t Tag;
    uint32_t Id;
};
// Only tags listed here survive from the thumbnail directory; any other thumbnail tag is dropped
// on reading.
constexpr TThumbnailTag ThumbnailTags[] = {
    {0x0100, 0x5020}, {0x0101, 0x5021}, {0x0102, 0x5022}, {0x0103, 0x5023}, {0x0106, 0x5024},
    {0x010E, 0x5025}, {0x010F, 0x5026}, {0x0110, 0x5027}, {0x0111, 0x5028}, {0x0112, 0x5029},
    {0x0115, 0x502A}, {0x0116, 0x502B}, {0x0117, 0x502C}, {0x011A, 0x502D}, {0x011B, 0x502E},
    {0x011C, 0x502F}, {0x0128, 0x5030}, {0x012D, 0x5031}, {0x0131, 0x5032}, {0x0132, 0x5033},
    {0x013B, 0x5034}, {0x013E, 0x5035}, {0x013F, 0x5036}, {0x0211, 0x5037}, {0x0212, 0x5038},
    {0x0213, 0x5039}, {0x0214, 0x503A}, {0x8298, 0x503B}, {0x0202, 0x5019},
};
// This thumbnail tag is never kept as an item; finding it only means the thumbnail's bytes are
// fetched after the loop.
constexpr uint16_t JpegInterchangeFormat = 0x0201;
constexpr uint32_t ThumbnailFormatId = 0x5012;
constexpr uint32_t ThumbnailDataId = 0x501B;

// 20498 to 20539 is 0x5012 to 0x503B, a range that covers ThumbnailFormatId, ThumbnailDataId and
// every id in ThumbnailTags, so ToExifData skips all of them when writing.
bool IsThumbnailId(uint32_t Id) {
    return Id >= 20498 && Id <= 20539 && Id != 20506;
}

// Tags that describe where and how a file keeps its pixels, or point at other
// directories: they belong to the file being written, not to the picture.
bool IsLayoutTag(uint32_t Tag) {
    // ToExifData skips these tags, so KvExifWriteTiff keeps the file's own values for them and
    // KvExifBuildBlock never writes them.
    switch (Tag) {
    case 0x00FE:
    case 0x00FF:
    case 0x0100:
    case 0x0101:
    case 0x0102:
    case 0x0103:
    case 0x0106:
    case 0x0107:
    case 0x0108:
    case 0x0109:
    case 0x010A:
    case 0x0111:
    case 0x0115:
    case 0x0116:
    case 0x0117:
    case 0x0118:
    case 0x0119:
    case 0x011C:
    case 0x0120:
    case 0x0121:
    case 0x0122:
    case 0x0123:
    case 0x0124:
    case 0x0125:
    case 0x013D:
    case 0x0140:
    case 0x0142:
    case 0x0143:
    case 0x0144:
    case 0x0145:
    case 0x014A:
    case 0x0152:
    case 0x0153:
    case 0x0154:
    case 0x0155:
    case 0x015B:
    case 0x0200:
    case 0x0201:
    case 0x0202:
    case 0x0203:
    case 0x0205:
    case 0x0206:
    case 0x0207:
    case 0x0208:
    case 0x0209:
    case 0x8769:
    case 0x8825:
    case 0xA005:
    case 0x02BC:
    case 0x83BB:
    case 0x8773:
    case 0x8649:
        return true;
    default:
        return false;
    }
}

uint16_t ItemType(Exiv2::TypeId Type) {
    const int Value = static_cast<int>(Type);
    // Exiv2 type ids 1 to 12 are kept as the item type; any other is stored as 7, the same
    // fallback ToExifData uses when it turns items back into values.
    return Value >= 1 && Value <= 12 ? static_cast<uint16_t>(Value) : 7;
}

void AddDatum(const Exiv2::Exifdatum& Datum, uint32_t Id, TKvCustomProperties& Items) {
    // A size that does not fit the item's 32-bit size is skipped rather than truncated.
    const long Size = Datum.size();
    if (Size < 0 || Size > 0x7FFFFFFF)
        return;
    std::vector<Exiv2::byte> Bytes(static_cast<std::size_t>(Size));
    if (Size > 0)
        Datum.copy(Bytes.data(), Exiv2::littleEndian);
    Items.SetValue(Id, ItemType(Datum.typeId()), Bytes.data(), static_cast<uint32_t>(Size));
}

void AddExifData(const Exiv2::ExifData& Data, TKvCustomProperties& Items) {
    bool HasThumbnail = false;
    for (const Exiv2::Exifdatum& Datum : Data) {
        const std::string Group = Datum.groupName();
        const uint16_t Tag = Datum.tag();
        // Data of any group other than these and Thumbnail is not stored.
        if (Group == "Image" || Group == "Photo" || Group == "GPSInfo") {
            AddDatum(Datum, Tag, Items);
        } else if (Group == "Thumbnail") {
            if (Tag == JpegInterchangeFormat) {
                HasThumbnail = true;
                continue;
            }
            for (const TThumbnailTag& T : ThumbnailTags)
                if (T.Tag == Tag)
                    AddDatum(Datum, T.Id, Items);
        }
    }
    if (HasThumbnail) {
        const Exiv2::DataBuf Thumb = Exiv2::ExifThumbC(Data).copy();
        // A missing or empty thumbnail adds neither item, even when the offset tag was present.
        if (Thumb.size_ > 0) {
            const uint32_t Format = 1; // JPEG
            Items.SetValue(ThumbnailFormatId, PropertyTypeLong, &Format, sizeof Format);
            Items.SetValue(ThumbnailDataId, PropertyTypeByte, Thumb.pData_,
                           static_cast<uint32_t>(Thumb.size_));
        }
    }
}

// The group an item's tag is written into: GPS tags by their range (but
// IFD0's ProcessingSoftware, 11 as text, where GPS has a rational), tags Exiv2
// knows in the Exif directory there, everything else into IFD0.
const char* GroupOf(uint32_t Tag, uint32_t Type) {
    // Built once from Exiv2's tag list for the Photo group, which ends at tag 0xFFFF.
    static const std::set<uint16_t> PhotoTags = [] {
        std::set<uint16_t> Tags;
        for (const Exiv2::TagInfo* T = Exiv2::ExifTags::tagList("Photo"); T && T->tag_ != 0xFFFF;
             ++T)
            Tags.insert(T->tag_);
        return Tags;
    }();
    // For example, tag 0x0005 goes to GPSInfo, while tag 0x0B typed as ASCII goes on to the Photo
    // check and otherwise lands in Image.
    if (Tag <= 0x1F && !(Tag == 0x0B && Type == PropertyTypeAscii))
        return "GPSInfo";
    if (PhotoTags.count(static_cast<uint16_t>(Tag)))
        return "Photo";
    return "Image";
}

Exiv2::ExifData ToExifData(const TKvCustomProperties& Items) {
    Exiv2::ExifData Data;
    for (int I = 0; I < Items.Count(); ++I) {
        const TKvPropertyItem* Item = Items.Items(I);
        // Ids above 0xFFFF do not fit a 16-bit tag; thumbnail ids and layout tags are never
        // written from items.
        if (Item->Id > 0xFFFF || IsThumbnailId(Item->Id) || IsLayoutTag(Item->Id))
            continue;
        const auto Type = static_cast<Exiv2::TypeId>(
            Item->TypeCode >= 1 && Item->TypeCode <= 12 ? Item->TypeCode : 7);
        // Errors are caught for each item separately, so a bad item is dropped without losing the
        // others.
        try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            Exiv2::Value::AutoPtr Value = Exiv2::Value::create(Type);
#pragma GCC diagnostic pop
            // An item whose bytes do not parse as its type is skipped; an item of size 0 is added
            // with an empty value.
            if (Item->Size > 0 &&
                Value->read(static_cast<const Exiv2::byte*>(Item->Data),
                            static_cast<long>(Item->Size), Exiv2::littleEndian) != 0)
                continue;
            Data.add(
                Exiv2::ExifKey(static_cast<uint16_t>(Item->Id), GroupOf(Item->Id, Item->TypeCode)),
                Value.get());
        } catch (const Exiv2::AnyError&) {
        }
    }
    return Data;
}

} // namespace

bool KvExifReadBlock(std::span<const uint8_t> Block, TKvCustomProperties& Items,
                     std::string& Error) {
    QuietExiv2();
    // decode takes a 32-bit size; fewer than 8 bytes cannot hold a TIFF header.
    if (Block.size() < 8 || Block.size() > 0xFFFFFFFF) {
        Error = "The EXIF block is too short";
        return false;
    }
    try {
        Exiv2::ExifData Data;
        Exiv2::ExifParser::decode(Data, Block.data(), static_cast<uint32_t>(Block.size()));
        // Items are added to whatever Items already holds; if an exception interrupts this, the
        // items added before it remain.
        AddExifData(Data, Items);
        return true;
    } catch (const std::exception& E) { // Exiv2's errors are std::exceptions too
        Error = std::string("The EXIF block cannot be read: ") + E.what();
    }
    return false;
}

bool KvExifReadTiff(TKvImageSource& Source, TKvCustomProperties& Items, std::string& Xmp,
                    std::string& Error) {
    QuietExiv2();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr Image;
#pragma GCC diagnostic pop
        if (!Source.FileName().empty())
            Image = Exiv2::ImageFactory::open(Source.FileName());
        else
            Image = Exiv2::ImageFactory::open(Source.Memory().data(),
                                              static_cast<long>(Source.Memory().size()));
        if (!Image.get()) {
            Error = "The TIFF metadata cannot be read";
            return false;
        }
        Image->readMetadata();
        AddExifData(Image->exifData(), Items);
        // Xmp is replaced by the file's packet, which is empty when the file has none.
        Xmp = Image->xmpPacket();
        return true;
    } catch (const std::exception& E) { // Exiv2's errors are std::exceptions too
        Error = std::string("The TIFF metadata cannot be read: ") + E.what();
    }
    return false;
}

std::vector<uint8_t> KvExifBuildBlock(const TKvCustomProperties& Items) {
    QuietExiv2();
    try {
        const Exiv2::ExifData Data = ToExifData(Items);
        // An empty result means either that nothing was writable or that Exiv2 failed; callers
        // cannot tell which.
        if (Data.empty())
            return {};
        Exiv2::Blob Blob;
        Exiv2::ExifParser::encode(Blob, Exiv2::littleEndian, Data);
        return std::vector<uint8_t>(Blob.begin(), Blob.end());
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

bool KvExifWriteTiff(std::vector<uint8_t>& File, const TKvCustomProperties& Items,
                     std::string_view Xmp, std::string& Error) {
    QuietExiv2();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr Image =
            Exiv2::ImageFactory::open(File.data(), static_cast<long>(File.size()));
#pragma GCC diagnostic pop
        if (!Image.get()) {
            Error = "The TIFF file cannot take metadata";
            return false;
        }
        Image->readMetadata();
        // The file's own layout tags stay; the items are added to them.
        Exiv2::ExifData Data = Image->exifData();
        // Each item replaces the file's datum with the same key, or is added; because items never
        // carry layout tags, the file's own layout tags survive.
        for (const Exiv2::Exifdatum& Datum : ToExifData(Items))
            Data[Datum.key()] = Datum.value();
        Image->setExifData(Data);
        // An empty Xmp leaves the file's packet as it was.
        if (!Xmp.empty())
            Image->setXmpPacket(std::string(Xmp));
        const int Iptc = Items.IndexOf(PropertyTagIptc);
        if (Iptc >= 0) {
            Exiv2::IptcData Records;
            const TKvPropertyItem* Item = Items.Items(Iptc);
            // IPTC is set only when the item decodes with result 0; otherwise the file keeps its
            // own IPTC.
            if (Exiv2::IptcParser::decode(Records, static_cast<const Exiv2::byte*>(Item->Data),
                                          Item->Size) == 0)
                Image->setIptcData(Records);
        }
        Image->writeMetadata();
        Exiv2::BasicIo& Io = Image->io();
        // Reading continues from the current position, so the position is moved back to the start
        // before the whole content replaces File.
        Io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf Bytes = Io.read(static_cast<long>(Io.size()));
        File.assign(Bytes.pData_, Bytes.pData_ + Bytes.size_);
        return true;
    } catch (const std::exception& E) { // Exiv2's errors are std::exceptions too
        Error = std::string("The TIFF metadata cannot be written: ") + E.what();
    }
    return false;
}

std::vector<uint8_t> KvIptcFromPhotoshop(std::span<const uint8_t> Resources) {
    QuietExiv2();
    // Sizes above 0x7FFFFFFF are refused, because Exiv2 takes the size as a long.
    if (Resources.empty() || Resources.size() > 0x7FFFFFFF)
        return {};
    try {
        const Exiv2::byte* Record = nullptr;
        uint32_t HeaderSize = 0, DataSize = 0;
        // Any nonzero result is taken as having no IPTC; the record's header is skipped to reach
        // its data.
        if (Exiv2::Photoshop::locateIptcIrb(Resources.data(), static_cast<long>(Resources.size()),
                                            &Record, &HeaderSize, &DataSize) != 0 ||
            !Record)
            return {};
        const Exiv2::byte* Data = Record + HeaderSize;
        // The located data must lie entirely inside Resources, so a DataSize that runs past the
        // end gives an empty result.
        if (Data < Resources.data() || Data + DataSize > Resources.data() + Resources.size())
            return {};
        // Only records that read back are kept.
        Exiv2::IptcData Records;
        if (Exiv2::IptcParser::decode(Records, Data, DataSize) != 0 || Records.empty())
            return {};
        // The located bytes themselves are returned, not a new encoding of the decoded records.
        return std::vector<uint8_t>(Data, Data + DataSize);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<uint8_t> KvIptcToPhotoshop(std::span<const uint8_t> Iptc) {
    QuietExiv2();
    if (Iptc.empty() || Iptc.size() > 0xFFFFFF)
        return {};
    try {
        Exiv2::IptcData Records;
        if (Exiv2::IptcParser::decode(Records, Iptc.data(), static_cast<uint32_t>(Iptc.size())) !=
                0 ||
            Records.empty())
            return {};
        // The block holds only the IPTC resource, rebuilt from the decoded records, so its IPTC
        // bytes can differ from Iptc.
        const Exiv2::DataBuf Block = Exiv2::Photoshop::setIptcIrb(nullptr, 0, Records);
        if (Block.size_ <= 0)
            return {};
        return std::vector<uint8_t>(Block.pData_, Block.pData_ + Block.size_);
    } catch (const std::exception&) {
        return {};
    }
}
