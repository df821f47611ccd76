// The output blocks of a lossless save: where each block comes from, which MCUs
// keep the file's coefficients, the filling of the output's arrays (kept blocks
// turned and mirrored, the others encoded again) and the counting of their
// Huffman symbols.
#include "image/jpegtransform/JpegParts.h"

#include "image/KvBitmap.h"
#include "image/KvParallel.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace KvJpegParts {

namespace {

// One part of the filling: whole bands of MCU rows.
struct TFillPart {
    int Top = 0, Bottom = 0; // MCU rows
    float* Samples = nullptr;
    long* Freq = nullptr;
    int64_t Reused = 0, Encoded = 0;
};

} // namespace

// Where each block of an output MCU of component C lies in the file's MCU it
// is taken from (block column and row within that MCU), output blocks row by row.
void BlockPlaces(const TSave& S, int C, int* LocalX, int* LocalY) {
    const auto& A = S.Map.A;
    const TCompLayout& L = S.Comp[C];
    auto MinX = [&](int X0, int Y0, int X1, int Y1) {
        return std::min(A[0][0] * X0 + A[0][1] * Y0, A[0][0] * X1 + A[0][1] * Y1);
    };
    auto MinY = [&](int X0, int Y0, int X1, int Y1) {
        return std::min(A[1][0] * X0 + A[1][1] * Y0, A[1][0] * X1 + A[1][1] * Y1);
    };
    const int McuX = MinX(0, 0, S.McuW - 1, S.McuH - 1), McuY = MinY(0, 0, S.McuW - 1, S.McuH - 1);
    const int FileBw = 8 * S.Header.MaxH / L.FileH, FileBh = 8 * S.Header.MaxV / L.FileV;
    for (int Bv = 0, I = 0; Bv < L.V; ++Bv)
        for (int Bh = 0; Bh < L.H; ++Bh, ++I) {
            const int X0 = Bh * L.BlockPixelsW, Y0 = Bv * L.BlockPixelsH;
            const int X1 = X0 + L.BlockPixelsW - 1, Y1 = Y0 + L.BlockPixelsH - 1;
            LocalX[I] = (MinX(X0, Y0, X1, Y1) - McuX) / FileBw;
            LocalY[I] = (MinY(X0, Y0, X1, Y1) - McuY) / FileBh;
        }
}

