// Every effect rendered through the host library into one 1920 x 1080 ARGB
// frame on system memory, at 1 and 8 threads and at processing level 1 (the
// scalar forms) and 4 (the vector forms). One iteration is one SetInput and
// Process call on a prepared instance with the catalogue defaults; the
// reported time is per frame. DSPFX_BENCH_MODULE names another module file
// (to time two builds in one run).
//
// Beside them, the yardstick of the copy-bound effects: a plain copy of one
// frame (1920 x 1080 x 4 bytes) split into 1 to 8 row bands on the module's
// worker pool, from the same two buffers every time as the effects read
// and write them ("FrameCopy"), and cycling through 8 pairs of buffers, 133
// MB in all, so that every copy comes from memory ("FrameCopyFromMemory");
// and the same from memory for 3840 x 2160 frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "pool/row_bands.h"
#include "pool/worker_pool.h"

namespace {

using namespace dspfx;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

host::Module& module()
{
    static std::unique_ptr<host::Module> loaded = [] {
        const std::string self = platform::fromPath(platform::executablePath());
        const std::size_t slash = self.find_last_of("/\\");
        const char* chosen = std::getenv("DSPFX_BENCH_MODULE");
        const std::string path =
            chosen && *chosen ? std::string(chosen)
                              : (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/dspfx.so";
        std::string error;
        std::unique_ptr<host::Module> m = host::Module::load(path, &error);
        if (!m) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
            std::exit(1);
        }
        return m;
    }();
    return *loaded;
}

std::vector<std::uint8_t> testFrame(std::uint32_t seed)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // A smooth picture with some noise, so that effects see edges and areas.
        const std::size_t pixel = i / 4;
        const int x = static_cast<int>(pixel % kWidth), y = static_cast<int>(pixel / kWidth);
        frame[i] = static_cast<std::uint8_t>((x * (i % 4 + 1) + y * 2 + (state >> 28)) & 0xFF);
    }
    return frame;
}

void renderEffect(benchmark::State& state, int effectIndex, int threads, int level)
{
    const DspEffectDesc& effect = module().effect(effectIndex);
    host::Instance instance(module(), effect);
    instance.setFrame(kWidth, kHeight);
    instance.setThreads(threads);
    instance.setLevel(level);
    const std::vector<std::uint8_t> a = testFrame(1), b = testFrame(2);
    // Transitions may write their second input, so it gets a copy of its own.
    std::vector<std::uint8_t> inputB = b;
    std::vector<std::uint8_t> out(a.size());
    const DspHResult first = instance.render(a.data(), inputB.data(), out.data());
    if (first != kDspOk) {
        char text[64];
        std::snprintf(text, sizeof(text), "render returned 0x%X", static_cast<std::uint32_t>(first));
        state.SkipWithError(text);
        return;
    }
    for (auto _ : state) {
        DspHResult result = instance.setInput(0, const_cast<std::uint8_t*>(a.data()));
        if (result == kDspOk && instance.isTransition())
            result = instance.setInput(1, inputB.data());
        if (result == kDspOk)
            result = instance.process(out.data());
        if (result != kDspOk) {
            state.SkipWithError("a frame failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Copies width x height frames in `bands` row bands on the pool (one band:
// on the calling thread), `pairs` pairs of buffers in turn.
void copyFrames(benchmark::State& state, int width, int height, int bands, int pairs)
{
    static WorkerPool* pool = createWorkerPool();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t frameBytes = rowBytes * static_cast<std::size_t>(height);
    std::vector<std::vector<std::uint8_t>> sources, destinations;
    for (int i = 0; i < pairs; ++i) {
        sources.emplace_back(frameBytes, static_cast<std::uint8_t>(i + 1));
        destinations.emplace_back(frameBytes, 0);
    }
    const RowBands split{bands > 1 ? pool : nullptr, bands};
    std::size_t next = 0;
    for (auto _ : state) {
        const std::uint8_t* from = sources[next].data();
        std::uint8_t* to = destinations[next].data();
        split.run(height, [&](int first, int end) {
            std::memcpy(to + rowBytes * static_cast<std::size_t>(first),
                        from + rowBytes * static_cast<std::size_t>(first),
                        rowBytes * static_cast<std::size_t>(end - first));
        });
        next = (next + 1) % sources.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frameBytes));
}

void registerAll()
{
    struct Copy {
        const char* name;
        int width, height, pairs;
    };
    for (const Copy& copy : {Copy{"FrameCopy", kWidth, kHeight, 1}, Copy{"FrameCopyFromMemory", kWidth, kHeight, 8},
                             Copy{"FrameCopy2160FromMemory", 3840, 2160, 3}})
        for (int bands : {1, 2, 3, 4, 6, 8}) {
            const std::string name = std::string(copy.name) + "/bands:" + std::to_string(bands);
            benchmark::RegisterBenchmark(name.c_str(), copyFrames, copy.width, copy.height, bands, copy.pairs)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.3);
        }
    for (int e = 0; e < module().effectCount(); ++e) {
        const std::string id = module().effect(e).pszId;
        for (int threads : {1, 8})
            for (int level : {1, 4}) {
                const std::string name = id + "/threads:" + std::to_string(threads) + "/level:" + std::to_string(level);
                benchmark::RegisterBenchmark(name.c_str(), renderEffect, e, threads, level)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.3);
            }
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
