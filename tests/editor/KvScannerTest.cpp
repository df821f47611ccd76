// Scanning against SANE's "test" backend. SANE reads SANE_CONFIG_DIR once per
// process, so the process gets one private configuration enabling the backend
// (see TSaneEnvironment); tests that need another configuration run in a fresh
// process of their own (InFreshSane). Each test starts SANE afresh through its
// own scanner object, so the backend's device options start from their
// defaults every time.

#include "editor/KvScanner.h"

#include "image/KvBitmap.h"
#include "image/KvGPUtils.h"

#include <gtest/gtest.h>
#include <sane/sane.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// SANE's reader threads switch themselves to asynchronous cancellation, and the
// test backend cancels its reader whenever a scan stops early. A thread
// cancelled asynchronously inside the sanitizer's allocator dies holding its
// lock, and the leak check at exit then waits for it forever. Held to deferred
// cancellation, the reader stops at its next pipe write or sleep instead. (The
// test executable exports this definition so that it takes the place of the C
// library's.)
extern "C" int pthread_setcanceltype(int, int* OldType) {
    using TSetCancelType = int (*)(int, int*);
    static const auto Real =
        reinterpret_cast<TSetCancelType>(::dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    return Real ? Real(PTHREAD_CANCEL_DEFERRED, OldType) : 0;
}

namespace {

namespace fs = std::filesystem;

using TOptions = std::vector<std::pair<std::string, std::string>>;

struct TRgb {
    int R, G, B;
    bool operator==(const TRgb&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TRgb& C) {
    return Out << "(" << C.R << ", " << C.G << ", " << C.B << ")";
}

// The backend's "Color pattern" in 8-bit colour, the same at every resolution:
// 5-pixel cells framed by grey (85) lines on every fifth row and column. Cell
// row R = y / 5 shows one channel, (R % 6) / 2 being red, green, blue; its
// value is the cell column C = x / 5 in even cell rows and 255 - C in odd ones.
TRgb ColorPattern(int X, int Y) {
    if (X % 5 == 0 || Y % 5 == 0)
        return {85, 85, 85};
    const int row = Y / 5;
    const int value = row % 2 == 0 ? X / 5 : 255 - X / 5;
    TRgb c{0, 0, 0};
    (row % 6 < 2 ? c.R : row % 6 < 4 ? c.G : c.B) = value;
    return c;
}

// The same pattern in 8-bit grey: the grid, and the ramps of one channel.
TRgb GrayPattern(int X, int Y) {
    if (X % 5 == 0 || Y % 5 == 0)
        return {85, 85, 85};
    const int value = (Y / 5) % 2 == 0 ? X / 5 : 255 - X / 5;
    return {value, value, value};
}

void WriteFile(const fs::path& Name, const std::string& Text) {
    std::ofstream(Name) << Text;
}

std::string MakeTempFolder(const char* Prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The process's SANE configuration: a temporary folder whose dll.conf names
// only the test backend. The backend is also kept loaded for the whole
// process: the SANE library unloads it at sane_exit, and LeakSanitizer can
// then no longer name the module of the buffers the backend itself leaks
// (which sane-lsan.supp suppresses by that name).
class TSaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Config = MakeTempFolder("visella-sane");
        ASSERT_FALSE(Config.empty());
        WriteFile(Config / "dll.conf", "test\n");
        ::setenv("SANE_CONFIG_DIR", Config.c_str(), 1);
        FBackend = ::dlopen(VISELLA_SANE_TEST_BACKEND, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(FBackend, nullptr) << "SANE's test backend is missing: " << ::dlerror();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(Config, ignored);
    }
    static inline fs::path Config;

private:
    void* FBackend = nullptr; // never closed: see above
};

const auto* const SaneEnvironment = ::testing::AddGlobalTestEnvironment(new TSaneEnvironment);

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = MakeTempFolder("visella-scanner");
        ASSERT_FALSE(Root.empty());
        Out = Root / "out";
        fs::create_directories(Out);
        MakeScanner();
    }

    void TearDown() override {
        Scanner.reset();
        SetMaxDecodeBytes((uint64_t(1) << 31) - 1);
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }

    // Runs Check in a fresh process (gtest's death-test machinery, which runs
    // this test again in a new process) whose SANE reads its configuration
    // from a folder holding DllConf and TestConf (none when empty). Check
    // answers what went wrong, or nothing.
    void InFreshSane(const std::string& DllConf, const std::string& TestConf,
                     const std::function<std::string()>& Check) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                const fs::path config = Root / "fresh";
                fs::create_directories(config);
                if (!DllConf.empty())
                    WriteFile(config / "dll.conf", DllConf);
                if (!TestConf.empty())
                    WriteFile(config / "test.conf", TestConf);
                ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
                MakeScanner();
                const std::string failure = Check();
                Scanner.reset();
                std::error_code ignored;
                fs::remove_all(Root, ignored);
                fs::remove_all(TSaneEnvironment::Config, ignored);
                std::fputs(failure.c_str(), stderr);
                std::_Exit(failure.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }

    // A scanner that scans the colour pattern at 75 dpi into Out. Without the
    // resolution the backend would scan a single black pixel.
    void MakeScanner() {
        Scanner.reset();
        Scanner = std::make_unique<TKvScanner>();
        Scanner->TransferFolder = Out.string();
        Scanner->SetDeviceOption("resolution", "75");
        Scanner->SetDeviceOption("test-picture", "Color pattern");
    }

    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Out))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Scans from test:0 with Options added and reads the transfer file back
    // into Picture, deleting the file.
    void Scan(const TOptions& Options, TKvPixelBuffer& Picture, double* Resolution = nullptr) {
        for (const auto& [name, value] : Options)
            Scanner->SetDeviceOption(name, value);
        std::string file, error;
        bool cancelled = true;
        ASSERT_TRUE(Scanner->Acquire("test:0", file, cancelled, error)) << error;
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(fs::path(file).parent_path(), Out);
        EXPECT_EQ(fs::path(file).extension(), ".bmp");
        auto bitmap = TKvGPBitmap::FromFile(file, false, error);
        ASSERT_TRUE(bitmap) << error;
        EXPECT_EQ(bitmap->RawFormat(), TKvImageFormat::Bmp);
        if (Resolution)
            *Resolution = bitmap->HorizontalResolution();
        Picture.Allocate(KvPixelFormat24, TKvRect{0, 0, bitmap->Width(), bitmap->Height()});
        ASSERT_TRUE(bitmap->ReadPixels(Picture, error)) << error;
        bitmap.reset();
        EXPECT_EQ(std::remove(file.c_str()), 0);
    }

    // Scans expecting a failure; checks that nothing is left behind.
    void ScanFails(bool& Cancelled, std::string& Error, const std::string& Device = "test:0") {
        std::string file = "stale";
        ASSERT_FALSE(Scanner->Acquire(Device, file, Cancelled, Error));
        EXPECT_TRUE(file.empty());
        EXPECT_FALSE(Error.empty());
        EXPECT_TRUE(OutFiles().empty());
    }

    static TRgb At(const TKvPixels& Picture, int X, int Y) {
        const uint8_t* p = Picture.PixelAt(X, Y);
        return {p[2], p[1], p[0]};
    }

    // Counts the pixels that differ from Expected, reporting the first few.
    template <class F>
    static int Mismatches(const TKvPixels& Picture, F Expected) {
        int count = 0;
        for (int y = 0; y < Picture.Height; ++y)
            for (int x = 0; x < Picture.Width; ++x)
                if (At(Picture, x, y) != Expected(x, y) && ++count <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << At(Picture, x, y)
                                  << ", expected " << Expected(x, y);
        return count;
    }

    fs::path Root, Out;
    std::unique_ptr<TKvScanner> Scanner;
};

