// VisellaPlugin.8bf run by the test host: its property list and exports, its
// selectors, and whole filter runs against a fake program that edits the
// exchange file (or fails in the ways a program or a damaged file can).

#include "plugin/FilterHost.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

// VISELLA_BIN_DIR is set at compile time to the folder holding the built library and the fake
// program.
const std::string BinDir = VISELLA_BIN_DIR;
const std::string PluginPath = BinDir + "/VisellaPlugin.8bf";
const std::string FakeEditor = BinDir + "/visella-fake-editor";

// Returns what the command printed to standard output, empty when popen fails; the exit status is
// not looked at.
std::string RunCommand(const std::string& Command) {
    std::string Output;
    if (std::FILE* Pipe = ::popen(Command.c_str(), "r")) {
        char Buffer[512];
        while (std::fgets(Buffer, sizeof Buffer, Pipe))
            Output += Buffer;
        ::pclose(Pipe);
    }
    return Output;
}

// Splits on newlines; a trailing newline adds no empty last line.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Result;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Result.push_back(Line);
    return Result;
}

// A picture whose every byte differs from its neighbours'.
TFilterPicture Pattern(int32_t Width, int32_t Height, int16_t Planes) {
    TFilterPicture Picture{Width, Height, Planes, {}};
    Picture.Pixels.resize(std::size_t(Width) * Height * Planes);
    for (std::size_t i = 0; i < Picture.Pixels.size(); ++i)
        Picture.Pixels[i] = static_cast<uint8_t>(i * 37 + i / 7);
    return Picture;
}

// Before, with red, green and blue inverted inside Rect.
TFilterPicture Inverted(TFilterPicture Picture, TPIRect Rect) {
    // XOR with 0xFF inverts the first three planes only, so alpha in RGBA pictures stays; the
    // picture is taken by value and the caller's copy is untouched.
    for (int32_t y = Rect.top; y < Rect.bottom; ++y)
        for (int32_t x = Rect.left; x < Rect.right; ++x)
            for (int c = 0; c < 3; ++c)
                Picture.Pixel(x, y)[c] ^= 0xFF;
    return Picture;
}

// Each test gets its own configuration, temporary folder and log, and loads the
// library afresh (the program's path is read when the library loads).
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saves the current values first so TearDown can put them back or remove them.
        for (const char* Name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "TMPDIR",
                                 "VISELLA_FAKE_MODE", "VISELLA_FAKE_LOG"})
            if (const char* Value = std::getenv(Name))
                FSaved[Name] = Value;
        // Configuration, temporary files and the fake program's log all point into this test's
        // scratch folder, so no test sees another's files.
        std::filesystem::create_directories(FScratch / "tmp");
        ::setenv("XDG_CONFIG_HOME", (FScratch / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (FScratch / "etc").c_str(), 1);
        ::setenv("TMPDIR", (FScratch / "tmp").c_str(), 1);
        ::setenv("VISELLA_FAKE_LOG", (FScratch / "log").c_str(), 1);
        // The default run: the fake program in invert mode, named by a lookup file in the home
        // configuration folder.
        SetMode("invert");
        SetProgram(FScratch / "config", FakeEditor);
    }
    void TearDown() override {
        // A variable absent before the test is unset rather than left at the test's value.
        for (const char* Name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "TMPDIR",
                                 "VISELLA_FAKE_MODE", "VISELLA_FAKE_LOG"}) {
            const auto Saved = FSaved.find(Name);
            if (Saved == FSaved.end())
                ::unsetenv(Name);
            else
                ::setenv(Name, Saved->second.c_str(), 1);
        }
    }

    static void SetMode(const std::string& Mode) { ::setenv("VISELLA_FAKE_MODE", Mode.c_str(), 1); }
    // Writes the lookup file naming Program into the configuration folder Folder.
    static void SetProgram(const std::string& Folder, const std::string& Program) {
        // Writes the program path plus a newline as the lookup file under Folder, replacing any
        // earlier file.
        std::filesystem::create_directories(Folder + "/Korvane/Photo Zevarar");
        const std::string Line = Program + "\n";
        WriteBytes(Folder + "/Korvane/Photo Zevarar/Visella",
                   std::vector<uint8_t>(Line.begin(), Line.end()));
    }
    // The fake program's log: "arguments", "file", "size", "folder".
    std::map<std::string, std::string> Log() const {
        // Empty when the fake program never ran; otherwise each line's first word is the key and
        // the text after the first blank the value, and a repeated key keeps its last value.
        std::map<std::string, std::string> Result;
        if (!std::filesystem::exists(FScratch / "log"))
            return Result;
        const std::vector<uint8_t> Bytes = ReadBytes(FScratch / "log");
        for (const std::string& Line : Lines(std::string(Bytes.begin(), Bytes.end()))) {
            const std::size_t Blank = Line.find(' ');
            Result[Line.substr(0, Blank)] =
                Blank == std::string::npos ? "" : Line.substr(Blank + 1);
        }
        return Result;
    }
    // No exchange file is left in the temporary folder (the real program may
    // leave files of its own there).
    bool NoExchangeFileLeft() const {
        // Only names starting with PSPF count as exchange files.
        for (const auto& Entry : std::filesystem::directory_iterator(FScratch.Path() / "tmp"))
            if (Entry.path().filename().string().starts_with("PSPF"))
                return false;
        return true;
    }
    std::vector<std::string> MessageTexts(const TFilterHost& Host) const {
        // Also checks that every message is an error captioned Error, so comparing texts catches a
        // wrong caption or kind too.
        std::vector<std::string> Texts;
        for (const TFilterMessage& Message : Host.Messages) {
            EXPECT_EQ(Message.Caption, "Error");
            EXPECT_EQ(Message.Kind, PIMessageError);
            Texts.push_back(Message.Text);
        }
        return Texts;
    }

    TScratchFolder FScratch{"visella-plugin"};
    std::map<std::string, std::string> FSaved;
};

