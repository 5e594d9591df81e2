#include "imageutil/halftone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// A rectangle of image pixels: columns [left, right), lines [top, bottom).
struct PixelRect {
    std::int64_t left, top, right, bottom;
    std::int64_t area() const { return (right - left) * (bottom - top); }
};

// Room for the rectangles of the small dots a lazy region tracks; beyond it
// they are merged into one.
constexpr std::size_t kLazyRects = 1024;

// The columns [left, right) of the image over all its lines, painted
// lazily while the dots allow it: every pixel not marked in `touched`
// stands for `value`, which is written into it when a dot lands on it or
// at the end. It starts as the background fill. A dot whose solid middle
// covers the whole region changes `value` and the touched pixels only (the
// untouched ones would all change alike); any other dot first gets `value`
// written into the untouched pixels it lands on. When the touched area
// outgrows the region, the region is written out and painted directly from
// then on. With dots far larger than the frame (an Intensity far above its
// range) each frame-covering dot then costs its touched pixels instead of
// the whole frame, and the bytes are those of direct painting.
class LazyRegion {
public:
    // Inactive: every dot paints directly.
    LazyRegion() = default;
    // `touched` holds a zero byte per image pixel; `rects` is reserved for
    // kLazyRects entries, so nothing allocates while the region is painted.
    LazyRegion(CImageARGB& image, std::int32_t left, std::int32_t right, std::uint32_t value,
               std::uint8_t* touched, std::vector<PixelRect>* rects)
        : m_image(&image), m_left(left), m_right(right), m_value(value), m_touched(touched), m_rects(rects),
          m_active(left < right)
    {
        m_rects->clear();
    }

    bool active() const { return m_active; }
    std::int32_t left() const { return m_left; }
    std::int32_t right() const { return m_right; }

    // A patch pixel of the given colour composited over every pixel of the region.
    void cover(std::uint32_t colour, std::uint8_t lightness, bool swap, bool ayuv)
    {
        if ((lightness < HalftoneLightness(m_value, ayuv)) == swap)
            m_value = colour;
        // A pixel of two overlapping rectangles gets the dot twice; the
        // second time changes nothing.
        for (const PixelRect& rect : *m_rects)
            for (std::int64_t y = rect.top; y < rect.bottom; ++y) {
                std::uint8_t* row = m_image->GetPixelPtr(0, static_cast<std::int32_t>(y));
                for (std::int64_t x = rect.left; x < rect.right; ++x) {
                    std::uint8_t* d = row + 4 * x;
                    if ((lightness < HalftoneLightness(loadPixel(d), ayuv)) == swap)
                        std::memcpy(d, &colour, 4);
                }
            }
    }

    // The pixels of the rectangle are about to be painted directly.
    void expose(const PixelRect& rect)
    {
        writeUntouched(rect);
        if (m_rects->size() == kLazyRects) {
            // One rectangle around them all: the untouched pixels inside it
            // get the covering dots too, which does no harm, since an
            // untouched pixel takes the value when it is exposed or finished.
            PixelRect merged = rect;
            for (const PixelRect& r : *m_rects)
                merged = {std::min(merged.left, r.left), std::min(merged.top, r.top), std::max(merged.right, r.right),
                          std::max(merged.bottom, r.bottom)};
            m_rects->clear();
            m_rects->push_back(merged);
            m_area = merged.area();
        } else {
            m_rects->push_back(rect);
            m_area += rect.area();
        }
        if (m_area > static_cast<std::int64_t>(m_right - m_left) * m_image->GetHeight())
            finish();
    }

    // Writes the value into every untouched pixel; dots paint directly from then on.
    void finish()
    {
        if (!m_active)
            return;
        writeUntouched({m_left, 0, m_right, m_image->GetHeight()});
        m_active = false;
    }

private:
    void writeUntouched(const PixelRect& rect)
    {
        const std::int64_t width = m_image->GetWidth();
        for (std::int64_t y = rect.top; y < rect.bottom; ++y) {
            std::uint8_t* row = m_image->GetPixelPtr(0, static_cast<std::int32_t>(y));
            std::uint8_t* marks = m_touched + y * width;
            for (std::int64_t x = rect.left; x < rect.right; ++x)
                if (!marks[x]) {
                    std::memcpy(row + 4 * x, &m_value, 4);
                    marks[x] = 1;
                }
        }
    }

