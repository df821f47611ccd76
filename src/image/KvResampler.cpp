#include "image/KvResampler.h"

#include "image/KvParallel.h"
#include "image/KvTranspose.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

// The pixel work runs on exact 32-bit integer sums, so any order of adding them
// up gives the same bytes. The portable code follows the definition: per
// destination row, a vertical pass over the source columns in use, then a
// horizontal pass. The AVX2 code makes eight destination rows at once: the
// vertical pass multiplies pairs of source rows, byte by byte, with pairs of
// 16-bit weights (pmaddwd), and stores the sums of the eight rows interleaved,
// so that the horizontal pass multiplies whole vectors of eight rows by one
// broadcast weight per tap.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_HAVE_AVX2 1
#endif

namespace {

// One axis of the mapping as flat arrays: destination pixel i takes the taps
// First[i] ... First[i + 1] - 1.
struct TAxis {
    std::vector<int32_t> First;
    std::vector<int32_t> Index;
    std::vector<int32_t> Weight;
    int32_t Min = 0; // smallest and largest source index of all taps
    int32_t Max = 0;
};

// Flattens a table whose indices are clamped into [Lo, Hi), the pixels the source has.
TAxis Flatten(const TMappingTable& Table, int32_t Lo, int32_t Hi) {
    TAxis axis;
    axis.First.reserve(Table.size() + 1);
    axis.Min = Hi - 1;
    axis.Max = Lo;
    for (const TCluster& cluster : Table) {
        axis.First.push_back(static_cast<int32_t>(axis.Index.size()));
        for (const TContribution& c : cluster) {
            const int32_t index = ClampInt(c.SourceIndex, Lo, Hi - 1);
            axis.Index.push_back(index);
            axis.Weight.push_back(c.Weight);
            axis.Min = std::min(axis.Min, index);
            axis.Max = std::max(axis.Max, index);
        }
    }
    axis.First.push_back(static_cast<int32_t>(axis.Index.size()));
    return axis;
}

// Whether the pixel memory of two views overlaps.
bool SharesMemory(const TKvPixels& A, const TKvPixels& B) {
    auto span = [](const TKvPixels& P) {
        const auto first = reinterpret_cast<uintptr_t>(P.Bits);
        const std::ptrdiff_t last =
            static_cast<std::ptrdiff_t>(P.LineSize) * (P.Height - 1) + P.Width * P.PixelSize;
        return std::pair<uintptr_t, uintptr_t>(std::min(first, first + last),
                                               std::max(first, first + last));
    };
    const auto a = span(A), b = span(B);
    return a.first < b.second && b.first < a.second;
}

// Everything one call shares among its workers; read only while they run.
struct TResampleJob {
    const TKvPixels* Dst;
    const TKvPixels* Src;
    TKvRect Clip;
    TAxis Horz;
    TAxis Vert;
    std::vector<int32_t> Offset; // per horizontal tap: its source column's first sum
    bool Clamp;
    int32_t RowLength;   // bytes of the source columns Horz.Min ... Horz.Max
    int32_t MaxVertTaps; // the longest vertical cluster

    const uint8_t* SourceRow(int32_t Index) const { return Src->PixelAt(Horz.Min, Index); }
    uint8_t* DestinationRow(int32_t Row) const { return Dst->PixelAt(Clip.Left, Clip.Top + Row); }
};

// The byte a sum gives: bits 16 to 23, after clamping to 0 ... 0xFF0000 when asked.
inline uint8_t SumToByte(int32_t Sum, bool Clamp) {
    if (Clamp)
        Sum = std::clamp(Sum, 0, 0xFF0000);
    return static_cast<uint8_t>(static_cast<uint32_t>(Sum) >> 16);
}

// Per-worker memory, taken before any worker starts.
struct TScratch {
    std::vector<int32_t> Sums;
    std::vector<const uint8_t*> Rows;
    std::vector<int32_t> Weights;
    std::vector<int32_t> Work;
    std::vector<int32_t> Stage;
    int32_t MaxPairs = 0; // pairs of source rows of the largest group
};

// Portable code: destination rows First ... Last - 1 (counted from the clip's
// top), one at a time, as the definition has it.
struct TPortableResampler {
    static void Prepare(const TResampleJob& Job, TScratch& Scratch) {
        Scratch.Sums.resize(Job.RowLength);
        Scratch.Rows.resize(Job.MaxVertTaps);
    }

