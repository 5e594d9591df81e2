// Woodcut: a black-and-white print. The brightness plane is blurred lightly
// and strongly; a pixel turns black where the light blur falls clearly below
// the strong one (along dark lines, dark edges and the darker side of every
// contrast) and white elsewhere. BrushSize sets the strong radius as a
// fraction of the width, and so the width of the strokes. ARGB and AYUV
// frames are each drawn in their own format.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/filters/abstractionism.h"
#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "imageutil/planes.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/kept_buffers.h"
#include "module/shared_callbacks.h"

namespace dspfx::fx::woodcut {

// Below; a failed GPU call renders the frame again through it.
DspHResult Process(DspInstance* instance);

namespace {

using namespace OrxImageUtility;

// Ratio limit and softness of the threshold.
constexpr float kRatioLimit = 1.0f;
constexpr float kSoftness = 0.025f;

struct Params {
    float brushSize; // strong blur radius as a fraction of the width
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::brushSize>("IDS_Vi_Param_BrushSize_Name", {0.005f, 0.012f, 0.009f, 0.009f, 0.009f, 0.009f},
                                   ReadRule::Sized),
};
constexpr auto kParamTable = paramTable(kParams);

// One output pixel per plane pixel, black or white (bytes 0 to 2; alpha is
// not written), from the light blur s and the strong blur l. 0x80004005 when
// a pointer is missing.
using WoodcutThresholdFn = std::int32_t (*)(float k1, float k2, std::int32_t width, std::int32_t height,
                                            const std::uint8_t* light, const std::uint8_t* strong, std::uint8_t* output,
                                            std::int32_t lightStride, std::int32_t strongStride,
                                            std::int32_t outputStride);

// Close and Unprepare are Abstractionism's, which release the head.
struct Private {
    GpuFilterHead head;
    WoodcutThresholdFn thresholdArgb;
    WoodcutThresholdFn thresholdAyuv;
};
static_assert(sizeof(Private) == 64, "private block of the catalogue row");
static_assert(offsetof(Private, thresholdArgb) == sizeof(GpuFilterHead), "");

// The colour bytes of a white and a black pixel in each format.
struct Ink {
    std::uint32_t white;
    std::uint32_t black;
};
constexpr Ink kArgbInk = {0x00FFFFFFu, 0x00000000u};
constexpr Ink kAyuvInk = {0x00EB8080u, 0x00108080u}; // V 128, U 128, Y 235 or 16

// ---- WoodcutThreshold -----------------------------------------------------------------

// v = trunc(s x ((k2 - m) / k2)) with m = min(k1 - s / l, k2) when s / l
// falls below k1, else s; a NaN or infinite ratio (l = 0) fails the test.
inline bool whiteScalar(float k1, float k2, std::uint8_t light, std::uint8_t strong)
{
    const float s = static_cast<float>(light);
    const float ratio = s / static_cast<float>(strong);
    std::int32_t v;
    if (k1 > ratio) {
        const float m = std::min(k1 - ratio, k2);
        v = TruncToInt32(s * ((k2 - m) / k2));
    } else {
        v = light;
    }
    return v != 0;
}

inline void writeInk(std::uint8_t* pixel, const Ink& ink, bool white)
{
    std::uint32_t value;
    std::memcpy(&value, pixel, 4);
    value = (value & 0xFF000000u) | (white ? ink.white : ink.black);
    std::memcpy(pixel, &value, 4);
}

void thresholdRowScalar(float k1, float k2, const std::uint8_t* light, const std::uint8_t* strong, std::uint8_t* output,
                        std::int32_t from, std::int32_t to, const Ink& ink)
{
    for (std::int32_t x = from; x < to; ++x)
        writeInk(output + 4 * x, ink, whiteScalar(k1, k2, light[x], strong[x]));
}

template <const Ink& ink>
std::int32_t thresholdScalar(float k1, float k2, std::int32_t width, std::int32_t height, const std::uint8_t* light,
                             const std::uint8_t* strong, std::uint8_t* output, std::int32_t lightStride,
                             std::int32_t strongStride, std::int32_t outputStride)
{
    if (!light || !strong || !output)
        return kDspFail;
    for (std::int32_t y = 0; y < height; ++y)
        thresholdRowScalar(k1, k2, light + static_cast<std::ptrdiff_t>(y) * lightStride,
                           strong + static_cast<std::ptrdiff_t>(y) * strongStride,
                           output + static_cast<std::ptrdiff_t>(y) * outputStride, 0, width, ink);
    return kDspOk;
}

// Eight pixels per step with the same single-precision expressions, the rest
// of each line one by one.
template <const Ink& ink>
std::int32_t thresholdVector(float k1, float k2, std::int32_t width, std::int32_t height, const std::uint8_t* light,
                             const std::uint8_t* strong, std::uint8_t* output, std::int32_t lightStride,
                             std::int32_t strongStride, std::int32_t outputStride)
{
    if (!light || !strong || !output)
        return kDspFail;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = light + static_cast<std::ptrdiff_t>(y) * lightStride;
        const std::uint8_t* l = strong + static_cast<std::ptrdiff_t>(y) * strongStride;
        std::uint8_t* out = output + static_cast<std::ptrdiff_t>(y) * outputStride;
        std::int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128 limit = _mm_set1_ps(k1);
        const __m128 softness = _mm_set1_ps(k2);
        const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i white = _mm_set1_epi32(static_cast<int>(ink.white));
        const __m128i black = _mm_set1_epi32(static_cast<int>(ink.black));
        // Four lanes: all ones where the pixel is white.
        auto whiteLanes = [&](__m128i s32, __m128i l32) {
            const __m128 sf = _mm_cvtepi32_ps(s32);
            const __m128 ratio = _mm_div_ps(sf, _mm_cvtepi32_ps(l32));
            const __m128 below = _mm_cmplt_ps(ratio, limit);
            const __m128 m = _mm_min_ps(_mm_sub_ps(limit, ratio), softness);
            const __m128i soft = _mm_cvttps_epi32(_mm_mul_ps(sf, _mm_div_ps(_mm_sub_ps(softness, m), softness)));
            const __m128i belowBits = _mm_castps_si128(below);
            const __m128i v = _mm_or_si128(_mm_and_si128(belowBits, soft), _mm_andnot_si128(belowBits, s32));
            return _mm_xor_si128(_mm_cmpeq_epi32(v, zero), _mm_set1_epi32(-1));
        };
        auto store = [&](std::uint8_t* p, __m128i isWhite) {
            const __m128i ink4 = _mm_or_si128(_mm_and_si128(isWhite, white), _mm_andnot_si128(isWhite, black));
            const __m128i kept = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), alphaMask);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(kept, ink4));
        };
        for (; x + 8 <= width; x += 8) {
            const __m128i s16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)), zero);
            const __m128i l16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + x)), zero);
            store(out + 4 * x, whiteLanes(_mm_unpacklo_epi16(s16, zero), _mm_unpacklo_epi16(l16, zero)));
            store(out + 4 * x + 16, whiteLanes(_mm_unpackhi_epi16(s16, zero), _mm_unpackhi_epi16(l16, zero)));
        }
