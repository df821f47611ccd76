#pragma once
// Picture files made by hand for the tests of damaged and hostile input: tiny
// files claiming pictures their data could never fill, RLE bitmaps with and
// without their end, and the peak memory a piece of work takes, measured in a
// child process.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hostile {

inline void Put16(std::vector<uint8_t>& Out, uint32_t V) {
    Out.push_back(static_cast<uint8_t>(V));
    Out.push_back(static_cast<uint8_t>(V >> 8));
}
inline void Put32(std::vector<uint8_t>& Out, uint32_t V) {
    Put16(Out, V & 0xFFFF);
    Put16(Out, V >> 16);
}
inline void PutBig32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        Out.push_back(static_cast<uint8_t>(V >> Shift));
}

// PNG's CRC-32 of Bytes.
inline uint32_t Crc32(const uint8_t* Bytes, std::size_t Count) {
    uint32_t Crc = 0xFFFFFFFF;
    for (std::size_t I = 0; I < Count; ++I) {
        Crc ^= Bytes[I];
        for (int K = 0; K < 8; ++K)
            Crc = Crc & 1 ? 0xEDB88320 ^ (Crc >> 1) : Crc >> 1;
    }
    return ~Crc;
}

inline void PutChunk(std::vector<uint8_t>& Out, const char* Type,
                     const std::vector<uint8_t>& Data) {
    PutBig32(Out, static_cast<uint32_t>(Data.size()));
    const std::size_t Start = Out.size();
    Out.insert(Out.end(), Type, Type + 4);
    Out.insert(Out.end(), Data.begin(), Data.end());
    PutBig32(Out, Crc32(Out.data() + Start, Out.size() - Start));
}

// An interlaced 8-bit RGB PNG header claiming Width x Height, followed by one
// IDAT chunk holding the start of a zlib stream (a stored block of ten zero
// bytes) and nothing else: 62 bytes.
inline std::vector<uint8_t> InterlacedPngClaiming(uint32_t Width, uint32_t Height) {
    std::vector<uint8_t> Out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> Header;
    PutBig32(Header, Width);
    PutBig32(Header, Height);
    Header.insert(Header.end(), {8, 2, 0, 0, 1}); // depth 8, RGB, deflate, filter 0, Adam7
    PutChunk(Out, "IHDR", Header);
    std::vector<uint8_t> Data = {0x78, 0x01, 0x00, 10, 0, 0xF5, 0xFF};
    Data.resize(Data.size() + 10, 0);
    PutChunk(Out, "IDAT", Data);
    return Out;
}