// Compares the section read from the file with the bytes behind the exported PIPL symbol, then
// checks the list's head, its byte order and its eight properties.
TEST_F(PluginTest, PropertyListReadsBackFromTheFileAndTheExport) {
    std::vector<uint8_t> Bytes;
    std::string Error;
    ASSERT_TRUE(ReadPropertyList(PluginPath, Bytes, Error)) << Error;
    TFilterHost Host(PluginPath);
    ASSERT_TRUE(Host.Loaded()) << Host.Error();
    ASSERT_NE(Host.ExportedPropertyList(), nullptr);
    // The export is read for as many bytes as the file section holds, so the two must agree over
    // the whole list.
    EXPECT_EQ(std::vector<uint8_t>(Host.ExportedPropertyList(),
                                   Host.ExportedPropertyList() + Bytes.size()),
              Bytes);

    // A 16-bit 1, version 0, eight properties.
    ASSERT_GE(Bytes.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 10),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 8, 0, 0, 0}));
    // Codes are stored last character first.
    EXPECT_EQ(std::string(Bytes.begin() + 10, Bytes.begin() + 18), "MIB8dnik");
    std::vector<TFilterProperty> List;
    ASSERT_TRUE(ParsePropertyList(Bytes, List));
    // Text gives a string's bytes, with a trailing zero when Terminated; Counted puts the length
    // in a leading byte.
    const auto Text = [](const std::string& S, bool Terminated) {
        std::vector<uint8_t> Data(S.begin(), S.end());
        if (Terminated)
            Data.push_back(0);
        return Data;
    };
    const auto Counted = [](const std::string& S) {
        std::vector<uint8_t> Data{static_cast<uint8_t>(S.size())};
        Data.insert(Data.end(), S.begin(), S.end());
        return Data;
    };
    std::vector<uint8_t> Cases;
    // Seven identical four-byte groups form the expected data of the last property.
    for (int i = 0; i < 7; ++i)
        Cases.insert(Cases.end(), {1, 1, 6, 0});
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> Expected = {
        {"kind", Text("MFB8", false)},
        {"name", Counted("Visella...")},
        {"catg", Counted("Korvane")},
        {"vers", {5, 0, 2, 0}},
        {"wx86", Text("ENTRYPOINT", true)},
        {"mode", {0x10, 0, 0, 0}},
        {"enbl", Text("in (PSHOP_ImageMode,RGBMode)", true)},
        {"fici", Cases},
    };
    ASSERT_EQ(List.size(), Expected.size());
    for (std::size_t i = 0; i < List.size(); ++i) {
        SCOPED_TRACE(Expected[i].first);
        EXPECT_EQ(List[i].Vendor, "8BIM");
        EXPECT_EQ(List[i].Key, Expected[i].first);
        EXPECT_EQ(List[i].Data, Expected[i].second);
    }
    // Nothing follows the last property.
    std::size_t End = 10;
    for (const TFilterProperty& Property : List)
        End += 16 + ((Property.Data.size() + 3) & ~std::size_t{3});
    EXPECT_EQ(End, Bytes.size());
}

