// Wave through the exported interface: the row shifts that the sine gives,
// the minimum shift of one pixel, edge repetition, field modes, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/support/filter_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

constexpr const char* kWave = "DSP_VI_Wave";

// The shift d of one output row when the row is input(clamp(x + d), y) for
// every x (positive d: content moved left); nothing when it is not a shift of
// its own input row.
std::optional<int> rowShift(const std::uint8_t* row, int width, int y)
{
    const Position first = positionAt(row);
    const Position last = positionAt(row + 4 * (width - 1));
    const int d = first.x > 0 ? first.x : last.x - (width - 1);
    for (int x = 0; x < width; ++x) {
        const Position p = positionAt(row + 4 * x);
        if (p.y != y || p.x != std::clamp(x + d, 0, width - 1))
            return std::nullopt;
    }
    return d;
}

TEST(Wave, DefaultsOnAStandardFrame)
{
    const int width = 720, height = 576;
    const FilterFrame frame = renderFilter(FilterSetup(kWave, width, height), positionFrame(width, height));
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    std::vector<int> shifts;
    for (int y = 0; y < height; ++y) {
        const std::optional<int> d = rowShift(&frame.output[4 * width * y], width, y);
        ASSERT_TRUE(d) << "row " << y << " is not a shifted copy of itself";
        shifts.push_back(*d);
    }
    // P = 43 and A = 10: row 0 stays, row 11 moves 9 pixels left; rows whose
    // sine is a fraction of a pixel (0.73 in rows 21 and 22, about 2e-6 in row
    // 43) still move by one; no shift exceeds the amplitude.
    EXPECT_EQ(shifts[0], 0);
    EXPECT_EQ(shifts[11], 9);
    EXPECT_EQ(shifts[21], 1);
    EXPECT_EQ(shifts[22], -1);
    EXPECT_EQ(shifts[43], 1);
    for (int y = 1; y < height; ++y) {
        EXPECT_NE(shifts[y], 0) << "row " << y;
        EXPECT_LE(std::abs(shifts[y]), 10) << "row " << y;
    }
    EXPECT_EQ(*std::max_element(shifts.begin(), shifts.end()), 9);
    EXPECT_EQ(*std::min_element(shifts.begin(), shifts.end()), -9);
    // The wave repeats every 43 rows (up to the float rounding of the phase).
    EXPECT_EQ(shifts[11 + 43], 9);
}

// Field mode 1: the row step is two lines, so P = 86 and A = 21, and the
// lines of the other field are not written.
TEST(Wave, FieldModesDoubleTheRowStep)
{
    const int width = 720, lines = 288;
    for (std::uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        FilterSetup setup(kWave, width, lines);
        setup.fieldMode = mode;
        setup.threads = 3;
        // positionFrame over both fields: line 2y + field holds y' = 2y + field.
        const FilterFrame frame = renderFilter(setup, positionFrame(width, 2 * lines));
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_TRUE(frame.guardsIntact);
        int largest = 0;
        for (int y = 0; y < lines; ++y) {
            const int line = 2 * y + (mode == 2 ? 1 : 0);
            const int other = 2 * y + (mode == 2 ? 0 : 1);
            const std::optional<int> d = rowShift(&frame.output[4 * width * line], width, line);
            ASSERT_TRUE(d) << "field row " << y;
            if (y == 0) {
                EXPECT_EQ(*d, 0);
            }
            if (y == 11) {
                EXPECT_EQ(*d, 15); // trunc(sin(11 x 2 pi / 86) x 21)
            }
            largest = std::max(largest, std::abs(*d));
            const std::uint8_t* untouched = &frame.output[4 * width * other];
            EXPECT_TRUE(std::all_of(untouched, untouched + 4 * width, [](std::uint8_t b) { return b == 0x40; }))
                << "other field line " << other;
        }
        EXPECT_EQ(largest, 20);
        EXPECT_LE(largest, 21);
    }
}

// Rows shorter than 34 pixels give a period of 0 pixels at the smallest
// period fraction: the sine would be of a non-number, so the frame is copied.
TEST(Wave, ZeroPeriodCopiesTheFrame)
{
    for (int width : {1, 16, 33}) {
        FilterSetup setup(kWave, width, 12);
        setup.params = {{"P1", host::ParamValue::ofFloat(0.03f)}};
        const std::vector<std::uint8_t> input = randomFrame(width, 12, width);
        const FilterFrame frame = renderFilter(setup, input);
        EXPECT_EQ(frame.result, kDspOk);
        EXPECT_EQ(frame.output, input) << width;
    }
    // At 34 pixels the period is 1 pixel and the rows move again.
    FilterSetup setup(kWave, 34, 12);
    setup.params = {{"P1", host::ParamValue::ofFloat(0.03f)}};
    const std::vector<std::uint8_t> input = randomFrame(34, 12, 34);
    EXPECT_NE(renderFilter(setup, input).output, input);
}

// An amplitude of three row lengths (far above its range) shifts rows by up
// to the whole row: such rows repeat the first or the last pixel throughout,
// the others are shifted copies with the edge pixel repeated.
TEST(Wave, ShiftsOfAWholeRowRepeatTheEdgePixel)
{
    const int width = 400, height = 60;
    FilterSetup setup(kWave, width, height);
    setup.params = {{"P2", host::ParamValue::ofFloat(3.0f)}};
    const FilterFrame frame = renderFilter(setup, positionFrame(width, height));
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    int wholeLeft = 0, wholeRight = 0, partial = 0;
    for (int y = 0; y < height; ++y) {
        const std::optional<int> d = rowShift(&frame.output[4 * width * y], width, y);
        ASSERT_TRUE(d) << "row " << y;
        wholeLeft += *d == width - 1;
        wholeRight += *d == -(width - 1);
        partial += std::abs(*d) < width - 1;
    }
    EXPECT_GT(wholeLeft, 0);
    EXPECT_GT(wholeRight, 0);
    EXPECT_GT(partial, 0);
}

TEST(Wave, ThreadsAndFormatDoNotChangeTheOutput)
{
    for (int height : {1, 2, 3, 50}) {
        const std::vector<std::uint8_t> input = randomFrame(47, height, 9);
        const FilterFrame single = renderFilter(FilterSetup(kWave, 47, height), input);
        for (int threads : {2, 3, 4}) {
            FilterSetup setup(kWave, 47, height);
            setup.threads = threads;
            setup.format = threads == 3 ? kDspFormatAYUV : kDspFormatARGB;
            const FilterFrame banded = renderFilter(setup, input);
            EXPECT_EQ(banded.result, kDspOk);
            EXPECT_EQ(banded.output, single.output) << height << " lines, " << threads << " threads";
        }
    }
}

} // namespace
} // namespace dspfx::test
