// What the four transitions share: their private block (the two inputs and
// the output), the opening of their Process and the views of their frames.
#pragma once

#include <cstring>
#include <vector>

#include "imageutil/image.h"
#include "imageutil/tile_grid.h"
#include "module/abi.h"
#include "module/instance.h"

namespace dspfx {

// The private block of a transition: input A (SetInput index 0), input B
// (any other index) and the output, stored by Process from pBuffer.
struct TransitionBlock {
    void* inputA;
    void* inputB;
    void* output;
};
static_assert(sizeof(TransitionBlock) == 24, "a transition's private block is 24 bytes");

// Stores the output pointer and checks the call: 0x80004005 for a missing
// instance, private block or buffer, 0x80070057 for a frame size the module
// does not render or a frame outside system memory (the only surface the
// transitions declare); 0 when the frame can be drawn. Buffers are not
// touched.
inline DspHResult beginTransition(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    TransitionBlock& block = privateBlock<TransitionBlock>(instance);
    block.output = instance->pBuffer;
    if (!block.inputA || !block.inputB || !block.output)
        return kDspFail;
    if (!validGeometry(instance) || !isSystemSurface(instance->nSurfaceType))
        return kDspInvalidArg;
    return kDspOk;
}

// The two inputs (read-only) and the output of a transition as views of
// nWidth x nHeight pixels, pitch 4 x nWidth (nothing is allocated or written
// here).
struct TransitionImages {
    explicit TransitionImages(DspInstance* instance)
        : TransitionImages(instance, privateBlock<TransitionBlock>(instance))
    {
    }
    OrxImageUtility::CReadOnlyARGB a;
    OrxImageUtility::CReadOnlyARGB b;
    OrxImageUtility::CImageARGB out;

private:
    TransitionImages(const DspInstance* instance, const TransitionBlock& block)
        : a(block.inputA, instance->nWidth, instance->nHeight, 4 * instance->nWidth),
          b(block.inputB, instance->nWidth, instance->nHeight, 4 * instance->nWidth),
          out(block.output, instance->nWidth, instance->nHeight, 4 * instance->nWidth)
    {
    }
};

// Where a tile transition puts a tile of input B.
struct TilePosition {
    std::int32_t x;
    std::int32_t y;
};

// The frame of the tile transitions at the given progress: the output starts
// as input A and, unless the progress is 0, every tile of input B's grid is
// moved, in raster order, to place(grid, n, x0, y0) (tile n from 1, its
// origin (x0, y0)).
template <class Place>
void moveTilesOver(DspInstance* instance, float progress, Place&& place)
{
    TransitionImages images(instance);
    const RowBands bands = copyBoundBands(instance);
    if (progress == 0.0f) {
        images.out.CopyFrom(images.a, bands);
        return;
    }
    const OrxImageUtility::TileGrid grid = OrxImageUtility::MakeTileGrid(instance->nWidth, instance->nHeight);
    const TransitionBlock& block = privateBlock<TransitionBlock>(instance);
    const std::size_t frameBytes =
        4 * static_cast<std::size_t>(instance->nWidth) * static_cast<std::size_t>(instance->nHeight);
    if (buffersOverlap(block.output, frameBytes, block.inputB, frameBytes) ||
        (block.output != block.inputA && buffersOverlap(block.output, frameBytes, block.inputA, frameBytes))) {
        // An output over an input: A is copied whole first, then the tiles
        // are moved one after the other, each reading what the ones before
        // left.
        images.out.CopyFrom(images.a, bands);
        for (std::int32_t n = 1; n <= grid.count(); ++n) {
            const std::int32_t x0 = grid.originX(n);
            const std::int32_t y0 = grid.originY(n);
            const TilePosition to = place(grid, n, x0, y0);
            OrxImageUtility::MoveTile(images.out, images.b, grid, x0, y0, to.x, to.y);
        }
        return;
    }
    std::vector<TilePosition> places(static_cast<std::size_t>(grid.count()));
    for (std::int32_t n = 1; n <= grid.count(); ++n)
        places[static_cast<std::size_t>(n - 1)] = place(grid, n, grid.originX(n), grid.originY(n));
    // Each band copies its lines of A, then moves every tile's part on
    // them, in order.
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(instance->nWidth);
    bands.run(instance->nHeight, [&](int first, int end) {
        if (first >= end)
            return;
        if (block.output != block.inputA)
            std::memcpy(images.out.GetPixelPtr(0, first), images.a->GetPixelPtr(0, first),
                        rowBytes * static_cast<std::size_t>(end - first));
        for (std::int32_t n = 1; n <= grid.count(); ++n) {
            const TilePosition& at = places[static_cast<std::size_t>(n - 1)];
            OrxImageUtility::MoveTile(images.out, images.b, grid, grid.originX(n), grid.originY(n), at.x, at.y, first,
                                      end);
        }
    });
}

} // namespace dspfx
