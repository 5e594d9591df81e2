// Solarize through the exported interface: the threshold rule on listed
// pixels, ARGB and AYUV frames in every field mode (the other field
// untouched), odd and 1 x 1 frames, the kernel hand-off and bad input.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageutil/image.h"
#include "tests/support/filter_run.h"
#include "tests/support/frame_checks.h"
#include "tests/support/gpu_run.h"
#include "tests/support/picture.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

FilterSetup setup(int width, int height, std::uint8_t threshold, std::uint32_t format = kDspFormatARGB,
                  std::uint32_t fieldMode = 0, int level = 1)
{
    FilterSetup s("DSP_VI_Solarize", width, height);
    s.format = format;
    s.fieldMode = fieldMode;
    s.level = level;
    s.params = {{"P1", host::ParamValue::ofByte(threshold)}};
    return s;
}

std::uint8_t solarized(std::uint8_t c, std::uint8_t t) { return c < t ? c : std::uint8_t(255 - c); }

// The expected picture of one field (or the frame): the rule on ARGB values,
// through the library's conversions for AYUV.
std::vector<std::uint8_t> expectedPicture(const std::vector<std::uint8_t>& picture, int w, int h, std::uint8_t t,
                                          bool ayuv)
{
    return onArgbValues(picture, w, h, ayuv, [t](std::vector<std::uint8_t>& argb) {
        for (std::size_t i = 0; i < argb.size(); ++i)
            if (i % 4 != 3)
                argb[i] = solarized(argb[i], t);
    });
}

} // namespace

TEST(Solarize, ListedPixels)
{
    struct Case {
        std::uint8_t threshold;
        std::array<std::uint8_t, 4> in, out; // B, G, R, A
    };
    const Case cases[] = {
        {120, {119, 120, 200, 33}, {119, 135, 55, 33}}, // the default threshold
        {0, {0, 128, 255, 1}, {255, 127, 0, 1}},        // everything inverted
        {255, {254, 255, 0, 255}, {254, 0, 0, 255}},    // only 255 changes
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> input(c.in.begin(), c.in.end());
        const FilterFrame frame = renderFilter(setup(1, 1, c.threshold), input);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_EQ(frame.output, std::vector<std::uint8_t>(c.out.begin(), c.out.end())) << int(c.threshold);
        EXPECT_TRUE(frame.guardsIntact);
    }
}

TEST(Solarize, DefaultThresholdIs120)
{
    FilterSetup s = setup(1, 1, 0);
    s.params.clear();
    const FilterFrame frame = renderFilter(s, {119, 120, 200, 9});
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_EQ(frame.output, (std::vector<std::uint8_t>{119, 135, 55, 9}));
}

TEST(Solarize, FramesAndFieldsInBothFormats)
{
    const int sizes[][2] = {{1, 1}, {7, 5}, {1, 9}, {67, 1}, {64, 4}};
    std::uint32_t seed = 1;
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        for (std::uint32_t mode : {0u, 1u, 2u}) {
            for (const auto& size : sizes) {
                const int w = size[0], h = size[1];
                const std::uint8_t t = std::uint8_t(seed * 37);
                const bool ayuv = format == kDspFormatAYUV;
                const auto [first, step] = fieldLayout(mode);
                const std::vector<std::uint8_t> input = randomFrame(w, h * step, ++seed);
                const std::vector<std::uint8_t> expected =
                    expectedPicture(lines(input, w, h, first, step), w, h, t, ayuv);
                for (int level : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " mode " << mode << " " << w << "x" << h
                                                    << " level " << level);
                    ASSERT_NO_FATAL_FAILURE(expectFieldLines(setup(w, h, t, format, mode, level), input, expected));
                }
            }
        }
    }
}

// The four-pixel form and its tail against the rule: every width 1 to 67 and
// a few large ones, heights 1 to 9, thresholds 0, 1, 128, 254, 255 and
// random ones, whole frames and the second field (a pitch of twice the width).
TEST(Solarize, VectorFormGivesTheRuleAtEveryWidth)
{
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    for (int w : {255, 1024, 1923})
        widths.push_back(w);
    std::uint32_t seed = 500;
    for (int w : widths) {
        ++seed;
        const int h = 1 + static_cast<int>(seed % 9);
        const std::uint8_t thresholds[] = {0, 1, 128, 254, 255, static_cast<std::uint8_t>(seed * 97)};
        const std::uint8_t t = thresholds[seed % 6];
        const std::uint32_t mode = seed % 2 ? 2u : 0u;
        const auto [first, step] = fieldLayout(mode);
        const std::vector<std::uint8_t> input = randomFrame(w, h * step, seed);
        const std::vector<std::uint8_t> expected = expectedPicture(lines(input, w, h, first, step), w, h, t, false);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " threshold " << int(t) << " mode " << mode);
        ASSERT_NO_FATAL_FAILURE(expectFieldLines(setup(w, h, t, kDspFormatARGB, mode, 4), input, expected));
    }
}

TEST(Solarize, AyuvRuleAppliesToRgbValues)
{
    // AYUV white (Y 235) is RGB 255: inverted to black (Y 16) at T = 120;
    // Y 16 (RGB 0) stays below T.
    const std::vector<std::uint8_t> input = {128, 128, 235, 200, 128, 128, 16, 100};
    const FilterFrame frame = renderFilter(setup(2, 1, 120, kDspFormatAYUV), input);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_EQ(frame.output, (std::vector<std::uint8_t>{128, 128, 16, 200, 128, 128, 16, 100}));
}

TEST(Solarize, KernelSurfacesGoToSlot40)
{
    GpuRecording gpu;
    ASSERT_TRUE(gpu.ready());
    const KernelValuesCase cases[] = {
        {512, kDspFormatARGB, 1, 2, 3, 1, 2, 3, 1},
        {1024, kDspFormatAYUV, 2, 7, 5, 2, 0, 0, 0},
        {512, kDspFormatAYUV, -1, 0, 1, 0, 0, 1, 0},
    };
    for (const KernelValuesCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "surface " << c.surface);
        // The kernel renders; the module writes nothing and keeps the kernel
        // object at offset 16.
        KernelRender r;
        ASSERT_NO_FATAL_FAILURE(
            renderOnKernels(gpu, setup(6, 3, 77, c.format), c.surface,
                            {0x1111222233334444ull, 0x5555666677778888ull, c.selector1, c.selector2, c.mode},
                            randomFrame(6, 3, 5), 0x21, 16, &r));
        expectOnlyCall(gpu, "kernels", 40,
                       {r.input, r.output, 6, 3, 77, c.formatOut, 0x5555666677778888ull, 0x1111222233334444ull,
                        c.selector1Out, c.selector2Out, c.modeOut});
    }
}

TEST(Solarize, KernelSurfaceWithoutKernelObjectFails)
{
    FilterRun run(setup(4, 2, 100));
    run.instance().setSurfaceType(512);
    const std::vector<std::uint8_t> input = randomFrame(4, 2, 6);
    expectRenderFails(run, input, kDspFail, 0x12);
}

// Surface types outside the row's mask (1 and 512) are refused, not drawn
// as system memory.
TEST(Solarize, SurfacesOutsideTheMaskAreRefused)
{
    for (std::uint32_t surface : {2u, 128u}) {
        FilterRun run(setup(4, 2, 100));
        expectGeometryRejected(run, randomFrame(4, 2, 3), 4, 2, 0x12, surface);
    }
}

} // namespace dspfx::test
