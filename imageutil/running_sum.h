// Clipped box-window sums by running sums: the one mechanism behind the box
// blurs of 32-bit images and of byte planes. The work per pixel does not
// depend on the radius.
//
// How to call it:
//
//     OrxImageUtility::RunningBoxSums<3>(copy.GetData(), width, height, copy.GetPitch(),
//         4 /* bytes per pixel */, radius,
//         [&](std::int32_t x, std::int32_t y, const std::uint64_t* sums, std::uint32_t count) {
//             // sums[c] is the sum of byte c over the window of (x, y), count
//             // the number of pixels in that window; write the result here.
//         });
//
// - Channels is the number of consecutive bytes summed per pixel (bytes 0 to
//   Channels - 1 of every pixel); bytesPerPixel is the distance between pixels.
// - The source must not be the image being written: the sums of row y read
//   rows up to y + radius, so the caller reads a private copy and writes the
//   image from the emit callback.
// - radius must be at least 0 and already clamped by the caller's rule (see
//   ClampedBoxRadius below); a negative radius emits nothing.
// - emit is called once per pixel, rows top to bottom, each row left to right,
//   with the window of columns max(0, x - r) .. min(W - 1, x + r) and rows
//   max(0, y - r) .. min(H - 1, y + r).
// - Column sums are 32-bit (a column of 16384 bytes of 255 still fits); the
//   window sums are 64-bit so that even the largest window of the largest
//   frame gives its exact sum.
// - One array of width x Channels column sums is allocated for the call
//   (throws std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace OrxImageUtility {

// n div d by one multiplication for the window sums: the reciprocal of the
// last divisor is kept, so the interior of a frame, where every window has
// the same count, divides by multiplying. For n below 2^32 and d >= 2,
// m = ceil(2^64 / d) overshoots 2^64 / d by less than 1 / 2^64 x d, so
// (n x m) >> 64 is n / d plus less than 2^-32, below the next integer: the
// exact quotient. Larger sums divide as they are.
class WindowQuotient {
public:
    std::uint64_t operator()(std::uint64_t n, std::uint32_t d)
    {
        if (n >> 32 || d < 2)
            return d < 2 ? (d == 1 ? n : 0) : n / d;
        if (d != m_divisor) {
            m_divisor = d;
            m_reciprocal = ~std::uint64_t{0} / d + 1;
        }
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * m_reciprocal) >> 64);
    }

private:
    std::uint32_t m_divisor = 0;
    std::uint64_t m_reciprocal = 0;
};

// When the smaller side is at most 2r, the radius becomes (smaller - 1) div 2,
// so that 2r + 1 never exceeds the smaller side.
inline std::int32_t ClampedBoxRadius(std::int32_t radius, std::int32_t width, std::int32_t height)
{
    const std::int32_t smaller = width < height ? width : height;
    if (static_cast<std::int64_t>(smaller) <= 2 * static_cast<std::int64_t>(radius))
        return (smaller - 1) / 2;
    return radius;
}

