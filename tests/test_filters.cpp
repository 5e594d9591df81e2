// The shared image filters: box blur, posterisation, brightness planes,
// emboss and the colour conversion of one RGB colour; each vector form is
// compared byte for byte with the scalar form over random sizes and strides.
#include <gtest/gtest.h>

#include <random>

#include <cstring>
#include <functional>
#include <vector>

#include "imageutil/filters.h"
#include "imageutil/running_sum.h"
#include "imageutil/transform.h"
#include "pool/worker_pool.h"
#include "tests/support/support.h"

using namespace OrxImageUtility;
using dspfx::test::randomBytes;

namespace {

// A 32-bit image view over a buffer with padding after every line, so that
// writes outside the picture show up in the comparison.
struct Frame32 {
    std::int32_t width;
    std::int32_t height;
    // Bytes from one line to the next: four per pixel plus the padding, so a width of 13 with 8
    // bytes of padding gives 60.
    std::int32_t pitch;
    // Must stay declared after pitch: members are initialised in declaration order, and the size
    // of this buffer is computed from pitch.
    std::vector<std::uint8_t> bytes;

    Frame32(std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed)
        : width(w),
          height(h),
          pitch(4 * w + padding),
          bytes(randomBytes(static_cast<std::size_t>(pitch) * h, seed))
    {
    }
    // Address of the four bytes of one pixel. The luma formula checked further down weights byte 2
    // as red, byte 1 as green and byte 0 as blue; byte 3 is alpha.
    std::uint8_t* pixel(std::int32_t x, std::int32_t y) { return bytes.data() + y * pitch + 4 * x; }
};

// The one-byte-per-pixel counterpart of Frame32, for brightness and relief planes. With a padding
// of 0 its lines are contiguous, which Emboss demands of its source.
struct Plane {
    std::int32_t width;
    std::int32_t height;
    std::int32_t pitch;
    std::vector<std::uint8_t> bytes;

    Plane(std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed)
        : width(w),
          height(h),
          pitch(w + padding),
          bytes(randomBytes(static_cast<std::size_t>(pitch) * h, seed))
    {
    }
    std::uint8_t& at(std::int32_t x, std::int32_t y) { return bytes[static_cast<std::size_t>(y) * pitch + x]; }
};

// Views of the test buffers carrying a processing level.
struct ArgbView : CImageARGB {
    // The view works on the frame's own bytes, which is why the tests read results from the frame.
    // The frame must outlive the view and its vector must not be resized meanwhile.
    ArgbView(Frame32& f, std::int32_t level) : CImageARGB(f.bytes.data(), f.width, f.height, f.pitch)
    {
        // The comparisons below take level 1 as the scalar form and level 3 as the vector form;
        // the band test uses 1 and 4.
        SetLevel(level);
    }
};
struct AyuvView : CImageAYUV {
    AyuvView(Frame32& f, std::int32_t level) : CImageAYUV(f.bytes.data(), f.width, f.height, f.pitch)
    {
        SetLevel(level);
    }
};
struct ByteView : CImageByte {
    ByteView(Plane& p, std::int32_t level) : CImageByte(p.bytes.data(), p.width, p.height, p.pitch) { SetLevel(level); }
};

// The clipped mean straight from its definition.
std::vector<std::uint8_t> referenceBlur(Frame32& frame, std::int32_t r)
{
    // Starting from a copy keeps the padding bytes of the frame in the expected result, so
    // comparing whole buffers also catches writes between the lines.
    std::vector<std::uint8_t> out = frame.bytes;
    for (std::int32_t y = 0; y < frame.height; ++y)
        for (std::int32_t x = 0; x < frame.width; ++x) {
            std::uint64_t sums[3] = {0, 0, 0};
            std::uint32_t count = 0;
            for (std::int32_t v = std::max(0, y - r); v <= std::min(frame.height - 1, y + r); ++v)
                for (std::int32_t u = std::max(0, x - r); u <= std::min(frame.width - 1, x + r); ++u) {
                    for (int c = 0; c < 3; ++c)
                        sums[c] += frame.pixel(u, v)[c];
                    // Counted per pixel because clipped windows differ in size. For r >= 0 the
                    // window holds at least the pixel itself, so the division below cannot be by
                    // zero.
                    ++count;
                }
            std::uint8_t* p = out.data() + y * frame.pitch + 4 * x;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(sums[c] / count);
            // A blur clears alpha even where the radius was clamped to 0; only a requested radius
            // of 0 or less leaves it alone.
            p[3] = 0;
        }
    return out;
}

// Random sizes: widths 1..67 and a few large ones, heights 1..9, padded lines.
template <class Check>
void forRandomSizes(Check check)
{
    // Each size gets its own fixed seed, so the contents differ from size to size but a failure
    // repeats exactly on the next run.
    std::uint32_t seed = 1;
    // Running every width from 1 to 67 gives a block loop of up to 64 pixels each possible
    // remainder. Width 7, for example, comes with height 8 and 12 bytes of padding.
    for (std::int32_t width = 1; width <= 67; ++width)
        check(width, 1 + static_cast<std::int32_t>(width % 9), static_cast<std::int32_t>(width % 5) * 4 + 4, seed++);
    const std::int32_t large[][2] = {{640, 9}, {1001, 7}, {1920, 3}};
    for (const auto& size : large)
        check(size[0], size[1], 12, seed++);
}

} // namespace

