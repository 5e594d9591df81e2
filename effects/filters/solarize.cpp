// Solarize: every colour value at or above the threshold is inverted and
// every value below it kept, as in a photographic solarisation. The rule
// runs on ARGB values; AYUV frames are converted in and back out, and GPU
// surfaces go to the host's kernel object.
#include <cstdint>

#include "imageutil/image.h"
#include "module/argb_picture.h"
#include "module/effects.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"

namespace dspfx::fx::solarize {

namespace {

using OrxImageUtility::CImageARGB;

struct Params {
    std::uint8_t threshold; // T, the first byte of the parameter block
};

Params readParams(const DspInstance* instance) { return {ParamReader(instance).readRaw<std::uint8_t>(0)}; }

struct Private {
    const void* input;      // from SetInput
    void* output;           // pBuffer of the current Process
    DspGpuKernels* kernels; // from Prepare, and again before a GPU call
};
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// Bytes 0 to 2: c below T kept, c at or above T becomes 255 - c; alpha copied.
void solarizeRows(const CImageARGB& source, CImageARGB& destination, std::uint8_t threshold)
{
    for (std::int32_t y = 0; y < source.GetHeight(); ++y) {
        const std::uint8_t* in = source.GetPixelPtr(0, y);
        std::uint8_t* out = destination.GetPixelPtr(0, y);
        for (std::int32_t x = 0; x < source.GetWidth(); ++x, in += 4, out += 4) {
            for (int k = 0; k < 3; ++k)
                out[k] = in[k] < threshold ? in[k] : static_cast<std::uint8_t>(255 - in[k]);
            out[3] = in[3];
        }
    }
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = readParams(instance);
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;

    if (isKernelSurface(instance->nSurfaceType)) {
        if (!currentKernels(instance, block.kernels))
            return kDspFail;
        const KernelTrailing t = kernelTrailing(instance);
        block.kernels->Solarize(block.input, block.output, width, height, params.threshold, ayuv ? 0 : 1, t.value2,
                                t.value1, t.selector1, t.selector2, t.mode);
        return kDspOk;
    }
    if (instance->nSurfaceType != 1)
        return kDspInvalidArg; // a surface the catalogue row does not declare

    return guarded([&] {
        renderInArgb(instance, block.input, block.output, [&](const CImageARGB& source, CImageARGB& destination) {
            solarizeRows(source, destination, params.threshold);
        });
        return kDspOk;
    });
}

} // namespace dspfx::fx::solarize
