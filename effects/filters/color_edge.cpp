// ColorEdge: glowing coloured outlines on black. Every colour channel is
// smoothed with a box blur of radius Degree and replaced by the magnitude of
// its own gradient, so edges take the colour of the channels that change
// across them and flat areas go black; the frame is then stretched so that
// its strongest channel value becomes 255 (or 254).
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/filters/color_edge.h"
#include "effects/filters/filter_forms.h"
#include "imageutil/colour_lanes.h"
#include "imageutil/cpu_forms.h"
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
#include "pool/row_bands.h"
#include "pool/worker_pool.h"

namespace dspfx::fx::colorEdge {

// Below; a failed GPU call renders the frame again through it.
DspHResult Process(DspInstance* instance);

namespace {

using namespace OrxImageUtility;

struct Params {
    std::int32_t degree; // blur radius d
};

constexpr ParamDef<Params> kParams[] = {
    byteParam<&Params::degree>("IDS_Vi_Param_Degree_Name", {1, 7, 2, 1, 3, 3}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// The gradient pass over the lines [first, end) of a W x H frame: border
// pixels get colour 0, interior pixels the clipped gradient magnitude of
// each colour byte; the alpha byte is never written. 0x80004005 when a
// pixel pointer is missing.
using EdgePassFn = std::int32_t (*)(std::int32_t width, std::int32_t height, std::int32_t first, std::int32_t end,
                                    const std::uint8_t* source, std::uint8_t* target, std::int32_t sourceStride,
                                    std::int32_t targetStride);

// Fields 1 to 7 are also Kaleidoscope's private block (56 bytes), whose
// Close and Unprepare are the ones below: they touch only the pool and the
// two wrappers (fields 3 to 5) and nothing past byte 56.
// The head is Kaleidoscope's as well: Close and Unprepare release it for both.
struct Private {
    PooledGpuFilterHead head;
    EdgePassFn edgePass;
};
static_assert(sizeof(Private) == 64, "private block of the catalogue row");
static_assert(offsetof(Private, edgePass) == sizeof(PooledGpuFilterHead), "");
static_assert(offsetof(PooledGpuFilterHead, pool) == offsetof(PooledFilterBlock, pool),
              "DspPreparePool keeps the pool where the head has it");

// ---- the gradient pass ------------------------------------------------------------

inline void clearColour(std::uint8_t* pixel) { pixel[0] = pixel[1] = pixel[2] = 0; }

// Border lines and border columns of a line are cleared; true when the line
// has interior pixels left to compute.
inline bool clearBorder(std::int32_t width, std::int32_t height, std::int32_t y, std::uint8_t* line)
{
    if (y == 0 || y == height - 1) {
        for (std::int32_t x = 0; x < width; ++x)
            clearColour(line + 4 * x);
        return false;
    }
    clearColour(line);
    clearColour(line + 4 * (width - 1));
    return true;
}

// dx^2 + dy^2 of colour byte k at pixel x of a line.
inline std::int32_t gradientSquare(const std::uint8_t* line, std::int32_t stride, std::int32_t x, int k)
{
    const std::int32_t dx = line[4 * (x + 1) + k] - line[4 * (x - 1) + k];
    const std::int32_t dy = line[stride + 4 * x + k] - line[4 * x + k - stride];
    return dx * dx + dy * dy;
}

// Scalar form: square roots in double precision, one pixel at a time.
std::int32_t edgePassScalar(std::int32_t width, std::int32_t height, std::int32_t first, std::int32_t end,
                            const std::uint8_t* source, std::uint8_t* target, std::int32_t sourceStride,
                            std::int32_t targetStride)
{
    if (!source || !target)
        return kDspFail;
    for (std::int32_t y = first; y < end; ++y) {
        const std::uint8_t* in = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        std::uint8_t* out = target + static_cast<std::ptrdiff_t>(y) * targetStride;
        if (!clearBorder(width, height, y, out))
            continue;
        for (std::int32_t x = 1; x + 1 < width; ++x)
            for (int k = 0; k < 3; ++k) {
                const auto m =
                    static_cast<std::int32_t>(std::sqrt(static_cast<double>(gradientSquare(in, sourceStride, x, k))));
                out[4 * x + k] = static_cast<std::uint8_t>(m < 255 ? m : 255);
            }
    }
    return kDspOk;
}

// Vector form: single-precision roots of two pixels (eight values) per step,
// the two alpha bytes restored after each 8-byte store, an odd last pixel on
// its own. Below 2^17 both precisions truncate alike, so the bytes are those
// of the scalar form.
std::int32_t edgePassVector(std::int32_t width, std::int32_t height, std::int32_t first, std::int32_t end,
                            const std::uint8_t* source, std::uint8_t* target, std::int32_t sourceStride,
                            std::int32_t targetStride)
{
#if defined(__SSE2__)
    if (!source || !target)
        return kDspFail;
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set_epi32(0, 0, static_cast<int>(0xFF000000u), static_cast<int>(0xFF000000u));
    auto load16 = [&](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    auto roots = [](__m128i squares) { return _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(squares))); };
    for (std::int32_t y = first; y < end; ++y) {
        const std::uint8_t* in = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        std::uint8_t* out = target + static_cast<std::ptrdiff_t>(y) * targetStride;
        if (!clearBorder(width, height, y, out))
            continue;
        std::int32_t x = 1;
        for (; x + 2 < width; x += 2) {
            const __m128i dx = _mm_sub_epi16(load16(in + 4 * (x + 1)), load16(in + 4 * (x - 1)));
            const __m128i dy = _mm_sub_epi16(load16(in + sourceStride + 4 * x), load16(in - sourceStride + 4 * x));
            // Pairs (dx, dy) of each byte, multiplied by themselves and added.
            const __m128i low = _mm_unpacklo_epi16(dx, dy);
            const __m128i high = _mm_unpackhi_epi16(dx, dy);
            const __m128i first4 = roots(_mm_madd_epi16(low, low));
            const __m128i second4 = roots(_mm_madd_epi16(high, high));
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(first4, second4), zero);
            __m128i* p = reinterpret_cast<__m128i*>(out + 4 * x);
            const __m128i kept = _mm_and_si128(_mm_loadl_epi64(p), alphaMask);
            _mm_storel_epi64(p, _mm_or_si128(_mm_andnot_si128(alphaMask, bytes), kept));
        }
        for (; x + 1 < width; ++x)
            for (int k = 0; k < 3; ++k) {
                const auto m =
                    static_cast<std::int32_t>(std::sqrt(static_cast<float>(gradientSquare(in, sourceStride, x, k))));
                out[4 * x + k] = static_cast<std::uint8_t>(m < 255 ? m : 255);
            }
    }
    return kDspOk;
#else
    return edgePassScalar(width, height, first, end, source, target, sourceStride, targetStride);
#endif
}

EdgePassFn edgePassFor(std::int32_t level) { return level >= kVectorLevel ? edgePassVector : edgePassScalar; }

// ---- normalisation ------------------------------------------------------------------

// The largest colour byte of a line (at least `largest`), and the line's
// colour bytes c replaced by (c x s) >> 16; alpha unchanged.
using LineLargestFn = std::uint32_t (*)(const std::uint8_t* line, std::int32_t width, std::uint32_t largest);
using LineScaleFn = void (*)(std::uint8_t* line, std::int32_t width, std::uint32_t scale);

std::uint32_t lineLargestScalar(const std::uint8_t* p, std::int32_t width, std::uint32_t largest)
{
    for (std::int32_t x = 0; x < width; ++x, p += 4)
        for (int k = 0; k < 3; ++k)
            largest = p[k] > largest ? p[k] : largest;
    return largest;
}

void lineScaleScalar(std::uint8_t* p, std::int32_t width, std::uint32_t scale)
{
    for (std::int32_t x = 0; x < width; ++x, p += 4)
        for (int k = 0; k < 3; ++k)
            p[k] = static_cast<std::uint8_t>((p[k] * scale) >> 16);
}

#if defined(__SSE2__)
// Four pixels per step, the alpha bytes masked out of the maximum.
std::uint32_t lineLargestVector(const std::uint8_t* p, std::int32_t width, std::uint32_t largest)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    __m128i top = _mm_setzero_si128();
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4)
        top = _mm_max_epu8(top, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x)), colour));
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), top);
    for (std::uint8_t b : bytes)
        largest = b > largest ? b : largest;
    return lineLargestScalar(p + 4 * x, width - x, largest);
}

