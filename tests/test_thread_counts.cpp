// Every effect rendered at 1, 2, 3, 8 and 16 worker threads on odd frame
// sizes (large ones that split into as many bands, small ones), both pixel
// formats, a field mode and both processing levels: every thread count must
// give exactly the bytes of the single-thread frame. Wind is the one effect
// whose frames depend on the threads (each band draws its streak lengths
// from the generator of the thread that runs it); for it only the rows the
// wind cannot touch are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

struct Case {
    int width;
    int height;
    std::uint32_t format;
    std::uint32_t fieldMode;
    int level;
};

// Effects take at most one band per kPixelsPerBand pixels, so the large
// frames (about 16 x kPixelsPerBand) are those that split at every thread
// count; the small ones stay on one band whatever the thread count. The
// largest goes in pieces on 2 and 3 threads (kPixelsPerPiece).
const Case kCases[] = {
    {1537, 1201, kDspFormatARGB, 0, 4}, {1201, 1201, kDspFormatAYUV, 0, 1},
    {1031, 517, kDspFormatARGB, 0, 1}, {1031, 517, kDspFormatARGB, 0, 4}, {1201, 449, kDspFormatAYUV, 0, 4},
    {577, 911, kDspFormatAYUV, 0, 1},  {1031, 1035, kDspFormatARGB, 1, 4}, {313, 211, kDspFormatARGB, 0, 4},
    {97, 61, kDspFormatARGB, 0, 1},    {3, 11, kDspFormatARGB, 0, 1},     {1, 1, kDspFormatARGB, 0, 4},
};

const int kThreadCounts[] = {1, 2, 3, 8, 16};

// One instance prepared for 16 threads renders the frame at every thread
// count, the record's thread count changed between frames, so that tables
// drawn in Prepare from the calling thread's generator (Shear) are shared by
// all counts. Each count renders twice: nothing kept from one frame may
// depend on the band split of the one before.
std::vector<std::vector<std::uint8_t>> renderAtThreadCounts(const DspEffectDesc& effect, const Case& c)
{
    host::Instance instance(module(), effect);
    instance.setFrame(c.width, c.height);
    instance.setPixelFormat(c.format);
    instance.setFieldMode(c.fieldMode);
    instance.setLevel(c.level);
    instance.setThreads(16);
    instance.setSeed(5);
    EXPECT_EQ(instance.prepare(), kDspOk) << host::displayName(effect.pszNameId);
    const int lines = c.height * (c.fieldMode ? 2 : 1);
    const std::size_t bytes = static_cast<std::size_t>(c.width) * lines * 4;
    const std::vector<std::uint8_t> a = randomFrame(c.width, lines, 21);
    const std::vector<std::uint8_t> b = randomFrame(c.width, lines, 22);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int threads : kThreadCounts) {
        instance.record().nThreadCount = threads;
        GuardedBuffer out(bytes, 0x5A);
        for (int frame = 0; frame < 2; ++frame) {
            // Transitions may write their second input, so each frame gets a fresh copy.
            std::vector<std::uint8_t> inputA = a, inputB = b;
            DspHResult result = instance.setInput(0, inputA.data());
            if (result == kDspOk && instance.isTransition())
                result = instance.setInput(1, inputB.data());
            if (result == kDspOk)
                result = instance.process(out.data());
            EXPECT_EQ(result, kDspOk) << host::displayName(effect.pszNameId) << " at " << threads << " threads";
        }
        EXPECT_TRUE(out.intact()) << host::displayName(effect.pszNameId) << " wrote outside the frame";
        frames.push_back(out.bytes());
    }
    return frames;
}

// The first differing byte as text, or empty.
std::string firstDifference(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& got,
                            int width)
{
    if (expected.size() != got.size())
        return "sizes differ";
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != got[i])
            return "pixel (" + std::to_string(i / 4 % width) + ", " + std::to_string(i / 4 / width) + ") byte " +
                   std::to_string(i % 4) + ": " + std::to_string(expected[i]) + " vs " + std::to_string(got[i]);
    return std::string();
}

TEST(ThreadCounts, EveryEffectGivesTheSingleThreadBytes)
{
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        const std::string name = host::displayName(effect.pszNameId);
        if (name == "Wind")
            continue;
        for (const Case& c : kCases) {
            const std::vector<std::vector<std::uint8_t>> frames = renderAtThreadCounts(effect, c);
            for (std::size_t i = 1; i < frames.size(); ++i) {
                const std::string difference = firstDifference(frames[0], frames[i], c.width);
                EXPECT_TRUE(difference.empty())
                    << name << " " << c.width << "x" << c.height << " format " << c.format << " field "
                    << c.fieldMode << " level " << c.level << " at " << kThreadCounts[i]
                    << " threads: " << difference;
            }
        }
    }
}

// The passes that cost about a frame copy take one band per 2^20 pixels, so
// these effects split only large frames: 2051 x 4101 gives up to eight bands.
TEST(ThreadCounts, CopyBoundEffectsGiveTheSingleThreadBytesOnLargeFrames)
{
    const Case large[] = {{2051, 4101, kDspFormatARGB, 0, 4}};
    for (const char* name : {"Solarize", "TVSimulator", "GlassTile", "Tiles", "Flocking", "WindshieldLeft"}) {
        const DspEffectDesc& chosen = effect(name);
        for (const Case& c : large) {
            const std::vector<std::vector<std::uint8_t>> frames = renderAtThreadCounts(chosen, c);
            for (std::size_t i = 1; i < frames.size(); ++i)
                EXPECT_TRUE(frames[0] == frames[i])
                    << name << " " << c.width << "x" << c.height << " at " << kThreadCounts[i] << " threads: "
                    << firstDifference(frames[0], frames[i], c.width);
        }
    }
}

// Wind only streaks to the right of a colour jump: on a frame of constant
// rows every thread count leaves the picture as it was, and on a frame
// whose only jumps lie in its top half the bottom half stays untouched.
TEST(ThreadCounts, WindLeavesRowsWithoutJumpsAtEveryThreadCount)
{
    const DspEffectDesc& wind = effect("Wind");
    const int width = 57, height = 33;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool jumpy = y < height / 2 && (x / 7) % 2 == 1;
            p[0] = static_cast<std::uint8_t>(jumpy ? 250 : 3 * y);
            p[1] = static_cast<std::uint8_t>(jumpy ? 5 : 40 + y);
            p[2] = static_cast<std::uint8_t>(jumpy ? 240 : 200 - y);
            p[3] = 255;
        }
    for (int threads : {1, 2, 3, 8, 16}) {
        host::Instance instance(module(), wind);
        instance.setFrame(width, height);
        instance.setThreads(threads);
        GuardedBuffer out(frame.size(), 0x5A);
        ASSERT_EQ(instance.render(frame.data(), out.data()), kDspOk);
        EXPECT_TRUE(out.intact());
        const std::size_t half = static_cast<std::size_t>(height / 2) * width * 4;
        const std::vector<std::uint8_t> bytes = out.bytes();
        EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(half)))
            << threads << " threads changed a row without jumps";
        EXPECT_FALSE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half), frame.begin()))
            << threads << " threads drew no streak";
    }
}

} // namespace
} // namespace dspfx::test
