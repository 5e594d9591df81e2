#include "imageutil/filters.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imageutil/colour_lanes.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/running_sum.h"

namespace OrxImageUtility {

namespace {

inline std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline std::uint8_t lumaOf(const std::uint8_t* p)
{
    return static_cast<std::uint8_t>((1053 * p[2] + 2064 * p[1] + 401 * p[0] + 67584) >> 12);
}

// ---- BoxBlur --------------------------------------------------------------------
//
// A band keeps the column sums of all four bytes of every pixel over the
// window's rows (32-bit lanes; alpha is summed and dropped). Each line then
// updates them by the line entering and the line leaving the window, slides
// the window along the line into a line of window sums, and turns those
// into means. While every window sum fits 31 bits, (2r + 1)^2 x 255 < 2^31,
// these are the exact sums; larger windows take the 64-bit running sums.

// The pixels in the columns of the window of x.
inline std::uint32_t windowColumns(std::int32_t x, std::int32_t width, std::int32_t r)
{
    const std::int32_t left = x - r < 0 ? 0 : x - r;
    const std::int32_t right = x + r > width - 1 ? width - 1 : x + r;
    return static_cast<std::uint32_t>(right - left + 1);
}

bool windowSumsFit31Bits(std::int32_t r)
{
    const std::int64_t side = 2 * static_cast<std::int64_t>(r) + 1;
    return side * side * 255 < (std::int64_t{1} << 31);
}

using WindowLineFn = void (*)(const std::uint32_t*, std::int32_t, std::int32_t, std::uint32_t*);
using MeansFn = void (*)(const std::uint32_t*, std::int32_t, std::int32_t, std::uint32_t, std::uint8_t*);

// columns[i] += enter[i] - leave[i] over the n bytes of a line; a missing
// line counts as zeros.
void columnStepScalar(std::uint32_t* columns, const std::uint8_t* enter, const std::uint8_t* leave, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i)
        columns[i] +=
            static_cast<std::uint32_t>(enter ? enter[i] : 0) - static_cast<std::uint32_t>(leave ? leave[i] : 0);
}

// columns[i] = the sum of byte i of `rows` lines from `line` on (pitch apart).
void columnSumsScalar(std::uint32_t* columns, const std::uint8_t* line, std::ptrdiff_t pitch, std::int32_t rows,
                      std::int32_t n)
{
    std::fill(columns, columns + n, 0u);
    for (std::int32_t y = 0; y < rows; ++y, line += pitch)
        for (std::int32_t i = 0; i < n; ++i)
            columns[i] += line[i];
}

// sums[4 x + c] = the sum of columns[4 u + c] over the window's columns u of x.
void windowLineScalar(const std::uint32_t* columns, std::int32_t width, std::int32_t r, std::uint32_t* sums)
{
    std::uint32_t s[4] = {0, 0, 0, 0};
    for (std::int32_t u = 0; u <= r && u < width; ++u)
        for (int c = 0; c < 4; ++c)
            s[c] += columns[4 * u + c];
    for (std::int32_t x = 0; x < width; ++x) {
        if (x > 0) {
            if (x + r < width)
                for (int c = 0; c < 4; ++c)
                    s[c] += columns[4 * (x + r) + c];
            if (x - r - 1 >= 0)
                for (int c = 0; c < 4; ++c)
                    s[c] -= columns[4 * (x - r - 1) + c];
        }
        for (int c = 0; c < 4; ++c)
            sums[4 * x + c] = s[c];
    }
}

// The means of a line of window sums whose windows span `rows` lines: the
// integer quotient sum div count (below level 3), or trunc((sum + 0.5) /
// count) in single precision, saturated (level 3 and above); alpha 0.
void quotientMeansScalar(const std::uint32_t* sums, std::int32_t width, std::int32_t r, std::uint32_t rows,
                         std::uint8_t* out)
{
    WindowQuotient quotient;
    for (std::int32_t x = 0; x < width; ++x, out += 4) {
        const std::uint32_t count = rows * windowColumns(x, width, r);
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint8_t>(quotient(sums[4 * x + c], count));
        out[3] = 0;
    }
}

void singleMeansScalar(const std::uint32_t* sums, std::int32_t width, std::int32_t r, std::uint32_t rows,
                       std::uint8_t* out)
{
    for (std::int32_t x = 0; x < width; ++x, out += 4) {
        const float n = static_cast<float>(rows * windowColumns(x, width, r));
        for (int c = 0; c < 3; ++c) {
            const float q = (static_cast<float>(sums[4 * x + c]) + 0.5f) / n;
            out[c] = static_cast<std::uint8_t>(q >= 255.0f ? 255 : static_cast<std::int32_t>(q));
        }
        out[3] = 0;
    }
}

#if defined(__SSE2__)
// Sixteen bytes per step: the byte differences in 16-bit lanes, widened
// with their sign and added to the 32-bit column sums.
void columnStepVector(std::uint32_t* columns, const std::uint8_t* enter, const std::uint8_t* leave, std::int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const std::uint8_t* line, std::int32_t i) {
        return line ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i)) : zero;
    };
    auto add = [&](std::uint32_t* at, __m128i difference16) {
        const __m128i sign = _mm_srai_epi16(difference16, 15);
        __m128i* c = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), _mm_unpacklo_epi16(difference16, sign)));
        _mm_storeu_si128(c + 1, _mm_add_epi32(_mm_loadu_si128(c + 1), _mm_unpackhi_epi16(difference16, sign)));
    };
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i e = load(enter, i);
        const __m128i l = load(leave, i);
        add(columns + i, _mm_sub_epi16(_mm_unpacklo_epi8(e, zero), _mm_unpacklo_epi8(l, zero)));
        add(columns + i + 8, _mm_sub_epi16(_mm_unpackhi_epi8(e, zero), _mm_unpackhi_epi8(l, zero)));
    }
    columnStepScalar(columns + i, enter ? enter + i : nullptr, leave ? leave + i : nullptr, n - i);
}