// ---- lines in bands ---------------------------------------------------------------

// Every operation with its lines split over 2, 3 and 8 worker threads gives
// the bytes of the one-band call, on padded lines, at both levels, with
// heights up to 40 (bands of one line and empty bands).
TEST(Bands, EveryFilterGivesTheOneBandBytes)
{
    dspfx::WorkerPool* pool = dspfx::createWorkerPool();
    std::uint32_t seed = 7;
    for (int round = 0; round < 40; ++round) {
        // The unsigned product wraps modulo 2^32, which is well defined and scatters the sizes.
        // The first round, seed 7, gives 27 x 2, so eight threads already have fewer lines than
        // bands.
        const std::int32_t w = 1 + static_cast<std::int32_t>((seed * 2654435761u) % 67);
        const std::int32_t h = 1 + static_cast<std::int32_t>((seed * 40503u) % 40);
        const std::int32_t level = round % 2 ? 4 : 1;
        // The operations capture seed by reference and see the value after this step, 8 in the
        // first round. It must then stay fixed until the round ends, or the one-band and the
        // banded call would use different radii, steps and contents.
        ++seed;
        // All operations share one signature so that a single loop can run them. One that leaves a
        // buffer unnamed still has that buffer compared afterwards.
        struct Op {
            const char* name;
            std::function<void(Frame32& image, Frame32& other, Plane& plane, Plane& second, const dspfx::RowBands&)>
                run;
        } ops[] = {
            {"blur in place",
             [&](Frame32& f, Frame32&, Plane&, Plane&, const dspfx::RowBands& b) {
                 ArgbView v(f, level);
                 BoxBlur(v, 1 + static_cast<std::int32_t>(seed % 13), b);
             }},
            {"blur into",
             [&](Frame32& f, Frame32& o, Plane&, Plane&, const dspfx::RowBands& b) {
                 ArgbView v(f, level), from(o, 1);
                 // The radius runs over 0..5, so some rounds take the path that copies lines
                 // instead of averaging them.
                 BoxBlur(from, v, static_cast<std::int32_t>(seed % 6), b);
             }},
            {"posterize luma emboss",
             [&](Frame32& f, Frame32&, Plane& p, Plane& q, const dspfx::RowBands& b) {
                 ArgbView v(f, level);
                 // The three filters are chained: luma is taken from the posterised image and the
                 // relief from that luma, so a wrong line in an early stage also shows in the
                 // later buffers.
                 Posterize(v, 1 + static_cast<std::int32_t>(seed % 40), b);
                 ByteView luma(p, level), relief(q, level);
                 ExtractLuma(v, luma, b);
                 // Emboss writes nothing when its source plane has padding, so it is only called
                 // in the rounds whose planes are contiguous.
                 if (p.pitch == p.width)
                     Emboss(luma, relief, static_cast<std::int32_t>(seed % 8), b);
             }},
            {"y",
             [&](Frame32& f, Frame32&, Plane& p, Plane&, const dspfx::RowBands& b) {
                 AyuvView v(f, level);
                 ByteView plane(p, level);
                 ExtractY(v, plane, b);
             }},
            {"conversions",
             [&](Frame32& f, Frame32& o, Plane&, Plane&, const dspfx::RowBands& b) {
                 ArgbView argb(f, level);
                 AyuvView ayuv(o, level);
                 // The conversion goes from the first buffer to the second and back over the
                 // first, so both directions leave their result in a compared buffer.
                 argb.ConvertToAYUV(ayuv, b);
                 ayuv.ConvertToARGB(argb, b);
             }},
            {"copy alpha rotate",
             [&](Frame32& f, Frame32& o, Plane&, Plane&, const dspfx::RowBands& b) {
                 ArgbView argb(f, level), other(o, level);
                 // The order matters: the copy carries the alpha set here into the first buffer,
                 // and the rotated picture is then drawn over that copy.
                 other.SetAlpha(static_cast<std::uint8_t>(seed), b);
                 argb.CopyFrom(other, b);
                 // Rebuilt from the same seed on every run, so each band count draws the same
                 // picture.
                 Frame32 picture(w, h, 0, seed + 3);
                 ArgbView source(picture, level);
                 DrawRotated(argb, source, 0.4f * static_cast<float>(w), 0.6f * static_cast<float>(h),
                             0.8f * static_cast<float>(w), 0.7f * static_cast<float>(h),
                             0.3f + 0.1f * static_cast<float>(seed % 7), 200, b);
             }},
        };
        for (const Op& op : ops) {
            const std::int32_t padding = 4 * (round % 3);
            Frame32 oneImage(w, h, padding, seed), oneOther(w, h, padding, seed + 1);
            // Every fourth round gives the planes 5 bytes of padding; the others have none and so
            // reach Emboss.
            Plane onePlane(w, h, round % 4 ? 0 : 5, seed + 2), oneSecond(w, h, round % 4 ? 0 : 5, seed + 3);
            // The default RowBands is the one-band reference that the threaded runs are held
            // against.
            op.run(oneImage, oneOther, onePlane, oneSecond, dspfx::RowBands{});
            for (int threads : {2, 3, 8}) {
                // Fresh buffers from the same seeds are needed for each thread count, because the
                // operations overwrite their images and a second run would start from filtered
                // pixels.
                Frame32 image(w, h, padding, seed), other(w, h, padding, seed + 1);
                Plane plane(w, h, round % 4 ? 0 : 5, seed + 2), second(w, h, round % 4 ? 0 : 5, seed + 3);
                op.run(image, other, plane, second, dspfx::RowBands{pool, threads});
                // Whole buffers are compared, padding included, and also those an operation only
                // reads.
                ASSERT_EQ(oneImage.bytes, image.bytes) << op.name << " " << w << "x" << h << " " << threads;
                ASSERT_EQ(oneOther.bytes, other.bytes) << op.name << " " << w << "x" << h << " " << threads;
                ASSERT_EQ(onePlane.bytes, plane.bytes) << op.name << " " << w << "x" << h << " " << threads;
                ASSERT_EQ(oneSecond.bytes, second.bytes) << op.name << " " << w << "x" << h << " " << threads;
            }
        }
    }
    dspfx::destroyWorkerPool(pool);
}

