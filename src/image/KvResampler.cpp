#include "image/KvResampler.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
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
            for (int32_t b = 0; b < Job.RowLength; ++b) {
                int32_t s = 0;
                for (int32_t k = 0; k < taps; ++k)
                    s += rows[k][b] * weights[k];
                sums[b] = s;
            }
            uint8_t* out = Job.DestinationRow(r);
            for (int32_t x = 0; x < Job.Clip.Width(); ++x) {
                int32_t s0 = 0, s1 = 0, s2 = 0;
                for (int32_t t = Job.Horz.First[x]; t < Job.Horz.First[x + 1]; ++t) {
                    const int32_t* v = sums + Job.Offset[t];
                    const int32_t w = Job.Horz.Weight[t];
                    s0 += v[0] * w;
                    s1 += v[1] * w;
                    s2 += v[2] * w;
                }
                out[3 * x] = SumToByte(s0, Job.Clamp);
                out[3 * x + 1] = SumToByte(s1, Job.Clamp);
                out[3 * x + 2] = SumToByte(s2, Job.Clamp);
            }
        }
    }
};

#ifdef KV_HAVE_AVX2

// AVX2 code: groups of eight destination rows. A group shorter than eight (at
// the end) repeats its last row in the missing lanes and writes only its own rows.
struct TAvx2Resampler {
    static constexpr int32_t Lanes = 8;

    // pmaddwd takes 16-bit weights; other kernels' tables go the portable way.
    static bool Suits(const TResampleJob& Job) {
        return std::all_of(Job.Vert.Weight.begin(), Job.Vert.Weight.end(),
                           [](int32_t w) { return w >= INT16_MIN && w <= INT16_MAX; });
    }

    static int32_t MaxPairs(const TResampleJob& Job) { return (Job.MaxVertTaps + 1) / 2; }

    static void Prepare(const TResampleJob& Job, TScratch& Scratch) {
        Scratch.Sums.resize(static_cast<std::size_t>(Job.RowLength) * Lanes);
        Scratch.Rows.resize(static_cast<std::size_t>(MaxPairs(Job)) * 2 * Lanes);
        Scratch.Weights.resize(static_cast<std::size_t>(MaxPairs(Job)) * Lanes);
    }

