// Solarize: every colour value at or above the threshold is inverted and
// every value below it kept, as in a photographic solarisation. The rule
// runs on ARGB values; AYUV frames are converted in and back out, and GPU
// surfaces go to the host's kernel object.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/filters/filter_forms.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "module/argb_picture.h"
#include "module/effect_definition.h"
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

constexpr ParamDef<Params> kParams[] = {
    byteParam<&Params::threshold>("IDS_Vi_Param_Threshold_Name", {0, 255, 120, 0, 0, 0}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// The kernel object comes from Prepare, and again before a GPU call.
using Private = KernelFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// Bytes 0 to 2: c below T kept, c at or above T becomes 255 - c; alpha copied.
void solarizeRowScalar(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::uint8_t threshold)
{
    for (std::int32_t x = 0; x < width; ++x, in += 4, out += 4) {
        for (int k = 0; k < 3; ++k)
            out[k] = in[k] < threshold ? in[k] : static_cast<std::uint8_t>(255 - in[k]);
        out[3] = in[3];
    }
}

#if defined(__SSE2__)
// Four pixels per step: c >= T exactly where max(c, T) == c, and 255 - c is
// c with every bit flipped.
void solarizeRowVector(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::uint8_t threshold)
{
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
        const __m128i atOrAbove = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, t), v), colour);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_xor_si128(v, atOrAbove));
    }
    solarizeRowScalar(in + 4 * x, out + 4 * x, width - x, threshold);
}
#endif

using SolarizeRowFn = void (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, std::uint8_t);

} // namespace

void InitRowForms(RowForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms.row = solarizeRowScalar;
#if defined(__SSE2__)
    if (cpu.sse2)
        forms.row = solarizeRowVector;
#else
    (void)cpu;
#endif
}

namespace {

// The row form of a processing level: from level 3 on the table's form.
SolarizeRowFn solarizeRowFor(std::int32_t level)
{
    return level >= OrxImageUtility::kVectorLevel ? RowFormsInUse().row : solarizeRowScalar;
}

void solarizeRows(const CImageARGB& source, CImageARGB& destination, std::uint8_t threshold, std::int32_t level,
                  const RowBands& bands)
{
    const SolarizeRowFn row = solarizeRowFor(level);
    bands.run(source.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            row(source.GetPixelPtr(0, y), destination.GetPixelPtr(0, y), source.GetWidth(), threshold);
    });
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = readParams(instance, kParams);
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;

    if (isKernelSurface(instance->nSurfaceType)) {
        if (!currentKernels(instance, block.kernels))
            return kDspFail;
        const KernelTrailing t = kernelTrailing(instance);
        block.kernels->Solarize(block.input, block.output, width, height, params.threshold, notAyuvFlag(instance),
                                t.value2, t.value1, t.selector1, t.selector2, t.mode);
        return kDspOk;
    }
    if (!isSystemSurface(instance->nSurfaceType))
        return kDspInvalidArg; // a surface the catalogue row does not declare

    const RowBands bands = copyBoundBands(instance);
    return guarded([&] {
        renderInArgb(instance, block.input, block.output, bands,
                     [&](const CImageARGB& source, CImageARGB& destination) {
                         solarizeRows(source, destination, params.threshold, instance->nProcessingLevel, bands);
                     });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_Solarize", "IDS_DSP_Vi_Solarize_Name", "IDS_DSP_Vi_Solarize_Desc", "qdv",
                     "tarnwolde")
        .surfaces(kKernelOnly)
        .field48(1)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspCheckOnly, DspSetInputFilter, Process, DspPrepareKernel, DspCheckOnly)
        .writesEveryByte()
        .alpha(AlphaRule::Kept, "kept: colour changes only")
        .honoursFields();

} // namespace dspfx::fx::solarize
