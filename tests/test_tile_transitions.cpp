// Flocking and WindshieldLeft: the shared tile grid, the exact end frames,
// the tiles short of home at the end of WindshieldLeft, and every frame
// against a per-pixel model of the tile moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "imageutil/tile_grid.h"
#include "tests/support/support.h"
#include "tests/support/transition_run.h"

namespace dspfx::test {
namespace {

using OrxImageUtility::MakeTileGrid;
using OrxImageUtility::TileGrid;

TEST(TileGrid, SizesCountsAndOrigins)
{
    struct Case {
        int width, height, tileWidth, tileHeight, columns, rows;
    };
    const Case cases[] = {
        {720, 576, 61, 60, 12, 10}, // S = 60: 720 mod 60 = 0 < 30, 576 mod 60 = 36
        {720, 480, 61, 61, 12, 8},  // 480 mod 60 = 0
        {23, 10, 2, 3, 12, 4},      // S = 2: 23 mod 2 = 1 is not below 1
        {12, 12, 3, 3, 4, 4},       // 12 div 12 = 1, raised to 2
        {1, 1, 2, 2, 1, 1},         {5, 3, 2, 2, 3, 2}, {35, 7, 2, 2, 18, 4}, // S = 2: 35 mod 2 = 1, 7 mod 2 = 1
        {36, 9, 4, 4, 9, 3}, // S = 3: 36 mod 3 = 0 < 1, 9 mod 3 = 0 < 1
    };
    for (const Case& c : cases) {
        const TileGrid grid = MakeTileGrid(c.width, c.height);
        EXPECT_EQ(grid.tileWidth, c.tileWidth) << c.width << " x " << c.height;
        EXPECT_EQ(grid.tileHeight, c.tileHeight) << c.width << " x " << c.height;
        EXPECT_EQ(grid.columns, c.columns) << c.width << " x " << c.height;
        EXPECT_EQ(grid.rows, c.rows) << c.width << " x " << c.height;
        EXPECT_EQ(grid.count(), c.columns * c.rows);
        // The last origins still lie inside the frame.
        EXPECT_LT(grid.originX(grid.count()), c.width);
        EXPECT_LT(grid.originY(grid.count()), c.height);
        EXPECT_GE(grid.originX(grid.count()) + grid.tileWidth, c.width);
        EXPECT_GE(grid.originY(grid.count()) + grid.tileHeight, c.height);
    }
    const TileGrid grid = MakeTileGrid(720, 576);
    EXPECT_EQ(720 - grid.originX(12), 49);  // last column 49 pixels wide
    EXPECT_EQ(576 - grid.originY(120), 36); // last row 36 high
    EXPECT_EQ(grid.originX(13), 0);
    EXPECT_EQ(grid.originY(13), 60);
    EXPECT_EQ(grid.originX(114), 305);
    EXPECT_EQ(grid.originX(120), 671);
    EXPECT_EQ(grid.originY(114), 540);
}

// A per-pixel model of one frame: A, then each tile's pixels written where
// both the source pixel and the target lie inside, in tile order. With the
// output over B, the tiles read the output, each tile line read whole before
// it is written.
std::vector<std::uint8_t> modelFrame(bool flocking, int w, int h, float p, const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b, bool outputOverB = false)
{
    std::vector<std::uint8_t> out = a;
    if (p == 0.0f)
        return out;
    const TileGrid grid = MakeTileGrid(w, h);
    const float distance = std::sqrt(static_cast<float>(w * w + h * h));
    const float base = static_cast<float>(w * h) / static_cast<float>(grid.tileWidth * grid.tileHeight);
    for (int n = 1; n <= grid.count(); ++n) {
        const int x0 = ((n - 1) % grid.columns) * grid.tileWidth;
        const int y0 = ((n - 1) / grid.columns) * grid.tileHeight;
        int x, y;
        if (flocking) {
            const float e = p * (2.0f - p);
            // the single-precision sine and cosine nearest to the true values
            const float turn = static_cast<float>(n) * 2.552544f;
            const float c = static_cast<float>(std::cos(static_cast<long double>(turn)));
            const float s = static_cast<float>(std::sin(static_cast<long double>(turn)));
            const float sx = c * distance + static_cast<float>(x0);
            const float sy = s * distance + static_cast<float>(y0);
            x = static_cast<int>(sx + (static_cast<float>(x0) - sx) * e);
            y = static_cast<int>(sy + (static_cast<float>(y0) - sy) * e);
        } else {
            float q = (p - (static_cast<float>(n) / base) * 0.39999998f) / 0.6f;
            q = q < 0.0f ? 0.0f : std::min(1.0f, q);
            const float e = q * (2.0f - q);
            x = static_cast<int>(static_cast<float>(x0 - w) * e + static_cast<float>(w));
            y = static_cast<int>(e * static_cast<float>(h + y0) - static_cast<float>(h));
        }
        for (int j = 0; j < grid.tileHeight; ++j) {
            // The source line as it is before this tile line is written.
            const int fromY = y0 + j;
            if (fromY >= h)
                break;
            const std::vector<std::uint8_t>& from = outputOverB ? out : b;
            const std::vector<std::uint8_t> line(from.begin() + static_cast<std::ptrdiff_t>(fromY) * w * 4,
                                                 from.begin() + static_cast<std::ptrdiff_t>(fromY + 1) * w * 4);
            for (int i = 0; i < grid.tileWidth; ++i) {
                const int fromX = x0 + i, toX = x + i, toY = y + j;
                if (fromX < w && toX >= 0 && toX < w && toY >= 0 && toY < h)
                    std::memcpy(&out[(static_cast<std::size_t>(toY) * w + toX) * 4],
                                &line[static_cast<std::size_t>(fromX) * 4], 4);
            }
        }
    }
    return out;
}

const char* const kTileEffects[] = {"DSP_TR_Flocking", "DSP_TR_WindshieldLeft"};

TEST(TileTransitions, EveryFrameMatchesTheTileModel)
{
    const int sizes[][2] = {{720, 576}, {61, 38}, {23, 10}, {5, 3}, {1, 1}, {100, 7}, {13, 200}};
    const float progresses[] = {0.0f, 0.004f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, 1.5f, -0.5f};
    for (const char* name : kTileEffects) {
        const bool flocking = std::strcmp(name, "DSP_TR_Flocking") == 0;
        for (const auto& size : sizes) {
            const std::vector<std::uint8_t> a = randomFrame(size[0], size[1], 1);
            std::vector<std::uint8_t> b = randomFrame(size[0], size[1], 2);
            for (const float p : progresses) {
                TransitionSetup setup{name, size[0], size[1], p};
                const TransitionFrame frame = renderTransition(setup, a, b);
                ASSERT_EQ(frame.result, kDspOk) << name;
                EXPECT_TRUE(frame.guardsIntact) << name;
                EXPECT_TRUE(frame.output == modelFrame(flocking, size[0], size[1], p, a, b))
                    << name << " " << size[0] << " x " << size[1] << " at p = " << p;
            }
        }
    }
    // A frame in which a tile's start point lands one pixel over when its
    // sine or cosine is one unit off (tile 68, x 309).
    const std::vector<std::uint8_t> a = randomFrame(885, 664, 3);
    std::vector<std::uint8_t> b = randomFrame(885, 664, 4);
    const TransitionFrame frame = renderTransition({"DSP_TR_Flocking", 885, 664, 0.484375f}, a, b);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.output == modelFrame(true, 885, 664, 0.484375f, a, b));
}

// An output buffer that is input A gives the frame of separate buffers; one
// that is input B moves tiles of what the output holds by then, also on a
// frame large enough for several bands.
TEST(TileTransitions, AnOutputThatIsAnInput)
{
    struct Case {
        int w, h, threads;
    };
    for (const char* name : kTileEffects) {
        const bool flocking = std::strcmp(name, "DSP_TR_Flocking") == 0;
        for (const Case& c : {Case{61, 38, 1}, Case{130, 97, 3}, Case{1450, 1450, 4}})
            for (const float p : {0.3f, 0.75f, 1.0f})
                for (const int shared : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << name << " " << c.w << "x" << c.h << " p " << p
                                                    << " output is input " << (shared ? "B" : "A"));
                    const std::vector<std::uint8_t> a = randomFrame(c.w, c.h, 5);
                    const std::vector<std::uint8_t> b = randomFrame(c.w, c.h, 6);
                    host::Instance instance(module(), effect(name));
                    instance.setFrame(c.w, c.h);
                    instance.setThreads(c.threads);
                    std::string error;
                    ASSERT_TRUE(instance.setParam("P1", host::ParamValue::ofFloat(p), &error)) << error;
                    ASSERT_EQ(instance.prepare(), kDspOk);
                    std::vector<std::uint8_t> inA = a, inB = b;
                    std::uint8_t* output = shared ? inB.data() : inA.data();
                    ASSERT_EQ(instance.render(inA.data(), inB.data(), output), kDspOk);
                    EXPECT_TRUE((shared ? inB : inA) == modelFrame(flocking, c.w, c.h, p, a, b, shared == 1));
                }
    }
}

