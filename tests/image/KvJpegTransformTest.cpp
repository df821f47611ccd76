/*
 * These tests cover TKvJpegTransform, which opens JPEG bytes, follows edits and turns of a
 * picture, and saves it again. Each test builds a file from a synthetic picture with EncodeJpeg
 * and TJpegOptions, opens it in a TTestDocument, changes the document's pixels or geometry, and
 * saves. The result is checked with ReadCoefficients, ReadMarkers and DecodeJpeg. Where an edit
 * leaves blocks alone, their quantised DCT blocks must match the source file or jpegtran's output,
 * and LastEncodedMcus/LastReusedMcus count what was reused. Where blocks had to be encoded again,
 * the decoded result must reach 40 dB PSNR against the document's current picture. MakeExif builds
 * an EXIF payload whose field offsets are named by constants, so saved values can be read back
 * with Le16/Le32.
 */
#include "image/KvJpegTransform.h"

#include "support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// APP1 holds both EXIF and XMP payloads and APP2 holds the ICC profile, so FindMarker tells them
// apart by payload prefix.
constexpr int JpegApp1 = 0xE1, JpegApp2 = 0xE2;

// True when the visible blocks of component C at block (Bx, By) are equal.
bool SameBlock(const TCoefficients& A, int Ca, int Ax, int Ay, const TCoefficients& B, int Cb,
               int Bx, int By) {
    // Compares the 64 int16 coefficients of one 8 x 8 block. The two sides take separate component
    // indices and block positions, so a block can be compared with one at another place.
    return std::memcmp(A.Components[std::size_t(Ca)].Block(Ax, Ay),
                       B.Components[std::size_t(Cb)].Block(Bx, By), 64 * sizeof(int16_t)) == 0;
}

// Checks frame size, then per component the sampling factors, quantisation table and block count
// before any coefficients. An ASSERT here returns only from this helper.
void ExpectSameCoefficients(const TCoefficients& A, const TCoefficients& B) {
    ASSERT_EQ(A.Width, B.Width);
    ASSERT_EQ(A.Height, B.Height);
    ASSERT_EQ(A.Components.size(), B.Components.size());
    for (std::size_t C = 0; C < A.Components.size(); ++C) {
        const auto& X = A.Components[C];
        const auto& Y = B.Components[C];
        EXPECT_EQ(X.H, Y.H) << "component " << C;
        EXPECT_EQ(X.V, Y.V) << "component " << C;
        EXPECT_EQ(X.Quant, Y.Quant) << "component " << C;
        ASSERT_EQ(X.Blocks.size(), Y.Blocks.size()) << "component " << C;
        std::size_t Different = 0;
        // Blocks is a flat array of 64 coefficients per block. Counting the differing blocks gives
        // one failure per component with a total, not one per block.
        for (std::size_t I = 0; I < X.Blocks.size(); I += 64)
            Different += std::memcmp(&X.Blocks[I], &Y.Blocks[I], 64 * sizeof(int16_t)) != 0;
        EXPECT_EQ(Different, 0u) << "blocks differ in component " << C;
    }
}

// An EXIF payload (little-endian TIFF) with orientation, resolution, pixel
// dimensions and a thumbnail IFD. Offsets below are into the payload.
constexpr std::size_t ExifOrientationAt = 6 + 18;
// The TIFF data starts 6 bytes into the payload, after "Exif\0\0". IFD0 has a 2-byte count at 8
// followed by five 12-byte entries, so its next-IFD link is at 8 + 2 + 60 = 70. The orientation
// value is the first entry's value field, at 10 + 8 = 18.
constexpr std::size_t ExifIfd0LinkAt = 6 + 70;
// The Exif IFD at 90 has its entries from 92. The first value field is at 92 + 8 = 100 and the
// second at 92 + 12 + 8 = 112.
constexpr std::size_t ExifPixelXAt = 6 + 100;
constexpr std::size_t ExifPixelYAt = 6 + 112;

// Layout of the 182-byte TIFF part: header at 0, IFD0 at 8, the two resolution rationals at 74 and
// 82, the Exif IFD at 90, IFD1 at 120, and a 20-byte thumbnail at 162 that ends exactly at 182.
std::vector<uint8_t> MakeExif(int Orientation, uint32_t Width, uint32_t Height) {
    std::vector<uint8_t> B(6 + 182, 0);
    std::memcpy(B.data(), "Exif\0\0", 6);
    uint8_t* T = B.data() + 6;
    // The writers are relative to T, not B, because every TIFF offset counts from the byte-order
    // mark.
    auto U16 = [&](std::size_t At, uint32_t V) {
        T[At] = uint8_t(V);
        T[At + 1] = uint8_t(V >> 8);
    };
    auto U32 = [&](std::size_t At, uint32_t V) {
        for (int I = 0; I < 4; ++I)
            T[At + std::size_t(I)] = uint8_t(V >> (8 * I));
    };
    // Ifd + 2 skips the entry count. Each entry gets a count of 1. A SHORT (type 3) fills only the
    // first two bytes of the 4-byte value field; other types fill all four, and for RATIONAL the
    // value is an offset.
    auto Entry = [&](std::size_t Ifd, int I, uint32_t Tag, uint32_t Type, uint32_t Value) {
        const std::size_t At = Ifd + 2 + 12 * std::size_t(I);
        U16(At, Tag);
        U16(At + 2, Type);
        U32(At + 4, 1);
        if (Type == 3)
            U16(At + 8, Value);
        else
            U32(At + 8, Value);
    };
    // "II" marks little-endian data, 42 is the TIFF magic number, and IFD0 starts at offset 8.
    T[0] = T[1] = 'I';
    U16(2, 42);
    U32(4, 8);
    U16(8, 5);
    // The orientation is stored as a SHORT, which is why the tests read it back with Le16.
    Entry(8, 0, 0x0112, 3, uint32_t(Orientation));
    // The X and Y resolution entries hold offsets to rationals, not values. They point at 74 and
    // 82, which are filled below as 300/1.
    Entry(8, 1, 0x011A, 5, 74);
    Entry(8, 2, 0x011B, 5, 82);
    Entry(8, 3, 0x0128, 3, 2);
    // This entry points at the Exif IFD written at 90.
    Entry(8, 4, 0x8769, 4, 90);
    // IFD0's next-IFD link leads to the thumbnail IFD1. The save is expected to zero it once the
    // thumbnail no longer matches the picture.
    U32(70, 120); // IFD1
    U32(74, 300);
    U32(78, 1);
    U32(82, 300);
    U32(86, 1);
    U16(90, 2);
    // The pixel width is a LONG and the height a SHORT, which is why the tests read them back with
    // Le32 and Le16.
    Entry(90, 0, 0xA002, 4, Width);
    Entry(90, 1, 0xA003, 3, Height);
    // IFD1 has three entries: compression 6, the thumbnail's offset (162) and its length (20).
    U16(120, 3);
    Entry(120, 0, 0x0103, 3, 6);
    Entry(120, 1, 0x0201, 4, 162);
    Entry(120, 2, 0x0202, 4, 20);
    // Only the SOI bytes of the thumbnail are set; the other 18 bytes stay zero.
    T[162] = 0xFF;
    T[163] = 0xD8;
    return B;
}

