/*
 * Reads and writes JPEG through libjpeg. ReadHeader creates the decompressor, connects the source
 * and saves the APP1, APP2 and APP13 markers. It then checks the size and the amount of data, and
 * fills the header with the model, resolution, EXIF, XMP, Photoshop resources and ICC profile.
 * RequestMinimumSize may then pick a scale. ReadPixels chooses the output colour space, and
 * DecodeRows streams scanlines into the target. Each method that calls libjpeg sets FErr.Jump with
 * setjmp, so a libjpeg failure returns there with FErr.Message. The writer builds its markers
 * before compressing into Out, and two helpers run the reader over memory.
 */
#include "image/KvJpegCodec.h"

#include "image/KvColorManagement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

namespace {

// A libjpeg source reading a TKvImageSource in blocks; the block lives in
// libjpeg's pool, so an aborted decode frees it with the object.
struct TSourceManager {
    // Pub must stay first, because Info->src is cast back to TSourceManager.
    jpeg_source_mgr Pub;
    TKvImageSource* Source;
    JOCTET* Buffer;
};

constexpr std::size_t SourceBlock = 64 * 1024;
// Two bytes fed in place of missing data, so that libjpeg meets an end-of-image marker instead of
// waiting for more.
const JOCTET FakeEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr Info) {
    auto* Src = reinterpret_cast<TSourceManager*>(Info->src);
    // Read answers 0 both at the end and on a system error, and both are treated as a truncated
    // file after the warning.
    const std::size_t Got = Src->Source->Read(Src->Buffer, SourceBlock);
    if (Got == 0) {
        WARNMS(Info, JWRN_JPEG_EOF);
        Src->Pub.next_input_byte = FakeEndOfImage;
        Src->Pub.bytes_in_buffer = sizeof FakeEndOfImage;
        // Always TRUE, so libjpeg never suspends. Further calls at the end keep handing it the
        // same two bytes.
        return TRUE;
    }
    Src->Pub.next_input_byte = Src->Buffer;
    Src->Pub.bytes_in_buffer = Got;
    return TRUE;
}

void SkipInputData(j_decompress_ptr Info, long Count) {
    if (Count <= 0)
        return;
    auto* Src = reinterpret_cast<TSourceManager*>(Info->src);
    const auto Skip = static_cast<std::size_t>(Count);
    // A skip inside the buffer only moves the pointer. For example, with 100 bytes buffered and a
    // skip of 1000, the source seeks 900 past its position and the empty buffer forces the next
    // fill to read from there.
    if (Skip <= Src->Pub.bytes_in_buffer) {
        Src->Pub.next_input_byte += Skip;
        Src->Pub.bytes_in_buffer -= Skip;
        return;
    }
    const uint64_t Position = Src->Source->Position() + (Skip - Src->Pub.bytes_in_buffer);
    // The seek is clamped to Size, so a skip past the end leads to Read answering 0 and then the
    // fake end marker.
    Src->Source->Seek(std::min(Position, Src->Source->Size()));
    Src->Pub.bytes_in_buffer = 0;
    Src->Pub.next_input_byte = Src->Buffer;
}

void TermSource(j_decompress_ptr) {}

void UseSource(j_decompress_ptr Info, TKvImageSource& Source) {
    // Memory sources go to the memory manager, and so does an empty file, whose Memory is empty
    // too. Only a non-empty file uses the block reader.
    if (!Source.Memory().empty() || Source.Size() == 0) {
        KvJpegMemorySource(Info, Source.Memory());
        return;
    }
    // JPOOL_PERMANENT keeps the manager and its 64 KiB block until jpeg_destroy_decompress.
    auto* Src = static_cast<TSourceManager*>((*Info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(Info), JPOOL_PERMANENT, sizeof(TSourceManager)));
    Src->Buffer = static_cast<JOCTET*>((*Info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(Info), JPOOL_PERMANENT, SourceBlock));
    Src->Source = &Source;
    Src->Pub.init_source = InitSource;
    Src->Pub.fill_input_buffer = FillInputBuffer;
    Src->Pub.skip_input_data = SkipInputData;
    Src->Pub.resync_to_restart = jpeg_resync_to_restart;
    Src->Pub.term_source = TermSource;
    // An empty buffer makes libjpeg call FillInputBuffer before its first byte.
    Src->Pub.bytes_in_buffer = 0;
    Src->Pub.next_input_byte = nullptr;
    Info->src = &Src->Pub;
}

