// BumpMap: embosses the picture so that it looks raised and lit from the upper
// right. Each pixel moves by the brightness difference between its lower-left
// and upper-right neighbours, scaled by Degree; all colour channels move
// alike (on AYUV frames only the luma). The outermost rows and columns stay.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imageutil/truncate.h"
#include "module/effects.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/row_bands.h"

namespace dspfx::fx::bumpMap {

namespace {

// Gain K: Degree as a fixed-point factor with 16 fraction bits.
std::int32_t readGain(const DspInstance* instance)
{
    return OrxImageUtility::TruncToInt32(ParamReader(instance).readRaw<float>(0) * 65536.0f);
}

// The head is the block of the shared Prepare and Close, which keep the
// worker pool in it.
struct Private {
    PooledFilterBlock head;
    DspGpuKernels* kernels;
};
static_assert(sizeof(Private) == 32, "private block of the catalogue row");
static_assert(offsetof(Private, kernels) == sizeof(PooledFilterBlock), "");

std::uint8_t clampByte(std::int64_t value) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255)); }

// ARGB: the luma difference BL - TR (weights 1053, 2064, 401 out of 4096)
// times K moves R, G and B alike; alpha is copied.
void embossArgb(std::uint8_t* target, const std::uint8_t* self, const std::uint8_t* lowerLeft,
                const std::uint8_t* upperRight, std::int32_t gain)
{
    const std::int32_t luma = (1053 * (lowerLeft[2] - upperRight[2]) + 2064 * (lowerLeft[1] - upperRight[1]) +
                               401 * (lowerLeft[0] - upperRight[0])) >> 12;
    const std::int64_t bump = (static_cast<std::int64_t>(luma) * gain) >> 16;
    target[0] = clampByte(self[0] + bump);
    target[1] = clampByte(self[1] + bump);
    target[2] = clampByte(self[2] + bump);
    target[3] = self[3];
}

// AYUV: the Y difference BL - TR times K moves Y (byte 2); V, U, alpha copied.
void embossAyuv(std::uint8_t* target, const std::uint8_t* self, const std::uint8_t* lowerLeft,
                const std::uint8_t* upperRight, std::int32_t gain)
{
    const std::int64_t bump = (static_cast<std::int64_t>(lowerLeft[2] - upperRight[2]) * gain) >> 16;
    target[0] = self[0];
    target[1] = self[1];
    target[2] = clampByte(self[2] + bump);
    target[3] = self[3];
}

using EmbossPixel = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                             std::int32_t);

// Rows first .. end - 1. The top and bottom rows of the frame, and the first
// and last pixel of every row, are copied unchanged.
void embossRows(const Private& block, const FieldLayout& layout, EmbossPixel emboss, std::int32_t gain, int first,
                int end)
{
    const int width = layout.width;
    const std::ptrdiff_t pitch = layout.pitchBytes;
    const std::uint8_t* input = layout.start(block.head.input);
    std::uint8_t* output = layout.start(block.head.output);
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    if (first == 0 && end > 0) {
        std::memcpy(output, input, rowBytes);
        first = 1;
    }
    if (end == layout.height && end > first) {
        std::memcpy(output + (end - 1) * pitch, input + (end - 1) * pitch, rowBytes);
        --end;
    }
    for (int y = first; y < end; ++y) {
        const std::uint8_t* source = input + y * pitch;
        std::uint8_t* target = output + y * pitch;
        std::memcpy(target, source, 4);
        std::memcpy(target + 4 * (width - 1), source + 4 * (width - 1), 4);
        for (int x = 1; x + 1 < width; ++x)
            emboss(target + 4 * x, source + 4 * x, source + pitch + 4 * (x - 1), source - pitch + 4 * (x + 1), gain);
    }
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    instance->bHostFlag2 = 1;
    Private& block = privateBlock<Private>(instance);
    block.kernels = static_cast<DspGpuKernels*>(instance->pGpuKernels);
    return DspPreparePool(instance);
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<PooledFilterBlock>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);

    const std::int32_t gain = readGain(instance);
    const FieldLayout layout = fieldLayout(instance);
    const bool argb = instance->nPixelFormat == kDspFormatARGB;

    if (isKernelSurface(instance->nSurfaceType)) {
        if (!currentKernels(instance, block.kernels))
            return kDspFail;
        const KernelTrailing t = kernelTrailing(instance);
        const std::int32_t step = layout.lineStep;
        block.kernels->BumpMap(block.head.input, block.head.output, layout.width, layout.height, gain, step - 1, 1 - step,
                               argbFlag(instance), t.value2, t.value1, t.selector1, t.selector2, t.mode);
        return kDspOk;
    }
    if (!isSystemSurface(instance->nSurfaceType))
        return kDspInvalidArg; // a surface the catalogue row does not declare

    const EmbossPixel emboss = argb ? embossArgb : embossAyuv;
    return guarded([&] {
        runRowBands(block.head.pool, instance->nThreadCount, layout.height,
                    [&](int first, int end) { embossRows(block, layout, emboss, gain, first, end); });
        return kDspOk;
    });
}

} // namespace dspfx::fx::bumpMap