// Sixteen columns at a time down the lines, up to 257 lines added in 16-bit
// lanes (257 x 255 < 2^16) before they are widened into the sums.
void columnSumsVector(std::uint32_t* columns, const std::uint8_t* line, std::ptrdiff_t pitch, std::int32_t rows,
                      std::int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i sums[4] = {zero, zero, zero, zero};
        for (std::int32_t y0 = 0; y0 < rows; y0 += 257) {
            const std::int32_t y1 = std::min(rows, y0 + 257);
            __m128i lo = zero;
            __m128i hi = zero;
            const std::uint8_t* p = line + static_cast<std::ptrdiff_t>(y0) * pitch + i;
            for (std::int32_t y = y0; y < y1; ++y, p += pitch) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
            sums[0] = _mm_add_epi32(sums[0], _mm_unpacklo_epi16(lo, zero));
            sums[1] = _mm_add_epi32(sums[1], _mm_unpackhi_epi16(lo, zero));
            sums[2] = _mm_add_epi32(sums[2], _mm_unpacklo_epi16(hi, zero));
            sums[3] = _mm_add_epi32(sums[3], _mm_unpackhi_epi16(hi, zero));
        }
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + i + 4 * k), sums[k]);
    }
    if (i < n) {
        std::uint32_t rest[16];
        std::fill(rest, rest + 16, 0u);
        for (std::int32_t y = 0; y < rows; ++y)
            for (std::int32_t j = i; j < n; ++j)
                rest[j - i] += line[static_cast<std::ptrdiff_t>(y) * pitch + j];
        std::copy(rest, rest + (n - i), columns + i);
    }
}

// The window slides one pixel per step with all four sums in one register.
void windowLineVector(const std::uint32_t* columns, std::int32_t width, std::int32_t r, std::uint32_t* sums)
{
    auto at = [&](std::int32_t u) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * u)); };
    __m128i s = _mm_setzero_si128();
    for (std::int32_t u = 0; u <= r && u < width; ++u)
        s = _mm_add_epi32(s, at(u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), s);
    // Columns enter while x + r < width and leave once x > r.
    const std::int32_t enterEnd = width - r;
    std::int32_t x = 1;
    for (; x < width && x <= r; ++x) {
        if (x < enterEnd)
            s = _mm_add_epi32(s, at(x + r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * x), s);
    }
    for (; x < enterEnd; ++x) {
        s = _mm_add_epi32(s, _mm_sub_epi32(at(x + r), at(x - r - 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * x), s);
    }
    for (; x < width; ++x) {
        s = _mm_sub_epi32(s, at(x - r - 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * x), s);
    }
}

