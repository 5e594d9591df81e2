/*
 * Connects an effect instance to the GPU services of its host module. Wrapper objects are obtained
 * and released through functions looked up by name in the instance's hGpuModule, while the context
 * and kernels are plain pointers read from the instance. The caller holds the wrapper pointers,
 * passes them in by reference and gets them back null after release. The rest prepares the
 * trailing kernel arguments and reruns a frame on the CPU.
 */
#include "module/gpu_services.h"

#include "platform/platform.h"

namespace dspfx {

namespace {

using GetWrapperFn = void* (*)(std::int32_t);
using ReleaseWrapperFn = void (*)(void*);

// The symbol is looked up on each call, and a module without it yields null, which the callers'
// casts preserve.
void* getWrapper(const DspInstance* instance, const char* name)
{
    void* symbol = platform::findSymbol(instance->hGpuModule, name);
    if (!symbol)
        return nullptr;
    return reinterpret_cast<GetWrapperFn>(symbol)(0);
}

void releaseWrapper(const DspInstance* instance, const char* name, void* wrapper)
{
    void* symbol = platform::findSymbol(instance->hGpuModule, name);
    if (symbol)
        reinterpret_cast<ReleaseWrapperFn>(symbol)(wrapper);
}

// Passes 1 and 2 through and turns everything else into 0, so 3 and -1 both give 0.
std::int32_t selector(std::int32_t value) { return value == 1 || value == 2 ? value : 0; }

} // namespace

DspCudartWrapper* getCudartWrapper(const DspInstance* instance)
{
    return static_cast<DspCudartWrapper*>(getWrapper(instance, "GetCudartWrapper"));
}

DspBrookWrapper* getBrookWrapper(const DspInstance* instance)
{
    return static_cast<DspBrookWrapper*>(getWrapper(instance, "GetBrookWrapper"));
}

void releaseCudartWrapper(const DspInstance* instance, DspCudartWrapper*& wrapper)
{
    if (!wrapper)
        return;
    releaseWrapper(instance, "ReleaseCudartWrapper", wrapper);
    // Clearing the caller's pointer makes a second release a no-op.
    wrapper = nullptr;
}

void releaseBrookWrapper(const DspInstance* instance, DspBrookWrapper*& wrapper)
{
    if (!wrapper)
        return;
    releaseWrapper(instance, "ReleaseBrookWrapper", wrapper);
    wrapper = nullptr;
}

void obtainGpuServices(const DspInstance* instance, DspCudartWrapper*& cuda, DspBrookWrapper*& brook,
                       DspGpuContext*& context, DspGpuKernels*& kernels)
{
    // A wrapper already held is reused; one that is still null is requested again on the next
    // call.
    if (!cuda)
        cuda = getCudartWrapper(instance);
    if (!brook)
        brook = getBrookWrapper(instance);
    // Unlike the wrappers, these two are overwritten on every call, so they follow the instance's
    // current values.
    context = static_cast<DspGpuContext*>(instance->pGpuContext);
    kernels = static_cast<DspGpuKernels*>(instance->pGpuKernels);
}

void releaseGpuWrappers(const DspInstance* instance, DspCudartWrapper*& cuda, DspBrookWrapper*& brook)
{
    releaseCudartWrapper(instance, cuda);
    releaseBrookWrapper(instance, brook);
}

KernelTrailing kernelTrailing(const DspInstance* instance)
{
    KernelTrailing t;
    t.value2 = instance->nGpuValue2;
    t.value1 = instance->nGpuValue1;
    t.selector1 = selector(instance->nGpuSelector1);
    t.selector2 = selector(instance->nGpuSelector2);
    // Modes up to 3 are kept and larger ones fall back to 0: 2 stays 2, 4 becomes 0.
    t.mode = instance->nGpuMode <= 3 ? static_cast<std::int32_t>(instance->nGpuMode) : 0;
    return t;
}

DspHResult renderAgainOnCpu(DspInstance* instance, DspInstanceCallback process)
{
    // Must precede the call, or process would see the earlier surface type again. The field keeps
    // this value after the return.
    instance->nSurfaceType = kSystemSurface;
    // The CPU render's own result: 0 when the frame was made good, its
    // failure (for instance 0x8007000E) when it could not be.
    return process(instance);
}

} // namespace dspfx