// Four pixels per step in 16-bit lanes: with s = 65536 h + l (h at most
// 255), (c x s) >> 16 = c x h + ((c x l) >> 16), below 2^16; its low byte is
// the stored byte.
void lineScaleVector(std::uint8_t* p, std::int32_t width, std::uint32_t scale)
{
    const __m128i high = _mm_set1_epi16(static_cast<short>(scale >> 16));
    const __m128i low = _mm_set1_epi16(static_cast<short>(scale & 0xFFFFu));
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    const std::int32_t x = OrxImageUtility::mapColourLanes(p, width, [&](__m128i c) {
        return _mm_and_si128(_mm_add_epi16(_mm_mullo_epi16(c, high), _mm_mulhi_epu16(c, low)), lowByte);
    });
    lineScaleScalar(p + 4 * x, width - x, scale);
}
#endif

} // namespace

void InitNormaliseForms(NormaliseForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms = {lineLargestScalar, lineScaleScalar};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms = {lineLargestVector, lineScaleVector};
#else
    (void)cpu;
#endif
}

namespace {

// The line forms of a level: from level 3 on the table's (four pixels at a
// time where the CPU has SSE2).
NormaliseForms normaliseForms(std::int32_t level)
{
    return level >= kVectorLevel ? NormaliseFormsInUse() : NormaliseForms{lineLargestScalar, lineScaleScalar};
}

// The largest colour byte of the lines first .. end - 1, joined into the
// frame's largest.
void joinLargest(const CImageARGB& image, LineLargestFn lineLargest, std::int32_t first, std::int32_t end,
                 std::atomic<std::uint32_t>& frameLargest)
{
    std::uint32_t largest = 1;
    for (std::int32_t y = first; y < end; ++y)
        largest = lineLargest(image.GetPixelPtr(0, y), image.GetWidth(), largest);
    std::uint32_t seen = frameLargest.load();
    while (largest > seen && !frameLargest.compare_exchange_weak(seen, largest)) {
    }
}

// Stretches the colour bytes so that the frame's largest, M, becomes 255
// (or 254): c = (c x s) >> 16 with s = trunc(255 / M x 65536) in single
// precision.
void stretch(CImageARGB& image, LineScaleFn lineScale, std::uint32_t largest, const RowBands& bands)
{
    const auto scale = static_cast<std::uint32_t>(TruncToInt32(255.0f / static_cast<float>(largest) * 65536.0f));
    // What the bands read, held in one place so that the callback refers to
    // one object (and is stored without an allocation, so nothing can fail
    // once the output is being written).
    struct Lines {
        CImageARGB& image;
        LineScaleFn scale;
        std::uint32_t factor;
    } lines{image, lineScale, scale};
    bands.run(image.GetHeight(), [&lines](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            lines.scale(lines.image.GetPixelPtr(0, y), lines.image.GetWidth(), lines.factor);
    });
}

// Both steps over a whole frame.
void normalise(CImageARGB& image, std::int32_t level)
{
    const NormaliseForms forms = normaliseForms(level);
    std::atomic<std::uint32_t> frameLargest{1};
    joinLargest(image, forms.largest, 0, image.GetHeight(), frameLargest);
    stretch(image, forms.scale, frameLargest.load(), {});
}

// ---- the frame on the CPU -------------------------------------------------------------

void renderOnCpu(DspInstance* instance, const Private& block, const Params& params)
{
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const std::int32_t level = instance->nProcessingLevel;
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;

    // Working source S and destination D: the frame buffers themselves, or
    // ARGB copies of an AYUV frame. D starts as S, so that the alpha the
    // pass never writes is the input's on AYUV frames too.
    OrxImageUtility::CReadOnlyARGB source;
    openArgbInput(instance, block.head.input, ayuv, source);
    CImageARGB target;
    openArgbOutput(instance, block.head.output, ayuv, target);
    // The blurred picture lives in a buffer kept between frames.
    RowBands bands = frameBands(instance, block.head.pool);
    // One band a thread: each band of the blur first sums the window's lines
    // above its own, which pieces would repeat.
    bands.piecesPerThread = 1;
    if (ayuv)
        target.CopyFrom(source, bands);
    CImageARGB blurred;
    keptImage(instance, 0, width, height, level, blurred);
    BoxBlur(source, blurred, params.degree, bands);

    // Each band takes the gradients of its lines and their largest colour
    // byte while they are in the cache; the stretch waits for the frame's.
    struct Edges {
        EdgePassFn edgePass;
        LineLargestFn largest;
        const CImageARGB& blurred;
        CImageARGB& target;
        std::atomic<std::uint32_t> frameLargest{1};
    } job{block.edgePass ? block.edgePass : edgePassFor(level), normaliseForms(level).largest, blurred, target};
    bands.run(height, [&job](int first, int end) {
        const std::int32_t w = job.target.GetWidth();
        const std::int32_t h = job.target.GetHeight();
        job.edgePass(w, h, first, end, job.blurred.GetData(), job.target.GetData(), job.blurred.GetPitch(),
                     job.target.GetPitch());
        joinLargest(job.target, job.largest, first, end, job.frameLargest);
    });
    stretch(target, normaliseForms(level).scale, job.frameLargest.load(), bands);

    if (ayuv) {
        target.SetLevel(level);
        storeAyuvOutput(instance, target, block.head.output);
    }
}

// ---- the GPU services ---------------------------------------------------------------

DspHResult processCuda(DspInstance* instance, const Private& block, const Params& params)
{
    if (!block.head.cuda)
        return kDspFail;
    const CudaOutcome outcome = callCuda(instance, [&](std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
        return block.head.cuda->ColorEdge(instance->nWidth, instance->nHeight, block.head.input, block.head.output,
                                          params.degree, argbFlag(instance), value, cell, flag);
    });
    return afterCuda(instance, outcome, Process);
}

// The Brook kernel leaves the gradients; the normalisation, and for AYUV
// frames the conversion in place, are done here.
DspHResult processBrook(DspInstance* instance, const Private& block, const Params& params)
{
    if (!block.head.brook)
        return kDspFail;
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    block.head.brook->ColorEdge(block.head.input, block.head.output, width, height, params.degree,
                                notAyuvFlag(instance));
    CImageARGB output(block.head.output, width, height, 4 * width);
    normalise(output, instance->nProcessingLevel);
    if (instance->nPixelFormat == kDspFormatAYUV) {
        output.SetLevel(instance->nProcessingLevel);
        storeAyuvOutput(instance, output, block.head.output);
    }
    return kDspOk;
}

DspHResult processContext(DspInstance* instance, const Private& block, const Params& params)
{
    if (!block.head.context)
        return kDspFail;
    block.head.context->ColorEdge(instance->nWidth, instance->nHeight, block.head.input, block.head.output,
                                  params.degree, argbFlag(instance));
    return kDspOk;
}

DspHResult processKernels(DspInstance* instance, Private& block, const Params& params)
{
    if (!currentKernels(instance, block.head.kernels))
        return kDspFail;
    const KernelTrailing t = kernelTrailing(instance);
    block.head.kernels->ColorEdge(block.head.input, block.head.output, instance->nWidth, instance->nHeight,
                                  params.degree, notAyuvFlag(instance), t.value2, t.value1, t.selector1, t.selector2,
                                  t.mode);
    return kDspOk;
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    const DspHResult pool = DspPreparePool(instance);
    if (pool != kDspOk)
        return pool;
    Private& block = privateBlock<Private>(instance);
    obtainGpuServices(instance, block.head.cuda, block.head.brook, block.head.context, block.head.kernels);
    block.edgePass = edgePassFor(instance->nProcessingLevel);
    return kDspOk;
}

// Also Kaleidoscope's Close and Unprepare: the worker pool and the two
// wrappers of the head are released and their fields cleared.
DspHResult Unprepare(DspInstance* instance)
{
    return unprepareHolding(instance, [&] {
        PooledGpuFilterHead& head = privateBlock<PooledGpuFilterHead>(instance);
        destroyWorkerPool(head.pool);
        releaseGpuWrappers(instance, head.cuda, head.brook);
        releaseKeptBuffers(instance);
    });
}

DspHResult Close(DspInstance* instance) { return Unprepare(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<PooledGpuFilterHead>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = dspfx::readParams(instance, kParams);

    return drawOnSurface(
        instance, [&] { return processCuda(instance, block, params); },
        [&] { return processBrook(instance, block, params); }, [&] { return processContext(instance, block, params); },
        [&] { return processKernels(instance, block, params); },
        [&] {
            return guarded([&] {
                renderOnCpu(instance, block, params);
                return kDspOk;
            });
        });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_ColorEdge", "IDS_DSP_Vi_ColorEdge_Name", "IDS_DSP_Vi_ColorEdge_Desc", "qdv",
                     "tarnwolde")
        .surfaces(kAllGpu)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .alpha(AlphaRule::Kept, "kept: colour changes only");

} // namespace dspfx::fx::colorEdge
