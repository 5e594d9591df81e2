// The four transitions through the exported interface: every progress step
// on ARGB and AYUV frames with the structural promises (nothing written
// outside the frame, the inputs kept, pixel format, field mode, level and
// threads ignored), and frame-sized allocation failures that leave the
// output untouched or complete.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/allocation_failure.h"
#include "tests/support/support.h"
#include "tests/support/transition_run.h"

namespace dspfx::test {
namespace {

struct EffectCase {
    const char* name;
    bool hasFlag;
};
const EffectCase kTransitions[] = {
    {"DSP_TR_RotateCW", true},
    {"DSP_TR_Spiral", true},
    {"DSP_TR_Flocking", false},
    {"DSP_TR_WindshieldLeft", false},
};

TEST(Transitions, EveryProgressStepRendersAlikeInBothFormatsAndAllModes)
{
    const int w = 61, h = 38;
    const std::vector<std::uint8_t> a = randomFrame(w, h, 1);
    const std::vector<std::uint8_t> original = randomFrame(w, h, 2);
    for (const EffectCase& effect : kTransitions) {
        for (const int flag : effect.hasFlag ? std::vector<int>{0, 1} : std::vector<int>{-1}) {
            for (const float p : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
                std::vector<std::uint8_t> b = original;
                const TransitionFrame argb = renderTransition({effect.name, w, h, p, flag}, a, b);
                ASSERT_EQ(argb.result, kDspOk) << effect.name << " p = " << p;
                EXPECT_TRUE(argb.guardsIntact) << effect.name << " p = " << p;
                // RotateCW writes its fade alpha into the second input (square
                // pixels); nothing else changes an input.
                std::vector<std::uint8_t> expectedB = original;
                if (std::strcmp(effect.name, "DSP_TR_RotateCW") == 0)
                    for (std::size_t i = 3; i < expectedB.size(); i += 4)
                        expectedB[i] = static_cast<std::uint8_t>(static_cast<int>(p * 255.0f));
                EXPECT_TRUE(b == expectedB) << effect.name << " p = " << p;

                struct Variant {
                    std::uint32_t format, fieldMode;
                    int level, threads;
                };
                for (const Variant v : {Variant{kDspFormatAYUV, 0, 1, 1}, Variant{kDspFormatARGB, 1, 1, 1},
                                        Variant{kDspFormatAYUV, 2, 4, 4}, Variant{kDspFormatARGB, 0, 3, 2}}) {
                    std::vector<std::uint8_t> bv = original;
                    TransitionSetup setup{effect.name, w, h, p, flag, v.format, v.fieldMode};
                    setup.level = v.level;
                    setup.threads = v.threads;
                    const TransitionFrame other = renderTransition(setup, a, bv);
                    ASSERT_EQ(other.result, kDspOk);
                    EXPECT_TRUE(other.output == argb.output) << effect.name << " p = " << p << " format " << v.format
                                                             << " field " << v.fieldMode << " level " << v.level;
                }
            }
        }
    }
}

// Renders one frame with the large allocations failing after `granted`
// others; the buffers exist before the failures are armed.
struct FailedRender {
    DspHResult result;
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> b;
};
FailedRender renderFailing(const TransitionSetup& setup, const std::vector<std::uint8_t>& a,
                           const std::vector<std::uint8_t>& b, std::size_t failFrom, int granted)
{
    host::Instance instance(module(), effect(setup.effect));
    instance.setFrame(setup.width, setup.height);
    instance.setAspect(setup.aspectWidth, setup.aspectHeight);
    std::string error;
    EXPECT_TRUE(instance.setParam("P1", host::ParamValue::ofFloat(setup.progress), &error)) << error;
    EXPECT_TRUE(instance.setParam("P2", host::ParamValue::ofSwitch(setup.flag == 1), &error)) << error;
    EXPECT_EQ(instance.prepare(), kDspOk);
    FailedRender rendered{0, std::vector<std::uint8_t>(a.size(), 0x77), b};
    {
        FailingLargeAllocations failing(failFrom, granted);
        rendered.result = instance.render(a.data(), rendered.b.data(), rendered.output.data());
    }
    return rendered;
}

TEST(Transitions, FailedAllocationsLeaveTheOutputUntouchedOrComplete)
{
    const int w = 720, h = 576;
    const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 4;
    const std::vector<std::uint8_t> a = randomFrame(w, h, 5);
    const std::vector<std::uint8_t> b = randomFrame(w, h, 6);
    const std::vector<std::uint8_t> untouched(frameBytes, 0x77);

    // RotateCW with non-square pixels makes two working frames of 1024 x 576
    // (the resized first frame, drawn over, and the resized second one).
    const TransitionSetup rotate{"DSP_TR_RotateCW", w, h, 0.5f, 1, kDspFormatARGB, 0, 16, 9};
    for (int granted = 0; granted < 2; ++granted) {
        const FailedRender frame = renderFailing(rotate, a, b, frameBytes, granted);
        EXPECT_EQ(frame.result, kDspOutOfMemory) << granted;
        EXPECT_TRUE(frame.output == untouched) << granted;
        EXPECT_TRUE(frame.b == b);
    }
    EXPECT_EQ(renderFailing(rotate, a, b, frameBytes, 2).result, kDspOk);

    // Spiral reads the second frame in place and resizes its lines as it
    // blends them, so in either mode it allocates nothing frame-sized and
    // renders the whole frame even when every large allocation fails.
    for (const int rotate : {0, 1}) {
        const FailedRender frame = renderFailing({"DSP_TR_Spiral", w, h, 0.5f, rotate}, a, b, frameBytes / 4, 0);
        const FailedRender normal = renderFailing({"DSP_TR_Spiral", w, h, 0.5f, rotate}, a, b, frameBytes / 4, 1000);
        EXPECT_EQ(frame.result, kDspOk) << rotate;
        EXPECT_EQ(normal.result, kDspOk) << rotate;
        EXPECT_TRUE(frame.output == normal.output) << rotate;
        EXPECT_FALSE(frame.output == untouched) << rotate;
        EXPECT_TRUE(frame.b == b);
    }
    // An output that is the second input is drawn from a copy of that frame
    // made first: the copy failing leaves the buffer as it was.
    for (const int rotate : {0, 1}) {
        host::Instance instance(module(), effect("DSP_TR_Spiral"));
        instance.setFrame(w, h);
        std::string error;
        ASSERT_TRUE(instance.setParam("P2", host::ParamValue::ofSwitch(rotate == 1), &error)) << error;
        ASSERT_EQ(instance.prepare(), kDspOk);
        std::vector<std::uint8_t> shared = b;
        DspHResult result;
        {
            FailingLargeAllocations failing(frameBytes, 0);
            result = instance.render(a.data(), shared.data(), shared.data());
        }
        EXPECT_EQ(result, kDspOutOfMemory) << rotate;
        EXPECT_TRUE(shared == b) << rotate;
    }
}

} // namespace
} // namespace dspfx::test
