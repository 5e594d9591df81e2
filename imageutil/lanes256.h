// The operations of lanes128.h on eight 32-bit lanes, for the files built
// for AVX2 alone (see CMakeLists.txt): include it nowhere else, so that no
// code built for AVX2 is shared with the other files.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>

namespace OrxImageUtility::simd_detail {

// In an unnamed namespace: each file that includes it has its own copy, so
// the lane forms instantiated on it stay local to that file (and inline as
// they would on a struct of the file's own).
namespace {

struct Lanes8 {
    static constexpr std::int32_t kLanes = 8;
    using F = __m256;
    using I = __m256i;
    static F set(float v) { return _mm256_set1_ps(v); }
    static I set(int v) { return _mm256_set1_epi32(v); }
    static F zero() { return _mm256_setzero_ps(); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F sqrt(F a) { return _mm256_sqrt_ps(a); }
    static F bitAnd(F a, F b) { return _mm256_and_ps(a, b); }
    static F bitAndNot(F a, F b) { return _mm256_andnot_ps(a, b); }
    static F bitOr(F a, F b) { return _mm256_or_ps(a, b); }
    static F bitXor(F a, F b) { return _mm256_xor_ps(a, b); }
    // The ordered, signalling predicates of the SSE comparisons.
    static F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    static F greaterEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    static F equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    // Every mask selected by is all ones or all zeros per lane, so the sign
    // bit's blend picks as and, and-not and or do.
    static F select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I ramp(int first)
    {
        return _mm256_setr_epi32(first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, first + 7);
    }
    // The 16-bit packs and interleaves work within each half, so every lane
    // pairs its own a and b, as on four lanes.
    static I sumOfSquares16(I a, I b)
    {
        const I pairs = _mm256_unpacklo_epi16(_mm256_packs_epi32(a, a), _mm256_packs_epi32(b, b));
        return _mm256_madd_epi16(pairs, pairs);
    }
    static void store(float* to, F a) { _mm256_storeu_ps(to, a); }
    static I bitAnd(I a, I b) { return _mm256_and_si256(a, b); }
    static I equal(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static I shiftLeft29(I a) { return _mm256_slli_epi32(a, 29); }
    static I shiftRightArithmetic31(I a) { return _mm256_srai_epi32(a, 31); }
    static I truncate(F a) { return _mm256_cvttps_epi32(a); }
    static F convert(I a) { return _mm256_cvtepi32_ps(a); }
    static F asFloat(I a) { return _mm256_castsi256_ps(a); }
    static I asInt(F a) { return _mm256_castps_si256(a); }
    // The integer, pixel and byte operations of the HLS lane forms.
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static I min(I a, I b) { return _mm256_min_epi32(a, b); }
    static I max(I a, I b) { return _mm256_max_epi32(a, b); }
    static I bitAndNot(I a, I b) { return _mm256_andnot_si256(a, b); }
    static I bitOr(I a, I b) { return _mm256_or_si256(a, b); }
    static I shiftLeft(I a, int n) { return _mm256_slli_epi32(a, n); }
    static I shiftRight(I a, int n) { return _mm256_srli_epi32(a, n); }
    static I shiftRightArithmetic(I a, int n) { return _mm256_srai_epi32(a, n); }
    static I greater(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    // The predicates of the SSE comparisons: ordered, so a lane that is not
    // a number compares false.
    static F lessEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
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
        const __m128i both = _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), both);
    }
};

} // namespace

} // namespace OrxImageUtility::simd_detail

#endif
