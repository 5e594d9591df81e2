// Halftone and HalftoneColor: the dot routine on its own (the disc, both
// reductions, placement, compositing, the radius limit), and both effects
// through the exported interface against a literal model of the screen
// (canvas, patch, staggered grid, cell averages); the stated geometry and
// colours; one versus two tasks on many random frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imageutil/filters.h"
#include "imageutil/halftone.h"
#include "imageutil/image.h"
#include "tests/support/filter_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using namespace OrxImageUtility;

constexpr const char* kHalftone = "DSP_VI_Halftone";
constexpr const char* kHalftoneColor = "DSP_VI_HalftoneColor";

std::uint32_t pixelAt(const std::vector<std::uint8_t>& frame, int w, int x, int y)
{
    std::uint32_t v;
    std::memcpy(&v, &frame[(static_cast<std::size_t>(y) * w + x) * 4], 4);
    return v;
}

std::uint32_t byteOf(std::uint32_t p, int k) { return (p >> (8 * k)) & 0xFF; }

int lightness(std::uint32_t p, bool ayuv)
{
    if (ayuv)
        return static_cast<int>(byteOf(p, 2));
    const std::uint32_t b = byteOf(p, 0), g = byteOf(p, 1), r = byteOf(p, 2);
    return static_cast<int>((std::max({b, g, r}) + std::min({b, g, r})) >> 1);
}

// ---- a literal model of the screen ------------------------------------------------

// The canvas of 2r + 2 lines filled by the midpoint rule, reduced to the
// patch, placed and composited, as the dot is described.
void modelDot(std::vector<std::uint8_t>& image, int w, int h, int x, int y, int ci, int radius, bool swap,
              std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged)
{
    const int r = radius == 0 ? 1 : radius;
    const int n = 2 * r + 2, m = r + 1;
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(n) * n, bg);
    auto fill = [&](int line, int from, int to) {
        for (int c = from; c <= to; ++c)
            canvas[static_cast<std::size_t>(line) * n + c] = fg;
    };
    const int c0 = r;
    int u = r, e = 0, t = 1 - 2 * r, k = 0;
    do {
        ++k;
        fill(c0 + k - 1, c0 - u, c0 + u);
        fill(c0 - k + 1, c0 - u, c0 + u);
        fill(c0 + u, c0 - k + 1, c0 + k - 1);
        fill(c0 - u, c0 - k + 1, c0 + k - 1);
        e = e + 2 * k - 1;
        if (t + 2 * e > 0) {
            u = u - 1;
            e = e + t;
            t = t + 2;
        }
    } while (!(u < k));
    const int o = ((ci / 2) - r) / 2;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const std::uint32_t p00 = canvas[(2 * j) * n + 2 * i], p01 = canvas[(2 * j + 1) * n + 2 * i];
            const std::uint32_t p10 = canvas[(2 * j) * n + 2 * i + 1], p11 = canvas[(2 * j + 1) * n + 2 * i + 1];
            std::uint32_t p = bg & 0xFF000000u;
            for (int b = 0; b < 3; ++b) {
                std::uint32_t v;
                if (averaged) {
                    const std::uint32_t first = (byteOf(p00, b) + byteOf(p01, b) + 1) >> 1;
                    const std::uint32_t second = (byteOf(p10, b) + byteOf(p11, b) + 1) >> 1;
                    v = (first + second + 1) >> 1;
                } else {
                    v = (byteOf(p00, b) + byteOf(p01, b) + byteOf(p10, b) + byteOf(p11, b)) / 4;
                }
                p |= v << (8 * b);
            }
            const int X = x + o + i, Y = y + o + j;
            if (X < 0 || Y < 0 || X >= w || Y >= h)
                continue;
            std::uint8_t* d = &image[(static_cast<std::size_t>(Y) * w + X) * 4];
            std::uint32_t dv;
            std::memcpy(&dv, d, 4);
            if ((lightness(p, ayuv) < lightness(dv, ayuv)) == swap)
                std::memcpy(d, &p, 4);
        }
}

struct ModelSettings {
    float spotSize = 0.025f;
    float intensity = 16.0f;
    std::uint32_t fgColour = 0x000000;
    std::uint32_t bgColour = 0x00FFFF;
    bool cellColours = false; // HalftoneColor
};

