// libFuzzer target: one fuzz input is one effect instance driven through the
// exported interface, then the same case rendered again on clean instances.
//
// The input decodes into the effect, the frame geometry (small, medium, long
// and thin up to 4096 pixels, or zero, negative and oversized sides), pixel
// format, field mode, aspect, thread count, processing level, seed, surface
// type and GPU objects, the pixels of the frames, the parameter blocks of
// one to three Process calls, and a sequence of host calls in any order:
// Prepare (also twice), SetInput of any index with any buffer (the output
// itself, or none), Process, Unprepare, Close, InitParams, and changes of the
// geometry, format, field mode, level, thread count, aspect, surface type
// and parameters between them, valid values or not.
//
// Every buffer is fenced (guard bytes and the lines outside the picture,
// poisoned under AddressSanitizer); a write into them, a GPU wrapper left
// unreleased, or a failed call that a host could send on a good day aborts,
// and so does anything the sanitizers catch. The result checks abort too:
// the case rendered twice on fresh instances must give the same bytes, and
// so must 1 and N worker threads for every effect whose result does not
// depend on the threads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/gpu_recorder/recorder.h"
#include "tests/support/fenced_frame.h"
#include "tests/support/valid_round.h"

namespace {

using namespace dspfx;
using fuzz::besideExecutable;
using fuzz::Input;

struct Environment {
    std::unique_ptr<host::Module> module;
    platform::ModuleHandle recorder = nullptr;
    gpurec::Control control{};

    Environment()
    {
        std::string error;
        module = host::Module::load(besideExecutable("dspfx.so"), &error);
        if (!module) {
            std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
            std::abort();
        }
        recorder = platform::loadLibrary(platform::toPath(besideExecutable("gpu_recorder.so")));
        auto get = recorder
                       ? reinterpret_cast<void (*)(gpurec::Control*)>(platform::findSymbol(recorder, "RecorderControl"))
                       : nullptr;
        if (!get) {
            std::fprintf(stderr, "cannot load gpu_recorder.so\n");
            std::abort();
        }
        get(&control);
    }
};

Environment& environment()
{
    static Environment* env = new Environment(); // never destroyed: loaded for the whole run
    return *env;
}

[[noreturn]] void fail(const char* what, const std::string& round)
{
    fuzz::failCase("fuzz_effects", what, "round: " + round);
}

// Effects whose output may change with the worker threads: Wind's streaks
// come from the generator of the thread that runs each band.
bool dependsOnThreads(const DspEffectDesc& effect) { return std::strcmp(effect.pszId, "DSP_VI_Wind") == 0; }

// One parameter value: the tag byte picks raw bytes from the input, the
// default, the minimum or the maximum.
void readParam(Input& in, const DspParamDesc& desc, std::uint8_t* out)
{
    switch (in.u8() % 4) {
    case 0:
        in.bytes(out, desc.nSize);
        break;
    case 1:
        std::memcpy(out, desc.pDefault, desc.nSize);
        break;
    case 2:
        std::memcpy(out, desc.pMin, desc.nSize);
        break;
    default:
        std::memcpy(out, desc.pMax, desc.nSize);
        break;
    }
}

// A frame side, from small to a few thousand pixels, or one the module must
// refuse.
struct Size {
    std::int32_t width, height;
};

Size readSize(Input& in)
{
    static const std::int32_t wild[] = {0,
                                        -1,
                                        -2,
                                        -4096,
                                        std::numeric_limits<std::int32_t>::min(),
                                        16385,
                                        65536,
                                        std::numeric_limits<std::int32_t>::max()};
    const std::uint8_t kind = in.u8();
    switch (kind >> 6) {
    case 0:
    case 1: {
        const std::int32_t w = 1 + in.u8() % 64;
        return {w, 1 + in.u8() % 48};
    }
    case 2: {
        const std::int32_t w = 1 + in.u16() % 320;
        return {w, 1 + in.u16() % 240};
    }
    default:
        switch (kind % 4) {
        case 0: { // long and thin
            const std::int32_t w = 1 + in.u16() % 4096;
            return {w, 1 + in.u8() % 8};
        }
        case 1: { // tall and narrow
            const std::int32_t w = 1 + in.u8() % 8;
            return {w, 1 + in.u16() % 4096};
        }
        case 2: {
            const std::int32_t w = wild[in.u8() % 8];
            return {w, 1 + in.u8() % 16};
        }
        default: {
            const std::int32_t w = 1 + in.u8() % 16;
            return {w, wild[in.u8() % 8]};
        }
        }
    }
}

// How the frames are filled: a hash of the seed, bytes of the input
// repeated, one colour, or two colours in columns.
struct Pixels {
    std::uint8_t mode = 0;
    std::uint32_t seed = 0;
    std::uint32_t colours[2] = {0, 0};
    std::vector<std::uint8_t> pattern;

