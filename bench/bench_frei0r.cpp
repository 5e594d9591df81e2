// What a frei0r plugin costs beside the same effect driven by the host
// library: every effect's plugin (frei0r/dspfx_<name>.so, loaded with
// dlopen) and a host::Instance of the module (dspfx.so) render the same
// 1920 x 1080 frames at the same processing level and thread count, in
// alternating batches, and the medians of the batches are compared. The
// host instance also renders AYUV frames, and the host library's frame
// renderer (host::FrameRenderer, as the dspfx tool renders: the output
// starts as the input, the inputs of a transition are copied, the alpha
// rule applied) renders the ARGB frames as well. For each of the three the table
// gives the allocations of 64 KiB or more and the minor page faults per
// frame in steady state. With --against, the module and plugins of a second
// build (an earlier version) are timed in the same batches, for a before and
// after from one run.
//
//     bench_frei0r [--build DIR] [--against DIR] [--threads 1,8] [--rounds 5]
//                  [--seconds 0.1] [--effects name,name] [--width W --height H]
//                  [--opaque] [--markdown]
//
// The test frames have an alpha that varies from pixel to pixel, the hard
// case for the alpha rule; --opaque gives them alpha 255, as decoded video
// has.
//
// Pin the process (taskset) to at least as many CPUs as the largest thread
// count; the plugin's WorkerThreads is set so that it runs that many.
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/frames.h"
#include "host/host.h"
#include "host/processing_level.h"
#include "platform/platform.h"

