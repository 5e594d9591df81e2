#include "imageutil/halftone.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imageutil/cpu_forms.h"
#include "imageutil/truncate.h"
#include "platform/platform.h"

namespace OrxImageUtility {

namespace {

constexpr float kMaxCellSize = 1048576.0f; // 2^20: every grid number stays well inside 32 bits

inline std::uint32_t loadPixel(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint32_t byteOf(std::uint32_t pixel, int k) { return (pixel >> (8 * k)) & 0xFF; }

// (p + q + 1) >> 1 on each of the four bytes.
inline std::uint32_t roundedUpAverage(std::uint32_t p, std::uint32_t q)
{
#if defined(__SSE2__)
    const __m128i a = _mm_cvtsi32_si128(static_cast<int>(p));
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(q));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_avg_epu8(a, b)));
#else
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out |= ((byteOf(p, k) + byteOf(q, k) + 1) >> 1) << (8 * k);
    return out;
#endif
}

// The disc of radius r on the canvas, centred on line and column r, by the
// midpoint rule; every fill is centred on column r, so each canvas line
// holds one run of fg, kept as its half-width (lines 0 to 2r; line and
// column 2r + 1 stay bg). The table is written into `half`, which has room
// for 2r + 1 entries.
void discHalfWidths(std::int32_t r, std::int32_t* half)
{
    std::fill_n(half, static_cast<std::size_t>(2) * static_cast<std::size_t>(r) + 1, -1);
    auto widen = [&](std::int64_t line, std::int64_t w) {
        std::int32_t& h = half[static_cast<std::size_t>(line)];
        h = std::max(h, static_cast<std::int32_t>(w));
    };
    const std::int64_t c0 = r;
    std::int64_t u = r;
    std::int64_t e = 0;
    std::int64_t t = 1 - 2 * static_cast<std::int64_t>(r);
    std::int64_t k = 0;
    do {
        ++k;
        widen(c0 + k - 1, u);
        widen(c0 - k + 1, u);
        widen(c0 + u, k - 1);
        widen(c0 - u, k - 1);
        e += 2 * k - 1;
        if (t + 2 * e > 0) {
            --u;
            e += t;
            t += 2;
        }
    } while (!(u < k));
}

// The entries of the line table of the widest dot the screen can draw: the
// radius falls as the cell's lightness rises, so a = 0 gives the largest.
std::size_t largestDiscTable(const HalftoneScreen& screen)
{
    const std::int32_t widest = std::max(1, HalftoneRadius(screen, 0));
    return static_cast<std::size_t>(2) * static_cast<std::size_t>(widest) + 1;
}

// What a patch pixel p does to an image pixel d: p replaces d exactly when
// (L(p) < L(d)) equals swap.
inline std::uint32_t composite(std::uint32_t d, std::uint32_t p, std::uint8_t lightness, bool swap, bool ayuv)
{
    return (lightness < HalftoneLightness(d, ayuv)) == swap ? p : d;
}

// One patch pixel p composited over `count` consecutive image pixels.
void compositeRunScalar(std::uint8_t* row, std::int64_t count, std::uint32_t p, std::uint8_t lightness, bool swap,
                        bool ayuv)
{
    for (std::int64_t i = 0; i < count; ++i, row += 4)
        if ((lightness < HalftoneLightness(loadPixel(row), ayuv)) == swap)
            std::memcpy(row, &p, 4);
}

#if defined(__SSE2__)
// Four image pixels per step: their lightness in 32-bit lanes (byte 2, or
// max and min of bytes 0 to 2 halved), compared with p's, and p blended in
// where the rule says.
void compositeRunVector(std::uint8_t* row, std::int64_t count, std::uint32_t p, std::uint8_t lightness, bool swap,
                        bool ayuv)
{
    const __m128i colour = _mm_set1_epi32(static_cast<int>(p));
    const __m128i own = _mm_set1_epi32(lightness);
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i flip = swap ? _mm_setzero_si128() : _mm_set1_epi32(-1);
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4, row += 16) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        __m128i l;
        if (ayuv) {
            l = _mm_and_si128(_mm_srli_epi32(d, 16), low);
        } else {
            const __m128i g = _mm_srli_epi32(d, 8), r = _mm_srli_epi32(d, 16);
            const __m128i top = _mm_and_si128(_mm_max_epu8(_mm_max_epu8(d, g), r), low);
            const __m128i bottom = _mm_and_si128(_mm_min_epu8(_mm_min_epu8(d, g), r), low);
            l = _mm_srli_epi32(_mm_add_epi32(top, bottom), 1);
        }
        // Lanes where (L(p) < L(d)) equals swap take p.
        const __m128i take = _mm_xor_si128(_mm_cmpgt_epi32(l, own), flip);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                         _mm_or_si128(_mm_and_si128(take, colour), _mm_andnot_si128(take, d)));
    }
    compositeRunScalar(row, count - i, p, lightness, swap, ayuv);
}
#endif

using CompositeRunFn = void (*)(std::uint8_t*, std::int64_t, std::uint32_t, std::uint8_t, bool, bool);

// The run form of a dot: the table's with DrawDot's SIMD form (the
// averaged reduction); the forms give the same bytes.
CompositeRunFn compositeRunFor(bool averaged)
{
    return averaged ? halftone_rows::HalftoneRowFormsInUse().compositeRun : compositeRunScalar;
}

