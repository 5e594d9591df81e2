// Byte-plane filters, HLS planes and the masked composite, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imageutil/cpu_forms.h"
#include "imageutil/planes.h"

using namespace OrxImageUtility;

namespace {

// A view with its processing level set (use with auto: copying a byte image
// view would reset its level).
template <class Image>
struct Levelled : Image {
    // The base constructor takes the caller's pointer as it is, so the bytes must outlive the
    // view.
    Levelled(std::uint8_t* data, int w, int h, int pitch, int level) : Image(data, w, h, pitch)
    {
        this->SetLevel(level);
    }
};

// A plane or 32-bit image over its own buffer, optionally with padded lines.
struct Buffer {
    // Views made by plane() and argb() point into this vector, so nothing may resize it while a
    // view is still in use. Tests that append to it or assign to it do so after the last use of a
    // view or before the first.
    std::vector<std::uint8_t> bytes;
    int width, height, pitch, bpp;

    // The generator fills the padding as well as the pixels. Two buffers with the same sizes,
    // padding and seed therefore start out byte for byte equal, and comparing the whole vectors
    // also catches stray writes into padding. Left at its default, the seed is 0, which is still
    // random filler and not zeros.
    Buffer(int w, int h, int bytesPerPixel, int padding = 0, std::uint32_t seed = 0)
        : bytes(static_cast<std::size_t>((w * bytesPerPixel + padding) * h)),
          width(w),
          height(h),
          pitch(w * bytesPerPixel + padding),
          bpp(bytesPerPixel)
    {
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
    }
    // x may equal width: the result is then the first padding byte of line y, which the padding
    // checks rely on.
    std::uint8_t* at(int x, int y) { return bytes.data() + y * pitch + x * bpp; }
    Levelled<CImageByte> plane(int level = 1)
    {
        // Returned as a temporary that is built directly in the caller's auto variable, so the
        // level set in the constructor survives.
        return Levelled<CImageByte>(bytes.data(), width, height, pitch, level);
    }
    Levelled<CImageARGB> argb(int level = 1) { return Levelled<CImageARGB>(bytes.data(), width, height, pitch, level); }
};

// Packs the four bytes with the lowest address in the lowest bits, the same layout bgra() builds,
// so colour and alpha can be compared in one EXPECT_EQ.
std::uint32_t pixel(const std::uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, because 255 << 24 does not fit a
    // signed 32-bit int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t bgra(int b, int g, int r, int a)
{
    return static_cast<std::uint32_t>(b | (g << 8) | (r << 16)) | (static_cast<std::uint32_t>(a) << 24);
}

// One pixel's plane bytes, 0..255, widened to int so that gtest prints them as numbers and not as
// characters.
struct Hls {
    int h, s, l;
};

// Runs SplitHls on a 1 x 1 image. One pixel is less than a group of four, so the integer form is
// the one that answers here, which makes this the reference for the leftover columns of wider
// images.
Hls splitOne(int r, int g, int b, int level = 1)
{
    // Memory order is blue, green, red, alpha, the reverse of the parameter order.
    std::uint8_t px[4] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 0};
    CImageARGB src(px, 1, 1, 4);
    src.SetLevel(level);
    std::uint8_t h = 0, s = 0, l = 0;
    CImageByte ph(&h, 1, 1, 1), ps(&s, 1, 1, 1), pl(&l, 1, 1, 1);
    SplitHls(src, ph, ps, pl);
    return {h, s, l};
}

// Runs MergeHls on a 1 x 1 image and returns red, green, blue, alpha. The hue, saturation and
// lightness arguments are cut to bytes, so they should lie in 0..255.
std::vector<int> mergeOne(int h, int s, int l)
{
    // The colour bytes start as 1, 2, 3 so that a merge that wrote nothing would show up, and
    // alpha starts as 77 so that callers can check it was kept.
    std::uint8_t px[4] = {1, 2, 3, 77};
    CImageARGB dst(px, 1, 1, 4);
    std::uint8_t hh = static_cast<std::uint8_t>(h), ss = static_cast<std::uint8_t>(s),
                 ll = static_cast<std::uint8_t>(l);
    CImageByte ph(&hh, 1, 1, 1), ps(&ss, 1, 1, 1), pl(&ll, 1, 1, 1);
    MergeHls(dst, ph, ps, pl);
    return {px[2], px[1], px[0], px[3]};
}

// The four-pixel group form's results worked out in whole numbers: its
// single-precision lightness and saturation are those of the integer form,
// and since its hue quotient and offset are added before truncation, the
// hue quotient is rounded down where the integer form rounds it towards
// zero (a negative quotient that is not whole comes out one lower).
Hls groupReference(int r, int g, int b)
{
    const int mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    // When d is not 0, sum lies strictly between 0 and 510, so neither form of the divisor q below
    // can be zero.
    const long d = mx - mn, sum = mx + mn;
    // Adding 255, half the divisor, rounds to nearest. Pure red has sum 255: (255 x 65532 + 255) /
    // 510 gives 32766, whose high byte is 127.
    const long l = (sum * 65532 + 255) / 510;
    // Up to half lightness the saturation divisor is the sum, above it the distance from white.
    // Pure red sits exactly on the limit, l = 32766, and takes the first branch.
    const long q = l <= 32766 ? sum : 510 - sum;
    // Greys skip the block below and keep this hue, whose high byte is 170, with saturation 0.
    long s = 0, h = 43688;
    if (d != 0) {
        s = (d * 65532 + (q >> 1)) / q;
        long diff, offset;
        // The order of these tests settles ties: red wins over green and blue, and green over
        // blue.
        if (r == mx) {
            diff = g - b;
            offset = 0;
        } else if (g == mx) {
            diff = b - r;
            offset = 21844;
        } else {
            diff = r - g;
            offset = 43688;
        }
        // For 128, 64, 32 the red branch applies with d = 96 and diff = 32: (32 x 10922 + 48) / 96
        // = 3641, high byte 14.
        const long numerator = diff * 10922 + (d >> 1);
        // C++ division truncates towards zero, so a negative numerator is negated and divided
        // rounding up. For 255, 0, 1 the numerator is -10922 + 127 = -10795. Divided by 255 that
        // is -42.3, which becomes -43 here and would be -42 with plain division.
        const long roundedDown = numerator >= 0 ? numerator / d : -((-numerator + d - 1) / d);
        h = roundedDown + offset;
        // Only the red branch can get here with a negative hue: the quotient is never below
        // -10922, and the other two offsets are larger than that. Adding 65532 brings it round to
        // the top of the circle.
        if (h < 0)
            h += 65532;
        if (h > 65532)
            h -= 65532;
    }
    // The planes keep the high byte of each 16-bit value, so 65532 becomes 255. The low bytes are
    // lost, which is why a split followed by a merge does not return the exact colour.
    return {static_cast<int>(h >> 8), static_cast<int>(s >> 8), static_cast<int>(l >> 8)};
}

// The clipped window mean, counted directly.
std::vector<std::uint8_t> bruteBlur(const std::vector<std::uint8_t>& in, int w, int h, int r)
{
    // The input is indexed as y * w + x, so it must have no padding. A radius of 0 returns the
    // input unchanged, since each window is then a single pixel.
    std::vector<std::uint8_t> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Near a border the window is cut off and count shrinks with it: with r = 1 a corner
            // of a large enough plane averages 4 pixels, an edge 6, the interior 9.
            unsigned sum = 0, count = 0;
            for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                    sum += in[yy * w + xx];
                    ++count;
                }
            // The mean is cut to a whole number, not rounded: a sum of 7 over 4 pixels gives 1.
            out[y * w + x] = static_cast<std::uint8_t>(sum / count);
        }
    return out;
}