// ---------------------------------------------------------------------------
// Sources.

TEST_F(ScannerTest, ListsTheTestDevicesWithDistinctCaptions) {
    const std::vector<TKvScanSource> sources = Scanner->Sources();
    ASSERT_EQ(sources.size(), 2u); // the backend's default number of devices
    EXPECT_EQ(sources[0].Name, "test:0");
    EXPECT_EQ(sources[1].Name, "test:1");
    // Both are the same model: the device name tells them apart.
    EXPECT_EQ(sources[0].DisplayName, "Noname frontend-tester (test:0)");
    EXPECT_EQ(sources[1].DisplayName, "Noname frontend-tester (test:1)");
    // Asking again (every time the submenu opens) answers the same.
    const std::vector<TKvScanSource> again = Scanner->Sources();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].Name, "test:1");
}

TEST_F(ScannerTest, ASingleDeviceIsCaptionedByVendorAndModel) {
    InFreshSane("test\n", "number_of_devices 1\n", [this]() -> std::string {
        const std::vector<TKvScanSource> sources = Scanner->Sources();
        if (sources.size() != 1)
            return std::to_string(sources.size()) + " sources";
        if (sources[0].Name != "test:0" || sources[0].DisplayName != "Noname frontend-tester")
            return "source " + sources[0].Name + " captioned " + sources[0].DisplayName;
        return {};
    });
}

