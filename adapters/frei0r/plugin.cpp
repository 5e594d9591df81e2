// One frei0r plugin: the effect named when the plugin is built, with the
// module's code linked in and driven through the reference host library.
// Frames are BGRA, the module's ARGB layout, so they pass through as they
// are. Only the f0r_ functions leave the plugin.

// The frei0r header declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "adapters/frei0r/params.h"
#include "host/alpha.h"
#include "host/frame_bands.h"
#include "host/frames.h"
#include "host/host.h"
#include "host/processing_level.h"
#include "platform/platform.h"

// The module's entry points, linked into this plugin.
extern "C" DspHResult ORX_DSP_InitModule(const DspModuleDesc** descriptor);
extern "C" DspHResult ORX_DSP_DeInitModule();
// The texts table linked into the plugin (texts/english.txt).
extern "C" const char* DSPFX_TextTable(std::size_t* size);

namespace dspfx::frei0r {

// The effect this plugin carries, by display name (plugin_effect.cpp).
const char* pluginEffect();

namespace {

// The one thing the plugin holds for the process: the opened module and the
// frei0r description of its effect, made on first use (hosts ask for the
// plugin information before f0r_init) and never changed after.
struct Catalogue {
    std::unique_ptr<host::Module> module;
    const DspEffectDesc* effect = nullptr;
    std::vector<PluginParam> params;
    std::string name;
    std::string author;
    std::string explanation;
    int progress = -1; // the catalogue parameter a transition's progress runs through
    bool leavesOutputBytes = false;
    bool writesSecondInput = false;
    bool restoresAlpha = false; // the effect's alpha carries no picture: the input's goes back
};

Catalogue makeCatalogue()
{
    Catalogue catalogue;
    try {
        catalogue.name = std::string("dspfx ") + pluginEffect();
        catalogue.explanation = catalogue.name + ": its effect is missing from the module";
        std::string error;
        // The plugin carries the module's texts inside it: no resource
        // library lies beside a plugin in the hosts' plugin folder.
        host::setFallbackTexts(DSPFX_TextTable);
        catalogue.module = host::Module::open(ORX_DSP_InitModule, ORX_DSP_DeInitModule, &error);
        if (!catalogue.module) {
            catalogue.explanation = catalogue.name + ": " + error;
            return catalogue;
        }
        const DspEffectDesc* effect = catalogue.module->findEffect(pluginEffect());
        if (!effect)
            return catalogue;
        catalogue.params = pluginParams(*effect);
        catalogue.name = "dspfx " + host::displayName(effect->pszNameId);
        catalogue.author = host::effectAuthor(*effect);
        const bool transition = effect->nInputCount >= 2;
        const std::string description = host::effectDescription(*effect);
        catalogue.explanation =
            description.empty()
                ? host::displayName(effect->pszNameId) +
                      (transition ? ", a transition from the first input to the second" : ", a video filter") +
                      " of the dspfx effect module"
                : description;
        if (transition)
            catalogue.progress = host::progressParam(*effect);
        // Effects that leave some output bytes as they find them (the alpha
        // bytes) get an output that starts as the first input, as in a host
        // that hands the module an output holding the input. An effect that
        // writes into its second input gets a copy, the host's being read-only.
        catalogue.leavesOutputBytes = host::outputStartsAsInput(*effect);
        const host::EffectFacts* facts = host::effectFacts(*effect);
        catalogue.writesSecondInput = facts && facts->writesInputB;
        catalogue.restoresAlpha = host::alphaBehaviour(*effect).rule == host::AlphaRule::Restored;
        catalogue.effect = effect;
    } catch (const std::exception&) {
        catalogue.effect = nullptr;
        catalogue.params.clear();
    }
    return catalogue;
}

const Catalogue& catalogue()
{
    static const Catalogue instance = makeCatalogue();
    return instance;
}

// One frei0r instance. Hosts may call one instance from several threads at
// once (MLT's slice threading), so every call takes the instance's lock.
struct Plugin {
    Plugin(const Catalogue& catalogue, int width, int height)
        : instance(*catalogue.module, *catalogue.effect),
          seeder(*catalogue.module),
          width(width),
          height(height)
    {
        if (catalogue.restoresAlpha && catalogue.effect->nInputCount >= 2)
            mix = std::make_unique<host::AlphaMix>();
    }