// Random sizes for the form comparisons: widths 1..67 and a few large ones,
// heights 1..9.
template <class Body>
void forRandomSizes(Body&& body)
{
    // A fixed seed gives the same list of sizes and body seeds on every run, so a failure can be
    // repeated.
    std::mt19937 rng(1234);
    // The unbroken run from 1 to 67 gives every remainder a row can have for block sizes up to 64
    // pixels, including rows shorter than one block.
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {640, 1001, 1920});
    for (int w : widths) {
        const int h = 1 + static_cast<int>(rng() % 9);
        body(w, h, static_cast<std::uint32_t>(rng()));
    }
}

} // namespace

// ---- HLS ----------------------------------------------------------------------

TEST(Hls, ListedValuesAndRoundTrip)
{
    // Each row holds a colour, its split planes, and the colour after merging them again. The
    // second row in 16-bit values: lightness 20559, saturation 39319 and hue 3641, with high bytes
    // 80, 153 and 14. The merge only sees those high bytes, hence 127, 63, 32 on the way back.
    struct Case {
        int r, g, b;
        Hls hls;
        int backR, backG, backB;
    } cases[] = {
        {255, 0, 0, {0, 255, 127}, 253, 0, 0},
        {128, 64, 32, {14, 153, 80}, 127, 63, 32},
    };
    for (const Case& c : cases) {
        const Hls got = splitOne(c.r, c.g, c.b);
        EXPECT_EQ(got.h, c.hls.h);
        EXPECT_EQ(got.s, c.hls.s);
        EXPECT_EQ(got.l, c.hls.l);
        const std::vector<int> back = mergeOne(got.h, got.s, got.l);
        EXPECT_EQ(back, (std::vector<int>{c.backR, c.backG, c.backB, 77})) << c.r << "," << c.g << "," << c.b;
    }
    // With no spread between the channels there is no hue to compute, so the fixed 43688 >> 8 =
    // 170 is expected whether the grey is black, middling or white.
    for (int v : {0, 77, 255}) {
        const Hls grey = splitOne(v, v, v);
        EXPECT_EQ(grey.h, 170);
        EXPECT_EQ(grey.s, 0);
    }
}

TEST(Hls, MergeWithoutSaturationIsGrey)
{
    // With saturation 0 the hue of 99 must not matter. White lightness does not come back as 255,
    // because 255 x 256 x 255 / 65532 is 254.02, cut to 254.
    EXPECT_EQ(mergeOne(99, 0, 255), (std::vector<int>{254, 254, 254, 77}));
    for (int l = 0; l < 256; ++l) {
        // The plane byte is scaled back by 256 and the result truncated: l = 128 gives 8355840 /
        // 65532 = 127.5, so 127.
        const int expected = (l * 256 * 255) / 65532;
        EXPECT_EQ(mergeOne(13, 0, l), (std::vector<int>{expected, expected, expected, 77}));
    }
}

TEST(Hls, MergeHandlesTheLargeProducts)
{
    // Both lightness branches with products past 2^31 ((sat + 65532) x lum
    // and lum x sat), against the arithmetic done in unbounded integers.
    EXPECT_EQ(mergeOne(0, 255, 254), (std::vector<int>{255, 251, 251, 77}));
    // Lower lightness branch: with both bytes scaled by 256 the product is (65280 + 65532) x 32512
    // = 4252959744, about twice 2^31.
    EXPECT_EQ(mergeOne(0, 255, 127), (std::vector<int>{253, 0, 0, 77}));
    EXPECT_EQ(mergeOne(200, 250, 200), (std::vector<int>{220, 145, 254, 77}));
}

TEST(Hls, GroupFormGivesItsStatedResultsOverEveryColour)
{
    // Every colour through both forms: level 3 must match the single-precision
    // formula, level 1 the integer one; count how often they differ.
    Buffer src(256, 256, 4);
    Buffer h(256, 256, 1), s(256, 256, 1), l(256, 256, 1);
    Buffer hi(256, 256, 1), si(256, 256, 1), li(256, 256, 1);
    long differing = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                // The alpha byte is not set here and keeps its random filler. A split that let
                // alpha into its results would miss the reference, which never sees alpha.
                std::uint8_t* p = src.at(b, g);
                p[0] = static_cast<std::uint8_t>(b);
                p[1] = static_cast<std::uint8_t>(g);
                p[2] = static_cast<std::uint8_t>(r);
            }
        // Both levels read the same pixels and write separate sets of planes, so the two results
        // can be compared afterwards.
        auto group = src.argb(3);
        auto ph = h.plane(), ps = s.plane(), pl = l.plane();
        SplitHls(group, ph, ps, pl);
        auto integer = src.argb(1);
        auto qh = hi.plane(), qs = si.plane(), ql = li.plane();
        SplitHls(integer, qh, qs, ql);
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const Hls want = groupReference(r, g, b);
                ASSERT_EQ(*h.at(b, g), want.h) << r << "," << g << "," << b;
                ASSERT_EQ(*s.at(b, g), want.s) << r << "," << g << "," << b;
                ASSERT_EQ(*l.at(b, g), want.l) << r << "," << g << "," << b;
                // The integer form on a full image must give the hue it gives for the pixel on its
                // own, so neighbours have no influence.
                const Hls one = splitOne(r, g, b);
                ASSERT_EQ(*hi.at(b, g), one.h);
                if (*hi.at(b, g) != *h.at(b, g) || *si.at(b, g) != *s.at(b, g) || *li.at(b, g) != *l.at(b, g))
                    ++differing;
            }
    }
    EXPECT_GT(differing, 0); // the two forms are not the same function
}

TEST(Hls, GroupFormLeavesTheRestOfEachRowToTheIntegerForm)
{
    forRandomSizes([](int w, int h, std::uint32_t seed) {
        Buffer src(w, h, 4, 12, seed);
        // The three planes get different paddings, so using one plane's pitch for another would
        // put values in the wrong place.
        Buffer ph(w, h, 1, 3), ps(w, h, 1, 5), pl(w, h, 1, 0);
        auto image = src.argb(3);
        auto hh = ph.plane(), ss = ps.plane(), ll = pl.plane();
        SplitHls(image, hh, ss, ll);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = src.at(x, y);
                // w & ~3 is the width rounded down to a multiple of 4. At width 7, columns 0 to 3
                // follow the group formula and columns 4 to 6 the integer form; below width 4 the
                // whole row is integer.
                const Hls want = x < (w & ~3) ? groupReference(p[2], p[1], p[0]) : splitOne(p[2], p[1], p[0]);
                ASSERT_EQ(*ph.at(x, y), want.h) << w << "x" << h << " at " << x << "," << y;
                ASSERT_EQ(*ps.at(x, y), want.s);
                ASSERT_EQ(*pl.at(x, y), want.l);
            }
        // Padding bytes of the planes are not written.
        Buffer untouched(w, h, 1, 3);
        // ph was filled from the default seed 0 with these same sizes, so its three padding bytes
        // per line must still equal those of the fresh buffer.
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(ph.at(w, y), untouched.at(w, y), 3), 0);
    });
}

