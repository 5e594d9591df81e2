// HalftoneColor: the coloured halftone, a coarse colour print on white
// paper. The grid and the dots are Halftone's; the background is white and
// every dot takes the average colour of its own cell.
#include <cstddef>
#include "effects/filters/halftone_screen.h"
#include "imageutil/halftone.h"
#include "imageutil/image.h"
#include "module/effects.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/worker_pool.h"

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

Params readParams(const DspInstance* instance)
{
    const ParamReader reader(instance);
    return Params{reader.read<float>(0, 0.0f), reader.read<float>(1, 0.0f)};
}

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
    const Params params = readParams(instance);
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;
    return drawHalftoneScreen(instance, block.input, block.output, block.pool, params.spotSize, params.intensity,
                              ScreenColours{true, 0, ayuv ? kWhiteAyuv : kWhiteArgb});
}

} // namespace dspfx::fx::halftoneColor
