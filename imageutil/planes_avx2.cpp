// The eight-lane forms of the HLS merge and the split's group form. This file
// is built for AVX2 (see CMakeLists.txt) and runs only where the CPU has it;
// it holds nothing but the eight-lane operations and their uses, so no code
// shared with the other files is built here for AVX2.
#include "imageutil/plane_rows.h"

#if defined(__AVX2__) && !defined(_WIN32)
#include <immintrin.h>

#include "imageutil/hls_lanes.h"

namespace OrxImageUtility::plane_rows {

namespace {

struct Lanes8 {
    using F = __m256;
    using I = __m256i;
    static I set(int v) { return _mm256_set1_epi32(v); }
    static F set(float v) { return _mm256_set1_ps(v); }
    static F zero() { return _mm256_setzero_ps(); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm256_sub_epi32(a, b); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static I min(I a, I b) { return _mm256_min_epi32(a, b); }
    static I max(I a, I b) { return _mm256_max_epi32(a, b); }
    static I bitAnd(I a, I b) { return _mm256_and_si256(a, b); }
    static I bitAndNot(I a, I b) { return _mm256_andnot_si256(a, b); }
    static I bitOr(I a, I b) { return _mm256_or_si256(a, b); }
    static F bitAnd(F a, F b) { return _mm256_and_ps(a, b); }
    static F bitAndNot(F a, F b) { return _mm256_andnot_ps(a, b); }
    static F bitOr(F a, F b) { return _mm256_or_ps(a, b); }
    static I shiftLeft(I a, int n) { return _mm256_slli_epi32(a, n); }
    static I shiftRight(I a, int n) { return _mm256_srli_epi32(a, n); }
    static I shiftRightArithmetic(I a, int n) { return _mm256_srai_epi32(a, n); }
    static I greater(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static I equal(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    // The predicates of the SSE comparisons: ordered, so a lane that is not
    // a number compares false.
    static F lessEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
    static F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    static F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    static F equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static F convert(I a) { return _mm256_cvtepi32_ps(a); }
    static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    static I asInt(F a) { return _mm256_castps_si256(a); }
    static F asFloat(I a) { return _mm256_castsi256_ps(a); }
    static I mulShiftRight(I a, I m, int shift)
    {
        const I even = _mm256_srli_epi64(_mm256_mul_epu32(a, m), shift);
        const I odd =
            _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(m, 32)), shift - 32);
        return _mm256_or_si256(even, _mm256_and_si256(odd, _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0)));
    }
    static I madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
    static I loadPixels(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void storePixels(std::uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // Eight bytes to eight lanes, and eight lanes of 0..255 back to bytes
    // (the packs work within each half: lanes 0..3 land in the low half's
    // first four bytes, lanes 4..7 in the high half's).
    static I loadBytes(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static void storeBytes(std::uint8_t* p, I v)
    {
        const I packed = _mm256_packus_epi16(_mm256_packs_epi32(v, v), v);
        const __m128i both =
            _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), both);
    }
};

} // namespace

bool MergeHlsRowEightLanes(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h,
                           const std::uint8_t* s, const std::uint8_t* l, std::int32_t count)
{
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        hls_lanes::mergeLanes<Lanes8>(dst + 4 * x, alpha + 4 * x, h + x, s + x, l + x);
    MergeHlsRowFourLanes(dst + 4 * x, alpha + 4 * x, h + x, s + x, l + x, count - x);
    return true;
}

bool SplitHlsGroupsEightLanes(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                              std::int32_t count)
{
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        hls_lanes::splitGroupLanes<Lanes8>(src + 4 * x, h + x, s + x, l + x);
    SplitHlsGroupsFourLanes(src + 4 * x, h + x, s + x, l + x, count - x);
    return true;
}

} // namespace OrxImageUtility::plane_rows

#else

namespace OrxImageUtility::plane_rows {

bool MergeHlsRowEightLanes(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                           const std::uint8_t*, std::int32_t)
{
    return false;
}

bool SplitHlsGroupsEightLanes(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t)
{
    return false;
}

} // namespace OrxImageUtility::plane_rows

#endif