// The columns [left, right) of the image over all its lines, painted
// lazily while the dots allow it: every pixel not marked in `touched`
// stands for `value`, which is written into it when a dot has to change it
// or at the end; each line keeps the span of columns its marked pixels lie
// in. It starts as the background fill.
//
// A dot whose solid middle covers the whole region changes every unmarked
// pixel alike: it changes `value` and the marked pixels only. A dot whose
// solid middle and whose corners outside the disc leave `value` as it is
// changes unmarked pixels only along its disc's edge. A dot whose solid
// middle covers most of the region makes its new value the region's and
// marks the pixels outside it. Any other dot is painted pixel by pixel.
// Marked pixels that come to hold `value` are unmarked again. With dots
// about as large as the frame or larger (an Intensity far above its range)
// a dot then costs the pixels other dots left different, its edge and
// what lies outside it instead of the frame, and the bytes are those of
// painting every dot directly.
class LazyRegion {
public:
    // Inactive: every dot paints directly.
    LazyRegion() = default;
    // `touched` holds a zero byte per image pixel, `spans` room for two
    // numbers per image line, so nothing allocates while the region is painted.
    LazyRegion(CImageARGB& image, std::int32_t left, std::int32_t right, std::uint32_t value, std::uint8_t* touched,
               std::int32_t* spans)
        : m_image(&image),
          m_left(left),
          m_right(right),
          m_width(image.GetWidth()),
          m_value(value),
          m_touched(touched),
          m_spans(spans),
          m_active(left < right)
    {
        for (std::int32_t y = 0; m_active && y < image.GetHeight(); ++y)
            m_spans[2 * y] = m_spans[2 * y + 1] = left;
    }

    bool active() const { return m_active; }
    std::int32_t left() const { return m_left; }
    std::int32_t right() const { return m_right; }
    std::uint32_t value() const { return m_value; }

    // A patch pixel composited over every pixel of the region.
    void cover(std::uint32_t colour, std::uint8_t lightness, bool swap, bool ayuv)
    {
        m_value = composite(m_value, colour, lightness, swap, ayuv);
        for (std::int32_t y = 0; y < m_image->GetHeight(); ++y) {
            std::uint8_t* row = m_image->GetPixelPtr(0, y);
            std::uint8_t* marks = m_touched + static_cast<std::size_t>(y) * m_width;
            std::int32_t first = m_right, end = m_left;
            for (std::int32_t x = m_spans[2 * y]; x < m_spans[2 * y + 1]; ++x) {
                if (!marks[x])
                    continue;
                const std::uint32_t d = composite(loadPixel(row + 4 * x), colour, lightness, swap, ayuv);
                std::memcpy(row + 4 * x, &d, 4);
                if (d == m_value) {
                    marks[x] = 0;
                } else {
                    first = std::min(first, x);
                    end = x + 1;
                }
            }
            m_spans[2 * y] = first < end ? first : m_left;
            m_spans[2 * y + 1] = first < end ? end : m_left;
        }
    }

    // A patch pixel composited over the pixel (x, y) of the region.
    void paint(std::int32_t x, std::int32_t y, std::uint32_t colour, std::uint8_t lightness, bool swap, bool ayuv)
    {
        std::uint8_t& mark = m_touched[static_cast<std::size_t>(y) * m_width + static_cast<std::size_t>(x)];
        std::uint8_t* p = m_image->GetPixelPtr(x, y);
        const std::uint32_t d = composite(mark ? loadPixel(p) : m_value, colour, lightness, swap, ayuv);
        if (d == m_value) {
            mark = 0;
            return;
        }
        std::memcpy(p, &d, 4);
        if (!mark) {
            mark = 1;
            widen(y, x, x + 1);
        }
    }

    // A dot whose solid middle changes `value` to `next`: the unmarked
    // pixels of each line's solid columns [solid(y).first, solid(y).second)
    // come to stand for `next`; every other pixel takes newValue(x, y, d) of
    // its value d and is marked unless that is `next`. Costs the region
    // outside the solid middle.
    template <class Solid, class NewValue>
    void rebase(std::uint32_t next, std::uint32_t colour, std::uint8_t lightness, bool swap, bool ayuv, Solid&& solid,
                NewValue&& newValue)
    {
        for (std::int32_t y = 0; y < m_image->GetHeight(); ++y) {
            std::uint8_t* row = m_image->GetPixelPtr(0, y);
            std::uint8_t* marks = m_touched + static_cast<std::size_t>(y) * m_width;
            const std::pair<std::int32_t, std::int32_t> middle = solid(y);
            std::int32_t first = m_right, end = m_left;
            auto store = [&](std::int32_t x, std::uint32_t d) {
                if (d == next) {
                    marks[x] = 0;
                    return;
                }
                std::memcpy(row + 4 * x, &d, 4);
                marks[x] = 1;
                first = std::min(first, x);
                end = std::max(end, x + 1);
            };
            for (std::int32_t x = m_left; x < m_right; ++x) {
                if (x == middle.first && middle.first < middle.second) {
                    // Only the marked pixels of the solid middle are visited.
                    for (x = std::max(x, m_spans[2 * y]); x < std::min(middle.second, m_spans[2 * y + 1]); ++x)
                        if (marks[x])
                            store(x, composite(loadPixel(row + 4 * x), colour, lightness, swap, ayuv));
                    x = middle.second - 1;
                    continue;
                }
                store(x, newValue(x, y, marks[x] ? loadPixel(row + 4 * x) : m_value));
            }
            m_spans[2 * y] = first < end ? first : m_left;
            m_spans[2 * y + 1] = first < end ? end : m_left;
        }
        m_value = next;
    }

    // The marked columns of line y within [x0, x1).
    std::int32_t spanFirst(std::int32_t y, std::int32_t x0) const { return std::max(m_spans[2 * y], x0); }
    std::int32_t spanEnd(std::int32_t y, std::int32_t x1) const { return std::min(m_spans[2 * y + 1], x1); }
    bool marked(std::int32_t x, std::int32_t y) const
    {
        return m_touched[static_cast<std::size_t>(y) * m_width + static_cast<std::size_t>(x)] != 0;
    }

