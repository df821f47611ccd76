// Forward DCT and quantisation of re-encoded blocks, following libjpeg's float
// method (level shift, AAN factorisation, rounding of the quotients), and the
// signs of coefficient blocks under a turn or mirror.
#include "image/jpegtransform/JpegParts.h"

namespace KvJpegParts {

void ForwardDct(float* Data) {
    for (int Pass = 0; Pass < 2; ++Pass) {
        const int Step = Pass == 0 ? 1 : 8;    // along a row, then along a column
        const int Advance = Pass == 0 ? 8 : 1; // to the next row, then the next column
        for (int Line = 0; Line < 8; ++Line) {
            float* D = Data + Line * Advance;
            const float T0 = D[0] + D[7 * Step], T7 = D[0] - D[7 * Step];
            const float T1 = D[Step] + D[6 * Step], T6 = D[Step] - D[6 * Step];
            const float T2 = D[2 * Step] + D[5 * Step], T5 = D[2 * Step] - D[5 * Step];
            const float T3 = D[3 * Step] + D[4 * Step], T4 = D[3 * Step] - D[4 * Step];
            float T10 = T0 + T3, T13 = T0 - T3, T11 = T1 + T2, T12 = T1 - T2;
            D[0] = T10 + T11;
            D[4 * Step] = T10 - T11;
            const float Z1 = (T12 + T13) * 0.707106781f;
            D[2 * Step] = T13 + Z1;
            D[6 * Step] = T13 - Z1;
            T10 = T4 + T5;
            T11 = T5 + T6;
            T12 = T6 + T7;
            const float Z5 = (T10 - T12) * 0.382683433f;
            const float Z2 = 0.541196100f * T10 + Z5;
            const float Z4 = 1.306562965f * T12 + Z5;
            const float Z3 = T11 * 0.707106781f;
            const float Z11 = T7 + Z3, Z13 = T7 - Z3;
            D[5 * Step] = Z13 + Z2;
            D[3 * Step] = Z13 - Z2;
            D[Step] = Z11 + Z4;
            D[7 * Step] = Z11 - Z4;
        }
    }
}

// The standard chroma table scaled to Quality as libjpeg's quality setting does.
void MakeChromaTable(int Quality, uint16_t* Table) {
    static constexpr uint16_t Standard[64] = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    const int Q = std::clamp(Quality, 1, 100);
    const int Scale = Q < 50 ? 5000 / Q : 200 - 2 * Q;
    for (int K = 0; K < 64; ++K)
        Table[K] = uint16_t(std::clamp((Standard[K] * Scale + 50) / 100, 1, 255));
}

// Reciprocal divisors of a quantisation table for the float DCT's output.
void MakeDivisors(const uint16_t* Table, float* Divisors) {
    static constexpr double Scale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                        1.0, 0.785694958, 0.541196100, 0.275899379};
    for (int Row = 0; Row < 8; ++Row)
        for (int Col = 0; Col < 8; ++Col)
            Divisors[Row * 8 + Col] =
                float(1.0 / (double(std::max<uint16_t>(Table[Row * 8 + Col], 1)) * Scale[Row] *
                             Scale[Col] * 8.0));
}

// The signs of a block's coefficients under the mapping: a mirrored axis
// negates the odd frequencies along it. A transposed block also swaps the
// frequencies (see TransformBlock).
void BlockTransform(const TKvJpegTransform::TMapping& Map, int16_t* Sign) {
    const bool Transposed = Map.A[0][0] == 0;
    for (int V = 0; V < 8; ++V)
        for (int U = 0; U < 8; ++U) {
            int S = 1;
            if (!Transposed) {
                if (Map.A[0][0] < 0 && (U & 1))
                    S = -S;
                if (Map.A[1][1] < 0 && (V & 1))
                    S = -S;
            } else {
                // The file's x follows the picture's y: the file block's
                // horizontal frequency is the output's vertical one.
                if (Map.A[0][1] < 0 && (V & 1))
                    S = -S;
                if (Map.A[1][0] < 0 && (U & 1))
                    S = -S;
            }
            Sign[V * 8 + U] = int16_t(S);
        }
}

} // namespace KvJpegParts
