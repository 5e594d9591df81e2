#include "imageutil/transform.h"

#include <algorithm>
#include <cmath>

#include "imageutil/cpu_forms.h"
#include "imageutil/portable_math.h"
#include "imageutil/resize.h"
#include "imageutil/truncate.h"

namespace OrxImageUtility {

// ---- DrawRotated ----------------------------------------------------------------

namespace {

const std::uint8_t kTransparent[4] = {0, 0, 0, 0};

// One destination pixel of DrawRotated: the four samples around (u, v),
// the coverage alpha from all four, the colour from the inside ones, and the
// blend whose two terms are shifted separately.
// With a source alpha of 0 to 255 every source pixel is read as having that
// alpha byte (the source's own alpha bytes are not read); -1 reads them.
inline void drawRotatedPixel(std::uint8_t* d, const CImage32& source, std::uint32_t u, std::uint32_t v,
                             std::int32_t opacityPlusOne, std::int32_t sourceAlpha)
{
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    const std::int32_t xa = static_cast<std::int32_t>(u) >> 16;
    const std::int32_t xb = static_cast<std::int32_t>(u + 65536u) >> 16;
    const std::int32_t ya = static_cast<std::int32_t>(v) >> 16;
    const std::int32_t yb = static_cast<std::int32_t>(v + 65536u) >> 16;
    const bool inXa = xa >= 0 && xa < width;
    const bool inXb = xb >= 0 && xb < width;
    const bool inYa = ya >= 0 && ya < height;
    const bool inYb = yb >= 0 && yb < height;
    const int n = (inXa && inYa) + (inXb && inYa) + (inXa && inYb) + (inXb && inYb);
    if (n == 0)
        return;
    const std::uint8_t* p00 = inXa && inYa ? source.GetPixelPtr(xa, ya) : kTransparent;
    const std::uint8_t* p10 = inXb && inYa ? source.GetPixelPtr(xb, ya) : kTransparent;
    const std::uint8_t* p01 = inXa && inYb ? source.GetPixelPtr(xa, yb) : kTransparent;
    const std::uint8_t* p11 = inXb && inYb ? source.GetPixelPtr(xb, yb) : kTransparent;
    const std::int32_t fx = static_cast<std::int32_t>(u & 0xFFFF);
    const std::int32_t fy = static_cast<std::int32_t>(v & 0xFFFF);

    auto bilinear = [&](int k) {
        const std::int32_t top = p00[k] + (((p10[k] - p00[k]) * fx) >> 16);
        const std::int32_t bottom = p01[k] + (((p11[k] - p01[k]) * fx) >> 16);
        return top + (((bottom - top) * fy) >> 16);
    };
    std::int32_t alpha;
    if (sourceAlpha < 0) {
        alpha = bilinear(3);
    } else {
        const std::int32_t a00 = inXa && inYa ? sourceAlpha : 0, a10 = inXb && inYa ? sourceAlpha : 0;
        const std::int32_t a01 = inXa && inYb ? sourceAlpha : 0, a11 = inXb && inYb ? sourceAlpha : 0;
        const std::int32_t top = a00 + (((a10 - a00) * fx) >> 16);
        const std::int32_t bottom = a01 + (((a11 - a01) * fx) >> 16);
        alpha = top + (((bottom - top) * fy) >> 16);
    }
    const std::int32_t a = (alpha * opacityPlusOne) >> 8;
    for (int k = 0; k < 3; ++k) {
        const std::int32_t c = n == 4 ? bilinear(k) : (p00[k] + p10[k] + p01[k] + p11[k]) / n;
        d[k] = static_cast<std::uint8_t>(std::min(255, ((c * a) >> 8) + ((d[k] * (255 - a)) >> 8)));
    }
    d[3] = static_cast<std::uint8_t>(std::min(255, ((d[3] * (255 - a)) >> 8) + ((a * a) >> 8)));
}

// The same pixel when all four samples lie inside the source: p00 is the
// top-left one, the others are its right and lower neighbours.
inline void drawRotatedInside(std::uint8_t* d, const std::uint8_t* p00, std::ptrdiff_t pitch, std::int32_t fx,
                              std::int32_t fy, std::int32_t opacityPlusOne, std::int32_t sourceAlpha)
{
    const std::uint8_t* p10 = p00 + 4;
    const std::uint8_t* p01 = p00 + pitch;
    const std::uint8_t* p11 = p01 + 4;
    auto bilinear = [&](int k) {
        const std::int32_t top = p00[k] + (((p10[k] - p00[k]) * fx) >> 16);
        const std::int32_t bottom = p01[k] + (((p11[k] - p01[k]) * fx) >> 16);
        return top + (((bottom - top) * fy) >> 16);
    };
    // Four equal alpha bytes mix to that byte.
    const std::int32_t alpha = sourceAlpha < 0 ? bilinear(3) : sourceAlpha;
    const std::int32_t a = (alpha * opacityPlusOne) >> 8;
    for (int k = 0; k < 3; ++k)
        d[k] = static_cast<std::uint8_t>(std::min(255, ((bilinear(k) * a) >> 8) + ((d[k] * (255 - a)) >> 8)));
    d[3] = static_cast<std::uint8_t>(std::min(255, ((d[3] * (255 - a)) >> 8) + ((a * a) >> 8)));
}

// One line of the turned draw: count destination pixels from d, the source
// position starting at (u, v) and stepping by (du, dv).
using DrawRotatedRowFn = void (*)(std::uint8_t* d, const CImage32& source, std::uint32_t u, std::uint32_t v,
                                  std::uint32_t du, std::uint32_t dv, std::int64_t count, std::int32_t opacityPlusOne,
                                  std::int32_t sourceAlpha);

// Pixels whose samples all lie inside skip the per-sample tests.
void drawRotatedRowScalar(std::uint8_t* d, const CImage32& source, std::uint32_t u, std::uint32_t v, std::uint32_t du,
                          std::uint32_t dv, std::int64_t count, std::int32_t opacityPlusOne, std::int32_t sourceAlpha)
{
    // Top-left samples in 0 .. W - 2 and 0 .. H - 2 have all four inside;
    // outside -1 .. W - 1 or -1 .. H - 1 they have none (the pixel is left as
    // it is); the others take the general rule.
    const std::uint32_t insideX = static_cast<std::uint32_t>(source.GetWidth() - 1);
    const std::uint32_t insideY = static_cast<std::uint32_t>(source.GetHeight() - 1);
    const std::uint8_t* base = source.GetData();
    const std::ptrdiff_t pitch = source.GetPitch();
    for (std::int64_t i = 0; i < count; ++i, d += 4, u += du, v += dv) {
        const std::uint32_t xa = static_cast<std::uint32_t>(static_cast<std::int32_t>(u) >> 16);
        const std::uint32_t ya = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 16);
        if (xa < insideX && ya < insideY)
            drawRotatedInside(d, base + static_cast<std::ptrdiff_t>(ya) * pitch + 4 * static_cast<std::ptrdiff_t>(xa),
                              pitch, static_cast<std::int32_t>(u & 0xFFFF), static_cast<std::int32_t>(v & 0xFFFF),
                              opacityPlusOne, sourceAlpha);
        else if (xa + 1 <= insideX + 1 && ya + 1 <= insideY + 1)
            drawRotatedPixel(d, source, u, v, opacityPlusOne, sourceAlpha);
    }
}

#if defined(__SSE2__)
// (difference x fraction) >> 16 on signed 16-bit lanes for a fraction of 0
// to 65535: the signed high product with the fraction read as fraction -
// 65536 when it is 32768 or more, plus the difference in that case (the
// 65536 x difference the signed reading left out).
inline __m128i mulFraction(__m128i difference, __m128i fraction, __m128i highHalf)
{
    return _mm_add_epi16(_mm_mulhi_epi16(difference, fraction), _mm_and_si128(difference, highHalf));
}

// The inside pixels on 16-bit lanes: the top and the lower sample line side
// by side (lanes 0 to 3 and 4 to 7), mixed across, then down; the blend's two
// terms shifted separately and the sum saturated to 255.
void drawRotatedRowVector(std::uint8_t* d, const CImage32& source, std::uint32_t u, std::uint32_t v, std::uint32_t du,
                          std::uint32_t dv, std::int64_t count, std::int32_t opacityPlusOne, std::int32_t sourceAlpha)
{
    const std::uint32_t insideX = static_cast<std::uint32_t>(source.GetWidth() - 1);
    const std::uint32_t insideY = static_cast<std::uint32_t>(source.GetHeight() - 1);
    const std::uint8_t* base = source.GetData();
    const std::ptrdiff_t pitch = source.GetPitch();
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    for (std::int64_t i = 0; i < count; ++i, d += 4, u += du, v += dv) {
        const std::uint32_t xa = static_cast<std::uint32_t>(static_cast<std::int32_t>(u) >> 16);
        const std::uint32_t ya = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 16);
        if (!(xa < insideX && ya < insideY)) {
            if (xa + 1 <= insideX + 1 && ya + 1 <= insideY + 1)
                drawRotatedPixel(d, source, u, v, opacityPlusOne, sourceAlpha);
            continue;
        }
        const std::uint8_t* p00 = base + static_cast<std::ptrdiff_t>(ya) * pitch + 4 * static_cast<std::ptrdiff_t>(xa);
        // Each load holds a sample and its right neighbour.
        const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00));
        const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00 + pitch));
        const __m128i pairs = _mm_unpacklo_epi32(upper, lower); // p00 p01 p10 p11
        const __m128i left = _mm_unpacklo_epi8(pairs, zero);
        const __m128i right = _mm_unpackhi_epi8(pairs, zero);
        const std::int32_t fx = static_cast<std::int32_t>(u & 0xFFFF);
        const std::int32_t fy = static_cast<std::int32_t>(v & 0xFFFF);
        const __m128i across =
            _mm_add_epi16(left, mulFraction(_mm_sub_epi16(right, left), _mm_set1_epi16(static_cast<short>(fx)),
                                            _mm_set1_epi16(static_cast<short>(fx >= 32768 ? -1 : 0))));
        const __m128i below = _mm_unpackhi_epi64(across, across);
        const __m128i mixed =
            _mm_add_epi16(across, mulFraction(_mm_sub_epi16(below, across), _mm_set1_epi16(static_cast<short>(fy)),
                                              _mm_set1_epi16(static_cast<short>(fy >= 32768 ? -1 : 0))));
        const std::int32_t alpha = sourceAlpha < 0 ? _mm_extract_epi16(mixed, 3) : sourceAlpha;
        const std::int32_t a = (alpha * opacityPlusOne) >> 8;
        // Colour lanes blend the mixed colour, the alpha lane a itself.
        const __m128i colour = _mm_insert_epi16(mixed, a, 3);
        std::int32_t bytes;
        std::memcpy(&bytes, d, 4);
        const __m128i old = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
        const __m128i weight = _mm_set1_epi16(static_cast<short>(a));
        const __m128i sum = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(colour, weight), 8),
                                          _mm_srli_epi16(_mm_mullo_epi16(old, _mm_sub_epi16(full, weight)), 8));
        bytes = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(d, &bytes, 4);
    }
}
#endif

