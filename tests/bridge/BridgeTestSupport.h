#pragma once
// Helpers of the bridge tests: a scratch folder per test, whole-file reading
// and writing, and a temporary limit on the size of files this process writes.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

// Gives each test an empty folder, removed with everything in it afterwards.
class TScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string Pattern =
            (std::filesystem::temp_directory_path() / "visella-bridge-XXXXXX").string();
        ASSERT_NE(::mkdtemp(Pattern.data()), nullptr);
        FFolder = Pattern;
    }
    void TearDown() override {
        std::error_code Ignored;
        std::filesystem::remove_all(FFolder, Ignored);
    }
    std::string PathOf(const std::string& Name) const { return (FFolder / Name).string(); }

    std::filesystem::path FFolder;
};

inline std::vector<uint8_t> ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
}

// While it lives, no file of this process may grow beyond Limit bytes: the
// system then refuses to set a larger size, as on a full disk. The signal that
// such a refusal raises is ignored meanwhile.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Limit) {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit Lower = FSaved;
        Lower.rlim_cur = Limit;
        ::setrlimit(RLIMIT_FSIZE, &Lower);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }

private:
    rlimit FSaved{};
    void (*FSavedHandler)(int) = nullptr;
};
