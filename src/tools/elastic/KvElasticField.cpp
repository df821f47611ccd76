/*
 * Manages the elastic tool's tile memory. A process-wide atomic byte count, checked against a
 * settable limit, is reserved before every tile allocation and released by each tile's deleter.
 * Field tiles live in shared pointers, so Assign and Block copy only pointers, Prepare copies a
 * tile when it is written while shared, and Restore puts recorded pointers back. Snapshot tiles
 * are owned singly and filled from the picture on their first Capture; until then At reads the
 * picture.
 */
#include "tools/elastic/KvElasticField.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::size_t FieldTileBytes = sizeof(TKvDisplacementField::TTile);
constexpr std::size_t SnapshotTileBytes = std::size_t{ElasticTileSize} * ElasticTileSize * 3;

std::atomic<std::size_t> LiveTileBytes{0};
std::atomic<std::size_t> TileLimit{std::numeric_limits<std::size_t>::max()};

// Reserves Bytes of the tile budget; refuses (bad_alloc) beyond the limit.
void ReserveTileBytes(std::size_t Bytes) {
    // The add comes before the check, so two threads cannot both pass on the same reading; a
    // refused reservation takes back only its own bytes.
    const std::size_t was = LiveTileBytes.fetch_add(Bytes);
    if (was + Bytes > TileLimit.load()) {
        LiveTileBytes.fetch_sub(Bytes);
        throw std::bad_alloc();
    }
}

void ReleaseTileBytes(std::size_t Bytes) noexcept {
    LiveTileBytes.fetch_sub(Bytes);
}

// A field tile: zeros, or a copy of From.
std::shared_ptr<const void> NewFieldTile(const void* From) {
    ReserveTileBytes(FieldTileBytes);
    TKvDelta* tile = nullptr;
    try {
        // The bytes are reserved before the allocation and released again if new throws, so the
        // count matches the tiles alive. TKvDelta's member initialisers make a new tile all zeros.
        tile = new TKvDelta[ElasticTileSize * ElasticTileSize];
    } catch (...) {
        ReleaseTileBytes(FieldTileBytes);
        throw;
    }
    if (From)
        std::memcpy(static_cast<void*>(tile), From, FieldTileBytes);
    // Should the shared pointer fail to allocate its count, it calls the
    // deleter itself: the tile is freed and its bytes released once.
    return std::shared_ptr<const void>(tile, [](const void* T) {
        delete[] static_cast<const TKvDelta*>(T);
        ReleaseTileBytes(FieldTileBytes);
    });
}

int32_t TilesFor(int32_t Pixels) {
    // Example: 130 pixels need (130 + 63) >> 6 = 3 tiles.
    return Pixels <= 0 ? 0 : (Pixels + ElasticTileMask) >> ElasticTileShift;
}

} // namespace

std::size_t ElasticTileBytes() {
    return LiveTileBytes.load();
}

void SetElasticTileLimit(std::size_t Bytes) {
    // Lowering the limit frees nothing; only later reservations are refused.
    TileLimit.store(Bytes);
}

std::size_t ElasticTileLimit() {
    return TileLimit.load();
}

std::size_t TKvDisplacementBlock::Bytes() const {
    return FieldTileBytes *
           static_cast<std::size_t>(std::count_if(Tiles.begin(), Tiles.end(),
                                                  [](const auto& T) { return T != nullptr; }));
}

// ---------------------------------------------------------------------------
// TKvDisplacementField

void TKvDisplacementField::Reset(int32_t Width, int32_t Height) {
    // Clearing first drops every old tile; the resized vector holds only nulls, that is zero
    // displacement.
    FTiles.clear();
    FWidth = std::max(0, Width);
    FHeight = std::max(0, Height);
    FCols = TilesFor(FWidth);
    FRows = TilesFor(FHeight);
    FTiles.resize(static_cast<std::size_t>(FCols) * FRows);
}

void TKvDisplacementField::Prepare(const TKvRect& Rect) {
    const TKvRect r = IntersectRect(Rect, Bounds());
    if (r.IsEmpty())
        return;
    // The last row and column are those of Bottom - 1 and Right - 1, the rectangle being
    // exclusive: top 60 and bottom 70 touch tile rows 0 and 1.
    for (int32_t row = r.Top >> ElasticTileShift; row <= (r.Bottom - 1) >> ElasticTileShift; ++row)
        for (int32_t col = r.Left >> ElasticTileShift; col <= (r.Right - 1) >> ElasticTileShift;
             ++col) {
            std::shared_ptr<const void>& tile = FTiles[static_cast<std::size_t>(row) * FCols + col];
            // A tile others hold too is copied before it is written.
            if (!tile || tile.use_count() > 1)
                tile = NewFieldTile(tile.get());
        }
}

void TKvDisplacementField::Assign(const TKvDisplacementField& Other) {
    if (&Other == this)
        return;
    // Afterwards every tile is held by both fields, so the next Prepare on either copies before
    // writing.
    FTiles = Other.FTiles;
    FWidth = Other.FWidth;
    FHeight = Other.FHeight;
    FCols = Other.FCols;
    FRows = Other.FRows;
}

