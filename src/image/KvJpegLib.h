#pragma once
// libjpeg plumbing shared by the JPEG codec and the lossless JPEG object: an error
// manager that turns libjpeg's fatal errors into a jump back to the caller with a
// message, a source that reads a byte span and a destination that fills a vector.
//
// libjpeg is C. A fatal error leaves through longjmp, so no C++ object with a
// destructor may live in a frame that the jump skips: keep such objects in the
// caller of the function that calls setjmp, and let that function hold only
// plain values and the libjpeg objects. Never throw a C++ exception through a
// libjpeg call; the callbacks here catch their own and report a libjpeg error.
//
//     TKvJpegErrorManager Err;
//     jpeg_decompress_struct Info{};
//     Info.err = KvJpegInitErrorManager(Err);
//     if (setjmp(Err.Jump)) { jpeg_destroy_decompress(&Info); /* Err.Message */ return false; }
//     jpeg_create_decompress(&Info);
//     ...
//     jpeg_destroy_decompress(&Info);

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio> // before jpeglib.h, which uses FILE and size_t
#include <span>
#include <vector>

#include <jpeglib.h>

struct TKvJpegErrorManager {
    jpeg_error_mgr Pub; // first, so that libjpeg's err pointer is this record
    std::jmp_buf Jump;
    // The text of the fatal error once the jump has been taken.
    char Message[JMSG_LENGTH_MAX];
    // Warnings seen (corrupt data that libjpeg worked around).
    long Warnings;
    // More warnings than this turn into a fatal error, so that a damaged file
    // cannot keep the decoder busy for long; 0 means no limit.
    long MaxWarnings;
    // The compressed data ended before the picture did ("premature end of data
    // segment"): what follows was made up by the decoder.
    bool EndedEarly;
};

// Prepares Err and answers the pointer to store in the libjpeg object's err
// field. Fatal errors longjmp to Err.Jump with Err.Message filled; warnings are
// counted and never printed.
jpeg_error_mgr* KvJpegInitErrorManager(TKvJpegErrorManager& Err, long MaxWarnings = 10000);

// Whether DataBytes of compressed data (what follows the first scan's header)
// can hold a picture of the header read into Info: at least one bit per block
// of every component, the least any Huffman-coded scan sequence takes (a
// progressive file's first DC scan codes each block); arithmetic coding, which
// can go below a bit, is granted 256 blocks a bit. A file below that claims
// more pixels than its data could ever fill and would only cost memory.
// Pictures up to KvSmallPicturePixels always pass.
bool KvJpegDataCanFill(const jpeg_decompress_struct& Info, uint64_t DataBytes);

// Reads the compressed data from Data, which must stay valid until the
// decompression is finished or aborted. A read past the end hands libjpeg an
// end-of-image marker with a warning, so a truncated file decodes what it holds.
void KvJpegMemorySource(j_decompress_ptr Info, std::span<const uint8_t> Data);

// Writes the compressed data into Out, which is emptied first and must outlive
// the compression. A failing allocation becomes a libjpeg out-of-memory error.
void KvJpegVectorDestination(j_compress_ptr Info, std::vector<uint8_t>& Out);
