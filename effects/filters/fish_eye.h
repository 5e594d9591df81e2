// FishEye's own pieces beside its callbacks (its definition): the
// parameters, the source-position tables and the row renderer, visible to
// its tests.
#pragma once

#include <cstdint>

#include "imageutil/image.h"
#include "module/instance.h"

namespace dspfx::fx::fishEye {

struct Params {
    float degree;        // bend strength k
    float size;          // disc radius as a multiple of half the shorter side, S
    bool inverse;        // pinch instead of bulge
    PointParam position; // disc centre as fractions of width and height
};

// Each value at its packed offset when its declared size is the expected
// one (4 bytes, the position 8), else 0.
Params readParams(const DspInstance* instance);

// Fills the two tables of width x height entries, row by row, with the 16.16
// source position of every pixel inside the float disc of radius R; the
// entries outside it are 0.
void buildSourceTables(const Params& params, std::int32_t width, std::int32_t height, std::int32_t* sourceX,
                       std::int32_t* sourceY);
// The same for rows first .. end - 1 alone (whole tables, indexed as above).
void buildSourceTableRows(const Params& params, std::int32_t width, std::int32_t height, std::int32_t first,
                          std::int32_t end, std::int32_t* sourceX, std::int32_t* sourceY);

// The integer disc test: (x - cx)^2 + (y - cy)^2 <= Ri^2.
struct Disc {
    std::int32_t centreX;
    std::int32_t centreY;
    std::uint64_t radiusSquared;
};
Disc discOf(const Params& params, std::int32_t width, std::int32_t height);

// Rows first .. end - 1 of the working output: inside the disc the bilinear
// sample of the working input at the table's position (the input's level
// chooses the sampler's form), outside it the input pixel.
void renderRows(const Disc& disc, const std::int32_t* sourceX, const std::int32_t* sourceY,
                const OrxImageUtility::CImage32& input, OrxImageUtility::CImage32& output, std::int32_t first,
                std::int32_t end);

} // namespace dspfx::fx::fishEye