// Lists the defined dynamic symbols with nm and the needed libraries with readelf; an empty nm
// output makes the set comparison fail.
TEST_F(PluginTest, ExportsOnlyTheEntryAndThePropertyListAndLinksNoQt) {
    std::set<std::string> Names;
    // Each nm line ends with the symbol name after its last blank.
    for (const std::string& Line : Lines(RunCommand("nm -D --defined-only '" + PluginPath + "'")))
        Names.insert(Line.substr(Line.rfind(' ') + 1));
    EXPECT_EQ(Names, (std::set<std::string>{"ENTRYPOINT", "PIPL"}));

    const std::string Dynamic = RunCommand("readelf -d '" + PluginPath + "'");
    // At least one NEEDED entry must show, so the loop below cannot pass on empty output.
    ASSERT_NE(Dynamic.find("(NEEDED)"), std::string::npos) << Dynamic;
    for (const std::string& Line : Lines(Dynamic)) {
        if (Line.find("(NEEDED)") == std::string::npos)
            continue;
        EXPECT_EQ(Line.find("Qt"), std::string::npos) << Line;
        EXPECT_EQ(Line.find("aproximation"), std::string::npos) << Line;
        // Of the program, only the exchange file's layer (in builds with shared layers).
        if (Line.find("libvisella_") != std::string::npos) {
            EXPECT_NE(Line.find("libvisella_bridge.so"), std::string::npos) << Line;
        }
    }
}

TEST_F(PluginTest, SelectorsAnswerAsTheHostExpects) {
    // About must add exactly one information message of three lines; none of the later calls may
    // add another.
    TFilterHost Host(PluginPath);
    ASSERT_TRUE(Host.Loaded()) << Host.Error();

    EXPECT_EQ(Host.About(), PIResultOk);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0].Caption, "About Visella Plug-in");
    EXPECT_EQ(Host.Messages[0].Kind, PIMessageInformation);
    const std::vector<std::string> About = Lines(Host.Messages[0].Text);
    ASSERT_EQ(About.size(), 3u);
    EXPECT_EQ(About[0], "Visella Plug-in");
    EXPECT_EQ(About[1], "Version: 2.14.2");
    EXPECT_FALSE(About[2].empty());

    // Parameters, Prepare, Continue and Finish answer 0 and leave the record be.
    for (int16_t Selector : {PIFilterSelectorParameters, PIFilterSelectorPrepare,
                             PIFilterSelectorContinue, PIFilterSelectorFinish}) {
        SCOPED_TRACE(Selector);
        TPIFilterRecord Record;
        // The record is filled with a non-zero pattern and copied, so any byte a selector writes
        // shows in the memcmp.
        std::memset(&Record, 0x5C, sizeof Record);
        TPIFilterRecord Before;
        std::memcpy(&Before, &Record, sizeof Record);
        EXPECT_EQ(Host.Call(Selector, &Record), PIResultOk);
        EXPECT_EQ(std::memcmp(&Record, &Before, sizeof Record), 0);
    }
    // Each of these selector values, negative and extreme ones included, must be refused with
    // PIResultBadParameters.
    for (int16_t Selector :
         {int16_t(6), int16_t(7), int16_t(-1), int16_t(100), int16_t(INT16_MIN)}) {
        TPIFilterRecord Record{};
        EXPECT_EQ(Host.Call(Selector, &Record), PIResultBadParameters) << Selector;
    }
    // Start with a null record is refused.
    EXPECT_EQ(Host.Call(PIFilterSelectorStart, nullptr), PIResultBadParameters);
    EXPECT_EQ(Host.Messages.size(), 1u);
}

