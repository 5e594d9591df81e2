// The frei0r plugins: the parameter mapping, the plugins driven through
// their f0r_ functions as a host drives them, and the plugins inside the
// real hosts (ffmpeg's frei0r filter, MLT's melt), installed into a folder
// of their own, rendering byte for byte what dspfx renders for the same
// input and parameters.
#include <gtest/gtest.h>
#include <sys/wait.h>

#ifndef DSPFX_FREI0R_DIR

// Renders the same settings through several routes and compares the bytes: the frei0r plugins
// called through their entry points, a reference host::Instance, the dspfx program, and ffmpeg,
// melt and GStreamer loading the installed plugins. One list of Setting records describes a
// configuration; applyToPlugin sends it to a plugin, applyToInstance to a reference instance, and
// ffmpegValue and cliOptions turn it into command text. Loaded libraries, the probe results in
// renders() and the install folder are made on first use and kept in function statics. Tests that
// need nm, ffmpeg, melt or GStreamer skip where it is absent. Without DSPFX_FREI0R_DIR nothing but
// this skipped test is built.
TEST(Frei0r, Plugins) { GTEST_SKIP() << "built without the frei0r plugins (DSPFX_FREI0R=OFF)"; }

#else

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "adapters/frei0r/params.h"
#include "host/alpha.h"
#include "host/frames.h"
#include "platform/platform.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

namespace fs = std::filesystem;
using frei0r::PluginParam;
using frei0r::Target;

// ---- catalogue and plugin files ---------------------------------------------

std::string lower(std::string text)
{
    // std::tolower accepts EOF or a value in the unsigned char range, so the inner cast keeps a
    // byte above 0x7F from reaching it as a negative number where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string effectName(const DspEffectDesc& effect) { return host::displayName(effect.pszNameId); }
// FishEye gives dspfx_fisheye. The same string serves as the stem of the .so file, as ffmpeg's
// filter_name and, after "frei0r.", as the name melt knows the plugin by, so a change here has to
// match the built file names.
std::string pluginName(const DspEffectDesc& effect) { return "dspfx_" + lower(effectName(effect)); }
// The input count decides more than the label: it selects f0r_update2 over f0r_update in the
// tests, the mixer plugin type, and whether a progress parameter is looked up.
bool isTransition(const DspEffectDesc& effect) { return effect.nInputCount >= 2; }

// Gives out the addresses of the module's own descriptors, in catalogue order. renders() keys its
// cache on these addresses, so a copied descriptor would be probed again.
std::vector<const DspEffectDesc*> allEffects()
{
    std::vector<const DspEffectDesc*> effects;
    for (int e = 0; e < module().effectCount(); ++e)
        effects.push_back(&module().effect(e));
    return effects;
}

// Effects whose Process is still unwritten answer 0x80004001; they are left out.
bool renders(const DspEffectDesc& effect)
{
    // Each effect is probed once and the answer kept for the rest of the process. The map has no
    // lock, so call this from the test's main thread, as the tests here do, and not from the
    // worker threads they start.
    static std::map<const DspEffectDesc*, bool> known;
    auto found = known.find(&effect);
    if (found != known.end())
        return found->second;
    host::Instance instance(module(), effect);
    instance.setFrame(8, 8);
    std::vector<std::uint8_t> a = randomFrame(8, 8, 1), b = randomFrame(8, 8, 2), out(8 * 8 * 4);
    // Only the "not implemented" answer marks an effect as missing. Another error code still
    // counts as rendering, so a real failure reaches the tests and is reported there instead of
    // quietly shortening their lists.
    const DspHResult result = instance.render(a.data(), b.data(), out.data());
    return known[&effect] = result != kDspNotImplemented;
}

std::vector<const DspEffectDesc*> realEffects(bool transitions)
{
    std::vector<const DspEffectDesc*> effects;
    for (const DspEffectDesc* effect : allEffects())
        if (isTransition(*effect) == transitions && renders(*effect))
            effects.push_back(effect);
    return effects;
}

// ---- the f0r_ functions of one plugin file ---------------------------------

struct PluginLibrary {
    // The handle stays open for the life of the process. The function pointers below point into
    // this library and would dangle if it were unloaded.
    void* library = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
    void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned int, unsigned int) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*) = nullptr;
    void (*update2)(f0r_instance_t, double, const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                    std::uint32_t*) = nullptr;
};

// F is deduced from the struct member whose address is passed, so that member's declared type
// alone decides how the symbol will be called; nothing compares it with the library's real
// signature. plugin() tests the stored pointers for null once they are all bound.
template <class F>
void bind(void* library, const char* name, F* function)
{
    *function = reinterpret_cast<F>(platform::findSymbol(library, name));
}

// Loaded once per test process and kept, as hosts keep their plugins.
const PluginLibrary& plugin(const DspEffectDesc& effect)
{
    // std::map keeps its elements in place when others are inserted, so a reference returned for
    // one plugin stays good while further plugins are loaded.
    static std::map<std::string, PluginLibrary> loaded;
    const std::string name = pluginName(effect);
    auto found = loaded.find(name);
    if (found != loaded.end())
        return found->second;
    PluginLibrary lib;
    const std::string path = std::string(DSPFX_FREI0R_DIR) + "/" + name + ".so";
    lib.library = platform::loadLibrary(platform::toPath(path));
    if (!lib.library) {
        ADD_FAILURE() << "cannot load " << path << ": " << platform::lastLoadError();
        // The function must return a usable library, and ADD_FAILURE alone would let the caller go
        // on through null pointers. Ending the process is the only way out that does not need a
        // check at each call site.
        std::abort();
    }
    bind(lib.library, "f0r_init", &lib.init);
    bind(lib.library, "f0r_deinit", &lib.deinit);
    bind(lib.library, "f0r_get_plugin_info", &lib.pluginInfo);
    bind(lib.library, "f0r_get_param_info", &lib.paramInfo);
    bind(lib.library, "f0r_construct", &lib.construct);
    bind(lib.library, "f0r_destruct", &lib.destruct);
    bind(lib.library, "f0r_set_param_value", &lib.setParam);
    bind(lib.library, "f0r_get_param_value", &lib.getParam);
    bind(lib.library, "f0r_update", &lib.update);
    bind(lib.library, "f0r_update2", &lib.update2);
    // Checked before f0r_init runs, since that is the first call through one of these pointers.
    if (!lib.init || !lib.deinit || !lib.pluginInfo || !lib.paramInfo || !lib.construct || !lib.destruct ||
        !lib.setParam || !lib.getParam || !lib.update || !lib.update2) {
        ADD_FAILURE() << path << " lacks an f0r_ function";
        std::abort();
    }
    // frei0r wants f0r_init called once before the plugin's other functions, and 1 is its answer
    // for success. This path runs only when the library is not yet in the map, so later lookups do
    // not initialise it again.
    if (lib.init() != 1) {
        ADD_FAILURE() << "f0r_init of " << path << " failed";
        std::abort();
    }
    // The assignment yields the element inside the map, so the reference returned is to the kept
    // copy and not to the local lib. The entry appears only after loading, binding and init have
    // all succeeded.
    return loaded[name] = lib;
}

// ---- parameter settings -------------------------------------------------------

// Every frei0r parameter at one end of its range (rectangles stay the whole
// frame, so that the effect has an area to work on), one thread, and, for a
// transition, a fixed progress.
enum class Variant { Low, High };

// One frei0r parameter and the value to give it. index is the position in the plugin's own list,
// which f0r_set_param_value takes; param->index is the position in the effect's catalogue, and the
// two must not be swapped. A colour parameter uses colour and ignores value, the other types the
// reverse.
struct Setting {
    const PluginParam* param;
    int index;
    double value;
    f0r_param_color_t colour;
};

// The settings point into params, which must outlive them.
std::vector<Setting> settingsFor(const DspEffectDesc& effect, const std::vector<PluginParam>& params, Variant variant,
                                 double progress)
{
    // Both ends are given on the frei0r scale of 0 to 1, not in catalogue units. The seed gets no
    // special case below, so High runs with seed value 1.0, which the mapping turns into
    // 4294967295.
    const double end = variant == Variant::Low ? 0.0 : 1.0;
    const int progressIndex = isTransition(effect) ? host::progressParam(effect) : -1;
    std::vector<Setting> settings;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const PluginParam& param = params[i];
        Setting setting{&param,
                        static_cast<int>(i),
                        end,
                        {static_cast<float>(end), static_cast<float>(end), static_cast<float>(end)}};
        // The target is tested first because param.index is taken as an index into pParams only
        // for Catalogue parameters.
        const bool rectEdge = param.target == Target::Catalogue && effect.pParams[param.index].nType == kDspParamRect;
        // Components run left, top, right, bottom, so 0 and 1 get 0.0 and 2 and 3 get 1.0 in both
        // variants. Taking all four from one end would collapse the rectangle to a point.
        if (rectEdge)
            setting.value = param.component < 2 ? 0.0 : 1.0;
        // 0.0 means one thread, which keeps draws from depending on how worker threads share the
        // work. A Duration of 0.0 leaves the progress to the parameter set below instead of to the
        // frame's time.
        if (param.target == Target::Threads || param.target == Target::Duration)
            setting.value = 0.0;
        // Comes last so that it replaces the end value: at High a transition gets the given
        // progress, say 0.37, and not 1.0. For a filter progressIndex is -1, which no catalogue
        // index equals.
        if (param.target == Target::Catalogue && param.index == progressIndex)
            setting.value = progress;
        settings.push_back(setting);
    }
    return settings;
}

void applyToPlugin(const PluginLibrary& lib, f0r_instance_t instance, const std::vector<Setting>& settings)
{
    for (const Setting& setting : settings) {
        if (setting.param->type == F0R_PARAM_COLOR) {
            // f0r_set_param_value takes an untyped, non-const pointer, so the const setting is
            // copied and the copy's address is passed. The parameter's type decides what the
            // pointer must lead to: a colour record here, a double in the other branch, booleans
            // included.
            f0r_param_color_t colour = setting.colour;
            lib.setParam(instance, &colour, setting.index);
        } else {
            double value = setting.value;
            lib.setParam(instance, &value, setting.index);
        }
    }
}

