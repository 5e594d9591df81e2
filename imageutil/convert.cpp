// Colour conversion between ARGB (B, G, R, A) and AYUV (V, U, Y, A) images:
// the studio-range matrices in 12-bit fixed point, alpha passed through. The
// scalar forms are the reference; the vector forms do two pixels per step
// with 16-bit multiply-adds into 32-bit sums, the same constants, offsets and
// shift, and give the same bytes.
#include "base/colour_matrix.h"
#include "imageutil/convert_rows.h"
#include "imageutil/image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>
#endif

namespace OrxImageUtility {

namespace {

using namespace dspfx::colour;

using convert_rows::ConvertRowFn;

std::uint8_t clampByte(std::int32_t value)
{
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// ---- scalar forms ----------------------------------------------------------------

void convertRowToAYUVScalar(const std::uint8_t* argb, std::uint8_t* ayuv, std::int32_t width)
{
    for (std::int32_t x = 0; x < width; ++x, argb += 4, ayuv += 4) {
        const std::int32_t b = argb[0];
        const std::int32_t g = argb[1];
        const std::int32_t r = argb[2];
        const std::uint8_t a = argb[3];
        const std::int32_t y = (kYr * r + kYg * g + kYb * b + kYOffset) >> kShift;
        const std::int32_t u = (kUr * r + kUg * g + kUb * b + kChromaOffset) >> kShift;
        const std::int32_t v = (kVr * r + kVg * g + kVb * b + kChromaOffset) >> kShift;
        // For inputs 0 to 255 the results lie in 16..240; no clamp is needed.
        ayuv[0] = static_cast<std::uint8_t>(v);
        ayuv[1] = static_cast<std::uint8_t>(u);
        ayuv[2] = static_cast<std::uint8_t>(y);
        ayuv[3] = a;
    }
}

void convertRowToARGBScalar(const std::uint8_t* ayuv, std::uint8_t* argb, std::int32_t width)
{
    for (std::int32_t x = 0; x < width; ++x, ayuv += 4, argb += 4) {
        const std::int32_t v = ayuv[0] - kChromaZero;
        const std::int32_t u = ayuv[1] - kChromaZero;
        const std::int32_t y = (ayuv[2] - kYBlack) * kYScale;
        const std::uint8_t a = ayuv[3];
        const std::int32_t r = (y + kRv * v + kRound) >> kShift;
        const std::int32_t g = (y + kGu * u + kGv * v + kRound) >> kShift;
        const std::int32_t b = (y + kBu * u + kRound) >> kShift;
        argb[0] = clampByte(b);
        argb[1] = clampByte(g);
        argb[2] = clampByte(r);
        argb[3] = a;
    }
}

// ---- vector forms -------------------------------------------------------------------

#if defined(__SSE2__)

// Lanes of two pixels as 16-bit values: p0 bytes 0..3, then p1 bytes 0..3.
// The multiply-add with per-byte coefficients leaves two partial sums per
// pixel; adding the neighbouring 32-bit lane completes each pixel's sum
// (pixel 0 in lanes 0 and 1, pixel 1 in lanes 2 and 3) before the offset and
// the arithmetic shift.
inline __m128i pixelSums(__m128i lanes, __m128i coefficients, __m128i offset)
{
    const __m128i partial = _mm_madd_epi16(lanes, coefficients);
    const __m128i swapped = _mm_shuffle_epi32(partial, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(partial, swapped), offset), kShift);
}

// Coefficients of bytes 0, 1, 2, 3 of a pixel, for both pixels of a pair.
inline __m128i coefficients(short c0, short c1, short c2, short c3)
{
    return _mm_setr_epi16(c0, c1, c2, c3, c0, c1, c2, c3);
}

// The two output pixels from the sums of their bytes 0, 1 and 2, each
// clamped to 0..255 by the saturating packs, with the source pair's alpha.
inline __m128i assemblePair(__m128i c0, __m128i c1, __m128i c2, __m128i sourcePair)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_unpacklo_epi64(_mm_unpacklo_epi32(c0, c1), _mm_unpacklo_epi32(c2, zero));
    const __m128i second = _mm_unpacklo_epi64(_mm_unpackhi_epi32(c0, c1), _mm_unpackhi_epi32(c2, zero));
    const __m128i colour = _mm_packus_epi16(_mm_packs_epi32(first, second), zero);
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_or_si128(colour, _mm_and_si128(sourcePair, alphaMask));
}

// ARGB bytes are B, G, R, A.
inline __m128i toY() { return coefficients(kYb, kYg, kYr, 0); }
inline __m128i toU() { return coefficients(kUb, kUg, kUr, 0); }
inline __m128i toV() { return coefficients(kVb, kVg, kVr, 0); }

void convertRowToAYUVVector(const std::uint8_t* argb, std::uint8_t* ayuv, std::int32_t width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i offsetY = _mm_set1_epi32(kYOffset);
    const __m128i offsetUV = _mm_set1_epi32(kChromaOffset);
    std::int32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(argb + 4 * x));
        const __m128i lanes = _mm_unpacklo_epi8(pair, zero);
        const __m128i y = pixelSums(lanes, toY(), offsetY);
        const __m128i u = pixelSums(lanes, toU(), offsetUV);
        const __m128i v = pixelSums(lanes, toV(), offsetUV);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ayuv + 4 * x), assemblePair(v, u, y, pair));
    }
    convertRowToAYUVScalar(argb + 4 * x, ayuv + 4 * x, width - x);
}

