/*
 * Tests TFileMapping on files in a per-test scratch folder: creating and opening, growing and
 * shrinking with SetSize, mapping views for reading or writing, and its refusals. Views must be
 * unmapped before a resize, and the destructor unmaps any that are left, which the last test
 * checks through the process's own map listing.
 */
#include "bridge/FileMapping.h"

#include "BridgeTestSupport.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileMapping = TScratchFolderTest;

// Each line of /proc/self/maps that maps a file ends with its path, so a substring match tells
// whether the file is still mapped.
bool IsMappedInThisProcess(const std::string& Path) {
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    while (std::getline(Maps, Line))
        if (Line.find(Path) != std::string::npos)
            return true;
    return false;
}

TEST_F(FileMapping, OpenAlwaysCreatesAMissingFileEmptyAndWithoutMapping) {
    const std::string Path = PathOf("new.bin");
    TFileMapping Mapping(Path);
    ASSERT_TRUE(Mapping.IsOpen()) << Mapping.Error();
    EXPECT_TRUE(std::filesystem::exists(Path));
    EXPECT_EQ(Mapping.GetSize(), 0);
    EXPECT_FALSE(Mapping.HasMapping());
    // A file of size 0 has no mapping, so no view of either access can be made.
    EXPECT_EQ(Mapping.MapView(0, 0, TFileMappingAccess::Write), nullptr);
    EXPECT_EQ(Mapping.MapView(0, 0, TFileMappingAccess::Read), nullptr);
}

TEST_F(FileMapping, OpenExistingReadOnlyCreatesNothingAndRefusesWhatIsNotAFile) {
    const std::string Missing = PathOf("missing.jpg");
    TFileMapping Mapping(Missing, TFileMappingMode::OpenExistingReadOnly);
    EXPECT_FALSE(Mapping.IsOpen());
    EXPECT_NE(Mapping.Error().find(Missing), std::string::npos) << Mapping.Error();
    EXPECT_FALSE(std::filesystem::exists(Missing));

    // A pipe without a writer must neither block the open nor be taken for a file.
    const std::string Pipe = PathOf("pipe");
    ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
    // The scratch folder and the pipe must each be refused in both modes.
    for (const std::string& Path : {FScratch.Path().string(), Pipe}) {
        TFileMapping NotAFile(Path, TFileMappingMode::OpenExistingReadOnly);
        EXPECT_FALSE(NotAFile.IsOpen()) << Path;
        TFileMapping NotAFileEither(Path, TFileMappingMode::OpenAlways);
        EXPECT_FALSE(NotAFileEither.IsOpen()) << Path;
    }
}

TEST_F(FileMapping, SetSizeGrowsWithZerosAndWritesThroughAViewReachTheFile) {
    const std::string Path = PathOf("data.bin");
    {
        TFileMapping Mapping(Path);
        ASSERT_TRUE(Mapping.SetSize(10)) << Mapping.Error();
        EXPECT_EQ(Mapping.GetSize(), 10);
        EXPECT_TRUE(Mapping.HasMapping());
        // Length 0 maps to the end of the file, here all 10 bytes, and the grown bytes read as
        // zero.
        auto* View = static_cast<uint8_t*>(Mapping.MapView(0, 0, TFileMappingAccess::Write));
        ASSERT_NE(View, nullptr);
        EXPECT_EQ(View[9], 0);
        std::memcpy(View, "abc", 3);
        EXPECT_TRUE(Mapping.UnmapView(View));
    }
    // Read after the mapping's scope ends: the written bytes are in the file and the rest stays
    // zero.
    EXPECT_EQ(ReadBytes(Path), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0}));

    TFileMapping Again(Path);
    // SetSize also shrinks, cutting the file to its first two bytes.
    ASSERT_TRUE(Again.SetSize(2));
    EXPECT_EQ(ReadBytes(Path), (std::vector<uint8_t>{'a', 'b'}));
}