// MergeHls's vector level gives the scalar level's bytes on padded images and planes.
TEST(Hls, MergeAtBothLevelsOverRandomSizes)
{
    forRandomSizes([](int w, int h, std::uint32_t seed) {
        // Equal seeds make the two images start identical, alpha and padding included. The
        // whole-buffer comparison below therefore also shows that both levels leave the same bytes
        // in those places.
        Buffer scalar(w, h, 4, 12, seed), vector(w, h, 4, 12, seed);
        // The planes hold unrelated random bytes, so the merge also meets combinations that a
        // split of a real colour would not produce.
        Buffer ph(w, h, 1, 3, seed + 1), ps(w, h, 1, 0, seed + 2), pl(w, h, 1, 5, seed + 3);
        auto hh = ph.plane(), ss = ps.plane(), ll = pl.plane();
        auto one = scalar.argb(1), four = vector.argb(4);
        MergeHls(one, hh, ss, ll);
        MergeHls(four, hh, ss, ll);
        ASSERT_EQ(scalar.bytes, vector.bytes) << w << "x" << h;
        // Alpha from another image: the bytes of copying it in first, padding untouched.
        Buffer other(w, h, 4, 8, seed + 4), viaCopy(w, h, 4, 12, seed + 5), direct(w, h, 4, 12, seed + 5);
        auto alphaSource = other.argb(), copied = viaCopy.argb(4), drawn = direct.argb(4);
        // The copy goes line by line and covers pixels only, because the two images have different
        // pitches: 8 bytes of padding against 12.
        for (int y = 0; y < h; ++y)
            std::memcpy(viaCopy.at(0, y), other.at(0, y), 4 * static_cast<std::size_t>(w));
        MergeHls(copied, hh, ss, ll);
        // This overload takes alpha from alphaSource. The destination's old alpha must not show
        // through, and it differs from the source's because the seeds differ.
        MergeHls(drawn, alphaSource, hh, ss, ll);
        ASSERT_EQ(viaCopy.bytes, direct.bytes) << "alpha source " << w << "x" << h;
    });
}

TEST(Hls, MismatchedPlanesChangeNothing)
{
    // Only the hue plane has the wrong height, 3 instead of 4. The other planes match the image,
    // so a check that looked at just one of them could miss the mismatch.
    Buffer src(4, 4, 4, 0, 1), h(4, 3, 1, 0, 2), s(4, 4, 1, 0, 3), l(4, 4, 1, 0, 4);
    const auto before = s.bytes;
    auto image = src.argb();
    auto ph = h.plane(), ps = s.plane(), pl = l.plane();
    SplitHls(image, ph, ps, pl);
    // The saturation plane would have been a valid target, so its staying intact shows the call
    // gave up before writing and did not do part of the work.
    EXPECT_EQ(s.bytes, before);
    const auto colour = src.bytes;
    MergeHls(image, ph, ps, pl);
    EXPECT_EQ(src.bytes, colour);
}

// ---- box blur --------------------------------------------------------------------

TEST(BoxBlurPlane, MatchesTheClippedMeanWithTheRadiusClamp)
{
    // effective is the radius after the clamp to (min(w, h) - 1) / 2 in whole numbers. For 60 x 30
    // that is 29 / 2 = 14, so a request of 40 acts as 14. At 2 x 50 it is 0, which leaves the
    // plane as it was.
    struct Case {
        int w, h, r, effective;
    } cases[] = {{60, 30, 40, 14}, {1, 1, 3, 0},   {7, 5, 1, 1},   {9, 9, 4, 4},    {9, 9, 5, 4},
                 {2, 50, 6, 0},    {33, 17, 8, 8}, {100, 3, 1, 1}, {64, 48, 23, 23}};
    for (const Case& c : cases)
        for (int level : {1, 3}) {
            // The buffer is rebuilt for each level because the blur overwrites it; the seed
            // depends only on the case, so both levels blur the same content.
            Buffer b(c.w, c.h, 1, 0, static_cast<std::uint32_t>(c.w * 31 + c.r));
            // The reference has to be computed before the call below, which works in place.
            const std::vector<std::uint8_t> expected = bruteBlur(b.bytes, c.w, c.h, c.effective);
            auto plane = b.plane(level);
            BoxBlurPlane(plane, c.r);
            EXPECT_EQ(b.bytes, expected) << c.w << "x" << c.h << " r " << c.r << " level " << level;
        }
}

// The running sums with four-window quotients (level 3) against the generic
// running sums (level 1): random sizes and radii, split into bands, and the
// largest sums (every byte 255 or 254) on both sides of the radius where the
// generic sums take over again.
TEST(BoxBlurPlane, BothFormsGiveTheSameBytes)
{
    // One pool serves the banded calls of this test and is destroyed after the last of them.
    dspfx::WorkerPool* pool = dspfx::createWorkerPool();
    std::mt19937 rng(4321);
    forRandomSizes([&](int w, int h, std::uint32_t seed) {
        // The planes here are 21 to 29 lines high, so the clamp holds the radius to at most 14.
        // Radii 32 and 300 thus test the clamp, and 1, 2 and 5 mostly run as given.
        for (int r : {1, 2, 5, 32, 300}) {
            Buffer scalar(w, h + 20, 1, 0, seed), vector(w, h + 20, 1, 0, seed);
            // Both outputs start from seed 0 and so are equal beforehand; a byte that one form
            // failed to write would still stand out against the other's result.
            Buffer out1(w, h + 20, 1), out3(w, h + 20, 1);
            auto s1 = scalar.plane(1), s3 = vector.plane(3), d1 = out1.plane(), d3 = out3.plane();
            BoxBlurPlane(s1, d1, r);
            // Between 1 and 5 bands are used, so this compares the level and the banding in the
            // same step.
            BoxBlurPlane(s3, d3, r, dspfx::RowBands{pool, 1 + static_cast<int>(rng() % 5)});
            ASSERT_EQ(out1.bytes, out3.bytes) << w << "x" << h + 20 << " r " << r;
        }
    });
    for (int r : {136, 255, 999, 1000, 1001}) {
        // The zero lies outside the windows of the right half, and the widest
        // plane is past the row length kept on the stack.
        const int w = 4 * r + 3 + (r == 1000 ? 200 : 0), h = 2 * r + 1;
        // A height of 2r + 1 is the smallest the clamp lets through without reducing r. At r = 136
        // a full window then has 273 x 273 pixels, and a sum of 255s over it is 19004895.
        Buffer scalar(w, h, 1), vector(w, h, 1);
        // Windows of 255s whose sums fall short of a multiple of the count
        // by 0, 1 or 255: quotients whole or just below a whole number.
        std::fill(scalar.bytes.begin(), scalar.bytes.end(), 255);
        *scalar.at(w / 2, h / 2) = 254;
        *scalar.at(w / 4, h / 3) = 0;
        // Copied before the views are made, so both point at the final contents.
        vector.bytes = scalar.bytes;
        auto s1 = scalar.plane(1), s3 = vector.plane(3);
        BoxBlurPlane(s1, r);
        BoxBlurPlane(s3, r);
        ASSERT_EQ(scalar.bytes, vector.bytes) << "r " << r;
    }
    dspfx::destroyWorkerPool(pool);
}