// The row form of the destination's level: from level 3 on the table's.
DrawRotatedRowFn drawRotatedRowForm(std::int32_t level)
{
    return level >= kVectorLevel ? TransformRowFormsInUse().rotatedRow : drawRotatedRowScalar;
}

} // namespace

void DrawRotated(CImage32& destination, const CImage32& source, float centreX, float centreY, float width, float height,
                 float angle, std::uint8_t opacity, const dspfx::RowBands& bands)
{
    DrawRotatedWithAlpha(destination, source, -1, centreX, centreY, width, height, angle, opacity, bands);
}

RotatedDraw::RotatedDraw(CImage32& destination, const CImage32& source, std::int32_t sourceAlpha, float centreX,
                         float centreY, float width, float height, float angle, std::uint8_t opacity)
    : m_destination(destination),
      m_source(source),
      m_sourceAlpha(sourceAlpha)
{
    if (!destination.GetData() || !source.GetData())
        return;
    // Target extent in whole pixels; a target under one pixel draws nothing
    // (the steps below divide by it).
    const std::int64_t wt =
        static_cast<std::int64_t>(TruncToInt32(centreX + width * 0.5f)) - TruncToInt32(centreX - width * 0.5f);
    const std::int64_t ht =
        static_cast<std::int64_t>(TruncToInt32(centreY + height * 0.5f)) - TruncToInt32(centreY - height * 0.5f);
    if (wt == 0 || ht == 0)
        return;
    const float fwt = static_cast<float>(wt);
    const float fht = static_cast<float>(ht);
    float s = 0.0f;
    float c = 0.0f;
    SinCosF(angle, &s, &c);

    // Bounding box of the turned target and its origin.
    const std::int64_t boxWidth = static_cast<std::int64_t>(TruncToInt32(std::fabs(s * fht) + std::fabs(c * fwt))) + 2;
    const std::int64_t boxHeight = static_cast<std::int64_t>(TruncToInt32(std::fabs(s * fwt) + std::fabs(c * fht))) + 2;
    // The box's half sides in whole pixels (rounded down).
    const std::int64_t halfBoxWidth = boxWidth / 2;
    const std::int64_t halfBoxHeight = boxHeight / 2;
    const std::int64_t x0 = TruncToInt64(centreX - static_cast<float>(halfBoxWidth));
    const std::int64_t y0 = TruncToInt64(centreY - static_cast<float>(halfBoxHeight));
    // A box whose corner lies beyond 2^40 pixels (a centre at infinity, say)
    // cannot meet a destination of 32-bit size: nothing to draw.
    constexpr std::int64_t kFar = std::int64_t(1) << 40;
    if (x0 > kFar || x0 < -kFar || y0 > kFar || y0 < -kFar)
        return;

    // 16.16 start position at the box corner and the steps per column and row.
    const std::int64_t sw = source.GetWidth();
    const std::int64_t sh = source.GetHeight();
    const float halfBoxX = static_cast<float>(-(boxWidth * 32768));
    const float halfBoxY = static_cast<float>(-(boxHeight * 32768));
    const float swf = static_cast<float>(sw);
    const float shf = static_cast<float>(sh);
    const float sw16 = static_cast<float>(sw * 65536);
    const float sh16 = static_cast<float>(sh * 65536);
    m_u0 = static_cast<std::uint32_t>(
        TruncToInt32(static_cast<float>(sw * 32768) + ((c * halfBoxX - s * halfBoxY) / fwt) * swf));
    m_v0 = static_cast<std::uint32_t>(
        TruncToInt32(static_cast<float>(sh * 32768) + ((s * halfBoxX + c * halfBoxY) / fht) * shf));
    m_du = static_cast<std::uint32_t>(TruncToInt32(c * sw16 / fwt));
    m_dv = static_cast<std::uint32_t>(TruncToInt32(s * sh16 / fht));
    m_duRow = 0u - static_cast<std::uint32_t>(TruncToInt32(s * sw16 / fwt));
    m_dvRow = static_cast<std::uint32_t>(TruncToInt32(c * sh16 / fht));

    // Only the part of the box inside the destination is visited; the
    // positions of the skipped rows and columns are stepped over with the
    // same wrapping 32-bit sums the per-pixel additions give.
    const std::int64_t dw = destination.GetWidth();
    const std::int64_t dh = destination.GetHeight();
    const std::int64_t rowBegin = std::max<std::int64_t>(0, -y0);
    const std::int64_t rowEnd = std::min<std::int64_t>(boxHeight, dh - y0);
    const std::int64_t colBegin = std::max<std::int64_t>(0, -x0);
    const std::int64_t colEnd = std::min<std::int64_t>(boxWidth, dw - x0);
    if (rowBegin >= rowEnd || colBegin >= colEnd)
        return;
    m_x0 = x0;
    m_y0 = y0;
    m_colBegin = colBegin;
    m_colEnd = colEnd;
    m_firstLine = static_cast<std::int32_t>(y0 + rowBegin);
    m_endLine = static_cast<std::int32_t>(y0 + rowEnd);
    m_opacityPlusOne = static_cast<std::int32_t>(opacity) + 1;
    m_row = reinterpret_cast<void (*)()>(drawRotatedRowForm(destination.GetLevel()));
}