    std::mutex lock;
    host::Instance instance;
    host::ThreadSeeder seeder;
    int width;
    int height;
    std::uint32_t processors = 1;
    int threads = 1;
    // WorkerThreads as the host set it, read back as set: with one
    // processor every value gives one thread.
    double threadsSetting = 1.0;
    std::uint32_t seed = 0;
    double duration = 0.0; // seconds; 0 takes the progress from Percentage
    bool prepared = false;
    int preparedThreads = 0;
    std::uint32_t preparedSeed = 0;
    // Copies of the inputs, made only where the module would otherwise
    // write a host's input (RotateCW's incoming frame) or read an input that
    // is also the output; kept from frame to frame.
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    // The incoming frame as it was, where its copy goes to the module and
    // the output overwrites the host's (its alpha is mixed back in).
    std::vector<std::uint32_t> originalB;
    // A restoring transition's alpha of every pair at the frame's progress.
    std::unique_ptr<host::AlphaMix> mix;
    bool reported = false;
};

// The seeding rule of every dspfx render: the calling thread's generator
// starts Prepare from the seed, so what an effect draws there (Shear's
// scatter table) is the same for every instance on every host thread.
DspHResult prepareInstance(Plugin& plugin)
{
    host::Instance& instance = plugin.instance;
    instance.setThreads(plugin.threads);
    instance.setSeed(plugin.seed);
    plugin.seeder.seed(plugin.seed);
    const DspHResult result = instance.prepare();
    plugin.prepared = result == kDspOk;
    plugin.preparedThreads = plugin.threads;
    plugin.preparedSeed = plugin.seed;
    return result;
}

// A frame's index for the seeding rule: the host's time in thousandths of
// its unit, rounded (ffmpeg passes milliseconds, MLT and GStreamer seconds),
// so each frame draws from the seed and its place in time alone, however
// the host splits the work over instances and threads, and after seeking.
std::uint64_t frameIndex(double time)
{
    const double thousandths = std::round(time * 1000.0);
    if (!std::isfinite(thousandths) || std::fabs(thousandths) > 9.0e18)
        return 0;
    return static_cast<std::uint64_t>(static_cast<long long>(thousandths));
}

void report(Plugin& plugin, const char* what, DspHResult result)
{
    if (plugin.reported)
        return;
    plugin.reported = true;
    std::fprintf(stderr, "%s: %s failed (0x%08X); frames pass through unchanged\n", catalogue().name.c_str(), what,
                 static_cast<unsigned>(result));
}

// Copies a width x height frame of 4-byte pixels (the two do not overlap).
void copyFrame(const std::uint32_t* source, std::uint32_t* target, int width, int height, const host::FrameBands& bands)
{
    const std::size_t row = static_cast<std::size_t>(width);
    bands.run(height, [&](int first, int end) {
        std::memcpy(target + row * static_cast<std::size_t>(first), source + row * static_cast<std::size_t>(first),
                    row * static_cast<std::size_t>(end - first) * 4);
    });
}

void render(Plugin& plugin, double time, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out)
{
    const Catalogue& cat = catalogue();
    const bool transition = cat.effect->nInputCount >= 2;
    if (!a || !out)
        return;
    const std::size_t pixels = static_cast<std::size_t>(plugin.width) * static_cast<std::size_t>(plugin.height);
    if (transition && !b) {
        // A transition called as a filter has no incoming frame to go to.
        std::memmove(out, a, pixels * 4);
        return;
    }
    if (transition && plugin.duration > 0.0 && cat.progress >= 0 && std::isfinite(time)) {
        const double progress = spanValue(time / plugin.duration, 0.0, 1.0);
        const float value = static_cast<float>(progress);
        std::uint8_t* stored = plugin.instance.paramBlock().data() + plugin.instance.paramOffset(cat.progress);
        // The stored bytes against the new value's (a float has no padding):
        // the parameter is set only when its bit pattern changes.
        if (std::memcmp(stored, &value, sizeof(value)) != 0) // NOLINT(bugprone-suspicious-memory-comparison)
            plugin.instance.setParam(cat.progress, host::ParamValue::ofFloat(value), nullptr);
    }
    if (!plugin.prepared || plugin.threads != plugin.preparedThreads || plugin.seed != plugin.preparedSeed) {
        const DspHResult result = prepareInstance(plugin);
        if (result != kDspOk) {
            report(plugin, "Prepare", result);
            std::memmove(out, a, pixels * 4);
            return;
        }
    }
    // The host's buffers go to the module as they are, except an input the
    // output overlaps (the module reads its input while it writes) and an
    // input the effect writes into. The copies and the alpha pass run in
    // row bands over the plugin's threads.
    const std::size_t bytes = pixels * 4;
    const auto overlapsOutput = [&](const std::uint32_t* input) {
        const auto in = reinterpret_cast<std::uintptr_t>(input);
        const auto o = reinterpret_cast<std::uintptr_t>(out);
        return in < o + bytes && o < in + bytes;
    };
    // The bands of the plugin's per-frame passes: its threads on the shared
    // pool of the module it carries, or the calling thread alone.
    const host::FrameBands bands(plugin.threads);
    const std::uint32_t* inputA = a;
    const std::uint32_t* inputB = transition ? b : nullptr;
    // Where the input's alpha comes back from after the render: the inputs
    // as the host gave them (a copy where the output overwrites the host's).
    const std::uint32_t* alphaB = inputB;
    try {
        if (overlapsOutput(a)) {
            plugin.a.resize(pixels);
            copyFrame(a, plugin.a.data(), plugin.width, plugin.height, bands);
            inputA = plugin.a.data();
        }
        if (transition && (cat.writesSecondInput || overlapsOutput(b))) {
            plugin.b.resize(pixels);
            copyFrame(b, plugin.b.data(), plugin.width, plugin.height, bands);
            inputB = plugin.b.data();
            alphaB = overlapsOutput(b) ? inputB : b;
            if (overlapsOutput(b) && cat.writesSecondInput && cat.restoresAlpha) {
                plugin.originalB.resize(pixels);
                copyFrame(b, plugin.originalB.data(), plugin.width, plugin.height, bands);
                alphaB = plugin.originalB.data();
            }
        }
    } catch (const std::bad_alloc&) {
        report(plugin, "copying the input", kDspOutOfMemory);
        std::memmove(out, a, bytes);
        return;
    }
    // Bytes an effect leaves alone keep the first input's, not whatever the
    // host's buffer held.
    if (cat.leavesOutputBytes && inputA != out)
        copyFrame(inputA, out, plugin.width, plugin.height, bands);
    plugin.seeder.seed(host::frameSeed(plugin.seed, frameIndex(time)));
    const DspHResult result = plugin.instance.render(inputA, inputB, out);
    if (result != kDspOk) {
        report(plugin, "rendering", result);
        if (inputA != out)
            std::memmove(out, inputA, bytes);
        return;
    }
    if (cat.restoresAlpha) {
        float progress = 0.0f;
        if (transition && cat.progress >= 0)
            std::memcpy(&progress, plugin.instance.paramBlock().data() + plugin.instance.paramOffset(cat.progress),
                        sizeof(progress));
        const auto* alphaA = reinterpret_cast<const std::uint8_t*>(inputA);
        const auto* alphaFromB = reinterpret_cast<const std::uint8_t*>(alphaB);
        auto* target = reinterpret_cast<std::uint8_t*>(out);
        if (transition && plugin.mix) {
            plugin.mix->setProgress(progress);
            bands.run(plugin.height, [&](int first, int end) {
                host::restoreAlpha(alphaA, alphaFromB, *plugin.mix, target, plugin.width, first, 1, end - first);
            });
        } else {
            bands.run(plugin.height, [&](int first, int end) {
                host::restoreAlpha(alphaA, transition ? alphaFromB : nullptr, progress, target, plugin.width, first, 1,
                                   end - first);
            });
        }
    }
}

const PluginParam* paramAt(int index)
{
    const std::vector<PluginParam>& params = catalogue().params;
    if (index < 0 || static_cast<std::size_t>(index) >= params.size())
        return nullptr;
    return &params[static_cast<std::size_t>(index)];
}

} // namespace
} // namespace dspfx::frei0r

