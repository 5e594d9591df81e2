// ColorEdge through the exported interface: the blurred gradient and its
// 16.16 normalisation against a model, the stated scales, borders, the
// radius clamp, threads and both gradient forms, AYUV frames (alpha from the
// input), the four GPU services with the CUDA call modes and the fallback,
// and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/filter_run.h"
#include "tests/support/gpu_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using namespace OrxImageUtility;

// Each test renders a frame through the exported interface and compares the bytes with a plain CPU
// model or with a second render. edgeSetup describes the run, renderFilter carries it out, and
// expectedFrame builds the reference by blurring, taking gradients and then stretching, with a
// conversion to ARGB and back around those steps for AYUV. Inputs come from seeded random frames,
// so a failing case can be repeated from its trace. The GPU tests instead use GpuRun, whose
// recorded service calls are checked for slot and arguments, and whose output buffer shows what
// the module itself wrote.
constexpr const char* kColorEdge = "DSP_VI_ColorEdge";

// The defaults give one thread at level 1, which the tests use as the reference form; level 4
// selects the form compared with it. The degree is cut to a byte, so only 0 to 255 arrive
// unchanged.
FilterSetup edgeSetup(int width, int height, int degree, std::uint32_t format = kDspFormatARGB, int threads = 1,
                      int level = 1)
{
    FilterSetup s(kColorEdge, width, height);
    s.format = format;
    s.threads = threads;
    s.level = level;
    s.params = {{"P1", host::ParamValue::ofByte(static_cast<std::uint8_t>(degree))}};
    return s;
}

// The stretch of the colour bytes: c x trunc(255 / M x 65536) >> 16.
void modelNormalise(std::vector<std::uint8_t>& argb)
{
    // Starting at 1 keeps the division below defined for a black frame, whose bytes then stay 0
    // whatever the scale is.
    std::uint32_t largest = 1;
    for (std::size_t i = 0; i < argb.size(); ++i)
        if (i % 4 != 3)
            largest = std::max<std::uint32_t>(largest, argb[i]);
    // The product is truncated, not rounded, so the largest byte may end at 254: for 100 the scale
    // is 167116, and 100 x 167116 >> 16 is 254. No overflow is possible in 32 bits, because a byte
    // never exceeds the largest one and the product stays within 255 x 65536.
    const auto s = static_cast<std::uint32_t>(255.0f / static_cast<float>(largest) * 65536.0f);
    for (std::size_t i = 0; i < argb.size(); ++i)
        if (i % 4 != 3)
            argb[i] = static_cast<std::uint8_t>((argb[i] * s) >> 16);
}

