// 2-D transform renderer: lays one 32-bit image over another turned and
// stretched (DrawRotated) or axis-aligned and clipped (DrawScaled), blends
// two images of one size (BlendOver), and reads an image at a 16.16 position
// (SampleBilinear). Bytes 0 to 2 of a pixel are treated alike and byte 3 is
// alpha, so ARGB and AYUV images are handled the same way.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"

namespace OrxImageUtility {

// Blends the source, stretched to a target of width x height pixels centred
// on (centreX, centreY) and turned counter-clockwise on screen by angle
// radians, over the destination. The edges are softened by the part of each
// sampling square that falls inside the source; every touched destination
// pixel is rewritten, alpha included. A target narrower or lower than one
// whole pixel draws nothing. Allocates nothing. The destination's lines may
// be split over worker threads (bands), with the same bytes.
void DrawRotated(CImage32& destination, const CImage32& source, float centreX, float centreY, float width, float height,
                 float angle, std::uint8_t opacity, const dspfx::RowBands& bands = {});
// The same with every source pixel read as having the alpha byte sourceAlpha
// (0 to 255; -1 reads the source's own): the bytes DrawRotated gives on a
// copy of the source whose alpha bytes were all set to it, without the copy.
void DrawRotatedWithAlpha(CImage32& destination, const CImage32& source, std::int32_t sourceAlpha, float centreX,
                          float centreY, float width, float height, float angle, std::uint8_t opacity,
                          const dspfx::RowBands& bands = {});

// DrawRotatedWithAlpha line by line: the geometry worked out once, then any
// destination lines drawn on the calling thread, in any order and split in
// any way, with the bytes of the whole draw (each pixel depends on its own
// position alone). Lines outside FirstLine() .. EndLine() - 1 are not
// touched. Lets a caller do its own work on a band of lines (copy them in,
// say) right before they are drawn, while they are in the cache.
class RotatedDraw {
public:
    RotatedDraw(CImage32& destination, const CImage32& source, std::int32_t sourceAlpha, float centreX, float centreY,
                float width, float height, float angle, std::uint8_t opacity);
    RotatedDraw(const RotatedDraw&) = delete;
    RotatedDraw& operator=(const RotatedDraw&) = delete;