// Reads back a value written by U16, least significant byte first.
uint32_t Le16(const std::vector<uint8_t>& B, std::size_t At) {
    return B[At] | B[At + 1] << 8;
}
// The top byte is widened to uint32 before the 24-bit shift, so a byte of 0x80 or more does not
// land in the sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& B, std::size_t At) {
    return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | uint32_t(B[At + 3]) << 24;
}

// Returns the first marker with the given code whose payload starts with Prefix, compared without
// its NUL, so "Exif" matches "Exif\0\0". The pointer points into Markers and is only usable while
// Markers lives. Where the list is a temporary, the dereference stays in the same full-expression.
const std::vector<uint8_t>*
FindMarker(const std::vector<std::pair<int, std::vector<uint8_t>>>& Markers, int Code,
           const char* Prefix) {
    for (const auto& [M, Payload] : Markers)
        if (M == Code && Payload.size() >= std::strlen(Prefix) &&
            std::memcmp(Payload.data(), Prefix, std::strlen(Prefix)) == 0)
            return &Payload;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Saving without edits keeps every coefficient.

struct TNoEditCase {
    // Used as the suffix of the generated test name.
    const char* Name;
    int Width, Height;
    TJpegOptions Options;
};

class JpegNoEditSave : public testing::TestWithParam<TNoEditCase> {};

// With no edit, LastEncodedMcus of 0 means every MCU was copied, and the coefficients must match
// the source file block for block.
TEST_P(JpegNoEditSave, KeepsEveryCoefficient) {
    const TNoEditCase& Case = GetParam();
    const auto File = EncodeJpeg(MakeTestPicture(Case.Width, Case.Height), Case.Options);
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File)) << Doc.Transform.LastError();
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved)) << Doc.Transform.LastError();
    EXPECT_EQ(Doc.Transform.LastEncodedMcus(), 0);
    ExpectSameCoefficients(ReadCoefficients(File), ReadCoefficients(Saved));
}

// Files with optimal Huffman tables: a save must then count the symbols it writes.
TJpegOptions Sampling(int H, int V, bool Optimize = true) {
    // Optimize defaults to true, so these files carry optimal Huffman tables unless the caller
    // asks for libjpeg's standard ones.
    TJpegOptions O;
    O.LumaH = H;
    O.LumaV = V;
    O.Optimize = Optimize;
    return O;
}

TJpegOptions GreyOptions() {
    TJpegOptions O;
    O.Grey = true;
    O.Optimize = true;
    return O;
}

TJpegOptions ProgressiveOptions() {
    TJpegOptions O;
    O.Progressive = true;
    return O;
}

TJpegOptions RestartOptions() {
    TJpegOptions O;
    O.RestartRows = 1;
    O.Optimize = true;
    return O;
}

