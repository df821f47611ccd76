/*
 * Exercises TKvGraphicsFormats end to end: each test writes fixture bytes into a scratch folder,
 * then loads them into a TKvGraphicsDocument or saves a document, and compares pixels, DCT
 * coefficients, file bytes, permissions and error text. TFakeUI stands in for the editor,
 * recording how busy calls nest and answering the JPEG quality prompt. The GraphicsFormats fixture
 * owns the folder, the UI and the formats object, and Formats is handed a pointer to that UI. The
 * lossless tests open a quality-95 JPEG and check that saves keep the source's blocks or match
 * jpegtran's. The hostile-file tests measure peak memory in a child process through
 * hostile::PeakMemoryOf.
 */
#include "image/KvGraphicsFormats.h"

#include "bridge/PhotoshopDataInfo.h"
#include "editor/KvGraphicsDocument.h"
#include "foundation/KvLocalizer.h"
#include "image/KvExif.h"
#include "image/KvGPUtils.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"
#include "support/HostileFiles.h"
#include "support/JpegFixtures.h"
#include "support/PictureFixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The editor's side of loading and saving: counts the hourglass and answers
// the JPEG options dialog as told.
class TFakeUI : public IKvFormatsUI {
public:
    // Busy is the current depth of BeginBusy calls and MaxBusy the deepest reached. Asked counts
    // quality prompts. Tests expect Busy back at 0 and MaxBusy at 1, which means busy calls never
    // nest.
    int Busy = 0, MaxBusy = 0, Asked = 0;
    bool Accept = true;
    int Answer = 55;
    // The increment happens before the comparison, so one BeginBusy sets MaxBusy to 1. A second
    // call before EndBusy would set it to 2.
    void BeginBusy() override { MaxBusy = std::max(MaxBusy, ++Busy); }
    void EndBusy() override { --Busy; }
    // Quality is written only when Accept is true. A refused prompt leaves the caller's value as
    // it was, which is why JpegQuality stays 80 after a cancelled save.
    bool AskJpegQuality(int& Quality) override {
        ++Asked;
        if (Accept)
            Quality = Answer;
        return Accept;
    }
};

// Copies only the buffer's visible window, starting at Left, Top, into a tightly packed
// 3-bytes-per-pixel picture. It goes row by row because the source rows need not lie back to back.
// The code assumes 24-bit pixels: a 61-pixel row copies 183 bytes.
TTestPicture ToTestPicture(const TKvPixels& Pixels) {
    TTestPicture p;
    p.Width = Pixels.Width;
    p.Height = Pixels.Height;
    p.Pixels.resize(std::size_t(p.Width) * p.Height * 3);
    for (int y = 0; y < p.Height; ++y)
        std::memcpy(p.Row(y), Pixels.PixelAt(Pixels.Left, Pixels.Top + y),
                    std::size_t(p.Width) * 3);
    return p;
}

// The reverse of ToTestPicture. A failed SetSize is only recorded as a non-fatal expectation, and
// the row copies still run after it.
std::unique_ptr<TKvLTBitmap> FromTestPicture(const TTestPicture& P) {
    auto bitmap = std::make_unique<TKvLTBitmap>();
    EXPECT_TRUE(bitmap->SetSize(P.Width, P.Height, KvPixelFormat24));
    for (int y = 0; y < P.Height; ++y)
        std::memcpy(bitmap->Pixels()->PixelAt(0, y), P.Row(y), std::size_t(P.Width) * 3);
    return bitmap;
}

// A JPEG (or another format) of Picture carrying the given items, as the image
// services write it.
std::vector<uint8_t> EncodeWithItems(const TTestPicture& Picture, TKvImageFormat Format,
                                     const std::vector<std::pair<uint32_t, std::string>>& Ascii,
                                     int Orientation = 0) {
    std::string error;
    // The source stride is Width * 3, matching the packed layout of TTestPicture.
    auto picture = TKvGPBitmap::FromPixels(Picture.Width, Picture.Height, Picture.Width * 3,
                                           KvPixelFormat24, Picture.Pixels.data(), error);
    EXPECT_TRUE(picture) << error;
    for (const auto& [id, text] : Ascii)
        picture->SetPropertyItem(id, PropertyTypeAscii, text.c_str(),
                                 static_cast<uint32_t>(text.size() + 1));
    // Zero means no orientation is written at all, not orientation 0.
    if (Orientation)
        picture->SetOrientation(Orientation);
    std::vector<uint8_t> bytes;
    // Saved at quality 92. Failures are recorded without stopping, so the caller may receive
    // whatever bytes were produced.
    EXPECT_TRUE(picture->SaveToMemory(bytes, Format, 92, error)) << error;
    return bytes;
}

