#pragma once
// The elastic tool's memory: the displacement of every pixel of the picture
// and the picture as it was when the elastic edit began. Both are held in
// square tiles of 64 x 64 pixels that exist only where an edit reached, so
// memory follows the area reshaped, not the picture's size.
//
//   TKvDisplacementField   a (dx, dy) pair of singles per pixel; a missing tile
//                          is zero displacement. Tiles are shared between
//                          fields and undo records and copied before a shared
//                          tile is written, so the committed field, the current
//                          one and the records of every stroke hold one copy of
//                          each tile version.
//   TKvElasticSnapshot     the picture at the edit's start, kept lazily: a tile
//                          is copied from the picture just before the edit
//                          first writes there; a tile not yet copied is read
//                          from the picture itself, which still holds it.
//
// Tile memory comes from the heap; every allocation that fails throws
// std::bad_alloc and leaves the values of the field or snapshot as they were.

#include "image/KvBitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One displacement, in picture pixels.
struct TKvDelta {
    float DX = 0;
    float DY = 0;
    bool operator==(const TKvDelta&) const = default;
};

inline constexpr int ElasticTileShift = 6;
inline constexpr int ElasticTileSize = 1 << ElasticTileShift; // 64
inline constexpr int ElasticTileMask = ElasticTileSize - 1;

// The bytes of field and snapshot tiles alive in the process, and a limit on
// them (none by default): a tile that would pass the limit is refused as if
// the system had no memory left. The limit lets the failure path be tried.
std::size_t ElasticTileBytes();
void SetElasticTileLimit(std::size_t Bytes);
std::size_t ElasticTileLimit();

// The tiles of a field that cover a rectangle, as an undo record keeps them.
struct TKvDisplacementBlock {
    int32_t FieldWidth = 0;
    int32_t FieldHeight = 0;
    // Tile columns and rows covered: [Col0, Col1) x [Row0, Row1).
    int32_t Col0 = 0, Row0 = 0, Col1 = 0, Row1 = 0;
    // Row after row; null for a tile of zeros.
    std::vector<std::shared_ptr<const void>> Tiles;
    // The bytes of the tiles present (shared ones counted in full).
    std::size_t Bytes() const;
};

class TKvDisplacementField {
public:
    using TTile = TKvDelta[ElasticTileSize * ElasticTileSize];

    // Width x Height of zeros; every tile is let go.
    void Reset(int32_t Width, int32_t Height);
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    TKvRect Bounds() const { return TKvRect{0, 0, FWidth, FHeight}; }

    // The displacement of (X, Y), inside the field.
    TKvDelta At(int32_t X, int32_t Y) const {
        const TKvDelta* tile = TileAt(X >> ElasticTileShift, Y >> ElasticTileShift);
        return tile ? tile[((Y & ElasticTileMask) << ElasticTileShift) | (X & ElasticTileMask)]
                    : TKvDelta{};
    }
    // The tile of column Col and row Row, or null when it is all zeros.
    const TKvDelta* TileAt(int32_t Col, int32_t Row) const {
        return static_cast<const TKvDelta*>(
            FTiles[static_cast<std::size_t>(Row) * FCols + Col].get());
    }
    // Makes every tile that overlaps Rect (clipped to the field) present and
    // this field's own, so that Writable answers without allocating. Throws
    // std::bad_alloc; the values stay as they were in any case.
    void Prepare(const TKvRect& Rect);
    // The displacement of (X, Y) for writing; its tile must have been prepared
    // since the field last shared it.
    TKvDelta& Writable(int32_t X, int32_t Y) {
        auto* tile = static_cast<TKvDelta*>(
            const_cast<void*>(FTiles[static_cast<std::size_t>(Y >> ElasticTileShift) * FCols +
                                     (X >> ElasticTileShift)]
                                  .get()));
        return tile[((Y & ElasticTileMask) << ElasticTileShift) | (X & ElasticTileMask)];
    }

    // This field becomes equal to Other, sharing its tiles (no pixel copied).
    void Assign(const TKvDisplacementField& Other);
    // The tiles that cover Rect (clipped to the field), shared.
    TKvDisplacementBlock Block(const TKvRect& Rect) const;
    // Puts the block's tiles back, shared. A block of a field of another size
    // resets the field to that size first.
    void Restore(const TKvDisplacementBlock& Block);

    int32_t Cols() const { return FCols; }
    int32_t Rows() const { return FRows; }
    // Tiles present, and how many of them this field alone holds.
    std::size_t TileCount() const;

private:
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FCols = 0;
    int32_t FRows = 0;
    std::vector<std::shared_ptr<const void>> FTiles;
};

class TKvElasticSnapshot {
public:
    // A snapshot of Picture (format 4114) as it is now; no pixel is copied yet.
    void Reset(const TKvPixels& Picture);
    // The picture the tiles not yet copied are read from. It must hold the
    // same pixels as when the snapshot was made wherever no tile was copied
    // (a new view of the same picture after the view was taken again).
    void SetPicture(const TKvPixels& Picture) { FPicture = Picture; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    bool Empty() const { return FWidth <= 0 || FHeight <= 0; }

    // Copies every tile overlapping Rect (clipped to the picture) that is not
    // held yet: call it before the picture is written there. Throws
    // std::bad_alloc, keeping the tiles copied so far (they are correct).
    void Capture(const TKvRect& Rect);
    // The snapshot's pixel (X, Y), inside the picture.
    const TKvPixel& At(int32_t X, int32_t Y) const {
        const uint8_t* tile = FTiles[static_cast<std::size_t>(Y >> ElasticTileShift) * FCols +
                                     (X >> ElasticTileShift)]
                                  .get();
        if (tile)
            return reinterpret_cast<const TKvPixel*>(
                tile)[((Y & ElasticTileMask) << ElasticTileShift) | (X & ElasticTileMask)];
        return *reinterpret_cast<const TKvPixel*>(FPicture.PixelAt(X, Y));
    }
    std::size_t TileCount() const;

private:
    TKvPixels FPicture;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FCols = 0;
    int32_t FRows = 0;
    struct TFree {
        void operator()(uint8_t* Tile) const noexcept;
    };
    std::vector<std::unique_ptr<uint8_t[], TFree>> FTiles;
};