// sizeof is 6, the four letters plus the two zero bytes that the readers and writer match.
const char ExifSignature[] = "Exif\0";                      // followed by one more zero byte
// sizeof counts the terminating zero, so it is matched and written as part of the signature.
const char XmpSignature[] = "http://ns.adobe.com/xap/1.0/"; // and a zero byte
const char PhotoshopSignature[] = "Photoshop 3.0";          // and a zero byte

bool MarkerStarts(const jpeg_saved_marker_ptr Marker, const char* Signature, std::size_t Size) {
    // The length is checked first, so memcmp never reads past a short marker.
    return Marker->data_length >= Size && std::memcmp(Marker->data, Signature, Size) == 0;
}

} // namespace

TKvJpegReader::TKvJpegReader(TKvImageSource& Source) : FSource(Source) {
    // Zeroed so that the destructor and error paths see defined fields before
    // jpeg_create_decompress.
    std::memset(&FInfo, 0, sizeof FInfo);
}

TKvJpegReader::~TKvJpegReader() {
    if (FCreated)
        jpeg_destroy_decompress(&FInfo);
}

bool TKvJpegReader::ReadHeader(TKvImageHeader& Header, std::string& Error) {
    // A reader reads its header once. A second call is refused rather than creating the
    // decompressor twice.
    if (FCreated) {
        Error = "The JPEG header was read already";
        return false;
    }
    FInfo.err = KvJpegInitErrorManager(FErr);
    if (setjmp(FErr.Jump)) {
        Error = FErr.Message;
        return false;
    }
    jpeg_create_decompress(&FInfo);
    // Set right after creation, so the destructor destroys the decompressor even when a later step
    // fails.
    FCreated = true;
    // libjpeg's own buffers (a progressive file keeps every coefficient) are
    // held to the decode limit, 1 GiB at most; beyond it decoding fails.
    FInfo.mem->max_memory_to_use =
        static_cast<long>(std::min<uint64_t>(MaxDecodeBytes(), uint64_t{1} << 30));
    FSource.Seek(0);
    UseSource(&FInfo, FSource);
    // A length of 0xFFFF keeps each marker whole: APP1 for EXIF and XMP, APP2 for the ICC chunks,
    // and APP13 for Photoshop.
    jpeg_save_markers(&FInfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&FInfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&FInfo, JPEG_APP0 + 13, 0xFFFF);
    // With require_image TRUE, any answer but JPEG_HEADER_OK is reported as a file with no
    // picture.
    if (jpeg_read_header(&FInfo, TRUE) != JPEG_HEADER_OK) {
        Error = "The JPEG file holds no picture";
        return false;
    }
    FHeaderRead = true;
    if (!CheckImageSize(FInfo.image_width, FInfo.image_height, Error))
        return false;
    // The compressed data after the scan header: what is still buffered and,
    // for a file, what has not been read yet.
    uint64_t DataBytes = FInfo.src->bytes_in_buffer;
    // For a memory source the buffer already spans all remaining bytes, so only a file adds its
    // unread tail.
    if (FSource.Memory().empty() && FSource.Position() < FSource.Size())
        DataBytes += FSource.Size() - FSource.Position();
    if (!KvJpegDataCanFill(FInfo, DataBytes)) {
        SetTooLittleData(Error, "JPEG", FInfo.image_width, FInfo.image_height);
        return false;
    }
    Header.Width = static_cast<int>(FInfo.image_width);
    Header.Height = static_cast<int>(FInfo.image_height);
    // YCbCr and any other space are reported as Rgb.
    switch (FInfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        Header.Model = TKvColorModel::Gray;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        Header.Model = TKvColorModel::Cmyk;
        break;
    default:
        Header.Model = TKvColorModel::Rgb;
        break;
    }
    // Density unit 1 is per inch and 2 is per centimetre, which times 2.54 gives per inch. For
    // example, 118 per cm becomes 299.72 dpi. Unit 0 leaves the resolution at 0.
    if (FInfo.saw_JFIF_marker && FInfo.X_density > 0 && FInfo.Y_density > 0 &&
        (FInfo.density_unit == 1 || FInfo.density_unit == 2)) {
        const double PerInch = FInfo.density_unit == 1 ? 1.0 : 2.54;
        Header.XResolution = FInfo.X_density * PerInch;
        Header.YResolution = FInfo.Y_density * PerInch;
    }
    for (jpeg_saved_marker_ptr Marker = FInfo.marker_list; Marker; Marker = Marker->next) {
        if (Marker->marker == JPEG_APP0 + 13 &&
            MarkerStarts(Marker, PhotoshopSignature, sizeof PhotoshopSignature)) {
            // Resource blocks may continue over several segments.
            Header.PhotoshopResources.insert(Header.PhotoshopResources.end(),
                                             Marker->data + sizeof PhotoshopSignature,
                                             Marker->data + Marker->data_length);
            continue;
        }
        if (Marker->marker != JPEG_APP0 + 1)
            continue;
        // Only the first EXIF segment and the first XMP segment are kept. Later ones are ignored.
        if (Header.Exif.empty() && MarkerStarts(Marker, ExifSignature, 6))
            Header.Exif.assign(Marker->data + 6, Marker->data + Marker->data_length);
        else if (Header.Xmp.empty() && MarkerStarts(Marker, XmpSignature, sizeof XmpSignature))
            Header.Xmp.assign(reinterpret_cast<const char*>(Marker->data) + sizeof XmpSignature,
                              Marker->data_length - sizeof XmpSignature);
    }
    JOCTET* Icc = nullptr;
    unsigned IccSize = 0;
    // The profile is gathered from the APP2 chunks into memory that the caller must free, so the
    // catch frees it if the copy throws and then rethrows.
    if (jpeg_read_icc_profile(&FInfo, &Icc, &IccSize) && Icc) {
        try {
            Header.IccProfile.assign(Icc, Icc + IccSize);
        } catch (...) {
            std::free(Icc);
            throw;
        }
        std::free(Icc);
    }
    return true;
}

