// The transform renderer: DrawRotated's coverage and blend rules, DrawScaled's
// clipped placement, BlendOver in both forms, SampleBilinear in both forms.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageutil/image.h"
#include "imageutil/resize.h"
#include "imageutil/transform.h"
#include "pool/worker_pool.h"
#include "tests/support/support.h"

namespace {

using OrxImageUtility::BlendOver;
using OrxImageUtility::CImageARGB;
using OrxImageUtility::DrawRotated;
using OrxImageUtility::DrawScaled;
using OrxImageUtility::DrawScaledWithAlpha;
using OrxImageUtility::SampleBilinear;
using OrxImageUtility::SampleBilinearScalar;
using OrxImageUtility::SampleBilinearVector;

// An owning image of random pixels.
struct RandomImage {
    // The copy goes over in one piece, so it relies on the image's lines following each other
    // without gaps, width * 4 bytes apart. The tests build two images from the same seed when they
    // need two equal starting pictures.
    RandomImage(int width, int height, std::uint32_t seed) : image(width, height)
    {
        const std::vector<std::uint8_t> bytes =
            dspfx::test::randomBytes(static_cast<std::size_t>(width) * height * 4, seed);
        std::memcpy(image.GetData(), bytes.data(), bytes.size());
    }
    CImageARGB image;
};

// A view of width x height pixels inside a buffer with extra bytes at the end
// of every line, the gaps filled with a marker.
struct PaddedImage {
    // The initialisers depend on each other: bytes is sized from pitch, and image points into
    // bytes. A width of 5 with padBytes 4 gives a pitch of 24, of which the last 4 bytes of each
    // line are gap and hold random values as the marker.
    PaddedImage(int width, int height, int padBytes, std::uint32_t seed)
        : pitch(width * 4 + padBytes),
          bytes(dspfx::test::randomBytes(static_cast<std::size_t>(pitch) * height, seed)),
          image(bytes.data(), width, height, pitch)
    {
    }
    // Members are initialised in the order they are declared, so pitch, bytes and image must stay
    // in this order. The vector must not be resized afterwards, because image keeps a pointer into
    // its storage.
    int pitch;
    std::vector<std::uint8_t> bytes;
    CImageARGB image;
};

// Copies pitch * height bytes, gaps included, so a result kept before a draw stays as it was while
// the image changes.
std::vector<std::uint8_t> pixelsOf(const CImageARGB& image)
{
    return std::vector<std::uint8_t>(image.GetData(), image.GetData() + image.GetPitch() * image.GetHeight());
}

// The four bytes at the returned address are blue, green, red and alpha, in that order, which is
// why loops over k < 3 cover the colours and index 3 is the alpha.
const std::uint8_t* pixel(const CImageARGB& image, int x, int y) { return image.GetPixelPtr(x, y); }

// ---- DrawRotated ----------------------------------------------------------------

// The source stretched to exactly the destination at angle 0: box column i
// reads the source at x = i - 1 with fraction 0, so interior pixels take the
// source's colour, the last column and row the plain mean of their inside
// samples, and an opaque 255 lands as 254 with alpha 254.
TEST(DrawRotated, UprightIdentityPlacementTakesSampleMeansAtTheLastRowAndColumn)
{
    RandomImage source(16, 8, 1);
    // With full source alpha and opacity 255 the blend weight is 255, which leaves the random
    // destination a weight of 0, so the expected values below need the source alone.
    source.image.SetAlpha(255);
    RandomImage destination(16, 8, 2);
    // The box is 18 x 10 and starts at (8 - 9, 4 - 5) = (-1, -1). Its first column and row
    // therefore fall outside the destination, and destination pixel (x, y) reads source pixel (x,
    // y) as its upper left sample.
    DrawRotated(destination.image, source.image, 8.0f, 4.0f, 16.0f, 8.0f, 0.0f, 255);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t* s = pixel(source.image, x, y);
            const std::uint8_t* d = pixel(destination.image, x, y);
            for (int k = 0; k < 3; ++k) {
                int sum = s[k];
                int n = 1;
                // In the last column the right-hand samples are outside the source, in the last
                // row the lower ones. The mean then covers the pixel and its one remaining
                // neighbour, or at the corner (15, 7) the pixel alone.
                if (x == 15 || y == 7) {
                    if (x < 15) {
                        sum += s[4 + k];
                        ++n;
                    }
                    if (y < 7) {
                        sum += pixel(source.image, x, y + 1)[k];
                        ++n;
                    }
                }
                // The weight 255 with a shift by 8 takes a little off: a mean of 200 becomes (200
                // * 255) >> 8 = 199.
                EXPECT_EQ(d[k], ((sum / n) * 255) >> 8) << x << "," << y << " byte " << k;
            }
            EXPECT_EQ(d[3], 254) << x << "," << y;
        }
    }
}

