// The reference host library: display names and close matches, the text
// forms of parameter values, and instances driven through the real module
// and through a recording effect whose callbacks log the host's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/alpha.h"
#include "host/host.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using host::ParamValue;

// ---- names ----------------------------------------------------------------

TEST(HostNames, DisplayNamesComeFromTheKeys)
{
    // The rows fix what displayName keeps: the word before the _Name or _Desc ending, without the
    // IDS, DSP, Vi, Tr and Param parts. A list after a semicolon is dropped, and a key that
    // doesn't follow the pattern comes back unchanged.
    const struct {
        const char* key;
        const char* name;
    } cases[] = {
        {"IDS_Vi_Param_Threshold_Name", "Threshold"},
        {"IDS_DSP_Vi_Solarize_Name", "Solarize"},
        {"IDS_DSP_Tr_RotateCW_Name", "RotateCW"},
        {"IDS_DSP_Vi_Bumpmap_Name", "Bumpmap"},
        {"IDS_Tr_Param_Percentage_Name", "Percentage"},
        {"IDS_Vi_Param_MaskType_Name;box;circle", "MaskType"},
        {"IDS_Vi_Param_Position_Desc", "Position"},
        {"IDS_Module_Name", "Module"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::displayName(c.key), c.name) << c.key;
    // A null key gives an empty name, the same as an empty key, so a descriptor without a name key
    // can still be listed.
    EXPECT_EQ(host::displayName(nullptr), "");

    // The names of an enumeration travel in the key itself, after the first semicolon, and their
    // order gives the values: box is 0, circle is 1. A key without a semicolon has no items.
    EXPECT_EQ(host::enumItems("IDS_Vi_Param_MaskType_Name;box;circle"), (std::vector<std::string>{"box", "circle"}));
    EXPECT_TRUE(host::enumItems("IDS_Vi_Param_Threshold_Name").empty());

    // The argument is a set of bits, named from the lowest up. 0x515 has five bits and gives five
    // names. 0x200 is not among them, yet also reads as kernel, so two bits share that name. A bit
    // without a name is shown in hexadecimal instead of being dropped.
    EXPECT_EQ(host::surfaceNames(0x515), (std::vector<std::string>{"system", "cuda", "brook", "context", "kernel"}));
    EXPECT_EQ(host::surfaceNames(0x201), (std::vector<std::string>{"system", "kernel"}));
    EXPECT_EQ(host::surfaceNames(0x1001), (std::vector<std::string>{"system", "0x1000"}));
}

TEST(HostNames, CloseMatchesOfferTheLikelyNames)
{
    // Three edits: k becomes s, e becomes i, and g is added. Against an empty text the distance is
    // the length of the other one. The third check shows that case costs nothing.
    EXPECT_EQ(host::editDistance("kitten", "Sitting"), 3u);
    EXPECT_EQ(host::editDistance("", "abc"), 3u);
    EXPECT_EQ(host::editDistance("Solarize", "solarize"), 0u);

    // One letter differs from Solarize, so it must come first. The emptiness check has to be an
    // ASSERT, because front() on an empty vector is undefined.
    const std::vector<std::string> close = module().closeEffectNames("solarise");
    ASSERT_FALSE(close.empty());
    EXPECT_EQ(close.front(), "Solarize");
    // Glass is one added letter away and ranks first. GlassTile is five away, too far for a
    // spelling slip in a four-letter text, so the containing rule has to bring it in.
    const std::vector<std::string> glass = module().closeEffectNames("glas");
    ASSERT_FALSE(glass.empty());
    EXPECT_EQ(glass.front(), "Glass");
    EXPECT_NE(std::find(glass.begin(), glass.end(), "GlassTile"), glass.end()) << "a name that contains the text";
    EXPECT_TRUE(module().closeEffectNames("xq").empty());

    const DspEffectDesc& moonLight = effect("MoonLight");
    const std::vector<std::string> params = host::closeParamNames(moonLight, "degre");
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(params.front(), "Degree");
}

TEST(HostModule, FindsEffectsByIdentifierDisplayNameOrKey)
{
    // The descriptor's count has another integer type than effectCount(), hence the cast.
    ASSERT_EQ(module().effectCount(), static_cast<int>(module().descriptor().nEffectCount));
    const DspEffectDesc* solarize = module().findEffect("DSP_VI_Solarize");
    ASSERT_NE(solarize, nullptr);
    // Comparing pointers shows that each spelling reaches the very same descriptor, not just one
    // with an equal name. Case is ignored, but spaces are not trimmed, so the text with a trailing
    // space finds nothing.
    EXPECT_EQ(module().findEffect("solarize"), solarize);
    EXPECT_EQ(module().findEffect("ids_dsp_vi_solarize_name"), solarize);
    EXPECT_EQ(module().findEffect("Solarize "), nullptr);
    EXPECT_EQ(module().findEffect("BumpMap"), module().findEffect("DSP_VI_BumpMap"));

    // findParam returns the index in the effect's parameter list, by display name or by key and
    // without regard to case, or -1 when nothing matches. Callers must test for -1 before they
    // index pParams.
    EXPECT_EQ(host::findParam(*solarize, "threshold"), 0);
    EXPECT_EQ(host::findParam(*solarize, "p1"), 0);
    EXPECT_EQ(host::findParam(*solarize, "P2"), -1);
    EXPECT_EQ(host::progressParam(effect("RotateCW")), 0);
}

TEST(HostModule, LoadFailuresSayWhy)
{
    // One string serves all the loads. It is cleared before each later one, so that text left by
    // an earlier failure cannot satisfy the next search.
    std::string error;
    EXPECT_EQ(host::Module::load(besideExecutable("no-such-module.so"), &error), nullptr);
    EXPECT_NE(error.find("no such file"), std::string::npos) << error;
#if !defined(_WIN32)
    // A library that is not an effect module.
    error.clear();
    // This library does load, so the failure comes from the step after that, the lookup of the
    // entry point, and the message has to name it.
    EXPECT_EQ(host::Module::load(gpuRecorderPath(), &error), nullptr);
    EXPECT_NE(error.find("ORX_DSP_InitModule"), std::string::npos) << error;
    // A file that is not a library at all.
    error.clear();
    // The file must exist beside the test program. If it did not, the load would end with the
    // missing-file message checked above, and the search for "cannot load" would fail.
    EXPECT_EQ(host::Module::load(besideExecutable("CMakeCache.txt"), &error), nullptr);
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
#endif
}

// ---- parameter values -----------------------------------------------------

const DspParamDesc& paramOf(const char* effectName, const char* paramName)
{
    // An unknown parameter name records a failure and then falls back to the first parameter, so
    // the caller still gets a valid reference. EXPECT is used because ASSERT returns without a
    // value, which a function with a result does not allow. The effect needs at least one
    // parameter.
    const DspEffectDesc& e = effect(effectName);
    const int index = host::findParam(e, paramName);
    EXPECT_GE(index, 0) << effectName << " " << paramName;
    return e.pParams[index < 0 ? 0 : index];
}

std::vector<std::uint8_t> bytesOf(const ParamValue& value) { return value.bytes; }

TEST(HostParams, TextIsParsedAsTheParameterTypeAndFormattedBack)
{
    // A refused text has no canonical form, so its formatted field is null and must not be
    // compared.
    struct Case {
        const char* effect;
        const char* param;
        const char* text;
        bool ok;
        const char* formatted; // canonical text form when ok
    };
    // Parsing checks the type and not the range: Degree takes 255 although its range ends at 30,
    // but 256 does not fit a byte. Likewise MaskType takes 7, which has no name and is formatted
    // as a number. Whether a value is in range is a separate question, asked through
    // paramValueInRange.
    const Case cases[] = {
        // byte (Degree of MoonLight, 1 to 30)
        {"MoonLight", "Degree", "15", true, "15"},
        {"MoonLight", "Degree", " +7 ", true, "7"},
        {"MoonLight", "Degree", "255", true, "255"},
        {"MoonLight", "Degree", "256", false, nullptr},
        {"MoonLight", "Degree", "-1", false, nullptr},
        {"MoonLight", "Degree", "1.5", false, nullptr},
        {"MoonLight", "Degree", "", false, nullptr},
        // 32-bit integer (Segment of Kaleidoscope)
        {"Kaleidoscope", "Segment", "-2147483648", true, "-2147483648"},
        {"Kaleidoscope", "Segment", "2147483648", false, nullptr},
        // float
        {"Kaleidoscope", "Angle", "0.5", true, "0.5"},
        {"Kaleidoscope", "Angle", "-1e2", true, "-100"},
        {"Kaleidoscope", "Angle", "nan", false, nullptr},
        {"Kaleidoscope", "Angle", "inf", false, nullptr},
        {"Kaleidoscope", "Angle", "1e39", false, nullptr},
        // the largest float as its shortest text reads (just above it), and past its rounding
        {"Kaleidoscope", "Angle", "-3.4028235e+38", true, "-3.4028235e+38"},
        {"Kaleidoscope", "Angle", "3.40282357e38", false, nullptr},
        {"Kaleidoscope", "Angle", "12abc", false, nullptr},
        // switch
        {"MoonLight", "InverseEffectArea", "on", true, "on"},
        {"MoonLight", "InverseEffectArea", "TRUE", true, "on"},
        {"MoonLight", "InverseEffectArea", "1", true, "on"},
        {"MoonLight", "InverseEffectArea", "off", true, "off"},
        {"MoonLight", "InverseEffectArea", "false", true, "off"},
        {"MoonLight", "InverseEffectArea", "0", true, "off"},
        {"MoonLight", "InverseEffectArea", "2", false, nullptr},
        // colour
        {"Tiles", "BgColor", "#FF8000", true, "#FF8000"},
        {"Tiles", "BgColor", "#ff8000", true, "#FF8000"},
        {"Tiles", "BgColor", "255, 128, 0", true, "#FF8000"},
        {"Tiles", "BgColor", "#FF80", false, nullptr},
        {"Tiles", "BgColor", "#GG8000", false, nullptr},
        {"Tiles", "BgColor", "256,0,0", false, nullptr},
        {"Tiles", "BgColor", "1,2", false, nullptr},
        // enumeration
        {"MoonLight", "MaskType", "circle", true, "circle"},
        {"MoonLight", "MaskType", "BOX", true, "box"},
        {"MoonLight", "MaskType", "1", true, "circle"},
        {"MoonLight", "MaskType", "7", true, "7"},
        {"MoonLight", "MaskType", "square", false, nullptr},
        // point
        {"FishEye", "Position", "0.25,0.75", true, "0.25,0.75"},
        {"FishEye", "Position", "0.5", false, nullptr},
        {"FishEye", "Position", "0.5,x", false, nullptr},
        // rectangle
        {"MoonLight", "Mask", "0, 0, 1, 0.5", true, "0,0,1,0.5"},
        {"MoonLight", "Mask", "0,0,1", false, nullptr},
        {"MoonLight", "Mask", "0,0,1,1,1", false, nullptr},
    };
    for (const Case& c : cases) {
        const DspParamDesc& param = paramOf(c.effect, c.param);
        ParamValue value;
        std::string error;
        const bool ok = host::parseParamValue(param, c.text, &value, &error);
        EXPECT_EQ(ok, c.ok) << c.param << " '" << c.text << "' " << error;
        // Both flags are needed. If a text that should fail were parsed, c.formatted would be
        // null, and comparing a string with a null pointer is undefined.
        if (ok && c.ok) {
            EXPECT_EQ(value.type, param.nType) << c.text;
            EXPECT_EQ(value.bytes.size(), param.nSize) << c.text;
            // Formatting starts from the stored bytes, so this checks the binary form and the text
            // form together: " +7 " is stored as one byte and comes back as "7".
            EXPECT_EQ(host::formatParamValue(param, value.bytes.data()), c.formatted) << c.text;
        }
        if (!ok) {
            // The message names the value, the parameter and what was expected.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            EXPECT_NE(error.find(c.param), std::string::npos) << error;
            EXPECT_NE(error.find("expected"), std::string::npos) << error;
        }
    }
}

TEST(HostParams, BinaryFormsAndRanges)
{
    // Colours keep red in bits 0 to 7.
    const DspParamDesc& colour = paramOf("Tiles", "BgColor");
    // For #102030 red is 0x10, green 0x20 and blue 0x30. With red lowest, the number is 0x302010,
    // the reverse of the order in the text. The bytes are copied into an integer because a byte
    // vector should not be read through a pointer to another type.
    ParamValue value;
    ASSERT_TRUE(host::parseParamValue(colour, "#102030", &value, nullptr));
    std::uint32_t rgb = 0;
    std::memcpy(&rgb, value.bytes.data(), 4);
    EXPECT_EQ(rgb, 0x302010u);
    EXPECT_EQ(bytesOf(ParamValue::ofColour(0x302010)), value.bytes);
    EXPECT_EQ(host::formatParamValue(colour, colour.pDefault), "#646464");

    const DspParamDesc& degree = paramOf("MoonLight", "Degree");
    // Both limits belong to the range: 30 passes, 31 and 0 do not.
    EXPECT_TRUE(host::paramValueInRange(degree, ParamValue::ofByte(30)));
    EXPECT_FALSE(host::paramValueInRange(degree, ParamValue::ofByte(31)));
    EXPECT_FALSE(host::paramValueInRange(degree, ParamValue::ofByte(0)));
    EXPECT_EQ(host::formatParamRange(degree), "1 to 30");
    EXPECT_EQ(host::describeParamValue(degree), "a whole number 0 to 255, range 1 to 30");

    const DspParamDesc& mask = paramOf("MoonLight", "Mask");
    // Coordinates on the limits 0 and 1 are inside. One coordinate outside is enough to refuse the
    // rectangle, here the first at -0.1 and then the last at 1.5.
    EXPECT_TRUE(host::paramValueInRange(mask, ParamValue::ofRect(0.25f, 0.f, 1.f, 0.5f)));
    EXPECT_FALSE(host::paramValueInRange(mask, ParamValue::ofRect(-0.1f, 0.f, 1.f, 1.f)));
    EXPECT_FALSE(host::paramValueInRange(mask, ParamValue::ofRect(0.f, 0.f, 1.f, 1.5f)));
    EXPECT_EQ(host::formatParamRange(mask), "inside 0,0,1,1");

    const DspParamDesc& position = paramOf("FishEye", "Position");
    EXPECT_TRUE(host::paramValueInRange(position, ParamValue::ofPoint(1.f, 0.f)));
    EXPECT_FALSE(host::paramValueInRange(position, ParamValue::ofPoint(0.5f, 1.01f)));

    const DspParamDesc& maskType = paramOf("MoonLight", "MaskType");
    // The range of an enumeration follows from its two names, values 0 and 1, so 2 is outside,
    // even though the parser accepts numbers beyond the list.
    EXPECT_TRUE(host::paramValueInRange(maskType, ParamValue::ofEnum(1)));
    EXPECT_FALSE(host::paramValueInRange(maskType, ParamValue::ofEnum(2)));
    EXPECT_EQ(host::formatParamRange(maskType), "box, circle");

    // Spiral's Rotate switch stores the bits of 1.0f as its maximum; a
    // switch is in range whatever it holds.
    EXPECT_TRUE(host::paramValueInRange(paramOf("Spiral", "Rotate"), ParamValue::ofSwitch(true)));
}

// ---- instances through the real module ------------------------------------

TEST(HostInstance, RecordAndBlocksAreSetUpAsAHostDoes)
{
    const DspEffectDesc& pencil = effect("PencilSketch");
    // The constructor already runs InitParams, so everything below looks at the state before a
    // frame size is set or a frame is rendered.
    host::Instance instance(module(), pencil);
    DspInstance& record = instance.record();
    EXPECT_EQ(record.pEffectDesc, &pencil);
    // The record points into the instance's own blocks. What setParam writes there is what the
    // effect reads through the record, with no copying step between them.
    EXPECT_EQ(record.pParamHost, &instance.paramHost());
    EXPECT_EQ(record.pPrivate, instance.privateBlock());
    EXPECT_EQ(record.pParamValues, instance.paramBlock().data());
    EXPECT_EQ(record.pParamChanged, instance.changeFlags().data());
    EXPECT_EQ(record.nPixelFormat, kDspFormatARGB);
    EXPECT_EQ(record.nFieldMode, 0u);
    EXPECT_EQ(record.nSurfaceType, 1u);
    EXPECT_EQ(record.nThreadCount, 1);
    EXPECT_EQ(record.nProcessingLevel, 1);
    // No frame has been given yet. The buffer pointer is filled in during rendering, and the host
    // flag below is 0 here but 1 once a frame has been rendered.
    EXPECT_EQ(record.pBuffer, nullptr);
    EXPECT_EQ(record.bHostFlag1, 0);

    // InitParams ran once and wrote the packed defaults (39 bytes, the
    // rectangle at byte 7).
    EXPECT_EQ(instance.initResult(), kDspOk);
    EXPECT_EQ(instance.paramHost().calls(), 1);
    ASSERT_EQ(instance.paramBlock().size(), 39u);
    // Values are packed without padding: the first four parameters take seven bytes, so the
    // rectangle's floats start at an odd offset. They have to be copied out with memcpy, not read
    // through a float pointer.
    EXPECT_EQ(instance.paramOffset(4), 7u);
    EXPECT_EQ(instance.paramBlock()[0], 32);
    EXPECT_EQ(instance.paramBlock()[1], 60);
    EXPECT_EQ(instance.paramBlock()[2], 50);
    float rect[4];
    std::memcpy(rect, instance.paramBlock().data() + 7, sizeof(rect));
    EXPECT_EQ(rect[2], 1.0f);
    EXPECT_EQ(rect[3], 1.0f);
    for (std::size_t i = 0; i < pencil.nPrivateSize; ++i)
        ASSERT_EQ(instance.privateBlock()[i], 0) << "private byte " << i;
    // The defaults written by InitParams do not count as changes. Only values set afterwards raise
    // a flag.
    for (std::int32_t flag : instance.changeFlags())
        EXPECT_EQ(flag, 0);

    // Setting by display name or key, with a type check.
    std::string error;
    // Flags are indexed by parameter, not by byte offset. The two agree here only because the
    // parameter before this one takes a single byte.
    EXPECT_TRUE(instance.setParamText("edge", "200", &error)) << error;
    EXPECT_EQ(instance.paramBlock()[1], 200);
    EXPECT_EQ(instance.changeFlags()[1], 1);
    // P7 is the key of the parameter at index 6. Its place in the block must come from
    // paramOffset, since the parameters before it differ in size.
    EXPECT_TRUE(instance.setParam("P7", ParamValue::ofFloat(0.25f), &error)) << error;
    float depth = 0;
    std::memcpy(&depth, instance.paramBlock().data() + instance.paramOffset(6), 4);
    EXPECT_EQ(depth, 0.25f);
    // An integer and a float are both four bytes, so a check of the size alone would let this
    // through and the effect would read the bits as a wrong number. The types are compared, and
    // the message names the one wanted.
    EXPECT_FALSE(instance.setParam("Depth", ParamValue::ofInt(1), &error));
    EXPECT_NE(error.find("float"), std::string::npos) << error;
    EXPECT_FALSE(instance.setParamText("Depht", "0.1", &error));
    EXPECT_NE(error.find("Depht"), std::string::npos) << error;
    // Out-of-range values pass through: the caller decides.
    EXPECT_TRUE(instance.setParamText("Degree", "2", &error)) << error;
    EXPECT_EQ(instance.paramBlock()[0], 2);
    instance.clearChangeFlags();
    for (std::int32_t flag : instance.changeFlags())
        EXPECT_EQ(flag, 0);
}

TEST(HostInstance, TVSimulatorHasNoParametersButValidBlocks)
{
    host::Instance instance(module(), effect("TVSimulator"));
    EXPECT_EQ(instance.paramCount(), 0);
    EXPECT_TRUE(instance.paramBlock().empty());
    // The block is empty, but the record still carries a pointer that is not null, so an effect
    // may take the address without a special case.
    EXPECT_NE(instance.record().pParamValues, nullptr);
    EXPECT_EQ(instance.initResult(), kDspOk);
    EXPECT_EQ(instance.paramHost().calls(), 1);
}

TEST(HostInstance, RendersSolarize)
{
    constexpr int kW = 5, kH = 3;
    host::Instance instance(module(), effect("Solarize"));
    instance.setFrame(kW, kH);
    std::vector<std::uint8_t> in(kW * kH * 4), out(kW * kH * 4, 0);
    // The pattern spreads values on both sides of the threshold over the whole frame. The lines
    // follow each other without padding, so one index runs through all the pixels.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // The first pixel pins the edge of the default threshold, 120: 119 stays, 120 becomes 135, 200
    // becomes 55, and the alpha of 77 is left alone although it is below no special limit of its
    // own.
    in[0] = 119, in[1] = 120, in[2] = 200, in[3] = 77;
    const DspHResult result = instance.render(in.data(), out.data());
    if (result == kDspNotImplemented)
        GTEST_SKIP() << "Solarize is not implemented in this module yet";
    ASSERT_EQ(result, kDspOk);
    EXPECT_TRUE(instance.prepared());
    EXPECT_EQ(instance.record().bHostFlag1, 1);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint8_t c = in[i];
        const std::uint8_t expected = (i % 4 == 3) ? c : (c < 120 ? c : static_cast<std::uint8_t>(255 - c));
        ASSERT_EQ(out[i], expected) << "byte " << i;
    }
    EXPECT_EQ(out[1], 135);
    EXPECT_EQ(out[2], 55);
}

