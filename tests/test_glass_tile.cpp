// GlassTile through the exported interface: the coordinate maps on both
// axes, the tile size (fixed-size flag, small parameters), alpha left as
// the host had it, format and field mode ignored, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/filter_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

FilterSetup setup(int width, int height, float degree)
{
    FilterSetup s("DSP_VI_GlassTile", width, height);
    s.params = {{"P1", host::ParamValue::ofFloat(degree)}};
    return s;
}

// Every pixel tells where it is: bytes x, y, x >> 8 and an alpha of 0xEE.
std::vector<std::uint8_t> colourPositionFrame(int w, int h)
{
    std::vector<std::uint8_t> frame;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.insert(frame.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x >> 8), 0xEE});
    return frame;
}

int sourceColumn(const std::vector<std::uint8_t>& out, int w, int x, int y)
{
    const std::size_t i = 4 * (std::size_t(y) * w + x);
    return out[i] | (out[i + 2] << 8);
}

int sourceRow(const std::vector<std::uint8_t>& out, int w, int x, int y)
{
    return out[4 * (std::size_t(y) * w + x) + 1];
}

// Renders a position frame and checks output (x, y) = input (columns[x],
// rows[y]) on bytes 0 to 2 with the output buffer's alpha kept.
void expectMaps(FilterSetup s, const std::vector<int>& columns, const std::vector<int>& rows)
{
    const int w = s.width, h = s.height;
    ASSERT_EQ(columns.size(), std::size_t(w));
    ASSERT_EQ(rows.size(), std::size_t(h));
    const FilterFrame frame = renderFilter(s, colourPositionFrame(w, h), 0x40);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(sourceColumn(frame.output, w, x, y), columns[x]) << x << "," << y;
            ASSERT_EQ(sourceRow(frame.output, w, x, y), rows[y]) << x << "," << y;
            ASSERT_EQ(frame.output[4 * (std::size_t(y) * w + x) + 3], 0x40);
        }
}

} // namespace

TEST(GlassTile, CoordinateMaps)
{
    // S = 4 (0.4 x 10), half 2, K 2.
    const std::vector<int> s4 = {0, 2, 0, 2, 4, 6, 4, 6, 8, 8};
    expectMaps(setup(10, 10, 0.4f), s4, s4);
    // S = 5 (trunc(0.45 x 12)), half 2, K 3.
    const std::vector<int> s5 = {0, 2, 0, 1, 3, 5, 7, 4, 6, 8, 10, 9};
    expectMaps(setup(12, 12, 0.45f), s5, s5);
    // S = 2 (trunc(0.06) gives 2).
    expectMaps(setup(6, 6, 0.01f), {0, 0, 2, 2, 4, 4}, {0, 0, 2, 2, 4, 4});
    // The rows use the size from the width with the height as their limit.
    expectMaps(setup(10, 6, 0.4f), s4, {0, 2, 0, 2, 4, 4});
}

TEST(GlassTile, SmallParametersGiveTilesOfTwo)
{
    // Below 200 pixels the minimum 0.01 gives S = 2; a parameter below the
    // range, negative included, does too.
    for (float degree : {0.01f, 0.001f, -0.5f}) {
        const int w = 150;
        std::vector<int> columns(w);
        for (int x = 0; x < w; ++x)
            columns[x] = x & ~1;
        SCOPED_TRACE(degree);
        expectMaps(setup(w, 3, degree), columns, {0, 0, 2});
    }
}

TEST(GlassTile, TileSizeFromWidthAndFixedSizeFlag)
{
    // 720 wide: 0.02 gives S = 14 (centres 0, 14, ...); the fixed-size flag
    // gives S = 36 whatever the parameter says.
    struct Case {
        bool fixed;
        float degree;
        std::vector<std::pair<int, int>> columns; // output column -> source column
    };
    const Case cases[] = {
        {false, 0.02f, {{6, 12}, {7, 0}, {8, 2}, {13, 12}, {14, 14}, {20, 26}, {21, 14}}},
        {true, 0.02f, {{17, 34}, {18, 0}, {19, 2}, {35, 34}, {36, 36}, {53, 70}, {54, 36}}},
        {true, 0.01f, {{17, 34}, {18, 0}}},
    };
    for (const Case& c : cases) {
        FilterRun run(setup(720, 1, c.degree));
        run.instance().setFixedSize(c.fixed);
        const FilterFrame frame = run.render(colourPositionFrame(720, 1));
        ASSERT_EQ(frame.result, kDspOk);
        for (const auto& [x, sx] : c.columns)
            EXPECT_EQ(sourceColumn(frame.output, 720, x, 0), sx) << "fixed " << c.fixed << " column " << x;
    }
}

