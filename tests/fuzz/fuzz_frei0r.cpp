// libFuzzer target over the frei0r plugins: one fuzz input picks a plugin
// (each is loaded as a host loads it) and drives it through a sequence of
// its f0r_ calls as a host might send them: the plugin and parameter
// information (also for indexes it does not have), instances of any size
// (zero and oversized ones included), parameter values of every type the
// plugin declares (fractions, the ends, values outside [0, 1], infinities
// and not-a-number, colours alike), frames with any time, inputs that are
// the output buffer, missing inputs or outputs, and a second instance made
// while the first lives.
//
// Every frame buffer is fenced (guard bytes, poisoned under
// AddressSanitizer); the checks abort: a write outside a buffer, an input
// frame changed (inputs are read-only for a plugin), a parameter read back
// outside [0, 1], and a frame rendered twice alike giving other bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "host/host.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/fenced_frame.h"

namespace {

using namespace dspfx;
using fuzz::besideExecutable;
using fuzz::Input;

// One plugin's entry points, bound from its library. The library handle is not kept, and nothing
// here unloads it, so the pointers hold for the whole run and the struct can be copied freely.
struct Plugin {
    std::string name;
    // Exempts the plugin from the step that renders one frame twice and compares the bytes.
    bool randomPerFrame = false; // draws new random numbers for every frame
    int (*init)();
    void (*deinit)();
    void (*pluginInfo)(f0r_plugin_info_t*);
    void (*paramInfo)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned int, unsigned int);
    void (*destruct)(f0r_instance_t);
    void (*setParam)(f0r_instance_t, f0r_param_t, int);
    void (*getParam)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*);
    void (*update2)(f0r_instance_t, double, const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                    std::uint32_t*);
};

// F is deduced from the field that slot points at, so the cast follows the field's declaration.
// Nothing checks that the symbol really has that signature; a field must match frei0r.h by hand.
template <class F>
void bind(platform::ModuleHandle library, const char* symbol, F* slot, const std::string& plugin)
{
    *slot = reinterpret_cast<F>(platform::findSymbol(library, symbol));
    if (!*slot) {
        std::fprintf(stderr, "%s lacks %s\n", plugin.c_str(), symbol);
        std::abort();
    }
}

// Every plugin of the build, by the effects of the module beside this program.
std::vector<Plugin> loadPlugins()
{
    // The module stays loaded: libFuzzer keeps the coverage counters of
    // every library it saw loaded.
    std::string error;
    // release() gives up ownership, so no destructor unloads the module at exit.
    static host::Module* module = host::Module::load(besideExecutable("dspfx.so"), &error).release();
    if (!module) {
        std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
        std::abort();
    }
    std::vector<Plugin> plugins;
    for (int e = 0; e < module->effectCount(); ++e) {
        const DspEffectDesc& effect = module->effect(e);
        // The file name comes from the display name with A to Z lowered and other characters kept:
        // a display name of Wind leads to frei0r/dspfx_wind.so.
        std::string name = host::displayName(effect.pszNameId);
        for (char& c : name)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const std::string path = besideExecutable("frei0r/dspfx_" + name + ".so");
        platform::ModuleHandle library = platform::loadLibrary(platform::toPath(path));
        // A library that fails to load ends the run instead of being skipped, because a shorter
        // list would make the same input byte pick another plugin.
        if (!library) {
            std::fprintf(stderr, "cannot load %s\n", path.c_str());
            std::abort();
        }
        Plugin plugin{};
        plugin.name = name;
        // Compared after the lowering above, so these names must be in lower case. An effect
        // renamed without changing this line loses its exemption.
        plugin.randomPerFrame = name == "wind" || name == "pencilsketch";
        bind(library, "f0r_init", &plugin.init, path);
        bind(library, "f0r_deinit", &plugin.deinit, path);
        bind(library, "f0r_get_plugin_info", &plugin.pluginInfo, path);
        bind(library, "f0r_get_param_info", &plugin.paramInfo, path);
        bind(library, "f0r_construct", &plugin.construct, path);
        bind(library, "f0r_destruct", &plugin.destruct, path);
        bind(library, "f0r_set_param_value", &plugin.setParam, path);
        bind(library, "f0r_get_param_value", &plugin.getParam, path);
        bind(library, "f0r_update", &plugin.update, path);
        bind(library, "f0r_update2", &plugin.update2, path);
        plugins.push_back(plugin);
    }
    return plugins;
}

