// Frame helpers for the effects' models: one field's lines of a buffer as a
// picture, a flat frame, a rule on ARGB values applied to an AYUV picture
// through the library's conversions, and rows rendered on the working frame
// of non-square pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageutil/image.h"
#include "imageutil/resize.h"

namespace dspfx::test {

// Where a field mode's lines stand in a frame buffer: mode 0 every line,
// mode 1 the even lines, mode 2 the odd lines.
struct FieldLayout {
    int first, step;
};
inline FieldLayout fieldLayout(std::uint32_t fieldMode) { return {fieldMode == 2 ? 1 : 0, fieldMode == 0 ? 1 : 2}; }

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

// A frame of w x h pixels, every one grey (B = G = R = `grey`) with `alpha`.
inline std::vector<std::uint8_t> flatFrame(int w, int h, std::uint8_t grey, std::uint8_t alpha)
{
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < f.size(); i += 4) {
        f[i] = f[i + 1] = f[i + 2] = grey;
        f[i + 3] = alpha;
    }
    return f;
}

// A frame's bytes as an image carrying a processing level.
struct LevelView {
    LevelView(std::vector<std::uint8_t>& frame, int width, int height, int level)
        : image(frame.data(), width, height, 4 * width)
    {
        image.SetLevel(level);
    }
    OrxImageUtility::CImageARGB image;
};

// What a frame path on a working frame gives: with non-square pixels (aspect
// `aspectWidth` x `aspectHeight`, 0 for the frame's own) the input resized
// into a working frame of the aspect's width, `rows(workWidth, in, out)`
// rendering the working images, and the result resized back; with square
// pixels the rows render the frame itself.
template <typename Rows>
std::vector<std::uint8_t> throughWorkingFrame(const std::vector<std::uint8_t>& input, int width, int height,
                                              int aspectWidth, int aspectHeight, int level, Rows rows)
{
    const int wa = aspectWidth ? aspectWidth : width, ha = aspectHeight ? aspectHeight : height;
    const bool nonSquare = width * ha != height * wa;
    const int workWidth = nonSquare ? wa * height / ha : width;
    std::vector<std::uint8_t> in = input, out(input.size(), 0);
    LevelView frameIn(in, width, height, level), frameOut(out, width, height, level);
    std::vector<std::uint8_t> workIn(static_cast<std::size_t>(workWidth) * height * 4), workOut(workIn.size());
    LevelView imageIn(workIn, workWidth, height, level), imageOut(workOut, workWidth, height, level);
    if (nonSquare)
        OrxImageUtility::Resize(frameIn.image, imageIn.image, 0);
    rows(workWidth, nonSquare ? imageIn.image : frameIn.image, nonSquare ? imageOut.image : frameOut.image);
    if (nonSquare)
        OrxImageUtility::Resize(imageOut.image, frameOut.image, 0);
    return out;
}

} // namespace dspfx::test