TEST(BoxBlurPlane, CornerAndEdgeDivisors)
{
    // The clamp limit for 20 x 20 is 9, so the radius of 3 is used unchanged. The corner window
    // then has 4 x 4 = 16 pixels and the one at the top edge 4 x 7 = 28.
    const int w = 20, h = 20, r = 3;
    // Uneven content: corner sum over (r+1)^2, edge over (r+1)(2r+1).
    Buffer c(w, h, 1, 0, 99);
    // Both sums are taken from the original bytes, before the in-place blur replaces them. Column
    // 10 is far enough from either side for a full width of 7.
    unsigned corner = 0, edge = 0;
    for (int y = 0; y <= r; ++y)
        for (int x = 0; x <= r; ++x)
            corner += *c.at(x, y);
    for (int y = 0; y <= r; ++y)
        for (int x = 10 - r; x <= 10 + r; ++x)
            edge += *c.at(x, y);
    auto cp = c.plane();
    BoxBlurPlane(cp, r);
    EXPECT_EQ(*c.at(0, 0), corner / ((r + 1) * (r + 1)));
    EXPECT_EQ(*c.at(10, 0), edge / ((r + 1) * (2 * r + 1)));
}

TEST(BoxBlurPlane, InvalidCallsChangeNothing)
{
    Buffer b(10, 6, 1, 0, 5);
    const auto before = b.bytes;
    auto plane = b.plane();
    // Radius 0 and a negative radius are both accepted as calls that do nothing.
    BoxBlurPlane(plane, 0);
    BoxBlurPlane(plane, -4);
    EXPECT_EQ(b.bytes, before);
    // The in-place form needs lines that follow one another without padding. Here the radius is
    // valid, so the two padding bytes per line are the sole reason for the plane staying as it is.
    Buffer padded(10, 6, 1, 2, 6);
    const auto paddedBefore = padded.bytes;
    auto pp = padded.plane();
    BoxBlurPlane(pp, 2); // not contiguous
    EXPECT_EQ(padded.bytes, paddedBefore);
}

// ---- per-pixel plane filters -------------------------------------------------------

TEST(PlaneFilters, DodgeOffsetShadowSubtract)
{
    // The second value brightens the first. 50 with 55 expects 64, which is 50 x 256 / 200;
    // scaling by 255 and truncating would give 63. A second value of 255 leaves a divisor of 0 and
    // must give 255, even when the first value is 0.
    struct Dodge {
        int a, b, out;
    } dodges[] = {{0, 0, 0},     {0, 200, 0},     {1, 254, 255}, {200, 254, 255}, {77, 255, 255},
                  {0, 255, 255}, {100, 155, 255}, {50, 55, 64},  {10, 0, 10}};
    for (const Dodge& d : dodges) {
        std::uint8_t a = static_cast<std::uint8_t>(d.a), b = static_cast<std::uint8_t>(d.b);
        CImageByte pa(&a, 1, 1, 1), pb(&b, 1, 1, 1);
        DodgePlane(pa, pb);
        EXPECT_EQ(a, d.out) << d.a << " dodge " << d.b;
    }

    std::uint8_t values[6] = {0, 1, 54, 55, 200, 255};
    CImageByte row(values, 6, 1, 6);
    // Results below 0 are held at 0: 54 and 55 both end there, while 200 becomes 145.
    OffsetPlane(row, -55);
    EXPECT_EQ(std::vector<int>(values, values + 6), (std::vector<int>{0, 0, 0, 0, 145, 200}));
    // Adding the largest int to 145 does not fit an int, so the offset cannot simply be added and
    // clamped afterwards. The expected result is 255 throughout, the zeros included.
    OffsetPlane(row, 2147483647);
    EXPECT_EQ(std::vector<int>(values, values + 6), (std::vector<int>(6, 255)));

    // Shadow blend with t = 32: m <= 32 gives m (v + 32 - m) div 32.
    std::uint8_t v[4] = {200, 200, 10, 255};
    // The entries cover the cases of the rule: m = 0 gives 0, m = 16 gives 16 x (200 + 16) / 32 =
    // 108, m = 32 returns v itself, and m = 33 is above the threshold, so 255 stays.
    std::uint8_t m[4] = {0, 16, 32, 33};
    CImageByte pv(v, 4, 1, 4), pm(m, 4, 1, 4);
    ShadowBlendPlane(pv, pm, 32);
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{0, 108, 10, 255}));
    // Runs on the already blended values, so a second blend would be visible: with threshold 32,
    // for example, 108 would change again.
    ShadowBlendPlane(pv, pm, 0); // threshold must be positive
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{0, 108, 10, 255}));

    std::uint8_t a[3] = {10, 200, 0}, b[3] = {20, 50, 0};
    CImageByte sa(a, 3, 1, 3), sb(b, 3, 1, 3);
    // A difference below zero stops at 0 and does not wrap: 10 - 20 gives 0, not 246.
    SubtractPlane(sa, sb);
    EXPECT_EQ(std::vector<int>(a, a + 3), (std::vector<int>{0, 150, 0}));
}

TEST(PlaneFilters, ContrastOnePointThree)
{
    std::uint8_t v[4] = {0, 128, 100, 255};
    CImageByte p(v, 4, 1, 4);
    // Values are stretched away from 128, which stays put. 100 is 28 below, and 28 x 1.3 = 36.4
    // leads to 128 - 36 = 92. 255 would land at 293 and is held at 255.
    ContrastPlane(p, 1.3f);
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{0, 128, 92, 255}));
    std::uint8_t w[2] = {100, 200};
    CImageByte q(w, 2, 1, 2);
    // The factors lie just outside 0..2 on either side, plus NaN. NaN compares false with
    // everything, so a range check must be written so that a failed comparison rejects it.
    for (float bad : {-0.1f, 2.01f, std::nanf("")})
        ContrastPlane(q, bad);
    EXPECT_EQ(w[0], 100);
    EXPECT_EQ(w[1], 200);
}

TEST(PlaneFilters, EdgeMask)
{
    // Two rows: cleared, nothing marked.
    Buffer src(8, 2, 1, 0, 3), dst(8, 2, 1, 0, 4);
    // With two lines no pixel has neighbours both above and below, so there is no interior to
    // mark. The random bytes in dst must still be replaced by zeros.
    auto ps = src.plane(), pd = dst.plane();
    EdgeMaskPlane(ps, pd, 26, 50);
    EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(16, 0));

    // A threshold below 1 returns before clearing.
    Buffer keep(8, 4, 1, 0, 5), src4(8, 4, 1, 0, 6);
    const auto kept = keep.bytes;
    auto pk = keep.plane(), ps4 = src4.plane();
    EdgeMaskPlane(ps4, pk, 0, 50);
    EXPECT_EQ(keep.bytes, kept);

    // A vertical step 0 | 10 on a 4 x 3 plane: gx = 30 at the interior
    // pixels next to it, gy = 0; marked only when k x 100 < 900.
    std::uint8_t step[12] = {0, 0, 10, 10, 0, 0, 10, 10, 0, 0, 10, 10};
    // Left uninitialised on purpose of the check: the zeros expected on the border must come from
    // the call itself.
    std::uint8_t e[12];
    CImageByte pstep(step, 4, 3, 4), pe(e, 4, 3, 4);
    // 8 x 100 = 800 is below 900, so the two interior pixels get the mark value 50.
    EdgeMaskPlane(pstep, pe, 8, 50);
    EXPECT_EQ(std::vector<int>(e, e + 12), (std::vector<int>{0, 0, 0, 0, 0, 50, 50, 0, 0, 0, 0, 0}));
    EdgeMaskPlane(pstep, pe, 9, 50); // 900 < 900 fails: strict
    EXPECT_EQ(std::vector<int>(e, e + 12), std::vector<int>(12, 0));
}

