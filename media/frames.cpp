// Raw layouts and the colour conversion between BGRA and V,U,Y,A.
#include "media/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "module/abi.h"
#include "media/error.h"

namespace dspfx::media {

namespace {

std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void planarToVuya(const std::uint8_t* planes, std::uint8_t* vuya, std::size_t pixels)
{
    const std::uint8_t* y = planes;
    const std::uint8_t* u = planes + pixels;
    const std::uint8_t* v = planes + 2 * pixels;
    const std::uint8_t* a = planes + 3 * pixels;
    for (std::size_t i = 0; i < pixels; ++i) {
        vuya[4 * i + 0] = v[i];
        vuya[4 * i + 1] = u[i];
        vuya[4 * i + 2] = y[i];
        vuya[4 * i + 3] = a[i];
    }
}

void vuyaToPlanar(const std::uint8_t* vuya, std::uint8_t* planes, std::size_t pixels)
{
    std::uint8_t* y = planes;
    std::uint8_t* u = planes + pixels;
    std::uint8_t* v = planes + 2 * pixels;
    std::uint8_t* a = planes + 3 * pixels;
    for (std::size_t i = 0; i < pixels; ++i) {
        v[i] = vuya[4 * i + 0];
        u[i] = vuya[4 * i + 1];
        y[i] = vuya[4 * i + 2];
        a[i] = vuya[4 * i + 3];
    }
}

} // namespace

std::string formatSize(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

PixelLayout parsePixelLayout(const std::string& text)
{
    if (text == "bgra")
        return PixelLayout::Bgra;
    if (text == "vuya")
        return PixelLayout::Vuya;
    if (text == "yuva444p")
        return PixelLayout::Yuva444p;
    throw Failure("bad --pix '" + text + "': expected bgra, vuya or yuva444p", kUsageError);
}

const char* pixelLayoutName(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Bgra:
        return "bgra";
    case PixelLayout::Vuya:
        return "vuya";
    case PixelLayout::Yuva444p:
        return "yuva444p";
    }
    return "?";
}

std::uint32_t nativeFormat(PixelLayout layout) { return layout == PixelLayout::Bgra ? kDspFormatARGB : kDspFormatAYUV; }

void bgraToVuya(const std::uint8_t* bgra, std::uint8_t* vuya, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int32_t b = bgra[4 * i + 0], g = bgra[4 * i + 1], r = bgra[4 * i + 2];
        const std::uint8_t a = bgra[4 * i + 3];
        const std::int32_t y = (1053 * r + 2064 * g + 401 * b + 67584) >> 12;
        const std::int32_t u = (-606 * r - 1192 * g + 1798 * b + 526336) >> 12;
        const std::int32_t v = (1798 * r - 1507 * g - 291 * b + 526336) >> 12;
        vuya[4 * i + 0] = clampByte(v);
        vuya[4 * i + 1] = clampByte(u);
        vuya[4 * i + 2] = clampByte(y);
        vuya[4 * i + 3] = a;
    }
}

void vuyaToBgra(const std::uint8_t* vuya, std::uint8_t* bgra, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int32_t y = (static_cast<std::int32_t>(vuya[4 * i + 2]) - 16) * 4768;
        const std::int32_t u = static_cast<std::int32_t>(vuya[4 * i + 1]) - 128;
        const std::int32_t v = static_cast<std::int32_t>(vuya[4 * i + 0]) - 128;
        const std::uint8_t a = vuya[4 * i + 3];
        bgra[4 * i + 0] = clampByte((y + 8266 * u + 2048) >> 12);
        bgra[4 * i + 1] = clampByte((y - 1602 * u - 3330 * v + 2048) >> 12);
        bgra[4 * i + 2] = clampByte((y + 6537 * v + 2048) >> 12);
        bgra[4 * i + 3] = a;
    }
}

void layoutToFormat(PixelLayout layout, const std::uint8_t* raw, std::uint32_t format, std::uint8_t* packed,
                    std::size_t pixels)
{
    switch (layout) {
    case PixelLayout::Bgra:
        if (format == kDspFormatAYUV)
            bgraToVuya(raw, packed, pixels);
        else
            std::memcpy(packed, raw, pixels * 4);
        return;
    case PixelLayout::Vuya:
        if (format == kDspFormatAYUV)
            std::memcpy(packed, raw, pixels * 4);
        else
            vuyaToBgra(raw, packed, pixels);
        return;
    case PixelLayout::Yuva444p:
        planarToVuya(raw, packed, pixels);
        if (format != kDspFormatAYUV)
            vuyaToBgra(packed, packed, pixels);
        return;
    }
}