class GraphicsFormats : public ::testing::Test {
protected:
    std::string Path(const std::string& Name) const { return (fs::path(Folder) / Name).string(); }
    // The file names in the folder.
    std::vector<std::string> Files() const {
        // Sorted so tests can compare the listing with a fixed vector, whatever order the
        // directory iteration returns.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Loads Name into a new document; null on failure.
    std::unique_ptr<TKvGraphicsDocument> Load(const std::string& Name, int32_t& Format) {
        // A fresh document for every load, so a failure yields nullptr rather than a half-filled
        // document. Format is whatever Formats.Load leaves in it, and tests use sentinels to see
        // whether it was written.
        auto document = std::make_unique<TKvGraphicsDocument>();
        if (!Formats.Load(*document, Name, Format))
            return nullptr;
        return document;
    }
    // A document holding Picture, as if scanned (no lossless object).
    std::unique_ptr<TKvGraphicsDocument> Holding(const TTestPicture& Picture) {
        auto document = std::make_unique<TKvGraphicsDocument>();
        // With no lossless object, a JPEG save from this document must encode afresh and so
        // prompts for a quality.
        document->AdoptPictures(FromTestPicture(Picture), nullptr);
        return document;
    }

    // Members initialise in declaration order: Folder reads Scratch, and Formats takes UI's
    // address, so this order must stay. Destruction runs in reverse, so Formats is gone before UI.
    TScratchFolder Scratch{"visella-formats"};
    const std::string Folder = Scratch.Path().string();
    TFakeUI UI;
    TKvGraphicsFormats Formats{&UI};
};

// ---------------------------------------------------------------------------
// The format table.

TEST_F(GraphicsFormats, TableAndDialogRows) {
    // The table holds five entries at indexes 0..4. An index outside that range on either side
    // yields null rather than failing.
    EXPECT_EQ(Formats.Count(), 5);
    EXPECT_EQ(Formats.Items(-1), nullptr);
    EXPECT_EQ(Formats.Items(5), nullptr);
    EXPECT_EQ(*Formats.Items(3), (TKvFileFormatInfo{3, "BMP", "*.bmp;*.rle;*.dib", ".bmp"}));
    // For id 4 (KVI) the id and the table index coincide.
    EXPECT_EQ(Formats.IndexOfId(4), 4);
    // The default quality before any prompt has changed it.
    EXPECT_EQ(Formats.JpegQuality, 80);

    TKvFileFormatArray save, open;
    Formats.GetSaveFormats(save);
    ASSERT_EQ(save.size(), 5u);
    EXPECT_EQ(save[4], (TKvFileFormatInfo{4, "KVI", "*.kvi", ".kvi"}));
    Formats.GetOpenFormats(open);
    // The open list is the five save formats plus two combined rows, each with id 0 and no default
    // extension.
    ASSERT_EQ(open.size(), 7u);
    EXPECT_EQ(open[5],
              (TKvFileFormatInfo{
                  0, LocalText(146),
                  "*.jpg;*.jpeg;*.jpe;*.jfif;*.tif;*.tiff;*.png;*.bmp;*.rle;*.dib;*.kvi", ""}));
    EXPECT_EQ(open[6], (TKvFileFormatInfo{0, LocalText(147), "*.*", ""}));
    // Each entry is the description with its patterns in parentheses, then '|', then the patterns,
    // then '|' before the next entry. The first 67 characters cover the whole JPEG entry and the
    // start of TIFF.
    EXPECT_EQ(MakeDialogFilter(save).substr(0, 67),
              "JPEG (*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif|TIFF (*.");
    // An extension already in the JPEG patterns is kept rather than replaced.
    EXPECT_EQ(ApplyDefaultExt("photo.jpeg", save[0]), "photo.jpeg");
}

// ---------------------------------------------------------------------------
// Loading and saving.

TEST_F(GraphicsFormats, LosslessFormatsRoundTripExactly) {
    // A width of 61 gives 183-byte rows, which is not a multiple of four, so BMP row padding is
    // exercised.
    const TTestPicture picture = MakeTestPicture(61, 37);
    auto document = Holding(picture);
    for (int32_t format : {KvFormatTiff, KvFormatPng, KvFormatBmp}) {
        // The names carry no extension, so the format reported on load must come from the file's
        // content.
        const std::string name = Path("round" + std::to_string(format));
        ASSERT_TRUE(Formats.Save(*document, name, format)) << Formats.LastError();
        // The -9 sentinel shows that Load really wrote the format.
        int32_t loaded = -9;
        auto back = Load(name, loaded);
        ASSERT_TRUE(back) << Formats.LastError();
        EXPECT_EQ(loaded, format);
        EXPECT_EQ(ToTestPicture(back->ImagePixels()), picture) << format;
        EXPECT_EQ(ToTestPicture(back->OriginalPixels()), picture);
        // Right after loading, the backup matches the shown picture.
        EXPECT_TRUE(SamePixels(back->Backup(), back->ImagePixels()));
        // Only JPEG-family loads keep a lossless object.
        EXPECT_FALSE(back->JpegTransform().HoldsImage());
    }
    EXPECT_EQ(UI.Busy, 0);
    // Six operations with MaxBusy still 1: the hourglass is raised once per operation and never
    // nested.
    EXPECT_EQ(UI.MaxBusy, 1) << "the hourglass shows while loading and saving";
    EXPECT_EQ(UI.Asked, 0);
}

TEST_F(GraphicsFormats, JpegWithoutTheLosslessObjectAsksForTheQuality) {
    // Holding gives no lossless object, so the JPEG save has to ask for a quality.
    auto document = Holding(MakeTestPicture(64, 48));
    UI.Accept = false;
    // A refused prompt makes Save return false. The test then checks that no file exists and that
    // the quality is unchanged.
    EXPECT_FALSE(Formats.Save(*document, Path("a.jpg"), KvFormatJpeg));
    EXPECT_TRUE(Files().empty()) << "a cancelled save writes nothing";
    EXPECT_EQ(Formats.JpegQuality, 80);

    UI.Accept = true;
    UI.Answer = 55;
    ASSERT_TRUE(Formats.Save(*document, Path("a.jpg"), KvFormatJpeg));
    EXPECT_EQ(Formats.JpegQuality, 55);
    // Two prompts in total: the refused one and the accepted one.
    EXPECT_EQ(UI.Asked, 2);
    int32_t format = -9;
    auto back = Load(Path("a.jpg"), format);
    ASSERT_TRUE(back);
    EXPECT_EQ(format, KvFormatJpeg);
    // The save is lossy at quality 55, so only closeness is checked, above 28 dB.
    EXPECT_GT(Psnr(ToTestPicture(back->ImagePixels()), MakeTestPicture(64, 48)), 28);
}

TEST_F(GraphicsFormats, OpeningAJpegLeavesItUntouchedAndReadyForLosslessSaving) {
    const TTestPicture picture = MakeTestPicture(96, 64);
    const std::vector<uint8_t> bytes = EncodeJpeg(picture, {});
    WriteBytes(Path("face.jpg"), bytes);
    // The modification time is taken so the test can prove that loading does not rewrite the file.
    const auto before = fs::last_write_time(Path("face.jpg"));
    int32_t format = -9;
    auto document = Load(Path("face.jpg"), format);
    ASSERT_TRUE(document) << Formats.LastError();
    EXPECT_EQ(format, KvFormatJpeg);
    EXPECT_TRUE(document->JpegTransform().HoldsImage());
    // The decoded pixels must equal an independent decoder's output exactly, not just
    // approximately.
    EXPECT_EQ(ToTestPicture(document->ImagePixels()), DecodeJpeg(bytes));
    EXPECT_TRUE(SamePixels(document->OriginalPixels(), document->ImagePixels()));
    EXPECT_TRUE(SamePixels(document->Backup(), document->ImagePixels()));
    EXPECT_EQ(ReadBytes(Path("face.jpg")), bytes);
    EXPECT_EQ(fs::last_write_time(Path("face.jpg")), before);
    // No temporary or side file is left next to the picture.
    EXPECT_EQ(Files(), std::vector<std::string>{"face.jpg"});
}

TEST_F(GraphicsFormats, OrientationTurnsThePictureUprightOnBothPaths) {
    const TTestPicture picture = MakeTestPicture(48, 32);
    // Orientation 5 is the transpose: turned right, then mirrored.
    const TTestPicture transposed = FlippedHorizontally(RotatedRight(picture));
    const struct {
        const char* Name;
        TKvImageFormat Format;
        int Orientation;
        TTestPicture Upright;
    } cases[] = {{"turned.jpg", TKvImageFormat::Jpeg, 6, RotatedRight(picture)},
                 {"turned.png", TKvImageFormat::Png, 6, RotatedRight(picture)},
                 {"transposed.jpg", TKvImageFormat::Jpeg, 5, transposed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(Path(c.Name), EncodeWithItems(picture, c.Format, {}, c.Orientation));
        int32_t format = -9;
        auto document = Load(Path(c.Name), format);
        ASSERT_TRUE(document) << Formats.LastError();
        // A 48 x 32 picture turned a quarter becomes 32 wide and 48 high.
        EXPECT_EQ(document->Width(), 32);
        EXPECT_EQ(document->Height(), 48);
        EXPECT_GT(Psnr(ToTestPicture(document->ImagePixels()), c.Upright), 30);
        const int at = document->Properties.IndexOf(PropertyTagOrientation);
        ASSERT_GE(at, 0);
        // After loading, the orientation item is reset to 1. The pixels are already turned, so a
        // reader honouring the old value would turn them a second time.
        EXPECT_EQ(*static_cast<const uint8_t*>(document->Properties.Items(at)->Data), 1)
            << "the items say the pixels are upright";
        // Saved, the file says so too, whichever way it is written.
        for (int32_t saveAs : {KvFormatJpeg, KvFormatPng}) {
            // Both formats are saved to the same extension-less name, each save overwriting the
            // last.
            ASSERT_TRUE(Formats.Save(*document, Path("saved"), saveAs));
            std::string error;
            auto saved = TKvGPBitmap::FromFile(Path("saved"), false, error);
            ASSERT_TRUE(saved) << error;
            // Read back by the image services: orientation 1 and the turned width of 32.
            EXPECT_EQ(saved->Orientation(), 1) << saveAs;
            EXPECT_EQ(saved->Width(), 32);
        }
    }
}

TEST_F(GraphicsFormats, KviIsAJpegWithItsHeadInvertedAndLoadingNeverWritesIt) {
    auto document = Holding(MakeTestPicture(64, 48));
    ASSERT_TRUE(Formats.Save(*document, Path("a.kvi"), KvFormatKvi));
    ASSERT_TRUE(Formats.Save(*document, Path("a.jpg"), KvFormatJpeg));
    // Two saves but one prompt: the quality prompt came only from the JPEG save.
    EXPECT_EQ(UI.Asked, 1) << "KVI is saved at quality 100 without asking";
    std::vector<uint8_t> kvi = ReadBytes(Path("a.kvi"));
    const std::vector<uint8_t> jpeg = ReadBytes(Path("a.jpg"));
    // The short-file test shows sixteen bytes are too few for KVI, so the saved file must be
    // longer.
    ASSERT_GT(kvi.size(), 16u);
    EXPECT_FALSE(LooksLikeJpegHead(kvi.data()));
    EXPECT_TRUE(LooksLikeJpegHead(jpeg.data()));
    // A copy is restored so that kvi keeps the file's exact bytes for the comparison after
    // loading.
    std::vector<uint8_t> restored = kvi;
    ASSERT_TRUE(RestoreKviHead(restored));
    // Above 40 dB, consistent with the quality-100 KVI save.
    EXPECT_GT(Psnr(DecodeJpeg(restored), MakeTestPicture(64, 48)), 40) << "quality 100";

    // Loaded from a read-only file in a read-only folder: nothing is written.
    fs::permissions(Path("a.kvi"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Both the file and its folder become read-only, so any attempt to write the file or create a
    // file beside it fails.
    fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    int32_t format = -9;
    std::unique_ptr<TKvGraphicsDocument> back;
    {
        // The load happens while user is alive, and permissions are given back only after the
        // scope ends.
        TAsOrdinaryUser user;
        back = Load(Path("a.kvi"), format);
    }
    // The error and folder are printed to tell a permission failure from a decoding one.
    ASSERT_TRUE(back) << "[" << Formats.LastError() << "] " << Folder;
    EXPECT_EQ(format, KvFormatKvi);
    EXPECT_TRUE(back->JpegTransform().HoldsImage());
    EXPECT_EQ(ToTestPicture(back->ImagePixels()), DecodeJpeg(restored));
    EXPECT_EQ(ReadBytes(Path("a.kvi")), kvi);
    // Owner rights are restored so the later saves in this test, and the scratch cleanup, can
    // write.
    fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::add);

    // The open dialog's preview knows KVI files too.
    std::unique_ptr<TKvFileInfo> info;
    ASSERT_TRUE(Formats.GetFileInfo(Path("a.kvi"), info));
    // The prefix length is the label plus 6, for the six characters of ": JPEG".
    EXPECT_EQ(info->GetDescription().substr(0, LocalText(215).size() + 6),
              LocalText(215) + ": JPEG");
    std::unique_ptr<TKvThumbnail> thumbnail;
    EXPECT_TRUE(Formats.GetThumbnail(Path("a.kvi"), 32, 32, thumbnail));

    // Saved again as KVI through the lossless object, the head is inverted again.
    ASSERT_TRUE(Formats.Save(*back, Path("b.kvi"), KvFormatKvi));
    std::vector<uint8_t> again = ReadBytes(Path("b.kvi"));
    ASSERT_TRUE(RestoreKviHead(again));
    // Equal luminance blocks show the second save re-used the coefficients rather than
    // re-quantising.
    EXPECT_EQ(ReadCoefficients(again).Components[0].Blocks,
              ReadCoefficients(restored).Components[0].Blocks);
}

TEST_F(GraphicsFormats, ShortOrForeignFilesAreNeverKvi) {
    // Sixteen bytes that read as a JPEG head once inverted: too short for KVI.
    std::vector<uint8_t> head = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F',
                                 'I',  'F',  0,    1,    1, 0,  0,   1};
    // Each byte is inverted, so the sixteen bytes read as a JPEG head only after the inversion is
    // undone.
    for (uint8_t& b : head)
        b = static_cast<uint8_t>(~b);
    WriteBytes(Path("short.kvi"), head);
    std::vector<uint8_t> text(100, 'x');
    WriteBytes(Path("text.kvi"), text);
    std::vector<uint8_t> longer = head;
    // Growing to 40 bytes pads 24 bytes of 0x55 after the head.
    longer.resize(40, 0x55); // looks like KVI but holds no picture
    WriteBytes(Path("broken.kvi"), longer);
    // Opening a FIFO for reading waits for a writer, so Load must refuse it rather than hang.
    ASSERT_EQ(mkfifo(Path("pipe.jpg").c_str(), 0600), 0);
    // A folder that merely carries a picture extension.
    fs::create_directory(Path("folder.jpg"));
    for (const char* name :
         {"short.kvi", "text.kvi", "broken.kvi", "missing.jpg", "pipe.jpg", "folder.jpg"}) {
        // 77 is a sentinel: a failed load must leave the format unwritten.
        int32_t format = 77;
        // Every case fails, leaves a non-empty error, and changes no file.
        EXPECT_FALSE(Load(Path(name), format)) << name;
        EXPECT_EQ(format, 77) << name;
        EXPECT_FALSE(Formats.LastError().empty()) << name;
    }
    EXPECT_EQ(ReadBytes(Path("short.kvi")), head);
    EXPECT_EQ(ReadBytes(Path("broken.kvi")), longer);
    EXPECT_FALSE(fs::exists(Path("missing.jpg"))) << "loading never creates a file";
    std::vector<uint8_t> sixteen = head;
    // RestoreKviHead refuses a 16-byte buffer and leaves its bytes as they were.
    EXPECT_FALSE(RestoreKviHead(sixteen));
    EXPECT_EQ(sixteen, head);
}

// A failed save answers false and leaves the old file exactly as it was, with
// no temporary file behind.
class GraphicsFormatsFailedSave : public GraphicsFormats,
                                  public ::testing::WithParamInterface<int32_t> {};

TEST_P(GraphicsFormatsFailedSave, KeepsTheOldFile) {
    const int32_t format = GetParam();
    const TTestPicture picture = MakeTestPicture(160, 120);
    // Loaded from a JPEG, so JPEG and KVI saves use the lossless object. The red square below
    // forces some MCUs to be encoded.
    WriteBytes(Path("in.jpg"), EncodeJpeg(picture, {}));
    int32_t loaded = 0;
    auto document = Load(Path("in.jpg"), loaded);
    ASSERT_TRUE(document);
    FillRect(document->ImagePixels(), {10, 10, 40, 40}, MakePixel(250, 10, 10));
    // 5000 bytes of 0x42 are not a picture in any format, so any change to them is easy to detect.
    const std::vector<uint8_t> old(5000, 0x42);
    const std::string target = Path("old.picture");
    WriteBytes(target, old);

    // A read-only folder.
    fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    {
        TAsOrdinaryUser user;
        // The folder now refuses new entries, so the save fails, and the old file must survive
        // untouched.
        EXPECT_FALSE(Formats.Save(*document, target, format));
    }
    fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_FALSE(Formats.LastError().empty());
    EXPECT_EQ(ReadBytes(target), old);

    // A full disk: writes beyond 1000 bytes fail.
    {
        TFileSizeLimit limit(1000);
        // A 160 x 120 picture needs more than 1000 bytes in every format. The old file surviving
        // this failed write shows the new bytes are not written over it in place.
        EXPECT_FALSE(Formats.Save(*document, target, format));
    }
    EXPECT_EQ(ReadBytes(target), old);

    // The target is a folder.
    fs::create_directory(Path("folder"));
    // A directory as target is refused and left a directory.
    EXPECT_FALSE(Formats.Save(*document, Path("folder"), format));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    // The listing proves no temporary file remains after the three failed saves.
    EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "in.jpg", "old.picture"}));

    // And a save that works keeps the old file's permissions.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target is set to owner read-write and group read. A replacing file has to take over that
    // mode rather than get a default one.
    ASSERT_TRUE(Formats.Save(*document, target, format)) << Formats.LastError();
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_NE(ReadBytes(target), old);
}