// The slide and the single-precision means in one pass, without the line
// of sums in between: one pixel per step, (sum + 0.5) / count in four
// single-precision lanes, truncated and packed with saturation, the alpha
// lane cleared; the middle of the line divides by one count.
void singleLineVector(const std::uint32_t* columns, std::int32_t width, std::int32_t r, std::uint32_t rows,
                      std::uint32_t*, std::uint8_t* out)
{
    auto at = [&](std::int32_t u) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * u)); };
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    auto store = [&](std::int32_t x, __m128i s, __m128 n) {
        __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_add_ps(_mm_cvtepi32_ps(s), half), n));
        q = _mm_packs_epi32(q, q);
        q = _mm_and_si128(_mm_packus_epi16(q, q), colour);
        const std::uint32_t bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(q));
        std::memcpy(out + 4 * x, &bits, 4);
    };
    auto countOf = [&](std::int32_t x) { return _mm_set1_ps(static_cast<float>(rows * windowColumns(x, width, r))); };
    __m128i s = _mm_setzero_si128();
    for (std::int32_t u = 0; u <= r && u < width; ++u)
        s = _mm_add_epi32(s, at(u));
    store(0, s, countOf(0));
    const std::int32_t enterEnd = width - r;
    std::int32_t x = 1;
    for (; x < width && x <= r; ++x) {
        if (x < enterEnd)
            s = _mm_add_epi32(s, at(x + r));
        store(x, s, countOf(x));
    }
    const __m128 full = _mm_set1_ps(static_cast<float>(rows * static_cast<std::uint32_t>(2 * r + 1)));
    for (; x < enterEnd; ++x) {
        s = _mm_add_epi32(s, _mm_sub_epi32(at(x + r), at(x - r - 1)));
        store(x, s, full);
    }
    for (; x < width; ++x) {
        s = _mm_sub_epi32(s, at(x - r - 1));
        store(x, s, countOf(x));
    }
}
#endif

// The means of one line from its column sums, through a line of window sums
// (scratch).
template <WindowLineFn slide, MeansFn means>
void lineInTwoSteps(const std::uint32_t* columns, std::int32_t width, std::int32_t r, std::uint32_t rows,
                    std::uint32_t* scratch, std::uint8_t* out)
{
    slide(columns, width, r, scratch);
    means(scratch, width, r, rows, out);
}

// Lines first .. end - 1 of the blur of source into destination.
void blurBand(const CImageARGB& source, CImageARGB& destination, std::int32_t r, std::int32_t first, std::int32_t end,
              const BoxBlurForms& forms, bool singlePrecision)
{
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    const std::int32_t n = 4 * width;
    const BoxBlurForms::LineFn meansLine = singlePrecision ? forms.singleLine : forms.quotientLine;
    std::vector<std::uint32_t> buffers(2 * static_cast<std::size_t>(n), 0u);
    std::uint32_t* const columns = buffers.data();
    std::uint32_t* const sums = columns + n;
    auto line = [&](std::int32_t y) { return source.GetPixelPtr(0, y); };
    const std::int32_t top = std::max(first - r, 0);
    forms.columnSums(columns, line(top), source.GetPitch(), std::min(first + r, height - 1) - top + 1, n);
    for (std::int32_t y = first; y < end; ++y) {
        if (y > first) {
            const std::uint8_t* enter = y + r < height ? line(y + r) : nullptr;
            const std::uint8_t* leave = y - r - 1 >= 0 ? line(y - r - 1) : nullptr;
            if (enter || leave)
                forms.columnStep(columns, enter, leave, n);
        }
        const std::uint32_t rows = static_cast<std::uint32_t>(std::min(y + r, height - 1) - std::max(y - r, 0) + 1);
        meansLine(columns, width, r, rows, sums, destination.GetPixelPtr(0, y));
    }
}

// ---- BoxBlur on the largest windows: 64-bit running sums ------------------------

inline void blurPixelQuotient(std::uint8_t* out, const std::uint64_t* sums, std::uint32_t count,
                              WindowQuotient& quotient)
{
    out[0] = static_cast<std::uint8_t>(quotient(sums[0], count));
    out[1] = static_cast<std::uint8_t>(quotient(sums[1], count));
    out[2] = static_cast<std::uint8_t>(quotient(sums[2], count));
    out[3] = 0;
}

inline void blurPixelSinglePrecision(std::uint8_t* out, const std::uint64_t* sums, std::uint32_t count)
{
    const float n = static_cast<float>(count);
    for (int c = 0; c < 3; ++c) {
        const float q = (static_cast<float>(sums[c]) + 0.5f) / n;
        out[c] = static_cast<std::uint8_t>(q >= 255.0f ? 255 : static_cast<std::int32_t>(q));
    }
    out[3] = 0;
}