#endif
        thresholdRowScalar(k1, k2, s, l, out, x, width, ink);
    }
    return kDspOk;
}

WoodcutThresholdFn thresholdFor(bool ayuv, std::int32_t level)
{
    if (ayuv)
        return level >= kVectorLevel ? thresholdVector<kAyuvInk> : thresholdScalar<kAyuvInk>;
    return level >= kVectorLevel ? thresholdVector<kArgbInk> : thresholdScalar<kArgbInk>;
}

// ---- the frame on the CPU ---------------------------------------------------------------

void renderOnCpu(DspInstance* instance, const Private& block, float brush)
{
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const std::int32_t pitch = 4 * width;
    const std::int32_t level = instance->nProcessingLevel;
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;

    // The ARGB variant blurs with at least radius 1, the AYUV variant does not.
    const float base = ayuv ? brush : std::max(1.0f, brush);

    // The brightness plane and its two blurs live in buffers kept from frame
    // to frame.
    const RowBands bands = frameBands(instance);
    CImageByte luma, light, strong;
    keptImage(instance, 0, width, height, 0, luma);
    keptImage(instance, 1, width, height, 0, light);
    keptImage(instance, 2, width, height, 0, strong);
    if (ayuv) {
        CReadOnlyAYUV input(block.head.input, width, height, pitch);
        input.SetLevel(level);
        ExtractY(input, luma, bands);
    } else {
        CReadOnlyARGB input(block.head.input, width, height, pitch);
        input.SetLevel(level);
        ExtractLuma(input, luma, bands);
    }
    BoxBlurPlane(luma, light, TruncToInt32(base / 5.0f), bands);
    BoxBlurPlane(luma, strong, TruncToInt32(base), bands);

    WoodcutThresholdFn threshold = ayuv ? block.thresholdAyuv : block.thresholdArgb;
    if (!threshold)
        threshold = thresholdFor(ayuv, level);
    bands.run(height, [&](int first, int end) {
        threshold(kRatioLimit, kSoftness, width, end - first, light.GetPixelPtr(0, first), strong.GetPixelPtr(0, first),
                  static_cast<std::uint8_t*>(block.head.output) + static_cast<std::ptrdiff_t>(first) * pitch,
                  light.GetPitch(), strong.GetPitch(), pitch);
    });
}

