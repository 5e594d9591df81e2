// Four 32-bit pixels at a time (SSE2): every colour byte widened to a
// 16-bit lane, changed by an operation, packed back with unsigned
// saturation, and each pixel's alpha byte (its highest) kept as it was.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace OrxImageUtility {

// Runs `op` (16-bit lanes holding 0 to 255 in, 16-bit lanes out) over the
// line's pixels four at a time, in place, and returns how many pixels it
// did: the last width mod 4 are left to the caller's scalar form.
template <class Op>
std::int32_t mapColourLanes(std::uint8_t* line, std::int32_t width, Op op)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(line + 4 * x);
        const __m128i v = _mm_loadu_si128(at);
        const __m128i out = _mm_packus_epi16(op(_mm_unpacklo_epi8(v, zero)), op(_mm_unpackhi_epi8(v, zero)));
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(alpha, out), _mm_and_si128(alpha, v)));
    }
    return x;
}

} // namespace OrxImageUtility
#endif