TEST_F(ScannerTest, NoBackendsMeansNoSources) {
    InFreshSane("", "", [this]() -> std::string {
        if (!Scanner->Sources().empty())
            return "sources without a backend";
        // SANE still loads a backend named in full on demand; a device of no
        // backend fails with a message naming it.
        std::string file, error;
        bool cancelled = false;
        if (Scanner->Acquire("nosuch:0", file, cancelled, error) || cancelled || !file.empty())
            return "scanned without a backend";
        if (error.find("\"nosuch:0\"") == std::string::npos)
            return "error: " + error;
        return {};
    });
}

// SANE is never pointed at the current folder, which its default search
// begins with.
TEST(SaneConfiguration, OnlyAbsoluteFoldersAndTheSystemsFolder) {
    struct TCase {
        const char* Configured;
        const char* Expected;
    };
    const TCase cases[] = {
        {nullptr, "/etc/sane.d"},         {"", "/etc/sane.d"},
        {"/opt/sane", "/opt/sane"},       {"/a:/b", "/a:/b"},
        {"/a:", "/a:/etc/sane.d"},        {".", "/etc/sane.d"},
        {".:/etc/sane.d", "/etc/sane.d"}, {"conf:/a:./x", "/a"},
        {"/a::", "/a:/etc/sane.d"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SaneConfigFolders(c.Configured), c.Expected)
            << (c.Configured ? c.Configured : "(unset)");
}

// A dll.conf planted in the folder the program was started from enables no
// backend: whether SANE_CONFIG_DIR is unset, names the current folder, or
// asks for SANE's defaults.
TEST_F(ScannerTest, ConfigurationInTheCurrentFolderIsNotRead) {
    for (const char* configured : {"(unset)", ".", "./:", "planted"}) {
        SCOPED_TRACE(configured);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                const fs::path planted = Root / "planted";
                fs::create_directories(planted / "planted");
                for (const fs::path& folder : {planted, planted / "planted"})
                    WriteFile(folder / "dll.conf", "test\n");
                if (std::string(configured) == "(unset)")
                    ::unsetenv("SANE_CONFIG_DIR");
                else
                    ::setenv("SANE_CONFIG_DIR", configured, 1);
                std::string failure;
                if (::chdir(planted.c_str()) != 0)
                    failure = "cannot enter the folder";
                MakeScanner();
                for (const TKvScanSource& source : Scanner->Sources())
                    if (source.Name.rfind("test:", 0) == 0)
                        failure = "the planted backend lists " + source.Name;
                Scanner.reset();
                std::error_code ignored;
                fs::remove_all(Root, ignored);
                fs::remove_all(TSaneEnvironment::Config, ignored);
                std::fputs(failure.c_str(), stderr);
                std::_Exit(failure.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// ---------------------------------------------------------------------------
// Pictures.

TEST_F(ScannerTest, DefaultsScanTheWholeAreaInColourAtTheResolutionAsked) {
    TKvPixelBuffer picture;
    double resolution = 0;
    Scan({}, picture, &resolution);
    // The backend's whole area is 200 x 200 mm: 590 pixels at 75 dpi.
    ASSERT_EQ(picture.Width, 590);
    ASSERT_EQ(picture.Height, 590);
    EXPECT_NEAR(resolution, 75, 0.1);
    EXPECT_EQ(At(picture, 0, 0), (TRgb{85, 85, 85}));
    EXPECT_EQ(At(picture, 1, 1), (TRgb{0, 0, 0}));
    EXPECT_EQ(At(picture, 6, 6), (TRgb{254, 0, 0}));
    EXPECT_EQ(At(picture, 11, 11), (TRgb{0, 2, 0}));
    EXPECT_EQ(At(picture, 26, 26), (TRgb{0, 0, 250}));
    EXPECT_EQ(Mismatches(picture, ColorPattern), 0);
}

TEST_F(ScannerTest, WithoutAResolutionTheScannerAsksForItsDefault) {
    // Only the geometry is narrowed (to 10 x 10 mm), so that the default
    // resolution of 300 dpi stays small: 118 pixels.
    Scanner = std::make_unique<TKvScanner>();
    Scanner->TransferFolder = Out.string();
    Scanner->SetDeviceOption("test-picture", "Color pattern");
    TKvPixelBuffer picture;
    double resolution = 0;
    Scan({{"br-x", "10"}, {"br-y", "10"}}, picture, &resolution);
    EXPECT_EQ(picture.Width, 118);
    EXPECT_EQ(picture.Height, 118);
    EXPECT_NEAR(resolution, 300, 0.1);
    EXPECT_EQ(Mismatches(picture, ColorPattern), 0);
}

// Every way the backend can deliver the pattern ends in the same colour rows.
struct TPatternCase {
    const char* Name;
    TOptions Options;
    int Width, Height;
    TRgb (*Expected)(int, int);
};

class ScannerPatternTest : public ScannerTest,
                           public ::testing::WithParamInterface<TPatternCase> {};

TEST_P(ScannerPatternTest, DeliversThePattern) {
    const TPatternCase& c = GetParam();
    TKvPixelBuffer picture;
    Scan(c.Options, picture);
    ASSERT_EQ(picture.Width, c.Width);
    ASSERT_EQ(picture.Height, c.Height);
    EXPECT_EQ(Mismatches(picture, c.Expected), 0);
}

// 80 x 100 mm at 75 dpi: 236 x 295 pixels.
const TOptions Small = {{"br-x", "80"}, {"br-y", "100"}};

TOptions With(TOptions Options, const TOptions& More) {
    Options.insert(Options.end(), More.begin(), More.end());
    return Options;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ScannerPatternTest,
    ::testing::Values(
        TPatternCase{"Colour", Small, 236, 295, ColorPattern},
        TPatternCase{"Gray", With(Small, {{"mode", "Gray"}}), 236, 295, GrayPattern},
        TPatternCase{"ThreePass", With(Small, {{"three-pass", "yes"}}), 236, 295, ColorPattern},
        TPatternCase{"ThreePassBlueFirst",
                     With(Small, {{"three-pass", "yes"}, {"three-pass-order", "BGR"}}), 236, 295,
                     ColorPattern},
        // A hand-held scanner does not know its height: 11 cm wide, 501 lines.
        TPatternCase{"UnknownHeight", {{"hand-scanner", "yes"}}, 324, 501, ColorPattern},
        // Lines padded with 3 unused pixels.
        TPatternCase{"PaddedLines", With(Small, {{"ppl-loss", "3"}}), 233, 295, ColorPattern},
        // Data in blocks of 7 bytes, split anywhere in a line.
        TPatternCase{"TinyReads", With(Small, {{"read-limit", "yes"}, {"read-limit-size", "7"}}),
                     236, 295, ColorPattern},
        TPatternCase{
            "TinyReadsThreePass",
            With(Small, {{"three-pass", "yes"}, {"read-limit", "yes"}, {"read-limit-size", "5"}}),
            236, 295, ColorPattern}),
    [](const ::testing::TestParamInfo<TPatternCase>& Info) { return Info.param.Name; });

TEST_F(ScannerTest, SixteenBitSamplesAreRounded) {
    // In 16-bit colour the backend frames a red ramp with a 4-pixel grey
    // (21845) border: red is 256 (x - 4) + (y - 4) inside.
    TKvPixelBuffer picture;
    Scan(With(Small, {{"depth", "16"}}), picture);
    ASSERT_EQ(picture.Width, 236);
    ASSERT_EQ(picture.Height, 295);
    EXPECT_EQ(At(picture, 0, 0), (TRgb{85, 85, 85}));
    EXPECT_EQ(At(picture, 3, 100), (TRgb{85, 85, 85}));
    int mismatches = 0;
    for (int y = 4; y < 260; ++y)
        for (int x = 4; x < 236; ++x) {
            const int value = 256 * (x - 4) + (y - 4);
            const TRgb expected{(value * 255 + 32767) / 65535, 0, 0};
            if (At(picture, x, y) != expected && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << At(picture, x, y)
                              << ", expected " << expected;
        }
    EXPECT_EQ(mismatches, 0);
    // 256 * 100 + 100 rounds to 100; 256 * 200 + 200 to 200.
    EXPECT_EQ(At(picture, 104, 104).R, 100);
    EXPECT_EQ(At(picture, 204, 204).R, 200);
}

TEST_F(ScannerTest, LineArtIsBlackAndWhite) {
    // In 1-bit grey the pattern is a checkerboard of 16-pixel-wide squares,
    // white in the top-left corner; a set bit is black.
    TKvPixelBuffer picture;
    Scan(With(Small, {{"mode", "Gray"}, {"depth", "1"}}), picture);
    ASSERT_EQ(picture.Width, 236);
    ASSERT_EQ(picture.Height, 295);
    for (int x = 0; x < picture.Width; ++x) {
        const int v = (x / 16) % 2 == 0 ? 255 : 0;
        ASSERT_EQ(At(picture, x, 0), (TRgb{v, v, v})) << "x = " << x;
    }
    EXPECT_EQ(At(picture, 0, 21), (TRgb{0, 0, 0}));
    EXPECT_EQ(At(picture, 16, 21), (TRgb{255, 255, 255}));
    int other = 0;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            const TRgb c = At(picture, x, y);
            other += !(c == TRgb{0, 0, 0} || c == TRgb{255, 255, 255});
        }
    EXPECT_EQ(other, 0);
}

TEST_F(ScannerTest, EachScanGetsItsOwnFile) {
    std::string first, second, error;
    bool cancelled = false;
    Scanner->SetDeviceOption("br-x", "10");
    ASSERT_TRUE(Scanner->Acquire("test:0", first, cancelled, error)) << error;
    ASSERT_TRUE(Scanner->Acquire("test:1", second, cancelled, error)) << error;
    EXPECT_NE(first, second);
    EXPECT_EQ(OutFiles().size(), 2u);
}

// ---------------------------------------------------------------------------
// Progress, cancelling and failures.

// Reads of 4 KiB, the backend pausing 20 ms now and then: a whole scan takes
// about 0.4 s, long enough for the progress callback to run several times.
const TOptions Slow = {{"read-limit", "yes"},
                       {"read-limit-size", "4096"},
                       {"read-delay", "yes"},
                       {"read-delay-duration", "20000"}};

TEST_F(ScannerTest, ProgressRisesAndCancelLeavesNoFile) {
    std::vector<double> fractions;
    Scanner->OnProgress = [&](double Fraction) {
        fractions.push_back(Fraction);
        return Fraction < 0.2;
    };
    for (const auto& [name, value] : Slow)
        Scanner->SetDeviceOption(name, value);
    bool cancelled = false;
    std::string error;
    ScanFails(cancelled, error);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(error, std::string(sane_strstatus(SANE_STATUS_CANCELLED)) + ".");
    ASSERT_FALSE(fractions.empty());
    EXPECT_GE(fractions.back(), 0.2);
    EXPECT_LT(fractions.back(), 1.0);
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        EXPECT_GE(fractions[i], 0.0);
        if (i > 0) {
            EXPECT_GE(fractions[i], fractions[i - 1]);
        }
    }
    // The device is free again afterwards.
    Scanner->OnProgress = nullptr;
    Scanner->ClearDeviceOptions();
    Scanner->SetDeviceOption("resolution", "75");
    TKvPixelBuffer picture;
    Scan({}, picture);
    EXPECT_EQ(picture.Width, 590);
}

TEST_F(ScannerTest, AnExceptionFromProgressStopsTheScanAndGoesOn) {
    Scanner->OnProgress = [](double) -> bool { throw std::runtime_error("window closed"); };
    for (const auto& [name, value] : Slow)
        Scanner->SetDeviceOption(name, value);
    std::string file, error;
    bool cancelled = false;
    EXPECT_THROW(Scanner->Acquire("test:0", file, cancelled, error), std::runtime_error);
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(OutFiles().empty());
    Scanner->OnProgress = nullptr;
    ASSERT_TRUE(Scanner->Acquire("test:0", file, cancelled, error)) << error;
}

TEST_F(ScannerTest, UnknownHeightReportsNoFraction) {
    std::vector<double> fractions;
    Scanner->OnProgress = [&](double Fraction) {
        fractions.push_back(Fraction);
        return true;
    };
    TKvPixelBuffer picture;
    Scan(With(Slow, {{"hand-scanner", "yes"}}), picture);
    EXPECT_EQ(picture.Height, 501);
    ASSERT_FALSE(fractions.empty());
    for (double f : fractions)
        EXPECT_EQ(f, -1);
}

TEST_F(ScannerTest, ADeviceThatStopsSendingFails) {
    // A fifth of a second between single bytes, against a tenth of a second of patience.
    Scanner->Timeout = std::chrono::milliseconds(100);
    for (const auto& [name, value] : TOptions{{"read-limit", "yes"},
                                              {"read-limit-size", "1"},
                                              {"read-delay", "yes"},
                                              {"read-delay-duration", "200000"}})
        Scanner->SetDeviceOption(name, value);
    bool cancelled = true;
    std::string error;
    ScanFails(cancelled, error);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(error.find("stopped sending"), std::string::npos) << error;
}

struct TStatusCase {
    const char* Value; // the backend's read-return-value
    SANE_Status Status;
    bool Cancelled;
};

class ScannerStatusTest : public ScannerTest, public ::testing::WithParamInterface<TStatusCase> {};

TEST_P(ScannerStatusTest, AFailingReadGivesItsStatus) {
    const TStatusCase& c = GetParam();
    Scanner->SetDeviceOption("read-return-value", c.Value);
    bool cancelled = !c.Cancelled;
    std::string error;
    ScanFails(cancelled, error);
    EXPECT_EQ(cancelled, c.Cancelled);
    EXPECT_NE(error.find(sane_strstatus(c.Status)), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ScannerStatusTest,
    ::testing::Values(TStatusCase{"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR, false},
                      TStatusCase{"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED, false},
                      TStatusCase{"SANE_STATUS_NO_MEM", SANE_STATUS_NO_MEM, false},
                      TStatusCase{"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN, false},
                      TStatusCase{"SANE_STATUS_CANCELLED", SANE_STATUS_CANCELLED, true}),
    [](const ::testing::TestParamInfo<TStatusCase>& Info) {
        return std::string(Info.param.Value).substr(12);
    });

TEST_F(ScannerTest, AnEmptyPictureIsAnError) {
    Scanner->SetDeviceOption("read-return-value", "SANE_STATUS_EOF");
    bool cancelled = true;
    std::string error;
    ScanFails(cancelled, error);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(error.find("sent no picture"), std::string::npos) << error;
}

TEST_F(ScannerTest, AnUnknownDeviceCannotBeOpened) {
    bool cancelled = true;
    std::string error;
    ScanFails(cancelled, error, "test:7");
    EXPECT_FALSE(cancelled);
    EXPECT_NE(error.find("\"test:7\""), std::string::npos) << error;
}

// Options the device lacks or refuses stop the scan and are named.
TEST_F(ScannerTest, BadDeviceOptionsAreNamed) {
    const TOptions bad = {{"no-such-option", "1"},
                          {"test-picture", "Plaid"},
                          {"resolution", "lots"},
                          {"hand-scanner", "maybe"},
                          {"invert-endianess", "yes"}}; // inactive at 8 bits
    for (const auto& [name, value] : bad) {
        SCOPED_TRACE(name);
        MakeScanner();
        Scanner->SetDeviceOption(name, value);
        bool cancelled = true;
        std::string error;
        ScanFails(cancelled, error);
        EXPECT_FALSE(cancelled);
        EXPECT_NE(error.find("\"" + name + "\""), std::string::npos) << error;
    }
}

TEST_F(ScannerTest, PicturesBeyondTheLimitAreRefused) {
    // 590 x 590 colour pixels take 1,044,300 bytes: one byte too many.
    SetMaxDecodeBytes(590 * 590 * 3 - 1);
    bool cancelled = true;
    std::string error;
    ScanFails(cancelled, error);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(error.find("590 x 590 pixels, too large"), std::string::npos) << error;

    // A hand-held scanner announces no height: the picture stops growing at the limit.
    SetMaxDecodeBytes(324 * 3 * 400);
    Scanner->SetDeviceOption("hand-scanner", "yes");
    ScanFails(cancelled, error);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(error.find("more than 400 lines"), std::string::npos) << error;
}

TEST_F(ScannerTest, AnAbsurdSizeIsRefusedBeforeAnythingIsAllocated) {
    // A device claiming 30 x 30 m at 30000 dpi: 35 million pixels square. (Its
    // plain black picture: the backend's own colour pattern overflows at this size.)
    InFreshSane("test\n", "resolution_max 30000.0\ngeometry_max 30000.0\n",
                [this]() -> std::string {
                    Scanner->ClearDeviceOptions();
                    Scanner->SetDeviceOption("resolution", "30000");
                    std::string file, error;
                    bool cancelled = false;
                    if (Scanner->Acquire("test:0", file, cancelled, error) || cancelled)
                        return "scanned " + file;
                    if (error.find("too large") == std::string::npos)
                        return "error: " + error;
                    if (!fs::is_empty(Out))
                        return "a file was left behind";
                    return {};
                });
}

} // namespace