// Allocations of at least kLargeAllocation bytes made anywhere in the process
// (the module and the plugins resolve operator new to this executable's).
namespace {
// The limit is inclusive: a request of 65536 bytes counts and one of 65535 does not. A 1920 x 1080
// frame of 4 bytes a pixel is 8294400 bytes, so a frame buffer allocated anew for each frame shows
// up as at least 1.00 in the table.
constexpr std::size_t kLargeAllocation = 64 * 1024;
// A running total for the whole process that is never reset; runBatch takes the difference around
// a batch. It is atomic because any thread may allocate, and it is initialised at compile time, so
// allocations made before main find it ready.
std::atomic<std::uint64_t> g_largeAllocations{0};

// Shared by the four operator new forms below. It throws on failure, as the plain forms must; the
// nothrow forms turn that into a null pointer.
void* allocate(std::size_t bytes)
{
    // Relaxed order is enough: the value is a plain tally and no other data is published through
    // it.
    if (bytes >= kLargeAllocation)
        g_largeAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, while operator new must return a usable pointer, so a
    // request for 0 bytes becomes one for 1.
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that left it would end the process; it is caught
    // here and reported as null.
    try {
        return allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    try {
        return allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
// The memory came from malloc in allocate, so each delete form has to hand it to free. Replacing
// only some of the forms would mix two allocators.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace dspfx;

struct Options {
    std::string build;
    // Empty means that one build is measured alone and the "before" columns are left out.
    std::string against;
    // Each entry gives one table row per effect, in the order given.
    std::vector<int> threads{1, 8};
    // Batches per subject, and so the number of figures each median is taken from.
    int rounds = 5;
    double seconds = 0.1; // per batch
    // Lower-case names as pluginName returns them; an empty list selects all effects.
    std::vector<std::string> effects;
    int width = 1920;
    int height = 1080;
    bool markdown = false;
    bool opaque = false;
};

// Splits at commas and drops empty items: "1,8" gives "1" and "8", "a,,b" gives "a" and "b", and
// an empty text gives an empty list.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // The test includes equality because a trailing comma leaves start equal to the size: for "a,"
    // start becomes 2, substr(2) is still valid and yields an empty item, which is dropped.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

// Builds a frame of width x height pixels, 4 bytes each with no row padding. The bytes depend only
// on the arguments, so repeated runs and both builds work on the same picture.
std::vector<std::uint8_t> testFrame(int width, int height, std::uint32_t seed, bool opaque)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // A smooth picture with some noise, so that effects see edges and areas.
        const std::size_t pixel = i / 4;
        const int x = static_cast<int>(pixel % static_cast<std::size_t>(width));
        const int y = static_cast<int>(pixel / static_cast<std::size_t>(width));
        // Each of the four channels has its own horizontal slope, 1 to 4, and the top four bits of
        // state add noise of 0 to 15. At x = 100, y = 10, channel 2 with noise 5 the sum is 300 +
        // 20 + 5 = 325, which wraps to 69.
        frame[i] = static_cast<std::uint8_t>((x * static_cast<int>(i % 4 + 1) + y * 2 + (state >> 28)) & 0xFF);
        // The fourth byte of a pixel is its alpha. The generator has already advanced for this
        // byte, so the colour bytes are the same with and without opaque.
        if (opaque && i % 4 == 3)
            frame[i] = 0xFF;
    }
    return frame;
}

// The plugin name of an effect: its name key's middle, in lower case
// ("IDS_DSP_Vi_BrokenGlass_Name" -> "brokenglass").
std::string pluginName(const DspEffectDesc& effect)
{
    // A null key gives an empty name instead of constructing a string from a null pointer.
    std::string key = effect.pszNameId ? effect.pszNameId : "";
    for (const char* prefix : {"IDS_DSP_Vi_", "IDS_DSP_Tr_"})
        if (key.rfind(prefix, 0) == 0)
            key = key.substr(std::strlen(prefix));
    // The suffix goes only if something is left in front of it: a key that is just "_Name" keeps
    // its text.
    if (key.size() > 5 && key.compare(key.size() - 5, 5, "_Name") == 0)
        key.resize(key.size() - 5);
    // Converts ASCII letters by hand, so the file name made from the result does not depend on the
    // locale.
    for (char& c : key)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key;
}

// One loaded plugin and one instance of it.
class Plugin {
public:
    // The order matters: the instance goes before the plugin's own shutdown, and the library is
    // closed last, because m_destruct and m_deinit point into its code. It also cleans up after an
    // open that stopped halfway, since each step is guarded by its own pointer.
    ~Plugin()
    {
        if (m_instance)
            m_destruct(m_instance);
        if (m_handle) {
            if (m_deinit)
                m_deinit();
            dlclose(m_handle);
        }
    }

    // Loads the library, resolves its entry points, initialises it, and constructs one instance
    // for the given size. On false, *error holds the reason and update must not be called;
    // whatever was acquired is left to the destructor. Meant to be called once per object.
    bool open(const std::string& path, int width, int height, int threads, std::string* error)
    {
        // RTLD_NOW resolves the functions here, so a missing one fails the load and lazy binding
        // does not fall into a timed frame. RTLD_LOCAL keeps the f0r_ names, which every plugin
        // exports alike, out of the lookups of libraries loaded later.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            *error = dlerror();
            return false;
        }
        // Looks up through this handle, so the names resolve to this plugin even while another
        // build's plugin is loaded.
        const auto symbol = [&](const char* name) { return dlsym(m_handle, name); };
        auto init = reinterpret_cast<int (*)()>(symbol("f0r_init"));
        auto info = reinterpret_cast<void (*)(f0r_plugin_info_t*)>(symbol("f0r_get_plugin_info"));
        auto paramInfo = reinterpret_cast<void (*)(f0r_param_info_t*, int)>(symbol("f0r_get_param_info"));
        auto construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(symbol("f0r_construct"));
        auto setParam = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(symbol("f0r_set_param_value"));
        m_deinit = reinterpret_cast<void (*)()>(symbol("f0r_deinit"));
        m_destruct = reinterpret_cast<void (*)(f0r_instance_t)>(symbol("f0r_destruct"));
        m_update = reinterpret_cast<decltype(m_update)>(symbol("f0r_update"));
        m_update2 = reinterpret_cast<decltype(m_update2)>(symbol("f0r_update2"));
        if (!init || !info || !paramInfo || !construct || !setParam || !m_deinit || !m_destruct || !m_update ||
            !m_update2) {
            *error = "not a frei0r plugin";
            return false;
        }
        if (!init()) {
            *error = "f0r_init failed";
            // An initialisation that failed must not be paired with a deinit, so the pointer is
            // cleared before the destructor can use it.
            m_deinit = nullptr;
            return false;
        }
        f0r_plugin_info_t plugin{};
        info(&plugin);
        // The type decides which update function runs: a two-input mixer takes its frames through
        // f0r_update2, anything else through f0r_update.
        m_mixer = plugin.plugin_type == F0R_PLUGIN_TYPE_MIXER2;
        m_instance = construct(static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!m_instance) {
            *error = "f0r_construct failed";
            return false;
        }
        // WorkerThreads spans 1 to the processors this process may run on.
        const double processors = static_cast<double>(platform::processorCount());
        // Maps the thread count to the 0..1 range of a frei0r parameter. 8 threads on 16
        // processors give 7 / 15 = 0.467, and 1 thread gives 0. With a single processor the
        // division would be by zero, so the setting is 0.
        double setting = processors > 1.0 ? (threads - 1) / (processors - 1.0) : 0.0;
        // More threads than processors would give a value above 1; it is held at 1, which asks for
        // all the processors.
        setting = std::clamp(setting, 0.0, 1.0);
        // The parameter's index differs between plugins, so it is found by name. A plugin without
        // it keeps its defaults.
        for (int k = 0; k < plugin.num_params; ++k) {
            f0r_param_info_t param{};
            paramInfo(&param, k);
            if (param.name && std::strcmp(param.name, "WorkerThreads") == 0)
                setParam(m_instance, &setting, k);
        }
        return true;
    }

    // Needs a successful open. b is read only by mixers. The frei0r call returns nothing, so a
    // frame that fails inside the plugin cannot be noticed here.
    void update(double time, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out)
    {
        if (m_mixer)
            m_update2(m_instance, time, a, b, nullptr, out);
        else
            m_update(m_instance, time, a, out);
    }

private:
    void* m_handle = nullptr;
    f0r_instance_t m_instance = nullptr;
    bool m_mixer = false;
    void (*m_deinit)() = nullptr;
    void (*m_destruct)(f0r_instance_t) = nullptr;
    void (*m_update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*) = nullptr;
    void (*m_update2)(f0r_instance_t, double, const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                      std::uint32_t*) = nullptr;
};

// One way of rendering a frame, timed in batches.
struct Subject {
    std::function<bool()> frame; // false when a frame failed
    int batch = 1;
    std::vector<double> ms; // per frame, one figure a batch
    std::uint64_t frames = 0;
    std::uint64_t allocations = 0;
    long faults = 0;
    // Once set it stays set: later batches are skipped and the cells read "n/a", so that a subject
    // that fails midway shows no partial figures.
    bool failed = false;
};

// The count covers all threads of the process since its start, so faults taken by worker threads
// are included and callers have to take differences.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs one batch and adds its figures. The counters are read outside the two clock readings, so
// reading them is not part of the time. A failing frame abandons the batch before anything is
// added, which keeps the totals and frames in step.
void runBatch(Subject& subject)
{
    if (subject.failed)
        return;
    const std::uint64_t allocations = g_largeAllocations.load();
    const long faults = minorFaults();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < subject.batch; ++i)
        if (!subject.frame()) {
            subject.failed = true;
            return;
        }
    const auto end = std::chrono::steady_clock::now();
    subject.faults += minorFaults() - faults;
    subject.allocations += g_largeAllocations.load() - allocations;
    subject.frames += static_cast<std::uint64_t>(subject.batch);
    // Dividing by the batch size makes batches of different subjects comparable: 25 frames in 100
    // ms give 4.0.
    subject.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count() / subject.batch);
}