// ---- BoxBlur --------------------------------------------------------------------

// The window quotient by one multiplication is the integer quotient: every
// divisor a window of a frame can have up to 70000 and a sample of larger
// ones, each against numerators next to its multiples, up to 2^32 and
// beyond, and divisors changing from call to call.
TEST(WindowQuotient, EqualsTheIntegerQuotient)
{
    // One object serves all divisors, so anything it keeps for one divisor must be renewed when
    // the next one arrives.
    OrxImageUtility::WindowQuotient quotient;
    std::mt19937_64 rng(5);
    std::vector<std::uint32_t> divisors;
    for (std::uint32_t d = 1; d <= 70000; ++d)
        divisors.push_back(d);
    // Setting the lowest bit rules out a divisor of 0, which would break the reference division
    // below.
    for (int i = 0; i < 2000; ++i)
        divisors.push_back(static_cast<std::uint32_t>(rng()) | 1u);
    // The last product wraps to 0 in 32-bit unsigned arithmetic, so that entry is 0xFFFFFFFD.
    divisors.insert(divisors.end(), {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, 65536u * 65536u - 3u});
    for (std::uint32_t d : divisors) {
        const std::uint64_t top = 0xFFFFFFFFull;
        // The quotient steps at multiples of d, so errors show there first. For d = 7 the largest
        // multiple up to top is 4294967292, giving 613566756, while one less must give 613566755.
        // The ull suffixes keep d + 1 from wrapping to 0 at d = 0xFFFFFFFF.
        const std::uint64_t near[] = {
            0,       1,           d - 1ull,          d,           d + 1ull, top, top - 1, top / d * d, top / d * d - 1,
            top + 1, top * 3 + 7, rng() % (top + 1), rng() >> 20, rng()};
        for (std::uint64_t n : near)
            ASSERT_EQ(quotient(n, d), n / d) << n << " / " << d;
    }
}

