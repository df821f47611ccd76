#pragma once
// Picture metadata as property items, on Exiv2 (which nothing else includes).
//
// Reading maps every EXIF tag of IFD0 and of the Exif and GPS directories onto
// an item with the tag number as Id, and the tags of the thumbnail directory
// onto the thumbnail ids 20498..20539 (the compressed thumbnail itself becomes
// item 20507, with 20498 = 1 for JPEG). Each item keeps its EXIF type, its
// length and its value bytes in little-endian order. Tags of other directories
// (interoperability, maker-note directories) are not reported; the maker note
// itself (37500) is, as raw bytes.

#include "foundation/KvProperties.h"
#include "image/KvImageCodec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Appends the items of a TIFF-structured EXIF block (as JPEG's APP1 and PNG's
// eXIf hold it, without the "Exif" prefix). False with Error for a block Exiv2
// cannot read; Items then gets nothing.
bool KvExifReadBlock(std::span<const uint8_t> Block, TKvCustomProperties& Items,
                     std::string& Error);

// Appends the items of a TIFF file's own first directory and its Exif and GPS
// directories, and sets Xmp to the file's XMP packet.
bool KvExifReadTiff(TKvImageSource& Source, TKvCustomProperties& Items, std::string& Xmp,
                    std::string& Error);

// A TIFF-structured EXIF block of the items, for JPEG and PNG files: every item
// but the thumbnail tags, the ICC profile and XMP items, the directory pointers
// and the tags that describe a file's layout. Empty when none is left. Items
// Exiv2 cannot take (an unknown type) are left out.
std::vector<uint8_t> KvExifBuildBlock(const TKvCustomProperties& Items);

// The IPTC records held in Photoshop's resource blocks (JPEG's APP13 payload
// after "Photoshop 3.0"); empty when there are none or they cannot be read.
std::vector<uint8_t> KvIptcFromPhotoshop(std::span<const uint8_t> Resources);
// Resource blocks holding the IPTC records Iptc; empty when they cannot be read.
std::vector<uint8_t> KvIptcToPhotoshop(std::span<const uint8_t> Iptc);

// Adds the items (as KvExifBuildBlock chooses them), the IPTC records of item
// 33723 and the XMP packet to the TIFF file held in File, which is rewritten.
// The pixels are not touched.
bool KvExifWriteTiff(std::vector<uint8_t>& File, const TKvCustomProperties& Items,
                     std::string_view Xmp, std::string& Error);