// ---- Posterize ----------------------------------------------------------------

void posterizeRowScalar(std::uint8_t* row, std::int32_t width, std::int32_t step)
{
    for (std::int32_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + 4 * x;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>((p[c] / step) * step);
    }
}

// Four pixels per step, the same bytes as the integer form for every step:
// a reciprocal multiplication in 16-bit lanes for the steps a byte can
// reach, trunc((c + 0.5) x (1 / step)) x step in single precision,
// saturated, for the others.
#if defined(__SSE2__)
void posterizeRowVector(std::uint8_t* row, std::int32_t width, std::int32_t step)
{
    // Steps of 2 to 255 (either sign: c div -s x -s is c div s x s) in
    // 16-bit lanes: c div s is (c x ceil(2^16 / s)) >> 16 for every byte c,
    // the multiplier overshooting by less than 2^8 / 2^16 of a unit.
    if (step != INT32_MIN && std::abs(step) >= 2 && std::abs(step) <= 255) {
        const std::int32_t s = std::abs(step);
        const __m128i reciprocal = _mm_set1_epi16(static_cast<short>((65536 + s - 1) / s));
        const __m128i multiple = _mm_set1_epi16(static_cast<short>(s));
        const std::int32_t x = mapColourLanes(
            row, width, [&](__m128i c16) { return _mm_mullo_epi16(_mm_mulhi_epu16(c16, reciprocal), multiple); });
        posterizeRowScalar(row + 4 * x, width - x, step);
        return;
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 inverse = _mm_set1_ps(1.0f / static_cast<float>(step));
    const __m128 stepF = _mm_set1_ps(static_cast<float>(step));
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    auto quantise = [&](__m128i lanes) {
        __m128 f = _mm_add_ps(_mm_cvtepi32_ps(lanes), half);
        __m128i t = _mm_cvttps_epi32(_mm_mul_ps(f, inverse));
        return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(t), stepF));
    };
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(row + 4 * x);
        const __m128i v = _mm_loadu_si128(p);
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        const __m128i q0 = quantise(_mm_unpacklo_epi16(lo, zero));
        const __m128i q1 = quantise(_mm_unpackhi_epi16(lo, zero));
        const __m128i q2 = quantise(_mm_unpacklo_epi16(hi, zero));
        const __m128i q3 = quantise(_mm_unpackhi_epi16(hi, zero));
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
        _mm_storeu_si128(p, _mm_or_si128(_mm_andnot_si128(alphaMask, packed), _mm_and_si128(alphaMask, v)));
    }
    posterizeRowScalar(row + 4 * x, width - x, step);
}
#endif

// ---- ExtractLuma / ExtractY ---------------------------------------------------

void lumaRowScalar(const std::uint8_t* source, std::uint8_t* plane, std::int32_t width)
{
    for (std::int32_t x = 0; x < width; ++x)
        plane[x] = lumaOf(source + 4 * x);
}

void yRowScalar(const std::uint8_t* source, std::uint8_t* plane, std::int32_t width)
{
    for (std::int32_t x = 0; x < width; ++x)
        plane[x] = source[4 * x + 2];
}

#if defined(__SSE2__)
// Four pixels per step: 16-bit multiply-adds of (B, G) and (R, A) with
// (401, 2064) and (1053, 0), then the two halves of each pixel added.
void lumaRowVector(const std::uint8_t* source, std::uint8_t* plane, std::int32_t width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set_epi16(0, 1053, 2064, 401, 0, 1053, 2064, 401);
    const __m128i offset = _mm_set1_epi32(67584);
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights);
        lo = _mm_add_epi32(lo, _mm_srli_epi64(lo, 32)); // lanes 0 and 2: pixels 0 and 1
        hi = _mm_add_epi32(hi, _mm_srli_epi64(hi, 32)); // lanes 0 and 2: pixels 2 and 3
        lo = _mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 2, 0));
        hi = _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 3, 2, 0));
        __m128i y = _mm_unpacklo_epi64(lo, hi);
        y = _mm_srai_epi32(_mm_add_epi32(y, offset), 12);
        y = _mm_packus_epi16(_mm_packs_epi32(y, y), zero);
        const std::uint32_t bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(y));
        std::memcpy(plane + x, &bits, 4);
    }
    lumaRowScalar(source + 4 * x, plane + x, width - x);
}