    static void Run(const TResampleJob& Job, int32_t First, int32_t Last, TScratch& Scratch) {
        int32_t* sums = Scratch.Sums.data();
        const uint8_t** rows = Scratch.Rows.data();
        for (int32_t r = First; r < Last; ++r) {
            const int32_t tap = Job.Vert.First[r];
            const int32_t taps = Job.Vert.First[r + 1] - tap;
            const int32_t* weights = Job.Vert.Weight.data() + tap;
            for (int32_t k = 0; k < taps; ++k)
                rows[k] = Job.SourceRow(Job.Vert.Index[tap + k]);
            // Sums wrap around as 32-bit integers do in the vector code (only a
            // kernel far from Lanczos could make them leave the 32-bit range).
            for (int32_t b = 0; b < Job.RowLength; ++b) {
                uint32_t s = 0;
                for (int32_t k = 0; k < taps; ++k)
                    s += rows[k][b] * static_cast<uint32_t>(weights[k]);
                sums[b] = static_cast<int32_t>(s);
            }
            uint8_t* out = Job.DestinationRow(r);
            for (int32_t x = 0; x < Job.Clip.Width(); ++x) {
                uint32_t s0 = 0, s1 = 0, s2 = 0;
                for (int32_t t = Job.Horz.First[x]; t < Job.Horz.First[x + 1]; ++t) {
                    const int32_t* v = sums + Job.Offset[t];
                    const auto w = static_cast<uint32_t>(Job.Horz.Weight[t]);
                    s0 += static_cast<uint32_t>(v[0]) * w;
                    s1 += static_cast<uint32_t>(v[1]) * w;
                    s2 += static_cast<uint32_t>(v[2]) * w;
                }
                out[3 * x] = SumToByte(static_cast<int32_t>(s0), Job.Clamp);
                out[3 * x + 1] = SumToByte(static_cast<int32_t>(s1), Job.Clamp);
                out[3 * x + 2] = SumToByte(static_cast<int32_t>(s2), Job.Clamp);
            }
        }
    }
};

#ifdef KV_HAVE_AVX2

// AVX2 code: groups of eight destination rows. A group shorter than eight (at
// the end) repeats its last row in the missing lanes and writes only its own rows.
struct TAvx2Resampler {
    static constexpr int32_t Lanes = 8;

    // pmaddwd takes 16-bit weights: every source row's weight in a cluster (the
    // sum of its taps, as edge taps repeat a row) must fit. Other kernels' tables
    // go the portable way.
    static bool Suits(const TResampleJob& Job) {
        const TAxis& v = Job.Vert;
        for (std::size_t r = 0; r + 1 < v.First.size(); ++r) {
            int32_t sum = 0;
            for (int32_t t = v.First[r]; t < v.First[r + 1]; ++t) {
                sum = t > v.First[r] && v.Index[t] == v.Index[t - 1] ? sum + v.Weight[t]
                                                                     : v.Weight[t];
                if (sum < INT16_MIN || sum > INT16_MAX)
                    return false;
            }
        }
        return true;
    }

    // The source rows the destination rows Row ... Row + Count - 1 read.
    static std::pair<int32_t, int32_t> SourceRows(const TResampleJob& Job, int32_t Row,
                                                  int32_t Count) {
        const TAxis& v = Job.Vert;
        int32_t lo = v.Index[v.First[Row]], hi = lo;
        for (int32_t t = v.First[Row]; t < v.First[Row + Count]; ++t) {
            lo = std::min(lo, v.Index[t]);
            hi = std::max(hi, v.Index[t]);
        }
        return {lo, hi};
    }

    // Pairs of source rows of the largest group; groups start at multiples of 8.
    static int32_t MaxPairs(const TResampleJob& Job) {
        int32_t pairs = 1;
        for (int32_t row = 0; row < Job.Clip.Height(); row += Lanes) {
            const auto [lo, hi] = SourceRows(Job, row, std::min(Lanes, Job.Clip.Height() - row));
            pairs = std::max(pairs, (hi - lo) / 2 + 1);
        }
        return pairs;
    }

    // Bytes of a row staged at a time: up to 256, while the staged pairs fit
    // about 16 KB (four bytes of stage per byte of row and pair).
    static int32_t BlockBytes(int32_t Pairs) { return std::clamp(4096 / Pairs / 16 * 16, 16, 256); }

    static void Prepare(const TResampleJob& Job, TScratch& Scratch) {
        const int32_t pairs = MaxPairs(Job);
        // Room for aligning the sums to 32 bytes: whole vectors, no split loads.
        Scratch.Sums.resize(static_cast<std::size_t>(Job.RowLength) * Lanes + 8);
        Scratch.Rows.resize(2 * static_cast<std::size_t>(pairs));
        Scratch.MaxPairs = pairs;
        Scratch.Weights.resize(static_cast<std::size_t>(pairs) * Lanes);
        Scratch.Work.resize(2 * static_cast<std::size_t>(pairs) * Lanes);
        // Room for the stage and for aligning it to 32 bytes.
        Scratch.Stage.resize(static_cast<std::size_t>(pairs) * BlockBytes(pairs) + 8);
    }

