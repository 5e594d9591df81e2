// Effects that declare system memory only refuse every other surface type
// with 0x80070057 and touch neither buffer: a GPU surface's pointers are not
// pixels the module may read or write.
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

TEST(Surfaces, SystemMemoryEffectsRefuseOtherSurfaces)
{
    int checked = 0;
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        if (effect.nSurfaceMask != 0x1)
            continue;
        const std::string name = host::displayName(effect.pszNameId);
        SCOPED_TRACE(name);
        ++checked;
        host::Instance instance(module(), effect);
        instance.setFrame(19, 11);
        ASSERT_EQ(instance.prepare(), kDspOk);
        const std::vector<std::uint8_t> a = randomFrame(19, 11, 3);
        const std::vector<std::uint8_t> b = randomFrame(19, 11, 4);
        for (std::uint32_t surface : {0u, 2u, 4u, 8u, 16u, 128u, 256u, 512u, 1024u, 2048u}) {
            SCOPED_TRACE(surface);
            instance.setSurfaceType(surface);
            std::vector<std::uint8_t> inA = a, inB = b;
            GuardedBuffer out(a.size(), 0x5A);
            EXPECT_EQ(instance.render(inA.data(), inB.data(), out.data()), kDspInvalidArg);
            EXPECT_TRUE(out.bytes() == std::vector<std::uint8_t>(a.size(), 0x5A));
            EXPECT_TRUE(out.intact());
            EXPECT_TRUE(inA == a && inB == b);
        }
        instance.setSurfaceType(1);
        std::vector<std::uint8_t> inA = a, inB = b, out(a.size(), 0);
        EXPECT_EQ(instance.render(inA.data(), inB.data(), out.data()), kDspOk);
    }
    // Shear, Wave, Wind, Glass, GlassTile, Halftone, HalftoneColor, BrokenGlass
    // and the four transitions.
    EXPECT_EQ(checked, 12);
}

} // namespace
} // namespace dspfx::test
