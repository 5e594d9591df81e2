// Kaleidoscope's eight-lane source positions. This file is built for AVX2
// (see CMakeLists.txt) and runs only where the CPU has it; it holds nothing
// but the eight-lane operations and their uses, so no code shared with the
// other files is built here for AVX2.
#include "effects/filters/kaleidoscope_lanes.h"
#include "imageutil/lanes256.h"

#if defined(__AVX2__) && !defined(_WIN32)
#include <immintrin.h>

namespace dspfx::fx::kaleidoscope {

namespace {

using OrxImageUtility::simd_detail::Lanes8;

} // namespace

bool eightLaneSources(const Pattern& pattern, std::int32_t x, std::int32_t y, float* sx, float* sy)
{
    sourceLanes<Lanes8>(pattern, x, y, sx, sy);
    return true;
}

namespace {

// trunc(s x 65536) brought into [0, modulus) by adding or subtracting the
// modulus; all ones in `fails` for lanes where that takes more than two
// steps, or where the product is NaN or not above -2^31 and below 2^31 (the
// truncation answers -2^31 to all of them).
inline __m256i wrappedLanes(__m256 s, std::int32_t modulus, __m256i& fails)
{
    __m256i value = _mm256_cvttps_epi32(_mm256_mul_ps(s, _mm256_set1_ps(65536.0f)));
    fails = _mm256_or_si256(fails, _mm256_cmpeq_epi32(value, _mm256_set1_epi32(-2147483647 - 1)));
    const __m256i m = _mm256_set1_epi32(modulus);
    const __m256i last = _mm256_set1_epi32(modulus - 1);
    for (int step = 0;; ++step) {
        const __m256i below = _mm256_cmpgt_epi32(_mm256_setzero_si256(), value);
        const __m256i above = _mm256_cmpgt_epi32(value, last);
        const __m256i outside = _mm256_or_si256(below, above);
        if (_mm256_testz_si256(outside, outside))
            return value;
        if (step == 2) {
            fails = _mm256_or_si256(fails, outside);
            return value;
        }
        value = _mm256_sub_epi32(_mm256_add_epi32(value, _mm256_and_si256(below, m)), _mm256_and_si256(above, m));
    }
}

} // namespace

namespace {

// Wraps one row's group and stores its first `used` lanes (all eight, or the
// last pixels of the row from a whole group); true when every stored lane
// wrapped in vector form.
inline bool storeWrapped(const Pattern& pattern, __m256 su, __m256 sv, std::int32_t used, std::int32_t* u,
                         std::int32_t* v)
{
    __m256i fails = _mm256_setzero_si256();
    const __m256i wu = wrappedLanes(su, pattern.wrapX, fails);
    const __m256i wv = wrappedLanes(sv, pattern.wrapY, fails);
    if (used >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), wu);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), wv);
    } else {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(used), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(u, mask, wu);
        _mm256_maskstore_epi32(v, mask, wv);
        fails = _mm256_and_si256(fails, mask);
    }
    return _mm256_testz_si256(fails, fails) != 0;
}

} // namespace

namespace {

// storeWrapped with the lanes backwards, ending before u and v.
inline bool storeWrappedReversed(const Pattern& pattern, __m256 su, __m256 sv, std::int32_t used, std::int32_t* u,
                                 std::int32_t* v)
{
    __m256i fails = _mm256_setzero_si256();
    const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i wu = _mm256_permutevar8x32_epi32(wrappedLanes(su, pattern.wrapX, fails), backwards);
    const __m256i wv = _mm256_permutevar8x32_epi32(wrappedLanes(sv, pattern.wrapY, fails), backwards);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    fails = _mm256_and_si256(fails, _mm256_cmpgt_epi32(_mm256_set1_epi32(used), lane));
    // Backwards, lane j holds lane 7 - j: stored where 7 - j < used.
    const __m256i mask = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(7 - used));
    _mm256_maskstore_epi32(u - 8, mask, wu);
    _mm256_maskstore_epi32(v - 8, mask, wv);
    return _mm256_testz_si256(fails, fails) != 0;
}

} // namespace

unsigned eightLaneMirroredPositions(const Pattern& pattern, std::int32_t m0, std::int32_t count, std::int32_t dy,
                                    bool mirroredRow, bool leftSide, const MirroredChunk& out)
{
    return mirroredPositionsLanes<Lanes8>(
        pattern, m0, count, dy, mirroredRow, leftSide, out,
        [&](__m256 sx, __m256 sy, std::int32_t used, std::int32_t* u, std::int32_t* v, bool reversed) {
            return reversed ? storeWrappedReversed(pattern, sx, sy, used, u, v)
                            : storeWrapped(pattern, sx, sy, used, u, v);
        });
}

} // namespace dspfx::fx::kaleidoscope

#else

namespace dspfx::fx::kaleidoscope {

bool eightLaneSources(const Pattern&, std::int32_t, std::int32_t, float*, float*) { return false; }

unsigned eightLaneMirroredPositions(const Pattern&, std::int32_t, std::int32_t, std::int32_t, bool, bool,
                                    const MirroredChunk&)
{
    return 15;
}

} // namespace dspfx::fx::kaleidoscope

#endif
