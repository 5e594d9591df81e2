// Tiles through the exported interface: the tile geometry and shifts, the
// landing positions the description lists, highlight and shadow (the frame
// border included), the background with alpha 0, ARGB and AYUV paths,
// square and non-square pixels, n = 0, and the kernel object's slot 15.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "imageutil/resize.h"
#include "tests/support/filter_run.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using namespace OrxImageUtility;

constexpr const char* kTiles = "DSP_VI_Tiles";

struct Geometry {
    int tw, th;
    float diag;
};

Geometry geometry(int w, int h, int n)
{
    const int t = std::max(2, w / n);
    return Geometry{w % t < t / 2 ? t + 1 : t, h % t < t / 2 ? t + 1 : t, std::sqrt(static_cast<float>(w * w + h * h))};
}

void landing(int k, int tx, int ty, float diag, int* dx, int* dy)
{
    const float a = static_cast<float>(k) * 2.552544f;
    const float u = static_cast<float>(std::cos(static_cast<double>(a))) * diag + static_cast<float>(tx);
    const float v = static_cast<float>(std::sin(static_cast<double>(a))) * diag + static_cast<float>(ty);
    *dx = static_cast<int>(u + (static_cast<float>(tx) - u) * 0.99f);
    *dy = static_cast<int>(v + (static_cast<float>(ty) - v) * 0.99f);
}

// The square-pixel picture, tile by tile as described. In place, the output
// buffer is the input: the background goes over it first and every pixel is
// read after the writes before it.
std::vector<std::uint8_t> modelSquare(const std::vector<std::uint8_t>& in, int w, int h, int n, std::uint32_t colour,
                                      bool ayuv, bool inPlace = false)
{
    std::vector<std::uint8_t> out(in.size(), 0);
    const std::uint8_t* source = inPlace ? out.data() : in.data();
    const YuvColour yuv = RgbToYuv(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i] = static_cast<std::uint8_t>(ayuv ? yuv.v : (colour >> 16) & 0xFF);
        out[i + 1] = static_cast<std::uint8_t>(ayuv ? yuv.u : (colour >> 8) & 0xFF);
        out[i + 2] = static_cast<std::uint8_t>(ayuv ? yuv.y : colour & 0xFF);
    }
    const Geometry g = geometry(w, h, n);
    int k = 0;
    for (int ty = 0; ty < h; ty += g.th)
        for (int tx = 0; tx < w; tx += g.tw) {
            int dx, dy;
            landing(++k, tx, ty, g.diag, &dx, &dy);
            for (int j = 0; j < g.th; ++j)
                for (int i = 0; i < g.tw; ++i) {
                    const int sx = tx + i, sy = ty + j, x = dx + i, y = dy + j;
                    if (sx >= w || sy >= h || x < 0 || y < 0 || x >= w || y >= h)
                        continue;
                    std::uint8_t* d = &out[(y * w + x) * 4];
                    std::memcpy(d, &source[(sy * w + sx) * 4], 4);
                    const bool highlight = j == 0 || i == 0;
                    const bool shadow =
                        j == g.th - 1 || i == g.tw - 1 || sx == 0 || sy == 0 || sx == w - 1 || sy == h - 1;
                    if (ayuv && highlight)
                        d[2] = static_cast<std::uint8_t>(std::min(d[2] + 40, 235));
                    else if (ayuv && shadow)
                        d[2] = static_cast<std::uint8_t>(std::max(d[2] - 40, 16));
                    else
                        for (int c = 0; c < 3; ++c)
                            if (highlight)
                                d[c] = static_cast<std::uint8_t>(std::min(d[c] + 50, 255));
                            else if (shadow)
                                d[c] = static_cast<std::uint8_t>(std::max(d[c] - 50, 0));
                }
        }
    return out;
}

// Non-square pixels: resized to the working width and back.
std::vector<std::uint8_t> model(const std::vector<std::uint8_t>& in, int w, int h, int workWidth, int n,
                                std::uint32_t colour, bool ayuv)
{
    if (workWidth == w)
        return modelSquare(in, w, h, n, colour, ayuv);
    std::vector<std::uint8_t> work(static_cast<std::size_t>(workWidth) * h * 4);
    CImageARGB src(const_cast<std::uint8_t*>(in.data()), w, h, 4 * w), dst(work.data(), workWidth, h, 4 * workWidth);
    Resize(src, dst, 0);
    std::vector<std::uint8_t> tiled = modelSquare(work, workWidth, h, n, colour, ayuv);
    std::vector<std::uint8_t> out(in.size());
    CImageARGB t(tiled.data(), workWidth, h, 4 * workWidth), o(out.data(), w, h, 4 * w);
    Resize(t, o, 0);
    return out;
}