TEST(PlaneFilters, VectorFormsMatchTheScalarForms)
{
    forRandomSizes([](int w, int h, std::uint32_t seed) {
        // Hatching entries up to 255, so that both additions saturate somewhere.
        std::mt19937 rng(seed);
        // The same table feeds both levels, and its length comes from HatchStrokeCount so that it
        // covers all diagonals of this size.
        std::vector<std::uint8_t> strokes(HatchStrokeCount(w, h));
        for (auto& s : strokes)
            s = static_cast<std::uint8_t>(rng() % 4 ? rng() % 50 : rng());
        // A common signature lets one loop run them all: operations with a single plane ignore the
        // second argument, and the hatching reads its table through the capture. An offset of -300
        // exceeds the byte range and so drives every pixel to 0. Shadow thresholds of 255 and up
        // put all possible mask values in the blended range.
        struct Op {
            const char* name;
            std::function<void(CImageByte&, CImageByte&)> run;
        } ops[] = {
            {"invert", [](CImageByte& p, CImageByte&) { InvertPlane(p); }},
            {"offset -55", [](CImageByte& p, CImageByte&) { OffsetPlane(p, -55); }},
            {"offset 77", [](CImageByte& p, CImageByte&) { OffsetPlane(p, 77); }},
            {"offset -300", [](CImageByte& p, CImageByte&) { OffsetPlane(p, -300); }},
            {"contrast 1.3", [](CImageByte& p, CImageByte&) { ContrastPlane(p, 1.3f); }},
            {"contrast 2", [](CImageByte& p, CImageByte&) { ContrastPlane(p, 2.0f); }},
            {"contrast 0.37", [](CImageByte& p, CImageByte&) { ContrastPlane(p, 0.37f); }},
            {"subtract", [](CImageByte& p, CImageByte& other) { SubtractPlane(p, other); }},
            {"dodge", [](CImageByte& p, CImageByte& other) { DodgePlane(p, other); }},
            {"shadow 1", [](CImageByte& p, CImageByte& other) { ShadowBlendPlane(p, other, 1); }},
            {"shadow 77", [](CImageByte& p, CImageByte& other) { ShadowBlendPlane(p, other, 77); }},
            {"shadow 255", [](CImageByte& p, CImageByte& other) { ShadowBlendPlane(p, other, 255); }},
            {"shadow 31999", [](CImageByte& p, CImageByte& other) { ShadowBlendPlane(p, other, 31999); }},
            {"shadow 40000", [](CImageByte& p, CImageByte& other) { ShadowBlendPlane(p, other, 40000); }},
            {"hatch", [&](CImageByte& p, CImageByte&) { HatchPlane(p, strokes.data()); }},
        };
        for (const Op& op : ops) {
            // Fresh buffers for each operation keep one operation's result out of the next, so a
            // failure names the operation at fault.
            Buffer scalar(w, h, 1, 0, seed), vector(w, h, 1, 0, seed);
            Buffer other(w, h, 1, 7, seed + 1); // read with its own pitch
            auto ps = scalar.plane(1), pv = vector.plane(3), po = other.plane();
            op.run(ps, po);
            op.run(pv, po);
            ASSERT_EQ(scalar.bytes, vector.bytes) << op.name << " " << w << "x" << h;
        }
        // These two images are carried on through the greyscale step and the shadow loop at the
        // end, so each later comparison starts from the previous, equal result.
        Buffer scalar(w, h, 4, 9, seed), vector(w, h, 4, 9, seed);
        auto is = scalar.argb(1), iv = vector.argb(4);
        Greyscale(is);
        Greyscale(iv);
        ASSERT_EQ(scalar.bytes, vector.bytes) << "greyscale " << w << "x" << h;
        // The edge marks of one plane at both levels, into padded planes.
        for (int threshold : {1, 20, 5000, 30000000}) {
            // Both mark planes share a seed, so their padding starts equal and is part of the
            // comparison. The thresholds go up to 30000000, which times 100 is 3000000000 and no
            // longer fits a signed 32-bit int; no gradient of byte values comes near it, so
            // nothing may be marked.
            Buffer plane(w, h, 1, 0, seed + 3), scalarMarks(w, h, 1, 3, seed + 4), vectorMarks(w, h, 1, 3, seed + 4);
            auto source1 = plane.plane(1), source3 = plane.plane(3);
            auto marks1 = scalarMarks.plane(), marks3 = vectorMarks.plane();
            EdgeMaskPlane(source1, marks1, threshold, 200);
            EdgeMaskPlane(source3, marks3, threshold, 200);
            ASSERT_EQ(scalarMarks.bytes, vectorMarks.bytes) << "edges " << threshold << " " << w << "x" << h;
        }
        // The images are not reset between thresholds; both levels simply blend again on top of
        // their own last result.
        for (int threshold : {1, 90, 255, 31999, 40000}) {
            Buffer marks(w, h, 1, 5, seed + 2);
            auto pm = marks.plane();
            ShadowBlend(is, pm, threshold);
            ShadowBlend(iv, pm, threshold);
            ASSERT_EQ(scalar.bytes, vector.bytes) << "shadow " << threshold << " " << w << "x" << h;
        }
    });
}

// ---- hatching ----------------------------------------------------------------------

TEST(Hatch, DiagonalOrder)
{
    // 1 x 1: entries 0 and 1 only.
    std::uint8_t one = 5;
    const std::uint8_t table1[2] = {20, 30};
    CImageByte p1(&one, 1, 1, 1);
    // The pixel lies on one diagonal of each direction, so both entries are added: 5 + 20 + 30 =
    // 55.
    HatchPlane(p1, table1);
    EXPECT_EQ(one, 55);

    // 3 x 2 with entry k = 2^k: each pixel's two diagonals can be read back.
    // Down-left: k0 (0,0); k1 (1,0)(0,1); k2 (2,0)(1,1); k3 (2,1).
    // Down-right: k4 (2,0); k5 (1,0)(2,1); k6 (0,0)(1,1); k7 (0,1).
    std::uint8_t plane[6] = {0, 0, 0, 0, 0, 0};
    // A w x h plane has w + h - 1 diagonals in each direction, here 4, so the table needs 8
    // entries.
    const std::uint8_t table[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    CImageByte p(plane, 3, 2, 3);
    // A pixel takes entry x + y for the first direction and entry (w + h - 1) + (w - 1 - x) + y
    // for the second. For (0,1) these are 1 and 4 + 2 + 1 = 7, so 2 + 128 = 130. Distinct powers
    // of two make such a sum belong to one pair of entries only.
    HatchPlane(p, table);
    EXPECT_EQ(std::vector<int>(plane, plane + 6), (std::vector<int>{65, 34, 20, 130, 68, 40}));

    // Saturation at 255.
    std::uint8_t high = 250;
    CImageByte ph(&high, 1, 1, 1);
    // 250 + 20 already passes 255, so the first addition has to saturate and the second must leave
    // it there.
    HatchPlane(ph, table1);
    EXPECT_EQ(high, 255);
}

namespace {
// HatchPlaneRandom is given testDraw without any context argument, so the sequence has to live in
// globals. A test sets both before drawing, or it would continue where the last one stopped.
std::uint32_t g_state = 1;
int g_draws = 0;
// Advances the state, with unsigned wrap-around, and returns 15 of its upper bits, 0..32767. The
// count lets a test see how many numbers were consumed.
int testDraw()
{
    ++g_draws;
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7FFF);
}
} // namespace