using dspfx::frei0r::catalogue;
using dspfx::frei0r::Plugin;
using dspfx::frei0r::PluginParam;
using dspfx::frei0r::Target;

#define DSPFX_F0R extern "C" __attribute__((visibility("default")))

DSPFX_F0R int f0r_init()
{
    try {
        return catalogue().effect ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

DSPFX_F0R void f0r_deinit()
{
    // The catalogue stays until the plugin is unloaded: instances may outlive
    // a host's f0r_deinit, and a host may call f0r_init again.
}

DSPFX_F0R void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    if (!info)
        return;
    const auto& cat = catalogue();
    info->name = cat.name.c_str();
    info->author = cat.author.c_str();
    info->plugin_type = cat.effect && cat.effect->nInputCount >= 2 ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_BGRA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = DSPFX_VERSION_MAJOR;
    info->minor_version = DSPFX_VERSION_MINOR;
    info->num_params = static_cast<int>(cat.params.size());
    info->explanation = cat.explanation.c_str();
}

DSPFX_F0R void f0r_get_param_info(f0r_param_info_t* info, int index)
{
    const PluginParam* param = dspfx::frei0r::paramAt(index);
    if (!info || !param)
        return;
    info->name = param->name.c_str();
    info->type = param->type;
    info->explanation = param->explanation.c_str();
}

DSPFX_F0R f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    try {
        const auto& cat = catalogue();
        if (!cat.effect || width < 1 || height < 1 || width > static_cast<unsigned>(dspfx::host::kMaxFrameSide) ||
            height > static_cast<unsigned>(dspfx::host::kMaxFrameSide))
            return nullptr;
        auto plugin = std::make_unique<Plugin>(cat, static_cast<int>(width), static_cast<int>(height));
        if (plugin->instance.initResult() != kDspOk)
            return nullptr;
        plugin->processors = platform::processorCount();
        plugin->threads = plugin->processors > 1 ? static_cast<int>(plugin->processors) : 1;
        plugin->instance.setFrame(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        plugin->instance.setPixelFormat(kDspFormatARGB);
        plugin->instance.setLevel(dspfx::host::bestProcessingLevel());
        if (dspfx::frei0r::prepareInstance(*plugin) != kDspOk)
            return nullptr;
        return plugin.release();
    } catch (...) {
        return nullptr;
    }
}

DSPFX_F0R void f0r_destruct(f0r_instance_t instance)
{
    // The host instance runs Unprepare and Close as it goes.
    delete static_cast<Plugin*>(instance);
}

DSPFX_F0R void f0r_set_param_value(f0r_instance_t instance, f0r_param_t value, int index)
{
    const PluginParam* param = dspfx::frei0r::paramAt(index);
    if (!instance || !value || !param)
        return;
    Plugin& plugin = *static_cast<Plugin*>(instance);
    try {
        std::lock_guard<std::mutex> guard(plugin.lock);
        if (param->type == F0R_PARAM_COLOR) {
            dspfx::frei0r::setColour(plugin.instance, *param, *static_cast<const f0r_param_color_t*>(value));
            return;
        }
        const double v = *static_cast<const double*>(value);
        if (std::isnan(v))
            return;
        switch (param->target) {
        case Target::Catalogue:
            dspfx::frei0r::setValue(plugin.instance, *param, v);
            break;
        case Target::Threads:
            plugin.threads = dspfx::frei0r::threadCount(v, plugin.processors);
            plugin.threadsSetting = std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0);
            break;
        case Target::Seed:
            plugin.seed = dspfx::frei0r::seedValue(v);
            break;
        case Target::Duration:
            plugin.duration = dspfx::frei0r::durationSeconds(v);
            break;
        }
    } catch (...) {
        // Out of memory while storing a value: the old value stays.
    }
}

