// BrokenGlass: the picture as seen through a shattered pane. Cracks run out
// from the frame centre, some kinking part way out, and cut the frame into 16
// shards; each shard shows the picture moved up and to the left by its own
// random offset times Degree. Whole pixels move; nothing is blended.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"

namespace dspfx::fx::brokenGlass {

namespace {

using OrxImageUtility::TruncToInt32;

constexpr int kShards = 16;

struct Params {
    float scale; // Degree p: the scale of the shard offsets
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::scale>("IDS_Vi_Param_Degree_Name", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// A run of equal shard numbers within one row.
struct Run {
    std::uint32_t start; // first column
    std::uint32_t end;   // one past the last column
    std::uint32_t shard;
};

// The runs of every row, runsPerRow slots a row, left to right, the last run
// of a row ending at the frame width; unused slots are empty. The crack table
// gives at most 10 runs a row on common frame sizes; the slot count grows for
// frames whose rows cross more cracks, so no row is ever cut short.
struct RunTable {
    std::int32_t width;
    std::int32_t height;
    std::int32_t runsPerRow;
    std::vector<Run> runs;
};

struct Private {
    const void* input;
    void* output;
    RunTable* runTable;
    std::int32_t horizontal[kShards];
    std::int32_t vertical[kShards];
};
static_assert(sizeof(Private) == 152, "private block of the catalogue row");

// ---- the crack table --------------------------------------------------------

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kTwoPi = 6.2831855f;
constexpr double kTwoPiDouble = 6.283185307179586;

// Crack j leaves the centre at angle A[j] and kinks by B[j] beyond C[j] x R.
constexpr float kAngle[kShards] = {-170, -160, -130, -100, -90, -80, -40, -15, 30, 55, 70, 85, 110, 135, 150, 180};
constexpr float kKink[kShards] = {0, 4, -12, -6, 10, -5, 0, -15, 0, 15, -10, 7, 0, -8, 8, 12};
constexpr float kKinkRadius[kShards] = {0.3f, 0.2f, 0.5f, 0.5f, 0.4f, 0.5f, 0.6f, 0.7f,
                                        0.7f, 0.5f, 0.1f, 0.9f, 0.5f, 0.2f, 0.7f, 0.3f};

struct Cracks {
    float angle[kShards]; // radians
    float kink[kShards];  // radians
};

Cracks cracksInRadians()
{
    Cracks cracks;
    for (int j = 0; j < kShards; ++j) {
        cracks.angle[j] = kAngle[j] * kRadiansPerDegree;
        cracks.kink[j] = kKink[j] * kRadiansPerDegree;
    }
    return cracks;
}

// The shard of the point (x, y) from the centre, y pointing down; R is half
// the frame diagonal.
int shardOf(const Cracks& cracks, int x, int y, float halfDiagonal)
{
    const float theta = std::atan2(static_cast<float>(y), static_cast<float>(x));
    const float r = std::sqrt(static_cast<float>(x * x + y * y));

    int s = kShards - 1;
    if (cracks.angle[0] <= theta && theta < cracks.angle[kShards - 1]) {
        for (int j = 0; j + 1 < kShards; ++j) {
            if (cracks.angle[j] <= theta && theta < cracks.angle[j + 1]) {
                s = j;
                break;
            }
        }
    }

    const float kinkStart = kKinkRadius[s] * halfDiagonal;
    if (!(r >= kinkStart) || kKink[s] == 0)
        return s;
    const float delta = std::atan((r - kinkStart) * std::tan(cracks.kink[s]) / r);
    if (s < kShards - 1) {
        if (theta + delta >= cracks.angle[s + 1])
            return s + 1;
        if (theta + delta < cracks.angle[s])
            return (s + kShards - 1) % kShards;
        return s;
    }
    // The last shard spans the turn from 180 degrees to crack 0 plus a full turn.
    const float theta0 = theta < 0 ? theta + kTwoPi : theta;
    const float theta1 = theta0 + delta;
    if (static_cast<double>(theta1) >= static_cast<double>(cracks.angle[0]) + kTwoPiDouble)
        return 0;
    if (theta1 < cracks.angle[kShards - 1])
        return kShards - 2;
    return kShards - 1;
}

// The shard of every pixel, row by row (throws std::bad_alloc).
std::vector<std::uint8_t> shardMap(int width, int height)
{
    std::vector<std::uint8_t> map(static_cast<std::size_t>(width) * height);
    const Cracks cracks = cracksInRadians();
    const float halfDiagonal = std::sqrt(static_cast<float>(width * width + height * height) * 0.25f);
    std::size_t i = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            map[i++] = static_cast<std::uint8_t>(shardOf(cracks, column - width / 2, row - height / 2, halfDiagonal));
    return map;
}

// Each row of the map as runs of equal shard numbers; null when the table
// cannot be allocated.
RunTable* encodeRuns(const std::vector<std::uint8_t>& map, int width, int height)
{
    int runsPerRow = kShards;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = map.data() + static_cast<std::size_t>(y) * width;
        int runs = 1;
        for (int x = 1; x < width; ++x)
            runs += row[x] != row[x - 1];
        if (runs > runsPerRow)
            runsPerRow = runs;
    }
    RunTable* table = new (std::nothrow) RunTable;
    if (!table)
        return nullptr;
    try {
        table->runs.assign(static_cast<std::size_t>(height) * runsPerRow, Run{0, 0, 0});
    } catch (const std::bad_alloc&) {
        delete table;
        return nullptr;
    }
    table->width = width;
    table->height = height;
    table->runsPerRow = runsPerRow;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = map.data() + static_cast<std::size_t>(y) * width;
        Run* run = table->runs.data() + static_cast<std::size_t>(y) * runsPerRow;
        *run = Run{0, 0, row[0]};
        for (int x = 1; x < width; ++x) {
            if (row[x] != row[x - 1]) {
                run->end = static_cast<std::uint32_t>(x);
                *++run = Run{static_cast<std::uint32_t>(x), 0, row[x]};
            }
        }
        run->end = static_cast<std::uint32_t>(width);
    }
    return table;
}

void release(Private& block)
{
    delete block.runTable;
    block.runTable = nullptr;
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    instance->bHostFlag1 = 1;
    Private& block = privateBlock<Private>(instance);
    release(block);
    if (!validGeometry(instance))
        return kDspInvalidArg;
    const int width = instance->nWidth;
    const int height = instance->nHeight;

    std::vector<std::uint8_t> map;
    try {
        map = shardMap(width, height);
    } catch (const std::bad_alloc&) {
        return kDspOutOfMemory;
    }
    block.runTable = encodeRuns(map, width, height);
    if (!block.runTable)
        return kDspFail;

    seedRandom(instance->nRandomSeed);
    for (int k = 0; k < kShards; ++k) {
        block.horizontal[k] = drawRandom() % 20;
        block.vertical[k] = drawRandom() % 20;
    }
    return kDspOk;
}

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginSystemMemoryFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const RunTable* table = block.runTable;
    // The runs are those of the frame size of the last Prepare.
    if (!table || table->width != instance->nWidth || table->height != instance->nHeight)
        return kDspFail;