TEST(Hatch, RandomDrawsOneOrTwoNumbersPerDiagonal)
{
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{5, 12}}) {
        // w + h - 1 diagonals in each of two directions: 1 x 1 has 2, 7 x 3 has 18 and 5 x 12 has
        // 32.
        const int diagonals = 2 * (w + h - 1);
        // The table the rule gives, drawn from the same sequence.
        g_state = 42;
        g_draws = 0;
        std::vector<std::uint8_t> table;
        // The value carries over from one diagonal to the next until an odd draw replaces it, so
        // leading diagonals with even draws use 10.
        int current = 10;
        for (int k = 0; k < diagonals; ++k) {
            // An odd number asks for a second draw, whose low five bits give a new value from 10
            // to 41. An even number consumes no more and keeps the old value.
            if (testDraw() & 1)
                current = (testDraw() & 31) + 10;
            table.push_back(static_cast<std::uint8_t>(current));
        }
        // Saved now because the counter is reset before the call under test.
        const int expectedDraws = g_draws;
        Buffer a(w, h, 1, 0, 8), b(w, h, 1, 0, 8);
        auto pa = a.plane(), pb = b.plane();
        HatchPlane(pa, table.data());
        // Rewinding to the same start makes the call see exactly the numbers the table was built
        // from.
        g_state = 42;
        g_draws = 0;
        HatchPlaneRandom(pb, testDraw);
        EXPECT_EQ(a.bytes, b.bytes);
        // Equal pixels alone would not reveal extra numbers drawn at the end; the count does, and
        // so protects whatever draws from the sequence next.
        EXPECT_EQ(g_draws, expectedDraws);
        EXPECT_GE(g_draws, diagonals);
    }
}

// ---- colour operations ----------------------------------------------------------------

TEST(ColourOps, ShadowBlendAndGreyscaleKeepAlpha)
{
    Buffer img(2, 2, 4, 8);
    // Bytes in memory order, with a different alpha for each pixel so that mixed-up pixels would
    // be noticed.
    const std::uint8_t colours[4][4] = {{200, 100, 50, 7}, {200, 100, 50, 8}, {255, 255, 255, 9}, {0, 0, 0, 10}};
    for (int i = 0; i < 4; ++i)
        std::memcpy(img.at(i % 2, i / 2), colours[i], 4);
    std::uint8_t m[4] = {16, 33, 32, 0};
    CImageByte ref(m, 2, 2, 2);
    auto image = img.argb();
    ShadowBlend(image, ref, 32);
    // Mask 16 with threshold 32 halves v + 16 in each channel: 200, 100 and 50 become 108, 58 and
    // 33. Alpha stays 7.
    EXPECT_EQ(pixel(img.at(0, 0)), bgra(108, 58, 33, 7));
    // Mask 33 is above the threshold, so the pixel is left alone.
    EXPECT_EQ(pixel(img.at(1, 0)), pixel(colours[1]));
    EXPECT_EQ(pixel(img.at(0, 1)), pixel(colours[2]));
    EXPECT_EQ(pixel(img.at(1, 1)), bgra(0, 0, 0, 10));

    Greyscale(image);
    // White becomes 235 and black 16, so the grey scale spans 16..235 and not the full byte range.
    EXPECT_EQ(pixel(img.at(0, 1)), bgra(235, 235, 235, 9));
    EXPECT_EQ(pixel(img.at(1, 1)), bgra(16, 16, 16, 10));
    // Padding after each line is untouched.
    Buffer untouched(2, 2, 4, 8);
    // The 8 bytes compared start right behind the two pixels of the first line; the fresh buffer
    // has the same sizes and seed, hence the same original padding.
    EXPECT_EQ(std::memcmp(img.at(2, 0), untouched.at(2, 0), 8), 0);
}

// ---- masked composite ------------------------------------------------------------------

namespace {
// A fixed 120 x 80 destination, a source of the wanted size with padded lines, and a snapshot of
// the destination to compare against after the call.
struct CompositeFixture {
    Buffer dst{120, 80, 4, 0, 11};
    Buffer src;
    std::vector<std::uint8_t> before;
    // The snapshot is taken here, so a fixture stands for one composite call; after a second one
    // before would no longer describe its input.
    CompositeFixture(int w, int h) : src(w, h, 4, 4, 12) { before = dst.bytes; }
    // Uses the destination's pitch, which also fits the snapshot because it is a plain copy.
    std::uint8_t* old(int x, int y) { return before.data() + y * dst.pitch + x * 4; }
};
} // namespace

TEST(CompositeMasked, BoxWithDepth)
{
    CompositeFixture f(100, 60);
    auto d = f.dst.argb(), s = f.src.argb();
    CompositeMasked(d, s, 10, 5, 100, 60, kMaskBox, 0.4f);
    // F = 30 x 0.4 = 12. The centre is copied, alpha included.
    EXPECT_EQ(pixel(f.dst.at(60, 35)), pixel(f.src.at(50, 30)));
    // 6 pixels from the nearest side (left): a = 128.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(f.dst.at(16, 35)[c], (f.src.at(6, 30)[c] * 128 + f.old(16, 35)[c] * 128) >> 8);
    // A blended pixel keeps the destination's alpha, unlike a copied one.
    EXPECT_EQ(f.dst.at(16, 35)[3], f.old(16, 35)[3]);
    // The outer ring and everything outside the rectangle keep D.
    EXPECT_EQ(pixel(f.dst.at(10, 35)), pixel(f.old(10, 35)));
    // y = 64 is the last line of the rectangle, 5 + 60 - 1. The distance to the side is 0 there,
    // so the weight is 0 and the source does not show.
    EXPECT_EQ(pixel(f.dst.at(60, 64)), pixel(f.old(60, 64)));
    EXPECT_EQ(pixel(f.dst.at(9, 35)), pixel(f.old(9, 35)));
    // The rectangle covers columns 10 to 109, so 110 is the first one outside.
    EXPECT_EQ(pixel(f.dst.at(110, 35)), pixel(f.old(110, 35)));
    // e = 12 and beyond is copied.
    EXPECT_EQ(pixel(f.dst.at(22, 35)), pixel(f.src.at(12, 30)));

    // Depth 0 copies the whole rectangle.
    CompositeFixture g(100, 60);
    auto d2 = g.dst.argb(), s2 = g.src.argb();
    // The soft edge has width 0, which is not greater than even a distance of 0, so the outermost
    // pixels are copied too.
    CompositeMasked(d2, s2, 0, 0, 100, 60, kMaskBox, 0.0f);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(pixel(g.dst.at(x, y)), pixel(g.src.at(x, y)));
}