// DrawRotated written out step by step over the whole bounding box: every
// row and column of the box is visited, the 16.16 positions are stepped by
// wrapping 32-bit additions, and the sine and cosine are the single-precision
// values nearest to the true ones.
void referenceDrawRotated(CImageARGB& destination, const CImageARGB& source, float cx, float cy, float w, float h,
                          float angle, int opacity)
{
    // The target size is the difference of the two truncated edges, not the rounded width: centre
    // 8.5 and width 0.4 give 8 - 8 = 0. Both sizes are divisors further down, so callers must pass
    // a target with at least one whole pixel each way.
    const int wt = static_cast<int>(cx + w * 0.5f) - static_cast<int>(cx - w * 0.5f);
    const int ht = static_cast<int>(cy + h * 0.5f) - static_cast<int>(cy - h * 0.5f);
    // The angle is evaluated in long double and rounded once to float, so the result does not
    // depend on a single-precision sine or cosine routine.
    const float c = static_cast<float>(std::cos(static_cast<long double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<long double>(angle)));
    const float fwt = static_cast<float>(wt);
    const float fht = static_cast<float>(ht);
    // Size of the upright box around the turned target, plus 2 for the blended border. A 20 x 10
    // target at a quarter turn gives 10 + 2 = 12 wide and 20 + 2 = 22 high.
    const int bw = static_cast<int>(std::fabs(s * fht) + std::fabs(c * fwt)) + 2;
    const int bh = static_cast<int>(std::fabs(s * fwt) + std::fabs(c * fht)) + 2;
    // Half the box is taken in whole pixels before the subtraction. With centre 32 and a 12 x 22
    // box the corner is (26, 21).
    const int x0 = static_cast<int>(cx - static_cast<float>(bw / 2));
    const int y0 = static_cast<int>(cy - static_cast<float>(bh / 2));
    const int sw = source.GetWidth();
    const int sh = source.GetHeight();
    // Minus half the box in 16.16 units, the way from the centre to the upper left corner: bw / 2
    // * 65536 is bw * 32768. Unlike bw / 2 above, this keeps the half pixel of an odd size.
    const float hx = static_cast<float>(-(bw * 32768));
    const float hy = static_cast<float>(-(bh * 32768));
    const float sw16 = static_cast<float>(sw * 65536);
    const float sh16 = static_cast<float>(sh * 65536);
    // Source position of the box corner: the source centre plus the corner offset, turned back and
    // scaled from target to source size. For 16 pixels onto 16 at angle 0 it is 524288 - 589824 =
    // -65536, one pixel left of the source. The unsigned type makes the later steps wrap, where
    // signed overflow would be undefined.
    std::uint32_t rowU = static_cast<std::uint32_t>(
        static_cast<int>(static_cast<float>(sw * 32768) + ((c * hx - s * hy) / fwt) * static_cast<float>(sw)));
    std::uint32_t rowV = static_cast<std::uint32_t>(
        static_cast<int>(static_cast<float>(sh * 32768) + ((s * hx + c * hy) / fht) * static_cast<float>(sh)));
    // One step along a row moves the source position by (du, dv), one step down by (duRow, dvRow).
    // Equal sizes at angle 0 give du = dvRow = 65536, one source pixel, and the other two are 0.
    const std::uint32_t du = static_cast<std::uint32_t>(static_cast<int>(c * sw16 / fwt));
    const std::uint32_t dv = static_cast<std::uint32_t>(static_cast<int>(s * sh16 / fht));
    // The sign is changed after truncation. Since the cast truncates towards zero, this gives the
    // same number as truncating the negated value.
    const std::uint32_t duRow = static_cast<std::uint32_t>(-static_cast<int>(s * sw16 / fwt));
    const std::uint32_t dvRow = static_cast<std::uint32_t>(static_cast<int>(c * sh16 / fht));
    // Stands in for samples outside the source. It is recognised by its address, so a real source
    // pixel whose bytes are all 0 still counts as inside.
    const std::uint8_t none[4] = {0, 0, 0, 0};
    auto sample = [&](int x, int y) { return x >= 0 && x < sw && y >= 0 && y < sh ? pixel(source, x, y) : none; };
    // The row position is advanced in the loop header, and columns do the same below. The
    // truncated steps add up their error from the box corner, so starting at a later row or column
    // must give the same sums as stepping there.
    for (int j = 0; j < bh; ++j, rowU += duRow, rowV += dvRow) {
        const int y = y0 + j;
        std::uint32_t u = rowU, v = rowV;
        for (int i = 0; i < bw; ++i, u += du, v += dv) {
            const int x = x0 + i;
            // Clipped pixels are skipped, but the loop header still steps u and v, so cutting off
            // a part of the box does not shift what the visible pixels read.
            if (y < 0 || y >= destination.GetHeight() || x < 0 || x >= destination.GetWidth())
                continue;
            const int su = static_cast<std::int32_t>(u), sv = static_cast<std::int32_t>(v);
            // The shift of a signed value rounds down, so a position just left of the source, -1
            // in 16.16, gives pixel -1 and not pixel 0.
            const int xa = su >> 16, ya = sv >> 16;
            // The neighbour is found by adding one pixel to the wrapped position. After pixel
            // 32767 comes -32768, which is outside the source, instead of 32768.
            const int xb = static_cast<std::int32_t>(u + 65536u) >> 16,
                      yb = static_cast<std::int32_t>(v + 65536u) >> 16;
            // The low 16 bits are the distance to the right and downwards even for negative
            // positions: -1 has pixel -1 and fraction 65535, nearly at pixel 0.
            const int fx = static_cast<int>(u & 0xFFFF), fy = static_cast<int>(v & 0xFFFF);
            // Order matters to mix below: upper left, upper right, lower left, lower right.
            const std::uint8_t* p[4] = {sample(xa, ya), sample(xb, ya), sample(xa, yb), sample(xb, yb)};
            int n = 0;
            for (const std::uint8_t* q : p)
                n += q != none;
            // A pixel with no sample inside the source stays untouched. One with a single sample
            // inside is rewritten, even if its alpha works out as 0.
            if (n == 0)
                continue;
            // Mixes along both lines first and then between them, each time rounding down, also
            // for falling values: from 255 to 0 at fraction 0x8000 the step is -8355840 >> 16 =
            // -128, giving 127. Another order of mixing would round differently.
            auto mix = [&](int k) {
                const int top = p[0][k] + (((p[1][k] - p[0][k]) * fx) >> 16);
                const int bottom = p[2][k] + (((p[3][k] - p[2][k]) * fx) >> 16);
                return top + (((bottom - top) * fy) >> 16);
            };
            // Alpha is mixed with 0 for samples outside, which fades the border of the turned
            // picture. The factor opacity + 1 lets 255 keep the alpha unchanged, (200 * 256) >> 8
            // = 200, while opacity 0 brings even 255 down to 0.
            const int a = (mix(3) * (opacity + 1)) >> 8;
            std::uint8_t* d = destination.GetPixelPtr(x, y);
            for (int k = 0; k < 3; ++k) {
                // Colour is mixed only when the four samples are all inside. At the border it is
                // their plain mean, since the zeros of the outside samples add nothing to the sum
                // and n leaves them out; mixing them in would darken the edge.
                const int colour = n == 4 ? mix(k) : (p[0][k] + p[1][k] + p[2][k] + p[3][k]) / n;
                // Both products are shifted on their own before the addition, so each loses its
                // fraction. White over white at a = 128 gives 127 + 126 = 253, not 255.
                d[k] = static_cast<std::uint8_t>(std::min(255, ((colour * a) >> 8) + ((d[k] * (255 - a)) >> 8)));
            }
            // For the alpha byte the source value is a itself, so a is used twice. With a = 200
            // over an old alpha of 64 the result is ((64 * 55) >> 8) + (40000 >> 8) = 13 + 156 =
            // 169.
            d[3] = static_cast<std::uint8_t>(std::min(255, ((d[3] * (255 - a)) >> 8) + ((a * a) >> 8)));
        }
    }
}

