// Spiral: the start frames with Rotate off and on, the half-way placement
// (0, 288, 540, 432) on 720 x 576, the end frames, and the path's left turn
// point; the second input is never modified.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "imageutil/image.h"
#include "imageutil/transform.h"
#include "tests/support/support.h"
#include "tests/support/transition_run.h"

namespace dspfx::test {
namespace {

constexpr const char* kSpiral = "DSP_TR_Spiral";
constexpr int kW = 720;
constexpr int kH = 576;

std::vector<std::uint8_t> uniformFrame(int w, int h, std::uint32_t pixel)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < frame.size(); i += 4)
        std::memcpy(&frame[i], &pixel, 4);
    return frame;
}

const std::uint8_t* at(const std::vector<std::uint8_t>& frame, int w, int x, int y)
{
    return &frame[(static_cast<std::size_t>(y) * w + x) * 4];
}

struct ChangedBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

ChangedBox changedBox(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& a, int w, int h)
{
    ChangedBox box;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::memcmp(at(out, w, x, y), at(a, w, x, y), 4) != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

TEST(Spiral, StartFrames)
{
    std::vector<std::uint8_t> a = randomFrame(kW, kH, 1);
    for (std::uint8_t& byte : a)
        byte = static_cast<std::uint8_t>(byte | 1); // so that b x 255 >> 8 = b - 1
    const std::vector<std::uint8_t> original = randomFrame(kW, kH, 2);
    std::vector<std::uint8_t> b = original;

    // Rotate off: the placement (0, -288, 360, 288) lies wholly above.
    const TransitionFrame off = renderTransition({kSpiral, kW, kH, 0.0f, 0}, a, b);
    ASSERT_EQ(off.result, kDspOk);
    EXPECT_TRUE(off.output == a);

    // Rotate on: the quarter-turned 360 x 288 target centred on (360, 0) has
    // a box of 290 x 362 from (215, -181); what it touches becomes A x 255 >> 8.
    const TransitionFrame on = renderTransition({kSpiral, kW, kH, 0.0f, 1}, a, b);
    ASSERT_EQ(on.result, kDspOk);
    int rewritten = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::uint8_t* d = at(on.output, kW, x, y);
            const std::uint8_t* s = at(a, kW, x, y);
            if (std::memcmp(d, s, 4) == 0)
                continue;
            ++rewritten;
            ASSERT_TRUE(d[0] == s[0] - 1 && d[1] == s[1] - 1 && d[2] == s[2] - 1 && d[3] == s[3] - 1) << x << "," << y;
            ASSERT_TRUE(x >= 215 && x < 215 + 290 && y <= 180) << x << "," << y;
        }
    EXPECT_GE(rewritten, 286 * 178);
    EXPECT_TRUE(b == original);
}

TEST(Spiral, HalfWayPlacementShowsTheUpperTwoThirdsInTheLowerHalf)
{
    // B: rows 0 to 383 (two thirds) one colour, the rest another.
    const std::uint32_t upper = 0xFF3060F0u, lower = 0xFF00FF00u, background = 0x80402010u;
    const std::vector<std::uint8_t> a = uniformFrame(kW, kH, background);
    std::vector<std::uint8_t> b = uniformFrame(kW, kH, upper);
    for (int y = 384; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            std::memcpy(&b[(static_cast<std::size_t>(y) * kW + x) * 4], &lower, 4);
    const std::vector<std::uint8_t> original = b;
    for (const int level : {1, 4}) {
        TransitionSetup setup{kSpiral, kW, kH, 0.5f, 0};
        setup.level = level;
        const TransitionFrame frame = renderTransition(setup, a, b);
        ASSERT_EQ(frame.result, kDspOk);
        // alpha 127 over the first frame, whose alpha is kept
        const std::uint8_t expected[4] = {
            static_cast<std::uint8_t>((0xF0 * 127 + 0x10 * 129) >> 8),
            static_cast<std::uint8_t>((0x60 * 127 + 0x20 * 129) >> 8),
            static_cast<std::uint8_t>((0x30 * 127 + 0x40 * 129) >> 8),
            0x80,
        };
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool placed = y >= 288 && x < 540;
                const std::uint8_t* d = at(frame.output, kW, x, y);
                const void* want = placed ? static_cast<const void*>(expected) : &background;
                ASSERT_EQ(0, std::memcmp(d, want, 4)) << x << "," << y << " level " << level;
            }
        EXPECT_TRUE(b == original);
    }
}

TEST(Spiral, EndFrames)
{
    // Rotate off: the second frame resized to the whole frame, blended by
    // 255/256 and 1/256; 255 over 0 gives 254 and the first frame's alpha stays.
    std::vector<std::uint8_t> white = uniformFrame(kW, kH, 0xFFFFFFFFu);
    const TransitionFrame off = renderTransition({kSpiral, kW, kH, 1.0f, 0}, uniformFrame(kW, kH, 0x80000000u), white);
    ASSERT_EQ(off.result, kDspOk);
    for (std::size_t i = 0; i < off.output.size(); i += 4)
        ASSERT_EQ(0, std::memcmp(&off.output[i], "\xFE\xFE\xFE\x80", 4)) << i / 4;

    // Rotate on at p = 1 draws exactly what RotateCW draws at p = 1: upright,
    // full size, centred, alpha 255.
    const int w = 64, h = 32;
    const std::vector<std::uint8_t> a = randomFrame(w, h, 3);
    std::vector<std::uint8_t> b = randomFrame(w, h, 4);
    std::vector<std::uint8_t> bForRotate = b;
    const TransitionFrame spiral = renderTransition({kSpiral, w, h, 1.0f, 1}, a, b);
    const TransitionFrame rotate = renderTransition({"DSP_TR_RotateCW", w, h, 1.0f, 1}, a, bForRotate);
    ASSERT_EQ(spiral.result, kDspOk);
    EXPECT_TRUE(spiral.output == rotate.output);
}