// Each case fixes the planes and width of a 9-row picture, the selection, the fake program's mode,
// the host's row padding and the result expected.
struct TRunCase {
    const char* Name;
    int16_t Planes;
    int32_t Width;
    TPIRect Selection; // empty: the whole picture
    const char* Mode;
    int32_t RowPadding;
    TPIResult Result;
};

class PluginRunTest : public PluginTest, public ::testing::WithParamInterface<TRunCase> {};

// On success the pixels must be inverted within the area and unchanged elsewhere; on failure
// unchanged everywhere; every case also wants no message, untouched padding, no exchange file left
// and the program started with one argument.
TEST_P(PluginRunTest, PixelsComeBackOnlyWhenTheProgramSucceeds) {
    const TRunCase& Case = GetParam();
    SetMode(Case.Mode);
    TFilterHost Host(PluginPath);
    ASSERT_TRUE(Host.Loaded()) << Host.Error();
    Host.RowPadding = Case.RowPadding;
    const TFilterPicture Before = Pattern(Case.Width, 9, Case.Planes);
    TFilterPicture Picture = Before;

    EXPECT_EQ(Host.RunFilter(Picture, Case.Selection), Case.Result);
    // Mirrors RunFilter's rule that an empty selection means the whole picture.
    const TPIRect Area =
        PIRectIsEmpty(Case.Selection) ? TPIRect{0, 0, Case.Width, 9} : Case.Selection;
    if (Case.Result == PIResultOk)
        EXPECT_EQ(Picture.Pixels, Inverted(Before, Area).Pixels);
    else
        EXPECT_EQ(Picture.Pixels, Before.Pixels);
    EXPECT_TRUE(Host.Messages.empty());
    EXPECT_FALSE(Host.PaddingTouched);
    EXPECT_TRUE(NoExchangeFileLeft());
    EXPECT_EQ(Log()["arguments"], "1");
}

// Each case's Name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Runs, PluginRunTest,
    ::testing::Values(
        TRunCase{"WholeRGB", 3, 12, {}, "invert", 0, PIResultOk},
        TRunCase{"WholeRGBA", 4, 12, {}, "invert", 0, PIResultOk},
        TRunCase{"SelectionRGB", 3, 12, {2, 3, 9, 7}, "invert", 0, PIResultOk},
        TRunCase{"SelectionRGBA", 4, 12, {1, 1, 6, 8}, "invert", 5, PIResultOk},
        // The program writes 3 planes back and pads rows to 4 bytes: alpha stays,
        // and only the host's row is copied.
        TRunCase{"RewrittenRGB", 3, 7, {}, "rewrite", 0, PIResultOk},
        TRunCase{"RewrittenRGBA", 4, 7, {}, "rewrite", 0, PIResultOk},
        TRunCase{"RewrittenSelectionPadded", 3, 12, {3, 2, 8, 9}, "rewrite", 3, PIResultOk},
        TRunCase{"CancelledRGB", 3, 12, {}, "cancel", 0, PIResultCancelled},
        TRunCase{"CancelledSelectionRGBA", 4, 12, {2, 2, 5, 5}, "cancel", 0, PIResultCancelled},
        TRunCase{"Crashed", 3, 12, {}, "crash", 0, PIResultCancelled},
        // A file that lost its magic is left alone without a word.
        TRunCase{"NoMagic", 3, 12, {}, "nomagic", 0, PIResultCancelled}),
    [](const ::testing::TestParamInfo<TRunCase>& Info) { return std::string(Info.param.Name); });

struct TDamageCase {
    const char* Mode;
};

class PluginDamageTest : public PluginTest, public ::testing::WithParamInterface<TDamageCase> {};