// ---- the alpha the hosts put back ----------------------------------------

// The mix as written out: single precision, held, lround.
std::uint8_t referenceMix(std::uint8_t a, std::uint8_t b, float progress)
{
    // fmax returns the other operand when one is NaN, so a NaN mix becomes 0. Equal alphas at
    // infinite progress end there too, since 0 times infinity is NaN. Clamping must come before
    // lround, whose result is unspecified for values it cannot hold. Halves round up: 0 and 255 at
    // 0.5 give 127.5, then 128.
    const float mixed = a + (static_cast<float>(b) - a) * progress;
    return static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(mixed, 0.0f), 255.0f)));
}

TEST(HostAlpha, MixedAlphaIsTheRoundedMixForEveryPair)
{
    std::vector<float> progresses = {0.0f,
                                     1.0f,
                                     0.5f,
                                     0.25f,
                                     1.0f / 3.0f,
                                     0.999999f,
                                     1e-8f,
                                     -0.0f,
                                     -0.5f,
                                     1.5f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity()};
    // Each pair of bytes makes one 16-bit number, scaled to 0 to 1, which adds 32 ordinary
    // progresses to the 13 special ones. The fixed seed keeps them the same on every run.
    const std::vector<std::uint8_t> noise = randomBytes(64, 7);
    for (std::size_t i = 0; i + 1 < noise.size(); i += 2)
        progresses.push_back(static_cast<float>(noise[i] * 256 + noise[i + 1]) / 65535.0f);
    for (float progress : progresses)
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b)
                ASSERT_EQ(host::mixedAlpha(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), progress),
                          referenceMix(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), progress))
                    << "a " << a << ", b " << b << ", progress " << progress;
}