    void fill(std::uint8_t* out, std::size_t bytes, bool reversed) const
    {
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::size_t k = reversed ? bytes - 1 - i : i;
            std::uint8_t v;
            switch (mode) {
            case 0:
                v = static_cast<std::uint8_t>((k * 2654435761u + seed) >> 13);
                break;
            case 1:
                v = pattern.empty() ? 0 : pattern[k % pattern.size()];
                break;
            case 2:
                v = static_cast<std::uint8_t>(colours[0] >> (8 * (k % 4)));
                break;
            default:
                v = static_cast<std::uint8_t>(colours[(k / 4) % 2] >> (8 * (k % 4)));
                break;
            }
            out[i] = v;
        }
    }
};

Pixels readPixels(Input& in, std::uint32_t seed)
{
    Pixels pixels;
    pixels.mode = in.u8() % 4;
    pixels.seed = seed;
    if (pixels.mode == 1) {
        pixels.pattern.resize(1 + in.u8());
        in.bytes(pixels.pattern.data(), pixels.pattern.size());
    } else if (pixels.mode >= 2) {
        pixels.colours[0] = in.u32();
        pixels.colours[1] = in.u32();
    }
    return pixels;
}

// Frames the module can be handed for a geometry: both fields' lines in
// any field mode but 0, and a one-pixel frame when the module has to refuse
// the geometry (so that any write shows in its guards).
constexpr std::size_t kMaxFramePixels = std::size_t(1) << 18;

struct Frames {
    std::int32_t width = 0, height = 0;
    std::uint32_t field = 0;
    std::unique_ptr<test::FencedFrame> a, b, out;

    Frames(const DspEffectDesc& effect, std::int32_t w, std::int32_t h, std::uint32_t fieldMode, const Pixels& pixels)
        : width(w),
          height(h),
          field(fieldMode)
    {
        const bool fits = w >= 1 && h >= 1 && w <= host::kMaxFrameSide && h <= host::kMaxFrameSide &&
                          static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2 <= kMaxFramePixels;
        const int frameWidth = fits ? w : 1;
        const int lines = fits ? (fieldMode ? 2 * h : h) : 1;
        const std::vector<int> forbidden = fits ? test::forbiddenLines(effect, h, fieldMode) : std::vector<int>();
        const std::size_t bytes = static_cast<std::size_t>(frameWidth) * static_cast<std::size_t>(lines) * 4;
        std::vector<std::uint8_t> content(bytes);
        pixels.fill(content.data(), bytes, false);
        a = std::make_unique<test::FencedFrame>(frameWidth, lines, content.data(), bytes, forbidden, 0x5A);
        pixels.fill(content.data(), bytes, true);
        b = std::make_unique<test::FencedFrame>(frameWidth, lines, content.data(), bytes, forbidden, 0x3C);
        out = std::make_unique<test::FencedFrame>(frameWidth, lines, nullptr, 0, forbidden, 0xC7);
        a->poison();
        b->poison();
        out->poison();
    }

    test::FencedFrame* frame(int which) { return which == 0 ? a.get() : which == 1 ? b.get() : out.get(); }