// Encodes output MCU (Mx, My) from the current pixels into its blocks.
void EncodeMcu(const TSave& S, float* Samples, int Mx, int My, JBLOCKROW* const* Rows) {
    const int X0 = Mx * S.McuW, Y0 = My * S.McuH;
    const int Plane = S.McuW * S.McuH;
    float* Planes[3] = {Samples, Samples + Plane, Samples + 2 * Plane};
    const int Cs = S.Header.ColorSpace;
    for (int J = 0; J < S.McuH; ++J) {
        const int Y = std::min(Y0 + J, S.Height - 1);
        const uint8_t* Row = S.Pixels + Y * S.Stride;
        for (int I = 0; I < S.McuW; ++I) {
            const int X = std::min(X0 + I, S.Width - 1);
            const uint8_t* P = Row + 3 * X;
            const int B = P[0], G = P[1], R = P[2];
            const int K = J * S.McuW + I;
            if (Cs == JCS_RGB) {
                Planes[0][K] = float(R);
                Planes[1][K] = float(G);
                Planes[2][K] = float(B);
                continue;
            }
            // libjpeg's fixed-point conversion (16 fraction bits, rounded).
            Planes[0][K] = float((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
            if (S.Components == 3) {
                Planes[1][K] =
                    float((-11059 * R - 21709 * G + 32768 * B + (128 << 16) + 32767) >> 16);
                Planes[2][K] =
                    float((32768 * R - 27439 * G - 5329 * B + (128 << 16) + 32767) >> 16);
            }
        }
    }
    float Block[64];
    for (int C = 0; C < S.Components; ++C) {
        const TCompLayout& L = S.Comp[C];
        const int Fh = L.BlockPixelsW / 8, Fv = L.BlockPixelsH / 8;
        const float Norm = 1.0f / float(Fh * Fv);
        for (int Bv = 0; Bv < L.V; ++Bv)
            for (int Bh = 0; Bh < L.H; ++Bh) {
                for (int V = 0; V < 8; ++V)
                    for (int U = 0; U < 8; ++U) {
                        const int Px = (Bh * 8 + U) * Fh, Py = (Bv * 8 + V) * Fv;
                        float Sum = 0;
                        for (int Dy = 0; Dy < Fv; ++Dy)
                            for (int Dx = 0; Dx < Fh; ++Dx)
                                Sum += Planes[C][(Py + Dy) * S.McuW + Px + Dx];
                        // Downsampled samples round like libjpeg's box filter.
                        const float Sample = Fh * Fv == 1 ? Sum : float(int(Sum * Norm + 0.5f));
                        Block[V * 8 + U] = Sample - 128.0f;
                    }
                ForwardDct(Block);
                JCOEF* Out = Rows[C][Bv][Mx * L.H + Bh];
                for (int K = 0; K < 64; ++K) {
                    const float Scaled = std::clamp(Block[K] * L.Divisors[K], -4096.0f, 4096.0f);
                    const int Q = int(Scaled + 16384.5f) - 16384;
                    // Within 8-bit JPEG's ranges: DC differences stay below 2048.
                    Out[K] = JCOEF(std::clamp(Q, K == 0 ? -1024 : -1023, 1023));
                }
            }
    }
}

// The row pointers of every block row of a fully realised coefficient array.
void CollectRows(j_common_ptr Common, jvirt_barray_ptr Array, int Rows, int Step, bool Writable,
                 JBLOCKROW* Out) {
    for (int R = 0; R < Rows; R += Step) {
        JBLOCKARRAY Got = (*Common->mem->access_virt_barray)(Common, Array, JDIMENSION(R),
                                                             JDIMENSION(Step), Writable);
        for (int I = 0; I < Step; ++I)
            Out[R + I] = Got[I];
    }
}

// Counts the symbols of the output MCUs with Wanted[m] set (all when null).
void GatherSymbols(const TSave& S, JBLOCKROW* const* DstRows, const uint8_t* Wanted) {
    TSymbolCounter Counter(S, S.Freq);
    auto Rows = [&](int My, JBLOCKROW** Out) {
        for (int C = 0; C < S.Components; ++C)
            Out[C] = DstRows[C] + My * S.Comp[C].V;
    };
    JBLOCKROW* Current[4];
    JBLOCKROW* Previous[4];
    const int Count = S.McusAcross * S.McusDown;
    for (int M = 0; M < Count; ++M) {
        if (Wanted != nullptr && !Wanted[M])
            continue;
        const int Mx = M % S.McusAcross, My = M / S.McusAcross;
        if (Wanted != nullptr && M > 0 && !Wanted[M - 1]) {
            // The DC predictions come from the MCU before, written just before.
            const int Px = (M - 1) % S.McusAcross, Py = (M - 1) / S.McusAcross;
            Rows(Py, Previous);
            Counter.CountMcu(S, Previous, Px, Py, false);
        }
        Rows(My, Current);
        Counter.CountMcu(S, Current, Mx, My, true);
    }
}

// The file's MCU that output MCU (Mx, My) is exactly, after the mapping, or -1:
// its pixels must map onto a whole MCU of the file and its visible pixels onto
// the file's picture.
int ExactSource(const TSave& S, int Mx, int My) {
    const auto& A = S.Map.A;
    const TKvJpegTransform::THeader& F = S.Header;
    const int Px = Mx * S.McuW, Py = My * S.McuH;
    const int Qx = Px + S.McuW - 1, Qy = Py + S.McuH - 1;
    const int Vx = std::min(S.Width, Px + S.McuW) - 1, Vy = std::min(S.Height, Py + S.McuH) - 1;
    auto FileX = [&](int X, int Y) { return A[0][0] * X + A[0][1] * Y + S.Map.C[0]; };
    auto FileY = [&](int X, int Y) { return A[1][0] * X + A[1][1] * Y + S.Map.C[1]; };
    const int Fx = std::min(FileX(Px, Py), FileX(Qx, Qy));
    const int Fy = std::min(FileY(Px, Py), FileY(Qx, Qy));
    if (Fx < 0 || Fy < 0 || Fx % F.McuWidth() != 0 || Fy % F.McuHeight() != 0)
        return -1;
    const int Sx = Fx / F.McuWidth(), Sy = Fy / F.McuHeight();
    if (Sx >= F.McusAcross() || Sy >= F.McusDown())
        return -1;
    const int Lo[2] = {std::min(FileX(Px, Py), FileX(Vx, Vy)),
                       std::min(FileY(Px, Py), FileY(Vx, Vy))};
    const int Hi[2] = {std::max(FileX(Px, Py), FileX(Vx, Vy)),
                       std::max(FileY(Px, Py), FileY(Vx, Vy))};
    if (Lo[0] < 0 || Lo[1] < 0 || Hi[0] >= F.Width || Hi[1] >= F.Height)
        return -1;
    return Sy * F.McusAcross() + Sx;
}

// Fills Source (one entry per output MCU) with the file's MCU to keep, or -1:
// an MCU is kept when it is exactly one of the file's, the current picture
// equals the original there and, when Signatures is given, the original's
// fingerprint there equals the file's MCU's.
void ChooseReusedMcus(const TSave& S, const uint8_t* Original, std::ptrdiff_t OriginalStride,
                      const uint64_t* Signatures, int* Source) {
    std::vector<int> Exact(std::size_t(S.McusAcross));
    std::vector<uint8_t> Changed(std::size_t(S.McusAcross));
    std::vector<uint64_t> Print(std::size_t(S.McusAcross));
    const std::size_t RowBytes = std::size_t(S.Width) * 3;
    // Both pictures are read whole: their pages are mapped in one call each.
    for (const auto& [Rows, Stride] : {std::pair{S.Pixels, S.Stride}, {Original, OriginalStride}}) {
        const std::ptrdiff_t Last = Stride * (S.Height - 1);
        KvPrepareToRead(Last < 0 ? Rows + Last : Rows, std::size_t(std::abs(Last)) + RowBytes);
    }
    for (int My = 0; My < S.McusDown; ++My) {
        for (int Mx = 0; Mx < S.McusAcross; ++Mx) {
            Exact[std::size_t(Mx)] = ExactSource(S, Mx, My);
            Changed[std::size_t(Mx)] = 0;
            Print[std::size_t(Mx)] = 0;
        }
        const int Y1 = std::min(S.Height, (My + 1) * S.McuH);
        for (int Y = My * S.McuH; Y < Y1; ++Y) {
            const uint8_t* Cur = S.Pixels + Y * S.Stride;
            const uint8_t* Org = Original + Y * OriginalStride;
            const bool RowEqual = std::memcmp(Cur, Org, RowBytes) == 0;
            if (RowEqual && Signatures == nullptr)
                continue;
            for (int Mx = 0; Mx < S.McusAcross; ++Mx) {
                if (Exact[std::size_t(Mx)] < 0 || Changed[std::size_t(Mx)])
                    continue;
                const int X0 = Mx * S.McuW, N = std::min(S.McuW, S.Width - X0);
                if (!RowEqual && std::memcmp(Cur + 3 * X0, Org + 3 * X0, std::size_t(N) * 3) != 0)
                    Changed[std::size_t(Mx)] = 1;
                else if (Signatures != nullptr)
                    Print[std::size_t(Mx)] += RunPrint(Org + 3 * X0, N);
            }
        }
        for (int Mx = 0; Mx < S.McusAcross; ++Mx) {
            const int From = Exact[std::size_t(Mx)];
            const bool Keep = From >= 0 && !Changed[std::size_t(Mx)] &&
                              (Signatures == nullptr || Print[std::size_t(Mx)] == Signatures[From]);
            Source[My * S.McusAcross + Mx] = Keep ? From : -1;
        }
    }
}

// Copies the file's MCU From into output MCU Mx of the MCU row whose block
// rows are Rows, turning and mirroring each block; added components (colour
// given to a greyscale file) get empty blocks.
void CopyMcu(const TSave& S, JBLOCKROW* const* SrcRows, int From, const int (*LocalX)[16],
             const int (*LocalY)[16], const int16_t* Sign, JBLOCKROW* const* Rows, int Mx) {
    const int Across = S.Header.McusAcross();
    const int Sx = From % Across, Sy = From / Across;
    for (int C = 0; C < S.Components; ++C) {
        const TCompLayout& L = S.Comp[C];
        if (C >= S.FileComponents) {
            for (int Bv = 0; Bv < L.V; ++Bv)
                std::memset(Rows[C][Bv][Mx * L.H], 0, sizeof(JBLOCK) * std::size_t(L.H));
            continue;
        }
        JBLOCKROW* In = SrcRows[C] + Sy * L.FileV;
        for (int Bv = 0, I = 0; Bv < L.V; ++Bv)
            for (int Bh = 0; Bh < L.H; ++Bh, ++I)
                TransformBlock(In[LocalY[C][I]][Sx * L.FileH + LocalX[C][I]],
                               Rows[C][Bv][Mx * L.H + Bh], S.Transposed, Sign);
    }
}

// Bands of MCU rows, filled column by column: a turned picture then reads the
// file's MCUs along their rows. Unless the file's arrays are written back as
// they are, the AC symbols are counted as each MCU is made (their order does
// not matter) and the DC values noted for the count in the file's order.
void FillRows(const TSave& S, const TFill& F, TFillPart& P) {
    const bool CountNow = S.CountWhileFilling;
    TSymbolCounter Counter(S, P.Freq);
    constexpr int Band = 8;
    for (int Top = P.Top; Top < P.Bottom; Top += Band) {
        const int Bottom = std::min(P.Bottom, Top + Band);
        for (int Mx = 0; Mx < S.McusAcross; ++Mx)
            for (int My = Top; My < Bottom; ++My) {
                JBLOCKROW* Rows[4];
                for (int C = 0; C < S.Components; ++C)
                    Rows[C] = F.DstRows[C] + My * S.Comp[C].V;
                const int From = S.Source[My * S.McusAcross + Mx];
                if (From < 0) {
                    EncodeMcu(S, P.Samples, Mx, My, Rows);
                    ++P.Encoded;
                } else {
                    ++P.Reused;
                    if (!S.InPlace)
                        CopyMcu(S, F.SrcRows, From, F.LocalX, F.LocalY, F.Sign, Rows, Mx);
                }
                if (!CountNow)
                    continue;
                Counter.CountAc(S, Rows, Mx, My);
                for (int C = 0; C < S.Components; ++C) {
                    const TCompLayout& L = S.Comp[C];
                    for (int Bv = 0; Bv < L.V; ++Bv)
                        for (int Bh = 0; Bh < L.H; ++Bh)
                            F.DcPlane[C][(My * L.V + Bv) * F.DcStride[C] + Mx * L.H + Bh] =
                                Rows[C][Bv][Mx * L.H + Bh][0];
                }
            }
    }
}

// Fills every output MCU, in two parts on two threads for large pictures (the
// counts are sums, the same either way), then counts the DC symbols in the
// file's order. Calls no libjpeg function, so no error jump crosses it.
void RunFill(TSave& S, TFill& F) {
    for (int C = 0, Offset = 0; C < S.Components && S.CountWhileFilling; ++C) {
        F.DcPlane[C] = S.DcPlanes + Offset;
        F.DcStride[C] = S.McusAcross * S.Comp[C].H;
        Offset += F.DcStride[C] * S.McusDown * S.Comp[C].V;
    }
    std::fill(S.Freq, S.Freq + 8 * 257, 0L);
    TFillPart Parts[2];
    constexpr int TwoPartMcus = 4096; // below, a thread costs more than it saves
    const int Middle =
        S.McusAcross * S.McusDown >= TwoPartMcus ? (S.McusDown / 2 + 7) / 8 * 8 : S.McusDown;
    Parts[0] = {0, std::min(Middle, S.McusDown), S.Samples, S.Freq};
    Parts[1] = {Parts[0].Bottom, S.McusDown, S.Samples + 3 * S.McuW * S.McuH, S.Freq + 4 * 257};
    KvRunShares(Parts[1].Top < Parts[1].Bottom ? 2 : 1,
                [&](int Part) { FillRows(S, F, Parts[Part]); });
    for (int I = 0; I < 4 * 257; ++I)
        S.Freq[I] += S.Freq[4 * 257 + I];
    S.Reused = Parts[0].Reused + Parts[1].Reused;
    S.Encoded = Parts[0].Encoded + Parts[1].Encoded;
    if (!S.CountWhileFilling)
        return;
    TSymbolCounter Counter(S, S.Freq);
    for (int My = 0; My < S.McusDown; ++My)
        for (int Mx = 0; Mx < S.McusAcross; ++Mx)
            Counter.CountDc(S, Mx, My, true, [&](int C, int Bx, int By) {
                return int(F.DcPlane[C][By * F.DcStride[C] + Bx]);
            });
}

void MakeBand(void* Data, int First, int Count, JBLOCKROW* const* Rows) {
    const TBandMaking& M = *static_cast<const TBandMaking*>(Data);
    const TSave& S = *M.S;
    for (int Mx = 0; Mx < S.McusAcross; ++Mx)
        for (int My = First; My < First + Count; ++My) {
            JBLOCKROW* McuRows[4];
            for (int C = 0; C < S.Components; ++C)
                McuRows[C] = Rows[C] + (My - First) * S.Comp[C].V;
            const int From = S.Source[My * S.McusAcross + Mx];
            if (From < 0)
                EncodeMcu(S, S.Samples, Mx, My, McuRows);
            else
                CopyMcu(S, M.F->SrcRows, From, M.F->LocalX, M.F->LocalY, M.F->Sign, McuRows, Mx);
        }
}

} // namespace KvJpegParts
