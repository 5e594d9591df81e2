// Steady-state frames: once an instance has rendered a frame, the next ones
// of the same size allocate nothing frame-sized, on ARGB and AYUV frames,
// with square and non-square pixels; and a frame rendered after others
// gives the bytes of a fresh instance (kept buffers hold nothing over), and
// nothing stays allocated once the instance is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/frames.h"
#include "host/host.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 90;
// A byte plane of the frame is frame-sized as well.
constexpr std::size_t kFrameSized = static_cast<std::size_t>(kWidth) * kHeight / 2;

struct Setting {
    std::uint32_t format;
    bool nonSquare;
};

const Setting kSettings[] = {
    {kDspFormatARGB, false},
    {kDspFormatAYUV, false},
    {kDspFormatARGB, true},
    {kDspFormatAYUV, true},
};

const char* formatName(std::uint32_t format) { return format == kDspFormatAYUV ? "AYUV" : "ARGB"; }

void setUp(host::Instance& instance, const Setting& setting, int threads)
{
    instance.setFrame(kWidth, kHeight);
    instance.setPixelFormat(setting.format);
    instance.setThreads(threads);
    instance.setLevel(4);
    if (setting.nonSquare)
        instance.setAspect(4, 3);
}

TEST(FrameAllocations, SteadyStateFramesMakeNoFrameSizedBlock)
{
    const std::vector<std::uint8_t> a = randomFrame(kWidth, kHeight, 1), b = randomFrame(kWidth, kHeight, 2);
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        for (const Setting& setting : kSettings) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << effect.pszId << " " << formatName(setting.format)
                                                << (setting.nonSquare ? " 4:3" : "") << ", " << threads << " threads");
                host::Instance instance(module(), effect);
                setUp(instance, setting, threads);
                std::vector<std::uint8_t> inputB = b, out(a.size());
                ASSERT_EQ(instance.render(a.data(), inputB.data(), out.data()), kDspOk);
                FailingLargeAllocations failing(kFrameSized, 0);
                for (int frame = 0; frame < 2; ++frame)
                    EXPECT_EQ(instance.render(a.data(), inputB.data(), out.data()), kDspOk) << "frame " << frame;
            }
        }
    }
}

TEST(FrameAllocations, KeptBuffersCarryNothingIntoTheNextFrame)
{
    // A frame rendered after two others (of other pictures and another size)
    // against the same frame on a fresh instance, the thread's generator
    // seeded alike before each.
    const std::vector<std::uint8_t> a = randomFrame(kWidth, kHeight, 3), b = randomFrame(kWidth, kHeight, 4);
    const std::vector<std::uint8_t> other = randomFrame(kWidth, kHeight, 5);
    const std::vector<std::uint8_t> larger = randomFrame(kWidth + 6, kHeight + 4, 6);
    host::ThreadSeeder seeder(module());
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        for (const Setting& setting : kSettings) {
            SCOPED_TRACE(testing::Message()
                         << effect.pszId << " " << formatName(setting.format) << (setting.nonSquare ? " 4:3" : ""));
            const auto render = [&](host::Instance& instance, const std::vector<std::uint8_t>& first,
                                    const std::vector<std::uint8_t>& second) {
                std::vector<std::uint8_t> copyB = second, out(first.size(), 0x5A);
                seeder.seed(7);
                EXPECT_EQ(instance.render(first.data(), copyB.data(), out.data()), kDspOk);
                return out;
            };
            host::Instance fresh(module(), effect), used(module(), effect);
            setUp(fresh, setting, 1);
            setUp(used, setting, 1);
            used.setFrame(kWidth + 6, kHeight + 4);
            render(used, larger, larger);
            used.setFrame(kWidth, kHeight);
            render(used, other, a);
            EXPECT_EQ(render(used, a, b), render(fresh, a, b));
        }
    }
}

TEST(FrameAllocations, AnInstanceGoneLeavesNoBlockBehind)
{
    // What an instance kept from frame to frame goes with its Unprepare and
    // Close. The first instance of each setting warms up what the module
    // makes once (the shared pool, tables of constants).
    const std::vector<std::uint8_t> a = randomFrame(kWidth, kHeight, 7), b = randomFrame(kWidth, kHeight, 8);
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        for (const Setting& setting : kSettings) {
            SCOPED_TRACE(testing::Message()
                         << effect.pszId << " " << formatName(setting.format) << (setting.nonSquare ? " 4:3" : ""));
            long live = 0;
            for (int pass = 0; pass < 2; ++pass) {
                live = liveAllocations();
                host::Instance instance(module(), effect);
                setUp(instance, setting, 3);
                std::vector<std::uint8_t> inputB = b, out(a.size());
                for (int frame = 0; frame < 2; ++frame)
                    ASSERT_EQ(instance.render(a.data(), inputB.data(), out.data()), kDspOk);
            }
            EXPECT_EQ(liveAllocations(), live);
        }
    }
}

} // namespace
} // namespace dspfx::test
