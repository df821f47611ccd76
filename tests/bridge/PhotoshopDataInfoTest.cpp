/*
 * Tests the reading and writing of a little-endian picture exchange file. The file holds a "PSPF"
 * magic, eight 32-bit fields (header size, image mode, left, top, width, height, row bytes,
 * planes), the pixel rows, and optionally an "EXIF" trailer. Test files are built byte by byte by
 * ExchangeFile, written to a scratch folder and read back through ReadExchangeFile into a TPicture
 * whose allocator records each call. Reads must swap red and blue into 4-byte padded rows, refuse
 * bad headers without calling the allocator, and leave the file unchanged. Written files are
 * compared byte for byte, and a kept trailer is wrapped by MakeExifJpeg and decoded with libjpeg.
 */
#include "bridge/PhotoshopDataInfo.h"

#include "BridgeTestSupport.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends Value least significant byte first, so 32 becomes 20 00 00 00 and -2 becomes FE FF FF
// FF; shifting the uint32_t copy keeps the shift of a negative value well defined.
void PutInt32(std::vector<uint8_t>& Bytes, int32_t Value) {
    for (int Shift = 0; Shift < 32; Shift += 8)
        Bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(Value) >> Shift));
}

// Copies only the four characters, not the terminating zero that the array type includes.
void PutText(std::vector<uint8_t>& Bytes, const char (&Text)[5]) {
    Bytes.insert(Bytes.end(), Text, Text + 4);
}

// The header fields a test varies; built into bytes by hand, independently of
// the code under test.
struct THeader {
    // The defaults describe a 2 × 1 RGB picture in mode 3 with three planes and 6 row bytes, so
    // its rows carry no padding.
    int32_t ImageMode = 3;
    int32_t Width = 2;
    int32_t Height = 1;
    int32_t RowBytes = 6;
    int32_t Planes = 3;
};

// Lays out the 36-byte header: the magic, then header size 32, mode, left, top, width, height, row
// bytes and planes. Left and top are fixed at 11 and 22, which the header test checks. Rows are
// appended unchanged.
std::vector<uint8_t> ExchangeFile(const THeader& H, const std::vector<uint8_t>& Rows) {
    std::vector<uint8_t> Bytes;
    PutText(Bytes, "PSPF");
    for (int32_t Value : {32, H.ImageMode, 11, 22, H.Width, H.Height, H.RowBytes, H.Planes})
        PutInt32(Bytes, Value);
    Bytes.insert(Bytes.end(), Rows.begin(), Rows.end());
    return Bytes;
}

// The program's picture as the reader fills it: rows padded to 4 bytes, every
// byte preset to 0xEE so that bytes the reader must not touch show.
struct TPicture {
    // Counts allocator calls; the reject cases expect 0, so every refusal must come before memory
    // is asked for.
    int Calls = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    std::ptrdiff_t LineSize = 0;
    std::vector<uint8_t> Bytes;

    TExchangeAllocator Allocator() {
        return [this](int32_t W, int32_t H) {
            ++Calls;
            Width = W;
            Height = H;
            // Three bytes per pixel, rounded up to a multiple of 4: width 2 gives (6 + 3) & ~3 =
            // 8, and width 1 gives 4.
            LineSize = (W * 3 + 3) & ~3;
            // Every byte starts as 0xEE, so padding bytes the reader must skip stay 0xEE in the
            // expected rows.
            Bytes.assign(static_cast<std::size_t>(LineSize * H), 0xEE);
            return TExchangePixels{Bytes.data(), LineSize};
        };
    }
};

class ExchangeFileTest : public TScratchFolderTest {
protected:
    // Writes FileBytes to a file, reads it as an exchange file into Picture
    // and checks that reading left the file exactly as it was.
    TExchangeResult Read(const std::vector<uint8_t>& FileBytes, TPicture& Picture,
                         std::vector<uint8_t>& Exif) {
        const std::string Path = PathOf("exchange.tmp");
        WriteBytes(Path, FileBytes);
        // Both file times are set back to a fixed past second, so a read that wrote to the file
        // would move the modification time checked below.
        const timespec Old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, Path.c_str(), Old, 0);
        TExchangeResult Result = ReadExchangeFile(Path, Picture.Allocator(), Exif);
        struct stat After;
        ::stat(Path.c_str(), &After);
        EXPECT_EQ(After.st_mtim.tv_sec, Old[1].tv_sec);
        EXPECT_EQ(ReadBytes(Path), FileBytes);
        return Result;
    }
    // For tests that ignore the trailer; the discarded vector still lets the reader hand one back.
    TExchangeResult Read(const std::vector<uint8_t>& FileBytes, TPicture& Picture) {
        std::vector<uint8_t> Exif;
        return Read(FileBytes, Picture, Exif);
    }
};