void TKvJpegReader::RequestMinimumSize(int MinWidth, int MinHeight, int& Width, int& Height) {
    if (!FHeaderRead)
        return;
    // A libjpeg failure returns here, leaving Width and Height as the caller gave them.
    if (setjmp(FErr.Jump))
        return; // the size stays as it was
    // The smallest of 1/8 .. 8/8 that still covers the request.
    unsigned Num = 8;
    // For example, for 4000 x 3000 with a minimum of 600 x 400, N = 1 gives 500 x 375, which is
    // too small, and N = 2 gives 1000 x 750, so the scale is 2/8. If no N fits, the scale stays
    // 8/8.
    for (unsigned N = 1; N <= 8; ++N) {
        const auto W = (static_cast<uint64_t>(FInfo.image_width) * N + 7) / 8;
        const auto H = (static_cast<uint64_t>(FInfo.image_height) * N + 7) / 8;
        // A zero or negative request counts as 1, which the smallest scale always covers.
        if (W >= static_cast<uint64_t>(std::max(MinWidth, 1)) &&
            H >= static_cast<uint64_t>(std::max(MinHeight, 1))) {
            Num = N;
            break;
        }
    }
    FInfo.scale_num = Num;
    FInfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&FInfo);
    Width = static_cast<int>(FInfo.output_width);
    Height = static_cast<int>(FInfo.output_height);
}

bool TKvJpegReader::ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Transform,
                               std::string& Error) {
    if (!FHeaderRead) {
        Error = "The JPEG header was not read";
        return false;
    }
    const bool Cmyk = FInfo.jpeg_color_space == JCS_CMYK || FInfo.jpeg_color_space == JCS_YCCK;
    const bool Gray = FInfo.jpeg_color_space == JCS_GRAYSCALE;
    const TKvColorModel Model = Cmyk   ? TKvColorModel::Cmyk
                                : Gray ? TKvColorModel::Gray
                                       : TKvColorModel::Rgb;
    // Kept in members: locals and arguments may not survive the jump back.
    FColor = Transform && Transform->Model() == Model ? Transform : nullptr;
    FTarget = &Target;
    FCmyk = Cmyk;
    FGrayManaged = Gray && FColor;
    // CMYK comes out raw and is converted here, managed gray comes out as one sample per pixel,
    // and everything else, including unmanaged gray, comes out directly as blue-green-red.
    if (Cmyk)
        FInfo.out_color_space = JCS_CMYK;
    else if (FGrayManaged)
        FInfo.out_color_space = JCS_GRAYSCALE;
    else
        FInfo.out_color_space = JCS_EXT_BGR;
    return DecodeRows(Error);
}

