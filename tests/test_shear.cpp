// Shear through the exported interface: the scatter offsets from the two
// unseeded tables, clamping at the edges, the copy cases, thread and field
// independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/filter_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

constexpr const char* kShear = "Orx_Dsp_Vi_Shear";

FilterSetup shearSetup(int width, int height, int scatter, int threads = 1)
{
    FilterSetup setup{kShear, width, height};
    setup.threads = threads;
    setup.params = {{"P1", host::ParamValue::ofByte(static_cast<std::uint8_t>(scatter))}};
    return setup;
}

// One frame rendered by an instance prepared on a new thread, whose tables
// are therefore the generator's first 2 x W x H draws.
FilterFrame renderFresh(const FilterSetup& setup, const std::vector<std::uint8_t>& input)
{
    FilterFrame frame;
    onFreshThread([&] { frame = renderFilter(setup, input); });
    return frame;
}

// Where the pixel (x, y) takes its value from: X then Y drawn for every
// pixel in row order, offsets half - (draw mod S), clamped to the frame.
std::vector<Position> expectedSources(int width, int height, int scatter)
{
    Lcg lcg;
    std::vector<Position> sources;
    const int half = scatter / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int xDraw = lcg.next();
            const int yDraw = lcg.next();
            sources.push_back({std::clamp(half - xDraw % scatter + x, 0, width - 1),
                               std::clamp(half - yDraw % scatter + y, 0, height - 1)});
        }
    return sources;
}

TEST(Shear, OffsetsFollowTheUnseededTables)
{
    const int width = 23, height = 9;
    const std::vector<std::uint8_t> input = positionFrame(width, height);
    for (int scatter : {2, 3, 10}) {
        SCOPED_TRACE(scatter);
        const FilterFrame frame = renderFresh(shearSetup(width, height, scatter), input);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_TRUE(frame.guardsIntact);
        const std::vector<Position> expected = expectedSources(width, height, scatter);
        int lowX = 0, highX = 0, lowY = 0, highY = 0;
        for (int i = 0; i < width * height; ++i) {
            const Position got = positionAt(&frame.output[4 * i]);
            ASSERT_EQ(got, expected[i]) << "pixel " << i % width << ", " << i / width;
            lowX = std::min(lowX, got.x - i % width);
            highX = std::max(highX, got.x - i % width);
            lowY = std::min(lowY, got.y - i / width);
            highY = std::max(highY, got.y - i / width);
        }
        // Offsets lie between half - S + 1 and half on both axes.
        const int half = scatter / 2;
        EXPECT_EQ(lowX, half - scatter + 1);
        EXPECT_EQ(highX, half);
        EXPECT_GE(lowY, half - scatter + 1);
        EXPECT_LE(highY, half);
    }
    // The first pixel at S = 10: draws 41 and 18467 give offsets 4 and -2.
    const FilterFrame frame = renderFresh(shearSetup(width, height, 10), input);
    EXPECT_EQ(positionAt(&frame.output[0]), (Position{4, 0}));
}

// S = 1 has no offsets; S = 0 (outside the catalogue range, it would divide
// by zero) is taken as no scatter either. All four bytes are copied.
TEST(Shear, ScatterSizesOneAndZeroCopyTheFrame)
{
    const std::vector<std::uint8_t> input = randomFrame(31, 7, 11);
    for (int scatter : {1, 0}) {
        for (int threads : {1, 3}) {
            const FilterFrame frame = renderFilter(shearSetup(31, 7, scatter, threads), input);
            EXPECT_EQ(frame.result, kDspOk);
            EXPECT_EQ(frame.output, input) << "S = " << scatter << ", " << threads << " threads";
        }
    }
}

TEST(Shear, ThreadCountDoesNotChangeTheOutput)
{
    for (int height : {1, 2, 3, 9, 40}) {
        const std::vector<std::uint8_t> input = randomFrame(19, height, height);
        const FilterFrame single = renderFresh(shearSetup(19, height, 5, 1), input);
        ASSERT_EQ(single.result, kDspOk);
        for (int threads : {2, 3, 4, 7}) {
            const FilterFrame banded = renderFresh(shearSetup(19, height, 5, threads), input);
            EXPECT_EQ(banded.result, kDspOk);
            EXPECT_EQ(banded.output, single.output) << height << " lines, " << threads << " threads";
        }
    }
}

// Pixel format and alpha are not looked at: AYUV and ARGB frames alike.
TEST(Shear, PixelFormatIsNotLookedAt)
{
    const std::vector<std::uint8_t> input = randomFrame(17, 6, 5);
    FilterSetup setup = shearSetup(17, 6, 7);
    const FilterFrame argb = renderFresh(setup, input);
    setup.format = kDspFormatAYUV;
    const FilterFrame ayuv = renderFresh(setup, input);
    EXPECT_EQ(argb.output, ayuv.output);
}

// In field modes only the field's lines are read and written; the field
// renders as the frame of its own lines would.
TEST(Shear, FieldModesKeepToTheirField)
{
    const int width = 13, lines = 5;
    const std::vector<std::uint8_t> field = randomFrame(width, lines, 21);
    const std::vector<std::uint8_t> other = randomFrame(width, lines, 22);
    const FilterFrame compact = renderFresh(shearSetup(width, lines, 4), field);
    for (std::uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        const std::size_t row = 4 * width;
        std::vector<std::uint8_t> interleaved(2 * lines * row);
        for (int y = 0; y < lines; ++y) {
            const std::size_t mine = (2 * y + (mode == 2 ? 1 : 0)) * row;
            const std::size_t theirs = (2 * y + (mode == 2 ? 0 : 1)) * row;
            std::copy_n(&field[y * row], row, &interleaved[mine]);
            std::copy_n(&other[y * row], row, &interleaved[theirs]);
        }
        FilterSetup setup = shearSetup(width, lines, 4, 2);
        setup.fieldMode = mode;
        const FilterFrame frame = renderFresh(setup, interleaved);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_TRUE(frame.guardsIntact);
        for (int y = 0; y < lines; ++y) {
            const std::size_t mine = (2 * y + (mode == 2 ? 1 : 0)) * row;
            const std::size_t theirs = (2 * y + (mode == 2 ? 0 : 1)) * row;
            EXPECT_TRUE(std::equal(&frame.output[mine], &frame.output[mine] + row, &compact.output[y * row]))
                << "field line " << y;
            EXPECT_TRUE(std::all_of(&frame.output[theirs], &frame.output[theirs] + row,
                                    [](std::uint8_t b) { return b == 0x40; }))
                << "other field line " << y;
        }
    }
}

// The pattern holds from frame to frame until the next Prepare, which draws
// new tables from where the generator stands.
TEST(Shear, PatternStaysUntilTheNextPrepare)
{
    const std::vector<std::uint8_t> input = randomFrame(24, 10, 8);
    onFreshThread([&] {
        FilterRun run(shearSetup(24, 10, 6));
        const FilterFrame first = run.render(input);
        const FilterFrame second = run.render(input);
        EXPECT_EQ(first.output, second.output);
        ASSERT_EQ(run.instance().prepare(), kDspOk);
        const FilterFrame redrawn = run.render(input);
        EXPECT_NE(redrawn.output, first.output);
    });
}

} // namespace
} // namespace dspfx::test