const std::vector<Plugin>& plugins()
{
    // Built on the first call and never deleted, so no destructor of the list runs at exit.
    static const std::vector<Plugin>* all = new std::vector<Plugin>(loadPlugins()); // loaded for the whole run
    return *all;
}

// round is the history of steps so far, which lets a report show how the failing state was
// reached.
[[noreturn]] void fail(const char* what, const std::string& round)
{
    fuzz::failCase("fuzz_frei0r", what, "round: " + round);
}

// A frame side as hosts pass them: small, medium, long, or one the plugin
// must refuse.
unsigned readSide(Input& in)
{
    // Half of the kinds give 1 to 48, a quarter 1 to 256, one in eight 1 to 2048, and one in eight
    // a wild value. For example, kind 6 followed by 5000 gives 1 + 5000 % 2048 = 905.
    const std::uint8_t kind = in.u8();
    switch (kind % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
        return 1 + in.u8() % 48;
    case 4:
    case 5:
        return 1 + in.u16() % 256;
    case 6:
        return 1 + in.u16() % 2048;
    default: {
        // 16385 is one past the largest side that construct accepts. The last two turn negative
        // when taken as a signed int, and 0x80000000 times 4 wraps to 0 in 32 bits.
        static const unsigned wild[] = {0, 16385, 0x80000000u, 0xFFFFFFFFu};
        return wild[in.u8() % 4];
    }
    }
}

// A frei0r double: a fraction, an end, or any number at all.
double readDouble(Input& in)
{
    // Cases 4 and 5 both fall to the default, so a third of the selector values take a raw double.
    switch (in.u8() % 6) {
    case 0:
        return in.u8() / 255.0;
    case 1:
        return in.u16() / 65535.0;
    case 2:
        return in.u8() % 2;
    case 3: {
        // The last two values lie just either side of 0.5, where a frei0r bool changes over. The
        // modulus below must equal the number of entries.
        static const double special[] = {-1.0,
                                         2.0,
                                         0.5,
                                         -0.0,
                                         1e300,
                                         -1e300,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::denorm_min(),
                                         0.4999999999,
                                         0.5000000001};
        return special[in.u8() % 12];
    }
    default:
        return in.f64();
    }
}

// An odd first byte goes through readDouble, so colours meet the same fractions and ends as plain
// parameters.
float readFloat(Input& in) { return in.u8() % 2 ? static_cast<float>(readDouble(in)) : in.f32(); }

// One instance's frames: width x height pixels, fenced.
struct Frames {
    // Size of each of the three buffers. The cast comes before the multiplication so that the
    // product is not formed in 32 bits.
    std::size_t bytes;
    test::FencedFrame in1, in2, out;
    // The inputs as first filled; check() compares against these after plugin calls.
    std::vector<std::uint8_t> in1Copy, in2Copy;