// Eight files covering sampling, table kind, greyscale, progressive scans and restart markers. At
// 37 x 29 neither side is a multiple of 16, so the right and bottom MCUs are partial.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegNoEditSave,
    testing::Values(TNoEditCase{"Sampling420", 96, 64, Sampling(2, 2)},
                    TNoEditCase{"Sampling422", 96, 64, Sampling(2, 1)},
                    TNoEditCase{"Sampling444", 96, 64, Sampling(1, 1)},
                    TNoEditCase{"StandardTables", 96, 64, Sampling(2, 2, false)},
                    TNoEditCase{"Grey", 96, 64, GreyOptions()},
                    TNoEditCase{"Progressive", 96, 64, ProgressiveOptions()},
                    TNoEditCase{"RestartMarkers", 96, 64, RestartOptions()},
                    TNoEditCase{"OddSize", 37, 29, Sampling(2, 2)}),
    [](const testing::TestParamInfo<TNoEditCase>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Markers: EXIF, ICC and XMP are kept; orientation, dimensions and thumbnail
// follow the picture.

TEST(JpegTransformMarkers, TurnedUprightFileGetsOrientationOneAndNewDimensions) {
    // Three markers: an EXIF block saying orientation 6, an XMP packet with the same orientation,
    // and a one-part ICC profile.
    TJpegOptions O;
    // Orientation 6 means the stored 96 x 64 picture is shown turned a quarter, so the document
    // shows it as 64 x 96.
    O.Markers.emplace_back(JpegApp1, MakeExif(6, 96, 64));
    // std::begin/std::end of a string literal include its terminating NUL, so the XMP prefix ends
    // with a zero byte before the packet.
    std::vector<uint8_t> Xmp(std::begin("http://ns.adobe.com/xap/1.0/"),
                             std::end("http://ns.adobe.com/xap/1.0/"));
    const std::string Packet = "<x:xmpmeta><rdf:Description tiff:Orientation=\"6\"/></x:xmpmeta>";
    Xmp.insert(Xmp.end(), Packet.begin(), Packet.end());
    O.Markers.emplace_back(JpegApp1, Xmp);
    // "ICC_PROFILE" with its NUL, then part 1 of 1 and 300 filler bytes. The saved copy must match
    // this byte for byte.
    std::vector<uint8_t> Icc(std::begin("ICC_PROFILE"), std::end("ICC_PROFILE"));
    Icc.push_back(1);
    Icc.push_back(1);
    for (int I = 0; I < 300; ++I)
        Icc.push_back(uint8_t(I * 7));
    O.Markers.emplace_back(JpegApp2, Icc);
    const auto File = EncodeJpeg(MakeTestPicture(96, 64), O);

    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    // Open reports the file's orientation but gives the document its pixels already upright, with
    // width and height swapped.
    EXPECT_EQ(Doc.Transform.Orientation(), 6);
    EXPECT_EQ(Doc.Current.Width, 64);
    EXPECT_EQ(Doc.Current.Height, 96);
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));

    const auto Markers = ReadMarkers(Saved);
    const auto* Exif = FindMarker(Markers, JpegApp1, "Exif");
    ASSERT_NE(Exif, nullptr);
    // The saved file stores the turned pixels, so its orientation becomes 1 and its pixel
    // dimensions become 64 x 96.
    EXPECT_EQ(Le16(*Exif, ExifOrientationAt), 1u);
    EXPECT_EQ(Le32(*Exif, ExifPixelXAt), 64u);
    EXPECT_EQ(Le16(*Exif, ExifPixelYAt), 96u);
    EXPECT_EQ(Le32(*Exif, ExifIfd0LinkAt), 0u) << "the old thumbnail must be unlinked";
    const auto* SavedXmp = FindMarker(Markers, JpegApp1, "http://ns.adobe.com/xap/1.0/");
    ASSERT_NE(SavedXmp, nullptr);
    const std::string XmpText(SavedXmp->begin(), SavedXmp->end());
    // The XMP copy of the orientation is rewritten as well, not only the EXIF one.
    EXPECT_NE(XmpText.find("tiff:Orientation=\"1\""), std::string::npos);
    const auto* SavedIcc = FindMarker(Markers, JpegApp2, "ICC_PROFILE");
    ASSERT_NE(SavedIcc, nullptr);
    EXPECT_EQ(*SavedIcc, Icc);

    // The turned file shows the same picture, stored upright.
    EXPECT_GE(Psnr(DecodeJpeg(Saved), Doc.Current), 40.0);
}

// A save with no edit must reproduce the marker list exactly, including the EXIF thumbnail and the
// COM (0xFE) marker.
TEST(JpegTransformMarkers, UnchangedPictureKeepsExifAndThumbnail) {
    TJpegOptions O;
    const auto Exif = MakeExif(1, 96, 64);
    O.Markers.emplace_back(JpegApp1, Exif);
    O.Markers.emplace_back(0xFE, std::vector<uint8_t>{'h', 'i'});
    const auto File = EncodeJpeg(MakeTestPicture(96, 64), O);
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));
    EXPECT_EQ(ReadMarkers(Saved), ReadMarkers(File));

    // Once edited, the thumbnail is stale: unlinked, everything else kept.
    Doc.Current.Row(3)[3] ^= 0x40;
    // After a one-byte change the picture differs from its thumbnail. Only the IFD0 link changes,
    // and orientation 1 is kept.
    ASSERT_TRUE(Doc.Save(Saved));
    const auto SavedMarkers = ReadMarkers(Saved);
    const auto* SavedExif = FindMarker(SavedMarkers, JpegApp1, "Exif");
    ASSERT_NE(SavedExif, nullptr);
    EXPECT_EQ(Le32(*SavedExif, ExifIfd0LinkAt), 0u);
    EXPECT_EQ(Le16(*SavedExif, ExifOrientationAt), 1u);
}

TEST(JpegTransformMarkers, ReportsResolutionInTheInformationRecord) {
    TJpegOptions O;
    O.Markers.emplace_back(JpegApp1, MakeExif(1, 32, 32));
    // libjpeg writes a JFIF header of 1:1 aspect (no unit): the EXIF 300 dpi counts.
    const auto File = EncodeJpeg(MakeTestPicture(32, 32), O);
    // Used directly, without a document: OpenBytes then GetInfo.
    TKvJpegTransform T;
    ASSERT_TRUE(T.OpenBytes(File));
    TKvJpegInfo Info;
    T.GetInfo(Info);
    // These come from the EXIF rationals 300/1 written by MakeExif.
    EXPECT_EQ(Info.XResolution, 300);
    EXPECT_EQ(Info.YResolution, 300);
    EXPECT_EQ(Info.Width, 32);
    EXPECT_EQ(Info.BlockWidth, 16);
    EXPECT_EQ(Info.Orientation, 1);
}

// ---------------------------------------------------------------------------
// Edits: untouched MCUs keep their coefficients, the rest show the picture.