// --- Header ------------------------------------------------------------------

TEST(ExchangeHeader, EncodesAndDecodesTheLittleEndianLayout) {
    TPhotoshopDataInfo Info;
    Info.ImageMode = 3;
    Info.Left = 11;
    Info.Top = 22;
    Info.Width = 2;
    Info.Height = 1;
    Info.RowBytes = 6;
    Info.Planes = 3;
    std::vector<uint8_t> Bytes(36);
    // Encoding must give exactly the bytes ExchangeFile builds for the default THeader with no
    // rows.
    EncodeExchangeHeader(Info, Bytes.data());
    EXPECT_EQ(Bytes, ExchangeFile(THeader{}, {}));

    TPhotoshopDataInfo Decoded;
    ASSERT_TRUE(DecodeExchangeHeader(Bytes.data(), Bytes.size(), Decoded));
    EXPECT_EQ(Decoded.HeaderSize, 32);
    EXPECT_EQ(Decoded.Left, 11);
    EXPECT_EQ(Decoded.Top, 22);
    EXPECT_EQ(Decoded.RowBytes, 6);

    // Offset 20 is the width field, after the 4-byte magic and the header size, mode, left and top
    // fields of 4 bytes each.
    Bytes[20] = 0xFE; // Width -2: signed fields
    Bytes[21] = Bytes[22] = Bytes[23] = 0xFF;
    ASSERT_TRUE(DecodeExchangeHeader(Bytes.data(), Bytes.size(), Decoded));
    EXPECT_EQ(Decoded.Width, -2);
    // One byte short of the 36-byte header, decoding fails.
    EXPECT_FALSE(DecodeExchangeHeader(Bytes.data(), 35, Decoded));
}

// Two rows of 6 bytes need 12 bytes. From offset 36 they end at 48, exactly the file size, so Ok.
// From 40 or 100 they end past 48, so Truncated. A negative offset is a bad header rather than a
// short file.
TEST(ExchangeHeader, TheLayoutCheckUsesThePixelOffsetItIsGiven) {
    TPhotoshopDataInfo Info;
    Info.Width = 2;
    Info.Height = 2;
    Info.RowBytes = 6;
    Info.Planes = 3;
    EXPECT_EQ(CheckExchangeLayout(Info, 36, 48), TExchangeStatus::Ok);
    EXPECT_EQ(CheckExchangeLayout(Info, 40, 48), TExchangeStatus::Truncated);
    EXPECT_EQ(CheckExchangeLayout(Info, 100, 48), TExchangeStatus::Truncated);
    EXPECT_EQ(CheckExchangeLayout(Info, -4, 48), TExchangeStatus::BadHeader);
}

// --- Reading -----------------------------------------------------------------