    CImageARGB* m_image = nullptr;
    std::int32_t m_left = 0, m_right = 0;
    std::uint32_t m_value = 0;
    std::uint8_t* m_touched = nullptr;
    std::vector<PixelRect>* m_rects = nullptr;
    std::int64_t m_area = 0;
    bool m_active = false;
};

void drawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, std::int32_t clipLeft,
             std::int32_t clipRight, std::vector<std::int32_t>& half, LazyRegion* lazy);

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
                 std::vector<std::int32_t>& half, LazyRegion& lazy) const
    {
        const std::int32_t s = m_screen.step;
        for (std::int32_t n = first; n < end; ++n) {
            const std::int32_t x = n * s;
            const std::int32_t startLine = n % 2 == 0 ? s / 2 - s : 0;
            for (std::int32_t y = startLine; y < m_height; y += s)
                cell(x, y, clipLeft, clipRight, half, lazy);
        }
    }

private:
    void cell(std::int32_t x, std::int32_t y, std::int32_t clipLeft, std::int32_t clipRight,
              std::vector<std::int32_t>& half, LazyRegion& lazy) const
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
                s.averagedReduction, clipLeft, clipRight, half, &lazy);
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
    LazyRegion* lazy;
};

std::uint32_t runHalf(void* argument)
{
    HalfTask* task = static_cast<HalfTask*>(argument);
    task->painter->columns(task->first, task->end, task->clipLeft, task->clipRight, *task->half, *task->lazy);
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
    drawDot(image, x, y, ci, radius, swap, fg, bg, ayuv, averaged, clipLeft, clipRight, half, nullptr);
}

namespace {

void drawDot(CImageARGB& image, std::int32_t x, std::int32_t y, std::int32_t ci, std::int32_t radius, bool swap,
             std::uint32_t fg, std::uint32_t bg, bool ayuv, bool averaged, std::int32_t clipLeft,
             std::int32_t clipRight, std::vector<std::int32_t>& half, LazyRegion* lazy)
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

    if (lazy && lazy->active()) {
        const PixelRect landing{left + i0, top + j0, left + i1, top + j1};
        // Every landing pixel is solid fg when the canvas lines 2 j0 to
        // 2 j1 - 1 hold fg over the columns 2 i0 to 2 i1 - 1 (patch line and
        // column r reach canvas line and column 2r + 1, which stay bg).
        auto solid = [&] {
            if (j1 > r || i1 > r)
                return false;
            const std::int64_t reach = std::max(std::abs(2 * i0 - r), std::abs(2 * i1 - 1 - r));
            for (std::int64_t line = 2 * j0; line <= 2 * j1 - 1; ++line)
                if (half[static_cast<std::size_t>(line)] < reach)
                    return false;
            return true;
        };
        if (landing.left == lazy->left() && landing.right == lazy->right() && landing.top == 0 &&
            landing.bottom == image.GetHeight() && solid()) {
            lazy->cover(colour[15], lightness[15], swap, ayuv);
            return;
        }
        lazy->expose(landing);
    }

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
    // A dot can cover the whole frame only when its patch of r + 1 lines
    // reaches over every line; then the regions are painted lazily, with
    // their marks and rectangles obtained here.
    const std::int32_t height = output.GetHeight();
    const bool lazy = static_cast<std::int64_t>(std::max(1, HalftoneRadius(screen, 0))) + 1 >= height;
    std::vector<std::uint8_t> touched;
    std::vector<PixelRect> rects[2];
    if (lazy) {
        touched.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        rects[0].reserve(kLazyRects);
        if (split)
            rects[1].reserve(kLazyRects);
    }
    auto region = [&](int task, std::int32_t left, std::int32_t right) {
        return lazy ? LazyRegion(output, left, right, screen.background, touched.data(), &rects[task]) : LazyRegion();
    };
    output.FillPixel(screen.background);
    if (!split) {
        LazyRegion whole = region(0, 0, width);
        painter.columns(0, columns, 0, width, half[0], whole);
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
    HalfTask tasks[2] = {{&painter, 0, splitColumn, 0, seam, &half[0], &regions[0]},
                         {&painter, splitColumn, columns, seam, width, &half[1], &regions[1]}};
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
    painter.columns(splitColumn, seamColumns, 0, seam, half[0], regions[0]);
    regions[0].finish();
}

} // namespace OrxImageUtility
