// Woodcut through the exported interface: the black-or-white threshold of
// the lightly against the strongly blurred brightness plane, against a model
// from the library's planes; the stated radii, uniform frames, the
// undefined and infinite ratios, ARGB and AYUV variants, both threshold
// forms, the untouched alpha, and the four GPU services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "imageutil/planes.h"
#include "tests/support/filter_run.h"
#include "tests/support/frame_checks.h"
#include "tests/support/gpu_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using namespace OrxImageUtility;

constexpr const char* kWoodcut = "DSP_VI_Woodcut";

FilterSetup woodcutSetup(int width, int height, float brushSize, std::uint32_t format = kDspFormatARGB, int level = 1)
{
    FilterSetup s(kWoodcut, width, height);
    s.format = format;
    s.level = level;
    s.params = {{"P1", host::ParamValue::ofFloat(brushSize)}};
    return s;
}

// The output for given blur radii: white (255, 255, 255 or Y 235, U V 128)
// where v != 0, black (0 or Y 16) elsewhere; alpha from `fill`.
std::vector<std::uint8_t> model(const std::vector<std::uint8_t>& input, int w, int h, int lightRadius, int strongRadius,
                                bool ayuv, std::uint8_t fill = 0x40)
{
    std::vector<std::uint8_t> light(static_cast<std::size_t>(w) * h);
    CImageByte g(light.data(), w, h, w);
    if (ayuv)
        ExtractY(CImageAYUV(const_cast<std::uint8_t*>(input.data()), w, h, 4 * w), g);
    else
        ExtractLuma(CImageARGB(const_cast<std::uint8_t*>(input.data()), w, h, 4 * w), g);
    std::vector<std::uint8_t> strong = light;
    CImageByte g2(strong.data(), w, h, w);
    BoxBlurPlane(g, lightRadius);
    BoxBlurPlane(g2, strongRadius);
    std::vector<std::uint8_t> out(input.size(), fill);
    for (std::size_t i = 0; i < light.size(); ++i) {
        const float s = light[i];
        const float ratio = s / static_cast<float>(strong[i]);
        int v = light[i];
        if (1.0f > ratio)
            v = static_cast<int>(s * ((0.025f - std::min(1.0f - ratio, 0.025f)) / 0.025f));
        const std::uint8_t white[3] = {static_cast<std::uint8_t>(ayuv ? 128 : 255),
                                       static_cast<std::uint8_t>(ayuv ? 128 : 255),
                                       static_cast<std::uint8_t>(ayuv ? 235 : 255)};
        const std::uint8_t black[3] = {static_cast<std::uint8_t>(ayuv ? 128 : 0),
                                       static_cast<std::uint8_t>(ayuv ? 128 : 0),
                                       static_cast<std::uint8_t>(ayuv ? 16 : 0)};
        std::memcpy(&out[4 * i], v != 0 ? white : black, 3);
    }
    return out;
}

// The radii Process derives: brush = floor(BrushSize x W + 0.5); base
// max(1, brush) on ARGB, brush on AYUV; light trunc(base / 5), strong trunc(base).
void radii(float brushSize, int w, bool ayuv, int* light, int* strong)
{
    const float brush = std::floor(brushSize * static_cast<float>(w) + 0.5f);
    const float base = ayuv ? brush : std::max(1.0f, brush);
    *light = static_cast<int>(base / 5.0f);
    *strong = static_cast<int>(base);
}