TEST(JpegTransformEdit, SpotEditKeepsEveryUntouchedMcu) {
    // 128 x 96 at 2 x 2 sampling gives 16 x 16 MCUs, 8 across and 6 down, 48 in all. Two are
    // encoded and 46 reused.
    const auto File = EncodeJpeg(MakeTestPicture(128, 96), Sampling(2, 2));
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    // A 10 x 10 spot from (37, 41), brightened: MCUs (2, 2) and (2, 3) of
    // 16 x 16 are touched.
    for (int Y = 41; Y < 51; ++Y)
        for (int X = 37; X < 47; ++X)
            for (int C = 0; C < 3; ++C) {
                uint8_t& V = Doc.Current.Row(Y)[3 * X + C];
                V = uint8_t(std::min(255, V + 30));
            }
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));
    EXPECT_EQ(Doc.Transform.LastEncodedMcus(), 2);
    EXPECT_EQ(Doc.Transform.LastReusedMcus(), 8 * 6 - 2);

    const auto Before = ReadCoefficients(File), After = ReadCoefficients(Saved);
    // Each MCU has 2 x 2 luma blocks, indexed 2 * Mx + Bx, and one block per chroma component,
    // indexed by the MCU itself.
    for (int My = 0; My < 6; ++My)
        for (int Mx = 0; Mx < 8; ++Mx) {
            if (Mx == 2 && (My == 2 || My == 3))
                continue;
            for (int By = 0; By < 2; ++By)
                for (int Bx = 0; Bx < 2; ++Bx)
                    EXPECT_TRUE(SameBlock(Before, 0, 2 * Mx + Bx, 2 * My + By, After, 0,
                                          2 * Mx + Bx, 2 * My + By))
                        << "luma of MCU " << Mx << "," << My;
            for (int C = 1; C < 3; ++C)
                EXPECT_TRUE(SameBlock(Before, C, Mx, My, After, C, Mx, My))
                    << "chroma of MCU " << Mx << "," << My;
        }
    // The reused MCUs are checked above; the two encoded ones are judged by PSNR only.
    EXPECT_GE(Psnr(DecodeJpeg(Saved), Doc.Current), 40.0);
}

TEST(JpegTransformEdit, SpotEditOfAFileWithStandardTablesKeepsThem) {
    // Rows 20 to 23 lie in MCU row 1 (pixels 16 to 31). At 64 wide there are 4 MCUs across, so all
    // 4 in that row are encoded.
    const auto File = EncodeJpeg(MakeTestPicture(64, 48), Sampling(2, 2, false));
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    for (int Y = 20; Y < 24; ++Y)
        for (int X = 0; X < 3 * 64; ++X)
            Doc.Current.Row(Y)[X] = uint8_t(std::min(255, Doc.Current.Row(Y)[X] + 20));
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));
    EXPECT_EQ(Doc.Transform.LastEncodedMcus(), 4);
    const auto Tables = [](const std::vector<uint8_t>& Bytes) {
        std::vector<uint8_t> Found;
        for (std::size_t I = 0; I + 1 < Bytes.size(); ++I)
            if (Bytes[I] == 0xFF && Bytes[I + 1] == 0xC4) {
                const std::size_t Length = std::size_t(Bytes[I + 2]) << 8 | Bytes[I + 3];
                Found.insert(Found.end(), Bytes.begin() + long(I),
                             Bytes.begin() + long(I + 2 + Length));
            }
        return Found;
    };
    EXPECT_EQ(Tables(Saved), Tables(File));
    EXPECT_GE(Psnr(DecodeJpeg(Saved), Doc.Current), 40.0);
}

// Inverting a byte twice restores it, so the pixels equal the original and no MCU may be encoded.
TEST(JpegTransformEdit, EditUndoneByTheUndoBrushIsLosslessAgain) {
    const auto File = EncodeJpeg(MakeTestPicture(64, 64), Sampling(2, 2));
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    Doc.Current.Row(10)[30] ^= 0xFF;
    Doc.Current.Row(10)[30] ^= 0xFF; // painted back to the original
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));
    ExpectSameCoefficients(ReadCoefficients(File), ReadCoefficients(Saved));
}

TEST(JpegTransformEdit, RestartMarkersWrittenOnRequestKeepTheCoefficients) {
    // A slow grey gradient from mid-grey down: neighbouring DC values differ
    // little, so only the restarts (which predict from 0) need the codes of
    // large DC differences.
    TTestPicture Ramp{48, 256, std::vector<uint8_t>(48 * 256 * 3)};
    // Each row is one grey level, 128 + Y * 72 / 256: row 0 gives 128 and row 255 gives 199.
    for (int Y = 0; Y < 256; ++Y)
        std::fill(Ramp.Row(Y), Ramp.Row(Y) + 48 * 3, uint8_t(128 + Y * 72 / 256));
    const auto File = EncodeJpeg(Ramp, Sampling(2, 2));
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    TKvJpegSaveParams Params;
    // Asks the save to write restart markers every 7 MCUs, which the source file does not have.
    Params.RestartInterval = 7;
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved, Params));
    ExpectSameCoefficients(ReadCoefficients(File), ReadCoefficients(Saved));
    // The DRI segment: a length of 4, then the interval 7 as a big-endian 16-bit value.
    const uint8_t Dri[] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x07};
    EXPECT_NE(std::search(Saved.begin(), Saved.end(), std::begin(Dri), std::end(Dri)), Saved.end());
}

