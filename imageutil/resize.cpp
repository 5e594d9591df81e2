/*
 * Bilinear resizing here runs from a pair of step tables, one per axis, through a row function
 * that turns two neighbouring source lines into one destination line. The tables store increments,
 * not positions, so a reader must add up the left steps from entry 0, or start from a pointer
 * already advanced past the earlier ones. Each band sums the row steps before its first line and
 * then goes on line by line, while the row function sums the column steps itself. The bands share
 * both tables and only read them, so both are built before the first band runs. The scalar and
 * SSE2 row functions must give the same bytes, because the choice between them depends on the CPU
 * and the image level.
 */
#include "imageutil/resize.h"

#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imageutil/cpu_forms.h"
#include "platform/platform.h"

namespace OrxImageUtility {

// ---- step tables -------------------------------------------------------------------

StepTable::~StepTable()
{
    if (m_block)
        platform::releaseVirtual(m_block, m_blockBytes);
}

void StepTable::Build(std::int32_t source, std::int32_t destination)
{
    // A source of one pixel has no left neighbour to fall back on: the last-pixel case below would
    // make left -1.
    if (source < 2 || destination < 2)
        return;
    if (m_entries && source == m_source && destination == m_destination)
        return;
    const std::size_t entries = static_cast<std::size_t>(destination) + 1;
    if (entries > m_capacity) {
        // 4 bytes per entry plus room to round the start up to 32 bytes.
        const std::size_t bytes = 4 * entries + 32;
        void* block = platform::allocateVirtual(bytes);
        if (!block)
            throw std::bad_alloc();
        // The old block goes only after the new one is obtained, so a failed allocation throws
        // with the former table and its sizes still intact.
        if (m_block)
            platform::releaseVirtual(m_block, m_blockBytes);
        m_block = block;
        m_blockBytes = bytes;
        void* start = block;
        std::size_t room = bytes;
        // The aligned start may lie past the start of the block, so m_block keeps the original
        // address for the release.
        m_entries = static_cast<std::uint32_t*>(std::align(32, 4 * entries, start, room));
        m_capacity = entries;
    }
    m_source = source;
    m_destination = destination;

    const std::uint64_t s = static_cast<std::uint64_t>(source);
    const std::uint64_t d = static_cast<std::uint64_t>(destination);
    const std::int64_t last = source - 1;
    std::int64_t previousLeft = 0;
    std::int64_t previousNearest = 0;
    auto capped = [](std::int64_t step) { return static_cast<std::uint32_t>(step < 255 ? step : 255); };
    for (std::uint64_t i = 0; i < d; ++i) {
        // pos = (i * s * 256) div d, exactly: i * s fits 64 bits for any
        // 32-bit sizes, and the remainder times 256 does too.
        const std::uint64_t whole = i * s;
        // Splitting the division avoids forming i * s * 256, which could exceed 64 bits. With s =
        // 3, d = 2, i = 1: whole = 3, pos = 1 * 256 + 256 / 2 = 384, so left = 1, the fraction is
        // 192 & 127 = 64 and nearest = 2.
        const std::uint64_t pos = (whole / d) * 256 + ((whole % d) * 256) / d;
        std::int64_t left = static_cast<std::int64_t>(pos >> 8);
        std::int64_t nearest;
        std::uint32_t fraction;
        if (left != last) {
            // pos has 8 fraction bits and the lowest is dropped to get units of 1/128. From 64,
            // half a pixel, the nearest index moves right, which stays in range because left is
            // below last here.
            fraction = static_cast<std::uint32_t>((pos >> 1) & 127);
            nearest = fraction >= 64 ? left + 1 : left;
        } else {
            // On the last source pixel: interpolate 127/128 of the way from
            // its left neighbour, so the pixel right of it is never read.
            fraction = 127;
            nearest = left;
            // The stored left is thus at most last - 1 for every entry and never moves backwards,
            // so the unsigned steps cannot come from a negative difference.
            left = last - 1;
        }
        m_entries[i] = (capped(left - previousLeft) << 16) | (capped(nearest - previousNearest) << 8) | fraction;
        previousLeft = left;
        previousNearest = nearest;
    }
    m_entries[d] = (capped(last - previousLeft) << 16) | (capped(last - previousNearest) << 8) | 127;
}

// ---- bilinear resize -----------------------------------------------------------------

namespace {

// One byte of the bilinear rule in 16-bit signed arithmetic with arithmetic
// shifts. Every intermediate fits 16 bits (|difference| <= 255, fraction <=
// 127), so the int arithmetic below gives the 16-bit results.
inline std::int32_t lerp7(std::int32_t a, std::int32_t b, std::int32_t fraction)
{
    // The shift rounds towards minus infinity, so the order of a and b matters: from 10 to 9 at
    // fraction 64 gives 10 + (-64 >> 7) = 9, and from 9 to 10 gives 9 + (64 >> 7) = 9.
    return a + (((b - a) * fraction) >> 7);
}

// Matches the unsigned saturation of the pack that ends the vector form.
inline std::uint8_t clampByte(std::int32_t value)
{
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Interpolates across each line first and then between the lines. Both passes round down, so
// swapping them could change bytes. Reads 8 bytes from each line it uses: the pixel and its right
// neighbour.
inline void resizePixel(const std::uint8_t* top, const std::uint8_t* below, std::int32_t fx, std::int32_t fy,
                        std::uint8_t* out)
{
    for (int k = 0; k < 4; ++k) {
        const std::int32_t upper = lerp7(top[k], top[k + 4], fx);
        // With fy 0 the vertical step would return upper unchanged, so leaving it out alters no
        // byte.
        if (fy == 0) {
            out[k] = clampByte(upper); // the row below is not read
            continue;
        }
        const std::int32_t lower = lerp7(below[k], below[k + 4], fx);
        out[k] = clampByte(lerp7(upper, lower, fy));
    }
}

using ResizeRowFn = void (*)(const std::uint8_t* top, const std::uint8_t* below, std::uint8_t* out,
                             const std::uint32_t* columns, std::int32_t width, std::int32_t fy);

void resizeRowScalar(const std::uint8_t* top, const std::uint8_t* below, std::uint8_t* out,
                     const std::uint32_t* columns, std::int32_t width, std::int32_t fy)
{
    std::size_t left = 0;
    for (std::int32_t i = 0; i < width; ++i) {
        // The step is added before the pixel is read, since an entry holds the move from the
        // previous column to its own.
        left += StepTable::LeftStep(columns[i]);
        const std::int32_t fx = static_cast<std::int32_t>(StepTable::Fraction(columns[i]));
        resizePixel(top + 4 * left, below + 4 * left, fx, fy, out + 4 * i);
    }
}

#if defined(__SSE2__)

// Two destination pixels per step on 16-bit lanes: lanes 0..3 the first
// pixel's bytes, lanes 4..7 the second's.
inline __m128i loadNeighbours(const std::uint8_t* first, const std::uint8_t* second, __m128i* right)
{
    const __m128i zero = _mm_setzero_si128();
    // Each load holds a pixel and its right neighbour.
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second));
    // Grouping both left pixels and both right pixels lets one interpolation serve two destination
    // pixels. Interleaving with zero then widens the bytes to 16-bit lanes.
    const __m128i mixed = _mm_unpacklo_epi32(a, b); // left0 left1 right0 right1
    *right = _mm_unpackhi_epi8(mixed, zero);
    return _mm_unpacklo_epi8(mixed, zero);
}

inline __m128i lerp7(__m128i a, __m128i b, __m128i fraction)
{
    // The low half of the product is enough: its largest size is 255 * 127 = 32385, which fits a
    // signed 16-bit lane, and the arithmetic shift rounds as the scalar form does.
    return _mm_add_epi16(a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), fraction), 7));
}

