// Kaleidoscope's four-lane source position, written once for any lane
// width: Lanes4 (SSE2) in kaleidoscope.cpp, eight lanes in
// kaleidoscope_avx2.cpp, sixteen in kaleidoscope_avx512.cpp, each lane with
// the bits of the four-lane form.
#pragma once

#include <cstdint>

#include "effects/filters/kaleidoscope.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/simd_math.h"

namespace dspfx::fx::kaleidoscope {

// The wrapped positions of a chunk of distances m0 .. m0 + count - 1 (count
// at most kMirrorChunk) from the centre column, in the rows cy + dy (row 0)
// and cy - dy (row 1): the columns cx + m (side 0, at index m - m0) and
// cx - m (side 1, at index kMirrorChunk - 1 - (m - m0), so that the columns
// ascend). A pixel and its mirror images across the centre row and column
// share their distance and first-quadrant arctangent.
constexpr std::int32_t kMirrorChunk = 64;
struct MirroredChunk {
    std::int32_t* u[2][2]; // [row][side]
    std::int32_t* v[2][2];
};

#if defined(__SSE2__)

constexpr float kTwoPiF = static_cast<float>(2.0 * 3.141592653589793);

// What the source positions of the pixels x .. x + lanes - 1 in the rows
// cy + dy and cy - dy share: dx, the distance r and the arctangent of |dy|
// and |dx| (their signs only turn it afterwards).
template <class V>
struct PolarLanes {
    typename V::I dx;
    typename V::I d2; // dx^2 + dy^2
    typename V::F r;
    typename V::F firstQuadrant;
};

template <class V>
inline PolarLanes<V> polarLanes(const Pattern& pattern, std::int32_t x, std::int32_t dy)
{
    using I = typename V::I;
    const I dxi = V::sub(V::ramp(x), V::set(pattern.centreX));
    const I dyi = V::set(dy);
    // dx^2 + dy^2 exactly in integers: both fit 16 bits.
    const I d2 = V::sumOfSquares16(dxi, dyi);
    const typename V::F signBit = V::set(-0.0f);
    return PolarLanes<V>{dxi, d2, V::sqrt(V::convert(d2)),
                         OrxImageUtility::simd_detail::Atan2FirstQuadrantLanes<V>(
                             V::bitAndNot(signBit, V::convert(dyi)), V::bitAndNot(signBit, V::convert(dxi)))};
}

// The source positions (before wrapping) of the pixels x .. x + lanes - 1 of
// the row cy + dy, from their shared part: single precision throughout, 2 pi
// added once to a negative turn, the sector index rounded down.
template <class V>
inline void sourcesFromPolar(const Pattern& pattern, const PolarLanes<V>& polar, std::int32_t dy, typename V::F& sx,
                             typename V::F& sy)
{
    using F = typename V::F;
    using I = typename V::I;
    using OrxImageUtility::simd_detail::SelectLanes;
    const F t = OrxImageUtility::simd_detail::Atan2FromFirstQuadrantLanes<V>(
        polar.firstQuadrant, V::convert(V::set(dy)), V::convert(polar.dx));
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
    const F centre = V::asFloat(V::equal(polar.d2, V::set(0)));
    sx = SelectLanes<V>(centre, ox, V::add(ox, V::mul(polar.r, cosine)));
    sy = SelectLanes<V>(centre, oy, V::add(oy, V::mul(polar.r, sine)));
}

// The source positions (before wrapping) of the pixels x .. x + lanes - 1 of
// row y, as vectors or into the arrays sx and sy.
template <class V>
inline void sourceVectors(const Pattern& pattern, std::int32_t x, std::int32_t y, typename V::F& sx, typename V::F& sy)
{
    sourcesFromPolar<V>(pattern, polarLanes<V>(pattern, x, y - pattern.centreY), y - pattern.centreY, sx, sy);
}

// The chunk's positions for the rows (row 1 only with mirroredRow) and sides
// (side 1 only with leftSide) asked for, `V::kLanes` distances at a time;
// store(sx, sy, used, u, v, reversed) wraps and stores the first `used`
// lanes from u and v on (reversed: the lanes backwards, ending before u and
// v) and answers whether every one wrapped in vector form. Bit 2 row + side
// of the answer is set where one did not.
template <class V, class Store>
inline unsigned mirroredPositionsLanes(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                       bool mirroredRow, bool leftSide, const MirroredChunk& out, Store store)
{
    unsigned incomplete = 0;
    for (std::int32_t i = 0; i < count; i += V::kLanes) {
        PolarLanes<V> polar[2];
        polar[0] = polarLanes<V>(pattern, pattern.centreX + m0 + i, dy);
        polar[1] = polar[0];
        polar[1].dx = V::sub(V::set(0), polar[0].dx);
        for (int row = 0; row < (mirroredRow ? 2 : 1); ++row)
            for (int side = 0; side < (leftSide ? 2 : 1); ++side) {
                typename V::F sx, sy;
                sourcesFromPolar<V>(pattern, polar[side], row ? -dy : dy, sx, sy);
                const std::int32_t at = side ? kMirrorChunk - i : i;
                if (!store(sx, sy, count - i, out.u[row][side] + at, out.v[row][side] + at, side == 1))
                    incomplete |= 1u << (2 * row + side);
            }
    }
    return incomplete;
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

// mirroredPositionsLanes on eight lanes (call only when the CPU has AVX2)
// and on sixteen (only with AVX-512 F, BW, DQ and VL): the bits of
// fourLanePositions for every position, where a bit of the answer is set
// the caller computes that row and side again in the four-lane form (a
// position took more than two steps of the wrap, or its product
// overflowed). Builds without a form answer 15.
unsigned eightLaneMirroredPositions(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                    bool mirroredRow, bool leftSide, const MirroredChunk& out);
unsigned sixteenLaneMirroredPositions(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                      bool mirroredRow, bool leftSide, const MirroredChunk& out);

// The forms of the four-lane positions, by the CPU's forms. The scalar
// entries are the four-lane form itself: eight pixels as two four-lane
// groups (false in builds without SSE2: the caller takes its own four-lane
// groups), and a mirrored chunk answering every row and side incomplete
// (the caller computes them all in the four-lane form, so renderRows goes
// pixel by pixel where the table holds it). The AVX2 entries are the eight
// lanes, the AVX-512 mirrored entry sixteen.
struct PositionForms {
    bool (*eightSources)(const Pattern& pattern, std::int32_t x, std::int32_t y, float* sx, float* sy);
    unsigned (*mirroredPositions)(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                  bool mirroredRow, bool leftSide, const MirroredChunk& out);
};
bool fourLaneEightSources(const Pattern& pattern, std::int32_t x, std::int32_t y, float* sx, float* sy);
unsigned fourLaneMirroredPositions(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                   bool mirroredRow, bool leftSide, const MirroredChunk& out);
void InitPositionForms(PositionForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const PositionForms& PositionFormsInUse()
{
    return OrxImageUtility::CpuFormsTable<PositionForms, InitPositionForms>();
}

} // namespace dspfx::fx::kaleidoscope