// Each parameter becomes a readable suffix, so KvFormatJpeg runs as a test named Format plus its
// id.
INSTANTIATE_TEST_SUITE_P(Formats, GraphicsFormatsFailedSave,
                         ::testing::Values(KvFormatJpeg, KvFormatKvi, KvFormatPng, KvFormatTiff),
                         [](const auto& Info) { return "Format" + std::to_string(Info.param); });

TEST_F(GraphicsFormats, SavingDropsTheThumbnailTagsAndKeepsTheOthers) {
    auto document = Holding(MakeTestPicture(32, 32));
    const char maker[] = "Korvane";
    // Five LONG items, each carrying a four-byte value whose first byte is 1.
    for (uint32_t id : {20498u, 20505u, 20506u, 20507u, 20539u})
        document->Properties.SetValue(id, PropertyTypeLong, "\1\0\0\0", 4);
    // sizeof counts the NUL, so the item's data is a C string, which EXPECT_STREQ relies on later.
    document->Properties.SetValue(271, PropertyTypeAscii, maker, sizeof maker);
    ASSERT_TRUE(Formats.Save(*document, Path("t.jpg"), KvFormatJpeg));
    std::vector<uint32_t> ids;
    for (int i = 0; i < document->Properties.Count(); ++i)
        ids.push_back(document->Properties.Items(i)->Id);
    // Save edits the document's own list as well as the file: four of the five items are removed,
    // 20506 stays, and insertion order is kept.
    EXPECT_EQ(ids, (std::vector<uint32_t>{20506, 271}));
    int32_t format = 0;
    auto back = Load(Path("t.jpg"), format);
    ASSERT_TRUE(back);
    const int at = back->Properties.IndexOf(271);
    ASSERT_GE(at, 0) << "the other items are written";
    // The maker string survives a save and a reload through the JPEG's items.
    EXPECT_STREQ(static_cast<const char*>(back->Properties.Items(at)->Data), maker);
}