// Warms the subject up (two frames) and sizes its batch to the seconds asked.
void calibrate(Subject& subject, double seconds)
{
    // These frames take the first-use costs, such as page faults on fresh output buffers, so that
    // neither the timing below nor the counted batches include them.
    for (int i = 0; i < 2 && !subject.failed; ++i)
        if (!subject.frame())
            subject.failed = true;
    if (subject.failed)
        return;
    const auto start = std::chrono::steady_clock::now();
    if (!subject.frame()) {
        subject.failed = true;
        return;
    }
    const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At 0.1 s a batch and 4 ms a frame this gives 25 frames. A frame slower than the whole batch
    // time still gives 1, and the floor of one microsecond prevents a division by zero and limits
    // 0.1 s to about 100000 frames.
    subject.batch = std::max(1, static_cast<int>(seconds / std::max(one, 1e-6)));
}

// Takes a copy because sorting would disturb the caller's order. For an even count it averages the
// middle two: 4, 1, 3, 2 gives 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Formats one table cell. A subject that failed or completed no batch gives "n/a", whatever value
// was passed in.
std::string figure(const Subject& subject, double value, const char* format)
{
    if (subject.failed || subject.ms.empty())
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// An average over all counted batches, unlike the times, which are medians: 3 faults in 50 frames
// print as 0.06.
std::string perFrame(const Subject& subject, double total)
{
    return figure(subject, subject.frames ? total / static_cast<double>(subject.frames) : 0.0, "%.2f");
}

// Fills *options, which already holds the defaults. Returns false after printing the usage text
// for an unknown argument.
bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. It must therefore be called exactly once per option that has a value. A missing
        // value ends the process with status 2, the status main returns for bad options.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--build")
            options->build = value();
        else if (arg == "--against")
            options->against = value();
        else if (arg == "--threads") {
            // The list given replaces the default 1,8 and does not add to it. Text that is not a
            // number reads as 0 and becomes 1.
            options->threads.clear();
            for (const std::string& item : splitList(value()))
                options->threads.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (arg == "--rounds")
            options->rounds = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--seconds")
            options->seconds = std::max(0.001, std::atof(value().c_str()));
        else if (arg == "--effects")
            options->effects = splitList(value());
        else if (arg == "--width")
            options->width = std::clamp(std::atoi(value().c_str()), 1, static_cast<int>(host::kMaxFrameSide));
        else if (arg == "--height")
            options->height = std::clamp(std::atoi(value().c_str()), 1, static_cast<int>(host::kMaxFrameSide));
        else if (arg == "--markdown")
            options->markdown = true;
        else if (arg == "--opaque")
            options->opaque = true;
        else {
            std::fprintf(
                stderr,
                "usage: bench_frei0r [--build DIR] [--against DIR] [--threads 1,8] [--rounds 5] [--seconds 0.1] "
                "[--effects a,b] [--width W] [--height H] [--opaque] [--markdown]\n");
            return false;
        }
    }
    // Without --build, the module and the frei0r directory are looked for beside this executable.
    if (options->build.empty()) {
        const std::string self = platform::fromPath(platform::executablePath());
        const std::size_t slash = self.find_last_of('/');
        options->build = slash == std::string::npos ? "." : self.substr(0, slash);
    }
    return true;
}

} // namespace

