// Every effect driven through the exported interface with random but seeded
// rounds: frame sizes from 1 x 1 to 300 x 200, both pixel formats, the three
// field modes, square and wild aspects, thread counts, processing levels,
// seeds, parameter blocks from the catalogue range to NaN and infinities,
// every surface type with and without the GPU objects, repeated Process
// calls and every order of Unprepare and Close. Each call must come back
// with a result code and touch nothing but its picture: guard bytes around
// every buffer, the other field's lines (or the lines past the picture for
// effects that treat the buffer as one picture) stay as they were. Under
// AddressSanitizer those bytes are also poisoned, so reading them aborts.
// Rounds a host could send on a good day (geometry, parameters and surface
// all valid) must succeed. A summary of what each kind of call returned is
// printed per effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fenced_frame.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/support.h"
#include "tests/support/valid_round.h"

#if defined(DSPFX_FENCE_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace dspfx::test {
namespace {

// A seeded generator turns an effect index and a round number into one Round of settings,
// parameter blocks and change flags. The runner plays that Round against a fresh instance, with
// guarded buffers for the two inputs and the output, then compares inputs, guards and forbidden
// lines with what they were. Hostile rounds may fail with a result code, while rounds judged sane
// from their actual bytes must succeed. A second test builds its rounds by hand, placing one
// special float at a time in a block of defaults. Both tests count result codes per effect and
// stop at the first failing round.
constexpr int kRoundsPerEffect = 150;

// The round generator: xorshift64*, independent of the module's generator.
class Rng {
public:
    // The multiplier is odd, so different seeds give different products modulo 2^64, and the added
    // constant keeps seed 0 from giving state 0. One seed in the 64-bit range still lands on 0,
    // which the check below replaces.
    explicit Rng(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull)
    {
        if (m_state == 0)
            m_state = 1; // xorshift never leaves 0
    }
    // Advances the state by three shift-and-xor steps and returns the upper 32 bits of a product.
    // The product is not stored back, so the sequence depends on the shifts alone. A round is
    // rebuilt from its seed by repeating the same calls, so an added or removed draw changes the
    // values drawn after it.
    std::uint32_t next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return static_cast<std::uint32_t>((m_state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // lo to hi inclusive.
    int range(int lo, int hi)
    {
        // The subtraction is done in 64 bits, so even the full int range gives a correct span of
        // 2^32. hi must not be below lo: with hi = lo - 1 the span is 0 and the remainder divides
        // by zero. For range(2, 4) the span is 3, and a draw of 7 gives 2 + 7 % 3 = 3.
        const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
        return static_cast<int>(lo + static_cast<std::int64_t>(next() % span));
    }
    // The draw runs from 0 to 99, so percent(0) is never true and percent(100) is always true.
    bool percent(int p) { return range(0, 99) < p; }
    // Keeps 24 bits, which a float holds exactly, and divides by 2^24. The largest result is
    // 16777215 / 16777216, so 1.0 is never returned.
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    template <class T, std::size_t N>
    T pick(const T (&items)[N])
    {
        // N comes from the argument, so a braced list such as {-1, 7} works as well as a named
        // array. Repeating an item in the array raises its share of the picks.
        return items[next() % N];
    }

private:
    std::uint64_t m_state;
};

// ---- parameter values --------------------------------------------------------------

enum class Hostility { InRange, Extremes, Wild };
const char* hostilityName(Hostility h)
{
    return h == Hostility::InRange ? "in-range" : h == Hostility::Extremes ? "extremes" : "wild";
}

// Reads a T through memcpy, so the descriptor's pointer needs no particular alignment or type. A
// null pointer gives a zero value.
template <class T>
T cell(const void* p)
{
    T value{};
    if (p)
        std::memcpy(&value, p, sizeof(T));
    return value;
}

// Floats that break arithmetic: not-a-number, infinities, the ends of the
// range and values near them (where a product or two overflow to infinity),
// beyond 32-bit integers, signed zeros and the smallest magnitudes.
const float kSpecialFloats[] = {std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::lowest(),
                                1e38f,
                                -3e38f,
                                1e37f,
                                -5e37f,
                                1e30f,
                                -1e30f,
                                3e9f,
                                -3e9f,
                                65536.0f,
                                -1.0f,
                                0.0f,
                                -0.0f,
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                1e-30f};

float specialFloat(Rng& rng) { return rng.pick(kSpecialFloats); }

// A float of [lo, hi] (catalogue range), or beyond it, or a special value.
float floatValue(Rng& rng, Hostility h, float lo, float hi, const float* extremes, std::size_t extremeCount)
{
    // The caller's list must not be empty, since its count is the divisor here.
    if (h == Hostility::Extremes)
        return extremes[rng.next() % extremeCount];
    // A wild float is special in about 30% of draws, outside the range in another 30% and ordinary
    // in the remaining 40%. Wild therefore does not mean invalid, and the sanity check looks at
    // the finished bytes instead of this label.
    if (h == Hostility::Wild && rng.percent(60)) {
        if (rng.percent(50))
            return specialFloat(rng);
        // When lo equals hi, a width of 1 stands in, so the value still moves off the range. With
        // lo = 0 and hi = 10 the results lie from -0.01 down to about -100, or from 10.01 up to
        // about 110.
        const float span = hi - lo > 0 ? hi - lo : 1.0f;
        return rng.percent(50) ? lo - span * (0.001f + 10.0f * rng.unit()) : hi + span * (0.001f + 10.0f * rng.unit());
    }
    return lo + (hi - lo) * rng.unit();
}

std::int32_t wildInt(Rng& rng, std::int32_t lo, std::int32_t hi)
{
    // The list is built before the percentage is drawn, so its random entry uses up a draw even
    // when the near-range branch returns.
    const std::int32_t values[] = {0, -1, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max(), static_cast<std::int32_t>(rng.next())};
    // These values miss the range by 1 to 101, which tests the bounds checks closely. The list
    // below goes to the ends of the type instead, though its 0 or -1 may happen to be valid.
    if (rng.percent(40))
        return rng.percent(50) ? lo - 1 - rng.range(0, 100) : hi + 1 + rng.range(0, 100);
    return rng.pick(values);
}

// Bytes of one parameter value of the declared size, of the given hostility.
std::vector<std::uint8_t> paramValue(Rng& rng, const DspParamDesc& desc, Hostility h)
{
    // The vector has the declared size whatever the type, because makeRound packs the values end
    // to end and finds them again by summing nSize.
    std::vector<std::uint8_t> bytes(desc.nSize, 0);
    // Copies no more than the declared size, so a shorter parameter cannot be overrun, and bytes
    // beyond a shorter value stay zero.
    auto put = [&](const void* value, std::size_t size) {
        std::memcpy(bytes.data(), value, std::min<std::size_t>(size, bytes.size()));
    };
    const void* cells[] = {desc.pMin, desc.pMax, desc.pDefault, desc.pValue4, desc.pValue5, desc.pValue6};
    // Only 60% of values in a wild round go wild, so hostile and ordinary parameters mix in one
    // block. Float, rectangle and point values do not use this result, as floatValue makes its own
    // draw.
    const bool wild = h == Hostility::Wild && rng.percent(60);
    switch (desc.nType) {
    case kDspParamByte: {
        const int lo = cell<std::uint8_t>(desc.pMin), hi = cell<std::uint8_t>(desc.pMax);
        std::uint8_t v = static_cast<std::uint8_t>(rng.range(lo, hi));
        if (h == Hostility::Extremes)
            v = cell<std::uint8_t>(cells[rng.next() % 6]);
        else if (wild)
            v = static_cast<std::uint8_t>(rng.percent(50) ? rng.pick({0, 255, lo - 1, hi + 1}) : rng.range(0, 255));
        put(&v, 1);
        break;
    }
    case kDspParamInt:
    case kDspParamEnum: {
        std::int32_t lo = cell<std::int32_t>(desc.pMin), hi = cell<std::int32_t>(desc.pMax);
        // The valid values of an enumeration are the indexes of its items, so the descriptor's
        // minimum and maximum are replaced: five items give 0 to 4.
        if (desc.nType == kDspParamEnum) {
            lo = 0;
            hi = static_cast<std::int32_t>(host::enumItems(desc.pszNameId).size()) - 1;
        }
        std::int32_t v = rng.range(lo, hi);
        if (h == Hostility::Extremes)
            v = cell<std::int32_t>(cells[rng.next() % 6]);
        else if (wild)
            v = wildInt(rng, lo, hi);
        put(&v, 4);
        break;
    }
    case kDspParamSwitch: {
        const std::uint32_t values[] = {0, 1, 2, 0x3F800000u, 0xFFFFFFFFu, 0x80000000u};
        // In-range rounds use 0 or 1 only. Both other kinds pick from the whole list, so a switch
        // there can also hold neither of the two plain values.
        std::uint32_t v = h == Hostility::InRange ? rng.next() % 2 : rng.pick(values);
        put(&v, 4);
        break;
    }
    case kDspParamColor: {
        std::uint32_t v = rng.next() & 0xFFFFFFu;
        if (h == Hostility::Extremes)
            v = rng.percent(50) ? cell<std::uint32_t>(cells[rng.next() % 6]) : rng.pick({0u, 0xFFFFFFu});
        else if (wild)
            v = rng.next() | 0xFF000000u;
        put(&v, 4);
        break;
    }
    case kDspParamFloat: {
        float extremes[6];
        for (int k = 0; k < 6; ++k)
            extremes[k] = cell<float>(cells[k]);
        const float v = floatValue(rng, h, extremes[0], extremes[1], extremes, 6);
        put(&v, 4);
        break;
    }
    case kDspParamRect:
    case kDspParamPoint: {
        const int n = desc.nType == kDspParamRect ? 4 : 2;
        float lo[4] = {}, hi[4] = {}, v[4] = {};
        // Only n floats are copied, two for a point and four for a rectangle, and the rest of the
        // arrays stay zero.
        std::memcpy(lo, desc.pMin, 4 * n);
        std::memcpy(hi, desc.pMax, 4 * n);
        if (desc.nType == kDspParamRect) { // a rectangle anywhere inside the maximum rectangle
            const float outer[4] = {hi[0], hi[1], hi[2], hi[3]};
            for (int k = 0; k < 4; ++k) {
                // Coordinates 0 and 2 share one axis, 1 and 3 the other. With a maximum rectangle
                // of {0, 0, 100, 50}, coordinates 0 and 2 are drawn from 0 to 100, and 1 and 3
                // from 0 to 50. Each is drawn separately, so coordinate 0 may come out above
                // coordinate 2.
                lo[k] = outer[k % 2];
                hi[k] = outer[2 + k % 2];
            }
        }
        // One descriptor value is chosen for all coordinates, so an extreme rectangle or point
        // mostly stays a combination the descriptor really holds. The loop then swaps about one
        // coordinate in five for its own low or high bound.
        const int pickCell = static_cast<int>(rng.next() % 6);
        for (int k = 0; k < n; ++k) {
            if (h == Hostility::Extremes) {
                float c[4];
                std::memcpy(c, cells[pickCell], 4 * n);
                v[k] = rng.percent(80) ? c[k] : (rng.percent(50) ? lo[k] : hi[k]);
            } else {
                // This branch is not reached for Extremes, so the one-element list passed here is
                // never read.
                v[k] = floatValue(rng, h, lo[k], hi[k], lo, 1);
            }
        }
        put(v, 4 * n);
        break;
    }
    default:
        // A type without a case of its own gets random bytes whatever the hostility, as no range
        // is known for it here.
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng.next());
        break;
    }
    return bytes;
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    // Bytes are printed in memory order, so on a little-endian machine the float 1.0 appears as
    // 0000803f. Each piece needs two digits and a terminator, which the four-character buffer
    // holds.
    std::string text;
    char part[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(part, sizeof(part), "%02x", b);
        text += part;
    }
    return text;
}

std::string hexCode(DspHResult code)
{
    char text[16];
    // The cast to unsigned prints a negative code as its 32-bit pattern. Tally also uses this text
    // as part of its example key, so different codes must give different texts.
    std::snprintf(text, sizeof(text), "0x%X", static_cast<std::uint32_t>(code));
    return text;
}

// ---- one round ----------------------------------------------------------------------

enum class GpuObjects { All, NoModule, None };
// makeRound casts a number from 0 to 6 to this type and endingName uses the value as an index. A
// new ending therefore needs a name in the same position, a wider draw and a case in runRound.
enum class Ending { UnprepareClose, CloseUnprepare, CloseOnly, UnprepareOnly, UnprepareTwice, CloseTwice, Host };
const char* endingName(Ending e)
{
    const char* names[] = {"unprepare+close", "close+unprepare", "close", "unprepare",
                           "unprepare x2",    "close x2",        "host"};
    return names[static_cast<int>(e)];
}

// Holds all that runRound needs, with defaults that describe a plain system-memory round, so a
// test can set just the fields it cares about. blocks and flags run in parallel, with one entry
// for each Process call, and at least one entry is needed because the first is loaded before
// Prepare.
struct Round {
    int width = 1;
    int height = 1; // lines processed (of one field in field modes 1 and 2)
    std::uint32_t format = kDspFormatARGB;
    std::uint32_t fieldMode = 0;
    std::int32_t aspectWidth = 0;
    std::int32_t aspectHeight = 0;
    std::int32_t threads = 1;
    std::int32_t level = 1;
    std::uint32_t seed = 0;
    bool fixedSize = false;
    std::uint32_t surface = 1;
    GpuObjects gpu = GpuObjects::All;
    std::int32_t cudaMode = 0;
    bool cudaFails = false;
    std::uint32_t gpuMode = 0;
    std::int32_t selector1 = 0;
    std::int32_t selector2 = 0;
    Hostility hostility = Hostility::InRange;
    std::vector<std::vector<std::uint8_t>> blocks; // the parameter block of each Process call
    std::vector<std::vector<std::int32_t>> flags;  // the change flags of each Process call
    bool prepareTwice = false;
    Ending ending = Ending::UnprepareClose;

