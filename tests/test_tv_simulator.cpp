// TVSimulator through the exported interface: the doubled channel of each
// line of a group of three, counted within the field; ARGB and AYUV frames
// in every field mode; the four-pixel form against the pixel form; the
// kernel hand-off and bad input.
#include <gtest/gtest.h>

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

// Height counts the lines of one field, so in field modes 1 and 2 the buffers handed to the
// renderer need twice as many lines. The defaults give a progressive ARGB frame at level 1, which
// the other levels are compared with.
FilterSetup setup(int width, int height, std::uint32_t format = kDspFormatARGB, std::uint32_t fieldMode = 0,
                  int level = 1)
{
    FilterSetup s("DSP_VI_TVSimulator", width, height);
    s.format = format;
    s.fieldMode = fieldMode;
    s.level = level;
    return s;
}

// Line y of the picture doubles byte y mod 3 (B, G, R), saturating.
std::vector<std::uint8_t> expectedPicture(const std::vector<std::uint8_t>& picture, int w, int h, bool ayuv)
{
    // The lambda works on ARGB bytes for either format, because the doubled channel is a colour
    // channel and not a component of AYUV. The picture must be tightly packed lines of a single
    // field, since y is used both as the row offset and as the position in the group of three.
    return onArgbValues(picture, w, h, ayuv, [w, h](std::vector<std::uint8_t>& argb) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // With w = 5, the pixel x = 2, y = 4 gives (20 + 2) * 4 + 1 = 89, the green byte
                // of pixel 22. Byte 3, alpha, is out of reach because y % 3 is at most 2.
                std::uint8_t& c = argb[std::size_t(y * w + x) * 4 + std::size_t(y % 3)];
                // The limit is tested before the narrowing cast: 2 * 128 = 256 would otherwise
                // wrap to 0, while 127 still fits as 254.
                c = std::uint8_t(c >= 128 ? 255 : 2 * c);
            }
    });
}

} // namespace

TEST(TVSimulator, DoubledChannelPerLineOfAGroup)
{
    // Three lines of two pixels: 127 -> 254, 128 and above -> 255, 0 stays;
    // the other channels and alpha pass.
    const std::vector<std::uint8_t> input = {
        127, 200, 10,  77, 0, 128, 255, 5, // line 0: blue doubles
        127, 127, 10,  77, 0, 128, 255, 5, // line 1: green
        127, 127, 127, 77, 0, 128, 0,   5, // line 2: red
    };
    const std::vector<std::uint8_t> expected = {
        254, 200, 10, 77, 0, 128, 255, 5, 127, 254, 10, 77, 0, 255, 255, 5, 127, 127, 254, 77, 0, 128, 0, 5,
    };
    for (int level : {1, 4}) {
        const FilterFrame frame = renderFilter(setup(2, 3, kDspFormatARGB, 0, level), input);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_EQ(frame.output, expected) << "level " << level;
    }
}

// Pictures that end before the group of three is complete: the first line must still double blue
// and the second green.
TEST(TVSimulator, OneOrTwoLines)
{
    const std::vector<std::uint8_t> pixel = {100, 100, 100, 100};
    FilterFrame one = renderFilter(setup(1, 1), pixel);
    ASSERT_EQ(one.result, kDspOk);
    EXPECT_EQ(one.output, (std::vector<std::uint8_t>{200, 100, 100, 100}));
    std::vector<std::uint8_t> two = pixel;
    // The source is pixel and not two itself, as inserting a vector's own range into it is not
    // allowed.
    two.insert(two.end(), pixel.begin(), pixel.end());
    FilterFrame frame = renderFilter(setup(1, 2), two);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_EQ(frame.output, (std::vector<std::uint8_t>{200, 100, 100, 100, 100, 200, 100, 100}));
}

TEST(TVSimulator, FieldsCountTheirOwnLines)
{
    // In the second field, buffer line 1 is field line 0 (blue), buffer line 3
    // field line 1 (green): the grouping follows the field.
    const std::vector<std::uint8_t> input(4 * 4, 100);
    const FilterFrame frame = renderFilter(setup(1, 2, kDspFormatARGB, 2), input, 0x3C);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_EQ(frame.output, (std::vector<std::uint8_t>{0x3C, 0x3C, 0x3C, 0x3C, 200, 100, 100, 100, 0x3C, 0x3C, 0x3C,
                                                       0x3C, 100, 200, 100, 100}));
}