    // Writes the value into every unmarked pixel; dots paint directly from then on.
    void finish()
    {
        if (!m_active)
            return;
        for (std::int32_t y = 0; y < m_image->GetHeight(); ++y) {
            std::uint8_t* row = m_image->GetPixelPtr(0, y);
            const std::uint8_t* marks = m_touched + static_cast<std::size_t>(y) * m_width;
            for (std::int32_t x = m_left; x < m_right; ++x)
                if (!marks[x])
                    std::memcpy(row + 4 * x, &m_value, 4);
        }
        m_active = false;
    }

private:
    void widen(std::int32_t y, std::int32_t x0, std::int32_t x1)
    {
        std::int32_t& first = m_spans[2 * y];
        std::int32_t& end = m_spans[2 * y + 1];
        if (first >= end) {
            first = x0;
            end = x1;
        } else {
            first = std::min(first, x0);
            end = std::max(end, x1);
        }
    }

    CImageARGB* m_image = nullptr;
    std::int32_t m_left = 0, m_right = 0, m_width = 0;
    std::uint32_t m_value = 0;
    std::uint8_t* m_touched = nullptr;
    std::int32_t* m_spans = nullptr;
    bool m_active = false;
};

// a div 2 rounded down and up, for numbers of either sign.
inline std::int64_t halfDown(std::int64_t a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }
inline std::int64_t halfUp(std::int64_t a) { return -halfDown(-a); }

// The image columns [left, right) and lines [top, bottom) a dot may touch.
struct DotClip {
    std::int32_t left, right, top, bottom;
};

void drawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, const DotClip& clip, std::int32_t* half,
             LazyRegion* lazy);

// Asks the processor for the `bytes` bytes of each of a small block's
// `lines` lines. A cell's or dot's lines lie a frame pitch apart, each in a
// page of its own, where the hardware prefetchers do not follow; asking for
// all of them at once lets their loads overlap instead of waiting for one
// line after another. No effect on any result.
void prefetchBlock(const void* first, std::ptrdiff_t pitch, std::int64_t lines, std::ptrdiff_t bytes)
{
#if defined(__SSE2__) && defined(__GNUC__)
    if (lines > 64 || bytes <= 0)
        return;
    // The instruction itself: the compiler may drop a loop of prefetch
    // built-ins as one without effects.
    const auto prefetch = [](const char* p) { asm volatile("prefetcht0 %0" : : "m"(*p)); };
    for (std::int64_t line = 0; line < lines; ++line) {
        const char* p = static_cast<const char*>(first) + line * pitch;
        for (std::ptrdiff_t offset = 0; offset < bytes; offset += 64)
            prefetch(p + offset);
        prefetch(p + bytes - 1);
    }
#else
    (void)first, (void)pitch, (void)lines, (void)bytes;
#endif
}

using halftone_rows::CellSums;

// Adds the lightness of the block's pixels (`width` per line, `lines`
// lines `pitch` bytes apart) to the sums, and with `bytes` their bytes 0 to 2.
void sumBlockScalar(const std::uint8_t* block, std::ptrdiff_t pitch, std::int32_t width, std::int32_t lines, bool ayuv,
                    bool bytes, CellSums& sums)
{
    for (std::int32_t line = 0; line < lines; ++line, block += pitch) {
        const std::uint8_t* p = block;
        for (std::int32_t i = 0; i < width; ++i, p += 4) {
            sums.lightness += HalftoneLightness(loadPixel(p), ayuv);
            if (bytes)
                for (int k = 0; k < 3; ++k)
                    sums.bytes[k] += p[k];
        }
    }
}

#if defined(__SSE2__)
// Four pixels per step in 32-bit lanes, added up every 1024 lines: a line of
// a frame (at most 2^14 pixels) adds less than 2^20 to a lane.
void sumBlockVector(const std::uint8_t* block, std::ptrdiff_t pitch, std::int32_t width, std::int32_t lines, bool ayuv,
                    bool bytes, CellSums& sums)
{
    const __m128i low = _mm_set1_epi32(0xFF);
    auto total = [](__m128i v) {
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return static_cast<std::uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    };
    const std::int32_t whole = width & ~3;
    prefetchBlock(block, pitch, lines, 4 * static_cast<std::ptrdiff_t>(width));
    for (std::int32_t from = 0; from < lines; from += 1024) {
        __m128i lightness = _mm_setzero_si128(), b0 = lightness, b1 = lightness, b2 = lightness;
        const std::int32_t to = std::min(lines, from + 1024);
        for (std::int32_t line = from; line < to; ++line) {
            const std::uint8_t* p = block + static_cast<std::ptrdiff_t>(line) * pitch;
            for (std::int32_t i = 0; i < whole; i += 4, p += 16) {
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i g = _mm_srli_epi32(d, 8), r = _mm_srli_epi32(d, 16);
                if (ayuv) {
                    lightness = _mm_add_epi32(lightness, _mm_and_si128(r, low));
                } else {
                    const __m128i top = _mm_and_si128(_mm_max_epu8(_mm_max_epu8(d, g), r), low);
                    const __m128i bottom = _mm_and_si128(_mm_min_epu8(_mm_min_epu8(d, g), r), low);
                    lightness = _mm_add_epi32(lightness, _mm_srli_epi32(_mm_add_epi32(top, bottom), 1));
                }
                if (bytes) {
                    b0 = _mm_add_epi32(b0, _mm_and_si128(d, low));
                    b1 = _mm_add_epi32(b1, _mm_and_si128(g, low));
                    b2 = _mm_add_epi32(b2, _mm_and_si128(r, low));
                }
            }
            sumBlockScalar(p, pitch, width - whole, 1, ayuv, bytes, sums);
        }
        sums.lightness += total(lightness);
        if (bytes) {
            sums.bytes[0] += total(b0);
            sums.bytes[1] += total(b1);
            sums.bytes[2] += total(b2);
        }
    }
}
#endif