void RotatedDraw::DrawLines(std::int32_t first, std::int32_t end) const
{
    first = std::max(first, m_firstLine);
    end = std::min(end, m_endLine);
    if (first >= end || !m_row)
        return;
    const DrawRotatedRowFn row = reinterpret_cast<DrawRotatedRowFn>(m_row);
    // Every pixel's position is the corner's plus its steps (wrapping 32-bit
    // sums, the same the per-pixel additions give), so any lines can be drawn
    // apart and a line in pieces. A turned line of the destination crosses
    // the source's lines, each a page or more apart: the lines are drawn in
    // tiles of kTileRows x kTileColumns pixels, whose samples lie in a few
    // pages and lines of the source that the tile's rows share.
    constexpr std::int64_t kTileRows = 16;
    constexpr std::int64_t kTileColumns = 128;
    for (std::int64_t top = first; top < end; top += kTileRows) {
        const std::int64_t bottom = std::min<std::int64_t>(top + kTileRows, end);
        for (std::int64_t left = m_colBegin; left < m_colEnd; left += kTileColumns) {
            const std::int64_t count = std::min<std::int64_t>(kTileColumns, m_colEnd - left);
            const std::uint32_t columns = static_cast<std::uint32_t>(left);
            for (std::int64_t y = top; y < bottom; ++y) {
                const std::uint32_t rows = static_cast<std::uint32_t>(y - m_y0);
                const std::uint32_t u = m_u0 + rows * m_duRow + columns * m_du;
                const std::uint32_t v = m_v0 + rows * m_dvRow + columns * m_dv;
                std::uint8_t* d =
                    m_destination.GetPixelPtr(static_cast<std::int32_t>(m_x0 + left), static_cast<std::int32_t>(y));
                row(d, m_source, u, v, m_du, m_dv, count, m_opacityPlusOne, m_sourceAlpha);
            }
        }
    }
}