// The editor as far as opening and saving through the document go.
class TFormatsHost : public IKvGraphicsDocumentHost {
public:
    // Just enough host for Open and SaveAs: it hands out the fixture's formats, answers Cancel to
    // save prompts, refuses the Save As dialog and counts caption updates.
    explicit TFormatsHost(TKvGraphicsFormats& Formats) : FFormats(Formats) {}
    int Captions = 0;
    TKvDocumentFormats* GetFormats() override { return &FFormats; }
    IKvDocumentView* CreateView(TKvDocument&) override { return nullptr; }
    TKvSaveAnswer AskSave(const std::string&) override { return TKvSaveAnswer::Cancel; }
    bool SaveAsDialog(TKvDocument&) override { return false; }
    void UpdateCaption() override { ++Captions; }
    void RemoveDocument(TKvDocument&) override {}
    std::vector<IKvGraphicsTool*> GraphicsTools() override { return {}; }
    void ShowPictureSize(int, int) override {}

private:
    // Held by reference, so the host must not outlive the formats it was given.
    TKvGraphicsFormats& FFormats;
};

TEST_F(GraphicsFormats, DocumentOpensAndSavesThroughItsEditorsFormats) {
    WriteBytes(Path("face.jpg"), EncodeJpeg(MakeTestPicture(32, 16), {}));
    TFormatsHost host(Formats);
    TKvGraphicsDocument document(&host);
    ASSERT_TRUE(document.Open(Path("face.jpg")));
    EXPECT_EQ(document.FileName, Path("face.jpg"));
    EXPECT_EQ(document.FileFormat, KvFormatJpeg);
    EXPECT_EQ(document.Width(), 32);
    // Cleared so the test can see SaveAs mark the document saved.
    document.Saved = false;
    ASSERT_TRUE(document.SaveAs(Path("face.png"), KvFormatPng));
    EXPECT_TRUE(document.Saved);
    EXPECT_EQ(document.FileFormat, KvFormatPng);
    // One caption update across the open and the save-as.
    EXPECT_EQ(host.Captions, 1);
    EXPECT_FALSE(document.Open(Path("missing.png")));
    // A failed open keeps the previous file name as well as the pictures.
    EXPECT_EQ(document.FileName, Path("face.png"));
    EXPECT_EQ(document.Width(), 32) << "a failed open keeps the pictures";
}

