/*
 * Filters 8-bit planes and 32-bit pixels stored blue, green, red, alpha: HLS split and merge,
 * inversion, blur, dodge, shadow, edge marks, hatching, contrast, greyscale and masked
 * compositing, with helpers for mask rectangles and kept work buffers. An image operation checks
 * its images first and returns without writing when they do not fit together. The filters and HLS
 * conversions then choose row routines by the image's processing level, either scalar ones or
 * those of a table filled from the CPU's features. Line ranges go through runBands, which may
 * spread them over a pool. The vector routines apply a scalar rule to groups of elements and many
 * hand the tail to the scalar routine, so a changed rule has to change in both.
 */
#include "imageutil/planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imageutil/cpu_forms.h"
#include "imageutil/hls_lanes.h"
#include "imageutil/lanes128.h"
#include "imageutil/plane_rows.h"
#include "imageutil/running_sum.h"
#include "imageutil/truncate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OrxImageUtility {

namespace {

// Runs body(first, end) over the bands; a single band runs on the calling
// thread directly, without wrapping the body for the pool (an operation
// called line piece by line piece allocates nothing).
template <class Body>
void runBands(const dspfx::RowBands& bands, int lines, Body&& body)
{
    // The body receives a half-open line range. With a pool several ranges can be in progress
    // together, so a body may write only to its own lines and must give the same bytes however the
    // lines are divided.
    if (bands.threads < 2 || !bands.pool)
        body(0, lines);
    else
        bands.run(lines, body);
}

// The run forms of a processing level: from level 3 on the table's.
const plane_rows::PlaneRunForms& planeRunFormsFor(std::int32_t level);

// Hue, saturation and lightness are worked out on a scale of 0..65532. That number is divisible by
// 12, so the third, sixth and twelfth below are exact, and 65532 >> 8 is 255, so the top of the
// scale still fills a byte.
constexpr std::int32_t kHlsMax = 65532;
constexpr std::int32_t kHlsHalf = 32766;
constexpr std::int32_t kHlsThird = 21844;
constexpr std::int32_t kHlsTwoThirds = 43688;
constexpr std::int32_t kHlsSixth = 10922;
constexpr std::int32_t kHlsTwelfth = 5461;

bool hasData(const CImageBase& image) { return image.GetData() != nullptr; }

// The whole plane is one run of width x height pixels.
bool contiguous(const CImageBase& image)
{
    // A plane with padding between its lines fails this test, and the filters that walk a plane as
    // one run then leave it untouched.
    return image.GetData() && image.GetWidth() > 0 && image.GetHeight() > 0 &&
           image.GetPitch() == image.GetWidth() * image.GetBytesPerPixel();
}

// Both factors are widened before the multiplication, so the product is not formed in 32 bits.
std::size_t runLength(const CImageBase& image)
{
    return static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight());
}

// The argument is 64 bits wide so that a byte plus any 32-bit offset reaches the clamp without
// overflowing.
std::uint8_t clampByte(std::int64_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ---- SplitHls -------------------------------------------------------------------

void hlsOfPixel(std::int32_t r, std::int32_t g, std::int32_t b, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l)
{
    // Worked example: r 200, g 100, b 50 give d 150 and sum 250. Lightness is 16383255 / 510 =
    // 32124, saturation 9829925 / 250 = 39319 and hue 546175 / 150 = 3641, so the bytes stored are
    // h 14, s 153, l 125.
    const std::int32_t mx = std::max(r, std::max(g, b));
    const std::int32_t mn = std::min(r, std::min(g, b));
    const std::int32_t d = mx - mn;
    const std::int32_t sum = mx + mn;
    // Adding 255, half the divisor, rounds to nearest. The largest product, 510 x 65532, is about
    // 33 million and fits 32 bits.
    const std::int32_t lum = (sum * kHlsMax + 255) / 510;
    std::int32_t hue;
    std::int32_t sat;
    // Equal channels have no hue and would divide by zero below. They get the fixed hue 43688,
    // stored as 170, with saturation 0.
    if (d == 0) {
        hue = kHlsTwoThirds;
        sat = 0;
    } else {
        // The test amounts to sum <= 255. The divisor cannot be zero here: the sum is at least 1
        // when the channels differ, and it reaches 510 only when they are all 255. It is also at
        // least d, so saturation stays within 65532.
        const std::int32_t q = lum <= kHlsHalf ? sum : 510 - sum;
        sat = (d * kHlsMax + (q >> 1)) / q;
        // The order settles ties: red wins over green, and green over blue. Each branch spans one
        // sixth of the circle to either side of its own colour's position, 0, one third or two
        // thirds.
        if (r == mx)
            hue = ((g - b) * kHlsSixth + (d >> 1)) / d;
        else if (g == mx)
            hue = ((b - r) * kHlsSixth + (d >> 1)) / d + kHlsThird;
        else
            hue = ((r - g) * kHlsSixth + (d >> 1)) / d + kHlsTwoThirds;
        // Only the red branch can go below zero, when blue exceeds green; adding a full turn moves
        // the hue to the upper end of the scale.
        if (hue < 0)
            hue += kHlsMax;
        if (hue > kHlsMax)
            hue -= kHlsMax;
    }
    *h = static_cast<std::uint8_t>(hue >> 8);
    *s = static_cast<std::uint8_t>(sat >> 8);
    *l = static_cast<std::uint8_t>(lum >> 8);
}

// Handles any count, including zero, so it serves both for whole lines and for the few pixels left
// after the groups of four.
void splitHlsRowInteger(const std::uint8_t* src, std::int32_t count, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l)
{
    for (std::int32_t x = 0; x < count; ++x, src += 4)
        hlsOfPixel(src[2], src[1], src[0], h + x, s + x, l + x);
}

// The group form one pixel at a time, in single precision: the reference of
// the lane forms.
void splitHlsGroupScalar(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l)
{
    // Follows the steps of hlsOfPixel, but the quotients keep their fractions until the final
    // conversion. A byte can therefore differ from the integer form where a value lies next to a
    // multiple of 256.
    for (int k = 0; k < 4; ++k, src += 4) {
        const std::int32_t r = src[2], g = src[1], b = src[0];
        const std::int32_t mx = std::max(r, std::max(g, b));
        const std::int32_t mn = std::min(r, std::min(g, b));
        const std::int32_t d = mx - mn;
        const std::int32_t sum = mx + mn;
        // Single precision holds 24 significant bits and this product can pass 2^24, so the order
        // of the operations is part of the result and must agree with the lane forms.
        const float lf = (static_cast<float>(sum) * 65532.0f + 255.0f) / 510.0f;
        // With sum 255, lf is 32766.5 and the second choice is taken, unlike in the integer form,
        // but 510 - 255 is 255 as well, so the divisor is the same.
        const std::int32_t q = lf <= 32766.0f ? sum : 510 - sum;
        float sf = 0.0f;
        float hf = 43688.0f;
        // Grey pixels keep the defaults above, saturation 0 and hue 43688, and skip the divisions
        // by d and q.
        if (d != 0) {
            sf = (65532.0f * static_cast<float>(d) + static_cast<float>(q >> 1)) / static_cast<float>(q);
            std::int32_t diff;
            float offset;
            if (r == mx) {
                diff = g - b;
                offset = 0.0f;
            } else if (g == mx) {
                diff = b - r;
                offset = 21844.0f;
            } else {
                diff = r - g;
                offset = 43688.0f;
            }
            // The halves q >> 1 and d >> 1 are taken as integers before conversion, so an odd
            // divisor drops its half as in the integer form. The offset is added after the
            // division, before anything is truncated.
            hf = (static_cast<float>(diff) * 10922.0f + static_cast<float>(d >> 1)) / static_cast<float>(d) + offset;
            if (hf < 0.0f)
                hf += 65532.0f;
            if (hf > 65532.0f)
                hf -= 65532.0f;
        }
        // The values lie between 0 and just above 65532 here, so truncating to an integer and
        // dropping eight bits leaves a number that fits a byte.
        h[k] = static_cast<std::uint8_t>(static_cast<std::int32_t>(hf) >> 8);
        s[k] = static_cast<std::uint8_t>(static_cast<std::int32_t>(sf) >> 8);
        l[k] = static_cast<std::uint8_t>(static_cast<std::int32_t>(lf) >> 8);
    }
}

#if defined(__SSE2__)
// Four 32-bit lanes of SSE2 for the lane forms of hls_lanes.h.
using simd_detail::Lanes4;
#endif

// ---- MergeHls ---------------------------------------------------------------------

std::int32_t hueChannel(std::int32_t m1, std::int32_t m2, std::int32_t p)
{
    // One channel's level at position p (0..65532) on the hue circle: it climbs from m1 to m2 over
    // the first sixth, stays at m2 up to the half, falls back to m1 by two thirds and remains
    // there. The twelfth is half the divisor and rounds the slope. The pieces meet: at p = 32766
    // the falling branch has the factor 10922 and still gives m2.
    if (p < kHlsSixth)
        return m1 + ((m2 - m1) * p + kHlsTwelfth) / kHlsSixth;
    if (p < kHlsHalf)
        return m2;
    if (p < kHlsTwoThirds)
        return m1 + ((m2 - m1) * (kHlsTwoThirds - p) + kHlsTwelfth) / kHlsSixth;
    return m1;
}

// Rescales 0..65532 to 0..255, rounded to nearest by adding half the divisor: 51126 becomes
// 13069896 / 65532 = 199.
std::uint8_t channelByte(std::int32_t value) { return static_cast<std::uint8_t>((value * 255 + kHlsHalf) / kHlsMax); }

// Writes the three colour bytes and leaves dst[3] alone, which the callers rely on for alpha.
// Since splitting dropped the low eight bits, a round trip is only close: h 14, s 153, l 125,
// which came from 200, 100, 50, returns as 199, 99, 50.
void mergeHlsPixel(std::uint8_t* dst, std::int32_t h, std::int32_t s, std::int32_t l)
{
    const std::int32_t hue = h << 8;
    const std::int32_t sat = s << 8;
    const std::int32_t lum = l << 8;
    if (sat == 0) {
        // Truncates where channelByte rounds, so the two are not interchangeable: l = 128 gives
        // 32768 x 255 / 65532 = 127 here, while channelByte would give 128.
        const std::uint8_t grey = static_cast<std::uint8_t>((lum * 255) / kHlsMax);
        dst[0] = dst[1] = dst[2] = grey;
        return;
    }
    // The products reach about 4.3 x 10^9: formed in 64 bits.
    std::int32_t m2;
    // m2 is the highest channel level and m1 the lowest. For s 153 and l 125, sat is 39168 and lum
    // 32000, which gives m2 = 51126.
    if (lum <= kHlsHalf)
        m2 = static_cast<std::int32_t>(((static_cast<std::int64_t>(sat) + kHlsMax) * lum + kHlsHalf) / kHlsMax);
    else
        m2 = lum + sat - static_cast<std::int32_t>((static_cast<std::int64_t>(lum) * sat + kHlsHalf) / kHlsMax);
    // Places lum midway between the two levels; in the example above m1 = 64000 - 51126 = 12874.
    const std::int32_t m1 = 2 * lum - m2;

    // Red is read a third of a turn ahead of the hue and blue a third behind, with green at the
    // hue itself. Both positions are brought back into 0..65532, the range hueChannel expects.
    std::int32_t pr = hue + kHlsThird;
    if (pr > kHlsMax)
        pr -= kHlsMax;
    // Going back a third from a hue below one third would be negative, so two thirds are added
    // instead, which is the same place on the circle.
    std::int32_t pb = hue < kHlsThird ? hue + kHlsTwoThirds : hue - kHlsThird;
    if (pb > kHlsMax)
        pb -= kHlsMax;
    dst[2] = channelByte(hueChannel(m1, m2, pr));
    dst[1] = channelByte(hueChannel(m1, m2, hue));
    dst[0] = channelByte(hueChannel(m1, m2, pb));
}

// ---- vector rows of the simple plane filters --------------------------------------

void invertRunScalar(std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(255 - p[i]);
}

// For a byte, 255 - v equals v with its bits flipped, hence the exclusive or with ones. The loads
// and stores are unaligned, so a band may start at any byte. The scalar call finishes the last n
// mod 16 bytes, or the whole run when there is no SSE2.
void invertRunVector(std::uint8_t* p, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(q, _mm_xor_si128(_mm_loadu_si128(q), ones));
    }
#endif
    invertRunScalar(p + i, n - i);
}