TEST(HostAlpha, RestoresOnlyTheAlphaOfTheRowsAsked)
{
    // Odd widths, a field's rows (every second line), and inputs whose
    // alphas agree in some pixels and differ in others.
    const struct {
        int width, height, first, step, count;
        bool transition;
        float progress;
    } cases[] = {
        {1, 1, 0, 1, 1, false, 0.0f},
        {7, 5, 0, 1, 5, false, 0.0f},
        {33, 9, 1, 2, 4, false, 0.0f},
        {1, 3, 0, 1, 3, true, 0.5f},
        {31, 7, 0, 1, 7, true, 0.3f},
        {64, 6, 0, 2, 3, true, 0.75f},
        {17, 4, 1, 1, 2, true, std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rows " << c.first << "+" << c.step << "x"
                                        << c.count << (c.transition ? " transition" : " filter"));
        std::vector<std::uint8_t> a = randomFrame(c.width, c.height, 1);
        std::vector<std::uint8_t> b = randomFrame(c.width, c.height, 2);
        // A step of 8 bytes from byte 3 gives every second pixel the same alpha in both inputs. In
        // the case with infinite progress such pixels must become 0, so a shortcut that copies
        // equal alphas would fail here.
        for (std::size_t i = 3; i < a.size(); i += 8)
            b[i] = a[i];
        // The output starts as noise, so a write to a colour byte or to a row that was not asked
        // for shows up as a difference.
        const std::vector<std::uint8_t> before = randomFrame(c.width, c.height, 3);
        std::vector<std::uint8_t> out = before;
        // A null second input selects the filter form, where the alpha of the first input is put
        // back as it is. With two inputs the alphas are mixed.
        host::restoreAlpha(a.data(), c.transition ? b.data() : nullptr, c.progress, out.data(), c.width, c.first,
                           c.step, c.count);
        if (c.transition) {
            // The table of a mix made at another progress first gives the same bytes.
            host::AlphaMix mix;
            mix.setProgress(0.9f);
            mix.setProgress(c.progress);
            std::vector<std::uint8_t> mixed = before;
            host::restoreAlpha(a.data(), b.data(), mix, mixed.data(), c.width, c.first, c.step, c.count);
            EXPECT_EQ(mixed, out);
        }
        const std::size_t row = static_cast<std::size_t>(c.width) * 4;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const int y = static_cast<int>(i / row);
            // With first 1, step 2 and count 4 the rows are 1, 3, 5 and 7. The test against first
            // is needed: with first 1 and step 1, row 0 gives a remainder of 0 and a quotient of
            // -1, and would pass the other two tests.
            const bool asked = y >= c.first && (y - c.first) % c.step == 0 && (y - c.first) / c.step < c.count;
            std::uint8_t expected = before[i];
            if (asked && i % 4 == 3)
                expected = c.transition ? referenceMix(a[i], b[i], c.progress) : a[i];
            ASSERT_EQ(out[i], expected) << "byte " << i;
        }
    }
}

