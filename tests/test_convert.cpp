// Colour conversion: the listed pixel values, alpha, size mismatches, field
// views, and every vector form against the scalar form, in one band and in
// row bands.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageutil/image.h"
#include "pool/row_bands.h"
#include "tests/support/support.h"

using namespace OrxImageUtility;

namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Level 1 is the form the other levels are compared with. The two sweeps further down write out
// the same three values themselves, so a level added here does not reach them.
const int kLevels[] = {1, 3, 4};

// Wraps the by-value copy of the pixel and a local result as 1 x 1 images with a 4-byte pitch. The
// level is set on the source, which is the object that converts. The result starts zeroed, so a
// conversion that writes nothing returns four zeros.
Pixel toAYUV(Pixel argb, int level)
{
    CImageARGB source(argb.data(), 1, 1, 4);
    Pixel out{};
    CImageAYUV destination(out.data(), 1, 1, 4);
    source.SetLevel(level);
    source.ConvertToAYUV(destination);
    return out;
}

// The same round for the other direction, so the AYUV image is now the source that carries the
// level.
Pixel toARGB(Pixel ayuv, int level)
{
    CImageAYUV source(ayuv.data(), 1, 1, 4);
    Pixel out{};
    CImageARGB destination(out.data(), 1, 1, 4);
    source.SetLevel(level);
    source.ConvertToARGB(destination);
    return out;
}

} // namespace

TEST(Convert, ListedValuesAtEveryLevel)
{
    struct Case {
        Pixel in;  // ARGB bytes B, G, R, A
        Pixel out; // AYUV bytes V, U, Y, A
    };
    // Luma runs from 16 for black to 235 for white, and both greys sit at 128 for V and U. The
    // alpha differs from case to case and has to come through unchanged.
    const Case toYuv[] = {
        {{255, 255, 255, 7}, {128, 128, 235, 7}}, // white
        {{0, 0, 0, 200}, {128, 128, 16, 200}},    // black
        {{0, 0, 255, 255}, {240, 90, 82, 255}},   // pure red
    };
    // The first two rows undo white and black. The last two are out-of-range inputs that push R
    // and B past the ends of a byte, where wrapping instead of clamping would give other values.
    const Case toRgb[] = {
        {{128, 128, 235, 9}, {255, 255, 255, 9}},
        {{128, 128, 16, 0}, {0, 0, 0, 0}},
        {{255, 255, 255, 77}, {255, 125, 255, 77}}, // R and B clamped
        {{0, 0, 0, 128}, {0, 136, 0, 128}},         // R and B clamped at 0
    };
    for (int level : kLevels) {
        for (const Case& c : toYuv)
            EXPECT_EQ(toAYUV(c.in, level), c.out) << "level " << level;
        for (const Case& c : toRgb)
            EXPECT_EQ(toARGB(c.in, level), c.out) << "level " << level;
    }
}

TEST(Convert, TwoPixelsAndOddTailMatchSinglePixels)
{
    // The vector forms do pairs and the odd last pixel alone: a 3-pixel line
    // must give each pixel's single-pixel result.
    const Pixel argb[3] = {{0, 0, 255, 1}, {255, 255, 255, 2}, {10, 200, 30, 3}};
    for (int level : kLevels) {
        std::uint8_t in[12];
        std::uint8_t out[12];
        // A Pixel is four contiguous bytes, so the three of them copy straight into one 12-byte
        // line.
        std::memcpy(in, argb, 12);
        CImageARGB source(in, 3, 1, 12);
        CImageAYUV destination(out, 3, 1, 12);
        source.SetLevel(level);
        source.ConvertToAYUV(destination);
        for (int i = 0; i < 3; ++i) {
            Pixel p;
            std::memcpy(p.data(), out + 4 * i, 4);
            // The expected value comes from level 1 whatever level is under test, so a level
            // cannot pass merely by agreeing with its own single-pixel result. The alphas 1, 2 and
            // 3 also expose pixels that change places.
            EXPECT_EQ(p, toAYUV(argb[i], 1)) << "level " << level << " pixel " << i;
        }
    }
}

TEST(Convert, DifferentSizesOrNoDataWriteNothing)
{
    std::vector<std::uint8_t> in = dspfx::test::randomFrame(4, 3, 1);
    // Filled once and shared by every call below, so a stray write at one level stays visible in
    // the checks that follow.
    std::vector<std::uint8_t> out(4 * 4 * 3, 0x5A);
    for (int level : kLevels) {
        CImageARGB argb(in.data(), 4, 3, 16);
        // Only the width differs here, 3 against 4; the pitch is the same 16 bytes. The lower
        // image further down differs only in height.
        CImageAYUV narrower(out.data(), 3, 3, 16);
        argb.SetLevel(level);
        argb.ConvertToAYUV(narrower);
        CImageAYUV ayuv(in.data(), 4, 3, 16);
        CImageARGB lower(out.data(), 4, 2, 16);
        ayuv.SetLevel(level);
        ayuv.ConvertToARGB(lower);
        CImageARGB empty;
        ayuv.ConvertToARGB(empty);
        // A source with no pixels, converted at the level it is constructed with.
        CImageAYUV emptySource;
        emptySource.ConvertToARGB(lower);
        for (std::uint8_t b : out)
            ASSERT_EQ(b, 0x5A);
    }
}