// The sum is formed in 64 bits before clamping, so even an offset near the 32-bit limits saturates
// instead of wrapping.
void offsetRunScalar(std::uint8_t* p, std::size_t n, std::int32_t offset)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = clampByte(static_cast<std::int64_t>(p[i]) + offset);
}

void offsetRunVector(std::uint8_t* p, std::size_t n, std::int32_t offset)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Beyond +-255 every value saturates alike, so the offset is held there.
    const std::int32_t held = std::max(-255, std::min(255, offset));
    // The byte lanes are unsigned, so the magnitude is stored and the sign picks between
    // saturating subtraction and addition. An offset of -300 is held at -255 and takes every byte
    // to 0, as the scalar form does.
    const __m128i amount = _mm_set1_epi8(static_cast<char>(static_cast<std::uint8_t>(held < 0 ? -held : held)));
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_loadu_si128(q);
        _mm_storeu_si128(q, held < 0 ? _mm_subs_epu8(v, amount) : _mm_adds_epu8(v, amount));
    }
#endif
    offsetRunScalar(p + i, n - i, offset);
}

void subtractRunScalar(std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        a[i] = static_cast<std::uint8_t>(a[i] > b[i] ? a[i] - b[i] : 0);
}

// The unsigned saturating subtraction stops at 0, which is the scalar rule for a[i] <= b[i].
void subtractRunVector(std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(a + i);
        _mm_storeu_si128(q,
                         _mm_subs_epu8(_mm_loadu_si128(q), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    }
#endif
    subtractRunScalar(a + i, b + i, n - i);
}

// a becomes 255 where b is 255, else min(255, (a x 256) div (255 - b)).
void dodgeRunScalar(std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    // For a 100 and b 128 the result is 25600 / 127 = 201. The separate case for 255 avoids a zero
    // divisor and whitens even a black pixel, while for other values of b a zero stays zero.
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] == 255)
            a[i] = 255;
        else
            a[i] = static_cast<std::uint8_t>(std::min(255, (a[i] * 256) / (255 - b[i])));
    }
}

// v becomes (m (v + t - m)) div t where m <= t.
void shadowRunScalar(std::uint8_t* v, const std::uint8_t* m, std::size_t n, std::int64_t t)
{
    // With t 100, a mark of 50 turns 200 into 50 x 250 / 100 = 125; a mark equal to t leaves v as
    // it was and a mark of 0 gives 0. The result cannot exceed the larger of v and m, so it needs
    // no clamp. The caller must supply t > 0, and its 64-bit type carries the product for large
    // thresholds.
    for (std::size_t i = 0; i < n; ++i)
        if (m[i] <= t)
            v[i] = static_cast<std::uint8_t>((m[i] * (v[i] + t - m[i])) / t);
}

// The same on 32-bit pixels against their marks; alpha is kept.
void shadowPixelsScalar(std::uint8_t* px, const std::uint8_t* m, std::int32_t count, std::int64_t t)
{
    // Uses one mark for the three colour bytes of a pixel, so x counts pixels and marks while px
    // moves by four bytes.
    for (std::int32_t x = 0; x < count; ++x, px += 4) {
        if (m[x] > t)
            continue;
        for (int c = 0; c < 3; ++c)
            px[c] = static_cast<std::uint8_t>((m[x] * (px[c] + t - m[x])) / t);
    }
}

#if defined(__SSE2__)
// The quotients of the shadow and dodge rules in single precision: every
// numerator is an integer below 2^24, so exact, and every quotient that
// matters lies below 256, whose error (below 2^-16) is smaller than the
// distance 1 / divisor from the next integer, so truncation gives the
// integer quotient.
inline __m128i truncatedQuotient(__m128i numerator, __m128i divisor)
{
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(numerator), _mm_cvtepi32_ps(divisor)));
}

// The four 32-bit quarters of 16 bytes.
inline void widen(__m128i bytes, __m128i* quarters)
{
    // The quarters stay in byte order, bytes 0..3 first and 12..15 last; narrow relies on this
    // order to put results back in their places.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    quarters[0] = _mm_unpacklo_epi16(lo, zero);
    quarters[1] = _mm_unpackhi_epi16(lo, zero);
    quarters[2] = _mm_unpacklo_epi16(hi, zero);
    quarters[3] = _mm_unpackhi_epi16(hi, zero);
}

// Quarters back to bytes, held to 0..255.
inline __m128i narrow(const __m128i* quarters)
{
    // The first packing saturates to signed 16 bits and the second to unsigned bytes. A quotient
    // of 65280 thus becomes 32767 and then 255; cutting it to 16 bits without saturation would
    // make it negative and end as 0.
    return _mm_packus_epi16(_mm_packs_epi32(quarters[0], quarters[1]), _mm_packs_epi32(quarters[2], quarters[3]));
}

// Sixteen bytes per step. Where b is 255 the quotient's lane holds what a
// division by zero gives and the lane is set to 255 instead; elsewhere a
// quotient of 256 or more saturates to 255.
void dodgeRunVector(std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    std::size_t i = 0;
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(a + i);
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i numerators[4], divisors[4];
        widen(_mm_loadu_si128(q), numerators);
        // Flipping the bits of b gives 255 - b, the divisor of the scalar rule.
        widen(_mm_xor_si128(bv, ones), divisors);
        for (int k = 0; k < 4; ++k)
            numerators[k] = truncatedQuotient(_mm_slli_epi32(numerators[k], 8), divisors[k]);
        // The conversion yields the most negative integer for a quotient it cannot represent, and
        // narrow turns that into 0. Combining with the comparison mask then sets exactly the bytes
        // where b is 255 to 255.
        _mm_storeu_si128(q, _mm_or_si128(narrow(numerators), _mm_cmpeq_epi8(bv, ones)));
    }
    dodgeRunScalar(a + i, b + i, n - i);
}

