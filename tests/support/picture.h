// Frame helpers for the effects' models: one field's lines of a buffer as a
// picture, and a rule on ARGB values applied to an AYUV picture through the
// library's conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageutil/image.h"

namespace dspfx::test {

// Lines `first`, `first` + step, ... of a frame buffer w pixels wide, as one
// picture of h lines.
inline std::vector<std::uint8_t> lines(const std::vector<std::uint8_t>& frame, int w, int h, int first, int step)
{
    std::vector<std::uint8_t> picture;
    for (int y = 0; y < h; ++y) {
        const auto start = frame.begin() + std::ptrdiff_t(first + y * step) * 4 * w;
        picture.insert(picture.end(), start, start + 4 * w);
    }
    return picture;
}

// The picture after `rule` changed its ARGB bytes in place; an AYUV picture
// is converted to ARGB first and the result back to AYUV.
template <typename Rule>
std::vector<std::uint8_t> onArgbValues(const std::vector<std::uint8_t>& picture, int w, int h, bool ayuv, Rule rule)
{
    using OrxImageUtility::CImageARGB;
    using OrxImageUtility::CImageAYUV;
    std::vector<std::uint8_t> argb = picture;
    if (ayuv) {
        CImageAYUV in(const_cast<std::uint8_t*>(picture.data()), w, h, 4 * w);
        CImageARGB out(argb.data(), w, h, 4 * w);
        in.ConvertToARGB(out);
    }
    rule(argb);
    if (!ayuv)
        return argb;
    std::vector<std::uint8_t> result(argb.size());
    CImageARGB in(argb.data(), w, h, 4 * w);
    CImageAYUV out(result.data(), w, h, 4 * w);
    in.ConvertToAYUV(out);
    return result;
}

} // namespace dspfx::test
