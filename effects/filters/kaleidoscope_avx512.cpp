// Kaleidoscope's sixteen-lane source positions. This file is built for
// AVX-512 (see CMakeLists.txt) and runs only where the CPU has it; it holds
// nothing but the sixteen-lane operations and their uses, so no code shared
// with the other files is built here for AVX-512.
#include "effects/filters/kaleidoscope_lanes.h"
#include "imageutil/lanes512.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && !defined(_WIN32)
#include <immintrin.h>

namespace dspfx::fx::kaleidoscope {

namespace {

using OrxImageUtility::simd_detail::Lanes16;

inline __m512i wrappedLanes(__m512 s, std::int32_t modulus, __mmask16& fails)
{
    __m512i value = _mm512_cvttps_epi32(_mm512_mul_ps(s, _mm512_set1_ps(65536.0f)));
    fails |= _mm512_cmpeq_epi32_mask(value, _mm512_set1_epi32(-2147483647 - 1));
    const __m512i m = _mm512_set1_epi32(modulus);
    for (int step = 0;; ++step) {
        const __mmask16 below = _mm512_cmplt_epi32_mask(value, _mm512_setzero_si512());
        const __mmask16 above = _mm512_cmpge_epi32_mask(value, m);
        if ((below | above) == 0)
            return value;
        if (step == 2) {
            fails |= below | above;
            return value;
        }
        value = _mm512_mask_add_epi32(value, below, value, m);
        value = _mm512_mask_sub_epi32(value, above, value, m);
    }
}

inline bool storeWrapped(const Pattern& pattern, __m512 su, __m512 sv, std::int32_t used, std::int32_t* u,
                         std::int32_t* v)
{
    __mmask16 fails = 0;
    const __m512i wu = wrappedLanes(su, pattern.wrapX, fails);
    const __m512i wv = wrappedLanes(sv, pattern.wrapY, fails);
    const __mmask16 mask = used >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << used) - 1);
    _mm512_mask_storeu_epi32(u, mask, wu);
    _mm512_mask_storeu_epi32(v, mask, wv);
    return (fails & mask) == 0;
}

// storeWrapped with the lanes backwards, ending before u and v.
inline bool storeWrappedReversed(const Pattern& pattern, __m512 su, __m512 sv, std::int32_t used, std::int32_t* u,
                                 std::int32_t* v)
{
    __mmask16 fails = 0;
    const __m512i backwards = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i wu = _mm512_permutexvar_epi32(backwards, wrappedLanes(su, pattern.wrapX, fails));
    const __m512i wv = _mm512_permutexvar_epi32(backwards, wrappedLanes(sv, pattern.wrapY, fails));
    const std::int32_t stored = used >= 16 ? 16 : used;
    const unsigned lanes = (1u << stored) - 1;
    // Backwards, lane j holds lane 15 - j: the used lanes are the top ones.
    const __mmask16 mask = static_cast<__mmask16>(lanes << (16 - stored));
    _mm512_mask_storeu_epi32(u - 16, mask, wu);
    _mm512_mask_storeu_epi32(v - 16, mask, wv);
    return (fails & lanes) == 0;
}

} // namespace

unsigned sixteenLaneMirroredPositions(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                      bool mirroredRow, bool leftSide, const MirroredChunk& out)
{
    return mirroredPositionsLanes<Lanes16>(
        pattern, m0, count, dy, mirroredRow, leftSide, out,
        [&](__m512 sx, __m512 sy, std::int32_t used, std::int32_t* u, std::int32_t* v, bool reversed) {
            return reversed ? storeWrappedReversed(pattern, sx, sy, used, u, v)
                            : storeWrapped(pattern, sx, sy, used, u, v);
        });
}

} // namespace dspfx::fx::kaleidoscope

#else

namespace dspfx::fx::kaleidoscope {

unsigned sixteenLaneMirroredPositions(const Pattern&, std::int32_t, std::int32_t, std::int32_t, bool, bool,
                                      const MirroredChunk&)
{
    return 15;
}

} // namespace dspfx::fx::kaleidoscope

#endif