    // The destination lines the draw touches (none when equal).
    std::int32_t FirstLine() const { return m_firstLine; }
    std::int32_t EndLine() const { return m_endLine; }
    void DrawLines(std::int32_t first, std::int32_t end) const;

private:
    CImage32& m_destination;
    const CImage32& m_source;
    std::int32_t m_sourceAlpha;
    std::uint32_t m_u0 = 0, m_v0 = 0, m_du = 0, m_dv = 0, m_duRow = 0, m_dvRow = 0;
    std::int64_t m_x0 = 0, m_y0 = 0, m_colBegin = 0, m_colEnd = 0;
    std::int32_t m_firstLine = 0, m_endLine = 0;
    std::int32_t m_opacityPlusOne = 0;
    void (*m_row)() = nullptr; // the row form of the destination's level, as its own type
};

// Blends the source, stretched to width x height pixels with its top-left
// corner at (left, top), over the part of the destination the placement
// covers; only the visible part of the source is resized. Draws nothing when
// the placement misses the destination or its visible or source part is 2
// pixels or less across. Each destination line is resized and blended as it
// is made, so nothing frame-sized is allocated. Throws std::bad_alloc when
// the step tables cannot be allocated; the destination is then unchanged.
void DrawScaled(CImageARGB& destination, const CImageARGB& source, float left, float top, float width, float height,
                std::uint8_t opacity);
void DrawScaled(CImageAYUV& destination, const CImageAYUV& source, float left, float top, float width, float height,
                std::uint8_t opacity);
// The same with every source pixel read as having the alpha byte sourceAlpha
// (0 to 255; -1 reads the source's own): the bytes DrawScaled gives on a copy
// of the source whose alpha bytes were all set to it, without the copy. The
// destination's lines may be split over worker threads (bands), with the
// same bytes.
void DrawScaledWithAlpha(CImage32& destination, const CImage32& source, std::int32_t sourceAlpha, float left, float top,
                         float width, float height, std::uint8_t opacity, const dspfx::RowBands& bands = {});

// Blends the source over a destination of the same size by the source's
// alpha scaled by the opacity; the destination alpha is kept. The vector form
// runs when the destination's level is 3 or more, with identical results.
void BlendOver(CImage32& destination, const CImage32& source, std::uint8_t opacity);

// The row forms of the turned and the scaled draws, by the CPU's forms: the
// scalar entries, and one pixel (the turned line) or two (the blend) per
// step with SSE2. rotatedRow draws count destination pixels from d, the
// source position starting at the 16.16 (u, v) and stepping by (du, dv);
// blendRow blends width source pixels over the destination by the alpha
// table of the opacity (entry a: the source alpha a scaled by it), keeping
// the destination alpha. Below the vector level the draws take the scalar
// entries, whatever the table holds.
struct TransformRowForms {
    void (*rotatedRow)(std::uint8_t* d, const CImage32& source, std::uint32_t u, std::uint32_t v, std::uint32_t du,
                       std::uint32_t dv, std::int64_t count, std::int32_t opacityPlusOne, std::int32_t sourceAlpha);
    void (*blendRow)(std::uint8_t* d, const std::uint8_t* s, std::int32_t width, const std::uint8_t* alphaTable);
};
void InitTransformRowForms(TransformRowForms& forms, const CpuForms& cpu);
inline const TransformRowForms& TransformRowFormsInUse()
{
    return CpuFormsTable<TransformRowForms, InitTransformRowForms>();
}
// The blend's alpha table of an opacity, as blendRow reads it.
void BlendAlphaTable(std::uint8_t opacity, std::uint8_t* alphaTable);

// ---- bilinear sampling ------------------------------------------------------

// The scalar form: the bilinear mix of the four pixels around (u, v) (16.16
// fixed point) into pixel[0..3]. The last column and row repeat, so the edge
// never reads outside. A position whose integer part lies outside the image
// writes nothing.
inline void SampleBilinearScalar(const CImage32& source, std::int32_t u, std::int32_t v, std::uint8_t* pixel)
{
    const std::int32_t x = u >> 16;
    const std::int32_t y = v >> 16;
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    if (x < 0 || x >= width || y < 0 || y >= height)
        return;
    const std::int32_t fx = u & 0xFFFF;
    const std::int32_t fy = v & 0xFFFF;
    const std::uint8_t* p00 = source.GetPixelPtr(x, y);
    const std::uint8_t* p10 = x + 1 < width ? p00 + 4 : p00;
    const std::ptrdiff_t down = y + 1 < height ? source.GetPitch() : 0;
    const std::uint8_t* p01 = p00 + down;
    const std::uint8_t* p11 = p10 + down;
    for (int k = 0; k < 4; ++k) {
        const std::int32_t top = p00[k] + (((p10[k] - p00[k]) * fx) >> 16);
        const std::int32_t bottom = p01[k] + (((p11[k] - p01[k]) * fx) >> 16);
        pixel[k] = static_cast<std::uint8_t>(top + (((bottom - top) * fy) >> 16));
    }
}

// The vector form: the four bytes of two neighbours per 16-bit lane group.
// The fractions lose their lowest bit so that they fit a signed 16-bit lane,
// so a result may differ from the scalar form's by one unit; it equals the
// scalar rule applied with (u & ~1, v & ~1). A position whose integer part
// lies outside the image writes nothing.
inline void SampleBilinearVector(const CImage32& source, std::int32_t u, std::int32_t v, std::uint8_t* pixel)
{
    const std::int32_t x = u >> 16;
    const std::int32_t y = v >> 16;
    const std::int32_t width = source.GetWidth();
    const std::int32_t height = source.GetHeight();
    if (x < 0 || x >= width || y < 0 || y >= height)
        return;
#if defined(__SSE2__)
    const std::uint8_t* p00 = source.GetPixelPtr(x, y);
    const std::uint8_t* p10 = x + 1 < width ? p00 + 4 : p00;
    const std::ptrdiff_t down = y + 1 < height ? source.GetPitch() : 0;
    std::int32_t w00, w10, w01, w11;
    std::memcpy(&w00, p00, 4);
    std::memcpy(&w10, p10, 4);
    std::memcpy(&w01, p00 + down, 4);
    std::memcpy(&w11, p10 + down, 4);
    const __m128i zero = _mm_setzero_si128();
    // left = (P00, P01), right = (P10, P11), four 16-bit lanes per pixel
    const __m128i left = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(w00), _mm_cvtsi32_si128(w01)), zero);
    const __m128i right = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(w10), _mm_cvtsi32_si128(w11)), zero);
    // (2d x (f >> 1)) >> 16 is (d x (f & ~1)) >> 16 with 16-bit lanes
    const __m128i fx = _mm_set1_epi16(static_cast<short>((u & 0xFFFF) >> 1));
    const __m128i fy = _mm_set1_epi16(static_cast<short>((v & 0xFFFF) >> 1));
    const __m128i rows = _mm_add_epi16(left, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(right, left), 1), fx));
    const __m128i bottom = _mm_unpackhi_epi64(rows, rows);
    const __m128i mixed = _mm_add_epi16(rows, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(bottom, rows), 1), fy));
    const std::int32_t result = _mm_cvtsi128_si32(_mm_packus_epi16(mixed, mixed));
    std::memcpy(pixel, &result, 4);
#else
    SampleBilinearScalar(source, u & ~1, v & ~1, pixel);
#endif
}

// Writes the bilinear sample of the source at (u, v) into pixel[0..3]; the
// source's processing level chooses the form (3 or more: the vector form).
// Cheap enough to call once per output pixel; allocates nothing and only
// reads the source, so pool threads may call it at once.
inline void SampleBilinear(const CImage32& source, std::int32_t u, std::int32_t v, std::uint8_t* pixel)
{
    if (source.GetLevel() >= kVectorLevel)
        SampleBilinearVector(source, u, v, pixel);
    else
        SampleBilinearScalar(source, u, v, pixel);
}

} // namespace OrxImageUtility