// A requested radius of 0 or below is a plain no-op, unlike a positive radius that the frame size
// clamps to 0, which still clears alpha.
TEST(BoxBlur, RadiusZeroLeavesEverythingAlphaIncluded)
{
    for (std::int32_t level : {1, 3}) {
        Frame32 frame(13, 7, 8, 5);
        const std::vector<std::uint8_t> before = frame.bytes;
        ArgbView image(frame, level);
        BoxBlur(image, 0);
        BoxBlur(image, -3);
        EXPECT_EQ(frame.bytes, before) << "level " << level;
    }
}

TEST(BoxBlur, MatchesTheClippedMeanWithTheRadiusClamp)
{
    // In each case the effective radius is the smaller of the requested one and (shorter side - 1)
    // / 2, so that the window of 2r + 1 fits the frame: 10 x 10 at radius 7 gives 4, a window of
    // 9.
    struct Case {
        std::int32_t width, height, radius, effective;
    };
    // 100 x 50 at radius 30 blurs with 24; one pixel wide clamps to 0.
    const Case cases[] = {{100, 50, 30, 24}, {1, 9, 5, 0}, {9, 1, 2, 0}, {17, 11, 3, 3}, {10, 10, 7, 4}, {31, 6, 2, 2}};
    for (const Case& c : cases)
        for (std::int32_t level : {1, 3}) {
            Frame32 frame(c.width, c.height, 8, static_cast<std::uint32_t>(c.width * 31 + c.height));
            // Must be computed before the blur, which overwrites the frame it reads.
            const std::vector<std::uint8_t> expected = referenceBlur(frame, c.effective);
            ArgbView image(frame, level);
            BoxBlur(image, c.radius);
            EXPECT_EQ(frame.bytes, expected) << c.width << "x" << c.height << " r " << c.radius << " level " << level;
        }
}

// The clamp leaves a window of one pixel, whose mean is its own colour, so only the alpha byte may
// change.
TEST(BoxBlur, OnePixelWideKeepsColourAndClearsAlpha)
{
    Frame32 frame(1, 6, 0, 9);
    const std::vector<std::uint8_t> before = frame.bytes;
    ArgbView image(frame, 1);
    BoxBlur(image, 4);
    for (std::int32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(0, std::memcmp(frame.pixel(0, y), before.data() + 4 * y, 3));
        EXPECT_EQ(0, frame.pixel(0, y)[3]);
    }
}

TEST(BoxBlur, UniformGreyStaysGreyAtTheCorner)
{
    for (std::int32_t level : {1, 3}) {
        Frame32 frame(40, 30, 0, 1);
        ArgbView image(frame, level);
        // 0xC8 is 200 in each colour channel. Alpha starts at 255, so the 0 found below has to
        // come from the blur.
        image.FillPixel(0xFFC8C8C8u);
        // The corner window is 7 x 7, and 49 * 200 / 49 is 200. Dividing by the full 13 x 13 count
        // would darken the corner to 57.
        BoxBlur(image, 6);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(200, frame.pixel(0, 0)[c]);
        EXPECT_EQ(0, frame.pixel(0, 0)[3]);
        EXPECT_EQ(200, frame.pixel(39, 29)[1]);
    }
}

// The single-precision form divides (sum + 0.5) by the count: exact below
// 2^23 even where a rounded reciprocal would give one too many (a 165 x 165
// window summing to 6016724 is 220, not 221), and one more than the integer
// quotient above 2^23 where sum + 0.5 rounds up to a multiple of the count.
TEST(BoxBlur, SinglePrecisionFormOnLargeWindows)
{
    struct Case {
        std::int32_t side;
        std::uint8_t fill, oddOne;
        std::uint8_t scalar, vector;
    };
    // For side 199 the count is 39601 and the sum 254 * 39601 - 1 = 10058653. Floats are 1 apart
    // there, so adding 0.5 is a tie that rounds to the even 10058654, exactly 254 counts; the
    // integer quotient stays 253.
    const Case cases[] = {{165, 221, 220, 220, 220}, {199, 254, 253, 253, 254}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> results;
        for (std::int32_t level : {1, 3}) {
            Frame32 frame(c.side, c.side, 0, 1);
            ArgbView image(frame, level);
            // The multiplication repeats the fill byte in all three colour channels: 221 is 0xDD
            // and becomes 0xDDDDDD.
            image.FillPixel(0xFF000000u | c.fill * 0x010101u);
            // Lowers the sum of channel 0 to just below a multiple of the count. The position is
            // free, since the window read below covers the whole frame.
            frame.pixel(3, 5)[0] = c.oddOne;
            // For an odd side this radius equals the clamp, so the window of the centre pixel is
            // the frame itself: 82 on either side of column 82 makes 165.
            BoxBlur(image, c.side / 2);
            results.push_back(frame.pixel(c.side / 2, c.side / 2)[0]);
        }
        EXPECT_EQ(c.scalar, results[0]) << c.side;
        EXPECT_EQ(c.vector, results[1]) << c.side;
    }
}

