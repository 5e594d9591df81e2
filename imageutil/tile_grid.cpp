#include "imageutil/tile_grid.h"

#include <algorithm>
#include <cstring>

namespace OrxImageUtility {

TileGrid MakeTileGrid(std::int32_t width, std::int32_t height)
{
    TileGrid grid{};
    grid.frameWidth = width;
    grid.frameHeight = height;
    // At least 2, so widths under 24 still give a nonzero divisor.
    const std::int32_t side = std::max(width / 12, 2);
    // A remainder under half a side, zero included, adds one pixel: width 1920 gives side 160,
    // remainder 0, tile 161 and 12 columns.
    grid.tileWidth = width % side < side / 2 ? side + 1 : side;
    grid.tileHeight = height % side < side / 2 ? side + 1 : side;
    grid.columns = (width + grid.tileWidth - 1) / grid.tileWidth;
    grid.rows = (height + grid.tileHeight - 1) / grid.tileHeight;
    return grid;
}

void MoveTile(CImage32& destination, const CImage32& source, const TileGrid& grid, std::int32_t x0, std::int32_t y0,
              std::int32_t x, std::int32_t y)
{
    MoveTile(destination, source, grid, x0, y0, x, y, 0, grid.frameHeight);
}

void MoveTile(CImage32& destination, const CImage32& source, const TileGrid& grid, std::int32_t x0, std::int32_t y0,
              std::int32_t x, std::int32_t y, std::int32_t firstLine, std::int32_t endLine)
{
    // The offsets i, j of the tile whose source and target both lie inside.
    const std::int64_t dx = static_cast<std::int64_t>(x) - x0;
    const std::int64_t dy = static_cast<std::int64_t>(y) - y0;
    const std::int64_t w = grid.frameWidth;
    const std::int64_t h = grid.frameHeight;
    // The tile, source frame and target frame each bound i: x0 = 0 with x = -10 starts it at 10.
    const std::int64_t iBegin = std::max<std::int64_t>({0, -x0, -(x0 + dx)});
    const std::int64_t iEnd = std::min<std::int64_t>({grid.tileWidth, w - x0, w - x0 - dx});
    // firstLine stands in for the target's top edge, so it must be 0 or more.
    const std::int64_t jBegin = std::max<std::int64_t>({0, -y0, firstLine - (y0 + dy)});
    const std::int64_t jEnd =
        std::min<std::int64_t>({grid.tileHeight, h - y0, std::min<std::int64_t>(h, endLine) - y0 - dy});
    // Must precede the size_t cast, which would turn a negative extent into a huge byte count.
    if (iBegin >= iEnd || jBegin >= jEnd)
        return;
    const std::size_t bytes = static_cast<std::size_t>(iEnd - iBegin) * 4;
    for (std::int64_t j = jBegin; j < jEnd; ++j) {
        const std::uint8_t* from =
            source.GetPixelPtr(static_cast<std::int32_t>(x0 + iBegin), static_cast<std::int32_t>(y0 + j));
        std::uint8_t* to = destination.GetPixelPtr(static_cast<std::int32_t>(x0 + dx + iBegin),
                                                   static_cast<std::int32_t>(y0 + dy + j));
        std::memmove(to, from, bytes);
    }
}

} // namespace OrxImageUtility
