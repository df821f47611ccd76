/*
 * Opens one file for shared memory mappings and keeps its descriptor, its last-known size and a
 * list of the views it has mapped. A failing constructor leaves FHandle at -1, which later calls
 * check through IsOpen or HasMapping. MapView adds to FViews, UnmapView removes from it, and the
 * destructor unmaps what remains before closing. SetSize refuses while any view is listed, so it
 * never resizes under a live mapping. Failures leave a message in FError through Fail.
 */
#include "bridge/FileMapping.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TFileMapping::TFileMapping(const std::string& FileName, TFileMappingMode Mode)
    : FFileName(FileName) {
    // Never inherited by a program this process starts; never the controlling
    // terminal; a pipe opened for reading does not wait for a writer.
    int Flags = O_CLOEXEC | O_NOCTTY;
    if (Mode == TFileMappingMode::OpenAlways)
        Flags |= O_RDWR | O_CREAT;
    else
        Flags |= O_RDONLY | O_NONBLOCK;
    int Handle;
    // An open interrupted by a signal (EINTR) is retried, so only a real failure reaches Fail.
    do
        Handle = ::open(FileName.c_str(), Flags, 0666);
    while (Handle < 0 && errno == EINTR);
    if (Handle < 0) {
        Fail("cannot open", errno);
        return;
    }
    struct stat Info;
    if (::fstat(Handle, &Info) != 0) {
        Fail("cannot examine", errno);
        ::close(Handle);
        return;
    }
    // Each failure path closes the descriptor itself, because FHandle is set only after the file
    // is known to be a regular file and the destructor closes only FHandle.
    if (!S_ISREG(Info.st_mode)) {
        Fail("not a regular file:", 0);
        ::close(Handle);
        return;
    }
    FHandle = Handle;
    FWritable = Mode == TFileMappingMode::OpenAlways;
    FSize = Info.st_size;
}

TFileMapping::~TFileMapping() {
    for (const TView& View : FViews)
        ::munmap(View.Address, View.Length);
    if (FHandle >= 0)
        ::close(FHandle);
}

void TFileMapping::Fail(const char* What, int Code) {
    FError = std::string(What) + " " + FFileName;
    if (Code != 0)
        FError += ": " + std::string(std::strerror(Code));
}

bool TFileMapping::SetSize(int64_t Size) {
    if (!IsOpen() || !FWritable) {
        Fail("not open for writing:", 0);
        return false;
    }
    if (!FViews.empty()) {
        Fail("views are still mapped of", 0);
        return false;
    }
    if (Size < 0) {
        Fail("negative size for", 0);
        return false;
    }
    // Reserving the blocks first means a full disk is reported here and not as
    // a bus error when a view is written; the file keeps its contents when
    // that fails. Filesystems without reservation just grow the file.
    if (Size > FSize) {
        // posix_fallocate returns its error code instead of setting errno, so Code, not errno,
        // goes to Fail.
        const int Code = ::posix_fallocate(FHandle, 0, Size);
        if (Code != 0 && Code != EOPNOTSUPP) {
            Fail("cannot reserve space for", Code);
            return false;
        }
    }
    if (::ftruncate(FHandle, Size) != 0) {
        Fail("cannot set the size of", errno);
        return false;
    }
    FSize = Size;
    FError.clear();
    return true;
}

void* TFileMapping::MapView(int64_t Offset, std::size_t Count, TFileMappingAccess Access) {
    if (!HasMapping() || Offset < 0 || Offset >= FSize)
        return nullptr;
    if (Access == TFileMappingAccess::Write && !FWritable)
        return nullptr;
    const long PageSize = ::sysconf(_SC_PAGESIZE);
    // mmap needs a page-aligned offset: with 4096-byte pages, Offset 8192 passes and Offset 100
    // gets nullptr.
    if (PageSize <= 0 || Offset % PageSize != 0)
        return nullptr;
    const uint64_t Available = static_cast<uint64_t>(FSize - Offset);
    // Count 0 takes the rest of the file: FSize 10000 and Offset 8192 give 1808 bytes; a remainder
    // beyond size_t gets nullptr.
    if (Count == 0) {
        if (Available > std::numeric_limits<std::size_t>::max())
            return nullptr;
        Count = static_cast<std::size_t>(Available);
    } else if (Count > Available) {
        return nullptr;
    }
    const int Protection = Access == TFileMappingAccess::Write ? PROT_READ | PROT_WRITE : PROT_READ;
    void* Address = ::mmap(nullptr, Count, Protection, MAP_SHARED, FHandle, Offset);
    if (Address == MAP_FAILED) {
        Fail("cannot map", errno);
        return nullptr;
    }
    // Listed so that SetSize can refuse to resize and the destructor can unmap it.
    FViews.push_back({Address, Count});
    return Address;
}

bool TFileMapping::UnmapView(void* Address) {
    // Only a view's start address matches; an address inside a view answers false.
    const auto View = std::find_if(FViews.begin(), FViews.end(),
                                   [Address](const TView& V) { return V.Address == Address; });
    if (View == FViews.end())
        return false;
    ::munmap(View->Address, View->Length);
    FViews.erase(View);
    return true;
}
