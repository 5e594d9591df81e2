// The operations on four 32-bit lanes of SSE2 that the lane-generic forms
// are written in (simd_math.h, hls_lanes.h, kaleidoscope_lanes.h): one
// struct per vector width, lanes256.h and lanes512.h holding the same
// operations on eight and sixteen lanes, each the same IEEE or integer
// operation lane by lane, so that every lane of a wider form has the bits
// of the four-lane form.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace OrxImageUtility::simd_detail {

// In an unnamed namespace: each file that includes it has its own copy, so
// the lane forms instantiated on it stay local to that file (and inline as
// they would on a struct of the file's own).
namespace {

struct Lanes4 {
    static constexpr std::int32_t kLanes = 4;
    using F = __m128;
    using I = __m128i;
    static F set(float v) { return _mm_set1_ps(v); }
    static I set(int v) { return _mm_set1_epi32(v); }
    static F zero() { return _mm_setzero_ps(); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    static F sqrt(F a) { return _mm_sqrt_ps(a); }
    static F bitAnd(F a, F b) { return _mm_and_ps(a, b); }
    static F bitAndNot(F a, F b) { return _mm_andnot_ps(a, b); } // ~a & b
    static F bitOr(F a, F b) { return _mm_or_ps(a, b); }
    static F bitXor(F a, F b) { return _mm_xor_ps(a, b); }
    static F greater(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F greaterEqual(F a, F b) { return _mm_cmpge_ps(a, b); }
    static F equal(F a, F b) { return _mm_cmpeq_ps(a, b); }
    static F less(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F select(F mask, F a, F b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    static I add(I a, I b) { return _mm_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm_sub_epi32(a, b); }
    static I ramp(int first) { return _mm_setr_epi32(first, first + 1, first + 2, first + 3); }
    // a^2 + b^2 on every lane of two lanes that fit 16 bits, exactly: one
    // multiply-add of the interleaved 16-bit pairs.
    static I sumOfSquares16(I a, I b)
    {
        const I pairs = _mm_unpacklo_epi16(_mm_packs_epi32(a, a), _mm_packs_epi32(b, b));
        return _mm_madd_epi16(pairs, pairs);
    }
    static void store(float* to, F a) { _mm_storeu_ps(to, a); }
    static I bitAnd(I a, I b) { return _mm_and_si128(a, b); }
    static I equal(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    static I shiftLeft29(I a) { return _mm_slli_epi32(a, 29); }
    static I shiftRightArithmetic31(I a) { return _mm_srai_epi32(a, 31); }
    static I truncate(F a) { return _mm_cvttps_epi32(a); }
    static F convert(I a) { return _mm_cvtepi32_ps(a); }
    static F asFloat(I a) { return _mm_castsi128_ps(a); }
    static I asInt(F a) { return _mm_castps_si128(a); }
    // The integer, pixel and byte operations of the HLS lane forms.
    static I select(I mask, I a, I b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static I min(I a, I b) { return select(_mm_cmpgt_epi32(a, b), b, a); }
    static I max(I a, I b) { return select(_mm_cmpgt_epi32(a, b), a, b); }
    static I bitAndNot(I a, I b) { return _mm_andnot_si128(a, b); }
    static I bitOr(I a, I b) { return _mm_or_si128(a, b); }
    static I shiftLeft(I a, int n) { return _mm_slli_epi32(a, n); }
    static I shiftRight(I a, int n) { return _mm_srli_epi32(a, n); }
    static I shiftRightArithmetic(I a, int n) { return _mm_srai_epi32(a, n); }
    static I greater(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static F lessEqual(F a, F b) { return _mm_cmple_ps(a, b); }
    static I mulShiftRight(I a, I m, int shift)
    {
        const I even = _mm_srli_epi64(_mm_mul_epu32(a, m), shift);
        const I odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(m, 32)), shift - 32);
        return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    }
    static I madd16(I a, I b) { return _mm_madd_epi16(a, b); }
    static I loadPixels(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storePixels(std::uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Four bytes to four lanes, and four lanes of 0..255 back to bytes.
    static I loadBytes(const std::uint8_t* p)
    {
        std::int32_t four;
        std::memcpy(&four, p, 4);
        const I zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    }
    static void storeBytes(std::uint8_t* p, I v)
    {
        const I packed = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
        const std::int32_t four = _mm_cvtsi128_si32(packed);
        std::memcpy(p, &four, 4);
    }
};

} // namespace

} // namespace OrxImageUtility::simd_detail

#endif
