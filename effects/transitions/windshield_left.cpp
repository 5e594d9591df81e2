// WindshieldLeft: the second frame, cut into square tiles, is dealt onto the
// first one tile after another. Every tile slides from the same point beyond
// the top-right corner to its home, the tiles leaving in raster order with a
// fixed stagger and each easing into place.
#include <algorithm>

#include "imageutil/tile_grid.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "module/transition.h"

namespace dspfx::fx::windshieldLeft {

namespace {

struct Params {
    float progress;
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::progress>("IDS_Tr_Param_Percentage_Name", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// Tile n leaves at progress 0.4 x n / T and takes 0.6 of the progress to
// arrive; the stagger constant is one unit below 0.4 (bits 0x3ECCCCCC).
constexpr float kStagger = 0.39999998f;
constexpr float kTravel = 0.6f;

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginTransition(instance);
    if (check != kDspOk)
        return check;
    const Params params = dspfx::readParams(instance, kParams);
    const std::int32_t w = instance->nWidth;
    const std::int32_t h = instance->nHeight;
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    // The tile table and the band tasks are allocated: a failure answers 0x8007000E.
    return guarded([&] {
        moveTilesOver(instance, params.progress,
                      [&](const OrxImageUtility::TileGrid& grid, std::int32_t n, std::int32_t x0, std::int32_t y0) {
                          // The frame area in tile areas: the stagger base (smaller
                          // than the tile count when the last tiles overhang).
                          const float base =
                              static_cast<float>(w * h) / static_cast<float>(grid.tileWidth * grid.tileHeight);
                          float q = (params.progress - (static_cast<float>(n) / base) * kStagger) / kTravel;
                          q = q < 0.0f ? 0.0f : std::min(1.0f, q);
                          const float e = q * (2.0f - q);
                          return TilePosition{OrxImageUtility::TruncToInt32(static_cast<float>(x0 - w) * e + fw),
                                              OrxImageUtility::TruncToInt32(e * static_cast<float>(h + y0) - fh)};
                      });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kTrBlock, "DSP_TR_WindshieldLeft", "IDS_DSP_Tr_WindshieldLeft_Name",
                     "IDS_DSP_Tr_WindshieldLeft_Desc", "DSP TR_WindshieldLeft Author", "DSP TR_WindshieldLeft Vendor")
        .privateBlock(24)
        .params(kParamTable)
        .callbacks(InitParams, DspCheckOnly, DspSetInputTransition, Process, DspPrepareTransition, DspCheckOnly)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "each pixel's alpha comes with its colour, from A or B");

} // namespace dspfx::fx::windshieldLeft