// Turned and stretched placements, inside, across the edges and partly off
// the destination, at the angles the transitions use and at others.
TEST(DrawRotated, MatchesTheStepByStepRuleAtAnyAngleAndPlacement)
{
    // One placement: the source size in pixels, then the centre and size of the target within a 48
    // x 32 destination.
    struct Case {
        int sw, sh;
        float cx, cy, w, h;
    };
    const Case cases[] = {
        {48, 32, 24.0f, 16.0f, 48.0f, 32.0f}, // the whole frame
        {48, 32, 24.0f, 16.0f, 36.0f, 24.0f}, // three quarters, centred
        {40, 30, 3.5f, 27.25f, 31.0f, 19.5f}, // across the left and bottom edges
        {40, 30, 44.0f, -6.0f, 40.0f, 30.0f}, // mostly off the top right
        {17, 9, 20.0f, 15.0f, 23.7f, 40.2f},  // stretched unevenly
    };
    const float pi = 3.1415927f;
    std::uint32_t seed = 900;
    for (const Case& c : cases) {
        for (int step = 0; step <= 64; ++step) {
            // 90 degrees x (1 - p) as the transitions form it, then a few
            // angles beyond a quarter turn and negative ones.
            const float p = static_cast<float>(step) / 64.0f;
            const float scale = p * 0.5f + 0.5f;
            // As p goes from 0 to 1, scale goes from 0.5 to 1 and the angle from a quarter turn
            // down to 0. The float operations are kept in this order because another order can end
            // in a slightly different angle.
            const float transitionAngle = ((180.0f - 180.0f * scale) * pi) / 180.0f;
            // At step 0 the three angles are 90 degrees, a little over 270 degrees, and -180
            // degrees. At step 64 they are 0, 0.1 radians and 0.
            for (const float angle : {transitionAngle, transitionAngle * 3.0f + 0.1f, -transitionAngle * 2.0f}) {
                ++seed;
                RandomImage source(c.sw, c.sh, seed);
                // Both destinations come from the same seed, so any differing byte comes from the
                // two draws.
                RandomImage expected(48, 32, seed + 1);
                RandomImage actual(48, 32, seed + 1);
                const int opacity = step % 3 == 0 ? 255 : static_cast<int>(seed % 256);
                referenceDrawRotated(expected.image, source.image, c.cx, c.cy, c.w, c.h, angle, opacity);
                DrawRotated(actual.image, source.image, c.cx, c.cy, c.w, c.h, angle,
                            static_cast<std::uint8_t>(opacity));
                // The comparison is made inside ASSERT_TRUE, so a failure prints the case below
                // instead of two long byte vectors, and the first failure ends the test.
                ASSERT_TRUE(pixelsOf(actual.image) == pixelsOf(expected.image))
                    << "source " << c.sw << " x " << c.sh << " at " << c.cx << "," << c.cy << " size " << c.w << " x "
                    << c.h << " angle " << angle << " opacity " << opacity;
            }
        }
    }
}

// Both row forms (level 1 and level 4 destinations) against the rule step by
// step, on random sizes with odd widths, padded lines on both images, random
// placements, angles, opacities and constant source alphas.
TEST(DrawRotated, BothFormsMatchTheStepByStepRuleOnPaddedImages)
{
    // A fixed seed repeats the same rounds. The values are drawn in sequence from this one
    // generator, so adding or moving a draw changes the cases that follow it.
    std::mt19937 random(77);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto within = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t seed = 5000u + static_cast<std::uint32_t>(round);
        const int sw = between(1, 67), sh = between(1, 23), dw = between(1, 67), dh = between(1, 29);
        // The centre may lie up to 10 pixels outside the destination, which brings in targets that
        // are partly or wholly cut off.
        const float cx = within(-10.0f, static_cast<float>(dw) + 10.0f);
        const float cy = within(-10.0f, static_cast<float>(dh) + 10.0f);
        // At least 2 pixels across, so the target has whole pixels both ways.
        const float w = within(2.0f, 2.0f + 2.0f * static_cast<float>(dw));
        const float h = within(2.0f, 2.0f + 2.0f * static_cast<float>(dh));
        const float angle = within(-4.0f, 4.0f);
        const int opacity = round % 3 == 0 ? between(0, 255) : 255;
        // -1 asks for the source's own alpha bytes, 0 to 255 replaces them all. The copy below
        // gets SetAlpha under the same condition, so both sides mean the same alpha.
        const int alpha = round % 4 == 0 ? between(0, 255) : -1;
        const int padding = 4 * between(0, 3);
        PaddedImage source(sw, sh, padding, seed);
        // The reference has no alpha argument, so the constant alpha is put into a copy while the
        // tested call reads the unchanged source.
        PaddedImage copy(sw, sh, padding, seed);
        if (alpha >= 0)
            copy.image.SetAlpha(static_cast<std::uint8_t>(alpha));
        PaddedImage expected(dw, dh, padding, seed + 1);
        // The expected picture is drawn once per round and serves both levels, so the two row
        // forms must also agree with each other.
        referenceDrawRotated(expected.image, copy.image, cx, cy, w, h, angle, opacity);
        for (int level : {1, 4}) {
            PaddedImage actual(dw, dh, padding, seed + 1);
            // The level is set on the destination alone; the source is shared by both passes.
            actual.image.SetLevel(level);
            DrawRotatedWithAlpha(actual.image, source.image, alpha, cx, cy, w, h, angle,
                                 static_cast<std::uint8_t>(opacity));
            // Compares the whole buffers. The gaps started out equal, so a write past the end of a
            // line shows up as well.
            ASSERT_TRUE(actual.bytes == expected.bytes)
                << "round " << round << " level " << level << ": source " << sw << "x" << sh << " onto " << dw << "x"
                << dh << " at " << cx << "," << cy << " size " << w << "x" << h << " angle " << angle << " opacity "
                << opacity << " alpha " << alpha;
        }
    }
}

// Reading the source with one alpha byte gives the bytes of drawing a copy
// whose alpha bytes were all set to it; the source stays as it was.
TEST(DrawRotated, ConstantSourceAlphaEqualsACopyWithThatAlpha)
{
    std::uint32_t seed = 4000;
    for (int round = 0; round < 60; ++round) {
        ++seed;
        // Sizes run from 1 to 41 and 1 to 29. The first round has seed 4001, which gives 4001 % 41
        // + 1 = 25 wide and 28007 % 29 + 1 = 23 high.
        const int sw = 1 + static_cast<int>(seed % 41), sh = 1 + static_cast<int>((seed * 7) % 29);
        const float cx = static_cast<float>(seed % 48) - 4.0f, cy = static_cast<float>((seed * 3) % 32) - 2.0f;
        // The smallest target is 2 x 2, which keeps at least one whole pixel each way after the
        // edges are truncated.
        const float w = 2.0f + static_cast<float>(seed % 50), h = 2.0f + static_cast<float>((seed * 5) % 40);
        // Angles run from -3 to 18.83 radians, almost three full turns, so values well beyond one
        // turn are covered.
        const float angle = static_cast<float>(round) * 0.37f - 3.0f;
        // Two rounds in four use the extremes 0 and 255, the others a value taken from the seed.
        const int alpha = round % 4 == 0 ? 0 : round % 4 == 1 ? 255 : static_cast<int>((seed * 11) % 256);
        RandomImage source(sw, sh, seed);
        RandomImage copy(sw, sh, seed);
        copy.image.SetAlpha(static_cast<std::uint8_t>(alpha));
        const std::vector<std::uint8_t> sourceBefore = pixelsOf(source.image);
        RandomImage expected(48, 32, seed + 1);
        RandomImage actual(48, 32, seed + 1);
        DrawRotated(expected.image, copy.image, cx, cy, w, h, angle, 255);
        DrawRotatedWithAlpha(actual.image, source.image, alpha, cx, cy, w, h, angle, 255);
        ASSERT_TRUE(pixelsOf(actual.image) == pixelsOf(expected.image)) << "round " << round << " alpha " << alpha;
        ASSERT_TRUE(pixelsOf(source.image) == sourceBefore);
    }
}

