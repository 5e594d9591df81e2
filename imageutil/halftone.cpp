#include "imageutil/halftone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// column 2r + 1 stay bg). The table is written into `half`, which allocates
// only when its capacity is below 2r + 1 entries.
void discHalfWidths(std::int32_t r, std::vector<std::int32_t>& half)
{
    half.assign(static_cast<std::size_t>(2) * static_cast<std::size_t>(r) + 1, -1);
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

void drawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, std::int32_t clipLeft,
             std::int32_t clipRight, std::vector<std::int32_t>& half);

// One cell's sums over its block of the input.
struct CellSums {
    std::uint64_t lightness = 0;
    std::uint64_t bytes[3] = {0, 0, 0};
    std::uint32_t count = 0;
};

class ScreenPainter {
public:
    ScreenPainter(const CImageARGB& input, CImageARGB& output, const HalftoneScreen& screen)
        : m_input(input), m_output(output), m_screen(screen), m_width(output.GetWidth()),
          m_height(output.GetHeight())
    {
    }

    std::int32_t columnCount() const { return (m_width + m_screen.step - 1) / m_screen.step; }

    // Columns [first, end) of the grid, touching image columns [clipLeft,
    // clipRight); `half` is the dots' line table (see discHalfWidths).
    void columns(std::int32_t first, std::int32_t end, std::int32_t clipLeft, std::int32_t clipRight,
                 std::vector<std::int32_t>& half) const
    {
        const std::int32_t s = m_screen.step;
        for (std::int32_t n = first; n < end; ++n) {
            const std::int32_t x = n * s;
            const std::int32_t startLine = n % 2 == 0 ? s / 2 - s : 0;
            for (std::int32_t y = startLine; y < m_height; y += s)
                cell(x, y, clipLeft, clipRight, half);
        }
    }

private:
    void cell(std::int32_t x, std::int32_t y, std::int32_t clipLeft, std::int32_t clipRight,
              std::vector<std::int32_t>& half) const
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
                s.averagedReduction, clipLeft, clipRight, half);
    }

    // Columns x to x + bw - 1 and lines max(y, 0) to y + bh - 1, clipped to the frame.
    CellSums sum(std::int32_t x, std::int32_t y) const
    {
        const std::int32_t s = m_screen.step;
        const std::int32_t right = x + std::min(s, m_width - x);
        const std::int32_t bottom = y + std::min(s, m_height - y);
        CellSums sums;
        for (std::int32_t line = std::max(y, 0); line < bottom; ++line) {
            const std::uint8_t* p = m_input.GetPixelPtr(x, line);
            for (std::int32_t column = x; column < right; ++column, p += 4) {
                const std::uint32_t pixel = loadPixel(p);
                sums.lightness += HalftoneLightness(pixel, m_screen.ayuv);
                if (m_screen.cellColours)
                    for (int k = 0; k < 3; ++k)
                        sums.bytes[k] += p[k];
            }
        }
        sums.count = static_cast<std::uint32_t>(right - x) * static_cast<std::uint32_t>(bottom - std::max(y, 0));
        return sums;
    }

    const CImageARGB& m_input;
    CImageARGB& m_output;
    const HalftoneScreen& m_screen;
    std::int32_t m_width;
    std::int32_t m_height;
};

// One half of the frame on the pool.
// Its line table is reserved beforehand, so the task allocates nothing.
struct HalfTask {
    const ScreenPainter* painter;
    std::int32_t first, end, clipLeft, clipRight;
    std::vector<std::int32_t>* half;
};

std::uint32_t runHalf(void* argument)
{
    HalfTask* task = static_cast<HalfTask*>(argument);
    task->painter->columns(task->first, task->end, task->clipLeft, task->clipRight, *task->half);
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
    std::vector<std::int32_t> half;
    drawDot(image, x, y, ci, radius, swap, fg, bg, ayuv, averaged, clipLeft, clipRight, half);
}

