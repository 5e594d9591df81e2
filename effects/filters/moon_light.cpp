// MoonLight: a cool, moonlit glow. Every pixel is brightened toward the mean
// of the pixels on the diagonal leading up and to the left of it, so bright
// areas trail soft streaks down and to the right; the red channel is then cut
// to 72 per cent, which shifts the picture toward blue-green. The glow can be
// confined to a rectangle or its inscribed ellipse with a soft edge, or shown
// everywhere except there.
#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/filters/filter_forms.h"
#include "effects/filters/masked_area.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "imageutil/planes.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/lifecycle.h"
#include "module/shared_callbacks.h"
#include "module/working_image.h"
#include "pool/row_bands.h"

namespace dspfx::fx::moonLight {

namespace {

using OrxImageUtility::CImageARGB;
using OrxImageUtility::PixelRect;

// ---- parameters ---------------------------------------------------------------

struct Params {
    std::int32_t degree; // P1: streak length before scaling
    RectParam mask;      // P2: fractions of the frame
    std::int32_t shape;  // P3: 0 box, 1 ellipse
    float depth;         // P4: soft-edge depth
    bool inverse;        // P5: glow outside the shape
};

// Each value is read only when its declared size is the expected one; the
// others keep their catalogue defaults, and the depth is then 0.
constexpr ParamDef<Params> kParams[] = {
    byteParam<&Params::degree>("IDS_Vi_Param_Degree_Name", {1, 30, 15, 1, 1, 15}, ReadRule::SizedOrDefault),
    maskRectParam<&Params::mask>(),
    maskShapeParam<&Params::shape>(),
    maskDepthParam<&Params::depth>(),
    maskInverseParam<&Params::inverse>(),
};
constexpr auto kParamTable = paramTable(kParams);

// The streak grows with the frame width: Degree x W div 320, within 1..30.
std::int32_t streakLength(std::int32_t degree, std::int32_t width) { return std::clamp((degree * width) / 320, 1, 30); }

// ---- private block ------------------------------------------------------------

// The band routine: the glow of the rows area.y0 .. area.y1 - 1, columns
// area.x0 .. area.x1 - 1 (inside the frame), from the source into the
// destination.
using BandRoutine = DspHResult (*)(const CImageARGB& destination, const CImageARGB& source, std::int32_t r,
                                   const PixelRect& area);
using FrameRoutine = DspHResult (*)(DspInstance* instance);

struct Private {
    const void* input;
    void* output;
    std::uint8_t* work; // nWidth x nHeight ARGB pixels
    WorkerPool* pool;
    DspCudartWrapper* cuda;
    DspBrookWrapper* brook;
    DspGpuContext* context;
    DspGpuKernels* kernels;
    FrameRoutine frame;
    BandRoutine band;
};
static_assert(sizeof(Private) == 80, "private block of the catalogue row");

// ---- the per-pixel rule ---------------------------------------------------------

// 72 per cent of red, truncated (0.72f: float bits 0x3F3851EC).
constexpr float kRedCut = 0.72f;

bool bandImagesUsable(const CImageARGB& destination, const CImageARGB& source)
{
    return destination.GetData() && source.GetData() && destination.IsSameSize(source);
}

// One pixel from the walk sums of its colour bytes (see glowPixel).
void glowFromSums(std::uint8_t* target, const std::uint32_t* sum, const std::uint8_t* self, std::uint32_t k)
{
    std::uint8_t out[3];
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t mean = (sum[c] * k) >> 16;
        const std::uint32_t p = self[c];
        out[c] = static_cast<std::uint8_t>((3 * std::max(mean, p) + p) >> 2);
    }
    target[0] = out[0];
    target[1] = out[1];
    target[2] = static_cast<std::uint8_t>(static_cast<float>(out[2]) * kRedCut);
    target[3] = self[3];
}

// One pixel: each colour channel p becomes (3 max(m, p) + p) >> 2, m being
// the mean of that channel over the r pixels up and to the left (the walk
// held at the frame's edge), taken as (sum x k) >> 16 with k = 65536 div r;
// then red is cut. Alpha is the source's.
void glowPixel(std::uint8_t* target, const CImageARGB& source, std::int32_t x, std::int32_t y, std::int32_t r,
               std::uint32_t k)
{
    std::uint32_t sum[3] = {0, 0, 0};
    for (std::int32_t j = 1; j <= r; ++j) {
        const std::uint8_t* q = source.GetPixelPtr(std::max(x - j, 0), std::max(y - j, 0));
        sum[0] += q[0];
        sum[1] += q[1];
        sum[2] += q[2];
    }
    glowFromSums(target, sum, source.GetPixelPtr(x, y), k);
}

DspHResult glowBandScalar(const CImageARGB& destination, const CImageARGB& source, std::int32_t r,
                          const PixelRect& area)
{
    if (!bandImagesUsable(destination, source))
        return kDspFail;
    const std::uint32_t k = 65536u / static_cast<std::uint32_t>(r);
    for (std::int32_t y = area.y0; y < area.y1; ++y)
        for (std::int32_t x = area.x0; x < area.x1; ++x)
            glowPixel(destination.GetPixelPtr(x, y), source, x, y, r, k);
    return kDspOk;
}

#if defined(__SSE2__)
// The walk sums of a line are built from those of the line above: the walk
// of (x, y) is the walk of (x - 1, y - 1) plus the pixel (x - 1, y - 1) less
// the last pixel of that walk, (max(x - 1 - r, 0), max(y - 1 - r, 0)). The
// sums are exact, so this gives the bytes of walking every pixel. Lines are
// done in strips of columns whose two lines of sums (all four bytes of each
// pixel, 16 bits each) live on the stack; the column left of a strip and
// the left edge are walked pixel by pixel, the band's first line four
// pixels at a time.
constexpr std::int32_t kGlowStrip = 1024;

// The walk sums of (x, y), bytes 0 to 3.
void walkSums(std::uint16_t* sums, const CImageARGB& source, std::int32_t x, std::int32_t y, std::int32_t r)
{
    std::uint32_t total[4] = {0, 0, 0, 0};
    for (std::int32_t j = 1; j <= r; ++j) {
        const std::uint8_t* q = source.GetPixelPtr(std::max(x - j, 0), std::max(y - j, 0));
        for (int c = 0; c < 4; ++c)
            total[c] += q[c];
    }
    for (int c = 0; c < 4; ++c)
        sums[c] = static_cast<std::uint16_t>(total[c]);
}

// Four pixels from their walk sums (two pixels per register, 16-bit lanes):
// all four channels at once, the red cut in integers that give the
// single-precision bytes, alpha from the source.
void glowFourFromSums(std::uint8_t* target, __m128i sumLo, __m128i sumHi, const std::uint8_t* selfPixels,
                      std::uint32_t k)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i meanLo = sumLo;
    __m128i meanHi = sumHi;
    if (k < 65536u) { // r = 1 takes the sum itself
        const __m128i factor = _mm_set1_epi16(static_cast<short>(k));
        meanLo = _mm_mulhi_epu16(sumLo, factor);
        meanHi = _mm_mulhi_epu16(sumHi, factor);
    }
    const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i*>(selfPixels));
    const __m128i pLo = _mm_unpacklo_epi8(self, zero);
    const __m128i pHi = _mm_unpackhi_epi8(self, zero);
    auto mix = [](__m128i mean, __m128i p) {
        const __m128i top = _mm_max_epi16(mean, p);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top, _mm_add_epi16(top, top)), p), 2);
    };
    const __m128i cLo = mix(meanLo, pLo);
    const __m128i cHi = mix(meanHi, pHi);
    // The red cut in 16-bit lanes: trunc(c x 0.72f) is (18 c) div 25 for
    // every byte c (0.72f lies just above 18 / 25, by less than any
    // fraction of 25 can reach the next integer), and (18 c) div 25 is
    // (18 c x 2622) >> 16 for 18 c up to 4590.
    const __m128i red = _mm_setr_epi16(0, 0, -1, 0, 0, 0, -1, 0);
    auto cutRed = [&](__m128i c16) {
        const __m128i cut = _mm_mulhi_epu16(_mm_mullo_epi16(c16, _mm_set1_epi16(18)), _mm_set1_epi16(2622));
        return _mm_or_si128(_mm_and_si128(red, cut), _mm_andnot_si128(red, c16));
    };
    const __m128i colour = _mm_packus_epi16(cutRed(cLo), cutRed(cHi));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                     _mm_or_si128(_mm_andnot_si128(alpha, colour), _mm_and_si128(alpha, self)));
}