// Blur (the library's, tested on its own), then the gradient magnitudes
// with zero borders, then the stretch; alpha comes from `alpha`.
std::vector<std::uint8_t> modelArgb(const std::vector<std::uint8_t>& input, int w, int h, int degree,
                                    const std::vector<std::uint8_t>& alpha)
{
    // The blur works in place, so it gets a copy and the caller's input stays as it was for later
    // comparisons.
    std::vector<std::uint8_t> blurred = input;
    CImageARGB b(blurred.data(), w, h, 4 * w);
    BoxBlur(b, degree);
    // Starting from the alpha frame passes its fourth bytes through: the loops below write
    // channels 0 to 2 only, and the stretch skips alpha too.
    std::vector<std::uint8_t> out = alpha;
    // The bytes are widened to int so that the differences below can be negative.
    auto at = [&](int x, int y, int k) { return static_cast<int>(blurred[(y * w + x) * 4 + k]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                int m = 0;
                // Both neighbours must exist in each direction, so a frame less than 3 pixels wide
                // or high has no inner pixel and comes out black.
                if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
                    const int dx = at(x + 1, y, k) - at(x - 1, y, k);
                    const int dy = at(x, y + 1, k) - at(x, y - 1, k);
                    // Two differences of 255 give a root of about 360, hence the limit of 255. The
                    // root is truncated, as in dx = 3, dy = 2, where 3.6 becomes 3.
                    m = std::min(255, static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
                }
                out[(y * w + x) * 4 + k] = static_cast<std::uint8_t>(m);
            }
    // The stretch has to wait for the whole frame, since one scale, taken from the largest byte of
    // all three colour channels, applies to every pixel.
    modelNormalise(out);
    return out;
}

std::vector<std::uint8_t> toArgb(const std::vector<std::uint8_t>& ayuv, int w, int h)
{
    std::vector<std::uint8_t> argb(ayuv.size());
    // The view is built from a mutable pointer, which a const vector does not give, hence the
    // cast.
    CImageAYUV in(const_cast<std::uint8_t*>(ayuv.data()), w, h, 4 * w);
    CImageARGB out(argb.data(), w, h, 4 * w);
    in.ConvertToARGB(out);
    return argb;
}

// The frame is taken by value, so the view below gets a mutable pointer without a cast.
std::vector<std::uint8_t> toAyuv(std::vector<std::uint8_t> argb, int w, int h)
{
    std::vector<std::uint8_t> ayuv(argb.size());
    CImageARGB in(argb.data(), w, h, 4 * w);
    CImageAYUV out(ayuv.data(), w, h, 4 * w);
    in.ConvertToAYUV(out);
    return ayuv;
}

// The expected output buffer for a frame on the CPU, whose output starts
// filled with `fill`.
std::vector<std::uint8_t> expectedFrame(const std::vector<std::uint8_t>& input, int w, int h, int degree, bool ayuv,
                                        std::uint8_t fill = 0x40)
{
    // An ARGB render leaves alpha as it found it, so the model's alpha is the fill. The default
    // must equal the byte that renderFilter puts in the output buffer.
    if (!ayuv)
        return modelArgb(input, w, h, degree, std::vector<std::uint8_t>(input.size(), fill));
    // For AYUV the converted input serves twice, as the picture to blur and as the source of
    // alpha, so the input's alpha survives the way back.
    const std::vector<std::uint8_t> argb = toArgb(input, w, h);
    return toAyuv(modelArgb(argb, w, h, degree, argb), w, h);
}

// A frame whose channel 0 steps from 0 to `level` at column 15 (30 x 12).
std::vector<std::uint8_t> stepFrame(std::uint8_t level)
{
    std::vector<std::uint8_t> frame(30 * 12 * 4, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 15; x < 30; ++x)
            frame[(y * 30 + x) * 4] = level;
    return frame;
}

TEST(ColorEdge, MatchesTheModelOverSizesDegreesFormatsThreadsAndLevels)
{
    // The first two sizes have no inner pixel and must come out black; 3 x 3 has exactly one.
    const int sizes[][2] = {{1, 1}, {2, 7}, {3, 3}, {17, 5}, {64, 9}, {33, 40}};
    // The seed moves on with each combination, so no two of them share a random sequence.
    std::uint32_t seed = 10;
    for (const auto& size : sizes)
        for (int degree : {1, 2, 7})
            for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
                for (int threads : {1, 3})
                    for (int level : {1, 4}) {
                        SCOPED_TRACE(testing::Message()
                                     << size[0] << "x" << size[1] << " degree " << degree << " format " << format
                                     << " threads " << threads << " level " << level);
                        const std::vector<std::uint8_t> input = randomFrame(size[0], size[1], seed++);
                        const FilterFrame frame =
                            renderFilter(edgeSetup(size[0], size[1], degree, format, threads, level), input);
                        ASSERT_EQ(frame.result, kDspOk);
                        EXPECT_TRUE(frame.guardsIntact);
                        EXPECT_EQ(frame.output,
                                  expectedFrame(input, size[0], size[1], degree, format == kDspFormatAYUV));
                    }
}

TEST(ColorEdge, FlatFrameIsBlackAndBordersAreBlack)
{
    std::vector<std::uint8_t> flat(20 * 6 * 4);
    // The colour channels hold 90, 91 and 92. Alpha is 7, unlike the 0x40 expected below, so a
    // copied input alpha would show.
    for (std::size_t i = 0; i < flat.size(); ++i)
        flat[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 7 : 90 + i % 4);
    const FilterFrame frame = renderFilter(edgeSetup(20, 6, 2), flat);
    ASSERT_EQ(frame.result, kDspOk);
    for (std::size_t i = 0; i < frame.output.size(); ++i)
        ASSERT_EQ(frame.output[i], i % 4 == 3 ? 0x40 : 0) << i; // alpha as the host left it

    // Random content gives the inner pixels real gradients, so black borders here do not simply
    // follow from a black frame.
    const std::vector<std::uint8_t> random = randomFrame(25, 8, 3);
    const FilterFrame edges = renderFilter(edgeSetup(25, 8, 1), random);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 25; ++x)
            if (x == 0 || y == 0 || x == 24 || y == 7) {
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(edges.output[(y * 25 + x) * 4 + k], 0) << x << "," << y;
            }
}

