// Every effect rendered through the exported interface on a fixed set of
// frames. The native build writes the frames it renders into a reference
// folder; the Windows build, run under Wine, renders the same frames with
// the DLL and compares them byte for byte, so both builds of the module are
// held to the same output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

// One way to render an effect. The rows of kCases fill the members by position, so a new member
// belongs at the end with a default; putting it in the middle would shift the values of existing
// rows.
struct Case {
    const char* name;
    std::uint32_t format;
    int threads;
    std::uint32_t fieldMode;
    int level = 1;
    std::int32_t aspectWidth = 0;
    std::int32_t aspectHeight = 0;
    // Any negative value means "leave the default", because render() tests for >= 0; 0.0 therefore
    // counts as a real progress.
    float progress = -1.0f;   // transitions only: another progress than the default
    bool otherParams = false; // every parameter moved away from its default
};

// The name becomes part of the reference file name, so it must be unique: with a duplicate, the
// second frame would overwrite the first on the native side. A row has to spell out the level and
// aspect defaults (1, 0, 0) to reach the progress behind them.
const Case kCases[] = {
    {"argb-1", kDspFormatARGB, 1, 0},
    {"argb-3", kDspFormatARGB, 3, 0},
    {"ayuv-2", kDspFormatAYUV, 2, 0},
    {"field2-1", kDspFormatARGB, 1, 2},
    {"level4-1", kDspFormatARGB, 1, 0, 4},
    {"ayuv-level4-4", kDspFormatAYUV, 4, 0, 4},
    {"aspect16x9-1", kDspFormatARGB, 1, 0, 1, 16, 9},
    {"aspect4x3-level4-2", kDspFormatARGB, 2, 0, 4, 4, 3},
    {"progress013", kDspFormatARGB, 1, 0, 1, 0, 0, 0.13f},
    {"progress087-level4", kDspFormatAYUV, 1, 0, 4, 0, 0, 0.87f},
    {"params", kDspFormatARGB, 1, 0, 1, 0, 0, -1.0f, true},
    {"params-level4", kDspFormatAYUV, 2, 0, 4, 0, 0, -1.0f, true},
};

// Moves every parameter to a value 37 % of the way through its range (or
// another fixed value for kinds without a numeric range).
void setOtherParams(host::Instance& instance)
{
    for (int k = 0; k < instance.paramCount(); ++k) {
        const DspParamDesc& param = instance.param(k);
        host::ParamValue value;
        switch (param.nType) {
        case kDspParamByte: {
            const int lo = *static_cast<const std::uint8_t*>(param.pMin);
            const int hi = *static_cast<const std::uint8_t*>(param.pMax);
            // The sum is done in int, so the product cannot wrap at 255. A range of 0 to 255 gives
            // 255 * 37 / 100 = 94.
            value = host::ParamValue::ofByte(static_cast<std::uint8_t>(lo + (hi - lo) * 37 / 100));
            break;
        }
        case kDspParamInt: {
            const std::int32_t lo = *static_cast<const std::int32_t*>(param.pMin);
            const std::int32_t hi = *static_cast<const std::int32_t*>(param.pMax);
            value = host::ParamValue::ofInt(lo + (hi - lo) * 37 / 100);
            break;
        }
        case kDspParamFloat: {
            const float lo = *static_cast<const float*>(param.pMin);
            const float hi = *static_cast<const float*>(param.pMax);
            value = host::ParamValue::ofFloat(lo + (hi - lo) * 0.37f);
            break;
        }
        case kDspParamEnum:
            value = host::ParamValue::ofEnum(*static_cast<const std::int32_t*>(param.pMax));
            break;
        case kDspParamSwitch:
            // Inverts the default: zero becomes on, anything else becomes off.
            value = host::ParamValue::ofSwitch(*static_cast<const std::int32_t*>(param.pDefault) == 0);
            break;
        case kDspParamColor:
            value = host::ParamValue::ofColour(0x3377AA);
            break;
        case kDspParamPoint:
            value = host::ParamValue::ofPoint(0.3f, 0.65f);
            break;
        case kDspParamRect:
            value = host::ParamValue::ofRect(0.1f, 0.2f, 0.8f, 0.7f);
            break;
        default:
            // Goes on to the next parameter, skipping the setParam() call below, so a kind not
            // listed here keeps its default.
            continue;
        }
        std::string error;
        EXPECT_TRUE(instance.setParam(k, value, &error)) << error;
    }
}

// Both builds must use the same size, since whole frames are compared. The 38 rows do not divide
// evenly by 3 or 4, two of the thread counts in kCases.
constexpr int kWidth = 61;
constexpr int kHeight = 38;

// An environment variable that is set but empty counts as unset. On Windows the result may be
// empty, which the test takes as having nothing to compare with.
std::string referenceDir()
{
    const char* dir = std::getenv("DSPFX_REFERENCE_DIR");
    if (dir && *dir)
        return dir;
#if defined(_WIN32)
    return std::string();
#else
    return besideExecutable("wine-reference");
#endif
}