// The walk sums of row y from the walks themselves (the band's first row,
// or the frame's): columns base .. x1 - 1.
void rowSumsFromWalks(std::uint16_t* sums, const CImageARGB& source, std::int32_t base, std::int32_t x1, std::int32_t y,
                      std::int32_t r)
{
    const __m128i zero = _mm_setzero_si128();
    walkSums(sums, source, base, y, r);
    std::int32_t x = base + 1;
    // Four walks at a time where none is held at the frame's edge: walk j
    // of pixels x .. x + 3 is four neighbours.
    if (y >= r) {
        for (; x < x1 && x < r; ++x)
            walkSums(sums + 4 * (x - base), source, x, y, r);
        for (; x + 4 <= x1; x += 4) {
            __m128i lo = zero;
            __m128i hi = zero;
            for (std::int32_t j = 1; j <= r; ++j) {
                const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source.GetPixelPtr(x - j, y - j)));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(q, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(q, zero));
            }
            __m128i* out = reinterpret_cast<__m128i*>(sums + 4 * (x - base));
            _mm_storeu_si128(out, lo);
            _mm_storeu_si128(out + 1, hi);
        }
    }
    for (; x < x1; ++x)
        walkSums(sums + 4 * (x - base), source, x, y, r);
}

// The walk sums of row y from those of row y - 1: the walk of (x, y) is
// that of (x - 1, y - 1) with (x - 1, y - 1) added and its far end dropped.
void rowSumsFromAbove(std::uint16_t* sums, const std::uint16_t* above, const CImageARGB& source, std::int32_t base,
                      std::int32_t x1, std::int32_t y, std::int32_t r)
{
    const __m128i zero = _mm_setzero_si128();
    walkSums(sums, source, base, y, r);
    const std::uint8_t* added = source.GetPixelPtr(0, y - 1);
    const std::uint8_t* dropped = source.GetPixelPtr(0, std::max(y - 1 - r, 0));
    auto one = [&](std::int32_t x) {
        const std::uint8_t* a = added + 4 * (x - 1);
        const std::uint8_t* d = dropped + 4 * std::max(x - 1 - r, 0);
        for (int c = 0; c < 4; ++c)
            sums[4 * (x - base) + c] = static_cast<std::uint16_t>(above[4 * (x - 1 - base) + c] + a[c] - d[c]);
    };
    std::int32_t x = base + 1;
    for (; x < x1 && x < r + 1; ++x)
        one(x);
    for (; x + 4 <= x1; x += 4) {
        const __m128i* previous = reinterpret_cast<const __m128i*>(above + 4 * (x - 1 - base));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(added + 4 * (x - 1)));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dropped + 4 * (x - 1 - r)));
        const __m128i lo = _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(previous), _mm_unpacklo_epi8(a, zero)),
                                         _mm_unpacklo_epi8(d, zero));
        const __m128i hi = _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(previous + 1), _mm_unpackhi_epi8(a, zero)),
                                         _mm_unpackhi_epi8(d, zero));
        __m128i* out = reinterpret_cast<__m128i*>(sums + 4 * (x - base));
        _mm_storeu_si128(out, lo);
        _mm_storeu_si128(out + 1, hi);
    }
    for (; x < x1; ++x)
        one(x);
}

