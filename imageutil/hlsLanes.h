// The HLS split's group form and the HLS merge, written once for any number
// of 32-bit lanes: four lanes (SSE2) in planes.cpp, eight (AVX2) in
// planesAvx2.cpp. Every lane computes exactly what the scalar form computes
// for its pixel, so the lane count changes the speed only.
//
// V supplies, on integer lanes I and single-precision lanes F: set, add,
// sub, the bitwise and / andNot / or, shifts, the comparisons, the
// conversions, the per-pixel loads and stores, and madd16 (the 16-bit
// multiply-add of the lanes' low and high halves). Only templates live here,
// so a file built for a wider instruction set shares no code with the others.
#pragma once

#include <cstdint>

namespace OrxImageUtility::hls_lanes {

template <class V>
inline typename V::I selectInt(typename V::I mask, typename V::I a, typename V::I b)
{
    return V::bitOr(V::bitAnd(mask, a), V::bitAndNot(mask, b));
}

template <class V>
inline typename V::F selectFloat(typename V::F mask, typename V::F a, typename V::F b)
{
    return V::bitOr(V::bitAnd(mask, a), V::bitAndNot(mask, b));
}

// ---- the split's group form ---------------------------------------------------------

// V::lanes pixels in single precision: Lf = (sum x 65532 + 255) / 510,
// Sf = (65532 x d + (q >> 1)) / q, Hf = (diff x 10922 + (d >> 1)) / d + offset,
// each truncated and shifted right by 8; grey lanes get the hue 43688 and no
// saturation.
template <class V>
inline void splitGroupLanes(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l)
{
    using F = typename V::F;
    using I = typename V::I;
    const I px = V::loadPixels(src);
    const I byteMask = V::set(0xFF);
    const F bf = V::convert(V::bitAnd(px, byteMask));
    const F gf = V::convert(V::bitAnd(V::shiftRight(px, 8), byteMask));
    const F rf = V::convert(V::bitAnd(V::shiftRight(px, 16), byteMask));

    const F mx = V::max(rf, V::max(gf, bf));
    const F mn = V::min(rf, V::min(gf, bf));
    const I d = V::truncate(V::sub(mx, mn));
    const I sum = V::truncate(V::add(mx, mn));
    const F df = V::convert(d);
    const F sumf = V::convert(sum);

    const F lf = V::div(V::add(V::mul(sumf, V::set(65532.0f)), V::set(255.0f)), V::set(510.0f));
    const I lowHalf = V::asInt(V::lessEqual(lf, V::set(32766.0f)));
    const I q = selectInt<V>(lowHalf, sum, V::sub(V::set(510), sum));
    const F grey = V::equal(df, V::zero());
    // Grey lanes divide by zero here; their results are replaced below.
    F sf = V::div(V::add(V::mul(V::set(65532.0f), df), V::convert(V::shiftRight(q, 1))), V::convert(q));
    sf = V::bitAndNot(grey, sf);

    // Red is tested first, then green.
    const F redMax = V::equal(rf, mx);
    const F greenMax = V::bitAndNot(redMax, V::equal(gf, mx));
    const F blueMax = V::bitAndNot(V::bitOr(redMax, greenMax), V::asFloat(V::set(-1)));
    const F diff = V::bitOr(V::bitAnd(redMax, V::sub(gf, bf)),
                            V::bitOr(V::bitAnd(greenMax, V::sub(bf, rf)), V::bitAnd(blueMax, V::sub(rf, gf))));
    const F offset = V::bitOr(V::bitAnd(greenMax, V::set(21844.0f)), V::bitAnd(blueMax, V::set(43688.0f)));
    F hf = V::add(V::div(V::add(V::mul(diff, V::set(10922.0f)), V::convert(V::shiftRight(d, 1))), df), offset);
    hf = V::add(hf, V::bitAnd(V::less(hf, V::zero()), V::set(65532.0f)));
    hf = V::sub(hf, V::bitAnd(V::greater(hf, V::set(65532.0f)), V::set(65532.0f)));
    hf = selectFloat<V>(grey, V::set(43688.0f), hf);

    V::storeBytes(h, V::shiftRightArithmetic(V::truncate(hf), 8));
    V::storeBytes(s, V::shiftRightArithmetic(V::truncate(sf), 8));
    V::storeBytes(l, V::shiftRightArithmetic(V::truncate(lf), 8));
}

// ---- the merge ----------------------------------------------------------------------

// n div 10922 for 0 <= n < 2^30: the single-precision estimate is within
// 0.02 of the quotient, so one correction either way makes it exact. The
// product q x 10922 is formed as (q >> 1) x 21844 + (q & 1) x 10922 in one
// 16-bit multiply-add (q >> 1 stays below 2^15).
template <class V>
inline typename V::I quotient10922(typename V::I n)
{
    using I = typename V::I;
    I q = V::truncate(V::mul(V::convert(n), V::set(1.0f / 10922.0f)));
    const I halves = V::bitOr(V::shiftRight(q, 1), V::shiftLeft(V::bitAnd(q, V::set(1)), 16));
    const I r = V::sub(n, V::madd16(halves, V::set(21844 | (10922 << 16))));
    q = V::sub(q, V::greater(r, V::set(10921))); // r >= 10922: one more
    q = V::add(q, V::greater(V::set(0), r));     // r < 0: one less
    return q;
}

// (v x 255 + 32766) div 65532 for 0 <= v <= 65532, as
// (v x 16321 + 2097120) >> 22, which agrees with it on that whole range
// (checked over every v by the form tests); v x 16321 is formed as
// (v >> 1) x 32642 + (v & 1) x 16321 in one 16-bit multiply-add.
template <class V>
inline typename V::I channelByteLanes(typename V::I v)
{
    const typename V::I halves = V::bitOr(V::shiftRight(v, 1), V::shiftLeft(V::bitAnd(v, V::set(1)), 16));
    return V::shiftRight(V::add(V::madd16(halves, V::set(32642 | (16321 << 16))), V::set(2097120)), 22);
}

// The channel at hue position p between m1 and m2 (m1 <= m2, m2 - m1 = 2 x
// halfSpan): rising below 10922, m2 below 32766, falling below 43688, m1
// above.
template <class V>
inline typename V::I hueChannelLanes(typename V::I m1, typename V::I m2, typename V::I halfSpan, typename V::I p)
{
    using I = typename V::I;
    const I rising = V::greater(V::set(10922), p);
    const I belowHalf = V::greater(V::set(32766), p);
    const I falling = V::bitAndNot(belowHalf, V::greater(V::set(43688), p));
    const I position = selectInt<V>(rising, p, V::sub(V::set(43688), p));
    // (m2 - m1) x position = 2 x halfSpan x position; both factors fit 16
    // bits on the ramps, whose lanes alone are kept.
    const I product = V::shiftLeft(V::madd16(halfSpan, V::bitAnd(position, V::set(0xFFFF))), 1);
    const I ramp = V::add(m1, quotient10922<V>(V::add(product, V::set(5461))));
    const I flat = selectInt<V>(belowHalf, m2, m1);
    return selectInt<V>(V::bitOr(rising, falling), ramp, flat);
}

// V::lanes pixels from their hue, saturation and lightness bytes; alpha is
// kept. With lum = l << 8 and sat = s << 8 both branches of m2 share one
// quotient: (sat + 65532) x lum = lum x sat + 65532 x lum, so m2 is lum + Q
// below half lightness and lum + sat - Q above, where
// Q = (lum x sat + 32766) div 65532 = ((l x s) << 16 + 32766) div 65532
//   = p + (4p + 32766) div 65532 with p = l x s (since 65536 = 65532 + 4)
//   = p + ((p x 16385 + 2^27) >> 28) for every p up to 255 x 255.
// The grey byte (lum x 255) div 65532 is (l x 255) >> 8 for every l.
template <class V>
inline void mergeLanes(std::uint8_t* dst, const std::uint8_t* h, const std::uint8_t* s, const std::uint8_t* l)
{
    using I = typename V::I;
    const I hv = V::loadBytes(h);
    const I sv = V::loadBytes(s);
    const I lv = V::loadBytes(l);
    const I hue = V::shiftLeft(hv, 8);
    const I sat = V::shiftLeft(sv, 8);
    const I lum = V::shiftLeft(lv, 8);

    const I p = V::madd16(lv, sv);
    const I q = V::add(p, V::shiftRight(V::add(V::add(V::shiftLeft(p, 14), p), V::set(1 << 27)), 28));
    const I lowHalf = V::greater(V::set(32767), lum);
    const I halfSpan = selectInt<V>(lowHalf, q, V::sub(sat, q)); // m2 - lum
    const I m2 = V::add(lum, halfSpan);
    const I m1 = V::sub(lum, halfSpan);

    I pr = V::add(hue, V::set(21844));
    pr = V::sub(pr, V::bitAnd(V::greater(pr, V::set(65532)), V::set(65532)));
    I pb = selectInt<V>(V::greater(V::set(21844), hue), V::add(hue, V::set(43688)), V::sub(hue, V::set(21844)));
    pb = V::sub(pb, V::bitAnd(V::greater(pb, V::set(65532)), V::set(65532)));

    const I grey = V::equal(sv, V::set(0));
    const I greyByte = V::shiftRight(V::sub(V::shiftLeft(lv, 8), lv), 8);
    const I red = selectInt<V>(grey, greyByte, channelByteLanes<V>(hueChannelLanes<V>(m1, m2, halfSpan, pr)));
    const I green = selectInt<V>(grey, greyByte, channelByteLanes<V>(hueChannelLanes<V>(m1, m2, halfSpan, hue)));
    const I blue = selectInt<V>(grey, greyByte, channelByteLanes<V>(hueChannelLanes<V>(m1, m2, halfSpan, pb)));

    const I alpha = V::bitAnd(V::loadPixels(dst), V::set(static_cast<int>(0xFF000000u)));
    V::storePixels(dst, V::bitOr(V::bitOr(alpha, blue), V::bitOr(V::shiftLeft(green, 8), V::shiftLeft(red, 16))));
}

} // namespace OrxImageUtility::hls_lanes