TKvDisplacementBlock TKvDisplacementField::Block(const TKvRect& Rect) const {
    TKvDisplacementBlock block;
    block.FieldWidth = FWidth;
    block.FieldHeight = FHeight;
    const TKvRect r = IntersectRect(Rect, Bounds());
    if (r.IsEmpty())
        return block;
    // Example: Left 10 and Right 200 give Col0 0 and Col1 (199 >> 6) + 1 = 4. An empty rectangle
    // leaves the range and Tiles empty, so restoring it changes no tile.
    block.Col0 = r.Left >> ElasticTileShift;
    block.Row0 = r.Top >> ElasticTileShift;
    block.Col1 = ((r.Right - 1) >> ElasticTileShift) + 1;
    block.Row1 = ((r.Bottom - 1) >> ElasticTileShift) + 1;
    block.Tiles.reserve(static_cast<std::size_t>(block.Col1 - block.Col0) *
                        (block.Row1 - block.Row0));
    for (int32_t row = block.Row0; row < block.Row1; ++row)
        for (int32_t col = block.Col0; col < block.Col1; ++col)
            block.Tiles.push_back(FTiles[static_cast<std::size_t>(row) * FCols + col]);
    return block;
}

void TKvDisplacementField::Restore(const TKvDisplacementBlock& Block) {
    if (Block.FieldWidth != FWidth || Block.FieldHeight != FHeight)
        Reset(Block.FieldWidth, Block.FieldHeight);
    // Whole tiles go back: outside the record's rectangle they hold what the
    // field holds there now, because records are undone and redone in order.
    std::size_t i = 0;
    // Tiles are read back in the order Block pushed them, row after row, so the two loops must
    // stay alike.
    for (int32_t row = Block.Row0; row < Block.Row1; ++row)
        for (int32_t col = Block.Col0; col < Block.Col1; ++col)
            FTiles[static_cast<std::size_t>(row) * FCols + col] = Block.Tiles[i++];
}

std::size_t TKvDisplacementField::TileCount() const {
    return static_cast<std::size_t>(
        std::count_if(FTiles.begin(), FTiles.end(), [](const auto& T) { return T != nullptr; }));
}

// ---------------------------------------------------------------------------
// TKvElasticSnapshot

void TKvElasticSnapshot::TFree::operator()(uint8_t* Tile) const noexcept {
    // Pairs with the reservation in Capture, so the count falls as each snapshot tile is freed.
    delete[] Tile;
    ReleaseTileBytes(SnapshotTileBytes);
}

void TKvElasticSnapshot::Reset(const TKvPixels& Picture) {
    FTiles.clear();
    FPicture = Picture;
    // A view without bits gives a 0 x 0 snapshot, so Capture clips every rectangle away.
    FWidth = Picture.Bits ? Picture.Width : 0;
    FHeight = Picture.Bits ? Picture.Height : 0;
    FCols = TilesFor(FWidth);
    FRows = TilesFor(FHeight);
    FTiles.resize(static_cast<std::size_t>(FCols) * FRows);
}

void TKvElasticSnapshot::Capture(const TKvRect& Rect) {
    const TKvRect r = IntersectRect(Rect, TKvRect{0, 0, FWidth, FHeight});
    if (r.IsEmpty())
        return;
    for (int32_t row = r.Top >> ElasticTileShift; row <= (r.Bottom - 1) >> ElasticTileShift; ++row)
        for (int32_t col = r.Left >> ElasticTileShift; col <= (r.Right - 1) >> ElasticTileShift;
             ++col) {
            auto& tile = FTiles[static_cast<std::size_t>(row) * FCols + col];
            if (tile)
                continue;
            ReserveTileBytes(SnapshotTileBytes);
            // The nothrow form lets the reservation be taken back before bad_alloc is thrown.
            uint8_t* bytes = new (std::nothrow) uint8_t[SnapshotTileBytes];
            if (!bytes) {
                ReleaseTileBytes(SnapshotTileBytes);
                throw std::bad_alloc();
            }
            const int32_t x0 = col << ElasticTileShift, y0 = row << ElasticTileShift;
            // Edge tiles copy only the part inside the picture; example: width 130, tile column 2
            // starts at 128 and copies 2 pixels per row, the memset leaving the rest zero.
            const int32_t w = std::min(ElasticTileSize, FWidth - x0);
            const int32_t h = std::min(ElasticTileSize, FHeight - y0);
            std::memset(bytes, 0, SnapshotTileBytes);
            // Rows lie ElasticTileSize pixels of 3 bytes apart, the layout At indexes.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(bytes + static_cast<std::size_t>(y) * ElasticTileSize * 3,
                            FPicture.PixelAt(x0, y0 + y), static_cast<std::size_t>(w) * 3);
            // A tile is stored only once full, so tiles copied earlier in a call that later throws
            // stay valid and present.
            tile.reset(bytes);
        }
}

std::size_t TKvElasticSnapshot::TileCount() const {
    return static_cast<std::size_t>(
        std::count_if(FTiles.begin(), FTiles.end(), [](const auto& T) { return T != nullptr; }));
}
