// Four-lane single-precision arctangent of y / x and sine-cosine. The SSE2
// forms use plain IEEE operations only (no library calls), so every build
// with SSE2 gives the same bits. Accuracy against the correctly rounded
// result: arctangent within 1 unit in the last place; sine and cosine within
// 2 units for |x| up to 2 pi and within 1e-7 absolute up to 8192. NaN
// arguments give NaN.
#pragma once

#include <cstdint>

#include "imageutil/lanes128.h"

namespace OrxImageUtility {

#if defined(__SSE2__)

namespace simd_detail {

// mask ? a : b, lane by lane, for masks whose lanes are all ones or all
// zeros (a lane set wider may pick by its sign bit alone, with one blend).
template <class V>
inline typename V::F SelectLanes(typename V::F mask, typename V::F a, typename V::F b)
{
    return V::select(mask, a, b);
}

inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return SelectLanes<Lanes4>(mask, a, b); }

// All ones where the sign bit of v is set.
inline __m128 SignBitMask(__m128 v) { return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(v), 31)); }

// atan2(ay, ax) in [0, pi/2] on every lane, for magnitudes ay = |y| and
// ax = |x|: the part of atan2(y, x) that the signs do not change.
template <class V>
inline typename V::F Atan2FirstQuadrantLanes(typename V::F ay, typename V::F ax)
{
    using F = typename V::F;
    auto select = SelectLanes<V>;
    const F one = V::set(1.0f);
    // Reduce to z = min / max in [0, 1]; steep lanes are answered as pi/2 - atan(z).
    const F steep = V::greater(ay, ax);
    const F num = select(steep, ax, ay);
    const F den = select(steep, ay, ax);
    F z = V::div(num, den);
    z = V::bitAndNot(V::equal(den, V::zero()), z); // 0 / 0 counts as 0
    // atan(z) = atan(c) + atan((z - c) / (1 + c z)) around c = 1/2 and c = 1,
    // atan(c) kept as a high and a low part.
    const F nearHalf = V::greaterEqual(z, V::set(0.4375f));
    const F nearOne = V::greaterEqual(z, V::set(0.6875f));
    // One division for the three cases: z / 1 is z exactly.
    const F t = V::div(select(nearOne, V::sub(z, one), select(nearHalf, V::sub(V::add(z, z), one), z)),
                       select(nearOne, V::add(z, one), select(nearHalf, V::add(V::set(2.0f), z), one)));
    const F hi = select(nearOne, V::set(7.8539812565e-01f), V::bitAnd(nearHalf, V::set(4.6364760399e-01f)));
    const F lo = select(nearOne, V::set(3.7748947079e-08f), V::bitAnd(nearHalf, V::set(5.0121582440e-09f)));
    // atan(t) = t - t (s1 + s2) for |t| below 7/16, split in even and odd terms.
    const F t2 = V::mul(t, t);
    const F t4 = V::mul(t2, t2);
    F s1 = V::add(V::set(1.4253635705e-01f), V::mul(t4, V::set(6.1687607318e-02f)));
    s1 = V::mul(t2, V::add(V::set(3.3333328366e-01f), V::mul(t4, s1)));
    F s2 = V::add(V::set(-1.9999158382e-01f), V::mul(t4, V::set(-1.0648017377e-01f)));
    s2 = V::mul(t4, s2);
    const F tail = V::sub(V::mul(t, V::add(s1, s2)), lo);
    F angle = V::sub(hi, V::sub(tail, t));
    // Steep lanes back to pi/2 - atan(z), pi/2 with its low part.
    const F halfPiHi = V::set(1.5707963705e+00f);
    const F halfPiLo = V::set(-4.3711388287e-08f);
    return select(steep, V::sub(halfPiHi, V::sub(angle, halfPiLo)), angle);
}

// atan2(y, x) in [-pi, pi] from the first-quadrant angle of |y| and |x|.
template <class V>
inline typename V::F Atan2FromFirstQuadrantLanes(typename V::F angle, typename V::F y, typename V::F x)
{
    using F = typename V::F;
    const F signBit = V::set(-0.0f);
    // Negative x to pi - angle (pi with its low part), the sign of y on top.
    const F piHi = V::set(3.1415927410e+00f);
    const F piLo = V::set(-8.7422776573e-08f);
    const F negativeX = V::asFloat(V::shiftRightArithmetic31(V::asInt(x)));
    angle = SelectLanes<V>(negativeX, V::sub(piHi, V::sub(angle, piLo)), angle);
    return V::bitOr(angle, V::bitAnd(signBit, y));
}