// What the settings make of a host instance of the reference module: the
// same catalogue values, one thread per setting, the seed.
void applyToInstance(host::Instance& instance, const std::vector<Setting>& settings)
{
    // These two values stand when the list holds no Threads or Seed entry, as with the empty list
    // that stands for a plugin's defaults or the list that carries nothing but the progress.
    instance.setThreads(1);
    instance.setSeed(0);
    for (const Setting& setting : settings) {
        switch (setting.param->target) {
        case Target::Catalogue:
            if (setting.param->type == F0R_PARAM_COLOR)
                frei0r::setColour(instance, *setting.param, setting.colour);
            else
                frei0r::setValue(instance, *setting.param, setting.value);
            break;
        case Target::Threads:
            // The fraction is spread over 1 to the processor count, so 0.0 gives one thread and
            // 1.0 gives as many threads as the machine has processors.
            instance.setThreads(frei0r::threadCount(setting.value, platform::processorCount()));
            break;
        case Target::Seed:
            instance.setSeed(frei0r::seedValue(setting.value));
            break;
        // An instance has no notion of a duration; the progress it renders at arrives as a
        // Catalogue value. The empty case keeps the switch complete.
        case Target::Duration:
            break;
        }
    }
}

// ---- helpers for files and programs -----------------------------------------