void DrawRotatedWithAlpha(CImage32& destination, const CImage32& source, std::int32_t sourceAlpha, float centreX,
                          float centreY, float width, float height, float angle, std::uint8_t opacity,
                          const dspfx::RowBands& bands)
{
    const RotatedDraw draw(destination, source, sourceAlpha, centreX, centreY, width, height, angle, opacity);
    const std::int32_t first = draw.FirstLine();
    bands.run(draw.EndLine() - first, [&](int begin, int end) { draw.DrawLines(first + begin, first + end); });
}

// ---- BlendOver ------------------------------------------------------------------

namespace {

inline std::int32_t blendAlpha(std::int32_t sourceAlpha, std::int32_t opacity)
{
    return opacity < 255 ? ((opacity + 1) * sourceAlpha) >> 8 : sourceAlpha;
}

void blendRowScalar(std::uint8_t* d, const std::uint8_t* s, std::int32_t width, const std::uint8_t* alphaTable)
{
    for (std::int32_t x = 0; x < width; ++x, d += 4, s += 4) {
        const std::int32_t a = alphaTable[s[3]];
        for (int k = 0; k < 3; ++k)
            d[k] = static_cast<std::uint8_t>((s[k] * a + d[k] * (256 - a)) >> 8);
    }
}

#if defined(__SSE2__)
// Two pixels per step on 16-bit lanes: S x a + D x (256 - a) stays below
// 65536, so the unsigned lanes hold the exact sums.
void blendRowVector(std::uint8_t* d, const std::uint8_t* s, std::int32_t width, const std::uint8_t* alphaTable)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(256);
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::int32_t x = 0;
    for (; x + 2 <= width; x += 2, d += 8, s += 8) {
        const __m128i src = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        const __m128i dst = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
        const short a0 = alphaTable[s[3]];
        const short a1 = alphaTable[s[7]];
        const __m128i a = _mm_set_epi16(a1, a1, a1, a1, a0, a0, a0, a0);
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(src, zero), a),
                                          _mm_mullo_epi16(_mm_unpacklo_epi8(dst, zero), _mm_sub_epi16(full, a)));
        const __m128i mixed = _mm_packus_epi16(_mm_srli_epi16(sum, 8), zero);
        const __m128i kept = _mm_or_si128(_mm_andnot_si128(alphaMask, mixed), _mm_and_si128(alphaMask, dst));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), kept);
    }
    for (; x < width; ++x, d += 4, s += 4) {
        const std::int32_t a = alphaTable[s[3]];
        for (int k = 0; k < 3; ++k)
            d[k] = static_cast<std::uint8_t>((s[k] * a + d[k] * (256 - a)) >> 8);
    }
}
#endif