// The largest threshold of the vector shadow forms: v + t - m stays below
// 2^15, so one 16-bit multiply-add forms m (v + t - m), and that below 2^24.
constexpr std::int64_t kShadowVectorLimit = 32000;

// True when all sixteen marks exceed t (t below 255, as bytes in tBytes).
inline bool allMarksAbove(__m128i marks, __m128i tBytes)
{
    // The maximum of a mark and t equals t just when the mark is not above t. One such byte sets a
    // bit in the mask, so zero means that no mark is at or below the threshold.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(marks, tBytes), tBytes)) == 0;
}

// Sixteen bytes per step (0 < t <= kShadowVectorLimit); lanes where m > t
// keep v, and sixteen such lanes are passed over at once.
void shadowRunVector(std::uint8_t* v, const std::uint8_t* m, std::size_t n, std::int64_t t)
{
    std::size_t i = 0;
    const __m128i tv = _mm_set1_epi32(static_cast<int>(t));
    // The byte copy of t is held at 255 and is consulted only for t below 255; from 255 on no mark
    // can exceed the threshold and the shortcut has nothing to skip.
    const __m128i tBytes = _mm_set1_epi8(static_cast<char>(static_cast<std::uint8_t>(std::min<std::int64_t>(t, 255))));
    for (; i + 16 <= n; i += 16) {
        const __m128i markBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
        if (t < 255 && allMarksAbove(markBytes, tBytes))
            continue;
        __m128i* q = reinterpret_cast<__m128i*>(v + i);
        __m128i values[4], marks[4];
        widen(_mm_loadu_si128(q), values);
        widen(markBytes, marks);
        for (int k = 0; k < 4; ++k) {
            // The upper half of each mark lane is zero, so the multiply-add reduces to one product
            // per lane. Where the mark exceeds t the other factor can be negative, but those lanes
            // are replaced by the old value below.
            const __m128i numerator = _mm_madd_epi16(marks[k], _mm_sub_epi32(_mm_add_epi32(values[k], tv), marks[k]));
            const __m128i keep = _mm_cmpgt_epi32(marks[k], tv);
            values[k] =
                _mm_or_si128(_mm_and_si128(keep, values[k]), _mm_andnot_si128(keep, truncatedQuotient(numerator, tv)));
        }
        _mm_storeu_si128(q, narrow(values));
    }
    // Completes the run after the last full sixteen bytes; v and m must advance by the same count
    // to keep values and marks paired.
    shadowRunScalar(v + i, m + i, n - i, t);
}

// The pixel k of four widened ones against its mark: the three colour lanes
// take the quotient unless the mark exceeds t; alpha is kept.
template <int K>
inline __m128i shadowPixelLanes(__m128i channels, __m128i marks, __m128i tv, __m128i alphaLane)
{
    // Spreads the pixel's single mark over its four channel lanes.
    const __m128i mark = _mm_shuffle_epi32(marks, _MM_SHUFFLE(K, K, K, K));
    const __m128i numerator = _mm_madd_epi16(mark, _mm_sub_epi32(_mm_add_epi32(channels, tv), mark));
    // A set lane means the old value stays. Adding the alpha mask here lets alpha go through the
    // arithmetic with the colours and still come out unchanged.
    const __m128i keep = _mm_or_si128(_mm_cmpgt_epi32(mark, tv), alphaLane);
    return _mm_or_si128(_mm_and_si128(keep, channels), _mm_andnot_si128(keep, truncatedQuotient(numerator, tv)));
}

// Four pixels per step, each pixel's four bytes in one register against its
// mark; alpha is kept. Sixteen pixels whose marks all exceed t are passed
// over at once.
void shadowPixelsVector(std::uint8_t* px, const std::uint8_t* m, std::int32_t count, std::int64_t t)
{
    const __m128i tv = _mm_set1_epi32(static_cast<int>(t));
    const __m128i alphaLane = _mm_setr_epi32(0, 0, 0, -1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i tBytes = _mm_set1_epi8(static_cast<char>(static_cast<std::uint8_t>(std::min<std::int64_t>(t, 255))));
    std::int32_t x = 0;
    // The loop moves by four pixels after work and by sixteen after a skip, so the sixteen-mark
    // test is repeated from each new position while at least sixteen pixels remain.
    while (x + 4 <= count) {
        if (t < 255 && x + 16 <= count) {
            if (allMarksAbove(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)), tBytes)) {
                x += 16;
                continue;
            }
        }
        std::int32_t four;
        // Copying through an integer loads exactly four marks without an alignment requirement and
        // without reading beyond them.
        std::memcpy(&four, m + x, 4);
        const __m128i marks = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
        __m128i* q = reinterpret_cast<__m128i*>(px + 4 * static_cast<std::size_t>(x));
        __m128i channels[4];
        widen(_mm_loadu_si128(q), channels);
        channels[0] = shadowPixelLanes<0>(channels[0], marks, tv, alphaLane);
        channels[1] = shadowPixelLanes<1>(channels[1], marks, tv, alphaLane);
        channels[2] = shadowPixelLanes<2>(channels[2], marks, tv, alphaLane);
        channels[3] = shadowPixelLanes<3>(channels[3], marks, tv, alphaLane);
        _mm_storeu_si128(q, narrow(channels));
        x += 4;
    }
    // The pointer is moved once to the first unfinished pixel; the remaining zero to three pixels
    // follow the scalar rule.
    for (px += 4 * static_cast<std::size_t>(x); x < count; ++x, px += 4) {
        if (m[x] > t)
            continue;
        for (int c = 0; c < 3; ++c)
            px[c] = static_cast<std::uint8_t>((m[x] * (px[c] + t - m[x])) / t);
    }
}

// The vector forms where the divisor fits their lanes, else the scalar ones.
void shadowRunLimited(std::uint8_t* v, const std::uint8_t* m, std::size_t n, std::int64_t t)
{
    (t <= kShadowVectorLimit ? shadowRunVector : shadowRunScalar)(v, m, n, t);
}

// Above the limit, v + t - m could pass 32767 and turn negative in the 16-bit multiply-add, so
// larger thresholds go to the 64-bit scalar arithmetic.
void shadowPixelsLimited(std::uint8_t* px, const std::uint8_t* m, std::int32_t count, std::int64_t t)
{
    (t <= kShadowVectorLimit ? shadowPixelsVector : shadowPixelsScalar)(px, m, count, t);
}
#endif

// Line y's marks at columns first .. end - 1 (all inside 1 .. W - 2): mark
// where gx^2 + gy^2 of the column and line differences of the 3 x 3
// neighbourhood exceeds the limit.
void edgeMarksScalar(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* e,
                     std::int32_t first, std::int32_t end, std::int64_t limit, std::uint8_t mark)
{
    // Each difference lies within -765..765, so the sum of squares is at most 1170450 and fits 32
    // bits. Unmarked columns are written as 0. The neighbours x - 1 and x + 1 are read, which is
    // why the caller must leave out the first and last column.
    for (std::int32_t x = first; x < end; ++x) {
        const std::int32_t gx = (up[x + 1] + mid[x + 1] + down[x + 1]) - (up[x - 1] + mid[x - 1] + down[x - 1]);
        const std::int32_t gy = (down[x - 1] + down[x] + down[x + 1]) - (up[x - 1] + up[x] + up[x + 1]);
        e[x] = limit < gx * gx + gy * gy ? mark : 0;
    }
}

