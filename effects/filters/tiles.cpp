// Tiles: the picture cut into a grid of square tiles, each shifted a little
// in its own direction and drawn with a light top and left edge and a dark
// bottom and right edge, so it looks laid out in raised tiles with gaps of
// background colour between them. The shifts follow a fixed sequence of
// angles, so every frame of one size gets the same layout. Non-square pixels
// are worked on in a square working frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "imageutil/resize.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "module/working_image.h"

namespace dspfx::fx::tiles {

namespace {

using namespace OrxImageUtility;

constexpr std::int32_t kMinimumCount = 2;

constexpr float kAngleStep = 2.552544f; // radians from one tile to the next
constexpr float kShiftKeep = 0.99f;     // the shift is 1 - 0.99 of the diagonal
constexpr float kKernelScale = 0.9f;

struct Params {
    std::int32_t count;       // tiles across, n
    std::uint32_t background; // R in bits 0 to 7, G 8 to 15, B 16 to 23
};

// A value whose declared size differs keeps its catalogue default.
constexpr ParamDef<Params> kParams[] = {
    byteParam<&Params::count>("IDS_Vi_Param_TileCount_Name", {2, 15, 7, 7, 7, 7}, ReadRule::SizedOrDefault),
    colourParam<&Params::background>("IDS_Vi_Param_BgColor_Name",
                                     {0x000000, 0x000000, 0x646464, 0x646464, 0x646464, 0x646464},
                                     ReadRule::SizedOrDefault),
};
constexpr auto kParamTable = paramTable(kParams);

// The kernel object comes from Prepare, and again before a GPU call.
using Private = KernelFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// ---- tile geometry ------------------------------------------------------------------

struct TileGeometry {
    std::int32_t tileWidth;
    std::int32_t tileHeight;
    float diagonal;
};

// T = max(2, W' div n); a side gets T + 1 when the frame's remainder on it is
// under half a tile. A count of 0 (below the catalogue's minimum) would
// divide by zero and counts as the minimum, 2.
TileGeometry tileGeometry(std::int32_t workWidth, std::int32_t height, std::int32_t count)
{
    const std::int32_t n = count == 0 ? kMinimumCount : count;
    const std::int32_t tile = std::max(2, workWidth / n);
    const std::int32_t half = tile / 2;
    TileGeometry g;
    g.tileWidth = workWidth % tile < half ? tile + 1 : tile;
    g.tileHeight = height % tile < half ? tile + 1 : tile;
    const std::int64_t squares =
        static_cast<std::int64_t>(workWidth) * workWidth + static_cast<std::int64_t>(height) * height;
    g.diagonal = std::sqrt(static_cast<float>(squares));
    return g;
}

// Where tile k with its corner at (tx, ty) lands: about a hundredth of the
// diagonal away in the direction k x 2.552544.
void tileTarget(std::int32_t k, std::int32_t tx, std::int32_t ty, float diagonal, std::int32_t* dx, std::int32_t* dy)
{
    const float a = static_cast<float>(k) * kAngleStep;
    // The single-precision sine and cosine, correctly rounded from double so
    // every platform's math library lands the tiles alike.
    const auto sn = static_cast<float>(std::sin(static_cast<double>(a)));
    const auto cs = static_cast<float>(std::cos(static_cast<double>(a)));
    const float u = cs * diagonal + static_cast<float>(tx);
    const float v = sn * diagonal + static_cast<float>(ty);
    *dx = TruncToInt32(u + (static_cast<float>(tx) - u) * kShiftKeep);
    *dy = TruncToInt32(v + (static_cast<float>(ty) - v) * kShiftKeep);
}

// ---- drawing the tiles ----------------------------------------------------------------

// Highlight and shadow of one pixel: ARGB moves every colour byte by 50,
// AYUV moves Y by 40 within the studio range; alpha is always the source's.
struct ArgbShade {
    static void highlight(std::uint8_t* p)
    {
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>(std::min(p[c] + 50, 255));
    }
    static void shadow(std::uint8_t* p)
    {
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>(std::max(p[c] - 50, 0));
    }
};
struct AyuvShade {
    static void highlight(std::uint8_t* p) { p[2] = static_cast<std::uint8_t>(std::min(p[2] + 40, 235)); }
    static void shadow(std::uint8_t* p) { p[2] = static_cast<std::uint8_t>(std::max(p[2] - 40, 16)); }
};

// Where one tile lands and which of its pixels stay inside the frame, both
// at the source and at the target: columns i0 .. i1 - 1 and lines j0 .. j1 - 1
// of the tile, the lines limited to the target lines first .. end - 1.
struct TilePlacement {
    std::int32_t tx, ty; // the tile's corner in the source
    std::int32_t dx, dy; // its corner in the target
    std::int64_t i0, i1, j0, j1;
};

// Calls draw(placement) for every tile of I' in order, tiles drawn later
// covering earlier ones; parts that leave the frame are dropped. Only the
// target lines first .. end - 1 are drawn: the tiles still go in their
// order, so each pixel ends as the last tile covering it leaves it,
// whatever the bands.
template <class Draw>
void forEachTile(std::int32_t width, std::int32_t height, const TileGeometry& g, std::int32_t first, std::int32_t end,
                 Draw&& draw)
{
    const std::int32_t tw = g.tileWidth;
    const std::int32_t th = g.tileHeight;
    std::int32_t k = 0;
    for (std::int32_t ty = 0; ty < height; ty += th) {
        for (std::int32_t tx = 0; tx < width; tx += tw) {
            ++k;
            TilePlacement t;
            t.tx = tx;
            t.ty = ty;
            tileTarget(k, tx, ty, g.diagonal, &t.dx, &t.dy);
            // Tile pixels whose source and target both lie in the frame.
            t.i0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(t.dx));
            t.i1 = std::min<std::int64_t>(
                {tw, static_cast<std::int64_t>(width) - tx, static_cast<std::int64_t>(width) - t.dx});
            t.j0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(first) - t.dy);
            t.j1 = std::min<std::int64_t>(
                {th, static_cast<std::int64_t>(height) - ty, static_cast<std::int64_t>(end) - t.dy});
            if (t.i0 < t.i1 && t.j0 < t.j1)
                draw(t);
        }
    }
}

