// Abstractionism through the exported interface: blur, posterisation and the
// direction-6 relief merged into the colour, against a model built from the
// library's filters; the stated values (a uniform colour, R = 0 on narrow
// frames, the flat relief border, a brightened border); the two merge forms
// with their different alpha; AYUV frames; the four GPU services.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "tests/support/filter_run.h"
#include "tests/support/frame_checks.h"
#include "tests/support/gpu_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using namespace OrxImageUtility;

constexpr const char* kAbstractionism = "DSP_VI_Abstractionism";

FilterSetup abstractSetup(int width, int height, float detail, int step, std::uint32_t format = kDspFormatARGB,
                          int level = 1)
{
    FilterSetup s(kAbstractionism, width, height);
    s.format = format;
    s.level = level;
    s.params = {{"P1", host::ParamValue::ofFloat(detail)},
                {"P2", host::ParamValue::ofByte(static_cast<std::uint8_t>(step))}};
    return s;
}

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::min(255, std::max(0, v))); }

std::vector<std::uint8_t> convert(const std::vector<std::uint8_t>& frame, int w, int h, bool toArgb)
{
    std::vector<std::uint8_t> out(frame.size());
    if (toArgb) {
        CImageAYUV in(const_cast<std::uint8_t*>(frame.data()), w, h, 4 * w);
        CImageARGB o(out.data(), w, h, 4 * w);
        in.ConvertToARGB(o);
    } else {
        CImageARGB in(const_cast<std::uint8_t*>(frame.data()), w, h, 4 * w);
        CImageAYUV o(out.data(), w, h, 4 * w);
        in.ConvertToAYUV(o);
    }
    return out;
}

// The picture from the library's filters; the relief is added to the colour
// bytes (scalar form) or to all four bytes (vector form).
std::vector<std::uint8_t> model(std::vector<std::uint8_t> argb, int w, int h, float detail, int step, bool vector)
{
    CImageARGB image(argb.data(), w, h, 4 * w);
    BoxBlur(image, static_cast<std::int32_t>(static_cast<float>(w) * detail));
    Posterize(image, step);
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(w) * h), relief(luma.size());
    CImageByte g(luma.data(), w, h, w), e(relief.data(), w, h, w);
    ExtractLuma(image, g);
    Emboss(g, e, 6);
    for (std::size_t i = 0; i < relief.size(); ++i)
        for (int k = 0; k < (vector ? 4 : 3); ++k)
            argb[4 * i + k] = clampByte(argb[4 * i + k] + 3 * (relief[i] - 128));
    return argb;
}

std::vector<std::uint8_t> expected(const std::vector<std::uint8_t>& input, int w, int h, float detail, int step,
                                   bool ayuv, int level)
{
    if (!ayuv)
        return model(input, w, h, detail, step, level >= 3);
    return convert(model(convert(input, w, h, true), w, h, detail, step, level >= 3), w, h, false);
}

TEST(Abstractionism, MatchesTheModel)
{
    const int sizes[][2] = {{1, 1}, {2, 3}, {12, 9}, {13, 7}, {67, 9}, {100, 40}};
    std::uint32_t seed = 40;
    for (const auto& size : sizes)
        for (float detail : {0.015f, 0.04f, 0.08f})
            for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
                for (int level : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " detail " << detail << " format "
                                                    << format << " level " << level);
                    const std::vector<std::uint8_t> input = randomFrame(size[0], size[1], seed++);
                    const FilterFrame frame =
                        renderFilter(abstractSetup(size[0], size[1], detail, 15, format, level), input);
                    ASSERT_EQ(frame.result, kDspOk);
                    EXPECT_TRUE(frame.guardsIntact);
                    EXPECT_EQ(frame.output,
                              expected(input, size[0], size[1], detail, 15, format == kDspFormatAYUV, level));
                }
}

TEST(Abstractionism, UniformColourIsPosterisedOnly)
{
    std::vector<std::uint8_t> input(40 * 10 * 4);
    for (std::size_t i = 0; i < input.size(); i += 4) {
        input[i] = 37;      // B
        input[i + 1] = 200; // G
        input[i + 2] = 100; // R
        input[i + 3] = 99;
    }
    for (int level : {1, 4}) {
        const FilterFrame frame = renderFilter(abstractSetup(40, 10, 0.04f, 15, kDspFormatARGB, level), input);
        ASSERT_EQ(frame.result, kDspOk);
        for (std::size_t i = 0; i < frame.output.size(); i += 4) {
            ASSERT_EQ(frame.output[i], 30);
            ASSERT_EQ(frame.output[i + 1], 195);
            ASSERT_EQ(frame.output[i + 2], 90);
            ASSERT_EQ(frame.output[i + 3], 0) << "the blur clears alpha; a flat relief adds nothing";
        }
    }
}

// 12 pixels at Detail 0.08 give R = trunc(0.96) = 0: no blur, so the input
// alpha survives the scalar merge.
TEST(Abstractionism, NarrowFrameIsNotBlurred)
{
    const std::vector<std::uint8_t> input = randomFrame(12, 6, 5);
    const FilterFrame frame = renderFilter(abstractSetup(12, 6, 0.08f, 10), input);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_EQ(frame.output, model(input, 12, 6, 0.0f, 10, false));
    for (std::size_t i = 3; i < input.size(); i += 4)
        ASSERT_EQ(frame.output[i], input[i]);
}