// ---- the GPU services --------------------------------------------------------------------

DspHResult processCuda(DspInstance* instance, const Private& block, float brush, bool ayuv)
{
    if (!block.head.cuda)
        return kDspFail;
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const CudaOutcome outcome = callCuda(instance, [&](std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
        return ayuv ? block.head.cuda->WoodcutAYUV(width, height, block.head.input, block.head.output, brush, value,
                                                   cell, flag)
                    : block.head.cuda->Woodcut(width, height, block.head.input, block.head.output, brush, value, cell,
                                               flag);
    });
    return afterCuda(instance, outcome, Process);
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    Private& block = privateBlock<Private>(instance);
    obtainGpuServices(instance, block.head.cuda, block.head.brook, block.head.context, block.head.kernels);
    block.thresholdArgb = thresholdFor(false, instance->nProcessingLevel);
    block.thresholdAyuv = thresholdFor(true, instance->nProcessingLevel);
    return kDspOk;
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<GpuFilterHead>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = dspfx::readParams(instance, kParams);
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const float brush = std::floor(params.brushSize * static_cast<float>(width) + 0.5f);
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;
    const std::uint8_t argb = notAyuvFlag(instance);

    GpuFilterHead& head = block.head;
    return drawOnSurface(
        instance, [&] { return processCuda(instance, block, brush, ayuv); },
        [&] {
            if (!head.brook)
                return kDspFail;
            head.brook->Woodcut(head.input, head.output, width, height, brush, argb);
            return kDspOk;
        },
        [&] {
            if (!head.context)
                return kDspFail;
            head.context->Woodcut(width, height, head.input, head.output, brush, argb);
            return kDspOk;
        },
        [&] {
            if (!currentKernels(instance, head.kernels))
                return kDspFail;
            const KernelTrailing t = kernelTrailing(instance);
            head.kernels->Woodcut(head.input, head.output, width, height, brush, argb, t.value2, t.value1, t.selector1,
                                  t.selector2, t.mode);
            return kDspOk;
        },
        [&] {
            return guarded([&] {
                renderOnCpu(instance, block, brush);
                return kDspOk;
            });
        });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_Woodcut", "IDS_DSP_Vi_Woodcut_Name", "IDS_DSP_Vi_Woodcut_Desc", "qdv", "tarnwolde")
        .surfaces(kAllGpu)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, abstractionism::Close, DspSetInputFilter, Process, Prepare, abstractionism::Unprepare)
        .alpha(AlphaRule::Kept, "kept: colour changes only");

} // namespace dspfx::fx::woodcut