    // Unpoisons and checks the fences.
    void check(const std::string& round)
    {
        for (test::FencedFrame* f : {a.get(), b.get(), out.get()}) {
            f->unpoison();
            if (!f->guardsIntact())
                fail("bytes written outside a buffer", round);
            if (f->firstChangedForbiddenLine() >= 0)
                fail("a line outside the picture was written", round);
        }
    }
};

// The frame settings of the case, as the clean renders use them.
struct Setup {
    std::int32_t width, height;
    std::uint32_t format, field;
    std::int32_t aspectWidth, aspectHeight;
    std::int32_t threads, level;
    std::uint32_t seed;
    bool fixedSize;
};

// Pixels of the square working frame of a geometry (the frame's own for
// square pixels), so that huge ones can be left out: an aspect can turn a
// frame 3 pixels wide into a working frame of 3000 x 3000.
std::int64_t workingPixels(std::int32_t width, std::int32_t height, std::int32_t aspectWidth, std::int32_t aspectHeight)
{
    const std::int64_t w = std::max(width, 0), h = std::max(height, 0);
    const std::int64_t wa = aspectWidth ? aspectWidth : w, ha = aspectHeight ? aspectHeight : h;
    const std::int64_t working = ha != 0 && w * ha != h * wa ? std::max<std::int64_t>(w, std::abs(wa * h / ha)) : w;
    return std::min<std::int64_t>(working, std::int64_t(1) << 31) * h;
}

// Working frames up to this many pixels are rendered; larger ones only
// cost time (their frames are valid, and the module renders them alike).
constexpr std::int64_t kMaxWorkingPixels = std::int64_t(1) << 21;

// A frame the module renders: sides of 1 to 16384 pixels and a square
// working frame it can make.
bool renderableFrame(const Setup& s)
{
    return s.width <= host::kMaxFrameSide && s.height <= host::kMaxFrameSide &&
           test::workingFrameValid(s.width, s.height, s.aspectWidth, s.aspectHeight);
}

void applySetup(host::Instance& instance, const Setup& s)
{
    instance.setFrame(s.width, s.height);
    instance.setPixelFormat(s.format);
    instance.setFieldMode(s.field);
    instance.setAspect(s.aspectWidth, s.aspectHeight);
    instance.setThreads(s.threads);
    instance.setLevel(s.level);
    instance.setSeed(s.seed);
    instance.setFixedSize(s.fixedSize);
}

// One clean render of the case in system memory: a fresh instance on a
// fresh thread (the module's generator of a new thread always starts
// alike), Prepare, then every call's parameters with SetInput and Process.
// Each call's whole output buffer is kept.
struct Render {
    DspHResult prepared = kDspFail;
    std::vector<DspHResult> results;
    std::vector<std::vector<std::uint8_t>> outputs;
};

Render renderClean(const DspEffectDesc& effect, const Setup& setup, std::int32_t threads,
                   const std::vector<std::vector<std::uint8_t>>& blocks, const Pixels& pixels, const std::string& round)
{
    Render render;
    std::thread worker([&] {
        Environment& env = environment();
        Frames frames(effect, setup.width, setup.height, setup.field, pixels);
        {
            host::Instance instance(*env.module, effect);
            Setup s = setup;
            s.threads = threads;
            applySetup(instance, s);
            std::copy(blocks[0].begin(), blocks[0].end(), instance.paramBlock().begin());
            for (std::int32_t& flag : instance.changeFlags())
                flag = 1;
            render.prepared = instance.prepare();
            if (render.prepared == kDspOk) {
                for (std::size_t c = 0; c < blocks.size(); ++c) {
                    std::copy(blocks[c].begin(), blocks[c].end(), instance.paramBlock().begin());
                    for (std::int32_t& flag : instance.changeFlags())
                        flag = c == 0 || blocks[c] != blocks[c - 1];
                    DspHResult result = instance.setInput(0, frames.a->data());
                    if (result == kDspOk && effect.nInputCount >= 2)
                        result = instance.setInput(1, frames.b->data());
                    if (result == kDspOk)
                        result = instance.process(frames.out->data());
                    instance.clearChangeFlags();
                    render.results.push_back(result);
                    frames.out->unpoison();
                    render.outputs.emplace_back(frames.out->data(), frames.out->data() + frames.out->size());
                    frames.out->poison();
                }
            }
        }
        frames.check(round);
    });
    worker.join();
    return render;
}

