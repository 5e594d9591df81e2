// HalftoneColor: the coloured halftone, a coarse colour print on white
// paper. The grid and the dots are Halftone's; the background is white and
// every dot takes the average colour of its own cell.
#include "effects/filters/halftone_screen.h"
#include "imageutil/halftone.h"
#include "imageutil/image.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/worker_pool.h"
#include <cstddef>

namespace dspfx::fx::halftoneColor {

namespace {

using namespace OrxImageUtility;

// White paper: B, G, R 255 on ARGB frames, V 128, U 128, Y 235 on AYUV
// frames, alpha 255 on both.
constexpr std::uint32_t kWhiteArgb = 0xFFFFFFFFu;
constexpr std::uint32_t kWhiteAyuv = 0xFFEB8080u;

struct Params {
    float spotSize;  // cell size as a fraction of the width
    float intensity; // dot size gain
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::spotSize>("IDS_Vi_Param_SpotSize_Name", {0.02f, 0.04f, 0.025f, 0.025f, 0.025f, 0.025f},
                                  ReadRule::Sized),
    floatParam<&Params::intensity>("IDS_Vi_Param_Intensity_Name", {12.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f},
                                   ReadRule::Sized),
};
constexpr auto kParamTable = paramTable(kParams);

// The shared Prepare and Close keep the worker pool in the block.
using Private = PooledFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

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
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;
    return drawHalftoneScreen(instance, block.input, block.output, block.pool, params.spotSize, params.intensity,
                              ScreenColours{true, 0, ayuv ? kWhiteAyuv : kWhiteArgb});
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_HalftoneColor", "IDS_DSP_Vi_HalftoneColor_Name", "IDS_DSP_Vi_HalftoneColor_Desc",
                     "qdv", "tarnwolde")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspReleasePool, DspSetInputFilter, Process, Prepare, DspReleasePool)
        .writesEveryByte()
        .alpha(AlphaRule::Restored, "the effect writes alpha 255; dspfx puts back the input's alpha");

} // namespace dspfx::fx::halftoneColor
