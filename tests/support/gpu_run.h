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
#include "tests/support/frame_checks.h"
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
inline std::uint64_t floatArg(float value) { return gpurec::arg(value); }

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
        : instance(module(), effect(effectName)),
          input(randomFrame(width, height, seed)),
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

// Trailing values set for a kernel-object surface in a format, and what the
// call passes on: the selectors and the mode (or 0 where they are not
// passed), and the format flag (1 for ARGB).
struct KernelValuesCase {
    std::uint32_t surface, format;
    std::int32_t selector1, selector2;
    std::uint32_t mode;
    std::uint64_t selector1Out, selector2Out, modeOut, formatOut;
};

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
    std::vector<CudaModeCase> cases = {
        {0, true, 0, 1}, {1, true, 0, 0}, {2, true, handback, 0}, {3, true, handback, 1}};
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

// ---- effects that render on a working frame (fish eye, kaleidoscope) -----------

// What the stand-in's lens services write over their whole target.
constexpr std::uint8_t kLensRenderedByte = 0xC3;

// An instance of the setup with the stand-in attached (declared first, so it
// outlives the instance).
struct AttachedRun {
    GpuRecording gpu;
    FilterRun run;
    explicit AttachedRun(const FilterSetup& setup) : run(setup) { gpu.attach(run.instance().record()); }
    DspInstance& record() { return run.instance().record(); }
    // The logged calls that reached a service slot (not the wrappers').
    std::vector<gpurec::Call> serviceCalls() const
    {
        std::vector<gpurec::Call> found;
        for (const gpurec::Call& call : gpu.allCalls())
            if (call.slot >= 0)
                found.push_back(call);
        return found;
    }
};

// Prepared with the stand-in, the surface of the CUDA service set in the
// record, the call mode `mode.mode`, `handback` in the record and `cell` in
// the stand-in's result cell; renders one frame into a buffer filled with
// `fill`. *looked tells whether there is a call to look at (in *call); a mode
// that makes none must leave the buffer as it was.
inline void renderInCudaMode(AttachedRun& f, std::uint32_t surface, const CudaModeCase& mode, std::uint64_t handback,
                             std::uint64_t cell, const std::vector<std::uint8_t>& input, GuardedBuffer& output,
                             gpurec::Call* call, bool* looked)
{
    *looked = false;
    DspInstance& record = f.record();
    ASSERT_EQ(f.run.instance().prepare(), kDspOk);
    record.nSurfaceType = surface;
    record.nCudaCallMode = mode.mode;
    record.nGpuHandback = handback;
    f.gpu.control().setCudaCell(cell);
    const std::vector<std::uint8_t> before = output.bytes();
    ASSERT_EQ(f.run.instance().setInput(0, const_cast<std::uint8_t*>(input.data())), kDspOk);
    ASSERT_EQ(f.run.instance().process(output.data()), kDspOk);
    *looked = cudaCallAsTheModeSays(f.gpu, record, mode, call);
    if (!mode.called) {
        EXPECT_EQ(output.bytes(), before) << "mode " << mode.mode << ": nothing rendered";
    }
}

// A CUDA call on `surface` that fails with `cudaResult`: the frame is
// rendered on the CPU as a CPU instance renders it, and the surface falls
// back to the CPU's (1). With `nonSquare` both instances render at 16 x 9.
inline void expectFailedCudaRendersOnTheCpu(const FilterSetup& setup, const std::vector<std::uint8_t>& input,
                                            std::uint32_t surface, int cudaResult, bool nonSquare)
{
    FilterRun cpu(setup);
    if (nonSquare)
        cpu.instance().setAspect(16, 9);
    const FilterFrame expected = cpu.render(input);
    ASSERT_EQ(expected.result, kDspOk);

    AttachedRun f(setup);
    if (nonSquare)
        f.run.instance().setAspect(16, 9);
    f.run.instance().setSurfaceType(surface);
    f.gpu.control().setCudaResult(cudaResult);
    const FilterFrame out = f.run.render(input);
    EXPECT_EQ(out.result, kDspOk);
    EXPECT_EQ(f.record().nSurfaceType, 1u);
    EXPECT_EQ(f.gpu.calls("cuda").size(), 1u);
    EXPECT_EQ(out.output, expected.output) << "non-square " << nonSquare;
}

