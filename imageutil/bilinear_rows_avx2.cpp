// The eight-lane bilinear sampler. This file is built for AVX2 (see
// CMakeLists.txt) and runs only where the CPU has it; it uses nothing but
// its own operations, so no code shared with the other files is built here
// for AVX2.
#include "imageutil/bilinear_rows.h"

#if defined(__AVX2__) && !defined(_WIN32)
#include <immintrin.h>

namespace OrxImageUtility::bilinear_detail {

namespace {

// The 16-bit mix of SampleBilinearVector for the two pixels of each 64-bit
// half: a + ((2 (b - a)) x f) >> 16 with f the fraction's upper 15 bits.
inline __m256i mix(__m256i a, __m256i b, __m256i f)
{
    return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 1), f));
}

} // namespace

std::int32_t SampleGroupsAvx2(const RowSource& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                              std::uint8_t* pixels)
{
    const int* base = reinterpret_cast<const int*>(source.pixels);
    const __m256i width = _mm256_set1_epi32(source.width);
    const __m256i height = _mm256_set1_epi32(source.height);
    const __m256i lastColumn = _mm256_set1_epi32(source.width - 1);
    const __m256i lastRow = _mm256_set1_epi32(source.height - 1);
    const __m256i pitch = _mm256_set1_epi32(source.pitch);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i fraction = _mm256_set1_epi32(0xFFFF);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i minusOne = _mm256_set1_epi32(-1);
    std::int32_t done = 0;
    for (; done + 8 <= count; done += 8) {
        const __m256i uu = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + done));
        const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + done));
        const __m256i x = _mm256_srai_epi32(uu, 16);
        const __m256i y = _mm256_srai_epi32(vv, 16);
        // Inside: 0 <= x < width and 0 <= y < height.
        const __m256i inside =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(x, minusOne), _mm256_cmpgt_epi32(width, x)),
                             _mm256_and_si256(_mm256_cmpgt_epi32(y, minusOne), _mm256_cmpgt_epi32(height, y)));
        if (_mm256_movemask_epi8(inside) != -1)
            break;
        // Byte offsets of the four neighbours; the last column and row repeat.
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y, pitch), _mm256_slli_epi32(x, 2));
        const __m256i right = _mm256_and_si256(_mm256_cmpgt_epi32(lastColumn, x), four);
        const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi32(lastRow, y), pitch);
        // The four neighbours as 16-bit lanes, pixels 0 1 | 4 5 (low) and
        // 2 3 | 6 7 (high).
        __m256i p00Low, p00High, p10Low, p10High, p01Low, p01High, p11Low, p11High;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(right, four)) == -1) {
            // No position in the last column: each pixel and its right
            // neighbour in one 8-byte load per row.
            alignas(32) std::int32_t top[8];
            alignas(32) std::int32_t bottom[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(top), at);
            _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), _mm256_add_epi32(at, down));
            const auto pairs = [&](const std::int32_t* offsets, int a, int b) {
                const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source.pixels + offsets[a]));
                return _mm_castpd_si128(
                    _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(source.pixels + offsets[b])));
            };
            // (P 0, P right 0, P 1, P right 1) to (P 0, P 1, P right 0, P right 1).
            const auto split = [](__m128i low, __m128i high) {
                return _mm256_shuffle_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                                            _MM_SHUFFLE(3, 1, 2, 0));
            };
            const __m256i top01 = split(pairs(top, 0, 1), pairs(top, 4, 5));
            const __m256i top23 = split(pairs(top, 2, 3), pairs(top, 6, 7));
            const __m256i bottom01 = split(pairs(bottom, 0, 1), pairs(bottom, 4, 5));
            const __m256i bottom23 = split(pairs(bottom, 2, 3), pairs(bottom, 6, 7));
            p00Low = _mm256_unpacklo_epi8(top01, zero);
            p10Low = _mm256_unpackhi_epi8(top01, zero);
            p00High = _mm256_unpacklo_epi8(top23, zero);
            p10High = _mm256_unpackhi_epi8(top23, zero);
            p01Low = _mm256_unpacklo_epi8(bottom01, zero);
            p11Low = _mm256_unpackhi_epi8(bottom01, zero);
            p01High = _mm256_unpacklo_epi8(bottom23, zero);
            p11High = _mm256_unpackhi_epi8(bottom23, zero);
        } else {
            const __m256i p00 = _mm256_i32gather_epi32(base, at, 1);
            const __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, right), 1);
            const __m256i p01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, down), 1);
            const __m256i p11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_add_epi32(at, right), down), 1);
            p00Low = _mm256_unpacklo_epi8(p00, zero);
            p00High = _mm256_unpackhi_epi8(p00, zero);
            p10Low = _mm256_unpacklo_epi8(p10, zero);
            p10High = _mm256_unpackhi_epi8(p10, zero);
            p01Low = _mm256_unpacklo_epi8(p01, zero);
            p01High = _mm256_unpackhi_epi8(p01, zero);
            p11Low = _mm256_unpacklo_epi8(p11, zero);
            p11High = _mm256_unpackhi_epi8(p11, zero);
        }
        // Each pixel's fraction (upper 15 bits) in all four of its 16-bit lanes,
        // in the order the byte unpacks put the pixels: 0 1 | 4 5 and 2 3 | 6 7.
        const __m256i fx = _mm256_srli_epi32(_mm256_and_si256(uu, fraction), 1);
        const __m256i fy = _mm256_srli_epi32(_mm256_and_si256(vv, fraction), 1);
        const __m256i fxPair = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
        const __m256i fyPair = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
        const __m256i fxLow = _mm256_unpacklo_epi32(fxPair, fxPair);
        const __m256i fxHigh = _mm256_unpackhi_epi32(fxPair, fxPair);
        const __m256i fyLow = _mm256_unpacklo_epi32(fyPair, fyPair);
        const __m256i fyHigh = _mm256_unpackhi_epi32(fyPair, fyPair);
        const __m256i topLow = mix(p00Low, p10Low, fxLow);
        const __m256i topHigh = mix(p00High, p10High, fxHigh);
        const __m256i bottomLow = mix(p01Low, p11Low, fxLow);
        const __m256i bottomHigh = mix(p01High, p11High, fxHigh);
        const __m256i result = _mm256_packus_epi16(mix(topLow, bottomLow, fyLow), mix(topHigh, bottomHigh, fyHigh));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 4 * done), result);
    }
    return done;
}

} // namespace OrxImageUtility::bilinear_detail

#else

namespace OrxImageUtility::bilinear_detail {

std::int32_t SampleGroupsAvx2(const RowSource&, const std::int32_t*, const std::int32_t*, std::int32_t, std::uint8_t*)
{
    return 0;
}

} // namespace OrxImageUtility::bilinear_detail

#endif