void resizeRowVector(const std::uint8_t* top, const std::uint8_t* below, std::uint8_t* out,
                     const std::uint32_t* columns, std::int32_t width, std::int32_t fy)
{
    const __m128i fyLanes = _mm_set1_epi16(static_cast<short>(fy));
    std::size_t left = 0;
    std::int32_t i = 0;
    for (; i + 2 <= width; i += 2) {
        const std::size_t left0 = left + StepTable::LeftStep(columns[i]);
        const std::size_t left1 = left0 + StepTable::LeftStep(columns[i + 1]);
        // left carries the second pixel's column into the next pair, and into the odd pixel after
        // the loop.
        left = left1;
        const short fx0 = static_cast<short>(StepTable::Fraction(columns[i]));
        const short fx1 = static_cast<short>(StepTable::Fraction(columns[i + 1]));
        const __m128i fx = _mm_setr_epi16(fx0, fx0, fx0, fx0, fx1, fx1, fx1, fx1);
        __m128i topRight;
        const __m128i topLeft = loadNeighbours(top + 4 * left0, top + 4 * left1, &topRight);
        __m128i result = lerp7(topLeft, topRight, fx);
        if (fy != 0) {
            __m128i belowRight;
            const __m128i belowLeft = loadNeighbours(below + 4 * left0, below + 4 * left1, &belowRight);
            result = lerp7(result, lerp7(belowLeft, belowRight, fx), fyLanes);
        }
        // Only the low 8 bytes are stored, exactly two pixels, so nothing is written past the
        // line's width.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(result, result));
    }
    // An odd width leaves one pixel, which goes through the scalar rule with the running left
    // column.
    if (i < width) {
        left += StepTable::LeftStep(columns[i]);
        const std::int32_t fx = static_cast<std::int32_t>(StepTable::Fraction(columns[i]));
        resizePixel(top + 4 * left, below + 4 * left, fx, fy, out + 4 * i);
    }
}

