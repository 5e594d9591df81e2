// FishEye: bends the picture inside a disc as a wide-angle lens does. With
// Inverse off the middle of the disc is magnified and its rim squeezed (a
// bulge), with Inverse on the middle shrinks and the rim stretches (a pinch);
// outside the disc the picture is copied. The source position of every pixel
// does not depend on the picture, so it is kept in two tables that are
// rebuilt only when a parameter changes (and on every frame with non-square
// pixels).
#include "effects/filters/fish_eye.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imageutil/bilinear_rows.h"
#include "imageutil/portable_math.h"
#include "imageutil/transform.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/lifecycle.h"
#include "module/shared_callbacks.h"
#include "module/working_image.h"
#include "pool/row_bands.h"
#include "pool/worker_pool.h"

namespace dspfx::fx::fishEye {

// Below; a failed GPU call renders the frame again through it.
DspHResult Process(DspInstance* instance);

using OrxImageUtility::ExpF;
using OrxImageUtility::LogF;
using OrxImageUtility::TruncToInt32;

// ---- parameters ------------------------------------------------------------------

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::degree>("IDS_Vi_Param_Degree_Name", {0.001f, 0.1f, 0.02f, 0.001f, 0.001f, 0.02f},
                                ReadRule::Sized),
    floatParam<&Params::size>("IDS_Vi_Param_Size_Name", {0.5f, 1.5f, 1.0f, 0.5f, 0.5f, 1.0f}, ReadRule::Sized),
    switchParam<&Params::inverse>("IDS_Vi_Param_Inverse_Name", {0, 0, 0, 0, 0, 0}, ReadRule::Sized),
    pointParam<&Params::position>("IDS_Vi_Param_Position_Name",
                                  {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}},
                                  ReadRule::Sized, "IDS_Vi_Param_Position_Desc"),
};
constexpr auto kParamTable = paramTable(kParams);

Params readParams(const DspInstance* instance) { return dspfx::readParams(instance, kParams); }