TEST(Woodcut, MatchesTheModel)
{
    const int sizes[][2] = {{1, 1}, {5, 3}, {60, 9}, {67, 20}, {720, 14}, {300, 40}};
    std::uint32_t seed = 60;
    for (const auto& size : sizes)
        for (float brush : {0.005f, 0.009f, 0.012f})
            for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
                for (int level : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " brush " << brush << " format "
                                                    << format << " level " << level);
                    const bool ayuv = format == kDspFormatAYUV;
                    int light = 0, strong = 0;
                    radii(brush, size[0], ayuv, &light, &strong);
                    // Smooth random content, so both colours appear.
                    std::vector<std::uint8_t> input = randomFrame(size[0], size[1], seed++);
                    CImageARGB smooth(input.data(), size[0], size[1], 4 * size[0]);
                    BoxBlur(smooth, 2);
                    const FilterFrame frame = renderFilter(woodcutSetup(size[0], size[1], brush, format, level), input);
                    ASSERT_EQ(frame.result, kDspOk);
                    EXPECT_TRUE(frame.guardsIntact);
                    EXPECT_EQ(frame.output, model(input, size[0], size[1], light, strong, ayuv));
                }
}

// At the default BrushSize a 720-pixel-wide frame blurs with radii 1 and 6.
TEST(Woodcut, DefaultRadiiOn720Pixels)
{
    int light = 0, strong = 0;
    radii(0.009f, 720, false, &light, &strong);
    EXPECT_EQ(light, 1);
    EXPECT_EQ(strong, 6);
    std::vector<std::uint8_t> input = randomFrame(720, 16, 4);
    CImageARGB smooth(input.data(), 720, 16, 720 * 4);
    BoxBlur(smooth, 3);
    const FilterFrame frame = renderFilter(woodcutSetup(720, 16, 0.009f), input);
    EXPECT_EQ(frame.output, model(input, 720, 16, 1, 6, false));
    EXPECT_NE(frame.output, model(input, 720, 16, 1, 5, false));
}

// 60 pixels at BrushSize 0.005 give brush 0: on ARGB frames the light plane
// is not blurred and the strong one with radius 1; on AYUV frames neither,
// so every pixel whose Y is not 0 turns white.
TEST(Woodcut, SixtyPixelsAtTheSmallestBrush)
{
    std::vector<std::uint8_t> input = randomFrame(60, 8, 12);
    for (std::size_t i = 2; i < input.size(); i += 4 * 7)
        input[i] = 0;
    const FilterFrame argb = renderFilter(woodcutSetup(60, 8, 0.005f), input);
    EXPECT_EQ(argb.output, model(input, 60, 8, 0, 1, false));
    EXPECT_NE(argb.output, model(input, 60, 8, 0, 0, false));
    const FilterFrame ayuv = renderFilter(woodcutSetup(60, 8, 0.005f, kDspFormatAYUV), input);
    for (std::size_t i = 0; i < input.size(); i += 4) {
        const std::uint8_t y = input[i + 2] != 0 ? 235 : 16;
        ASSERT_EQ(ayuv.output[i], 128);
        ASSERT_EQ(ayuv.output[i + 1], 128);
        ASSERT_EQ(ayuv.output[i + 2], y) << i;
        ASSERT_EQ(ayuv.output[i + 3], 0x40) << "alpha as the host left it";
    }
}

TEST(Woodcut, UniformFramesTurnWhite)
{
    for (std::uint8_t level : {0, 128, 255})
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            std::vector<std::uint8_t> input(30 * 20 * 4, level);
            const FilterFrame frame = renderFilter(woodcutSetup(30, 20, 0.012f, format), input);
            for (std::size_t i = 0; i < input.size(); i += 4) {
                if (format == kDspFormatARGB) {
                    ASSERT_EQ(frame.output[i], 255) << int(level); // luma 16 for black, not 0
                    ASSERT_EQ(frame.output[i + 2], 255);
                } else {
                    ASSERT_EQ(frame.output[i + 2], level == 0 ? 16 : 235) << int(level); // Y 0 stays black
                }
                ASSERT_EQ(frame.output[i + 3], 0x40);
            }
        }
}