// Eight pixels per step.
void yRowVector(const std::uint8_t* source, std::uint8_t* plane, std::int32_t width)
{
    const __m128i mask = _mm_set1_epi32(0xFF);
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x + 16));
        const __m128i ya = _mm_and_si128(_mm_srli_epi32(a, 16), mask);
        const __m128i yb = _mm_and_si128(_mm_srli_epi32(b, 16), mask);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ya, yb), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + x), packed);
    }
    yRowScalar(source + 4 * x, plane + x, width - x);
}
#endif

template <class Row>
void planeFrom32(const CImageBase& source, CImageByte& plane, Row row, const dspfx::RowBands& bands)
{
    bands.run(source.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            row(source.GetPixelPtr(0, y), plane.GetPixelPtr(0, y), source.GetWidth());
    });
}

bool planeOperands(const CImageBase& source, const CImageByte& plane)
{
    return source.GetData() && plane.GetData() && source.IsSameSize(plane);
}

// ---- Emboss -------------------------------------------------------------------

// (line offset, column offset) of the eight neighbours, clockwise from
// up-left; +1 is the next line in memory.
constexpr std::int32_t kNeighbour[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};

// out[x] = plus[x] - minus[x] + 128, clamped, for x in [0, count).
void embossRowScalar(const std::uint8_t* plus, const std::uint8_t* minus, std::uint8_t* out, std::int32_t count)
{
    for (std::int32_t x = 0; x < count; ++x)
        out[x] = clampByte(plus[x] - minus[x] + 128);
}

#if defined(__SSE2__)
// Eight pixels per step in 16-bit lanes; the saturating pack clamps.
void embossRowVector(const std::uint8_t* plus, const std::uint8_t* minus, std::uint8_t* out, std::int32_t count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(plus + x)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(minus + x)), zero);
        const __m128i v = _mm_add_epi16(_mm_sub_epi16(a, b), bias);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, zero));
    }
    embossRowScalar(plus + x, minus + x, out + x, count - x);
}
#endif

} // namespace

void InitBoxBlurForms(BoxBlurForms& forms, const CpuForms& cpu)
{
    forms = {columnSumsScalar, columnStepScalar, lineInTwoSteps<windowLineScalar, quotientMeansScalar>,
             lineInTwoSteps<windowLineScalar, singleMeansScalar>};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms = {columnSumsVector, columnStepVector, lineInTwoSteps<windowLineVector, quotientMeansScalar>,
                 singleLineVector};
#else
    (void)cpu;
#endif
}

void InitFilterRowForms(FilterRowForms& forms, const CpuForms& cpu)
{
    forms = {posterizeRowScalar, lumaRowScalar, yRowScalar, embossRowScalar};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms = {posterizeRowVector, lumaRowVector, yRowVector, embossRowVector};
#else
    (void)cpu;
#endif
}

namespace {

// The row forms of a processing level: from level 3 on the table's.
FilterRowForms filterRowFormsFor(std::int32_t level)
{
    static constexpr FilterRowForms scalar{posterizeRowScalar, lumaRowScalar, yRowScalar, embossRowScalar};
    return level >= kVectorLevel ? FilterRowFormsInUse() : scalar;
}

} // namespace

void BoxBlur(CImageARGB& image, std::int32_t radius, const dspfx::RowBands& bands)
{
    if (!image.GetData() || radius <= 0)
        return;
    CImageARGB copy(image.GetWidth(), image.GetHeight());
    copy.CopyFrom(image, bands);
    BoxBlur(copy, image, radius, bands);
}

void BoxBlur(const CImageARGB& source, CImageARGB& destination, std::int32_t radius, const dspfx::RowBands& bands)
{
    if (!source.GetData() || !destination.GetData() || !source.IsSameSize(destination))
        return;
    if (radius <= 0) {
        destination.CopyFrom(source, bands);
        return;
    }
    bands.run(source.GetHeight(), [&](int first, int end) { BoxBlurLines(source, destination, radius, first, end); });
}

