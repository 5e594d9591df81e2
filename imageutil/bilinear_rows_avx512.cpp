// The sixteen-lane bilinear sampler. This file is built for AVX-512 (see
// CMakeLists.txt) and runs only where the CPU has it; it uses nothing but
// its own operations, so no code shared with the other files is built here
// for AVX-512.
#include "imageutil/bilinear_rows.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && !defined(_WIN32)
#include <immintrin.h>

namespace OrxImageUtility::bilinear_detail {

namespace {

// The 16-bit mix of SampleBilinearVector for the two pixels of each 64-bit
// quarter: a + ((2 (b - a)) x f) >> 16 with f the fraction's upper 15 bits.
inline __m512i mix(__m512i a, __m512i b, __m512i f)
{
    return _mm512_add_epi16(a, _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(b, a), 1), f));
}

// Pixel pairs (8 bytes) at the byte offsets a and b from base, as one 128-bit lane.
inline __m128i pairsAt(const std::uint8_t* base, std::int32_t a, std::int32_t b)
{
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + a));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(base + b)));
}

// The pairs of pixels k and k + 1 of each group of four (k = 0 or 2) in the
// four 128-bit lanes, each lane reordered from (P, P right, P', P' right) to
// (P, P', P right, P' right).
inline __m512i pairLanes(const std::uint8_t* base, const std::int32_t* offsets, int k)
{
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(pairsAt(base, offsets[k], offsets[k + 1])),
                                                pairsAt(base, offsets[k + 4], offsets[k + 5]), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(pairsAt(base, offsets[k + 8], offsets[k + 9])),
                                                 pairsAt(base, offsets[k + 12], offsets[k + 13]), 1);
    return _mm512_shuffle_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1), _MM_PERM_DBCA);
}

} // namespace

