// Raw layouts and the colour conversion between BGRA and V,U,Y,A.
#include "media/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/colour_matrix.h"
#include "host/host.h"
#include "media/error.h"

namespace dspfx::media {

using namespace dspfx::colour;

// The 4:2:0 conversion's loops are integer arithmetic that the compiler
// vectorizes; with GCC on x86-64 they are also compiled into an AVX2 copy,
// which runs where the processor's level, as the host reads and
// caps it (DSPFX_CPU, DSPFX_PORTABLE), is AVX2 or more. Both give the same
// bytes (no rounding differs between them: every step is exact in integers).
// The loops are written once, in functions inlined into each copy.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DSPFX_AVX2_COPY 1
#define DSPFX_COPIED_BODY __attribute__((always_inline)) inline
#else
#define DSPFX_AVX2_COPY 0
#define DSPFX_COPIED_BODY inline
#endif

namespace {

// Converts frames between the raw stream layouts and the module's two packed formats, all at four
// bytes per pixel. layoutToFormat and formatToLayout pick the route: a plain copy when the byte
// orders already match, a plane shuffle for yuva444p, and the fixed-point colour conversion when
// one side is BGRA and the other is YUV. Nothing here keeps state, and buffer sizes are not passed
// in, so callers must supply pixels * 4 bytes on both sides.
std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The four planes lie back to back, each `pixels` bytes long. With 2 pixels, Y is at 0-1, U at
// 2-3, V at 4-5 and A at 6-7, so the first packed pixel takes bytes 4, 2, 0, 6. The buffers must
// not overlap.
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

// The match is exact and case-sensitive; other text, the empty string included, is a usage
// Failure. The accepted words must stay the same as those of pixelLayoutName, which layoutOfName
// also uses as file extensions.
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

// Yuva444p maps to AYUV because only its byte arrangement differs, so no colour precision is lost
// on the way.
std::uint32_t nativeFormat(PixelLayout layout) { return layout == PixelLayout::Bgra ? kDspFormatARGB : kDspFormatAYUV; }

void bgraToVuya(const std::uint8_t* bgra, std::uint8_t* vuya, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int32_t b = bgra[4 * i + 0], g = bgra[4 * i + 1], r = bgra[4 * i + 2];
        const std::uint8_t a = bgra[4 * i + 3];
        const std::int32_t y = (kYr * r + kYg * g + kYb * b + kYOffset) >> kShift;
        const std::int32_t u = (kUr * r + kUg * g + kUb * b + kChromaOffset) >> kShift;
        const std::int32_t v = (kVr * r + kVg * g + kVb * b + kChromaOffset) >> kShift;
        vuya[4 * i + 0] = clampByte(v);
        vuya[4 * i + 1] = clampByte(u);
        vuya[4 * i + 2] = clampByte(y);
        vuya[4 * i + 3] = a;
    }
}

void vuyaToBgra(const std::uint8_t* vuya, std::uint8_t* bgra, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int32_t y = (static_cast<std::int32_t>(vuya[4 * i + 2]) - kYBlack) * kYScale;
        const std::int32_t u = static_cast<std::int32_t>(vuya[4 * i + 1]) - kChromaZero;
        const std::int32_t v = static_cast<std::int32_t>(vuya[4 * i + 0]) - kChromaZero;
        const std::uint8_t a = vuya[4 * i + 3];
        bgra[4 * i + 0] = clampByte((y + kBu * u + kRound) >> kShift);
        bgra[4 * i + 1] = clampByte((y + kGu * u + kGv * v + kRound) >> kShift);
        bgra[4 * i + 2] = clampByte((y + kRv * v + kRound) >> kShift);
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
        // The shuffled V,U,Y,A bytes are already in the output, so they are converted in place
        // without a second buffer.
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
            // The input is const and the plane shuffle cannot work in place, so the intermediate
            // V,U,Y,A frame needs its own buffer, allocated on each call.
            std::vector<std::uint8_t> vuya(pixels * 4);
            bgraToVuya(packed, vuya.data(), pixels);
            vuyaToPlanar(vuya.data(), raw, pixels);
        }
        return;
    }
}

YuvMatrix yuvMatrix(double kr, double kb, bool fullRange)
{
    const double kg = 1.0 - kr - kb;
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaScale = fullRange ? 1.0 : 255.0 / 224.0;
    const auto fixed = [](double v) { return static_cast<std::int32_t>(v * 4096.0 + (v < 0 ? -0.5 : 0.5)); };
    YuvMatrix m;
    m.luma = fixed(lumaScale);
    m.lumaOffset = fullRange ? 0 : 16;
    m.rv = fixed(2.0 * (1.0 - kr) * chromaScale);
    m.gu = fixed(-2.0 * kb * (1.0 - kb) / kg * chromaScale);
    m.gv = fixed(-2.0 * kr * (1.0 - kr) / kg * chromaScale);
    m.bu = fixed(2.0 * (1.0 - kb) * chromaScale);
    return m;
}

