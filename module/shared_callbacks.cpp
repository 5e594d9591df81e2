/*
 * Small callbacks that effects can use as they stand: each checks the instance, and most also its
 * private block, before writing anything. The setters and Prepare callbacks fill the block's
 * leading pointer fields or raise host flags, so an effect that plugs them in must lay out its
 * block to match. The pool pair works on one shared field, which carries the pool from Prepare to
 * release.
 */
#include "module/shared_callbacks.h"

#include <cstring>

#include "module/instance.h"
#include "module/kept_buffers.h"
#include "pool/worker_pool.h"

namespace dspfx {

DspHResult DspCheckOnly(DspInstance* instance)
{
    if (!instance)
        return kDspFail;
    releaseKeptBuffers(instance);
    return kDspOk;
}

DspHResult DspSetInputFilter(std::int32_t, DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    privatePointer(instance, 0) = instance->pBuffer;
    return kDspOk;
}

DspHResult DspSetInputTransition(std::int32_t index, DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    privatePointer(instance, index != 0 ? 1 : 0) = instance->pBuffer;
    return kDspOk;
}

DspHResult DspPrepareTransition(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    instance->bHostFlag1 = 1;
    return kDspOk;
}

DspHResult DspPrepareKernel(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    instance->bHostFlag1 = 1;
    instance->bHostFlag2 = 1;
    privateBlock<KernelFilterBlock>(instance).kernels = static_cast<DspGpuKernels*>(instance->pGpuKernels);
    return kDspOk;
}

namespace {
WorkerPool*& keptPool(DspInstance* instance) { return privateBlock<PooledFilterBlock>(instance).pool; }
} // namespace

DspHResult DspPreparePool(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    WorkerPool*& pool = keptPool(instance);
    return guarded([&] {
        // The field must hold null or a live pool on entry, since a non-null value is kept; a
        // second Prepare thus reuses the first one's pool.
        if (!pool)
            pool = createWorkerPool();
        return kDspOk;
    });
}

DspHResult DspReleasePool(DspInstance* instance)
{
    if (!instance)
        return kDspFail;
    if (instance->pPrivate)
        destroyWorkerPool(keptPool(instance));
    return kDspOk;
}

DspHResult initParamsDefault(DspInstance* instance)
{
    if (!instance)
        return kDspFail;
    if (instance->pParamHost)
        instance->pParamHost->BeginInitParams();
    const DspEffectDesc* effect = instance->pEffectDesc;
    if (!effect || !effect->pParams || effect->nParamCount == 0)
        return kDspOk;
    // Values are packed without padding: sizes 4, 8 and 4 put the third value at offset 12.
    std::uint8_t* position = static_cast<std::uint8_t*>(instance->pParamValues);
    if (!position)
        return kDspOk;
    for (std::uint32_t k = 0; k < effect->nParamCount; ++k) {
        const DspParamDesc& param = effect->pParams[k];
        if (param.pDefault)
            std::memcpy(position, param.pDefault, param.nSize);
        // Advances even without a default, so later parameters keep their offsets; the skipped
        // bytes stay untouched.
        position += param.nSize;
    }
    return kDspOk;
}

} // namespace dspfx
