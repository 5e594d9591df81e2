// Glass through the exported interface: the diagonal displacement from the
// seeded byte table and the offset table, the change flag that rebuilds the
// offsets, the untouched fourth byte, thread and field independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/filter_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

// Renders frames and predicts their bytes independently: a position frame lets each output pixel
// name the input pixel it came from, while a fresh generator with the render's seed replays the
// draws. Noise frames serve where two renders are compared with each other, across thread counts,
// seeds and field layouts. The predictions hold only if the helper gets the render's own size and
// seed and the output buffer was filled with kFill beforehand.
constexpr const char* kGlass = "DSP_VI_Glass";
constexpr std::uint8_t kFill = 0x40;

// The degree is narrowed to a byte, so only 0 to 255 arrive unchanged; 256 would become 0.
FilterSetup glassSetup(int width, int height, int degree, std::uint32_t seed, int threads = 1)
{
    FilterSetup setup(kGlass, width, height);
    setup.seed = seed;
    setup.threads = threads;
    setup.params = {{"P1", host::ParamValue::ofByte(static_cast<std::uint8_t>(degree))}};
    return setup;
}

// Bytes 0 to 2 of output(x, y) come from input(x + o, y + o), clamped, with
// o = (T mod S) - (S >> 1) and T = draw & 255, drawn per pixel after seeding.
void expectDisplacement(const std::vector<std::uint8_t>& output, int width, int height, int scatter, std::uint32_t seed)
{
    Lcg lcg{seed};
    std::vector<int> seen(scatter, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With a scatter of 10, a draw whose low byte is 7 gives 7 - 5 = 2, and one of 250
            // gives 0 - 5 = -5. One draw is used per pixel, so the loops must keep running row by
            // row.
            const int o = (lcg.next() & 255) % scatter - (scatter >> 1);
            ++seen[o + (scatter >> 1)];
            const std::uint8_t* p = &output[4 * (static_cast<std::size_t>(y) * width + x)];
            // A failed ASSERT leaves only this helper; the calling test carries on. The column is
            // read from two bytes but the row from one, so frames here must stay within 256 lines.
            ASSERT_EQ(p[0] | p[1] << 8, std::clamp(x + o, 0, width - 1)) << "pixel " << x << ", " << y;
            ASSERT_EQ(p[2], std::clamp(y + o, 0, height - 1)) << "pixel " << x << ", " << y;
            ASSERT_EQ(p[3], kFill) << "the fourth byte is the output's own";
        }
    // Each offset must turn up at least once, so the frame needs enough pixels for its scatter or
    // even a correct render fails here.
    for (int count : seen)
        EXPECT_GT(count, 0);
}

TEST(Glass, DisplacementFromTheSeededTables)
{
    const int width = 61, height = 37;
    const std::vector<std::uint8_t> input = positionFrame(width, height);
    struct Case {
        int degree, scatter;
    };
    // Degrees below 3 count as 3 (offsets -1 to 1); S = 10 gives -5 to 4.
    for (const Case& c : {Case{10, 10}, Case{3, 3}, Case{1, 3}, Case{0, 3}, Case{20, 20}, Case{4, 4}}) {
        SCOPED_TRACE(c.degree);
        const FilterFrame frame = renderFilter(glassSetup(width, height, c.degree, 1234), input, kFill);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_TRUE(frame.guardsIntact);
        expectDisplacement(frame.output, width, height, c.scatter, 1234);
    }
}

// M follows Degree only when its change flag is set; T stays as drawn.
TEST(Glass, ChangeFlagRebuildsTheOffsets)
{
    const int width = 40, height = 30;
    const std::vector<std::uint8_t> input = positionFrame(width, height);
    FilterRun run(glassSetup(width, height, 10, 99));
    expectDisplacement(run.render(input, kFill).output, width, height, 10, 99);

    // A low byte of 7 keeps its offset 7 % 10 - 5 = 2 while the flag is clear, and moves to 7 % 5
    // - 2 = 0 once it is set.
    run.instance().clearChangeFlags();
    run.instance().paramBlock()[0] = 5;
    expectDisplacement(run.render(input, kFill).output, width, height, 10, 99);

    run.instance().changeFlags()[0] = 1;
    expectDisplacement(run.render(input, kFill).output, width, height, 5, 99);
}

TEST(Glass, SeedsAndThreads)
{
    // Heights 1 to 3 include runs with more threads than lines.
    for (int height : {1, 2, 3, 29}) {
        const std::vector<std::uint8_t> input = randomFrame(33, height, height);
        const FilterFrame single = renderFilter(glassSetup(33, height, 8, 5), input);
        for (int threads : {2, 3, 4}) {
            const FilterFrame banded = renderFilter(glassSetup(33, height, 8, 5, threads), input);
            EXPECT_EQ(banded.output, single.output) << height << " lines, " << threads << " threads";
        }
        if (height > 1) {
            // The repeat with an equal seed shows that the difference on the next line comes from
            // the seed.
            EXPECT_EQ(renderFilter(glassSetup(33, height, 8, 5), input).output, single.output);
            EXPECT_NE(renderFilter(glassSetup(33, height, 8, 6), input).output, single.output);
        }
    }
}

TEST(Glass, FieldModeTwoKeepsToItsField)
{
    const int width = 21, lines = 9;
    const std::vector<std::uint8_t> field = randomFrame(width, lines, 1);
    const std::vector<std::uint8_t> other = randomFrame(width, lines, 2);
    // Reference render of the field alone, as a plain progressive frame on one thread.
    const FilterFrame compact = renderFilter(glassSetup(width, lines, 12, 3), field, kFill);
    const std::size_t row = 4 * width;
    std::vector<std::uint8_t> interleaved(2 * lines * row);
    for (int y = 0; y < lines; ++y) {
        // The field under test takes the odd lines; the even lines get different noise, so a pixel
        // fetched from the wrong field shows up.
        std::memcpy(&interleaved[(2 * y + 1) * row], &field[y * row], row);
        std::memcpy(&interleaved[2 * y * row], &other[y * row], row);
    }
    // The height stays at the 9 lines of one field although the buffer holds 18, so a vertical
    // offset of 1 means two buffer lines.
    FilterSetup setup = glassSetup(width, lines, 12, 3, 2);
    setup.fieldMode = 2;
    const FilterFrame frame = renderFilter(setup, interleaved, kFill);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    for (int y = 0; y < lines; ++y) {
        EXPECT_EQ(std::memcmp(&frame.output[(2 * y + 1) * row], &compact.output[y * row], row), 0) << y;
        EXPECT_TRUE(std::all_of(&frame.output[2 * y * row], &frame.output[2 * y * row] + row,
                                [](std::uint8_t b) { return b == kFill; }))
            << "first-field line " << y;
    }
}

} // namespace
} // namespace dspfx::test