class TempDir {
public:
    TempDir()
    {
        std::random_device random;
        for (;;) {
            m_path = fs::temp_directory_path() / ("dspfx_frei0r_" + std::to_string(random()));
            // create_directory returns false when the directory is already there, so a name in use
            // is passed over and a new number drawn, and the object owns just what it made itself.
            // Other errors throw out of the constructor, so the loop does not spin on a folder
            // that cannot be written.
            if (fs::create_directory(m_path))
                break;
        }
    }
    ~TempDir()
    {
        // The overload taking an error_code does not report a failed removal by throwing; an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // Builds a path and creates nothing. The name may hold a subfolder, as lib/frei0r-1 does. The
    // result is not quoted for the shell, so commands pass it through quote().
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Inside single quotes the shell treats nothing as special but the quote itself, so each one
// closes the string, adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    // A file that is missing or cannot be opened gives an empty vector and no error. Callers rely
    // on this: the lack of output shows up as a wrong size, and melt() takes it as the sign to try
    // again.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command; its standard error lands in *log.
int run(const std::string& command, const std::string& errorFile, std::string* log)
{
    // The redirection is added at the end, so a command may carry its own redirection of standard
    // output before it. The file is rewritten by each run, so *log holds the messages of this run
    // alone. The result is the raw status from std::system: 0 is success, and other values need
    // WIFEXITED and WEXITSTATUS to read.
    const int status = std::system((command + " 2>" + quote(errorFile)).c_str());
    *log = readText(errorFile);
    return status;
}

bool haveProgram(const std::string& name)
{
    // The name goes into the command unquoted, so pass plain program names. command -v answers
    // from the shell's PATH without starting the program.
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Hosts can load the plugins of this build (not so with sanitized plugins).
bool hostsCanLoadPlugins()
{
#ifdef DSPFX_FREI0R_IN_PROCESS_ONLY
    // Only the tests that start a host program ask this. The tests that load the plugins into this
    // process run in such a build as well.
    return false;
#else
    return true;
#endif
}

std::string cli() { return besideExecutable("dspfx"); }

// The plugins installed by cmake --install into a prefix of this test
// process; the hosts load them from there.
const std::string& installedPlugins()
{
    // Static, so the installed files stay until the process ends, when the destructor removes
    // them. A local directory would vanish before the hosts could load from it.
    static TempDir prefix;
    static std::string folder;
    // An empty string means "not installed yet"; the folder is set only after a successful
    // install, so cmake runs once per process and later calls return at once.
    if (folder.empty()) {
        std::string log;
        const std::string command = quote(DSPFX_CMAKE) + " --install " + quote(DSPFX_BUILD_DIR) + " --prefix " +
                                    quote(prefix.path().string()) + " --component frei0r >/dev/null";
        // The hosts would find no plugin without the install, and the reference returned would
        // name nothing, so the process ends here with cmake's messages in the failure.
        if (run(command, prefix.file("install.log"), &log) != 0) {
            ADD_FAILURE() << command << " failed: " << log;
            std::abort();
        }
        folder = prefix.file("lib/frei0r-1");
    }
    return folder;
}

std::string frameSize(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// The first frame in which two streams of frames differ, or -1.
int firstDifferentFrame(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t frame)
{
    // Compares whole frames over the length both streams share. If those agree but the lengths
    // differ, the count of shared frames is returned: three frames against the same first two give
    // 2, the first frame one side lacks. frame is the size in bytes and must not be 0.
    const std::size_t frames = std::min(a.size(), b.size()) / frame;
    for (std::size_t f = 0; f < frames; ++f)
        if (std::memcmp(a.data() + f * frame, b.data() + f * frame, frame) != 0)
            return static_cast<int>(f);
    return a.size() == b.size() ? -1 : static_cast<int>(frames);
}

// ---- the parameter mapping ----------------------------------------------------

template <class T>
T valueAt(const void* bytes, std::size_t offset)
{
    // Copied out with memcpy because the offset into a byte buffer need not be aligned for T. T
    // has to be trivially copyable.
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(bytes) + offset, sizeof(T));
    return value;
}

// Takes a copy of the parameter's raw bytes, nSize of them, so a vector fetched before a set can
// be compared with one fetched after it.
std::vector<std::uint8_t> stored(host::Instance& instance, int index)
{
    const std::uint8_t* start = instance.paramBlock().data() + instance.paramOffset(index);
    return std::vector<std::uint8_t>(start, start + instance.param(index).nSize);
}

// The bytes a double of 0 (or 1) must store: the catalogue minimum (or
// maximum); for a point the minimum (maximum) point's coordinate; for a
// rectangle the edge of the rectangle stored as the maximum, which bounds it.
std::vector<std::uint8_t> expectedEnd(const DspParamDesc& desc, const PluginParam& param,
                                      const std::vector<std::uint8_t>& before, bool high)
{
    // For the types without a case of their own below, these nSize bytes are the whole expected
    // value. A point takes one coordinate from them, and a rectangle does not use them.
    const auto* bound = static_cast<const std::uint8_t*>(high ? desc.pMax : desc.pMin);
    std::vector<std::uint8_t> bytes = before;
    switch (desc.nType) {
    case kDspParamPoint:
        // The rest of the point comes from before, so the comparison also fails if setting one
        // coordinate disturbs the other.
        std::memcpy(bytes.data() + 4 * param.component, bound + 4 * param.component, 4);
        break;
    case kDspParamRect: {
        const auto* frame = static_cast<const std::uint8_t*>(desc.pMax);
        // The maximum rectangle holds left, top, right and bottom at offsets 0, 4, 8 and 12. Even
        // components are horizontal and move between 0 and 8, odd ones vertical and move between 4
        // and 12. So the right edge, component 2, set to 0 is expected to hold the four bytes at
        // offset 0, the frame's left edge.
        const int edge = param.component % 2 == 0 ? (high ? 8 : 0) : (high ? 12 : 4);
        std::memcpy(bytes.data() + 4 * param.component, frame + edge, 4);
        break;
    }
    default:
        bytes.assign(bound, bound + desc.nSize);
        break;
    }
    return bytes;
}

TEST(Frei0rParams, DoublesReachTheCatalogueEndsExactly)
{
    // Counted so that the test cannot pass by finding no parameters to check.
    int checked = 0;
    for (const DspEffectDesc* effect : allEffects()) {
        for (const PluginParam& param : frei0r::pluginParams(*effect)) {
            if (param.target != Target::Catalogue || param.type != F0R_PARAM_DOUBLE)
                continue;
            SCOPED_TRACE(effectName(*effect) + " " + param.name);
            const DspParamDesc& desc = effect->pParams[param.index];
            host::Instance instance(module(), *effect);
            // Values past the end, infinity included, must land on the same bytes as the end
            // itself. before is read again in each round because expectedEnd builds points and
            // rectangles on the bytes stored at that moment.
            for (const double v : {0.0, -3.0, -std::numeric_limits<double>::infinity()}) {
                const std::vector<std::uint8_t> before = stored(instance, param.index);
                frei0r::setValue(instance, param, v);
                EXPECT_EQ(stored(instance, param.index), expectedEnd(desc, param, before, false)) << "at " << v;
                EXPECT_EQ(frei0r::getValue(instance, param), 0.0);
            }
            for (const double v : {1.0, 7.5, std::numeric_limits<double>::infinity()}) {
                const std::vector<std::uint8_t> before = stored(instance, param.index);
                frei0r::setValue(instance, param, v);
                EXPECT_EQ(stored(instance, param.index), expectedEnd(desc, param, before, true)) << "at " << v;
                // When low equals high, 0 and 1 store the same value, so reading back cannot tell
                // them apart; the loop above expects 0.0 for such a parameter.
                if (param.low != param.high) {
                    EXPECT_EQ(frei0r::getValue(instance, param), 1.0);
                }
            }
            // Not a number changes nothing, and sets no change flag.
            instance.clearChangeFlags();
            // Taken after the flags were cleared, so a flag found below can only come from the NaN
            // call and not from the sets above.
            const std::vector<std::uint8_t> before = stored(instance, param.index);
            frei0r::setValue(instance, param, std::nan(""));
            EXPECT_EQ(stored(instance, param.index), before);
            EXPECT_EQ(instance.changeFlags()[static_cast<std::size_t>(param.index)], 0);
            ++checked;
        }
    }
    EXPECT_GT(checked, 40);
}

TEST(Frei0rParams, EachKindMapsAsDescribed)
{
    struct Case {
        const char* effect;
        const char* param;
        double value;
        std::vector<std::uint8_t> bytes; // what the catalogue parameter then holds
    };
    const auto f32 = [](float v) {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        return bytes;
    };
    const auto i32 = [](std::int32_t v) {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        return bytes;
    };
    // The value is low + v * (high - low). Angle runs from -360 to 360, so 0.75 gives -360 + 0.75
    // * 720 = 180. Whole-number kinds round, with a half going up: Segment at 0.5 is 3 + 3.5 = 6.5
    // and stores 7. One-byte rows are byte parameters; the other rows hold a four-byte integer,
    // switch, choice or float.
    const Case cases[] = {
        {"Solarize", "Threshold", 0.5, {128}},        // 127.5 rounds to the nearest step
        {"Solarize", "Threshold", 0.25, {64}},        // 63.75
        {"Shear", "Degree", 0.5, {6}},                // 1 + 4.5
        {"Kaleidoscope", "Segment", 0.5, i32(7)},     // 3 + 3.5
        {"Kaleidoscope", "Angle", 0.75, f32(180.0f)}, // -360 + 540
        {"MoonLight", "MaskType", 0.49, i32(0)},      // box at 0, circle at 1
        {"MoonLight", "MaskType", 0.51, i32(1)},
        {"FishEye", "Inverse", 0.49, i32(0)}, // bools switch on at 0.5
        {"FishEye", "Inverse", 0.5, i32(1)},
        {"RotateCW", "Percentage", 0.3, f32(0.3f)}, // a progress is used as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.param + " = " + std::to_string(c.value));
        const DspEffectDesc& desc = effect(c.effect);
        host::Instance instance(module(), desc);
        const std::vector<PluginParam> params = frei0r::pluginParams(desc);
        auto param =
            std::find_if(params.begin(), params.end(), [&](const PluginParam& p) { return p.name == c.param; });
        // Stops the test on a misspelt name, since the iterator is dereferenced right after.
        ASSERT_NE(param, params.end());
        frei0r::setValue(instance, *param, c.value);
        EXPECT_EQ(stored(instance, param->index), c.bytes);
    }

    // Points and rectangles: one coordinate at a time, the others kept.
    const DspEffectDesc& fishEye = effect("FishEye");
    host::Instance fish(module(), fishEye);
    for (const PluginParam& param : frei0r::pluginParams(fishEye))
        if (param.name == "PositionY")
            frei0r::setValue(fish, param, 0.25);
    // Parameter 3 is the point, stored as two floats. Setting PositionY must write offset 4 alone,
    // and x at offset 0 keeps its default of 0.5.
    const std::vector<std::uint8_t> point = stored(fish, 3);
    EXPECT_EQ(valueAt<float>(point.data(), 0), 0.5f);
    EXPECT_EQ(valueAt<float>(point.data(), 4), 0.25f);
    const DspEffectDesc& moonLight = effect("MoonLight");
    host::Instance moon(module(), moonLight);
    for (const PluginParam& param : frei0r::pluginParams(moonLight))
        if (param.name == "MaskLeft" || param.name == "MaskBottom")
            frei0r::setValue(moon, param, param.name == "MaskLeft" ? 0.2 : 0.6);
    // Four floats: left, top, right, bottom. Only offsets 0 and 12 were set; the 0.0 and 1.0
    // between them are the default top and right edges.
    const std::vector<std::uint8_t> rect = stored(moon, 1);
    EXPECT_EQ(valueAt<float>(rect.data(), 0), 0.2f);
    EXPECT_EQ(valueAt<float>(rect.data(), 4), 0.0f);
    EXPECT_EQ(valueAt<float>(rect.data(), 8), 1.0f);
    EXPECT_EQ(valueAt<float>(rect.data(), 12), 0.6f);

    // Colours: red in the low byte, each channel rounded, out-of-range held.
    const DspEffectDesc& tiles = effect("Tiles");
    host::Instance tile(module(), tiles);
    const std::vector<PluginParam> tileParams = frei0r::pluginParams(tiles);
    auto colour = std::find_if(tileParams.begin(), tileParams.end(),
                               [](const PluginParam& p) { return p.type == F0R_PARAM_COLOR; });
    ASSERT_NE(colour, tileParams.end());
    // Red 1.0 becomes 0xFF, green 0.5 is 127.5 and rounds to 128 or 0x80, and blue -2.0 is held at
    // 0, which together make 0x0080FF. Reading back starts from the stored bytes, so green returns
    // as 128/255 and not as the 0.5 that went in.
    frei0r::setColour(tile, *colour, f0r_param_color_t{1.0f, 0.5f, -2.0f});
    EXPECT_EQ(stored(tile, colour->index), i32(0x0080FF));
    const f0r_param_color_t back = frei0r::getColour(tile, *colour);
    EXPECT_EQ(back.r, 1.0f);
    EXPECT_EQ(back.g, 128.0f / 255.0f);
    EXPECT_EQ(back.b, 0.0f);
}

TEST(Frei0rParams, PluginSettings)
{
    // The count is 1 + v * (processors - 1), rounded and held to the range. With a single
    // processor the span is zero, so 0.7 still gives 1.
    EXPECT_EQ(frei0r::threadCount(0.0, 8), 1);
    EXPECT_EQ(frei0r::threadCount(1.0, 8), 8);
    EXPECT_EQ(frei0r::threadCount(0.5, 8), 5); // 1 + 3.5
    EXPECT_EQ(frei0r::threadCount(3.0, 8), 8);
    EXPECT_EQ(frei0r::threadCount(0.7, 1), 1);
    EXPECT_EQ(frei0r::seedValue(0.0), 0u);
    EXPECT_EQ(frei0r::seedValue(1.0), 4294967295u);
    // The seed scale is 4294967295 steps long. A double's 53-bit mantissa carries a 32-bit seed
    // through the division and back after rounding, so a host can ask for one exact seed.
    EXPECT_EQ(frei0r::seedValue(12345.0 / 4294967295.0), 12345u);
    EXPECT_EQ(frei0r::seedValue(std::nan("")), 0u);
    EXPECT_EQ(frei0r::durationSeconds(1.0), frei0r::kMaxDurationSeconds);
    EXPECT_EQ(frei0r::durationSeconds(-1.0), 0.0);

    // Threads for every effect, a seed where the effect seeds its generator,
    // a duration for transitions; the names are unique within a plugin.
    for (const DspEffectDesc* effect : allEffects()) {
        SCOPED_TRACE(effectName(*effect));
        std::set<std::string> names;
        std::set<Target> targets;
        for (const PluginParam& param : frei0r::pluginParams(*effect)) {
            // insert() reports false in second when the name is already in the set. Hosts set
            // parameters by name, such as WorkerThreads=0 in melt, so a duplicate could not be
            // addressed.
            EXPECT_TRUE(names.insert(param.name).second) << param.name << " twice";
            EXPECT_NE(param.explanation.find(param.name), std::string::npos);
            targets.insert(param.target);
        }
        EXPECT_EQ(targets.count(Target::Threads), 1u);
        const std::string id = effect->pszId;
        // A fixed list of catalogue ids. An effect that starts to draw random numbers has to be
        // added here as well as to the mapping; the next test finds the same effects by rendering
        // them.
        const bool seeded = id == "DSP_VI_Glass" || id == "Orx_Dsp_Vi_BrokenGlass" || id == "Orx_Dsp_Vi_Shear" ||
                            id == "Dsp_Vi_PencilSketch" || id == "DSP_VI_Wind";
        EXPECT_EQ(targets.count(Target::Seed), seeded ? 1u : 0u);
        EXPECT_EQ(targets.count(Target::Duration), isTransition(*effect) ? 1u : 0u);
    }
}

// A plugin offers a seed exactly where the render's seed changes the
// picture: through the instance's nRandomSeed (renders from the same state
// of the thread's generator) or through the generator the host seeds from
// it (renders with the same nRandomSeed). Each switch is tried on as well,
// for draws that only a switch turns on.
TEST(Frei0rParams, SeedOfferedWhereTheSeedChangesThePicture)
{
    host::ThreadSeeder seeder(module());
    ASSERT_TRUE(seeder.available());
    const int w = 96, h = 64;
    const std::vector<std::uint8_t> a = randomFrame(w, h, 21);
    const std::vector<std::uint8_t> b = randomFrame(w, h, 22);
    int seeded = 0;
    for (const DspEffectDesc* effect : allEffects()) {
        SCOPED_TRACE(effectName(*effect));
        // Whether the seed changes the picture with the defaults, or with
        // switch `on` (an index) turned on.
        auto changes = [&](int on) {
            // A new instance for each call, so a switch turned on in one attempt does not stay on
            // in the next.
            host::Instance instance(module(), *effect);
            instance.setFrame(w, h);
            if (on >= 0)
                instance.setParam(on, host::ParamValue::ofSwitch(true), nullptr);
            auto render = [&](std::uint32_t seed, std::uint32_t state) {
                instance.setSeed(seed);
                // The generator is set before Prepare and again before the render, so the number
                // of draws Prepare makes cannot shift the state the render starts from.
                EXPECT_TRUE(seeder.seed(state));
                EXPECT_EQ(instance.prepare(), kDspOk);
                EXPECT_TRUE(seeder.seed(state));
                // Filled with zeros each time, so bytes the effect does not write are equal in two
                // renders and do not count as a change.
                std::vector<std::uint8_t> out(a.size(), 0);
                EXPECT_EQ(instance.render(a.data(), b.data(), out.data()), kDspOk);
                return out;
            };
            // The first pair changes the instance's seed and holds the generator's state at 12345;
            // the second holds the seed at 7 and changes the state. A difference in either pair
            // means the render's seed reaches the picture.
            return render(1, 12345) != render(2, 12345) || render(7, 1) != render(7, 2);
        };
        bool changed = changes(-1);
        // Tries the defaults first, then one switch at a time, and stops at the first that shows a
        // change. Draws that need two switches on together would not be found this way.
        for (std::uint32_t k = 0; !changed && k < effect->nParamCount; ++k)
            if (effect->pParams[k].nType == kDspParamSwitch)
                changed = changes(static_cast<int>(k));
        bool offered = false;
        for (const PluginParam& param : frei0r::pluginParams(*effect))
            offered = offered || param.target == Target::Seed;
        EXPECT_EQ(offered, changed);
        seeded += offered;
    }
    EXPECT_GT(seeded, 0);
}

// ---- the plugin files -----------------------------------------------------------

TEST(Frei0rPlugins, OnePluginPerEffectShowingItsParameters)
{
    for (const DspEffectDesc* effect : allEffects()) {
        SCOPED_TRACE(pluginName(*effect));
        const PluginLibrary& lib = plugin(*effect);
        f0r_plugin_info_t info{};
        lib.pluginInfo(&info);
        EXPECT_EQ(std::string(info.name), "dspfx " + effectName(*effect));
        EXPECT_EQ(info.plugin_type, isTransition(*effect) ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER);
        EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
        EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
        // The plugin carries the texts: what the effect does, by whom.
        EXPECT_EQ(std::string(info.author), "dspfx");
        EXPECT_FALSE(host::effectDescription(*effect).empty());
        EXPECT_EQ(std::string(info.explanation), host::effectDescription(*effect));
        const std::vector<PluginParam> params = frei0r::pluginParams(*effect);
        // A hard stop, because the loop below uses i for both the plugin's list and the mapping's
        // and would compare unrelated entries if the counts differed.
        ASSERT_EQ(info.num_params, static_cast<int>(params.size()));
        for (std::size_t i = 0; i < params.size(); ++i) {
            f0r_param_info_t paramInfo{};
            lib.paramInfo(&paramInfo, static_cast<int>(i));
            ASSERT_NE(paramInfo.name, nullptr);
            EXPECT_EQ(std::string(paramInfo.name), params[i].name);
            EXPECT_EQ(paramInfo.type, params[i].type);
            EXPECT_EQ(std::string(paramInfo.explanation), params[i].explanation);
            if (params[i].target == Target::Catalogue) {
                const std::string what = host::paramDescription(*effect, params[i].index);
                EXPECT_FALSE(what.empty()) << params[i].name;
                EXPECT_NE(params[i].explanation.find(what), std::string::npos) << params[i].explanation;
                // A number says its unit (a point's or rectangle's coordinates say their axis).
                const std::uint32_t type = effect->pParams[params[i].index].nType;
                // The check is limited to the number types; switches, choices, colours, points and
                // rectangles are not asked for a unit.
                if (type == kDspParamByte || type == kDspParamInt || type == kDspParamFloat) {
                    EXPECT_NE(params[i].explanation.find("(" + host::paramUnit(*effect, params[i].index) + ")"),
                              std::string::npos)
                        << params[i].explanation;
                }
            }
        }
        // Every catalogue parameter is there, under its display name.
        for (std::uint32_t k = 0; k < effect->nParamCount; ++k) {
            const std::string name = host::displayName(effect->pParams[k].pszNameId);
            // A point or rectangle appears as several plugin parameters, such as MaskLeft and
            // MaskBottom, whose names begin with the catalogue's name. Hence the comparison of
            // just the first name.size() characters.
            EXPECT_TRUE(std::any_of(params.begin(), params.end(), [&](const PluginParam& p) {
                return p.index == static_cast<int>(k) && p.name.compare(0, name.size(), name) == 0;
            })) << name;
        }
        // An index outside the list leaves the record alone.
        f0r_param_info_t untouched{"x", 77, "y"};
        // num_params is one past the last valid index and -1 is one before the first, the two
        // edges where a bounds check is most easily off by one.
        lib.paramInfo(&untouched, info.num_params);
        lib.paramInfo(&untouched, -1);
        EXPECT_EQ(untouched.type, 77);
    }
}

TEST(Frei0rPlugins, ExportOnlyTheirF0rFunctions)
{
    if (!haveProgram("nm"))
        GTEST_SKIP() << "nm is not installed";
    TempDir dir;
    for (const DspEffectDesc* effect : allEffects()) {
        const std::string path = std::string(DSPFX_FREI0R_DIR) + "/" + pluginName(*effect) + ".so";
        std::string log;
        // The command sends nm's listing to a file and run() adds the redirection for errors, so
        // the two do not mix in the text parsed below.
        ASSERT_EQ(run("nm -D --defined-only " + quote(path) + " >" + quote(dir.file("nm.txt")), dir.file("err"), &log),
                  0)
            << log;
        std::istringstream lines(readText(dir.file("nm.txt")));
        std::set<std::string> names;
        std::string address, kind, name;
        // A defined symbol is listed as address, kind and name. --defined-only matters to this
        // loop: an undefined symbol has no address, and its two words would shift the reading of
        // the lines after it.
        while (lines >> address >> kind >> name)
            names.insert(name);
        const std::set<std::string> expected = {
            "f0r_init",     "f0r_deinit",          "f0r_get_plugin_info", "f0r_get_param_info", "f0r_construct",
            "f0r_destruct", "f0r_set_param_value", "f0r_get_param_value", "f0r_update",         "f0r_update2"};
        // Compared as whole sets, so one symbol too many fails as surely as a missing one.
        EXPECT_EQ(names, expected) << path;
    }
}

TEST(Frei0rPlugins, InstallPutsEveryPluginAloneInLibFrei0r1)
{
    // Compares the complete folder listing, so a stray file installed beside the plugins fails the
    // test too.
    std::set<std::string> files, expected;
    for (const auto& entry : fs::directory_iterator(installedPlugins()))
        files.insert(entry.path().filename().string());
    for (const DspEffectDesc* effect : allEffects())
        expected.insert(pluginName(*effect) + ".so");
    EXPECT_EQ(files, expected);
}

// A frame buffer that is deliberately not 16-byte aligned, with guard words
// around it.
class OddBuffer {
public:
    // Room for the frame, 16 guard words on either side and 4 spare words for shifting the start.
    // The storage is filled with the guard word, so the frame itself also holds that pattern until
    // fill() is called.
    explicit OddBuffer(std::size_t pixels) : m_storage(pixels + 2 * kGuard + 4, kGuardWord), m_pixels(pixels)
    {
        m_start = kGuard;
        // Neighbouring words lie 4 bytes apart, so after one step the address is no longer a
        // multiple of 16. m_start therefore ends as 16 or 17, which leaves 20 or 19 guard words
        // behind the frame.
        while (reinterpret_cast<std::uintptr_t>(m_storage.data() + m_start) % 16 == 0)
            ++m_start;
    }
    std::uint32_t* data() { return m_storage.data() + m_start; }
    // Copies m_pixels * 4 bytes whatever the vector's length, so the vector must hold at least one
    // full frame.
    void fill(const std::vector<std::uint8_t>& bytes) { std::memcpy(data(), bytes.data(), m_pixels * 4); }
    std::vector<std::uint8_t> bytes() const
    {
        const auto* start = reinterpret_cast<const std::uint8_t*>(m_storage.data() + m_start);
        return std::vector<std::uint8_t>(start, start + m_pixels * 4);
    }
    bool intact() const
    {
        // Looks at each word outside the frame's own m_pixels words, so a write one pixel before
        // or after the frame is noticed.
        for (std::size_t i = 0; i < m_storage.size(); ++i)
            if ((i < m_start || i >= m_start + m_pixels) && m_storage[i] != kGuardWord)
                return false;
        return true;
    }

private:
    static constexpr std::size_t kGuard = 16;
    static constexpr std::uint32_t kGuardWord = 0xA5C3A5C3u;
    std::vector<std::uint32_t> m_storage;
    std::size_t m_pixels;
    std::size_t m_start;
};

template <class F>
void onFreshThread(F work)
{
    // A new thread starts with its own generator state, whatever the test thread has drawn before,
    // and seeding it leaves the test thread alone. The join before returning is what lets callers
    // capture locals by reference in work.
    std::thread thread(work);
    thread.join();
}

// Frames rendered by the reference module through the host library, on a
// thread of their own, seeded as every dspfx render is: the generator at the
// seed for Prepare and at frameSeed(seed, index) for each frame, the index
// of a plugin's frame being its time in thousandths.
// The plugins put the input's alpha back after the effects whose alpha
// carries no picture (a transition's mixed from A and B by its progress).
void restoreAlphaAsPluginsDo(host::Instance& instance, const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b, std::vector<std::uint8_t>* frame, int width,
                             int height)
{
    // For effects under another alpha rule the rendered alpha is part of the expected result and
    // must stay as it is.
    if (host::alphaBehaviour(instance.effect()).rule != host::AlphaRule::Restored)
        return;
    float progress = 0.0f;
    const int index = instance.isTransition() ? host::progressParam(instance.effect()) : -1;
    // The progress is read back from the parameter block, so it is the value as stored after
    // mapping. For a filter index stays -1, b is passed as null and the progress remains 0.
    if (index >= 0)
        std::memcpy(&progress, instance.paramBlock().data() + instance.paramOffset(index), sizeof(progress));
    // a and b must be the untouched inputs. The caller passes its originals here and not the
    // copies it lent to the render.
    host::restoreAlpha(a.data(), index >= 0 ? b.data() : nullptr, progress, frame->data(), width, 0, 1, height);
}

std::vector<std::vector<std::uint8_t>> referenceFrames(const DspEffectDesc& effect, int width, int height,
                                                       const std::vector<Setting>& settings,
                                                       const std::vector<std::uint8_t>& a,
                                                       const std::vector<std::uint8_t>& b,
                                                       const std::vector<std::uint64_t>& indexes)
{
    std::vector<std::vector<std::uint8_t>> out;
    onFreshThread([&] {
        host::Instance instance(module(), effect);
        instance.setFrame(width, height);
        // The same level as the --level 4 that the dspfx command lines in these tests ask for.
        instance.setLevel(4);
        applyToInstance(instance, settings);
        host::ThreadSeeder seeder(module());
        // Read only after the settings are applied, because one of them may be the seed.
        const std::uint32_t seed = instance.record().nRandomSeed;
        if (!seeder.seed(seed) || instance.prepare() != kDspOk)
            ADD_FAILURE() << "reference prepare failed";
        // Prepare ran once, ahead of this loop, as it does for one plugin instance. The inputs are
        // copied afresh for each frame, so nothing a render writes into them can reach the next
        // frame.
        for (std::uint64_t index : indexes) {
            // The plugins start every output as the first input.
            std::vector<std::uint8_t> copyA = a, copyB = b, frame = a;
            // Effects that draw while rendering take their numbers from this state. Frame index 40
            // therefore looks the same whether or not index 0 was rendered first.
            seeder.seed(host::frameSeed(seed, index));
            if (instance.render(copyA.data(), copyB.data(), frame.data()) != kDspOk)
                ADD_FAILURE() << "reference render failed";
            restoreAlphaAsPluginsDo(instance, a, b, &frame, width, height);
            out.push_back(frame);
        }
    });
    return out;
}

// The output bytes an effect leaves alone with these settings (Glass never
// writes alpha): rendered into outputs filled with 0x00 and with 0xFF, each
// on a fresh thread, they keep the fill.
std::vector<bool> untouchedBytes(const DspEffectDesc& effect, int width, int height,
                                 const std::vector<Setting>& settings, const std::vector<std::uint8_t>& a,
                                 const std::vector<std::uint8_t>& b)
{
    std::vector<std::uint8_t> outputs[2];
    // Both renders begin from the state a new thread starts with, so random draws agree and the
    // two outputs differ only where the fill shows through.
    for (int fill = 0; fill < 2; ++fill)
        onFreshThread([&] {
            host::Instance instance(module(), effect);
            instance.setFrame(width, height);
            instance.setLevel(4);
            applyToInstance(instance, settings);
            std::vector<std::uint8_t> copyA = a, copyB = b;
            outputs[fill].assign(a.size(), fill ? 0xFF : 0x00);
            instance.render(copyA.data(), copyB.data(), outputs[fill].data());
        });
    std::vector<bool> mask(a.size());
    // A byte the effect writes has the same value in both outputs, so it cannot be 0x00 in one and
    // 0xFF in the other. A written 0x00, for example, reads 0x00 in both and is not taken for
    // untouched.
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = outputs[0][i] == 0x00 && outputs[1][i] == 0xFF;
    return mask;
}

// dspfx's frames as the plugins give them: the bytes the effect leaves alone
// hold the first input's (dspfx's own output buffer starts as zeros).
void takeUntouchedFromInput(std::vector<std::uint8_t>* frames, const std::vector<bool>& mask,
                            const std::vector<std::uint8_t>& inputs)
{
    const std::size_t frame = mask.size();
    // The mask covers one frame, which must not be empty, and is applied again to each following
    // frame. The loop stops at the last frame that is complete in both buffers.
    for (std::size_t f = 0; (f + 1) * frame <= frames->size() && (f + 1) * frame <= inputs.size(); ++f)
        for (std::size_t i = 0; i < frame; ++i)
            if (mask[i])
                (*frames)[f * frame + i] = inputs[f * frame + i];
}

TEST(Frei0rPlugins, RenderAsTheHostLibraryDoesAtAnySizeAndAlignment)
{
    // 37 by 21 has an odd width, so rows do not divide into groups of two, four or eight pixels; 1
    // by 1 and 5 by 3 are smaller than one such group.
    const struct {
        int width, height;
    } sizes[] = {{37, 21}, {1, 1}, {5, 3}};
    for (bool transitions : {false, true}) {
        for (const DspEffectDesc* effect : realEffects(transitions)) {
            const PluginLibrary& lib = plugin(*effect);
            const std::vector<PluginParam> params = frei0r::pluginParams(*effect);
            for (const auto& size : sizes) {
                for (Variant variant : {Variant::Low, Variant::High}) {
                    SCOPED_TRACE(pluginName(*effect) + " " + frameSize(size.width, size.height) +
                                 (variant == Variant::Low ? " low" : " high"));
                    const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
                    const std::vector<std::uint8_t> a = randomFrame(size.width, size.height, 11);
                    const std::vector<std::uint8_t> b = randomFrame(size.width, size.height, 12);
                    const std::vector<Setting> settings = settingsFor(*effect, params, variant, 0.37);
                    // Frames at 0 and 0.04 (seconds, as MLT gives them): indexes 0 and 40.
                    const auto expected = referenceFrames(*effect, size.width, size.height, settings, a, b, {0, 40});

                    f0r_instance_t instance = lib.construct(size.width, size.height);
                    ASSERT_NE(instance, nullptr);
                    applyToPlugin(lib, instance, settings);
                    // out starts as guard words and is not refilled between the two frames. Bytes
                    // the effect does not write can match the reference only if the plugin itself
                    // starts each output from the first input.
                    OddBuffer inA(pixels), inB(pixels), out(pixels);
                    inA.fill(a);
                    inB.fill(b);
                    std::vector<std::vector<std::uint8_t>> frames;
                    // Run away from the test thread, so the result cannot lean on a generator
                    // state that the reference or an earlier effect left behind.
                    onFreshThread([&] {
                        for (std::size_t f = 0; f < expected.size(); ++f) {
                            const double time = 0.04 * static_cast<double>(f);
                            if (transitions)
                                lib.update2(instance, time, inA.data(), inB.data(), nullptr, out.data());
                            else
                                lib.update(instance, time, inA.data(), out.data());
                            frames.push_back(out.bytes());
                        }
                    });
                    EXPECT_TRUE(frames == expected);
                    // The guards catch writes beside the output. The input buffers are checked
                    // both around the frame and inside it, since a host may go on using its frames
                    // after the call.
                    EXPECT_TRUE(out.intact()) << "written outside the output frame";
                    EXPECT_TRUE(inA.intact() && inB.intact());
                    EXPECT_EQ(inA.bytes(), a) << "the input changed";
                    EXPECT_EQ(inB.bytes(), b) << "the input changed";
                    lib.destruct(instance);
                }
            }
        }
    }
}

// A frame's random numbers follow the seed and the frame's time alone: an
// instance that seeks back, or a fresh one, gives the frame of a time the
// bytes a straight run gives it (MLT renders one instance per thread and
// seeks; ffmpeg runs straight through).
TEST(Frei0rPlugins, FramesDependOnTheirTimeAlone)
{
    const int width = 64, height = 48; // Wind leaves smaller frames as they are
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const std::vector<std::uint8_t> a = randomFrame(width, height, 31);
    const double times[] = {0.0, 0.04, 0.08, 12.5};
    for (const char* name : {"Wind", "Shear", "PencilSketch"}) {
        const DspEffectDesc& desc = effect(name);
        if (!renders(desc))
            continue;
        SCOPED_TRACE(name);
        const PluginLibrary& lib = plugin(desc);
        const auto renderAt = [&](f0r_instance_t instance, double time) {
            std::vector<std::uint32_t> in(pixels), out(pixels);
            std::memcpy(in.data(), a.data(), a.size());
            lib.update(instance, time, in.data(), out.data());
            return out;
        };
        const auto make = [&] {
            f0r_instance_t instance = lib.construct(width, height);
            const std::vector<PluginParam> params = frei0r::pluginParams(desc);
            for (std::size_t i = 0; i < params.size(); ++i) {
                // A negative value marks "leave this parameter at its default".
                double value = -1.0;
                if (params[i].target == Target::Threads)
                    value = 0.0; // Wind's worker threads draw their own numbers
                else if (params[i].name == "Random")
                    value = 1.0; // PencilSketch's hatching drawn each frame
                if (value >= 0.0)
                    lib.setParam(instance, &value, static_cast<int>(i));
            }
            return instance;
        };
        f0r_instance_t straight = make();
        std::vector<std::vector<std::uint32_t>> expected;
        for (double time : times)
            expected.push_back(renderAt(straight, time));
        lib.destruct(straight);
        f0r_instance_t seeking = make();
        // The order jumps ahead, goes back, and asks for frame 1 twice, so state carried over from
        // the frame before would change the bytes.
        for (int k : {3, 1, 0, 2, 1})
            EXPECT_EQ(renderAt(seeking, times[k]), expected[static_cast<std::size_t>(k)]) << "time " << times[k];
        lib.destruct(seeking);
        std::vector<std::uint32_t> fresh;
        // Made, set up and run on a new thread with no earlier frame, the way a host's worker
        // thread would first meet the plugin.
        onFreshThread([&] {
            f0r_instance_t instance = make();
            fresh = renderAt(instance, times[2]);
            lib.destruct(instance);
        });
        EXPECT_EQ(fresh, expected[2]);
        // Wind and the random hatching change from frame to frame.
        if (std::string(name) != "Shear") {
            // The input is the same for all the times, so a difference can only come from the
            // frame's own random numbers. Shear is left out because its pattern is drawn in
            // Prepare and stays.
            EXPECT_NE(expected[0], expected[1]);
        }
    }
}

TEST(Frei0rPlugins, InPlaceAndOtherEntryPoints)
{
    const int width = 29, height = 13;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const std::vector<std::uint8_t> a = randomFrame(width, height, 21), b = randomFrame(width, height, 22);
    for (bool transitions : {false, true}) {
        for (const DspEffectDesc* effect : realEffects(transitions)) {
            SCOPED_TRACE(pluginName(*effect));
            const PluginLibrary& lib = plugin(*effect);
            const std::vector<PluginParam> params = frei0r::pluginParams(*effect);
            const std::vector<Setting> settings = settingsFor(*effect, params, Variant::High, 0.6);
            // The plugin is called at time 0.0, which is frame index 0.
            const auto expected = referenceFrames(*effect, width, height, settings, a, b, {0});
            f0r_instance_t instance = lib.construct(width, height);
            ASSERT_NE(instance, nullptr);
            applyToPlugin(lib, instance, settings);
            // The output buffer may be the (first) input.
            std::vector<std::uint32_t> frame(pixels), second(pixels);
            // frame is both input and output of the call below, while expected was made with
            // separate buffers. Reading a pixel after it has been overwritten would show as a
            // difference.
            std::memcpy(frame.data(), a.data(), a.size());
            std::memcpy(second.data(), b.data(), b.size());
            onFreshThread([&] {
                if (transitions)
                    lib.update2(instance, 0.0, frame.data(), second.data(), nullptr, frame.data());
                else
                    lib.update(instance, 0.0, frame.data(), frame.data());
            });
            EXPECT_EQ(std::memcmp(frame.data(), expected[0].data(), a.size()), 0) << "in place";
            if (transitions) {
                // A transition called as a filter has nowhere to go: the frame passes.
                std::vector<std::uint32_t> in(pixels), out(pixels);
                std::memcpy(in.data(), a.data(), a.size());
                lib.update(instance, 0.0, in.data(), out.data());
                EXPECT_EQ(out, in);
            } else {
                // A filter called through f0r_update2 takes its first input.
                std::vector<std::uint32_t> in(pixels), out(pixels);
                std::memcpy(in.data(), a.data(), a.size());
                // The second and third inputs are null, so a filter that touched them would crash
                // here.
                lib.update2(instance, 0.0, in.data(), nullptr, nullptr, out.data());
                EXPECT_EQ(std::memcmp(out.data(), expected[0].data(), a.size()), 0) << "through f0r_update2";
            }
            lib.destruct(instance);
        }
    }
}

TEST(Frei0rPlugins, GetParamValueReadsBackWhatWasSet)
{
    for (const DspEffectDesc* effect : allEffects()) {
        SCOPED_TRACE(pluginName(*effect));
        const PluginLibrary& lib = plugin(*effect);
        const std::vector<PluginParam> params = frei0r::pluginParams(*effect);
        f0r_instance_t instance = lib.construct(16, 16);
        if (!instance)
            continue; // an effect whose Prepare is still unwritten
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i);
            if (params[i].type == F0R_PARAM_COLOR) {
                // 0.2 is 51 of 255 steps, so it is stored without being rounded to another shade
                // and must come back as 51/255.
                f0r_param_color_t colour{0.0f, 1.0f, 0.2f};
                lib.setParam(instance, &colour, index);
                f0r_param_color_t back{};
                lib.getParam(instance, &back, index);
                EXPECT_EQ(back.r, 0.0f);
                EXPECT_EQ(back.g, 1.0f);
                EXPECT_EQ(back.b, 51.0f / 255.0f);
                continue;
            }
            // The ends survive the rounding to bytes and whole numbers; a value between them, such
            // as 0.5 on a byte, would come back as 128/255.
            for (const double v : {0.0, 1.0}) {
                // back starts outside the 0 to 1 scale, so a call that writes nothing cannot pass.
                double value = v, back = -1.0;
                lib.setParam(instance, &value, index);
                lib.getParam(instance, &back, index);
                EXPECT_EQ(back, v) << params[i].name;
            }
        }
        lib.destruct(instance);
    }
}

TEST(Frei0rPlugins, RefuseSizesTheModuleCannotRender)
{
    const PluginLibrary& lib = plugin(*allEffects().front());
    EXPECT_EQ(lib.construct(0, 10), nullptr);
    EXPECT_EQ(lib.construct(10, 0), nullptr);
    // One past the largest side allowed, while the other side is small, so the limit on the side
    // itself is what must refuse it.
    EXPECT_EQ(lib.construct(static_cast<unsigned>(host::kMaxFrameSide) + 1, 2), nullptr);
    // 4294967295 turns into -1 when narrowed to int, and the product of the two sides does not fit
    // in 32 bits, so the size has to be refused before such arithmetic is relied on.
    EXPECT_EQ(lib.construct(4294967295u, 4294967295u), nullptr);
    // Calls on a missing instance do nothing.
    double value = 0.5;
    // The 9s and the 0.5 are markers: the calls below must leave them as they are.
    std::uint32_t frame[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    lib.setParam(nullptr, &value, 0);
    lib.getParam(nullptr, &value, 0);
    lib.update(nullptr, 0.0, frame, out);
    lib.update2(nullptr, 0.0, frame, frame, frame, out);
    lib.destruct(nullptr);
    EXPECT_EQ(out[0], 9u);
    EXPECT_EQ(value, 0.5);
}

// The instances hosts make: one per worker thread, created and run at the
// same time, and (MLT's slice threading) one instance called from several
// threads at once.
TEST(Frei0rPlugins, InstancesAreIndependentAndCallsOnOneAreSerialised)
{
    const int width = 64, height = 40;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (const char* name : {"Shear", "Kaleidoscope", "RotateCW"}) {
        const DspEffectDesc& desc = effect(name);
        if (!renders(desc))
            continue;
        SCOPED_TRACE(name);
        const PluginLibrary& lib = plugin(desc);
        const bool transition = isTransition(desc);
        // Default settings (all processors) apart from the progress.
        std::vector<Setting> settings;
        const std::vector<PluginParam> params = frei0r::pluginParams(desc);
        // Keeps at most one entry, a transition's progress, so a filter gets an empty list. The
        // plugin then runs on its default threads while applyToInstance gives the reference one,
        // so the bytes must not depend on the thread count.
        for (const Setting& s : settingsFor(desc, params, Variant::High, 0.45))
            if (s.param->target == Target::Catalogue && s.param->index == host::progressParam(desc) && transition)
                settings.push_back(s);
        constexpr int kInputs = 4;
        std::vector<std::vector<std::uint8_t>> inputs, expected;
        // A different picture per thread, so a frame delivered to the wrong caller differs from
        // what that caller expects.
        for (int i = 0; i < kInputs; ++i)
            inputs.push_back(randomFrame(width, height, 100 + i));
        for (int i = 0; i < kInputs; ++i)
            expected.push_back(
                referenceFrames(desc, width, height, settings, inputs[i], inputs[(i + 1) % kInputs], {0})[0]);
        // Input i is paired with the next one, input 3 with input 0, just as the expected frames
        // were made. The buffers are local to the call, so threads share the plugin instance at
        // most and not their pictures.
        const auto renderInto = [&](f0r_instance_t instance, int i, std::vector<std::uint32_t>* out) {
            std::vector<std::uint32_t> a(pixels), b(pixels);
            std::memcpy(a.data(), inputs[i].data(), inputs[i].size());
            std::memcpy(b.data(), inputs[(i + 1) % kInputs].data(), b.size() * 4);
            out->assign(pixels, 0);
            if (transition)
                lib.update2(instance, 0.0, a.data(), b.data(), nullptr, out->data());
            else
                lib.update(instance, 0.0, a.data(), out->data());
        };
        const auto same = [&](const std::vector<std::uint32_t>& out, int i) {
            return std::memcmp(out.data(), expected[i].data(), expected[i].size()) == 0;
        };

        // Instances made on several threads, rendering all at once.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kInputs; ++t)
            threads.emplace_back([&, t] {
                f0r_instance_t instance = lib.construct(width, height);
                applyToPlugin(lib, instance, settings);
                std::vector<std::uint32_t> out;
                for (int round = 0; round < 5; ++round) {
                    // Each instance moves through the inputs: thread 1 renders 1, 2, 3, 0, 1. A
                    // picture kept from the round before would show.
                    const int i = (t + round) % kInputs;
                    renderInto(instance, i, &out);
                    if (!same(out, i))
                        ++wrong;
                }
                lib.destruct(instance);
            });
        // Joined before the counter is read, and before the threads' captured locals go out of
        // use.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0) << "frames of independent instances differ from the reference";

        // One instance, several threads at once.
        f0r_instance_t shared = lib.construct(width, height);
        applyToPlugin(lib, shared, settings);
        threads.clear();
        for (int t = 0; t < kInputs; ++t)
            threads.emplace_back([&, t] {
                std::vector<std::uint32_t> out;
                for (int round = 0; round < 5; ++round) {
                    // Thread t stays with input t and its own output buffer, so a wrong frame can
                    // only come from calls overlapping inside the shared instance.
                    renderInto(shared, t, &out);
                    if (!same(out, t))
                        ++wrong;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0) << "concurrent calls on one instance mixed their frames";
        lib.destruct(shared);
    }
}

// ---- the real hosts -------------------------------------------------------------

// The frei0r value of a setting as ffmpeg's filter_params writes it.
std::string ffmpegValue(const Setting& setting)
{
    // Nine significant digits carry a float through text unchanged and seventeen a double, so
    // ffmpeg hands the plugin the value the tests use in process. Booleans are written as y or n,
    // decided by the mapping's own boolValue.
    char text[96];
    if (setting.param->type == F0R_PARAM_COLOR)
        std::snprintf(text, sizeof(text), "%.9g/%.9g/%.9g", setting.colour.r, setting.colour.g, setting.colour.b);
    else if (setting.param->type == F0R_PARAM_BOOL)
        std::snprintf(text, sizeof(text), "%s", frei0r::boolValue(setting.value) ? "y" : "n");
    else
        std::snprintf(text, sizeof(text), "%.17g", setting.value);
    return text;
}

// The same settings as dspfx options: every catalogue parameter as the value
// the mapping stores, the thread count and the seed.
std::string cliOptions(const DspEffectDesc& effect, const std::vector<Setting>& settings)
{
    host::Instance instance(module(), effect);
    // The values are read back from an instance after the mapping, so dspfx receives the rounded
    // catalogue value and not the frei0r fraction. Parameters absent from settings are written out
    // too, with their defaults.
    applyToInstance(instance, settings);
    std::string options = " --threads " + std::to_string(instance.record().nThreadCount) + " --seed " +
                          std::to_string(instance.record().nRandomSeed);
    for (int k = 0; k < instance.paramCount(); ++k)
        options += " -p " + quote(std::string(instance.param(k).pszKey) + "=" +
                                  host::formatParamValue(instance.param(k), stored(instance, k).data()));
    return options;
}

TEST(Frei0rFfmpeg, EveryFilterRendersWhatDspfxApplyRenders)
{
    if (!hostsCanLoadPlugins())
        GTEST_SKIP() << "sanitized plugins do not load into ffmpeg";
    if (!haveProgram("ffmpeg") || !fs::exists(cli()))
        GTEST_SKIP() << "ffmpeg or dspfx is not there";
    TempDir dir;
    const std::string path = "FREI0R_PATH=" + quote(installedPlugins()) + " ";
    // ffmpeg 5.1 hands a frei0r filter frames whose lines are padded to 64
    // bytes, so only widths that are multiples of 16 arrive as frei0r
    // frames; heights of any kind do.
    const struct {
        int width, height;
    } sizes[] = {{64, 48}, {48, 27}, {80, 13}};
    constexpr int kFrames = 3;
    for (const auto& size : sizes) {
        const std::string wh = frameSize(size.width, size.height);
        // testsrc2 makes the same frames on every run, so the raw file written for dspfx and the
        // frames fed to the frei0r filter in a later command are equal.
        const std::string source =
            "-f lavfi -i testsrc2=size=" + wh + ":rate=25,format=bgra -frames:v " + std::to_string(kFrames);
        const std::string input = dir.file("in.raw");
        std::string log;
        ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -y " + source + " -f rawvideo " + quote(input),
                      dir.file("err"), &log),
                  0)
            << log;
        const std::size_t frame = static_cast<std::size_t>(size.width) * size.height * 4;
        for (const DspEffectDesc* effect : realEffects(false)) {
            const std::vector<PluginParam> params = frei0r::pluginParams(*effect);
            // Defaults (all processors; Wind's streaks then depend on which
            // pool thread runs a band, so it runs on one thread only), then
            // every parameter at either end.
            struct Run {
                std::string label, filterParams, cliOptions;
                std::vector<Setting> settings;
            };
            std::vector<Run> runs;
            // Wind and PencilSketch's random hatching draw every frame.
            const bool drawsEachFrame =
                std::string(effect->pszId) == "DSP_VI_Wind" || std::string(effect->pszId) == "Dsp_Vi_PencilSketch";
            if (!drawsEachFrame)
                runs.push_back({"defaults", "", "", {}});
            for (Variant variant : {Variant::Low, Variant::High}) {
                const std::vector<Setting> settings = settingsFor(*effect, params, variant, 0.0);
                std::string list;
                // filter_params is a list by position, separated by bars, so the values must
                // follow the plugin's order without gaps. settingsFor gives one entry per
                // parameter in that order.
                for (const Setting& setting : settings)
                    list += (list.empty() ? "" : "|") + ffmpegValue(setting);
                runs.push_back({variant == Variant::Low ? "low" : "high", ":filter_params=" + list,
                                cliOptions(*effect, settings), settings});
            }
            // One run that alters the picture is enough, since a parameter at one end of its range
            // may well leave the frame as it was.
            bool changed = false;
            for (const Run& r : runs) {
                SCOPED_TRACE(pluginName(*effect) + " " + wh + " " + r.label);
                const std::string viaFfmpeg = dir.file("ffmpeg.raw"), viaCli = dir.file("cli.raw");
                // Removed beforehand, so a program that writes nothing cannot pass on the file of
                // the run before.
                fs::remove(viaFfmpeg);
                fs::remove(viaCli);
                ASSERT_EQ(run(path + "ffmpeg -hide_banner -loglevel error -y " + source + " -vf " +
                                  quote("frei0r=filter_name=" + pluginName(*effect) + r.filterParams) +
                                  " -f rawvideo " + quote(viaFfmpeg),
                              dir.file("err"), &log),
                          0)
                    << log;
                const std::string apply = quote(cli()) + " apply " + lower(effectName(*effect)) + " " + quote(input) +
                                          " " + quote(viaCli) + " --size " + wh + " --pix bgra --level 4 -q" +
                                          r.cliOptions;
                std::vector<std::uint8_t> theirs;
                // In one run dspfx would number the frames 0, 1, 2, whereas the plugin's indexes
                // here are 0, 40000 and 80000. One run per frame lets --index name the right one,
                // and the single frames are joined.
                if (drawsEachFrame) {
                    // ffmpeg's times are milliseconds, a frame's index their
                    // thousandths: frame f at 25 frames a second is index 40000 f.
                    for (int f = 0; f < kFrames; ++f) {
                        ASSERT_EQ(run(apply + " --start " + std::to_string(f) + " --frames 1 --index " +
                                          std::to_string(40000 * f),
                                      dir.file("err"), &log),
                                  0)
                            << log;
                        const std::vector<std::uint8_t> one = readFile(viaCli);
                        theirs.insert(theirs.end(), one.begin(), one.end());
                    }
                } else {
                    ASSERT_EQ(run(apply, dir.file("err"), &log), 0) << log;
                    theirs = readFile(viaCli);
                }
                const std::vector<std::uint8_t> ours = readFile(viaFfmpeg), inputs = readFile(input);
                ASSERT_EQ(ours.size(), frame * kFrames);
                // The mask is measured on the first input frame, and for a filter the second
                // picture is only there to fill the argument. takeUntouchedFromInput then applies
                // it to all three frames, with each taking the bytes of its own input.
                const std::vector<std::uint8_t> first(inputs.begin(), inputs.begin() + frame);
                takeUntouchedFromInput(
                    &theirs, untouchedBytes(*effect, size.width, size.height, r.settings, first, first), inputs);
                EXPECT_EQ(firstDifferentFrame(ours, theirs, frame), -1);
                changed = changed || ours != inputs;
            }
            EXPECT_TRUE(changed) << pluginName(*effect) << " " << wh << " left every frame as it was";
        }
    }
}

class HostTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 37;
    static constexpr int kHeight = 21;

    // A skip or a failed assertion in here also keeps the test's body from running, so the tests
    // can count on the picture files and the profile.
    void SetUp() override
    {
        if (!hostsCanLoadPlugins())
            GTEST_SKIP() << "sanitized plugins do not load into the hosts";
        // ffmpeg makes the pictures.
        if (!haveProgram("ffmpeg") || !fs::exists(cli()))
            GTEST_SKIP() << "ffmpeg or dspfx is not there";
        // Two different pictures, as PNG for melt and dspfx and as raw frames.
        std::string log;
        // One ffmpeg run writes both files from the same source frame, so the PNG that melt reads
        // and the raw frame that dspfx reads hold the same picture.
        for (const auto& [name, source] : {std::pair<std::string, std::string>{"a", "testsrc2"}, {"b", "testsrc"}}) {
            ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + source +
                              "=size=" + frameSize(kWidth, kHeight) + ":rate=25,format=bgra -frames:v 1 " +
                              quote(m_dir.file(name + ".png")) + " -frames:v 1 -f rawvideo " +
                              quote(m_dir.file(name + ".raw")),
                          m_dir.file("err"), &log),
                      0)
                << log;
        }
        // Frame size, square pixels and an aspect equal to width by height match the pictures
        // exactly, so melt has no cause to scale them. The stream closes at the end of SetUp,
        // before a test starts melt.
        std::ofstream profile(m_dir.file("profile"));
        profile << "description=square pixels\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << kWidth
                << "\nheight=" << kHeight << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                << "display_aspect_num=" << kWidth << "\ndisplay_aspect_den=" << kHeight << "\ncolorspace=709\n";
    }

    // melt with the installed plugins, writing BGRA frames to a file;
    // realTime below 0 renders on that many worker threads.
    //
    // MLT's avformat consumer starts its writer thread before it marks itself
    // running; when that thread gets the processor first it sees "not
    // running", closes the file empty and melt exits 0. It happens only on a
    // busy machine, so a run that wrote nothing at all is tried again.
    std::vector<std::uint8_t> melt(const std::string& arguments, int realTime = 0)
    {
        const std::string out = m_dir.file("melt.raw");
        for (int attempt = 1;; ++attempt) {
            // Without this, the frames of an earlier call would pass for the output of a run that
            // wrote nothing.
            fs::remove(out);
            std::string log;
            // melt now and then ends without a frame, or (on a loaded machine)
            // never ends; such a run is made again, a few times at most.
            const int status =
                run("FREI0R_PATH=" + quote(installedPlugins()) + " timeout -k 10 " + std::to_string(kMeltSeconds) +
                        " melt -silent -profile " + quote(m_dir.file("profile")) + " " + arguments + " -consumer " +
                        quote("avformat:" + out) + " f=rawvideo pix_fmt=bgra real_time=" + std::to_string(realTime),
                    m_dir.file("err"), &log);
            // timeout exits with 124 when the limit is reached, and 137, which is 128 + 9, stands
            // for an end by the kill signal it sends ten seconds later. What such a run wrote may
            // stop in mid-frame and is dropped.
            const bool hung = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
            std::vector<std::uint8_t> frames = hung ? std::vector<std::uint8_t>() : readFile(out);
            // Returns at once on an ordinary error or once there are frames; only a hung or empty
            // run goes round again. On the last attempt an empty result with status 0 is returned
            // as it is, and the caller's size check reports it.
            if ((status != 0 && !hung) || !frames.empty() || attempt == kMeltAttempts) {
                EXPECT_EQ(status, 0) << (hung ? "melt did not end within " + std::to_string(kMeltSeconds) + " s\n"
                                              : std::string())
                                     << log;
                return frames;
            }
            std::fprintf(stderr, "melt %s (attempt %d of %d); running it again\n",
                         hung ? "did not end" : "wrote no frame", attempt, kMeltAttempts);
        }
    }
    // Each hung attempt can take the 120 seconds plus 10 until the kill, so four of them last
    // about 520 seconds.
    static constexpr int kMeltAttempts = 4;
    static constexpr int kMeltSeconds = 120;

    // dspfx with the command and its inputs, the output file, then the options.
    std::vector<std::uint8_t> dspfx(const std::string& command, const std::string& options)
    {
        const std::string out = m_dir.file("cli.raw");
        fs::remove(out);
        std::string log;
        // EXPECT and not ASSERT, because a function that returns a value cannot use the latter.
        // After a failure the caller gets whatever was written, often nothing, and its size check
        // stops it.
        EXPECT_EQ(
            run(quote(cli()) + " " + command + " " + quote(out) + " --level 4 -q " + options, m_dir.file("err"), &log),
            0)
            << log;
        return readFile(out);
    }

    // Already quoted for a command line. To open the file from C++ use m_dir.file, since the
    // quotes would become part of the name.
    std::string file(const std::string& name) const { return quote(m_dir.file(name)); }
    static std::size_t frameBytes() { return static_cast<std::size_t>(kWidth) * kHeight * 4; }

    TempDir m_dir;
};