#if defined(__SSE2__)
// Eight columns per step in 16-bit lanes (|gx|, |gy| <= 765); the squares'
// sum by one multiply-add of the (gx, gy) pairs, in 32 bits. The sum never
// passes 2 x 765^2, so a limit beyond 32 bits is held there.
void edgeMarksVector(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* e,
                     std::int32_t first, std::int32_t end, std::int64_t limit, std::uint8_t mark)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i held = _mm_set1_epi32(static_cast<int>(std::min<std::int64_t>(limit, 0x7FFFFFFF)));
    const __m128i marks = _mm_set1_epi8(static_cast<char>(mark));
    auto eight = [&](const std::uint8_t* p) {
        // Reads eight bytes and widens them to 16 bits, enough for sums of three bytes and their
        // signed differences.
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    std::int32_t x = first;
    // The furthest byte read is x + 8, which is at most end and hence at most W - 1, so no load
    // passes the line.
    for (; x + 8 <= end; x += 8) { // columns x .. x + 7, reading x - 1 .. x + 8
        const __m128i u0 = eight(up + x - 1), u1 = eight(up + x), u2 = eight(up + x + 1);
        const __m128i m0 = eight(mid + x - 1), m2 = eight(mid + x + 1);
        const __m128i d0 = eight(down + x - 1), d1 = eight(down + x), d2 = eight(down + x + 1);
        const __m128i gx =
            _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(u2, m2), d2), _mm_add_epi16(_mm_add_epi16(u0, m0), d0));
        const __m128i gy =
            _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(d0, d1), d2), _mm_add_epi16(_mm_add_epi16(u0, u1), u2));
        // Placing gx and gy side by side lets a multiply-add of the register with itself produce
        // gx^2 + gy^2 for one column per 32-bit lane.
        const __m128i lo = _mm_unpacklo_epi16(gx, gy), hi = _mm_unpackhi_epi16(gx, gy);
        const __m128i over = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_madd_epi16(lo, lo), held),
                                             _mm_cmpgt_epi32(_mm_madd_epi16(hi, hi), held));
        // The comparison masks are narrowed to one byte per column and reduced to the mark value.
        // Only the low eight bytes are stored, so later columns are not touched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(e + x), _mm_and_si128(_mm_packs_epi16(over, over), marks));
    }
    edgeMarksScalar(up, mid, down, e, x, end, limit, mark);
}
#endif

// k is the factor times 4096. The distance from the mid value 128 is scaled, rounded by 2048,
// shifted back and clamped. With k 6144 (factor 1.5), 200 becomes 72 x 1.5 + 128 = 236, and 20
// would become -34 and is held at 0.
void contrastRunScalar(std::uint8_t* p, std::size_t n, std::int32_t k)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = clampByte(((k * (p[i] - 128) + 2048) >> 12) + 128);
}

void contrastRunVector(std::uint8_t* p, std::size_t n, std::int32_t k)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Pairs (v - 128, 1) x (k, 2048) give k x (v - 128) + 2048 in 32 bits
    // (k <= 8192 fits a 16-bit lane).
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i one = _mm_set1_epi16(1);
    // Each 32-bit lane holds k in its low half and the rounding 2048 in its high half, matching
    // the (distance, 1) pairs, so a single multiply-add scales and rounds.
    const __m128i factors = _mm_set1_epi32(static_cast<int>((2048u << 16) | static_cast<std::uint32_t>(k)));
    const __m128i centre32 = _mm_set1_epi32(128);
    // Takes eight signed distances from 128 and returns eight results in 16 bits. With k at most
    // 8192 they stay within about -128..384, so this packing loses nothing and the clamp to 0..255
    // is left to the final one.
    auto half = [&](__m128i d16) {
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(d16, one), factors);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(d16, one), factors);
        return _mm_packs_epi32(_mm_add_epi32(_mm_srai_epi32(lo, 12), centre32),
                               _mm_add_epi32(_mm_srai_epi32(hi, 12), centre32));
    };
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_loadu_si128(q);
        const __m128i lo = half(_mm_sub_epi16(_mm_unpacklo_epi8(v, zero), centre));
        const __m128i hi = half(_mm_sub_epi16(_mm_unpackhi_epi8(v, zero), centre));
        _mm_storeu_si128(q, _mm_packus_epi16(lo, hi));
    }
#endif
    contrastRunScalar(p + i, n - i, k);
}

std::uint8_t lumaOf(const std::uint8_t* px)
{
    // The weights are in 1/4096 and add up to 3518; 67584 is 16 x 4096 plus 2048 for rounding.
    // Black therefore gives 16 and white (897090 + 67584) >> 12 = 235, so grey values run from 16
    // to 235.
    return static_cast<std::uint8_t>((1053 * px[2] + 2064 * px[1] + 401 * px[0] + 67584) >> 12);
}

void greyscaleRowScalar(std::uint8_t* row, std::int32_t width)
{
    // The luma is computed before any byte is overwritten, since the three colour bytes are its
    // input; alpha stays as it was.
    for (std::int32_t x = 0; x < width; ++x, row += 4) {
        const std::uint8_t y = lumaOf(row);
        row[0] = row[1] = row[2] = y;
    }
}

void greyscaleRowVector(std::uint8_t* row, std::int32_t width)
{
    std::int32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // The weights follow the byte order blue, green, red, alpha; the zero keeps alpha out of the
    // sum.
    const __m128i weights = _mm_setr_epi16(401, 2064, 1053, 0, 401, 2064, 1053, 0);
    const __m128i rounding = _mm_set1_epi32(67584);
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= width; x += 4) {
        __m128i* q = reinterpret_cast<__m128i*>(row + 4 * x);
        const __m128i px = _mm_loadu_si128(q);
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), weights); // p0 BG, p0 RA, p1 BG, p1 RA
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), weights);
        // Every pixel has two partial sums, blue with green and red with alpha. The shuffles
        // collect the first kind in even and the second in odd, both in pixel order. The float
        // casts merely reinterpret the bits; no value is converted.
        const __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(3, 1, 3, 1));
        const __m128i y =
            _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd)), rounding), 12);
        // The grey value is at most 235, so the copies shifted by 8 and 16 bits do not overlap,
        // and the top byte stays free for the original alpha.
        const __m128i grey = _mm_or_si128(y, _mm_or_si128(_mm_slli_epi32(y, 8), _mm_slli_epi32(y, 16)));
        _mm_storeu_si128(q, _mm_or_si128(grey, _mm_and_si128(px, alphaMask)));
    }
#endif
    greyscaleRowScalar(row + 4 * x, width - x);
}

// a / b for the ellipse test, with the quotient a zero divisor gives in
// floating point: not a number for 0 / 0, infinite otherwise.
float ellipseTerm(float numerator, float divisor)
{
    if (divisor == 0.0f)
        return numerator == 0.0f ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    return numerator / divisor;
}

// Copies four bytes, so alpha comes from the source, whereas blendPixel keeps the destination's
// alpha.
void copyPixel(std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, 4); }

// The weight a runs from 0 to 256: 0 keeps the destination colour and 256 gives the source colour
// exactly. For s 200, d 100 and a 64 the result is (12800 + 19200) >> 8 = 125.
void blendPixel(std::uint8_t* d, const std::uint8_t* s, std::int32_t a)
{
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (256 - a)) >> 8);
}

// A weight from a quotient expected in 0..1, held to 0..256.
std::int32_t weightOf(float scaled)
{
    // Written as a negated comparison so that a not-a-number quotient also ends here as 0 and does
    // not reach the conversion to an integer.
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 256.0f)
        return 256;
    return static_cast<std::int32_t>(scaled);
}

} // namespace

// ---- HLS planes -------------------------------------------------------------

namespace {

// The eight-lane routine answers false when it did not do the row; the four-lane routine then
// processes the row from its first pixel.
void mergeRowEightLanesOrFour(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h,
                              const std::uint8_t* s, const std::uint8_t* l, std::int32_t count)
{
    if (!plane_rows::MergeHlsRowEightLanes(dst, alpha, h, s, l, count))
        plane_rows::MergeHlsRowFourLanes(dst, alpha, h, s, l, count);
}

void splitGroupsEightLanesOrFour(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                                 std::int32_t count)
{
    if (!plane_rows::SplitHlsGroupsEightLanes(src, h, s, l, count))
        plane_rows::SplitHlsGroupsFourLanes(src, h, s, l, count);
}

} // namespace

namespace plane_rows {

// The tests run from the plainest to the widest form and later assignments replace earlier ones,
// so the last supported feature decides.
void InitHlsRowForms(HlsRowForms& forms, const CpuForms& cpu)
{
    forms.mergeRow = MergeHlsRowScalar;
    forms.splitGroups = SplitHlsGroupsScalar;
    if (cpu.sse2) {
        forms.mergeRow = MergeHlsRowFourLanes;
        forms.splitGroups = SplitHlsGroupsFourLanes;
    }
    if (cpu.avx2) {
        forms.mergeRow = mergeRowEightLanesOrFour;
        forms.splitGroups = splitGroupsEightLanesOrFour;
    }
}

void MergeHlsRowScalar(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h, const std::uint8_t* s,
                       const std::uint8_t* l, std::int32_t count)
{
    // The alpha byte is copied after the colours. This also works when alpha and dst are the same
    // row, because mergeHlsPixel does not write the fourth byte.
    for (std::int32_t x = 0; x < count; ++x) {
        mergeHlsPixel(dst + 4 * x, h[x], s[x], l[x]);
        dst[4 * x + 3] = alpha[4 * x + 3];
    }
}

void MergeHlsRowFourLanes(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h, const std::uint8_t* s,
                          const std::uint8_t* l, std::int32_t count)
{
    std::int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= count; x += 4)
        hls_lanes::mergeLanes<Lanes4>(dst + 4 * x, alpha + 4 * x, h + x, s + x, l + x);
#endif
    // Merges the last zero to three pixels, or the complete row when SSE2 is not compiled in.
    MergeHlsRowScalar(dst + 4 * x, alpha + 4 * x, h + x, s + x, l + x, count - x);
}