namespace {

void drawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, std::int32_t clipLeft,
             std::int32_t clipRight, std::vector<std::int32_t>& half)
{
    if (!image.GetData())
        return;
    const std::int32_t r = radius > 0 ? radius : 1;
    const std::int64_t patch = static_cast<std::int64_t>(r) + 1;
    const std::int64_t offset = (ci / 2 - static_cast<std::int64_t>(r)) / 2;
    const std::int64_t left = static_cast<std::int64_t>(x) + offset;
    const std::int64_t top = static_cast<std::int64_t>(y) + offset;

    // The patch pixels that land inside the image and the clip.
    const std::int64_t i0 = std::max<std::int64_t>(0, std::max<std::int64_t>(clipLeft, 0) - left);
    const std::int64_t i1 = std::min<std::int64_t>(patch, std::min<std::int64_t>(clipRight, image.GetWidth()) - left);
    const std::int64_t j0 = std::max<std::int64_t>(0, -top);
    const std::int64_t j1 = std::min<std::int64_t>(patch, image.GetHeight() - top);
    if (i0 >= i1 || j0 >= j1)
        return;

    // The sixteen patch pixels a 2 x 2 canvas block can give, by which of its
    // pixels are fg: bit 0 (2i, 2j), bit 1 (2i, 2j + 1), bit 2 (2i + 1, 2j),
    // bit 3 (2i + 1, 2j + 1).
    std::uint32_t colour[16];
    std::uint8_t lightness[16];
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
        colour[mask] = value | alpha;
        lightness[mask] = HalftoneLightness(colour[mask], ayuv);
    }

    discHalfWidths(r, half);
    const std::int64_t lines = 2 * static_cast<std::int64_t>(r); // last canvas line with fg
    auto isFg = [&](std::int64_t line, std::int64_t column) {
        if (line > lines)
            return false;
        const std::int64_t d = column - r;
        return (d < 0 ? -d : d) <= half[static_cast<std::size_t>(line)];
    };

    for (std::int64_t j = j0; j < j1; ++j) {
        std::uint8_t* row = image.GetPixelPtr(0, static_cast<std::int32_t>(top + j));
        for (std::int64_t i = i0; i < i1; ++i) {
            const int mask = (isFg(2 * j, 2 * i) ? 1 : 0) | (isFg(2 * j + 1, 2 * i) ? 2 : 0) |
                             (isFg(2 * j, 2 * i + 1) ? 4 : 0) | (isFg(2 * j + 1, 2 * i + 1) ? 8 : 0);
            std::uint8_t* d = row + 4 * (left + i);
            if ((lightness[mask] < HalftoneLightness(loadPixel(d), ayuv)) == swap)
                std::memcpy(d, &colour[mask], 4);
        }
    }
}

} // namespace

void DrawHalftone(const CImageARGB& input, CImageARGB& output, const HalftoneScreen& screen,
                  dspfx::WorkerPool* pool, bool twoTasks)
{
    if (!input.GetData() || !output.GetData() || !input.IsSameSize(output))
        return;
    const ScreenPainter painter(input, output, screen);
    const std::int32_t width = output.GetWidth();
    const std::int32_t s = screen.step;
    const std::int32_t columns = painter.columnCount();
    const std::int32_t splitColumn = (width / s) / 2;
    const bool split = pool && twoTasks && splitColumn != 0;

    // The dots' line tables, one per task, are reserved before the output is
    // touched: an allocation that fails leaves the output as it was, and
    // once the background is down nothing allocates.
    std::vector<std::int32_t> half[2];
    half[0].reserve(largestDiscTable(screen));
    if (split)
        half[1].reserve(largestDiscTable(screen));
    output.FillPixel(screen.background);
    if (!split) {
        painter.columns(0, columns, 0, width, half[0]);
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

    HalfTask tasks[2] = {{&painter, 0, splitColumn, 0, seam, &half[0]},
                         {&painter, splitColumn, columns, seam, width, &half[1]}};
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
    painter.columns(splitColumn, seamColumns, 0, seam, half[0]);
}

} // namespace OrxImageUtility
