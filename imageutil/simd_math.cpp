/*
 * Array wrappers over the register forms; loads and stores are unaligned, so the float arrays need
 * no 16-byte alignment.
 */
#include "imageutil/simd_math.h"

#include <cmath>

namespace OrxImageUtility {

void Atan2x4(const float* y, const float* x, float* angle)
{
#if defined(__SSE2__)
    // The __m128 arguments select the inline overload, so this does not recurse.
    _mm_storeu_ps(angle, Atan2x4(_mm_loadu_ps(y), _mm_loadu_ps(x)));
#else
    for (int i = 0; i < 4; ++i)
        angle[i] = std::atan2(y[i], x[i]);
#endif
}

void SinCosx4(const float* x, float* sine, float* cosine)
{
#if defined(__SSE2__)
    __m128 s, c;
    SinCosx4(_mm_loadu_ps(x), &s, &c);
    _mm_storeu_ps(sine, s);
    _mm_storeu_ps(cosine, c);
#else
    for (int i = 0; i < 4; ++i) {
        sine[i] = std::sin(x[i]);
        cosine[i] = std::cos(x[i]);
    }
#endif
}

} // namespace OrxImageUtility
