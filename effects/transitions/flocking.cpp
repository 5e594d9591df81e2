// Flocking: the second frame, cut into square tiles, flies in over the first
// like a flock. Every tile starts about a frame diagonal away, each from its
// own direction (146.25 degrees on from the previous tile's), and travels in a
// straight line to its home with an eased progress; at the end the output is
// the second frame.
#include <cmath>
#include <cstring>

#include "imageutil/portable_math.h"
#include "imageutil/tile_grid.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "module/transition.h"

namespace dspfx::fx::flocking {

namespace {

struct Params {
    float progress;
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::progress>("IDS_Tr_Param_Percentage_Name", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// 146.25 degrees in radians (float bits 0x40235CE2).
constexpr float kTileTurn = 2.552544f;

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
    const float e = params.progress * (2.0f - params.progress);
    const float distance = std::sqrt(static_cast<float>(w * w + h * h));
    // The tile table and the band tasks are allocated: a failure answers 0x8007000E.
    return guarded([&] {
        moveTilesOver(instance, params.progress,
                      [&](const OrxImageUtility::TileGrid&, std::int32_t n, std::int32_t x0, std::int32_t y0) {
                          const float turn = static_cast<float>(n) * kTileTurn;
                          float s = 0.0f;
                          float c = 0.0f;
                          OrxImageUtility::SinCosF(turn, &s, &c);
                          const float sx = c * distance + static_cast<float>(x0);
                          const float sy = s * distance + static_cast<float>(y0);
                          return TilePosition{OrxImageUtility::TruncToInt32(sx + (static_cast<float>(x0) - sx) * e),
                                              OrxImageUtility::TruncToInt32(sy + (static_cast<float>(y0) - sy) * e)};
                      });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kTrBlock, "DSP_TR_Flocking", "IDS_DSP_Tr_Flocking_Name", "IDS_DSP_Tr_Flocking_Desc",
                     "DSP TR_Flocking Author", "DSP TR_Flocking Vendor")
        .privateBlock(24)
        .params(kParamTable)
        .callbacks(InitParams, DspCheckOnly, DspSetInputTransition, Process, DspPrepareTransition, DspCheckOnly)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "each pixel's alpha comes with its colour, from A or B");

} // namespace dspfx::fx::flocking