std::int32_t SampleGroupsAvx512(const RowSource& source, const std::int32_t* u, const std::int32_t* v,
                                std::int32_t count, std::uint8_t* pixels)
{
    const __m512i width = _mm512_set1_epi32(source.width);
    const __m512i height = _mm512_set1_epi32(source.height);
    const __m512i lastColumn = _mm512_set1_epi32(source.width - 1);
    const __m512i lastRow = _mm512_set1_epi32(source.height - 1);
    const __m512i pitch = _mm512_set1_epi32(source.pitch);
    const __m512i four = _mm512_set1_epi32(4);
    const __m512i fraction = _mm512_set1_epi32(0xFFFF);
    const __m512i zero = _mm512_setzero_si512();
    std::int32_t done = 0;
    for (; done + 16 <= count; done += 16) {
        const __m512i uu = _mm512_loadu_si512(u + done);
        const __m512i vv = _mm512_loadu_si512(v + done);
        const __m512i x = _mm512_srai_epi32(uu, 16);
        const __m512i y = _mm512_srai_epi32(vv, 16);
        // Inside: 0 <= x < width and 0 <= y < height (unsigned comparisons).
        if ((_mm512_cmplt_epu32_mask(x, width) & _mm512_cmplt_epu32_mask(y, height)) != 0xFFFF)
            break;
        // Byte offsets of the four neighbours; the last column and row repeat.
        const __mmask16 notLastColumn = _mm512_cmplt_epi32_mask(x, lastColumn);
        const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(y, pitch), _mm512_slli_epi32(x, 2));
        const __m512i down = _mm512_maskz_mov_epi32(_mm512_cmplt_epi32_mask(y, lastRow), pitch);
        // The four neighbours as 16-bit lanes, pixels 4k, 4k + 1 (low) and
        // 4k + 2, 4k + 3 (high) in lane k.
        __m512i p00Low, p00High, p10Low, p10High, p01Low, p01High, p11Low, p11High;
        if (notLastColumn == 0xFFFF) {
            // Each pixel and its right neighbour in one 8-byte load per row.
            alignas(64) std::int32_t top[16];
            alignas(64) std::int32_t bottom[16];
            _mm512_store_si512(top, at);
            _mm512_store_si512(bottom, _mm512_add_epi32(at, down));
            const __m512i top01 = pairLanes(source.pixels, top, 0);
            const __m512i top23 = pairLanes(source.pixels, top, 2);
            const __m512i bottom01 = pairLanes(source.pixels, bottom, 0);
            const __m512i bottom23 = pairLanes(source.pixels, bottom, 2);
            p00Low = _mm512_unpacklo_epi8(top01, zero);
            p10Low = _mm512_unpackhi_epi8(top01, zero);
            p00High = _mm512_unpacklo_epi8(top23, zero);
            p10High = _mm512_unpackhi_epi8(top23, zero);
            p01Low = _mm512_unpacklo_epi8(bottom01, zero);
            p11Low = _mm512_unpackhi_epi8(bottom01, zero);
            p01High = _mm512_unpacklo_epi8(bottom23, zero);
            p11High = _mm512_unpackhi_epi8(bottom23, zero);
        } else {
            const __m512i right = _mm512_maskz_mov_epi32(notLastColumn, four);
            const __m512i p00 = _mm512_i32gather_epi32(at, source.pixels, 1);
            const __m512i p10 = _mm512_i32gather_epi32(_mm512_add_epi32(at, right), source.pixels, 1);
            const __m512i p01 = _mm512_i32gather_epi32(_mm512_add_epi32(at, down), source.pixels, 1);
            const __m512i p11 =
                _mm512_i32gather_epi32(_mm512_add_epi32(_mm512_add_epi32(at, right), down), source.pixels, 1);
            p00Low = _mm512_unpacklo_epi8(p00, zero);
            p00High = _mm512_unpackhi_epi8(p00, zero);
            p10Low = _mm512_unpacklo_epi8(p10, zero);
            p10High = _mm512_unpackhi_epi8(p10, zero);
            p01Low = _mm512_unpacklo_epi8(p01, zero);
            p01High = _mm512_unpackhi_epi8(p01, zero);
            p11Low = _mm512_unpacklo_epi8(p11, zero);
            p11High = _mm512_unpackhi_epi8(p11, zero);
        }
        // Each pixel's fraction (upper 15 bits) in all four of its 16-bit lanes.
        const __m512i fx = _mm512_srli_epi32(_mm512_and_si512(uu, fraction), 1);
        const __m512i fy = _mm512_srli_epi32(_mm512_and_si512(vv, fraction), 1);
        const __m512i fxPair = _mm512_or_si512(fx, _mm512_slli_epi32(fx, 16));
        const __m512i fyPair = _mm512_or_si512(fy, _mm512_slli_epi32(fy, 16));
        const __m512i fxLow = _mm512_unpacklo_epi32(fxPair, fxPair);
        const __m512i fxHigh = _mm512_unpackhi_epi32(fxPair, fxPair);
        const __m512i fyLow = _mm512_unpacklo_epi32(fyPair, fyPair);
        const __m512i fyHigh = _mm512_unpackhi_epi32(fyPair, fyPair);
        const __m512i topLow = mix(p00Low, p10Low, fxLow);
        const __m512i topHigh = mix(p00High, p10High, fxHigh);
        const __m512i bottomLow = mix(p01Low, p11Low, fxLow);
        const __m512i bottomHigh = mix(p01High, p11High, fxHigh);
        const __m512i result = _mm512_packus_epi16(mix(topLow, bottomLow, fyLow), mix(topHigh, bottomHigh, fyHigh));
        _mm512_storeu_si512(pixels + 4 * done, result);
    }
    return done;
}

} // namespace OrxImageUtility::bilinear_detail

#else

namespace OrxImageUtility::bilinear_detail {

std::int32_t SampleGroupsAvx512(const RowSource&, const std::int32_t*, const std::int32_t*, std::int32_t, std::uint8_t*)
{
    return 0;
}

} // namespace OrxImageUtility::bilinear_detail

#endif
