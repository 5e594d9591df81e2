// TVSimulator: imitates the phosphor lines of a television picture. Lines
// are taken in groups of three; in the first line of each group the blue, in
// the second the green and in the third the red channel is doubled
// (saturating at 255), the other channels pass unchanged. Works in ARGB;
// AYUV frames are converted in and back out, and GPU surfaces go to the
// host's kernel object.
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

namespace dspfx::fx::tvSimulator {

namespace {

using OrxImageUtility::CImageARGB;

// The kernel object comes from Prepare, and again before a GPU call.
using Private = KernelFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// One line: byte `channel` of every pixel becomes min(2c, 255), the other
// three bytes are copied.
using LineFn = void (*)(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, int channel);

void doubleChannelScalar(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, int channel)
{
    for (std::int32_t x = 0; x < width; ++x, in += 4, out += 4) {
        for (int k = 0; k < 4; ++k)
            out[k] = in[k];
        const int doubled = 2 * in[channel];
        out[channel] = static_cast<std::uint8_t>(doubled > 255 ? 255 : doubled);
    }
}

#if defined(__SSE2__)
// Four pixels per step: the byte added to itself with unsigned saturation,
// kept by mask, for the first 4 x floor((W - 1) / 4) pixels; the rest of the
// line pixel by pixel.
void doubleChannelVector(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, int channel)
{
    const __m128i mask = _mm_set1_epi32(static_cast<int>(0xFFu << (8 * channel)));
    const std::int32_t vectorPixels = 4 * ((width - 1) / 4);
    std::int32_t x = 0;
    for (; x < vectorPixels; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
        const __m128i doubled = _mm_adds_epu8(pixels, pixels);
        const __m128i result = _mm_or_si128(_mm_and_si128(doubled, mask), _mm_andnot_si128(mask, pixels));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), result);
    }
    doubleChannelScalar(in + 4 * x, out + 4 * x, width - x, channel);
}
#endif

} // namespace

void InitLineForms(LineForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms.line = doubleChannelScalar;
#if defined(__SSE2__)
    if (cpu.sse2)
        forms.line = doubleChannelVector;
#else
    (void)cpu;
#endif
}

namespace {

// The line form of a processing level: from level 3 on the table's form.
LineFn lineForm(std::int32_t level)
{
    return level >= OrxImageUtility::kVectorLevel ? LineFormsInUse().line : doubleChannelScalar;
}

// Group by group: lines 0, 3, 6, ... (blue), then 1, 4, 7, ... (green), then
// 2, 5, 8, ... (red), counted within the picture (the field in field modes).
// Each line is written once from its own input line, so the lines may also
// go in bands, line y doubling channel y mod 3.
void phosphorLines(const CImageARGB& source, CImageARGB& destination, std::int32_t level, const RowBands& bands)
{
    const LineFn line = lineForm(level);
    bands.run(source.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            line(source.GetPixelPtr(0, y), destination.GetPixelPtr(0, y), source.GetWidth(), y % 3);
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
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;

    if (isKernelSurface(instance->nSurfaceType)) {
        if (!currentKernels(instance, block.kernels))
            return kDspFail;
        const KernelTrailing t = kernelTrailing(instance);
        block.kernels->TVSimulator(block.input, block.output, width, height, notAyuvFlag(instance), t.value2, t.value1,
                                   t.selector1, t.selector2, t.mode);
        return kDspOk;
    }
    if (!isSystemSurface(instance->nSurfaceType))
        return kDspInvalidArg; // a surface the catalogue row does not declare

    const std::int32_t level = instance->nProcessingLevel;
    const RowBands bands = copyBoundBands(instance);
    return guarded([&] {
        renderInArgb(instance, block.input, block.output, bands,
                     [&](const CImageARGB& source, CImageARGB& destination) {
                         phosphorLines(source, destination, level, bands);
                     });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_TVSimulator", "IDS_DSP_Vi_TVSimulator_Name", "IDS_DSP_Vi_TVSimulator_Desc", "qdv",
                     "tarnwolde")
        .surfaces(kKernelOnly)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kNoParams)
        .callbacks(InitParams, DspCheckOnly, DspSetInputFilter, Process, DspPrepareKernel, DspCheckOnly)
        .writesEveryByte()
        .alpha(AlphaRule::Kept, "kept: colour changes only")
        .honoursFields();

} // namespace dspfx::fx::tvSimulator