void BoxBlurLines(const CImageARGB& source, CImageARGB& destination, std::int32_t radius, std::int32_t first,
                  std::int32_t end)
{
    if (!source.GetData() || !destination.GetData() || !source.IsSameSize(destination))
        return;
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    first = std::max(first, 0);
    end = std::min(end, height);
    if (first >= end)
        return;
    if (radius <= 0) {
        for (std::int32_t y = first; y < end; ++y)
            std::memmove(destination.GetPixelPtr(0, y), source.GetPixelPtr(0, y), 4 * static_cast<std::size_t>(width));
        return;
    }
    const std::int32_t r = ClampedBoxRadius(radius, width, height);
    const bool singlePrecision = destination.GetLevel() >= kVectorLevel;
    if (windowSumsFit31Bits(r)) {
        blurBand(source, destination, r, first, end, BoxBlurFormsInUse(), singlePrecision);
    } else if (singlePrecision) {
        RunningBoxSums<3>(source.GetData(), width, height, source.GetPitch(), 4, r, first, end,
                          [&](std::int32_t x, std::int32_t y, const std::uint64_t* sums, std::uint32_t count) {
                              blurPixelSinglePrecision(destination.GetPixelPtr(x, y), sums, count);
                          });
    } else {
        WindowQuotient quotient;
        RunningBoxSums<3>(source.GetData(), width, height, source.GetPitch(), 4, r, first, end,
                          [&](std::int32_t x, std::int32_t y, const std::uint64_t* sums, std::uint32_t count) {
                              blurPixelQuotient(destination.GetPixelPtr(x, y), sums, count, quotient);
                          });
    }
}

void Posterize(CImageARGB& image, std::int32_t step, const dspfx::RowBands& bands)
{
    // A step of 0 would divide by zero; the image is left as it is.
    if (!image.GetData() || step == 0)
        return;
    bands.run(image.GetHeight(), [&](int first, int end) {
        const auto row = filterRowFormsFor(image.GetLevel()).posterize;
        for (std::int32_t y = first; y < end; ++y)
            row(image.GetPixelPtr(0, y), image.GetWidth(), step);
    });
}

void ExtractLuma(const CImageARGB& source, CImageByte& plane, const dspfx::RowBands& bands)
{
    if (!planeOperands(source, plane))
        return;
    planeFrom32(source, plane, filterRowFormsFor(source.GetLevel()).luma, bands);
}

void ExtractY(const CImageAYUV& source, CImageByte& plane, const dspfx::RowBands& bands)
{
    if (!planeOperands(source, plane))
        return;
    planeFrom32(source, plane, filterRowFormsFor(source.GetLevel()).y, bands);
}

void Emboss(const CImageByte& source, CImageByte& plane, std::int32_t direction, const dspfx::RowBands& bands)
{
    if (!source.GetData() || !plane.GetData() || !source.IsSameSize(plane) ||
        source.GetPitch() != source.GetWidth() * source.GetBytesPerPixel() || direction < 0 || direction > 7)
        return;
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    const std::int32_t dLine = kNeighbour[direction][0];
    const std::int32_t dColumn = kNeighbour[direction][1];
    const auto row = filterRowFormsFor(source.GetLevel()).emboss;

    bands.run(height, [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y) {
            // The frame border is flat: first and last line, first and last
            // column; the interior is the neighbour in the direction minus
            // the opposite one.
            if (y == 0 || y == height - 1) {
                std::memset(plane.GetPixelPtr(0, y), 128, static_cast<std::size_t>(width));
                continue;
            }
            if (width >= 3) {
                const std::uint8_t* plus = source.GetPixelPtr(1 + dColumn, y + dLine);
                const std::uint8_t* minus = source.GetPixelPtr(1 - dColumn, y - dLine);
                row(plus, minus, plane.GetPixelPtr(1, y), width - 2);
            }
            *plane.GetPixelPtr(0, y) = 128;
            *plane.GetPixelPtr(width - 1, y) = 128;
        }
    });
}

YuvColour RgbToYuv(std::int32_t r, std::int32_t g, std::int32_t b)
{
    // Wrapping 32-bit arithmetic (colour bytes never come near it), then an
    // arithmetic shift of the signed sum.
    const auto r32 = static_cast<std::uint32_t>(r);
    const auto g32 = static_cast<std::uint32_t>(g);
    const auto b32 = static_cast<std::uint32_t>(b);
    const auto shift = [](std::uint32_t sum) { return static_cast<std::int32_t>(sum) >> 12; };
    YuvColour yuv;
    yuv.y = shift(1053u * r32 + 2064u * g32 + 401u * b32 + 67584u);
    yuv.u = shift(0u - 606u * r32 - 1192u * g32 + 1798u * b32 + 526336u);
    yuv.v = shift(1798u * r32 - 1507u * g32 - 291u * b32 + 526336u);
    return yuv;
}

} // namespace OrxImageUtility