bool TKvJpegReader::DecodeRows(std::string& Error) {
    // Read before setjmp and never changed after it, so these locals keep defined values when a
    // failure jumps back.
    const TKvColorTransform* const Color = FColor;
    const bool Cmyk = FCmyk, GrayManaged = FGrayManaged;
    if (setjmp(FErr.Jump)) {
        Error = FErr.Message;
        return false;
    }
    jpeg_calc_output_dimensions(&FInfo);
    const int Width = static_cast<int>(FInfo.output_width);
    if (Cmyk || GrayManaged)
        FScratch.resize(static_cast<std::size_t>(Width) * 4); // a member: no jump skips it
    const bool Inverted = FInfo.saw_Adobe_marker;
    jpeg_start_decompress(&FInfo);
    while (FInfo.output_scanline < FInfo.output_height) {
        const int Y = static_cast<int>(FInfo.output_scanline);
        // In the plain path libjpeg writes straight into the target's row, and any transform then
        // converts the row in place.
        uint8_t* Row = FTarget->Row(Y);
        if (!Cmyk && !GrayManaged) {
            JSAMPROW Rows[1] = {Row};
            jpeg_read_scanlines(&FInfo, Rows, 1);
            if (Color)
                Color->ConvertBgr(Row, Row, Width);
        } else {
            JSAMPROW Rows[1] = {FScratch.data()};
            jpeg_read_scanlines(&FInfo, Rows, 1);
            uint8_t* S = FScratch.data();
            if (GrayManaged) {
                FColor->ConvertGray(S, Row, Width);
            } else {
                // Adobe's files store CMYK inverted (0 is full ink).
                if (Inverted)
                    for (int I = 0; I < Width * 4; ++I)
                        S[I] = static_cast<uint8_t>(255 - S[I]);
                if (Color) {
                    Color->ConvertCmyk(S, Row, Width);
                } else {
                    CmykToBgr(S, Row, Width);
                }
            }
        }
        // Rows arrive top to bottom, each once, and each is filled before RowDone.
        FTarget->RowDone(Y);
    }
    // Judged before the end marker is looked for: a file that only lacks it
    // holds the whole picture.
    FDamaged = FErr.EndedEarly;
    // A failure here jumps back and answers false even though every row was delivered.
    jpeg_finish_decompress(&FInfo);
    return true;
}

