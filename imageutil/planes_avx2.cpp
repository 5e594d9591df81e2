// The eight-lane forms of the HLS merge and the split's group form. This file
// is built for AVX2 (see CMakeLists.txt) and runs only where the CPU has it;
// it holds nothing but the eight-lane operations and their uses, so no code
// shared with the other files is built here for AVX2.
#include "imageutil/plane_rows.h"

#if defined(__AVX2__) && !defined(_WIN32)
#include <immintrin.h>

#include "imageutil/hls_lanes.h"
#include "imageutil/lanes256.h"

namespace OrxImageUtility::plane_rows {

namespace {

using OrxImageUtility::simd_detail::Lanes8;

} // namespace

bool MergeHlsRowEightLanes(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h, const std::uint8_t* s,
                           const std::uint8_t* l, std::int32_t count)
{
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        hls_lanes::mergeLanes<Lanes8>(dst + 4 * x, alpha + 4 * x, h + x, s + x, l + x);
    MergeHlsRowFourLanes(dst + 4 * x, alpha + 4 * x, h + x, s + x, l + x, count - x);
    return true;
}

bool SplitHlsGroupsEightLanes(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                              std::int32_t count)
{
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        hls_lanes::splitGroupLanes<Lanes8>(src + 4 * x, h + x, s + x, l + x);
    SplitHlsGroupsFourLanes(src + 4 * x, h + x, s + x, l + x, count - x);
    return true;
}

} // namespace OrxImageUtility::plane_rows

#else

namespace OrxImageUtility::plane_rows {

bool MergeHlsRowEightLanes(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                           const std::uint8_t*, std::int32_t)
{
    return false;
}

bool SplitHlsGroupsEightLanes(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t)
{
    return false;
}

} // namespace OrxImageUtility::plane_rows

#endif
