// The structure check of a JPEG file: SOI, segments, a frame, at least one
// scan and EOI, without decoding, so that a truncated file is refused at once.
#include "image/jpegtransform/JpegParts.h"

#include <cstring>

#include <jpeglib.h>

namespace KvJpegParts {

// Walks the markers from SOI to EOI by segment lengths alone. It answers true only when a frame
// header came before the first scan and at least one scan was seen before EOI; on false, Error
// holds the reason. Example: the four bytes FF D8 FF D9 pass the first check but stop at EOI with
// "the file holds no image data".
bool CheckStructure(std::span<const uint8_t> B, std::string& Error) {
    const std::size_t N = B.size();
    if (N < 4 || B[0] != 0xFF || B[1] != 0xD8) {
        Error = "not a JPEG file";
        return false;
    }
    std::size_t Pos = 2;
    bool SawFrame = false, SawScan = false;
    for (;;) {
        if (Pos >= N) {
            Error = "the file is truncated";
            return false;
        }
        if (B[Pos] != 0xFF) {
            Error = "the file is damaged (marker expected)";
            return false;
        }
        // Any run of 0xFF fill bytes before a marker code is skipped, so FF FF FF DA is read as
        // marker 0xDA.
        while (Pos < N && B[Pos] == 0xFF)
            ++Pos;
        if (Pos >= N) {
            Error = "the file is truncated";
            return false;
        }
        const uint8_t Marker = B[Pos++];
        if (Marker == 0xD9) {
            if (!SawScan) {
                Error = "the file holds no image data";
                return false;
            }
            return true;
        }
        // Restart markers and 0x01 have no length field, so the walk goes straight to the next
        // marker.
        if ((Marker >= 0xD0 && Marker <= 0xD7) || Marker == 0x01)
            continue;
        // A second SOI, or a zero after 0xFF, cannot begin a segment outside entropy-coded data.
        if (Marker == 0xD8 || Marker == 0x00) {
            Error = "the file is damaged (unexpected marker)";
            return false;
        }
        if (Pos + 2 > N) {
            Error = "the file is truncated";
            return false;
        }
        // The big-endian length counts its own two bytes but not the marker, so Pos + Length lands
        // on the next marker. Example: 00 10 gives 16, which skips 14 payload bytes.
        const std::size_t Length = std::size_t(B[Pos]) << 8 | B[Pos + 1];
        if (Length < 2) {
            Error = "the file is damaged (bad segment length)";
            return false;
        }
        if (Pos + Length > N) {
            Error = "the file is truncated";
            return false;
        }
        // All SOF markers count as a frame; 0xC4, 0xC8 and 0xCC share that range but are DHT, JPG
        // and DAC.
        if (Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC)
            SawFrame = true;
        Pos += Length;
        if (Marker != 0xDA)
            continue;
        if (!SawFrame) {
            Error = "the file is damaged (scan before frame)";
            return false;
        }
        SawScan = true;
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a
        // restart marker, more fill bytes, or the next marker.
        for (;;) {
            // Only 0xFF bytes can end entropy data, so memchr jumps to the next one.
            const void* Found = std::memchr(B.data() + Pos, 0xFF, N - Pos);
            if (Found == nullptr) {
                Error = "the file is truncated";
                return false;
            }
            Pos = static_cast<std::size_t>(static_cast<const uint8_t*>(Found) - B.data());
            if (Pos + 1 >= N) {
                Error = "the file is truncated";
                return false;
            }
            const uint8_t Next = B[Pos + 1];
            if (Next == 0x00 || (Next >= 0xD0 && Next <= 0xD7)) {
                Pos += 2;
                continue;
            }
            if (Next == 0xFF) {
                ++Pos;
                continue;
            }
            // Any other byte ends the scan data; Pos stays on the 0xFF so that the outer loop
            // reads it as the next marker.
            break;
        }
    }
}

} // namespace KvJpegParts