// Returns 2 for bad options, 1 when a module does not load or a problem was noted along the way,
// and otherwise 0. A failing effect does not stop the run; the table is still printed.
int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options))
        return 2;
    std::string error;
    // The build measured, and the one it is compared with.
    std::vector<std::string> builds{options.build};
    if (!options.against.empty())
        builds.push_back(options.against);
    // Parallel to builds: index 0 is the build measured, index 1 the one given with --against.
    // Declared outside the effect loop so that the modules outlive the instances made from them.
    std::vector<std::unique_ptr<host::Module>> modules;
    for (const std::string& build : builds) {
        modules.push_back(host::Module::load(build + "/dspfx.so", &error));
        if (!modules.back()) {
            std::fprintf(stderr, "cannot load %s/dspfx.so: %s\n", build.c_str(), error.c_str());
            return 1;
        }
    }
    // The effects, and the names used for both builds, are listed from the first build.
    const host::Module& module = *modules.front();
    const int level = host::bestProcessingLevel();
    const int width = options.width, height = options.height;
    // Shared by all subjects and never written, so every one reads the same input.
    const std::vector<std::uint8_t> a = testFrame(width, height, 1, options.opaque);
    const std::vector<std::uint8_t> b = testFrame(width, height, 2, options.opaque);
    const auto* a32 = reinterpret_cast<const std::uint32_t*>(a.data());
    const auto* b32 = reinterpret_cast<const std::uint32_t*>(b.data());

    std::printf("%dx%d%s, level %d, %u processors available, median of %d alternating batches of about %.2f s; "
                "allocs: allocations of 64 KiB or more per frame; faults: minor page faults per frame%s\n",
                width, height, options.opaque ? " opaque" : "", level, platform::processorCount(), options.rounds,
                options.seconds,
                builds.size() > 1 ? "; before: the build given with --against, in the same batches" : "");
    // Fourteen columns, or eighteen with a second build. The cells of line below must follow the
    // same order and number, because the widths are kept by header position.
    std::vector<std::string> header{"effect",        "threads",     "host ms",     "plugin ms",    "plugin/host",
                                    "tool ms",       "plugin/tool", "AYUV ms",     "host allocs",  "AYUV allocs",
                                    "plugin allocs", "host faults", "AYUV faults", "plugin faults"};
    if (builds.size() > 1)
        header.insert(header.end(), {"before host ms", "before plugin ms", "before plugin/host", "before AYUV ms"});
    std::vector<std::vector<std::string>> lines{header};
    bool problems = false;
    for (int e = 0; e < module.effectCount(); ++e) {
        const DspEffectDesc& effect = module.effect(e);
        const std::string name = pluginName(effect);
        if (!options.effects.empty() &&
            std::find(options.effects.begin(), options.effects.end(), name) == options.effects.end())
            continue;
        // Effects with two inputs are the ones that are handed a second frame.
        const bool transition = effect.nInputCount >= 2;
        for (int threads : options.threads) {
            // For each build: the host instance on ARGB and on AYUV frames, and the plugin.
            struct Build {
                std::unique_ptr<host::Instance> argb, ayuv;
                Plugin plugin;
                std::vector<std::uint8_t> argbB, ayuvB, argbOut, ayuvOut;
                std::vector<std::uint32_t> pluginOut;
                double time = 0.0;
                std::unique_ptr<host::FrameRenderer> renderer;
                std::vector<std::uint8_t> toolOut;
                std::uint64_t toolFrame = 0;
                Subject host, hostAyuv, frei0r, tool;
            };
            // Held by pointer because the frame callbacks keep a reference to their Build: the
            // objects stay where they are when run is moved into the vector or the vector grows.
            std::vector<std::unique_ptr<Build>> runs;
            for (std::size_t k = 0; k < builds.size(); ++k) {
                // The second build has its own descriptor for the effect, so it is looked up by id
                // in the module that the instances will use.
                const DspEffectDesc* own = modules[k]->findEffect(effect.pszId);
                auto run = std::make_unique<Build>();
                Build& r = *run;
                if (!own) {
                    std::fprintf(stderr, "%s has no %s\n", builds[k].c_str(), effect.pszId);
                    r.host.failed = r.hostAyuv.failed = r.frei0r.failed = true;
                    runs.push_back(std::move(run));
                    continue;
                }
                r.argb = std::make_unique<host::Instance>(*modules[k], *own);
                r.ayuv = std::make_unique<host::Instance>(*modules[k], *own);
                for (host::Instance* instance : {r.argb.get(), r.ayuv.get()}) {
                    instance->setFrame(width, height);
                    instance->setThreads(threads);
                    instance->setLevel(level);
                }
                r.ayuv->setPixelFormat(kDspFormatAYUV);
                // Transitions may write their second input, so it gets a copy of its own.
                r.argbB = b;
                // A separate copy from argbB, so that what one instance writes into its second
                // input does not reach the other.
                r.ayuvB = b;
                r.argbOut.resize(a.size());
                r.ayuvOut.resize(a.size());
                // The plugin writes whole 32-bit pixels, so this holds a quarter as many elements
                // as the byte buffers.
                r.pluginOut.resize(a.size() / 4);
                const std::string path = builds[k] + "/frei0r/dspfx_" + name + ".so";
                if (!r.plugin.open(path, width, height, threads, &error)) {
                    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
                    // calibrate and runBatch skip a failed subject, so update is never reached on
                    // a plugin that did not open. The host subjects are still timed.
                    r.frei0r.failed = true;
                    problems = true;
                }
                r.renderer = std::make_unique<host::FrameRenderer>(*modules[k], *own);
                host::FrameSettings settings;
                settings.threads = threads;
                settings.level = level;
                r.toolOut.resize(a.size());
                // The subject starts out failed when the renderer rejects the settings, so its
                // frames are never requested.
                r.tool.failed = !r.renderer->configure(width, height, settings, &error);
                if (r.tool.failed)
                    std::fprintf(stderr, "%s: %s\n", effect.pszId, error.c_str());
                // b is passed as it stands, because the renderer copies a transition's inputs
                // itself. The frame number goes up by one with each call, including the warm-up
                // ones.
                r.tool.frame = [&r, &a, &b] {
                    return r.renderer->render(a.data(), b.data(), r.toolOut.data(), r.toolFrame++, nullptr);
                };
                r.host.frame = [&r, &a, transition] {
                    return r.argb->render(a.data(), transition ? r.argbB.data() : nullptr, r.argbOut.data()) == kDspOk;
                };
                r.hostAyuv.frame = [&r, &a, transition] {
                    return r.ayuv->render(a.data(), transition ? r.ayuvB.data() : nullptr, r.ayuvOut.data()) == kDspOk;
                };
                r.frei0r.frame = [&r, a32, b32] {
                    // ffmpeg passes the frame's time in seconds.
                    r.plugin.update(r.time, a32, b32, r.pluginOut.data());
                    // A step of 0.04 s is 25 frames a second. Time runs on across batches, so
                    // successive frames get different times.
                    r.time += 0.04;
                    return true;
                };
                for (Subject* subject : {&r.host, &r.hostAyuv, &r.frei0r, &r.tool})
                    calibrate(*subject, options.seconds);
                runs.push_back(std::move(run));
            }
            // The subjects take turns within each round instead of running all their batches in a
            // row, so a slow change in clock speed or other load falls on all of them and largely
            // cancels in the ratios.
            for (int round = 0; round < options.rounds; ++round)
                for (auto& r : runs)
                    for (Subject* subject : {&r->frei0r, &r->host, &r->tool, &r->hostAyuv})
                        runBatch(*subject);
            // Divides the medians, so 2.10 ms against 2.00 ms prints as 1.050 and a value above 1
            // means the plugin is slower. If either side failed there is nothing to compare and
            // the cell is "n/a".
            const auto ratio = [](const Subject& plugin, const Subject& host) {
                return host.failed || plugin.failed ? std::string("n/a")
                                                    : figure(host, median(plugin.ms) / median(host.ms), "%.3f");
            };
            const Build& now = *runs.front();
            std::vector<std::string> line{name,
                                          std::to_string(threads),
                                          figure(now.host, median(now.host.ms), "%.2f"),
                                          figure(now.frei0r, median(now.frei0r.ms), "%.2f"),
                                          ratio(now.frei0r, now.host),
                                          figure(now.tool, median(now.tool.ms), "%.2f"),
                                          ratio(now.frei0r, now.tool),
                                          figure(now.hostAyuv, median(now.hostAyuv.ms), "%.2f"),
                                          perFrame(now.host, static_cast<double>(now.host.allocations)),
                                          perFrame(now.hostAyuv, static_cast<double>(now.hostAyuv.allocations)),
                                          perFrame(now.frei0r, static_cast<double>(now.frei0r.allocations)),
                                          perFrame(now.host, static_cast<double>(now.host.faults)),
                                          perFrame(now.hostAyuv, static_cast<double>(now.hostAyuv.faults)),
                                          perFrame(now.frei0r, static_cast<double>(now.frei0r.faults))};
            // These four cells match the columns added to the header for a second build. They show
            // times and a ratio only, without allocations or faults.
            if (runs.size() > 1) {
                const Build& before = *runs[1];
                line.insert(line.end(),
                            {figure(before.host, median(before.host.ms), "%.2f"),
                             figure(before.frei0r, median(before.frei0r.ms), "%.2f"), ratio(before.frei0r, before.host),
                             figure(before.hostAyuv, median(before.hostAyuv.ms), "%.2f")});
            }
            lines.push_back(line);
            for (const auto& r : runs)
                if (r->host.failed || r->hostAyuv.failed)
                    problems = true;
        }
    }
    if (options.markdown) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = "|";
            for (const std::string& cell : lines[i])
                line += " " + cell + " |";
            std::printf("%s\n", line.c_str());
            if (i == 0) {
                std::string rule = "|";
                // The separator row has to follow the header at once in Markdown. The first two
                // columns, effect and threads, are left-aligned and the figures right-aligned.
                for (std::size_t k = 0; k < header.size(); ++k)
                    rule += k < 2 ? "---|" : "---:|";
                std::printf("%s\n", rule.c_str());
            }
        }
    } else {
        // All lines are collected before printing because a column's width is known only after its
        // longest cell, header included.
        std::vector<std::size_t> widths(header.size(), 0);
        for (const auto& line : lines)
            for (std::size_t k = 0; k < line.size(); ++k)
                widths[k] = std::max(widths[k], line[k].size());
        for (const auto& line : lines) {
            std::string text;
            for (std::size_t k = 0; k < line.size(); ++k) {
                std::string cell = line[k];
                // resize pads with spaces and cannot cut a cell short, since widths[k] is at least
                // the length of every cell in the column.
                cell.resize(widths[k], ' ');
                text += cell + (k + 1 < line.size() ? "  " : "");
            }
            std::printf("%s\n", text.c_str());
        }
    }
    return problems ? 1 : 0;
}