void SplitHlsGroupsScalar(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                          std::int32_t count)
{
    // Handles complete groups of four and leaves up to three pixels at the end untouched; SplitHls
    // fills those in with the integer form.
    for (std::int32_t x = 0; x + 4 <= count; x += 4)
        splitHlsGroupScalar(src + 4 * x, h + x, s + x, l + x);
}

void SplitHlsGroupsFourLanes(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                             std::int32_t count)
{
#if defined(__SSE2__)
    // Stops at the last complete group like the scalar version, so the caller's tail begins at the
    // same pixel whichever form is in use.
    for (std::int32_t x = 0; x + 4 <= count; x += 4)
        hls_lanes::splitGroupLanes<Lanes4>(src + 4 * x, h + x, s + x, l + x);
#else
    SplitHlsGroupsScalar(src, h, s, l, count);
#endif
}

} // namespace plane_rows

void SplitHls(const CImageARGB& source, CImageByte& hue, CImageByte& saturation, CImageByte& lightness,
              const dspfx::RowBands& bands)
{
    // The four images must hold data and have equal sizes; otherwise the output planes keep their
    // old contents.
    if (!hasData(source) || !hasData(hue) || !hasData(saturation) || !hasData(lightness) || !source.IsSameSize(hue) ||
        !source.IsSameSize(saturation) || !source.IsSameSize(lightness))
        return;
    const std::int32_t width = source.GetWidth();
    // Below the vector level the entire line uses integer arithmetic. From that level on complete
    // groups use the single-precision rule, so the level can influence the bytes, not just the
    // speed.
    const bool groups = source.GetLevel() >= kVectorLevel;
    const auto splitGroups = plane_rows::HlsRowFormsInUse().splitGroups;
    runBands(bands, source.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y) {
            const std::uint8_t* src = source.GetPixelPtr(0, y);
            std::uint8_t* h = hue.GetPixelPtr(0, y);
            std::uint8_t* s = saturation.GetPixelPtr(0, y);
            std::uint8_t* l = lightness.GetPixelPtr(0, y);
            std::int32_t x = 0;
            if (groups) {
                splitGroups(src, h, s, l, width);
                // Rounds the width down to a multiple of four, the point where the groups end: a
                // width of 10 leaves pixels 8 and 9 to the integer row.
                x = width & ~3;
            }
            splitHlsRowInteger(src + 4 * x, width - x, h + x, s + x, l + x);
        }
    });
}

void MergeHls(CImageARGB& destination, const CImageByte& hue, const CImageByte& saturation, const CImageByte& lightness,
              const dspfx::RowBands& bands)
{
    // The destination doubles as the alpha source, so its alpha bytes survive and its colours are
    // replaced. The row forms must therefore accept equal dst and alpha pointers.
    MergeHls(destination, destination, hue, saturation, lightness, bands);
}

void MergeHls(CImageARGB& destination, const CImageARGB& alphaSource, const CImageByte& hue,
              const CImageByte& saturation, const CImageByte& lightness, const dspfx::RowBands& bands)
{
    if (!hasData(destination) || !hasData(alphaSource) || !hasData(hue) || !hasData(saturation) ||
        !hasData(lightness) || !destination.IsSameSize(alphaSource) || !destination.IsSameSize(hue) ||
        !destination.IsSameSize(saturation) || !destination.IsSameSize(lightness))
        return;
    // The destination's level decides, not that of the planes.
    const auto mergeRow =
        destination.GetLevel() < kVectorLevel ? plane_rows::MergeHlsRowScalar : plane_rows::HlsRowFormsInUse().mergeRow;
    runBands(bands, destination.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            mergeRow(destination.GetPixelPtr(0, y), alphaSource.GetPixelPtr(0, y), hue.GetPixelPtr(0, y),
                     saturation.GetPixelPtr(0, y), lightness.GetPixelPtr(0, y), destination.GetWidth());
    });
}

// ---- byte-plane filters -------------------------------------------------------

namespace {

// Runs run(start, count) over the lines of a contiguous plane, band by band:
// start is the band's first byte, count its bytes.
template <class Run>
void runPlaneBands(CImageByte& plane, const dspfx::RowBands& bands, Run&& run)
{
    // Byte offsets are derived from line numbers times the width, which is correct only for a
    // plane without padding; callers check contiguous first.
    const std::size_t width = static_cast<std::size_t>(plane.GetWidth());
    runBands(bands, plane.GetHeight(), [&](int first, int end) {
        // An empty band is dropped, since a negative difference would become a huge count once
        // converted to an unsigned type.
        if (first < end)
            run(static_cast<std::size_t>(first) * width, static_cast<std::size_t>(end - first) * width);
    });
}

} // namespace

void InvertPlane(CImageByte& plane, const dspfx::RowBands& bands)
{
    if (!contiguous(plane))
        return;
    std::uint8_t* const p = plane.GetData();
    const auto invert = planeRunFormsFor(plane.GetLevel()).invert;
    runPlaneBands(plane, bands, [&](std::size_t start, std::size_t n) { invert(p + start, n); });
}

void BoxBlurPlane(CImageByte& plane, std::int32_t radius, const dspfx::RowBands& bands)
{
    // A radius below 1 leaves the plane as it is, before a copy is allocated.
    if (!contiguous(plane) || radius < 1)
        return;
    std::uint8_t* const data = plane.GetData();
    // The blur needs unblurred neighbours above and below each line, so blurring in place has to
    // read from a copy.
    std::vector<std::uint8_t> copy(runLength(plane));
    runPlaneBands(plane, bands, [&](std::size_t start, std::size_t n) { std::memcpy(&copy[start], data + start, n); });
    CImageByte source(copy.data(), plane.GetWidth(), plane.GetHeight(), plane.GetWidth());
    // The row blur takes its routine from the source image, so the copy has to carry the plane's
    // level.
    source.SetLevel(plane.GetLevel());
    BoxBlurPlane(source, plane, radius, bands);
}

namespace {

// Up to this radius a window's sum, and the quotient times the window's
// count, stay below 2^31.
constexpr std::int32_t kFastBlurRadius = 1000;

// The clipped box blur of the rows first .. end - 1 by running column sums
// and a running prefix of them along each row: the interior of a row, where
// every window is 2r + 1 columns wide, divides four windows at a time. The
// sums are exact in 32 bits (a window holds at most 255 x 511^2; the
// prefix may wrap, but the differences of wrapped prefixes are the sums).
// Gives the bytes of the generic running sums for r <= kFastBlurRadius.
void boxBlurRowsFast(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                     std::int32_t r, std::int32_t first, std::int32_t end)
{
    // Lines up to 4096 pixels keep their sums on the stack; wider ones allocate. One block holds
    // the column sums and, width + 1 entries later, the prefix sums, which need one entry more
    // than there are columns.
    constexpr std::int32_t kStackWidth = 4096;
    std::uint32_t stackSums[2 * (kStackWidth + 1)];
    std::vector<std::uint32_t> heapSums;
    std::uint32_t* col = stackSums;
    if (width > kStackWidth) {
        heapSums.resize(2 * (static_cast<std::size_t>(width) + 1));
        col = heapSums.data();
    }
    std::uint32_t* const prefix = col + width + 1; // prefix[x] = col[0] + ... + col[x - 1]
    const auto row = [&](std::int32_t y) {
        return src + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    };

    // Each band builds the column sums for its own first line, clipped to the plane, so it depends
    // on no other band.
    const std::int32_t top = std::max(0, first - r);
    const std::int32_t bottom = std::min(height - 1, first + r);
    std::memset(col, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(width));
    for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* p = row(y);
        for (std::int32_t x = 0; x < width; ++x)
            col[x] += p[x];
    }
    WindowQuotient edgeQuotient;
    for (std::int32_t y = first; y < end; ++y) {
        if (y > first) {
            // Moving down one line adds line y + r and removes line y - r - 1. Near the top
            // nothing leaves yet and near the bottom nothing enters, so either step may be absent.
            const bool enters = y + r < height, leaves = y - r - 1 >= 0;
            const std::uint8_t* in = enters ? row(y + r) : nullptr;
            const std::uint8_t* out = leaves ? row(y - r - 1) : nullptr;
            if (enters && leaves)
                for (std::int32_t x = 0; x < width; ++x)
                    col[x] = col[x] + in[x] - out[x];
            else if (enters)
                for (std::int32_t x = 0; x < width; ++x)
                    col[x] += in[x];
            else if (leaves)
                for (std::int32_t x = 0; x < width; ++x)
                    col[x] -= out[x];
        }
        const std::uint32_t rows = static_cast<std::uint32_t>(std::min(height - 1, y + r) - std::max(0, y - r) + 1);
        std::uint32_t running = 0;
        prefix[0] = 0;
        for (std::int32_t x = 0; x < width; ++x) {
            running += col[x];
            prefix[x + 1] = running;
        }
        std::uint8_t* out = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // Near the left and right ends the window is cut off and the sum is divided by the pixels
        // it still contains, so borders are averages of real pixels without darkening.
        const auto edge = [&](std::int32_t x) {
            const std::int32_t left = std::max(0, x - r), right = std::min(width - 1, x + r);
            const std::uint32_t count = rows * static_cast<std::uint32_t>(right - left + 1);
            out[x] = static_cast<std::uint8_t>(edgeQuotient(prefix[right + 1] - prefix[left], count));
        };
        // Columns r .. width - 1 - r see the whole window width.
        const std::int32_t interiorEnd = width - r;
        std::int32_t x = 0;
        // If the window is at least as wide as the plane, the interior is empty and the two edge
        // loops between them cover the line.
        for (; x < std::min(r, width); ++x)
            edge(x);
#if defined(__SSE2__)
        // n div c by a single-precision estimate (within 10^-4 of the
        // quotient, which is below 256) and one correction either way; the
        // product q x c is formed as q x (c & 32767) + (q x (c >> 15)) << 15
        // in 16-bit multiply-adds (q <= 256, c >> 15 <= 7).
        const std::uint32_t c = rows * static_cast<std::uint32_t>(2 * r + 1);
        const __m128 reciprocal = _mm_set1_ps(1.0f / static_cast<float>(c));
        const __m128i lowPart = _mm_set1_epi32(static_cast<int>(c & 32767u));
        const __m128i highPart = _mm_set1_epi32(static_cast<int>(c >> 15));
        const __m128i divisor = _mm_set1_epi32(static_cast<int>(c));
        for (; x + 4 <= interiorEnd; x += 4) {
            // Subtracting two prefixes r + 1 ahead and r behind gives the sums of four
            // neighbouring windows at once.
            const __m128i n = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix + x + r + 1)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix + x - r)));
            __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(n), reciprocal));
            const __m128i product =
                _mm_add_epi32(_mm_madd_epi16(q, lowPart), _mm_slli_epi32(_mm_madd_epi16(q, highPart), 15));
            const __m128i rest = _mm_sub_epi32(n, product);
            // A comparison that holds gives -1, so subtracting it raises q by one where the
            // remainder is still a full divisor, and the next line lowers q by one where the
            // remainder is negative. Together they give the exact integer quotient, as the scalar
            // loop does.
            q = _mm_sub_epi32(q, _mm_cmpgt_epi32(rest, _mm_sub_epi32(divisor, _mm_set1_epi32(1))));
            q = _mm_add_epi32(q, _mm_cmpgt_epi32(_mm_setzero_si128(), rest));
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
            const std::int32_t four = _mm_cvtsi128_si32(bytes);
            std::memcpy(out + x, &four, 4);
        }