std::uint32_t colourPixel(std::uint32_t colour, bool ayuv)
{
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    if (!ayuv)
        return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
    const YuvColour yuv = RgbToYuv(r, g, b);
    return 0xFF000000u | static_cast<std::uint32_t>(yuv.y << 16 | yuv.u << 8 | yuv.v);
}

std::vector<std::uint8_t> modelScreen(const std::vector<std::uint8_t>& input, int w, int h, const ModelSettings& s,
                                      bool ayuv, bool averaged)
{
    const float c = std::max(5.0f, static_cast<float>(w) * s.spotSize);
    const int ci = static_cast<int>(c);
    const int step = static_cast<int>(std::ceil(0.5f * c));
    std::uint32_t fg = colourPixel(s.fgColour, ayuv);
    const std::uint32_t bg = s.cellColours ? (ayuv ? 0xFFEB8080u : 0xFFFFFFFFu) : colourPixel(s.bgColour, ayuv);
    bool swap = lightness(fg, ayuv) < lightness(bg, ayuv);
    std::vector<std::uint8_t> out(input.size());
    for (std::size_t i = 0; i < out.size(); i += 4)
        std::memcpy(&out[i], &bg, 4);
    for (int x = 0; x < w; x += step) {
        const int column = x / step;
        for (int y = column % 2 == 0 ? step / 2 - step : 0; y < h; y += step) {
            const int bw = std::min(step, w - x), bh = std::min(step, h - y);
            std::uint64_t sumL = 0, sums[3] = {0, 0, 0};
            int count = 0;
            for (int line = std::max(y, 0); line < y + bh; ++line)
                for (int col = x; col < x + bw; ++col) {
                    const std::uint32_t p = pixelAt(input, w, col, line);
                    sumL += static_cast<std::uint64_t>(lightness(p, ayuv));
                    for (int b = 0; b < 3; ++b)
                        sums[b] += byteOf(p, b);
                    ++count;
                }
            const int a = static_cast<int>(std::min<std::uint64_t>(sumL / count, 255));
            const int radius = static_cast<int>(s.intensity / 20.0f * c * static_cast<float>(255 - a) / 255.0f);
            if (s.cellColours) {
                fg = static_cast<std::uint32_t>(sums[0] / count | (sums[1] / count) << 8 | (sums[2] / count) << 16);
                swap = lightness(fg, ayuv) < lightness(bg, ayuv);
            }
            modelDot(out, w, h, x, y, ci, radius, swap, fg, bg, ayuv, averaged);
        }
    }
    return out;
}

// The screen painted dot by dot with DrawDot (checked against the literal
// canvas below) and the screen's own radii, which stop at the radius limit
// however large the Intensity: what the frame must be when the dots are far
// larger than the frame.
std::vector<std::uint8_t> directScreen(const std::vector<std::uint8_t>& input, int w, int h, const ModelSettings& s,
                                       bool ayuv, bool averaged)
{
    const HalftoneScreen screen = MakeHalftoneScreen(w, h, s.spotSize, s.intensity / 20.0f);
    std::uint32_t fg = colourPixel(s.fgColour, ayuv);
    const std::uint32_t bg = s.cellColours ? (ayuv ? 0xFFEB8080u : 0xFFFFFFFFu) : colourPixel(s.bgColour, ayuv);
    bool swap = lightness(fg, ayuv) < lightness(bg, ayuv);
    std::vector<std::uint8_t> out(input.size());
    for (std::size_t i = 0; i < out.size(); i += 4)
        std::memcpy(&out[i], &bg, 4);
    CImageARGB image(out.data(), w, h, 4 * w);
    const int step = screen.step;
    for (int x = 0; x < w; x += step)
        for (int y = (x / step) % 2 == 0 ? step / 2 - step : 0; y < h; y += step) {
            std::uint64_t sumL = 0, sums[3] = {0, 0, 0};
            int count = 0;
            for (int line = std::max(y, 0); line < std::min(y + step, h); ++line)
                for (int col = x; col < std::min(x + step, w); ++col, ++count) {
                    const std::uint32_t p = pixelAt(input, w, col, line);
                    sumL += static_cast<std::uint64_t>(lightness(p, ayuv));
                    for (int b = 0; b < 3; ++b)
                        sums[b] += byteOf(p, b);
                }
            if (s.cellColours) {
                fg = static_cast<std::uint32_t>(sums[0] / count | (sums[1] / count) << 8 | (sums[2] / count) << 16);
                swap = lightness(fg, ayuv) < lightness(bg, ayuv);
            }
            const int a = static_cast<int>(std::min<std::uint64_t>(sumL / count, 255));
            DrawDot(image, x, y, screen.cellInt, HalftoneRadius(screen, a), swap, fg, bg, ayuv, averaged);
        }
    return out;
}

