// GlassTile: the frame seen through a wall of square glass blocks. The
// frame is cut into square tiles and every tile shows, shrunk to half size,
// the picture around its own centre. Whole colour values are moved, never
// blended, the same way on both axes; alpha is left as the host had it.
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/filters/filter_forms.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"

namespace dspfx::fx::glassTile {

namespace {

using OrxImageUtility::CImageARGB;

struct Params {
    float degree; // tile size as a fraction of the frame width
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::degree>("IDS_Vi_Param_Degree_Name", {0.01f, 0.05f, 0.02f, 0.02f, 0.02f, 0.02f}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

struct Private {
    const void* input; // from SetInput
    void* output;      // pBuffer of the current Process
};
static_assert(sizeof(Private) == 16, "private block of the catalogue row");

// The fixed-size flag selects the largest tile, 0.05 of the width.
constexpr float kLargestDegree = 0.05f;

struct TileSize {
    std::int64_t size; // S, at least 2
    std::int64_t half; // S div 2
    std::int64_t up;   // K: half rounded up
};

TileSize tileSize(float degree, std::int32_t width)
{
    const float product = degree * static_cast<float>(width);
    // trunc(product); anything at or below 1 (NaN included) gives 2, and a
    // size beyond 32 bits stays at the largest 32-bit value.
    std::int64_t size = 2;
    if (product >= 2147483647.0f)
        size = 2147483647;
    else if (product > 1.0f)
        size = static_cast<std::int64_t>(product);
    if (size <= 1)
        size = 2;
    return {size, size / 2, size / 2 + size % 2};
}

// Walks output positions 0, 1, 2, ... and gives each its source position:
// output c + k shows source c + 2k around the tile centre c; a tile whose
// source would leave the frame is abandoned and the next one begins.
class TileMap {
public:
    TileMap(const TileSize& tile, std::int32_t limit) : m_tile(tile), m_limit(limit) {}

    // The next source position; at or past the limit when the position has
    // no source (which the tile sizes above never give).
    std::int64_t next()
    {
        std::int64_t m = raised(m_centre + 2 * m_step);
        if (m >= m_limit) {
            m_centre += m_tile.size;
            m_step = -m_tile.up;
            m = raised(m_centre + 2 * m_step);
        }
        if (++m_step == m_tile.half) {
            m_centre += m_tile.size;
            m_step = -m_tile.up;
        }
        return m;
    }

private:
    static std::int64_t raised(std::int64_t m) { return m < 0 ? 0 : m; }

    TileSize m_tile;
    std::int64_t m_limit;
    std::int64_t m_centre = 0;
    std::int64_t m_step = 0;
};

// ---- one output line ------------------------------------------------------------

// The scalar form: every output pixel takes bytes 0 to 2 of its source
// column; alpha is never written.
void glassTileRowScalar(const std::uint8_t* in, std::uint8_t* out, const std::int64_t* sourceColumns,
                        std::int32_t width)
{
    for (std::int32_t x = 0; x < width; ++x) {
        const std::int64_t sx = sourceColumns[x];
        if (sx < width)
            std::memcpy(out + 4 * x, in + 4 * sx, 3);
    }
}

// The same by the line's runs, one pixel at a time.
void glassTileRunsScalar(const std::uint8_t* in, std::uint8_t* out, const ColumnRun* runs, std::size_t runCount,
                         std::int32_t)
{
    for (std::size_t i = 0; i < runCount; ++i)
        for (std::int32_t k = 0; k < runs[i].count; ++k)
            std::memcpy(out + 4 * (runs[i].x + k), in + 4 * (runs[i].sx + 2 * static_cast<std::int64_t>(k)), 3);
}

// The column map cut into runs of source steps of 2 (columns without a
// source are left out).
void columnRuns(const std::vector<std::int64_t>& sourceColumns, std::int32_t width, std::vector<ColumnRun>& runs)
{
    runs.clear();
    for (std::int32_t x = 0; x < width; ++x) {
        const std::int64_t sx = sourceColumns[static_cast<std::size_t>(x)];
        if (sx >= width)
            continue;
        if (!runs.empty() && runs.back().x + runs.back().count == x &&
            runs.back().sx + 2 * static_cast<std::int64_t>(runs.back().count) == sx)
            ++runs.back().count;
        else
            runs.push_back(ColumnRun{x, 1, static_cast<std::int32_t>(sx)});
    }
}

#if defined(__SSE2__)
// Four output pixels at a time from eight source pixels, the even ones taken
// and merged with the alpha bytes the output held; the run's last pixels, and
// those whose eight source pixels would pass the line's end, one at a time.
void glassTileRunsVector(const std::uint8_t* in, std::uint8_t* out, const ColumnRun* runs, std::size_t runCount,
                         std::int32_t width)
{
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (std::size_t i = 0; i < runCount; ++i) {
        const ColumnRun& run = runs[i];
        std::int32_t x = run.x;
        std::int32_t sx = run.sx;
        std::int32_t left = run.count;
        for (; left >= 4 && sx + 7 < width; left -= 4, x += 4, sx += 8) {
            const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * sx)));
            const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * sx + 16)));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            __m128i* to = reinterpret_cast<__m128i*>(out + 4 * x);
            const __m128i kept = _mm_andnot_si128(colour, _mm_loadu_si128(to));
            _mm_storeu_si128(to, _mm_or_si128(_mm_and_si128(even, colour), kept));
        }
        for (; left > 0; --left, ++x, sx += 2)
            std::memcpy(out + 4 * x, in + 4 * sx, 3);
    }
}
#endif

} // namespace

