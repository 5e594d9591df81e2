// Drawing the built-in pictures.
#include "tools/dspfx/pictures.h"

#include <algorithm>
#include <cmath>

namespace dspfx::cli {

namespace {

// 5 x 7 glyphs of ASCII 32 to 126, one byte per column, bit 0 the top row.
const std::uint8_t kFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02},
};

void put(Picture& picture, int x, int y, Rgb c)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return;
    std::uint8_t* p = picture.pixels.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 255;
}

Picture blank(int width, int height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(picture.bytes(), 255);
    return picture;
}

std::uint8_t byteOf(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

Rgb mix(Rgb a, Rgb b, float t)
{
    return {byteOf(a.r + (b.r - a.r) * t), byteOf(a.g + (b.g - a.g) * t), byteOf(a.b + (b.b - a.b) * t)};
}

Rgb hue(float h)
{
    // h in [0, 1): fully saturated colours around the wheel.
    const float s = h * 6.0f;
    const int sector = static_cast<int>(s) % 6;
    const float f = s - std::floor(s);
    const std::uint8_t up = byteOf(255.0f * f), down = byteOf(255.0f * (1.0f - f));
    switch (sector) {
    case 0:
        return {255, up, 0};
    case 1:
        return {down, 255, 0};
    case 2:
        return {0, 255, up};
    case 3:
        return {0, down, 255};
    case 4:
        return {up, 0, 255};
    default:
        return {255, 0, down};
    }
}

// Calls f(x, y) for every pixel whose centre lies inside the ellipse.
template <class F>
void forEllipse(const Picture& picture, float cx, float cy, float rx, float ry, F f)
{
    const int y0 = std::max(0, static_cast<int>(cy - ry - 1)),
              y1 = std::min(picture.height - 1, static_cast<int>(cy + ry + 1));
    const int x0 = std::max(0, static_cast<int>(cx - rx - 1)),
              x1 = std::min(picture.width - 1, static_cast<int>(cx + rx + 1));
    if (rx <= 0 || ry <= 0)
        return;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
            if (dx * dx + dy * dy <= 1.0f)
                f(x, y);
        }
}

void fillEllipse(Picture& picture, float cx, float cy, float rx, float ry, Rgb c)
{
    forEllipse(picture, cx, cy, rx, ry, [&](int x, int y) { put(picture, x, y, c); });
}

} // namespace

void fillRect(Picture& picture, int x, int y, int width, int height, Rgb colour)
{
    for (int j = std::max(0, y); j < std::min(picture.height, y + height); ++j)
        for (int i = std::max(0, x); i < std::min(picture.width, x + width); ++i)
            put(picture, i, j, colour);
}

int textWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale; }

void drawText(Picture& picture, int x, int y, const std::string& text, int scale, Rgb colour)
{
    for (std::size_t n = 0; n < text.size(); ++n) {
        const unsigned char ch = static_cast<unsigned char>(text[n]);
        const std::uint8_t* glyph = kFont[(ch >= 32 && ch <= 126) ? ch - 32 : '?' - 32];
        const int left = x + static_cast<int>(n) * 6 * scale;
        for (int column = 0; column < 5; ++column)
            for (int row = 0; row < 7; ++row)
                if ((glyph[column] >> row) & 1)
                    fillRect(picture, left + column * scale, y + row * scale, scale, scale, colour);
    }
}