// A returned file that lies about its size, is cut short or describes another
// picture is refused before anything is copied; the host keeps its pixels.
TEST_P(PluginDamageTest, DamagedFileIsRefusedWithoutCopying) {
    // The damage is made by the fake program's mode; each mode must end Cancelled with exactly one
    // transfer error and the pixels kept.
    SetMode(GetParam().Mode);
    TFilterHost Host(PluginPath);
    ASSERT_TRUE(Host.Loaded()) << Host.Error();
    const TFilterPicture Before = Pattern(10, 8, 4);
    TFilterPicture Picture = Before;
    EXPECT_EQ(Host.RunFilter(Picture, {1, 1, 9, 7}), PIResultCancelled);
    EXPECT_EQ(Picture.Pixels, Before.Pixels);
    EXPECT_EQ(MessageTexts(Host), std::vector<std::string>{"Transfer image data error."});
    EXPECT_TRUE(NoExchangeFileLeft());
}

INSTANTIATE_TEST_SUITE_P(Files, PluginDamageTest,
                         ::testing::Values(TDamageCase{"lie"}, TDamageCase{"short"},
                                           TDamageCase{"narrow"}, TDamageCase{"mode"}),
                         [](const ::testing::TestParamInfo<TDamageCase>& Info) {
                             return std::string(Info.param.Mode);
                         });

// The fake program logs the exchange file's size and path and the folder it ran in; the file must
// sit in the temporary folder under a PSPF name, and the program must run in the binaries' folder.
TEST_F(PluginTest, ExchangeFileHoldsTheHostRowsAndTheProgramRunsInItsFolder) {
    TFilterHost Host(PluginPath);
    ASSERT_TRUE(Host.Loaded()) << Host.Error();
    TFilterPicture Picture = Pattern(100, 50, 3);
    EXPECT_EQ(Host.RunFilter(Picture), PIResultOk);
    std::map<std::string, std::string> Seen = Log();
    // The size the fake program saw for a 100 by 50 RGB run over the whole picture.
    EXPECT_EQ(Seen["size"], "15036");
    EXPECT_EQ(Seen["arguments"], "1");
    // rfind at position 0 is a prefix test: 0 means the path begins with the temporary folder plus
    // PSPF.
    EXPECT_EQ(Seen["file"].rfind((FScratch / "tmp") + "/PSPF", 0), 0u) << Seen["file"];
    // canonical resolves links and dots so the same folder compares equal however it is written.
    EXPECT_EQ(std::filesystem::canonical(Seen["folder"]), std::filesystem::canonical(BinDir));
    EXPECT_TRUE(NoExchangeFileLeft());
}

TEST_F(PluginTest, HostStaysResponsiveWhileTheProgramRuns) {
    // In slow mode the fake program takes longer, and the plug-in must keep calling advanceState
    // with empty rectangles meanwhile.
    SetMode("slow");
    TFilterHost Host(PluginPath);
    ASSERT_TRUE(Host.Loaded()) << Host.Error();
    TFilterPicture Picture = Pattern(4, 4, 3);
    EXPECT_EQ(Host.RunFilter(Picture), PIResultOk);
    // About every 10 ms during the program's 300 ms.
    EXPECT_GE(Host.IdleCalls, 5);
}

// The mask covers the whole 6 by 4 picture; within selection {1,1,4,3} only pixel (2,1) has full
// cover, so only it is inverted.
TEST_F(PluginTest, MaskOfTheSelectionIsTheHostsToApply) {
    TFilterHost Host(PluginPath);
    ASSERT_TRUE(Host.Loaded()) << Host.Error();
    const TFilterPicture Before = Pattern(6, 4, 3);
    std::vector<uint8_t> Mask(6 * 4, 0);
    // Index is y × width + x: row 1, column 2.
    Mask[1 * 6 + 2] = 255;
    TFilterPicture Picture = Before;
    EXPECT_EQ(Host.RunFilter(Picture, {1, 1, 4, 3}, &Mask), PIResultOk);
    EXPECT_EQ(Picture.Pixels, Inverted(Before, {2, 1, 3, 2}).Pixels);
}

