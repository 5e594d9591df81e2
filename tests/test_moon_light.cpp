// MoonLight through the exported interface: the glow rule against a plain
// restatement of it, the streak length, the edge walks, the masks, thread
// and processing-level independence (every band split gives the
// single-thread frame), AYUV frames, and the four accelerated paths through
// the recording GPU stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imageutil/image.h"
#include "imageutil/planes.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/gpu_run.h"
#include "tests/support/masked_effect.h"
#include "tests/support/picture.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using OrxImageUtility::CImageARGB;

using Frame = std::vector<std::uint8_t>;

// A default-constructed value means Degree 15 with the mask fields left as MaskSettings sets them.
// FlatGreyAndWhite and the whole-frame pass in render() rely on that default mask covering the
// full frame.
struct Settings : MaskSettings {
    int degree = 15;
};

// Degree is P1 and the mask parameters follow it, with the inverse switch at P5, which the CUDA
// test sets by itself. The fatal assertion returns from this function alone, so a caller carries
// on after a failure here.
void apply(host::Instance& inst, const Settings& s)
{
    std::string error;
    ASSERT_TRUE(inst.setParam("P1", host::ParamValue::ofByte(static_cast<std::uint8_t>(s.degree)), &error)) << error;
    applyMask(inst, s, 1);
}

// The product is divided as an integer before clamping: 15 * 720 / 320 is 33, clamped to 30, and
// 10 * 64 / 320 is 2. Narrow frames can reach 0, as Degree 1 at width 40 does, and the lower bound
// of 1 then keeps glowReference from dividing by zero.
int streak(int degree, int width) { return std::clamp(degree * width / 320, 1, 30); }

// The glow of the area's pixels (columns x0..x1-1, rows y0..y1-1) of an ARGB
// frame, written into target.
void glowReference(const Frame& in, Frame& target, int w, int h, int r, int x0, int y0, int x1, int y1)
{
    // A 16.16 fixed-point reciprocal, rounded down. For r = 30 it is 2184, so thirty samples of
    // 255 average to 254 rather than 255; for r = 2 it is 32768 and exact. The largest sum times k
    // stays below 2^24, so unsigned arithmetic cannot overflow.
    const unsigned k = 65536u / static_cast<unsigned>(r);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // Samples come from the input frame and results go to target, so glow already written
            // does not feed into later pixels. Pixels of target outside the area keep what the
            // caller put there.
            const std::uint8_t* self = &in[(y * w + x) * 4];
            std::uint8_t* out = &target[(y * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                // The walk goes up and to the left, starting one step away from the pixel. Each
                // coordinate is clamped separately, so a walk that hits the top row continues left
                // along it, and one that hits column 0 continues upward. Samples repeat once the
                // corner is reached, and the divisor stays r.
                for (int j = 1; j <= r; ++j)
                    sum += in[(std::max(y - j, 0) * w + std::max(x - j, 0)) * 4 + c];
                const unsigned m = (sum * k) >> 16;
                // The brighter of average and pixel gets weight three, the pixel itself weight
                // one. With a black pixel and an average of 255 this is 765 >> 2 = 191. Taking the
                // maximum also hides the reciprocal's rounding on flat areas: grey 100 averages to
                // 99 at r = 30, yet the result is 100.
                out[c] = static_cast<std::uint8_t>((3 * std::max(m, unsigned(self[c])) + self[c]) >> 2);
            }
            // Byte 2 is red. It is dimmed after the glow is mixed in, in single precision and with
            // truncation, so 255 becomes 183 and 191 becomes 137.
            out[2] = static_cast<std::uint8_t>(static_cast<float>(out[2]) * 0.72f);
            out[3] = self[3];
        }
    (void)h;
}