// With the stand-in attached, the trailing values set and `surface` chosen,
// the frame renders (prepared, input bound, processed into a buffer filled
// with `fill`) with exactly one call of `object`, in `slot`, copied to *call.
inline void renderOnService(AttachedRun& f, std::uint32_t surface, const GpuValues& values,
                            const std::vector<std::uint8_t>& input, GuardedBuffer& output, const char* object, int slot,
                            gpurec::Call* call)
{
    setGpuValues(f.record(), values);
    f.run.instance().setSurfaceType(surface);
    ASSERT_EQ(f.run.instance().prepare(), kDspOk);
    ASSERT_EQ(f.run.instance().setInput(0, const_cast<std::uint8_t*>(input.data())), kDspOk);
    ASSERT_EQ(f.run.instance().process(output.data()), kDspOk);
    const std::vector<gpurec::Call> calls = f.gpu.calls(object);
    ASSERT_EQ(calls.size(), 1u) << object;
    EXPECT_EQ(calls[0].slot, slot) << object;
    *call = calls[0];
}

// A frame at aspect `aspectWidth` x `aspectHeight` on `surface`: what the
// service rendered comes back (resized) into the whole frame, and exactly one
// service call is made; its arguments go to *args.
inline void renderAtAspect(const FilterSetup& setup, const std::vector<std::uint8_t>& input, std::uint32_t surface,
                           int aspectWidth, int aspectHeight, std::vector<std::uint64_t>* args)
{
    AttachedRun f(setup);
    f.run.instance().setAspect(aspectWidth, aspectHeight);
    f.run.instance().setSurfaceType(surface);
    const FilterFrame out = f.run.render(input);
    ASSERT_EQ(out.result, kDspOk);
    EXPECT_EQ(out.output, std::vector<std::uint8_t>(out.output.size(), kLensRenderedByte)) << surface;
    const std::vector<gpurec::Call> calls = f.serviceCalls();
    ASSERT_EQ(calls.size(), 1u) << surface;
    *args = calls[0].args;
}

// A wrapper call on a working image of `width` x `height` with the centre at
// `centreX`: the brook wrapper takes (in, out, width, height, ...), the
// context (width, height, in, out, ...); the image passed is not the frame.
inline void expectWorkingImageArgs(const std::vector<std::uint64_t>& args, bool brook, std::uint64_t width,
                                   std::uint64_t height, std::uint64_t centreX, const void* frame,
                                   std::uint32_t surface)
{
    ASSERT_GE(args.size(), 7u) << surface;
    EXPECT_EQ(args[brook ? 2 : 0], width) << surface;
    EXPECT_EQ(args[brook ? 3 : 1], height) << surface;
    EXPECT_EQ(args[6], centreX) << surface;
    EXPECT_NE(args[brook ? 0 : 2], addressArg(frame)) << surface;
}

// Prepared with the stand-in on `surface`: without an input bound, and then
// without an output buffer, Process fails, writes nothing and calls no
// service.
inline void expectNoFrameWithoutInputOrOutput(const FilterSetup& setup, std::uint32_t surface,
                                              const std::vector<std::uint8_t>& input, std::uint8_t fill = 0x77)
{
    AttachedRun f(setup);
    f.run.instance().setSurfaceType(surface);
    ASSERT_EQ(f.run.instance().prepare(), kDspOk);
    GuardedBuffer output(input.size(), fill);
    EXPECT_EQ(f.run.instance().process(output.data()), kDspFail) << surface; // no input bound
    EXPECT_EQ(output.bytes(), std::vector<std::uint8_t>(input.size(), fill));
    ASSERT_EQ(f.run.instance().setInput(0, const_cast<std::uint8_t*>(input.data())), kDspOk);
    EXPECT_EQ(f.run.instance().process(nullptr), kDspFail) << surface; // no output buffer
    EXPECT_TRUE(f.serviceCalls().empty()) << surface;
}