FilterSetup screenSetup(const char* name, int w, int h, const ModelSettings& s, std::uint32_t format, int threads,
                        int level)
{
    FilterSetup setup(name, w, h);
    setup.format = format;
    setup.threads = threads;
    setup.level = level;
    setup.params = {{"P1", host::ParamValue::ofFloat(s.spotSize)}, {"P2", host::ParamValue::ofFloat(s.intensity)}};
    if (!s.cellColours) {
        setup.params.push_back({"P3", host::ParamValue::ofColour(s.fgColour)});
        setup.params.push_back({"P4", host::ParamValue::ofColour(s.bgColour)});
    }
    return setup;
}

// ---- DrawDot ------------------------------------------------------------------------

struct DotImage {
    int w, h;
    std::vector<std::uint8_t> bytes;
    DotImage(int width, int height, std::uint32_t fill) : w(width), h(height), bytes(4 * width * height)
    {
        for (std::size_t i = 0; i < bytes.size(); i += 4)
            std::memcpy(&bytes[i], &fill, 4);
    }
    void draw(int x, int y, int ci, int radius, bool swap, std::uint32_t fg, std::uint32_t bg, bool ayuv, bool avg,
              int clipLeft = 0, int clipRight = 1 << 30)
    {
        CImageARGB image(bytes.data(), w, h, 4 * w);
        DrawDot(image, x, y, ci, radius, swap, fg, bg, ayuv, avg, clipLeft, clipRight);
    }
    std::uint32_t at(int x, int y) const { return pixelAt(bytes, w, x, y); }
};

// Radius 0 draws with r = 1: a 2 x 2 patch mixing 3, 1, 1 and 0 canvas
// pixels of fg. The scalar form averages the four, the averaged form rounds
// up twice: with fg 0 and bg 201 that is 50, 150, 150, 201 against 51, 151,
// 151, 201.
TEST(DrawDot, RadiusOnePatchInBothForms)
{
    for (bool averaged : {false, true}) {
        DotImage image(4, 4, 0x00FFFFFFu); // white: every patch pixel is darker and lands
        image.draw(0, 0, 5, 0, true, 0x00000000u, 0x7FC9C9C9u, false, averaged);
        // o = ((5 div 2) - 1) div 2 = 0: the patch lands on (0, 0) .. (1, 1).
        EXPECT_EQ(image.at(0, 0), averaged ? 0x7F333333u : 0x7F323232u);
        EXPECT_EQ(image.at(1, 0), averaged ? 0x7F979797u : 0x7F969696u);
        EXPECT_EQ(image.at(0, 1), averaged ? 0x7F979797u : 0x7F969696u);
        EXPECT_EQ(image.at(1, 1), 0x7FC9C9C9u);
        EXPECT_EQ(image.at(2, 0), 0x00FFFFFFu);
        EXPECT_EQ(image.at(0, 2), 0x00FFFFFFu);
    }
}

// A black cell of a 720-pixel-wide frame at the defaults: radius 14, a
// 15 x 15 patch at offset ((18 div 2) - 14) div 2 = -2.
TEST(DrawDot, RadiusFourteenPlacement)
{
    DotImage image(40, 40, 0x00FFFFFFu);
    image.draw(20, 20, 18, 14, true, 0x00000000u, 0x00FFFFFFu, false, false);
    int left = 40, right = -1, top = 40, bottom = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (image.at(x, y) != 0x00FFFFFFu) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // The disc spans canvas lines and columns 0 to 28 of 30, so the patch's
    // last line and column stay bg.
    EXPECT_EQ(left, 18);
    EXPECT_EQ(top, 18);
    EXPECT_EQ(right, 18 + 14);
    EXPECT_EQ(bottom, 18 + 14);
    EXPECT_EQ(image.at(18 + 7, 18 + 7), 0x00000000u);
}

