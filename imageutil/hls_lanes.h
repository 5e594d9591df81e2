// The HLS split's group form and the HLS merge, written once for any number
// of 32-bit lanes: four lanes (SSE2) in planes.cpp, eight (AVX2) in
// planes_avx2.cpp. Every lane computes exactly what the scalar form computes
// for its pixel, so the lane count changes the speed only.
//
// V supplies, on integer lanes I and single-precision lanes F: set, add,
// sub, min / max, the bitwise and / andNot / or, shifts, the comparisons,
// the conversions, the per-pixel loads and stores, madd16 (the 16-bit
// multiply-add of the lanes' low and high halves) and mulShiftRight (the
// unsigned 64-bit product of two lanes shifted right by 32 to 63). Only
// templates live here, so a file built for a wider instruction set shares no
// code with the others.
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

// The channel at hue position p between m1 and m2 = m1 + 2 x halfSpan: the
// scalar form's four cases (rising below 10922, m2 below 32766, falling
// below 43688, m1 above) are one formula, m1 + ((m2 - m1) x w + 5461) div
// 10922, with the weight w = max(0, min(10922, p, 43688 - p)): w = 10922
// gives m1 + 2 x halfSpan (the quotient 2 x halfSpan + 1/2 rounds down to
// it) and w = 0 gives m1. halfSpan and w both fit 16 bits. With X =
// halfSpan x w, the quotient is (2X + 5461) div 10922 = (X + 2730) div 5461
// (2X + 5461 is odd, so halving it never crosses a multiple of 5461), and
// for every dividend below 805503024 (X + 2730 stays below 3.6 x 10^8) that
// is (dividend x 201338881) >> 40.
template <class V>
inline typename V::I hueChannelLanes(typename V::I m1, typename V::I halfSpan, typename V::I p)
{
    using I = typename V::I;
    const I w = V::max(V::set(0), V::min(V::set(10922), V::min(p, V::sub(V::set(43688), p))));
    const I dividend = V::add(V::madd16(halfSpan, w), V::set(2730));
    return V::add(m1, V::mulShiftRight(dividend, V::set(201338881), 40));
}

// V::lanes pixels from their hue, saturation and lightness bytes, alpha
// from the same pixels of alphaFrom. With lum = l << 8 and sat = s << 8 both branches of m2 share one
// quotient: (sat + 65532) x lum = lum x sat + 65532 x lum, so m2 is lum + Q
// below half lightness and lum + sat - Q above, where
// Q = (lum x sat + 32766) div 65532 = ((l x s) << 16 + 32766) div 65532
//   = p + (4p + 32766) div 65532 with p = l x s (since 65536 = 65532 + 4)
//   = p + ((p x 16385 + 2^27) >> 28) for every p up to 255 x 255.
// The grey byte (lum x 255) div 65532 is (l x 255) >> 8 for every l.
template <class V>
inline void mergeLanes(std::uint8_t* dst, const std::uint8_t* alphaFrom, const std::uint8_t* h, const std::uint8_t* s,
                       const std::uint8_t* l)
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
    const I m1 = V::sub(lum, halfSpan);

    I pr = V::add(hue, V::set(21844));
    pr = V::sub(pr, V::bitAnd(V::greater(pr, V::set(65532)), V::set(65532)));
    I pb = selectInt<V>(V::greater(V::set(21844), hue), V::add(hue, V::set(43688)), V::sub(hue, V::set(21844)));
    pb = V::sub(pb, V::bitAnd(V::greater(pb, V::set(65532)), V::set(65532)));

    const I grey = V::equal(sv, V::set(0));
    const I greyByte = V::shiftRight(V::sub(V::shiftLeft(lv, 8), lv), 8);
    const I red = selectInt<V>(grey, greyByte, channelByteLanes<V>(hueChannelLanes<V>(m1, halfSpan, pr)));
    const I green = selectInt<V>(grey, greyByte, channelByteLanes<V>(hueChannelLanes<V>(m1, halfSpan, hue)));
    const I blue = selectInt<V>(grey, greyByte, channelByteLanes<V>(hueChannelLanes<V>(m1, halfSpan, pb)));

    const I alpha = V::bitAnd(V::loadPixels(alphaFrom), V::set(static_cast<int>(0xFF000000u)));
    V::storePixels(dst, V::bitOr(V::bitOr(alpha, blue), V::bitOr(V::shiftLeft(green, 8), V::shiftLeft(red, 16))));
}

} // namespace OrxImageUtility::hls_lanes