    // In field modes 1 and 2 the buffer holds the lines of both fields while height counts one of
    // them: a height of 23 means 46 buffer lines.
    int bufferLines() const { return fieldMode == 1 || fieldMode == 2 ? 2 * height : height; }
    std::size_t bufferBytes() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(bufferLines()) * 4;
    }

    std::string describe() const
    {
        // The text gives the settings and parameter bytes but not the change flags. For a random
        // round those come back by calling makeRound again with the same effect and round number.
        std::ostringstream s;
        s << width << "x" << height << " format " << format << " field " << fieldMode << " aspect " << aspectWidth
          << ":" << aspectHeight << " threads " << threads << " level " << level << " seed " << seed << " fixed "
          << fixedSize << " surface " << surface << " gpu "
          << (gpu == GpuObjects::All        ? "all"
              : gpu == GpuObjects::NoModule ? "no-module"
                                            : "none")
          << " cuda-mode " << cudaMode << (cudaFails ? " cuda-fails" : "") << " gpu-mode " << gpuMode << " selectors "
          << selector1 << "," << selector2 << " params " << hostilityName(hostility);
        for (std::size_t k = 0; k < blocks.size(); ++k)
            s << " [" << hexBytes(blocks[k]) << "]";
        s << (prepareTwice ? " prepare x2" : "") << " end " << endingName(ending);
        return s.str();
    }
};

// Depends only on the effect's description and the seed, so a failing round can be built again
// alone.
Round makeRound(const DspEffectDesc& effect, std::uint64_t seed)
{
    Rng rng(seed);
    Round r;
    // The shares are 6% single pixels, 8% one-pixel columns, 8% single rows, 8% frames of 2 to 4
    // pixels a side, 62% medium and 8% large. Degenerate sizes are drawn on purpose, since a
    // uniform draw would seldom hit them.
    const int sizeKind = rng.range(0, 99);
    if (sizeKind < 6) {
        r.width = r.height = 1;
    } else if (sizeKind < 14) {
        r.width = 1;
        r.height = rng.range(2, 70);
    } else if (sizeKind < 22) {
        r.width = rng.range(2, 70);
        r.height = 1;
    } else if (sizeKind < 30) {
        r.width = rng.range(2, 4);
        r.height = rng.range(2, 4);
    } else if (sizeKind < 92) {
        // Doubling, subtracting 1 and adding 0 or 1 gives odd and even sizes equally often: a draw
        // of 5 becomes 9 or 10. Widths run from 3 to 96 and heights from 3 to 72.
        r.width = rng.range(2, 48) * 2 - 1 + rng.range(0, 1);
        r.height = rng.range(2, 36) * 2 - 1 + rng.range(0, 1);
    } else {
        r.width = rng.range(200, 300);
        r.height = rng.range(120, 200);
    }
    r.format = rng.percent(50) ? kDspFormatARGB : kDspFormatAYUV;
    r.fieldMode = static_cast<std::uint32_t>(rng.range(0, 2));

    struct Aspect {
        std::int32_t w, h;
    };
    // Three of the twelve entries are {0, 0}, so that pair comes up in a quarter of these picks.
    // Entries with a single zero and the 1000 to 1 ratios test the edges without negative numbers.
    const Aspect aspects[] = {{0, 0}, {0, 0},  {0, 0}, {4, 3},    {16, 9},   {3, 4},
                              {5, 4}, {16, 0}, {0, 9}, {1, 1000}, {1000, 1}, {1, 1}};
    // Negative terms and the ends of the 32-bit range. The smallest value over -1 is there because
    // that quotient does not fit in 32 bits.
    const Aspect hostile[] = {{-4, 3},
                              {4, -3},
                              {-1, -1},
                              {std::numeric_limits<std::int32_t>::min(), -1},
                              {std::numeric_limits<std::int32_t>::max(), 1},
                              {1, std::numeric_limits<std::int32_t>::max()}};
    const int aspectKind = rng.range(0, 99);
    if (aspectKind < 80) {
        const Aspect a = rng.pick(aspects);
        r.aspectWidth = a.w;
        r.aspectHeight = a.h;
    } else if (aspectKind < 95) {
        r.aspectWidth = rng.range(1, 99);
        r.aspectHeight = rng.range(1, 99);
    } else {
        const Aspect a = rng.pick(hostile);
        r.aspectWidth = a.w;
        r.aspectHeight = a.h;
    }

    // The rare -1 and 7 here, like -1 and 100 for the level, lie outside the 0 to 5 that saneRound
    // accepts, so such a round may be refused.
    r.threads = rng.percent(95) ? rng.range(0, 5) : rng.pick({-1, 7});
    r.level = rng.percent(95) ? rng.range(0, 5) : rng.pick({-1, 100});
    r.seed = rng.next();
    r.fixedSize = rng.percent(30);

    const std::uint32_t gpuSurfaces[] = {2, 4, 8, 16, 128, 256, 512, 1024};
    const std::uint32_t junkSurfaces[] = {0, 3, 32, 2048, 0xFFFFFFFFu};
    const int surfaceKind = rng.range(0, 99);
    // Surface 1 takes 70% of the rounds, the GPU types 25% and the junk values 5%.
    r.surface = surfaceKind < 70 ? 1 : surfaceKind < 95 ? rng.pick(gpuSurfaces) : rng.pick(junkSurfaces);
    const int gpuKind = rng.range(0, 99);
    r.gpu = gpuKind < 75 ? GpuObjects::All : gpuKind < 90 ? GpuObjects::NoModule : GpuObjects::None;
    r.cudaMode = rng.percent(90) ? rng.range(0, 3) : rng.pick({4, -1});
    r.cudaFails = rng.percent(35);
    r.gpuMode = rng.percent(90) ? static_cast<std::uint32_t>(rng.range(0, 3)) : rng.next();
    r.selector1 = rng.percent(90) ? rng.range(0, 2) : static_cast<std::int32_t>(rng.next());
    r.selector2 = rng.percent(90) ? rng.range(0, 2) : static_cast<std::int32_t>(rng.next());

    const int hostility = rng.range(0, 99);
    r.hostility = hostility < 50 ? Hostility::InRange : hostility < 70 ? Hostility::Extremes : Hostility::Wild;
    const int calls = rng.percent(70) ? 1 : rng.range(2, 3);
    for (int c = 0; c < calls; ++c) {
        std::vector<std::uint8_t> block;
        std::vector<std::int32_t> flags;
        for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
            // Later calls change some parameters and keep the others.
            const bool keep = c > 0 && rng.percent(50);
            std::vector<std::uint8_t> value =
                keep ? std::vector<std::uint8_t>() : paramValue(rng, effect.pParams[k], r.hostility);
            if (keep) {
                // Parameters lie end to end without padding, so an offset is the sum of the sizes
                // before it: with sizes 4, 4 and 16 the third starts at byte 8. A kept value is
                // copied from the first call's block and draws nothing for its value.
                std::size_t offset = 0;
                for (std::uint32_t i = 0; i < k; ++i)
                    offset += effect.pParams[i].nSize;
                value.assign(r.blocks[0].begin() + static_cast<std::ptrdiff_t>(offset),
                             r.blocks[0].begin() + static_cast<std::ptrdiff_t>(offset + effect.pParams[k].nSize));
            }
            block.insert(block.end(), value.begin(), value.end());
            // The host flags changed values; sometimes it flags too much or too little.
            flags.push_back(rng.percent(10) ? rng.range(0, 1) : (c == 0 || !keep ? 1 : 0));
        }
        r.blocks.push_back(block);
        r.flags.push_back(flags);
    }
    r.prepareTwice = rng.percent(10);
    r.ending = static_cast<Ending>(rng.range(0, 6));
    return r;
}