using SumBlockFn = void (*)(const std::uint8_t*, std::ptrdiff_t, std::int32_t, std::int32_t, bool, bool, CellSums&);

// The sums are exact in every form; the table's form runs with the averaged
// reduction, as the compositing does.
SumBlockFn sumBlockFor(bool averaged)
{
    return averaged ? halftone_rows::HalftoneRowFormsInUse().sumBlock : sumBlockScalar;
}

} // namespace

void halftone_rows::InitHalftoneRowForms(HalftoneRowForms& forms, const CpuForms& cpu)
{
    forms = {compositeRunScalar, sumBlockScalar};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms = {compositeRunVector, sumBlockVector};
#else
    (void)cpu;
#endif
}

namespace {

class ScreenPainter {
public:
    ScreenPainter(const CImageARGB& input, CImageARGB& output, const HalftoneScreen& screen)
        : m_input(input),
          m_output(output),
          m_screen(screen),
          m_width(output.GetWidth()),
          m_height(output.GetHeight()),
          m_sumBlock(sumBlockFor(screen.averagedReduction))
    {
    }

    std::int32_t columnCount() const { return (m_width + m_screen.step - 1) / m_screen.step; }

    // Columns [first, end) of the grid, touching image columns [clipLeft,
    // clipRight); `half` is the dots' line table (see discHalfWidths).
    void columns(std::int32_t first, std::int32_t end, std::int32_t clipLeft, std::int32_t clipRight,
                 std::int32_t* half, LazyRegion& lazy) const
    {
        const std::int32_t s = m_screen.step;
        const DotClip clip{clipLeft, clipRight, 0, m_height};
        for (std::int32_t n = first; n < end; ++n) {
            const std::int32_t x = n * s;
            const std::int32_t startLine = n % 2 == 0 ? s / 2 - s : 0;
            for (std::int32_t y = startLine; y < m_height; y += s)
                cell(x, y, clip, half, &lazy);
        }
    }

    // Every cell in grid order, each drawing only the part of its dot that
    // lands on the image lines [first, end): the cells whose patches cannot
    // reach those lines are skipped. A dot of radius r lands on the lines
    // y + o(r) to y + o(r) + r; o falls and o + r rises with r, so the
    // widest dot any cell can get bounds them.
    void lines(std::int32_t first, std::int32_t end, std::int32_t* half) const
    {
        const std::int32_t s = m_screen.step;
        const std::int64_t rmax = std::max(1, HalftoneRadius(m_screen, 0));
        const std::int64_t reachTop = (m_screen.cellInt / 2 - rmax) / 2;
        const std::int64_t reachBottom = reachTop + rmax;
        const DotClip clip{0, m_width, first, end};
        for (std::int32_t n = 0; n < columnCount(); ++n) {
            const std::int32_t x = n * s;
            const std::int32_t startLine = n % 2 == 0 ? s / 2 - s : 0;
            for (std::int32_t y = startLine; y < m_height; y += s) {
                if (y + reachBottom < first)
                    continue;
                if (y + reachTop >= end)
                    break;
                cell(x, y, clip, half, nullptr);
            }
        }
    }

private:
    void cell(std::int32_t x, std::int32_t y, const DotClip& clip, std::int32_t* half, LazyRegion* lazy) const
    {
        const HalftoneScreen& s = m_screen;
        const CellSums sums = sum(x, y);
        const auto average = static_cast<std::int32_t>(std::min<std::uint64_t>(sums.lightness / sums.count, 255));
        std::uint32_t fg = s.foreground;
        bool swap = s.swap;
        if (s.cellColours) {
            fg = 0;
            for (int k = 0; k < 3; ++k)
                fg |= static_cast<std::uint32_t>(sums.bytes[k] / sums.count) << (8 * k);
            swap = HalftoneLightness(fg, s.ayuv) < HalftoneLightness(s.background, s.ayuv);
        }
        drawDot(m_output, x, y, s.cellInt, HalftoneRadius(s, average), swap, fg, s.background, s.ayuv,
                s.averagedReduction, clip, half, lazy);
    }

    // Columns x to x + bw - 1 and lines max(y, 0) to y + bh - 1, clipped to the frame.
    CellSums sum(std::int32_t x, std::int32_t y) const
    {
        const std::int32_t s = m_screen.step;
        const std::int32_t right = x + std::min(s, m_width - x);
        const std::int32_t bottom = y + std::min(s, m_height - y);
        CellSums sums;
        const std::int32_t top = std::max(y, 0);
        m_sumBlock(m_input.GetPixelPtr(x, top), m_input.GetPitch(), right - x, bottom - top, m_screen.ayuv,
                   m_screen.cellColours, sums);
        sums.count = static_cast<std::uint32_t>(right - x) * static_cast<std::uint32_t>(bottom - std::max(y, 0));
        return sums;
    }

    const CImageARGB& m_input;
    CImageARGB& m_output;
    const HalftoneScreen& m_screen;
    std::int32_t m_width;
    std::int32_t m_height;
    SumBlockFn m_sumBlock;
};

// One half of the frame on the pool.
// Its line table is reserved beforehand, so the task allocates nothing.
struct HalfTask {
    const ScreenPainter* painter;
    std::int32_t first, end, clipLeft, clipRight;
    std::int32_t* half;
    LazyRegion* lazy;
};

std::uint32_t runHalf(void* argument)
{
    HalfTask* task = static_cast<HalfTask*>(argument);
    task->painter->columns(task->first, task->end, task->clipLeft, task->clipRight, task->half, *task->lazy);
    return 0;
}

} // namespace

