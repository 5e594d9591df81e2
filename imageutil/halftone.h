// The halftone screen that Halftone and HalftoneColor draw: circular dots on
// a plain background, one per cell of a staggered grid, each the larger the
// darker its cell. Dots are drawn on a canvas of twice the resolution and
// reduced, so their edges are smooth; where dots overlap, the one that
// differs more from the background wins.
//
// Pixels are 32-bit values, byte 0 in bits 0 to 7: B, G, R, A for ARGB
// frames and V, U, Y, A for AYUV frames, which are screened on their own
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "pool/row_bands.h"

namespace OrxImageUtility {

// The divisor of Intensity in the radius: the catalogue maximum of the
// Intensity parameter of both effects.
constexpr float kHalftoneIntensityMaximum = 20.0f;

struct HalftoneScreen {
    float cellSize = 5.0f;          // c = max(5, W x SpotSize)
    std::int32_t cellInt = 5;       // ci = trunc(c)
    std::int32_t step = 3;          // grid step S = ceil(c / 2)
    float gain = 0.0f;              // Intensity / its catalogue maximum
    std::int32_t radiusLimit = 1;   // dots beyond this radius cover the whole frame alike
    bool ayuv = false;              // lightness is byte 2 (Y) instead of (max + min) >> 1
    bool averagedReduction = false; // the level-3 form of DrawDot
    // Fixed dot colour (Halftone), or each cell's own average colour on the
    // background (HalftoneColor).
    bool cellColours = false;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    bool swap = false; // L(foreground) < L(background)
};

// The grid of a W x H frame. The cell size is kept within 2^20 pixels and
// the radius limit is derived from the frame (see DrawDot).
HalftoneScreen MakeHalftoneScreen(std::int32_t width, std::int32_t height, float spotSize, float gain);

// Lightness as the screen compares it: byte 2 for AYUV pixels, else
// (max + min) >> 1 of bytes 0 to 2.
std::uint8_t HalftoneLightness(std::uint32_t pixel, bool ayuv);

// The dot radius of a cell of average lightness a:
// trunc(((gain x c) x (255 - a)) / 255) in single precision; a negative or
// undefined product counts as 0, one beyond the screen's radius limit as the
// limit.
std::int32_t HalftoneRadius(const HalftoneScreen& screen, std::int32_t averageLightness);

// Draws one dot for the cell at (x, y) and composites it over the image:
// a disc of radius r (1 when radius is 0) on a (2r + 2)-square canvas of bg,
// reduced 2 x 2 to an (r + 1)-square patch (the scalar form averages the four
// bytes, the averaged form takes rounded-up averages of the two columns'
// rounded-up averages; byte 3 is bg's), placed at offset
// o = ((ci div 2) - r) div 2. A patch pixel p replaces the image pixel d
// exactly when (L(p) < L(d)) equals swap. Only image columns in
// [clipLeft, clipRight) are touched. A radius of 2 (W + H + S + ci div 2) + 6
// or more covers every pixel the patch can reach with the whole disc, so
// larger radii draw exactly the same; allocates one line table of the disc.
void DrawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, std::int32_t clipLeft = 0,
             std::int32_t clipRight = std::numeric_limits<std::int32_t>::max());

// Fills the output with the screen's background (the whole 32-bit value),
// then draws every cell of the screen over it: columns x = 0, S, 2S, ...
// left to right, cells top to bottom, even columns starting half a step
// above the frame. The output's lines are split over the bands, each band
// drawing the parts of the dots that land on its lines in that order, so
// every band split gives the one-band output. Dots that can cover the whole
// frame are painted lazily, on one task or (with two or more threads) on
// two tasks splitting the columns. Throws std::bad_alloc before the output
// is touched, never after.
void DrawHalftone(const CImageARGB& input, CImageARGB& output, const HalftoneScreen& screen,
                  const dspfx::RowBands& bands);

namespace halftone_rows {

// One cell's sums over its block of the input.
struct CellSums {
    std::uint64_t lightness = 0;
    std::uint64_t bytes[3] = {0, 0, 0};
    std::uint32_t count = 0;
};

// The forms of the screen's runs, by the CPU's forms (the scalar entries,
// and SSE2's): one patch pixel p composited over count image pixels (where
// p's lightness compared below the pixel's equals swap), and the lightness
// of a block's pixels (width per line, lines lines pitch bytes apart) added
// to the sums, with bytes their bytes 0 to 2 too. The screen takes the
// table's entries with the averaged reduction, the scalar ones without it.
struct HalftoneRowForms {
    void (*compositeRun)(std::uint8_t* row, std::int64_t count, std::uint32_t p, std::uint8_t lightness, bool swap,
                         bool ayuv);
    void (*sumBlock)(const std::uint8_t* block, std::ptrdiff_t pitch, std::int32_t width, std::int32_t lines, bool ayuv,
                     bool bytes, CellSums& sums);
};
void InitHalftoneRowForms(HalftoneRowForms& forms, const CpuForms& cpu);
inline const HalftoneRowForms& HalftoneRowFormsInUse()
{
    return CpuFormsTable<HalftoneRowForms, InitHalftoneRowForms>();
}

} // namespace halftone_rows

} // namespace OrxImageUtility
