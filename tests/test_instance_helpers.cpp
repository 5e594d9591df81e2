// The instance-record helpers every effect uses: field layout, square
// working frame, and the packed-parameter reader with its size rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "host/host.h"
#include "module/effect_definition.h"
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

// Rows fill the fields they name, each under its own rule: Raw reads the
// kind's width whatever the declared size (a bool only the first byte),
// Sized gives zero and SizedOrDefault the row's default when the declared
// size differs from the kind's width.
struct RowParams {
    std::int32_t count;
    float raw;
    float sized;
    float orDefault;
    bool rawSwitch;
    bool sizedSwitch;
    std::uint32_t colour;
    RectParam rect;
};

constexpr ParamDef<RowParams> kRows[] = {
    byteParam<&RowParams::count>("count", {0, 9, 7, 0, 0, 0}, ReadRule::SizedOrDefault),
    floatParam<&RowParams::raw>("raw", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f}, ReadRule::Raw),
    floatParam<&RowParams::sized>("sized", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f}, ReadRule::Sized),
    floatParam<&RowParams::orDefault>("orDefault", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f}, ReadRule::SizedOrDefault),
    switchParam<&RowParams::rawSwitch>("rawSwitch", {0, 1, 0, 0, 0, 0}, ReadRule::Raw),
    switchParam<&RowParams::sizedSwitch>("sizedSwitch", {0, 1, 0, 0, 0, 0}, ReadRule::Sized),
    colourParam<&RowParams::colour>("colour", {0, 0, 0x646464, 0, 0, 0}, ReadRule::SizedOrDefault),
    rectParam<&RowParams::rect>("rect", {{}, {1, 1, 1, 1}, {0.0f, 0.0f, 1.0f, 1.0f}, {}, {}, {}},
                                ReadRule::SizedOrDefault),
};
constexpr auto kRowTable = paramTable(kRows);

TEST(ParamRows, FillTheirFieldsByTheirRules)
{
    // The table is what a descriptor holds: keys, indices, sizes and cells.
    static_assert(kRowTable.count == 8);
    EXPECT_STREQ(kRowTable.rows[7].pszKey, "P8");
    EXPECT_EQ(kRowTable.rows[7].nIndex, 7u);
    EXPECT_EQ(kRowTable.rows[0].nSize, 1u);
    EXPECT_EQ(kRowTable.rows[7].nSize, 16u);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(kRowTable.rows[0].pDefault), 7);
    EXPECT_EQ(static_cast<const RectParam*>(kRowTable.rows[7].pDefault)->right, 1.0f);

    // Values packed at their declared sizes: count 200, raw 0.25, sized
    // 0.75, orDefault 0.125, rawSwitch 0x100, sizedSwitch 0x100, colour
    // 0x123456, rect (0.1, 0.2, 0.3, 0.4).
    std::vector<std::uint8_t> block;
    auto put = [&](const auto& value) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        block.insert(block.end(), bytes, bytes + sizeof(value));
    };
    put(std::uint8_t{200});
    put(0.25f);
    put(0.75f);
    put(0.125f);
    put(std::int32_t{0x100});
    put(std::int32_t{0x100});
    put(std::int32_t{0x123456});
    put(RectParam{0.1f, 0.2f, 0.3f, 0.4f});

    struct Case {
        const char* what;
        bool declaredAsTable; // else every declared size 2
        RowParams expected;
    };
    const Case cases[] = {
        {"declared sizes", true, {200, 0.25f, 0.75f, 0.125f, false, true, 0x123456, {0.1f, 0.2f, 0.3f, 0.4f}}},
        // Offsets follow the declared sizes: Raw reads at 2 k, the others fall back.
        {"other sizes", false, {7, -3.0f, 0.0f, 0.5f, true, false, 0x646464, {0.0f, 0.0f, 1.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DspParamDesc> params(std::begin(kRowTable.rows), std::end(kRowTable.rows));
        std::vector<std::uint8_t> values = block;
        if (!c.declaredAsTable) {
            for (DspParamDesc& param : params)
                param.nSize = 2;
            // raw at offset 2 (as a float), rawSwitch's first byte at offset 8.
            const float raw = -3.0f;
            std::memcpy(values.data() + 2, &raw, 4);
            values[8] = 1;
        }
        DspEffectDesc effect{};
        effect.nParamCount = static_cast<std::uint32_t>(params.size());
        effect.pParams = params.data();
        DspInstance instance{};
        instance.pEffectDesc = &effect;
        instance.pParamValues = values.data();
        const RowParams got = readParams(&instance, kRows);
        EXPECT_EQ(got.count, c.expected.count);
        EXPECT_EQ(got.raw, c.expected.raw);
        EXPECT_EQ(got.sized, c.expected.sized);
        EXPECT_EQ(got.orDefault, c.expected.orDefault);
        EXPECT_EQ(got.rawSwitch, c.expected.rawSwitch);
        EXPECT_EQ(got.sizedSwitch, c.expected.sizedSwitch);
        EXPECT_EQ(got.colour, c.expected.colour);
        EXPECT_EQ(std::memcmp(&got.rect, &c.expected.rect, sizeof(RectParam)), 0);
    }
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