TEST(JpegTransformEdit, ModeZeroEncodesEveryMcuWithTheFileTables) {
    const auto File = EncodeJpeg(MakeTestPicture(64, 48), Sampling(2, 1));
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    TKvJpegSaveParams Params;
    // Mode 0 encodes every MCU again, but with the file's own quantisation tables and sampling,
    // which are checked below.
    Params.Mode = 0;
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved, Params));
    EXPECT_EQ(Doc.Transform.LastReusedMcus(), 0);
    const auto Before = ReadCoefficients(File), After = ReadCoefficients(Saved);
    for (std::size_t C = 0; C < 3; ++C) {
        EXPECT_EQ(Before.Components[C].Quant, After.Components[C].Quant);
        EXPECT_EQ(Before.Components[C].H, After.Components[C].H);
        EXPECT_EQ(Before.Components[C].V, After.Components[C].V);
    }
    EXPECT_GE(Psnr(DecodeJpeg(Saved), Doc.Current), 40.0);
}

TEST(JpegTransformEdit, GreyFileWithAColouredSpotIsSavedInColourKeepingItsLuma) {
    // A grey 64 x 48 file has 8 x 8 MCUs, 8 across and 6 down. The spot at x 40..47, y 16..23
    // covers block (5, 2) only.
    const auto File = EncodeJpeg(MakeTestPicture(64, 48), GreyOptions());
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    for (int Y = 16; Y < 24; ++Y)
        for (int X = 40; X < 48; ++X)
            Doc.Current.Row(Y)[3 * X + 2] = 230; // a red spot in MCU (5, 2)
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved)) << Doc.Transform.LastError();
    EXPECT_EQ(Doc.Transform.LastEncodedMcus(), 1);
    const auto Before = ReadCoefficients(File), After = ReadCoefficients(Saved);
    // The coloured spot makes the save write three components. Luma keeps its quantisation table,
    // and every luma block except (5, 2) is unchanged.
    ASSERT_EQ(After.Components.size(), 3u);
    EXPECT_EQ(After.Components[0].Quant, Before.Components[0].Quant);
    for (int By = 0; By < 6; ++By)
        for (int Bx = 0; Bx < 8; ++Bx) {
            if (Bx != 5 || By != 2) {
                EXPECT_TRUE(SameBlock(Before, 0, Bx, By, After, 0, Bx, By)) << Bx << "," << By;
            }
        }
    EXPECT_GE(Psnr(DecodeJpeg(Saved), Doc.Current), 40.0);
}

// ---------------------------------------------------------------------------
// Save parameters.

bool HasMarker(const std::vector<uint8_t>& Bytes, uint8_t Marker) {
    // A plain byte scan for FF followed by Marker, anywhere in the file.
    for (std::size_t I = 0; I + 1 < Bytes.size(); ++I)
        if (Bytes[I] == 0xFF && Bytes[I + 1] == Marker)
            return true;
    return false;
}

TEST(JpegTransformParams, ScanModeResolutionAndOrientation) {
    TJpegOptions Options = Sampling(2, 2);
    // Orientation 2 is a mirror, which the document does not undo. A default save keeps it as 2.
    Options.Markers.emplace_back(JpegApp1, MakeExif(2, 96, 64));
    const auto File = EncodeJpeg(MakeTestPicture(96, 64), Options);
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    EXPECT_EQ(Doc.Transform.Orientation(), 2);
    std::vector<uint8_t> Saved;

    // Automatic orientation keeps a value the program does not turn.
    ASSERT_TRUE(Doc.Save(Saved));
    EXPECT_EQ(Le16(*FindMarker(ReadMarkers(Saved), JpegApp1, "Exif"), ExifOrientationAt), 2u);

    TKvJpegSaveParams Params;
    // ScanMode 2 asks for a progressive frame (SOF2, 0xC2). The orientation and resolution are set
    // explicitly.
    Params.ScanMode = 2;
    Params.Orientation = 1;
    Params.Resolution = 200;
    ASSERT_TRUE(Doc.Save(Saved, Params));
    EXPECT_TRUE(HasMarker(Saved, 0xC2)) << "progressive frame";
    ExpectSameCoefficients(ReadCoefficients(File), ReadCoefficients(Saved));
    const auto Markers = ReadMarkers(Saved);
    EXPECT_EQ(Le16(*FindMarker(Markers, JpegApp1, "Exif"), ExifOrientationAt), 1u);
    // JFIF density: unit 1 (dots per inch), 200 x 200.
    const uint8_t Density[] = {1, 0, 200, 0, 200};
    EXPECT_NE(
        std::search(Saved.begin(), Saved.begin() + 40, std::begin(Density), std::end(Density)),
        Saved.begin() + 40);

    // A progressive file saved sequentially keeps its coefficients too.
    TTestDocument Progressive;
    // Reopens the progressive result and saves it with ScanMode 1. There must be no SOF2 and the
    // coefficients must still match the first file.
    ASSERT_TRUE(Progressive.Open(Saved));
    Params = {};
    Params.ScanMode = 1;
    std::vector<uint8_t> Sequential;
    ASSERT_TRUE(Progressive.Save(Sequential, Params));
    EXPECT_FALSE(HasMarker(Sequential, 0xC2));
    ExpectSameCoefficients(ReadCoefficients(File), ReadCoefficients(Sequential));
}

// ---------------------------------------------------------------------------
// Turns, flips and aligned crops give jpegtran's coefficients.

struct TJpegtranCase {
    const char* Name;
    // Passed to jpegtran, while Apply performs the same operation on the document.
    const char* Arguments;
    void (*Apply)(TTestDocument&);
};

// Files with optimal tables (the save counts its symbols) and with libjpeg's
// standard tables (the save keeps them).
class JpegTransformLikeJpegtran
    : public testing::TestWithParam<std::tuple<TJpegtranCase, std::pair<int, int>, bool>> {};

