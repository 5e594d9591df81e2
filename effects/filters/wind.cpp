// Wind: streaks blown to the right out of every edge of the picture. Each row
// is scanned left to right; where the colour jumps between two neighbours a
// streak of random length glides from the colour before the jump toward the
// one after it, laid over the row at two thirds strength.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imageutil/image.h"
#include "imageutil/truncate.h"
#include "module/effects.h"
#include "module/filter.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "pool/row_bands.h"

namespace dspfx::fx::wind {

namespace {

using OrxImageUtility::TruncToInt32;

struct Params {
    float density;  // how strong a jump must be (higher: weaker jumps count)
    float strength; // streak length as a fraction of the width
};

Params readParams(const DspInstance* instance)
{
    const ParamReader reader(instance);
    return Params{reader.readRaw<float>(0), reader.readRaw<float>(1)};
}

// The shared Prepare and Close keep the worker pool in the block.
using Private = PooledFilterBlock;
static_assert(sizeof(Private) == 24, "private block of the catalogue row");

// The jump threshold t: from the density's distance to its catalogue maximum,
// scaled by 960000 div W, at most 20; smaller for AYUV frames.
int threshold(float density, std::int32_t width, std::uint32_t format)
{
    const float scale = static_cast<float>(960000 / width);
    int t = std::min(TruncToInt32((0.005f + 0.06f - density) * scale), 20);
    if (format == kDspFormatAYUV)
        t = TruncToInt32(static_cast<float>(t) * 0.38f);
    return t;
}

// e(p, q): the mean absolute difference of the four bytes.
int difference(const std::uint8_t* p, const std::uint8_t* q)
{
    return (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) + std::abs(p[3] - q[3])) >> 2;
}

// float(k x (k + 1)); the product is exact in double precision for every
// streak a row can hold, and cannot overflow for longer ones.
float weightBase(std::int64_t k)
{
    return static_cast<float>(static_cast<double>(k) * static_cast<double>(k + 1));
}

// One row, in place: for every edge a streak of n + 1 pixels (n random, up to
// len or, a third of the time, 4 x len) whose running colour glides from the
// origin toward the pixel after the jump. Pixel W - 1 is never written; the
// scan resumes right after the origin, over the pixels the streak changed.
void windRow(std::uint8_t* row, int width, int t, int len)
{
    for (int x = 0; x + 1 < width; ++x) {
        const std::uint8_t* origin = row + 4 * x;
        const std::uint8_t* after = origin + 4;
        if (difference(origin, after) <= t)
            continue;

        const std::int64_t f = drawRandom() % 3 == 0 ? 4 * static_cast<std::int64_t>(len) : len;
        const float fraction = static_cast<float>(drawRandom()) / 32767.0f;
        // |f| < 2^34 and the fraction is 0 to 1, so n fits 64 bits.
        const std::int64_t n = static_cast<std::int64_t>(static_cast<double>(f) * static_cast<double>(fraction));
        if (n < 0)
            continue; // a negative strength gives no streak

        int b[3] = {origin[0], origin[1], origin[2]};
        std::int64_t d[3] = {after[0] - origin[0], after[1] - origin[1], after[2] - origin[2]};
        float w = 2.0f / weightBase(n + 1);
        std::int64_t k = n + 1;
        const std::int64_t last = std::min<std::int64_t>(x + n + 1, width - 2);
        for (std::int64_t qx = x + 1; qx <= last; ++qx, --k) {
            std::uint8_t* q = row + 4 * qx;
            if (difference(q, origin) <= t && (drawRandom() & 1))
                break;
            for (int c = 0; c < 3; ++c) {
                b[c] = std::clamp(TruncToInt32(static_cast<float>(d[c] * k) * w) + b[c], 0, 255);
                q[c] = static_cast<std::uint8_t>((q[c] + 2 * b[c]) / 3);
            }
            const std::uint8_t* next = q + 4;
            if (difference(q, next) > t) {
                for (int c = 0; c < 3; ++c)
                    d[c] = next[c] - b[c];
                w = 2.0f / weightBase(k);
            }
        }
    }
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

    const Params params = readParams(instance);
    const int width = instance->nWidth;
    const int t = threshold(params.density, width, instance->nPixelFormat);
    const int len = TruncToInt32(static_cast<float>(width) * params.strength);
    const FieldLayout layout = frameLayout(instance);
    return guarded([&] {
        const OrxImageUtility::CReadOnlyARGB source(block.input, width, layout.height, layout.pitchBytes);
        OrxImageUtility::CImageARGB target(block.output, width, layout.height, layout.pitchBytes);
        target.CopyFrom(source, frameBands(instance, block.pool));
        // Each band draws its streaks from the generator of the thread that runs it.
        runRowBands(block.pool, instance->nThreadCount, layout.height, [&](int first, int end) {
            for (int y = first; y < end; ++y)
                windRow(target.GetPixelPtr(0, y), width, t, len);
        });
        return kDspOk;
    });
}

} // namespace dspfx::fx::wind