// ---- the host's calling order, through a recording effect -------------------

std::vector<std::string> g_calls;

// The callbacks are plain function pointers and cannot carry state, so they log to the global
// list. Each test that uses them has to clear it first.
DspHResult recordInit(DspInstance* instance)
{
    instance->pParamHost->BeginInitParams();
    g_calls.push_back("init");
    std::memcpy(instance->pParamValues, instance->pEffectDesc->pParams[0].pDefault, 4);
    return kDspOk;
}
DspHResult recordClose(DspInstance*) { return g_calls.push_back("close"), kDspOk; }
DspHResult recordSetInput(std::int32_t index, DspInstance* instance)
{
    // The private block serves as two pointer slots, one for each input. The host passes an input
    // through pBuffer, so the pointer must be saved during this call, before pBuffer is set to
    // something else.
    g_calls.push_back("input" + std::to_string(index));
    static_cast<void**>(instance->pPrivate)[index ? 1 : 0] = instance->pBuffer;
    return kDspOk;
}
DspHResult recordProcess(DspInstance* instance)
{
    // The flag is logged at this moment because the host clears it after the frame, when the test
    // could no longer see it.
    g_calls.push_back("process changed=" + std::to_string(instance->pParamChanged[0]));
    return kDspOk;
}
DspHResult recordPrepare(DspInstance* instance)
{
    g_calls.push_back("prepare " + std::to_string(instance->nWidth) + "x" + std::to_string(instance->nHeight));
    return kDspOk;
}
DspHResult recordUnprepare(DspInstance*) { return g_calls.push_back("unprepare"), kDspOk; }

