// Callbacks that several effects share, and the InitParams pattern that
// every effect's own InitParams follows.
#pragma once

#include <cstddef>

#include "module/abi.h"

namespace dspfx {

class WorkerPool;
class DspGpuKernels;

// The private blocks the shared Prepare callbacks fill: the input (stored by
// SetInput) and the output (stored by Process), then the worker pool that
// DspPreparePool and DspReleasePool keep, or the kernel object that
// DspPrepareKernel keeps.
struct PooledFilterBlock {
    const void* input;
    void* output;
    WorkerPool* pool;
};
static_assert(sizeof(PooledFilterBlock) == 24 && offsetof(PooledFilterBlock, pool) == 16, "the third field");

struct KernelFilterBlock {
    const void* input;
    void* output;
    DspGpuKernels* kernels;
};
static_assert(sizeof(KernelFilterBlock) == 24 && offsetof(KernelFilterBlock, kernels) == 16, "the third field");

// Returns 0; serves as Close, Prepare or Unprepare of effects that hold
// nothing of their own: releases the buffers kept for the instance (the
// shared frame copies of module/kept_buffers.h).
DspHResult DspCheckOnly(DspInstance* instance);
// Stores pBuffer in the private block's first 8-byte field.
DspHResult DspSetInputFilter(std::int32_t index, DspInstance* instance);
// Stores pBuffer in the second 8-byte field for a non-zero index, else the first.
DspHResult DspSetInputTransition(std::int32_t index, DspInstance* instance);
// Sets the first host flag.
DspHResult DspPrepareTransition(DspInstance* instance);
// Sets both host flags and keeps pGpuKernels in the third 8-byte field.
DspHResult DspPrepareKernel(DspInstance* instance);
// Creates the worker pool kept in the third 8-byte field unless one is there
// (0x8007000E when it cannot be allocated).
DspHResult DspPreparePool(DspInstance* instance);
// Destroys the worker pool kept in the third 8-byte field and clears it.
DspHResult DspReleasePool(DspInstance* instance);

// The InitParams pattern: call the parameter host's first operation, then
// copy every parameter's default, nSize bytes each, into pParamValues.
DspHResult initParamsDefault(DspInstance* instance);

} // namespace dspfx
