// BumpMap through the exported interface: the bump of a pixel from its
// lower-left and upper-right neighbours in ARGB and AYUV, the copied
// borders, threads and fields, and the kernel object's slot 7 on GPU
// surfaces (through the recording stand-in).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tests/support/filter_run.h"
#include "tests/support/gpu_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

constexpr const char* kBumpMap = "DSP_VI_BumpMap";

FilterSetup bumpSetup(int width, int height, float degree, std::uint32_t format = kDspFormatARGB, int threads = 1)
{
    FilterSetup setup(kBumpMap, width, height);
    setup.format = format;
    setup.threads = threads;
    setup.params = {{"P1", host::ParamValue::ofFloat(degree)}};
    return setup;
}

// A 3 x 3 frame: the centre (own), its lower-left neighbour BL and its
// upper-right neighbour TR as given, every other pixel `rest`.
std::vector<std::uint8_t> neighbourhood(const std::uint8_t own[4], const std::uint8_t lowerLeft[4],
                                        const std::uint8_t upperRight[4])
{
    std::vector<std::uint8_t> frame(9 * 4, 0x33);
    std::memcpy(&frame[4 * 4], own, 4);
    std::memcpy(&frame[4 * 6], lowerLeft, 4);  // (0, 2)
    std::memcpy(&frame[4 * 2], upperRight, 4); // (2, 0)
    return frame;
}

TEST(BumpMap, BumpOfTheCentrePixel)
{
    struct Case {
        const char* what;
        std::uint32_t format;
        float degree;
        std::uint8_t own[4], lowerLeft[4], upperRight[4];
        std::uint8_t expected[4];
    };
    const Case cases[] = {
        // Degree 4 (K = 262144), BL brighter by 100 everywhere: L = 85, bump 340.
        {"brighter by 100",
         kDspFormatARGB,
         4.0f,
         {50, 60, 70, 9},
         {150, 150, 150, 1},
         {50, 50, 50, 2},
         {255, 255, 255, 9}},
        // BL darker by 50: L = -43 (rounded toward minus infinity), bump -172.
        {"darker by 50", kDspFormatARGB, 4.0f, {200, 180, 250, 9}, {50, 50, 50, 1}, {100, 100, 100, 2}, {28, 8, 78, 9}},
        {"darker, clamped at 0", kDspFormatARGB, 4.0f, {100, 172, 173, 0}, {0, 0, 0, 0}, {50, 50, 50, 0}, {0, 0, 1, 0}},
        // Degree 1 (K = 65536): only red differs, by 40: L = (1053 x 40) >> 12 = 10.
        {"red only", kDspFormatARGB, 1.0f, {10, 20, 30, 40}, {0, 0, 40, 0}, {0, 0, 0, 0}, {20, 30, 40, 40}},
        // Blue by -41: L = (401 x -41) >> 12 = -5; degree 0.5 gives K = 32768, bump -3.
        {"blue only", kDspFormatARGB, 0.5f, {10, 20, 30, 40}, {0, 0, 0, 0}, {41, 0, 0, 0}, {7, 17, 27, 40}},
        {"degree 0", kDspFormatARGB, 0.0f, {10, 20, 30, 40}, {255, 255, 255, 0}, {0, 0, 0, 0}, {10, 20, 30, 40}},
        // AYUV: only Y (byte 2) moves, by (BL.Y - TR.Y) x K >> 16.
        {"ayuv up", kDspFormatAYUV, 4.0f, {128, 128, 100, 7}, {0, 0, 60, 0}, {255, 255, 50, 0}, {128, 128, 140, 7}},
        {"ayuv down", kDspFormatAYUV, 4.0f, {11, 22, 100, 7}, {0, 0, 47, 0}, {0, 0, 50, 0}, {11, 22, 88, 7}},
        {"ayuv clamped", kDspFormatAYUV, 6.0f, {1, 2, 240, 3}, {0, 0, 200, 0}, {0, 0, 10, 0}, {1, 2, 255, 3}},
        {"ayuv fraction", kDspFormatAYUV, 0.3f, {1, 2, 100, 3}, {0, 0, 0, 0}, {0, 0, 7, 0}, {1, 2, 97, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> input = neighbourhood(c.own, c.lowerLeft, c.upperRight);
        const FilterFrame frame = renderFilter(bumpSetup(3, 3, c.degree, c.format), input);
        ASSERT_EQ(frame.result, kDspOk);
        std::vector<std::uint8_t> expected = input;
        std::memcpy(&expected[4 * 4], c.expected, 4);
        EXPECT_EQ(frame.output, expected);
    }
}

// The outer rows and columns are copies; frames of one or two rows are
// copied whole; a flat picture and degree 0 change nothing.
TEST(BumpMap, BordersAndIdentities)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        const int width = 29, height = 13;
        const std::vector<std::uint8_t> input = randomFrame(width, height, format);
        const FilterFrame frame = renderFilter(bumpSetup(width, height, 4.0f, format), input);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_NE(frame.output, input);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t p = 4 * (static_cast<std::size_t>(y) * width + x);
                const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
                for (int c = 0; c < 4; ++c) {
                    const bool moves = !border && (format == kDspFormatARGB ? c < 3 : c == 2);
                    if (!moves) {
                        EXPECT_EQ(frame.output[p + c], input[p + c]) << x << ", " << y << " byte " << c;
                    }
                }
            }
        for (int lines : {1, 2}) {
            const std::vector<std::uint8_t> shallow = randomFrame(width, lines, lines);
            EXPECT_EQ(renderFilter(bumpSetup(width, lines, 4.0f, format, 3), shallow).output, shallow);
        }
        EXPECT_EQ(renderFilter(bumpSetup(width, height, 0.0f, format), input).output, input);
        const std::vector<std::uint8_t> flat(input.size(), 0x77);
        EXPECT_EQ(renderFilter(bumpSetup(width, height, 6.0f, format), flat).output, flat);
    }
}