#endif
        WindowQuotient interiorQuotient;
        // Finishes the interior columns left over from the groups of four, or does all of them
        // without SSE2.
        for (; x < interiorEnd; ++x) {
            const std::uint32_t count = rows * static_cast<std::uint32_t>(2 * r + 1);
            out[x] = static_cast<std::uint8_t>(interiorQuotient(prefix[x + r + 1] - prefix[x - r], count));
        }
        for (x = std::max(x, 0); x < width; ++x)
            edge(x);
    }
}

// The box blur's lines by 64-bit running sums, for any radius.
void boxBlurRowsScalar(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                       std::int32_t r, std::int32_t first, std::int32_t end)
{
    WindowQuotient quotient;
    // The callback gets the window's sum and its pixel count for each position; the single
    // template channel is the plane's byte.
    RunningBoxSums<1>(src, width, height, width, 1, r, first, end,
                      [&](std::int32_t x, std::int32_t y, const std::uint64_t* sums, std::uint32_t count) {
                          dst[static_cast<std::size_t>(y) * width + x] =
                              static_cast<std::uint8_t>(quotient(sums[0], count));
                      });
}

#if defined(__SSE2__)
// The column and prefix sums where their 32 bits hold the window, else the
// running sums.
void boxBlurRowsLimited(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                        std::int32_t r, std::int32_t first, std::int32_t end)
{
    (r <= kFastBlurRadius ? boxBlurRowsFast : boxBlurRowsScalar)(src, dst, width, height, r, first, end);
}
#endif

} // namespace

void BoxBlurPlaneRows(const CImageByte& source, CImageByte& destination, std::int32_t radius, std::int32_t firstRow,
                      std::int32_t endRow)
{
    // The destination must not share memory with the source: a line already passed is still read
    // again when it leaves the window, so it has to hold its original bytes.
    if (!contiguous(source) || !contiguous(destination) || !source.IsSameSize(destination))
        return;
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    // The requested range is clipped to the plane, and an empty range ends the call without
    // writing.
    const std::int32_t first = std::max(firstRow, 0);
    const std::int32_t end = std::min(endRow, height);
    if (first >= end)
        return;
    std::uint8_t* const dst = destination.GetData();
    // With no radius the result is the source itself, so the lines are copied and the destination
    // is still filled.
    if (radius < 1) {
        std::memcpy(dst + static_cast<std::size_t>(first) * width,
                    source.GetData() + static_cast<std::size_t>(first) * width,
                    static_cast<std::size_t>(end - first) * width);
        return;
    }
    const std::int32_t r = ClampedBoxRadius(radius, width, height);
    planeRunFormsFor(source.GetLevel()).blurRows(source.GetData(), dst, width, height, r, first, end);
}

void BoxBlurPlane(const CImageByte& source, CImageByte& destination, std::int32_t radius, const dspfx::RowBands& bands)
{
    if (!contiguous(source) || !contiguous(destination) || !source.IsSameSize(destination))
        return;
    // The bands share the source read-only and write separate destination lines.
    runBands(bands, source.GetHeight(),
             [&](int first, int end) { BoxBlurPlaneRows(source, destination, radius, first, end); });
}

void DodgePlane(CImageByte& base, const CImageByte& blend, const dspfx::RowBands& bands)
{
    if (!contiguous(base) || !hasData(blend) || !base.IsSameSize(blend))
        return;
    std::uint8_t* const a = base.GetData();
    const auto dodge = planeRunFormsFor(base.GetLevel()).dodge;
    runBands(bands, base.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y) {
            // Both planes are read as contiguous lines of the base's width.
            std::uint8_t* row = a + static_cast<std::size_t>(y) * static_cast<std::size_t>(base.GetWidth());
            const std::uint8_t* over =
                blend.GetData() + static_cast<std::size_t>(y) * static_cast<std::size_t>(base.GetWidth());
            const auto n = static_cast<std::size_t>(base.GetWidth());
            dodge(row, over, n);
        }
    });
}

void OffsetPlane(CImageByte& plane, std::int32_t offset, const dspfx::RowBands& bands)
{
    // An offset of 0 changes nothing, so the plane is not walked at all.
    if (!contiguous(plane) || offset == 0)
        return;
    std::uint8_t* const p = plane.GetData();
    const auto run = planeRunFormsFor(plane.GetLevel()).offset;
    runPlaneBands(plane, bands, [&](std::size_t start, std::size_t n) { run(p + start, n, offset); });
}

void ShadowBlendPlane(CImageByte& plane, const CImageByte& reference, std::int32_t threshold,
                      const dspfx::RowBands& bands)
{
    // A threshold of zero or less is refused here because the shadow rule divides by it.
    if (!contiguous(plane) || !hasData(reference) || !plane.IsSameSize(reference) || threshold <= 0)
        return;
    const std::int64_t t = threshold;
    const auto shadow = planeRunFormsFor(plane.GetLevel()).shadow;
    runBands(bands, plane.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y) {
            // Line pointers are used for both planes, so the reference may have a different pitch
            // from the plane.
            std::uint8_t* v = plane.GetPixelPtr(0, y);
            const std::uint8_t* m = reference.GetPixelPtr(0, y);
            const auto n = static_cast<std::size_t>(plane.GetWidth());
            shadow(v, m, n, t);
        }
    });
}

namespace {

bool edgeMaskFits(const CImageByte& source, const CImageByte& destination, std::int32_t threshold)
{
    // The source must be contiguous because its neighbouring lines are found by adding the width.
    // The destination is addressed line by line and may have padding.
    return threshold >= 1 && contiguous(source) && hasData(destination) && source.IsSameSize(destination);
}

void edgeMaskRows(const CImageByte& source, CImageByte& destination, std::int32_t threshold, std::uint8_t mark,
                  std::int32_t first, std::int32_t end)
{
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    // The squared gradient is compared with 100 times the threshold. A vertical step of 10 levels
    // gives gx 30 and 900, so it is marked at threshold 8 (limit 800) but not at 9, as the
    // comparison is strict.
    const std::int64_t limit = static_cast<std::int64_t>(threshold) * 100;
    const std::uint8_t* p = source.GetData();
    const auto marks = planeRunFormsFor(source.GetLevel()).edgeMarks;
    for (std::int32_t y = std::max(first, 0); y < std::min(end, height); ++y) {
        std::uint8_t* e = destination.GetPixelPtr(0, y);
        // The line is cleared before the border test, so the first and last lines and columns,
        // which lack a full neighbourhood, end as 0.
        std::memset(e, 0, static_cast<std::size_t>(width));
        if (y < 1 || y >= height - 1 || width < 3)
            continue;
        const std::uint8_t* up = p + static_cast<std::size_t>(y - 1) * width;
        const std::uint8_t* mid = up + width;
        const std::uint8_t* down = mid + width;
        // Columns 1 to width - 2 are passed, the ones with neighbours on both sides.
        marks(up, mid, down, e, 1, width - 1, limit, mark);
    }
}

} // namespace