FilterSetup tilesSetup(int w, int h, int n, std::uint32_t colour, std::uint32_t format = kDspFormatARGB, int level = 1)
{
    FilterSetup s(kTiles, w, h);
    s.format = format;
    s.level = level;
    s.params = {{"P1", host::ParamValue::ofByte(static_cast<std::uint8_t>(n))},
                {"P2", host::ParamValue::ofColour(colour)}};
    return s;
}

FilterFrame renderTiles(const FilterSetup& setup, const std::vector<std::uint8_t>& input, int aspectW = 0,
                        int aspectH = 0)
{
    FilterRun run(setup);
    run.instance().setAspect(aspectW, aspectH);
    return run.render(input);
}

// 720 x 576, n = 7: T = 102, tiles 103 x 102; tile 1 (at 0, 0) lands at
// (-7, 5), tile 2 (at 103, 0) at (106, -8), tile 3 (at 206, 0) at (207, 9),
// tile 8 (at 0, 102) at (0, 111). Interior pixels are plain copies, so the
// position frame shows where each came from.
TEST(Tiles, LandingPositionsOn720x576)
{
    const std::vector<std::uint8_t> input = positionFrame(720, 576);
    const FilterFrame frame = renderFilter(tilesSetup(720, 576, 7, 0x646464), input);
    ASSERT_EQ(frame.result, kDspOk);
    struct Case {
        int tx, ty, dx, dy;
    };
    for (const Case& c : {Case{0, 0, -7, 5}, Case{103, 0, 106, -8}, Case{206, 0, 207, 9}, Case{0, 102, 0, 111}}) {
        for (int offset : {10, 50, 90}) {
            const int x = c.dx + offset, y = c.dy + offset;
            EXPECT_EQ(positionAt(&frame.output[(y * 720 + x) * 4]), (Position{c.tx + offset, c.ty + offset}))
                << "tile at " << c.tx << "," << c.ty;
        }
    }
    EXPECT_EQ(frame.output, modelSquare(input, 720, 576, 7, 0x646464, false));
}

TEST(Tiles, MatchesTheModel)
{
    struct Case {
        int w, h, n, aspectW, aspectH, workWidth;
    };
    const Case cases[] = {
        {64, 48, 7, 0, 0, 64},  {20, 9, 15, 0, 0, 20}, {1, 1, 2, 0, 0, 1},    {33, 17, 5, 0, 0, 33},
        {72, 36, 4, 16, 9, 64}, {40, 30, 3, 4, 3, 40}, {90, 60, 0, 0, 0, 90}, {90, 60, 9, 5, 4, 75},
    };
    std::uint32_t seed = 20;
    for (const Case& c : cases)
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
            for (int level : {1, 4}) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n " << c.n << " aspect " << c.aspectW << ":"
                                                << c.aspectH << " format " << format << " level " << level);
                const std::vector<std::uint8_t> input = randomFrame(c.w, c.h, seed++);
                const std::uint32_t colour = 0x102030 * (seed % 7);
                const FilterFrame frame =
                    renderTiles(tilesSetup(c.w, c.h, c.n, colour, format, level), input, c.aspectW, c.aspectH);
                ASSERT_EQ(frame.result, kDspOk);
                EXPECT_TRUE(frame.guardsIntact);
                // n = 0 lies below the catalogue's minimum and counts as 2.
                EXPECT_EQ(frame.output,
                          model(input, c.w, c.h, c.workWidth, c.n == 0 ? 2 : c.n, colour, format == kDspFormatAYUV));
            }
}