// A round a host could send on a good day: valid geometry, services and
// parameters; such a round must succeed.
bool saneRound(const DspEffectDesc& effect, const Round& r, const std::vector<std::uint8_t>& block)
{
    // These checks read the round's values and not its hostility, so a wild round whose values
    // happen to be valid is still required to succeed.
    if (!workingFrameValid(r.width, r.height, r.aspectWidth, r.aspectHeight))
        return false;
    if (r.threads < 0 || r.threads > 5 || r.level < 0 || r.level > 5)
        return false;
    if (!blockInRange(effect, block.data(), block.size()))
        return false;
    // With surface 1 the GPU fields are not looked at, so a missing module or an odd CUDA mode
    // does not excuse a failure.
    if (r.surface == 1)
        return true;
    // cudaFails is left out of this test on purpose of the result: a round on a supported surface
    // must still succeed when the CUDA call reports failure.
    return (effect.nSurfaceMask & surfaceBits(r.surface)) != 0 && r.gpu == GpuObjects::All && r.cudaMode >= 0 &&
           r.cudaMode <= 3 && r.gpuMode <= 3;
}

// What a sanitizer prints before it aborts: the round that was running.
std::string g_currentRound;
#if defined(DSPFX_FENCE_ASAN)
// The callback takes no arguments, which is why the round's text is kept in a global. It goes to
// stderr before the process ends.
void printCurrentRound() { std::fprintf(stderr, "\nrobustness round: %s\n", g_currentRound.c_str()); }
#endif