HalftoneScreen MakeHalftoneScreen(std::int32_t width, std::int32_t height, float spotSize, float gain)
{
    HalftoneScreen screen;
    // max(5, W x SpotSize); an undefined product gives 5.
    screen.cellSize = std::min(std::max(5.0f, static_cast<float>(width) * spotSize), kMaxCellSize);
    screen.cellInt = static_cast<std::int32_t>(screen.cellSize);
    screen.step = static_cast<std::int32_t>(std::ceil(0.5f * screen.cellSize));
    screen.gain = gain;
    screen.radiusLimit = 2 * (std::max(width, 0) + std::max(height, 0) + screen.step + screen.cellInt / 2) + 6;
    return screen;
}

std::uint8_t HalftoneLightness(std::uint32_t pixel, bool ayuv)
{
    if (ayuv)
        return static_cast<std::uint8_t>(byteOf(pixel, 2));
    const std::uint32_t b = byteOf(pixel, 0), g = byteOf(pixel, 1), r = byteOf(pixel, 2);
    return static_cast<std::uint8_t>((std::max({b, g, r}) + std::min({b, g, r})) >> 1);
}

std::int32_t HalftoneRadius(const HalftoneScreen& screen, std::int32_t averageLightness)
{
    const float radius = screen.gain * screen.cellSize * static_cast<float>(255 - averageLightness) / 255.0f;
    if (!(radius > 0.0f))
        return 0;
    if (radius >= static_cast<float>(screen.radiusLimit))
        return screen.radiusLimit;
    return static_cast<std::int32_t>(radius);
}

void DrawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, std::int32_t clipLeft,
             std::int32_t clipRight)
{
    std::vector<std::int32_t> half(static_cast<std::size_t>(2) * static_cast<std::size_t>(radius > 0 ? radius : 1) + 1);
    drawDot(image, x, y, ci, radius, swap, fg, bg, ayuv, averaged,
            DotClip{clipLeft, clipRight, 0, std::numeric_limits<std::int32_t>::max()}, half.data(), nullptr);
}

namespace {

// The sixteen patch pixels a 2 x 2 canvas block can give, by which of its
// pixels are fg: bit 0 (2i, 2j), bit 1 (2i, 2j + 1), bit 2 (2i + 1, 2j),
// bit 3 (2i + 1, 2j + 1); with how they composite over an image pixel.
struct DotInk {
    std::uint32_t colour[16];
    std::uint8_t lightness[16];
    bool swap;
    bool ayuv;

    std::uint32_t over(std::uint32_t d, int mask) const
    {
        return composite(d, colour[mask], lightness[mask], swap, ayuv);
    }
};

DotInk makeDotInk(std::uint32_t fg, std::uint32_t bg, bool swap, bool ayuv, bool averaged)
{
    DotInk ink{};
    ink.swap = swap;
    ink.ayuv = ayuv;
    const std::uint32_t alpha = bg & 0xFF000000u;
    for (int mask = 0; mask < 16; ++mask) {
        const std::uint32_t p00 = mask & 1 ? fg : bg, p01 = mask & 2 ? fg : bg;
        const std::uint32_t p10 = mask & 4 ? fg : bg, p11 = mask & 8 ? fg : bg;
        std::uint32_t value = 0;
        if (averaged) {
            value = roundedUpAverage(roundedUpAverage(p00, p01), roundedUpAverage(p10, p11)) & 0x00FFFFFFu;
        } else {
            for (int k = 0; k < 3; ++k)
                value |= ((byteOf(p00, k) + byteOf(p01, k) + byteOf(p10, k) + byteOf(p11, k)) / 4) << (8 * k);
        }
        ink.colour[mask] = value | alpha;
        ink.lightness[mask] = HalftoneLightness(ink.colour[mask], ayuv);
    }
    return ink;
}

using Columns = std::pair<std::int64_t, std::int64_t>;

// Where a dot's (r + 1)-square patch lands: its top left pixel is image
// pixel (left, top), and its pixels in columns [i0, i1) and lines [j0, j1)
// land inside the image and the clip. Once the disc's line table `half` is
// filled (discHalfWidths), it tells which patch pixels hold fg.
struct DotPatch {
    std::int32_t r;
    std::int64_t patch, left, top;
    std::int64_t i0, i1, j0, j1;
    std::int64_t lines; // last canvas line with fg
    const std::int32_t* half;

    bool landsNowhere() const { return i0 >= i1 || j0 >= j1; }
    std::int64_t landingPixels() const { return (i1 - i0) * (j1 - j0); }

    bool isFg(std::int64_t line, std::int64_t column) const
    {
        if (line > lines)
            return false;
        const std::int64_t d = column - r;
        return (d < 0 ? -d : d) <= half[static_cast<std::size_t>(line)];
    }

    int maskAt(std::int64_t j, std::int64_t i) const
    {
        return (isFg(2 * j, 2 * i) ? 1 : 0) | (isFg(2 * j + 1, 2 * i) ? 2 : 0) | (isFg(2 * j, 2 * i + 1) ? 4 : 0) |
               (isFg(2 * j + 1, 2 * i + 1) ? 8 : 0);
    }