// Prepared with the stand-in on `surface` at aspect 16 x 9 and the input
// bound: the working images are made in Process.
struct NonSquarePreparedRun : AttachedRun {
    NonSquarePreparedRun(const FilterSetup& setup, std::uint32_t surface) : AttachedRun(setup)
    {
        run.instance().setAspect(16, 9);
        run.instance().setSurfaceType(surface);
    }
    void prepare(const std::vector<std::uint8_t>& input)
    {
        ASSERT_EQ(run.instance().prepare(), kDspOk);
        ASSERT_EQ(run.instance().setInput(0, const_cast<std::uint8_t*>(input.data())), kDspOk);
    }
};

// A second Prepare without Unprepare gives back what the first obtained:
// two wrappers alive.
inline void expectSecondPrepareKeepsTwoWrappers(DspInstance& record, GpuRecording& gpu, const DspEffectDesc& desc)
{
    ASSERT_EQ(desc.pfnCallbacks.pfnPrepare(&record), kDspOk);
    EXPECT_EQ(gpu.control().wrappersAlive(), 2);
}

// After the instances are gone: no wrapper alive and each released `count`
// times.
inline void expectWrappersReleased(GpuRecording& gpu, std::size_t count)
{
    EXPECT_EQ(gpu.control().wrappersAlive(), 0);
    EXPECT_EQ(gpu.calls("ReleaseCudartWrapper").size(), count);
    EXPECT_EQ(gpu.calls("ReleaseBrookWrapper").size(), count);
}

// Without the stand-in a GPU surface (2, 8, 128, 512) has no service to hand
// the frame to: the render fails. An aspect of `aspectWidth` x
// `aspectHeight` that asks for a working frame wider than the module renders
// is an invalid argument. The output buffer keeps its bytes either way.
inline void expectNoServiceAndTooWideAspectRefused(const FilterSetup& setup, const std::vector<std::uint8_t>& input,
                                                   int aspectWidth, int aspectHeight)
{
    for (std::uint32_t surface : {2u, 8u, 128u, 512u}) {
        FilterRun run(setup);
        run.instance().setSurfaceType(surface);
        SCOPED_TRACE(surface);
        expectRenderFails(run, input, kDspFail);
    }
    FilterRun run(setup);
    run.instance().setAspect(aspectWidth, aspectHeight);
    expectRenderFails(run, input, kDspInvalidArg);
}

// One of the six wrapper and kernel-object surfaces, the object it calls and
// the slot.
struct ServiceSurface {
    std::uint32_t surface;
    const char* object;
    int slot;
};

// Brook on 8 and 16, the context on 128 and 256, the kernel object on 512
// and 1024.
inline std::vector<ServiceSurface> serviceSurfaces(int brookSlot, int contextSlot, int kernelSlot)
{
    return {{8, "brook", brookSlot},       {16, "brook", brookSlot},     {128, "context", contextSlot},
            {256, "context", contextSlot}, {512, "kernels", kernelSlot}, {1024, "kernels", kernelSlot}};
}

// The run renders, writes nothing itself and makes exactly one call, on that
// surface's object and slot: the context gets (width, height, in, out,
// `params`...), brook and the kernel object (in, out, width, height,
// `params`...), the kernel object with `trailing` after them.
inline void expectServiceCall(GpuFilterRun& run, const ServiceSurface& c, std::uint64_t width, std::uint64_t height,
                              const std::vector<std::uint64_t>& params, const std::vector<std::uint64_t>& trailing)
{
    const std::vector<std::uint8_t> before = run.output;
    ASSERT_EQ(run.render(), kDspOk);
    EXPECT_EQ(run.output, before);
    std::vector<std::uint64_t> args;
    if (c.surface == 128 || c.surface == 256)
        args = {width, height, run.in(), run.out()};
    else
        args = {run.in(), run.out(), width, height};
    args.insert(args.end(), params.begin(), params.end());
    if (c.surface == 512 || c.surface == 1024)
        args.insert(args.end(), trailing.begin(), trailing.end());
    expectOneCall(run.gpu, c.object, c.slot, args);
}

} // namespace dspfx::test