// Counts of the results of each kind of call, with one example round per
// distinct failing result.
class Tally {
public:
    void add(const std::string& call, DspHResult code, const std::string& round)
    {
        ++m_counts[call][code];
        // Only the first round for each pair of call and failing code is stored, so the summary
        // stays short however often a code returns.
        if (code != kDspOk && !m_examples.count(call + hexCode(code)))
            m_examples[call + hexCode(code)] = round;
    }
    std::string summary(const std::string& effect) const
    {
        std::ostringstream s;
        s << "[robustness] " << effect << "\n";
        for (const auto& [call, codes] : m_counts) {
            s << "  " << call << ":";
            for (const auto& [code, count] : codes)
                s << " " << hexCode(code) << "=" << count;
            s << "\n";
            // The lookup with at() cannot miss, because add stores an example under the same key
            // whenever it counts a code other than kDspOk.
            for (const auto& [code, count] : codes)
                if (code != kDspOk)
                    s << "    e.g. " << hexCode(code) << ": " << m_examples.at(call + hexCode(code)) << "\n";
        }
        return s.str();
    }

private:
    std::map<std::string, std::map<DspHResult, int>> m_counts;
    std::map<std::string, std::string> m_examples;
};

std::string surfaceClass(std::uint32_t surface)
{
    // The whole mask is compared, so a result that combines bits in another way falls to the
    // default. The name only labels the Process counts in the summary and does not affect what is
    // expected of a round.
    switch (surfaceBits(surface)) {
    case 0x1:
        return "cpu";
    case 0x4:
        return "cuda";
    case 0x10:
        return "brook";
    case 0x100:
        return "context";
    case 0x600:
        return "kernel";
    default:
        return "junk-surface";
    }
}