TEST(DrawRotated, OpaqueWhiteBecomes254AndTransparentRewritesTouchedPixels)
{
    // A 10 x 10 target in a 32 x 32 destination: box 12 x 12 from (10, 10).
    // Box column 0 reads only the source's first column through its right
    // samples (fraction 0, so alpha 0); the last box column reads nothing.
    CImageARGB opaque(10, 10);
    // The value reads alpha, red, green, blue from the top byte down. The second image has the
    // same white but alpha 0.
    opaque.FillPixel(0xFFFFFFFFu);
    CImageARGB transparent(10, 10);
    transparent.FillPixel(0x00FFFFFFu);
    for (const bool isOpaque : {true, false}) {
        RandomImage destination(32, 32, 7);
        const std::vector<std::uint8_t> before = pixelsOf(destination.image);
        DrawRotated(destination.image, isOpaque ? opaque : transparent, 16.0f, 16.0f, 10.0f, 10.0f, 0.0f, 255);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const std::uint8_t* d = pixel(destination.image, x, y);
                // 128 is the line length of the 32-pixel destination in bytes, 32 * 4.
                const std::uint8_t* old = &before[static_cast<std::size_t>(y) * 128 + x * 4];
                // The box covers 10 to 21 in both directions, but 21 reads source pixel 10,
                // outside the 10-pixel source, so the touched pixels end at 20.
                const bool touched = x >= 10 && x <= 20 && y >= 10 && y <= 20;
                // At x = 10 or y = 10 the upper left sample lies at -1 and the fraction is 0, so
                // the alpha is 0 and even the opaque source shows no white there.
                const bool covered = isOpaque && x >= 11 && y >= 11 && touched;
                for (int k = 0; k < 4; ++k) {
                    // A touched pixel with alpha 0 still goes through the blend with weight 255
                    // and a shift by 8, which lowers a non-zero byte by one: 100 becomes 25500 >>
                    // 8 = 99.
                    const int expected = covered ? 254 : touched ? (old[k] * 255) >> 8 : old[k];
                    ASSERT_EQ(d[k], expected)
                        << (isOpaque ? "opaque " : "transparent ") << x << "," << y << " byte " << k;
                }
            }
        }
    }
}

TEST(DrawRotated, QuarterTurnBoxIsHtPlus2WideAndPutsTheSourceBottomOnTheRight)
{
    // Source 20 x 10: top row green, bottom row red, the rest blue, opaque.
    CImageARGB source(20, 10);
    source.FillPixel(0xFF0000FFu);
    for (int x = 0; x < 20; ++x) {
        // The literal lists blue, green, red, alpha. memcpy takes the length 4, so the zero bytes
        // inside it do not end the copy.
        std::memcpy(source.GetPixelPtr(x, 0), "\x00\xFF\x00\xFF", 4);
        std::memcpy(source.GetPixelPtr(x, 9), "\x00\x00\xFF\xFF", 4);
    }
    CImageARGB destination(64, 64);
    // The grey marks pixels that were not drawn. A touched pixel with alpha 0 drops from 128 to
    // 127 and so is told apart from it.
    destination.FillPixel(0x80808080u);
    DrawRotated(destination, source, 32.0f, 32.0f, 20.0f, 10.0f, 1.5707964f, 255);

    // The bounds start inverted, so the first changed pixel sets them. If nothing were drawn,
    // right - left + 1 would be -64 and the size checks below would fail.
    int left = 64, right = -1, top = 64, bottom = -1;
    int redLeft = 64, greenRight = -1;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t* d = pixel(destination, x, y);
            if (std::memcmp(d, "\x80\x80\x80\x80", 4) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            // 200 lies well above the grey 128, so a pixel counts as red or green only where that
            // source row dominates the blend.
            if (d[2] > 200)
                redLeft = std::min(redLeft, x);
            if (d[1] > 200)
                greenRight = std::max(greenRight, x);
        }
    }
    // Box: 12 wide from x = 26, 22 tall from y = 21.
    EXPECT_GE(left, 26);
    // The changed area may be smaller than the box, because the outermost box pixels can miss the
    // source, so the box gives limits and not exact edges.
    EXPECT_LE(right, 26 + 12 - 1);
    EXPECT_GE(top, 21);
    EXPECT_LE(bottom, 21 + 22 - 1);
    // The 20 x 10 source must appear at least 10 wide and 20 high, so its sides really changed
    // places.
    EXPECT_GE(right - left + 1, 10);
    EXPECT_GE(bottom - top + 1, 20);
    // The bottom row shows only in the rightmost columns, the top row only
    // in the leftmost ones.
    EXPECT_GE(redLeft, right - 1);
    EXPECT_LE(greenRight, left + 1);
    // Red to the right of green fixes the direction of the turn: a positive angle moves the
    // source's bottom to the right, counterclockwise on a screen where y grows downwards.
    EXPECT_LT(greenRight, redLeft);
}

TEST(DrawRotated, TargetUnderOnePixelOrOutsideDrawsNothing)
{
    RandomImage source(8, 8, 3);
    struct Case {
        float cx, cy, w, h, angle;
    };
    // The first two targets vanish through truncation: edges at 8.7 and 8.3 both become 8. The
    // later ones have coordinates that do not fit an int, so they must be sorted out before any
    // conversion to one.
    const Case cases[] = {
        {8.5f, 8.0f, 0.4f, 10.0f, 0.3f},                                    // Wt = 0
        {8.0f, 8.5f, 10.0f, 0.4f, 0.3f},                                    // Ht = 0
        {8.0f, 8.0f, 0.0f, 0.0f, 0.0f},                                     // empty target
        {-100.0f, 8.0f, 10.0f, 10.0f, 0.0f},                                // box left of the frame
        {8.0f, 1e9f, 10.0f, 10.0f, 0.0f},                                   // box far below
        {8.0f, 8.0f, 3e9f, 3e9f, 0.7f},                                     // target beyond every integer range
        {std::numeric_limits<float>::infinity(), 8.0f, 10.0f, 10.0f, 0.2f}, // centre at infinity
        {8.0f, -std::numeric_limits<float>::infinity(), 10.0f, 10.0f, 0.2f},
        {-1e30f, 1e30f, 10.0f, 10.0f, 0.2f},
    };
    for (const Case& c : cases) {
        RandomImage destination(16, 16, 4);
        const std::vector<std::uint8_t> before = pixelsOf(destination.image);
        DrawRotated(destination.image, source.image, c.cx, c.cy, c.w, c.h, c.angle, 255);
        // The target of size 3e9 spreads over the whole frame, so its pixels are not compared;
        // that case only requires the call to return.
        if (c.w < 1e9f) {
            EXPECT_TRUE(pixelsOf(destination.image) == before) << c.cx << " " << c.cy << " " << c.w << " " << c.h;
        }
    }
}