// Returns false only when the file cannot be opened. Earlier contents of bytes are dropped, and an
// empty file gives true with an empty vector.
bool readFile(const std::string& path, std::vector<std::uint8_t>* bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes->clear();
    std::uint8_t chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

#if !defined(_WIN32)
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose() comes first in the condition so that the file is closed even after a short write.
    // Its result counts too, because buffered data may only reach the disk at this point.
    return std::fclose(file) == 0 && ok;
}

// With -p an existing folder is no error, so the native run can be repeated. The quotes keep a
// path with spaces in one piece.
void makeDirectory(const std::string& path)
{
    const std::string command = "mkdir -p '" + path + "'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "cannot create " << path;
}
#endif

// Renders one case; false when the effect answers "not implemented".
bool render(const DspEffectDesc& effect, const Case& c, std::vector<std::uint8_t>* output)
{
    host::Instance instance(module(), effect);
    instance.setFrame(kWidth, kHeight);
    instance.setPixelFormat(c.format);
    instance.setThreads(c.threads);
    instance.setFieldMode(c.fieldMode);
    // The seed is fixed so that effects using random numbers can give the same frame in both
    // builds.
    instance.setSeed(7);
    instance.setLevel(c.level);
    instance.setAspect(c.aspectWidth, c.aspectHeight);
    if (c.progress >= 0.0f) {
        std::string error;
        EXPECT_TRUE(instance.setParam(host::progressParam(effect), host::ParamValue::ofFloat(c.progress), &error))
            << error;
    }
    if (c.otherParams)
        setOtherParams(instance);
    const DspHResult prepared = instance.prepare();
    // Either stage may answer "not implemented"; in both cases output is left untouched.
    if (prepared == kDspNotImplemented)
        return false;
    EXPECT_EQ(prepared, kDspOk) << host::displayName(effect.pszNameId);
    // Four bytes per pixel: 61 * 38 * 4 = 9272, or 18544 when a field mode is set, as in field2-1.
    // The inputs and the output share this size.
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4 * (c.fieldMode ? 2 : 1);
    // Both inputs are passed whatever the effect's input count. The references depend on the
    // values 11 and 12, so changing either means writing the references again.
    std::vector<std::uint8_t> a = randomBytes(bytes, 11);
    std::vector<std::uint8_t> b = randomBytes(bytes, 12);
    GuardedBuffer out(bytes, 0x40);
    const DspHResult result = instance.render(a.data(), b.data(), out.data());
    if (result == kDspNotImplemented)
        return false;
    EXPECT_EQ(result, kDspOk) << host::displayName(effect.pszNameId) << " " << c.name;
    EXPECT_TRUE(out.intact()) << host::displayName(effect.pszNameId) << " wrote outside the frame";
    *output = out.bytes();
    return true;
}

TEST(BuildsAgree, EveryEffectRendersTheReferenceFrames)
{
    const std::string dir = referenceDir();
#if !defined(_WIN32)
    makeDirectory(dir);
#endif
    int compared = 0;
    for (int e = 0; e < module().effectCount(); ++e) {
        const DspEffectDesc& effect = module().effect(e);
        const std::string name = host::displayName(effect.pszNameId);
        for (const Case& c : kCases) {
            if (c.progress >= 0.0f && effect.nInputCount < 2)
                continue; // a progress means nothing to a filter
            // Rendering comes before the Wind and missing-reference skips below, so those cases
            // still go through the checks inside render().
            std::vector<std::uint8_t> output;
            if (!render(effect, c, &output)) {
                ADD_FAILURE() << name << " answers 'not implemented'";
                // One failure per effect is enough, so its remaining cases are dropped and the
                // loop moves to the next effect.
                break;
            }
            // Wind draws its numbers on whichever worker thread runs a band,
            // so its multi-threaded frames are not reproducible.
            if (name == "Wind" && c.threads > 1)
                continue;
            // Both builds must arrive at the same name, for example Wind-argb-1.bin, for the
            // Windows run to find its reference.
            const std::string path = dir + "/" + name + "-" + c.name + ".bin";
#if defined(_WIN32)
            if (dir.empty())
                continue; // no native reference to compare with: rendering alone is checked
            std::vector<std::uint8_t> expected;
            // A missing reference ends the whole test, whereas a differing frame below is recorded
            // and the loop carries on.
            ASSERT_TRUE(readFile(path, &expected)) << "missing reference " << path;
            EXPECT_TRUE(expected == output) << name << " " << c.name << " differs from the native build";
            ++compared;
#else
            ASSERT_TRUE(writeFile(path, output)) << path;
            // Reading the file back confirms that what lies on disk is the rendered frame, before
            // the other build relies on it.
            std::vector<std::uint8_t> back;
            ASSERT_TRUE(readFile(path, &back));
            EXPECT_TRUE(back == output);
            ++compared;
#endif
        }
    }
    // The count includes frames that differed. Zero on Windows shows that no reference folder was
    // given and nothing was compared.
    std::fprintf(stderr, "%d frames %s\n", compared,
#if defined(_WIN32)
                 "compared with the native build"
#else
                 "written as references"
#endif
    );
}

} // namespace
} // namespace dspfx::test
