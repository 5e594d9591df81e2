// Four-lane single-precision arctangent of y / x and sine-cosine. The SSE2
// forms use plain IEEE operations only (no library calls), so every build
// with SSE2 gives the same bits. Accuracy against the correctly rounded
// result: arctangent within 1 unit in the last place; sine and cosine within
// 2 units for |x| up to 2 pi and within 1e-7 absolute up to 8192. NaN
// arguments give NaN.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OrxImageUtility {

#if defined(__SSE2__)

namespace simd_detail {

// mask ? a : b, lane by lane.
inline __m128 Select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// All ones where the sign bit of v is set.
inline __m128 SignBitMask(__m128 v) { return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(v), 31)); }

} // namespace simd_detail

// atan2(y, x) in [-pi, pi], four lanes. atan2(+-0, +0) is +-0 and
// atan2(+-0, -0) is +-pi, as the library function answers.
inline __m128 Atan2x4(__m128 y, __m128 x)
{
    using namespace simd_detail;
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 ax = _mm_andnot_ps(signBit, x);
    const __m128 ay = _mm_andnot_ps(signBit, y);
    // Reduce to z = min / max in [0, 1]; steep lanes are answered as pi/2 - atan(z).
    const __m128 steep = _mm_cmpgt_ps(ay, ax);
    const __m128 num = Select(steep, ax, ay);
    const __m128 den = Select(steep, ay, ax);
    __m128 z = _mm_div_ps(num, den);
    z = _mm_andnot_ps(_mm_cmpeq_ps(den, _mm_setzero_ps()), z); // 0 / 0 counts as 0
    // atan(z) = atan(c) + atan((z - c) / (1 + c z)) around c = 1/2 and c = 1,
    // atan(c) kept as a high and a low part.
    const __m128 nearHalf = _mm_cmpge_ps(z, _mm_set1_ps(0.4375f));
    const __m128 nearOne = _mm_cmpge_ps(z, _mm_set1_ps(0.6875f));
    const __m128 t = Select(nearOne, _mm_div_ps(_mm_sub_ps(z, one), _mm_add_ps(z, one)),
                            Select(nearHalf, _mm_div_ps(_mm_sub_ps(_mm_add_ps(z, z), one), _mm_add_ps(_mm_set1_ps(2.0f), z)), z));
    const __m128 hi = Select(nearOne, _mm_set1_ps(7.8539812565e-01f), _mm_and_ps(nearHalf, _mm_set1_ps(4.6364760399e-01f)));
    const __m128 lo = Select(nearOne, _mm_set1_ps(3.7748947079e-08f), _mm_and_ps(nearHalf, _mm_set1_ps(5.0121582440e-09f)));
    // atan(t) = t - t (s1 + s2) for |t| below 7/16, split in even and odd terms.
    const __m128 t2 = _mm_mul_ps(t, t);
    const __m128 t4 = _mm_mul_ps(t2, t2);
    __m128 s1 = _mm_add_ps(_mm_set1_ps(1.4253635705e-01f), _mm_mul_ps(t4, _mm_set1_ps(6.1687607318e-02f)));
    s1 = _mm_mul_ps(t2, _mm_add_ps(_mm_set1_ps(3.3333328366e-01f), _mm_mul_ps(t4, s1)));
    __m128 s2 = _mm_add_ps(_mm_set1_ps(-1.9999158382e-01f), _mm_mul_ps(t4, _mm_set1_ps(-1.0648017377e-01f)));
    s2 = _mm_mul_ps(t4, s2);
    const __m128 tail = _mm_sub_ps(_mm_mul_ps(t, _mm_add_ps(s1, s2)), lo);
    __m128 angle = _mm_sub_ps(hi, _mm_sub_ps(tail, t));
    // Back to the full circle, pi/2 and pi with their low parts.
    const __m128 halfPiHi = _mm_set1_ps(1.5707963705e+00f);
    const __m128 halfPiLo = _mm_set1_ps(-4.3711388287e-08f);
    angle = Select(steep, _mm_sub_ps(halfPiHi, _mm_sub_ps(angle, halfPiLo)), angle);
    const __m128 piHi = _mm_set1_ps(3.1415927410e+00f);
    const __m128 piLo = _mm_set1_ps(-8.7422776573e-08f);
    angle = Select(SignBitMask(x), _mm_sub_ps(piHi, _mm_sub_ps(angle, piLo)), angle);
    return _mm_or_ps(angle, _mm_and_ps(signBit, y));
}

// sin(x) and cos(x), four lanes.
inline void SinCosx4(__m128 x, __m128* sine, __m128* cosine)
{
    using namespace simd_detail;
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 sineSign = _mm_and_ps(signBit, x);
    __m128 ax = _mm_andnot_ps(signBit, x);
    // Octant j (made even) and the remainder r = |x| - j pi/4 in [-pi/4, pi/4],
    // with pi/4 split in three parts so that the remainder keeps its bits.
    __m128i j = _mm_cvttps_epi32(_mm_mul_ps(ax, _mm_set1_ps(1.27323954473516f)));
    j = _mm_and_si128(_mm_add_epi32(j, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    const __m128 jf = _mm_cvtepi32_ps(j);
    ax = _mm_sub_ps(ax, _mm_mul_ps(jf, _mm_set1_ps(0.78515625f)));
    ax = _mm_sub_ps(ax, _mm_mul_ps(jf, _mm_set1_ps(2.4187564849853515625e-4f)));
    ax = _mm_sub_ps(ax, _mm_mul_ps(jf, _mm_set1_ps(3.77489497744594108e-8f)));
    const __m128 z = _mm_mul_ps(ax, ax);
    // cos(r) and sin(r) on [-pi/4, pi/4].
    __m128 c = _mm_set1_ps(2.443315711809948e-5f);
    c = _mm_sub_ps(_mm_mul_ps(c, z), _mm_set1_ps(1.388731625493765e-3f));
    c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(4.166664568298827e-2f));
    c = _mm_mul_ps(_mm_mul_ps(c, z), z);
    c = _mm_add_ps(_mm_sub_ps(c, _mm_mul_ps(z, _mm_set1_ps(0.5f))), _mm_set1_ps(1.0f));
    __m128 s = _mm_set1_ps(-1.9515295891e-4f);
    s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(8.3321608736e-3f));
    s = _mm_sub_ps(_mm_mul_ps(s, z), _mm_set1_ps(1.6666654611e-1f));
    s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), ax), ax);
    // Octants 2 and 6 swap the two; sine changes sign from octant 4 on,
    // cosine in octants 2 and 4.
    const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, _mm_set1_epi32(2)), _mm_set1_epi32(2)));
    const __m128 sineFlip = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, _mm_set1_epi32(4)), 29));
    const __m128 cosineFlip =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(j, _mm_set1_epi32(2)), _mm_set1_epi32(4)), 29));
    *sine = _mm_xor_ps(_mm_xor_ps(Select(swap, c, s), sineFlip), sineSign);
    *cosine = _mm_xor_ps(Select(swap, s, c), cosineFlip);
}

#endif // __SSE2__

// The same on arrays of four floats (the vector forms when the build has
// them, else the library functions lane by lane).
void Atan2x4(const float* y, const float* x, float* angle);
void SinCosx4(const float* x, float* sine, float* cosine);

} // namespace OrxImageUtility