// Byte equality can hold here although the two forms divide differently: with at most 9 lines the
// radius is clamped to 4, so a channel sums to at most 81 * 255 = 20655, far below 2^23.
TEST(BoxBlur, VectorFormEqualsScalarForm)
{
    forRandomSizes([](std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed) {
        for (std::int32_t radius : {1, 2, 5, 40}) {
            Frame32 a(w, h, padding, seed), b(w, h, padding, seed);
            ArgbView ia(a, 1), ib(b, 3);
            BoxBlur(ia, radius);
            BoxBlur(ib, radius);
            ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h << " r " << radius;
        }
    });
}

// The line forms (column sums, sliding window, means; portable or vector as
// the processor and DSPFX_PORTABLE decide) give the bytes of the 64-bit
// running sums with each level's mean, on padded lines and radii up to the
// clamp.
TEST(BoxBlur, LineFormsGiveTheRunningSumBytes)
{
    // Two bands: the second starts below the first window.
    dspfx::WorkerPool* pool = dspfx::createWorkerPool();
    const dspfx::RowBands bands{pool, 2};
    // The radius passed must be at least 1: the expected bytes clear alpha without exception,
    // whereas a blur with radius 0 would keep it.
    auto check = [&](std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed, std::int32_t radius,
                     bool white = false) {
        for (std::int32_t level : {1, 3}) {
            Frame32 frame(w, h, padding, seed + static_cast<std::uint32_t>(radius));
            if (white)
                std::fill(frame.bytes.begin(), frame.bytes.end(), std::uint8_t{255});
            std::vector<std::uint8_t> expected = frame.bytes;
            // The reference needs the clamped radius, while BoxBlur below gets the raw one and has
            // to arrive at the same clamp.
            const std::int32_t r = ClampedBoxRadius(radius, w, h);
            // The sums are taken from the frame before it is blurred in place, and the results go
            // to a separate copy so that later windows still read source pixels.
            RunningBoxSums<3>(frame.bytes.data(), w, h, frame.pitch, 4, r,
                              [&](std::int32_t x, std::int32_t y, const std::uint64_t* sums, std::uint32_t count) {
                                  std::uint8_t* p = expected.data() + y * frame.pitch + 4 * x;
                                  for (int c = 0; c < 3; ++c) {
                                      // Written out in single precision on purpose: sums above
                                      // 2^23 round here as in the vector form, and a double would
                                      // give other bytes. The limit of 255 keeps a quotient that
                                      // was rounded upwards within a byte.
                                      const float q = (static_cast<float>(sums[c]) + 0.5f) / static_cast<float>(count);
                                      p[c] = static_cast<std::uint8_t>(
                                          level >= 3 ? (q >= 255.0f ? 255 : static_cast<std::int32_t>(q))
                                                     : sums[c] / count);
                                  }
                                  p[3] = 0;
                              });
            ArgbView image(frame, level);
            BoxBlur(image, radius, bands);
            ASSERT_EQ(frame.bytes, expected) << w << "x" << h << " r " << radius << " level " << level;
        }
    };
    forRandomSizes([&](std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed) {
        for (std::int32_t radius : {1, 3, 8, 40})
            check(w, h, padding, seed, radius);
    });
    // Large windows: the first column sums of a band add more than 257
    // lines, also of bytes 255.
    check(37, 600, 12, 1, 280);
    // Radius 149 is exactly the clamp for 300 lines, so a full window is 299 lines high.
    check(301, 300, 4, 2, 149);
    // In an all-white frame a column of 299 lines adds up to 76245. Sixteen bits hold at most
    // 65535, which is 257 lines of 255.
    check(301, 300, 4, 2, 149, true);
    check(1001, 40, 8, 3, 19);
    dspfx::destroyWorkerPool(pool);
}

