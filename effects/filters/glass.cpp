// Glass: the picture as seen through frosted or pebbled glass. Every output
// pixel takes the colour of a nearby input pixel displaced along the main
// diagonal by a random amount; the pattern is drawn once per Prepare from the
// instance's seed and stays the same from frame to frame.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/lifecycle.h"
#include "module/shared_callbacks.h"
#include "pool/row_bands.h"

namespace dspfx::fx::glass {

namespace {

// Scatter size S: the first byte of the parameter block, at least 3.
struct Params {
    std::uint8_t degree; // scatter size, at least 3 when used
};

constexpr ParamDef<Params> kParams[] = {
    byteParam<&Params::degree>("IDS_Vi_Param_Degree_Name", {3, 20, 10, 3, 3, 3}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

int readScatterSize(const DspInstance* instance)
{
    return std::max<int>(dspfx::readParams(instance, kParams).degree, 3);
}

// T: one random byte per pixel, row by row. M: byte -> diagonal offset.
using ByteTable = std::vector<std::int32_t>;
using OffsetTable = std::array<std::int32_t, 256>;

struct Private {
    const void* input;
    void* output;
    WorkerPool* pool;
    ByteTable* bytes;
    OffsetTable* offsets;
};
static_assert(sizeof(Private) == 40, "private block of the catalogue row");

// M[v] = (v mod S) - (S >> 1): offsets -(S >> 1) to S - 1 - (S >> 1).
void buildOffsets(OffsetTable& offsets, int scatter)
{
    for (int v = 0; v < 256; ++v)
        offsets[v] = v % scatter - (scatter >> 1);
}

void release(Private& block)
{
    destroyWorkerPool(block.pool);
    delete block.bytes;
    block.bytes = nullptr;
    delete block.offsets;
    block.offsets = nullptr;
}

// Rows first .. end - 1: bytes 0 to 2 of output(x, y) are those of
// input(x + o, y + o), clamped to the frame, o = M[T[y x W + x]]. The fourth
// byte of the output is left as it is.
void displaceRows(const Private& block, const FieldLayout& layout, int first, int end)
{
    const int width = layout.width;
    const int height = layout.height;
    const std::uint8_t* input = layout.start(block.input);
    std::uint8_t* output = layout.start(block.output);
    const std::int32_t* bytes = block.bytes->data();
    const OffsetTable& offsets = *block.offsets;
    for (int y = first; y < end; ++y) {
        std::uint8_t* target = output + static_cast<std::ptrdiff_t>(y) * layout.pitchBytes;
        for (int x = 0; x < width; ++x) {
            const int o = offsets[bytes[static_cast<std::size_t>(y) * width + x]];
            const int sx = std::clamp(x + o, 0, width - 1);
            const int sy = std::clamp(y + o, 0, height - 1);
            std::memcpy(target + 4 * x, input + static_cast<std::ptrdiff_t>(sy) * layout.pitchBytes + 4 * sx, 3);
        }
    }
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    instance->bHostFlag2 = 1;
    Private& block = privateBlock<Private>(instance);
    return prepareHolding(
        instance, [&] { release(block); },
        [&] {
            block.pool = createWorkerPool();
            const std::size_t n = static_cast<std::size_t>(instance->nWidth) * instance->nHeight;
            block.bytes = new ByteTable(n);
            block.offsets = new OffsetTable;
            seedRandom(instance->nRandomSeed);
            for (std::size_t i = 0; i < n; ++i)
                (*block.bytes)[i] = drawRandom() & 255;
            buildOffsets(*block.offsets, readScatterSize(instance));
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
    if (!block.bytes || !block.offsets || block.bytes->size() != n)
        return kDspFail;

    // A changed Degree rebuilds M; the random bytes stay.
    if (ParamReader(instance).changed(0))
        buildOffsets(*block.offsets, readScatterSize(instance));
    const FieldLayout layout = fieldLayout(instance);
    return guarded([&] {
        frameBands(instance, block.pool).run(layout.height, [&](int first, int end) {
            displaceRows(block, layout, first, end);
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
    EffectDefinition(kStyle, "DSP_VI_Glass", "IDS_DSP_Vi_Glass_Name", "IDS_DSP_Vi_Glass_Desc", "qdv", "tarnwolde")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .alpha(AlphaRule::Kept, "kept: colour changes only")
        .honoursFields()
        .seed(SeedSource::FromInstance);

} // namespace dspfx::fx::glass
