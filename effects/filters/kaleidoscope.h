// Kaleidoscope's own pieces beside its callbacks (its definition): the
// parameters, the pattern derived from them, the two forms of the source
// position computation and the row renderer, visible to its tests.
#pragma once

#include <cstdint>

#include "imageutil/image.h"
#include "module/instance.h"

namespace dspfx::fx::kaleidoscope {

struct Params {
    float angle;           // turn of the pattern A, degrees
    std::int32_t segments; // mirror pairs N
    float xOffset;         // wedge apex x as a fraction of the working width
    float yOffset;         // wedge apex y as a fraction of the height
};

// Each value at its packed offset when its declared size is 4, else the
// catalogue default (0, 6, 0, 0).
Params readParams(const DspInstance* instance);

// The values derived once per frame for a working frame of width x height.
struct Pattern {
    float angle;          // a, radians
    float sectorWidth;    // w = pi / N, rounded to single precision
    std::int32_t centreX; // output centre
    std::int32_t centreY;
    std::int32_t apexX; // wedge apex (ox, oy)
    std::int32_t apexY;
    std::int32_t wrapX; // MX = width x 65536
    std::int32_t wrapY; // MY = height x 65536
};
Pattern patternOf(const Params& params, std::int32_t width, std::int32_t height);

// A 16.16 source position inside the frame (wrapped by MX and MY).
struct SourcePosition {
    std::int32_t u;
    std::int32_t v;
};

// The source positions of the `count` pixels from column x on in row y. The
// reference form computes the angle in double precision from t' on; the
// four-lane form works in single precision throughout (2 pi added once to a
// negative t', the sector index rounded down) and agrees with the reference
// up to single-precision rounding.
using RowPositions = void (*)(const Pattern& pattern, std::int32_t x, std::int32_t y, std::int32_t count,
                              SourcePosition* positions);
void referencePositions(const Pattern& pattern, std::int32_t x, std::int32_t y, std::int32_t count,
                        SourcePosition* positions);
void fourLanePositions(const Pattern& pattern, std::int32_t x, std::int32_t y, std::int32_t count,
                       SourcePosition* positions);
// The form a processing level selects: 3 or more the four-lane form.
RowPositions positionsForLevel(std::int32_t level);

// Rows first .. end - 1 of the output, each pixel the bilinear sample of the
// input at its source position (the input's level chooses the sampler).
void renderRows(const Pattern& pattern, RowPositions positions, const OrxImageUtility::CImage32& input,
                OrxImageUtility::CImage32& output, std::int32_t first, std::int32_t end);

// The rows in mirror pairs around the centre row cy: pair p holds the rows
// cy + p and cy - p of the frame, pair 0 the centre row alone.
std::int32_t rowPairCount(const Pattern& pattern, std::int32_t height);
// Pairs first .. end - 1, each row as renderRows renders it (the four-lane
// form computes the part the two rows share once).
void renderRowPairs(const Pattern& pattern, RowPositions positions, const OrxImageUtility::CImage32& input,
                    OrxImageUtility::CImage32& output, std::int32_t first, std::int32_t end);

} // namespace dspfx::fx::kaleidoscope