namespace {

// Chroma samples sit halfway between two luma rows and two luma columns,
// so every output sample lies a quarter of a chroma sample from the nearest
// one: the cubic (B = 0, C = 0.6) weights of distances 1.25, 0.25, 0.75 and
// 1.75, in 256ths: -22, 223, 62 and -7.
constexpr std::int32_t kFar = -22, kNear = 223, kNext = 62, kBeyond = -7;

// One chroma plane's values for an output row, times 64: the cubic between
// chroma rows, then between chroma columns; the edges repeat.
DSPFX_COPIED_BODY void chromaRow(const std::uint8_t* plane, std::ptrdiff_t stride, int chromaWidth, int chromaHeight,
                                 int row, int width, std::int32_t* vertical, std::int32_t* out)
{
    const int near = row >> 1;
    const int step = (row & 1) ? 1 : -1;
    const auto line = [&](int k) { return plane + std::clamp(k, 0, chromaHeight - 1) * stride; };
    const std::uint8_t* far = line(near - step);
    const std::uint8_t* at = line(near);
    const std::uint8_t* next = line(near + step);
    const std::uint8_t* beyond = line(near + 2 * step);
    // Two columns of margin on each side, repeating the edge.
    std::int32_t* v = vertical + 2;
    for (int x = 0; x < chromaWidth; ++x)
        v[x] = kFar * far[x] + kNear * at[x] + kNext * next[x] + kBeyond * beyond[x];
    v[-2] = v[-1] = v[0];
    v[chromaWidth] = v[chromaWidth + 1] = v[chromaWidth - 1];
    // Sums of 256 x 256 parts, to 64ths (rounded down from the half).
    const int pairs = width >> 1;
    for (int k = 0; k < pairs; ++k) {
        out[2 * k] = (kFar * v[k + 1] + kNear * v[k] + kNext * v[k - 1] + kBeyond * v[k - 2] + 512) >> 10;
        out[2 * k + 1] = (kFar * v[k - 1] + kNear * v[k] + kNext * v[k + 1] + kBeyond * v[k + 2] + 512) >> 10;
    }
    if (width & 1)
        out[width - 1] =
            (kFar * v[pairs + 1] + kNear * v[pairs] + kNext * v[pairs - 1] + kBeyond * v[pairs - 2] + 512) >> 10;
}

std::uint32_t clampColour(std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

DSPFX_COPIED_BODY void yuv420ToBgraRows(const Yuv420Planes& planes, int width, int height, const YuvMatrix& matrix,
                                        std::uint8_t* bgra, std::ptrdiff_t stride, int rowBegin, int rowEnd)
{
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    std::vector<std::int32_t> vertical(static_cast<std::size_t>(chromaWidth) + 4), u(static_cast<std::size_t>(width)),
        v(static_cast<std::size_t>(width));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width));
    // Luma times 64 and chroma times 64, coefficients times 4096: the sum
    // is the colour times 2^18.
    const std::int32_t luma = matrix.luma * 64, offset = matrix.lumaOffset;
    const std::int32_t rv = matrix.rv, gu = matrix.gu, gv = matrix.gv, bu = matrix.bu;
    for (int row = rowBegin; row < rowEnd; ++row) {
        chromaRow(planes.u, planes.uStride, chromaWidth, chromaHeight, row, width, vertical.data(), u.data());
        chromaRow(planes.v, planes.vStride, chromaWidth, chromaHeight, row, width, vertical.data(), v.data());
        const std::uint8_t* y = planes.y + row * planes.yStride;
        std::uint8_t* out = bgra + row * stride;
        // A pixel at a time as one 32-bit word, B in its lowest byte (the
        // order in memory on the little-endian machines this runs on).
        std::uint32_t* words = pixels.data();
        for (int x = 0; x < width; ++x) {
            const std::int32_t l = (y[x] - offset) * luma + (1 << 17);
            const std::int32_t cu = u[x] - 128 * 64, cv = v[x] - 128 * 64;
            words[x] = clampColour((l + bu * cu) >> 18) | clampColour((l + gu * cu + gv * cv) >> 18) << 8 |
                       clampColour((l + rv * cv) >> 18) << 16 | 0xFF000000u;
        }
        std::memcpy(out, words, static_cast<std::size_t>(width) * 4);
    }
}

void yuv420ToBgraDefault(const Yuv420Planes& planes, int width, int height, const YuvMatrix& matrix, std::uint8_t* bgra,
                         std::ptrdiff_t stride, int rowBegin, int rowEnd)
{
    yuv420ToBgraRows(planes, width, height, matrix, bgra, stride, rowBegin, rowEnd);
}

#if DSPFX_AVX2_COPY
__attribute__((target("avx2"))) void yuv420ToBgraAvx2(const Yuv420Planes& planes, int width, int height,
                                                      const YuvMatrix& matrix, std::uint8_t* bgra,
                                                      std::ptrdiff_t stride, int rowBegin, int rowEnd)
{
    yuv420ToBgraRows(planes, width, height, matrix, bgra, stride, rowBegin, rowEnd);
}
#endif

} // namespace

Yuv420ToBgraFn yuv420ToBgraForm(platform::CpuLevel level)
{
#if DSPFX_AVX2_COPY
    if (level >= platform::CpuLevel::Avx2)
        return yuv420ToBgraAvx2;
#else
    (void)level;
#endif
    return yuv420ToBgraDefault;
}

void yuv420ToBgra(const Yuv420Planes& planes, int width, int height, const YuvMatrix& matrix, std::uint8_t* bgra,
                  std::ptrdiff_t stride, int rowBegin, int rowEnd)
{
    static const Yuv420ToBgraFn form = yuv420ToBgraForm(platform::CappedCpuLevel(nullptr));
    form(planes, width, height, matrix, bgra, stride, rowBegin, rowEnd);
}

// Stops at the first alpha byte below 255; an empty frame counts as opaque.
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