// Pixel by pixel, each read after every earlier write: the form for a target
// that is also the source, where a tile may read what an earlier pixel or
// tile wrote.
template <class Shade>
void drawTilesByPixels(const CImage32& source, CImage32& target, const TileGeometry& g, std::int32_t first,
                       std::int32_t end)
{
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    const std::int32_t tw = g.tileWidth;
    const std::int32_t th = g.tileHeight;
    forEachTile(width, height, g, first, end, [&](const TilePlacement& t) {
        for (std::int64_t j = t.j0; j < t.j1; ++j) {
            const auto sy = static_cast<std::int32_t>(t.ty + j);
            for (std::int64_t i = t.i0; i < t.i1; ++i) {
                const auto sx = static_cast<std::int32_t>(t.tx + i);
                std::uint8_t* p =
                    target.GetPixelPtr(static_cast<std::int32_t>(t.dx + i), static_cast<std::int32_t>(t.dy + j));
                std::memcpy(p, source.GetPixelPtr(sx, sy), 4);
                if (j == 0 || i == 0)
                    Shade::highlight(p);
                else if (j == th - 1 || i == tw - 1 || sx == 0 || sy == 0 || sx == width - 1 || sy == height - 1)
                    Shade::shadow(p);
            }
        }
    });
}

// The same pixels for a target apart from the source, one run per tile
// line: the line is copied whole, then its first pixel (column 0) is
// highlighted and its last column and the frame's last column shaded; the
// first line is highlighted throughout and the last one, and the frame's
// first and last lines, shaded throughout (but for a column-0 highlight).
template <class Shade>
void drawTilesByRuns(const CImage32& source, CImage32& target, const TileGeometry& g, std::int32_t first,
                     std::int32_t end)
{
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    const std::int32_t tw = g.tileWidth;
    const std::int32_t th = g.tileHeight;
    forEachTile(width, height, g, first, end, [&](const TilePlacement& t) {
        const std::size_t runBytes = 4 * static_cast<std::size_t>(t.i1 - t.i0);
        // Tile columns on the tile's last column and on the frame's last
        // column (sx = 0 is only ever column 0, which is highlighted).
        const std::int64_t lastColumn = tw - 1;
        const std::int64_t frameEdge = static_cast<std::int64_t>(width) - 1 - t.tx;
        for (std::int64_t j = t.j0; j < t.j1; ++j) {
            const auto sy = static_cast<std::int32_t>(t.ty + j);
            const std::uint8_t* from = source.GetPixelPtr(static_cast<std::int32_t>(t.tx + t.i0), sy);
            std::uint8_t* to =
                target.GetPixelPtr(static_cast<std::int32_t>(t.dx + t.i0), static_cast<std::int32_t>(t.dy + j));
            std::memcpy(to, from, runBytes);
            std::uint8_t* line = to - 4 * t.i0; // tile column 0 of this line
            if (j == 0) {
                for (std::int64_t i = t.i0; i < t.i1; ++i)
                    Shade::highlight(line + 4 * i);
                continue;
            }
            std::int64_t i = t.i0;
            if (i == 0)
                Shade::highlight(line + 4 * i++);
            if (j == th - 1 || sy == 0 || sy == height - 1) {
                for (; i < t.i1; ++i)
                    Shade::shadow(line + 4 * i);
                continue;
            }
            if (lastColumn >= i && lastColumn < t.i1)
                Shade::shadow(line + 4 * lastColumn);
            if (frameEdge >= i && frameEdge < t.i1 && frameEdge != lastColumn)
                Shade::shadow(line + 4 * frameEdge);
        }
    });
}

// ---- the frame in memory ----------------------------------------------------------------

