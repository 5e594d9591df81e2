// Kaleidoscope's eight-lane source positions. This file is built for AVX2
// (see CMakeLists.txt) and runs only where the CPU has it; it holds nothing
// but the eight-lane operations and their uses, so no code shared with the
// other files is built here for AVX2.
#include "effects/filters/kaleidoscope_lanes.h"

#if defined(__AVX2__) && !defined(_WIN32)
#include <immintrin.h>

namespace dspfx::fx::kaleidoscope {

namespace {

// The operations of simd_detail::Lanes4 on eight lanes.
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
};

} // namespace

bool eightLaneSources(const Pattern& pattern, std::int32_t x, std::int32_t y, float* sx, float* sy)
{
    sourceLanes<Lanes8>(pattern, x, y, sx, sy);
    return true;
}

namespace {

// trunc(s x 65536) brought into [0, modulus) by adding or subtracting the
// modulus; all ones in `fails` for lanes where that takes more than two
// steps, or where the product is NaN or not above -2^31 and below 2^31 (the
// truncation answers -2^31 to all of them).
inline __m256i wrappedLanes(__m256 s, std::int32_t modulus, __m256i& fails)
{
    __m256i value = _mm256_cvttps_epi32(_mm256_mul_ps(s, _mm256_set1_ps(65536.0f)));
    fails = _mm256_or_si256(fails, _mm256_cmpeq_epi32(value, _mm256_set1_epi32(-2147483647 - 1)));
    const __m256i m = _mm256_set1_epi32(modulus);
    const __m256i last = _mm256_set1_epi32(modulus - 1);
    for (int step = 0;; ++step) {
        const __m256i below = _mm256_cmpgt_epi32(_mm256_setzero_si256(), value);
        const __m256i above = _mm256_cmpgt_epi32(value, last);
        const __m256i outside = _mm256_or_si256(below, above);
        if (_mm256_testz_si256(outside, outside))
            return value;
        if (step == 2) {
            fails = _mm256_or_si256(fails, outside);
            return value;
        }
        value = _mm256_sub_epi32(_mm256_add_epi32(value, _mm256_and_si256(below, m)), _mm256_and_si256(above, m));
    }
}

} // namespace

namespace {

// Wraps one row's group and stores its first `used` lanes (all eight, or the
// last pixels of the row from a whole group); true when every stored lane
// wrapped in vector form.
inline bool storeWrapped(const Pattern& pattern, __m256 su, __m256 sv, std::int32_t used, std::int32_t* u,
                         std::int32_t* v)
{
    __m256i fails = _mm256_setzero_si256();
    const __m256i wu = wrappedLanes(su, pattern.wrapX, fails);
    const __m256i wv = wrappedLanes(sv, pattern.wrapY, fails);
    if (used >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), wu);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), wv);
    } else {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(used), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(u, mask, wu);
        _mm256_maskstore_epi32(v, mask, wv);
        fails = _mm256_and_si256(fails, mask);
    }
    return _mm256_testz_si256(fails, fails) != 0;
}

} // namespace

namespace {

// storeWrapped with the lanes backwards, ending before u and v.
inline bool storeWrappedReversed(const Pattern& pattern, __m256 su, __m256 sv, std::int32_t used, std::int32_t* u,
                                 std::int32_t* v)
{
    __m256i fails = _mm256_setzero_si256();
    const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i wu = _mm256_permutevar8x32_epi32(wrappedLanes(su, pattern.wrapX, fails), backwards);
    const __m256i wv = _mm256_permutevar8x32_epi32(wrappedLanes(sv, pattern.wrapY, fails), backwards);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    fails = _mm256_and_si256(fails, _mm256_cmpgt_epi32(_mm256_set1_epi32(used), lane));
    // Backwards, lane j holds lane 7 - j: stored where 7 - j < used.
    const __m256i mask = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(7 - used));
    _mm256_maskstore_epi32(u - 8, mask, wu);
    _mm256_maskstore_epi32(v - 8, mask, wv);
    return _mm256_testz_si256(fails, fails) != 0;
}

} // namespace

unsigned eightLaneMirroredPositions(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                    bool mirroredRow, bool leftSide, const MirroredChunk& out)
{
    return mirroredPositionsLanes<Lanes8>(
        pattern, m0, count, dy, mirroredRow, leftSide, out,
        [&](__m256 sx, __m256 sy, std::int32_t used, std::int32_t* u, std::int32_t* v, bool reversed) {
            return reversed ? storeWrappedReversed(pattern, sx, sy, used, u, v)
                            : storeWrapped(pattern, sx, sy, used, u, v);
        });
}

} // namespace dspfx::fx::kaleidoscope

#else

namespace dspfx::fx::kaleidoscope {

bool eightLaneSources(const Pattern&, std::int32_t, std::int32_t, float*, float*) { return false; }

unsigned eightLaneMirroredPositions(const Pattern&, std::int32_t, std::int32_t, std::int32_t, bool, bool,
                                    const MirroredChunk&)
{
    return 15;
}

} // namespace dspfx::fx::kaleidoscope

#endif