// Pixels x0 .. x1 - 1 of row y from the row's walk sums: four at a time,
// then one by one.
void glowRowFromSums(const CImageARGB& destination, const CImageARGB& source, const std::uint16_t* sums,
                     std::int32_t base, std::int32_t x0, std::int32_t x1, std::int32_t y, std::uint32_t k)
{
    const std::uint8_t* self = source.GetPixelPtr(0, y);
    std::uint8_t* target = destination.GetPixelPtr(0, y);
    std::int32_t x = x0;
    for (; x + 4 <= x1; x += 4) {
        const __m128i* group = reinterpret_cast<const __m128i*>(sums + 4 * (x - base));
        glowFourFromSums(target + 4 * x, _mm_loadu_si128(group), _mm_loadu_si128(group + 1), self + 4 * x, k);
    }
    for (; x < x1; ++x) {
        const std::uint16_t* own = sums + 4 * (x - base);
        const std::uint32_t sum[3] = {own[0], own[1], own[2]};
        glowFromSums(target + 4 * x, sum, self + 4 * x, k);
    }
}

DspHResult glowBandVector(const CImageARGB& destination, const CImageARGB& source, std::int32_t r,
                          const PixelRect& area)
{
    if (!bandImagesUsable(destination, source))
        return kDspFail;
    const std::uint32_t k = 65536u / static_cast<std::uint32_t>(r);
    alignas(16) std::uint16_t lines[2][4 * (kGlowStrip + 1)];
    for (std::int32_t x0 = area.x0; x0 < area.x1; x0 += kGlowStrip) {
        const std::int32_t x1 = std::min(x0 + kGlowStrip, area.x1);
        const std::int32_t base = std::max(x0 - 1, 0); // the first column whose sums are kept
        std::uint16_t* above = lines[0];
        std::uint16_t* sums = lines[1];
        for (std::int32_t y = area.y0; y < area.y1; ++y, std::swap(above, sums)) {
            // sums[4 (x - base) + c]: the walk sum of byte c of (x, y).
            if (y == area.y0 || y == 0)
                rowSumsFromWalks(sums, source, base, x1, y, r);
            else
                rowSumsFromAbove(sums, above, source, base, x1, y, r);
            glowRowFromSums(destination, source, sums, base, x0, x1, y, k);
        }
    }
    return kDspOk;
}