// Runs one round; failures name the round.
void runRound(const DspEffectDesc& effect, int index, const Round& r, GpuRecording& gpu, Tally& tally)
{
    // Set before any buffer or instance exists, so a sanitizer stop anywhere in the round prints
    // the right text.
    g_currentRound = std::string(effect.pszId) + " round " + std::to_string(index) + ": " + r.describe();
#if defined(DSPFX_FENCE_ASAN)
    __sanitizer_set_death_callback(printCurrentRound);
#endif
    SCOPED_TRACE(g_currentRound);
    const bool transition = effect.nInputCount >= 2;
    const std::vector<int> forbidden = forbiddenLines(effect, r.height, r.fieldMode);
    // The round's seed is mixed with a different constant for each buffer, so the three frames
    // differ from each other and are the same on every run.
    auto frame = [&](std::uint32_t contentSeed, std::uint8_t untouched) {
        const std::vector<std::uint8_t> content = randomBytes(r.bufferBytes(), r.seed ^ contentSeed);
        return std::make_unique<FencedFrame>(r.width, r.bufferLines(), content.data(), content.size(), forbidden,
                                             untouched);
    };
    const std::unique_ptr<FencedFrame> frames[] = {frame(0x1111u, 0x5A), frame(0x2222u, 0x3C), frame(0x3333u, 0xC7)};
    FencedFrame& a = *frames[0];
    FencedFrame& b = *frames[1];
    FencedFrame& out = *frames[2];
    // The inputs are the host's frames: only RotateCW writes one (the alpha
    // bytes of its second input).
    const std::vector<std::uint8_t> inputA(a.data(), a.data() + a.size());
    // Both copies are taken before the poison calls, since they read whole buffers, forbidden
    // lines included. They are compared only after the fences are lifted.
    const std::vector<std::uint8_t> inputB(b.data(), b.data() + b.size());
    const bool writesInputB = std::strcmp(effect.pszId, "DSP_TR_RotateCW") == 0;

    // The recording is shared by all rounds of a test, so each round resets it before setting its
    // own CUDA outcome.
    gpu.reset();
    gpu.control().setCudaResult(r.cudaFails ? 1 : 0);
    gpu.control().setCudaCell(r.seed);

    // Held by pointer so the instance can be destroyed in the middle of this function, before the
    // fences come down and the leftover wrappers are counted.
    auto instance = std::make_unique<host::Instance>(test::module(), effect);
    EXPECT_EQ(instance->initResult(), kDspOk);
    instance->setFrame(r.width, r.height);
    instance->setPixelFormat(r.format);
    instance->setFieldMode(r.fieldMode);
    instance->setAspect(r.aspectWidth, r.aspectHeight);
    instance->setThreads(r.threads);
    instance->setLevel(r.level);
    instance->setSeed(r.seed);
    instance->setFixedSize(r.fixedSize);
    instance->setSurfaceType(r.surface);
    DspInstance& record = instance->record();
    if (r.gpu != GpuObjects::None)
        gpu.attach(record);
    // The module is cleared after attaching, so this case keeps the other GPU objects and lacks
    // just the one.
    if (r.gpu == GpuObjects::NoModule)
        record.hGpuModule = nullptr;
    record.nCudaCallMode = r.cudaMode;
    record.nGpuMode = r.gpuMode;
    record.nGpuSelector1 = r.selector1;
    record.nGpuSelector2 = r.selector2;
    record.nGpuHandback = r.seed;
    record.nGpuValue1 = 0x1234;
    record.nGpuValue2 = 0x5678;

    const std::string surface = surfaceClass(r.surface);
    auto loadParams = [&](std::size_t call) {
        // The size is checked first because the copy below would run past the instance's block if
        // the round's were longer.
        ASSERT_EQ(instance->paramBlock().size(), r.blocks[call].size());
        std::copy(r.blocks[call].begin(), r.blocks[call].end(), instance->paramBlock().begin());
        std::copy(r.flags[call].begin(), r.flags[call].end(), instance->changeFlags().begin());
    };
    // Prepare already sees the first call's parameters and flags. The loop loads them again before
    // the first Process call.
    loadParams(0);
    const bool saneFirst = saneRound(effect, r, r.blocks[0]);

    a.poison();
    b.poison();
    out.poison();
    DspHResult prepared = instance->prepare();
    // A second Prepare without an Unprepare between them must also succeed for a sane
    // system-memory round, because its result replaces the first one.
    if (r.prepareTwice && prepared == kDspOk)
        prepared = instance->prepare();
    tally.add("prepare", prepared, r.describe());
    // For other surfaces a refusal by Prepare is only counted, and the Process calls are then
    // skipped.
    if (saneFirst && r.surface == 1) {
        EXPECT_EQ(prepared, kDspOk) << "Prepare failed a valid round";
    }

    if (prepared == kDspOk) {
        for (std::size_t call = 0; call < r.blocks.size(); ++call) {
            loadParams(call);
            // A CUDA failure switches the instance to system memory; every
            // call starts from the round's surface.
            record.nSurfaceType = r.surface;
            DspHResult result = instance->setInput(0, a.data());
            if (result == kDspOk && transition)
                result = instance->setInput(1, b.data());
            EXPECT_EQ(result, kDspOk) << "SetInput";
            result = instance->process(out.data());
            // Judged again for each call, as later blocks hold other values: a round may start
            // sane and turn hostile, or the reverse.
            const bool sane = saneRound(effect, r, r.blocks[call]);
            tally.add("process " + surface + (sane ? "" : " (hostile)"), result, r.describe());
            if (sane) {
                EXPECT_EQ(result, kDspOk) << "Process failed a valid round, call " << call;
            }
            instance->clearChangeFlags();
        }
    }

    // Runs even when Prepare failed, so closing an unprepared instance is covered too. The codes
    // are counted but not checked, since several of these orders are deliberately unusual.
    switch (r.ending) {
    case Ending::UnprepareClose:
        tally.add("unprepare", instance->unprepare(), r.describe());
        tally.add("close", instance->close(), r.describe());
        break;
    case Ending::CloseUnprepare:
        tally.add("close", instance->close(), r.describe());
        tally.add("unprepare", instance->unprepare(), r.describe());
        break;
    case Ending::CloseOnly:
        tally.add("close", instance->close(), r.describe());
        break;
    case Ending::UnprepareOnly:
        tally.add("unprepare", instance->unprepare(), r.describe());
        break;
    case Ending::UnprepareTwice:
        tally.add("unprepare", instance->unprepare(), r.describe());
        tally.add("unprepare", instance->unprepare(), r.describe());
        break;
    case Ending::CloseTwice:
        tally.add("close", instance->close(), r.describe());
        tally.add("close", instance->close(), r.describe());
        break;
    case Ending::Host:
        break;
    }
    instance.reset(); // the host's own Unprepare and Close where still due
    // Lifted only after the instance is gone, so its teardown also runs against the fences. The
    // comparisons below read the fenced bytes and must come after this.
    a.unpoison();
    b.unpoison();
    out.unpoison();

    EXPECT_EQ(gpu.control().wrappersAlive(), 0) << "GPU wrappers left unreleased";
    EXPECT_TRUE(std::equal(inputA.begin(), inputA.end(), a.data())) << "input A was written";
    if (!writesInputB) {
        EXPECT_TRUE(std::equal(inputB.begin(), inputB.end(), b.data())) << "input B was written";
    }
    const char* names[] = {"input A", "input B", "output"};
    for (int f = 0; f < 3; ++f) {
        EXPECT_TRUE(frames[f]->guardsIntact()) << names[f] << ": bytes written outside the buffer";
        // The value -1 means no forbidden line changed. The inputs are checked as well as the
        // output, which also covers the input that RotateCW may write.
        const int line = frames[f]->firstChangedForbiddenLine();
        EXPECT_EQ(line, -1) << names[f] << ": line " << line << " is outside the picture but was written";
    }
}