namespace {

// One signed 16.16 source coordinate per pixel of the working frame,
// row-major, with what the entries were computed from.
struct SourceTable {
    explicit SourceTable(std::size_t count) : entries(count) {}
    std::vector<std::int32_t> entries;
    std::uint32_t builtFrom[6] = {}; // the parameters' bits and the frame size
    bool built = false;
    std::size_t size() const { return entries.size(); }
    std::int32_t* data() { return entries.data(); }
    const std::int32_t* data() const { return entries.data(); }
};

// The bits the table entries depend on: two builds from the same bits give
// the same entries.
void tableInputs(const Params& params, const SquareFrame& frame, std::uint32_t (&bits)[6])
{
    std::memcpy(&bits[0], &params.degree, 4);
    std::memcpy(&bits[1], &params.size, 4);
    std::memcpy(&bits[2], &params.position.x, 4);
    std::memcpy(&bits[3], &params.position.y, 4);
    bits[4] = params.inverse ? 1u : 0u;
    bits[5] = static_cast<std::uint32_t>(frame.width);
}

struct Private {
    const void* input; // stored by the shared filter SetInput
    void* output;      // pBuffer of the current Process
    WorkerPool* pool;
    SourceTable* sourceX;
    SourceTable* sourceY;
    DspCudartWrapper* cudart;
    DspBrookWrapper* brook;
    DspGpuContext* context;
    DspGpuKernels* kernels;
};
static_assert(sizeof(Private) == 72, "private block of the catalogue row");

void releaseTables(Private& block)
{
    delete block.sourceX;
    block.sourceX = nullptr;
    delete block.sourceY;
    block.sourceY = nullptr;
}

// What Prepare obtained; the GPU context and kernel object are only copies.
void release(const DspInstance* instance, Private& block)
{
    destroyWorkerPool(block.pool);
    releaseTables(block);
    releaseGpuWrappers(instance, block.cudart, block.brook);
}

bool anyParamChanged(const DspInstance* instance)
{
    const ParamReader reader(instance);
    for (std::uint32_t k = 0; k < reader.count(); ++k)
        if (reader.changed(k))
            return true;
    return false;
}

// Rebuilds the tables when a parameter changed or the pixels are non-square
// (then at the working size), or when `always` is set. Tables that do not
// match the working frame (none before Prepare) are made anew, so that the
// renderer never reads past them. With non-square pixels, tables of the
// working size that were built from the same parameters already hold what a
// rebuild would write, so they are kept as they are: a steady stream of
// frames computes and allocates nothing.
void updateTables(const DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params,
                  bool always, const RowBands& bands)
{
    const std::size_t entries = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    const bool fit =
        block.sourceX && block.sourceY && block.sourceX->size() == entries && block.sourceY->size() == entries;
    std::uint32_t inputs[6];
    tableInputs(params, frame, inputs);
    const bool current =
        fit && block.sourceX->built && std::memcmp(block.sourceX->builtFrom, inputs, sizeof(inputs)) == 0;
    const bool changed = anyParamChanged(instance);
    if (!always && fit && !changed && (!frame.nonSquare || current))
        return;
    if (!fit) {
        releaseTables(block);
        // Both or neither: a failed allocation leaves no half-made pair.
        std::unique_ptr<SourceTable> sourceX(new SourceTable(entries));
        std::unique_ptr<SourceTable> sourceY(new SourceTable(entries));
        block.sourceX = sourceX.release();
        block.sourceY = sourceY.release();
    }
    // Every entry is computed on its own, so the rows go in bands.
    std::int32_t* sourceX = block.sourceX->data();
    std::int32_t* sourceY = block.sourceY->data();
    block.sourceX->built = false;
    bands.run(frame.height, [&](int first, int end) {
        buildSourceTableRows(params, frame.width, frame.height, first, end, sourceX, sourceY);
    });
    std::memcpy(block.sourceX->builtFrom, inputs, sizeof(inputs));
    block.sourceX->built = true;
}

// The disc centre handed to the GPU services, for a frame `width` wide.
struct Centre {
    std::int32_t x;
    std::int32_t y;
};
Centre centreOf(const Params& params, std::int32_t width, std::int32_t height)
{
    return Centre{TruncToInt32(static_cast<float>(width) * params.position.x),
                  TruncToInt32(static_cast<float>(height) * params.position.y)};
}

// ---- the frame paths ----------------------------------------------------------

DspHResult renderOnCpu(DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params)
{
    WorkingInput input(instance, frame, block.input);
    WorkingOutput output(instance, frame, block.output);
    const RowBands bands = frameBands(instance, block.pool);
    updateTables(instance, block, frame, params, false, bands);
    const Disc disc = discOf(params, frame.width, frame.height);
    const std::int32_t* sourceX = block.sourceX->data();
    const std::int32_t* sourceY = block.sourceY->data();
    // Every row is computed on its own, so the rows go in one band per thread.
    bands.run(frame.height, [&](int first, int end) {
        renderRows(disc, sourceX, sourceY, input.image(), output.image(), first, end);
    });
    output.store();
    return kDspOk;
}

DspHResult renderOnCuda(DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params)
{
    if (!block.cudart)
        return kDspFail;
    const Centre centre = centreOf(params, frame.width, frame.height);
    const CudaOutcome outcome = callCudaOnWorkingFrame(
        instance, frame, block.input, block.output,
        [&](const void* source, void* target, std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
            if (params.inverse)
                return block.cudart->FishEyeInverse(frame.width, frame.height, source, target, params.degree,
                                                    params.size, centre.x, centre.y, value, cell, flag);
            return block.cudart->FishEye(frame.width, frame.height, source, target, params.degree, params.size,
                                         centre.x, centre.y, value, cell, flag);
        });
    return afterCuda(instance, outcome, Process);
}

DspHResult renderOnBrook(DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params)
{
    if (!block.brook)
        return kDspFail;
    const Centre centre = centreOf(params, frame.width, frame.height);
    callOnWorkingFrame(instance, frame, block.input, block.output, [&](const void* source, void* target) {
        block.brook->FishEye(source, target, frame.width, frame.height, params.degree, params.size, centre.x, centre.y,
                             argbFlag(instance), params.inverse ? 0 : 1);
    });
    return kDspOk;
}

DspHResult renderOnContext(DspInstance* instance, Private& block, const SquareFrame& frame, const Params& params)
{
    if (!block.context)
        return kDspFail;
    const Centre centre = centreOf(params, frame.width, frame.height);
    callOnWorkingFrame(instance, frame, block.input, block.output, [&](const void* source, void* target) {
        if (params.inverse)
            block.context->FishEyeInverse(frame.width, frame.height, source, target, params.degree, params.size,
                                          centre.x, centre.y);
        else
            block.context->FishEye(frame.width, frame.height, source, target, params.degree, params.size, centre.x,
                                   centre.y);
    });
    return kDspOk;
}

// The kernel object gets the frame buffers and the raw aspect; it makes its
// own working frame.
DspHResult renderOnKernels(DspInstance* instance, Private& block, const Params& params)
{
    if (!currentKernels(instance, block.kernels))
        return kDspFail;
    const Centre centre = centreOf(params, instance->nWidth, instance->nHeight);
    const KernelTrailing t = kernelTrailing(instance);
    if (params.inverse)
        block.kernels->FishEyeInverse(block.input, block.output, instance->nWidth, instance->nHeight,
                                      instance->nAspectWidth, instance->nAspectHeight, params.degree, params.size,
                                      centre.x, centre.y, t.value2, t.value1, t.selector1, t.selector2, t.mode);
    else
        block.kernels->FishEye(block.input, block.output, instance->nWidth, instance->nHeight, instance->nAspectWidth,
                               instance->nAspectHeight, params.degree, params.size, centre.x, centre.y, t.value2,
                               t.value1, t.selector1, t.selector2, t.mode);
    return kDspOk;
}

} // namespace