TEST_P(JpegTransformLikeJpegtran, GivesTheSameCoefficients) {
    // Each test is one operation with one luma sampling, on a file with optimal or standard
    // tables. jpegtran runs with -copy none, so only coefficients are compared. LastEncodedMcus of
    // 0 shows the transform was exact.
    const auto& [Case, Luma, Optimize] = GetParam();
    const auto File =
        EncodeJpeg(MakeTestPicture(96, 64), Sampling(Luma.first, Luma.second, Optimize));
    // The temporary files are removed once jpegtran's output has been read.
    const std::string In = TempPath("in.jpg"), Out = TempPath("out.jpg");
    WriteBytes(In, File);
    ASSERT_EQ(RunCommand(std::string("jpegtran -copy none ") + Case.Arguments + " -outfile " + Out +
                         " " + In),
              0)
        << "jpegtran (package libjpeg-turbo-progs) must be installed";
    const auto Expected = ReadBytes(Out);
    std::remove(In.c_str());
    std::remove(Out.c_str());

    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    Case.Apply(Doc);
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved)) << Doc.Transform.LastError();
    EXPECT_EQ(Doc.Transform.LastEncodedMcus(), 0);
    ExpectSameCoefficients(ReadCoefficients(Expected), ReadCoefficients(Saved));
}

// RotateHalf is two right turns and Transpose is a right turn then a horizontal flip. Crop takes
// left, top, right, bottom, so (16, 16, 64, 48) is 48 x 32 at +16+16, on 16-pixel MCU edges.
const TJpegtranCase JpegtranCases[] = {
    {"RotateRight", "-rotate 90", [](TTestDocument& D) { D.RotateRight(); }},
    {"RotateHalf", "-rotate 180",
     [](TTestDocument& D) {
         D.RotateRight();
         D.RotateRight();
     }},
    {"RotateLeft", "-rotate 270", [](TTestDocument& D) { D.RotateLeft(); }},
    {"FlipHorizontal", "-flip horizontal", [](TTestDocument& D) { D.FlipHorizontal(); }},
    {"FlipVertical", "-flip vertical", [](TTestDocument& D) { D.FlipVertical(); }},
    {"Transpose", "-transpose",
     [](TTestDocument& D) {
         D.RotateRight();
         D.FlipHorizontal();
     }},
    {"AlignedCrop", "-crop 48x32+16+16", [](TTestDocument& D) { D.Crop(16, 16, 64, 48); }},
};

// 7 operations x 3 samplings x 2 table kinds give 42 tests, named like RotateRight_22_Optimal.
INSTANTIATE_TEST_SUITE_P(Operations, JpegTransformLikeJpegtran,
                         testing::Combine(testing::ValuesIn(JpegtranCases),
                                          testing::Values(std::pair{2, 2}, std::pair{2, 1},
                                                          std::pair{1, 1}),
                                          testing::Bool()),
                         [](const auto& Info) {
                             const auto& Luma = std::get<1>(Info.param);
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    std::to_string(Luma.first) + std::to_string(Luma.second) +
                                    (std::get<2>(Info.param) ? "_Optimal" : "_Standard");
                         });

// Large pictures are filled in two parts on two threads, or made band by band
// with the next band made ahead on a second thread.
TEST(JpegTransformGeometry, LargePictureTurnsLikeJpegtranAndKeepsItsEdits) {
    // 1024 x 1040 at 2 x 2 sampling is 64 x 65 MCUs, large enough for the multi-threaded paths.
    // After the right turn it is 1040 x 1024.
    const auto File = EncodeJpeg(MakeTestPicture(1024, 1040), Sampling(2, 2));
    const std::string In = TempPath("large-in.jpg"), Out = TempPath("large-out.jpg");
    WriteBytes(In, File);
    ASSERT_EQ(RunCommand("jpegtran -copy none -rotate 90 -outfile " + Out + " " + In), 0);
    const auto Expected = ReadBytes(Out);
    std::remove(In.c_str());
    std::remove(Out.c_str());

    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    Doc.RotateRight();
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));
    ExpectSameCoefficients(ReadCoefficients(Expected), ReadCoefficients(Saved));

    // Spots in both halves are encoded again; the rest stays jpegtran's.
    for (int Y : {100, 900})
        for (int X = 0; X < 20; ++X)
            Doc.Current.Row(Y)[3 * (500 + X)] ^= 0x20;
    ASSERT_TRUE(Doc.Save(Saved));
    EXPECT_EQ(Doc.Transform.LastEncodedMcus(), 4);
    EXPECT_GE(Psnr(DecodeJpeg(Saved), Doc.Current), 40.0);
}

TEST(JpegTransformGeometry, BlockSizeAndDimensionsFollowTheTurns) {
    // 2 x 1 sampling makes MCUs 16 wide and 8 high. Turning swaps both the picture size and the
    // MCU size.
    const auto File = EncodeJpeg(MakeTestPicture(96, 64), Sampling(2, 1));
    TKvJpegTransform T;
    ASSERT_TRUE(T.OpenBytes(File));
    EXPECT_EQ(T.BlockWidth(), 16);
    EXPECT_EQ(T.BlockHeight(), 8);
    T.RotateLeft();
    EXPECT_EQ(T.Width(), 64);
    EXPECT_EQ(T.Height(), 96);
    EXPECT_EQ(T.BlockWidth(), 8);
    EXPECT_EQ(T.BlockHeight(), 16);
    // SetRect takes left, top, right, bottom: 40 - 8 = 32 wide and 80 - 16 = 64 high.
    T.SetRect(8, 16, 40, 80);
    EXPECT_EQ(T.Width(), 32);
    EXPECT_EQ(T.Height(), 64);
    // After Release nothing is held and the size reads 0.
    T.Release();
    EXPECT_FALSE(T.HoldsImage());
    EXPECT_EQ(T.Width(), 0);
}

