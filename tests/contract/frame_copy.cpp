// The frame renderer hands an effect an output that starts as its input
// only where the effect needs it (it leaves pixels as it finds them or reads
// what is there). Whatever the output buffer held before, a rendered frame
// is the same: every effect, both pixel formats, every field mode, square
// and non-square pixels, 1 and 3 threads, default, lowest and highest
// parameters, transitions at several progress values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/frames.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

enum class Values { Default, Lowest, Highest };

// Every parameter but a transition's progress at its lowest or highest value.
void setValues(host::FrameRenderer& renderer, Values values)
{
    if (values == Values::Default)
        return;
    std::string error;
    ASSERT_TRUE(renderer.instance().setParamsToBound(values == Values::Lowest, &error)) << error;
}

struct Case {
    std::uint32_t format;
    std::uint32_t field;
    int aspectWidth, aspectHeight;
    int threads;
};

// The frame rendered into an output buffer that starts as `start`.
std::vector<std::uint8_t> renderInto(const DspEffectDesc& effect, const Case& c, Values values, float progress,
                                     int width, int height, const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b, const std::vector<std::uint8_t>& start)
{
    host::FrameRenderer renderer(module(), effect);
    host::FrameSettings settings;
    settings.format = c.format;
    settings.field = c.field;
    settings.aspectWidth = c.aspectWidth;
    settings.aspectHeight = c.aspectHeight;
    settings.threads = c.threads;
    settings.level = 4;
    settings.seed = 9;
    setValues(renderer, values);
    renderer.setProgress(progress);
    std::string error;
    EXPECT_TRUE(renderer.configure(width, height, settings, &error)) << error;
    GuardedBuffer out(start.size());
    std::memcpy(out.data(), start.data(), start.size());
    // Two frames: the second finds the buffers the first left behind.
    for (std::uint64_t frame = 0; frame < 2; ++frame)
        EXPECT_TRUE(renderer.render(a.data(), b.data(), out.data(), frame, &error)) << error;
    EXPECT_TRUE(out.intact()) << "a write outside the frame";
    return out.bytes();
}

TEST(FrameCopy, OutputIsTheSameWhateverTheBufferHeldBefore)
{
    const int width = 61, height = 37;
    const std::vector<std::uint8_t> a = randomFrame(width, height, 31);
    const std::vector<std::uint8_t> b = randomFrame(width, height, 32);
    const std::vector<std::uint8_t> garbage = randomFrame(width, height, 33);
    std::vector<Case> cases;
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (std::uint32_t field : {0u, 1u, 2u})
            for (int threads : {1, 3}) {
                cases.push_back({format, field, 0, 0, threads});
                cases.push_back({format, field, 4, 3, threads});
            }
    int skipped = 0;
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        const std::string name = host::displayName(effect.pszNameId);
        const bool transition = effect.nInputCount >= 2;
        for (const Case& c : cases) {
            // Wind's bands on worker threads draw from generators the render does not seed.
            if (name == "Wind" && c.threads > 1) {
                ++skipped;
                continue;
            }
            for (Values values : {Values::Default, Values::Lowest, Values::Highest})
                for (float progress :
                     transition ? std::vector<float>{0.0f, 0.3f, 0.75f, 1.0f} : std::vector<float>{0.0f}) {
                    const std::vector<std::uint8_t> fromInput =
                        renderInto(effect, c, values, progress, width, height, a, b, a);
                    const std::vector<std::uint8_t> fromGarbage =
                        renderInto(effect, c, values, progress, width, height, a, b, garbage);
                    EXPECT_TRUE(fromInput == fromGarbage)
                        << name << " format " << c.format << " field " << c.field << " aspect " << c.aspectWidth << ":"
                        << c.aspectHeight << " threads " << c.threads << " values " << static_cast<int>(values)
                        << " progress " << progress;
                }
        }
    }
    EXPECT_EQ(skipped, static_cast<int>(cases.size()) / 2);
}

// Wind on several threads is not reproducible, but a frame of constant rows
// has no edge to streak from: the frame comes back as it was, whatever the
// output buffer held.
TEST(FrameCopy, WindOnSeveralThreadsWritesEveryByte)
{
    const int width = 53, height = 41;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i / (4 * width) * 5 + i % 4 * 60);
    const std::vector<std::uint8_t> garbage = randomFrame(width, height, 51);
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (int threads : {3, 8}) {
            const Case c{format, 0, 0, 0, threads};
            EXPECT_TRUE(renderInto(effect("Wind"), c, Values::Default, 0.0f, width, height, frame, frame, garbage) ==
                        frame)
                << "format " << format << " threads " << threads;
        }
}

// The effects said to leave pixels as they find them do: with the output
// starting as the input, some pixel of some frame keeps the input's bytes
// where a garbage start shows through when the renderer leaves it out
// (checked through the raw instance, which copies nothing).
TEST(FrameCopy, EffectsThatNeedTheCopyLeavePixelsAsTheyFindThem)
{
    const int width = 61, height = 37;
    const std::vector<std::uint8_t> a = randomFrame(width, height, 41);
    const std::vector<std::uint8_t> b = randomFrame(width, height, 42);
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        const std::string name = host::displayName(effect.pszNameId);
        bool leaves = false;
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            const auto renderWith = [&](std::uint8_t fill) {
                host::Instance instance(module(), effect);
                instance.setFrame(width, height);
                instance.setPixelFormat(format);
                instance.setThreads(1);
                // The same generator state for both renders (Wind, Shear draw from it).
                host::ThreadSeeder seeder(module());
                EXPECT_TRUE(seeder.seed(7));
                std::vector<std::uint8_t> inputA = a, inputB = b, out(a.size(), fill);
                EXPECT_EQ(instance.render(inputA.data(), inputB.data(), out.data()), kDspOk) << name;
                return out;
            };
            leaves = leaves || renderWith(0x00) != renderWith(0xFF);
        }
        EXPECT_EQ(leaves, host::outputStartsAsInput(effect)) << name;
    }
}

} // namespace
} // namespace dspfx::test
