// The instance-record helpers every effect uses: field layout, square
// working frame, and the packed-parameter reader with its size rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "host/host.h"
#include "module/instance.h"
#include "tests/support/support.h"

namespace dspfx {
namespace {

TEST(FieldLayout, ModesPlaceTheFirstLineAndStepOverTheOtherField)
{
    DspInstance instance{};
    instance.nWidth = 720;
    instance.nHeight = 288;
    struct Case {
        std::uint32_t mode;
        std::size_t offset;
        std::int32_t pitch;
    };
    for (const Case& c : {Case{0, 0, 2880}, Case{1, 0, 5760}, Case{2, 2880, 5760}, Case{7, 0, 2880}}) {
        instance.nFieldMode = c.mode;
        const FieldLayout layout = fieldLayout(&instance);
        EXPECT_EQ(layout.offsetBytes, c.offset) << c.mode;
        EXPECT_EQ(layout.pitchBytes, c.pitch) << c.mode;
        EXPECT_EQ(layout.height, 288);
        const FieldLayout whole = frameLayout(&instance);
        EXPECT_EQ(whole.offsetBytes, 0u);
        EXPECT_EQ(whole.pitchBytes, 2880);
    }
}

TEST(SquareWorkingFrame, AspectDecidesWidth)
{
    struct Case {
        std::int32_t w, h, aw, ah;
        bool nonSquare;
        std::int32_t width;
    };
    const Case cases[] = {
        {720, 576, 16, 9, true, 1024},
        {720, 576, 4, 3, true, 768},
        {720, 576, 0, 0, false, 720},
        {720, 576, 5, 4, false, 720},
        // A wild aspect whose quotient is INT_MIN div -1 must not trap; the
        // width saturates and the effects refuse it.
        {1, 1, INT_MIN, -1, true, INT_MAX},
        {3, 2, 7, -1, true, -14},
    };
    for (const Case& c : cases) {
        DspInstance instance{};
        instance.nWidth = c.w;
        instance.nHeight = c.h;
        instance.nAspectWidth = c.aw;
        instance.nAspectHeight = c.ah;
        const SquareFrame frame = squareWorkingFrame(&instance);
        EXPECT_EQ(frame.nonSquare, c.nonSquare) << c.aw << ":" << c.ah;
        EXPECT_EQ(frame.width, c.width) << c.aw << ":" << c.ah;
        EXPECT_EQ(frame.height, c.h);
    }
}

TEST(ParamReader, ReadsPackedValuesOnlyAtTheirDeclaredSize)
{
    DspParamDesc params[3]{};
    params[0].nSize = 1;
    params[1].nSize = 4;
    params[2].nSize = 8;
    DspEffectDesc effect{};
    effect.nParamCount = 3;
    effect.pParams = params;
    std::uint8_t block[13] = {};
    block[0] = 200;
    const float degree = 0.25f;
    std::memcpy(block + 1, &degree, 4);
    const PointParam point{0.5f, 0.75f};
    std::memcpy(block + 5, &point, 8);
    std::int32_t changed[3] = {0, 1, 0};
    DspInstance instance{};
    instance.pEffectDesc = &effect;
    instance.pParamValues = block;
    instance.pParamChanged = changed;

    const ParamReader reader(&instance);
    EXPECT_EQ(reader.offset(2), 5u);
    EXPECT_EQ(reader.read<std::uint8_t>(0, 3), 200);
    EXPECT_EQ(reader.read<float>(1, 9.0f), 0.25f);
    EXPECT_EQ(reader.read<PointParam>(2, PointParam{}).y, 0.75f);
    // A value whose declared size differs gives the fallback.
    EXPECT_EQ(reader.read<float>(0, 9.0f), 9.0f);
    EXPECT_EQ(reader.read<float>(3, 7.0f), 7.0f);
    EXPECT_FALSE(reader.changed(0));
    EXPECT_TRUE(reader.changed(1));
    EXPECT_FALSE(reader.changed(5));
}

// A host whose row declares other sizes than the catalogue gets no value
// read: the effects that fall back to their catalogue defaults render as an
// instance holding those defaults does (RotateCW's progress is 0 instead).
TEST(ParamReader, UnreadableValuesTakeTheCatalogueDefaults)
{
    struct Case {
        const char* effect;
        std::vector<std::pair<int, host::ParamValue>> reference; // values besides the defaults
    };
    const Case cases[] = {
        {"Orx_Dsp_Vi_Kaleidoscope", {}},
        {"Orx_Dsp_Vi_MoonLight", {}},
        {"Dsp_Vi_PencilSketch", {}},
        {"DSP_VI_Tiles", {}},
        {"DSP_TR_RotateCW", {{0, host::ParamValue::ofFloat(0.0f)}}},
    };
    const int w = 37, h = 21;
    const std::vector<std::uint8_t> a = test::randomFrame(w, h, 5);
    const std::vector<std::uint8_t> b = test::randomFrame(w, h, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        const DspEffectDesc& desc = test::effect(c.effect);
        auto render = [&](host::Instance& instance) {
            instance.setFrame(w, h);
            std::vector<std::uint8_t> out(a.size(), 0x40);
            EXPECT_EQ(instance.render(a.data(), b.data(), out.data()), kDspOk);
            return out;
        };

        host::Instance reference(test::module(), desc);
        for (const auto& value : c.reference)
            ASSERT_TRUE(reference.setParam(value.first, value.second, nullptr));
        const std::vector<std::uint8_t> expected = render(reference);

        // Every declared size one byte off, and a block of values that are
        // none of the defaults.
        std::vector<DspParamDesc> params(desc.pParams, desc.pParams + desc.nParamCount);
        for (DspParamDesc& param : params)
            param.nSize += 1;
        DspEffectDesc skewed = desc;
        skewed.pParams = params.data();
        host::Instance odd(test::module(), desc);
        std::vector<std::uint8_t>& block = odd.paramBlock();
        const std::vector<std::uint8_t> noise = test::randomBytes(block.size(), 9);
        std::copy(noise.begin(), noise.end(), block.begin());
        odd.record().pEffectDesc = &skewed;
        EXPECT_EQ(render(odd), expected);
    }
}

TEST(RandomGenerator, FollowsTheLinearCongruence)
{
    seedRandom(1);
    // state 1 -> 1 * 214013 + 2531011 = 2745024 -> (2745024 >> 16) & 0x7FFF = 41
    EXPECT_EQ(drawRandom(), 41);
    EXPECT_EQ(drawRandom(), 18467);
    EXPECT_EQ(drawRandom(), 6334);
}

} // namespace
} // namespace dspfx
