// Frames as the tool moves them: a picture (BGRA bytes, as read from and
// written to PNG files), the raw layouts of video streams, the studio-range
// colour conversion between BGRA and V,U,Y,A, and the module's formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/processing_level.h"

namespace dspfx::media {

struct Size {
    int width = 0;
    int height = 0;
};

std::string formatSize(int width, int height);

// A picture in the module's ARGB byte order (B, G, R, A per pixel).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    bool hasAlpha = false; // the file carried alpha (or transparency)
    int bitDepth = 8;      // 16 for 16-bit files, else 8

    std::size_t bytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
};

// Raw frame layouts of video streams.
enum class PixelLayout {
    Bgra,     // packed B, G, R, A: the module's ARGB order
    Vuya,     // packed V, U, Y, A: the module's AYUV order
    Yuva444p, // four planes Y, U, V, A of width x height bytes each
};

PixelLayout parsePixelLayout(const std::string& text);
const char* pixelLayoutName(PixelLayout layout);
// The module format a layout maps to without colour conversion.
std::uint32_t nativeFormat(PixelLayout layout);

// The same formulas as the module's conversion (base/colour_matrix.h):
// BT.601 studio range in 12-bit fixed point; alpha is copied.
void bgraToVuya(const std::uint8_t* bgra, std::uint8_t* vuya, std::size_t pixels);
void vuyaToBgra(const std::uint8_t* vuya, std::uint8_t* bgra, std::size_t pixels);

// A raw frame in the given layout into a packed frame of the module format
// (kDspFormatARGB or kDspFormatAYUV), and back.
void layoutToFormat(PixelLayout layout, const std::uint8_t* raw, std::uint32_t format, std::uint8_t* packed,
                    std::size_t pixels);
void formatToLayout(std::uint32_t format, const std::uint8_t* packed, PixelLayout layout, std::uint8_t* raw,
                    std::size_t pixels);

// How a stored frame becomes the one a viewer sees: the eight ways a
// display matrix can map the axes onto themselves (quarter turns and
// mirror images). Displayed pixel (x, y) of a displayed frame W' x H' is
// stored pixel (u, v) with u = flipX ? W'-1-x : x, v = flipY ? H'-1-y : y,
// read with the axes swapped, (v, u), when transpose is set.
struct Orientation {
    bool transpose = false;
    bool flipX = false;
    bool flipY = false;

    bool identity() const { return !transpose && !flipX && !flipY; }
    bool operator==(const Orientation& other) const
    {
        return transpose == other.transpose && flipX == other.flipX && flipY == other.flipY;
    }
};

// The orientation of a display matrix (nine 32-bit entries, a b u / c d v /
// x y w, where a stored point (p, q) is shown at (a p + c q, b p + d q) with
// y down, as libavutil defines it); none when the matrix turns by an angle
// more than a degree away from a quarter turn, or is degenerate.
std::optional<Orientation> orientationOfDisplayMatrix(const std::int32_t* matrix);

// The size a stored width x height is displayed at.
Size orientedSize(int width, int height, const Orientation& orientation);

// A packed 32-bit frame of width x height stored pixels into its displayed
// form (orientedSize); the two buffers do not overlap.
void orientFrame(const std::uint8_t* stored, int width, int height, const Orientation& orientation,
                 std::uint8_t* displayed);

// The colour matrix of 8-bit Y'CbCr in 12-bit fixed point: luma scale
// and offset, and the chroma terms of R, G and B.
struct YuvMatrix {
    std::int32_t luma = 4096;
    std::int32_t lumaOffset = 0;
    std::int32_t rv = 0, gu = 0, gv = 0, bu = 0;
};
// kr, kb: the luma weights of red and blue (0.2126 and 0.0722 for BT.709);
// fullRange: Y and C span 0-255, else 16-235 and 16-240.
YuvMatrix yuvMatrix(double kr, double kb, bool fullRange);

// 4:2:0 planes to BGRA (alpha 255), rows [rowBegin, rowEnd) of a
// width x height picture. Chroma samples sit beside the even columns and
// halfway between two rows (the H.264 and MPEG-2 siting); they are
// interpolated linearly in both directions (weights 3/4 and 1/4 between
// rows, 1/2 and 1/2 between columns), the edges repeating, and the colour
// computed from the interpolated value in fixed point, rounded once.
struct Yuv420Planes {
    const std::uint8_t* y;
    const std::uint8_t* u;
    const std::uint8_t* v;
    std::ptrdiff_t yStride, uStride, vStride;
};
void yuv420ToBgra(const Yuv420Planes& planes, int width, int height, const YuvMatrix& matrix, std::uint8_t* bgra,
                  std::ptrdiff_t stride, int rowBegin, int rowEnd);
// The conversion's form at a processor level (yuv420ToBgra takes the form
// of the level the host reads and DSPFX_CPU caps, once): every form gives
// the same bytes.
using Yuv420ToBgraFn = void (*)(const Yuv420Planes& planes, int width, int height, const YuvMatrix& matrix,
                                std::uint8_t* bgra, std::ptrdiff_t stride, int rowBegin, int rowEnd);
Yuv420ToBgraFn yuv420ToBgraForm(platform::CpuLevel level);

// Whether every alpha byte of a BGRA frame is 255.
bool opaque(const std::vector<std::uint8_t>& bgra);

} // namespace dspfx::media