TEST(HostInstance, CallsTheCallbacksInTheHostsOrder)
{
    static const float kDefault = 0.5f, kMin = 0.f, kMax = 1.f;
    // Empty braces zero every field that is not set below. The descriptors hold pointers to the
    // limits, to the default and to each other, so all of them must outlive the instances.
    DspParamDesc param{};
    param.pszKey = "P1";
    param.pszNameId = "IDS_Tr_Param_Percentage_Name";
    param.pMin = &kMin;
    param.pMax = &kMax;
    param.pDefault = &kDefault;
    param.nType = kDspParamFloat;
    param.nSize = 4;
    DspEffectDesc desc{};
    desc.pszId = "Recording";
    desc.pszNameId = "IDS_DSP_Tr_Recording_Name";
    desc.nCategory = kDspCategoryTransition;
    desc.nInputCount = 2;
    desc.nParamCount = 1;
    desc.pParams = &param;
    // Room for the two input pointers that recordSetInput stores, which take 16 bytes where a
    // pointer has 8.
    desc.nPrivateSize = 24;
    // The slots are filled by position, so the order must match the callback structure. The two
    // null entries are callbacks this effect does without.
    desc.pfnCallbacks = {recordInit, recordClose,   recordSetInput,  recordProcess,
                         nullptr,    recordPrepare, recordUnprepare, nullptr};

    g_calls.clear();
    std::vector<std::uint8_t> a(16), b(16), out(16);
    {
        // The inner block ends the instance's life before the log is compared, so the calls made
        // by its destructor are in the list.
        host::Instance instance(module(), desc);
        float progress = 0;
        std::memcpy(&progress, instance.paramBlock().data(), 4);
        EXPECT_EQ(progress, 0.5f);
        instance.setFrame(2, 2);
        EXPECT_EQ(instance.render(a.data(), b.data(), out.data()), kDspOk);
        void** inputs = static_cast<void**>(instance.record().pPrivate);
        EXPECT_EQ(inputs[0], a.data());
        EXPECT_EQ(inputs[1], b.data());
        EXPECT_EQ(instance.record().pBuffer, out.data());
        ASSERT_TRUE(instance.setParam(0, ParamValue::ofFloat(0.75f), nullptr));
        EXPECT_EQ(instance.render(a.data(), b.data(), out.data()), kDspOk);
        EXPECT_EQ(instance.changeFlags()[0], 0) << "flags are cleared after the frame";
        // Another size with the same number of bytes: 4 x 1 and 2 x 2 pixels both take 16, so the
        // buffers still fit. The host releases the old preparation and prepares again at the next
        // render.
        instance.setFrame(4, 1);
        EXPECT_EQ(instance.render(a.data(), b.data(), out.data()), kDspOk);
        // The missing input is found before any callback runs: the expected list has nothing
        // between the third process and the final unprepare.
        EXPECT_EQ(instance.render(a.data(), nullptr, out.data()), kDspPointer);
    }
    // The second frame has no prepare because its size is unchanged, and it is the only one to see
    // the flag of the new value. The last two entries come from the destructor.
    const std::vector<std::string> expected = {
        "init",      "prepare 2x2", "input0", "input1", "process changed=0", "input0",    "input1", "process changed=1",
        "unprepare", "prepare 4x1", "input0", "input1", "process changed=0", "unprepare", "close",
    };
    EXPECT_EQ(g_calls, expected);

    // An instance that was never prepared releases nothing; one whose
    // owner ran Unprepare and Close itself is not released twice.
    g_calls.clear();
    {
        host::Instance idle(module(), desc);
    }
    // Not even close is called for an instance that was only initialised.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init"}));
    g_calls.clear();
    {
        host::Instance done(module(), desc);
        done.setFrame(1, 1);
        EXPECT_EQ(done.prepare(), kDspOk);
        EXPECT_EQ(done.unprepare(), kDspOk);
        EXPECT_EQ(done.close(), kDspOk);
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "prepare 1x1", "unprepare", "close"}));
}

} // namespace
} // namespace dspfx::test