// ---------------------------------------------------------------------------
// Lossless JPEG editing through the document.

class GraphicsFormatsLossless : public GraphicsFormats {
protected:
    // Quality 95: a textured picture encoded afresh with the file's own tables
    // keeps 40 dB with a margin.
    void Open(int Width, int Height) {
        TJpegOptions options;
        options.Quality = 95;
        // Source keeps the exact bytes written, for the coefficient comparisons.
        Source = EncodeJpeg(MakeTestPicture(Width, Height), options);
        WriteBytes(Path("in.jpg"), Source);
        int32_t format = -9;
        // Each call replaces Source and Document, so one test can reopen the file between cases.
        Document = Load(Path("in.jpg"), format);
        ASSERT_TRUE(Document) << Formats.LastError();
    }
    // Saves as JPEG and checks that the file shows the current picture.
    std::vector<uint8_t> SaveAndCheck() {
        // EXPECT rather than ASSERT, so a failed save still reaches the checks on whatever file
        // exists.
        EXPECT_TRUE(Formats.Save(*Document, Path("out.jpg"), KvFormatJpeg)) << Formats.LastError();
        std::vector<uint8_t> out = ReadBytes(Path("out.jpg"));
        const TTestPicture shown = DecodeJpeg(out);
        EXPECT_EQ(shown.Width, Document->Width());
        EXPECT_EQ(shown.Height, Document->Height());
        // 40 dB against the shown pixels covers both lossless saves and saves that re-encode some
        // MCUs.
        EXPECT_GE(Psnr(shown, ToTestPicture(Document->ImagePixels())), 40);
        EXPECT_EQ(UI.Asked, 0) << "a lossless save needs no quality";
        return out;
    }
    std::vector<uint8_t> Source;
    std::unique_ptr<TKvGraphicsDocument> Document;
};

TEST_F(GraphicsFormatsLossless, UneditedSaveKeepsEveryCoefficientAndSavesTwice) {
    Open(128, 96);
    const std::vector<uint8_t> out = SaveAndCheck();
    const TCoefficients a = ReadCoefficients(Source), b = ReadCoefficients(out);
    for (std::size_t c = 0; c < a.Components.size(); ++c)
        EXPECT_EQ(a.Components[c].Blocks, b.Components[c].Blocks) << "component " << c;
    // An unedited save re-encodes no MCU at all.
    EXPECT_EQ(Document->JpegTransform().LastEncodedMcus(), 0);
    EXPECT_TRUE(Document->JpegTransform().HoldsImage()) << "later saves stay lossless";
    // The second save runs the same checks, so the first save must not have used up the lossless
    // object.
    SaveAndCheck();
}

TEST_F(GraphicsFormatsLossless, SpotEditReencodesOnlyTheMcusItTouches) {
    Open(160, 128);
    Document->BeginOperation(nullptr);
    FillRect(Document->ImagePixels(), {40, 40, 50, 50}, MakePixel(255, 0, 0));
    Document->AddDirtyRect({40, 40, 50, 50});
    // The fill happens between BeginOperation and CommitOperation, with the dirty rectangle
    // recorded, so the document knows which pixels changed.
    Document->CommitOperation(nullptr);
    Document->EndOperation(nullptr);
    const std::vector<uint8_t> out = SaveAndCheck();
    // 4:2:0 MCUs are 16 x 16: the spot lies in the MCUs (2..3, 2..3).
    EXPECT_EQ(Document->JpegTransform().LastEncodedMcus(), 4);
    const TCoefficients a = ReadCoefficients(Source), b = ReadCoefficients(out);
    const auto &la = a.Components[0], &lb = b.Components[0];
    for (int by = 0; by < la.BlocksDown; ++by)
        for (int bx = 0; bx < la.BlocksAcross; ++bx) {
            // Luma blocks are 8 x 8, so MCUs 2..3 span luma blocks 4..7 on each axis. Every block
            // outside that range must match byte for byte.
            const bool touched = bx >= 4 && bx < 8 && by >= 4 && by < 8;
            if (!touched) {
                EXPECT_EQ(std::memcmp(la.Block(bx, by), lb.Block(bx, by), 128), 0)
                    << "block " << bx << "," << by;
            }
        }
}

