// BumpMap: embosses the picture so that it looks raised and lit from the upper
// right. Each pixel moves by the brightness difference between its lower-left
// and upper-right neighbours, scaled by Degree; all colour channels move
// alike (on AYUV frames only the luma). The outermost rows and columns stay.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <smmintrin.h>
#endif

#include "effects/filters/filter_forms.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/row_bands.h"

namespace dspfx::fx::bumpMap {

namespace {

// Gain K: Degree as a fixed-point factor with 16 fraction bits.
struct Params {
    float degree; // relief depth; the gain is degree x 65536, truncated
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::degree>("IDS_Vi_Param_Degree_Name", {0.0f, 6.0f, 4.0f, 4.0f, 4.0f, 4.0f}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

std::int32_t readGain(const DspInstance* instance)
{
    return OrxImageUtility::TruncToInt32(dspfx::readParams(instance, kParams).degree * 65536.0f);
}

// The head is the block of the shared Prepare and Close, which keep the
// worker pool in it.
struct Private {
    PooledFilterBlock head;
    DspGpuKernels* kernels;
};
static_assert(sizeof(Private) == 32, "private block of the catalogue row");
static_assert(offsetof(Private, kernels) == sizeof(PooledFilterBlock), "");

std::uint8_t clampByte(std::int64_t value)
{
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

// ARGB: the luma difference BL - TR (weights 1053, 2064, 401 out of 4096)
// times K moves R, G and B alike; alpha is copied.
void embossArgb(std::uint8_t* target, const std::uint8_t* self, const std::uint8_t* lowerLeft,
                const std::uint8_t* upperRight, std::int32_t gain)
{
    const std::int32_t luma = (1053 * (lowerLeft[2] - upperRight[2]) + 2064 * (lowerLeft[1] - upperRight[1]) +
                               401 * (lowerLeft[0] - upperRight[0])) >>
                              12;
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

// The interior pixels 1 .. width - 2 of one line, pixel by pixel. `pitch`
// leads to the next line of the frame.
template <void (*Emboss)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::int32_t)>
void embossLineScalar(std::uint8_t* target, const std::uint8_t* source, std::ptrdiff_t pitch, int width,
                      std::int32_t gain)
{
    for (int x = 1; x + 1 < width; ++x)
        Emboss(target + 4 * x, source + 4 * x, source + pitch + 4 * (x - 1), source - pitch + 4 * (x + 1), gain);
}

#if defined(__SSE2__)
// Four pixels per step in 32-bit lanes. While |K| <= 2^22 every product of
// a difference (at most 256 in size) and K fits 31 bits, so the 32-bit
// product shifted right is the 64-bit one; larger gains take the scalar
// line. The moved bytes saturate to 0..255 in the packs.
constexpr std::int32_t kWideGain = 1 << 22;

__attribute__((target("sse4.1"))) void embossLineArgbVector(std::uint8_t* target, const std::uint8_t* source,
                                                            std::ptrdiff_t pitch, int width, std::int32_t gain)
{
    if (gain > kWideGain || gain < -kWideGain) {
        embossLineScalar<embossArgb>(target, source, pitch, width, gain);
        return;
    }
    const __m128i weights = _mm_setr_epi16(401, 2064, 1053, 0, 401, 2064, 1053, 0);
    const __m128i gains = _mm_set1_epi32(gain);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 1;
    for (; x + 4 < width; x += 4) {
        const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
        const __m128i lowerLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + pitch + 4 * (x - 1)));
        const __m128i upperRight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source - pitch + 4 * (x + 1)));
        const __m128i zero = _mm_setzero_si128();
        const __m128i dLo = _mm_sub_epi16(_mm_unpacklo_epi8(lowerLeft, zero), _mm_unpacklo_epi8(upperRight, zero));
        const __m128i dHi = _mm_sub_epi16(_mm_unpackhi_epi8(lowerLeft, zero), _mm_unpackhi_epi8(upperRight, zero));
        // 401 dB + 2064 dG and 1053 dR of each pixel, then the two added.
        const __m128i luma =
            _mm_srai_epi32(_mm_hadd_epi32(_mm_madd_epi16(dLo, weights), _mm_madd_epi16(dHi, weights)), 12);
        const __m128i bump = _mm_srai_epi32(_mm_mullo_epi32(luma, gains), 16);
        // The bump of each pixel in its four 16-bit lanes.
        __m128i bump16 = _mm_packs_epi32(bump, bump);
        bump16 = _mm_unpacklo_epi16(bump16, bump16);
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(self, zero), _mm_unpacklo_epi32(bump16, bump16));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(self, zero), _mm_unpackhi_epi32(bump16, bump16));
        const __m128i moved = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x),
                         _mm_or_si128(_mm_andnot_si128(alpha, moved), _mm_and_si128(alpha, self)));
    }
    for (; x + 1 < width; ++x)
        embossArgb(target + 4 * x, source + 4 * x, source + pitch + 4 * (x - 1), source - pitch + 4 * (x + 1), gain);
}