TEST(DrawDot, MatchesTheLiteralCanvasAndHonoursTheClip)
{
    std::uint32_t seed = 1;
    for (int radius : {0, 1, 2, 3, 7, 14, 15, 40})
        for (bool averaged : {false, true})
            for (bool ayuv : {false, true})
                for (bool swap : {false, true}) {
                    const std::vector<std::uint8_t> start = randomFrame(30, 26, seed++);
                    const std::uint32_t fg = 0x00102030u + seed, bg = 0xFFE0C0A0u - seed;
                    for (int x : {-9, 0, 11, 27}) {
                        DotImage image(30, 26, 0);
                        image.bytes = start;
                        image.draw(x, x / 2, 18, radius, swap, fg, bg, ayuv, averaged);
                        std::vector<std::uint8_t> expected = start;
                        modelDot(expected, 30, 26, x, x / 2, 18, radius, swap, fg, bg, ayuv, averaged);
                        ASSERT_EQ(image.bytes, expected) << "radius " << radius << " x " << x;
                        // Two complementary clips draw the same as none.
                        DotImage halves(30, 26, 0);
                        halves.bytes = start;
                        halves.draw(x, x / 2, 18, radius, swap, fg, bg, ayuv, averaged, 0, 13);
                        halves.draw(x, x / 2, 18, radius, swap, fg, bg, ayuv, averaged, 13, 30);
                        ASSERT_EQ(halves.bytes, expected) << "radius " << radius << " x " << x;
                        // On a view of a wider image (lines 37 pixels apart)
                        // the pixels beside the view stay as they were.
                        std::vector<std::uint8_t> wide = randomFrame(37, 26, seed + 77);
                        for (int line = 0; line < 26; ++line)
                            std::memcpy(&wide[(line * 37 + 3) * 4], &start[line * 30 * 4], 30 * 4);
                        std::vector<std::uint8_t> wideExpected = wide;
                        for (int line = 0; line < 26; ++line)
                            std::memcpy(&wideExpected[(line * 37 + 3) * 4], &expected[line * 30 * 4], 30 * 4);
                        CImageARGB view(&wide[3 * 4], 30, 26, 37 * 4);
                        DrawDot(view, x, x / 2, 18, radius, swap, fg, bg, ayuv, averaged);
                        ASSERT_EQ(wide, wideExpected) << "radius " << radius << " x " << x << " on a padded view";
                    }
                }
}

// Beyond the screen's radius limit the whole visible patch is inside the
// disc, so a larger radius draws the same pixels.
TEST(DrawDot, RadiusLimitDrawsWhatLargerRadiiDraw)
{
    for (int w : {1, 7, 20})
        for (int h : {1, 5, 13}) {
            const HalftoneScreen screen = MakeHalftoneScreen(w, h, 0.5f, 1.0f);
            for (int x = 0; x < w; x += screen.step)
                for (int y = screen.step / 2 - screen.step; y < h; y += screen.step)
                    for (bool averaged : {false, true}) {
                        const std::vector<std::uint8_t> start =
                            randomFrame(w, h, static_cast<std::uint32_t>(x + 3 * y + 50));
                        DotImage limited(w, h, 0), larger(w, h, 0);
                        limited.bytes = larger.bytes = start;
                        limited.draw(x, y, screen.cellInt, screen.radiusLimit, true, 0x00123456u, 0xFFFFFFFFu, false,
                                     averaged);
                        modelDot(larger.bytes, w, h, x, y, screen.cellInt, screen.radiusLimit + 23, true, 0x00123456u,
                                 0xFFFFFFFFu, false, averaged);
                        ASSERT_EQ(limited.bytes, larger.bytes) << w << "x" << h << " cell " << x << "," << y;
                    }
            EXPECT_EQ(HalftoneRadius(MakeHalftoneScreen(w, h, 0.5f, 1e30f), 0), screen.radiusLimit);
        }
}