// Missing program, refused requests, a host that reaps its children itself, no
// room for the exchange file: each ends with its result and message, the
// host's pixels untouched and no file left behind.
TEST_F(PluginTest, FailuresLeaveTheHostUntouchedAndNoFileBehind) {
    struct TCase {
        const char* Name;
        std::string Program; // empty: no lookup file at all
        bool RefuseInput, RefuseOutput, IgnoreChildren, FullDisk;
        TPIResult Result;
        std::vector<std::string> Messages;
    };
    // A program path inside a folder that does not exist.
    const std::string Missing = FScratch / "nowhere/Visella";
    const std::vector<TCase> Cases = {
        {"missing program",
         Missing,
         false,
         false,
         false,
         false,
         PIResultFailed,
         {"Execute application \"" + Missing + "\" error: 2"}},
        {"no lookup file",
         "",
         false,
         false,
         false,
         false,
         PIResultFailed,
         {"Execute application \"\" error: 2"}},
        {"input refused",
         FakeEditor,
         true,
         false,
         false,
         false,
         PIResultFailed,
         {"Get image data error."}},
        {"output refused",
         FakeEditor,
         false,
         true,
         false,
         false,
         PIResultCancelled,
         {"Get out image data error."}},
        {"children ignored", FakeEditor, false, false, true, false, PIResultCancelled, {}},
        {"disk full",
         FakeEditor,
         false,
         false,
         false,
         true,
         PIResultFailed,
         {"Create temp file error."}},
    };
    // Each case starts with no configuration and no log, so whether the log exists afterwards
    // tells whether the program ran.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove_all(FScratch / "config");
        std::filesystem::remove(FScratch / "log");
        if (!Case.Program.empty())
            SetProgram(FScratch / "config", Case.Program);
        TFilterHost Host(PluginPath);
        ASSERT_TRUE(Host.Loaded()) << Host.Error();
        Host.RefuseInput = Case.RefuseInput;
        Host.RefuseOutput = Case.RefuseOutput;
        const TFilterPicture Before = Pattern(16, 16, 3);
        TFilterPicture Picture = Before;
        TPIResult Result;
        {
            // Ignoring SIGCHLD has the system reap children at once, so the program's exit status
            // cannot be collected; the old handler comes back right after the run, and Limit ends
            // with this block.
            const auto Saved = Case.IgnoreChildren ? std::signal(SIGCHLD, SIG_IGN) : nullptr;
            std::optional<TFileSizeLimit> Limit;
            if (Case.FullDisk)
                Limit.emplace(100);
            Result = Host.RunFilter(Picture, {2, 2, 14, 14});
            if (Case.IgnoreChildren)
                std::signal(SIGCHLD, Saved);
        }
        EXPECT_EQ(Result, Case.Result);
        EXPECT_EQ(Picture.Pixels, Before.Pixels);
        EXPECT_EQ(MessageTexts(Host), Case.Messages);
        EXPECT_TRUE(NoExchangeFileLeft());
        // The program ran only where it was found and had a file to work on.
        EXPECT_EQ(std::filesystem::exists(FScratch / "log"),
                  Case.Program == FakeEditor && !Case.RefuseInput && !Case.FullDisk);
    }
}

