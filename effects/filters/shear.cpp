// Shear (random scatter): every output pixel copies an input pixel from a
// small random offset around its own position, giving a frosted, grainy
// look. The offsets come from two tables drawn once in Prepare, so the
// pattern stays put from frame to frame.
#include <algorithm>
#include <cstring>
#include <vector>

#include "module/argb_picture.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/lifecycle.h"
#include "module/shared_callbacks.h"
#include "pool/row_bands.h"

namespace dspfx::fx::shear {

namespace {

// One random number 0 to 32767 per pixel, row by row.
using RandomTable = std::vector<std::int32_t>;

struct Private {
    const void* input;
    void* output;
    RandomTable* xTable;
    RandomTable* yTable;
    WorkerPool* pool;
};
static_assert(sizeof(Private) == 40, "private block of the catalogue row");

struct Params {
    std::uint8_t scatter; // scatter size S, the first byte of the parameter block
};

constexpr ParamDef<Params> kParams[] = {
    byteParam<&Params::scatter>("IDS_Vi_Param_Degree_Name", {1, 10, 3, 1, 1, 5}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

void release(Private& block)
{
    destroyWorkerPool(block.pool);
    delete block.xTable;
    block.xTable = nullptr;
    delete block.yTable;
    block.yTable = nullptr;
}

// Rows first .. end - 1: output(x, y) = input(clamp(half - X mod S + x),
// clamp(half - Y mod S + y)), all four bytes.
void scatterRows(const Private& block, const FieldLayout& layout, int scatter, int first, int end)
{
    const int width = layout.width;
    const int height = layout.height;
    const int half = scatter / 2;
    const std::uint8_t* input = layout.start(block.input);
    std::uint8_t* output = layout.start(block.output);
    const std::int32_t* xs = block.xTable->data();
    const std::int32_t* ys = block.yTable->data();
    for (int y = first; y < end; ++y) {
        std::uint8_t* target = output + static_cast<std::ptrdiff_t>(y) * layout.pitchBytes;
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            const int sx = std::clamp(half - xs[i] % scatter + x, 0, width - 1);
            const int sy = std::clamp(half - ys[i] % scatter + y, 0, height - 1);
            std::memcpy(target + 4 * x, input + static_cast<std::ptrdiff_t>(sy) * layout.pitchBytes + 4 * sx, 4);
        }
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
    Private& block = privateBlock<Private>(instance);
    return prepareHolding(
        instance, [&] { release(block); },
        [&] {
            const std::size_t n = static_cast<std::size_t>(instance->nWidth) * instance->nHeight;
            block.xTable = new RandomTable(n);
            block.yTable = new RandomTable(n);
            // Drawn on the calling thread without seeding: X then Y for each pixel.
            for (std::size_t i = 0; i < n; ++i) {
                (*block.xTable)[i] = drawRandom();
                (*block.yTable)[i] = drawRandom();
            }
            block.pool = createWorkerPool();
            return kDspOk;
        });
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginSystemMemoryFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const std::size_t n = static_cast<std::size_t>(instance->nWidth) * instance->nHeight;
    if (!block.xTable || !block.yTable || block.xTable->size() != n || block.yTable->size() != n)
        return kDspFail;

    const int scatter = dspfx::readParams(instance, kParams).scatter;
    const FieldLayout layout = fieldLayout(instance);
    return guarded([&] {
        if (scatter == 0) {
            // No offsets to draw from: the picture stays as it is.
            copyPicture(layout, block.input, block.output);
            return kDspOk;
        }
        frameBands(instance, block.pool).run(layout.height, [&](int first, int end) {
            scatterRows(block, layout, scatter, first, end);
        });
        return kDspOk;
    });
}

DspHResult Unprepare(DspInstance* instance)
{
    return unprepareHolding(instance, [&] { release(privateBlock<Private>(instance)); });
}

DspHResult Close(DspInstance* instance) { return Unprepare(instance); }

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "Orx_Dsp_Vi_Shear", "IDS_DSP_Vi_Shear_Name", "IDS_DSP_Vi_Shear_Desc",
                     "DSP Vi_Shear Author", "DSP Vi_Shear Vendor")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "moves with the sheared pixels")
        .honoursFields()
        .seed(SeedSource::FromThread);

} // namespace dspfx::fx::shear