// A step of 150 blurred with radius 1 gives gradients 100 and 50, scaled by
// s = 167116 to 254 and 127; a step of 96 gives 64 and 32, scaled by
// s = 261120 to 255 and 127.
TEST(ColorEdge, NormalisationScales)
{
    struct Case {
        std::uint8_t step, strongest, half;
    };
    // With a step of 150 the three-pixel mean is 0 at column 13, 50 at 14, 100 at 15 and 150 at
    // 16. Differences across two columns are then 50, 100, 100 and 50 at columns 13 to 16.
    for (const Case& c : {Case{150, 254, 127}, Case{96, 255, 127}}) {
        const FilterFrame frame = renderFilter(edgeSetup(30, 12, 1), stepFrame(c.step));
        ASSERT_EQ(frame.result, kDspOk);
        const std::uint8_t* line = &frame.output[5 * 30 * 4];
        EXPECT_EQ(line[13 * 4], c.half);
        EXPECT_EQ(line[14 * 4], c.strongest);
        EXPECT_EQ(line[15 * 4], c.strongest);
        EXPECT_EQ(line[16 * 4], c.half);
        // Column 10 is out of the blurred step's reach, and channel 1 is 0 in the input, so
        // neither may pick up a value.
        EXPECT_EQ(line[10 * 4], 0);
        EXPECT_EQ(line[14 * 4 + 1], 0);
    }
}

// Degree 7 on 10 lines blurs with radius 4, as degree 4 does (and 5).
TEST(ColorEdge, RadiusClampOnTenLines)
{
    const std::vector<std::uint8_t> input = randomFrame(40, 10, 8);
    const FilterFrame seven = renderFilter(edgeSetup(40, 10, 7), input);
    // A window of radius 4 spans 9 lines, while radius 5 would need 11 of the 10 there are.
    EXPECT_EQ(seven.output, renderFilter(edgeSetup(40, 10, 4), input).output);
    EXPECT_EQ(seven.output, renderFilter(edgeSetup(40, 10, 5), input).output);
    // Degree 3 must differ, otherwise the equalities above would also hold for a filter that
    // ignores its degree.
    EXPECT_NE(seven.output, renderFilter(edgeSetup(40, 10, 3), input).output);
}

TEST(ColorEdge, ThreadCountsGiveTheSameFrame)
{
    // Two lines are fewer than most of the thread counts tried and leave no inner line at all.
    for (int lines : {2, 9, 31}) {
        const std::vector<std::uint8_t> input = randomFrame(37, lines, static_cast<std::uint32_t>(lines));
        // The reference runs at level 1 and the others at level 4, so a mismatch can come from the
        // processing level as well as from the thread count.
        const FilterFrame one = renderFilter(edgeSetup(37, lines, 2, kDspFormatARGB, 1), input);
        for (int threads : {2, 3, 4, 5})
            EXPECT_EQ(renderFilter(edgeSetup(37, lines, 2, kDspFormatARGB, threads, 4), input).output, one.output)
                << lines << " lines, " << threads << " threads";
    }
}

// The single-precision gradient form gives the double-precision bytes.
TEST(ColorEdge, GradientFormsAgreeOverSizes)
{
    std::uint32_t seed = 200;
    auto check = [&](int w, int h) {
        const std::vector<std::uint8_t> input = randomFrame(w, h, seed++);
        const FilterFrame scalar = renderFilter(edgeSetup(w, h, 1, kDspFormatARGB, 1, 1), input);
        const FilterFrame vector = renderFilter(edgeSetup(w, h, 1, kDspFormatARGB, 1, 4), input);
        // A fatal failure leaves only this lambda, so the remaining sizes are still checked.
        ASSERT_EQ(scalar.output, vector.output) << w << "x" << h;
    };
    // Consecutive widths cover every remainder a vector loop can leave at the end of a line, while
    // the height runs through 1 to 9.
    for (int w = 1; w <= 67; ++w)
        check(w, 1 + w % 9);
    check(1920, 5);
    check(1001, 9);
}

