// The operations of lanes128.h on sixteen 32-bit lanes, for the files built
// for AVX-512 alone (see CMakeLists.txt): include it nowhere else. A
// comparison's answer is a vector of all-ones and all-zeros lanes, as on
// four lanes.
#pragma once

#include <cstdint>

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__)
#include <immintrin.h>

namespace OrxImageUtility::simd_detail {

// In an unnamed namespace: each file that includes it has its own copy, so
// the lane forms instantiated on it stay local to that file (and inline as
// they would on a struct of the file's own).
namespace {

struct Lanes16 {
    static constexpr std::int32_t kLanes = 16;
    using F = __m512;
    using I = __m512i;
    static F set(float v) { return _mm512_set1_ps(v); }
    static I set(int v) { return _mm512_set1_epi32(v); }
    static F zero() { return _mm512_setzero_ps(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F div(F a, F b) { return _mm512_div_ps(a, b); }
    static F sqrt(F a) { return _mm512_sqrt_ps(a); }
    static F bitAnd(F a, F b) { return _mm512_and_ps(a, b); }
    static F bitAndNot(F a, F b) { return _mm512_andnot_ps(a, b); }
    static F bitOr(F a, F b) { return _mm512_or_ps(a, b); }
    static F bitXor(F a, F b) { return _mm512_xor_ps(a, b); }
    static F fromMask(__mmask16 m) { return _mm512_castsi512_ps(_mm512_movm_epi32(m)); }
    static F greater(F a, F b) { return fromMask(_mm512_cmp_ps_mask(a, b, _CMP_GT_OS)); }
    static F greaterEqual(F a, F b) { return fromMask(_mm512_cmp_ps_mask(a, b, _CMP_GE_OS)); }
    static F equal(F a, F b) { return fromMask(_mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ)); }
    static F less(F a, F b) { return fromMask(_mm512_cmp_ps_mask(a, b, _CMP_LT_OS)); }
    static F select(F mask, F a, F b)
    {
        return _mm512_mask_blend_ps(_mm512_movepi32_mask(_mm512_castps_si512(mask)), b, a);
    }
    static I add(I a, I b) { return _mm512_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I ramp(int first)
    {
        return _mm512_add_epi32(_mm512_set1_epi32(first),
                                _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    }
    static I sumOfSquares16(I a, I b)
    {
        const I pairs = _mm512_unpacklo_epi16(_mm512_packs_epi32(a, a), _mm512_packs_epi32(b, b));
        return _mm512_madd_epi16(pairs, pairs);
    }
    static I bitAnd(I a, I b) { return _mm512_and_si512(a, b); }
    static I equal(I a, I b) { return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b)); }
    static I shiftLeft29(I a) { return _mm512_slli_epi32(a, 29); }
    static I shiftRightArithmetic31(I a) { return _mm512_srai_epi32(a, 31); }
    static I truncate(F a) { return _mm512_cvttps_epi32(a); }
    static F convert(I a) { return _mm512_cvtepi32_ps(a); }
    static F asFloat(I a) { return _mm512_castsi512_ps(a); }
    static I asInt(F a) { return _mm512_castps_si512(a); }
};

} // namespace

} // namespace OrxImageUtility::simd_detail

#endif