TEST(HalftoneScreen, GeometryOf720Pixels)
{
    const HalftoneScreen screen = MakeHalftoneScreen(720, 576, 0.025f, 16.0f / 20.0f);
    EXPECT_EQ(screen.cellSize, 18.0f);
    EXPECT_EQ(screen.cellInt, 18);
    EXPECT_EQ(screen.step, 9);
    EXPECT_EQ(HalftoneRadius(screen, 0), 14);
    EXPECT_EQ(HalftoneRadius(screen, 255), 0);
    // Undefined and negative gains give radius 0 (a dot of r = 1).
    EXPECT_EQ(HalftoneRadius(MakeHalftoneScreen(720, 576, 0.025f, -1.0f), 0), 0);
    EXPECT_EQ(HalftoneRadius(MakeHalftoneScreen(720, 576, 0.025f, std::nanf("")), 0), 0);
    const HalftoneScreen tiny = MakeHalftoneScreen(100, 50, 0.0f, 0.8f);
    EXPECT_EQ(tiny.cellSize, 5.0f);
    EXPECT_EQ(tiny.step, 3);
}

// ---- the effects ------------------------------------------------------------------

TEST(Halftone, MatchesTheModel)
{
    const int sizes[][2] = {{1, 1}, {4, 9}, {37, 5}, {200, 30}, {720, 12}};
    struct Colours {
        std::uint32_t fg, bg;
    };
    std::uint32_t seed = 500;
    for (const auto& size : sizes)
        for (const Colours& colours :
             {Colours{0x000000, 0x00FFFF}, Colours{0xFFFFFF, 0x203040}, Colours{0x808080, 0x808080}})
            for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
                for (int level : {1, 4})
                    for (int threads : {1, 2, 3, 8}) {
                        SCOPED_TRACE(testing::Message()
                                     << size[0] << "x" << size[1] << " fg " << colours.fg << " format " << format
                                     << " level " << level << " threads " << threads);
                        ModelSettings s;
                        s.fgColour = colours.fg;
                        s.bgColour = colours.bg;
                        s.spotSize = 0.02f + 0.005f * static_cast<float>(seed % 5);
                        s.intensity = 12.0f + static_cast<float>(seed % 9);
                        const std::vector<std::uint8_t> input = randomFrame(size[0], size[1], seed++);
                        const FilterFrame frame =
                            renderFilter(screenSetup(kHalftone, size[0], size[1], s, format, threads, level), input);
                        ASSERT_EQ(frame.result, kDspOk);
                        EXPECT_TRUE(frame.guardsIntact);
                        EXPECT_EQ(frame.output,
                                  modelScreen(input, size[0], size[1], s, format == kDspFormatAYUV, level >= 3));
                    }
}

TEST(HalftoneColor, MatchesTheModel)
{
    const int sizes[][2] = {{1, 1}, {6, 4}, {53, 7}, {200, 30}, {720, 10}};
    std::uint32_t seed = 900;
    for (const auto& size : sizes)
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
            for (int level : {1, 4})
                for (int threads : {1, 2, 3, 8}) {
                    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " format " << format << " level "
                                                    << level << " threads " << threads);
                    ModelSettings s;
                    s.cellColours = true;
                    s.intensity = 20.0f;
                    const std::vector<std::uint8_t> input = randomFrame(size[0], size[1], seed++);
                    const FilterFrame frame =
                        renderFilter(screenSetup(kHalftoneColor, size[0], size[1], s, format, threads, level), input);
                    ASSERT_EQ(frame.result, kDspOk);
                    EXPECT_EQ(frame.output,
                              modelScreen(input, size[0], size[1], s, format == kDspFormatAYUV, level >= 3));
                }
}

// Default colours, black on yellow: every output pixel is yellow, black or a
// mix of the two, alpha 0 on ARGB frames and 255 on AYUV frames; a black
// frame gives dots of radius 14 that touch each other.
TEST(Halftone, AlphaAndTheDefaultColours)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        const std::vector<std::uint8_t> input = randomFrame(90, 20, 3);
        const FilterFrame frame = renderFilter(screenSetup(kHalftone, 90, 20, ModelSettings{}, format, 1, 1), input);
        for (std::size_t i = 3; i < frame.output.size(); i += 4)
            ASSERT_EQ(frame.output[i], format == kDspFormatAYUV ? 255 : 0);
    }
    std::vector<std::uint8_t> black(720 * 18 * 4, 0);
    const FilterFrame frame =
        renderFilter(screenSetup(kHalftone, 720, 18, ModelSettings{}, kDspFormatARGB, 1, 1), black);
    // The cell at (9, 0) (odd column) has its dot's centre near (13, 4).
    EXPECT_EQ(pixelAt(frame.output, 720, 13, 4), 0u);
}