TEST(DrawRotated, OpacityScalesTheCoverageAlpha)
{
    // A = 200 inside; a = (200 x (op + 1)) >> 8.
    CImageARGB source(10, 10);
    source.FillPixel(0xC8643219u); // alpha 200, R 100, G 50, B 25
    // With alpha 200 these give the weights 0, 1, 100, 199 and 200.
    for (const int opacity : {0, 1, 127, 254, 255}) {
        CImageARGB destination(20, 20);
        destination.FillPixel(0x40102030u);
        // The box starts at 4, so destination pixel (10, 10) reads source pixel (5, 5). Its four
        // samples are inside and equal, which keeps the border rule and the mixing out of the
        // result.
        DrawRotated(destination, source, 10.0f, 10.0f, 10.0f, 10.0f, 0.0f, static_cast<std::uint8_t>(opacity));
        const int a = (200 * (opacity + 1)) >> 8;
        const std::uint8_t* d = pixel(destination, 10, 10);
        // At opacity 127 the weight is 100 and blue becomes ((25 * 100) >> 8) + ((48 * 155) >> 8)
        // = 9 + 29 = 38.
        EXPECT_EQ(d[0], std::min(255, ((25 * a) >> 8) + ((0x30 * (255 - a)) >> 8))) << opacity;
        EXPECT_EQ(d[1], std::min(255, ((50 * a) >> 8) + ((0x20 * (255 - a)) >> 8))) << opacity;
        EXPECT_EQ(d[2], std::min(255, ((100 * a) >> 8) + ((0x10 * (255 - a)) >> 8))) << opacity;
        // The alpha line has a * a instead of a source colour: at weight 100 it gives 38 + 39 =
        // 77.
        EXPECT_EQ(d[3], std::min(255, ((0x40 * (255 - a)) >> 8) + ((a * a) >> 8))) << opacity;
    }
}

// ---- DrawScaled -----------------------------------------------------------------

TEST(DrawScaled, NegativeLeftShowsTheRightPartOfTheStretchedSource)
{
    RandomImage source(20, 10, 11);
    source.image.SetAlpha(255);
    // The source's right half as an image of its own, drawn unclipped.
    CImageARGB rightHalf(10, 10);
    CImageARGB half;
    // The sub-image still points into the source with the source's line length; CopyFrom then
    // fills an image that has lines of its own.
    source.image.GetSubImage(half, 10, 0, 10, 10);
    rightHalf.CopyFrom(half);
    RandomImage expected(40, 20, 12);
    // At left -20 half of the 40 columns are hidden, so the visible 20 columns must equal the
    // source's right 10 columns stretched to 20.
    DrawScaled(expected.image, rightHalf, 0.0f, 0.0f, 20.0f, 20.0f, 255);

    RandomImage destination(40, 20, 12);
    DrawScaled(destination.image, source.image, -20.0f, 0.0f, 40.0f, 20.0f, 255);
    EXPECT_TRUE(pixelsOf(destination.image) == pixelsOf(expected.image));
    // Columns 20 to 39 lie outside the placement.
    RandomImage original(40, 20, 12);
    // The 80 bytes are the 20 pixels from column 20 to the end of the line.
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(0, std::memcmp(pixel(destination.image, 20, y), pixel(original.image, 20, y), 80)) << y;
}

TEST(DrawScaled, DrawsNothingForMissesTinyPartsAndEmptyPlacements)
{
    struct Case {
        int sourceWidth, sourceHeight;
        float left, top, width, height;
    };
    // A clipped placement is dropped when its visible size or its source part is 2 or less in
    // either direction. The source part is the visible share of the source, truncated: 10 of 40
    // columns of an 8-pixel source give 2.
    const Case cases[] = {
        {20, 10, 40.0f, 0.0f, 10.0f, 10.0f},    // right of the frame
        {20, 10, 0.0f, -10.0f, 10.0f, 10.0f},   // above, touching
        {200, 100, -38.0f, 0.0f, 40.0f, 20.0f}, // 2 visible columns (source part 10)
        {200, 100, 0.0f, 18.0f, 40.0f, 20.0f},  // 2 visible rows (source part 10)
        {8, 10, -30.0f, 0.0f, 40.0f, 20.0f},    // 10 visible columns, source part 2 wide
        {20, 4, 0.0f, 10.0f, 40.0f, 20.0f},     // 10 visible rows, source part 2 high
        {1, 10, -20.0f, 0.0f, 40.0f, 20.0f},    // a 1-pixel source
        {20, 10, 5.0f, 5.0f, 1.0f, 10.0f},      // unclipped, a 1-pixel-wide temporary
        {20, 10, 5.0f, 5.0f, 0.0f, 10.0f},      // no width
        {20, 10, 5.0f, 5.0f, -4.0f, 10.0f},     // negative width
        {20, 10, 0.0f, 0.0f, 1e30f, 1e30f},     // beyond every integer range, source part too small
    };
    for (const Case& c : cases) {
        RandomImage source(c.sourceWidth, c.sourceHeight, 21);
        source.image.SetAlpha(255);
        RandomImage destination(40, 20, 22);
        const std::vector<std::uint8_t> before = pixelsOf(destination.image);
        DrawScaled(destination.image, source.image, c.left, c.top, c.width, c.height, 255);
        EXPECT_TRUE(pixelsOf(destination.image) == before)
            << c.left << " " << c.top << " " << c.width << " " << c.height;
    }
    // Three visible columns of a three-column source part are drawn.
    RandomImage source(40, 10, 23);
    source.image.SetAlpha(255);
    RandomImage destination(40, 20, 22);
    const std::vector<std::uint8_t> before = pixelsOf(destination.image);
    // At left -37 three of 40 columns remain, and 3 / 40 of the 40 source columns is 3, the
    // smallest size above the limit of 2.
    DrawScaled(destination.image, source.image, -37.0f, 0.0f, 40.0f, 20.0f, 255);
    EXPECT_TRUE(pixelsOf(destination.image) != before);
}

