// Frames turned as a display matrix says: every quarter turn and mirror
// image a matrix can hold, checked against the matrix itself (each stored
// pixel sent to where the matrix puts it), and the matrices that are no
// quarter turn left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

#include "media/frames.h"

namespace dspfx::test {
namespace {

using namespace media;

struct Matrix {
    std::int32_t m[9];
};

// libavutil's rotation (counterclockwise degrees), then an optional mirror.
Matrix displayMatrix(double degrees, bool hflip, bool vflip)
{
    Matrix matrix;
    av_display_rotation_set(matrix.m, degrees);
    av_display_matrix_flip(matrix.m, hflip ? 1 : 0, vflip ? 1 : 0);
    return matrix;
}

std::uint32_t pixelAt(const std::vector<std::uint8_t>& frame, std::size_t i)
{
    std::uint32_t v;
    std::memcpy(&v, frame.data() + 4 * i, 4);
    return v;
}

// Where the matrix shows each stored pixel: (p, q) goes to
// (a p + c q, b p + d q), shifted so the picture starts at (0, 0).
std::vector<std::uint32_t> forwardMapped(const std::vector<std::uint8_t>& stored, int width, int height,
                                         const Matrix& matrix, int* outWidth)
{
    const auto sign = [](std::int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    const int a = sign(matrix.m[0]), b = sign(matrix.m[1]), c = sign(matrix.m[3]), d = sign(matrix.m[4]);
    const int corners[4][2] = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}};
    int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30);
    for (const auto& corner : corners) {
        const int x = a * corner[0] + c * corner[1], y = b * corner[0] + d * corner[1];
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
    }
    *outWidth = maxX - minX + 1;
    std::vector<std::uint32_t> shown(static_cast<std::size_t>(width) * height);
    for (int q = 0; q < height; ++q)
        for (int p = 0; p < width; ++p) {
            const int x = a * p + c * q - minX, y = b * p + d * q - minY;
            shown[static_cast<std::size_t>(y) * *outWidth + x] =
                pixelAt(stored, static_cast<std::size_t>(q) * width + p);
        }
    return shown;
}

TEST(Orientation, EveryQuarterTurnAndMirrorShowsThePixelsWhereTheMatrixPutsThem)
{
    const int sizes[][2] = {{1, 1}, {3, 2}, {2, 5}, {67, 33}, {40, 71}};
    int distinct = 0;
    std::vector<Orientation> seen;
    for (const double degrees : {0.0, 90.0, 180.0, 270.0, -90.0})
        for (const bool hflip : {false, true})
            for (const bool vflip : {false, true}) {
                SCOPED_TRACE(::testing::Message() << degrees << " degrees, hflip " << hflip << ", vflip " << vflip);
                const Matrix matrix = displayMatrix(degrees, hflip, vflip);
                const auto orientation = orientationOfDisplayMatrix(matrix.m);
                ASSERT_TRUE(orientation.has_value());
                if (std::find(seen.begin(), seen.end(), *orientation) == seen.end()) {
                    seen.push_back(*orientation);
                    ++distinct;
                }
                for (const auto& size : sizes) {
                    const int width = size[0], height = size[1];
                    std::vector<std::uint8_t> stored(static_cast<std::size_t>(width) * height * 4);
                    for (std::size_t i = 0; i < stored.size(); ++i)
                        stored[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
                    // Guard bytes after the displayed frame catch writes past it.
                    std::vector<std::uint8_t> displayed(stored.size() + 64, 0xA5);
                    orientFrame(stored.data(), width, height, *orientation, displayed.data());
                    int expectedWidth = 0;
                    const auto expected = forwardMapped(stored, width, height, matrix, &expectedWidth);
                    const Size out = orientedSize(width, height, *orientation);
                    ASSERT_EQ(out.width, expectedWidth);
                    ASSERT_EQ(static_cast<std::size_t>(out.width) * out.height, expected.size());
                    for (std::size_t i = 0; i < expected.size(); ++i)
                        ASSERT_EQ(pixelAt(displayed, i), expected[i])
                            << "pixel " << i << " of " << width << "x" << height;
                    for (std::size_t i = stored.size(); i < displayed.size(); ++i)
                        ASSERT_EQ(displayed[i], 0xA5);
                }
            }
    EXPECT_EQ(distinct, 8);
    EXPECT_TRUE(orientationOfDisplayMatrix(displayMatrix(0, false, false).m)->identity());
}

TEST(Orientation, MatricesThatAreNoQuarterTurnAreLeftAlone)
{
    // Within a degree of a quarter turn counts as one, as ffmpeg's own
    // rotation does; further off, or degenerate, does not.
    EXPECT_TRUE(orientationOfDisplayMatrix(displayMatrix(90.6, false, false).m).has_value());
    EXPECT_TRUE(orientationOfDisplayMatrix(displayMatrix(-0.5, false, false).m)->identity());
    for (const double degrees : {1.5, 30.0, 45.0, 88.0, 135.0})
        EXPECT_FALSE(orientationOfDisplayMatrix(displayMatrix(degrees, false, false).m).has_value()) << degrees;
    const std::int32_t zero[9] = {0};
    EXPECT_FALSE(orientationOfDisplayMatrix(zero).has_value());
    const std::int32_t oneAxis[9] = {1 << 16, 0, 0, 0, 0, 0, 0, 0, 1 << 30};
    EXPECT_FALSE(orientationOfDisplayMatrix(oneAxis).has_value());
}

} // namespace
} // namespace dspfx::test
