// RotateCW: the upright opaque end frame, the invisible but rewriting start
// frame, the half-way turn, the square working frame of non-square pixels
// and the second input's alpha written in place on the square path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/transition_run.h"

namespace dspfx::test {
namespace {

constexpr const char* kRotate = "DSP_TR_RotateCW";

std::vector<std::uint8_t> uniformFrame(int w, int h, std::uint32_t pixel)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < frame.size(); i += 4)
        std::memcpy(&frame[i], &pixel, 4);
    return frame;
}

// Random bytes from 1 to 255, so that b x 255 >> 8 = b - 1 marks every
// rewritten byte.
std::vector<std::uint8_t> nonZeroFrame(int w, int h, std::uint32_t seed)
{
    std::vector<std::uint8_t> frame = randomFrame(w, h, seed);
    for (std::uint8_t& byte : frame)
        byte = static_cast<std::uint8_t>(byte | 1);
    return frame;
}

const std::uint8_t* at(const std::vector<std::uint8_t>& frame, int w, int x, int y)
{
    return &frame[(static_cast<std::size_t>(y) * w + x) * 4];
}

TEST(RotateCW, EndFrameIsTheSecondInputUprightAndOpaque)
{
    // 64 x 32: the box steps land exactly on the source pixels, so interior
    // pixels take B's colour x 255 >> 8 and the last row and column the mean
    // of their inside samples.
    const int w = 64, h = 32;
    for (const int popOut : {0, 1}) {
        const std::vector<std::uint8_t> a = randomFrame(w, h, 1);
        const std::vector<std::uint8_t> original = randomFrame(w, h, 2);
        std::vector<std::uint8_t> b = original;
        const TransitionFrame frame = renderTransition({kRotate, w, h, 1.0f, popOut}, a, b);
        ASSERT_EQ(frame.result, kDspOk);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* d = at(frame.output, w, x, y);
                for (int k = 0; k < 3; ++k) {
                    int sum = at(original, w, x, y)[k], n = 1;
                    if (x == w - 1 || y == h - 1) {
                        if (x < w - 1) {
                            sum += at(original, w, x + 1, y)[k];
                            ++n;
                        }
                        if (y < h - 1) {
                            sum += at(original, w, x, y + 1)[k];
                            ++n;
                        }
                    }
                    ASSERT_EQ(d[k], ((sum / n) * 255) >> 8) << x << "," << y << " PopOut " << popOut;
                }
                ASSERT_EQ(d[3], 254) << x << "," << y;
            }
    }
    // White stays 254 everywhere.
    std::vector<std::uint8_t> white = uniformFrame(720, 576, 0xFFFFFFFFu);
    const TransitionFrame frame = renderTransition({kRotate, 720, 576, 1.0f, 1}, randomFrame(720, 576, 3), white);
    for (int y = 1; y < 575; ++y)
        for (int x = 1; x < 719; ++x)
            ASSERT_EQ(0, std::memcmp(at(frame.output, 720, x, y), "\xFE\xFE\xFE\xFE", 4)) << x << "," << y;
}

TEST(RotateCW, StartFrameHidesTheSecondInputButRewritesWhatItCovers)
{
    // p = 0 with PopOut: alpha 0, a half-size target turned a quarter turn:
    // 32 x 16 on 64 x 32 gives a box 18 wide and 34 high from (23, -1).
    const int w = 64, h = 32;
    const std::vector<std::uint8_t> a = nonZeroFrame(w, h, 4);
    std::vector<std::uint8_t> b = randomFrame(w, h, 5);
    const TransitionFrame frame = renderTransition({kRotate, w, h, 0.0f, 1}, a, b);
    ASSERT_EQ(frame.result, kDspOk);
    int rewritten = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* d = at(frame.output, w, x, y);
            const std::uint8_t* s = at(a, w, x, y);
            const bool same = std::memcmp(d, s, 4) == 0;
            const bool minusOne = d[0] == s[0] - 1 && d[1] == s[1] - 1 && d[2] == s[2] - 1 && d[3] == s[3] - 1;
            ASSERT_TRUE(same || minusOne) << x << "," << y;
            if (minusOne) {
                ++rewritten;
                EXPECT_TRUE(x >= 23 && x < 23 + 18) << x << "," << y;
            }
        }
    // About the turned 16 x 32 rectangle, less its edges of zero coverage.
    EXPECT_GE(rewritten, 15 * 30);
    EXPECT_LE(rewritten, 18 * 32);
    // The square path leaves the second input's alpha equal to the fade alpha.
    for (std::size_t i = 3; i < b.size(); i += 4)
        ASSERT_EQ(b[i], 0);
}