TEST(DrawScaled, UnclippedPlacementLeavesTheRestOfTheDestination)
{
    RandomImage source(8, 8, 31);
    source.image.SetAlpha(255);
    RandomImage destination(30, 20, 32);
    const std::vector<std::uint8_t> before = pixelsOf(destination.image);
    DrawScaled(destination.image, source.image, 5.0f, 4.0f, 16.0f, 8.0f, 255);
    int changed = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            // The placement covers columns 5 to 20 and rows 4 to 11, 128 pixels.
            const bool inside = x >= 5 && x < 21 && y >= 4 && y < 12;
            const std::uint8_t* old = &before[static_cast<std::size_t>(y) * 120 + x * 4];
            const bool same = std::memcmp(pixel(destination.image, x, y), old, 4) == 0;
            // Pixels inside are only counted, not required to change, because a blend of random
            // colours can give the old value by chance.
            if (!inside) {
                EXPECT_TRUE(same) << x << "," << y;
            }
            changed += !same;
            // BlendOver keeps the destination alpha.
            EXPECT_EQ(pixel(destination.image, x, y)[3], old[3]);
        }
    // The limit stays below the 128 covered pixels to leave room for such chance matches.
    EXPECT_GT(changed, 100);
}

// DrawScaled as described, with its temporary: the visible part of the
// source resized into an image of the view's size (cleared when the resize
// cannot make it), then blended over the view.
void referenceDrawScaled(CImageARGB& destination, const CImageARGB& source, float left, float top, float width,
                         float height, std::uint8_t opacity)
{
    // The casts truncate towards zero, so a left edge of -0.75 becomes 0 and a width of 0.5
    // becomes 0, which draws nothing.
    const int x = static_cast<int>(left), y = static_cast<int>(top);
    const int wd = static_cast<int>(width), hd = static_cast<int>(height);
    if (wd <= 0 || hd <= 0)
        return;
    CImageARGB view;
    view.SetLevel(destination.GetLevel());
    // The view is the placement cut to the destination and shares its pixels, so blending into it
    // draws into the destination. A placement that misses the destination ends here.
    if (!destination.GetSubImage(view, x, y, wd, hd))
        return;
    const int vw = view.GetWidth(), vh = view.GetHeight();
    CImageARGB part;
    // A view of the full size means nothing was cut off. The whole source is then used and the
    // limit of 2 pixels further down does not apply.
    if (vw == wd && vh == hd) {
        part.Attach(source.GetData(), source.GetWidth(), source.GetHeight(), source.GetPitch());
    } else {
        const float sw = static_cast<float>(source.GetWidth()), sh = static_cast<float>(source.GetHeight());
        // The hidden share of the placement gives the start in the source: left -20 of width 40
        // with a 20-pixel source gives 20 / 40 * 20 = 10. Dividing before multiplying in single
        // precision is part of the rule, as another order can truncate to a different pixel.
        const int sx = static_cast<int>(static_cast<float>(x < 0 ? -x : 0) / static_cast<float>(wd) * sw);
        const int sy = static_cast<int>(static_cast<float>(y < 0 ? -y : 0) / static_cast<float>(hd) * sh);
        const int pw = static_cast<int>(static_cast<float>(vw) / static_cast<float>(wd) * sw);
        const int ph = static_cast<int>(static_cast<float>(vh) / static_cast<float>(hd) * sh);
        // Checks the source part and the view, both after truncation. Either one at 2 or less
        // drops the whole draw.
        if (pw <= 2 || ph <= 2 || vw <= 2 || vh <= 2)
            return;
        source.GetSubImage(part, sx, sy, pw, ph);
    }
    CImageARGB scaled(vw, vh);
    // A view under 2 pixels gets here only from an unclipped placement. Filling with 0 makes the
    // alpha 0, and BlendOver then leaves the view as it was.
    if (vw < 2 || vh < 2 || part.GetWidth() < 2 || part.GetHeight() < 2)
        scaled.Fill(0);
    else
        OrxImageUtility::Resize(part, scaled, 0);
    BlendOver(view, scaled, opacity);
}

// Each destination line resized and blended as it is made gives the bytes
// of the resize into a temporary and the blend, on padded lines, clipped on
// every side or not, wide enough for lines made in several pieces, at both
// levels, over 1 to 8 bands; a constant source alpha gives the bytes of a
// copy with that alpha.
TEST(DrawScaled, LinesMadeAsTheyAreBlendedMatchTheResizedTemporary)
{
    dspfx::WorkerPool* pool = dspfx::createWorkerPool();
    std::mt19937 random(900);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int drawn = 0, clipped = 0;
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t seed = 900u + static_cast<std::uint32_t>(round);
        // Every tenth round allows widths up to 1500 and 1300, the others stay at 67 and 71 to
        // keep the test quick to run through many shapes.
        const bool wide = round % 10 == 0;
        const int sw = between(1, wide ? 1500 : 67), sh = between(1, 23);
        const int dw = between(1, wide ? 1300 : 71), dh = between(1, 29);
        // Every other round a placement inside the destination, else one
        // that may leave it on any side.
        const bool inside = round % 2 == 0;
        // Inside placements start in the first half on whole pixels. The others are multiples of
        // 0.75, so negative fractions such as -2.25 test the truncation towards zero.
        const float left =
            inside ? static_cast<float>(between(0, dw / 2)) : static_cast<float>(between(-dw, dw)) * 0.75f;
        const float top =
            inside ? static_cast<float>(between(0, dh / 2)) : static_cast<float>(between(-dh, dh)) * 0.75f;
        // Inside, the width is at most what remains to the right of left, so nothing is cut off.
        // Otherwise it runs from 0.5, which truncates to an empty placement, to 2 * dw + 1.5.
        const float width = inside ? static_cast<float>(between(1, dw - static_cast<int>(left)))
                                   : 0.5f + static_cast<float>(between(0, 2 * dw + 1));
        const float height = inside ? static_cast<float>(between(1, dh - static_cast<int>(top)))
                                    : 0.5f + static_cast<float>(between(0, 2 * dh + 1));
        const int alpha = round % 3 == 0 ? -1 : between(0, 255);
        const std::uint8_t opacity = round % 4 == 0 ? static_cast<std::uint8_t>(between(0, 255)) : 255;
        // Rounds 0 and 1 of each four use level 4, rounds 2 and 3 level 1. Since even rounds are
        // the inside ones, each level gets both kinds of placement.
        const int level = round % 4 < 2 ? 4 : 1;
        const int padding = 4 * (round % 3);
        // Adds the case to any failure reported until the end of the round. The opacity is
        // converted to int because a byte would be printed as a character.
        SCOPED_TRACE(testing::Message() << "round " << round << ": source " << sw << "x" << sh << " onto " << dw << "x"
                                        << dh << " at " << left << "," << top << " size " << width << "x" << height
                                        << " alpha " << alpha << " opacity " << int(opacity) << " level " << level);
        PaddedImage source(sw, sh, padding, seed);
        source.image.SetLevel(level);
        PaddedImage copy(sw, sh, padding, seed);
        if (alpha >= 0)
            copy.image.SetAlpha(static_cast<std::uint8_t>(alpha));
        PaddedImage expected(dw, dh, padding, seed + 1);
        expected.image.SetLevel(level);
        referenceDrawScaled(expected.image, copy.image, left, top, width, height, opacity);
        // A fresh image from the same seed shows the state before the draw, so rounds that draw
        // nothing are not counted.
        if (expected.bytes != PaddedImage(dw, dh, padding, seed + 1).bytes) {
            ++drawn;
            // Counted within the drawn rounds only, so drawn - clipped below is the number of
            // unclipped draws.
            clipped += left < 0.0f || top < 0.0f || left + width > static_cast<float>(dw) ||
                       top + height > static_cast<float>(dh);
        }
        const std::vector<std::uint8_t> sourceBefore = source.bytes;
        // With one thread no pool is passed. The other counts split the rows into bands, whose
        // borders must not show in the bytes.
        for (int threads : {1, 2, 3, 8}) {
            PaddedImage actual(dw, dh, padding, seed + 1);
            actual.image.SetLevel(level);
            DrawScaledWithAlpha(actual.image, source.image, alpha, left, top, width, height, opacity,
                                dspfx::RowBands{threads > 1 ? pool : nullptr, threads});
            ASSERT_TRUE(actual.bytes == expected.bytes) << threads << " threads";
            ASSERT_TRUE(source.bytes == sourceBefore);
        }
        // With the source's own alpha, plain DrawScaled without a band argument must give the same
        // bytes too.
        if (alpha < 0) {
            PaddedImage plain(dw, dh, padding, seed + 1);
            plain.image.SetLevel(level);
            DrawScaled(plain.image, source.image, left, top, width, height, opacity);
            ASSERT_TRUE(plain.bytes == expected.bytes);
        }
    }
    // The rounds draw, clipped and unclipped, often enough to mean something.
    EXPECT_GT(drawn - clipped, 50);
    // Without these two limits, changed ranges could leave most rounds empty and the comparisons
    // would pass without testing a blend.
    EXPECT_GT(clipped, 25);
    dspfx::destroyWorkerPool(pool);
}