// ---- callbacks -------------------------------------------------------------------

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    Private& block = privateBlock<Private>(instance);
    release(instance, block);
    if (!validGeometry(instance))
        return kDspInvalidArg;
    const SquareFrame frame = squareWorkingFrame(instance);
    if (!validWorkingFrame(frame))
        return kDspInvalidArg;
    const DspHResult result = guarded([&] {
        block.pool = createWorkerPool();
        updateTables(instance, block, frame, readParams(instance), true, frameBands(instance, block.pool));
        return kDspOk;
    });
    if (result != kDspOk) {
        release(instance, block);
        return result;
    }
    obtainGpuServices(instance, block.cudart, block.brook, block.context, block.kernels);
    return kDspOk;
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const Params params = readParams(instance);
    return drawInWorkingFrame(
        instance, [&] { return renderOnKernels(instance, block, params); },
        [&](const SquareFrame& frame) { return renderOnCuda(instance, block, frame, params); },
        [&](const SquareFrame& frame) { return renderOnBrook(instance, block, frame, params); },
        [&](const SquareFrame& frame) { return renderOnContext(instance, block, frame, params); },
        [&](const SquareFrame& frame) { return renderOnCpu(instance, block, frame, params); });
}

DspHResult Unprepare(DspInstance* instance)
{
    return unprepareHolding(instance, [&] { release(instance, privateBlock<Private>(instance)); });
}

DspHResult Close(DspInstance* instance) { return Unprepare(instance); }

// ---- the tables --------------------------------------------------------------------

void buildSourceTables(const Params& params, std::int32_t width, std::int32_t height, std::int32_t* sourceX,
                       std::int32_t* sourceY)
{
    buildSourceTableRows(params, width, height, 0, height, sourceX, sourceY);
}

void buildSourceTableRows(const Params& params, std::int32_t width, std::int32_t height, std::int32_t first,
                          std::int32_t end, std::int32_t* sourceX, std::int32_t* sourceY)
{
    const float k = params.degree;
    const float radius = params.size * 0.5f * static_cast<float>(std::min(width, height));
    const float radiusSquared = radius * radius;
    const float logRim = LogF(k * radius + 1.0f);
    const float forward = logRim / radius;  // c1
    const float backward = radius / logRim; // c2
    const float reciprocalK = 1.0f / k;
    const std::int32_t cx = TruncToInt32(params.position.x * static_cast<float>(width));
    const std::int32_t cy = TruncToInt32(params.position.y * static_cast<float>(height));
    const float right = static_cast<float>(width);
    const float bottom = static_cast<float>(height);

    std::size_t i = static_cast<std::size_t>(first) * static_cast<std::size_t>(width);
    for (std::int32_t y = first; y < end; ++y) {
        // 64-bit offsets: a centre far outside the frame cannot overflow them.
        const std::int64_t dy = static_cast<std::int64_t>(y) - cy;
        for (std::int32_t x = 0; x < width; ++x, ++i) {
            const std::int64_t dx = static_cast<std::int64_t>(x) - cx;
            const float d2 =
                static_cast<float>(static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy));
            if (d2 > radiusSquared) {
                sourceX[i] = 0;
                sourceY[i] = 0;
            } else if (dx == 0 && dy == 0) {
                // The centre maps onto itself (it lies inside the frame here).
                sourceX[i] = cx * 65536;
                sourceY[i] = cy * 65536;
            } else {
                const float r = std::sqrt(d2);
                const float rs =
                    params.inverse ? LogF(k * r + 1.0f) * backward : (ExpF(forward * r) - 1.0f) * reciprocalK;
                float sx = (static_cast<float>(dx) * rs) / r + static_cast<float>(cx);
                float sy = (rs * static_cast<float>(dy)) / r + static_cast<float>(cy);
                if (sx < 0.0f)
                    sx = 0.0f;
                else if (sx >= right)
                    sx = right - 1.0f;
                if (sy < 0.0f)
                    sy = 0.0f;
                else if (sy >= bottom)
                    sy = bottom - 1.0f;
                sourceX[i] = TruncToInt32(sx * 65536.0f);
                sourceY[i] = TruncToInt32(sy * 65536.0f);
            }
        }
    }
}

