// The eight-lane bilinear sampler. This file is built for AVX2 (see
// CMakeLists.txt) and runs only where the CPU has it; it uses nothing but
// its own operations, so no code shared with the other files is built here
// for AVX2.
#include "imageutil/bilinear_rows.h"

#if defined(__AVX2__) && !defined(_WIN32)
#include <immintrin.h>

namespace OrxImageUtility::bilinear_detail {

namespace {

// The 16-bit mix of SampleBilinearVector for the two pixels of each 64-bit
// half: a + ((2 (b - a)) x f) >> 16 with f the fraction's upper 15 bits.
inline __m256i mix(__m256i a, __m256i b, __m256i f)
{
    return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 1), f));
}

} // namespace

std::int32_t SampleGroupsAvx2(const RowSource& source, const std::int32_t* u, const std::int32_t* v,
                              std::int32_t count, std::uint8_t* pixels)
{
    const int* base = reinterpret_cast<const int*>(source.pixels);
    const __m256i width = _mm256_set1_epi32(source.width);
    const __m256i height = _mm256_set1_epi32(source.height);
    const __m256i lastColumn = _mm256_set1_epi32(source.width - 1);
    const __m256i lastRow = _mm256_set1_epi32(source.height - 1);
    const __m256i pitch = _mm256_set1_epi32(source.pitch);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i fraction = _mm256_set1_epi32(0xFFFF);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i minusOne = _mm256_set1_epi32(-1);
    std::int32_t done = 0;
    for (; done + 8 <= count; done += 8) {
        const __m256i uu = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + done));
        const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + done));
        const __m256i x = _mm256_srai_epi32(uu, 16);
        const __m256i y = _mm256_srai_epi32(vv, 16);
        // Inside: 0 <= x < width and 0 <= y < height.
        const __m256i inside =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(x, minusOne), _mm256_cmpgt_epi32(width, x)),
                             _mm256_and_si256(_mm256_cmpgt_epi32(y, minusOne), _mm256_cmpgt_epi32(height, y)));
        if (_mm256_movemask_epi8(inside) != -1)
            break;
        // Byte offsets of the four neighbours; the last column and row repeat.
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y, pitch), _mm256_slli_epi32(x, 2));
        const __m256i right = _mm256_and_si256(_mm256_cmpgt_epi32(lastColumn, x), four);
        const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi32(lastRow, y), pitch);
        const __m256i p00 = _mm256_i32gather_epi32(base, at, 1);
        const __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, right), 1);
        const __m256i p01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, down), 1);
        const __m256i p11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_add_epi32(at, right), down), 1);
        // Each pixel's fraction (upper 15 bits) in all four of its 16-bit lanes,
        // in the order the byte unpacks put the pixels: 0 1 | 4 5 and 2 3 | 6 7.
        const __m256i fx = _mm256_srli_epi32(_mm256_and_si256(uu, fraction), 1);
        const __m256i fy = _mm256_srli_epi32(_mm256_and_si256(vv, fraction), 1);
        const __m256i fxPair = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
        const __m256i fyPair = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
        const __m256i fxLow = _mm256_unpacklo_epi32(fxPair, fxPair);
        const __m256i fxHigh = _mm256_unpackhi_epi32(fxPair, fxPair);
        const __m256i fyLow = _mm256_unpacklo_epi32(fyPair, fyPair);
        const __m256i fyHigh = _mm256_unpackhi_epi32(fyPair, fyPair);
        const __m256i topLow = mix(_mm256_unpacklo_epi8(p00, zero), _mm256_unpacklo_epi8(p10, zero), fxLow);
        const __m256i topHigh = mix(_mm256_unpackhi_epi8(p00, zero), _mm256_unpackhi_epi8(p10, zero), fxHigh);
        const __m256i bottomLow = mix(_mm256_unpacklo_epi8(p01, zero), _mm256_unpacklo_epi8(p11, zero), fxLow);
        const __m256i bottomHigh = mix(_mm256_unpackhi_epi8(p01, zero), _mm256_unpackhi_epi8(p11, zero), fxHigh);
        const __m256i result = _mm256_packus_epi16(mix(topLow, bottomLow, fyLow), mix(topHigh, bottomHigh, fyHigh));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 4 * done), result);
    }
    return done;
}

} // namespace OrxImageUtility::bilinear_detail

#else

namespace OrxImageUtility::bilinear_detail {

std::int32_t SampleGroupsAvx2(const RowSource&, const std::int32_t*, const std::int32_t*, std::int32_t,
                              std::uint8_t*)
{
    return 0;
}

} // namespace OrxImageUtility::bilinear_detail

#endif