// The whole system-memory frame for ARGB pixels.
Frame expectedArgb(const Frame& in, int w, int h, const Settings& s)
{
    // The streak length comes from the full frame width, not from the width of the masked
    // rectangle.
    const int r = streak(s.degree, w);
    const OrxImageUtility::PixelRect rect = OrxImageUtility::FractionRect(s.left, s.top, s.right, s.bottom, w, h);
    auto glowArea = [&](Frame& target, float l, float t, float rr, float b) {
        // Empty or reversed fractions produce no glow at all, and the target becomes a plain copy
        // of the input. This is tested on the fractions, before they are turned into pixels.
        if (l >= rr || t >= b) {
            target = in;
            return;
        }
        // The bounds are clamped because the tests use fractions below 0 and above 1, and
        // glowReference indexes the frame with them directly. The walks may still read input
        // pixels outside this area, since they are limited by the frame edge and not by the mask.
        const OrxImageUtility::PixelRect a = OrxImageUtility::FractionRect(l, t, rr, b, w, h);
        glowReference(in, target, w, h, r, std::clamp(a.x0, 0, w), std::clamp(a.y0, 0, h), std::clamp(a.x1, 0, w),
                      std::clamp(a.y1, 0, h));
    };
    Frame out = in;
    Frame work(in.size(), 0);
    Frame source = in;
    CImageARGB outImage(out.data(), w, h, w * 4);
    CImageARGB crop;
    // Without inverse, the glow is made in the work frame and its rectangle is laid over the
    // input. The crop uses the same fractions as the glow area, so the zeros around that area are
    // not what gets composited.
    if (!s.inverse) {
        glowArea(work, s.left, s.top, s.right, s.bottom);
        CImageARGB workImage(work.data(), w, h, w * 4);
        workImage.GetSubImage(crop, rect.x0, rect.y0, rect.width(), rect.height());
    } else {
        // With inverse the roles swap: the glow covers the whole output first, then the original
        // pixels of the rectangle are laid back over it.
        glowArea(out, 0.0f, 0.0f, 1.0f, 1.0f);
        CImageARGB sourceImage(source.data(), w, h, w * 4);
        sourceImage.GetSubImage(crop, rect.x0, rect.y0, rect.width(), rect.height());
    }
    // Any other shape skips compositing, which leaves the input without inverse and the full-frame
    // glow with it. The random cases below draw shape 2 to reach this.
    if (s.shape == 0 || s.shape == 1)
        OrxImageUtility::CompositeMasked(outImage, crop, rect.x0, rect.y0, rect.width(), rect.height(), s.shape,
                                         s.depth);
    return out;
}

struct Rendered {
    DspHResult result;
    Frame output;
};

// One instance renders the frame; with `before`, that frame goes through
// the same instance first with the whole frame as the mask, so that every
// row of the work image holds another picture's glow.
Rendered render(const Frame& in, int w, int h, const Settings& s, int threads = 1, int level = 1,
                std::uint32_t format = kDspFormatARGB, const Frame* before = nullptr)
{
    host::Instance inst(module(), effect("Orx_Dsp_Vi_MoonLight"));
    inst.setFrame(w, h);
    inst.setThreads(threads);
    inst.setLevel(level);
    inst.setPixelFormat(format);
    // The fill value makes bytes the effect did not write stand out, as long as no earlier frame
    // was rendered into the buffer.
    GuardedBuffer out(in.size(), 0xEE);
    // The first frame uses the same Degree and a default mask. If a later band split misses a row,
    // that row shows this other picture's glow and the comparison with the reference fails.
    if (before) {
        Settings whole;
        whole.degree = s.degree;
        apply(inst, whole);
        EXPECT_EQ(inst.render(before->data(), out.data()), kDspOk);
    }
    apply(inst, s);
    // Braced initialisation evaluates left to right, so the frame is rendered before the output
    // bytes are copied. With ordinary function arguments that order would not be guaranteed.
    Rendered r{inst.render(in.data(), out.data()), out.bytes()};
    EXPECT_TRUE(out.intact());
    return r;
}

// ---- the listed facts ------------------------------------------------------------

TEST(MoonLight, FlatGreyAndWhite)
{
    // With Degree 15 at width 720 the streak is 30, longer than the six rows, so every walk runs
    // into row 0. On a flat frame the average cannot exceed the pixel, so blue and green keep
    // their value and red is scaled by 0.72: 100 gives 72, 255 gives 183.
    struct Case {
        std::uint8_t grey;
        std::uint8_t bg, red;
    } cases[] = {{100, 100, 72}, {255, 255, 183}, {0, 0, 0}};
    for (const Case& c : cases) {
        const Frame in = flatFrame(720, 6, c.grey, 0x5A);
        const Rendered got = render(in, 720, 6, Settings{});
        ASSERT_EQ(got.result, kDspOk);
        for (std::size_t i = 0; i < got.output.size(); i += 4) {
            ASSERT_EQ(got.output[i], c.bg);
            ASSERT_EQ(got.output[i + 1], c.bg);
            ASSERT_EQ(got.output[i + 2], c.red);
            ASSERT_EQ(got.output[i + 3], 0x5A); // the input's alpha
        }
    }
}

