// Wind: streaks blown to the right out of every edge of the picture. Each row
// is scanned left to right; where the colour jumps between two neighbours a
// streak of random length glides from the colour before the jump toward the
// one after it, laid over the row at two thirds strength.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/row_bands.h"

namespace dspfx::fx::wind {

namespace {

using OrxImageUtility::TruncToInt32;

struct Params {
    float density;  // how strong a jump must be (higher: weaker jumps count)
    float strength; // streak length as a fraction of the width
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::density>("IDS_Vi_Param_Density_Name", {0.005f, 0.06f, 0.04f, 0.04f, 0.04f, 0.04f},
                                 ReadRule::Raw),
    floatParam<&Params::strength>("IDS_Vi_Param_Strength_Name", {0.0f, 0.07f, 0.02f, 0.02f, 0.02f, 0.02f},
                                  ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// The shared Prepare and Close keep the worker pool in the block.
using Private = PooledFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// The jump threshold t: from the density's distance to its catalogue maximum,
// scaled by 960000 div W, at most 20; smaller for AYUV frames.
int threshold(float density, std::int32_t width, std::uint32_t format)
{
    const std::int32_t quotient = 960000 / width; // the integer quotient, as the rule says
    const float scale = static_cast<float>(quotient);
    int t = std::min(TruncToInt32((0.005f + 0.06f - density) * scale), 20);
    if (format == kDspFormatAYUV)
        t = TruncToInt32(static_cast<float>(t) * 0.38f);
    return t;
}

// e(p, q): the mean absolute difference of the four bytes.
int difference(const std::uint8_t* p, const std::uint8_t* q)
{
    return (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) + std::abs(p[3] - q[3])) >> 2;
}

// float(k x (k + 1)); the product is exact in double precision for every
// streak a row can hold, and cannot overflow for longer ones.
float weightBase(std::int64_t k) { return static_cast<float>(static_cast<double>(k) * static_cast<double>(k + 1)); }

// The streak of n + 1 pixels from the origin at x, in place: its running
// colour glides from the origin toward the pixel after the jump, laid over
// the row at two thirds strength. It stops early where a pixel is close to
// the origin and a draw says so; pixel W - 1 is never written.
void streakScalar(std::uint8_t* row, int x, std::int64_t n, int width, int t)
{
    const std::uint8_t* origin = row + 4 * x;
    const std::uint8_t* after = origin + 4;
    int b[3] = {origin[0], origin[1], origin[2]};
    std::int64_t d[3] = {after[0] - origin[0], after[1] - origin[1], after[2] - origin[2]};
    float w = 2.0f / weightBase(n + 1);
    std::int64_t k = n + 1;
    const std::int64_t last = std::min<std::int64_t>(x + n + 1, width - 2);
    for (std::int64_t qx = x + 1; qx <= last; ++qx, --k) {
        std::uint8_t* q = row + 4 * qx;
        if (difference(q, origin) <= t && (drawRandom() & 1))
            break;
        for (int c = 0; c < 3; ++c) {
            b[c] = std::clamp(TruncToInt32(static_cast<float>(d[c] * k) * w) + b[c], 0, 255);
            q[c] = static_cast<std::uint8_t>((q[c] + 2 * b[c]) / 3);
        }
        const std::uint8_t* next = q + 4;
        if (difference(q, next) > t) {
            for (int c = 0; c < 3; ++c)
                d[c] = next[c] - b[c];
            w = 2.0f / weightBase(k);
        }
    }
}

#if defined(__SSE2__)
// The three colour bytes of a streak pixel in 32-bit lanes. For streaks of
// up to 2^16 pixels every d x k (|d| <= 255) is below 2^24, so float(d) x
// float(k) is exactly float(d x k), and the truncated product with w lies
// well inside the integer range; longer streaks take the scalar form. The
// division by 3 of at most 765 is (v x 43691) >> 17.
constexpr std::int64_t kLaneStreak = 1 << 16;

__attribute__((target("sse4.1"))) void streakVector(std::uint8_t* row, int x, std::int64_t n, int width, int t)
{
    if (n + 1 > kLaneStreak) {
        streakScalar(row, x, n, width, t);
        return;
    }
    const std::uint8_t* origin = row + 4 * x;
    const __m128i zero = _mm_setzero_si128();
    auto bytes = [zero](const std::uint8_t* p) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
    };
    const __m128i top = _mm_set1_epi32(255);
    const __m128i third = _mm_set1_epi32(43691);
    __m128i b = bytes(origin);
    __m128 d = _mm_cvtepi32_ps(_mm_sub_epi32(bytes(origin + 4), b));
    float w = 2.0f / weightBase(n + 1);
    std::int64_t k = n + 1;
    const std::int64_t last = std::min<std::int64_t>(x + n + 1, width - 2);
    for (std::int64_t qx = x + 1; qx <= last; ++qx, --k) {
        std::uint8_t* q = row + 4 * qx;
        if (difference(q, origin) <= t && (drawRandom() & 1))
            break;
        const __m128 step = _mm_mul_ps(_mm_mul_ps(d, _mm_set1_ps(static_cast<float>(k))), _mm_set1_ps(w));
        b = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(_mm_cvttps_epi32(step), b), zero), top);
        const __m128i mixed = _mm_srli_epi32(_mm_mullo_epi32(_mm_add_epi32(bytes(q), _mm_add_epi32(b, b)), third), 17);
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(mixed, mixed), zero);
        const std::uint32_t colour = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed)) & 0x00FFFFFFu;
        std::uint32_t pixel;
        std::memcpy(&pixel, q, 4);
        pixel = (pixel & 0xFF000000u) | colour;
        std::memcpy(q, &pixel, 4);
        const std::uint8_t* next = q + 4;
        if (difference(q, next) > t) {
            d = _mm_cvtepi32_ps(_mm_sub_epi32(bytes(next), b));
            w = 2.0f / weightBase(k);
        }
    }
}
#endif