// The rows of the tables below print as their names.
template <typename TCase>
requires requires(const TCase& Case) {
    Case.Name;
}
// GoogleTest picks this overload for any parameter with a Name member, so a failing case prints
// its name instead of raw bytes.
void PrintTo(const TCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

struct TReadCase {
    const char* Name;
    THeader Header;
    std::vector<uint8_t> Rows;
    std::vector<uint8_t> Expected; // the picture's rows, 4-byte padded; EE untouched
};

class ExchangeRead : public ExchangeFileTest, public ::testing::WithParamInterface<TReadCase> {};

// Each case must fill the picture in one allocator call at the header's size. It must also empty
// an Exif vector that arrived non-empty, since no file here carries a trailer that is handed back.
TEST_P(ExchangeRead, ExchangesRedAndBlueAndStepsByPlanesAndRowBytes) {
    const TReadCase& Case = GetParam();
    TPicture Picture;
    std::vector<uint8_t> Exif{1, 2, 3};
    const TExchangeResult Result = Read(ExchangeFile(Case.Header, Case.Rows), Picture, Exif);
    ASSERT_TRUE(Result) << static_cast<int>(Result.Status);
    EXPECT_EQ(Picture.Calls, 1);
    EXPECT_EQ(Picture.Width, Case.Header.Width);
    EXPECT_EQ(Picture.Height, Case.Header.Height);
    EXPECT_EQ(Picture.Bytes, Case.Expected);
    EXPECT_TRUE(Exif.empty());
}

// FourPlanes drops each pixel's fourth byte, 99. In RowsPadded, RowBytes 5 puts the second row at
// pixel offset 5, and the 4-byte picture rows keep their last byte 0xEE. In ExtraBytes, an EXIF
// tag with length 1 and one data byte, in a 48-byte file, is not handed back.
INSTANTIATE_TEST_SUITE_P(Cases, ExchangeRead,
                         ::testing::Values(TReadCase{"Rgb2x1",
                                                     {3, 2, 1, 6, 3},
                                                     {10, 20, 30, 40, 50, 60}, //
                                                     {30, 20, 10, 60, 50, 40, 0xEE, 0xEE}},
                                           TReadCase{"FourPlanesSkipTheFourthByte",
                                                     {3, 2, 1, 8, 4},
                                                     {10, 20, 30, 99, 40, 50, 60, 99},
                                                     {30, 20, 10, 60, 50, 40, 0xEE, 0xEE}},
                                           TReadCase{"RowsPaddedInTheFile",
                                                     {3, 1, 2, 5, 3},
                                                     {1, 2, 3, 0, 0, 4, 5, 6, 0, 0},
                                                     {3, 2, 1, 0xEE, 6, 5, 4, 0xEE}},
                                           TReadCase{"ExtraBytesAfterTheRowsWithoutTrailer",
                                                     {3, 1, 1, 3, 3},
                                                     {1, 2, 3, 'E', 'X', 'I', 'F', 1, 0, 0, 0, 9},
                                                     {3, 2, 1, 0xEE}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TRejectCase {
    const char* Name;
    THeader Header;
    int RowCount;   // rows the file holds, of RowBytes bytes (6 when that is not 1-63)
    int ExtraBytes; // added after them; negative cuts bytes off
    TExchangeStatus Expected;
};

class ExchangeReject : public ExchangeFileTest,
                       public ::testing::WithParamInterface<TRejectCase> {};

TEST_P(ExchangeReject, RefusesWithoutTouchingThePicture) {
    const TRejectCase& Case = GetParam();
    // Row bytes shape the pixel data only when small and positive. Zero, negative or huge values
    // use 6 and keep the file small.
    const std::size_t RowBytes = Case.Header.RowBytes > 0 && Case.Header.RowBytes < 64
                                     ? static_cast<std::size_t>(Case.Header.RowBytes)
                                     : 6;
    std::vector<uint8_t> Rows(RowBytes * static_cast<std::size_t>(Case.RowCount) +
                                  static_cast<std::size_t>(std::max(Case.ExtraBytes, 0)),
                              0x55);
    std::vector<uint8_t> File = ExchangeFile(Case.Header, Rows);
    // A negative ExtraBytes trims the finished file, header included: ShorterThanTheHeader keeps
    // 35 of 36 bytes.
    if (Case.ExtraBytes < 0)
        File.resize(File.size() - static_cast<std::size_t>(-Case.ExtraBytes));
    TPicture Picture;
    const TExchangeResult Result = Read(File, Picture);
    EXPECT_EQ(Result.Status, Case.Expected);
    EXPECT_EQ(Picture.Calls, 0);
}

// In RowBytesTimesHeightBeyond32Bits, 2^28 rows of INT_MAX bytes are far beyond the file, so
// Truncated. In PlanesTimesWidthBeyond32Bits, 2^20 pixels of 2^12 planes make 2^32 bytes per row;
// a 32-bit product would wrap to 0 and fit under RowBytes, yet BadHeader is expected.
// MorePixelsThanTheLimit has consistent row bytes (16385 × 3 = 49155) and is still refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeReject,
    ::testing::Values(
        TRejectCase{"GreyMode", {1, 2, 1, 6, 3}, 1, 0, TExchangeStatus::NotRGB},
        TRejectCase{"CmykMode", {4, 2, 1, 8, 4}, 1, 0, TExchangeStatus::NotRGB},
        TRejectCase{
            "ShorterThanTheHeader", {3, 2, 1, 6, 3}, 0, -1, TExchangeStatus::NotExchangeFile},
        TRejectCase{"ZeroWidth", {3, 0, 1, 6, 3}, 1, 0, TExchangeStatus::BadHeader},
        TRejectCase{"NegativeWidth", {3, -2, 1, 6, 3}, 1, 0, TExchangeStatus::BadHeader},
        TRejectCase{"NegativeHeight", {3, 2, -1, 6, 3}, 1, 0, TExchangeStatus::BadHeader},
        TRejectCase{"TwoPlanes", {3, 2, 1, 6, 2}, 1, 0, TExchangeStatus::BadHeader},
        TRejectCase{"NegativePlanes", {3, 2, 1, 6, -3}, 1, 0, TExchangeStatus::BadHeader},
        TRejectCase{
            "RowBytesBelowWidthTimesPlanes", {3, 2, 1, 5, 3}, 2, 0, TExchangeStatus::BadHeader},
        TRejectCase{
            "RowBytesTooSmallForFourPlanes", {3, 2, 1, 6, 4}, 2, 0, TExchangeStatus::BadHeader},
        TRejectCase{"NegativeRowBytes", {3, 2, 1, -6, 3}, 1, 0, TExchangeStatus::BadHeader},
        TRejectCase{"HeightOverflowingTheFile", {3, 2, 3, 6, 3}, 2, 0, TExchangeStatus::Truncated},
        TRejectCase{"LastRowOneByteShort", {3, 2, 2, 6, 3}, 2, -1, TExchangeStatus::Truncated},
        TRejectCase{"MorePixelsThanTheLimit",
                    {3, 16385, 16384, 49155, 3},
                    1,
                    0,
                    TExchangeStatus::BadHeader},
        TRejectCase{
            "HugeEverything", {3, INT_MAX, INT_MAX, INT_MAX, 3}, 1, 0, TExchangeStatus::BadHeader},
        TRejectCase{"RowBytesTimesHeightBeyond32Bits",
                    {3, 1, 1 << 28, INT_MAX, 3},
                    1,
                    0,
                    TExchangeStatus::Truncated},
        TRejectCase{"PlanesTimesWidthBeyond32Bits",
                    {3, 1 << 20, 1, INT_MAX, 1 << 12},
                    1,
                    0,
                    TExchangeStatus::BadHeader}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ExchangeFileTest, AFileWithoutTheMagicIsNotAnExchangeFile) {
    // Starts with the two bytes of a JPEG start-of-image marker instead of the magic; an empty
    // file is refused the same way below.
    std::vector<uint8_t> Jpeg(200, 0);
    Jpeg[0] = 0xFF;
    Jpeg[1] = 0xD8;
    TPicture Picture;
    EXPECT_EQ(Read(Jpeg, Picture).Status, TExchangeStatus::NotExchangeFile);
    EXPECT_EQ(Read({}, Picture).Status, TExchangeStatus::NotExchangeFile);
    EXPECT_EQ(Picture.Calls, 0);
}

TEST_F(ExchangeFileTest, ReadingAMissingPathOrAFolderCreatesNothing) {
    const std::string Missing = PathOf("mistyped.jpg");
    TPicture Picture;
    std::vector<uint8_t> Exif;
    const TExchangeResult Result = ReadExchangeFile(Missing, Picture.Allocator(), Exif);
    EXPECT_EQ(Result.Status, TExchangeStatus::CannotOpen);
    EXPECT_FALSE(Result.Error.empty());
    // The failed open must not create the mistyped file.
    EXPECT_FALSE(std::filesystem::exists(Missing));
    // A folder path must be reported as CannotOpen as well.
    EXPECT_EQ(ReadExchangeFile(FScratch.Path().string(), Picture.Allocator(), Exif).Status,
              TExchangeStatus::CannotOpen);
    EXPECT_EQ(Picture.Calls, 0);
}

TEST_F(ExchangeFileTest, ACallerThatGivesNoMemoryRefusesThePicture) {
    const std::vector<uint8_t> File = ExchangeFile(THeader{}, {1, 2, 3, 4, 5, 6});
    std::vector<uint8_t> Exif;
    uint8_t Small[5] = {};
    // Each answer is unusable for a 2 × 1 picture, whose rows need 6 bytes: no memory, a line too
    // short, and a negative line size of too small a magnitude.
    const std::vector<std::pair<uint8_t*, std::ptrdiff_t>> Answers = {
        {nullptr, 8}, {Small, 5}, {Small, -5}};
    for (const auto& [Bits, LineSize] : Answers) {
        const TExchangeStatus Status = ReadExchangeData(
            File.data(), File.size(),
            [Bits = Bits, LineSize = LineSize](int32_t, int32_t) {
                return TExchangePixels{Bits, LineSize};
            },
            Exif);
        EXPECT_EQ(Status, TExchangeStatus::Refused) << LineSize;
    }
    EXPECT_EQ(ReadExchangeData(File.data(), File.size(), nullptr, Exif), TExchangeStatus::Refused);
    // Small stays zero, so nothing was written into a refused answer.
    EXPECT_EQ(Small[0], 0);
}

// A file that another process shortens while the program reads it gives an
// answer, never a crash (a mapped file would raise SIGBUS on the missing pages).
TEST_F(ExchangeFileTest, AFileShortenedWhileItIsReadIsTruncatedNotACrash) {
    // 3000 rows of 3000 bytes make 9,000,000 bytes of pixels, far past the 4096 bytes left after
    // the cut.
    const int32_t Width = 1000, Height = 3000;
    const std::vector<uint8_t> File =
        ExchangeFile({3, Width, Height, Width * 3, 3},
                     std::vector<uint8_t>(static_cast<std::size_t>(Width) * 3 * Height, 9));
    const std::string Path = PathOf("exchange.tmp");
    WriteBytes(Path, File);
    TPicture Picture;
    const TExchangeAllocator Allocate = Picture.Allocator();
    std::vector<uint8_t> Exif;
    const TExchangeResult Result = ReadExchangeFile(
        Path,
        [&](int32_t W, int32_t H) {
            // After every check, before the rows: the host cuts the file to 4 KiB.
            EXPECT_EQ(::truncate(Path.c_str(), 4096), 0);
            return Allocate(W, H);
        },
        Exif);
    // The header was read before the cut, so the allocator ran once; the rows then came up short.
    EXPECT_EQ(Result.Status, TExchangeStatus::Truncated);
    EXPECT_EQ(Picture.Calls, 1);
}

TEST_F(ExchangeFileTest, ReadsIntoBottomUpMemory) {
    const std::vector<uint8_t> File = ExchangeFile({3, 1, 2, 3, 3}, {1, 2, 3, 4, 5, 6});
    // Bits points at the second 4-byte line and LineSize -4 steps back. The file's first row lands
    // reversed at bytes 4-6 and its second at bytes 0-2, while the padding bytes stay 0.
    std::vector<uint8_t> Memory(8, 0);
    std::vector<uint8_t> Exif;
    ASSERT_EQ(ReadExchangeData(
                  File.data(), File.size(),
                  [&](int32_t, int32_t) {
                      return TExchangePixels{Memory.data() + 4, -4};
                  },
                  Exif),
              TExchangeStatus::Ok);
    EXPECT_EQ(Memory, (std::vector<uint8_t>{6, 5, 4, 0, 3, 2, 1, 0}));
}

// --- Trailer -----------------------------------------------------------------

std::vector<uint8_t> Sequence(std::size_t Count) {
    std::vector<uint8_t> Bytes(Count);
    for (std::size_t i = 0; i < Count; ++i)
        Bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return Bytes;
}

struct TTrailerCase {
    const char* Name;
    const char* Tag;
    int32_t Length;     // the length field
    std::size_t Stored; // bytes actually following it
    // Zero bytes appended after the stored data, lengthening the file.
    std::size_t Padding;
    // Whether the reader must hand the trailer back.
    bool Kept;
};

class ExchangeTrailer : public ExchangeFileTest,
                        public ::testing::WithParamInterface<TTrailerCase> {};

TEST_P(ExchangeTrailer, HandsBackOnlyATrailerThatFitsTheFile) {
    const TTrailerCase& Case = GetParam();
    // RowBytes 8 for a 2 × 1 RGB picture: the trailer sits after the padded row.
    std::vector<uint8_t> Rows = {1, 2, 3, 4, 5, 6, 0, 0};
    Rows.insert(Rows.end(), Case.Tag, Case.Tag + 4);
    PutInt32(Rows, Case.Length);
    const std::vector<uint8_t> Stored = Sequence(Case.Stored);
    Rows.insert(Rows.end(), Stored.begin(), Stored.end());
    Rows.resize(Rows.size() + Case.Padding, 0);

    TPicture Picture;
    std::vector<uint8_t> Exif;
    ASSERT_TRUE(Read(ExchangeFile({3, 2, 1, 8, 3}, Rows), Picture, Exif));
    EXPECT_EQ(Picture.Bytes, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0xEE, 0xEE}));
    // A kept trailer must be exactly the Length bytes that follow the length field.
    if (Case.Kept)
        EXPECT_EQ(Exif, Sequence(static_cast<std::size_t>(Case.Length)));
    else
        EXPECT_TRUE(Exif.empty());
}

// Header 36, row 8, tag and length 8 and data 10 make 62 bytes. Padding 479 gives a 541-byte file
// whose trailer is kept; 478 gives 540 bytes, and the trailer is not kept. 65527 is the most an
// APP1 segment holds: 65535 less the 2-byte length field and the 6 bytes of Exif\0\0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeTrailer,
    ::testing::Values(TTrailerCase{"Exif600", "EXIF", 600, 600, 0, true},
                      TTrailerCase{"ShortExifInALongEnoughFile", "EXIF", 10, 10, 479, true},
                      TTrailerCase{"ShortExifOneByteTooFewForTheTest", "EXIF", 10, 10, 478, false},
                      TTrailerCase{"LengthBeyondTheFile", "EXIF", 1000, 600, 0, false},
                      TTrailerCase{"LengthOneBeyondTheFile", "EXIF", 601, 600, 0, false},
                      TTrailerCase{"NegativeLength", "EXIF", -5, 600, 0, false},
                      TTrailerCase{"HugeLength", "EXIF", INT_MAX, 600, 0, false},
                      TTrailerCase{"LongestThatFitsAJpegSegment", "EXIF", 65527, 65527, 0, true},
                      TTrailerCase{"TooLongForAJpegSegment", "EXIF", 65528, 65528, 0, false},
                      TTrailerCase{"OtherTag", "EXIX", 600, 600, 0, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- Writing -----------------------------------------------------------------

using ExchangeWrite = ExchangeFileTest;

// A 2 × 1 picture in the program's blue-green-red rows padded to 8 bytes.
const std::vector<uint8_t> ProgramPicture2x1 = {30, 20, 10, 60, 50, 40, 0xAA, 0xAA};

TEST_F(ExchangeWrite, WritesPaddedRedGreenBlueRowsThatReadBackTheSame) {
    const std::string Path = PathOf("exchange.tmp");
    // The plug-in's file: four planes and a trailer, longer than the answer.
    WriteBytes(Path, ExchangeFile({3, 2, 1, 8, 4}, std::vector<uint8_t>(700, 0x77)));

    // The program's rows are 8 bytes apart, with 0xAA in the padding.
    const TExchangeResult Result = WriteExchangeFile(Path, 2, 1, ProgramPicture2x1.data(), 8);
    ASSERT_TRUE(Result) << Result.Error;
    std::vector<uint8_t> Expected;
    PutText(Expected, "PSPF");
    // Left and top are written as 0, and RowBytes as 6 rounded up to 8. The padding is written as
    // zero rather than copied from 0xAA, and the file ends after 44 bytes although it held 736
    // before.
    for (int32_t Value : {32, 3, 0, 0, 2, 1, 8, 3})
        PutInt32(Expected, Value);
    Expected.insert(Expected.end(), {10, 20, 30, 40, 50, 60, 0, 0});
    const std::vector<uint8_t> Written = ReadBytes(Path);
    EXPECT_EQ(Written, Expected);

    TPicture Picture;
    ASSERT_TRUE(Read(Written, Picture));
    // Reading the written file gives back the program's blue-green-red rows.
    EXPECT_EQ(Picture.Bytes, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40, 0xEE, 0xEE}));
}

TEST_F(ExchangeWrite, CreatesAMissingFileAndReadsBottomUpMemory) {
    const std::string Path = PathOf("new.tmp");
    const std::vector<uint8_t> BottomUp = {4, 5, 6, 0, 1, 2, 3, 0};
    // A 1 × 2 picture stored bottom up: Bits is the top row at byte 4, and -4 steps back to byte
    // 0.
    ASSERT_TRUE(WriteExchangeFile(Path, 1, 2, BottomUp.data() + 4, -4));
    const std::vector<uint8_t> Written = ReadBytes(Path);
    ASSERT_EQ(Written.size(), 36u + 8u);
    EXPECT_EQ(std::vector<uint8_t>(Written.begin() + 36, Written.end()),
              (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 0}));
}

TEST_F(ExchangeWrite, RefusesAPictureTheReaderWouldRefuseAndCreatesNothing) {
    const std::string Path = PathOf("never.tmp");
    const uint8_t* Bits = ProgramPicture2x1.data();
    struct TCase {
        int32_t Width, Height;
        const uint8_t* Bits;
        std::ptrdiff_t LineSize;
    };
    // Zero width, negative height, no bits, a 5-byte line where 2 pixels need 6, and a 16385 ×
    // 16384 picture whose line size is large enough, which the reader refuses too.
    for (const TCase& Case : {TCase{0, 1, Bits, 8}, TCase{2, -1, Bits, 8}, TCase{2, 1, nullptr, 8},
                              TCase{2, 1, Bits, 5}, TCase{16385, 16384, Bits, 49156}}) {
        EXPECT_EQ(WriteExchangeFile(Path, Case.Width, Case.Height, Case.Bits, Case.LineSize).Status,
                  TExchangeStatus::BadPicture)
            << Case.Width << " x " << Case.Height << " / " << Case.LineSize;
    }
    // None of these refusals may create the path.
    EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(ExchangeWrite, AFileThatCannotBeSizedIsAFailedWrite) {
    const std::string Path = PathOf("exchange.tmp");
    const std::vector<uint8_t> Original = ExchangeFile(THeader{}, {1, 2, 3, 4, 5, 6});
    WriteBytes(Path, Original);
    // A 1000 × 4 picture needs 36 + 4 × 3000 = 12036 bytes, more than the 4096-byte file size
    // limit in force during the write.
    const std::vector<uint8_t> Large(3000 * 4, 0);
    TExchangeResult Result;
    {
        TFileSizeLimit Limit(4096);
        Result = WriteExchangeFile(Path, 1000, 4, Large.data(), 3000);
    }
    EXPECT_EQ(Result.Status, TExchangeStatus::CannotWrite);
    EXPECT_FALSE(Result.Error.empty());
    // The failed write leaves the earlier file's bytes in place.
    EXPECT_EQ(ReadBytes(Path), Original);

    // A folder path cannot be written as a file.
    EXPECT_EQ(WriteExchangeFile(FScratch.Path().string(), 2, 1, ProgramPicture2x1.data(), 8).Status,
              TExchangeStatus::CannotWrite);
}

// --- EXIF wrapped into a JPEG ------------------------------------------------

struct TJpegError {
    // Manager is the first member, so libjpeg's err pointer to it can be cast back to the whole
    // TJpegError to reach Jump.
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

struct TDecoded {
    bool Ok = false;
    JDIMENSION Width = 0;
    JDIMENSION Height = 0;
    int Components = 0;
    std::vector<uint8_t> Pixels;
    std::vector<std::vector<uint8_t>> App1;
};

// Decodes Jpeg with libjpeg, keeping every APP1 segment's data.
TDecoded DecodeJpeg(const std::vector<uint8_t>& Jpeg) {
    TDecoded Result;
    jpeg_decompress_struct Info;
    TJpegError Error;
    Info.err = jpeg_std_error(&Error.Manager);
    // libjpeg's default error_exit ends the process; jumping back to the setjmp below lets a bad
    // stream end with Ok false instead.
    Error.Manager.error_exit = [](j_common_ptr Common) {
        std::longjmp(reinterpret_cast<TJpegError*>(Common->err)->Jump, 1);
    };
    // libjpeg reports warnings at level -1 and trace messages at 0 and above, so any warning fails
    // the test.
    Error.Manager.emit_message = [](j_common_ptr, int Level) {
        EXPECT_GE(Level, 0) << "libjpeg warned about the stream";
    };
    jpeg_create_decompress(&Info);
    // After a longjmp, setjmp returns 1 and decoding is skipped, but jpeg_destroy_decompress still
    // runs.
    if (setjmp(Error.Jump) == 0) {
        jpeg_mem_src(&Info, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
        // Only APP1 markers are saved, up to 0xFFFF bytes each, so marker_list holds the APP1
        // segments alone.
        jpeg_save_markers(&Info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(&Info, TRUE);
        for (jpeg_saved_marker_ptr M = Info.marker_list; M != nullptr; M = M->next)
            Result.App1.emplace_back(M->data, M->data + M->data_length);
        jpeg_start_decompress(&Info);
        Result.Width = Info.output_width;
        Result.Height = Info.output_height;
        Result.Components = Info.output_components;
        const std::size_t Stride =
            Info.output_width * static_cast<std::size_t>(Info.output_components);
        Result.Pixels.resize(Stride * Info.output_height);
        while (Info.output_scanline < Info.output_height) {
            // jpeg_read_scanlines advances output_scanline, which both places the next row and
            // ends the loop.
            JSAMPROW Row = Result.Pixels.data() + Info.output_scanline * Stride;
            jpeg_read_scanlines(&Info, &Row, 1);
        }
        jpeg_finish_decompress(&Info);
        Result.Ok = true;
    }
    jpeg_destroy_decompress(&Info);
    return Result;
}

class ExifJpeg : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExifJpeg, DecodesWithLibjpegAndKeepsTheApp1Intact) {
    // Sizes 0, 600 and the largest allowed trailer.
    const std::vector<uint8_t> Exif = Sequence(GetParam());
    const std::vector<uint8_t> Jpeg = MakeExifJpeg(Exif.data(), Exif.size());
    const TDecoded Decoded = DecodeJpeg(Jpeg);
    ASSERT_TRUE(Decoded.Ok);
    EXPECT_EQ(Decoded.Width, 8u);
    EXPECT_EQ(Decoded.Height, 8u);
    EXPECT_EQ(Decoded.Components, 3);
    // The wrapped picture is an 8 × 8 RGB square of value 128 throughout.
    EXPECT_EQ(Decoded.Pixels, std::vector<uint8_t>(8 * 8 * 3, 128));
    // The segment's data is the six-byte Exif header followed by the trailer unchanged.
    std::vector<uint8_t> Segment = {'E', 'x', 'i', 'f', 0, 0};
    Segment.insert(Segment.end(), Exif.begin(), Exif.end());
    ASSERT_EQ(Decoded.App1.size(), 1u);
    EXPECT_EQ(Decoded.App1[0], Segment);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExifJpeg,
                         ::testing::Values(std::size_t{0}, std::size_t{600},
                                           std::size_t{MaxExchangeExifLength}));

TEST(ExifJpegLimit, ATrailerTooLongForOneSegmentGivesNoJpeg) {
    const std::vector<uint8_t> Exif(MaxExchangeExifLength + 1, 0);
    // One byte more than fits one segment gives an empty vector rather than a JPEG.
    EXPECT_TRUE(MakeExifJpeg(Exif.data(), Exif.size()).empty());
}

TEST_F(ExchangeFileTest, ATrailerReadFromAFileWrapsIntoAJpegCarryingIt) {
    // Rows of exactly 6 bytes, so the trailer starts right after the pixels with no padding.
    std::vector<uint8_t> Rows = {1, 2, 3, 4, 5, 6};
    PutText(Rows, "EXIF");
    const std::vector<uint8_t> Exif = Sequence(700);
    PutInt32(Rows, 700);
    Rows.insert(Rows.end(), Exif.begin(), Exif.end());
    TPicture Picture;
    std::vector<uint8_t> Trailer;
    ASSERT_TRUE(Read(ExchangeFile(THeader{}, Rows), Picture, Trailer));
    ASSERT_EQ(Trailer, Exif);
    const TDecoded Decoded = DecodeJpeg(MakeExifJpeg(Trailer.data(), Trailer.size()));
    ASSERT_TRUE(Decoded.Ok);
    ASSERT_EQ(Decoded.App1.size(), 1u);
    // Skips the six-byte Exif header at the start of the segment.
    EXPECT_TRUE(std::equal(Exif.begin(), Exif.end(), Decoded.App1[0].begin() + 6));
}

} // namespace