// Compares two clean renders call by call, where both succeeded.
void compareRenders(const Render& x, const Render& y, const char* what, const std::string& round)
{
    if (x.prepared != kDspOk || y.prepared != kDspOk)
        return;
    for (std::size_t c = 0; c < x.outputs.size() && c < y.outputs.size(); ++c) {
        if (x.results[c] != y.results[c])
            fail(what, round + " (results differ at call " + std::to_string(c) + ")");
        if (x.results[c] == kDspOk && x.outputs[c] != y.outputs[c]) {
            const auto at = std::mismatch(x.outputs[c].begin(), x.outputs[c].end(), y.outputs[c].begin());
            fail(what, round + " (call " + std::to_string(c) + ", first byte " +
                           std::to_string(at.first - x.outputs[c].begin()) + ")");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Environment& env = environment();
    Input in(data, size);

    const DspEffectDesc& effect = env.module->effect(in.u8() % env.module->effectCount());
    const Size frameSize = readSize(in);
    const std::uint8_t flags = in.u8();
    Setup setup{};
    setup.width = frameSize.width;
    setup.height = frameSize.height;
    setup.format = (flags & 1) ? kDspFormatAYUV : kDspFormatARGB;
    setup.field = (flags >> 1) % 3;
    setup.fixedSize = (flags & 0x08) != 0;
    const bool prepareTwice = (flags & 0x10) != 0;
    const bool cudaFails = (flags & 0x20) != 0;
    switch (in.u8() % 4) {
    case 0:
        break;
    case 1:
        setup.aspectWidth = in.u8();
        setup.aspectHeight = in.u8();
        break;
    case 2:
        setup.aspectWidth = in.u16();
        setup.aspectHeight = in.u16();
        break;
    default:
        setup.aspectWidth = in.i32();
        setup.aspectHeight = in.i32();
        break;
    }
    setup.threads = static_cast<std::int32_t>(in.u8() % 8) - 1;
    setup.level = static_cast<std::int32_t>(in.u8() % 8) - 1;
    setup.seed = in.u32();
    const std::uint32_t surfaces[] = {1, 1, 1, 1, 2, 4, 8, 16, 128, 256, 512, 1024, 0, 3, 2048, 0xFFFFFFFFu};
    const std::uint32_t surface = surfaces[in.u8() % 16];
    const int gpuObjects = in.u8() % 3; // all, no hGpuModule, none
    const std::int32_t cudaMode = static_cast<std::int32_t>(in.u8() % 6) - 1;
    const std::uint32_t gpuMode = in.u8() % 5;
    const std::int32_t selector1 = static_cast<std::int32_t>(in.u8() % 4) - 1;
    const std::int32_t selector2 = static_cast<std::int32_t>(in.u8() % 4) - 1;
    const int calls = 1 + in.u8() % 3;
    const int ending = in.u8() % 7;
    const Pixels pixels = readPixels(in, setup.seed);

    std::size_t blockSize = 0;
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k)
        blockSize += effect.pParams[k].nSize;
    std::vector<std::vector<std::uint8_t>> blocks;
    for (int c = 0; c < calls; ++c) {
        std::vector<std::uint8_t> block(blockSize);
        std::size_t offset = 0;
        for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
            readParam(in, effect.pParams[k], block.data() + offset);
            offset += effect.pParams[k].nSize;
        }
        blocks.push_back(block);
    }
    // The call sequence: with the top bit clear, the host's usual order
    // (Prepare, then SetInput and Process for each call) comes first.
    const std::uint8_t sequence = in.u8();
    const bool usualOrder = (sequence & 0x80) == 0;
    const int extraOps = sequence % 16;

    char text[512];
    std::snprintf(text, sizeof(text),
                  "%s %dx%d format %u field %u aspect %d:%d threads %d level %d seed %u fixed %d surface %u gpu %d "
                  "cuda-mode %d%s gpu-mode %u selectors %d,%d calls %d ending %d%s pixels %u%s ops %d",
                  effect.pszId, setup.width, setup.height, setup.format, setup.field, setup.aspectWidth,
                  setup.aspectHeight, setup.threads, setup.level, setup.seed, setup.fixedSize, surface, gpuObjects,
                  cudaMode, cudaFails ? " cuda-fails" : "", gpuMode, selector1, selector2, calls, ending,
                  prepareTwice ? " prepare x2" : "", pixels.mode, usualOrder ? " usual-order" : "", extraOps);
    std::string round = text;
    for (const std::vector<std::uint8_t>& block : blocks)
        round += " [" + fuzz::hex(block.data(), block.size()) + "]";
    // DSPFX_FUZZ_PRINT set: every round is printed before it runs (to name
    // the round behind a timeout or an out-of-memory report).
    static const bool print = std::getenv("DSPFX_FUZZ_PRINT") != nullptr;
    if (print)
        std::fprintf(stderr, "round: %s\n", round.c_str());

    env.control.reset();
    env.control.setCudaResult(cudaFails ? 1 : 0);
    env.control.setCudaCell(setup.seed);

    // Every generation of frames stays alive to the end: the module may
    // still hold a pointer into an older one.
    std::vector<std::unique_ptr<Frames>> generations;
    {
        host::Instance instance(*env.module, effect);
        if (instance.initResult() != kDspOk)
            fail("InitParams failed", round);
        applySetup(instance, setup);
        instance.setSurfaceType(surface);
        DspInstance& record = instance.record();
        if (gpuObjects != 2) {
            record.hGpuModule = gpuObjects == 0 ? env.recorder : nullptr;
            record.pGpuContext = env.control.context();
            record.pGpuKernels = env.control.kernels();
        }
        record.nCudaCallMode = cudaMode;
        record.nGpuMode = gpuMode;
        record.nGpuSelector1 = selector1;
        record.nGpuSelector2 = selector2;
        record.nGpuHandback = setup.seed;
        std::copy(blocks[0].begin(), blocks[0].end(), instance.paramBlock().begin());
        for (std::int32_t& flag : instance.changeFlags())
            flag = 1;

        const DspCallbackSlots& slots = effect.pfnCallbacks;
        // What each input was last handed: -1 nothing, 0 to 2 the current
        // frames' a, b or output, 3 a null pointer.
        int bound[2] = {-1, -1};
        auto current = [&]() -> Frames& {
            if (generations.empty() || generations.back()->width != record.nWidth ||
                generations.back()->height != record.nHeight || generations.back()->field != record.nFieldMode) {
                generations.push_back(
                    std::make_unique<Frames>(effect, record.nWidth, record.nHeight, record.nFieldMode, pixels));
                // A host hands the inputs of the new size before it asks for a frame.
                for (int k = 0; k < 2; ++k)
                    if (bound[k] >= 0 && bound[k] <= 2)
                        instance.setInput(k, generations.back()->frame(bound[k])->data());
            }
            return *generations.back();
        };
        // A filter keeps any index's buffer as its input; a transition keeps
        // index 0 as the outgoing frame and any other as the incoming one.
        auto setInput = [&](std::int32_t index, int which) {
            Frames& frames = current();
            const DspHResult result = instance.setInput(index, which == 3 ? nullptr : frames.frame(which)->data());
            if (result == kDspOk)
                bound[effect.nInputCount >= 2 && index != 0 ? 1 : 0] = which;
            return result;
        };
        auto process = [&](int which) {
            if (workingPixels(record.nWidth, record.nHeight, record.nAspectWidth, record.nAspectHeight) >
                kMaxWorkingPixels)
                return kDspNotImplemented;
            Frames& frames = current();
            return instance.process(which == 3 ? nullptr : frames.frame(which)->data());
        };
        auto prepare = [&] {
            // Prepare builds an effect's tables for the working frame too.
            if (!slots.pfnPrepare || workingPixels(record.nWidth, record.nHeight, record.nAspectWidth,
                                                   record.nAspectHeight) > kMaxWorkingPixels)
                return kDspNotImplemented;
            return slots.pfnPrepare(&record);
        };

        if (usualOrder) {
            const bool valid = renderableFrame(setup);
            DspHResult prepared = prepare();
            if (prepareTwice && prepared == kDspOk)
                prepared = prepare();
            const bool goodDay =
                valid && setup.threads >= 0 && setup.threads <= 5 && setup.level >= 0 && setup.level <= 5;
            if (prepared != kDspOk && prepared != kDspNotImplemented && goodDay && surface == 1 &&
                test::blockInRange(effect, blocks[0].data(), blocks[0].size()))
                fail("Prepare failed a valid round", round);
            if (prepared == kDspOk) {
                for (int c = 0; c < calls; ++c) {
                    std::copy(blocks[c].begin(), blocks[c].end(), instance.paramBlock().begin());
                    for (std::int32_t& flag : instance.changeFlags())
                        flag = c == 0 || blocks[c] != blocks[c - 1];
                    record.nSurfaceType = surface;
                    DspHResult result = setInput(0, 0);
                    if (result == kDspOk && effect.nInputCount >= 2)
                        result = setInput(1, 1);
                    if (result != kDspOk)
                        fail("SetInput failed", round);
                    result = process(2);
                    const bool declared =
                        surface == 1 || ((effect.nSurfaceMask & test::surfaceBits(surface)) != 0 && gpuObjects == 0 &&
                                         cudaMode >= 0 && cudaMode <= 3 && gpuMode <= 3);
                    if (result != kDspOk && result != kDspNotImplemented && goodDay && declared &&
                        test::blockInRange(effect, blocks[c].data(), blocks[c].size()))
                        fail("Process failed a valid round", round);
                    instance.clearChangeFlags();
                }
            }
        }

        // Calls in any order, with the record changed between them.
        static const std::uint32_t formats[] = {kDspFormatARGB, kDspFormatAYUV, 0, 3, 0xFFFFFFFFu};
        static const std::uint32_t fields[] = {0, 1, 2, 3, 0xFFFFFFFFu};
        static const std::int32_t threadCounts[] = {-1, 0, 1, 2, 3, 4, 7, 16};
        static const std::int32_t inputIndexes[] = {0, 1, 2, -1, 0x7FFFFFFF};
        for (int op = 0; op < extraOps; ++op) {
            const std::uint8_t code = in.u8();
            std::string step;
            switch (code % 14) {
            case 0:
                step = "Prepare";
                prepare();
                break;
            case 1: {
                const std::int32_t index = inputIndexes[in.u8() % 5];
                const int which = in.u8() % 4;
                step = "SetInput " + std::to_string(index) + " buffer " + std::to_string(which);
                setInput(index, which);
                break;
            }
            case 2: {
                const int which = in.u8() % 4;
                step = "Process into " + std::to_string(which);
                process(which);
                instance.clearChangeFlags();
                break;
            }
            case 3: {
                const Size s = readSize(in);
                step = "frame " + std::to_string(s.width) + "x" + std::to_string(s.height);
                instance.setFrame(s.width, s.height);
                break;
            }
            case 4:
                record.nPixelFormat = formats[in.u8() % 5];
                step = "format " + std::to_string(record.nPixelFormat);
                break;
            case 5:
                record.nFieldMode = fields[in.u8() % 5];
                step = "field " + std::to_string(record.nFieldMode);
                break;
            case 6:
                record.nProcessingLevel = static_cast<std::int32_t>(in.u8() % 8) - 1;
                step = "level " + std::to_string(record.nProcessingLevel);
                break;
            case 7:
                record.nThreadCount = threadCounts[in.u8() % 8];
                step = "threads " + std::to_string(record.nThreadCount);
                break;
            case 8: {
                const std::int32_t w = in.u8() % 4 == 0 ? in.i32() : in.u8();
                const std::int32_t h = in.u8() % 4 == 0 ? in.i32() : in.u8();
                instance.setAspect(w, h);
                step = "aspect " + std::to_string(w) + ":" + std::to_string(h);
                break;
            }
            case 9:
                step = "Unprepare";
                instance.unprepare();
                break;
            case 10:
                step = "Close";
                instance.close();
                break;
            case 11: {
                const int c = in.u8() % calls;
                std::copy(blocks[c].begin(), blocks[c].end(), instance.paramBlock().begin());
                for (std::int32_t& flag : instance.changeFlags())
                    flag = 1;
                step = "parameters " + std::to_string(c);
                break;
            }
            case 12:
                step = "InitParams";
                instance.initParams();
                break;
            default:
                record.nSurfaceType = surfaces[in.u8() % 16];
                step = "surface " + std::to_string(record.nSurfaceType);
                break;
            }
            round += "; " + step;
            if (print)
                std::fprintf(stderr, "  op: %s\n", step.c_str());
        }

        switch (ending) {
        case 0:
            instance.unprepare();
            instance.close();
            break;
        case 1:
            instance.close();
            instance.unprepare();
            break;
        case 2:
            instance.close();
            break;
        case 3:
            instance.unprepare();
            break;
        case 4:
            instance.unprepare();
            instance.unprepare();
            break;
        case 5:
            instance.close();
            instance.close();
            break;
        default:
            break;
        }
        // A host always closes an instance in the end.
        instance.close();
    }
    if (env.control.wrappersAlive() != 0)
        fail("GPU wrappers left unreleased", round);
    for (const std::unique_ptr<Frames>& frames : generations)
        frames->check(round);

    // The result checks, on frames the module renders (system memory) and
    // whose square working frame is small enough to render four times
    // quickly.
    const std::int64_t w = setup.width, h = setup.height;
    const bool renders =
        w >= 1 && h >= 1 && static_cast<std::size_t>(w * h * 2) <= kMaxFramePixels &&
        workingPixels(setup.width, setup.height, setup.aspectWidth, setup.aspectHeight) <= kMaxWorkingPixels / 2;
    if (!renders)
        return 0;
    const bool goodDay = renderableFrame(setup) && setup.level >= 0 && setup.level <= 5;
    bool inRange = true;
    for (const std::vector<std::uint8_t>& block : blocks)
        inRange = inRange && test::blockInRange(effect, block.data(), block.size());
    const std::int32_t many = setup.threads >= 2 ? std::min(setup.threads, 5) : 3;
    const Render once = renderClean(effect, setup, 1, blocks, pixels, round);
    if (goodDay && inRange) {
        if (once.prepared != kDspOk)
            fail("Prepare failed a valid round", round + " (clean, 1 thread)");
        for (DspHResult result : once.results)
            if (result != kDspOk)
                fail("Process failed a valid round", round + " (clean, 1 thread)");
    }
    compareRenders(once, renderClean(effect, setup, 1, blocks, pixels, round), "the same case gave other bytes",
                   round + " (1 thread, twice)");
    if (!dependsOnThreads(effect)) {
        const Render threaded = renderClean(effect, setup, many, blocks, pixels, round);
        compareRenders(once, threaded, "the worker threads changed the bytes",
                       round + " (1 and " + std::to_string(many) + " threads)");
        compareRenders(threaded, renderClean(effect, setup, many, blocks, pixels, round),
                       "the same case gave other bytes", round + " (" + std::to_string(many) + " threads, twice)");
    }
    return 0;
}