// The box rule pixel by pixel, e = min(i, w - 1 - i, j, h - 1 - j) and
// F = trunc(min(w, h) x 0.5) x depth: a pixel blends with weight
// trunc(e / F x 256) (held to 0..256) when F > e, else it is copied whole,
// over random sizes, padded lines, placements and depths (down to none,
// and up to a soft edge wider than half the rectangle).
TEST(CompositeMasked, BoxFollowsThePixelRuleAtEverySize)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + static_cast<int>(rng() % 70), h = 1 + static_cast<int>(rng() % 40);
        const int x = static_cast<int>(rng() % 5), y = static_cast<int>(rng() % 5);
        const float depths[] = {0.0f, 0.05f, 0.3f, 1.0f, 2.5f, -0.5f};
        // Six depths over 60 rounds give each depth ten random sizes.
        const float depth = depths[round % 6];
        Buffer dst(w + x + 3, h + y + 2, 4, 8, static_cast<std::uint32_t>(round));
        Buffer src(w, h, 4, 4 * (round % 3), static_cast<std::uint32_t>(round + 1000));
        // Starts as a copy of the destination, so pixels outside the rectangle and the line
        // padding are expected to stay as they are.
        std::vector<std::uint8_t> want = dst.bytes;
        // The inner cast drops the half of an odd side: for 40 x 25 and depth 0.3 the band is 12 x
        // 0.3 = 3.6. A negative depth gives a band of at most 0 and so a plain copy.
        const float band = static_cast<float>(static_cast<int>(std::min(w, h) * 0.5)) * depth;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int e = std::min({i, w - 1 - i, j, h - 1 - j});
                std::uint8_t* d = want.data() + (y + j) * dst.pitch + (x + i) * 4;
                const std::uint8_t* sp = src.at(i, j);
                // With depth 2.5 the band can exceed every distance in the rectangle: 40 lines
                // give 20 x 2.5 = 50 against a largest distance of 19, so no pixel is copied
                // whole.
                if (band > static_cast<float>(e)) {
                    const float scaled = static_cast<float>(e) / band * 256.0f;
                    const int a = !(scaled > 0.0f) ? 0 : scaled >= 256.0f ? 256 : static_cast<int>(scaled);
                    for (int c = 0; c < 3; ++c)
                        d[c] = static_cast<std::uint8_t>((sp[c] * a + d[c] * (256 - a)) >> 8);
                } else {
                    // Copies four bytes, alpha included, whereas the blend above stops after
                    // three.
                    std::memcpy(d, sp, 4);
                }
            }
        auto d = dst.argb(), sv = src.argb();
        CompositeMasked(d, sv, x, y, w, h, kMaskBox, depth);
        ASSERT_EQ(dst.bytes, want) << w << "x" << h << " at " << x << "," << y << " depth " << depth;
    }
}

TEST(CompositeMasked, EllipseWeights)
{
    CompositeFixture f(40, 20);
    auto d = f.dst.argb(), s = f.src.argb();
    const float depth = 0.4f;
    CompositeMasked(d, s, 3, 4, 40, 20, kMaskEllipse, depth);
    const float inner = 1.0f - depth;
    int copied = 0, blended = 0, kept = 0;
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 40; ++i) {
            // The ellipse is centred on (20, 10) with half axes 20 and 10, hence the divisors 400
            // and 100. e is 0 at the centre, 1 on the outline and 2 at the corner (0, 0), which is
            // therefore kept.
            const float e =
                static_cast<float>((i - 20) * (i - 20)) / 400.0f + static_cast<float>((j - 10) * (j - 10)) / 100.0f;
            const std::uint8_t* got = f.dst.at(3 + i, 4 + j);
            const std::uint8_t* was = f.old(3 + i, 4 + j);
            const std::uint8_t* sp = f.src.at(i, j);
            if (inner < e && e <= 1.0f) {
                // The weight falls from 256 at the inner limit to 0 on the outline. At (4, 10), e
                // = 256 / 400 = 0.64, so the weight is 0.36 / 0.4 x 256 = 230.4, cut to 230.
                const int a = static_cast<int>((1.0f - e) / depth * 256.0f);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got[c], (sp[c] * a + was[c] * (256 - a)) >> 8);
                ASSERT_EQ(got[3], was[3]);
                ++blended;
            } else if (e <= inner) {
                ASSERT_EQ(pixel(got), pixel(sp));
                ++copied;
            } else {
                ASSERT_EQ(pixel(got), pixel(was));
                ++kept;
            }
        }
    // The loop picks its expectation per pixel, so these counts make sure that all three branches
    // were actually met.
    EXPECT_GT(copied, 0);
    EXPECT_GT(blended, 0);
    EXPECT_GT(kept, 0);
}

TEST(CompositeMasked, CallsThatChangeNothing)
{
    // sw and sh are the source's size, the rest the call's arguments. An ellipse one pixel wide or
    // high has a half axis of 0 in whole numbers, by which the ellipse rule would have to divide.
    // A rectangle that sticks out, such as 100 + 30 past a width of 120, is refused as a whole and
    // not clipped.
    struct Case {
        const char* what;
        int sw, sh, x, y, w, h, shape;
    } cases[] = {
        {"ellipse one pixel wide", 1, 30, 5, 5, 1, 30, kMaskEllipse},
        {"ellipse one pixel high", 30, 1, 5, 5, 30, 1, kMaskEllipse},
        {"ellipse one pixel", 1, 1, 5, 5, 1, 1, kMaskEllipse},
        {"source of another size", 30, 20, 5, 5, 30, 21, kMaskBox},
        {"shape 2", 30, 20, 5, 5, 30, 20, 2},
        {"right of the destination", 120, 80, 120, 0, 120, 80, kMaskBox},
        {"partly outside", 30, 20, 100, 70, 30, 20, kMaskBox},
        {"negative origin", 30, 20, -1, 0, 30, 20, kMaskEllipse},
    };
    for (const Case& c : cases) {
        CompositeFixture f(c.sw, c.sh);
        auto d = f.dst.argb(), s = f.src.argb();
        // Depth 0.2 is an ordinary value, so the size, shape or position listed in the row is what
        // stops the call.
        CompositeMasked(d, s, c.x, c.y, c.w, c.h, c.shape, 0.2f);
        EXPECT_EQ(f.dst.bytes, f.before) << c.what;
    }
}

TEST(FractionRect, TruncatesAndHoldsTheBounds)
{
    // Fractions are multiplied by the width or height and truncated: 0.999 x 720 = 719.28 gives
    // 719, and 1.0 gives the full 576, one past the last line.
    const PixelRect r = FractionRect(0.1f, 0.25f, 0.999f, 1.0f, 720, 576);
    EXPECT_EQ(r.x0, 72);
    EXPECT_EQ(r.y0, 144);
    EXPECT_EQ(r.x1, 719);
    EXPECT_EQ(r.y1, 576);
    // -50.5 goes to -50, towards zero and not down to -51.
    EXPECT_EQ(TruncateScaled(-0.5f, 101), -50);
    EXPECT_EQ(TruncateScaled(std::nanf(""), 720), 0);
    // Huge and infinite products are held at 2^29 in either direction, so two such results can be
    // added or subtracted without overflowing a 32-bit int.
    EXPECT_EQ(TruncateScaled(1e30f, 720), 1 << 29);
    EXPECT_EQ(TruncateScaled(-INFINITY, 720), -(1 << 29));
}

// ---- lines in bands ------------------------------------------------------------------

