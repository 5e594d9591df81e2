// Wave: every row is shifted left or right by a whole number of pixels that
// follows a sine wave down the frame, as if seen through moving water. Pixels
// moved in from outside the frame repeat the row's edge pixel.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imageutil/portable_math.h"
#include "imageutil/truncate.h"
#include "module/argb_picture.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/row_bands.h"

namespace dspfx::fx::wave {

namespace {

using OrxImageUtility::TruncToInt32;

struct Params {
    float period;    // fraction of the row step
    float amplitude; // fraction of the row step
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::period>("IDS_Vi_Param_Period_Name", {0.03f, 0.09f, 0.06f, 0.06f, 0.06f, 0.06f}, ReadRule::Raw),
    floatParam<&Params::amplitude>("IDS_Vi_Param_Amplitude_Name", {0.01f, 0.03f, 0.015f, 0.015f, 0.015f, 0.015f},
                                   ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// The shared Prepare and Close keep the worker pool in the block.
using Private = PooledFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// Shift of row y for period P and amplitude A, in pixels: a positive shift
// moves the content left. Every non-zero shift is at least one pixel.
int rowShift(int y, int period, int amplitude)
{
    float sine, cosine;
    OrxImageUtility::SinCosF(static_cast<float>(y) * 6.2831855f / static_cast<float>(period), &sine, &cosine);
    float s = sine * static_cast<float>(amplitude);
    if (s > 0.0f && s < 1.0f)
        s = 1.0f;
    else if (s < 0.0f && s > -1.0f)
        s = -1.0f;
    return TruncToInt32(s);
}

// output(x, y) = input(clamp(x + d, 0, W - 1), y) for rows first .. end - 1.
void shiftRows(const Private& block, const FieldLayout& layout, int period, int amplitude, int first, int end)
{
    const int width = layout.width;
    for (int y = first; y < end; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * layout.pitchBytes;
        const std::uint8_t* source = layout.start(block.input) + row;
        std::uint8_t* target = layout.start(block.output) + row;
        // Beyond a whole row every pixel is the edge pixel already.
        const int d = std::clamp(rowShift(y, period, amplitude), -width, width);
        if (buffersOverlap(source, 4 * static_cast<std::size_t>(width), target, 4 * static_cast<std::size_t>(width))) {
            // In place, a pixel may read one this row has written already.
            for (int x = 0; x < width; ++x)
                std::memcpy(target + 4 * x, source + 4 * std::clamp(x + d, 0, width - 1), 4);
            continue;
        }
        // Pixels 0 .. inside - 1 repeat the first source pixel, inside ..
        // outside - 1 are the source shifted by d, the rest repeat the last.
        const int inside = std::clamp(-d, 0, width);
        const int outside = std::clamp(width - d, inside, width);
        for (int x = 0; x < inside; ++x)
            std::memcpy(target + 4 * x, source, 4);
        std::memcpy(target + 4 * inside, source + 4 * (inside + d), 4 * static_cast<std::size_t>(outside - inside));
        for (int x = outside; x < width; ++x)
            std::memcpy(target + 4 * x, source + 4 * (width - 1), 4);
    }
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    instance->bHostFlag1 = 1;
    instance->bHostFlag2 = 1;
    return DspPreparePool(instance);
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginSystemMemoryFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);

    const Params params = dspfx::readParams(instance, kParams);
    const FieldLayout layout = fieldLayout(instance);
    const float step = static_cast<float>(layout.lineStep);
    const int period = TruncToInt32(params.period * step);
    const int amplitude = std::max(TruncToInt32(params.amplitude * step), 1);
    return guarded([&] {
        if (period == 0) {
            // Rows too short for a period of one pixel have no wave to follow.
            copyPicture(layout, block.input, block.output);
            return kDspOk;
        }
        frameBands(instance, block.pool).run(layout.height, [&](int first, int end) {
            shiftRows(block, layout, period, amplitude, first, end);
        });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_Wave", "IDS_DSP_Vi_Wave_Name", "IDS_DSP_Vi_Wave_Desc", "qdv", "tarnwolde")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspReleasePool, DspSetInputFilter, Process, Prepare, DspReleasePool)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "moves with the displaced pixels")
        .honoursFields();

} // namespace dspfx::fx::wave