void EdgeMaskPlane(const CImageByte& source, CImageByte& destination, std::int32_t threshold, std::uint8_t mark,
                   const dspfx::RowBands& bands)
{
    if (!edgeMaskFits(source, destination, threshold))
        return;
    runBands(bands, source.GetHeight(),
             [&](int first, int end) { edgeMaskRows(source, destination, threshold, mark, first, end); });
}

void EdgeMaskPlaneRows(const CImageByte& source, CImageByte& destination, std::int32_t threshold, std::uint8_t mark,
                       std::int32_t firstRow, std::int32_t endRow)
{
    // The row range is clipped in edgeMaskRows, so a caller may pass one that reaches past the
    // plane; lines outside the range keep their contents.
    if (edgeMaskFits(source, destination, threshold))
        edgeMaskRows(source, destination, threshold, mark, firstRow, endRow);
}

void SubtractPlane(CImageByte& a, const CImageByte& b, const dspfx::RowBands& bands)
{
    // Unlike b, which only needs data and the same size, a must also be contiguous, or the call
    // does nothing.
    if (!contiguous(a) || !hasData(b) || !a.IsSameSize(b))
        return;
    const auto subtract = planeRunFormsFor(a.GetLevel()).subtract;
    runBands(bands, a.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            subtract(a.GetPixelPtr(0, y), b.GetPixelPtr(0, y), static_cast<std::size_t>(a.GetWidth()));
    });
}

void ContrastPlane(CImageByte& plane, float factor, const dspfx::RowBands& bands)
{
    // The negated range test also refuses a factor that is not a number. The upper bound 2 keeps k
    // at 8192 or less, as the 16-bit lanes require.
    if (!contiguous(plane) || !(factor >= 0.0f && factor <= 2.0f))
        return;
    // Fixed point with 12 fraction bits, truncated: a factor of 1 gives 4096 and leaves the bytes
    // unchanged, and 0 turns them all into 128.
    const std::int32_t k = static_cast<std::int32_t>(factor * 4096.0f);
    std::uint8_t* const p = plane.GetData();
    const auto contrast = planeRunFormsFor(plane.GetLevel()).contrast;
    runPlaneBands(plane, bands, [&](std::size_t start, std::size_t n) { contrast(p + start, n, k); });
}

namespace {

// Sixteen pixels per step, both entries added with saturation; the
// down-right entries run backwards, so their sixteen bytes are reversed.
// Answers how many pixels were done.
// The scalar hatch row.
void hatchRowScalar(std::uint8_t* row, const std::uint8_t* left, const std::uint8_t* right, std::int32_t w)
{
    // left is read forwards and right backwards from its starting pointer, since the down-right
    // diagonal's number falls as x grows. Saturating after both additions gives the same byte as
    // one saturated sum, because the entries are not negative.
    for (std::int32_t x = 0; x < w; ++x) {
        const std::int32_t once = std::min<std::int32_t>(255, row[x] + left[x]);
        row[x] = static_cast<std::uint8_t>(std::min<std::int32_t>(255, once + right[-x]));
    }
}

#if defined(__SSE2__)
// Sixteen bytes per step, right read backwards by a byte reversal.
void hatchRowVector(std::uint8_t* row, const std::uint8_t* left, const std::uint8_t* right, std::int32_t w)
{
    std::int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        // Loads the entries for pixels x to x + 15, which lie in reverse order and end at right -
        // x.
        __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right - x - 15));
        // The reversal takes three steps: the four 32-bit lanes change places, then the 16-bit
        // halves within them, then the two bytes of each half.
        back = _mm_shuffle_epi32(back, _MM_SHUFFLE(0, 1, 2, 3));
        back = _mm_shufflehi_epi16(_mm_shufflelo_epi16(back, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        back = _mm_or_si128(_mm_srli_epi16(back, 8), _mm_slli_epi16(back, 8));
        __m128i* q = reinterpret_cast<__m128i*>(row + x);
        const __m128i once =
            _mm_adds_epu8(_mm_loadu_si128(q), _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + x)));
        _mm_storeu_si128(q, _mm_adds_epu8(once, back));
    }
    hatchRowScalar(row + x, left + x, right - x, w - x);
}
#endif

// The diagonals by pixel: (x, y) lies on down-left diagonal x + y and on
// down-right diagonal (w + h - 1) + (w - 1 - x + y), and the down-left
// diagonals are all added before the down-right ones, so adding both entries
// pixel by pixel, row by row, gives the bytes of the diagonal walk.
void hatchRows(CImageByte& plane, const std::uint8_t* table, std::int32_t first, std::int32_t end)
{
    const std::int32_t w = plane.GetWidth();
    const std::int32_t h = plane.GetHeight();
    // The table holds w + h - 1 down-left entries followed by as many down-right ones. With w 4
    // and h 3, pixel (1, 2) uses entries 3 and 6 + 4 = 10; here downRight is table + 9, and adding
    // y and subtracting x gives 10 as well.
    const std::uint8_t* downRight = table + (static_cast<std::ptrdiff_t>(w) + h - 1) + (w - 1);
    const auto hatch = planeRunFormsFor(plane.GetLevel()).hatch;
    for (std::int32_t y = std::max(first, 0); y < std::min(end, h); ++y)
        hatch(plane.GetPixelPtr(0, y), table + y, downRight + y, w);
}

} // namespace

void HatchPlane(CImageByte& plane, const std::uint8_t* table, const dspfx::RowBands& bands)
{
    // The table's length cannot be checked here: the caller must provide 2 x (w + h - 1) entries.
    if (!contiguous(plane) || !table)
        return;
    runBands(bands, plane.GetHeight(), [&](int first, int end) { hatchRows(plane, table, first, end); });
}

void HatchPlaneRows(CImageByte& plane, const std::uint8_t* table, std::int32_t firstRow, std::int32_t endRow)
{
    // The same pixels come out whether a plane is hatched whole or in separate ranges, provided no
    // line is covered twice, since the entries are added to what is there.
    if (contiguous(plane) && table)
        hatchRows(plane, table, firstRow, endRow);
}

void DrawHatchStrokes(int (*draw)(), std::uint8_t* table, std::size_t count)
{
    // Values start at 10, and an odd draw takes a second draw for a new value in 10..41, while an
    // even one repeats the previous value. Draws of 3 and 37 give (37 & 31) + 10 = 15. The number
    // of draws depends on the results, so entries must be produced strictly in order.
    std::int32_t current = 10;
    for (std::size_t k = 0; k < count; ++k) {
        if (draw() & 1)
            current = (draw() & 31) + 10;
        table[k] = static_cast<std::uint8_t>(current);
    }
}

void HatchPlaneRandom(CImageByte& plane, int (*draw)(), const dspfx::RowBands& bands)
{
    // Checked before drawing, so a refused plane does not use up values of the generator.
    if (!contiguous(plane) || !draw)
        return;
    // The values of the diagonals in their order, drawn on the calling
    // thread, then added like a fixed table.
    std::vector<std::uint8_t> table(HatchStrokeCount(plane.GetWidth(), plane.GetHeight()));
    DrawHatchStrokes(draw, table.data(), table.size());
    HatchPlane(plane, table.data(), bands);
}

// ---- colour operations ----------------------------------------------------------

void ShadowBlend(CImageARGB& image, const CImageByte& reference, std::int32_t threshold, const dspfx::RowBands& bands)
{
    // A threshold of zero or less would be a zero or negative divisor in the shadow rule, so
    // nothing is done.
    if (!hasData(image) || !hasData(reference) || !image.IsSameSize(reference) || threshold <= 0)
        return;
    // Widened to 64 bits, as the row routines compute v + t - m with it.
    const std::int64_t t = threshold;
    const auto shadow = planeRunFormsFor(image.GetLevel()).shadowPixels;
    runBands(bands, image.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            shadow(image.GetPixelPtr(0, y), reference.GetPixelPtr(0, y), image.GetWidth(), t);
    });
}

void Greyscale(CImageARGB& image, const dspfx::RowBands& bands)
{
    if (!hasData(image))
        return;
    const auto greyscale = planeRunFormsFor(image.GetLevel()).greyscale;
    runBands(bands, image.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            greyscale(image.GetPixelPtr(0, y), image.GetWidth());
    });
}