// Turns, flips and a block-aligned crop through the document give jpegtran's
// coefficients on a picture whose sides are multiples of the MCU.
TEST_F(GraphicsFormatsLossless, TurnsFlipsAndAlignedCropsGiveJpegtransCoefficients) {
    const struct {
        const char* Arguments;
        bool (*Apply)(TKvGraphicsDocument&);
    } cases[] = {
        {"-rotate 90", [](TKvGraphicsDocument& D) { return D.RotateRight(); }},
        {"-rotate 270", [](TKvGraphicsDocument& D) { return D.RotateLeft(); }},
        {"-flip horizontal", [](TKvGraphicsDocument& D) { return D.FlipHorizontal(); }},
        {"-flip vertical", [](TKvGraphicsDocument& D) { return D.FlipVertical(); }},
        {"-crop 80x48+16+32",
         [](TKvGraphicsDocument& D) {
             // The rectangle's left and top are 16 and 32 and its right and bottom are 96 and 80,
             // giving 80 x 48 at +16+32. All are multiples of 16, matching the jpegtran arguments.
             return D.Crop({16, 32, 96, 80});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        Open(128, 96);
        ASSERT_TRUE(c.Apply(*Document));
        const std::vector<uint8_t> out = SaveAndCheck();
        EXPECT_EQ(Document->JpegTransform().LastEncodedMcus(), 0);
        const std::string peer = Path("jpegtran.jpg");
        // With -copy none jpegtran writes no extra markers. The comparison reads only the
        // coefficients, and jpegtran must be on the PATH.
        ASSERT_EQ(RunCommand(std::string("jpegtran -copy none ") + c.Arguments + " -outfile " +
                             peer + " " + Path("in.jpg")),
                  0)
            << "jpegtran (package libjpeg-turbo-progs) must be installed";
        const TCoefficients a = ReadCoefficients(ReadBytes(peer)), b = ReadCoefficients(out);
        ASSERT_EQ(a.Components.size(), b.Components.size());
        for (std::size_t i = 0; i < a.Components.size(); ++i)
            EXPECT_EQ(a.Components[i].Blocks, b.Components[i].Blocks) << "component " << i;
    }
}

// A picture large enough for huge-page memory (the picture, its turn and the
// save's arrays): an unedited save and a turn keep every block, and an edit
// after the turn is seen in exactly the MCUs it touches.
TEST_F(GraphicsFormatsLossless, LargePicturesKeepTheirBlocksThroughATurnAndSeeEveryEdit) {
    // 1536 x 1024 at 3 bytes is 4,718,592 bytes for the picture alone.
    Open(1536, 1024);
    const std::vector<uint8_t> unedited = SaveAndCheck();
    EXPECT_EQ(Document->JpegTransform().LastEncodedMcus(), 0);
    EXPECT_EQ(ReadCoefficients(unedited).Components[0].Blocks,
              ReadCoefficients(Source).Components[0].Blocks);

    // After the turn the picture is 1024 wide and 1536 high, so the edit below at y 1500 lies
    // inside it.
    ASSERT_TRUE(Document->RotateRight());
    const std::vector<uint8_t> turned = SaveAndCheck();
    EXPECT_EQ(Document->JpegTransform().LastEncodedMcus(), 0);
    const std::string peer = Path("jpegtran.jpg");
    ASSERT_EQ(RunCommand("jpegtran -copy none -rotate 90 -outfile " + peer + " " + Path("in.jpg")),
              0)
        << "jpegtran (package libjpeg-turbo-progs) must be installed";
    const TCoefficients a = ReadCoefficients(ReadBytes(peer)), b = ReadCoefficients(turned);
    ASSERT_EQ(a.Components.size(), b.Components.size());
    for (std::size_t i = 0; i < a.Components.size(); ++i)
        EXPECT_EQ(a.Components[i].Blocks, b.Components[i].Blocks) << "component " << i;

    // 16 x 16 MCUs: x 1000-1009 and y 1500-1509 touch two each way.
    Document->BeginOperation(nullptr);
    // 1000/16 and 1009/16 fall in MCU columns 62 and 63, and 1500/16 and 1509/16 in rows 93 and
    // 94, so four MCUs are encoded.
    FillRect(Document->ImagePixels(), {1000, 1500, 1010, 1510}, MakePixel(255, 0, 0));
    Document->AddDirtyRect({1000, 1500, 1010, 1510});
    Document->CommitOperation(nullptr);
    Document->EndOperation(nullptr);
    SaveAndCheck();
    EXPECT_EQ(Document->JpegTransform().LastEncodedMcus(), 4);
}

TEST_F(GraphicsFormatsLossless, UnalignedCropResizeAndUndoneCropSaveThePictureShown) {
    Open(128, 96);
    // The result is 95 x 87 at offset 5,3, which is off the 16-pixel grid, so the coefficients
    // cannot simply be re-used. SaveAndCheck still requires a save with no quality prompt.
    ASSERT_TRUE(Document->Crop({5, 3, 100, 90}));
    {
        SCOPED_TRACE("unaligned crop");
        SaveAndCheck();
    }
    Open(128, 96);
    // A resize to 111 x 83 changes every pixel.
    ASSERT_TRUE(Document->Resize(111, 83, false, true));
    {
        SCOPED_TRACE("resize");
        SaveAndCheck();
    }
    Open(128, 96);
    TKvPixelBuffer image, original;
    // The pictures are taken before the crop, and SetImages puts them back as undo would. The save
    // must show the restored picture, not the crop.
    Document->GetImages(&image, &original);
    ASSERT_TRUE(Document->Crop({16, 16, 64, 64}));
    ASSERT_TRUE(Document->SetImages(image, &original)); // what undoing the crop does
    SaveAndCheck();
}

// ---------------------------------------------------------------------------
// The exchange file.

TEST_F(GraphicsFormats, ExchangeFileLoadsAsFormatMinusOneAndSavesInPlace) {
    const TTestPicture picture = MakeTestPicture(21, 13);
    const std::string name = Path("exchange.tmp");
    // The rows are packed with a stride of 63 bytes (21 * 3).
    ASSERT_TRUE(WriteExchangeFile(name, picture.Width, picture.Height, picture.Pixels.data(),
                                  picture.Width * 3));
    // An EXIF trailer after the rows, and padding so that it is looked for.
    std::vector<uint8_t> bytes = ReadBytes(name);
    TKvCustomProperties items;
    const char maker[] = "Plug-in host";
    items.SetValue(271, PropertyTypeAscii, maker, sizeof maker);
    const std::vector<uint8_t> exif = KvExifBuildBlock(items);
    ASSERT_FALSE(exif.empty());
    const uint32_t length = static_cast<uint32_t>(exif.size());
    // The trailer is the four letters EXIF, a four-byte length with its lowest byte first, then
    // the block itself.
    bytes.insert(bytes.end(), {'E', 'X', 'I', 'F'});
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    bytes.insert(bytes.end(), exif.begin(), exif.end());
    bytes.resize(bytes.size() + 600, 0);
    WriteBytes(name, bytes);

    int32_t format = 0;
    auto document = Load(name, format);
    ASSERT_TRUE(document) << Formats.LastError();
    // The exchange file is recognised as its own format rather than tried as an image file.
    EXPECT_EQ(format, KvFormatExchange);
    EXPECT_EQ(ToTestPicture(document->ImagePixels()), picture);
    EXPECT_EQ(ToTestPicture(document->OriginalPixels()), picture);
    const int at = document->Properties.IndexOf(271);
    ASSERT_GE(at, 0);
    EXPECT_STREQ(static_cast<const char*>(document->Properties.Items(at)->Data), maker);
    // Loading leaves the trailer and the padding in place.
    EXPECT_EQ(ReadBytes(name), bytes) << "reading changes nothing";

    FillRect(document->ImagePixels(), {0, 0, 5, 5}, MakePixel(1, 2, 3));
    // Saved in place over the file it was loaded from.
    ASSERT_TRUE(Formats.Save(*document, name, KvFormatExchange));
    TTestPicture back{21, 13, std::vector<uint8_t>(21 * 13 * 3)};
    std::vector<uint8_t> noExif;
    ASSERT_TRUE(ReadExchangeFile(
        name,
        [&](int32_t, int32_t) {
            // The callback ignores the size it is given and points the rows into back with a
            // stride of 63.
            return TExchangePixels{back.Pixels.data(), 21 * 3};
        },
        noExif));
    EXPECT_EQ(back, ToTestPicture(document->ImagePixels()));
}

// ---------------------------------------------------------------------------
// Damaged and hostile files.

// A file whose data ends before its picture opens with what it holds and the
// document marked damaged, on every path: the lossless object (JPEG, KVI) and
// the image services (RLE BMP).
TEST_F(GraphicsFormats, AFileThatEndsEarlyOpensMarkedDamaged) {
    const TTestPicture picture = MakeTestPicture(64, 48);
    const std::vector<uint8_t> jpeg = EncodeJpeg(picture, TJpegOptions{});
    // Takes the bytes by value and returns a shortened copy, so jpeg itself stays whole.
    const auto cut = [](std::vector<uint8_t> Bytes, std::size_t Count) {
        Bytes.resize(Count);
        return Bytes;
    };
    const auto kvi = [](std::vector<uint8_t> Bytes) {
        ScrambleKviHead(Bytes);
        return Bytes;
    };
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Format;
        bool Damaged;
    };
    const TCase cases[] = {
        {"whole.jpg", jpeg, KvFormatJpeg, false},
        {"no-end-marker.jpg", cut(jpeg, jpeg.size() - 2), KvFormatJpeg, false},
        {"cut.jpg", cut(jpeg, jpeg.size() / 2), KvFormatJpeg, true},
        {"cut.kvi", kvi(cut(jpeg, jpeg.size() / 2)), KvFormatKvi, true},
        {"whole.bmp", hostile::Rle8Bmp(64, 48, hostile::RleRows(64, 48, true)), KvFormatBmp, false},
        {"cut.bmp", hostile::Rle8Bmp(64, 48, hostile::RleRows(64, 20, false)), KvFormatBmp, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(Path(c.Name), c.Bytes);
        int32_t format = -5;
        auto document = Load(Path(c.Name), format);
        ASSERT_TRUE(document) << Formats.LastError();
        EXPECT_EQ(format, c.Format);
        // Damaged files still open at their declared width of 64.
        EXPECT_EQ(document->Width(), 64);
        EXPECT_EQ(document->Damaged(), c.Damaged);
    }
}

// Tiny files claiming huge pictures are refused with a reason, for opening
// and for the open dialog's preview, and the memory that takes stays small;
// a picture too large for a preview gets none. Each case runs in a child
// process that reports its peak memory.
TEST_F(GraphicsFormats, HostileFilesAreRefusedWithinBoundedMemory) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Opens;
    };
    std::vector<TCase> cases = {
        {"interlaced.png", hostile::InterlacedPngClaiming(26000, 27000), false},
        {"rle8.bmp", hostile::Rle8Bmp(26000, 27000, hostile::RleRows(255, 3, false)), false},
        {"baseline.jpg", hostile::JpegClaiming(26000, 27000, false), false},
        {"progressive.jpg", hostile::JpegClaiming(26000, 27000, true), false},
        // 80 megapixels of runs: a sound file, but too large for a preview.
        {"large.bmp", hostile::Rle8Bmp(10000, 8000, hostile::RleRows(10000, 8000, true)), true},
    };
    // 100 << 20 is 104,857,600 bytes. A full 26000 x 27000 RGB picture would need 2,106,000,000,
    // so staying below this bound shows the refusal comes before any full allocation.
    constexpr int64_t Refused = 100 << 20;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = Path(c.Name);
        WriteBytes(name, c.Bytes);
        std::string error;
        const hostile::TPeak preview = hostile::PeakMemoryOf([&] {
            std::unique_ptr<TKvThumbnail> thumbnail;
            return Formats.GetThumbnail(name, 160, 120, thumbnail);
        });
        // Ran says the child process completed, and Result carries what the lambda returned.
        ASSERT_TRUE(preview.Ran);
        EXPECT_FALSE(preview.Result);
        EXPECT_LT(preview.Bytes, Refused);
        std::printf("[ figures  ] %s (%zu bytes): preview refused, peak %.1f MB\n", c.Name,
                    c.Bytes.size(), preview.Bytes / 1048576.0);
        // The 10000 x 8000 case (80,000,000 pixels) is a sound file. Only its preview is refused,
        // so it is not opened here.
        if (c.Opens)
            continue;
        const hostile::TPeak open = hostile::PeakMemoryOf([&] {
            int32_t format = 0;
            return Load(name, format) != nullptr;
        });
        ASSERT_TRUE(open.Ran);
        EXPECT_FALSE(open.Result);
        EXPECT_LT(open.Bytes, Refused);
        std::printf("[ figures  ] %s (%zu bytes): open refused, peak %.1f MB\n", c.Name,
                    c.Bytes.size(), open.Bytes / 1048576.0);
        // The child's error text does not reach this process, so the load is repeated here to read
        // LastError.
        int32_t format = 0;
        EXPECT_EQ(Load(name, format), nullptr);
        EXPECT_NE(Formats.LastError().find("damaged"), std::string::npos) << Formats.LastError();
    }
}