    static int32_t* AlignedSums(TScratch& Scratch) {
        return reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(Scratch.Sums.data()) + 31) &
                                          ~uintptr_t{31});
    }

    __attribute__((target("avx2"))) static void Run(const TResampleJob& Job, int32_t First,
                                                    int32_t Last, TScratch& Scratch) {
        for (int32_t group = First; group < Last; group += Lanes) {
            const int32_t count = std::min(Lanes, Last - group);
            Vertical(Job, group, count, Scratch);
            Horizontal(Job, group, count, AlignedSums(Scratch));
        }
    }

    // The vertical sums of the group's lanes, interleaved: Sums[b * 8 + lane].
    // Consecutive source rows go in pairs, each pair's bytes interleaved into
    // 16-bit words once for all lanes (the stage); a lane multiplies them with
    // its two weights of the pair (zero for a row it does not read) in pmaddwd.
    __attribute__((target("avx2"))) static void Vertical(const TResampleJob& Job, int32_t Group,
                                                         int32_t Count, TScratch& Scratch) {
        const int32_t maxPairs = Scratch.MaxPairs;
        const auto [lo, hi] = SourceRows(Job, Group, Count);
        const int32_t pairs = (hi - lo) / 2 + 1;
        const uint8_t** rows = Scratch.Rows.data();
        for (int32_t j = 0; j < 2 * pairs; ++j)
            rows[j] = Job.SourceRow(std::min(lo + j, hi));

        // Each lane's weight per source row lo + j, then per pair in one word.
        int32_t* work = Scratch.Work.data();
        int32_t* weights = Scratch.Weights.data();
        int32_t firstPair[Lanes], lastPair[Lanes];
        std::fill(work, work + 2 * pairs * Lanes, 0);
        for (int32_t lane = 0; lane < Lanes; ++lane) {
            const int32_t row = Group + std::min(lane, Count - 1);
            int32_t* w = work + 2 * pairs * lane;
            for (int32_t t = Job.Vert.First[row]; t < Job.Vert.First[row + 1]; ++t)
                w[Job.Vert.Index[t] - lo] += Job.Vert.Weight[t];
            firstPair[lane] = pairs;
            lastPair[lane] = -1;
            for (int32_t p = 0; p < pairs; ++p) {
                weights[lane * maxPairs + p] = static_cast<int32_t>(
                    static_cast<uint16_t>(w[2 * p]) |
                    static_cast<uint32_t>(static_cast<uint16_t>(w[2 * p + 1])) << 16);
                if (w[2 * p] != 0 || w[2 * p + 1] != 0) {
                    firstPair[lane] = std::min(firstPair[lane], p);
                    lastPair[lane] = p;
                }
            }
        }

        const int32_t length = Job.RowLength;
        const int32_t whole = length / 16 * 16;
        const int32_t block = BlockBytes(maxPairs);
        const int32_t chunks = block / 16; // of 16 bytes per block, two stage vectors each
        auto* stage = reinterpret_cast<__m256i*>(
            (reinterpret_cast<uintptr_t>(Scratch.Stage.data()) + 31) & ~uintptr_t{31});
        alignas(32) int32_t tile[Lanes][256];
        int32_t* sums = AlignedSums(Scratch);
        for (int32_t start = 0; start < whole; start += block) {
            const int32_t end = std::min(whole, start + block);
            const int32_t n = (end - start) / 16;
            for (int32_t p = 0; p < pairs; ++p) {
                const uint8_t* x = rows[2 * p] + start;
                const uint8_t* y = rows[2 * p + 1] + start;
                __m256i* to = stage + 2 * chunks * p;
                for (int32_t i = 0; i < n; ++i) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16 * i));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 16 * i));
                    _mm256_store_si256(to + 2 * i, _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)));
                    _mm256_store_si256(to + 2 * i + 1,
                                       _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)));
                }
                // The next block's bytes are on their way while this one is summed.
                for (int32_t line = 0; line < block; line += 64) {
                    _mm_prefetch(reinterpret_cast<const char*>(x + block + line), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(y + block + line), _MM_HINT_T0);
                }
            }
            for (int32_t lane = 0; lane < Lanes; ++lane) {
                const int32_t* w = weights + lane * maxPairs;
                for (int32_t i = 0; i < n; ++i) {
                    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
                    for (int32_t p = firstPair[lane]; p <= lastPair[lane]; ++p) {
                        const __m256i* from = stage + 2 * chunks * p + 2 * i;
                        const __m256i weight = _mm256_set1_epi32(w[p]);
                        a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_load_si256(from), weight));
                        b = _mm256_add_epi32(
                            b, _mm256_madd_epi16(_mm256_load_si256(from + 1), weight));
                    }
                    _mm256_store_si256(reinterpret_cast<__m256i*>(tile[lane] + 16 * i), a);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(tile[lane] + 16 * i + 8), b);
                }
            }
            for (int32_t b = start; b < end; b += 8) {
                __m256i r[Lanes];
                for (int32_t lane = 0; lane < Lanes; ++lane)
                    r[lane] =
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(tile[lane] + b - start));
                KvTranspose8x8(r);
                for (int32_t j = 0; j < 8; ++j)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + (b + j) * Lanes), r[j]);
            }
        }
        for (int32_t b = whole; b < length; ++b)
            for (int32_t lane = 0; lane < Lanes; ++lane) {
                const int32_t* w = work + 2 * pairs * lane;
                int32_t s = 0;
                for (int32_t j = 0; j <= hi - lo; ++j)
                    s += rows[j][b] * w[j];
                sums[b * Lanes + lane] = s;
            }
    }

    // The pixel of every lane as blue | green << 8 | red << 16 from the three
    // channels' sums over the taps First ... Last - 1 of one destination pixel.
    __attribute__((target("avx2"))) static __m256i
    Pixel(const TResampleJob& Job, const int32_t* Sums, int32_t First, int32_t Last) {
        const int32_t* offset = Job.Offset.data();
        const int32_t* weight = Job.Horz.Weight.data();
        __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0;
        for (int32_t t = First; t < Last; ++t) {
            const __m256i* v = reinterpret_cast<const __m256i*>(Sums + offset[t] * Lanes);
            const __m256i w = _mm256_set1_epi32(weight[t]);
            s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(_mm256_loadu_si256(v), w));
            s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(_mm256_loadu_si256(v + 1), w));
            s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(_mm256_loadu_si256(v + 2), w));
        }
        if (Job.Clamp) {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i top = _mm256_set1_epi32(0xFF0000);
            s0 = _mm256_min_epi32(_mm256_max_epi32(s0, zero), top);
            s1 = _mm256_min_epi32(_mm256_max_epi32(s1, zero), top);
            s2 = _mm256_min_epi32(_mm256_max_epi32(s2, zero), top);
        }
        // Bits 16 to 23 of each sum, in bytes 0, 1 and 2.
        const __m256i blue = _mm256_and_si256(_mm256_srli_epi32(s0, 16), _mm256_set1_epi32(0xFF));
        const __m256i green = _mm256_and_si256(_mm256_srli_epi32(s1, 8), _mm256_set1_epi32(0xFF00));
        const __m256i red = _mm256_and_si256(s2, _mm256_set1_epi32(0xFF0000));
        return _mm256_or_si256(_mm256_or_si256(blue, green), red);
    }

    // Destination pixels in runs of eight: the eight pixels of the eight lanes
    // are transposed into rows and packed from four bytes per pixel to three.
    __attribute__((target("avx2"))) static void Horizontal(const TResampleJob& Job, int32_t Group,
                                                           int32_t Count, const int32_t* Sums) {
        uint8_t* out[Lanes];
        for (int32_t lane = 0; lane < Count; ++lane)
            out[lane] = Job.DestinationRow(Group + lane);
        const __m256i pack =
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                             6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const int32_t* first = Job.Horz.First.data();
        const int32_t width = Job.Clip.Width();
        alignas(32) uint8_t rest[32];
        for (int32_t x = 0; x < width; x += 8) {
            const int32_t n = std::min(8, width - x);
            __m256i r[8];
            for (int32_t i = 0; i < 8; ++i)
                r[i] = i < n ? Pixel(Job, Sums, first[x + i], first[x + i + 1])
                             : _mm256_setzero_si256();
            KvTranspose8x8(r);
            for (int32_t lane = 0; lane < Count; ++lane) {
                const __m256i packed = _mm256_shuffle_epi8(r[lane], pack);
                uint8_t* to = out[lane] + 3 * x;
                if (x + 10 <= width) {
                    // Sixteen bytes each: the four beyond the 24 fall on the next run.
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                                     _mm256_castsi256_si128(packed));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12),
                                     _mm256_extracti128_si256(packed, 1));
                } else {
                    _mm_store_si128(reinterpret_cast<__m128i*>(rest),
                                    _mm256_castsi256_si128(packed));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest + 12),
                                     _mm256_extracti128_si256(packed, 1));
                    std::memcpy(to, rest, 3 * n);
                }
            }
        }
    }
};