#endif

} // namespace

void InitBandForms(BandForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms.band = glowBandScalar;
#if defined(__SSE2__)
    if (cpu.sse2)
        forms.band = glowBandVector;
#else
    (void)cpu;
#endif
}

namespace {

// The band form of a processing level: from level 3 on the table's.
BandRoutine glowBandFor(std::int32_t level)
{
    return level >= OrxImageUtility::kVectorLevel ? BandFormsInUse().band : glowBandScalar;
}

// ---- the frame path ---------------------------------------------------------------

// Renders the glow of the area (fractions of the frame) from the source into
// the destination. An empty area copies the source. With two or more threads
// the area's rows are split by the row-band rule over the pool, so every row
// of the area belongs to exactly one band.
void renderGlow(DspInstance* instance, Private& block, CImageARGB& destination, const CImageARGB& source,
                std::int32_t r, const RectParam& area)
{
    if (!bandImagesUsable(destination, source))
        return;
    if (area.left >= area.right || area.top >= area.bottom) {
        destination.CopyFrom(source);
        return;
    }
    const std::int32_t w = destination.GetWidth();
    const std::int32_t h = destination.GetHeight();
    PixelRect pixels = OrxImageUtility::FractionRect(area.left, area.top, area.right, area.bottom, w, h);
    // The walk reads the whole frame, but only pixels inside it are written.
    pixels.x0 = std::clamp(pixels.x0, 0, w);
    pixels.x1 = std::clamp(pixels.x1, pixels.x0, w);
    pixels.y0 = std::clamp(pixels.y0, 0, h);
    pixels.y1 = std::clamp(pixels.y1, pixels.y0, h);
    const BandRoutine band = block.band ? block.band : glowBandScalar;
    frameBands(instance, block.pool).run(pixels.height(), [&](int first, int end) {
        PixelRect rows = pixels;
        rows.y0 = pixels.y0 + first;
        rows.y1 = pixels.y0 + end;
        band(destination, source, r, rows);
    });
}

DspHResult glowOnSystemMemory(DspInstance* instance, Private& block, const Params& p, std::int32_t r);

DspHResult frameRoutine(DspInstance* instance)
{
    Private& block = privateBlock<Private>(instance);
    block.output = instance->pBuffer;
    const Params p = dspfx::readParams(instance, kParams);
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const PixelRect rect =
        OrxImageUtility::FractionRect(p.mask.left, p.mask.top, p.mask.right, p.mask.bottom, width, height);
    const std::int32_t r = streakLength(p.degree, width);
    const std::uint8_t inverse = p.inverse ? 1 : 0;
    const std::int32_t pitch = width * 4;

    return drawOnSurface(
        instance,
        [&] {
            if (!block.cuda)
                return kDspFail;
            if (!p.inverse) {
                const OrxImageUtility::CReadOnlyARGB input(block.input, width, height, pitch);
                CImageARGB output(block.output, width, height, pitch);
                output.CopyFrom(input);
            }
            const CudaOutcome outcome = callCuda(instance, [&](std::uint64_t value, std::uint64_t* cell,
                                                               std::uint8_t flag) {
                return block.cuda->MoonLight(width, height, block.input, block.output, r, rect.y0, rect.y1, rect.x1,
                                             rect.x0, argbFlag(instance), p.shape, p.depth, inverse, value, cell, flag);
            });
            return afterCuda(instance, outcome, frameRoutine);
        },
        [&] {
            if (!block.brook)
                return kDspFail;
            block.brook->MoonLight(block.input, block.output, width, height, r, rect.y0, rect.y1, rect.x1, rect.x0,
                                   argbFlag(instance), p.shape, p.depth, inverse);
            return kDspOk;
        },
        [&] {
            if (!block.context)
                return kDspFail;
            block.context->MoonLight(width, height, block.input, block.output, r, rect.y0, rect.y1, rect.x1, rect.x0,
                                     argbFlag(instance), p.shape, p.depth, inverse);
            return kDspOk;
        },
        [&] {
            if (!currentKernels(instance, block.kernels))
                return kDspFail;
            const KernelTrailing t = kernelTrailing(instance);
            block.kernels->MoonLight(block.input, block.output, width, height, r, p.shape, p.depth, inverse, rect.x0,
                                     rect.x1, rect.y0, rect.y1, argbFlag(instance), t.value2, t.value1, t.selector1,
                                     t.selector2, t.mode);
            return kDspOk;
        },
        [&] { return glowOnSystemMemory(instance, block, p, r); });
}

// The glow of a frame in system memory: the mask area through the work
// buffer, composited over the output.
DspHResult glowOnSystemMemory(DspInstance* instance, Private& block, const Params& p, std::int32_t r)
{
    if (!OrxImageUtility::WorkBufferFits(block.work, instance->nWidth, instance->nHeight))
        return kDspFail; // not prepared for this frame
    MaskedArea frame(instance, block.input, block.output, block.work, p.mask, p.inverse, p.shape, p.depth,
                     frameBands(instance, block.pool));
    renderGlow(instance, block, frame.target(), frame.source(), r, frame.area());
    frame.finish();
    return kDspOk;
}

void releaseAll(DspInstance* instance)
{
    Private& block = privateBlock<Private>(instance);
    OrxImageUtility::FreeWorkBuffer(block.work);
    destroyWorkerPool(block.pool);
    releaseGpuWrappers(instance, block.cuda, block.brook);
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    Private& block = privateBlock<Private>(instance);
    return prepareHolding(
        instance, [&] { releaseAll(instance); },
        [&] {
            block.work = OrxImageUtility::NewWorkBuffer(instance->nWidth, instance->nHeight);
            block.pool = createWorkerPool();
            obtainGpuServices(instance, block.cuda, block.brook, block.context, block.kernels);
            block.frame = frameRoutine;
            block.band = glowBandFor(instance->nProcessingLevel);
            return kDspOk;
        });
}

DspHResult Unprepare(DspInstance* instance)
{
    return unprepareHolding(instance, [&] { releaseAll(instance); });
}

DspHResult Close(DspInstance* instance) { return Unprepare(instance); }

DspHResult Process(DspInstance* instance)
{
    return drawFilterFrame<Private>(instance, [&] {
        // Without a Prepare there is no frame routine to draw with.
        const FrameRoutine frame = privateBlock<Private>(instance).frame;
        return frame ? frame(instance) : kDspFail;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "Orx_Dsp_Vi_MoonLight", "IDS_DSP_Vi_MoonLight_Name", "IDS_DSP_Vi_MoonLight_Desc",
                     "DSP Vi_MoonLight Author", "DSP Vi_MoonLight Vendor")
        .surfaces(kAllGpu)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .writesEveryByte()
        .alpha(AlphaRule::Kept, "kept: colour changes only");

} // namespace dspfx::fx::moonLight