// The lookup file is looked for in $XDG_CONFIG_HOME, then in each absolute
// folder of $XDG_CONFIG_DIRS; the first one that names a program wins.
TEST_F(PluginTest, ProgramIsLookedUpInTheConfigurationFolders) {
    // A copy of the fake program in another folder shows, by the folder the program ran in, which
    // lookup file was used.
    const std::string Elsewhere = FScratch / "elsewhere/visella";
    std::filesystem::create_directories(FScratch / "elsewhere");
    std::filesystem::copy_file(FakeEditor, Elsewhere);
    struct TCase {
        const char* Name;
        bool InHome;
        std::string Dirs;
        std::string Expected; // the folder the program ran in
    };
    // Home first: etc2 also names a program, but the home file wins; second: the relative entry is
    // skipped, etc1 has no file, and etc2 names the copy.
    const std::vector<TCase> Cases = {
        {"home first", true, (FScratch / "etc1") + ":" + (FScratch / "etc2"), BinDir},
        {"second of the folders", false,
         "relative:" + (FScratch / "etc1") + ":" + (FScratch / "etc2"), FScratch / "elsewhere"},
    };
    // Only etc2 gets a lookup file, naming the copy.
    SetProgram(FScratch / "etc2", Elsewhere);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove_all(FScratch / "config");
        if (Case.InHome)
            SetProgram(FScratch / "config", FakeEditor);
        ::setenv("XDG_CONFIG_DIRS", Case.Dirs.c_str(), 1);
        TFilterHost Host(PluginPath);
        ASSERT_TRUE(Host.Loaded()) << Host.Error();
        TFilterPicture Picture = Pattern(3, 3, 3);
        EXPECT_EQ(Host.RunFilter(Picture), PIResultOk);
        EXPECT_EQ(std::filesystem::canonical(Log()["folder"]),
                  std::filesystem::canonical(Case.Expected));
    }
}

// The real program, started by the plug-in as a host would have it: a library
// preloaded into it presses OK or Cancel in its window (offscreen).
TEST_F(PluginTest, RealProgramGivesThePixelsBackOnOkOnly) {
    // Skipped when the program or the driver library was not built.
    const std::string Program = BinDir + "/Visella";
    const std::string Driver = BinDir + "/libvisella_plugin_driver.so";
    if (!std::filesystem::exists(Program) || !std::filesystem::exists(Driver))
        GTEST_SKIP() << "the program is not built (a build without the GUI)";
    SetProgram(FScratch / "config", Program);
    struct TSaved {
        std::string Name;
        std::optional<std::string> Value;
    };
    std::vector<TSaved> Saved;
    // Each Set records the variable's value before it, in order, so the variables can be restored
    // newest first.
    const auto Set = [&](const std::string& Name, const std::string& Value) {
        const char* Old = std::getenv(Name.c_str());
        Saved.push_back({Name, Old ? std::optional<std::string>(Old) : std::nullopt});
        ::setenv(Name.c_str(), Value.c_str(), 1);
    };
    Set("QT_QPA_PLATFORM", "offscreen");
    Set("LD_PRELOAD", Driver);
    const char* Asan = std::getenv("ASAN_OPTIONS");
    // Appends to any ASAN_OPTIONS already set, turning off AddressSanitizer's link-order check in
    // the preloaded program.
    Set("ASAN_OPTIONS", std::string(Asan ? Asan : "") + ":verify_asan_link_order=0");
    struct TCase {
        const char* Press;
        TPIResult Result;
    };
    for (const TCase& Case :
         {TCase{"OkButton", PIResultOk}, TCase{"CancelButton", PIResultCancelled}}) {
        SCOPED_TRACE(Case.Press);
        Set("VISELLA_TEST_PRESS", Case.Press);
        TFilterHost Host(PluginPath);
        ASSERT_TRUE(Host.Loaded()) << Host.Error();
        // Odd width and alpha: the program answers three planes in padded rows.
        const TFilterPicture Before = Pattern(9, 5, 4);
        TFilterPicture Picture = Before;
        // The program hands back what it was given: the pixels survive the
        // round trip through its picture.
        Picture.Pixels[0] ^= 0xFF;
        const TFilterPicture Sent = Picture;
        EXPECT_EQ(Host.RunFilter(Picture, {1, 1, 8, 4}), Case.Result);
        // On OK the program returns the same pixels, and on Cancel the picture is untouched, so
        // one comparison with Sent covers both.
        EXPECT_EQ(Picture.Pixels, Sent.Pixels);
        EXPECT_TRUE(Host.Messages.empty());
        EXPECT_TRUE(NoExchangeFileLeft());
    }
    // Restoring newest first makes a variable set twice, such as the pressed button, end at its
    // value from before the test.
    for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
        if (It->Value)
            ::setenv(It->Name.c_str(), It->Value->c_str(), 1);
        else
            ::unsetenv(It->Name.c_str());
    }
}

} // namespace
