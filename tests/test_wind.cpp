// Wind through the exported interface: the streak of the row routine with the
// generator's known first draws, the thresholds, the identities, and what
// threads may and may not change.
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <vector>

#include "tests/support/filter_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

constexpr const char* kWind = "DSP_VI_Wind";

// Rows of `width` pixels, colour `left` up to and including column `edge`,
// `right` after it; alpha 255.
std::vector<std::uint8_t> edgeFrame(int width, int height, int edge, const std::uint8_t left[3],
                                    const std::uint8_t right[3])
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[4 * (static_cast<std::size_t>(y) * width + x)];
            const std::uint8_t* c = x <= edge ? left : right;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    return frame;
}

const std::uint8_t kBlack[3] = {0, 0, 0};
const std::uint8_t kGrey[3] = {90, 90, 90};

FilterSetup windSetup(int width, int height, float strength, int threads = 1)
{
    FilterSetup setup(kWind, width, height);
    setup.threads = threads;
    setup.params = {{"P2", host::ParamValue::ofFloat(strength)}};
    return setup;
}

// 100 pixels, t = 20, len = 7, a jump between columns 40 and 41. On a
// thread whose generator starts from state 1 the draws are 41, 18467
// (n = 3) for the first row and 6334, 26500 (n = 5) for the second; the
// running colour then glides as the row routine defines, re-aimed at the next
// pixel wherever the streak differs from it by more than t.
const std::vector<std::uint8_t> kStreakRow0 = {54, 64, 71, 74};
const std::vector<std::uint8_t> kStreakRow1 = {46, 56, 65, 72, 76, 78};

// Where the scan revisits the pixels a streak changed: row 0 is black, one
// grey pixel (41), then white; the streak from 40 leaves 41 and 44 jumping
// again, so streaks start there too (three edges, six draws). Row 1 is black
// with one grey pixel: its streak (n = 25) runs over pixels like the origin,
// each drawing a number, until an odd one (the third) ends it; the scan then
// starts a streak at 41. The values were worked out from the row routine step
// by step.
const std::vector<std::uint8_t> kRevisitRow0 = {54, 89, 109, 128, 146, 156, 163, 180};
const std::vector<std::uint8_t> kRevisitRow1 = {34, 17, 12, 6, 4, 2};

// Columns 41 onward of the row hold the streak's values in bytes 0 to 2;
// every other byte is the input's.
void expectStreak(const std::vector<std::uint8_t>& input, const std::vector<std::uint8_t>& output, int row,
                  const std::vector<std::uint8_t>& streak)
{
    for (int x = 0; x < 100; ++x) {
        const std::size_t p = 4 * (static_cast<std::size_t>(row) * 100 + x);
        const bool inStreak = x >= 41 && x < 41 + static_cast<int>(streak.size());
        for (int c = 0; c < 4; ++c) {
            const std::uint8_t expected = inStreak && c < 3 ? streak[x - 41] : input[p + c];
            EXPECT_EQ(output[p + c], expected) << "row " << row << ", column " << x << ", byte " << c;
        }
    }
}

TEST(Wind, StreaksFromTheFirstDrawsOfAThread)
{
    const std::vector<std::uint8_t> input = edgeFrame(100, 2, 40, kBlack, kGrey);
    onFreshThread([&] {
        // A flat frame first: it draws nothing, so the streaks below still
        // start from the generator's first numbers.
        const std::vector<std::uint8_t> flat(100 * 2 * 4, 77);
        EXPECT_EQ(renderFilter(windSetup(100, 2, 0.07f), flat).output, flat);

        const FilterFrame frame = renderFilter(windSetup(100, 2, 0.07f), input);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_TRUE(frame.guardsIntact);
        expectStreak(input, frame.output, 0, kStreakRow0);
        expectStreak(input, frame.output, 1, kStreakRow1);
    });
}

TEST(Wind, ScanRevisitsStreakPixels)
{
    const std::uint8_t white[3] = {200, 200, 200};
    std::vector<std::uint8_t> input = edgeFrame(100, 2, 41, kBlack, white);
    const std::vector<std::uint8_t> row1 = edgeFrame(100, 1, 99, kBlack, kBlack);
    std::copy(row1.begin(), row1.end(), input.begin() + 400);
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 3; ++c)
            input[4 * (100 * row + 41) + c] = 90;
    onFreshThread([&] {
        const FilterFrame frame = renderFilter(windSetup(100, 2, 0.07f), input);
        ASSERT_EQ(frame.result, kDspOk);
        expectStreak(input, frame.output, 0, kRevisitRow0);
        expectStreak(input, frame.output, 1, kRevisitRow1);
    });
}

// With four bands over one row, the row runs on a pool thread that has drawn
// nothing before, whichever it is: the first row's streak again.
TEST(Wind, BandsDrawFromTheirOwnThreads)
{
    const std::vector<std::uint8_t> input = edgeFrame(100, 1, 40, kBlack, kGrey);
    const FilterFrame frame = renderFilter(windSetup(100, 1, 0.07f, 4), input);
    ASSERT_EQ(frame.result, kDspOk);
    expectStreak(input, frame.output, 0, kStreakRow0);
}