__attribute__((target("sse4.1"))) void embossLineAyuvVector(std::uint8_t* target, const std::uint8_t* source,
                                                            std::ptrdiff_t pitch, int width, std::int32_t gain)
{
    if (gain > kWideGain || gain < -kWideGain) {
        embossLineScalar<embossAyuv>(target, source, pitch, width, gain);
        return;
    }
    const __m128i gains = _mm_set1_epi32(gain);
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i luma = _mm_set1_epi32(0x00FF0000);
    int x = 1;
    for (; x + 4 < width; x += 4) {
        const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
        const __m128i lowerLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + pitch + 4 * (x - 1)));
        const __m128i upperRight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source - pitch + 4 * (x + 1)));
        auto y = [&](__m128i v) { return _mm_and_si128(_mm_srli_epi32(v, 16), byteMask); };
        const __m128i bump = _mm_srai_epi32(_mm_mullo_epi32(_mm_sub_epi32(y(lowerLeft), y(upperRight)), gains), 16);
        const __m128i moved = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(y(self), bump), _mm_setzero_si128()), byteMask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x),
                         _mm_or_si128(_mm_andnot_si128(luma, self), _mm_slli_epi32(moved, 16)));
    }
    for (; x + 1 < width; ++x)
        embossAyuv(target + 4 * x, source + 4 * x, source + pitch + 4 * (x - 1), source - pitch + 4 * (x + 1), gain);
}
#endif

} // namespace

void InitLineForms(LineForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms = {embossLineScalar<embossArgb>, embossLineScalar<embossAyuv>};
#if defined(__SSE2__)
    if (cpu.sse41)
        forms = {embossLineArgbVector, embossLineAyuvVector};
#else
    (void)cpu;
#endif
}

namespace {

// The line form of a pixel format and processing level: from level 3 on
// the table's form (the SSE4.1 form where the processor has it).
EmbossLine embossLineFor(bool argb, std::int32_t level)
{
    if (level < OrxImageUtility::kVectorLevel)
        return argb ? embossLineScalar<embossArgb> : embossLineScalar<embossAyuv>;
    const LineForms& forms = LineFormsInUse();
    return argb ? forms.argb : forms.ayuv;
}

// Rows first .. end - 1. The top and bottom rows of the frame, and the first
// and last pixel of every row, are copied unchanged.
void embossRows(const Private& block, const FieldLayout& layout, EmbossLine emboss, std::int32_t gain, int first,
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
        emboss(target, source, pitch, width, gain);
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
        block.kernels->BumpMap(block.head.input, block.head.output, layout.width, layout.height, gain, step - 1,
                               1 - step, argbFlag(instance), t.value2, t.value1, t.selector1, t.selector2, t.mode);
        return kDspOk;
    }
    if (!isSystemSurface(instance->nSurfaceType))
        return kDspInvalidArg; // a surface the catalogue row does not declare

    const EmbossLine emboss = embossLineFor(argb, instance->nProcessingLevel);
    return guarded([&] {
        frameBands(instance, block.head.pool).run(layout.height, [&](int first, int end) {
            embossRows(block, layout, emboss, gain, first, end);
        });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_BumpMap", "IDS_DSP_Vi_Bumpmap_Name", "IDS_DSP_Vi_Bumpmap_Desc", "qdv", "tarnwolde")
        .surfaces(kKernelOnly)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspReleasePool, DspSetInputFilter, Process, Prepare, DspReleasePool)
        .writesEveryByte()
        .alpha(AlphaRule::Kept, "kept: colour changes only")
        .honoursFields();

} // namespace dspfx::fx::bumpMap