// The first x' >= x with x' + 1 < width whose step to the next pixel is
// above t, or width - 1 when there is none.
int nextEdgeScalar(const std::uint8_t* row, int x, int width, int t)
{
    while (x + 1 < width && difference(row + 4 * x, row + 4 * x + 4) <= t)
        ++x;
    return x + 1 < width ? x : width - 1;
}

#if defined(__SSE2__)
// Four steps at a time: the byte distances of pixels x .. x + 3 to their
// right neighbours, summed per pixel in 32-bit lanes and shifted like e.
int nextEdgeVector(const std::uint8_t* row, int x, int width, int t)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i limit = _mm_set1_epi32(t);
    for (; x + 5 <= width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x + 4));
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
        const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(distance, zero), ones));
        const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(distance, zero), ones));
        const __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                                           _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
        const int above = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_srai_epi32(sums, 2), limit)));
        if (above)
            return x + __builtin_ctz(static_cast<unsigned>(above));
    }
    return nextEdgeScalar(row, x, width, t);
}
#endif

} // namespace

void InitRowForms(RowForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms = {nextEdgeScalar, streakScalar};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms.nextEdge = nextEdgeVector;
    if (cpu.sse41)
        forms.streak = streakVector;
#else
    (void)cpu;
#endif
}

namespace {

using WindForms = RowForms;

// The forms of a processing level: from level 3 on the table's (the vector
// scan, and the SSE4.1 streaks where the processor has them).
WindForms windFormsFor(std::int32_t level)
{
    if (level < OrxImageUtility::kVectorLevel)
        return {nextEdgeScalar, streakScalar};
    return RowFormsInUse();
}

// One row, in place: for every edge a streak of n + 1 pixels (n random, up to
// len or, a third of the time, 4 x len). The scan resumes right after the
// origin, over the pixels the streak changed.
void windRow(std::uint8_t* row, int width, int t, int len, const WindForms& forms)
{
    for (int x = 0; x + 1 < width; ++x) {
        x = forms.nextEdge(row, x, width, t);
        if (x + 1 >= width)
            break;
        const std::int64_t f = drawRandom() % 3 == 0 ? 4 * static_cast<std::int64_t>(len) : len;
        const float fraction = static_cast<float>(drawRandom()) / 32767.0f;
        // |f| < 2^34 and the fraction is 0 to 1, so n fits 64 bits.
        const std::int64_t n = static_cast<std::int64_t>(static_cast<double>(f) * static_cast<double>(fraction));
        if (n < 0)
            continue; // a negative strength gives no streak
        forms.streak(row, x, n, width, t);
    }
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

// Prepare creates the worker pool the bands run on.
DspHResult Prepare(DspInstance* instance) { return DspPreparePool(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginSystemMemoryFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);

    const Params params = dspfx::readParams(instance, kParams);
    const int width = instance->nWidth;
    const int t = threshold(params.density, width, instance->nPixelFormat);
    const int len = TruncToInt32(static_cast<float>(width) * params.strength);
    const FieldLayout layout = frameLayout(instance);
    return guarded([&] {
        const OrxImageUtility::CReadOnlyARGB source(block.input, width, layout.height, layout.pitchBytes);
        OrxImageUtility::CImageARGB target(block.output, width, layout.height, layout.pitchBytes);
        const WindForms forms = windFormsFor(instance->nProcessingLevel);
        RowBands bands = frameBands(instance, block.pool);
        const std::size_t span =
            static_cast<std::size_t>(layout.pitchBytes) * static_cast<std::size_t>(layout.height - 1) +
            static_cast<std::size_t>(width) * 4;
        if (block.input != block.output && buffersOverlap(block.input, span, block.output, span)) {
            // Frames that overlap in part are copied whole before the first streak.
            target.CopyFrom(source, bands);
            bands.run(layout.height, [&](int first, int end) {
                for (int y = first; y < end; ++y)
                    windRow(target.GetPixelPtr(0, y), width, t, len, forms);
            });
            return kDspOk;
        }
        // Each row is copied and streaked while it is in the cache. A row's
        // streaks depend on its edges, so the cost of a band does too: the
        // threads take small pieces as they come free. Each piece draws its
        // streaks from the generator of the thread that runs it.
        bands.piecesPerThread = 8;
        bands.run(layout.height, [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                std::uint8_t* row = target.GetPixelPtr(0, y);
                if (block.input != block.output)
                    std::memcpy(row, source->GetPixelPtr(0, y), static_cast<std::size_t>(width) * 4);
                windRow(row, width, t, len, forms);
            }
        });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_Wind", "IDS_DSP_Vi_Wind_Name", "IDS_DSP_Vi_Wind_Desc", "qdv", "tarnwolde")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspReleasePool, DspSetInputFilter, Process, Prepare, DspReleasePool)
        .writesEveryByte()
        .alpha(AlphaRule::Kept, "kept: colour changes only")
        .seed(SeedSource::FromThread);

} // namespace dspfx::fx::wind