using BlendRowFn = void (*)(std::uint8_t* d, const std::uint8_t* s, std::int32_t width, const std::uint8_t* alphaTable);

BlendRowFn blendRowForm(std::int32_t level)
{
    return level >= kVectorLevel ? TransformRowFormsInUse().blendRow : blendRowScalar;
}

} // namespace

void InitTransformRowForms(TransformRowForms& forms, const CpuForms& cpu)
{
    forms.rotatedRow = drawRotatedRowScalar;
    forms.blendRow = blendRowScalar;
#if defined(__SSE2__)
    if (cpu.sse2) {
        forms.rotatedRow = drawRotatedRowVector;
        forms.blendRow = blendRowVector;
    }
#else
    (void)cpu;
#endif
}

void BlendAlphaTable(std::uint8_t opacity, std::uint8_t* alphaTable)
{
    for (int alpha = 0; alpha < 256; ++alpha)
        alphaTable[alpha] = static_cast<std::uint8_t>(blendAlpha(alpha, opacity));
}

void BlendOver(CImage32& destination, const CImage32& source, std::uint8_t opacity)
{
    if (!destination.GetData() || !source.GetData() || !destination.IsSameSize(source))
        return;
    const std::int32_t width = destination.GetWidth();
    const std::int32_t height = destination.GetHeight();
    std::uint8_t alphaTable[256];
    BlendAlphaTable(opacity, alphaTable);
    const BlendRowFn row = blendRowForm(destination.GetLevel());
    for (std::int32_t y = 0; y < height; ++y)
        row(destination.GetPixelPtr(0, y), source.GetPixelPtr(0, y), width, alphaTable);
}

