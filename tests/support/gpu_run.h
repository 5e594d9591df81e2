// Renders through the recording GPU stand-in: a single-input instance with
// the stand-in attached and the record's trailing GPU values set, and the
// checks shared by the effects' GPU tests (one logged call with its slot and
// arguments, the CUDA call modes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tests/gpu_recorder/recorder.h"
#include "tests/support/filter_run.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/support.h"

namespace dspfx::test {

// The record's values that kernel-object calls pass on.
struct GpuValues {
    std::uint64_t value1, value2;
    std::int32_t selector1, selector2;
    std::uint32_t mode;
};

inline void setGpuValues(DspInstance& record, const GpuValues& values)
{
    record.nGpuValue1 = values.value1;
    record.nGpuValue2 = values.value2;
    record.nGpuSelector1 = values.selector1;
    record.nGpuSelector2 = values.selector2;
    record.nGpuMode = values.mode;
}

inline std::uint64_t addressArg(const void* p) { return gpurec::arg(p); }

// Exactly one logged call of that object, in that slot, with those arguments.
inline void expectOneCall(const GpuRecording& gpu, const std::string& object, int slot,
                          const std::vector<std::uint64_t>& args)
{
    const std::vector<gpurec::Call> calls = gpu.calls(object);
    ASSERT_EQ(calls.size(), 1u) << object;
    EXPECT_EQ(calls[0].slot, slot) << object;
    EXPECT_EQ(calls[0].args, args) << object << " slot " << slot;
}

// The whole log is that one call.
inline void expectOnlyCall(const GpuRecording& gpu, const std::string& object, int slot,
                           const std::vector<std::uint64_t>& args)
{
    const std::vector<gpurec::Call> calls = gpu.allCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].object, object);
    EXPECT_EQ(calls[0].slot, slot);
    EXPECT_EQ(calls[0].args, args);
}

// One instance of a filter, `width` x `height`, with the stand-in attached,
// the surface, format, parameters and trailing values set, a random input and
// a random output (seeds `seed` and `seed` + 1). The stand-in is declared
// first, so it outlives the instance.
struct GpuFilterRun {
    GpuRecording gpu;
    host::Instance instance;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;

    GpuFilterRun(const char* effectName, int width, int height, std::uint32_t surface, std::uint32_t format,
                 std::uint32_t seed, const GpuValues& values,
                 const std::vector<std::pair<std::string, host::ParamValue>>& params = {})
        : instance(module(), effect(effectName)), input(randomFrame(width, height, seed)),
          output(randomFrame(width, height, seed + 1))
    {
        instance.setFrame(width, height);
        instance.setPixelFormat(format);
        instance.setSurfaceType(surface);
        gpu.attach(instance.record());
        for (const auto& [key, value] : params) {
            std::string error;
            EXPECT_TRUE(instance.setParam(key, value, &error)) << key << ": " << error;
        }
        setGpuValues(instance.record(), values);
    }
    DspHResult render() { return instance.render(input.data(), output.data()); }
    std::uint64_t in() const { return addressArg(input.data()); }
    std::uint64_t out() const { return addressArg(output.data()); }
};

// A frame rendered on a kernel-object surface with only the stand-in's kernel
// object in the record: what the module handed on.
struct KernelRender {
    std::uint64_t input = 0, output = 0; // the buffers' addresses
};

// Renders the input with the setup on the surface; the module must succeed,
// write nothing itself (the output keeps `fill`) and keep the kernel object
// at `keptAt` in its private block. The log starts empty.
inline void renderOnKernels(const GpuRecording& gpu, const FilterSetup& setup, std::uint32_t surface,
                            const GpuValues& values, const std::vector<std::uint8_t>& input, std::uint8_t fill,
                            std::size_t keptAt, KernelRender* rendered)
{
    gpu.reset();
    FilterRun run(setup);
    DspInstance& record = run.instance().record();
    record.pGpuKernels = gpu.kernels();
    record.nSurfaceType = surface;
    setGpuValues(record, values);
    GuardedBuffer output(input.size(), fill);
    ASSERT_EQ(run.instance().render(input.data(), output.data()), kDspOk);
    EXPECT_EQ(output.bytes(), std::vector<std::uint8_t>(input.size(), fill)) << "the kernel renders";
    EXPECT_TRUE(output.intact());
    void* kept = nullptr;
    std::memcpy(&kept, run.instance().privateBlock() + keptAt, sizeof kept);
    EXPECT_EQ(kept, static_cast<void*>(gpu.kernels()));
    rendered->input = addressArg(input.data());
    rendered->output = addressArg(output.data());
}

// A CUDA call mode and what it makes of the call: whether there is one, the
// value passed (the hand-back cell's for modes 2 and 3) and the flag byte.
struct CudaModeCase {
    std::int32_t mode;
    bool called;
    std::uint64_t value;
    std::uint8_t flag;
};

// Modes 0 to 3 with `handback` in the cell, then modes that make no call.
inline std::vector<CudaModeCase> cudaModeCases(std::uint64_t handback, std::initializer_list<std::int32_t> uncalled)
{
    std::vector<CudaModeCase> cases = {{0, true, 0, 1}, {1, true, 0, 0}, {2, true, handback, 0}, {3, true, handback, 1}};
    for (std::int32_t mode : uncalled)
        cases.push_back({mode, false, 0, 0});
    return cases;
}

// The CUDA log of a render in that mode: no call (and the hand-back cell
// cleared) when the mode makes none, else exactly one, copied to *call.
// True when there is a call to look at.
inline bool cudaCallAsTheModeSays(const GpuRecording& gpu, const DspInstance& record, const CudaModeCase& c,
                                  gpurec::Call* call)
{
    const std::vector<gpurec::Call> calls = gpu.calls("cuda");
    if (!c.called) {
        EXPECT_TRUE(calls.empty()) << "mode " << c.mode;
        EXPECT_EQ(record.nGpuHandback, 0u) << "mode " << c.mode;
        return false;
    }
    EXPECT_EQ(calls.size(), 1u) << "mode " << c.mode;
    if (calls.size() != 1)
        return false;
    *call = calls[0];
    return true;
}

// A CUDA call's arguments: `head`, then the mode's value, the result cell,
// the flag byte.
inline void expectCudaArgs(const gpurec::Call& call, const std::vector<std::uint64_t>& head, const CudaModeCase& c)
{
    ASSERT_EQ(call.args.size(), head.size() + 3) << "mode " << c.mode;
    EXPECT_EQ(std::vector<std::uint64_t>(call.args.begin(), call.args.begin() + std::ptrdiff_t(head.size())), head)
        << "mode " << c.mode;
    EXPECT_EQ(call.args[head.size()], c.value) << "mode " << c.mode;
    EXPECT_EQ(call.args[head.size() + 2], c.flag) << "mode " << c.mode;
}

} // namespace dspfx::test