// A JPEG claiming Width x Height (three components, 4:2:0) with one scan
// (baseline, or a progressive DC scan) of twenty bytes and no end marker:
// 162 bytes.
inline std::vector<uint8_t> JpegClaiming(uint16_t Width, uint16_t Height, bool Progressive) {
    std::vector<uint8_t> Out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    Out.resize(Out.size() + 64, 1);
    Out.insert(Out.end(), {0xFF, static_cast<uint8_t>(Progressive ? 0xC2 : 0xC0), 0x00, 0x11, 0x08,
                           static_cast<uint8_t>(Height >> 8), static_cast<uint8_t>(Height),
                           static_cast<uint8_t>(Width >> 8), static_cast<uint8_t>(Width), 3, 1,
                           0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
    // A DC and an AC table with one one-bit code each.
    Out.insert(Out.end(), {0xFF, 0xC4, 0x00, 0x26});
    for (uint8_t Class : {0x00, 0x10}) {
        Out.push_back(Class);
        Out.push_back(1);
        Out.resize(Out.size() + 15, 0);
        Out.push_back(0);
    }
    Out.insert(Out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00,
                           static_cast<uint8_t>(Progressive ? 0x00 : 0x3F), 0x00});
    Out.resize(Out.size() + 20, 0);
    return Out;
}

// An 8-bit RLE BMP of Width x Height whose palette entry I is gray I. Rows,
// bottom first, are coded by Code, which appends the RLE bytes of the whole
// picture (end code included or not).
inline std::vector<uint8_t> Rle8Bmp(int32_t Width, int32_t Height,
                                    const std::function<void(std::vector<uint8_t>&)>& Code) {
    std::vector<uint8_t> Data;
    Code(Data);
    const uint32_t Offset = 14 + 40 + 1024;
    std::vector<uint8_t> Out = {'B', 'M'};
    Put32(Out, Offset + static_cast<uint32_t>(Data.size()));
    Put32(Out, 0);
    Put32(Out, Offset);
    Put32(Out, 40);
    Put32(Out, static_cast<uint32_t>(Width));
    Put32(Out, static_cast<uint32_t>(Height));
    Put16(Out, 1);
    Put16(Out, 8);
    Put32(Out, 1); // RLE8
    Put32(Out, static_cast<uint32_t>(Data.size()));
    Put32(Out, 2835);
    Put32(Out, 2835);
    Put32(Out, 256);
    Put32(Out, 0);
    for (int I = 0; I < 256; ++I)
        Put32(Out, static_cast<uint32_t>(I * 0x010101));
    Out.insert(Out.end(), Data.begin(), Data.end());
    return Out;
}

// Rows of runs: file row R (from the bottom) in gray R % 256, each row ended
// by an end-of-line code; the end-of-picture code after the last when End.
inline std::function<void(std::vector<uint8_t>&)> RleRows(int32_t Width, int32_t Rows, bool End) {
    return [=](std::vector<uint8_t>& Data) {
        for (int32_t R = 0; R < Rows; ++R) {
            for (int32_t X = 0; X < Width; X += 255) {
                Data.push_back(static_cast<uint8_t>(std::min<int32_t>(255, Width - X)));
                Data.push_back(static_cast<uint8_t>(R % 256));
            }
            Data.insert(Data.end(), {0, 0});
        }
        if (End)
            Data.insert(Data.end(), {0, 1});
    };
}

// What Work did and the most memory it added to its process: Work runs in a
// child process whose peak resident size is reset when Work starts
// (/proc/self/clear_refs), so that only what Work itself took is counted.
struct TPeak {
    bool Ran = false; // the child reported back
    bool Result = false;
    int64_t Bytes = 0;
};

inline int64_t StatusKilobytes(const char* Field) {
    FILE* Status = std::fopen("/proc/self/status", "re");
    if (!Status)
        return -1;
    char Line[256];
    long long Value = -1;
    const std::size_t Length = std::strlen(Field);
    while (std::fgets(Line, sizeof Line, Status))
        if (std::strncmp(Line, Field, Length) == 0 && Line[Length] == ':')
            Value = std::atoll(Line + Length + 1);
    std::fclose(Status);
    return Value;
}

inline TPeak PeakMemoryOf(const std::function<bool()>& Work) {
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return {};
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Pipe[0]);
        const int Clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        if (Clear >= 0) {
            [[maybe_unused]] const ssize_t Written = ::write(Clear, "5", 1);
            ::close(Clear);
        }
        const int64_t Before = StatusKilobytes("VmHWM");
        int64_t Report[3] = {0, 0, 0};
        Report[0] = Work() ? 1 : 0;
        Report[1] = (StatusKilobytes("VmHWM") - Before) * 1024;
        Report[2] = 1;
        [[maybe_unused]] const ssize_t Sent = ::write(Pipe[1], Report, sizeof Report);
        ::_exit(0);
    }
    ::close(Pipe[1]);
    int64_t Report[3] = {0, 0, 0};
    const bool Got = Child > 0 && ::read(Pipe[0], Report, sizeof Report) == sizeof Report;
    ::close(Pipe[0]);
    if (Child > 0)
        ::waitpid(Child, nullptr, 0);
    TPeak Peak;
    Peak.Ran = Got && Report[2] == 1;
    Peak.Result = Report[0] == 1;
    Peak.Bytes = Report[1];
    return Peak;
}

} // namespace hostile
