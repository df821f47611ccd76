/*
 * Exercises the byte streams: TKvMemoryStream's growth, seeking, short reads and copying, and
 * TKvFileStream's create, reopen and open-failure reporting. Read and Write answer how many bytes
 * actually moved. ReadBuffer, WriteBuffer, out-of-range seeks and failed opens throw
 * EKvStreamError instead.
 */
#include "foundation/KvStreams.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

TEST(MemoryStream, ReadWriteSeek) {
    TKvMemoryStream Stream;
    const uint8_t Abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Stream.Write(Abc, 3), 3u);
    EXPECT_EQ(Stream.Position(), 3);
    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(Stream.Seek(2, TKvSeekOrigin::End), 5);
    EXPECT_EQ(Stream.Size(), 3) << "seeking alone does not grow the stream";
    Stream.WriteBuffer(Abc, 1);
    EXPECT_EQ(Stream.Bytes(), (TBytes{'a', 'b', 'c', 0, 0, 'a'}));

    uint8_t Buffer[4] = {};
    // The stream is 6 bytes long after the write, so 6 - 2 = 4.
    EXPECT_EQ(Stream.Seek(-2, TKvSeekOrigin::Current), 4);
    EXPECT_EQ(Stream.Read(Buffer, 4), 2u) << "a read at the end answers what is left";
    EXPECT_EQ(Stream.Read(Buffer, 4), 0u);
    Stream.Seek(100, TKvSeekOrigin::Beginning);
    EXPECT_EQ(Stream.Read(Buffer, 4), 0u) << "past the end";
    // A negative target, or one beyond what int64_t can hold, throws rather than clamping.
    EXPECT_THROW(Stream.Seek(-1, TKvSeekOrigin::Beginning), EKvStreamError);
    EXPECT_THROW(Stream.Seek(INT64_MAX, TKvSeekOrigin::End), EKvStreamError);
    Stream.Seek(5, TKvSeekOrigin::Beginning);
    // ReadBuffer needs every byte requested, and only one is left at position 5 of 6.
    EXPECT_THROW(Stream.ReadBuffer(Buffer, 2), EKvStreamError);

    Stream.Clear();
    EXPECT_EQ(Stream.Size(), 0);
    EXPECT_EQ(Stream.Position(), 0);
}

TEST(MemoryStream, CopyFrom) {
    TKvMemoryStream Source(TBytes{1, 2, 3, 4, 5});
    TKvMemoryStream Target;
    Source.Seek(3, TKvSeekOrigin::Beginning);
    EXPECT_EQ(Target.CopyFrom(Source, 0), 5) << "0 copies the whole source from its beginning";
    EXPECT_EQ(Target.Bytes(), (TBytes{1, 2, 3, 4, 5}));
    Source.Seek(1, TKvSeekOrigin::Beginning);
    // A nonzero count copies from the source's current position and appends at the target's
    // position, which is the end here.
    EXPECT_EQ(Target.CopyFrom(Source, 2), 2);
    EXPECT_EQ(Target.Bytes(), (TBytes{1, 2, 3, 4, 5, 2, 3}));
    // The source stands at 3 after the previous copy, with 2 bytes left of the 10 asked for.
    EXPECT_THROW(Target.CopyFrom(Source, 10), EKvStreamError) << "the source ends early";
    EXPECT_THROW(Target.CopyFrom(Source, -1), EKvStreamError);
}

class FileStreamTest : public ::testing::Test {
protected:
    TScratchFolder Scratch{"visella-stream"};
    const std::string Folder = Scratch.Path().string();
};

TEST_F(FileStreamTest, CreateWriteReopenRead) {
    const std::string Path = Folder + "/data.bin";
    {
        TKvFileStream Stream(Path, TKvFileMode::Create);
        Stream.WriteBuffer("hello", 5);
        EXPECT_EQ(Stream.Size(), 5);
        EXPECT_EQ(Stream.Seek(1, TKvSeekOrigin::Beginning), 1);
        char Two[2];
        Stream.ReadBuffer(Two, 2);
        EXPECT_EQ(std::string(Two, 2), "el");
    }
    TKvFileStream Stream(Path, TKvFileMode::OpenRead);
    char Buffer[8] = {};
    EXPECT_EQ(Stream.Read(Buffer, 8), 5u);
    EXPECT_EQ(std::string(Buffer), "hello");
    EXPECT_EQ(Stream.Position(), 5);
    EXPECT_THROW(Stream.Seek(-10, TKvSeekOrigin::Current), EKvStreamError);
    EXPECT_THROW(Stream.WriteBuffer("x", 1), EKvStreamError) << "opened for reading";
    // Create truncates an existing file.
    TKvFileStream Again(Path, TKvFileMode::Create);
    EXPECT_EQ(Again.Size(), 0);
}

TEST_F(FileStreamTest, FailuresNameThePath) {
    // The failure cases are a missing file, a folder opened as a file, and a file in a folder that
    // does not exist. Each error text must contain the path.
    for (const auto& [Path, Mode] :
         {std::pair{Folder + "/missing", TKvFileMode::OpenRead},
          std::pair{Folder, TKvFileMode::OpenRead},
          std::pair{Folder + "/no/such/folder/x", TKvFileMode::Create}}) {
        try {
            TKvFileStream Stream(Path, Mode);
            ADD_FAILURE() << "opened " << Path;
        } catch (const EKvStreamError& Error) {
            EXPECT_NE(std::string(Error.what()).find(Path), std::string::npos) << Error.what();
        }
    }
}

} // namespace
