// Kaleidoscope's four-lane source position, written once for any lane
// width: Lanes4 (SSE2) in kaleidoscope.cpp, eight lanes in
// kaleidoscopeAvx2.cpp, each lane with the bits of the four-lane form.
#pragma once

#include <cstdint>

#include "effects/filters/kaleidoscope.h"
#include "imageutil/simd_math.h"

namespace dspfx::fx::kaleidoscope {

#if defined(__SSE2__)

constexpr float kTwoPiF = static_cast<float>(2.0 * 3.141592653589793);

// The source positions (before wrapping) of the pixels x .. x + lanes - 1 of
// row y, as vectors or into the arrays sx and sy: single precision throughout, 2 pi added once to a
// negative turn, the sector index rounded down.
template <class V>
inline void sourceVectors(const Pattern& pattern, std::int32_t x, std::int32_t y, typename V::F& sx,
                          typename V::F& sy)
{
    using F = typename V::F;
    using I = typename V::I;
    using OrxImageUtility::simd_detail::SelectLanes;
    const I dxi = V::sub(V::ramp(x), V::set(pattern.centreX));
    const I dyi = V::set(y - pattern.centreY);
    // dx^2 + dy^2 exactly in integers: both fit 16 bits.
    const I d2 = V::sumOfSquares16(dxi, dyi);
    const F r = V::sqrt(V::convert(d2));
    const F t = OrxImageUtility::simd_detail::Atan2Lanes<V>(V::convert(dyi), V::convert(dxi));

    F turn = V::sub(t, V::set(pattern.angle));
    turn = V::add(turn, V::bitAnd(V::less(turn, V::zero()), V::set(kTwoPiF)));
    const F w = V::set(pattern.sectorWidth);
    // The sector index rounded down (truncation corrected for negative quotients).
    const F quotient = V::div(turn, w);
    I sector = V::truncate(quotient);
    const F above = V::greater(V::convert(sector), quotient);
    sector = V::add(sector, V::asInt(above)); // minus one where truncation rounded up
    const F within = V::sub(turn, V::mul(V::convert(sector), w));
    const F odd = V::asFloat(V::equal(V::bitAnd(sector, V::set(1)), V::set(1)));
    const F phi = SelectLanes<V>(odd, V::sub(w, within), within);
    F sine, cosine;
    OrxImageUtility::simd_detail::SinCosLanes<V>(phi, &sine, &cosine);

    const F ox = V::set(static_cast<float>(pattern.apexX));
    const F oy = V::set(static_cast<float>(pattern.apexY));
    const F centre = V::asFloat(V::equal(d2, V::set(0)));
    sx = SelectLanes<V>(centre, ox, V::add(ox, V::mul(r, cosine)));
    sy = SelectLanes<V>(centre, oy, V::add(oy, V::mul(r, sine)));
}

template <class V>
inline void sourceLanes(const Pattern& pattern, std::int32_t x, std::int32_t y, float* sx, float* sy)
{
    typename V::F u, v;
    sourceVectors<V>(pattern, x, y, u, v);
    V::store(sx, u);
    V::store(sy, v);
}

#endif

// The eight-lane form of sourceLanes, for pixels x .. x + 7 (built for
// 256-bit vectors; call only when the CPU has AVX2). False, with nothing
// written, in builds without it.
bool eightLaneSources(const Pattern& pattern, std::int32_t x, std::int32_t y, float* sx, float* sy);

// The wrapped 16.16 positions of the `count` pixels from column x on in row
// y, with the bits of fourLanePositions, eight lanes at a time (call only
// when the CPU has AVX2). False where some position took more than two
// steps of the wrap, or its product overflowed: then the caller computes
// the run again in the four-lane form. False, with nothing done, in builds
// without it.
bool eightLanePositions(const Pattern& pattern, std::int32_t x, std::int32_t y, std::int32_t count, std::int32_t* u,
                        std::int32_t* v);

} // namespace dspfx::fx::kaleidoscope