// An isolated Y of 9 among zeros on an AYUV frame: brush 3 leaves the light
// plane alone and blurs the strong one to 0 there, so the ratio 9 / 0 is
// infinite (white); around it 0 / 0 is undefined and fails the test (v = 0,
// black).
TEST(Woodcut, InfiniteAndUndefinedRatios)
{
    std::vector<std::uint8_t> input(200 * 9 * 4, 0);
    input[(4 * 200 + 100) * 4 + 2] = 9;
    const FilterFrame frame = renderFilter(woodcutSetup(200, 9, 0.0125f, kDspFormatAYUV), input);
    ASSERT_EQ(frame.result, kDspOk);
    for (int i = 0; i < 200 * 9; ++i)
        ASSERT_EQ(frame.output[4 * i + 2], i == 4 * 200 + 100 ? 235 : 16) << i;
}

TEST(Woodcut, ThresholdFormsAgreeOverSizes)
{
    std::uint32_t seed = 300;
    auto check = [&](int w, int h) {
        std::vector<std::uint8_t> input = randomFrame(w, h, seed++);
        CImageARGB smooth(input.data(), w, h, 4 * w);
        BoxBlur(smooth, 1);
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            const FilterFrame scalar = renderFilter(woodcutSetup(w, h, 0.012f, format, 1), input);
            const FilterFrame vector = renderFilter(woodcutSetup(w, h, 0.012f, format, 4), input);
            ASSERT_EQ(scalar.output, vector.output) << w << "x" << h << " format " << format;
        }
    };
    for (int w = 1; w <= 67; ++w)
        check(w, 1 + w % 9);
    check(1920, 3);
    check(1001, 7);
}

// ---- GPU services -------------------------------------------------------------------

struct GpuRun : GpuFilterRun {
    GpuRun(std::uint32_t surface, std::uint32_t format)
        : GpuFilterRun(kWoodcut, 720, 2, surface, format, 31, {101, 202, 0, 1, 2})
    {
    }
};

const std::uint64_t kBrush = gpurec::arg(6.0f); // the default on 720 pixels

TEST(WoodcutGpu, BrookContextAndKernelObjectCalls)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        const std::uint64_t argb = format == kDspFormatAYUV ? 0 : 1;
        for (const ServiceSurface& c : serviceSurfaces(6, 5, 46)) {
            SCOPED_TRACE(c.surface);
            GpuRun run(c.surface, format);
            expectServiceCall(run, c, 720, 2, {kBrush, argb}, {202, 101, 0, 1, 2});
        }
    }
}

TEST(WoodcutGpu, CudaSlotByVariantAndCallModes)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (const CudaModeCase& c : cudaModeCases(8, {-2})) {
            SCOPED_TRACE(testing::Message() << "format " << format << " mode " << c.mode);
            GpuRun run(2, format);
            run.instance.record().nCudaCallMode = c.mode;
            run.instance.record().nGpuHandback = 8;
            const std::vector<std::uint8_t> before = run.output;
            ASSERT_EQ(run.render(), kDspOk);
            EXPECT_EQ(run.output, before);
            gpurec::Call call;
            if (!cudaCallAsTheModeSays(run.gpu, run.instance.record(), c, &call))
                continue;
            EXPECT_EQ(call.slot, format == kDspFormatAYUV ? 15 : 14);
            expectCudaArgs(call, {720, 2, run.in(), run.out(), kBrush}, c);
        }
}

TEST(Woodcut, BadInputAndRelease)
{
    GpuRun run(1, kDspFormatARGB);
    ASSERT_EQ(run.instance.prepare(), kDspOk);
    EXPECT_EQ(run.gpu.control().wrappersAlive(), 2);
    EXPECT_EQ(run.instance.process(run.output.data()), kDspFail); // no input bound
    EXPECT_EQ(run.instance.close(), kDspOk);
    EXPECT_EQ(run.instance.unprepare(), kDspOk);
    EXPECT_EQ(run.gpu.control().wrappersAlive(), 0);
    EXPECT_EQ(run.gpu.calls("ReleaseBrookWrapper").size(), 1u);
}

} // namespace
} // namespace dspfx::test