TEST(MoonLight, StreakLengthFollowsTheWidth)
{
    // 720 wide: Degree 15 gives 30 (clamped from 33), Degree 1 gives 2.
    const Frame in = randomFrame(720, 4, 77);
    for (auto [degree, r] : {std::pair{15, 30}, std::pair{1, 2}, std::pair{30, 30}}) {
        Settings s;
        s.degree = degree;
        const Rendered got = render(in, 720, 4, s);
        Frame want = in;
        glowReference(in, want, 720, 4, r, 0, 0, 720, 4);
        EXPECT_EQ(got.output, want) << "Degree " << degree;
        // A reference one step shorter has to differ. This shows that the random picture can tell
        // neighbouring streak lengths apart, so the match above really pins down r. The smallest r
        // here is 2, so r - 1 is still a valid divisor.
        Frame other = in;
        glowReference(in, other, 720, 4, r - 1, 0, 0, 720, 4);
        EXPECT_NE(got.output, other) << "Degree " << degree;
    }
    // At width 320 the streak equals Degree. At 640 it is exactly 30, the limit, without any
    // clamping.
    EXPECT_EQ(streak(15, 320), 15);
    EXPECT_EQ(streak(15, 640), 30);
}

TEST(MoonLight, WalksStayOnTheFrameEdge)
{
    // 64 wide with Degree 10: r = 2. Only (0, 0) is white: every walk that
    // reaches the corner, or runs along row 0 or column 0, picks it up.
    const int w = 64, h = 3;
    Frame in = flatFrame(w, h, 0, 9);
    in[0] = in[1] = in[2] = 255;
    Settings s;
    s.degree = 10;
    const Rendered got = render(in, w, h, s);
    auto bgr = [&](int x, int y) {
        const std::uint8_t* p = &got.output[(y * w + x) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // The corner's walk stays on itself, so average and pixel are both 255, and dimming affects
    // red alone.
    EXPECT_EQ(bgr(0, 0), (std::vector<int>{255, 255, 183}));
    EXPECT_EQ(bgr(1, 0), (std::vector<int>{191, 191, 137})); // (0,0) twice
    EXPECT_EQ(bgr(0, 1), (std::vector<int>{191, 191, 137}));
    EXPECT_EQ(bgr(1, 1), (std::vector<int>{191, 191, 137}));
    // One white sample out of two gives an average of 127, then 381 >> 2 = 95, and red is 95 *
    // 0.72 = 68 after truncation.
    EXPECT_EQ(bgr(2, 0), (std::vector<int>{95, 95, 68})); // (1,0) then (0,0)
    EXPECT_EQ(bgr(2, 1), (std::vector<int>{95, 95, 68}));
    EXPECT_EQ(bgr(1, 2), (std::vector<int>{95, 95, 68}));
    EXPECT_EQ(bgr(2, 2), (std::vector<int>{95, 95, 68}));
    // Two steps from column 3 end at column 1, one short of the white corner.
    EXPECT_EQ(bgr(3, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(bgr(3, 2), (std::vector<int>{0, 0, 0}));
}

TEST(MoonLight, InverseBoxLeavesTheRectangleUnchanged)
{
    const int w = 96, h = 40;
    const Frame in = randomFrame(w, h, 5);
    Settings s;
    s.inverse = true;
    s.left = 0.25f;
    s.top = 0.25f;
    s.right = 0.75f;
    s.bottom = 0.5f;
    const Rendered got = render(in, w, h, s);
    Frame glow = in;
    // The streak is 15 * 96 / 320 = 4. The expected glow is computed over the full input, so
    // pixels beside the rectangle still pick up light from inside it.
    glowReference(in, glow, w, h, streak(15, w), 0, 0, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The fractions in pixels, with exclusive right and bottom edges: 0.25 and 0.75 of 96
            // are 24 and 72, 0.25 and 0.5 of 40 are 10 and 20.
            const bool inside = x >= 24 && x < 72 && y >= 10 && y < 20;
            const Frame& want = inside ? in : glow;
            ASSERT_EQ(std::memcmp(&got.output[(y * w + x) * 4], &want[(y * w + x) * 4], 4), 0) << x << "," << y;
        }
}

TEST(MoonLight, EmptyAndOutOfFrameMasks)
{
    const int w = 50, h = 12;
    const Frame in = randomFrame(w, h, 6);
    Frame glow = in;
    glowReference(in, glow, w, h, streak(15, w), 0, 0, w, h);
    // Zero-width and reversed rectangles count as empty, and the last two rectangles touch the
    // frame just at its border. In each case nothing is composited, so the result is the input or,
    // with inverse, the glow on the whole frame.
    struct Case {
        float left, top, right, bottom;
        bool inverse;
        bool wholeGlow; // else the input
    } cases[] = {
        {0.5f, 0.0f, 0.5f, 1.0f, false, false}, // empty: the input
        {0.5f, 0.0f, 0.5f, 1.0f, true, true},   // empty, inverse: the glow everywhere
        {0.0f, 0.7f, 1.0f, 0.2f, false, false},
        {1.0f, 0.0f, 2.0f, 1.0f, false, false}, // right of the frame: nothing written there
        {-1.0f, -1.0f, 0.0f, 0.0f, true, true},
    };
    for (const Case& c : cases) {
        Settings s;
        s.left = c.left;
        s.top = c.top;
        s.right = c.right;
        s.bottom = c.bottom;
        s.inverse = c.inverse;
        const Rendered got = render(in, w, h, s);
        EXPECT_EQ(got.result, kDspOk);
        EXPECT_EQ(got.output, c.wholeGlow ? glow : in) << c.left << " " << c.right;
    }
}

// ---- the frame-path matrix ---------------------------------------------------------

TEST(MoonLight, EveryBandSplitAndLevelGivesTheSingleThreadFrame)
{
    // The two areas whose rows the single-precision slice bounds would miss.
    struct Fixed {
        int h;
        float top, bottom;
    } fixedCases[] = {{50, 0.1f, 1.0f}, {30, 0.0f, 0.9f}};
    for (const Fixed& c : fixedCases) {
        Settings s;
        s.top = c.top;
        s.bottom = c.bottom;
        const Frame in = randomFrame(40, c.h, 11);
        const Frame other = randomFrame(40, c.h, 12);
        const Frame want = expectedArgb(in, 40, c.h, s);
        // Each run first renders the other picture on the same instance, so a row left out between
        // two bands would carry foreign glow instead of passing unnoticed.
        for (int threads = 1; threads <= 8; ++threads)
            EXPECT_TRUE(render(in, 40, c.h, s, threads, 1, kDspFormatARGB, &other).output == want)
                << c.h << " rows, " << threads << " threads";
    }

    // The seed makes the sequence repeatable, but all cases share one generator: adding or
    // removing a draw changes every case after it. The floating-point distribution may also give
    // other values with another standard library.
    std::mt19937 rng(2024);
    auto fraction = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<std::pair<int, int>> sizes;
    // Every width from 1 to 67 occurs, so row lengths leave every possible remainder for blocks of
    // up to 64 pixels. Heights are 1 to 9, often fewer rows than the threads chosen below.
    for (int w = 1; w <= 67; ++w)
        sizes.push_back({w, 1 + static_cast<int>(rng() % 9)});
    for (int h = 1; h <= 60; h += 7)
        sizes.push_back({static_cast<int>(20 + rng() % 60), h});
    sizes.insert(sizes.end(), {{640, 7}, {720, 9}, {1001, 3}, {1500, 45}});
    for (auto [w, h] : sizes) {
        Settings s;
        s.degree = 1 + static_cast<int>(rng() % 30);
        // Left and top may be negative, and right and bottom may pass 1, so rectangles hang over
        // each side of the frame. Right is not smaller than left, which leaves the reversed case
        // to EmptyAndOutOfFrameMasks.
        s.left = fraction(-0.2f, 0.8f);
        s.top = fraction(-0.2f, 0.8f);
        s.right = s.left + fraction(0.0f, 0.8f);
        s.bottom = s.top + fraction(0.0f, 0.8f);
        s.shape = static_cast<int>(rng() % 3);
        s.depth = fraction(0.0f, 0.4f);
        s.inverse = rng() % 2 == 1;
        const Frame in = randomFrame(w, h, static_cast<std::uint32_t>(rng()));
        const Frame want = expectedArgb(in, w, h, s);
        const int threads = 1 + static_cast<int>(rng() % 8);
        const Frame other = randomFrame(w, h, static_cast<std::uint32_t>(rng()));
        // Both processing levels are held to the same expected frame, so they must agree with each
        // other byte for byte.
        for (int level : {1, 3}) {
            const Rendered got = render(in, w, h, s, threads, level, kDspFormatARGB, &other);
            ASSERT_EQ(got.result, kDspOk);
            ASSERT_EQ(got.output, want) << w << "x" << h << " threads " << threads << " level " << level << " mask "
                                        << s.left << "," << s.top << "," << s.right << "," << s.bottom << " shape "
                                        << s.shape << " inverse " << s.inverse;
        }
    }
}

TEST(MoonLight, ThreadCountsOneToThreeOnAFullFrame)
{
    // At this width the streak is 30 rows, more than a third of the 48, so walks from a lower band
    // reach well into the rows of the bands above it.
    const Frame in = randomFrame(720, 48, 3);
    Settings s;
    s.shape = 1;
    s.depth = 0.3f;
    const Frame one = render(in, 720, 48, s, 1).output;
    // The single-thread frame is checked against the reference first; the runs with more threads
    // can then be compared with it directly. The last run also changes the processing level.
    EXPECT_EQ(one, expectedArgb(in, 720, 48, s));
    EXPECT_EQ(render(in, 720, 48, s, 2).output, one);
    EXPECT_EQ(render(in, 720, 48, s, 3, 3).output, one);
}

TEST(MoonLight, AyuvFramesAreConvertedBothWays)
{
    const int w = 37, h = 5;
    const Frame in = randomFrame(w, h, 8);
    Settings s;
    s.degree = 30;
    s.left = 0.1f;
    s.right = 0.9f;
    s.shape = 1;
    s.depth = 0.2f;
    // The expected frame applies the ARGB rule between the two conversions, so the glow must work
    // on ARGB values and not on the AYUV bytes themselves.
    const Frame want = onArgbValues(in, w, h, true, [&](Frame& argb) { argb = expectedArgb(argb, w, h, s); });
    for (int level : {1, 3})
        EXPECT_EQ(render(in, w, h, s, 2, level, kDspFormatAYUV).output, want) << "level " << level;
}

// Prepare sized the work buffer for its frame: a Process on a frame of
// another size without a new Prepare is refused and writes nothing, with one
// thread or several; a new Prepare renders the frame again.
TEST(MoonLight, AFrameOfAnotherSizeNeedsANewPrepare)
{
    struct Case {
        // Against the prepared 16x16, these are a larger frame, one with the same 256 pixels in
        // another shape, and a smaller one. The middle case shows that comparing buffer sizes
        // alone would not be enough to refuse it.
        int w, h, threads;
    } cases[] = {{640, 48, 1}, {64, 4, 3}, {4, 4, 1}};
    for (const Case& c : cases) {
        host::Instance inst(module(), effect("Orx_Dsp_Vi_MoonLight"));
        inst.setFrame(16, 16);
        inst.setThreads(c.threads);
        ASSERT_EQ(inst.prepare(), kDspOk);
        inst.setFrame(c.w, c.h);
        const Frame in = randomFrame(c.w, c.h, 9);
        GuardedBuffer out(in.size(), 0x5A);
        ASSERT_EQ(inst.setInput(0, const_cast<std::uint8_t*>(in.data())), kDspOk);
        EXPECT_EQ(inst.process(out.data()), kDspFail) << c.w << "x" << c.h;
        EXPECT_EQ(out.bytes(), Frame(in.size(), 0x5A));
        EXPECT_TRUE(out.intact());

        // The input set earlier stays in place; Prepare alone makes the same instance usable at
        // the new size.
        ASSERT_EQ(inst.prepare(), kDspOk);
        EXPECT_EQ(inst.process(out.data()), kDspOk);
        EXPECT_EQ(out.bytes(), expectedArgb(in, c.w, c.h, Settings{}));
    }
}

// ---- accelerated paths ------------------------------------------------------------

// The frame of the accelerated paths: x0 = 72, y0 = 3, x1 = 540, y1 = 6,
// r = 2 (Degree 1 at 720), ellipse, depth 0.25, inverse.
Settings gpuSettings()
{
    // The four resulting pixel bounds all differ, so swapped bounds show up in the recorded
    // argument lists.
    Settings s;
    s.degree = 1;
    s.left = 0.1f;
    s.top = 0.5f;
    s.right = 0.75f;
    s.bottom = 1.0f;
    s.shape = 1;
    s.depth = 0.25f;
    s.inverse = true;
    return s;
}

struct GpuFixture : MaskedGpuRun {
    explicit GpuFixture(std::uint32_t surface, std::uint32_t format = kDspFormatARGB)
        : MaskedGpuRun("Orx_Dsp_Vi_MoonLight", 720, 6, 21, surface, format,
                       [](host::Instance& inst) { apply(inst, gpuSettings()); })
    {
    }
};

TEST(MoonLightGpu, BrookContextAndKernelCalls)
{
    // The surface type selects the path: 8 and 16 go to the Brook wrapper, 128 and 256 to the
    // context, 512 and 1024 to the kernel object.
    for (std::uint32_t surface : {8u, 16u, 128u, 256u, 512u, 1024u}) {
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            GpuFixture f(surface, format);
            DspInstance& rec = f.inst.record();
            // Recognisable values let the kernel call's arguments be traced to their record
            // fields. The second GPU value is expected ahead of the first, and the 7 of
            // nGpuSelector2 is not among the expected arguments.
            rec.nGpuValue1 = 0x1111;
            rec.nGpuValue2 = 0x2222;
            rec.nGpuSelector1 = 2;
            rec.nGpuSelector2 = 7;
            rec.nGpuMode = 3;
            ASSERT_EQ(f.frame(), kDspOk);
            const std::uint64_t argb = format == kDspFormatARGB ? 1 : 0;
            const std::uint64_t depth = gpurec::arg(0.25f);
            std::vector<gpurec::Call> calls;
            std::vector<std::uint64_t> want;
            if (surface <= 16) {
                calls = f.gpu.calls("brook");
                // After the buffers and the size come the streak, then the bounds as y0, y1, x1,
                // x0. The context call below takes the same values with the size ahead of the
                // buffers.
                want = {f.a(f.in.data()), f.a(f.out.data()), 720, 6, 2, 3, 6, 540, 72, argb, 1, depth, 1};
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].slot, 7);
            } else if (surface <= 256) {
                calls = f.gpu.calls("context");
                want = {720, 6, f.a(f.in.data()), f.a(f.out.data()), 2, 3, 6, 540, 72, argb, 1, depth, 1};
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].slot, 11);
            } else {
                calls = f.gpu.calls("kernels");
                // This call orders its arguments differently: the mask settings come before the
                // bounds, and the bounds run x0, x1, y0, y1.
                want = {f.a(f.in.data()),
                        f.a(f.out.data()),
                        720,
                        6,
                        2,
                        1,
                        depth,
                        1,
                        72,
                        540,
                        3,
                        6,
                        argb,
                        0x2222,
                        0x1111,
                        2,
                        0,
                        3};
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].slot, 36);
            }
            EXPECT_EQ(calls[0].args, want) << "surface " << surface;
            EXPECT_EQ(f.gpu.callCount(), 1u);           // nothing else
            EXPECT_EQ(f.out, Frame(f.in.size(), 0x44)); // the CPU wrote nothing
        }
    }
}