// Lines made piece by piece, in any order, with pieces reaching past the
// image, give the whole blur; radius 0 copies the lines asked for.
TEST(BoxBlur, LinesPieceByPieceGiveTheWholeBlur)
{
    for (std::int32_t radius : {0, 2, 9})
        for (std::int32_t level : {1, 3}) {
            // Both targets start from the same seed, so their padding agrees, and a line that no
            // piece wrote would keep its random bytes and differ.
            Frame32 source(29, 23, 12, 77), whole(29, 23, 12, 5), pieces(29, 23, 12, 5);
            ArgbView from(source, 1), all(whole, level), parts(pieces, level);
            BoxBlur(from, all, radius);
            // The pairs are first line and end line, the end excluded. Cut to the 23 lines they
            // are 17..22, 0..2, 9..16 and 3..8, so each line is made once. Any order works because
            // the source is a separate image.
            for (const auto& piece : {std::pair{17, 40}, std::pair{-5, 3}, std::pair{9, 17}, std::pair{3, 9}})
                BoxBlurLines(from, parts, radius, piece.first, piece.second);
            EXPECT_EQ(pieces.bytes, whole.bytes) << "r " << radius << " level " << level;
            const std::vector<std::uint8_t> before = pieces.bytes;
            // A range that starts at the height and an empty range must both write nothing.
            BoxBlurLines(from, parts, radius, 23, 30);
            BoxBlurLines(from, parts, radius, 8, 8);
            EXPECT_EQ(pieces.bytes, before);
        }
}

// ---- Posterize ------------------------------------------------------------------

TEST(Posterize, StepFifteen)
{
    for (std::int32_t level : {1, 3}) {
        Frame32 frame(256, 1, 0, 1);
        for (int c = 0; c < 256; ++c) {
            std::uint8_t* p = frame.pixel(c, 0);
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(c);
            // Alpha falls while the colours rise, so an alpha byte that was rounded or overwritten
            // with a colour does not go unnoticed.
            p[3] = static_cast<std::uint8_t>(255 - c);
        }
        ArgbView image(frame, level);
        Posterize(image, 15);
        for (int c = 0; c < 256; ++c) {
            const std::uint8_t* p = frame.pixel(c, 0);
            // Each value drops to the multiple of 15 at or below it: 14 gives 0, 29 gives 15 and
            // 100 gives 90.
            const int expected = c < 15 ? 0 : (c < 30 ? 15 : (c / 15) * 15);
            ASSERT_EQ(expected, p[0]) << c;
            ASSERT_EQ(expected, p[2]) << c;
            ASSERT_EQ(255 - c, p[3]) << "alpha is kept";
        }
        // 255 is 17 * 15, so white stays white at this step.
        EXPECT_EQ(255, frame.pixel(255, 0)[1]);
    }
}

// The rule divides by the step, so 0 has to be caught beforehand and treated as nothing to do.
TEST(Posterize, StepZeroLeavesTheImage)
{
    for (std::int32_t level : {1, 3}) {
        Frame32 frame(9, 3, 4, 2);
        const std::vector<std::uint8_t> before = frame.bytes;
        ArgbView image(frame, level);
        Posterize(image, 0);
        EXPECT_EQ(before, frame.bytes);
    }
}

TEST(Posterize, VectorFormEqualsScalarFormForEveryStep)
{
    // All byte values against steps of both signs, and the extremes.
    std::vector<std::int32_t> steps;
    // Step 0 is left out because it has its own test above. For negative steps only the agreement
    // of the two forms is checked, not a particular result.
    for (std::int32_t s = -300; s <= 300; ++s)
        if (s != 0)
            steps.push_back(s);
    steps.push_back(2147483647);
    // Written as a difference because 2147483648 does not fit an int, so the smallest value cannot
    // be written as one negated int literal.
    steps.push_back(-2147483647 - 1);
    for (std::int32_t step : steps) {
        Frame32 a(67, 4, 4, 3), b(67, 4, 4, 3);
        // The 268 pixels are enough for all 256 byte values. Pixel i carries i in channel i % 3,
        // and the other bytes are random but equal in both frames.
        for (std::int32_t i = 0; i < 67 * 4; ++i)
            a.pixel(i % 67, i / 67)[i % 3] = b.pixel(i % 67, i / 67)[i % 3] = static_cast<std::uint8_t>(i);
        ArgbView ia(a, 1), ib(b, 3);
        Posterize(ia, step);
        Posterize(ib, step);
        ASSERT_EQ(a.bytes, b.bytes) << "step " << step;
    }
    forRandomSizes([](std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed) {
        Frame32 a(w, h, padding, seed), b(w, h, padding, seed);
        ArgbView ia(a, 1), ib(b, 3);
        Posterize(ia, 10 + static_cast<std::int32_t>(seed % 26));
        Posterize(ib, 10 + static_cast<std::int32_t>(seed % 26));
        ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h;
    });
}