// ---- DrawScaled -----------------------------------------------------------------

void DrawScaledWithAlpha(CImage32& destination, const CImage32& source, std::int32_t sourceAlpha, float left, float top,
                         float width, float height, std::uint8_t opacity, const dspfx::RowBands& bands)
{
    if (!destination.GetData() || !source.GetData())
        return;
    const std::int32_t x = TruncToInt32(left);
    const std::int32_t y = TruncToInt32(top);
    const std::int32_t wd = TruncToInt32(width);
    const std::int32_t hd = TruncToInt32(height);
    // A placement of no width or height covers nothing.
    if (wd <= 0 || hd <= 0)
        return;
    CImageARGB view;
    view.SetLevel(destination.GetLevel());
    if (!destination.GetSubImage(view, x, y, wd, hd))
        return;

    const std::int32_t vw = view.GetWidth();
    const std::int32_t vh = view.GetHeight();
    CImageARGB part;
    if (vw == wd && vh == hd) {
        part.Attach(source.GetData(), source.GetWidth(), source.GetHeight(), source.GetPitch());
    } else {
        // Clipped: resize only the part of the source that shows.
        const std::int32_t ox = x < 0 ? -x : 0;
        const std::int32_t oy = y < 0 ? -y : 0;
        const float sw = static_cast<float>(source.GetWidth());
        const float sh = static_cast<float>(source.GetHeight());
        const std::int32_t sx = TruncToInt32(static_cast<float>(ox) / static_cast<float>(wd) * sw);
        const std::int32_t sy = TruncToInt32(static_cast<float>(oy) / static_cast<float>(hd) * sh);
        const std::int32_t partWidth = TruncToInt32(static_cast<float>(vw) / static_cast<float>(wd) * sw);
        const std::int32_t partHeight = TruncToInt32(static_cast<float>(vh) / static_cast<float>(hd) * sh);
        if (partWidth <= 2 || partHeight <= 2 || vw <= 2 || vh <= 2)
            return;
        // A rectangle outside the source leaves the view on the whole source.
        source.GetSubImage(part, sx, sy, partWidth, partHeight);
    }
    // A stretched picture the resize cannot make (under 2 pixels either
    // way) counts as transparent, which leaves the destination as it is.
    const std::int32_t pw = part.GetWidth();
    const std::int32_t ph = part.GetHeight();
    if (vw < 2 || vh < 2 || pw < 2 || ph < 2)
        return;

    StepTable columns;
    StepTable rows;
    columns.Build(pw, vw);
    rows.Build(ph, vh);
    const std::uint32_t* columnSteps = columns.Entries();
    const std::uint32_t* rowSteps = rows.Entries();
    // The destination's level chooses the resize form as well as the blend
    // form (the forms give the same bytes).
    const std::int32_t resizeLevel = view.GetLevel();
    const BlendRowFn blendRow = blendRowForm(view.GetLevel());
    std::uint8_t alphaTable[256];
    BlendAlphaTable(opacity, alphaTable);

    bands.run(vh, [&](int first, int end) {
        // Stretched pixels of one line, a piece at a time.
        constexpr std::int32_t kPiece = 512;
        alignas(16) std::uint8_t stretched[4 * kPiece];
        std::int32_t topRow = 0;
        for (std::int32_t j = 0; j < first; ++j)
            topRow += static_cast<std::int32_t>(StepTable::LeftStep(rowSteps[j]));
        for (std::int32_t j = first; j < end; ++j) {
            topRow += static_cast<std::int32_t>(StepTable::LeftStep(rowSteps[j]));
            const std::int32_t fy = static_cast<std::int32_t>(StepTable::Fraction(rowSteps[j]));
            // The top row is at most the last but one, so the row below exists.
            const std::uint8_t* upper = part.GetPixelPtr(0, topRow);
            const std::uint8_t* lower = part.GetPixelPtr(0, topRow + 1);
            std::uint8_t* d = view.GetPixelPtr(0, j);
            std::size_t leftColumn = 0; // left column before the piece's first pixel
            for (std::int32_t i0 = 0; i0 < vw; i0 += kPiece) {
                const std::int32_t count = std::min(kPiece, vw - i0);
                ResizeLine(upper + 4 * leftColumn, lower + 4 * leftColumn, stretched, columnSteps + i0, count, fy,
                           resizeLevel);
                for (std::int32_t i = i0; i < i0 + count; ++i)
                    leftColumn += StepTable::LeftStep(columnSteps[i]);
                if (sourceAlpha >= 0)
                    for (std::int32_t i = 0; i < count; ++i)
                        stretched[4 * i + 3] = static_cast<std::uint8_t>(sourceAlpha);
                blendRow(d + 4 * i0, stretched, count, alphaTable);
            }
        }
    });
}

void DrawScaled(CImageARGB& destination, const CImageARGB& source, float left, float top, float width, float height,
                std::uint8_t opacity)
{
    DrawScaledWithAlpha(destination, source, -1, left, top, width, height, opacity);
}

void DrawScaled(CImageAYUV& destination, const CImageAYUV& source, float left, float top, float width, float height,
                std::uint8_t opacity)
{
    DrawScaledWithAlpha(destination, source, -1, left, top, width, height, opacity);
}

} // namespace OrxImageUtility