TEST(TileTransitions, StartAndEndFrames)
{
    const int sizes[][2] = {{720, 576}, {61, 38}, {23, 10}, {2, 2}, {1, 1}, {17, 300}};
    for (const auto& size : sizes) {
        const std::vector<std::uint8_t> a = randomFrame(size[0], size[1], 3);
        std::vector<std::uint8_t> b = randomFrame(size[0], size[1], 4);
        for (const char* name : kTileEffects) {
            const TransitionFrame start = renderTransition({name, size[0], size[1], 0.0f}, a, b);
            EXPECT_TRUE(start.output == a) << name << " " << size[0] << " x " << size[1];
        }
        const TransitionFrame end = renderTransition({"DSP_TR_Flocking", size[0], size[1], 1.0f}, a, b);
        EXPECT_TRUE(end.output == b) << size[0] << " x " << size[1];
    }
}

TEST(TileTransitions, WindshieldLeftEndsWithTheLastTilesShortOfHome)
{
    // 720 x 576: T = 414720 / 3660 = 113.31, so tiles 114 to 120 (origins
    // x0 = 305 to 671 on the last tile row, y0 = 540) land one or two rows
    // high and the frame's last rows under them still show A.
    const int w = 720, h = 576;
    const std::vector<std::uint8_t> a = randomFrame(w, h, 5);
    std::vector<std::uint8_t> b = randomFrame(w, h, 6);
    const TransitionFrame frame = renderTransition({"DSP_TR_WindshieldLeft", w, h, 1.0f}, a, b);
    ASSERT_EQ(frame.result, kDspOk);
    auto row = [&](const std::vector<std::uint8_t>& f, int y, int x0, int x1) {
        return std::vector<std::uint8_t>(f.begin() + (y * w + x0) * 4, f.begin() + (y * w + x1) * 4);
    };
    for (int y = 0; y < 538; ++y)
        ASSERT_EQ(row(frame.output, y, 0, w), row(b, y, 0, w)) << "row " << y;
    for (int y = 538; y < h; ++y)
        ASSERT_EQ(row(frame.output, y, 0, 305), row(b, y, 0, 305)) << "tiles 109 to 113, row " << y;
    EXPECT_EQ(row(frame.output, 575, 305, w), row(a, 575, 305, w));
    // Tile 114 (e = 0.99998) sits one row high: its last source row lands on 574.
    EXPECT_EQ(row(frame.output, 574, 305, 366), row(b, 575, 305, 366));
    // Tile 120 (e = 0.99845) sits two rows high.
    EXPECT_EQ(row(frame.output, 573, 671, w), row(b, 575, 671, w));
    EXPECT_EQ(row(frame.output, 574, 671, w), row(a, 574, 671, w));
}

} // namespace
} // namespace dspfx::test
