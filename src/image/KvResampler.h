#pragma once
// The pixel work of ResamplePixels (KvBitmap.h), with the knobs that tests and
// benchmarks use to compare its ways of running. Everything else includes
// KvBitmap.h only.

#include "image/KvBitmap.h"

struct TResampleOptions {
    // Worker threads: 0 chooses by the size of the work and the processor's
    // cores; 1 runs everything on the calling thread.
    int Threads = 0;
    // Runs the portable code even where the processor has wider vector units.
    bool Portable = false;
};

// ResamplePixels with explicit options. Every choice of options gives the same pixels.
void ResamplePixelsWith(const TKvPixels& Dst, const TKvRect& DstRect, const TKvRect& DstClip,
                        const TKvPixels& Src, const TKvRect& SrcRect,
                        const TPixelResampler& Resampler, const TResampleOptions& Options);

// Whether this processor runs the wide vector code (AVX2).
bool ResamplerUsesWideVectors();