// Cells at the right and bottom edges average only their visible pixels.
// With c = 5 and S = 3 the last cells of a 41-pixel-wide frame hold columns
// 39 and 40; white with a black column 40 averages to 127 there, radius 2,
// whose patches hold pure black pixels; white cells get radius 0 (r = 1),
// whose patches never do.
TEST(Halftone, EdgeCellsAverageTheirVisiblePixels)
{
    const int w = 41, h = 13;
    std::vector<std::uint8_t> input(w * h * 4, 255);
    for (int y = 0; y < h; ++y)
        std::memset(&input[(y * w + w - 1) * 4], 0, 4);
    ModelSettings s;
    const FilterFrame frame = renderFilter(screenSetup(kHalftone, w, h, s, kDspFormatARGB, 1, 1), input);
    EXPECT_EQ(frame.output, modelScreen(input, w, h, s, false, false));
    int black = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (pixelAt(frame.output, w, x, y) == 0u) {
                ++black;
                EXPECT_GE(x, 39) << y;
            }
    EXPECT_GT(black, 0);
}

TEST(HalftoneColor, WhiteRedAndGreyFrames)
{
    // White stays white.
    std::vector<std::uint8_t> white(64 * 16 * 4, 255);
    ModelSettings s;
    s.cellColours = true;
    const FilterFrame w = renderFilter(screenSetup(kHalftoneColor, 64, 16, s, kDspFormatARGB, 1, 1), white);
    EXPECT_EQ(w.output, white);

    // Red dots of lightness 127 on white; each radius uses a = 127.
    std::vector<std::uint8_t> red(200 * 20 * 4, 0);
    for (std::size_t i = 0; i < red.size(); i += 4) {
        red[i + 2] = 255;
        red[i + 3] = 9;
    }
    const FilterFrame r = renderFilter(screenSetup(kHalftoneColor, 200, 20, s, kDspFormatARGB, 1, 1), red);
    bool sawRed = false;
    for (std::size_t i = 0; i < r.output.size(); i += 4) {
        const std::uint32_t p = pixelAt(r.output, 200, static_cast<int>(i / 4 % 200), static_cast<int>(i / 4 / 200));
        ASSERT_EQ(byteOf(p, 3), 255u);
        ASSERT_EQ(byteOf(p, 2), 255u) << "red over white keeps R";
        ASSERT_EQ(byteOf(p, 0), byteOf(p, 1));
        sawRed = sawRed || p == 0xFFFF0000u;
    }
    EXPECT_TRUE(sawRed);
    EXPECT_EQ(r.output, modelScreen(red, 200, 20, s, false, false));

    // Uniform grey: dots of that grey.
    std::vector<std::uint8_t> grey(200 * 20 * 4, 100);
    const FilterFrame g = renderFilter(screenSetup(kHalftoneColor, 200, 20, s, kDspFormatARGB, 1, 1), grey);
    for (std::size_t i = 0; i < g.output.size(); i += 4)
        ASSERT_TRUE(g.output[i] == g.output[i + 1] && g.output[i] == g.output[i + 2] && g.output[i] >= 100) << i;
    EXPECT_EQ(g.output, modelScreen(grey, 200, 20, s, false, false));
}