// A sound interlaced picture with alpha decodes into the picture's own rows:
// decoding takes about the picture, not a second one of four bytes a pixel.
TEST_F(GraphicsFormats, AnInterlacedPngDecodesWithinTwiceThePicture) {
    const int width = 3000, height = 2000;
    std::vector<uint8_t> rgba(std::size_t(width) * height * 4);
    // Bytes that vary with each index, so the picture is not uniform.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    // Written interlaced by libpng itself.
    std::vector<uint8_t> png;
    {
        png_structp writer =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(writer);
        // libpng reports write errors by longjmp back to this setjmp, which then returns nonzero
        // and fails the assertion.
        ASSERT_FALSE(setjmp(png_jmpbuf(writer)));
        png_set_write_fn(
            writer, &png,
            [](png_structp P, png_bytep Data, png_size_t Size) {
                auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(P));
                bytes->insert(bytes->end(), Data, Data + Size);
            },
            nullptr);
        // Level 1 keeps writing the 24,000,000 RGBA bytes quick.
        png_set_compression_level(writer, 1);
        png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(writer, info);
        // With interlace handling on, png_write_image writes the seven Adam7 passes from the full
        // rows.
        png_set_interlace_handling(writer);
        std::vector<png_bytep> rows(height);
        for (int y = 0; y < height; ++y)
            rows[y] = rgba.data() + std::size_t(y) * width * 4;
        png_write_image(writer, rows.data());
        png_write_end(writer, nullptr);
        png_destroy_write_struct(&writer, &info);
    }
    const std::string name = Path("adam7.png");
    WriteBytes(name, png);
    // The source buffer is freed before the decode is measured.
    rgba.clear();
    rgba.shrink_to_fit();
    // The picture is 3000 x 2000 x 3 = 18,000,000 bytes, so the bound is 36,000,000. A full RGBA
    // buffer of 24,000,000 bytes alongside the picture would exceed it.
    const int64_t pictureBytes = int64_t(width) * height * 3;
    const hostile::TPeak peak = hostile::PeakMemoryOf([&] {
        std::string error;
        auto picture = TKvGPBitmap::FromFile(name, false, error);
        TKvLTBitmap bitmap;
        // The decode writes straight into a 24-bit bitmap of the picture's size.
        return picture && bitmap.SetSize(width, height, KvPixelFormat24) &&
               picture->ReadPixels(*bitmap.Pixels(), error);
    });
    ASSERT_TRUE(peak.Ran);
    EXPECT_TRUE(peak.Result);
    EXPECT_LT(peak.Bytes, 2 * pictureBytes);
    std::printf("[ figures  ] interlaced RGBA PNG %d x %d (%.1f MB picture): decode peak %.1f MB\n",
                width, height, pictureBytes / 1048576.0, peak.Bytes / 1048576.0);
}