// Low-contrast frames give every largest gradient byte, and so many scales,
// at odd widths: the four-pixel normalisation gives the scalar bytes.
TEST(ColorEdge, NormalisationFormsAgreeForEveryScale)
{
    for (int top = 1; top <= 255; top += 2) {
        // Since 7 and 67 share no factor, the widths spread over 1 to 67; the height stays within
        // 3 to 7, so there is always an inner line. For top = 9 the frame is 64 x 7.
        const int w = 1 + (top * 7) % 67;
        const int h = 3 + top % 5;
        std::vector<std::uint8_t> input = randomFrame(w, h, static_cast<std::uint32_t>(top));
        // The remainder limits each byte to 0 to top; at top = 255 the divisor is 256 and the
        // frame is unchanged.
        for (std::uint8_t& b : input)
            b = static_cast<std::uint8_t>(b % (top + 1));
        const FilterFrame scalar = renderFilter(edgeSetup(w, h, 1, kDspFormatARGB, 1, 1), input);
        const FilterFrame vector = renderFilter(edgeSetup(w, h, 1, kDspFormatARGB, 1, 4), input);
        ASSERT_EQ(scalar.output, vector.output) << w << "x" << h << " bytes up to " << top;
    }
}

TEST(ColorEdge, AyuvAlphaIsTheInputAlpha)
{
    const std::vector<std::uint8_t> input = randomFrame(16, 6, 4);
    const FilterFrame frame = renderFilter(edgeSetup(16, 6, 2, kDspFormatAYUV), input);
    ASSERT_EQ(frame.result, kDspOk);
    for (std::size_t i = 3; i < input.size(); i += 4)
        ASSERT_EQ(frame.output[i], input[i]) << i;
}

TEST(ColorEdge, PrepareReportsAPoolThatCannotBeAllocated)
{
    host::Instance instance(module(), effect(kColorEdge));
    instance.setFrame(8, 4);
    // The failure is switched on only after the instance is set up, and off again before the
    // check, so that it hits Prepare alone and not the test's own allocations.
    failAllocationsAfter(0);
    const DspHResult result = instance.prepare();
    stopFailingAllocations();
    EXPECT_EQ(result, kDspOutOfMemory);
}

// ---- GPU services ---------------------------------------------------------------

// Selector 2 (7) and mode (9) are passed as 0.
struct GpuRun : GpuFilterRun {
    // The two long handles have distinct digit patterns, so swapped or shortened arguments show up
    // in the recorded calls.
    GpuRun(std::uint32_t surface, std::uint32_t format, int degree = 3)
        : GpuFilterRun(kColorEdge, 12, 5, surface, format, 77, {0x1111222233334444ull, 0x5555666677778888ull, 2, 7, 9},
                       {{"P1", host::ParamValue::ofByte(static_cast<std::uint8_t>(degree))}})
    {
    }
};

TEST(ColorEdgeGpu, ContextAndKernelObjectCalls)
{
    // Format 0 is neither of the two: the context call's ARGB flag is then 0, but the kernel
    // call's not-AYUV flag is 1.
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV, 0u}) {
        SCOPED_TRACE(format);
        for (std::uint32_t surface : {128u, 256u}) {
            GpuRun run(surface, format);
            const std::vector<std::uint8_t> before = run.output;
            ASSERT_EQ(run.render(), kDspOk);
            EXPECT_EQ(run.output, before);
            const std::uint64_t argb = format == kDspFormatARGB ? 1 : 0;
            expectOneCall(run.gpu, "context", 2, {12, 5, run.in(), run.out(), 3, argb});
        }
        for (std::uint32_t surface : {512u, 1024u}) {
            GpuRun run(surface, format);
            const std::vector<std::uint8_t> before = run.output;
            ASSERT_EQ(run.render(), kDspOk);
            EXPECT_EQ(run.output, before);
            const std::uint64_t notAyuv = format == kDspFormatAYUV ? 0 : 1;
            // The two handles are expected in the reverse of the order in which GpuRun supplies
            // them.
            expectOneCall(
                run.gpu, "kernels", 38,
                {run.in(), run.out(), 12, 5, 3, notAyuv, 0x5555666677778888ull, 0x1111222233334444ull, 2, 0, 0});
        }
    }
}

