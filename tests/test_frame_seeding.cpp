// The seeding of rendered frames: the host sets the calling thread's
// generator to exactly the state asked for, and a FrameRenderer seeds
// Prepare with the render's seed and frame i with frameSeed(seed, i).
#include <gtest/gtest.h>

#include <set>

#include "host/frames.h"
#include "module/catalogue.h"
#include "module/instance.h"
#include "tests/support/support.h"

namespace dspfx {
namespace {

// The module's code is linked into this test, so the generator the module
// draws from is the one drawRandom() reads here.
DspHResult openLinked(const DspModuleDesc** descriptor)
{
    *descriptor = &g_moduleDescriptor;
    return kDspOk;
}
DspHResult closeLinked() { return kDspOk; }

std::unique_ptr<host::Module> linkedModule()
{
    std::string error;
    std::unique_ptr<host::Module> module = host::Module::open(openLinked, closeLinked, &error);
    EXPECT_TRUE(module) << error;
    return module;
}

// The generator's next draw from a state, by its definition.
int drawFrom(std::uint32_t state) { return static_cast<int>(((state * 214013u + 2531011u) >> 16) & 0x7FFF); }

TEST(ThreadSeeder, LeavesTheCallingThreadInTheStateAskedFor)
{
    const std::unique_ptr<host::Module> module = linkedModule();
    host::ThreadSeeder seeder(*module);
    ASSERT_TRUE(seeder.available());
    for (std::uint32_t state : {0u, 1u, 0x7FFFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        seedRandom(state ^ 0x5A5A5A5Au); // whatever the thread held before
        ASSERT_TRUE(seeder.seed(state));
        EXPECT_EQ(drawRandom(), drawFrom(state)) << state;
    }
}

// Shear draws its pattern in Prepare from the thread's state as it finds
// it, so its frames show what the renderer seeded Prepare with; PencilSketch's
// random mode draws in Process, so its frames show the frame's seed.
TEST(FrameRenderer, SeedsPrepareWithTheSeedAndEachFrameByItsIndex)
{
    const std::unique_ptr<host::Module> module = linkedModule();
    const int width = 23, height = 17;
    const std::vector<std::uint8_t> input = test::randomFrame(width, height, 3);
    host::FrameSettings settings;
    settings.seed = 77;

    const auto render = [&](const char* name, bool random, std::uint64_t frame, std::uint32_t garbage) {
        host::FrameRenderer renderer(*module, *module->findEffect(name));
        std::string error;
        if (random) {
            EXPECT_TRUE(renderer.instance().setParamText("random", "on", &error)) << error;
        }
        seedRandom(garbage);
        EXPECT_TRUE(renderer.configure(width, height, settings, &error)) << error;
        std::vector<std::uint8_t> out(input.size());
        EXPECT_TRUE(renderer.render(input.data(), nullptr, out.data(), frame, &error)) << error;
        return out;
    };
    // The same bytes whatever the thread's state was; PencilSketch's frames
    // differ from each other, Shear's pattern stays from frame to frame.
    for (const auto& [name, random] : {std::pair{"Shear", false}, std::pair{"PencilSketch", true}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(render(name, random, 5, 1), render(name, random, 5, 999));
        EXPECT_EQ(render(name, random, 5, 1) != render(name, random, 6, 1), random);
    }
    // Shear's pattern is the one drawn from the state S, as an instance prepared
    // by hand on a thread seeded with S draws it.
    host::Instance byHand(*module, *module->findEffect("Shear"));
    byHand.setFrame(width, height);
    byHand.setSeed(settings.seed);
    seedRandom(settings.seed);
    ASSERT_EQ(byHand.prepare(), kDspOk);
    std::vector<std::uint8_t> copy = input, expected = input;
    ASSERT_EQ(byHand.render(copy.data(), expected.data()), kDspOk);
    EXPECT_EQ(render("Shear", false, 5, 1), expected);
}

TEST(FrameSeed, DiffersOverSeedsAndFrames)
{
    std::set<std::uint32_t> seen;
    for (std::uint32_t seed = 0; seed < 16; ++seed)
        for (std::uint64_t frame = 0; frame < 256; ++frame)
            seen.insert(host::frameSeed(seed, frame));
    EXPECT_EQ(seen.size(), 16u * 256u);
    EXPECT_NE(host::frameSeed(0, 1ull << 40), host::frameSeed(0, 0));
}

} // namespace
} // namespace dspfx