// The sums of rows firstRow .. endRow - 1 only (the window still reaches the
// rows around them): the column sums start from the window of firstRow, so a
// band gives exactly the sums the whole-image call gives for its rows, and
// the bands of one image can run at once.
template <int Channels, class Emit>
void RunningBoxSums(const std::uint8_t* source, std::int32_t width, std::int32_t height, std::ptrdiff_t pitch,
                    std::int32_t bytesPerPixel, std::int32_t radius, std::int32_t firstRow, std::int32_t endRow,
                    Emit&& emit)
{
    static_assert(Channels >= 1 && Channels <= 4, "one to four summed bytes per pixel");
    if (!source || width <= 0 || height <= 0 || radius < 0)
        return;
    if (firstRow < 0)
        firstRow = 0;
    if (endRow > height)
        endRow = height;
    if (firstRow >= endRow)
        return;

    std::vector<std::uint32_t> columns(static_cast<std::size_t>(width) * Channels, 0u);
    std::uint32_t* const col = columns.data();

    // Row `enter` joins the column sums and row `leave` leaves them (either
    // may be absent: -1), in one pass over the columns.
    auto stepRows = [&](std::int32_t enter, std::int32_t leave) {
        const std::uint8_t* e = enter >= 0 ? source + static_cast<std::ptrdiff_t>(enter) * pitch : nullptr;
        const std::uint8_t* l = leave >= 0 ? source + static_cast<std::ptrdiff_t>(leave) * pitch : nullptr;
        std::uint32_t* c = col;
        if (e && l) {
            for (std::int32_t x = 0; x < width; ++x, e += bytesPerPixel, l += bytesPerPixel, c += Channels)
                for (int ch = 0; ch < Channels; ++ch)
                    c[ch] += static_cast<std::uint32_t>(e[ch]) - l[ch];
        } else if (e) {
            for (std::int32_t x = 0; x < width; ++x, e += bytesPerPixel, c += Channels)
                for (int ch = 0; ch < Channels; ++ch)
                    c[ch] += e[ch];
        } else if (l) {
            for (std::int32_t x = 0; x < width; ++x, l += bytesPerPixel, c += Channels)
                for (int ch = 0; ch < Channels; ++ch)
                    c[ch] -= l[ch];
        }
    };

    // The column sums start as the sums of the window rows of firstRow.
    const std::int64_t windowTop = static_cast<std::int64_t>(firstRow) - radius;
    const std::int64_t windowBottom = static_cast<std::int64_t>(firstRow) + radius;
    const std::int32_t fromRow = windowTop < 0 ? 0 : static_cast<std::int32_t>(windowTop);
    const std::int32_t toRow = windowBottom > height - 1 ? height - 1 : static_cast<std::int32_t>(windowBottom);
    for (std::int32_t row = fromRow; row <= toRow; ++row)
        stepRows(row, -1);

    // Columns enter the window while x + r < W (x < enterEnd) and leave once
    // x > r; the window of x spans columns max(0, x - r) .. min(W - 1, x + r).
    const std::int64_t enterEnd = static_cast<std::int64_t>(width) - radius;
    const std::int64_t wideRadius = radius;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        if (y > firstRow) {
            // Row y + r enters the window, row y - r - 1 leaves it.
            const std::int32_t enter = static_cast<std::int64_t>(y) + radius < height ? y + radius : -1;
            const std::int32_t leave = static_cast<std::int64_t>(y) - radius - 1 >= 0 ? y - radius - 1 : -1;
            stepRows(enter, leave);
        }
        const std::int64_t top = y - wideRadius < 0 ? 0 : y - wideRadius;
        const std::int64_t bottom = y + wideRadius > height - 1 ? height - 1 : y + wideRadius;
        const std::uint32_t rows = static_cast<std::uint32_t>(bottom - top + 1);

        std::uint64_t sums[Channels];
        for (int ch = 0; ch < Channels; ++ch)
            sums[ch] = 0;
        const std::int32_t firstCols = radius < width - 1 ? radius : width - 1;
        for (std::int32_t x = 0; x <= firstCols; ++x)
            for (int ch = 0; ch < Channels; ++ch)
                sums[ch] += col[static_cast<std::size_t>(x) * Channels + ch];

        auto columnsOf = [&](std::int64_t x) {
            const std::int64_t left = x - wideRadius < 0 ? 0 : x - wideRadius;
            const std::int64_t right = x + wideRadius > width - 1 ? width - 1 : x + wideRadius;
            return static_cast<std::uint32_t>(right - left + 1);
        };
        auto add = [&](std::int64_t u) {
            const std::uint32_t* c = col + static_cast<std::size_t>(u) * Channels;
            for (int ch = 0; ch < Channels; ++ch)
                sums[ch] += c[ch];
        };
        auto subtract = [&](std::int64_t u) {
            const std::uint32_t* c = col + static_cast<std::size_t>(u) * Channels;
            for (int ch = 0; ch < Channels; ++ch)
                sums[ch] -= c[ch];
        };
        emit(0, y, static_cast<const std::uint64_t*>(sums), rows * columnsOf(0));
        std::int32_t x = 1;
        // The left edge: columns only enter (while any are left to enter).
        for (; x < width && x <= wideRadius; ++x) {
            if (x < enterEnd)
                add(x + wideRadius);
            emit(x, y, static_cast<const std::uint64_t*>(sums), rows * columnsOf(x));
        }
        // The middle: every window holds 2r + 1 columns.
        const std::uint32_t fullCount = rows * static_cast<std::uint32_t>(2 * wideRadius + 1);
        for (; x < enterEnd; ++x) {
            // One addition per sum and pixel: the entering column less the
            // leaving one (both below 2^32, so the difference is exact).
            const std::uint32_t* in = col + static_cast<std::size_t>(x + wideRadius) * Channels;
            const std::uint32_t* out = col + static_cast<std::size_t>(x - wideRadius - 1) * Channels;
            for (int ch = 0; ch < Channels; ++ch)
                sums[ch] += static_cast<std::uint64_t>(static_cast<std::int64_t>(in[ch]) - out[ch]);
            emit(x, y, static_cast<const std::uint64_t*>(sums), fullCount);
        }
        // The right edge: columns only leave.
        for (; x < width; ++x) {
            subtract(x - wideRadius - 1);
            emit(x, y, static_cast<const std::uint64_t*>(sums), rows * columnsOf(x));
        }
    }
}

template <int Channels, class Emit>
void RunningBoxSums(const std::uint8_t* source, std::int32_t width, std::int32_t height, std::ptrdiff_t pitch,
                    std::int32_t bytesPerPixel, std::int32_t radius, Emit&& emit)
{
    RunningBoxSums<Channels>(source, width, height, pitch, bytesPerPixel, radius, 0, height, static_cast<Emit&&>(emit));
}

} // namespace OrxImageUtility