// ---------------------------------------------------------------------------
// Where no exact coefficient transform exists, the save still writes the
// picture the user sees.

struct TReencodeCase {
    const char* Name;
    int Width, Height;
    void (*Apply)(TTestDocument&);
};

class JpegTransformReencodes : public testing::TestWithParam<TReencodeCase> {};

// The decoded save must have the document's size and reach 40 dB against its current pixels.
TEST_P(JpegTransformReencodes, SavesExactlyTheCurrentPicture) {
    const TReencodeCase& Case = GetParam();
    // At quality 90 a textured picture encoded afresh sits right at 40 dB with
    // any encoder (see ReencodedBlocksAreAsGoodAsLibjpegs); 95 leaves a margin.
    TJpegOptions Options = Sampling(2, 2);
    Options.Quality = 95;
    const auto File = EncodeJpeg(MakeTestPicture(Case.Width, Case.Height), Options);
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    Case.Apply(Doc);
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved)) << Doc.Transform.LastError();
    const TTestPicture Shown = DecodeJpeg(Saved);
    ASSERT_EQ(Shown.Width, Doc.Current.Width);
    ASSERT_EQ(Shown.Height, Doc.Current.Height);
    EXPECT_GE(Psnr(Shown, Doc.Current), 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, JpegTransformReencodes,
    testing::Values(
        TReencodeCase{"UnalignedCrop", 96, 64, [](TTestDocument& D) { D.Crop(5, 7, 77, 50); }},
        TReencodeCase{"Shrink", 96, 64, [](TTestDocument& D) { D.Resize(80, 48); }},
        TReencodeCase{"Enlarge", 96, 64, [](TTestDocument& D) { D.Resize(130, 90); }},
        // The document crops its pictures at (5, 7) but, aligning the rectangle
        // to the blocks, tells the transform (0, 0).
        TReencodeCase{"CropToldAlignedDown", 96, 64,
                      [](TTestDocument& D) {
                          // Both pictures become 80 x 48. The rectangle given to the transform has
                          // that size but starts at the origin.
                          D.Current = Cropped(D.Current, 5, 7, 85, 55);
                          D.Original = Cropped(D.Original, 5, 7, 85, 55);
                          D.Transform.SetRect(0, 0, 80, 48);
                      }},
        // Crop, then an undo gives both full pictures back; the transform
        // only heard of the crop.
        TReencodeCase{"CropThenRestore", 96, 64,
                      [](TTestDocument& D) {
                          // The pictures are copied before the crop and put back after it, so the
                          // transform's rectangle no longer matches the pixels.
                          const TTestPicture Current = D.Current, Original = D.Original;
                          D.Crop(16, 16, 64, 48);
                          D.Current = Current;
                          D.Original = Original;
                      }},
        TReencodeCase{"RotateOddSize", 50, 38, [](TTestDocument& D) { D.RotateRight(); }},
        TReencodeCase{"FlipOddSize", 50, 38, [](TTestDocument& D) { D.FlipHorizontal(); }},
        TReencodeCase{"RotateThenSpot", 64, 48,
                      [](TTestDocument& D) {
                          // 64 x 48 becomes 48 x 64. The memset then sets 30 bytes, pixels 10 to
                          // 19 of row 20, to 255 in every channel.
                          D.RotateLeft();
                          std::memset(D.Current.Row(20) + 3 * 10, 255, 30);
                      }}),
    [](const testing::TestParamInfo<TReencodeCase>& Info) { return std::string(Info.param.Name); });

TEST(JpegTransformReencode, ReencodedBlocksAreAsGoodAsLibjpegs) {
    // Resizing to 80 x 48 leaves no MCU reusable. The re-encoded file may fall at most 0.5 dB
    // below libjpeg's encoding of the same pixels with the same sampling.
    for (const auto& Luma : {std::pair{2, 2}, std::pair{2, 1}, std::pair{1, 1}}) {
        const auto File = EncodeJpeg(MakeTestPicture(96, 64), Sampling(Luma.first, Luma.second));
        TTestDocument Doc;
        ASSERT_TRUE(Doc.Open(File));
        Doc.Resize(80, 48);
        std::vector<uint8_t> Saved;
        ASSERT_TRUE(Doc.Save(Saved));
        EXPECT_EQ(Doc.Transform.LastReusedMcus(), 0);
        const double Ours = Psnr(DecodeJpeg(Saved), Doc.Current);
        const double Libjpeg = Psnr(
            DecodeJpeg(EncodeJpeg(Doc.Current, Sampling(Luma.first, Luma.second))), Doc.Current);
        EXPECT_GE(Ours, Libjpeg - 0.5) << "sampling " << Luma.first << "x" << Luma.second;
    }
}

TEST(JpegTransformReencode, PixelsOfAnotherSizeSetTheRectangle) {
    const auto File = EncodeJpeg(MakeTestPicture(64, 48), Sampling(2, 2));
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    // The document shrank its pictures and told the transform nothing.
    Doc.Current = Scaled(Doc.Current, 40, 30);
    Doc.Original = Scaled(Doc.Original, 40, 30);
    // The stride is 40 * 3 bytes. Pixels of a new size are enough to set the rectangle, with no
    // SetRect call.
    Doc.Transform.TakePixels(Doc.Current.Pixels.data(), 40 * 3, 40, 30);
    Doc.Transform.TakeOriginalPixels(Doc.Original.Pixels.data(), 40 * 3, 40, 30);
    EXPECT_EQ(Doc.Transform.Width(), 40);
    EXPECT_EQ(Doc.Transform.Height(), 30);
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Transform.SaveToBytes(Saved, {}));
    const TTestPicture Shown = DecodeJpeg(Saved);
    ASSERT_EQ(Shown.Width, 40);
    ASSERT_EQ(Shown.Height, 30);
    // As good as libjpeg's own encoding of the new pixels with the same tables.
    EXPECT_GE(Psnr(Shown, Doc.Current),
              Psnr(DecodeJpeg(EncodeJpeg(Doc.Current, Sampling(2, 2))), Doc.Current) - 0.5);
}