    Frames(unsigned width, unsigned height, Input& in)
        : bytes(static_cast<std::size_t>(width) * height * 4),
          in1(width, height, nullptr, 0, {}, 0),
          in2(width, height, nullptr, 0, {}, 0),
          out(width, height, nullptr, 0, {}, 0)
    {
        // Pixels: bytes of the input repeated, or a hash of a seed.
        const std::uint8_t mode = in.u8();
        const std::uint32_t seed = in.u32();
        // A mode divisible by 64 asks for no bytes and so selects the hash. The seed is read in
        // either case, so the bytes that follow are laid out alike.
        const std::string_view pattern = in.run(mode % 64);
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint8_t v = pattern.empty() ? static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13)
                                                   : static_cast<std::uint8_t>(pattern[i % pattern.size()]);
            in1.data()[i] = v;
            // The second input is derived from the first, with a mask that changes every 128 bytes
            // (32 pixels), so mixing up the two inputs shows. Where v is 0, byte 0 gives 0x5A and
            // byte 128 gives 0x5B.
            in2.data()[i] = static_cast<std::uint8_t>(v ^ 0x5A ^ (i >> 7));
            // The output starts with known bytes, since a step may pass it as an input before any
            // frame has been rendered.
            out.data()[i] = 0xC7;
        }
        in1Copy.assign(in1.data(), in1.data() + bytes);
        in2Copy.assign(in2.data(), in2.data() + bytes);
        in1.poison();
        in2.poison();
        out.poison();
    }

    // Run after a plugin call. The guards are opened for reading, compared, then poisoned again
    // for the next call. The output's pixels are not compared, as the plugin may change them.
    void check(const std::string& round)
    {
        for (test::FencedFrame* f : {&in1, &in2, &out}) {
            f->unpoison();
            if (!f->guardsIntact())
                fail("bytes written outside a frame buffer", round);
        }
        if (std::memcmp(in1.data(), in1Copy.data(), bytes) != 0 || std::memcmp(in2.data(), in2Copy.data(), bytes) != 0)
            fail("an input frame was written", round);
        in1.poison();
        in2.poison();
        out.poison();
    }
};

// A slot for one instance. instance and frames are set together and cleared together, so a step
// that has found instance non-null may use frames without a test.
struct Live {
    f0r_instance_t instance = nullptr;
    unsigned width = 0, height = 0;
    std::unique_ptr<Frames> frames;
};

} // namespace

