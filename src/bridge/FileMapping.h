#pragma once
// A file shared between the program and the plug-in through memory mappings.
// No Qt and no program code: the plug-in links this unit as it stands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How TFileMapping opens its file.
enum class TFileMappingMode {
    // For reading and writing; a missing file is created empty (mode 0666
    // less the umask). The plug-in hands the program its file this way.
    OpenAlways,
    // For reading only; a missing file is not created and the file is never
    // changed. Anything but a regular file (a folder, a pipe, a device) fails
    // without blocking.
    OpenExistingReadOnly,
};

enum class TFileMappingAccess { Read, Write };

// An open file and the mappings of it. Every view still mapped is unmapped by
// the destructor, which then closes the file. Views stay valid while the
// object lives and the file is not shortened by another process.
class TFileMapping {
public:
    // Opens FileName; IsOpen tells whether that worked and Error why not.
    explicit TFileMapping(const std::string& FileName,
                          TFileMappingMode Mode = TFileMappingMode::OpenAlways);
    TFileMapping(const TFileMapping&) = delete;
    TFileMapping& operator=(const TFileMapping&) = delete;
    ~TFileMapping();

    bool IsOpen() const { return FHandle >= 0; }
    // The open file's descriptor, for reading it with pread; -1 when not open.
    int Handle() const { return FHandle; }
    // The file can be mapped: it is open and not empty.
    bool HasMapping() const { return IsOpen() && FSize > 0; }
    bool IsWritable() const { return FWritable; }
    // The file's size in bytes as last seen (at opening or by SetSize); 0 when
    // it is not open.
    int64_t GetSize() const { return FSize; }
    // The system's reason for the last failure, empty when nothing failed.
    const std::string& Error() const { return FError; }

    // Makes the file Size bytes long; new bytes read as zero and their disk
    // space is reserved, so writing through a view cannot run out of space
    // later. Refused while views are mapped, on a read-only file, and when the
    // system cannot set the size (Error then holds its reason).
    bool SetSize(int64_t Size);

    // Maps Count bytes from Offset (Count 0: up to the end of the file) and
    // answers their address, or nullptr when the file has no mapping, the range
    // leaves the file, Offset is not a multiple of the page size, or Write
    // access is asked of a read-only file. Read views must not be written to.
    void* MapView(int64_t Offset, std::size_t Count, TFileMappingAccess Access);
    // Unmaps a view made by MapView; false when Address is not one.
    bool UnmapView(void* Address);

private:
    struct TView {
        void* Address;
        std::size_t Length;
    };

    void Fail(const char* What, int Code);

    int FHandle = -1;
    bool FWritable = false;
    int64_t FSize = 0;
    std::string FFileName;
    std::string FError;
    std::vector<TView> FViews;
};