TEST_F(HostTest, MeltReadsThePicturesUnchanged)
{
    if (!haveProgram("melt"))
        GTEST_SKIP() << "melt is not installed";
    // melt's out is inclusive, so out=1 gives frames 0 and 1. No plugin takes part: this shows
    // that reading the PNG and writing BGRA keeps the bytes, which the other melt comparisons take
    // for granted.
    const std::vector<std::uint8_t> frames = melt(file("a.png") + " out=1");
    ASSERT_EQ(frames.size(), 2 * frameBytes());
    const std::vector<std::uint8_t> a = readFile(m_dir.file("a.raw"));
    EXPECT_EQ(std::memcmp(frames.data(), a.data(), frameBytes()), 0);
}

TEST_F(HostTest, MeltTransitionsRenderWhatDspfxTransitionRenders)
{
    if (!haveProgram("melt"))
        GTEST_SKIP() << "melt is not installed";
    constexpr int kFrames = 5; // frame i at progress i / 4, the middle one at 0.5
    const std::size_t frame = frameBytes();
    const std::vector<std::uint8_t> a = readFile(m_dir.file("a.raw")), b = readFile(m_dir.file("b.raw"));
    for (const DspEffectDesc* effect : realEffects(true)) {
        SCOPED_TRACE(pluginName(*effect));
        const std::string name = lower(effectName(*effect));
        const std::vector<std::uint8_t> expected =
            dspfx("transition " + name + " " + file("a.png") + " " + file("b.png"),
                  "--frames " + std::to_string(kFrames) + " --threads 1");
        ASSERT_EQ(expected.size(), kFrames * frame);
        // The frame at progress 0.5 must differ from both inputs; otherwise a transition that
        // merely passed one picture through would satisfy the comparisons below.
        const std::vector<std::uint8_t> middle(expected.begin() + 2 * frame, expected.begin() + 3 * frame);
        EXPECT_NE(middle, a);
        EXPECT_NE(middle, b);

        // Percentage animated by MLT's keyframes over the transition.
        const std::string clips = file("a.png") + " out=9 -track " + file("b.png") + " out=9 -transition frei0r." +
                                  pluginName(*effect) + " a_track=0 b_track=1 WorkerThreads=0 ";
        // The keyframes put Percentage at 0 on the first frame and at 1 on the last, which -1
        // stands for. in=0 out=4 covers five frames, giving 0, 0.25, 0.5, 0.75 and 1. The clips
        // run on to frame 9, so only the first five are compared.
        const std::vector<std::uint8_t> keyed = melt(clips + "in=0 out=4 " + quote("Percentage=0=0;-1=1"));
        ASSERT_GE(keyed.size(), kFrames * frame);
        EXPECT_EQ(firstDifferentFrame(std::vector<std::uint8_t>(keyed.begin(), keyed.begin() + kFrames * frame),
                                      expected, frame),
                  -1)
            << "with Percentage keyframes";

        // Only the time since the transition's start, over a Duration of
        // four frames at 25 frames a second, later in the timeline.
        const double duration = 4.0 / 25.0 / frei0r::kMaxDurationSeconds;
        // The parameter is a fraction of kMaxDurationSeconds, so the 0.16 seconds of four frames
        // are divided by it. Seventeen digits keep the double exact in the text.
        char setting[64];
        std::snprintf(setting, sizeof(setting), "Duration=%.17g", duration);
        // Frames 3 to 7 carry the transition, so frame 3 is at progress 0 and frame 7 at 4/4. The
        // three frames before it are skipped in the comparison; time counted from the start of the
        // timeline would be three frames off.
        const std::vector<std::uint8_t> timed = melt(clips + "in=3 out=7 " + setting);
        ASSERT_GE(timed.size(), (3 + kFrames) * frame);
        EXPECT_EQ(firstDifferentFrame(
                      std::vector<std::uint8_t>(timed.begin() + 3 * frame, timed.begin() + (3 + kFrames) * frame),
                      expected, frame),
                  -1)
            << "with the progress from the time";
    }
}