// The vector scan and streaks (level 4) give the scalar bytes (level 1)
// from the same draws: each form renders on a thread of its own that has
// drawn nothing before. Widths 2..67 and a wide one, both formats, densities
// over the range, and strengths whose streaks pass 2^16 pixels (the scalar
// fallback).
TEST(Wind, VectorStreaksGiveTheScalarBytes)
{
    std::uint32_t seed = 3;
    std::vector<int> widths;
    for (int w = 2; w <= 67; ++w)
        widths.push_back(w);
    widths.push_back(1001);
    for (int width : widths) {
        const float strength = std::array<float, 4>{0.02f, 0.07f, 0.5f, 900.0f}[seed % 4];
        const float density = 0.005f + 0.011f * static_cast<float>(seed % 6);
        const int lines = 1 + static_cast<int>(seed % 5);
        FilterSetup setup = windSetup(width, lines, strength);
        setup.format = seed % 2 ? kDspFormatAYUV : kDspFormatARGB;
        setup.params.push_back({"P1", host::ParamValue::ofFloat(density)});
        const std::vector<std::uint8_t> input = randomFrame(width, lines, seed++);
        FilterFrame scalar, vector;
        onFreshThread([&] { scalar = renderFilter(setup, input); });
        setup.level = 4;
        onFreshThread([&] { vector = renderFilter(setup, input); });
        ASSERT_EQ(scalar.result, kDspOk);
        ASSERT_EQ(vector.output, scalar.output) << width << " x " << lines << " strength " << strength;
    }
}

// The threshold t from Density and the width (and the format): a jump of
// exactly t leaves the frame alone, one of t + 1 starts streaks.
TEST(Wind, Thresholds)
{
    struct Case {
        int width;
        std::uint32_t format;
        float density;
        int threshold;
    };
    const Case cases[] = {
        {720, kDspFormatARGB, 0.04f, 20},  // trunc(0.025 x 1333) = 33, at most 20
        {1920, kDspFormatARGB, 0.04f, 12}, // trunc(0.025 x 500)
        {720, kDspFormatAYUV, 0.04f, 7},   // trunc(20 x 0.38)
        {1920, kDspFormatAYUV, 0.04f, 4},  // trunc(12 x 0.38)
        {1920, kDspFormatARGB, 0.06f, 2},  // the maximum density: trunc(0.005 x 500)
    };
    for (const Case& c : cases) {
        for (int jump : {c.threshold, c.threshold + 1}) {
            SCOPED_TRACE(::testing::Message() << c.width << " wide, format " << c.format << ", jump " << jump);
            const std::uint8_t left[3] = {100, 50, 50};
            const std::uint8_t right[3] = {static_cast<std::uint8_t>(100 + 4 * jump), 50, 50};
            const std::vector<std::uint8_t> input = edgeFrame(c.width, 8, c.width / 2, left, right);
            FilterSetup setup(kWind, c.width, 8);
            setup.format = c.format;
            setup.params = {{"P1", host::ParamValue::ofFloat(c.density)}};
            const FilterFrame frame = renderFilter(setup, input);
            ASSERT_EQ(frame.result, kDspOk);
            if (jump == c.threshold)
                EXPECT_EQ(frame.output, input);
            else
                EXPECT_NE(frame.output, input);
        }
    }
}

// Strength 0 still draws for every edge but makes one-pixel streaks that
// leave the pixel after the jump as it was: the output is the input, with
// any number of threads.
TEST(Wind, StrengthZeroChangesNothing)
{
    const std::vector<std::uint8_t> input = randomFrame(64, 9, 2);
    for (int threads : {1, 2, 4}) {
        const FilterFrame frame = renderFilter(windSetup(64, 9, 0.0f, threads), input);
        EXPECT_EQ(frame.result, kDspOk);
        EXPECT_EQ(frame.output, input) << threads << " threads";
    }
}

// Whatever thread runs a band: only colour bytes change, the last pixel of
// every row stays, rows without a jump stay, and the frame gets streaks.
TEST(Wind, WhatThreadsDoNotChange)
{
    const int width = 96, height = 23;
    std::vector<std::uint8_t> input = randomFrame(width, height, 17);
    for (int y = 0; y < height; y += 3) // every third row flat
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                input[4 * (y * width + x) + c] = static_cast<std::uint8_t>(30 + c);
    for (int threads : {1, 2, 3, 4, 30}) {
        SCOPED_TRACE(threads);
        const FilterFrame frame = renderFilter(windSetup(width, height, 0.05f, threads), input);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_TRUE(frame.guardsIntact);
        EXPECT_NE(frame.output, input);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t p = 4 * (static_cast<std::size_t>(y) * width + x);
                EXPECT_EQ(frame.output[p + 3], input[p + 3]);
                if (x == width - 1 || y % 3 == 0) {
                    EXPECT_EQ(frame.output[p], input[p]);
                    EXPECT_EQ(frame.output[p + 1], input[p + 1]);
                    EXPECT_EQ(frame.output[p + 2], input[p + 2]);
                }
            }
        }
    }
}

} // namespace
} // namespace dspfx::test