TEST(MoonLightGpu, KernelObjectIsTakenAgainFromTheRecord)
{
    GpuFixture f(512);
    f.inst.record().pGpuKernels = nullptr;
    EXPECT_EQ(f.frame(), kDspFail); // no kernel object: nothing to call
    EXPECT_EQ(f.gpu.callCount(), 0u);
    f.gpu.attach(f.inst.record());
    EXPECT_EQ(f.frame(), kDspOk);
    // The failed frame recorded no call, so this single one belongs to the second frame, made by
    // the same instance once the pointer was back.
    EXPECT_EQ(f.gpu.calls("kernels").size(), 1u);
}

TEST(MoonLightGpu, CudaCallModesAndHandBack)
{
    for (bool inverse : {false, true})
        for (const CudaModeCase& c : cudaModeCases(0xABCD, {4})) {
            // Odd call modes run on surface type 4 and even ones on 2. The last check of the loop
            // confirms that the record still holds that type after the frame.
            GpuFixture f(c.mode % 2 ? 4 : 2);
            std::string error;
            // This replaces the inverse switch that gpuSettings() turned on.
            ASSERT_TRUE(f.inst.setParam("P5", host::ParamValue::ofSwitch(inverse), &error));
            f.inst.record().nCudaCallMode = c.mode;
            f.inst.record().nGpuHandback = 0xABCD;
            f.gpu.control().setCudaCell(0x5150);
            ASSERT_EQ(f.frame(), kDspOk);
            // Not inverse: the output first holds a copy of the input.
            EXPECT_EQ(f.out, inverse ? Frame(f.in.size(), 0x44) : f.in);
            gpurec::Call call;
            // Some modes expect no call, and there is nothing more to check for them. The output
            // check stands before this point, so the copy of the input is required in those modes
            // too.
            if (!cudaCallAsTheModeSays(f.gpu, f.inst.record(), c, &call))
                continue;
            EXPECT_EQ(call.slot, 18);
            // The wrapper macro is needed because a fatal assertion inside the helper returns from
            // the helper alone; without it the loop would go on with a call already known to be
            // wrong.
            ASSERT_NO_FATAL_FAILURE(expectCudaArgs(call,
                                                   {720, 6, f.a(f.in.data()), f.a(f.out.data()), 2, 3, 6, 540, 72, 1, 1,
                                                    gpurec::arg(0.25f), inverse ? 1u : 0u},
                                                   c));
            EXPECT_NE(call.args[14], 0u); // the result cell's address
            // The handback started as 0xABCD, so finding the cell's value here shows that the
            // call's result was written back to the record.
            EXPECT_EQ(f.inst.record().nGpuHandback, 0x5150u);
            EXPECT_EQ(f.inst.record().nSurfaceType, c.mode % 2 ? 4u : 2u);
        }
}