    const int width = instance->nWidth;
    const int height = instance->nHeight;
    const std::size_t pitch = 4 * static_cast<std::size_t>(width);
    const std::uint8_t* input = static_cast<const std::uint8_t*>(block.input);
    std::uint8_t* output = static_cast<std::uint8_t*>(block.output);
    // Each shard's offset times p; the last column and row repeat beyond the
    // right and bottom edges. Every pixel of a row lies in one of its runs.
    const float scale = dspfx::readParams(instance, kParams).scale;
    std::int64_t dx[kShards], dy[kShards];
    for (int k = 0; k < kShards; ++k) {
        dx[k] = TruncToInt32(static_cast<float>(block.horizontal[k]) * scale);
        dy[k] = TruncToInt32(static_cast<float>(block.vertical[k]) * scale);
    }
    const std::size_t frameBytes = pitch * static_cast<std::size_t>(height);
    const RowBands bands = buffersOverlap(input, frameBytes, output, frameBytes) ? RowBands{} : frameBands(instance);
    // The band tasks are allocated: a failure answers 0x8007000E.
    return guarded([&] {
        bands.run(height, [&](int first, int end) {
            // Locals, so the byte stores cannot alias what the loops read.
            const int w = width, h = height, runsPerRow = table->runsPerRow;
            const std::size_t rowBytes = pitch;
            const std::uint8_t* const from = input;
            std::uint8_t* const to = output;
            std::int64_t sdx[kShards], sdy[kShards];
            std::memcpy(sdx, dx, sizeof(sdx));
            std::memcpy(sdy, dy, sizeof(sdy));
            for (int y = first; y < end; ++y) {
                const Run* run = table->runs.data() + static_cast<std::size_t>(y) * runsPerRow;
                std::uint8_t* target = to + y * rowBytes;
                for (int k = 0; k < runsPerRow; ++k) {
                    const int shard = run[k].shard;
                    const std::int64_t offsetX = sdx[shard];
                    std::int64_t sy = y + sdy[shard];
                    sy = sy <= 0 ? 0 : sy >= h ? h - 1 : sy;
                    const std::uint8_t* sourceRow = from + static_cast<std::size_t>(sy) * rowBytes;
                    const int runEnd = static_cast<int>(run[k].end);
                    for (int x = static_cast<int>(run[k].start); x < runEnd; ++x) {
                        std::int64_t sx = x + offsetX;
                        sx = sx <= 0 ? 0 : sx >= w ? w - 1 : sx;
                        std::memcpy(target + 4 * x, sourceRow + 4 * sx, 4);
                    }
                }
            }
        });
        return kDspOk;
    });
}

DspHResult Unprepare(DspInstance* instance)
{
    if (!instance)
        return kDspFail;
    if (!instance->pPrivate)
        return kDspOk;
    release(privateBlock<Private>(instance));
    return kDspOk;
}

DspHResult Close(DspInstance* instance) { return Unprepare(instance); }

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kSpecial, "Orx_Dsp_Vi_BrokenGlass", "IDS_DSP_Vi_BrokenGlass_Name", "IDS_DSP_Vi_BrokenGlass_Desc",
                     "DSP Vi_BrokenGlass Author", "DSP Vi_BrokenGlass Vendor")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "moves with the shards")
        .seed(SeedSource::FromInstance);

} // namespace dspfx::fx::brokenGlass
