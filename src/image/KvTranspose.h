#pragma once
// The 8 x 8 transpose of 32-bit values in AVX2 registers, shared by the
// resampler and the bitmap's quarter turns.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Transposes the 8 x 8 matrix R[i] lane j into R[j] lane i.
__attribute__((target("avx2"))) inline void KvTranspose8x8(__m256i* R) {
    const __m256i t0 = _mm256_unpacklo_epi32(R[0], R[1]), t1 = _mm256_unpackhi_epi32(R[0], R[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(R[2], R[3]), t3 = _mm256_unpackhi_epi32(R[2], R[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(R[4], R[5]), t5 = _mm256_unpackhi_epi32(R[4], R[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(R[6], R[7]), t7 = _mm256_unpackhi_epi32(R[6], R[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    R[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    R[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    R[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    R[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    R[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    R[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    R[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    R[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}
#endif
