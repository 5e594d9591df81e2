// The built-in pictures of the gallery and the benchmark, small drawing
// operations, and a tiny bitmap font for labels.
#pragma once

#include <cstdint>
#include <string>

#include "tools/dspfx/common.h"

namespace dspfx::cli {

struct Rgb {
    std::uint8_t r, g, b;
};

// Colour bars, grey and hue ramps, fine lines and edges, a checkerboard,
// a face, concentric circles and a line of text, laid out by fractions of
// the size, so every effect has something to show.
Picture testPicture(int width, int height);
// A second, different picture for transitions: diagonal stripes, a
// checkerboard diamond, a disc and a large letter.
Picture secondPicture(int width, int height);

void fillRect(Picture& picture, int x, int y, int width, int height, Rgb colour);
// Text in the built-in 5 x 7 font; each character takes 6 x 8 cells of
// scale x scale pixels. Characters outside printable ASCII draw as '?'.
void drawText(Picture& picture, int x, int y, const std::string& text, int scale, Rgb colour);
int textWidth(const std::string& text, int scale);
constexpr int kGlyphHeight = 8;

// Copies src into dst at (x, y), scaled down by whole-pixel averaging to
// fit width x height (and centred there) when it is larger, clipped to dst.
void placeScaled(const Picture& src, Picture& dst, int x, int y, int width, int height);

} // namespace dspfx::cli