    // Per patch line j: the patch pixels with any fg, [first, end), and
    // the solid ones. Patch pixel i spans canvas columns 2i and 2i + 1; a
    // canvas column c holds fg on a line of half-width h when |c - r| <= h.
    std::pair<std::int64_t, std::int64_t> halfWidths(std::int64_t j) const
    {
        const std::int64_t ha = 2 * j <= lines ? half[static_cast<std::size_t>(2 * j)] : -1;
        const std::int64_t hb = 2 * j + 1 <= lines ? half[static_cast<std::size_t>(2 * j + 1)] : -1;
        return {std::min(ha, hb), std::max(ha, hb)};
    }
    Columns anyColumns(std::int64_t j) const
    {
        const std::int64_t hMax = halfWidths(j).second;
        return hMax < 0 ? Columns(0, 0) : Columns(halfUp(r - hMax - 1), halfDown(r + hMax) + 1);
    }
    Columns solidColumns(std::int64_t j) const
    {
        const std::int64_t hMin = halfWidths(j).first;
        const std::int64_t first = hMin < 0 ? 0 : halfUp(r - hMin), end = hMin < 0 ? 0 : halfDown(r + hMin - 1) + 1;
        return first < end ? Columns(first, end) : Columns(0, 0);
    }
    // The solid middle of line j, or an empty one where the edge begins
    // when the line has none.
    Columns middleColumns(std::int64_t j, const Columns& any) const
    {
        const Columns middle = solidColumns(j);
        return middle.first < middle.second ? middle : Columns(any.first, any.first);
    }

    // Every landing pixel is solid fg when the canvas lines 2 j0 to
    // 2 j1 - 1 hold fg over the columns 2 i0 to 2 i1 - 1 (patch line and
    // column r reach canvas line and column 2r + 1, which stay bg).
    bool landsSolid() const
    {
        if (j1 > r || i1 > r)
            return false;
        const std::int64_t reach = std::max(std::abs(2 * i0 - r), std::abs(2 * i1 - 1 - r));
        for (std::int64_t line = 2 * j0; line <= 2 * j1 - 1; ++line)
            if (half[static_cast<std::size_t>(line)] < reach)
                return false;
        return true;
    }
};

DotPatch placeDot(const CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius,
                  const DotClip& clip, const std::int32_t* half)
{
    DotPatch dot{};
    dot.r = radius > 0 ? radius : 1;
    dot.patch = static_cast<std::int64_t>(dot.r) + 1;
    const std::int64_t offset = (ci / 2 - static_cast<std::int64_t>(dot.r)) / 2;
    dot.left = static_cast<std::int64_t>(x) + offset;
    dot.top = static_cast<std::int64_t>(y) + offset;
    dot.i0 = std::max<std::int64_t>(0, std::max<std::int64_t>(clip.left, 0) - dot.left);
    dot.i1 = std::min<std::int64_t>(dot.patch, std::min<std::int64_t>(clip.right, image.GetWidth()) - dot.left);
    dot.j0 = std::max<std::int64_t>(0, std::max<std::int64_t>(clip.top, 0) - dot.top);
    dot.j1 = std::min<std::int64_t>(dot.patch, std::min<std::int64_t>(clip.bottom, image.GetHeight()) - dot.top);
    dot.lines = 2 * static_cast<std::int64_t>(dot.r);
    dot.half = half;
    return dot;
}

// A dot that leaves the region's value as it is, with its solid middle and
// its corners outside the disc: unmarked pixels change only along the
// disc's edge. Per patch line, the pixels between the first with any fg and
// the first solid one, and between the last solid one and the last with any
// fg, are painted; marked pixels take the dot wherever it lands.
void paintDotEdgesLazily(const DotPatch& dot, const DotInk& ink, LazyRegion& lazy)
{
    for (std::int64_t j = dot.j0; j < dot.j1; ++j) {
        const auto y = static_cast<std::int32_t>(dot.top + j);
        const Columns any = dot.anyColumns(j);
        const Columns middle = dot.middleColumns(j, any);
        const std::int64_t edges[2][2] = {{any.first, middle.first}, {middle.second, any.second}};
        for (const auto& edge : edges)
            for (std::int64_t i = std::max(edge[0], dot.i0); i < std::min(edge[1], dot.i1); ++i) {
                const int mask = dot.maskAt(j, i);
                lazy.paint(static_cast<std::int32_t>(dot.left + i), y, ink.colour[mask], ink.lightness[mask], ink.swap,
                           ink.ayuv);
            }
        const auto x0 = static_cast<std::int32_t>(dot.left + dot.i0), x1 = static_cast<std::int32_t>(dot.left + dot.i1);
        for (std::int32_t x = lazy.spanFirst(y, x0); x < lazy.spanEnd(y, x1); ++x)
            if (lazy.marked(x, y)) {
                // A pixel of the edge gets its patch pixel twice; the second time changes nothing.
                const int mask = dot.maskAt(j, x - dot.left);
                lazy.paint(x, y, ink.colour[mask], ink.lightness[mask], ink.swap, ink.ayuv);
            }
    }
}

// Whether giving the dot's solid middle the region's new value and marking
// what lies outside it costs less than painting the landing pixels.
bool rebaseIsCheaper(const DotPatch& dot, const LazyRegion& lazy, std::int32_t imageHeight)
{
    const std::int64_t regionWidth = lazy.right() - lazy.left();
    const std::int64_t landing = dot.landingPixels();
    std::int64_t outside = regionWidth * (imageHeight - (dot.j1 - dot.j0));
    for (std::int64_t j = dot.j0; j < dot.j1 && outside < landing; ++j) {
        const Columns middle = dot.solidColumns(j);
        outside +=
            regionWidth - std::max<std::int64_t>(0, std::min(middle.second, dot.i1) - std::max(middle.first, dot.i0));
    }
    return outside < landing;
}

// The dot's solid middle gets the region's new value; the rest of its
// landing pixels and the region outside it are painted.
void rebaseUnderDot(const DotPatch& dot, const DotInk& ink, LazyRegion& lazy)
{
    const std::uint32_t next = ink.over(lazy.value(), 15);
    const auto lands = [&](std::int32_t y) { return y >= dot.top + dot.j0 && y < dot.top + dot.j1; };
    lazy.rebase(
        next, ink.colour[15], ink.lightness[15], ink.swap, ink.ayuv,
        [&](std::int32_t y) {
            if (!lands(y))
                return std::pair<std::int32_t, std::int32_t>(0, 0);
            const Columns middle = dot.solidColumns(y - dot.top);
            const std::int64_t first = std::max(middle.first, dot.i0), end = std::min(middle.second, dot.i1);
            return first < end ? std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(dot.left + first),
                                                                       static_cast<std::int32_t>(dot.left + end))
                               : std::pair<std::int32_t, std::int32_t>(0, 0);
        },
        [&](std::int32_t x, std::int32_t y, std::uint32_t d) {
            if (!lands(y) || x < dot.left + dot.i0 || x >= dot.left + dot.i1)
                return d;
            return ink.over(d, dot.maskAt(y - dot.top, x - dot.left));
        });
}