// The input is consumed in a fixed order: plugin, the first instance's size and pixels, the step
// count, then the steps. Changing any read shifts the meaning of all later bytes, and with it what
// saved inputs do.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<Plugin>& all = plugins();
    Input in(data, size);
    const Plugin& plugin = all[in.u8() % all.size()];
    std::string round = plugin.name;
    static const bool print = std::getenv("DSPFX_FUZZ_PRINT") != nullptr;
    // Called before the plugin call it describes, so after a crash the last printed line names the
    // step that caused it.
    auto note = [&](const std::string& step) {
        round += "; " + step;
        if (print)
            std::fprintf(stderr, "  %s\n", step.c_str());
    };

    plugin.init();
    f0r_plugin_info_t info{};
    plugin.pluginInfo(&info);
    plugin.pluginInfo(nullptr);
    const int paramCount = info.num_params;
    // The upper bound also keeps paramCount + 3 below 256, so one input byte can reach every index
    // the steps use.
    if (paramCount < 0 || paramCount > 64 || !info.name || !info.explanation)
        fail("implausible plugin information", round);
    std::vector<int> types(static_cast<std::size_t>(paramCount));
    // Tries two indexes beyond each end: with 3 parameters k runs from -2 to 4, and -2, -1, 3 and
    // 4 must leave the struct's type alone.
    for (int k = -2; k < paramCount + 2; ++k) {
        f0r_param_info_t p{};
        // A mark that is no frei0r type; if it survives the call, the plugin did not set the type.
        p.type = -7;
        plugin.paramInfo(&p, k);
        if (k >= 0 && k < paramCount) {
            // Position and string parameters are refused too, because the set step below can only
            // pass a double or a colour.
            if (!p.name || !p.explanation ||
                (p.type != F0R_PARAM_BOOL && p.type != F0R_PARAM_DOUBLE && p.type != F0R_PARAM_COLOR))
                fail("implausible parameter information", round);
            types[static_cast<std::size_t>(k)] = p.type;
        } else if (p.type != -7) {
            fail("information for a parameter the plugin does not have", round);
        }
    }
    plugin.paramInfo(nullptr, 0);

    Live live[2];
    auto construct = [&](Live& slot) {
        const unsigned w = readSide(in), h = readSide(in);
        note("construct " + std::to_string(w) + "x" + std::to_string(h));
        // At most 262144 pixels: 2048x128 fits and 2048x129 does not. The side limits are tested
        // first, and the product is formed in std::size_t.
        const bool fits = w >= 1 && h >= 1 && w <= 16384 && h <= 16384 && std::size_t(w) * h <= (std::size_t(1) << 18);
        // Sizes outside the limits do not return here; they go on to the plugin, which has to
        // answer with null.
        if (!fits && w >= 1 && h >= 1 && w <= 16384 && h <= 16384)
            return; // a valid size too large to fuzz quickly
        slot.instance = plugin.construct(w, h);
        if (!slot.instance)
            return;
        // Valid sizes that are too large have already returned, so a size that does not fit is one
        // outside the limits here.
        if (!fits)
            fail("an instance of a size outside 1 to 16384 was made", round);
        slot.width = w;
        slot.height = h;
        slot.frames = std::make_unique<Frames>(w, h, in);
    };
    // This may leave the slot empty. The steps still run then, and some of them pass the null
    // instance on purpose.
    construct(live[0]);

    const int steps = in.u8() % 32;
    for (int s = 0; s < steps && in.remaining() > 0; ++s) {
        const std::uint8_t code = in.u8();
        // The top bit picks the slot and the low three bits the step: 0x86 is slot 1, step 6.
        Live& slot = live[(code >> 7) & 1];
        const f0r_instance_t instance = slot.instance;
        switch (code % 8) {
        case 0:
        case 1: { // a parameter value of the parameter's own type
            // Runs from -1 to paramCount + 1, so one index below and two above the valid range
            // occur. Those are sent as a double, and a null instance is not filtered out here.
            const int index = static_cast<int>(in.u8() % (paramCount + 3)) - 1;
            const int type =
                index >= 0 && index < paramCount ? types[static_cast<std::size_t>(index)] : F0R_PARAM_DOUBLE;
            if (type == F0R_PARAM_COLOR) {
                // Braces evaluate left to right, so red, green and blue take their input bytes in
                // a fixed order.
                f0r_param_color_t colour{readFloat(in), readFloat(in), readFloat(in)};
                note("set " + std::to_string(index) + " colour " + std::to_string(colour.r) + "," +
                     std::to_string(colour.g) + "," + std::to_string(colour.b));
                plugin.setParam(instance, &colour, index);
            } else {
                double value = readDouble(in);
                // std::to_string keeps six decimals, so 0.4999999999 and 0.5000000001 both appear
                // as 0.500000 in the history.
                note("set " + std::to_string(index) + " " + std::to_string(value));
                plugin.setParam(instance, &value, index);
            }
            break;
        }
        case 2: {
            const int index = static_cast<int>(in.u8() % (paramCount + 3)) - 1;
            note("get " + std::to_string(index));
            if (index < 0 || index >= paramCount) {
                // Gives the plugin a valid place to write; the value is not checked, as no
                // parameter stands behind this index.
                double value = 0.25;
                plugin.getParam(instance, &value, index);
                break;
            }
            if (!instance)
                break;
            if (types[static_cast<std::size_t>(index)] == F0R_PARAM_COLOR) {
                // Starts outside the range, so a plugin that writes nothing fails the test below.
                f0r_param_color_t colour{-1, -1, -1};
                plugin.getParam(instance, &colour, index);
                for (float c : {colour.r, colour.g, colour.b})
                    if (!(c >= 0.0f && c <= 1.0f))
                        fail("a colour read back outside [0, 1]", round);
            } else {
                double value = -1;
                plugin.getParam(instance, &value, index);
                // Written as a negated range test because not-a-number fails both comparisons and
                // is caught this way.
                if (!(value >= 0.0 && value <= 1.0))
                    fail("a parameter read back outside [0, 1]", round + " (" + std::to_string(value) + ")");
            }
            break;
        }
        case 3:
        case 4: { // a frame: inputs and output of the instance's size, the same buffer, or none
            if (!instance)
                break;
            Frames& f = *slot.frames;
            const std::uint8_t choice = in.u8();
            // Three in four are times from 0 to 10.2 in steps of 1/25; the rest can be any double.
            const double time = in.u8() % 4 ? in.u8() / 25.0 : readDouble(in);
            const std::uint32_t* buffers[] = {reinterpret_cast<const std::uint32_t*>(f.in1.data()),
                                              reinterpret_cast<const std::uint32_t*>(f.in2.data()),
                                              reinterpret_cast<const std::uint32_t*>(f.out.data()), nullptr};
            // The low two bits choose the first input: 0 and 1 the first frame, 2 the output
            // buffer, 3 null. The next two choose the second input likewise, from the second
            // frame. Choice 0x9A gives the output buffer for both, a real output, and update2.
            const std::uint32_t* a = buffers[choice % 4 == 3 ? 3 : (choice % 4 == 2 ? 2 : 0)];
            const std::uint32_t* b = buffers[(choice >> 2) % 4 == 0 ? 1 : (choice >> 2) % 4];
            // Null when bits 4 to 6 are all zero, one choice in eight.
            std::uint32_t* out = (choice >> 4) % 8 == 0 ? nullptr : reinterpret_cast<std::uint32_t*>(f.out.data());
            const bool two = (choice >> 7) != 0;
            note(std::string(two ? "update2" : "update") + " time " + std::to_string(time) + " buffers " +
                 std::to_string(choice));
            if (two)
                plugin.update2(instance, time, a, b, nullptr, out);
            else
                plugin.update(instance, time, a, out);
            f.check(round);
            break;
        }
        case 5: // the same frame twice gives the same bytes
            if (instance && !plugin.randomPerFrame) {
                // The inputs are always the two separate frames here: with the output buffer as an
                // input, the second render would start from other pixels.
                Frames& f = *slot.frames;
                const double time = in.u8() / 25.0;
                const auto* a = reinterpret_cast<const std::uint32_t*>(f.in1.data());
                const auto* b = reinterpret_cast<const std::uint32_t*>(f.in2.data());
                auto* out = reinterpret_cast<std::uint32_t*>(f.out.data());
                note("twice time " + std::to_string(time));
                plugin.update2(instance, time, a, b, nullptr, out);
                f.out.unpoison();
                const std::vector<std::uint8_t> first(f.out.data(), f.out.data() + f.bytes);
                // Other contents before the second render, so that pixels the plugin leaves
                // unwritten make the two results differ.
                std::memset(f.out.data(), 0x3C, f.bytes);
                f.out.poison();
                plugin.update2(instance, time, a, b, nullptr, out);
                f.out.unpoison();
                if (std::memcmp(first.data(), f.out.data(), f.bytes) != 0)
                    fail("the same frame rendered twice gave other bytes", round);
                f.check(round);
            }
            break;
        case 6:
            if (instance) {
                note("destruct");
                plugin.destruct(instance);
                slot.instance = nullptr;
                // Checked after destruct, so writes made while the instance goes away are caught
                // as well. The buffers are freed only afterwards.
                slot.frames->check(round);
                slot.frames.reset();
            } else {
                construct(slot);
            }
            break;
        default:
            note("init again");
            // Repeated while instances may be alive; later steps go on using them.
            plugin.init();
            break;
        }
    }
    // Instances still alive are destroyed so that none carries over into the next input. Their
    // frames are freed when live goes out of scope.
    for (Live& slot : live) {
        if (!slot.instance)
            continue;
        plugin.destruct(slot.instance);
        slot.frames->check(round);
    }
    // A null instance has to be accepted here; a crash would end the run.
    plugin.destruct(nullptr);
    return 0;
}