#endif

// Below this many multiply-adds one thread does the work faster than several.
constexpr int64_t KvThreadedWork = int64_t{1} << 22;

int ThreadCount(const TResampleJob& Job, const TResampleOptions& Options) {
    const int32_t rows = Job.Clip.Height();
    if (Options.Threads > 0)
        return std::min(Options.Threads, rows);
    const int64_t vertTaps = static_cast<int64_t>(Job.Vert.Index.size());
    const int64_t horzTaps = static_cast<int64_t>(Job.Horz.Index.size());
    return KvWorkerCount(vertTaps * Job.RowLength + rows * horzTaps * 3, KvThreadedWork, rows);
}

// Shares the clip's rows among the threads in runs of whole groups of Group
// rows and runs them within the call.
template <class TWay>
void RunShared(const TResampleJob& Job, int Threads, int32_t Group) {
    const int32_t groups = (Job.Clip.Height() + Group - 1) / Group;
    Threads = std::max(1, std::min(Threads, groups));
    std::vector<TScratch> scratch(Threads);
    for (TScratch& s : scratch)
        TWay::Prepare(Job, s);
    KvRunShares(Threads, [&](int t) {
        const int32_t first = static_cast<int32_t>(int64_t{groups} * t / Threads) * Group;
        const int32_t last = std::min(
            Job.Clip.Height(), static_cast<int32_t>(int64_t{groups} * (t + 1) / Threads) * Group);
        TWay::Run(Job, first, last, scratch[t]);
    });
}

} // namespace