// Every landing pixel painted through the region, one by one.
void paintDotPixelsLazily(const DotPatch& dot, const DotInk& ink, LazyRegion& lazy)
{
    for (std::int64_t j = dot.j0; j < dot.j1; ++j)
        for (std::int64_t i = dot.i0; i < dot.i1; ++i) {
            const int mask = dot.maskAt(j, i);
            lazy.paint(static_cast<std::int32_t>(dot.left + i), static_cast<std::int32_t>(dot.top + j),
                       ink.colour[mask], ink.lightness[mask], ink.swap, ink.ayuv);
        }
}

// A dot over a lazily painted region, in the cheapest of the ways
// LazyRegion describes.
void drawDotLazily(const DotPatch& dot, const DotInk& ink, std::int32_t imageHeight, LazyRegion& lazy)
{
    if (dot.left + dot.i0 == lazy.left() && dot.left + dot.i1 == lazy.right() && dot.top + dot.j0 == 0 &&
        dot.top + dot.j1 == imageHeight && dot.landsSolid()) {
        lazy.cover(ink.colour[15], ink.lightness[15], ink.swap, ink.ayuv);
        return;
    }
    const std::uint32_t value = lazy.value();
    if (ink.over(value, 15) == value && ink.over(value, 0) == value) {
        paintDotEdgesLazily(dot, ink, lazy);
        return;
    }
    if (rebaseIsCheaper(dot, lazy, imageHeight)) {
        rebaseUnderDot(dot, ink, lazy);
        return;
    }
    paintDotPixelsLazily(dot, ink, lazy);
}

// A dot composited directly over the image. Each patch line is bg-only
// pixels, the disc's edge, its solid middle, the edge again and bg-only
// pixels: the runs of one patch pixel go through the run form, the edge
// pixel by pixel. The patch and the ink are copies of its own: the calls of
// the run form through a pointer cannot change them, so they need not be
// read again after each call.
void drawDotDirectly(CImageARGB& image, const DotPatch dot, const DotInk ink, bool averaged)
{
    const CompositeRunFn run = compositeRunFor(averaged);
    prefetchBlock(
        image.GetPixelPtr(static_cast<std::int32_t>(dot.left + dot.i0), static_cast<std::int32_t>(dot.top + dot.j0)),
        image.GetPitch(), dot.j1 - dot.j0, 4 * (dot.i1 - dot.i0));
    for (std::int64_t j = dot.j0; j < dot.j1; ++j) {
        std::uint8_t* row = image.GetPixelPtr(0, static_cast<std::int32_t>(dot.top + j));
        const Columns any = dot.anyColumns(j);
        const Columns middle = dot.middleColumns(j, any);
        auto runOf = [&](std::int64_t from, std::int64_t to, int mask) {
            from = std::max(from, dot.i0);
            to = std::min(to, dot.i1);
            if (from < to)
                run(row + 4 * (dot.left + from), to - from, ink.colour[mask], ink.lightness[mask], ink.swap, ink.ayuv);
        };
        auto edgeOf = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t i = std::max(from, dot.i0); i < std::min(to, dot.i1); ++i) {
                const int mask = dot.maskAt(j, i);
                std::uint8_t* d = row + 4 * (dot.left + i);
                if ((ink.lightness[mask] < HalftoneLightness(loadPixel(d), ink.ayuv)) == ink.swap)
                    std::memcpy(d, &ink.colour[mask], 4);
            }
        };
        runOf(0, any.first, 0);
        edgeOf(any.first, middle.first);
        runOf(middle.first, middle.second, 15);
        edgeOf(middle.second, any.second);
        runOf(any.second, dot.patch, 0);
    }
}

void drawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, const DotClip& clip, std::int32_t* half,
             LazyRegion* lazy)
{
    if (!image.GetData())
        return;
    const DotPatch dot = placeDot(image, x, y, ci, radius, clip, half);
    if (dot.landsNowhere())
        return;
    const DotInk ink = makeDotInk(fg, bg, swap, ayuv, averaged);
    discHalfWidths(dot.r, half);
    if (lazy && lazy->active())
        drawDotLazily(dot, ink, image.GetHeight(), *lazy);
    else
        drawDotDirectly(image, dot, ink, averaged);
}

} // namespace