TEST_F(HostTest, MeltFiltersRenderWhatDspfxApplyRenders)
{
    if (!haveProgram("melt"))
        GTEST_SKIP() << "melt is not installed";
    const std::size_t frame = frameBytes();
    const std::vector<std::uint8_t> a = readFile(m_dir.file("a.raw"));
    for (const DspEffectDesc* effect : realEffects(false)) {
        SCOPED_TRACE(pluginName(*effect));
        std::vector<std::uint8_t> expected = dspfx("apply " + lower(effectName(*effect)) + " " + file("a.raw"),
                                                   "--size " + frameSize(kWidth, kHeight) + " --pix bgra --threads 1");
        ASSERT_EQ(expected.size(), frame);
        // dspfx leaves zeros where the effect writes nothing and the plugin leaves the input's
        // bytes, so the expected frame is brought to the plugin's form first. The empty list means
        // default settings.
        takeUntouchedFromInput(&expected, untouchedBytes(*effect, kWidth, kHeight, {}, a, a), a);
        const std::vector<std::uint8_t> frames =
            melt(file("a.png") + " out=0 -filter frei0r." + pluginName(*effect) + " WorkerThreads=0");
        ASSERT_EQ(frames.size(), frame);
        EXPECT_EQ(frames, expected);
    }
}