// ---- ExtractLuma / ExtractY -------------------------------------------------------

TEST(ExtractLuma, WhiteAndBlack)
{
    for (std::int32_t level : {1, 3}) {
        Frame32 frame(9, 2, 0, 1);
        ArgbView image(frame, level);
        image.FillPixel(0xFFFFFFFFu);
        // Only the three colour bytes of the second line are cleared; its alpha stays 255 and must
        // not influence the luma.
        for (std::int32_t x = 0; x < 9; ++x)
            std::memset(frame.pixel(x, 1), 0, 3);
        Plane plane(9, 2, 0, 2);
        ByteView out(plane, 1);
        ExtractLuma(image, out);
        // White gives (3518 * 255 + 67584) >> 12 = 964674 >> 12 = 235, and black 67584 >> 12 = 16.
        // The constant is 16.5 * 4096: the offset 16 plus a half for rounding.
        EXPECT_EQ(235, plane.at(0, 0));
        EXPECT_EQ(235, plane.at(8, 0));
        EXPECT_EQ(16, plane.at(0, 1));
        EXPECT_EQ(16, plane.at(8, 1));
    }
}

// With one line too few in the plane the call must write nothing at all, not even the lines both
// images have.
TEST(ExtractLuma, SizesMustMatch)
{
    Frame32 frame(8, 4, 0, 1);
    ArgbView image(frame, 1);
    Plane plane(8, 3, 0, 2);
    const std::vector<std::uint8_t> before = plane.bytes;
    ByteView out(plane, 1);
    ExtractLuma(image, out);
    EXPECT_EQ(before, plane.bytes);
}

TEST(ExtractLumaAndY, VectorFormsEqualScalarForms)
{
    forRandomSizes([](std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed) {
        Frame32 frame(w, h, padding, seed);
        // Each pair shares a seed so that the 3 padding bytes per line agree. The Y planes use
        // another seed than the luma planes.
        Plane a(w, h, 3, seed + 100), b(w, h, 3, seed + 100), ya(w, h, 3, seed + 200), yb(w, h, 3, seed + 200);
        ByteView pa(a, 1), pb(b, 1), qa(ya, 1), qb(yb, 1);
        ExtractLuma(ArgbView(frame, 1), pa);
        ExtractLuma(ArgbView(frame, 3), pb);
        ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h;
        // The same random bytes are now read as AYUV pixels; any byte pattern is a valid input for
        // either view.
        ExtractY(AyuvView(frame, 1), qa);
        ExtractY(AyuvView(frame, 3), qb);
        ASSERT_EQ(ya.bytes, yb.bytes) << w << "x" << h;
        // Spot checks against the formulas.
        const std::uint8_t* p = frame.pixel(w - 1, h - 1);
        // The last pixel of the last line is checked because it falls into the remainder of a
        // block loop for most widths.
        EXPECT_EQ((1053 * p[2] + 2064 * p[1] + 401 * p[0] + 67584) >> 12, a.at(w - 1, h - 1));
        // Y is stored in byte 2 of an AYUV pixel and is copied without scaling.
        EXPECT_EQ(p[2], ya.at(w - 1, h - 1));
    });
}

// ---- Emboss -----------------------------------------------------------------------