// The parameter is an effect's index in the module, so each effect becomes a separate test with
// its own result.
class Robustness : public ::testing::TestWithParam<int> {};

TEST_P(Robustness, RandomRoundsThroughTheInterface)
{
    const DspEffectDesc& effect = test::module().effect(GetParam());
    static GpuRecording gpu; // loaded once, outlives every instance
    ASSERT_TRUE(gpu.ready());

    // An effect still answering "not implemented" is left out.
    {
        // The probe lives in its own block, so it is closed before the first round resets the
        // shared recording.
        host::Instance probe(test::module(), effect);
        probe.setFrame(8, 8);
        std::vector<std::uint8_t> a = randomFrame(8, 8, 1), b = randomFrame(8, 8, 2), out(8 * 8 * 4);
        if (probe.render(a.data(), b.data(), out.data()) == kDspNotImplemented)
            GTEST_SKIP() << effect.pszId << " is not implemented yet";
    }

    Tally tally;
    for (int round = 0; round < kRoundsPerEffect; ++round) {
        // Effects are 100003 seeds apart, so their rounds never share a seed while there are fewer
        // rounds than that. Round 5 of effect 2 uses 200011.
        const Round r = makeRound(effect, static_cast<std::uint64_t>(GetParam()) * 100003u + round);
        runRound(effect, round, r, gpu, tally);
        if (HasFailure())
            break; // the first failing round is the reproducer; the rest would repeat it
    }
    std::printf("%s", tally.summary(effect.pszId).c_str());
}