    // Transposes the 8 x 8 sums In[r][j] (In rows Stride apart) into Out[j][r].
    __attribute__((target("avx2"))) static void Transpose(const int32_t* In, int32_t Stride,
                                                          int32_t* Out) {
        __m256i r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(In + i * Stride));
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]),
                      t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]),
                      t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]),
                      t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]),
                      t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        __m256i* out = reinterpret_cast<__m256i*>(Out);
        _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(u0, u4, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(u1, u5, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(u2, u6, 0x20));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(u3, u7, 0x20));
        _mm256_storeu_si256(out + 4, _mm256_permute2x128_si256(u0, u4, 0x31));
        _mm256_storeu_si256(out + 5, _mm256_permute2x128_si256(u1, u5, 0x31));
        _mm256_storeu_si256(out + 6, _mm256_permute2x128_si256(u2, u6, 0x31));
        _mm256_storeu_si256(out + 7, _mm256_permute2x128_si256(u3, u7, 0x31));
    }

    __attribute__((target("avx2"))) static void Run(const TResampleJob& Job, int32_t First,
                                                    int32_t Last, TScratch& Scratch) {
        const int32_t maxPairs = MaxPairs(Job);
        const int32_t length = Job.RowLength;
        int32_t* sums = Scratch.Sums.data(); // sums[b * 8 + lane]
        for (int32_t group = First; group < Last; group += Lanes) {
            const int32_t count = std::min(Lanes, Last - group);
            // The taps of every lane in pairs: two source rows and their two
            // 16-bit weights in one 32-bit word (an odd tap pairs with weight 0).
            int32_t pairs[Lanes];
            for (int32_t lane = 0; lane < Lanes; ++lane) {
                const int32_t row = group + std::min(lane, count - 1);
                const int32_t tap = Job.Vert.First[row];
                const int32_t taps = Job.Vert.First[row + 1] - tap;
                pairs[lane] = (taps + 1) / 2;
                const uint8_t** rows = Scratch.Rows.data() + lane * maxPairs * 2;
                int32_t* weights = Scratch.Weights.data() + lane * maxPairs;
                for (int32_t p = 0; p < pairs[lane]; ++p) {
                    const int32_t k0 = tap + 2 * p;
                    const bool two = 2 * p + 1 < taps;
                    rows[2 * p] = Job.SourceRow(Job.Vert.Index[k0]);
                    rows[2 * p + 1] = two ? Job.SourceRow(Job.Vert.Index[k0 + 1]) : rows[2 * p];
                    const uint32_t w0 = static_cast<uint16_t>(Job.Vert.Weight[k0]);
                    const uint32_t w1 = two ? static_cast<uint16_t>(Job.Vert.Weight[k0 + 1]) : 0;
                    weights[p] = static_cast<int32_t>(w0 | w1 << 16);
                }
            }
            Vertical(Job, pairs, Scratch, length, sums);
            Horizontal(Job, group, count, sums);
        }
    }

    __attribute__((target("avx2"))) static void Vertical(const TResampleJob& Job,
                                                         const int32_t* Pairs, TScratch& Scratch,
                                                         int32_t Length, int32_t* Sums) {
        const int32_t maxPairs = MaxPairs(Job);
        alignas(32) int32_t tile[Lanes][16];
        int32_t b = 0;
        for (; b + 16 <= Length; b += 16) {
            for (int32_t lane = 0; lane < Lanes; ++lane) {
                const uint8_t* const* rows = Scratch.Rows.data() + lane * maxPairs * 2;
                const int32_t* weights = Scratch.Weights.data() + lane * maxPairs;
                __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
                for (int32_t p = 0; p < Pairs[lane]; ++p) {
                    const __m128i x =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + b));
                    const __m128i y =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + b));
                    const __m256i w = _mm256_set1_epi32(weights[p]);
                    lo = _mm256_add_epi32(
                        lo, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(x, y)), w));
                    hi = _mm256_add_epi32(
                        hi, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(x, y)), w));
                }
                _mm256_store_si256(reinterpret_cast<__m256i*>(tile[lane]), lo);
                _mm256_store_si256(reinterpret_cast<__m256i*>(tile[lane] + 8), hi);
            }
            Transpose(&tile[0][0], 16, Sums + b * Lanes);
            Transpose(&tile[0][8], 16, Sums + (b + 8) * Lanes);
        }
        for (; b < Length; ++b)
            for (int32_t lane = 0; lane < Lanes; ++lane) {
                const uint8_t* const* rows = Scratch.Rows.data() + lane * maxPairs * 2;
                const int32_t* weights = Scratch.Weights.data() + lane * maxPairs;
                int32_t s = 0;
                for (int32_t p = 0; p < Pairs[lane]; ++p)
                    s += rows[2 * p][b] * static_cast<int16_t>(weights[p]) +
                         rows[2 * p + 1][b] * static_cast<int16_t>(weights[p] >> 16);
                Sums[b * Lanes + lane] = s;
            }
    }

    __attribute__((target("avx2"))) static void Horizontal(const TResampleJob& Job, int32_t Group,
                                                           int32_t Count, const int32_t* Sums) {
        uint8_t* out[Lanes];
        for (int32_t lane = 0; lane < Count; ++lane)
            out[lane] = Job.DestinationRow(Group + lane);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i top = _mm256_set1_epi32(0xFF0000);
        const __m256i low = _mm256_set1_epi32(0xFF);
        // Within each half: the first four lanes' blue, green, red bytes in turn.
        const __m256i order =
            _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 13, 14, 15, 0, 4, 8, 1, 5, 9,
                             2, 6, 10, 3, 7, 11, 12, 13, 14, 15);
        const int32_t* first = Job.Horz.First.data();
        const int32_t* offset = Job.Offset.data();
        const int32_t* weight = Job.Horz.Weight.data();
        alignas(32) uint8_t bytes[32];
        for (int32_t x = 0; x < Job.Clip.Width(); ++x) {
            __m256i s0 = zero, s1 = zero, s2 = zero;
            for (int32_t t = first[x]; t < first[x + 1]; ++t) {
                const __m256i* v = reinterpret_cast<const __m256i*>(Sums + offset[t] * Lanes);
                const __m256i w = _mm256_set1_epi32(weight[t]);
                s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(_mm256_loadu_si256(v), w));
                s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(_mm256_loadu_si256(v + 1), w));
                s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(_mm256_loadu_si256(v + 2), w));
            }
            if (Job.Clamp) {
                s0 = _mm256_min_epi32(_mm256_max_epi32(s0, zero), top);
                s1 = _mm256_min_epi32(_mm256_max_epi32(s1, zero), top);
                s2 = _mm256_min_epi32(_mm256_max_epi32(s2, zero), top);
            }
            s0 = _mm256_and_si256(_mm256_srli_epi32(s0, 16), low);
            s1 = _mm256_and_si256(_mm256_srli_epi32(s1, 16), low);
            s2 = _mm256_and_si256(_mm256_srli_epi32(s2, 16), low);
            const __m256i packed =
                _mm256_packus_epi16(_mm256_packus_epi32(s0, s1), _mm256_packus_epi32(s2, s2));
            _mm256_store_si256(reinterpret_cast<__m256i*>(bytes),
                               _mm256_shuffle_epi8(packed, order));
            for (int32_t lane = 0; lane < Count; ++lane)
                std::memcpy(out[lane] + 3 * x, bytes + (lane >> 2) * 16 + (lane & 3) * 3, 3);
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
    const int64_t work = vertTaps * Job.RowLength + rows * horzTaps * 3;
    if (work < KvThreadedWork)
        return 1;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min({cores, 8, rows});
}

// Shares the clip's rows among the threads in runs of whole groups of Group
// rows, runs them and joins the threads. The calling thread runs the first
// share, and any share no thread could be started for.
template <class TWay>
void RunShared(const TResampleJob& Job, int Threads, int32_t Group) {
    const int32_t groups = (Job.Clip.Height() + Group - 1) / Group;
    Threads = std::max(1, std::min(Threads, groups));
    std::vector<TScratch> scratch(Threads);
    for (TScratch& s : scratch)
        TWay::Prepare(Job, s);
    auto share = [&](int t) {
        const int32_t first = static_cast<int32_t>(int64_t{groups} * t / Threads) * Group;
        const int32_t last = std::min(
            Job.Clip.Height(), static_cast<int32_t>(int64_t{groups} * (t + 1) / Threads) * Group);
        TWay::Run(Job, first, last, scratch[t]);
    };
    std::vector<std::thread> workers;
    workers.reserve(Threads);
    std::vector<int> own{0};
    own.reserve(Threads);
    for (int t = 1; t < Threads; ++t) {
        try {
            workers.emplace_back(share, t);
        } catch (const std::system_error&) {
            own.push_back(t);
        }
    }
    for (int t : own)
        share(t);
    for (std::thread& w : workers)
        w.join();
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