TEST_F(HostTest, MeltInstancesScatterAlike)
{
    if (!haveProgram("melt"))
        GTEST_SKIP() << "melt is not installed";
    // MLT's parallel rendering keeps an instance per worker thread; Shear's
    // scatter table, drawn at Prepare, is the same in every one of them and
    // in every instance on one thread.
    const DspEffectDesc& shear = effect("Shear");
    if (!renders(shear))
        GTEST_SKIP() << "Shear is not written yet";
    const std::string arguments = file("a.png") + " out=23 -filter frei0r." + pluginName(shear);
    // -4 has melt render on four worker threads; the first call stays with a real_time of 0.
    const std::vector<std::uint8_t> serial = melt(arguments), parallel = melt(arguments, -4);
    ASSERT_EQ(serial.size(), 24 * frameBytes());
    EXPECT_EQ(parallel, serial);
    const std::vector<std::uint8_t> first(serial.begin(), serial.begin() + frameBytes());
    // The clip is a still picture and Shear's pattern does not change with the frame, so all 24
    // frames have to equal the first.
    for (int f = 1; f < 24; ++f)
        EXPECT_EQ(std::memcmp(parallel.data() + f * frameBytes(), first.data(), frameBytes()), 0) << "frame " << f;

    // Two instances on one thread: the second scatters as the first does.
    const std::vector<std::uint8_t> once =
        dspfx("apply shear " + file("a.raw"), "--size " + frameSize(kWidth, kHeight) + " --pix bgra");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next dspfx run reads it.
    std::ofstream(m_dir.file("once.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(once.data()), static_cast<std::streamsize>(once.size()));
    const std::vector<std::uint8_t> twice =
        dspfx("apply shear " + file("once.raw"), "--size " + frameSize(kWidth, kHeight) + " --pix bgra");
    // Two filters in a row match dspfx applied to its own output only if both instances drew the
    // same pattern.
    EXPECT_EQ(
        melt(file("a.png") + " out=0 -filter frei0r." + pluginName(shear) + " -filter frei0r." + pluginName(shear)),
        twice);
}

TEST_F(HostTest, MeltSliceThreadingIsSafe)
{
    if (!haveProgram("melt"))
        GTEST_SKIP() << "melt is not installed";
    // MLT's slice threading hands each thread a band of the frame as a frame
    // of its own, all through one instance: a per-pixel effect gives the
    // same picture, a geometric one at least renders without harm.
    for (const char* name : {"Solarize", "FishEye"}) {
        const DspEffectDesc& desc = effect(name);
        if (!renders(desc))
            continue;
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> frames =
            melt(file("a.png") + " out=3 -filter frei0r." + pluginName(desc) + " threads=3");
        // The full size is required of both effects. Only Solarize is compared by content, because
        // FishEye bends each band as if it were a whole picture and its result depends on how the
        // frame was cut.
        ASSERT_EQ(frames.size(), 4 * frameBytes());
        if (std::string(name) == "Solarize") {
            const std::vector<std::uint8_t> expected =
                dspfx("apply solarize " + file("a.raw"), "--size " + frameSize(kWidth, kHeight) + " --pix bgra");
            for (int f = 0; f < 4; ++f)
                EXPECT_EQ(std::memcmp(frames.data() + f * frameBytes(), expected.data(), frameBytes()), 0) << f;
        }
    }
}

// What melt and GStreamer show of a plugin: the effect's description and
// what each parameter does.
TEST_F(HostTest, HostsShowTheTexts)
{
    const DspEffectDesc& fishEye = effect("FishEye");
    const std::string description = host::effectDescription(fishEye);
    // Parameter 0 of FishEye; its description is looked for in the text the hosts print.
    const std::string degree = host::paramDescription(fishEye, 0);
    std::string log;
    bool ran = false;
    if (haveProgram("melt")) {
        ASSERT_EQ(run("FREI0R_PATH=" + quote(installedPlugins()) + " melt -query filter=frei0r.dspfx_fisheye > " +
                          file("melt.txt"),
                      m_dir.file("err"), &log),
                  0)
            << log;
        const std::string shown = readText(m_dir.file("melt.txt"));
        EXPECT_NE(shown.find("description: \"" + description + "\""), std::string::npos) << shown;
        EXPECT_NE(shown.find(degree), std::string::npos) << shown;
        ran = true;
    }
    // A registry file in the test's own directory makes GStreamer scan the installed plugins
    // afresh and leaves the user's registry alone.
    const std::string environment =
        "FREI0R_PATH=" + quote(installedPlugins()) + " GST_REGISTRY=" + file("registry.bin") + " ";
    // A failing gst-inspect is read as "the frei0r elements are not installed" and passed over,
    // whereas melt, once found, has to succeed.
    if (haveProgram("gst-inspect-1.0") &&
        run(environment + "gst-inspect-1.0 frei0r-filter-dspfx-fisheye > " + file("gst.txt"), m_dir.file("err"),
            &log) == 0) {
        const std::string shown = readText(m_dir.file("gst.txt"));
        // The run of spaces is gst-inspect's own column padding and has to match its output
        // exactly.
        EXPECT_NE(shown.find("Description              " + description), std::string::npos) << shown;
        EXPECT_NE(shown.find(degree), std::string::npos) << shown;
        ran = true;
    }
    if (!ran)
        GTEST_SKIP() << "neither melt nor GStreamer's frei0r elements are installed";
}

// GStreamer's frei0r elements, where the plugin is installed: one filter and
// one transition.
TEST_F(HostTest, GstreamerElementsRenderWhatDspfxRenders)
{
    const std::string environment =
        "FREI0R_PATH=" + quote(installedPlugins()) + " GST_REGISTRY=" + file("registry.bin") + " ";
    std::string log;
    if (!haveProgram("gst-launch-1.0") ||
        run(environment + "gst-inspect-1.0 frei0r >/dev/null", m_dir.file("err"), &log) != 0)
        GTEST_SKIP() << "GStreamer's frei0r elements are not installed";
    // A raw file has no header, so the size, pixel format and rate are stated for the parser; they
    // repeat what SetUp had ffmpeg write.
    const std::string parse = " ! rawvideoparse width=" + std::to_string(kWidth) +
                              " height=" + std::to_string(kHeight) + " format=bgra framerate=25/1";
    const std::string out = m_dir.file("gst.raw");
    const std::vector<std::uint8_t> a = readFile(m_dir.file("a.raw"));

    const DspEffectDesc& filter = effect("Kaleidoscope");
    if (renders(filter)) {
        // Angle at 0.7 of -360 to 360.
        ASSERT_EQ(
            run(environment + "gst-launch-1.0 -q filesrc location=" + file("a.raw") + parse +
                    " ! frei0r-filter-dspfx-kaleidoscope workerthreads=0 angle=0.7 ! filesink location=" + quote(out),
                m_dir.file("err"), &log),
            0)
            << log;
        // 0.7 on the frei0r scale is -360 + 0.7 * 720 = 144 degrees, the value given to dspfx in
        // catalogue units.
        EXPECT_EQ(readFile(out),
                  dspfx("apply kaleidoscope " + file("a.raw"),
                        "--size " + frameSize(kWidth, kHeight) + " --pix bgra --threads 1 -p angle=144"));
    }
    const DspEffectDesc& transition = effect("RotateCW");
    if (renders(transition)) {
        // sink_0 receives picture a and sink_1 picture b, the order in which dspfx is given them;
        // swapped, the transition would run from b to a.
        ASSERT_EQ(run(environment +
                          "gst-launch-1.0 -q frei0r-mixer-dspfx-rotatecw name=mix percentage=0.5 "
                          "workerthreads=0 ! filesink location=" +
                          quote(out) + " filesrc location=" + file("a.raw") + parse +
                          " ! mix.sink_0 filesrc location=" + file("b.raw") + parse + " ! mix.sink_1",
                      m_dir.file("err"), &log),
                  0)
            << log;
        // Three frames stand at progress 0, 0.5 and 1, so the middle one, cut out below, is the
        // counterpart of percentage=0.5.
        const std::vector<std::uint8_t> frames =
            dspfx("transition rotatecw " + file("a.png") + " " + file("b.png"), "--frames 3 --threads 1");
        ASSERT_EQ(frames.size(), 3 * frameBytes());
        EXPECT_EQ(readFile(out),
                  std::vector<std::uint8_t>(frames.begin() + frameBytes(), frames.begin() + 2 * frameBytes()));
    }
}

} // namespace
} // namespace dspfx::test

#endif