// Every special float in every float of every parameter (rectangle and
// point coordinates included), the other parameters at their defaults and
// every switch off, then on: one small frame each.
TEST_P(Robustness, SpecialFloatsInEveryFloatParameter)
{
    const DspEffectDesc& effect = test::module().effect(GetParam());
    static GpuRecording gpu;
    ASSERT_TRUE(gpu.ready());
    // The defaults are packed in parameter order, the same layout as the blocks of a random round,
    // so the running offsets below address them directly.
    std::vector<std::uint8_t> defaults;
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const auto* value = static_cast<const std::uint8_t*>(effect.pParams[k].pDefault);
        defaults.insert(defaults.end(), value, value + effect.pParams[k].nSize);
    }
    Tally tally;
    int index = 0;
    for (int switches = 0; switches < 2; ++switches) {
        std::vector<std::uint8_t> base = defaults;
        std::size_t offset = 0;
        for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
            const DspParamDesc& desc = effect.pParams[k];
            if (desc.nType == kDspParamSwitch) {
                const std::uint32_t on = static_cast<std::uint32_t>(switches);
                std::memcpy(base.data() + offset, &on, 4);
            }
            offset += desc.nSize;
        }
        offset = 0;
        for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
            const DspParamDesc& desc = effect.pParams[k];
            const bool floats =
                desc.nType == kDspParamFloat || desc.nType == kDspParamRect || desc.nType == kDspParamPoint;
            // Steps through the parameter one float at a time and does nothing for other types. A
            // 16-byte rectangle has floats at 0, 4, 8 and 12, and with 21 special values that
            // makes 84 rounds for each switch setting.
            for (std::uint32_t at = 0; floats && at + 4 <= desc.nSize; at += 4)
                for (float special : kSpecialFloats) {
                    Round r;
                    r.width = 37;
                    r.height = 23;
                    r.threads = 2;
                    // The level alternates between 1 and 4 from round to round, so both are
                    // covered without doubling the number of rounds.
                    r.level = index % 2 ? 4 : 1;
                    r.seed = static_cast<std::uint32_t>(index);
                    // This only labels the round in messages. saneRound still reads the bytes, so
                    // a special value that lies within the parameter's range, as 0 often may, has
                    // to succeed.
                    r.hostility = Hostility::Wild;
                    r.blocks.push_back(base);
                    std::memcpy(r.blocks[0].data() + offset + at, &special, 4);
                    r.flags.push_back(std::vector<std::int32_t>(effect.nParamCount, 1));
                    runRound(effect, index++, r, gpu, tally);
                    if (HasFailure())
                        return;
                }
            offset += desc.nSize;
        }
    }
    std::printf("%s", tally.summary(effect.pszId).c_str());
}

std::string effectName(const ::testing::TestParamInfo<int>& info)
{
    // GoogleTest accepts only letters, digits and underscores in these names, and they must be
    // unique. An id such as DSP_TR_RotateCW passes unchanged. The cast below matters because
    // isalnum is undefined for negative char values.
    std::string name = test::module().effect(info.param).pszId;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The upper end of Range is exclusive, so the indexes run from 0 to the count minus 1. GoogleTest
// needs the count when it registers the tests, so the module must be loadable before any test body
// runs.
INSTANTIATE_TEST_SUITE_P(EveryEffect, Robustness, ::testing::Range(0, test::module().effectCount()), effectName);

} // namespace
} // namespace dspfx::test