TEST(Spiral, PathReachesItsLeftTurnAtAQuarter)
{
    // p = 0.25, Rotate on: offset (-H/2, 0), so the 450 x 360 target turned
    // 67.5 degrees is centred on (72, 288); its right corner reaches about
    // 72 + 252 and its corners reach rows 11 and 565.
    const std::vector<std::uint8_t> a = randomFrame(kW, kH, 5);
    std::vector<std::uint8_t> b = randomFrame(kW, kH, 6);
    const TransitionFrame frame = renderTransition({kSpiral, kW, kH, 0.25f, 1}, a, b);
    ASSERT_EQ(frame.result, kDspOk);
    const ChangedBox box = changedBox(frame.output, a, kW, kH);
    EXPECT_EQ(box.left, 0);
    EXPECT_NEAR(box.right, 324, 3);
    EXPECT_NEAR(box.top, 14, 4); // the sharp corners touch little
    EXPECT_NEAR(box.bottom, 562, 4);
    EXPECT_NEAR((box.top + box.bottom) / 2, 288, 2);
}

TEST(Spiral, PathUsesTheNearestSingleSineAndCosine)
{
    // On a frame 2045 high at p = 0.863 the path's y offset is
    // cos t x 511.25 + 511.25 = 178 with the cosine nearest to the true one,
    // but falls just short of 178 (so the placement truncates to 177) when
    // the cosine is one unit low. The frame is the first input with the
    // translucent second one placed by the library's draws.
    const int w = 480, h = 2045;
    const float p = 0.863f;
    const float pi = 3.1415927f;
    const float t = (p - 0.5f) * 2.0f * pi;
    const float sine = static_cast<float>(std::sin(static_cast<long double>(t)));
    const float cosine = static_cast<float>(std::cos(static_cast<long double>(t)));
    const float ox = sine * (0.25f * h);
    const float oy = cosine * (0.25f * h) + 0.25f * h;
    ASSERT_EQ(static_cast<int>(oy), 178);
    const float scale = p * 0.5f + 0.5f;
    const float angle = ((180.0f - 180.0f * scale) * pi) / 180.0f;

    const std::vector<std::uint8_t> a = randomFrame(w, h, 7);
    std::vector<std::uint8_t> b = randomFrame(w, h, 8);
    for (const int rotate : {0, 1}) {
        std::vector<std::uint8_t> expected = a;
        std::vector<std::uint8_t> travellingPixels = b;
        OrxImageUtility::CImageARGB out(expected.data(), w, h, 4 * w);
        OrxImageUtility::CImageARGB travelling(travellingPixels.data(), w, h, 4 * w);
        travelling.SetAlpha(static_cast<std::uint8_t>(255.0f * p));
        if (rotate)
            OrxImageUtility::DrawRotated(out, travelling, w * 0.5f + ox, h * 0.5f + oy, scale * w, scale * h, angle,
                                         255);
        else
            OrxImageUtility::DrawScaled(out, travelling, ox, oy, scale * w, scale * h, 255);
        const TransitionFrame frame = renderTransition({kSpiral, w, h, p, rotate}, a, b);
        ASSERT_EQ(frame.result, kDspOk);
        EXPECT_TRUE(frame.output == expected) << "Rotate " << rotate;
    }
}

// An output buffer that is one of the inputs gives the frame of separate
// buffers: the first input is copied over itself, and the second is read
// before the output overwrites it.
TEST(Spiral, AnOutputThatIsAnInputGivesTheFrameOfSeparateBuffers)
{
    const int w = 97, h = 61;
    const std::vector<std::uint8_t> a = randomFrame(w, h, 11);
    const std::vector<std::uint8_t> b = randomFrame(w, h, 12);
    for (const int rotate : {0, 1})
        for (const float p : {0.3f, 0.5f, 0.8f})
            for (const int shared : {0, 1})
                for (const int threads : {1, 3}) {
                    SCOPED_TRACE(testing::Message() << "Rotate " << rotate << " p " << p << " output is input "
                                                    << shared << " threads " << threads);
                    std::vector<std::uint8_t> bCopy = b;
                    TransitionSetup setup{kSpiral, w, h, p, rotate};
                    setup.threads = threads;
                    const TransitionFrame expected = renderTransition(setup, a, bCopy);
                    ASSERT_EQ(expected.result, kDspOk);
                    host::Instance instance(module(), effect(kSpiral));
                    instance.setFrame(w, h);
                    instance.setThreads(threads);
                    std::string error;
                    ASSERT_TRUE(instance.setParam("P1", host::ParamValue::ofFloat(p), &error)) << error;
                    ASSERT_TRUE(instance.setParam("P2", host::ParamValue::ofSwitch(rotate == 1), &error)) << error;
                    ASSERT_EQ(instance.prepare(), kDspOk);
                    std::vector<std::uint8_t> inA = a, inB = b;
                    std::uint8_t* output = shared == 0 ? inA.data() : inB.data();
                    ASSERT_EQ(instance.render(inA.data(), inB.data(), output), kDspOk);
                    EXPECT_TRUE((shared == 0 ? inA : inB) == expected.output);
                }
}

} // namespace
} // namespace dspfx::test