TEST(BumpMap, ThreadCountDoesNotChangeTheOutput)
{
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        for (int height : {1, 2, 3, 4, 31}) {
            const std::vector<std::uint8_t> input = randomFrame(23, height, height);
            const FilterFrame single = renderFilter(bumpSetup(23, height, 2.5f, format), input);
            for (int threads : {2, 3, 4, 9}) {
                const FilterFrame banded = renderFilter(bumpSetup(23, height, 2.5f, format, threads), input);
                EXPECT_TRUE(banded.guardsIntact);
                EXPECT_EQ(banded.output, single.output) << height << " lines, " << threads << " threads";
            }
        }
    }
}

// The vector lines (level 4) give the scalar bytes (level 1): widths 1..67
// and a wide one, whole frames and fields (every other line, so the lines
// are twice as far apart), gains of either sign up to the 32-bit bound and
// past it, where the lines fall back to the scalar form.
TEST(BumpMap, VectorLinesGiveTheScalarBytes)
{
    std::uint32_t seed = 11;
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    widths.push_back(1001);
    for (int width : widths)
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            const float degree = std::array<float, 5>{4.0f, -2.75f, 63.99f, 64.5f, -300.0f}[seed % 5];
            const std::uint32_t fieldMode = seed % 3 == 0 ? 1 : 0;
            const int lines = 1 + static_cast<int>(seed % 7);
            const std::vector<std::uint8_t> input = randomFrame(width, fieldMode ? 2 * lines : lines, seed++);
            FilterSetup setup = bumpSetup(width, lines, degree, format);
            setup.fieldMode = fieldMode;
            const FilterFrame scalar = renderFilter(setup, input);
            setup.level = 4;
            const FilterFrame vector = renderFilter(setup, input);
            ASSERT_EQ(scalar.result, kDspOk);
            ASSERT_EQ(vector.output, scalar.output) << width << " x " << lines << " degree " << degree;
        }
}