// ---- BlendOver ------------------------------------------------------------------

TEST(BlendOver, FormulaTransparentSourceAndKeptAlpha)
{
    // Source colour and alpha, destination colour and alpha, opacity, and the expected colour. The
    // three colour bytes share one value.
    struct Case {
        std::uint8_t s, sa, d, da, opacity, expected;
    };
    // The weight is a = (sa * (opacity + 1)) >> 8, and the result is (s * a + d * (256 - a)) >> 8
    // with a single shift. So a weight of 0 keeps 201 as 201, where the rule of DrawRotated would
    // give 200.
    const Case cases[] = {
        {200, 128, 100, 7, 255, 150}, // (200 x 128 + 100 x 128) >> 8
        {200, 128, 100, 7, 127, 125}, // a = (128 x 128) >> 8 = 64
        {255, 255, 0, 0, 255, 254},   // 255 over 0
        {0, 255, 255, 99, 255, 0},    // (255 x 1) >> 8
        {77, 0, 201, 13, 255, 201},   // a transparent source leaves the destination
        {77, 255, 201, 13, 0, 201},   // opacity 0: a = 255 >> 8 = 0
    };
    for (const Case& c : cases) {
        for (const int level : {1, 3}) {
            CImageARGB source(3, 2), destination(3, 2);
            // The alpha is made unsigned before the shift by 24, since 255 << 24 does not fit a
            // signed int. The colour shifts stay in range.
            const std::uint32_t s = c.s | (c.s << 8) | (c.s << 16) | (static_cast<std::uint32_t>(c.sa) << 24);
            const std::uint32_t d = c.d | (c.d << 8) | (c.d << 16) | (static_cast<std::uint32_t>(c.da) << 24);
            source.FillPixel(s);
            destination.FillPixel(d);
            destination.SetLevel(level);
            BlendOver(destination, source, c.opacity);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    const std::uint8_t* p = pixel(destination, x, y);
                    const int expected = c.expected;
                    EXPECT_EQ(p[0], expected) << int(c.s) << " level " << level;
                    EXPECT_EQ(p[1], expected);
                    EXPECT_EQ(p[2], expected);
                    // The destination alpha must stay even where the colour is replaced, unlike in
                    // DrawRotated, which blends it.
                    EXPECT_EQ(p[3], c.da);
                }
        }
    }
}

TEST(BlendOver, DifferentSizesOrNoDataChangeNothing)
{
    // The images differ by one column, so a blend that went ahead with either width would change
    // the destination.
    RandomImage source(4, 4, 41);
    RandomImage destination(5, 4, 42);
    const std::vector<std::uint8_t> before = pixelsOf(destination.image);
    BlendOver(destination.image, source.image, 255);
    EXPECT_TRUE(pixelsOf(destination.image) == before);
    CImageARGB empty;
    BlendOver(destination.image, empty, 255);
    // Here the empty image is the target, and the image with pixels is read and must stay
    // unchanged.
    BlendOver(empty, destination.image, 255);
    EXPECT_TRUE(pixelsOf(destination.image) == before);
}

// Widths 1 to 67 leave every possible remainder for pixel groups of up to 64, so the ends of lines
// are tested as well as the groups. The two large widths add long lines, one of them odd.
std::vector<int> testWidths()
{
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    widths.push_back(640);
    widths.push_back(1023);
    return widths;
}

TEST(BlendOver, VectorFormMatchesScalarOnEveryByte)
{
    std::uint32_t seed = 100;
    for (const int width : testWidths()) {
        // Heights are 1 to 9 for the small widths and 1, 5 and 9 for the two large ones, to limit
        // the work.
        for (int height = 1; height <= 9; height += (width > 67 ? 4 : 1)) {
            ++seed;
            // Gives gaps of 0, 3, 4, 7, 8 or 11 bytes. The odd ones make lines start at addresses
            // that are not multiples of 4.
            const int pad = static_cast<int>(seed % 3) * 4 + static_cast<int>(seed % 2) * 3;
            // a random opacity, 255 in every fourth case
            const std::uint8_t drawn = dspfx::test::randomBytes(1, seed)[0];
            const std::uint8_t opacity = static_cast<std::uint8_t>(seed % 4 == 0 ? 255 : drawn);
            PaddedImage source(width, height, pad, seed);
            PaddedImage scalar(width, height, pad, seed + 7777);
            PaddedImage vector(width, height, pad, seed + 7777);
            // The destination's level chooses the form; the source is the same object in both
            // calls.
            vector.image.SetLevel(3);
            BlendOver(scalar.image, source.image, opacity);
            BlendOver(vector.image, source.image, opacity);
            // The buffers are compared with their gaps, so a vector write beyond the last pixel of
            // a line fails here.
            ASSERT_EQ(scalar.bytes, vector.bytes)
                << width << " x " << height << " pad " << pad << " op " << int(opacity);
        }
    }
}