// The one-pixel frame border of the relief is 128: the outermost pixels are
// the posterised colour; a dark area above a light one brightens the border.
TEST(Abstractionism, ReliefBorderAndABrightenedEdge)
{
    const int w = 20, h = 10;
    std::vector<std::uint8_t> input(w * h * 4, 0);
    for (int y = 5; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memset(&input[(y * w + x) * 4], 160, 3);
    // Detail 0.04 on 20 pixels: R = 0, so only posterisation and relief act.
    const FilterFrame frame = renderFilter(abstractSetup(w, h, 0.04f, 15), input);
    ASSERT_EQ(frame.result, kDspOk);
    auto at = [&](int x, int y) { return frame.output[(y * w + x) * 4]; };
    const std::uint8_t light = 150; // 160 posterised by 15
    EXPECT_EQ(at(0, 4), 0);
    EXPECT_EQ(at(w - 1, 5), light);
    EXPECT_EQ(at(5, h - 1), light);
    // Luma 16 above and ((1053 + 2064 + 401) x 150 + 67584) >> 12 = 145 below:
    // on lines 4 and 5 the relief is 145 - 16 + 128, clamped to 255.
    EXPECT_EQ(at(5, 4), clampByte(0 + 3 * (255 - 128)));
    EXPECT_EQ(at(5, 5), clampByte(light + 3 * (255 - 128)));
    EXPECT_EQ(at(5, 3), 0);
    EXPECT_EQ(at(5, 6), light);
}

// The vector merge adds the relief to alpha too: clamp(3e - 384) after the
// blur's alpha 0, where the scalar merge leaves 0.
TEST(Abstractionism, VectorMergeAlpha)
{
    for (int w = 1; w <= 67; w += 3)
        for (int h = 1; h <= 9; h += 4) {
            const std::vector<std::uint8_t> input = randomFrame(w, h, static_cast<std::uint32_t>(w * 10 + h));
            const FilterFrame scalar = renderFilter(abstractSetup(w, h, 0.08f, 12, kDspFormatARGB, 1), input);
            const FilterFrame vector = renderFilter(abstractSetup(w, h, 0.08f, 12, kDspFormatARGB, 4), input);
            ASSERT_EQ(scalar.result, kDspOk);
            ASSERT_EQ(vector.result, kDspOk);
            std::vector<std::uint8_t> merged = model(input, w, h, 0.08f, 12, true);
            for (std::size_t i = 0; i < input.size(); ++i) {
                if (i % 4 == 3) {
                    ASSERT_EQ(vector.output[i], merged[i]) << w << "x" << h << " " << i;
                    if (w >= 13) {
                        ASSERT_EQ(scalar.output[i], 0);
                    }
                } else {
                    ASSERT_EQ(vector.output[i], scalar.output[i]) << w << "x" << h << " " << i;
                }
            }
        }
}

// ---- GPU services -----------------------------------------------------------------

struct GpuRun : GpuFilterRun {
    GpuRun(std::uint32_t surface, std::uint32_t format)
        : GpuFilterRun(kAbstractionism, 50, 4, surface, format, 91, {11, 22, 1, 2, 3},
                       {{"P1", host::ParamValue::ofFloat(0.06f)}, // R = 3
                        {"P2", host::ParamValue::ofByte(21)}})
    {
    }
};

const std::uint64_t kGain = gpurec::arg(3.0f);

TEST(AbstractionismGpu, BrookContextAndKernelObjectCalls)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        const std::uint64_t notAyuv = format == kDspFormatAYUV ? 0 : 1;
        for (const ServiceSurface& c : serviceSurfaces(9, 1, 42)) {
            SCOPED_TRACE(c.surface);
            GpuRun run(c.surface, format);
            expectServiceCall(run, c, 50, 4, {kGain, 3, 21, notAyuv}, {22, 11, 1, 2, 3});
        }
    }
}

// The input is copied into the output, which the CUDA kernel reads and
// writes; without a call (modes outside 0 to 3) the copy stays.
TEST(AbstractionismGpu, CudaCopiesTheInputAndFollowsTheCallMode)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (const CudaModeCase& c : cudaModeCases(5, {7})) {
            SCOPED_TRACE(testing::Message() << "format " << format << " mode " << c.mode);
            GpuRun run(4, format);
            run.instance.record().nCudaCallMode = c.mode;
            run.instance.record().nGpuHandback = 5;
            ASSERT_EQ(run.render(), kDspOk);
            EXPECT_EQ(run.output, run.input);
            gpurec::Call call;
            if (!cudaCallAsTheModeSays(run.gpu, run.instance.record(), c, &call))
                continue;
            EXPECT_EQ(call.slot, 5);
            expectCudaArgs(call, {50, 4, run.out(), run.out(), kGain, 3, 21, format == kDspFormatARGB ? 1u : 0u}, c);
        }
}

TEST(Abstractionism, BadInputAndRelease)
{
    GpuRun run(1, kDspFormatARGB);
    ASSERT_EQ(run.instance.prepare(), kDspOk);
    EXPECT_EQ(run.gpu.control().wrappersAlive(), 2);
    EXPECT_EQ(run.instance.process(run.output.data()), kDspFail); // no input bound
    run.instance.record().nWidth = 0;
    EXPECT_EQ(run.instance.process(run.output.data()), kDspInvalidArg);
    EXPECT_EQ(run.instance.unprepare(), kDspOk);
    EXPECT_EQ(run.instance.close(), kDspOk);
    EXPECT_EQ(run.gpu.control().wrappersAlive(), 0);
    EXPECT_EQ(run.gpu.calls("ReleaseCudartWrapper").size(), 1u);
}

} // namespace
} // namespace dspfx::test