TEST(MoonLightGpu, WrappersAreReleasedOnceWhateverTheOrder)
{
    // Declared outside the inner block so that it outlives the instance and still records what the
    // instance's destruction releases.
    GpuRecording gpu;
    {
        host::Instance inst(module(), effect("Orx_Dsp_Vi_MoonLight"));
        gpu.attach(inst.record());
        inst.setFrame(8, 8);
        ASSERT_EQ(inst.prepare(), kDspOk);
        EXPECT_EQ(gpu.calls("GetCudartWrapper").size(), 1u);
        EXPECT_EQ(gpu.calls("GetBrookWrapper").size(), 1u);
        EXPECT_EQ(gpu.control().wrappersAlive(), 2);
        // Unprepare and Close may come in any order and more than once. Each must succeed, and the
        // wrappers must not be released a second time.
        EXPECT_EQ(inst.unprepare(), kDspOk);
        EXPECT_EQ(inst.close(), kDspOk);
        EXPECT_EQ(inst.unprepare(), kDspOk);
        EXPECT_EQ(gpu.control().wrappersAlive(), 0);
        // Read as 64-bit slots, fields 2 to 5 of the private block must be zero after the release,
        // so that a repeated call finds nothing left to free.
        const std::uint64_t* fields = reinterpret_cast<const std::uint64_t*>(inst.privateBlock());
        for (int field : {2, 3, 4, 5})
            EXPECT_EQ(fields[field], 0u) << "field " << field;
        ASSERT_EQ(inst.prepare(), kDspOk);
        // Prepare called again without Unprepare replaces what the first obtained.
        ASSERT_NO_FATAL_FAILURE(expectSecondPrepareKeepsTwoWrappers(inst.record(), gpu, inst.effect()));
    }
    // Checked after the instance is gone. Prepare has by then run three times: at first, again
    // after Close, and once more on top of that without Unprepare.
    expectWrappersReleased(gpu, 3);
}

} // namespace
} // namespace dspfx::test
