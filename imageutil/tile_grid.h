// The square-tile grid of the tile transitions: tiles of about a twelfth of
// the frame width, one pixel wider or taller where that leaves a smaller
// remainder, numbered 1, 2, 3, ... in raster order; the last column and row
// overhang the frame and are clipped.
#pragma once

#include <cstdint>

#include "imageutil/image.h"

namespace OrxImageUtility {

struct TileGrid {
    std::int32_t frameWidth;
    std::int32_t frameHeight;
    std::int32_t tileWidth;
    std::int32_t tileHeight;
    std::int32_t columns;
    std::int32_t rows;

    std::int32_t count() const { return columns * rows; }
    // Origin of tile n (1 to count()).
    std::int32_t originX(std::int32_t n) const { return ((n - 1) % columns) * tileWidth; }
    std::int32_t originY(std::int32_t n) const { return ((n - 1) / columns) * tileHeight; }
};

// The grid of a frame of width x height pixels (both at least 1).
TileGrid MakeTileGrid(std::int32_t width, std::int32_t height);

// Copies the tile with origin (x0, y0) of the source to (x, y) in the
// destination, pixel by whole pixel, where both the source pixel and its
// target lie inside their frames. Both images have the grid's frame size.
void MoveTile(CImage32& destination, const CImage32& source, const TileGrid& grid, std::int32_t x0, std::int32_t y0,
              std::int32_t x, std::int32_t y);
// The same for the target lines firstLine .. endLine - 1 only.
void MoveTile(CImage32& destination, const CImage32& source, const TileGrid& grid, std::int32_t x0, std::int32_t y0,
              std::int32_t x, std::int32_t y, std::int32_t firstLine, std::int32_t endLine);

} // namespace OrxImageUtility