// In field mode 2 the neighbours are those of the field (the row step is two
// lines); the lines of the first field are not written.
TEST(BumpMap, FieldModeTwoUsesTheFieldsLines)
{
    const int width = 17, lines = 8;
    const std::vector<std::uint8_t> field = randomFrame(width, lines, 4);
    const std::vector<std::uint8_t> other = randomFrame(width, lines, 5);
    const FilterFrame compact = renderFilter(bumpSetup(width, lines, 3.0f), field);
    const std::size_t row = 4 * width;
    std::vector<std::uint8_t> interleaved(2 * lines * row);
    for (int y = 0; y < lines; ++y) {
        std::memcpy(&interleaved[(2 * y + 1) * row], &field[y * row], row);
        std::memcpy(&interleaved[2 * y * row], &other[y * row], row);
    }
    FilterSetup setup = bumpSetup(width, lines, 3.0f, kDspFormatARGB, 3);
    setup.fieldMode = 2;
    const FilterFrame frame = renderFilter(setup, interleaved);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    for (int y = 0; y < lines; ++y) {
        EXPECT_EQ(std::memcmp(&frame.output[(2 * y + 1) * row], &compact.output[y * row], row), 0) << y;
        EXPECT_TRUE(std::all_of(&frame.output[2 * y * row], &frame.output[2 * y * row] + row,
                                [](std::uint8_t b) { return b == 0x40; }));
    }
}

class BumpMapKernel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_gpu.ready()); }

    GpuRecording m_gpu;
};

// On kernel-object surfaces the frame goes to slot 7 with the frame size,
// K, the offsets to BL and TR, the format byte and the trailing values; the
// module itself writes nothing.
TEST_F(BumpMapKernel, SlotSevenReceivesTheFrame)
{
    struct Case {
        std::uint32_t surface, format, fieldMode;
        std::int32_t selector1, selector2;
        std::uint32_t mode;
        std::uint64_t selectorsSeen[2], modeSeen;
    };
    const Case cases[] = {
        {512, kDspFormatARGB, 0, 1, 2, 3, {1, 2}, 3},
        {1024, kDspFormatAYUV, 1, 3, -1, 4, {0, 0}, 0},
        {512, kDspFormatAYUV, 2, 0, 2, 2, {0, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface);
        FilterSetup setup(kBumpMap, 40, 10);
        setup.format = c.format;
        setup.fieldMode = c.fieldMode;
        setup.params = {{"P1", host::ParamValue::ofFloat(1.5f)}};
        // Prepare and Process keep the kernel object in the fourth field.
        KernelRender r;
        ASSERT_NO_FATAL_FAILURE(renderOnKernels(
            m_gpu, setup, c.surface, {0x1111222233334444ull, 0x5555666677778888ull, c.selector1, c.selector2, c.mode},
            std::vector<std::uint8_t>(4 * 40 * 20, 1), 2, 24, &r));

        const std::int32_t step = c.fieldMode == 0 ? 40 : 80;
        const std::vector<std::uint64_t> expected = {
            r.input,
            r.output,
            gpurec::arg(std::int32_t{40}),
            gpurec::arg(std::int32_t{10}),
            gpurec::arg(std::int32_t{98304}), // trunc(1.5 x 65536)
            gpurec::arg(step - 1),
            gpurec::arg(1 - step),
            gpurec::arg(std::uint8_t{c.format == kDspFormatARGB ? std::uint8_t{1} : std::uint8_t{0}}),
            0x5555666677778888ull,
            0x1111222233334444ull,
            c.selectorsSeen[0],
            c.selectorsSeen[1],
            c.modeSeen,
        };
        expectOnlyCall(m_gpu, "kernels", 7, expected);
    }
}

// Without a kernel object the GPU frame cannot be handed on; a surface the
// catalogue row does not declare is refused. Neither writes anything.
TEST_F(BumpMapKernel, MissingKernelObjectOrUndeclaredSurface)
{
    for (std::uint32_t surface : {512u, 2u, 8u, 128u}) {
        host::Instance instance(module(), effect(kBumpMap));
        instance.setFrame(8, 4);
        instance.setSurfaceType(surface);
        std::vector<std::uint8_t> input(4 * 8 * 4, 1), output(4 * 8 * 4, 2);
        const DspHResult result = instance.render(input.data(), output.data());
        EXPECT_EQ(result, surface == 512 ? kDspFail : kDspInvalidArg) << surface;
        EXPECT_EQ(output, std::vector<std::uint8_t>(output.size(), 2));
    }
    EXPECT_EQ(m_gpu.callCount(), 0u);
}

} // namespace
} // namespace dspfx::test
