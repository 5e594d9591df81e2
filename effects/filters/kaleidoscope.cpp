// Kaleidoscope: a narrow wedge of the input, its apex at a chosen point, is
// repeated around the centre of the output in 2N sectors, every second one
// mirrored, so that the picture gets N-fold mirror symmetry; the pattern can
// be turned by an angle. Source positions outside the input wrap around, so
// the wedge may reach across the frame edges.
#include "effects/filters/kaleidoscope.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/filters/color_edge.h"
#include "effects/filters/kaleidoscope_lanes.h"
#include "imageutil/bilinear_rows.h"
#include "imageutil/portable_math.h"
#include "imageutil/simd_math.h"
#include "imageutil/transform.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/shared_callbacks.h"
#include "module/working_image.h"
#include "pool/row_bands.h"
#include "pool/worker_pool.h"

namespace dspfx::fx::kaleidoscope {

// Below; a failed GPU call renders the frame again through it.
DspHResult Process(DspInstance* instance);

using OrxImageUtility::TruncToInt32;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

// ---- parameters ------------------------------------------------------------------

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::angle>("IDS_Vi_Param_Angle_Name", {-360.0f, 360.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                               ReadRule::SizedOrDefault),
    intParam<&Params::segments>("IDS_Vi_Param_Segment_Name", {3, 10, 6, 6, 6, 6}, ReadRule::SizedOrDefault),
    floatParam<&Params::xOffset>("IDS_Vi_Param_XOffset_Name", {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                                 ReadRule::SizedOrDefault),
    floatParam<&Params::yOffset>("IDS_Vi_Param_YOffset_Name", {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                                 ReadRule::SizedOrDefault),
};
constexpr auto kParamTable = paramTable(kParams);

Params readParams(const DspInstance* instance) { return dspfx::readParams(instance, kParams); }

Pattern patternOf(const Params& params, std::int32_t width, std::int32_t height)
{
    Pattern pattern;
    pattern.angle = static_cast<float>(static_cast<double>(params.angle) * kPi / 180.0);
    pattern.sectorWidth = static_cast<float>(kPi / static_cast<double>(params.segments));
    pattern.centreX = width / 2;
    pattern.centreY = height / 2;
    pattern.apexX = TruncToInt32(params.xOffset * static_cast<float>(width));
    pattern.apexY = TruncToInt32(params.yOffset * static_cast<float>(height));
    pattern.wrapX = width * 65536;
    pattern.wrapY = height * 65536;
    return pattern;
}

namespace {

// ColorEdge's Close and Unprepare release this block (the catalogue row): it
// is the head that ColorEdge's block starts with.
using Private = PooledGpuFilterHead;
static_assert(sizeof(Private) == 56, "private block of the catalogue row");

// ---- the frame paths ----------------------------------------------------------

DspHResult renderOnCpu(DspInstance* instance, Private& block, const SquareFrame& frame, const Pattern& pattern)
{
    WorkingInput input(instance, frame, block.input);
    WorkingOutput output(instance, frame, block.output);
    const RowPositions positions = positionsForLevel(instance->nProcessingLevel);
    // Every row is computed on its own, so the rows go in one band per thread,
    // in mirror pairs that share part of their work.
    frameBands(instance, block.pool).run(rowPairCount(pattern, frame.height), [&](int first, int end) {
        renderRowPairs(pattern, positions, input.image(), output.image(), first, end);
    });
    output.store();
    return kDspOk;
}

DspHResult renderOnCuda(DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params,
                        const Pattern& pattern)
{
    if (!block.cuda)
        return kDspFail;
    const CudaOutcome outcome = callCudaOnWorkingFrame(
        instance, frame, block.input, block.output,
        [&](const void* source, void* target, std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
            return block.cuda->Kaleidoscope(frame.width, frame.height, source, target, pattern.angle, params.segments,
                                            pattern.apexX, pattern.apexY, argbFlag(instance), value, cell, flag);
        });
    return afterCuda(instance, outcome, Process);
}

DspHResult renderOnBrook(DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params,
                         const Pattern& pattern)
{
    if (!block.brook)
        return kDspFail;
    callOnWorkingFrame(instance, frame, block.input, block.output, [&](const void* source, void* target) {
        block.brook->Kaleidoscope(source, target, frame.width, frame.height, pattern.angle, params.segments,
                                  pattern.apexX, pattern.apexY, argbFlag(instance));
    });
    return kDspOk;
}

DspHResult renderOnContext(DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params,
                           const Pattern& pattern)
{
    if (!block.context)
        return kDspFail;
    callOnWorkingFrame(instance, frame, block.input, block.output, [&](const void* source, void* target) {
        block.context->Kaleidoscope(frame.width, frame.height, source, target, pattern.angle, params.segments,
                                    pattern.apexX, pattern.apexY, argbFlag(instance));
    });
    return kDspOk;
}

// The kernel object gets the frame buffers, the raw aspect and the apex of
// the frame itself; it makes its own working frame.
DspHResult renderOnKernels(DspInstance* instance, Private& block, const Params& params)
{
    if (!currentKernels(instance, block.kernels))
        return kDspFail;
    const Pattern pattern = patternOf(params, instance->nWidth, instance->nHeight);
    const KernelTrailing t = kernelTrailing(instance);
    block.kernels->Kaleidoscope(block.input, block.output, instance->nWidth, instance->nHeight, instance->nAspectWidth,
                                instance->nAspectHeight, pattern.angle, params.segments, pattern.apexX, pattern.apexY,
                                t.value2, t.value1, t.selector1, t.selector2, t.mode);
    return kDspOk;
}

// ---- the source position --------------------------------------------------------

// While u < 0 add MX, while u >= MX subtract MX.
std::int32_t wrap(std::int32_t value, std::int32_t modulus)
{
    if (value >= 0 && value < modulus)
        return value;
    const std::int32_t rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

SourcePosition wrapped(const Pattern& pattern, float sx, float sy)
{
    return SourcePosition{wrap(TruncToInt32(sx * 65536.0f), pattern.wrapX),
                          wrap(TruncToInt32(sy * 65536.0f), pattern.wrapY)};
}

// t' brought into (0, 2 pi] (or above, for a negative pattern angle) by
// whole turns. Angles of the parameter range need at most two; a wild angle
// is reduced first so that the loop ends.
double unwind(double turn)
{
    if (turn < -64.0 * kTwoPi)
        turn = std::fmod(turn, kTwoPi);
    while (turn <= 0.0)
        turn += kTwoPi;
    return turn;
}

bool isOdd(double index)
{
    if (std::fabs(index) < 0x1p30)
        return (static_cast<long long>(index) & 1) != 0;
    return std::fmod(index, 2.0) != 0.0; // also for NaN
}

SourcePosition referencePosition(const Pattern& pattern, std::int32_t x, std::int32_t y)
{
    const std::int32_t dx = TruncToInt32(static_cast<float>(x) - static_cast<float>(pattern.centreX));
    const std::int32_t dy = TruncToInt32(static_cast<float>(y) - static_cast<float>(pattern.centreY));
    if (dx == 0 && dy == 0)
        return wrapped(pattern, static_cast<float>(pattern.apexX), static_cast<float>(pattern.apexY));
    const float r = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    const float t = OrxImageUtility::Atan2F(static_cast<float>(dy), static_cast<float>(dx));
    const double turn = unwind(static_cast<double>(t) - static_cast<double>(pattern.angle));
    const double w = pattern.sectorWidth;
    const double sector = std::ceil(turn / w) - 1.0;
    const double within = turn - sector * w;                // in (0, w]
    const double phi = isOdd(sector) ? w - within : within; // odd sectors mirrored
    double sine, cosine;
    OrxImageUtility::SinCosD(phi, &sine, &cosine);
    const float sx = static_cast<float>(static_cast<double>(pattern.apexX) + static_cast<double>(r) * cosine);
    const float sy = static_cast<float>(static_cast<double>(pattern.apexY) + static_cast<double>(r) * sine);
    return wrapped(pattern, sx, sy);
}

#if defined(__SSE2__)

// Four pixels x .. x + 3 of row y.
void fourLaneGroup(const Pattern& pattern, std::int32_t x, std::int32_t y, SourcePosition* positions)
{
    float su[4];
    float sv[4];
    sourceLanes<OrxImageUtility::simd_detail::Lanes4>(pattern, x, y, su, sv);
    for (int i = 0; i < 4; ++i)
        positions[i] = wrapped(pattern, su[i], sv[i]);
}

// Eight pixels x .. x + 7 of row y by the table's form (two four-lane
// groups, or one eight-lane group with the same bits where the CPU has
// AVX2).
void eightLaneGroup(const PositionForms& forms, const Pattern& pattern, std::int32_t x, std::int32_t y,
                    SourcePosition* positions)
{
    float su[8];
    float sv[8];
    if (forms.eightSources(pattern, x, y, su, sv)) {
        for (int i = 0; i < 8; ++i)
            positions[i] = wrapped(pattern, su[i], sv[i]);
        return;
    }
    fourLaneGroup(pattern, x, y, positions);
    fourLaneGroup(pattern, x + 4, y, positions + 4);
}

#else

// The same steps lane by lane with the library's single-precision functions.
void fourLaneGroup(const Pattern& pattern, std::int32_t x, std::int32_t y, SourcePosition* positions)
{
    for (int i = 0; i < 4; ++i) {
        const std::int32_t dx = x + i - pattern.centreX;
        const std::int32_t dy = y - pattern.centreY;
        const float ox = static_cast<float>(pattern.apexX);
        const float oy = static_cast<float>(pattern.apexY);
        if (dx == 0 && dy == 0) {
            positions[i] = wrapped(pattern, ox, oy);
            continue;
        }
        const float r = std::sqrt(static_cast<float>(dx * dx + dy * dy));
        float turn = std::atan2(static_cast<float>(dy), static_cast<float>(dx)) - pattern.angle;
        if (turn < 0.0f)
            turn += static_cast<float>(kTwoPi);
        const float w = pattern.sectorWidth;
        const std::int32_t sector = TruncToInt32(std::floor(turn / w));
        const float within = turn - static_cast<float>(sector) * w;
        const float phi = (sector & 1) ? w - within : within;
        positions[i] = wrapped(pattern, ox + r * std::cos(phi), oy + r * std::sin(phi));
    }
}

void eightLaneGroup(const PositionForms&, const Pattern& pattern, std::int32_t x, std::int32_t y,
                    SourcePosition* positions)
{
    fourLaneGroup(pattern, x, y, positions);
    fourLaneGroup(pattern, x + 4, y, positions + 4);
}

#endif

} // namespace

bool fourLaneEightSources(const Pattern& pattern, std::int32_t x, std::int32_t y, float* sx, float* sy)
{
#if defined(__SSE2__)
    sourceLanes<OrxImageUtility::simd_detail::Lanes4>(pattern, x, y, sx, sy);
    sourceLanes<OrxImageUtility::simd_detail::Lanes4>(pattern, x + 4, y, sx + 4, sy + 4);
    return true;
#else
    (void)pattern, (void)x, (void)y, (void)sx, (void)sy;
    return false;
#endif
}

unsigned fourLaneMirroredPositions(const Pattern&, std::int32_t, std::int32_t, std::int32_t, bool, bool,
                                   const MirroredChunk&)
{
    return 15;
}

void InitPositionForms(PositionForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms.eightSources = fourLaneEightSources;
    forms.mirroredPositions = fourLaneMirroredPositions;
    if (cpu.avx2) {
        forms.eightSources = eightLaneSources;
        forms.mirroredPositions = eightLaneMirroredPositions;
    }
    if (cpu.avx512)
        forms.mirroredPositions = sixteenLaneMirroredPositions;
}

// ---- callbacks -------------------------------------------------------------------

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    Private& block = privateBlock<Private>(instance);
    // What an earlier Prepare obtained goes the way the catalogue releases it.
    colorEdge::Unprepare(instance);
    const DspHResult result = guarded([&] {
        block.pool = createWorkerPool();
        return kDspOk;
    });
    if (result != kDspOk)
        return result;
    obtainGpuServices(instance, block.cuda, block.brook, block.context, block.kernels);
    return kDspOk;
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = readParams(instance);
    // The pattern is laid out in the working frame.
    const auto patternIn = [&](const SquareFrame& frame) { return patternOf(params, frame.width, frame.height); };
    return drawInWorkingFrame(
        instance, [&] { return renderOnKernels(instance, block, params); },
        [&](const SquareFrame& frame) { return renderOnCuda(instance, block, frame, params, patternIn(frame)); },
        [&](const SquareFrame& frame) { return renderOnBrook(instance, block, frame, params, patternIn(frame)); },
        [&](const SquareFrame& frame) { return renderOnContext(instance, block, frame, params, patternIn(frame)); },
        [&](const SquareFrame& frame) { return renderOnCpu(instance, block, frame, patternIn(frame)); });
}

// ---- the two forms of the source position -------------------------------------------

void referencePositions(const Pattern& pattern, std::int32_t x, std::int32_t y, std::int32_t count,
                        SourcePosition* positions)
{
    for (std::int32_t i = 0; i < count; ++i)
        positions[i] = referencePosition(pattern, x + i, y);
}

void fourLanePositions(const Pattern& pattern, std::int32_t x, std::int32_t y, std::int32_t count,
                       SourcePosition* positions)
{
    const PositionForms& forms = PositionFormsInUse();
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        eightLaneGroup(forms, pattern, x + i, y, positions + i);
    for (; i + 4 <= count; i += 4)
        fourLaneGroup(pattern, x + i, y, positions + i);
    if (i < count) {
        // The last pixels of the row as a whole group, so every pixel gets
        // the same computation whatever the row's length.
        SourcePosition group[4];
        fourLaneGroup(pattern, x + i, y, group);
        std::copy(group, group + (count - i), positions + i);
    }
}

RowPositions positionsForLevel(std::int32_t level)
{
    return level >= OrxImageUtility::kVectorLevel ? fourLanePositions : referencePositions;
}

// ---- the per-pixel rule ------------------------------------------------------------

namespace {

constexpr std::int32_t kChunk = 64; // positions per step, on the stack (pool jobs must not allocate)
static_assert(kMirrorChunk <= kChunk, "a chunk of the wide forms fits the four-lane run");

// Positions of `count` pixels from column x of row y in the four-lane form,
// into u and v.
void fourLaneRun(const Pattern& pattern, std::int32_t x, std::int32_t y, std::int32_t count, std::int32_t* u,
                 std::int32_t* v)
{
    SourcePosition chunk[kChunk];
    fourLanePositions(pattern, x, y, count, chunk);
    for (std::int32_t i = 0; i < count; ++i) {
        u[i] = chunk[i].u;
        v[i] = chunk[i].v;
    }
}

using PositionRows = unsigned (*)(const Pattern&, std::int32_t, std::int32_t, std::int32_t, bool, bool,
                                  const MirroredChunk&);

// The row cy + dy and, with `mirrored`, the row cy - dy too: the four-lane
// positions many lanes at a time, wrapped in vector form, outwards from the
// centre column to both sides (a pixel and its mirror images across the
// centre row and column share their distances and first-quadrant
// arctangents), and the samples many at a time; the bytes of the four-lane
// rows.
void wideLaneRows(PositionRows positionRows, const Pattern& pattern, const OrxImageUtility::CImage32& input,
                  OrxImageUtility::CImage32& output, std::int32_t dy, bool mirrored)
{
    alignas(64) std::int32_t u[2][2][kMirrorChunk];
    alignas(64) std::int32_t v[2][2][kMirrorChunk];
    const MirroredChunk chunk{{{u[0][0], u[0][1]}, {u[1][0], u[1][1]}}, {{v[0][0], v[0][1]}, {v[1][0], v[1][1]}}};
    const std::int32_t width = output.GetWidth();
    const std::int32_t cx = pattern.centreX;
    const std::int32_t rows[2] = {pattern.centreY + dy, pattern.centreY - dy};
    std::uint8_t* targets[2] = {output.GetPixelPtr(0, rows[0]), output.GetPixelPtr(0, rows[1])};
    // Columns cx + m (m < width - cx) on the right, cx - m (1 <= m <= cx) on the left.
    const std::int32_t reach = std::max(width - cx, cx + 1);
    for (std::int32_t m0 = 0; m0 < reach; m0 += kMirrorChunk) {
        const std::int32_t count = std::min(kMirrorChunk, reach - m0);
        const std::int32_t rightCount = std::clamp(width - cx - m0, 0, count);
        const std::int32_t leftFirst = std::max(m0, 1);
        const std::int32_t leftLast = std::min(m0 + count - 1, cx);
        const std::int32_t leftCount = std::max(leftLast - leftFirst + 1, 0);
        const unsigned incomplete = positionRows(pattern, m0, count, dy, mirrored, leftCount > 0, chunk);
        for (int k = 0; k < (mirrored ? 2 : 1); ++k) {
            if (rightCount > 0) {
                if (incomplete & (1u << (2 * k)))
                    fourLaneRun(pattern, cx + m0, rows[k], rightCount, u[k][0], v[k][0]);
                OrxImageUtility::SampleBilinearRow(input, u[k][0], v[k][0], rightCount, targets[k] + 4 * (cx + m0));
            }
            if (leftCount > 0) {
                const std::int32_t at = kMirrorChunk - 1 - (leftLast - m0); // column cx - leftLast
                const std::int32_t column = cx - leftLast;
                if (incomplete & (2u << (2 * k)))
                    fourLaneRun(pattern, column, rows[k], leftCount, u[k][1] + at, v[k][1] + at);
                OrxImageUtility::SampleBilinearRow(input, u[k][1] + at, v[k][1] + at, leftCount,
                                                   targets[k] + 4 * column);
            }
        }
    }
}

// The wide form rows go through, or none: four-lane positions on a
// processor with AVX2 or AVX-512, into an output that is not the input
// (whose rows keep the order of one pixel at a time).
PositionRows wideFormFor(RowPositions positions, const OrxImageUtility::CImage32& input,
                         const OrxImageUtility::CImage32& output)
{
    const PositionRows wide = PositionFormsInUse().mirroredPositions;
    if (positions != fourLanePositions || wide == fourLaneMirroredPositions ||
        OrxImageUtility::ImagesOverlap(input, output))
        return nullptr;
    return wide;
}

} // namespace

void renderRows(const Pattern& pattern, RowPositions positions, const OrxImageUtility::CImage32& input,
                OrxImageUtility::CImage32& output, std::int32_t first, std::int32_t end)
{
    if (const PositionRows wide = wideFormFor(positions, input, output)) {
        for (std::int32_t y = first; y < end; ++y)
            wideLaneRows(wide, pattern, input, output, y - pattern.centreY, false);
        return;
    }
    SourcePosition chunk[kChunk];
    const std::int32_t width = output.GetWidth();
    for (std::int32_t y = first; y < end; ++y) {
        std::uint8_t* target = output.GetPixelPtr(0, y);
        for (std::int32_t x = 0; x < width; x += kChunk) {
            const std::int32_t count = std::min(kChunk, width - x);
            positions(pattern, x, y, count, chunk);
            for (std::int32_t i = 0; i < count; ++i)
                OrxImageUtility::SampleBilinear(input, chunk[i].u, chunk[i].v, target + 4 * (x + i));
        }
    }
}

std::int32_t rowPairCount(const Pattern& pattern, std::int32_t height)
{
    return std::max(pattern.centreY + 1, height - pattern.centreY);
}

void renderRowPairs(const Pattern& pattern, RowPositions positions, const OrxImageUtility::CImage32& input,
                    OrxImageUtility::CImage32& output, std::int32_t first, std::int32_t end)
{
    const PositionRows wide = wideFormFor(positions, input, output);
    const std::int32_t height = output.GetHeight();
    for (std::int32_t p = first; p < end; ++p) {
        const std::int32_t below = pattern.centreY + p;
        const std::int32_t above = pattern.centreY - p;
        const bool hasBelow = below < height;
        const bool hasAbove = p > 0 && above >= 0;
        if (wide && hasBelow && hasAbove) {
            wideLaneRows(wide, pattern, input, output, p, true);
            continue;
        }
        if (hasBelow)
            renderRows(pattern, positions, input, output, below, below + 1);
        if (hasAbove)
            renderRows(pattern, positions, input, output, above, above + 1);
    }
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "Orx_Dsp_Vi_Kaleidoscope", "IDS_DSP_Vi_Kaleidoscope_Name", "IDS_DSP_Vi_Kaleidoscope_Desc",
                     "qdv", "tarnwolde")
        .surfaces(kAllGpu)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, colorEdge::Close, DspSetInputFilter, Process, Prepare, colorEdge::Unprepare)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "moves with the mirrored pixels");

} // namespace dspfx::fx::kaleidoscope