TEST(RotateCW, HalfWayIsTurned45DegreesCounterClockwiseAtThreeQuartersAndAlpha127)
{
    // B: left half green, right half red, opaque colours; A uniform.
    const int w = 96, h = 64;
    const std::vector<std::uint8_t> a = uniformFrame(w, h, 0xC8102030u);
    std::vector<std::uint8_t> b = uniformFrame(w, h, 0xFF00FF00u);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            std::memcpy(&b[(static_cast<std::size_t>(y) * w + x) * 4], "\x00\x00\xFF\xFF", 4);
    const TransitionFrame frame = renderTransition({kRotate, w, h, 0.5f, 1}, a, b);
    ASSERT_EQ(frame.result, kDspOk);
    // The point 12 pixels above the centre reads the source's upper right
    // when the turn is counter-clockwise on screen: red at alpha 127.
    const std::uint8_t* above = at(frame.output, w, 48, 20);
    EXPECT_EQ(above[2], ((255 * 127) >> 8) + ((0x10 * 128) >> 8));
    EXPECT_EQ(above[1], (0x20 * 128) >> 8);
    EXPECT_EQ(above[0], (0x30 * 128) >> 8);
    EXPECT_EQ(above[3], ((0xC8 * 128) >> 8) + ((127 * 127) >> 8));
    // 12 below the centre reads the lower left: green.
    const std::uint8_t* below = at(frame.output, w, 48, 44);
    EXPECT_EQ(below[1], ((255 * 127) >> 8) + ((0x20 * 128) >> 8));
    EXPECT_EQ(below[2], (0x10 * 128) >> 8);
    // The 72 x 48 target turned 45 degrees misses the frame corners.
    for (const auto& corner : {std::pair<int, int>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
        EXPECT_EQ(0, std::memcmp(at(frame.output, w, corner.first, corner.second), at(a, w, 0, 0), 4));
    for (std::size_t i = 3; i < b.size(); i += 4)
        ASSERT_EQ(b[i], 127);
}

TEST(RotateCW, NonSquarePixelsDrawInTheSquareWorkingFrame)
{
    // 720 x 576 at 16 x 9: a 1024 x 576 working frame. At p = 0 with PopOut
    // the quarter-turned 512 x 288 target's box spans working columns 367 to
    // 656, which the resize back puts at about 258 to 461; with square pixels
    // the box would span 215 to 504.
    const int w = 720, h = 576;
    const std::vector<std::uint8_t> a = uniformFrame(w, h, 0xC8C8C8C8u);
    const std::vector<std::uint8_t> original = randomFrame(w, h, 6);
    std::vector<std::uint8_t> b = original;
    const TransitionFrame frame = renderTransition({kRotate, w, h, 0.0f, 1, kDspFormatARGB, 0, 16, 9}, a, b);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    int first = w, last = -1;
    for (int x = 0; x < w; ++x)
        if (at(frame.output, w, x, 288)[0] != 0xC8) {
            first = std::min(first, x);
            last = std::max(last, x);
        }
    EXPECT_NEAR(first, 258, 2);
    EXPECT_NEAR(last, 461, 2);
    // The working copies carry the fade alpha; the input keeps its own.
    EXPECT_TRUE(b == original);

    // Aspects 0 x 0 and 5 x 4 (the frame's own proportion) take the square
    // path, which writes the fade alpha into the second input.
    for (const auto& aspect : {std::pair<int, int>{0, 0}, {5, 4}}) {
        std::vector<std::uint8_t> square = original;
        const TransitionFrame squareFrame =
            renderTransition({kRotate, w, h, 0.75f, 1, kDspFormatARGB, 0, aspect.first, aspect.second}, a, square);
        ASSERT_EQ(squareFrame.result, kDspOk);
        for (std::size_t i = 3; i < square.size(); i += 4)
            ASSERT_EQ(square[i], 191) << aspect.first << " x " << aspect.second;
    }
}

TEST(RotateCW, WorkingFrameTooNarrowToResizeIsRefused)
{
    // 40 x 100 at aspect 1 x 100: the working frame would be 1 pixel wide,
    // which the resize cannot fill; nothing is written.
    const std::vector<std::uint8_t> a = randomFrame(40, 100, 7);
    std::vector<std::uint8_t> b = randomFrame(40, 100, 8);
    const std::vector<std::uint8_t> original = b;
    const TransitionFrame frame = renderTransition({kRotate, 40, 100, 0.5f, 1, kDspFormatARGB, 0, 1, 100}, a, b, 0x5A);
    EXPECT_EQ(frame.result, kDspInvalidArg);
    EXPECT_TRUE(std::all_of(frame.output.begin(), frame.output.end(), [](std::uint8_t v) { return v == 0x5A; }));
    EXPECT_TRUE(b == original);
}

} // namespace
} // namespace dspfx::test