// The second ARGB-to-AYUV form: the pair widened by one zero-extension and
// the six results gathered by unsigned packs and one byte shuffle.
__attribute__((target("sse4.1"))) void convertRowToAYUVWide(const std::uint8_t* argb, std::uint8_t* ayuv,
                                                            std::int32_t width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i offsetY = _mm_set1_epi32(kYOffset);
    const __m128i offsetUV = _mm_set1_epi32(kChromaOffset);
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // After the packs the bytes are v0 v0 v1 v1 u0 u0 u1 u1 y0 y0 y1 y1 0 0 0 0.
    const __m128i order = _mm_setr_epi8(0, 4, 8, -1, 2, 6, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    std::int32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(argb + 4 * x));
        const __m128i lanes = _mm_cvtepu8_epi16(pair);
        const __m128i y = pixelSums(lanes, toY(), offsetY);
        const __m128i u = pixelSums(lanes, toU(), offsetUV);
        const __m128i v = pixelSums(lanes, toV(), offsetUV);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, u), _mm_packus_epi32(y, zero));
        const __m128i colour = _mm_shuffle_epi8(bytes, order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ayuv + 4 * x),
                         _mm_or_si128(colour, _mm_and_si128(pair, alphaMask)));
    }
    convertRowToAYUVScalar(argb + 4 * x, ayuv + 4 * x, width - x);
}

void convertRowToARGBVector(const std::uint8_t* ayuv, std::uint8_t* argb, std::int32_t width)
{
    const __m128i zero = _mm_setzero_si128();
    // AYUV bytes are V, U, Y, A; the lanes hold V - 128, U - 128, Y - 16, A.
    const __m128i bias = _mm_setr_epi16(kChromaZero, kChromaZero, kYBlack, 0, kChromaZero, kChromaZero, kYBlack, 0);
    const __m128i toR = coefficients(kRv, 0, kYScale, 0);
    const __m128i toG = coefficients(kGv, kGu, kYScale, 0);
    const __m128i toB = coefficients(0, kBu, kYScale, 0);
    const __m128i rounding = _mm_set1_epi32(kRound);
    std::int32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ayuv + 4 * x));
        const __m128i lanes = _mm_sub_epi16(_mm_unpacklo_epi8(pair, zero), bias);
        const __m128i r = pixelSums(lanes, toR, rounding);
        const __m128i g = pixelSums(lanes, toG, rounding);
        const __m128i b = pixelSums(lanes, toB, rounding);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(argb + 4 * x), assemblePair(b, g, r, pair));
    }
    convertRowToARGBScalar(ayuv + 4 * x, argb + 4 * x, width - x);
}

#endif // __SSE2__

// ---- choice of form and the image walk -----------------------------------------------

// ARGB to AYUV: scalar below level 3, the SSE2 form at 3, the second form at
// 4 or more (the SSE2 form on processors without SSE4.1).
ConvertRowFn toAYUVForm(std::int32_t level)
{
    if (level >= 4)
        return convert_rows::ConvertRowFormsInUse().toAYUVWide;
    if (level >= kVectorLevel)
        return convert_rows::ConvertRowFormsInUse().toAYUV;
    return convertRowToAYUVScalar;
}

ConvertRowFn toARGBForm(std::int32_t level)
{
    return level >= kVectorLevel ? convert_rows::ConvertRowFormsInUse().toARGB : convertRowToARGBScalar;
}

// Walks both images line by line, each with its own pitch, so either may be
// one field of a frame; the lines may go in bands.
void convertImage(const CImageBase& source, CImageBase& destination, ConvertRowFn row, const dspfx::RowBands& bands)
{
    if (!source.GetData() || !destination.GetData() || !source.IsSameSize(destination))
        return;
    bands.run(source.GetHeight(), [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            row(source.GetPixelPtr(0, y), destination.GetPixelPtr(0, y), source.GetWidth());
    });
}

} // namespace

namespace convert_rows {

void InitConvertRowForms(ConvertRowForms& forms, const CpuForms& cpu)
{
    forms = {convertRowToAYUVScalar, convertRowToAYUVScalar, convertRowToARGBScalar};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms = {convertRowToAYUVVector, convertRowToAYUVVector, convertRowToARGBVector};
    if (cpu.sse41)
        forms.toAYUVWide = convertRowToAYUVWide;
#else
    (void)cpu;
#endif
}

} // namespace convert_rows

void CImageARGB::ConvertToAYUV(CImageAYUV& destination, const dspfx::RowBands& bands) const
{
    convertImage(*this, destination, toAYUVForm(m_nLevel), bands);
}

void CImageAYUV::ConvertToARGB(CImageARGB& destination, const dspfx::RowBands& bands) const
{
    convertImage(*this, destination, toARGBForm(m_nLevel), bands);
}

} // namespace OrxImageUtility