// An Intensity far above its range makes dots larger than the frame, which
// cover it whole; white cells (radius 0) keep small dots between them, and
// middling ones give dots larger than the cell but smaller than the frame.
// Frames of random pictures with such cells in every mix, both effects,
// formats, forms and task counts, give what painting every dot directly
// gives; the many small dots of the wide frames outgrow the lazy
// bookkeeping's room, the middling ones its area.
TEST(Halftone, IntensityFarAboveItsRangeMatchesDirectPainting)
{
    struct Case {
        int w, h;
        float spotSize, intensity;
        int whiteTenths; // of the 3 x 3 blocks that go white (one more in ten goes black)
    };
    const float kMax = std::numeric_limits<float>::max(), kInf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{1, 1, 0.025f, 1e15f, 2},   {9, 41, 0.5f, 1e6f, 2},   {60, 8, 0.0f, 40.0f, 3},
                          {60, 8, 0.0f, 300.0f, 3},   {60, 8, 0.0f, 1e15f, 5},  {37, 5, 0.1f, kMax, 2},
                          {200, 3, 0.02f, kInf, 4},   {500, 12, 0.0f, 1e9f, 3}, {700, 6, 0.0f, 2000.0f, 3},
                          {97, 23, 0.04f, 500.0f, 2}, {1500, 9, 0.0f, 1e15f, 9}};
    std::uint32_t seed = 8100;
    for (const Case& c : cases)
        for (const char* name : {kHalftone, kHalftoneColor})
            for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
                for (int level : {1, 4})
                    for (int threads : {1, 2, 3}) {
                        ++seed;
                        SCOPED_TRACE(testing::Message()
                                     << name << " " << c.w << "x" << c.h << " intensity " << c.intensity << " format "
                                     << format << " level " << level << " threads " << threads);
                        // A random picture with blocks of white and black.
                        std::vector<std::uint8_t> input = randomFrame(c.w, c.h, seed);
                        for (std::size_t i = 0; i < static_cast<std::size_t>(c.w) * c.h; ++i) {
                            const std::uint32_t block =
                                static_cast<std::uint32_t>((i % c.w) / 3 * 7919 + (i / c.w) / 3 * 104729);
                            const int tenth = static_cast<int>((block * 2654435761u >> 16) % 10);
                            if (tenth < c.whiteTenths || tenth == 9)
                                std::memset(&input[4 * i], tenth == 9 ? 0 : 255, 4);
                        }
                        ModelSettings s;
                        s.cellColours = name == kHalftoneColor;
                        s.spotSize = c.spotSize;
                        s.intensity = c.intensity;
                        s.fgColour = seed * 2654435761u & 0xFFFFFF;
                        s.bgColour = seed * 40503u & 0xFFFFFF;
                        const FilterFrame frame =
                            renderFilter(screenSetup(name, c.w, c.h, s, format, threads, level), input);
                        ASSERT_EQ(frame.result, kDspOk);
                        ASSERT_EQ(frame.output, directScreen(input, c.w, c.h, s, format == kDspFormatAYUV, level >= 3));
                    }
}

// Every band split gives the one-task frame: many random frames, sizes,
// parameters (in and out of the catalogue range, dots reaching over many
// bands), formats and levels.
TEST(HalftoneTasks, EveryThreadCountEqualsOneTask)
{
    std::uint32_t seed = 7000;
    for (int i = 0; i < 120; ++i, ++seed) {
        const int w = 1 + static_cast<int>(randomBytes(1, seed)[0]) * 3;
        const int h = 1 + static_cast<int>(randomBytes(1, seed + 1)[0] % 40);
        ModelSettings s;
        s.cellColours = i % 2 == 1;
        s.spotSize = 0.005f + 0.001f * static_cast<float>(seed % 60);
        s.intensity = i % 7 == 0 ? 90.0f : 10.0f + static_cast<float>(seed % 11);
        s.fgColour = seed * 2654435761u & 0xFFFFFF;
        s.bgColour = seed * 40503u & 0xFFFFFF;
        const std::uint32_t format = i % 3 == 0 ? kDspFormatAYUV : kDspFormatARGB;
        const int level = i % 4 == 0 ? 4 : 1;
        const char* name = s.cellColours ? kHalftoneColor : kHalftone;
        const std::vector<std::uint8_t> input = randomFrame(w, h, seed);
        const FilterFrame one = renderFilter(screenSetup(name, w, h, s, format, 1, level), input);
        ASSERT_EQ(one.result, kDspOk);
        for (int threads : {2, 3, 7, 16}) {
            const FilterFrame many = renderFilter(screenSetup(name, w, h, s, format, threads, level), input);
            ASSERT_EQ(many.result, kDspOk);
            EXPECT_TRUE(many.guardsIntact);
            ASSERT_EQ(one.output, many.output) << name << " " << w << "x" << h << " spot " << s.spotSize
                                               << " intensity " << s.intensity << " threads " << threads;
        }
    }
}

} // namespace
} // namespace dspfx::test