void InitRowForms(RowForms& forms, const OrxImageUtility::CpuForms& cpu)
{
    forms.row = glassTileRunsScalar;
#if defined(__SSE2__)
    if (cpu.sse2)
        forms.row = glassTileRunsVector;
#else
    (void)cpu;
#endif
}

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginSystemMemoryFilter<Private>(instance);
    if (check != kDspOk)
        return check;
    Private& block = privateBlock<Private>(instance);
    const float degree = instance->bFixedSize != 0 ? kLargestDegree : dspfx::readParams(instance, kParams).degree;
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const TileSize tile = tileSize(degree, width);

    return guarded([&] {
        // The whole buffer as one picture: the pixel format, the field mode
        // and the aspect do not matter here.
        const OrxImageUtility::CReadOnlyARGB source(block.input, width, height, 4 * width);
        CImageARGB destination(block.output, width, height, 4 * width);

        // The column map restarts on every row, so it is the same for all.
        std::vector<std::int64_t> columns(static_cast<std::size_t>(width));
        TileMap columnMap(tile, width);
        for (std::int64_t& sx : columns)
            sx = columnMap.next();

        std::vector<std::int64_t> rows(static_cast<std::size_t>(height));
        TileMap rowMap(tile, height);
        for (std::int64_t& sy : rows)
            sy = rowMap.next();

        // Rows read other rows, and pixels read pixels the same row wrote
        // before them, so a frame whose output is its input stays on one
        // band, in order, pixel by pixel.
        const std::size_t frameBytes = 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const bool inPlace = buffersOverlap(block.input, frameBytes, block.output, frameBytes);
        const RowBands bands = inPlace ? RowBands{} : copyBoundBands(instance);
        // Otherwise, from level 3, the lines are copied run by run by the
        // table's form, with the bytes of the scalar form.
        const bool vector = !inPlace && instance->nProcessingLevel >= OrxImageUtility::kVectorLevel;
        const auto runRow = RowFormsInUse().row;
        std::vector<ColumnRun> runs;
        if (vector)
            columnRuns(columns, width, runs);
        bands.run(height, [&](int first, int end) {
            for (std::int32_t y = first; y < end; ++y) {
                const std::int64_t sy = rows[static_cast<std::size_t>(y)];
                if (sy >= height)
                    continue;
                const std::uint8_t* in = source->GetPixelPtr(0, static_cast<std::int32_t>(sy));
                std::uint8_t* out = destination.GetPixelPtr(0, y);
                if (vector) {
                    runRow(in, out, runs.data(), runs.size(), width);
                    continue;
                }
                glassTileRowScalar(in, out, columns.data(), width);
            }
        });
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "DSP_VI_GlassTile", "IDS_DSP_Vi_GlassTile_Name", "IDS_DSP_Vi_GlassTile_Desc", "qdv",
                     "tarnwolde")
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, DspCheckOnly, DspSetInputFilter, Process, DspCheckOnly, DspCheckOnly)
        .alpha(AlphaRule::Kept, "kept: colour changes only");

} // namespace dspfx::fx::glassTile