// A crop at (0, 0) leaves every remaining MCU at its place in the file. Once the full picture is
// restored, every MCU is copied from the file.
TEST(JpegTransformReencode, CropAtTheOriginThenRestoreKeepsEveryBlock) {
    const auto File = EncodeJpeg(MakeTestPicture(96, 64), Sampling(2, 2));
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    Doc.Crop(0, 0, 64, 48);
    // An undo restores the whole picture; the transform saw only the crop, which
    // left every MCU where it was in the file.
    Doc.Current = DecodeJpeg(File);
    Doc.Original = Doc.Current;
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));
    EXPECT_EQ(Doc.Transform.LastEncodedMcus(), 0);
    ExpectSameCoefficients(ReadCoefficients(File), ReadCoefficients(Saved));
}

// ---------------------------------------------------------------------------
// Bad files and bad calls fail cleanly.

TEST(JpegTransformFiles, DamagedAndTruncatedFilesAreRefused) {
    // Every case must make OpenBytes return false, hold no image and set an error message.
    const auto Good = EncodeJpeg(MakeTestPicture(64, 48), Sampling(2, 2));
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TCase> Cases = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"only SOI", {0xFF, 0xD8}},
        {"header only", std::vector<uint8_t>(Good.begin(), Good.begin() + 200)},
        {"cut in the scan", std::vector<uint8_t>(Good.begin(), Good.begin() + Good.size() / 2)},
        {"no EOI", std::vector<uint8_t>(Good.begin(), Good.end() - 2)},
    };
    // A frame declaring a zero width.
    std::vector<uint8_t> ZeroWidth = Good;
    // SOF0 layout: FF C0, a 2-byte length, 1 byte of precision, 2 bytes of height, then 2 bytes of
    // width at I + 7 and I + 8. The scan starts at 2, past SOI, and only the first SOF0 is
    // changed.
    for (std::size_t I = 2; I + 9 < ZeroWidth.size(); ++I)
        if (ZeroWidth[I] == 0xFF && ZeroWidth[I + 1] == 0xC0) {
            ZeroWidth[I + 7] = ZeroWidth[I + 8] = 0;
            break;
        }
    Cases.push_back({"zero width", ZeroWidth});
    for (const TCase& Case : Cases) {
        TKvJpegTransform T;
        EXPECT_FALSE(T.OpenBytes(Case.Bytes)) << Case.Name;
        EXPECT_FALSE(T.HoldsImage()) << Case.Name;
        EXPECT_FALSE(T.LastError().empty()) << Case.Name;
    }
    TKvJpegTransform T;
    // A missing file and a directory both fail to open.
    EXPECT_FALSE(T.Open(TempPath("missing.jpg")));
    EXPECT_FALSE(T.Open("/"));
}

TEST(JpegTransformFiles, CorruptScanDataDecodesAndSavesWithoutCrashing) {
    // Each of the 40 bytes becomes 0x5A or 0x3C, neither of them FF, so no marker is formed.
    // Decoding then yields wrong coefficients, not an error.
    auto Bytes = EncodeJpeg(MakeTestPicture(64, 48), Sampling(2, 2));
    // Scramble the middle of the entropy-coded data without making markers.
    for (std::size_t I = Bytes.size() / 2; I < Bytes.size() / 2 + 40; ++I)
        Bytes[I] = uint8_t(Bytes[I] == 0x5A ? 0x3C : 0x5A);
    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(Bytes));
    Doc.RotateRight();
    std::vector<uint8_t> Saved;
    ASSERT_TRUE(Doc.Save(Saved));
    EXPECT_GE(Psnr(DecodeJpeg(Saved), Doc.Current), 40.0);
}

TEST(JpegTransformFiles, SaveNeedsPixelsAndLeavesAnOldFileWhenItFails) {
    const auto File = EncodeJpeg(MakeTestPicture(32, 32), Sampling(2, 2));
    TKvJpegTransform T;
    std::vector<uint8_t> Out;
    // SaveToBytes is refused before any file is open, and again after opening while no pixels have
    // been handed over.
    EXPECT_FALSE(T.SaveToBytes(Out, {}));
    ASSERT_TRUE(T.OpenBytes(File));
    EXPECT_FALSE(T.SaveToBytes(Out, {})) << "no pixels were handed over";

    TTestDocument Doc;
    ASSERT_TRUE(Doc.Open(File));
    const std::string Path = TempPath("saved.jpg");
    // A file with mode 0640 already exists. Saving over it must keep that mode, while a save into
    // a missing folder fails.
    WriteBytes(Path, {1, 2, 3});
    chmod(Path.c_str(), 0640);
    // The full 32 x 32 rectangle and pixels with a 96-byte stride are given before Transform.Save
    // is called.
    Doc.Transform.SetRect(0, 0, 32, 32);
    Doc.Transform.TakePixels(Doc.Current.Pixels.data(), 32 * 3, 32, 32);
    EXPECT_FALSE(Doc.Transform.Save(TempPath("no-such-folder/x.jpg"), {}));
    ASSERT_TRUE(Doc.Transform.Save(Path, {}));
    struct stat Info {};
    ASSERT_EQ(stat(Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0640u);
    EXPECT_EQ(DecodeJpeg(ReadBytes(Path)).Width, 32);
    std::remove(Path.c_str());
}

} // namespace