bool TKvJpegWriter::Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
                          std::string& Error) {
    // Width * 4 bytes hold a converted row of either pixel format.
    std::vector<uint8_t> Scratch(static_cast<std::size_t>(Params.Width) * 4);
    const bool Alpha = Params.PixelFormat == KvPixelFormat32;
    TKvJpegErrorManager Err;
    jpeg_compress_struct Info;
    std::memset(&Info, 0, sizeof Info);
    Info.err = KvJpegInitErrorManager(Err);
    // Markers are laid out before libjpeg runs, so that nothing allocates later.
    std::vector<uint8_t> ExifMarker, XmpMarker;
    // 65533 is the largest marker payload, since the 16-bit length counts its own two bytes.
    // Metadata that is too large is left out without an error.
    if (!Params.Exif.empty() && Params.Exif.size() + 6 <= 65533) {
        ExifMarker.assign(ExifSignature, ExifSignature + 6);
        ExifMarker.insert(ExifMarker.end(), Params.Exif.begin(), Params.Exif.end());
    }
    std::vector<uint8_t> PhotoshopMarker;
    if (!Params.PhotoshopResources.empty() &&
        Params.PhotoshopResources.size() + sizeof PhotoshopSignature <= 65533) {
        PhotoshopMarker.assign(PhotoshopSignature, PhotoshopSignature + sizeof PhotoshopSignature);
        PhotoshopMarker.insert(PhotoshopMarker.end(), Params.PhotoshopResources.begin(),
                               Params.PhotoshopResources.end());
    }
    if (!Params.Xmp.empty() && Params.Xmp.size() + sizeof XmpSignature <= 65533) {
        XmpMarker.assign(XmpSignature, XmpSignature + sizeof XmpSignature);
        XmpMarker.insert(XmpMarker.end(), Params.Xmp.begin(), Params.Xmp.end());
    }
    // The vectors above were built before this point and are not touched by libjpeg, so a jump
    // back loses nothing and their destructors still run.
    if (setjmp(Err.Jump)) {
        jpeg_destroy_compress(&Info);
        SetError(Error, "JPEG encoding failed: ", Err.Message);
        return false;
    }
    jpeg_create_compress(&Info);
    KvJpegVectorDestination(&Info, Out);
    Info.image_width = static_cast<JDIMENSION>(Params.Width);
    Info.image_height = static_cast<JDIMENSION>(Params.Height);
    Info.input_components = Alpha ? 4 : 3;
    // With four components the fourth byte is ignored, so alpha is dropped.
    Info.in_color_space = Alpha ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&Info);
    // TRUE limits the quantization tables to baseline values.
    jpeg_set_quality(&Info, std::clamp(Params.Quality, 0, 100), TRUE);
    Info.write_JFIF_header = TRUE;
    Info.density_unit = 1;
    // Rounded and held to what the 16-bit field takes. For example, 96.4 gives 96, and 0 gives 1.
    Info.X_density = static_cast<UINT16>(std::clamp(std::lround(Params.XResolution), 1L, 65535L));
    Info.Y_density = static_cast<UINT16>(std::clamp(std::lround(Params.YResolution), 1L, 65535L));
    jpeg_start_compress(&Info, TRUE);
    // Markers can only be written after jpeg_start_compress and before the first scanline.
    if (!ExifMarker.empty())
        jpeg_write_marker(&Info, JPEG_APP0 + 1, ExifMarker.data(),
                          static_cast<unsigned>(ExifMarker.size()));
    if (!XmpMarker.empty())
        jpeg_write_marker(&Info, JPEG_APP0 + 1, XmpMarker.data(),
                          static_cast<unsigned>(XmpMarker.size()));
    if (!PhotoshopMarker.empty())
        jpeg_write_marker(&Info, JPEG_APP0 + 13, PhotoshopMarker.data(),
                          static_cast<unsigned>(PhotoshopMarker.size()));
    if (!Params.IccProfile.empty())
        jpeg_write_icc_profile(&Info, Params.IccProfile.data(),
                               static_cast<unsigned>(Params.IccProfile.size()));
    while (Info.next_scanline < Info.image_height) {
        JSAMPROW Rows[1] = {
            const_cast<JSAMPLE*>(EncodeRow(Params, static_cast<int>(Info.next_scanline), Scratch))};
        jpeg_write_scanlines(&Info, Rows, 1);
    }
    jpeg_finish_compress(&Info);
    jpeg_destroy_compress(&Info);
    return true;
}

namespace {

// A target writing rows straight into caller memory.
class TDirectRows : public TKvRowTarget {
public:
    TDirectRows(uint8_t* Bits, std::ptrdiff_t Stride) : FBits(Bits), FStride(Stride) {}
    // Row Y lies at Bits + Y * Stride, so the caller's memory must hold every output row of Width
    // x 3 bytes.
    uint8_t* Row(int Y) override { return FBits + static_cast<std::ptrdiff_t>(Y) * FStride; }
    void RowDone(int) override {}

private:
    uint8_t* FBits;
    std::ptrdiff_t FStride;
};

} // namespace

// The whole header is read, so files that are too large or too short of data fail here as well.
bool KvJpegReadSize(std::span<const uint8_t> Data, int& Width, int& Height, std::string& Error) {
    auto Source = TKvImageSource::OverMemory(Data);
    TKvJpegReader Reader(*Source);
    TKvImageHeader Header;
    if (!Reader.ReadHeader(Header, Error))
        return false;
    Width = Header.Width;
    Height = Header.Height;
    return true;
}

// Decodes at full size, since no minimum size is requested, and without a colour transform. CMYK
// therefore goes through CmykToBgr.
bool KvJpegDecodeToBgr(std::span<const uint8_t> Data, uint8_t* Bits, std::ptrdiff_t Stride,
                       std::string& Error) {
    auto Source = TKvImageSource::OverMemory(Data);
    TKvJpegReader Reader(*Source);
    TKvImageHeader Header;
    if (!Reader.ReadHeader(Header, Error))
        return false;
    TDirectRows Target(Bits, Stride);
    return Reader.ReadPixels(Target, nullptr, Error);
}