// Every operation with its lines split over 2, 3 and 8 worker threads gives
// the bytes of the one-band call: random sizes (heights up to 40, so bands
// of one line and empty bands occur), both levels, padded 32-bit images.
// The row-range calls, over ranges that cover the plane in random pieces
// (empty ones and ones reaching past the plane included), give the whole
// call's bytes.
TEST(Bands, RowRangesGiveTheWholeCallsBytes)
{
    forRandomSizes([](int w, int h, std::uint32_t seed) {
        std::mt19937 rng(seed);
        // Neighbouring entries form the ranges. They start with one wholly above the plane, -2 to
        // 0, then move on by 0 to 3 lines, where 0 makes an empty range, and end with one that
        // reaches h + 3. No line appears in two ranges.
        std::vector<int> cuts{-2, 0};
        while (cuts.back() < h)
            cuts.push_back(cuts.back() + static_cast<int>(rng() % 4));
        cuts.push_back(h + 3);
        std::vector<std::uint8_t> strokes(HatchStrokeCount(w, h));
        for (auto& s : strokes)
            s = static_cast<std::uint8_t>(rng());
        const int radius = 1 + static_cast<int>(rng() % 6), threshold = 1 + static_cast<int>(rng() % 40);
        for (int level : {1, 4}) {
            Buffer source(w, h, 1, 0, seed);
            auto src = source.plane(level);
            // Both targets start from the same seed, so a line that the ranges skipped would
            // differ from the whole call's result.
            Buffer whole(w, h, 1, 0, seed + 1), pieces(w, h, 1, 0, seed + 1);
            auto pw = whole.plane(level), pp = pieces.plane(level);
            // Source and target are separate planes. In place, a later range would read lines that
            // an earlier one had already blurred.
            BoxBlurPlane(src, pw, radius);
            for (std::size_t i = 1; i < cuts.size(); ++i)
                BoxBlurPlaneRows(src, pp, radius, cuts[i - 1], cuts[i]);
            ASSERT_EQ(whole.bytes, pieces.bytes) << "blur " << w << "x" << h << " level " << level;
            EdgeMaskPlane(src, pw, threshold, 90);
            for (std::size_t i = 1; i < cuts.size(); ++i)
                EdgeMaskPlaneRows(src, pp, threshold, 90, cuts[i - 1], cuts[i]);
            ASSERT_EQ(whole.bytes, pieces.bytes) << "edges " << w << "x" << h << " level " << level;
            // Hatching adds to what is there, here the edge marks of the step before. A line
            // processed twice would receive its strokes twice, so this step also catches ranges
            // that overlap.
            HatchPlane(pw, strokes.data());
            for (std::size_t i = 1; i < cuts.size(); ++i)
                HatchPlaneRows(pp, strokes.data(), cuts[i - 1], cuts[i]);
            ASSERT_EQ(whole.bytes, pieces.bytes) << "hatch " << w << "x" << h << " level " << level;
        }
    });
}

TEST(Bands, EveryOperationGivesTheOneBandBytes)
{
    dspfx::WorkerPool* pool = dspfx::createWorkerPool();
    std::mt19937 rng(99);
    // Sized for the largest plane below, 67 x 40, so that one table serves all rounds; smaller
    // planes use its first entries.
    std::vector<std::uint8_t> strokes(2 * (67 + 40));
    for (auto& s : strokes)
        s = static_cast<std::uint8_t>(rng() % 60);
    for (int round = 0; round < 40; ++round) {
        const int w = 1 + static_cast<int>(rng() % 67);
        const int h = 1 + static_cast<int>(rng() % 40);
        const std::uint32_t seed = static_cast<std::uint32_t>(rng());
        // Even rounds run at level 1 and odd ones at level 4, for those operations that pass the
        // level on.
        const int level = round % 2 ? 4 : 1;
        // The operations change the plane or the 32-bit image, and those two buffers are compared
        // afterwards. The third serves as input.
        struct Op {
            const char* name;
            std::function<void(Buffer& plane, Buffer& argb, Buffer& other, const dspfx::RowBands&)> run;
        } ops[] = {
            {"split",
             [&](Buffer& p, Buffer& a, Buffer& o, const dspfx::RowBands& b) {
                 Buffer s2(w, h, 1, 0, 1), l2(w, h, 1, 0, 2);
                 auto pp = p.plane(), ps = s2.plane(), pl = l2.plane();
                 auto pa = a.argb(level);
                 SplitHls(pa, pp, ps, pl, b);
                 auto po = o.plane();
                 // The merge takes its lightness from the other plane, so the image receives new
                 // colours and not just its own split put together again.
                 MergeHls(pa, pp, ps, po, b);
                 // The saturation and lightness planes are local, so they are appended to the
                 // compared buffer. This may move its bytes, which is fine because pp is not used
                 // after this point.
                 p.bytes.insert(p.bytes.end(), s2.bytes.begin(), s2.bytes.end());
                 p.bytes.insert(p.bytes.end(), l2.bytes.begin(), l2.bytes.end());
             }},
            {"invert offset contrast",
             [&](Buffer& p, Buffer&, Buffer&, const dspfx::RowBands& b) {
                 auto pp = p.plane(level);
                 // Three filters run one after the other in the same plane, so a band still
                 // unfinished when a call returned could spoil the next filter's input.
                 InvertPlane(pp, b);
                 OffsetPlane(pp, -55, b);
                 ContrastPlane(pp, 1.3f, b);
             }},
            {"blur in place",
             [&](Buffer& p, Buffer&, Buffer&, const dspfx::RowBands& b) {
                 // The radius, 1 to 9, depends on the seed and not on the thread count, so the
                 // reference and the banded runs blur alike.
                 auto pp = p.plane(level);
                 BoxBlurPlane(pp, 1 + static_cast<int>(seed % 9), b);
             }},
            {"blur into",
             [&](Buffer& p, Buffer&, Buffer& o, const dspfx::RowBands& b) {
                 auto pp = p.plane(), po = o.plane();
                 BoxBlurPlane(po, pp, static_cast<int>(seed % 5), b);
             }},
            {"dodge shadow subtract",
             [&](Buffer& p, Buffer&, Buffer& o, const dspfx::RowBands& b) {
                 auto pp = p.plane(level), po = o.plane();
                 DodgePlane(pp, po, b);
                 ShadowBlendPlane(pp, po, 32, b);
                 SubtractPlane(pp, po, b);
             }},
            {"edges",
             [&](Buffer& p, Buffer&, Buffer& o, const dspfx::RowBands& b) {
                 auto pp = p.plane(), po = o.plane();
                 EdgeMaskPlane(po, pp, 1 + static_cast<int>(seed % 30), 50, b);
             }},
            {"hatch",
             [&](Buffer& p, Buffer&, Buffer&, const dspfx::RowBands& b) {
                 auto pp = p.plane();
                 HatchPlane(pp, strokes.data(), b);
             }},
            {"shadow greyscale",
             [&](Buffer&, Buffer& a, Buffer& o, const dspfx::RowBands& b) {
                 auto pa = a.argb(level);
                 ShadowBlend(pa, o.plane(), 40, b);
                 Greyscale(pa, b);
             }},
            {"composite",
             [&](Buffer&, Buffer& a, Buffer&, const dspfx::RowBands& b) {
                 Buffer source(w, h, 4, 0, seed + 7);
                 auto pa = a.argb();
                 // The shape alternates between 0 and 1 with the seed, and the rectangle fills the
                 // whole image.
                 CompositeMasked(pa, source.argb(), 0, 0, w, h, static_cast<int>(seed % 2), 0.4f, b);
             }},
        };
        for (const Op& op : ops) {
            // The reference run uses default RowBands, without a pool.
            Buffer onePlane(w, h, 1, 0, seed), oneArgb(w, h, 4, 12, seed + 1), oneOther(w, h, 1, 0, seed + 2);
            op.run(onePlane, oneArgb, oneOther, dspfx::RowBands{});
            // With 8 threads and as few as 1 line there are more threads than lines.
            for (int threads : {2, 3, 8}) {
                // Rebuilt from the same seeds for each thread count, since the operations
                // overwrite their buffers.
                Buffer plane(w, h, 1, 0, seed), argb(w, h, 4, 12, seed + 1), other(w, h, 1, 0, seed + 2);
                op.run(plane, argb, other, dspfx::RowBands{pool, threads});
                ASSERT_EQ(onePlane.bytes, plane.bytes) << op.name << " " << w << "x" << h << " " << threads;
                ASSERT_EQ(oneArgb.bytes, argb.bytes) << op.name << " " << w << "x" << h << " " << threads;
            }
        }
    }
    // Comes after the last call that was given the pool.
    dspfx::destroyWorkerPool(pool);
}