#endif

} // namespace

void InitResizeRowForms(ResizeRowForms& forms, const CpuForms& cpu)
{
    // The scalar form is set first so that the entry is filled whatever the CPU or build offers.
    forms.row = resizeRowScalar;
#if defined(__SSE2__)
    if (cpu.sse2)
        forms.row = resizeRowVector;
#else
    (void)cpu;
#endif
}

namespace {

ResizeRowFn resizeRowForm(std::int32_t level)
{
    // A lower level takes the scalar form even where the table holds the vector one.
    return level >= kVectorLevel ? ResizeRowFormsInUse().row : resizeRowScalar;
}

void resizeBilinear(const CImage32& source, CImage32& destination, std::int32_t method, const dspfx::RowBands& bands)
{
    if (method != 0 || !source.GetData() || !destination.GetData())
        return;
    const std::int32_t sw = source.GetWidth();
    const std::int32_t sh = source.GetHeight();
    const std::int32_t dw = destination.GetWidth();
    const std::int32_t dh = destination.GetHeight();
    // Build would leave a table without entries for such sizes, and the row function would then
    // read through a null pointer.
    if (sw < 2 || sh < 2 || dw < 2 || dh < 2)
        return;

    StepTable columns;
    StepTable rows;
    columns.Build(sw, dw);
    rows.Build(sh, dh);

    const ResizeRowFn row = resizeRowForm(source.GetLevel());
    const std::uint32_t* rowSteps = rows.Entries();
    bands.run(dh, [&](int first, int end) {
        // The top row of the band's first line: the increments before it.
        std::int32_t top = 0;
        for (std::int32_t j = 0; j < first; ++j)
            top += static_cast<std::int32_t>(StepTable::LeftStep(rowSteps[j]));
        for (std::int32_t j = first; j < end; ++j) {
            top += static_cast<std::int32_t>(StepTable::LeftStep(rowSteps[j]));
            const std::int32_t fy = static_cast<std::int32_t>(StepTable::Fraction(rowSteps[j]));
            // The top row is at most the last but one, so the row below exists.
            row(source.GetPixelPtr(0, top), source.GetPixelPtr(0, top + 1), destination.GetPixelPtr(0, j),
                columns.Entries(), dw, fy);
        }
    });
}

} // namespace

void Resize(const CImageARGB& source, CImageARGB& destination, std::int32_t method, const dspfx::RowBands& bands)
{
    resizeBilinear(source, destination, method, bands);
}

void Resize(const CImageAYUV& source, CImageAYUV& destination, std::int32_t method, const dspfx::RowBands& bands)
{
    resizeBilinear(source, destination, method, bands);
}

void ResizeLine(const std::uint8_t* top, const std::uint8_t* below, std::uint8_t* out, const std::uint32_t* columns,
                std::int32_t count, std::int32_t fy, std::int32_t level)
{
    // The row form counts columns from 0 at the given pointers and applies the step of columns[0]
    // at once. In the table for 3 to 2 pixels, starting at entry 1 needs pointers at column 0, and
    // its step of 1 leads to column 1.
    resizeRowForm(level)(top, below, out, columns, count, fy);
}

} // namespace OrxImageUtility