Picture testPicture(int width, int height)
{
    Picture p = blank(width, height);
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const auto row = [&](float f) { return static_cast<int>(f * H); };
    const auto col = [&](float f) { return static_cast<int>(f * W); };

    // Background: a vertical gradient from navy to teal.
    for (int y = 0; y < height; ++y)
        fillRect(p, 0, y, width, 1, mix({20, 30, 70}, {30, 120, 125}, y / H));

    // Colour bars.
    const Rgb bars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    for (int i = 0; i < 8; ++i)
        fillRect(p, col(i / 8.0f), 0, col((i + 1) / 8.0f) - col(i / 8.0f), row(0.22f), bars[i]);
    // Grey ramp and hue ramp.
    for (int x = 0; x < width; ++x) {
        const std::uint8_t g = byteOf(255.0f * x / std::max(1.0f, W - 1));
        fillRect(p, x, row(0.22f), 1, row(0.30f) - row(0.22f), {g, g, g});
        fillRect(p, x, row(0.30f), 1, row(0.38f) - row(0.30f), hue(x / W));
    }

    // Fine lines and edges: 1- and 2-pixel vertical lines, 1-pixel
    // horizontal lines, a checkerboard and diagonal stripes.
    const int left = col(0.02f), right = col(0.30f);
    const int bands[6] = {row(0.41f), row(0.50f), row(0.59f), row(0.68f), row(0.77f), row(0.86f)};
    for (int y = bands[0]; y < bands[5]; ++y)
        for (int x = left; x < right; ++x) {
            bool white;
            if (y < bands[1])
                white = (x & 1) != 0;
            else if (y < bands[2])
                white = ((x >> 1) & 1) != 0;
            else if (y < bands[3])
                white = (y & 1) != 0;
            else if (y < bands[4])
                white = (((x - left) >> 2) + ((y - bands[3]) >> 2)) % 2 == 0;
            else
                white = ((x + y) / 3) % 2 == 0;
            const std::uint8_t v = white ? 250 : 5;
            put(p, x, y, {v, v, v});
        }

    // A face.
    const float cx = 0.5f * W, cy = 0.66f * H, r = 0.24f * std::min(W, H * 1.2f);
    fillEllipse(p, cx, cy, r + std::max(1.0f, r * 0.04f), r + std::max(1.0f, r * 0.04f), {40, 20, 10});
    fillEllipse(p, cx, cy, r, r, {250, 205, 60});
    fillEllipse(p, cx - 0.55f * r, cy + 0.2f * r, 0.16f * r, 0.1f * r, {240, 120, 110});
    fillEllipse(p, cx + 0.55f * r, cy + 0.2f * r, 0.16f * r, 0.1f * r, {240, 120, 110});
    for (int side = -1; side <= 1; side += 2) {
        const float ex = cx + side * 0.36f * r, ey = cy - 0.28f * r;
        fillEllipse(p, ex, ey, 0.17f * r, 0.21f * r, {255, 255, 255});
        fillEllipse(p, ex + 0.03f * r, ey + 0.04f * r, 0.09f * r, 0.11f * r, {20, 40, 90});
        fillEllipse(p, ex + 0.06f * r, ey, 0.03f * r, 0.03f * r, {255, 255, 255});
    }
    fillEllipse(p, cx, cy + 0.05f * r, 0.07f * r, 0.12f * r, {215, 130, 40});
    // The smile: the lower part of a ring.
    forEllipse(p, cx, cy + 0.1f * r, 0.62f * r, 0.55f * r, [&](int x, int y) {
        const float dx = (x + 0.5f - cx) / (0.5f * r), dy = (y + 0.5f - cy - 0.1f * r) / (0.43f * r);
        if (y + 0.5f > cy + 0.22f * r && dx * dx + dy * dy >= 1.0f)
            put(p, x, y, {120, 20, 30});
    });

    // Concentric circles.
    const float rx = 0.85f * W, ry = 0.63f * H, outer = 0.2f * std::min(W, H * 1.2f);
    for (int ring = 8; ring >= 1; --ring) {
        const Rgb c = ring % 2 ? Rgb{230, 40, 40} : Rgb{245, 245, 245};
        fillEllipse(p, rx, ry, outer * ring / 8.0f, outer * ring / 8.0f, c);
    }
    fillEllipse(p, rx, ry, outer / 16.0f, outer / 16.0f, {20, 160, 60});

    // A line of small text on black.
    const int textTop = row(0.90f);
    fillRect(p, 0, textTop, width, height - textTop, {0, 0, 0});
    const int scale = std::max(1, height / 240);
    drawText(p, col(0.02f), textTop + std::max(1, (height - textTop - kGlyphHeight * scale) / 2),
             "dspfx 0123456789 The quick brown fox", scale, {255, 255, 255});
    return p;
}

Picture secondPicture(int width, int height)
{
    Picture p = blank(width, height);
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const int stripe = std::max(4, width / 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            put(p, x, y, ((x + y) / stripe) % 2 ? Rgb{250, 140, 20} : Rgb{110, 30, 140});
    // A checkerboard diamond in the middle.
    const float cx = 0.5f * W, cy = 0.5f * H, half = 0.36f * std::min(W, H);
    const int cell = std::max(2, width / 40);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::fabs(x + 0.5f - cx) + std::fabs(y + 0.5f - cy) <= half) {
                const bool light = ((x / cell) + (y / cell)) % 2 == 0;
                put(p, x, y, light ? Rgb{240, 240, 230} : Rgb{30, 60, 40});
            }
    fillEllipse(p, 0.16f * W, 0.2f * H, 0.1f * std::min(W, H), 0.1f * std::min(W, H), {40, 200, 90});
    const int scale = std::max(1, height / 24);
    drawText(p, static_cast<int>(0.78f * W) - 3 * scale, static_cast<int>(0.7f * H) - 4 * scale, "B", scale,
             {255, 255, 255});
    return p;
}

void placeScaled(const Picture& src, Picture& dst, int x, int y, int width, int height)
{
    // Shrink by a whole factor until it fits; never enlarge.
    int factor = 1;
    while (src.width / factor > width || src.height / factor > height)
        ++factor;
    const int w = src.width / factor, h = src.height / factor;
    const int ox = x + (width - w) / 2, oy = y + (height - h) / 2;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            unsigned sum[4] = {0, 0, 0, 0};
            for (int v = 0; v < factor; ++v)
                for (int u = 0; u < factor; ++u) {
                    const std::uint8_t* s =
                        src.pixels.data() + (static_cast<std::size_t>(j * factor + v) * src.width + i * factor + u) * 4;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += s[c];
                }
            const int tx = ox + i, ty = oy + j;
            if (tx < 0 || ty < 0 || tx >= dst.width || ty >= dst.height)
                continue;
            std::uint8_t* d = dst.pixels.data() + (static_cast<std::size_t>(ty) * dst.width + tx) * 4;
            const unsigned n = static_cast<unsigned>(factor * factor);
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<std::uint8_t>(sum[c] / n);
            d[3] = 255;
        }
}

} // namespace dspfx::cli