// The background with alpha 0, one 32-bit value written over every pixel:
// the colour itself on the ARGB path (R into byte 2, G into byte 1, B into
// byte 0), its YUV on the AYUV path (Y, U, V into bytes 2, 1, 0).
std::uint32_t backgroundPixel(const CImageARGB&, std::uint32_t colour)
{
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

std::uint32_t backgroundPixel(const CImageAYUV&, std::uint32_t colour)
{
    const YuvColour yuv = RgbToYuv(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(yuv.y)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(yuv.u)) << 8) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(yuv.v));
}

template <class Image, class Shade>
DspHResult renderInMemory(DspInstance* instance, const Private& block, const Params& params)
{
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const SquareFrame square = squareWorkingFrame(instance);
    // A wild aspect can ask for a working frame of no pixels or of more than
    // the module renders: refused before anything is allocated or drawn.
    if (!validWorkingFrame(square))
        return kDspInvalidArg;
    const CReadOnly<Image> input(block.input, width, height, 4 * width);
    Image output(block.output, width, height, 4 * width);

    // The working images are kept from frame to frame; images that cannot
    // be had end the call with 0x80004005.
    Image workInput;
    Image workOutput;
    if (square.nonSquare) {
        try {
            keptImage(instance, kKeptWorkingInput, square.width, height, 1, workInput);
            keptImage(instance, kKeptWorkingOutput, square.width, height, 1, workOutput);
        } catch (const std::bad_alloc&) {
            return kDspFail;
        }
        Resize(input, workInput, 0, frameBands(instance));
    }
    const Image& source = square.nonSquare ? workInput : input.Get();
    Image& target = square.nonSquare ? workOutput : output;

    const TileGeometry geometry = tileGeometry(target.GetWidth(), height, params.count);
    const std::uint32_t background = backgroundPixel(target, params.background);
    // The background of a band covers lines other bands' tiles read when the
    // output is the input, so such a frame stays on one band.
    const std::size_t frameBytes = 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const bool sameBuffer = !square.nonSquare && buffersOverlap(block.input, frameBytes, block.output, frameBytes);
    const RowBands bands = sameBuffer ? RowBands{} : copyBoundBands(instance);
    const auto fill = [&](std::int32_t first, std::int32_t end) {
        Image lines;
        target.GetSubImage(lines, 0, first, target.GetWidth(), end - first);
        lines.SetLevel(instance->nProcessingLevel);
        lines.FillPixel(background);
    };
    bands.run(height, [&](int first, int end) {
        if (first >= end)
            return;
        if (sameBuffer) {
            fill(first, end);
            drawTilesByPixels<Shade>(source, target, geometry, first, end);
            return;
        }
        // A few lines at a time, so the tiles land on background lines
        // still in the cache.
        constexpr std::int32_t kLines = 32;
        for (std::int32_t from = first; from < end; from += kLines) {
            const std::int32_t to = std::min(end, from + kLines);
            fill(from, to);
            drawTilesByRuns<Shade>(source, target, geometry, from, to);
        }
    });

    if (square.nonSquare)
        Resize(workOutput, output, 0, frameBands(instance));
    return kDspOk;
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    instance->bHostFlag1 = 1;
    privateBlock<Private>(instance).kernels = static_cast<DspGpuKernels*>(instance->pGpuKernels);
    return kDspOk;
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = dspfx::readParams(instance, kParams);
    const std::uint32_t surface = instance->nSurfaceType;

    if (surface == 1 && instance->nPixelFormat == kDspFormatAYUV)
        return guarded([&] { return renderInMemory<CImageAYUV, AyuvShade>(instance, block, params); });

    if (isKernelSurface(surface)) {
        if (!currentKernels(instance, block.kernels))
            return kDspFail;
        const SquareFrame square = squareWorkingFrame(instance);
        const TileGeometry g = tileGeometry(square.width, instance->nHeight, params.count);
        const KernelTrailing t = kernelTrailing(instance);
        block.kernels->Tiles(block.input, block.output, instance->nWidth, instance->nHeight, instance->nAspectWidth,
                             instance->nAspectHeight, g.tileWidth, g.tileHeight, kKernelScale, g.diagonal,
                             params.background | 0xFF000000u, notAyuvFlag(instance), t.value2, t.value1, t.selector1,
                             t.selector2, t.mode);
        return kDspOk;
    }
    return guarded([&] { return renderInMemory<CImageARGB, ArgbShade>(instance, block, params); });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_Tiles", "IDS_DSP_Vi_Tiles_Name", "IDS_DSP_Vi_Tiles_Desc", "qdv", "tarnwolde")
        .surfaces(kKernelOnly)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspCheckOnly, DspSetInputFilter, Process, Prepare, DspCheckOnly)
        .writesEveryByte()
        .alpha(AlphaRule::Restored, "tiles keep the input's alpha; the effect makes the gaps transparent, dspfx "
                                    "gives them the input's alpha, so the background colour shows");

} // namespace dspfx::fx::tiles