// atan2(y, x) in [-pi, pi] on every lane. atan2(+-0, +0) is +-0 and
// atan2(+-0, -0) is +-pi, as the library function answers.
template <class V>
inline typename V::F Atan2Lanes(typename V::F y, typename V::F x)
{
    const typename V::F signBit = V::set(-0.0f);
    return Atan2FromFirstQuadrantLanes<V>(
        Atan2FirstQuadrantLanes<V>(V::bitAndNot(signBit, y), V::bitAndNot(signBit, x)), y, x);
}

// sin(x) and cos(x) on every lane.
template <class V>
inline void SinCosLanes(typename V::F x, typename V::F* sine, typename V::F* cosine)
{
    using F = typename V::F;
    using I = typename V::I;
    auto select = SelectLanes<V>;
    const F signBit = V::set(-0.0f);
    const F sineSign = V::bitAnd(signBit, x);
    F ax = V::bitAndNot(signBit, x);
    // Octant j (made even) and the remainder r = |x| - j pi/4 in [-pi/4, pi/4],
    // with pi/4 split in three parts so that the remainder keeps its bits.
    I j = V::truncate(V::mul(ax, V::set(1.27323954473516f)));
    j = V::bitAnd(V::add(j, V::set(1)), V::set(~1));
    const F jf = V::convert(j);
    ax = V::sub(ax, V::mul(jf, V::set(0.78515625f)));
    ax = V::sub(ax, V::mul(jf, V::set(2.4187564849853515625e-4f)));
    ax = V::sub(ax, V::mul(jf, V::set(3.77489497744594108e-8f)));
    const F z = V::mul(ax, ax);
    // cos(r) and sin(r) on [-pi/4, pi/4].
    F c = V::set(2.443315711809948e-5f);
    c = V::sub(V::mul(c, z), V::set(1.388731625493765e-3f));
    c = V::add(V::mul(c, z), V::set(4.166664568298827e-2f));
    c = V::mul(V::mul(c, z), z);
    c = V::add(V::sub(c, V::mul(z, V::set(0.5f))), V::set(1.0f));
    F s = V::set(-1.9515295891e-4f);
    s = V::add(V::mul(s, z), V::set(8.3321608736e-3f));
    s = V::sub(V::mul(s, z), V::set(1.6666654611e-1f));
    s = V::add(V::mul(V::mul(s, z), ax), ax);
    // Octants 2 and 6 swap the two; sine changes sign from octant 4 on,
    // cosine in octants 2 and 4.
    const F swap = V::asFloat(V::equal(V::bitAnd(j, V::set(2)), V::set(2)));
    const F sineFlip = V::asFloat(V::shiftLeft29(V::bitAnd(j, V::set(4))));
    const F cosineFlip = V::asFloat(V::shiftLeft29(V::bitAnd(V::add(j, V::set(2)), V::set(4))));
    *sine = V::bitXor(V::bitXor(select(swap, c, s), sineFlip), sineSign);
    *cosine = V::bitXor(select(swap, s, c), cosineFlip);
}

} // namespace simd_detail

// atan2(y, x) in [-pi, pi], four lanes. atan2(+-0, +0) is +-0 and
// atan2(+-0, -0) is +-pi, as the library function answers.
inline __m128 Atan2x4(__m128 y, __m128 x) { return simd_detail::Atan2Lanes<simd_detail::Lanes4>(y, x); }

// sin(x) and cos(x), four lanes.
inline void SinCosx4(__m128 x, __m128* sine, __m128* cosine)
{
    simd_detail::SinCosLanes<simd_detail::Lanes4>(x, sine, cosine);
}

#endif // __SSE2__

// The same on arrays of four floats (the vector forms when the build has
// them, else the library functions lane by lane).
void Atan2x4(const float* y, const float* x, float* angle);
void SinCosx4(const float* x, float* sine, float* cosine);

} // namespace OrxImageUtility