Disc discOf(const Params& params, std::int32_t width, std::int32_t height)
{
    const std::int64_t ri = TruncToInt32(static_cast<float>(std::min(width, height)) * 0.5f * params.size);
    return Disc{TruncToInt32(static_cast<float>(width) * params.position.x),
                TruncToInt32(static_cast<float>(height) * params.position.y), static_cast<std::uint64_t>(ri * ri)};
}

// ---- the per-pixel rule ------------------------------------------------------------

namespace {

// The pixels one at a time, in order.
void renderRowsEach(const Disc& disc, const std::int32_t* sourceX, const std::int32_t* sourceY,
                    const OrxImageUtility::CImage32& input, OrxImageUtility::CImage32& output, std::int32_t first,
                    std::int32_t end)
{
    const std::int32_t width = output.GetWidth();
    for (std::int32_t y = first; y < end; ++y) {
        const std::int64_t dy = static_cast<std::int64_t>(y) - disc.centreY;
        const std::uint64_t dy2 = static_cast<std::uint64_t>(dy * dy);
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const std::uint8_t* source = input.GetPixelPtr(0, y);
        std::uint8_t* target = output.GetPixelPtr(0, y);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int64_t dx = static_cast<std::int64_t>(x) - disc.centreX;
            if (static_cast<std::uint64_t>(dx * dx) + dy2 <= disc.radiusSquared)
                OrxImageUtility::SampleBilinear(input, sourceX[row + x], sourceY[row + x], target + 4 * x);
            else
                std::memcpy(target + 4 * x, source + 4 * x, 4);
        }
    }
}

// The largest s with s^2 <= value.
std::int64_t wholeSquareRoot(std::uint64_t value)
{
    std::uint64_t s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(value)));
    while (s > 0 && s * s > value)
        --s;
    while ((s + 1) * (s + 1) <= value)
        ++s;
    return static_cast<std::int64_t>(s);
}

} // namespace

void renderRows(const Disc& disc, const std::int32_t* sourceX, const std::int32_t* sourceY,
                const OrxImageUtility::CImage32& input, OrxImageUtility::CImage32& output, std::int32_t first,
                std::int32_t end)
{
    // An output that is its input keeps the order of one pixel at a time.
    if (OrxImageUtility::ImagesOverlap(input, output)) {
        renderRowsEach(disc, sourceX, sourceY, input, output, first, end);
        return;
    }
    // Each row's pixels inside the disc form one run, |x - cx| <= s: the
    // pixels left and right of it are copied, the run sampled as a whole.
    const std::int32_t width = output.GetWidth();
    for (std::int32_t y = first; y < end; ++y) {
        const std::int64_t dy = static_cast<std::int64_t>(y) - disc.centreY;
        const std::uint64_t dy2 = static_cast<std::uint64_t>(dy * dy);
        std::int64_t left = width, right = width; // the run [left, right)
        if (dy2 <= disc.radiusSquared) {
            const std::int64_t s = wholeSquareRoot(disc.radiusSquared - dy2);
            left = std::clamp<std::int64_t>(disc.centreX - s, 0, width);
            right = std::clamp<std::int64_t>(disc.centreX + s + 1, left, width);
        }
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const std::uint8_t* source = input.GetPixelPtr(0, y);
        std::uint8_t* target = output.GetPixelPtr(0, y);
        std::memcpy(target, source, 4 * static_cast<std::size_t>(left));
        OrxImageUtility::SampleBilinearRow(input, sourceX + row + left, sourceY + row + left,
                                           static_cast<std::int32_t>(right - left), target + 4 * left);
        std::memcpy(target + 4 * right, source + 4 * right, 4 * static_cast<std::size_t>(width - right));
    }
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kVisual, "Orx_Dsp_Vi_FishEye", "IDS_DSP_Vi_FishEye_Name", "IDS_DSP_Vi_FishEye_Desc",
                     "DSP Vi_FishEye Author", "DSP Vi_FishEye Vendor")
        .surfaces(kAllGpu)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "moves with the magnified pixels");

} // namespace dspfx::fx::fishEye