TEST_F(FileMapping, AReadOnlyFileGivesReadViewsOnlyAndKeepsItsSize) {
    const std::string Path = PathOf("data.bin");
    WriteBytes(Path, {1, 2, 3, 4});
    TFileMapping Mapping(Path, TFileMappingMode::OpenExistingReadOnly);
    ASSERT_TRUE(Mapping.IsOpen()) << Mapping.Error();
    EXPECT_FALSE(Mapping.IsWritable());
    EXPECT_EQ(Mapping.GetSize(), 4);
    EXPECT_EQ(Mapping.MapView(0, 0, TFileMappingAccess::Write), nullptr);
    EXPECT_FALSE(Mapping.SetSize(8));
    const auto* View = static_cast<const uint8_t*>(Mapping.MapView(0, 0, TFileMappingAccess::Read));
    ASSERT_NE(View, nullptr);
    EXPECT_EQ(View[3], 4);
    EXPECT_EQ(ReadBytes(Path), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(FileMapping, ViewsMustLieInsideTheFileAndStartOnAPage) {
    const std::string Path = PathOf("data.bin");
    // A size of one page plus 10 bytes leaves a 10-byte tail in the second page.
    const auto Page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
    TFileMapping Mapping(Path);
    ASSERT_TRUE(Mapping.SetSize(Page + 10));
    // Refused: an offset off a page boundary, a negative one, a length past the end and an offset
    // beyond the file.
    EXPECT_EQ(Mapping.MapView(1, 0, TFileMappingAccess::Read), nullptr);
    EXPECT_EQ(Mapping.MapView(-Page, 0, TFileMappingAccess::Read), nullptr);
    EXPECT_EQ(Mapping.MapView(0, Page + 11, TFileMappingAccess::Read), nullptr);
    EXPECT_EQ(Mapping.MapView(2 * Page, 0, TFileMappingAccess::Read), nullptr);
    // From offset Page, length 0 maps the 10-byte tail.
    void* Tail = Mapping.MapView(Page, 0, TFileMappingAccess::Write);
    EXPECT_NE(Tail, nullptr);
    void* Head = Mapping.MapView(0, 16, TFileMappingAccess::Read);
    EXPECT_NE(Head, nullptr);
    int Local = 0;
    // An address MapView did not return is not unmapped.
    EXPECT_FALSE(Mapping.UnmapView(&Local));
}

TEST_F(FileMapping, SetSizeWaitsForEveryViewToBeUnmapped) {
    TFileMapping Mapping(PathOf("data.bin"));
    ASSERT_TRUE(Mapping.SetSize(100));
    void* View = Mapping.MapView(0, 0, TFileMappingAccess::Write);
    ASSERT_NE(View, nullptr);
    // While a view is mapped a resize fails, with an error set and the size unchanged.
    EXPECT_FALSE(Mapping.SetSize(10));
    EXPECT_FALSE(Mapping.Error().empty());
    EXPECT_EQ(Mapping.GetSize(), 100);
    EXPECT_TRUE(Mapping.UnmapView(View));
    // A second unmap of the same view fails, as it is no longer mapped.
    EXPECT_FALSE(Mapping.UnmapView(View));
    EXPECT_TRUE(Mapping.SetSize(10));
}

TEST_F(FileMapping, ASizeTheSystemRefusesIsReportedAndLeavesTheFileAsItWas) {
    const std::string Path = PathOf("data.bin");
    WriteBytes(Path, {7, 7, 7});
    TFileMapping Mapping(Path);
    {
        // Within the limit's scope the system refuses growth to 1 MiB, and the error names the
        // file.
        TFileSizeLimit Limit(4096);
        EXPECT_FALSE(Mapping.SetSize(1 << 20));
    }
    EXPECT_NE(Mapping.Error().find("data.bin"), std::string::npos) << Mapping.Error();
    EXPECT_EQ(Mapping.GetSize(), 3);
    // A negative size is refused too, and after both failures the three bytes are untouched.
    EXPECT_FALSE(Mapping.SetSize(-1));
    EXPECT_EQ(ReadBytes(Path), (std::vector<uint8_t>{7, 7, 7}));
}

TEST_F(FileMapping, TheDestructorUnmapsViewsLeftMapped) {
    const std::string Path = PathOf("left-mapped.bin");
    {
        TFileMapping Mapping(Path);
        ASSERT_TRUE(Mapping.SetSize(64));
        ASSERT_NE(Mapping.MapView(0, 0, TFileMappingAccess::Write), nullptr);
        // Checked through the process's map listing before and after the mapping's scope.
        EXPECT_TRUE(IsMappedInThisProcess(Path));
    }
    EXPECT_FALSE(IsMappedInThisProcess(Path));
}

} // namespace