TEST(GlassTile, AlphaIsWhatTheOutputHeld)
{
    const int w = 37, h = 9;
    FilterRun run(setup(w, h, 0.05f));
    const std::vector<std::uint8_t> input = randomFrame(w, h, 7);
    const std::vector<std::uint8_t> before = randomFrame(w, h, 8);
    GuardedBuffer output(before.size());
    std::copy(before.begin(), before.end(), output.data());
    ASSERT_EQ(run.instance().render(input.data(), output.data()), kDspOk);
    EXPECT_TRUE(output.intact());
    for (std::size_t i = 3; i < before.size(); i += 4)
        ASSERT_EQ(output.data()[i], before[i]) << i;
}

TEST(GlassTile, FormatAndFieldModeDoNotMatter)
{
    const int w = 23, h = 6;
    const std::vector<std::uint8_t> input = randomFrame(w, h, 9);
    const FilterFrame reference = renderFilter(setup(w, h, 0.2f), input);
    ASSERT_EQ(reference.result, kDspOk);
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        for (std::uint32_t mode : {1u, 2u}) {
            FilterRun run(setup(w, h, 0.2f));
            run.instance().setPixelFormat(format);
            run.instance().setFieldMode(mode);
            run.instance().setAspect(16, 9);
            GuardedBuffer output(input.size(), 0x40);
            ASSERT_EQ(run.instance().render(input.data(), output.data()), kDspOk);
            EXPECT_EQ(output.bytes(), reference.output) << "format " << format << " mode " << mode;
        }
    }
}

TEST(GlassTile, OneByOneAndOddFrames)
{
    expectMaps(setup(1, 1, 0.02f), {0}, {0});
    expectMaps(setup(3, 1, 0.02f), {0, 0, 2}, {0});
    expectMaps(setup(1, 5, 0.02f), {0}, {0, 0, 2, 2, 4});
}

// The level-4 form (runs of source steps of 2, four pixels at a time) gives
// the level-1 bytes on random sizes, odd widths, every tile size from 2 up
// and output buffers holding random alpha; in place, both levels give the
// pixel-by-pixel order's bytes.
TEST(GlassTile, BothFormsGiveTheSameBytes)
{
    std::uint32_t seed = 40;
    struct Case {
        int w, h;
        float degree;
    };
    std::vector<Case> cases = {{1920, 37, 0.02f}, {1001, 23, 0.05f}, {720, 13, 0.011f}, {331, 9, 0.5f}};
    for (int w = 1; w <= 67; w += 3)
        cases.push_back({w, 1 + w % 9, 0.01f + 0.3f * static_cast<float>(w % 7)});
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> input = randomFrame(c.w, c.h, ++seed);
        const std::vector<std::uint8_t> before = randomFrame(c.w, c.h, ++seed);
        std::vector<std::uint8_t> outputs[2];
        std::vector<std::uint8_t> inPlace[2];
        for (int form = 0; form < 2; ++form) {
            FilterSetup s = setup(c.w, c.h, c.degree);
            s.level = form == 0 ? 1 : 4;
            FilterRun run(s);
            outputs[form] = before;
            ASSERT_EQ(run.instance().render(input.data(), outputs[form].data()), kDspOk);
            inPlace[form] = input;
            ASSERT_EQ(run.instance().render(inPlace[form].data(), inPlace[form].data()), kDspOk);
        }
        EXPECT_TRUE(outputs[1] == outputs[0]) << c.w << "x" << c.h << " degree " << c.degree;
        EXPECT_TRUE(inPlace[1] == inPlace[0]) << c.w << "x" << c.h << " degree " << c.degree << " in place";
    }
}

// Parameters whose tile size has no 32-bit value render inside the frame.
TEST(GlassTile, TileSizesWithoutA32BitValueRenderInsideTheFrame)
{
    for (float degree : {std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::infinity()}) {
        const FilterFrame frame = renderFilter(setup(31, 5, degree), randomFrame(31, 5, 5));
        EXPECT_EQ(frame.result, kDspOk) << degree;
        EXPECT_TRUE(frame.guardsIntact) << degree;
    }
}

} // namespace dspfx::test