DSPFX_F0R void f0r_get_param_value(f0r_instance_t instance, f0r_param_t value, int index)
{
    const PluginParam* param = dspfx::frei0r::paramAt(index);
    if (!instance || !value || !param)
        return;
    Plugin& plugin = *static_cast<Plugin*>(instance);
    try {
        std::lock_guard<std::mutex> guard(plugin.lock);
        if (param->type == F0R_PARAM_COLOR) {
            *static_cast<f0r_param_color_t*>(value) = dspfx::frei0r::getColour(plugin.instance, *param);
            return;
        }
        double v = 0.0;
        switch (param->target) {
        case Target::Catalogue:
            v = dspfx::frei0r::getValue(plugin.instance, *param);
            break;
        case Target::Threads:
            v = plugin.threadsSetting;
            break;
        case Target::Seed:
            v = static_cast<double>(plugin.seed) / 4294967295.0;
            break;
        case Target::Duration:
            v = plugin.duration / dspfx::frei0r::kMaxDurationSeconds;
            break;
        }
        *static_cast<double*>(value) = v;
    } catch (...) {
        *static_cast<double*>(value) = 0.0;
    }
}

DSPFX_F0R void f0r_update(f0r_instance_t instance, double time, const std::uint32_t* inframe, std::uint32_t* outframe)
{
    if (!instance)
        return;
    Plugin& plugin = *static_cast<Plugin*>(instance);
    try {
        std::lock_guard<std::mutex> guard(plugin.lock);
        dspfx::frei0r::render(plugin, time, inframe, nullptr, outframe);
    } catch (...) {
        // Nothing escapes into the host.
    }
}

DSPFX_F0R void f0r_update2(f0r_instance_t instance, double time, const std::uint32_t* inframe1,
                           const std::uint32_t* inframe2, const std::uint32_t* inframe3, std::uint32_t* outframe)
{
    (void)inframe3;
    if (!instance)
        return;
    Plugin& plugin = *static_cast<Plugin*>(instance);
    try {
        std::lock_guard<std::mutex> guard(plugin.lock);
        dspfx::frei0r::render(plugin, time, inframe1, inframe2, outframe);
    } catch (...) {
        // Nothing escapes into the host.
    }
}