TEST(Emboss, UniformAndTwoLinePlanesAreFlat)
{
    const std::int32_t sizes[][2] = {{12, 7}, {12, 2}, {1, 5}, {2, 2}, {5, 1}};
    for (const auto& size : sizes)
        for (std::int32_t level : {1, 3})
            for (std::int32_t direction = 0; direction < 8; ++direction) {
                Plane source(size[0], size[1], 0, 1);
                // Planes of two lines keep random contents: they consist of border lines only, so
                // the result must be 128 whatever they hold. The other sizes need equal bytes to
                // make every difference 0.
                if (size[1] != 2)
                    std::fill(source.bytes.begin(), source.bytes.end(), 77);
                Plane out(size[0], size[1], 0, 2);
                ByteView dst(out, 1);
                Emboss(ByteView(source, level), dst, direction);
                for (std::uint8_t v : out.bytes)
                    ASSERT_EQ(128, v) << size[0] << "x" << size[1] << " direction " << direction;
            }
}

TEST(Emboss, DirectionSixTakesDownLeftMinusUpRight)
{
    // 4 x 3: interior pixels (1, 1) and (2, 1).
    Plane source(4, 3, 0, 1);
    // Pixel (1, 1) has 200 below left and 250 above right, giving 78; pixel (2, 1) has 60 and 10,
    // giving 178. The outer columns have no full neighbourhood and get 128.
    const std::uint8_t values[] = {0, 0, 250, 10, /**/ 0, 0, 0, 0, /**/ 200, 60, 0, 0};
    std::memcpy(source.bytes.data(), values, 12);
    for (std::int32_t level : {1, 3}) {
        // The target may have padding; only the source has to be contiguous.
        Plane out(4, 3, 2, 5);
        ByteView dst(out, 1);
        Emboss(ByteView(source, level), dst, 6);
        EXPECT_EQ(200 - 250 + 128, out.at(1, 1));
        EXPECT_EQ(60 - 10 + 128, out.at(2, 1));
        EXPECT_EQ(128, out.at(0, 1));
        EXPECT_EQ(128, out.at(3, 1));
        // Clamping: direction 2 is the opposite difference.
        Emboss(ByteView(source, level), dst, 2);
        EXPECT_EQ(250 - 200 + 128, out.at(1, 1));
        // Clearing the lower left neighbour raises the difference to 250, and 250 + 128 = 378 has
        // to saturate at 255 instead of wrapping to 122.
        source.at(0, 2) = 0;
        Emboss(ByteView(source, level), dst, 2);
        EXPECT_EQ(255, out.at(1, 1));
        // Restores the value for the next level, which reads the same source plane.
        source.at(0, 2) = 200;
    }
}

TEST(Emboss, PreconditionsWriteNothing)
{
    Plane source(6, 4, 2, 1); // not contiguous
    Plane out(6, 4, 0, 2);
    const std::vector<std::uint8_t> before = out.bytes;
    ByteView dst(out, 1);
    Emboss(ByteView(source, 1), dst, 3);
    EXPECT_EQ(before, out.bytes);
    // A contiguous source leaves the direction as the only reason to refuse: valid directions are
    // 0 to 7.
    Plane contiguous(6, 4, 0, 1);
    Emboss(ByteView(contiguous, 1), dst, 8);
    Emboss(ByteView(contiguous, 1), dst, -1);
    EXPECT_EQ(before, out.bytes);
}

TEST(Emboss, VectorFormEqualsScalarForm)
{
    forRandomSizes([](std::int32_t w, std::int32_t h, std::int32_t padding, std::uint32_t seed) {
        // The source must have no padding. Otherwise Emboss would write nothing and the two
        // untouched planes would compare equal without testing anything.
        Plane source(w, h, 0, seed);
        for (std::int32_t direction = 0; direction < 8; ++direction) {
            Plane a(w, h, padding, seed + 1), b(w, h, padding, seed + 1);
            ByteView pa(a, 1), pb(b, 1);
            Emboss(ByteView(source, 1), pa, direction);
            Emboss(ByteView(source, 3), pb, direction);
            ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h << " direction " << direction;
        }
    });
}

// ---- RgbToYuv ----------------------------------------------------------------------

TEST(RgbToYuv, StudioRange)
{
    struct Case {
        std::int32_t r, g, b, y, u, v;
    };
    // Colours without a hue have both chroma values at the midpoint 128, while pure red takes v to
    // 240, the top of the studio chroma range. Its y is (1053 * 255 + 67584) >> 12 = 82, in line
    // with the luma formula above.
    const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {255, 0, 0, 82, 90, 240}};
    for (const Case& c : cases) {
        const YuvColour yuv = RgbToYuv(c.r, c.g, c.b);
        EXPECT_EQ(c.y, yuv.y);
        EXPECT_EQ(c.u, yuv.u);
        EXPECT_EQ(c.v, yuv.v);
    }
}