// The Brook kernel leaves the gradients; the module stretches them and, on
// AYUV frames, converts the buffer to AYUV in place.
TEST(ColorEdgeGpu, BrookCallThenNormalisation)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        for (std::uint32_t surface : {8u, 16u}) {
            GpuRun run(surface, format);
            // The recorded call draws nothing, so the buffer's initial bytes play the part of the
            // kernel's gradients and must be copied before the render.
            std::vector<std::uint8_t> expected = run.output;
            modelNormalise(expected);
            // The order matters: the stretch works on ARGB colour bytes, and the conversion
            // follows it.
            if (format == kDspFormatAYUV)
                expected = toAyuv(expected, 12, 5);
            ASSERT_EQ(run.render(), kDspOk);
            EXPECT_EQ(run.output, expected);
            expectOneCall(run.gpu, "brook", 10, {run.in(), run.out(), 12, 5, 3, format == kDspFormatAYUV ? 0u : 1u});
        }
    }
}

TEST(ColorEdgeGpu, CudaCallModes)
{
    constexpr std::uint64_t kHandback = 0xABCDEF0123ull;
    for (const CudaModeCase& c : cudaModeCases(kHandback, {4, -1})) {
        SCOPED_TRACE(c.mode);
        GpuRun run(4, kDspFormatARGB);
        run.instance.record().nCudaCallMode = c.mode;
        run.instance.record().nGpuHandback = kHandback;
        // This value differs from the handback set above, so finding it in the record afterwards
        // shows that the module stored the new one.
        run.gpu.control().setCudaCell(0x77);
        const std::vector<std::uint8_t> before = run.output;
        ASSERT_EQ(run.render(), kDspOk);
        EXPECT_EQ(run.output, before) << "nothing is rendered on the CPU";
        gpurec::Call call;
        if (!cudaCallAsTheModeSays(run.gpu, run.instance.record(), c, &call))
            continue;
        EXPECT_EQ(call.slot, 6);
        // A fatal failure inside the helper would only return from the helper; the wrapper makes
        // it end this test too.
        ASSERT_NO_FATAL_FAILURE(expectCudaArgs(call, {12, 5, run.in(), run.out(), 3, 1}, c));
        EXPECT_NE(call.args[7], 0u);
        EXPECT_EQ(run.instance.record().nGpuHandback, 0x77u);
        // The surface type must stay 4 after a successful call, because a change to system memory
        // belongs to the failed one.
        EXPECT_EQ(run.instance.record().nSurfaceType, 4u);
    }
    // The AYUV flag of the CUDA call.
    GpuRun ayuv(2, kDspFormatAYUV);
    ASSERT_EQ(ayuv.render(), kDspOk);
    ASSERT_EQ(ayuv.gpu.calls("cuda").size(), 1u);
    EXPECT_EQ(ayuv.gpu.calls("cuda")[0].args[5], 0u);
}

TEST(ColorEdgeGpu, WrappersAreObtainedOnceAndReleasedOnce)
{
    // Even a system memory surface obtains both wrappers in Prepare.
    GpuRun run(1, kDspFormatARGB);
    ASSERT_EQ(run.instance.prepare(), kDspOk);
    EXPECT_EQ(run.gpu.calls("GetCudartWrapper").size(), 1u);
    EXPECT_EQ(run.gpu.calls("GetBrookWrapper").size(), 1u);
    EXPECT_EQ(run.gpu.control().wrappersAlive(), 2);
    EXPECT_EQ(run.instance.unprepare(), kDspOk);
    EXPECT_EQ(run.instance.close(), kDspOk);
    // A second Unprepare after Close must release nothing more, which the single release calls
    // counted below confirm.
    EXPECT_EQ(run.instance.unprepare(), kDspOk);
    EXPECT_EQ(run.gpu.control().wrappersAlive(), 0);
    EXPECT_EQ(run.gpu.calls("ReleaseCudartWrapper").size(), 1u);
    EXPECT_EQ(run.gpu.calls("ReleaseBrookWrapper").size(), 1u);
    std::uint64_t fields[3];
    // Three 8-byte fields are copied out from offset 16 of the private block. Their combined bits
    // are 0 only if each one is 0, so this check depends on the block's layout.
    std::memcpy(fields, run.instance.privateBlock() + 16, sizeof fields);
    EXPECT_EQ(fields[0] | fields[1] | fields[2], 0u) << "pool and wrappers cleared";
}

} // namespace
} // namespace dspfx::test