// Highlight on a tile's first line and column, shadow on its last ones and
// on the source frame's border; the background fills the gaps with alpha 0.
TEST(Tiles, HighlightShadowAndBackground)
{
    std::vector<std::uint8_t> grey(64 * 48 * 4);
    for (std::size_t i = 0; i < grey.size(); i += 4) {
        std::memset(&grey[i], 100, 3);
        grey[i + 3] = 77;
    }
    const FilterFrame frame = renderFilter(tilesSetup(64, 48, 7, 0x0000FF), grey);
    ASSERT_EQ(frame.result, kDspOk);
    int light = 0, dark = 0, plain = 0, background = 0;
    for (std::size_t i = 0; i < frame.output.size(); i += 4) {
        const std::uint8_t* p = &frame.output[i];
        if (p[0] == 150 && p[1] == 150 && p[2] == 150 && p[3] == 77)
            ++light;
        else if (p[0] == 50 && p[1] == 50 && p[2] == 50 && p[3] == 77)
            ++dark;
        else if (p[0] == 100 && p[1] == 100 && p[2] == 100 && p[3] == 77)
            ++plain;
        else if (p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 0)
            ++background;
        else
            ADD_FAILURE() << "pixel " << i / 4;
    }
    EXPECT_GT(light, 0);
    EXPECT_GT(dark, 0);
    EXPECT_GT(plain, 0);
    EXPECT_GT(background, 0);

    // On the first tile of the last row (at 0, 40; tile 29) source line 47 is
    // the frame's last line: shadow, though it is not the tile's last line
    // (tiles are 10 x 10 here); its first column is highlight.
    const Geometry g = geometry(64, 48, 7);
    ASSERT_EQ(g.tw, 10);
    ASSERT_EQ(g.th, 10);
    int dx, dy;
    landing(29, 0, 40, g.diag, &dx, &dy);
    ASSERT_GE(dx, 0);
    auto at = [&](int i, int j) { return frame.output[((dy + j) * 64 + dx + i) * 4]; };
    EXPECT_EQ(at(3, 7), 50);
    EXPECT_EQ(at(0, 7), 150);
    EXPECT_EQ(at(3, 6), 100);
    EXPECT_EQ(at(3, 0), 150);
}

// n = 15 on 20 pixels gives T = 2 (the lower bound), h = 1, so tiles of
// 3 x 3 on a frame of even height; the kernel object receives the geometry.
TEST(TilesKernel, SlotFifteen)
{
    struct Case {
        int w, h, aspectW, aspectH, n;
        std::uint32_t format, surface;
        int tw, th;
        float diag;
    };
    const Case cases[] = {
        {720, 576, 0, 0, 7, kDspFormatARGB, 512, 103, 102, std::sqrt(850176.0f)},
        {720, 576, 16, 9, 7, kDspFormatAYUV, 1024, 147, 146, std::sqrt(1024.0f * 1024.0f + 576.0f * 576.0f)},
        {20, 10, 0, 0, 15, kDspFormatARGB, 512, 3, 3, std::sqrt(500.0f)},
        {20, 11, 0, 0, 15, kDspFormatAYUV, 512, 3, 2, std::sqrt(521.0f)},
        {90, 60, 0, 0, 0, kDspFormatARGB, 512, 46, 46, std::sqrt(11700.0f)}, // n = 0 as 2: T = 45
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n " << c.n);
        GpuRecording gpu;
        host::Instance instance(module(), effect(kTiles));
        instance.setFrame(c.w, c.h);
        instance.setAspect(c.aspectW, c.aspectH);
        instance.setPixelFormat(c.format);
        instance.setSurfaceType(c.surface);
        gpu.attach(instance.record());
        std::string error;
        ASSERT_TRUE(instance.setParam("P1", host::ParamValue::ofByte(static_cast<std::uint8_t>(c.n)), &error));
        ASSERT_TRUE(instance.setParam("P2", host::ParamValue::ofColour(0x123456), &error));
        DspInstance& record = instance.record();
        record.nGpuValue1 = 1;
        record.nGpuValue2 = 2;
        record.nGpuSelector1 = 5; // passed as 0
        record.nGpuSelector2 = 1;
        record.nGpuMode = 1;
        std::vector<std::uint8_t> input(4 * c.w * c.h, 1), output(4 * c.w * c.h, 2);
        ASSERT_EQ(instance.render(input.data(), output.data()), kDspOk);
        EXPECT_EQ(output, std::vector<std::uint8_t>(output.size(), 2));
        EXPECT_EQ(record.bHostFlag1, 1);
        const auto calls = gpu.calls("kernels");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, 15);
        const std::vector<std::uint64_t> expected = {
            gpurec::arg(static_cast<const void*>(input.data())),
            gpurec::arg(static_cast<const void*>(output.data())),
            static_cast<std::uint64_t>(c.w),
            static_cast<std::uint64_t>(c.h),
            static_cast<std::uint64_t>(c.aspectW),
            static_cast<std::uint64_t>(c.aspectH),
            static_cast<std::uint64_t>(c.tw),
            static_cast<std::uint64_t>(c.th),
            gpurec::arg(0.9f),
            gpurec::arg(c.diag),
            0xFF123456u,
            c.format == kDspFormatAYUV ? 0u : 1u,
            2,
            1,
            0,
            1,
            1,
        };
        EXPECT_EQ(calls[0].args, expected);
    }
}

