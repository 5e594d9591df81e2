// Abstractionism: the picture simplified into flat colour areas with
// embossed borders, like a painted relief. The frame is blurred strongly
// (radius Detail x width), posterised to the ColorCount step, and a relief
// made from the brightness of that posterised picture is added to every
// colour channel, so the borders between areas look raised or sunk.
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/filters/abstractionism.h"
#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/kept_buffers.h"
#include "module/lifecycle.h"
#include "module/shared_callbacks.h"
#include "module/working_image.h"

namespace dspfx::fx::abstractionism {

// Below; a failed GPU call renders the frame again through it.
DspHResult Process(DspInstance* instance);

namespace {

using namespace OrxImageUtility;

constexpr std::int32_t kReliefGain = 3;
constexpr float kReliefGainGpu = 3.0f;
constexpr std::int32_t kReliefDirection = 6; // down-left minus up-right

struct Params {
    float detail;      // blur radius as a fraction of the width
    std::int32_t step; // posterisation step q
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::detail>("IDS_Vi_Param_Detail_Name", {0.015f, 0.08f, 0.04f, 0.04f, 0.04f, 0.04f}, ReadRule::Raw),
    byteParam<&Params::step>("IDS_Vi_Param_ColorCount_Name", {10, 35, 15, 15, 15, 15}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// Adds gain x (e - 128) of relief value e to the colour bytes of count
// consecutive pixels, clamped. 0x80004005 when a pointer is missing.
using ReliefMergeFn = std::int32_t (*)(std::int32_t gain, std::int32_t count, std::uint8_t* pixels,
                                       const std::uint8_t* relief);

// The head is Woodcut's as well: Close and Unprepare release it for both.
struct Private {
    GpuFilterHead head;
    ReliefMergeFn reliefMerge;
};
static_assert(sizeof(Private) == 56, "private block of the catalogue row");
static_assert(offsetof(Private, reliefMerge) == sizeof(GpuFilterHead), "");

// ---- ReliefMerge ------------------------------------------------------------------

inline std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Scalar form: bytes 2, 1 and 0; alpha unchanged.
std::int32_t reliefMergeScalar(std::int32_t gain, std::int32_t count, std::uint8_t* pixels, const std::uint8_t* relief)
{
    if (!pixels || !relief)
        return kDspFail;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* p = pixels + 4 * static_cast<std::ptrdiff_t>(i);
        const std::int32_t delta = gain * (relief[i] - 128);
        p[2] = clampByte(p[2] + delta);
        p[1] = clampByte(p[1] + delta);
        p[0] = clampByte(p[0] + delta);
    }
    return kDspOk;
}

// Vector form: 16-bit lanes, four pixels per step and the rest one by one,
// the same formula on all four bytes, alpha included.
std::int32_t reliefMergeVector(std::int32_t gain, std::int32_t count, std::uint8_t* pixels, const std::uint8_t* relief)
{
    if (!pixels || !relief)
        return kDspFail;
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i gains = _mm_set1_epi16(static_cast<short>(gain));
    for (; i + 4 <= count; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(pixels + 4 * static_cast<std::ptrdiff_t>(i));
        std::int32_t four;
        std::memcpy(&four, relief + i, 4);
        __m128i e = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero); // e0 .. e3 in 16-bit lanes
        e = _mm_mullo_epi16(_mm_sub_epi16(e, bias), gains);
        e = _mm_unpacklo_epi16(e, e); // e0 e0 e1 e1 e2 e2 e3 e3
        const __m128i v = _mm_loadu_si128(p);
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi32(e, e));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi32(e, e));
        _mm_storeu_si128(p, _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i) {
        std::uint8_t* p = pixels + 4 * static_cast<std::ptrdiff_t>(i);
        const std::int32_t delta = gain * (relief[i] - 128);
        for (int k = 0; k < 4; ++k)
            p[k] = clampByte(p[k] + delta);
    }
    return kDspOk;
}

ReliefMergeFn reliefMergeFor(std::int32_t level)
{
    return level >= kVectorLevel ? reliefMergeVector : reliefMergeScalar;
}

// ---- the frame on the CPU -----------------------------------------------------------

void renderOnCpu(DspInstance* instance, const Private& block, const Params& params, std::int32_t radius)
{
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const std::int32_t pitch = 4 * width;
    const std::int32_t level = instance->nProcessingLevel;
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;

    // The picture is made in a working image D and only then written to the
    // output, so that an allocation failing on the way (D and the two planes,
    // kept from frame to frame) leaves the output as the host left it.
    OrxImageUtility::CReadOnlyARGB source;
    openArgbInput(instance, block.head.input, ayuv, source);
    CImageARGB target;
    CImageByte luma;
    CImageByte relief;
    keptImage(instance, 0, width, height, level, target);
    keptImage(instance, 1, width, height, 0, luma);
    keptImage(instance, 2, width, height, 0, relief);
    RowBands bands = frameBands(instance);
    // One band a thread: each band of the blur first sums the window's lines
    // above its own, which pieces would repeat.
    bands.piecesPerThread = 1;

    // Each band makes its lines of D (the blurred input, or the input
    // itself when nothing is blurred), posterises them and takes their
    // brightness while they are in the cache; the relief needs the
    // brightness of the lines around a band, so it waits for every band.
    bands.run(height, [&](int first, int end) {
        if (first >= end)
            return;
        BoxBlurLines(source, target, radius, first, end);
        CImageARGB lines;
        lines.SetLevel(level);
        target.GetSubImage(lines, 0, first, width, end - first);
        Posterize(lines, params.step);
        CImageByte lumaLines;
        luma.GetSubImage(lumaLines, 0, first, width, end - first);
        ExtractLuma(lines, lumaLines);
    });

    luma.SetLevel(level);
    Emboss(luma, relief, kReliefDirection, bands);

    // The relief merged: into the output's lines, each copied from D just
    // before, for ARGB frames; into D for AYUV frames, converted afterwards.
    // The callback refers to one object, so that it is stored without an
    // allocation once the output is written.
    struct Merge {
        ReliefMergeFn merge;
        CImageARGB& target;
        const CImageByte& relief;
        std::uint8_t* output; // null for AYUV frames, converted afterwards
        std::int32_t pitch;
    } job{block.reliefMerge ? block.reliefMerge : reliefMergeFor(level), target, relief,
          ayuv ? nullptr : static_cast<std::uint8_t*>(block.head.output), pitch};
    bands.run(height, [&job](int first, int end) {
        if (first >= end)
            return;
        const std::int32_t w = job.target.GetWidth();
        if (!job.output) {
            job.merge(kReliefGain, (end - first) * w, job.target.GetPixelPtr(0, first),
                      job.relief.GetPixelPtr(0, first));
            return;
        }
        for (std::int32_t y = first; y < end; ++y) {
            std::uint8_t* line = job.output + static_cast<std::ptrdiff_t>(y) * job.pitch;
            std::memcpy(line, job.target.GetPixelPtr(0, y), 4 * static_cast<std::size_t>(w));
            job.merge(kReliefGain, w, line, job.relief.GetPixelPtr(0, y));
        }
    });

    if (ayuv)
        storeAyuvOutput(instance, target, block.head.output);
}

// ---- the GPU services -----------------------------------------------------------------

// The CUDA kernel works in place on the output, into which the input is
// copied first; without a call the output holds that copy.
DspHResult processCuda(DspInstance* instance, const Private& block, const Params& params, std::int32_t radius)
{
    if (!block.head.cuda)
        return kDspFail;
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    std::memmove(block.head.output, block.head.input,
                 static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const CudaOutcome outcome = callCuda(instance, [&](std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
        return block.head.cuda->Abstractionism(width, height, block.head.output, block.head.output, kReliefGainGpu,
                                               radius, params.step, argbFlag(instance), value, cell, flag);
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
    block.reliefMerge = reliefMergeFor(instance->nProcessingLevel);
    return kDspOk;
}

// Also Woodcut's Close and Unprepare: the two wrappers of the head are
// released and their fields cleared.
DspHResult Unprepare(DspInstance* instance)
{
    return unprepareHolding(instance, [&] {
        GpuFilterHead& head = privateBlock<GpuFilterHead>(instance);
        releaseGpuWrappers(instance, head.cuda, head.brook);
        releaseKeptBuffers(instance);
    });
}

DspHResult Close(DspInstance* instance) { return Unprepare(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<GpuFilterHead>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = dspfx::readParams(instance, kParams);
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const std::int32_t radius = TruncToInt32(static_cast<float>(width) * params.detail);

    GpuFilterHead& head = block.head;
    return drawOnSurface(
        instance, [&] { return processCuda(instance, block, params, radius); },
        [&] {
            if (!head.brook)
                return kDspFail;
            head.brook->Abstractionism(head.input, head.output, width, height, kReliefGainGpu, radius, params.step,
                                       notAyuvFlag(instance));
            return kDspOk;
        },
        [&] {
            if (!head.context)
                return kDspFail;
            head.context->Abstractionism(width, height, head.input, head.output, kReliefGainGpu, radius, params.step,
                                         notAyuvFlag(instance));
            return kDspOk;
        },
        [&] {
            if (!currentKernels(instance, head.kernels))
                return kDspFail;
            const KernelTrailing t = kernelTrailing(instance);
            head.kernels->Abstractionism(head.input, head.output, width, height, kReliefGainGpu, radius, params.step,
                                         notAyuvFlag(instance), t.value2, t.value1, t.selector1, t.selector2, t.mode);
            return kDspOk;
        },
        [&] {
            return guarded([&] {
                renderOnCpu(instance, block, params, radius);
                return kDspOk;
            });
        });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_Abstractionism", "IDS_DSP_Vi_Abstractionism_Name",
                     "IDS_DSP_Vi_Abstractionism_Desc", "qdv", "tarnwolde")
        .surfaces(kAllGpu)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .writesEveryByte()
        .alpha(AlphaRule::Restored, "the effect writes alpha 0; dspfx puts back the input's alpha");

} // namespace dspfx::fx::abstractionism