void formatToLayout(std::uint32_t format, const std::uint8_t* packed, PixelLayout layout, std::uint8_t* raw,
                    std::size_t pixels)
{
    switch (layout) {
    case PixelLayout::Bgra:
        if (format == kDspFormatAYUV)
            vuyaToBgra(packed, raw, pixels);
        else
            std::memcpy(raw, packed, pixels * 4);
        return;
    case PixelLayout::Vuya:
        if (format == kDspFormatAYUV)
            std::memcpy(raw, packed, pixels * 4);
        else
            bgraToVuya(packed, raw, pixels);
        return;
    case PixelLayout::Yuva444p:
        if (format == kDspFormatAYUV) {
            vuyaToPlanar(packed, raw, pixels);
        } else {
            std::vector<std::uint8_t> vuya(pixels * 4);
            bgraToVuya(packed, vuya.data(), pixels);
            vuyaToPlanar(vuya.data(), raw, pixels);
        }
        return;
    }
}

bool opaque(const std::vector<std::uint8_t>& bgra)
{
    for (std::size_t i = 3; i < bgra.size(); i += 4)
        if (bgra[i] != 255)
            return false;
    return true;
}

std::optional<Orientation> orientationOfDisplayMatrix(const std::int32_t* matrix)
{
    const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    const double straight = std::abs(a) + std::abs(d), crossed = std::abs(b) + std::abs(c);
    // Within a degree of a quarter turn: the smaller pair is at most
    // tan(1 degree) of the larger.
    const double larger = std::max(straight, crossed), smaller = std::min(straight, crossed);
    if (larger == 0 || smaller > 0.017455 * larger)
        return std::nullopt;
    Orientation orientation;
    if (straight > crossed) {
        // Each axis stays an axis: x' = a x, y' = d y.
        if (a == 0 || d == 0)
            return std::nullopt;
        orientation.flipX = a < 0;
        orientation.flipY = d < 0;
    } else {
        // The axes swap: x' = c y, y' = b x.
        if (b == 0 || c == 0)
            return std::nullopt;
        orientation.transpose = true;
        orientation.flipX = c < 0;
        orientation.flipY = b < 0;
    }
    return orientation;
}

Size orientedSize(int width, int height, const Orientation& orientation)
{
    return orientation.transpose ? Size{height, width} : Size{width, height};
}

void orientFrame(const std::uint8_t* stored, int width, int height, const Orientation& orientation,
                 std::uint8_t* displayed)
{
    const Size out = orientedSize(width, height, orientation);
    const std::ptrdiff_t w = out.width, h = out.height;
    // Displayed (x, y) reads stored pixel origin + x * stepX + y * stepY.
    std::ptrdiff_t stepU = 1, stepV = width; // stored pixels per step of u and v
    if (orientation.transpose)
        std::swap(stepU, stepV);
    const std::ptrdiff_t stepX = orientation.flipX ? -stepU : stepU;
    const std::ptrdiff_t stepY = orientation.flipY ? -stepV : stepV;
    const std::ptrdiff_t origin = (orientation.flipX ? (w - 1) * stepU : 0) + (orientation.flipY ? (h - 1) * stepV : 0);
    if (!orientation.transpose) {
        // Rows stay rows: whole rows copied, or reversed pixel by pixel.
        for (std::ptrdiff_t y = 0; y < h; ++y) {
            const std::uint8_t* from = stored + 4 * (origin + y * stepY);
            std::uint8_t* to = displayed + 4 * y * w;
            if (!orientation.flipX) {
                std::memcpy(to, from, static_cast<std::size_t>(4 * w));
                continue;
            }
            for (std::ptrdiff_t x = 0; x < w; ++x)
                std::memcpy(to + 4 * x, from - 4 * x, 4);
        }
        return;
    }
    // Columns become rows: in tiles, so that both sides stay in the cache.
    constexpr std::ptrdiff_t kTile = 32;
    for (std::ptrdiff_t y0 = 0; y0 < h; y0 += kTile) {
        const std::ptrdiff_t y1 = std::min(h, y0 + kTile);
        for (std::ptrdiff_t x0 = 0; x0 < w; x0 += kTile) {
            const std::ptrdiff_t x1 = std::min(w, x0 + kTile);
            for (std::ptrdiff_t y = y0; y < y1; ++y) {
                const std::uint8_t* from = stored + 4 * (origin + y * stepY);
                std::uint8_t* to = displayed + 4 * y * w;
                for (std::ptrdiff_t x = x0; x < x1; ++x)
                    std::memcpy(to + 4 * x, from + 4 * x * stepX, 4);
            }
        }
    }
}

} // namespace dspfx::media