TEST(TVSimulator, FramesAndFieldsInBothFormats)
{
    const int sizes[][2] = {{1, 1}, {5, 7}, {1, 9}, {67, 1}, {64, 4}};
    std::uint32_t seed = 20;
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        for (std::uint32_t mode : {0u, 1u, 2u}) {
            for (const auto& size : sizes) {
                const int w = size[0], h = size[1];
                const bool ayuv = format == kDspFormatAYUV;
                const auto [first, step] = fieldLayout(mode);
                const std::vector<std::uint8_t> input = randomFrame(w, h * step, ++seed);
                const std::vector<std::uint8_t> expected = expectedPicture(lines(input, w, h, first, step), w, h, ayuv);
                for (int level : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " mode " << mode << " " << w << "x" << h
                                                    << " level " << level);
                    ASSERT_NO_FATAL_FAILURE(expectFieldLines(setup(w, h, format, mode, level), input, expected));
                }
            }
        }
    }
}

TEST(TVSimulator, FourPixelFormMatchesPixelForm)
{
    // Widths 1..67 and a few large ones, heights 1..9; field mode 1 gives a
    // line stride of twice the width.
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {720, 1023, 1920});
    std::uint32_t seed = 300;
    for (int w : widths) {
        // Large widths use only the heights 1, 5 and 9 to limit the work.
        for (int h = 1; h <= 9; h += (w > 67 ? 4 : 1)) {
            // Every width still meets all three modes: 720 gives 721 % 3 = 1, 725 % 3 = 2 and 729
            // % 3 = 0.
            const std::uint32_t mode = std::uint32_t(w + h) % 3;
            const int step = mode == 0 ? 1 : 2;
            const std::vector<std::uint8_t> input = randomFrame(w, h * step, ++seed);
            // Level 1 is the reference. Both renders start from the same fill, so whole buffers
            // can be compared, lines of the other field included.
            const FilterFrame scalar = renderFilter(setup(w, h, kDspFormatARGB, mode, 1), input, 0x55);
            ASSERT_EQ(scalar.result, kDspOk);
            for (int level : {3, 4}) {
                const FilterFrame vector = renderFilter(setup(w, h, kDspFormatARGB, mode, level), input, 0x55);
                ASSERT_EQ(vector.result, kDspOk);
                ASSERT_TRUE(vector.guardsIntact);
                ASSERT_EQ(vector.output, scalar.output) << w << "x" << h << " mode " << mode << " level " << level;
            }
        }
    }
}

TEST(TVSimulator, KernelSurfacesGoToSlot43)
{
    GpuRecording gpu;
    ASSERT_TRUE(gpu.ready());
    const KernelValuesCase cases[] = {
        {512, kDspFormatARGB, 2, 1, 2, 2, 1, 2, 1},
        {1024, kDspFormatAYUV, 3, -4, 4, 0, 0, 0, 0},
    };
    for (const KernelValuesCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "surface " << c.surface);
        KernelRender r;
        // r is read right after this call, so the test must stop if the render fails before
        // filling it.
        ASSERT_NO_FATAL_FAILURE(renderOnKernels(gpu, setup(5, 4, c.format), c.surface,
                                                {0xAAAAull, 0xBBBBBBBB00000001ull, c.selector1, c.selector2, c.mode},
                                                randomFrame(5, 4, 8), 0x21, 16, &r));
        // The two 64-bit values arrive in the opposite order to the one they were given in. The
        // high half of 0xBBBBBBBB00000001 would be lost if the value passed through 32 bits.
        expectOnlyCall(gpu, "kernels", 43,
                       {r.input, r.output, 5, 4, c.formatOut, 0xBBBBBBBB00000001ull, 0xAAAAull, c.selector1Out,
                        c.selector2Out, c.modeOut});
    }
}

TEST(TVSimulator, KernelSurfaceWithoutKernelObjectFails)
{
    FilterRun run(setup(3, 3));
    // Only the surface type is changed; no kernel object is supplied, so the render has to report
    // failure instead of falling back to the processor path.
    run.instance().setSurfaceType(512);
    const std::vector<std::uint8_t> input = randomFrame(3, 3, 6);
    expectRenderFails(run, input, kDspFail, 0x12);
}

// Surface types outside the row's mask (1 and 512) are refused, not drawn
// as system memory.
TEST(TVSimulator, SurfacesOutsideTheMaskAreRefused)
{
    for (std::uint32_t surface : {4u, 16u}) {
        FilterRun run(setup(3, 3));
        expectGeometryRejected(run, randomFrame(3, 3, 4), 3, 3, 0x12, surface);
    }
}

} // namespace dspfx::test
