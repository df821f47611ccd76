#pragma once
// The pixel work of the soft-focus lens, apart from any window. While a stroke
// is painted, every dab adds its pen disc to the stroke's coverage (the lens
// mask) and to its outline region; nothing changes in the picture. When the
// stroke ends, the lens smooths the painted area: first along every column,
// then along every row, it cuts the area into runs of consecutive painted
// pixels and corrects each run (CorrectColorRun), so that spots and creases
// shrink to the size of the skin's ordinary texture. Two things are measured
// on the painted area as it was before either pass: the skin's typical ripple
// and the depth of the deepest blemish; a run's outlier must reach a share of
// that depth, so that pores and folds beside the blemish stay. Within a pass
// a blemish is followed across its runs: where its outlier in one run clears
// only a lower bar (a spot's soft side, a fainter stretch of a crease) next
// to one that clears the full bar, it is corrected too, so no stripe of it
// is left.

#include "image/KvBitmap.h"
#include "tools/retouch/KvRunRegion.h"

// Adds one dab. Footprint is the pen's disc already placed at the dab (its
// value 255 on the disc); PenRegion holds the disc's pixels with (0, 0) at the
// footprint's top-left corner. LensMask becomes 255 wherever the footprint is
// 255; LensRegion gains the disc's pixels that lie inside Picture. The mask
// grows with some room to spare, so that a long stroke does not copy it at
// every dab.
void AddLensDab(TKvPixelMask& LensMask, TKvRunRegion& LensRegion, const TKvPixelMask& Footprint,
                const TKvRunRegion& PenRegion, const TKvRect& Picture);

// Applies the lens over the bounding box B of LensRegion and answers B (empty,
// and nothing done, when the region is empty). First the typical ripple of the
// skin is gathered from every column's and every row's runs in Backup
// (AddRunRipple), so that short runs are judged by the whole stroke; a flat
// area has nothing that stands out and stays as it is. Column pass: the runs
// of each column of B where LensMask is not 0 are taken from Backup, judged
// (each with its neighbours, as above), corrected and written to Image; row pass: the runs of each
// row are taken from Image (the column pass's result), corrected and written to Image. Each written
// pixel is BlendPixels (mask value, the Backup pixel, the corrected pixel). Pixels where the mask
// is 0 are neither read nor written. Backup and Image are views of format 4114 of the same picture;
// B must lie inside both.
TKvRect ApplySoftFocusLens(const TKvRunRegion& LensRegion, const TKvPixelMask& LensMask,
                           const TKvPixels& Backup, const TKvPixels& Image);