// ---- SampleBilinear -------------------------------------------------------------

TEST(SampleBilinear, WholePixelsAndTheLastColumnInBothForms)
{
    RandomImage source(7, 5, 51);
    for (const int level : {1, 3}) {
        source.image.SetLevel(level);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                // The starting values make a call that writes nothing stand out from one that
                // returns the pixel.
                std::uint8_t out[4] = {1, 2, 3, 4};
                SampleBilinear(source.image, x << 16, y << 16, out);
                EXPECT_EQ(0, std::memcmp(out, pixel(source.image, x, y), 4)) << x << "," << y << " level " << level;
            }
        // Last column with a horizontal fraction: the column mixes with
        // itself, so only the vertical fraction counts.
        for (int y = 0; y < 4; ++y) {
            // The loop ends at row 3 because the expected value needs the row below.
            const std::uint8_t* p = pixel(source.image, 6, y);
            const std::uint8_t* below = pixel(source.image, 6, y + 1);
            std::uint8_t out[4];
            // The vertical fraction 0x8000 has its lowest bit clear, so both forms give the same
            // result here although the vector form drops that bit.
            SampleBilinear(source.image, (6 << 16) | 0xFFFF, (y << 16) | 0x8000, out);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(out[k], p[k] + (((below[k] - p[k]) * 0x8000) >> 16)) << y << " level " << level;
            SampleBilinear(source.image, (6 << 16) | 0x1234, y << 16, out);
            EXPECT_EQ(0, std::memcmp(out, p, 4)) << y << " level " << level;
        }
        // The bottom-right corner repeats in both directions.
        std::uint8_t out[4];
        SampleBilinear(source.image, (6 << 16) | 0x7777, (4 << 16) | 0xEEEE, out);
        EXPECT_EQ(0, std::memcmp(out, pixel(source.image, 6, 4), 4)) << "level " << level;
    }
}

TEST(SampleBilinear, ScalarMixesByTheFullFraction)
{
    CImageARGB source(2, 2);
    // The pixels are listed as upper left, upper right, lower left, lower right. The bytes include
    // rising, falling and constant pairs, so the rounding of negative differences is covered too.
    const std::uint8_t values[4][4] = {{0, 10, 100, 255}, {255, 20, 200, 0}, {0, 30, 0, 255}, {255, 40, 100, 0}};
    std::memcpy(source.GetPixelPtr(0, 0), values[0], 4);
    std::memcpy(source.GetPixelPtr(1, 0), values[1], 4);
    std::memcpy(source.GetPixelPtr(0, 1), values[2], 4);
    std::memcpy(source.GetPixelPtr(1, 1), values[3], 4);
    std::uint8_t out[4];
    // Half way across and a quarter down. For byte 1 the lines give 10 + 5 = 15 and 30 + 5 = 35,
    // and the result is 15 + 5 = 20.
    SampleBilinearScalar(source, 0x8000, 0x4000, out);
    for (int k = 0; k < 4; ++k) {
        const int top = values[0][k] + (((values[1][k] - values[0][k]) * 0x8000) >> 16);
        const int bottom = values[2][k] + (((values[3][k] - values[2][k]) * 0x8000) >> 16);
        EXPECT_EQ(out[k], top + (((bottom - top) * 0x4000) >> 16)) << k;
    }
    // From 0 to 255 at fraction 515: (255 x 515) >> 16 = 2 in the scalar
    // form, (255 x 514) >> 16 = 1 once the lowest bit is dropped.
    SampleBilinearScalar(source, 515, 0, out);
    EXPECT_EQ(out[0], 2);
    SampleBilinearVector(source, 515, 0, out);
    EXPECT_EQ(out[0], 1);
}

TEST(SampleBilinear, VectorFormIsTheScalarRuleWithoutTheLowestFractionBit)
{
    std::uint32_t seed = 500;
    int differing = 0;
    for (const int width : testWidths()) {
        for (int height = 1; height <= 9; height += (width > 67 ? 4 : 1)) {
            ++seed;
            const int pad = static_cast<int>(seed % 4) * 4;
            PaddedImage source(width, height, pad, seed);
            const std::vector<std::uint8_t> positions = dspfx::test::randomBytes(64 * 4, seed);
            for (int i = 0; i < 64; ++i) {
                const std::uint8_t* r = &positions[static_cast<std::size_t>(i) * 4];
                // The remainder keeps the whole part inside the image, and the two low bytes form
                // the 16-bit fraction.
                const std::int32_t u = ((r[0] % width) << 16) | (r[1] << 8) | r[2];
                // Uses the same two bytes swapped, so the two fractions differ, and sets the
                // lowest bit for odd i so that there is a bit to drop.
                const std::int32_t v = ((r[3] % height) << 16) | (r[2] << 8) | r[1] | (i & 1);
                std::uint8_t scalar[4], dropped[4], vector[4];
                SampleBilinearScalar(source.image, u, v, scalar);
                // Clearing the lowest bit leaves the whole pixel unchanged, so the scalar rule at
                // this position is exactly what the vector form must return.
                SampleBilinearScalar(source.image, u & ~1, v & ~1, dropped);
                SampleBilinearVector(source.image, u, v, vector);
                ASSERT_EQ(0, std::memcmp(dropped, vector, 4)) << width << " x " << height << " at " << u << "," << v;
                for (int k = 0; k < 4; ++k) {
                    // Dropping one fraction bit may move a byte by at most 1.
                    ASSERT_LE(std::abs(vector[k] - scalar[k]), 1);
                    differing += vector[k] != scalar[k];
                }
            }
        }
    }
    EXPECT_GT(differing, 0); // the dropped bit does show
}

TEST(SampleBilinear, PositionsOutsideTheImageWriteNothing)
{
    RandomImage source(6, 4, 61);
    // The first two lie 1/65536 of a pixel outside, the next two exactly on the first column and
    // row past the 6 x 4 image. The extreme values check that adding one pixel for the neighbour
    // does not wrap back into the image.
    const std::int32_t positions[][2] = {
        {-1, 0}, {0, -1}, {6 << 16, 0}, {0, 4 << 16}, {-(1 << 16), 1 << 16}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 0},
    };
    for (const int level : {1, 3}) {
        source.image.SetLevel(level);
        for (const auto& p : positions) {
            // The caller's four bytes must survive, so a caller can set a fallback colour before
            // sampling.
            std::uint8_t out[4] = {9, 8, 7, 6};
            SampleBilinear(source.image, p[0], p[1], out);
            const std::uint8_t expected[4] = {9, 8, 7, 6};
            EXPECT_EQ(0, std::memcmp(out, expected, 4)) << p[0] << "," << p[1] << " level " << level;
        }
    }
}

} // namespace
