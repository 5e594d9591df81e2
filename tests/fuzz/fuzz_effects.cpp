// libFuzzer target: one fuzz input is one effect instance driven through the
// exported interface. The input decodes into the effect, the frame geometry,
// pixel format, field mode, aspect, thread count, processing level, seed,
// surface type and GPU objects, the parameter blocks of one to three Process
// calls and the order of Unprepare and Close. Every buffer is fenced (guard
// bytes and the lines outside the picture, poisoned under AddressSanitizer);
// a write into them, a GPU wrapper left unreleased, or a failed call that a
// host could send on a good day aborts, and so does anything the sanitizers
// catch.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "tests/gpu_recorder/recorder.h"
#include "tests/support/fenced_frame.h"
#include "tests/support/valid_round.h"

namespace {

using namespace dspfx;

// Reads the fuzz input front to back; past its end every read gives zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t u16()
    {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    void bytes(std::uint8_t* out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = u8();
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

std::string besideExecutable(const char* name)
{
    const std::string self = platform::fromPath(platform::executablePath());
    const std::size_t slash = self.find_last_of("/\\");
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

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
        auto get = recorder ? reinterpret_cast<void (*)(gpurec::Control*)>(
                                  platform::findSymbol(recorder, "RecorderControl"))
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
    std::fprintf(stderr, "fuzz_effects: %s\n  round: %s\n", what, round.c_str());
    std::abort();
}

// One parameter value: the tag byte picks raw bytes from the input, the
// default, the minimum or the maximum.
void readParam(Input& in, const DspParamDesc& desc, std::uint8_t* out)
{
    switch (in.u8() % 4) {
    case 0: in.bytes(out, desc.nSize); break;
    case 1: std::memcpy(out, desc.pDefault, desc.nSize); break;
    case 2: std::memcpy(out, desc.pMin, desc.nSize); break;
    default: std::memcpy(out, desc.pMax, desc.nSize); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Environment& env = environment();
    Input in(data, size);

    const DspEffectDesc& effect = env.module->effect(in.u8() % env.module->effectCount());
    const std::uint8_t sizes = in.u8();
    const bool large = (sizes & 0x80) != 0;
    const int width = 1 + (large ? in.u16() % 320 : in.u8() % 64);
    const int height = 1 + (large ? in.u16() % 240 : in.u8() % 48);
    const std::uint8_t flags = in.u8();
    const std::uint32_t format = (flags & 1) ? kDspFormatAYUV : kDspFormatARGB;
    const std::uint32_t fieldMode = (flags >> 1) % 3;
    const bool fixedSize = (flags & 0x08) != 0;
    const bool prepareTwice = (flags & 0x10) != 0;
    const bool cudaFails = (flags & 0x20) != 0;
    std::int32_t aspectWidth = 0, aspectHeight = 0;
    switch (in.u8() % 4) {
    case 0: break;
    case 1: aspectWidth = in.u8(); aspectHeight = in.u8(); break;
    case 2: aspectWidth = in.u16(); aspectHeight = in.u16(); break;
    default: aspectWidth = in.i32(); aspectHeight = in.i32(); break;
    }
    const std::int32_t threads = static_cast<std::int32_t>(in.u8() % 8) - 1;
    const std::int32_t level = static_cast<std::int32_t>(in.u8() % 8) - 1;
    const std::uint32_t seed = in.u32();
    const std::uint32_t surfaces[] = {1, 1, 1, 1, 2, 4, 8, 16, 128, 256, 512, 1024, 0, 3, 2048, 0xFFFFFFFFu};
    const std::uint32_t surface = surfaces[in.u8() % 16];
    const int gpuObjects = in.u8() % 3; // all, no hGpuModule, none
    const std::int32_t cudaMode = static_cast<std::int32_t>(in.u8() % 6) - 1;
    const std::uint32_t gpuMode = in.u8() % 5;
    const std::int32_t selector1 = static_cast<std::int32_t>(in.u8() % 4) - 1;
    const std::int32_t selector2 = static_cast<std::int32_t>(in.u8() % 4) - 1;
    const int calls = 1 + in.u8() % 3;
    const int ending = in.u8() % 7;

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

    char text[512];
    std::snprintf(text, sizeof(text),
                  "%s %dx%d format %u field %u aspect %d:%d threads %d level %d seed %u fixed %d surface %u gpu %d "
                  "cuda-mode %d%s gpu-mode %u selectors %d,%d calls %d ending %d%s",
                  effect.pszId, width, height, format, fieldMode, aspectWidth, aspectHeight, threads, level, seed,
                  fixedSize, surface, gpuObjects, cudaMode, cudaFails ? " cuda-fails" : "", gpuMode, selector1,
                  selector2, calls, ending, prepareTwice ? " prepare x2" : "");
    std::string round = text;
    for (const std::vector<std::uint8_t>& block : blocks) {
        round += " [";
        for (std::uint8_t byte : block) {
            char hex[3];
            std::snprintf(hex, sizeof(hex), "%02x", byte);
            round += hex;
        }
        round += "]";
    }
    // DSPFX_FUZZ_PRINT set: every round is printed before it runs (to name
    // the round behind a timeout or an out-of-memory report).
    static const bool print = std::getenv("DSPFX_FUZZ_PRINT") != nullptr;
    if (print)
        std::fprintf(stderr, "round: %s\n", round.c_str());

    const int lines = fieldMode ? 2 * height : height;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(lines) * 4;
    const std::vector<int> forbidden = test::forbiddenLines(effect, height, fieldMode);
    std::vector<std::uint8_t> content(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        content[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13);
    test::FencedFrame a(width, lines, content.data(), bytes, forbidden, 0x5A);
    std::reverse(content.begin(), content.end());
    test::FencedFrame b(width, lines, content.data(), bytes, forbidden, 0x3C);
    test::FencedFrame out(width, lines, nullptr, 0, forbidden, 0xC7);

    env.control.reset();
    env.control.setCudaResult(cudaFails ? 1 : 0);
    env.control.setCudaCell(seed);
    {
        host::Instance instance(*env.module, effect);
        if (instance.initResult() != kDspOk)
            fail("InitParams failed", round);
        instance.setFrame(width, height);
        instance.setPixelFormat(format);
        instance.setFieldMode(fieldMode);
        instance.setAspect(aspectWidth, aspectHeight);
        instance.setThreads(threads);
        instance.setLevel(level);
        instance.setSeed(seed);
        instance.setFixedSize(fixedSize);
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
        record.nGpuHandback = seed;
        std::copy(blocks[0].begin(), blocks[0].end(), instance.paramBlock().begin());
        for (std::int32_t& flag : instance.changeFlags())
            flag = 1;

        a.poison();
        b.poison();
        out.poison();
        DspHResult prepared = instance.prepare();
        if (prepareTwice && prepared == kDspOk)
            prepared = instance.prepare();
        const bool goodDay = test::workingFrameValid(width, height, aspectWidth, aspectHeight) && threads >= 0 &&
                             threads <= 5 && level >= 0 && level <= 5;
        if (prepared != kDspOk && goodDay && surface == 1 &&
            test::blockInRange(effect, blocks[0].data(), blocks[0].size()))
            fail("Prepare failed a valid round", round);
        if (prepared == kDspOk) {
            for (int c = 0; c < calls; ++c) {
                std::copy(blocks[c].begin(), blocks[c].end(), instance.paramBlock().begin());
                for (std::int32_t& flag : instance.changeFlags())
                    flag = c == 0 || blocks[c] != blocks[c - 1];
                record.nSurfaceType = surface;
                DspHResult result = instance.setInput(0, a.data());
                if (result == kDspOk && effect.nInputCount >= 2)
                    result = instance.setInput(1, b.data());
                if (result != kDspOk)
                    fail("SetInput failed", round);
                result = instance.process(out.data());
                const bool declared = surface == 1 || ((effect.nSurfaceMask & test::surfaceBits(surface)) != 0 &&
                                                       gpuObjects == 0 && cudaMode >= 0 && cudaMode <= 3 &&
                                                       gpuMode <= 3);
                if (result != kDspOk && result != kDspNotImplemented && goodDay && declared &&
                    test::blockInRange(effect, blocks[c].data(), blocks[c].size()))
                    fail("Process failed a valid round", round);
                instance.clearChangeFlags();
            }
        }
        switch (ending) {
        case 0: instance.unprepare(); instance.close(); break;
        case 1: instance.close(); instance.unprepare(); break;
        case 2: instance.close(); break;
        case 3: instance.unprepare(); break;
        case 4: instance.unprepare(); instance.unprepare(); break;
        case 5: instance.close(); instance.close(); break;
        default: break; // the host's own Unprepare and Close
        }
    }
    a.unpoison();
    b.unpoison();
    out.unpoison();

    if (env.control.wrappersAlive() != 0)
        fail("GPU wrappers left unreleased", round);
    test::FencedFrame* frames[] = {&a, &b, &out};
    for (test::FencedFrame* frame : frames) {
        if (!frame->guardsIntact())
            fail("bytes written outside a buffer", round);
        if (frame->firstChangedForbiddenLine() >= 0)
            fail("a line outside the picture was written", round);
    }
    return 0;
}