namespace {

// Dots that may cover the whole frame: the columns painted lazily, on one
// task or, with a pool and twoTasks, split at ((W div S) div 2) x S into two
// pool tasks whose seam is finished after both.
void drawLazily(const ScreenPainter& painter, CImageARGB& output, const HalftoneScreen& screen, dspfx::WorkerPool* pool,
                bool twoTasks)
{
    const std::int32_t width = output.GetWidth();
    const std::int32_t s = screen.step;
    const std::int32_t columns = painter.columnCount();
    const std::int32_t splitColumn = (width / s) / 2;
    const bool split = pool && twoTasks && splitColumn != 0;

    // The dots' line tables, one per task, are reserved before the output is
    // touched: an allocation that fails leaves the output as it was, and
    // once the background is down nothing allocates.
    std::vector<std::int32_t> half[2];
    half[0].resize(largestDiscTable(screen));
    if (split)
        half[1].resize(largestDiscTable(screen));
    // The regions' marks and line spans are obtained here.
    const std::int32_t height = output.GetHeight();
    std::vector<std::uint8_t> touched(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::vector<std::int32_t> spans[2];
    spans[0].resize(2 * static_cast<std::size_t>(height));
    if (split)
        spans[1].resize(2 * static_cast<std::size_t>(height));
    auto region = [&](int task, std::int32_t left, std::int32_t right) {
        return LazyRegion(output, left, right, screen.background, touched.data(), spans[task].data());
    };
    output.FillPixel(screen.background);
    if (!split) {
        LazyRegion whole = region(0, 0, width);
        painter.columns(0, columns, 0, width, half[0].data(), whole);
        whole.finish();
        return;
    }

    // The widest dot any cell can get sets how far a patch reaches: from
    // x + o(rmax) to x + o(rmax) + rmax, o falling and o + r rising with r.
    const std::int64_t rmax = std::max(1, HalftoneRadius(screen, 0));
    const std::int64_t reachLeft = (screen.cellInt / 2 - rmax) / 2;
    const std::int64_t reachRight = reachLeft + rmax;
    // Task 0 (columns left of the split) writes only image columns below the
    // seam; task 1 writes from the seam on. The parts of task 1's patches
    // that fall below the seam are drawn after both tasks, in one-task
    // order, over what task 0 left there.
    const auto seam = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(splitColumn - 1) * s + reachRight + 1, 0, width));

    // Task 0's region goes on into the seam pass, which continues its
    // columns in one-task order.
    LazyRegion regions[2] = {region(0, 0, seam), region(1, seam, width)};
    HalfTask tasks[2] = {{&painter, 0, splitColumn, 0, seam, half[0].data(), &regions[0]},
                         {&painter, splitColumn, columns, seam, width, half[1].data(), &regions[1]}};
    std::uint32_t ids[2] = {0, 0};
    bool submitted[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        submitted[i] = pool->Submit(runHalf, &tasks[i], &ids[i], 0) == kDspOk;
        if (!submitted[i])
            runHalf(&tasks[i]);
    }
    for (int i = 0; i < 2; ++i) {
        std::int32_t result = 0;
        if (submitted[i])
            pool->Wait(ids[i], platform::kWaitForever, &result);
    }
    std::int32_t seamColumns = splitColumn;
    while (seamColumns < columns && static_cast<std::int64_t>(seamColumns) * s + reachLeft < seam)
        ++seamColumns;
    regions[1].finish();
    painter.columns(splitColumn, seamColumns, 0, seam, half[0].data(), regions[0]);
    regions[0].finish();
}

// True when the two images share a byte.
bool imagesOverlap(const CImageARGB& a, const CImageARGB& b)
{
    auto span = [](const CImageARGB& image) {
        const std::uint8_t* first = image.GetPixelPtr(0, 0);
        const std::uint8_t* last = image.GetPixelPtr(image.GetWidth() - 1, image.GetHeight() - 1) + 4;
        return std::pair<std::uintptr_t, std::uintptr_t>(reinterpret_cast<std::uintptr_t>(std::min(first, last - 4)),
                                                         reinterpret_cast<std::uintptr_t>(std::max(first + 4, last)));
    };
    const auto x = span(a), y = span(b);
    return x.first < y.second && y.first < x.second;
}

} // namespace

void DrawHalftone(const CImageARGB& input, CImageARGB& output, const HalftoneScreen& screen,
                  const dspfx::RowBands& bands)
{
    if (!input.GetData() || !output.GetData() || !input.IsSameSize(output))
        return;
    const ScreenPainter painter(input, output, screen);
    // A dot can cover the whole frame only when its patch of r + 1 lines
    // reaches over every line; then the columns are painted lazily.
    const std::int32_t height = output.GetHeight();
    if (static_cast<std::int64_t>(std::max(1, HalftoneRadius(screen, 0))) + 1 >= height) {
        drawLazily(painter, output, screen, bands.pool, bands.pool && bands.threads >= 2);
        return;
    }

    // Otherwise each band of lines fills its lines with the background and
    // draws, in grid order, what every dot puts on them: each output pixel
    // is written by one band in the one-band order. An output that is the
    // input stays on one band, so every cell reads what the one-band order
    // left there.
    // One band a thread: each band takes a line table of its own.
    dspfx::RowBands used = imagesOverlap(input, output) ? dspfx::RowBands{} : bands;
    used.piecesPerThread = 1;
    const std::size_t bandCount = used.pool && used.threads >= 2 ? static_cast<std::size_t>(used.threads) : 1;
    // The bands' line tables are obtained before the output is touched, so
    // an allocation that fails leaves the output as it was.
    const std::size_t table = largestDiscTable(screen);
    std::vector<std::int32_t> half(bandCount * table);
    std::atomic<std::size_t> nextTable{0};
    const std::int32_t width = output.GetWidth();
    const std::uint32_t background = screen.background;
    used.run(height, [&](int first, int end) {
        std::int32_t* own = half.data() + nextTable.fetch_add(1) * table;
        CImageARGB lines;
        lines.SetLevel(output.GetLevel());
        if (output.GetSubImage(lines, 0, first, width, end - first))
            lines.FillPixel(background);
        painter.lines(first, end, own);
    });
}

} // namespace OrxImageUtility
