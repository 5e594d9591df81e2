// The host's GPU services, used only through their virtual operations and
// addressed by slot number: virtual function N of each class is slot N. The
// host implements these classes; slots no effect calls are placeholders that
// keep the numbering. No destructor is declared, so nothing shifts the slots.
// Each effect that calls a slot replaces its placeholder with the real
// signature (same position).
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/abi.h"
#include "module/instance.h"

namespace dspfx {

// The CUDA runtime wrapper, from GetCudartWrapper in hGpuModule.
class DspCudartWrapper {
public:
    virtual void slot00() {}
    virtual void slot01() {}
    virtual void slot02() {}
    virtual void slot03() {}
    virtual std::int32_t Kaleidoscope(std::int32_t width, std::int32_t height, const void* source, void* target,
                                      float angle, std::int32_t segments, std::int32_t apexX, std::int32_t apexY,
                                      std::uint8_t argb, std::uint64_t value, std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
    virtual std::int32_t Abstractionism(std::int32_t width, std::int32_t height, const void* source, void* target,
                                        float gain, std::int32_t radius, std::int32_t step, std::uint8_t argb,
                                        std::uint64_t value, std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
    virtual std::int32_t ColorEdge(std::int32_t width, std::int32_t height, const void* source, void* target,
                                   std::int32_t degree, std::uint8_t argb, std::uint64_t value, std::uint64_t* cell,
                                   std::uint8_t flag)
    {
        return 0;
    }
    virtual void slot07() {}
    virtual void slot08() {}
    virtual void slot09() {}
    virtual void slot10() {}
    virtual void slot11() {}
    virtual std::int32_t PencilSketch(std::int32_t width, std::int32_t height, const void* source, void* target,
                                      std::int32_t radius, std::int32_t edge, std::int32_t edgeInten,
                                      std::uint8_t colour, std::int32_t top, std::int32_t bottom, std::int32_t right,
                                      std::int32_t left, const std::uint8_t* strokes, std::uint64_t value,
                                      std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
    virtual void slot13() {}
    virtual std::int32_t Woodcut(std::int32_t width, std::int32_t height, const void* source, void* target, float brush,
                                 std::uint64_t value, std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
    virtual std::int32_t WoodcutAYUV(std::int32_t width, std::int32_t height, const void* source, void* target,
                                     float brush, std::uint64_t value, std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
    virtual std::int32_t FishEye(std::int32_t width, std::int32_t height, const void* source, void* target,
                                 float degree, float size, std::int32_t centreX, std::int32_t centreY,
                                 std::uint64_t value, std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
    virtual std::int32_t FishEyeInverse(std::int32_t width, std::int32_t height, const void* source, void* target,
                                        float degree, float size, std::int32_t centreX, std::int32_t centreY,
                                        std::uint64_t value, std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
    virtual std::int32_t MoonLight(std::int32_t width, std::int32_t height, const void* source, void* target,
                                   std::int32_t radius, std::int32_t y0, std::int32_t y1, std::int32_t x1,
                                   std::int32_t x0, std::uint8_t argb, std::int32_t shape, float depth,
                                   std::uint8_t inverse, std::uint64_t value, std::uint64_t* cell, std::uint8_t flag)
    {
        return 0;
    }
};

// The Brook wrapper, from GetBrookWrapper in hGpuModule.
class DspBrookWrapper {
public:
    virtual void slot00() {}
    virtual void slot01() {}
    virtual void slot02() {}
    virtual std::int32_t Kaleidoscope(const void* source, void* target, std::int32_t width, std::int32_t height,
                                      float angle, std::int32_t segments, std::int32_t apexX, std::int32_t apexY,
                                      std::uint8_t argb)
    {
        return 0;
    }
    virtual std::int32_t FishEye(const void* source, void* target, std::int32_t width, std::int32_t height,
                                 float degree, float size, std::int32_t centreX, std::int32_t centreY,
                                 std::uint8_t argb, std::uint8_t bulge)
    {
        return 0;
    }
    virtual void slot05() {}
    virtual std::int32_t Woodcut(const void* source, void* target, std::int32_t width, std::int32_t height, float brush,
                                 std::uint8_t argb)
    {
        return 0;
    }
    virtual std::int32_t MoonLight(const void* source, void* target, std::int32_t width, std::int32_t height,
                                   std::int32_t radius, std::int32_t y0, std::int32_t y1, std::int32_t x1,
                                   std::int32_t x0, std::uint8_t argb, std::int32_t shape, float depth,
                                   std::uint8_t inverse)
    {
        return 0;
    }
    virtual void slot08() {}
    virtual std::int32_t Abstractionism(const void* source, void* target, std::int32_t width, std::int32_t height,
                                        float gain, std::int32_t radius, std::int32_t step, std::uint8_t argb)
    {
        return 0;
    }
    virtual std::int32_t ColorEdge(const void* source, void* target, std::int32_t width, std::int32_t height,
                                   std::int32_t degree, std::uint8_t argb)
    {
        return 0;
    }
    virtual void slot11() {}
    virtual void slot12() {}
    virtual void slot13() {}
    virtual void slot14() {}
    virtual void slot15() {}
    virtual std::int32_t PencilSketch(const void* source, void* target, std::int32_t width, std::int32_t height,
                                      std::int32_t radius, std::int32_t edge, std::int32_t edgeInten,
                                      const std::int32_t* strokes, std::uint8_t colour)
    {
        return 0;
    }
};

// The host's GPU context object (pGpuContext).
class DspGpuContext {
public:
    virtual void slot00() {}
    virtual std::int32_t Abstractionism(std::int32_t width, std::int32_t height, const void* source, void* target,
                                        float gain, std::int32_t radius, std::int32_t step, std::uint8_t argb)
    {
        return 0;
    }
    virtual std::int32_t ColorEdge(std::int32_t width, std::int32_t height, const void* source, void* target,
                                   std::int32_t degree, std::uint8_t argb)
    {
        return 0;
    }
    virtual void slot03() {}
    virtual void slot04() {}
    virtual std::int32_t Woodcut(std::int32_t width, std::int32_t height, const void* source, void* target, float brush,
                                 std::uint8_t argb)
    {
        return 0;
    }
    virtual std::int32_t Kaleidoscope(std::int32_t width, std::int32_t height, const void* source, void* target,
                                      float angle, std::int32_t segments, std::int32_t apexX, std::int32_t apexY,
                                      std::uint8_t argb)
    {
        return 0;
    }
    virtual void slot07() {}
    virtual void slot08() {}
    virtual std::int32_t FishEye(std::int32_t width, std::int32_t height, const void* source, void* target,
                                 float degree, float size, std::int32_t centreX, std::int32_t centreY)
    {
        return 0;
    }
    virtual std::int32_t FishEyeInverse(std::int32_t width, std::int32_t height, const void* source, void* target,
                                        float degree, float size, std::int32_t centreX, std::int32_t centreY)
    {
        return 0;
    }
    virtual std::int32_t MoonLight(std::int32_t width, std::int32_t height, const void* source, void* target,
                                   std::int32_t radius, std::int32_t y0, std::int32_t y1, std::int32_t x1,
                                   std::int32_t x0, std::uint8_t argb, std::int32_t shape, float depth,
                                   std::uint8_t inverse)
    {
        return 0;
    }
};

// The host's kernel object (pGpuKernels).
class DspGpuKernels {
public:
    virtual void slot00() {}
    virtual std::int32_t PencilSketch(const void* source, void* target, std::int32_t width, std::int32_t height,
                                      std::uint8_t radius, std::uint8_t edge, std::uint8_t edgeInten,
                                      std::uint8_t colour, std::int32_t y0, std::int32_t y1, std::int32_t x1,
                                      std::int32_t x0, const std::uint8_t* strokes, std::uint8_t shape, float depth,
                                      std::uint8_t inverse, std::uint8_t argb, std::uint64_t value2,
                                      std::uint64_t value1, std::int32_t selector1, std::int32_t selector2,
                                      std::int32_t mode)
    {
        return 0;
    }
    virtual void slot02() {}
    virtual void slot03() {}
    virtual void slot04() {}
    virtual void slot05() {}
    virtual void slot06() {}
    virtual std::int32_t BumpMap(const void* source, void* target, std::int32_t width, std::int32_t height,
                                 std::int32_t gain, std::int32_t lowerLeft, std::int32_t upperRight, std::uint8_t argb,
                                 std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                                 std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot08() {}
    virtual void slot09() {}
    virtual void slot10() {}
    virtual void slot11() {}
    virtual void slot12() {}
    virtual void slot13() {}
    virtual void slot14() {}
    virtual std::int32_t Tiles(const void* source, void* target, std::int32_t width, std::int32_t height,
                               std::int32_t aspectWidth, std::int32_t aspectHeight, std::int32_t tileWidth,
                               std::int32_t tileHeight, float scale, float diagonal, std::uint32_t background,
                               std::uint8_t argb, std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                               std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot16() {}
    virtual void slot17() {}
    virtual std::int32_t Kaleidoscope(const void* source, void* target, std::int32_t width, std::int32_t height,
                                      std::int32_t aspectWidth, std::int32_t aspectHeight, float angle,
                                      std::int32_t segments, std::int32_t apexX, std::int32_t apexY,
                                      std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                                      std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot19() {}
    virtual void slot20() {}
    virtual void slot21() {}
    virtual void slot22() {}
    virtual void slot23() {}
    virtual void slot24() {}
    virtual void slot25() {}
    virtual void slot26() {}
    virtual void slot27() {}
    virtual std::int32_t FishEyeInverse(const void* source, void* target, std::int32_t width, std::int32_t height,
                                        std::int32_t aspectWidth, std::int32_t aspectHeight, float degree, float size,
                                        std::int32_t centreX, std::int32_t centreY, std::uint64_t value2,
                                        std::uint64_t value1, std::int32_t selector1, std::int32_t selector2,
                                        std::int32_t mode)
    {
        return 0;
    }
    virtual std::int32_t FishEye(const void* source, void* target, std::int32_t width, std::int32_t height,
                                 std::int32_t aspectWidth, std::int32_t aspectHeight, float degree, float size,
                                 std::int32_t centreX, std::int32_t centreY, std::uint64_t value2, std::uint64_t value1,
                                 std::int32_t selector1, std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot30() {}
    virtual void slot31() {}
    virtual void slot32() {}
    virtual void slot33() {}
    virtual void slot34() {}
    virtual void slot35() {}
    virtual std::int32_t MoonLight(const void* source, void* target, std::int32_t width, std::int32_t height,
                                   std::int32_t radius, std::int32_t shape, float depth, std::uint8_t inverse,
                                   std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                                   std::uint8_t argb, std::uint64_t value2, std::uint64_t value1,
                                   std::int32_t selector1, std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot37() {}
    virtual std::int32_t ColorEdge(const void* source, void* target, std::int32_t width, std::int32_t height,
                                   std::int32_t degree, std::uint8_t argb, std::uint64_t value2, std::uint64_t value1,
                                   std::int32_t selector1, std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot39() {}
    virtual std::int32_t Solarize(const void* source, void* target, std::int32_t width, std::int32_t height,
                                  std::uint8_t threshold, std::uint8_t argb, std::uint64_t value2, std::uint64_t value1,
                                  std::int32_t selector1, std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot41() {}
    virtual std::int32_t Abstractionism(const void* source, void* target, std::int32_t width, std::int32_t height,
                                        float gain, std::int32_t radius, std::int32_t step, std::uint8_t argb,
                                        std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                                        std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual std::int32_t TVSimulator(const void* source, void* target, std::int32_t width, std::int32_t height,
                                     std::uint8_t argb, std::uint64_t value2, std::uint64_t value1,
                                     std::int32_t selector1, std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
    virtual void slot44() {}
    virtual void slot45() {}
    virtual std::int32_t Woodcut(const void* source, void* target, std::int32_t width, std::int32_t height, float brush,
                                 std::uint8_t argb, std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                                 std::int32_t selector2, std::int32_t mode)
    {
        return 0;
    }
};

// ---- wrapper objects --------------------------------------------------------

// GetCudartWrapper(0) / GetBrookWrapper(0) looked up in hGpuModule; null when
// the module or the function is missing.
DspCudartWrapper* getCudartWrapper(const DspInstance* instance);
DspBrookWrapper* getBrookWrapper(const DspInstance* instance);
// ReleaseCudartWrapper / ReleaseBrookWrapper for a non-null object, which is
// then cleared.
void releaseCudartWrapper(const DspInstance* instance, DspCudartWrapper*& wrapper);
void releaseBrookWrapper(const DspInstance* instance, DspBrookWrapper*& wrapper);

// What a Prepare keeps: each wrapper looked up only while its field is still
// empty, and copies of pGpuContext and pGpuKernels.
void obtainGpuServices(const DspInstance* instance, DspCudartWrapper*& cuda, DspBrookWrapper*& brook,
                       DspGpuContext*& context, DspGpuKernels*& kernels);
// Releases both wrappers (those held) and clears their fields.
void releaseGpuWrappers(const DspInstance* instance, DspCudartWrapper*& cuda, DspBrookWrapper*& brook);

// The kernel object of the call: pGpuKernels taken again into the kept field
// (null when the host has none).
inline DspGpuKernels* currentKernels(const DspInstance* instance, DspGpuKernels*& kept)
{
    kept = static_cast<DspGpuKernels*>(instance->pGpuKernels);
    return kept;
}

// The pixel-format byte of a call: 1 for ARGB frames, else 0; or 1 for any
// frame but AYUV, else 0.
inline std::uint8_t argbFlag(const DspInstance* instance) { return instance->nPixelFormat == kDspFormatARGB ? 1 : 0; }
inline std::uint8_t notAyuvFlag(const DspInstance* instance)
{
    return instance->nPixelFormat != kDspFormatAYUV ? 1 : 0;
}

// ---- common trailing arguments ------------------------------------------------

// Kernel object calls end with nGpuValue2, nGpuValue1, the two selectors
// (0, 1 or 2, others 0) and the GPU mode (0 to 3, others 0).
struct KernelTrailing {
    std::uint64_t value2;
    std::uint64_t value1;
    std::int32_t selector1;
    std::int32_t selector2;
    std::int32_t mode;
};
KernelTrailing kernelTrailing(const DspInstance* instance);

// CUDA wrapper calls end with a 64-bit value, the address of a 64-bit result
// cell that starts at 0, and a byte: mode 0 -> (0, 1), 1 -> (0, 0),
// 2 -> (handback, 0), 3 -> (handback, 1).
struct CudaTrailing {
    std::uint64_t value;
    std::uint64_t cell;
    std::uint8_t flag;
};

enum class CudaOutcome {
    NotCalled, // mode outside 0 to 3: no call, nGpuHandback set to 0
    Succeeded,
    Failed, // non-zero return: render again on the CPU
};

// Runs one CUDA wrapper call with the trailing arguments of the instance's
// call mode and stores the result cell into nGpuHandback afterwards. The
// call receives (value, &cell, flag) and returns the wrapper's result.
template <class Call>
CudaOutcome callCuda(DspInstance* instance, Call&& call)
{
    CudaTrailing t{0, 0, 0};
    switch (instance->nCudaCallMode) {
    case 0:
        t.value = 0;
        t.flag = 1;
        break;
    case 1:
        t.value = 0;
        t.flag = 0;
        break;
    case 2:
        t.value = instance->nGpuHandback;
        t.flag = 0;
        break;
    case 3:
        t.value = instance->nGpuHandback;
        t.flag = 1;
        break;
    default:
        instance->nGpuHandback = 0;
        return CudaOutcome::NotCalled;
    }
    const std::int32_t result = call(t.value, &t.cell, t.flag);
    instance->nGpuHandback = t.cell;
    return result != 0 ? CudaOutcome::Failed : CudaOutcome::Succeeded;
}

// After a failed CUDA call: switch the instance to system memory and render
// the frame again with the effect's own Process and report its result (0
// when the frame was made good on the CPU).
DspHResult renderAgainOnCpu(DspInstance* instance, DspInstanceCallback process);

// The result of a Process that ended in a CUDA call: the frame rendered
// again on the CPU (as above) when the call failed, 0 otherwise.
inline DspHResult afterCuda(DspInstance* instance, CudaOutcome outcome, DspInstanceCallback process)
{
    return outcome == CudaOutcome::Failed ? renderAgainOnCpu(instance, process) : kDspOk;
}

// ---- surface dispatch ----------------------------------------------------------

// The frame drawn by the renderer of the instance's surface type: CUDA,
// Brook, the context object, the kernel object, and for every other type
// system memory. Each renderer takes no arguments and returns the result.
template <class OnCuda, class OnBrook, class OnContext, class OnKernels, class OnSystem>
DspHResult drawOnSurface(const DspInstance* instance, OnCuda&& onCuda, OnBrook&& onBrook, OnContext&& onContext,
                         OnKernels&& onKernels, OnSystem&& onSystem)
{
    const std::uint32_t surface = instance->nSurfaceType;
    if (isCudaSurface(surface))
        return onCuda();
    if (isBrookSurface(surface))
        return onBrook();
    if (isContextSurface(surface))
        return onContext();
    if (isKernelSurface(surface))
        return onKernels();
    return onSystem();
}

// ---- private-block heads --------------------------------------------------------

// The first fields of the private blocks of Woodcut and Abstractionism:
// Abstractionism's Close and Unprepare release the wrappers of both.
struct GpuFilterHead {
    const void* input; // stored by the shared filter SetInput
    void* output;      // pBuffer of the current Process
    DspCudartWrapper* cuda;
    DspBrookWrapper* brook;
    DspGpuContext* context;
    DspGpuKernels* kernels;
};
static_assert(sizeof(GpuFilterHead) == 48, "");
static_assert(offsetof(GpuFilterHead, cuda) == 16 && offsetof(GpuFilterHead, brook) == 24 &&
                  offsetof(GpuFilterHead, kernels) == 40,
              "fields 3 to 6 of the block");

// The first fields of the private blocks of Kaleidoscope and ColorEdge, the
// worker pool after the output: ColorEdge's Close and Unprepare release the
// pool and the wrappers of both.
struct PooledGpuFilterHead {
    const void* input;
    void* output;
    WorkerPool* pool;
    DspCudartWrapper* cuda;
    DspBrookWrapper* brook;
    DspGpuContext* context;
    DspGpuKernels* kernels;
};
static_assert(sizeof(PooledGpuFilterHead) == 56, "");
static_assert(offsetof(PooledGpuFilterHead, pool) == 16 && offsetof(PooledGpuFilterHead, cuda) == 24 &&
                  offsetof(PooledGpuFilterHead, brook) == 32 && offsetof(PooledGpuFilterHead, kernels) == 48,
              "fields 3 to 7 of the block");

} // namespace dspfx
