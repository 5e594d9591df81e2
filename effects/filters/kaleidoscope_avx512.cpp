// Kaleidoscope's sixteen-lane source positions. This file is built for
// AVX-512 (see CMakeLists.txt) and runs only where the CPU has it; it holds
// nothing but the sixteen-lane operations and their uses, so no code shared
// with the other files is built here for AVX-512.
#include "effects/filters/kaleidoscope_lanes.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && !defined(_WIN32)
#include <immintrin.h>

namespace dspfx::fx::kaleidoscope {

namespace {

// The operations of simd_detail::Lanes4 on sixteen lanes; a comparison's
// answer is a vector of all-ones and all-zeros lanes, as on four lanes.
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
    static F select(F mask, F a, F b) { return _mm512_mask_blend_ps(_mm512_movepi32_mask(_mm512_castps_si512(mask)), b, a); }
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

inline __m512i wrappedLanes(__m512 s, std::int32_t modulus, __mmask16& fails)
{
    __m512i value = _mm512_cvttps_epi32(_mm512_mul_ps(s, _mm512_set1_ps(65536.0f)));
    fails |= _mm512_cmpeq_epi32_mask(value, _mm512_set1_epi32(-2147483647 - 1));
    const __m512i m = _mm512_set1_epi32(modulus);
    for (int step = 0;; ++step) {
        const __mmask16 below = _mm512_cmplt_epi32_mask(value, _mm512_setzero_si512());
        const __mmask16 above = _mm512_cmpge_epi32_mask(value, m);
        if ((below | above) == 0)
            return value;
        if (step == 2) {
            fails |= below | above;
            return value;
        }
        value = _mm512_mask_add_epi32(value, below, value, m);
        value = _mm512_mask_sub_epi32(value, above, value, m);
    }
}

inline bool storeWrapped(const Pattern& pattern, __m512 su, __m512 sv, std::int32_t used, std::int32_t* u,
                         std::int32_t* v)
{
    __mmask16 fails = 0;
    const __m512i wu = wrappedLanes(su, pattern.wrapX, fails);
    const __m512i wv = wrappedLanes(sv, pattern.wrapY, fails);
    const __mmask16 mask = used >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << used) - 1);
    _mm512_mask_storeu_epi32(u, mask, wu);
    _mm512_mask_storeu_epi32(v, mask, wv);
    return (fails & mask) == 0;
}

// storeWrapped with the lanes backwards, ending before u and v.
inline bool storeWrappedReversed(const Pattern& pattern, __m512 su, __m512 sv, std::int32_t used, std::int32_t* u,
                                 std::int32_t* v)
{
    __mmask16 fails = 0;
    const __m512i backwards = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i wu = _mm512_permutexvar_epi32(backwards, wrappedLanes(su, pattern.wrapX, fails));
    const __m512i wv = _mm512_permutexvar_epi32(backwards, wrappedLanes(sv, pattern.wrapY, fails));
    const std::int32_t stored = used >= 16 ? 16 : used;
    const unsigned lanes = (1u << stored) - 1;
    // Backwards, lane j holds lane 15 - j: the used lanes are the top ones.
    const __mmask16 mask = static_cast<__mmask16>(lanes << (16 - stored));
    _mm512_mask_storeu_epi32(u - 16, mask, wu);
    _mm512_mask_storeu_epi32(v - 16, mask, wv);
    return (fails & lanes) == 0;
}

} // namespace

unsigned sixteenLaneMirroredPositions(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                      bool mirroredRow, bool leftSide, const MirroredChunk& out)
{
    return mirroredPositionsLanes<Lanes16>(
        pattern, m0, count, dy, mirroredRow, leftSide, out,
        [&](__m512 sx, __m512 sy, std::int32_t used, std::int32_t* u, std::int32_t* v, bool reversed) {
            return reversed ? storeWrappedReversed(pattern, sx, sy, used, u, v)
                            : storeWrapped(pattern, sx, sy, used, u, v);
        });
}

} // namespace dspfx::fx::kaleidoscope

#else

namespace dspfx::fx::kaleidoscope {

unsigned sixteenLaneMirroredPositions(const Pattern&, std::int32_t, std::int32_t, std::int32_t, bool, bool,
                                      const MirroredChunk&)
{
    return 15;
}

} // namespace dspfx::fx::kaleidoscope

#endif