// An output buffer that is the input: tiles read what the background and the
// tiles before them wrote, pixel by pixel, at every thread count.
TEST(Tiles, InPlaceReadsWhatEarlierWritesLeft)
{
    struct Case {
        int w, h, n;
    };
    for (const Case& c : {Case{90, 60, 9}, Case{33, 17, 5}, Case{64, 48, 2}})
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
            for (int threads : {1, 4}) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << format << " threads " << threads);
                const std::vector<std::uint8_t> input = randomFrame(c.w, c.h, 31);
                FilterSetup setup = tilesSetup(c.w, c.h, c.n, 0x805020, format, 4);
                setup.threads = threads;
                FilterRun run(setup);
                std::vector<std::uint8_t> frame = input;
                ASSERT_EQ(run.instance().render(frame.data(), frame.data()), kDspOk);
                const std::vector<std::uint8_t> expected =
                    modelSquare(input, c.w, c.h, c.n, 0x805020, format == kDspFormatAYUV, true);
                EXPECT_EQ(frame, expected);
                EXPECT_NE(frame, modelSquare(input, c.w, c.h, c.n, 0x805020, format == kDspFormatAYUV));
            }
}

// Surfaces other than system memory and the kernel object are drawn in
// memory as ARGB pixels, even for AYUV frames.
TEST(Tiles, OtherSurfacesTakeTheArgbPath)
{
    const std::vector<std::uint8_t> input = randomFrame(30, 20, 9);
    FilterRun run(tilesSetup(30, 20, 5, 0x445566, kDspFormatAYUV));
    run.instance().setSurfaceType(2);
    const FilterFrame frame = run.render(input);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_EQ(frame.output, modelSquare(input, 30, 20, 5, 0x445566, false));
}

// An aspect whose working frame has no pixels, or more than the module
// renders, is refused before anything is allocated or drawn, on both paths.
TEST(Tiles, WildAspectIsRefused)
{
    struct Case {
        int aspectW, aspectH; // working width (8 x aspectW) div aspectH
    };
    const Case cases[] = {{100000, 1}, {1, 100000}, {-1, 1}};
    const std::vector<std::uint8_t> input = randomFrame(8, 8, 11);
    for (const Case& c : cases)
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            const FilterFrame frame = renderTiles(tilesSetup(8, 8, 3, 0x102030, format), input, c.aspectW, c.aspectH);
            EXPECT_EQ(frame.result, kDspInvalidArg) << c.aspectW << ":" << c.aspectH << " format " << format;
            EXPECT_EQ(frame.output, std::vector<std::uint8_t>(input.size(), 0x40));
        }
}

// On the kernel-object surface the frame size is checked before the kernel
// object is looked for.
TEST(Tiles, KernelSurfaceChecksTheFrameSizeFirst)
{
    std::vector<std::uint8_t> output(8 * 8 * 4, 0x40);
    host::Instance instance(module(), effect(kTiles));
    instance.setFrame(8, 8);
    ASSERT_EQ(instance.prepare(), kDspOk);
    instance.setSurfaceType(512);
    std::vector<std::uint8_t> input(output.size(), 1);
    EXPECT_EQ(instance.setInput(0, input.data()), kDspOk);
    instance.record().nHeight = 16385;
    EXPECT_EQ(instance.process(output.data()), kDspInvalidArg);
    EXPECT_EQ(output, std::vector<std::uint8_t>(output.size(), 0x40));
}

} // namespace
} // namespace dspfx::test