// ---- masked composite -------------------------------------------------------------

void CompositeMasked(CImageARGB& destination, const CImageARGB& source, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, std::int32_t shape, float depth, const dspfx::RowBands& bands)
{
    // The source must be exactly as large as the target rectangle; it is neither scaled nor
    // cropped.
    if (!hasData(destination) || !hasData(source) || source.GetWidth() != w || source.GetHeight() != h)
        return;
    if (shape != kMaskBox && shape != kMaskEllipse)
        return;
    // Only a rectangle wholly inside the destination is written.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || static_cast<std::int64_t>(x) + w > destination.GetWidth() ||
        static_cast<std::int64_t>(y) + h > destination.GetHeight())
        return;

    if (shape == kMaskBox) {
        // The soft edge is the depth's share of half the shorter side. For 100 x 60 and depth 0.5
        // it is 15 pixels wide, and a pixel 3 from the edge gets the weight 3 / 15 x 256 = 51. The
        // outermost pixels get weight 0 and keep the destination's colour.
        const float band = static_cast<float>(static_cast<std::int32_t>(std::min(w, h) * 0.5)) * depth;
        // The columns 0 .. soft - 1 and their mirror images blend on every
        // line whose own distance from the edge the band does not exceed;
        // the columns between them are copied.
        std::int32_t soft = 0;
        // Counts the columns from the left that lie inside the band, stopping at w so that a large
        // depth cannot run on.
        while (soft < w && band > static_cast<float>(soft))
            ++soft;
        runBands(bands, h, [&](int first, int end) {
            for (std::int32_t j = first; j < end; ++j) {
                std::uint8_t* d = destination.GetPixelPtr(x, y + j);
                const std::uint8_t* s = source.GetPixelPtr(0, j);
                const std::int32_t lineEdge = std::min(j, h - 1 - j);
                auto pixel = [&](std::int32_t i) {
                    // The distance to the nearest of the four sides, so the corners follow
                    // whichever side is closer.
                    const std::int32_t e = std::min(std::min(i, w - 1 - i), lineEdge);
                    if (band > static_cast<float>(e))
                        blendPixel(d + 4 * i, s + 4 * i, weightOf(static_cast<float>(e) / band * 256.0f));
                    else
                        copyPixel(d + 4 * i, s + 4 * i);
                };
                // A line within the band, or one whose soft columns meet in the middle, is done
                // pixel by pixel. The second condition also keeps the length w - 2 x soft of the
                // copy below positive.
                if (band > static_cast<float>(lineEdge) || 2 * static_cast<std::int64_t>(soft) >= w) {
                    for (std::int32_t i = 0; i < w; ++i)
                        pixel(i);
                    continue;
                }
                for (std::int32_t i = 0; i < soft; ++i)
                    pixel(i);
                std::memcpy(d + 4 * soft, s + 4 * soft, 4 * static_cast<std::size_t>(w - 2 * soft));
                for (std::int32_t i = w - soft; i < w; ++i)
                    pixel(i);
            }
        });
        return;
    }

    const float inner = 1.0f - depth;
    // This is the square of half the width, the divisor for squared distances. For a width of 1 it
    // is 0, and ellipseTerm then gives not a number for the single column, which fails both
    // comparisons below and leaves the pixel alone.
    const float radiusX = static_cast<float>((static_cast<std::int64_t>(w) * w) >> 2);
    const float radiusY = static_cast<float>((static_cast<std::int64_t>(h) * h) >> 2);
    runBands(bands, h, [&](int first, int end) {
        for (std::int32_t j = first; j < end; ++j) {
            std::uint8_t* d = destination.GetPixelPtr(x, y + j);
            const std::uint8_t* s = source.GetPixelPtr(0, j);
            // Distances are counted from the pixel at half the height, so with an even height the
            // upper side reaches one pixel further than the lower.
            const std::int64_t dy = j - (h >> 1);
            const float termY = ellipseTerm(static_cast<float>(dy * dy), radiusY);
            for (std::int32_t i = 0; i < w; ++i, d += 4, s += 4) {
                const std::int64_t dx = i - (w >> 1);
                const float e = ellipseTerm(static_cast<float>(dx * dx), radiusX) + termY;
                // A value up to inner is copied, one between inner and 1 fades out, and one beyond
                // 1 is outside the ellipse and stays as it was. With depth 0.25 and e 0.875 the
                // weight is 0.125 / 0.25 x 256 = 128.
                if (inner < e && e <= 1.0f)
                    blendPixel(d, s, weightOf((1.0f - e) / depth * 256.0f));
                else if (e <= inner)
                    copyPixel(d, s);
            }
        }
    });
}

// ---- mask rectangles ------------------------------------------------------------------

std::int32_t TruncateScaled(float fraction, std::int32_t size)
{
    // Holding results to 2^29 either way leaves room to add or subtract two of them in 32 bits.
    // Ordinary values pass through: 0.25 of 641 is 160.25 and gives 160.
    constexpr std::int32_t kHold = 1 << 29;
    const std::int32_t value = TruncToInt32(fraction * static_cast<float>(size));
    return std::max(-kHold, std::min(kHold, value));
}

PixelRect FractionRect(float left, float top, float right, float bottom, std::int32_t width, std::int32_t height)
{
    // Horizontal fractions scale with the width and vertical ones with the height. The corners are
    // neither put in order nor clipped to the image.
    return PixelRect{TruncateScaled(left, width), TruncateScaled(top, height), TruncateScaled(right, width),
                     TruncateScaled(bottom, height)};
}

// ---- kept work buffers -----------------------------------------------------------------

namespace {
// Stored directly in front of the pixels, so a buffer's size can be found again from its pixel
// pointer alone.
struct WorkHeader {
    std::int32_t width;
    std::int32_t height;
    std::int32_t unused[2]; // keeps the pixels 16-byte aligned
};
} // namespace

// Returns a pointer 16 bytes into the allocation, so it must be released with FreeWorkBuffer and
// not with delete[]. The pixels are not initialised. A 640 x 480 buffer takes 16 + 1228800 bytes.
std::uint8_t* NewWorkBuffer(std::int32_t width, std::int32_t height)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::uint8_t* const base = new std::uint8_t[sizeof(WorkHeader) + pixels * 4];
    const WorkHeader header{width, height, {0, 0}};
    std::memcpy(base, &header, sizeof header);
    return base + sizeof(WorkHeader);
}

void FreeWorkBuffer(std::uint8_t*& buffer)
{
    // Steps back to the start of the allocation. The caller's pointer is then cleared, so a second
    // call with the same variable does nothing.
    if (buffer)
        delete[](buffer - sizeof(WorkHeader));
    buffer = nullptr;
}

bool WorkBufferFits(const std::uint8_t* buffer, std::int32_t width, std::int32_t height)
{
    // A null pointer has no header to read, so it counts as not fitting. Otherwise the pointer
    // must have come from NewWorkBuffer.
    if (!buffer)
        return false;
    WorkHeader header;
    std::memcpy(&header, buffer - sizeof(WorkHeader), sizeof header);
    // Both sides must match exactly: a 640 x 240 buffer does not fit a request for 320 x 480
    // although it holds as many pixels.
    return header.width == width && header.height == height;
}

void plane_rows::InitPlaneRunForms(PlaneRunForms& forms, const CpuForms& cpu)
{
    // The entries are assigned by position and have to follow the field order of PlaneRunForms.
    // Offset and contrast share one signature, as do subtract and dodge, so exchanging them would
    // still compile and run the wrong filter.
    forms = {invertRunScalar,    offsetRunScalar, subtractRunScalar,  contrastRunScalar,
             dodgeRunScalar,     shadowRunScalar, shadowPixelsScalar, edgeMarksScalar,
             greyscaleRowScalar, hatchRowScalar,  boxBlurRowsScalar};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms = {invertRunVector,    offsetRunVector,  subtractRunVector,   contrastRunVector,
                 dodgeRunVector,     shadowRunLimited, shadowPixelsLimited, edgeMarksVector,
                 greyscaleRowVector, hatchRowVector,   boxBlurRowsLimited};
#else
    (void)cpu;
#endif
}

namespace {

const plane_rows::PlaneRunForms& planeRunFormsFor(std::int32_t level)
{
    // Built once on the first call, with initialisation guarded by the language when several
    // threads arrive together. It gives images below the vector level the scalar routines whatever
    // the CPU offers.
    static const plane_rows::PlaneRunForms scalar = [] {
        plane_rows::PlaneRunForms forms{};
        plane_rows::InitPlaneRunForms(forms, FormsAtLevel(CpuLevel::Scalar));
        return forms;
    }();
    return level >= kVectorLevel ? plane_rows::PlaneRunFormsInUse() : scalar;
}

} // namespace

} // namespace OrxImageUtility
