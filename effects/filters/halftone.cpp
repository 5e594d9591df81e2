// Halftone: the picture redrawn as a print screen, circular dots of one
// colour on a plain background, one per cell of a staggered grid, each the
// larger the darker its cell. Where dots overlap, the one that differs more
// from the background wins. AYUV frames are screened on their own bytes with
// the colours converted instead.
#include "imageutil/halftone.h"
#include "effects/filters/halftone_screen.h"
#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/worker_pool.h"
#include <cstddef>

namespace dspfx::fx::halftone {

namespace {

using namespace OrxImageUtility;

struct Params {
    float spotSize;          // cell size as a fraction of the width
    float intensity;         // dot size gain
    std::uint32_t dotColour; // R in bits 0 to 7, G 8 to 15, B 16 to 23
    std::uint32_t backgroundColour;
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::spotSize>("IDS_Vi_Param_SpotSize_Name", {0.02f, 0.04f, 0.025f, 0.025f, 0.025f, 0.025f},
                                  ReadRule::Sized),
    floatParam<&Params::intensity>("IDS_Vi_Param_Intensity_Name", {12.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f},
                                   ReadRule::Sized),
    colourParam<&Params::dotColour>("IDS_Vi_Param_FgColor_Name",
                                    {0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000}, ReadRule::Sized),
    colourParam<&Params::backgroundColour>(
        "IDS_Vi_Param_BgColor_Name", {0x000000, 0x000000, 0x00FFFF, 0x00FFFF, 0x00FFFF, 0x00FFFF}, ReadRule::Sized),
};
constexpr auto kParamTable = paramTable(kParams);

// The shared Prepare and Close keep the worker pool in the block.
using Private = PooledFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// The pixel of a colour parameter: B, G, R with alpha 0 on ARGB frames; its
// V, U, Y with alpha 255 on AYUV frames.
std::uint32_t pixelOf(std::uint32_t colour, bool ayuv)
{
    const std::uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    if (!ayuv)
        return (r << 16) | (g << 8) | b;
    const YuvColour yuv =
        RgbToYuv(static_cast<std::int32_t>(r), static_cast<std::int32_t>(g), static_cast<std::int32_t>(b));
    return 0xFF000000u | (static_cast<std::uint32_t>(yuv.y) << 16) | (static_cast<std::uint32_t>(yuv.u) << 8) |
           static_cast<std::uint32_t>(yuv.v);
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
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;
    return drawHalftoneScreen(
        instance, block.input, block.output, block.pool, params.spotSize, params.intensity,
        ScreenColours{false, pixelOf(params.dotColour, ayuv), pixelOf(params.backgroundColour, ayuv)});
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_Halftone", "IDS_DSP_Vi_Halftone_Name", "IDS_DSP_Vi_Halftone_Desc", "qdv",
                     "tarnwolde")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspReleasePool, DspSetInputFilter, Process, Prepare, DspReleasePool)
        .writesEveryByte()
        .alpha(AlphaRule::Restored, "the effect writes alpha 0 on ARGB frames and 255 on AYUV frames; dspfx puts "
                                    "back the input's alpha");

} // namespace dspfx::fx::halftone