TEST(Convert, FieldViewsKeepTheOtherLines)
{
    // Converting into the second field of a 5 x 6 frame: only odd lines change.
    const int w = 5, h = 3;
    std::vector<std::uint8_t> in = dspfx::test::randomFrame(w, h, 2);
    std::vector<std::uint8_t> frame(4 * w * 2 * h, 0x33);
    CImageARGB argb(in.data(), w, h, 4 * w);
    CImageAYUV field(frame.data() + 4 * w, w, h, 8 * w);
    // No level is set, so this runs at the one a new image has, while the expected pixels are
    // taken at level 1.
    argb.ConvertToAYUV(field);
    for (int line = 0; line < 2 * h; ++line) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = frame.data() + 4 * (line * w + x);
            if (line % 2 == 0) {
                EXPECT_EQ(p[0], 0x33);
                EXPECT_EQ(p[3], 0x33);
            } else {
                Pixel src;
                std::memcpy(src.data(), in.data() + 4 * ((line / 2) * w + x), 4);
                Pixel got;
                std::memcpy(got.data(), p, 4);
                EXPECT_EQ(got, toAYUV(src, 1));
            }
        }
    }
}

TEST(Convert, VectorFormsMatchScalarForEveryColour)
{
    // All 2^24 colour triples in both directions, in strips of 4096 x 64.
    const int w = 4096, h = 64;
    std::vector<std::uint8_t> in(4 * w * h);
    std::vector<std::uint8_t> reference(in.size()), vector(in.size());
    // One strip holds 4096 * 64 = 262144 colours, so 64 strips cover all 2^24.
    for (std::uint32_t strip = 0; strip < (1u << 24) / (w * h); ++strip) {
        for (std::uint32_t i = 0; i < std::uint32_t(w * h); ++i) {
            const std::uint32_t c = strip * w * h + i;
            in[4 * i + 0] = std::uint8_t(c);
            in[4 * i + 1] = std::uint8_t(c >> 8);
            in[4 * i + 2] = std::uint8_t(c >> 16);
            // Since 7 is odd, the alpha takes all 256 values in every run of 256 pixels, wrapping
            // as it goes: pixel 37 gets 259 - 256 = 3.
            in[4 * i + 3] = std::uint8_t(i * 7);
        }
        for (int direction = 0; direction < 2; ++direction) {
            // Level 1 has to come first, because it fills the reference that the other two are
            // compared with in the same pass.
            for (int level : {1, 3, 4}) {
                std::vector<std::uint8_t>& out = level == 1 ? reference : vector;
                if (direction == 0) {
                    CImageARGB source(in.data(), w, h, 4 * w);
                    CImageAYUV destination(out.data(), w, h, 4 * w);
                    source.SetLevel(level);
                    source.ConvertToAYUV(destination);
                } else {
                    CImageAYUV source(in.data(), w, h, 4 * w);
                    CImageARGB destination(out.data(), w, h, 4 * w);
                    source.SetLevel(level);
                    source.ConvertToARGB(destination);
                }
                if (level != 1) {
                    ASSERT_EQ(vector, reference)
                        << "direction " << direction << " level " << level << " strip " << strip;
                }
            }
        }
    }
}

TEST(Convert, VectorFormsMatchScalarOnPaddedImages)
{
    // Each form also runs in row bands over 3 and 8 threads (bands of one
    // line and empty bands on the short images).
    dspfx::WorkerPool* pool = dspfx::createWorkerPool();
    ASSERT_NE(pool, nullptr);
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {720, 1023, 1921});
    std::uint32_t seed = 10;
    for (int w : widths) {
        // Widths up to 67 take every height from 1 to 9; the three wide ones take only 1, 5 and 9.
        for (int h = 1; h <= 9; h += (w > 67 ? 4 : 1)) {
            // The gap is 0, 1 or 2 pixels. For w = 5 and h = 3 it is 8 % 3 = 2, giving a pitch of
            // 28 bytes.
            const int pad = (w + h) % 3; // pixels of gap after each line
            const int pitch = 4 * (w + pad);
            std::vector<std::uint8_t> in = dspfx::test::randomBytes(std::size_t(pitch) * h, ++seed);
            for (int direction = 0; direction < 2; ++direction) {
                std::vector<std::uint8_t> reference(std::size_t(pitch) * h, 0xC7);
                for (int level : {1, 3, 4}) {
                    for (int threads : {1, 3, 8}) {
                        const dspfx::RowBands bands{threads > 1 ? pool : nullptr, threads};
                        // Refilled for every run, so a pixel that a band leaves out shows as 0xC7
                        // instead of keeping an earlier result.
                        std::vector<std::uint8_t> out(std::size_t(pitch) * h, 0xC7);
                        if (direction == 0) {
                            CImageARGB source(in.data(), w, h, pitch);
                            CImageAYUV destination(out.data(), w, h, pitch);
                            source.SetLevel(level);
                            source.ConvertToAYUV(destination, bands);
                        } else {
                            CImageAYUV source(in.data(), w, h, pitch);
                            CImageARGB destination(out.data(), w, h, pitch);
                            source.SetLevel(level);
                            source.ConvertToARGB(destination, bands);
                        }
                        // The first run of the two loops, level 1 on one thread, becomes the
                        // reference. Later runs are compared over the whole buffer, gaps included,
                        // so checking the gaps of the reference alone covers them too.
                        if (level == 1 && threads == 1) {
                            reference = out;
                        } else {
                            ASSERT_EQ(out, reference) << "w " << w << " h " << h << " direction " << direction
                                                      << " level " << level << " threads " << threads;
                        }
                    }
                }
                // The gap after each line keeps its bytes.
                for (int y = 0; y < h; ++y)
                    for (int b = 4 * w; b < pitch; ++b)
                        ASSERT_EQ(reference[std::size_t(y) * pitch + b], 0xC7);
            }
        }
    }
    // The bands hold only a pointer to the pool, so it has to outlive the last conversion.
    dspfx::destroyWorkerPool(pool);
}