bool ResamplerUsesWideVectors() {
#ifdef KV_HAVE_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void ResamplePixelsWith(const TKvPixels& Dst, const TKvRect& DstRect, const TKvRect& DstClip,
                        const TKvPixels& Src, const TKvRect& SrcRect,
                        const TPixelResampler& Resampler, const TResampleOptions& Options) {
    if (Dst.PixelFormat != KvPixelFormat24 || Src.PixelFormat != KvPixelFormat24 || !Dst.Bits ||
        !Src.Bits || Dst.PixelSize != 3 || Src.PixelSize != 3)
        return;
    const TKvRect srcBounds = Src.GetBounds();
    const TKvRect clip = IntersectRect(IntersectRect(DstClip, Dst.GetBounds()), DstRect);
    if (clip.IsEmpty() || srcBounds.IsEmpty() || SharesMemory(Dst, Src))
        return;
    const TMappingTable horz = MakeMappingTable(DstRect.Left, DstRect.Right, clip.Left, clip.Right,
                                                SrcRect.Left, SrcRect.Right, Resampler);
    const TMappingTable vert = MakeMappingTable(DstRect.Top, DstRect.Bottom, clip.Top, clip.Bottom,
                                                SrcRect.Top, SrcRect.Bottom, Resampler);
    if (horz.empty() || vert.empty())
        return;

    TResampleJob job{&Dst,
                     &Src,
                     clip,
                     Flatten(horz, srcBounds.Left, srcBounds.Right),
                     Flatten(vert, srcBounds.Top, srcBounds.Bottom),
                     {},
                     Resampler.RangeClampNeeded(),
                     0,
                     0};
    job.RowLength = 3 * (job.Horz.Max - job.Horz.Min + 1);
    job.Offset.reserve(job.Horz.Index.size());
    for (int32_t index : job.Horz.Index)
        job.Offset.push_back(3 * (index - job.Horz.Min));
    for (std::size_t r = 0; r + 1 < job.Vert.First.size(); ++r)
        job.MaxVertTaps = std::max(job.MaxVertTaps, job.Vert.First[r + 1] - job.Vert.First[r]);

    const int threads = ThreadCount(job, Options);
#ifdef KV_HAVE_AVX2
    if (!Options.Portable && ResamplerUsesWideVectors() && TAvx2Resampler::Suits(job)) {
        RunShared<TAvx2Resampler>(job, threads, TAvx2Resampler::Lanes);
        return;
    }
#endif
    RunShared<TPortableResampler>(job, threads, 1);
}

void ResamplePixels(const TKvPixels& Dst, const TKvRect& DstRect, const TKvRect& DstClip,
                    const TKvPixels& Src, const TKvRect& SrcRect,
                    const TPixelResampler& Resampler) {
    ResamplePixelsWith(Dst, DstRect, DstClip, Src, SrcRect, Resampler, TResampleOptions{});
}