// An exchange file whose header lies is reported as a damaged exchange file,
// not tried as some other kind of picture; an empty file says it is empty.
TEST_F(GraphicsFormats, ALyingExchangeFileIsDamagedAndAnEmptyFileIsEmpty) {
    const TTestPicture picture = MakeTestPicture(8, 4);
    const std::string good = Path("good.tmp");
    // Rows of 8 pixels are 24 bytes.
    ASSERT_TRUE(WriteExchangeFile(good, 8, 4, picture.Pixels.data(), 24));
    const std::vector<uint8_t> bytes = ReadBytes(good);
    // Returns a copy of the good file with one four-byte value overwritten at offset At, in native
    // byte order.
    const auto with = [&bytes](std::size_t At, int32_t Value) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + At, &Value, 4);
        return b;
    };
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Reason;
    };
    ASSERT_FALSE(LocalText(3140).empty());
    const TCase cases[] = {
        {"height beyond the file", with(24, 4000), LocalText(3140)},
        {"zero width", with(20, 0), LocalText(3140)},
        {"not RGB", with(8, 4), LocalText(3140)},
        {"rows shorter than a pixel row", with(28, 3), LocalText(3140)},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 50), LocalText(3140)},
        {"empty", {}, LocalText(3141)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = Path("exchange.tmp");
        WriteBytes(name, c.Bytes);
        int32_t format = 0;
        EXPECT_EQ(Load(name, format), nullptr);
        // Each lying case gives the damaged-file reason, while the empty file gives its own.
        EXPECT_NE(Formats.LastError().find(c.Reason), std::string::npos) << Formats.LastError();
        // The message names the file as well as the reason.
        EXPECT_NE(Formats.LastError().find(name), std::string::npos) << Formats.LastError();
    }
}

// ---------------------------------------------------------------------------
// Descriptions and thumbnails.

TEST_F(GraphicsFormats, FileInfoDescribesThePicture) {
    WriteBytes(Path("info.jpg"),
               EncodeWithItems(MakeTestPicture(40, 20), TKvImageFormat::Jpeg,
                               {{306, "2024:05:01 10:20:30"}, {271, "Korvane"}, {272, "Z1"}}, 6));
    std::unique_ptr<TKvFileInfo> info;
    ASSERT_TRUE(Formats.GetFileInfo(Path("info.jpg"), info));
    // The description is one line per item in a fixed order, and the two ascii items are joined
    // with a space.
    EXPECT_EQ(info->GetDescription(), LocalText(215) + ": JPEG\n" + LocalText(504) + ": 40 x 20\n" +
                                          LocalText(519) + ": 2024:05:01 10:20:30\n" +
                                          LocalText(109) + ": 90°\n" + LocalText(518) +
                                          ": Korvane Z1");
    // A missing file answers false and resets info to null.
    EXPECT_FALSE(Formats.GetFileInfo(Path("none.jpg"), info));
    EXPECT_EQ(info, nullptr);
    WriteBytes(Path("notes.txt"), {'h', 'i'});
    // A readable file that is no picture answers true with an empty description.
    ASSERT_TRUE(Formats.GetFileInfo(Path("notes.txt"), info));
    EXPECT_EQ(info->GetDescription(), "");
    // A named pipe is described (as nothing) without waiting for a writer.
    ASSERT_EQ(mkfifo(Path("pipe.jpg").c_str(), 0600), 0);
    ASSERT_TRUE(Formats.GetFileInfo(Path("pipe.jpg"), info));
    EXPECT_EQ(info->GetDescription(), "");
    std::unique_ptr<TKvThumbnail> thumbnail;
    // The same FIFO gets no thumbnail, again without blocking.
    EXPECT_FALSE(Formats.GetThumbnail(Path("pipe.jpg"), 10, 10, thumbnail));
}

TEST_F(GraphicsFormats, ThumbnailIsUprightAndDrawnCentred) {
    WriteBytes(Path("thumb.jpg"),
               EncodeWithItems(MakeTestPicture(40, 20), TKvImageFormat::Jpeg, {}, 6));
    std::unique_ptr<TKvThumbnail> thumbnail;
    // With orientation 6 the 40 x 20 picture stands 20 x 40 upright, and fitting it in 100 x 100
    // gives 50 x 100.
    ASSERT_TRUE(Formats.GetThumbnail(Path("thumb.jpg"), 100, 100, thumbnail));
    const auto& pixels = static_cast<TKvGraphicsThumbnail&>(*thumbnail).Pixels();
    EXPECT_EQ(pixels.Width, 50);
    EXPECT_EQ(pixels.Height, 100);
    TKvPixelBuffer target(KvPixelFormat24, {0, 0, 200, 200});
    TKvRect drawn;
    ASSERT_TRUE(thumbnail->Draw(target, {0, 0, 200, 200}, drawn));
    // Centred in 200 x 200: (200 - 50) / 2 = 75 and (200 - 100) / 2 = 50, giving 75,50 to 125,150.
    EXPECT_EQ(drawn, (TKvRect{75, 50, 125, 150}));
    // Drawn at its own size, so the target's first drawn pixel equals the thumbnail's top-left
    // pixel.
    EXPECT_EQ(PixelAt(target, 75, 50), PixelAt(pixels, 0, 0));
    EXPECT_FALSE(Formats.GetThumbnail(Path("none.jpg"), 100, 100, thumbnail));
}

} // namespace
