// Resampling: the step tables, the bilinear rule on hand-computed pixels,
// the preconditions, and the two-pixel form against the scalar form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "imageutil/resize.h"
#include "pool/worker_pool.h"
#include "tests/support/support.h"

using namespace OrxImageUtility;

namespace {

struct Entry {
    std::uint32_t left;
    std::uint32_t nearest;
    std::uint32_t fraction;
};

Entry entry(const StepTable& table, int i)
{
    const std::uint32_t e = table.Entries()[i];
    return {StepTable::LeftStep(e), StepTable::NearestStep(e), StepTable::Fraction(e)};
}

bool operator==(const Entry& a, const Entry& b)
{
    return a.left == b.left && a.nearest == b.nearest && a.fraction == b.fraction;
}

std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << "{" << e.left << ", " << e.nearest << ", " << e.fraction << "}";
}

// A W x H image of one byte value per pixel byte, given line by line.
std::vector<std::uint8_t> greyImage(const std::vector<std::vector<int>>& lines)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& line : lines)
        for (int v : line)
            for (int k = 0; k < 4; ++k)
                bytes.push_back(std::uint8_t(v));
    return bytes;
}

} // namespace

TEST(StepTable, SameSizeRowsOf576)
{
    // The row table of 720 x 576 -> 1024 x 576.
    StepTable rows;
    rows.Build(576, 576);
    EXPECT_EQ(entry(rows, 0), (Entry{0, 0, 0}));
    for (int i = 1; i < 575; ++i)
        ASSERT_EQ(entry(rows, i), (Entry{1, 1, 0})) << i;
    // 575 falls on the last source row: taken as row 574 with fraction 127.
    EXPECT_EQ(entry(rows, 575), (Entry{0, 1, 127}));
    EXPECT_EQ(entry(rows, 576), (Entry{1, 0, 127})); // closing entry
}

TEST(StepTable, HandComputedEntriesAndCaps)
{
    struct Case {
        int s, d;
        std::vector<Entry> entries; // d + 1 entries
    };
    const Case cases[] = {
        // pos = 0, 341, 682: fractions (pos >> 1) & 127 = 0, 42, 85.
        {4, 3, {{0, 0, 0}, {1, 1, 42}, {1, 2, 85}, {1, 0, 127}}},
        // pos = 0, 64, 128, 192, 256 (last pixel), 320, ...
        {2,
         8,
         {{0, 0, 0},
          {0, 0, 32},
          {0, 1, 64},
          {0, 0, 96},
          {0, 0, 127},
          {0, 0, 127},
          {0, 0, 127},
          {0, 0, 127},
          {1, 0, 127}}},
        // Increments above 255 are capped.
        {1000, 2, {{0, 0, 0}, {255, 255, 0}, {255, 255, 127}}},
    };
    for (const Case& c : cases) {
        StepTable table;
        table.Build(c.s, c.d);
        for (int i = 0; i <= c.d; ++i)
            EXPECT_EQ(entry(table, i), c.entries[i]) << c.s << " -> " << c.d << " entry " << i;
    }
}

TEST(StepTable, PositionsNeedSixtyFourBits)
{
    // i x s x 256 passes 2^32 from i = 1024 on; an exact same-size table
    // keeps fraction 0 and increment 1 throughout.
    StepTable table;
    table.Build(16384, 16384);
    for (int i = 1; i < 16383; ++i)
        ASSERT_EQ(entry(table, i), (Entry{1, 1, 0})) << i;
    // 3 x 5000 x 256 / 7000 = 548.57...: position 548, p = 2, f = 18.
    table.Build(5000, 7000);
    std::uint32_t left = 0;
    for (int i = 0; i <= 3; ++i)
        left += entry(table, i).left;
    EXPECT_EQ(left, 2u);
    EXPECT_EQ(entry(table, 3).fraction, 18u);
    // pos of i = 6999 is 1279817 (4999.28 pixels): the last pixel.
    EXPECT_EQ(entry(table, 6999).fraction, 127u);
}

TEST(StepTable, AlignedAndRebuiltOnlyWhenNeeded)
{
    StepTable table;
    table.Build(10, 100);
    const std::uint32_t* first = table.Entries();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 32, 0u);
    table.Build(10, 50); // fits: same memory, new contents
    EXPECT_EQ(table.Entries(), first);
    EXPECT_EQ(table.DestinationSize(), 50);
    EXPECT_EQ(entry(table, 45), (Entry{0, 0, 127})); // 45 x 10 x 256 / 50 = 2304: the last pixel
    EXPECT_EQ(entry(table, 50), (Entry{1, 0, 127}));
    table.Build(10, 1); // below 2: nothing changes
    EXPECT_EQ(table.DestinationSize(), 50);
}

TEST(Resize, HandComputedDownscale)
{
    // 4 x 2 -> 3 x 2: columns {0, f 0}, {1, f 42}, {2, f 85}; rows {0, f 0}
    // then row 0 again with fy 127.
    std::vector<std::uint8_t> in = greyImage({{0, 100, 200, 50}, {255, 0, 0, 0}});
    for (int level : {1, 3}) {
        std::vector<std::uint8_t> out(3 * 2 * 4, 0x11);
        CImageARGB source(in.data(), 4, 2, 16);
        CImageARGB destination(out.data(), 3, 2, 12);
        source.SetLevel(level);
        Resize(source, destination, 0);
        // 100 + (100 x 42 >> 7) = 132; 200 + (-150 x 85 >> 7) = 200 - 100;
        // row 1: 0 + (255 x 127 >> 7) = 253; 132 + (-132 x 127 >> 7) = 1;
        // 100 + (-100 x 127 >> 7) = 0 (the shifts round toward minus infinity).
        EXPECT_EQ(out, greyImage({{0, 132, 100}, {253, 1, 0}})) << "level " << level;
    }
}

TEST(Resize, SameSizeChangesOnlyTheLastColumnAndRow)
{
    const int w = 7, h = 5;
    std::vector<std::uint8_t> in = dspfx::test::randomFrame(w, h, 3);
    // Last column 200 beside 100 in line 0, and 100 beside 200 in line 1.
    for (int k = 0; k < 4; ++k) {
        in[4 * (w - 2) + k] = 100;
        in[4 * (w - 1) + k] = 200;
        in[4 * (w + w - 2) + k] = 200;
        in[4 * (w + w - 1) + k] = 100;
    }
    for (int level : {1, 3}) {
        std::vector<std::uint8_t> out(in.size());
        CImageAYUV source(in.data(), w, h, 4 * w);
        CImageAYUV destination(out.data(), w, h, 4 * w);
        source.SetLevel(level);
        Resize(source, destination);
        for (int y = 0; y < h - 1; ++y)
            ASSERT_EQ(0, std::memcmp(out.data() + 4 * w * y, in.data() + 4 * w * y, 4 * (w - 1))) << y;
        EXPECT_EQ(out[4 * (w - 1)], 199);     // 100 + ((100 x 127) >> 7)
        EXPECT_EQ(out[4 * (2 * w - 1)], 100); // 200 + ((-100 x 127) >> 7) = 200 - 100
        // The last line lies 127/128 of the way from the one above it.
        for (int x = 0; x < w - 1; ++x) {
            const int above = in[4 * (w * (h - 2) + x)];
            const int last = in[4 * (w * (h - 1) + x)];
            EXPECT_EQ(out[4 * (w * (h - 1) + x)], above + (((last - above) * 127) >> 7)) << x;
        }
    }
}

TEST(Resize, PreconditionsWriteNothing)
{
    std::vector<std::uint8_t> in = dspfx::test::randomFrame(8, 8, 4);
    struct Case {
        int sw, sh, dw, dh, method;
    };
    const Case cases[] = {{1, 8, 8, 8, 0}, {8, 1, 8, 8, 0}, {8, 8, 1, 8, 0}, {8, 8, 8, 1, 0}, {8, 8, 5, 5, 1}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(8 * 8 * 4, 0x77);
        CImageARGB source(in.data(), c.sw, c.sh, 32);
        CImageARGB destination(out.data(), c.dw, c.dh, 32);
        Resize(source, destination, c.method);
        for (std::uint8_t b : out)
            ASSERT_EQ(b, 0x77) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
    // No pixel data on either side: nothing happens, nothing crashes.
    std::vector<std::uint8_t> out(8 * 8 * 4, 0x77);
    CImageAYUV empty;
    CImageAYUV destination(out.data(), 8, 8, 32);
    Resize(empty, destination);
    CImageAYUV source(in.data(), 8, 8, 32);
    Resize(source, empty);
    for (std::uint8_t b : out)
        ASSERT_EQ(b, 0x77);
}

TEST(Resize, UniformStaysUniform)
{
    const int sizes[][4] = {{2, 2, 67, 9}, {720, 576, 1024, 576}, {1024, 576, 720, 576}, {33, 7, 2, 2}};
    for (const auto& s : sizes) {
        CImageARGB source(s[0], s[1]);
        source.FillPixel(0x80C0FF01u);
        CImageARGB destination(s[2], s[3]);
        destination.FillPixel(0);
        for (int level : {1, 3}) {
            source.SetLevel(level);
            Resize(source, destination);
            for (int y = 0; y < s[3]; ++y)
                for (int x = 0; x < s[2]; ++x) {
                    std::uint32_t p;
                    std::memcpy(&p, destination.GetPixelPtr(x, y), 4);
                    ASSERT_EQ(p, 0x80C0FF01u) << x << "," << y;
                }
        }
    }
}

TEST(Resize, TwoPixelFormMatchesScalar)
{
    std::uint32_t seed = 100;
    std::vector<int> sizes;
    for (int w = 2; w <= 67; ++w)
        sizes.push_back(w);
    for (int dw : sizes) {
        for (int dh = 2; dh <= 9; ++dh) {
            // Sources smaller, equal and larger; padded strides on both sides.
            const int sw = 2 + (dw * 7 + dh) % 90;
            const int sh = 2 + (dw + dh * 3) % 12;
            const int sourcePitch = 4 * (sw + dh % 3);
            const int destinationPitch = 4 * (dw + dw % 2);
            std::vector<std::uint8_t> in = dspfx::test::randomBytes(std::size_t(sourcePitch) * sh, ++seed);
            std::vector<std::uint8_t> reference;
            for (int level : {1, 3}) {
                std::vector<std::uint8_t> out(std::size_t(destinationPitch) * dh, 0xE1);
                CImageARGB source(in.data(), sw, sh, sourcePitch);
                CImageARGB destination(out.data(), dw, dh, destinationPitch);
                source.SetLevel(level);
                Resize(source, destination);
                if (level == 1) {
                    reference = out;
                    for (int y = 0; y < dh; ++y)
                        for (int b = 4 * dw; b < destinationPitch; ++b)
                            ASSERT_EQ(out[std::size_t(y) * destinationPitch + b], 0xE1);
                } else {
                    ASSERT_EQ(out, reference) << sw << "x" << sh << " -> " << dw << "x" << dh;
                }
            }
        }
    }
    // A few large frames, both ways.
    const int large[][4] = {{720, 576, 1024, 576}, {1024, 576, 720, 576}, {1920, 1080, 301, 9}, {3, 2, 1999, 7}};
    for (const auto& s : large) {
        std::vector<std::uint8_t> in = dspfx::test::randomFrame(s[0], s[1], ++seed);
        std::vector<std::uint8_t> scalar(std::size_t(s[2]) * s[3] * 4), vector(scalar.size());
        CImageARGB source(in.data(), s[0], s[1], 4 * s[0]);
        CImageARGB a(scalar.data(), s[2], s[3], 4 * s[2]);
        CImageARGB b(vector.data(), s[2], s[3], 4 * s[2]);
        Resize(source, a);
        source.SetLevel(4);
        Resize(source, b);
        ASSERT_EQ(vector, scalar) << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
    }
}

// The destination's lines split over 2, 3 and 8 bands (bands of one line
// and empty ones included) give the one-band bytes, on padded lines, in
// both forms.
TEST(Resize, BandsGiveTheOneBandBytes)
{
    dspfx::WorkerPool* pool = dspfx::createWorkerPool();
    std::uint32_t seed = 300;
    struct Size {
        int sw, sh, dw, dh;
    };
    std::vector<Size> sizes = {{720, 576, 1024, 576}, {1024, 576, 720, 576}, {5, 3, 2, 2}};
    for (int round = 0; round < 40; ++round)
        sizes.push_back({2 + (round * 37) % 80, 2 + (round * 11) % 50, 2 + (round * 53) % 67, 2 + (round * 7) % 41});
    for (const Size& s : sizes)
        for (int level : {1, 3}) {
            const int sourcePitch = 4 * (s.sw + s.dh % 3);
            const int destinationPitch = 4 * (s.dw + s.dw % 2);
            std::vector<std::uint8_t> in = dspfx::test::randomBytes(std::size_t(sourcePitch) * s.sh, ++seed);
            CImageARGB source(in.data(), s.sw, s.sh, sourcePitch);
            source.SetLevel(level);
            std::vector<std::uint8_t> one(std::size_t(destinationPitch) * s.dh, 0xE1);
            CImageARGB oneBand(one.data(), s.dw, s.dh, destinationPitch);
            Resize(source, oneBand);
            for (int threads : {2, 3, 8}) {
                std::vector<std::uint8_t> out(one.size(), 0xE1);
                CImageARGB destination(out.data(), s.dw, s.dh, destinationPitch);
                Resize(source, destination, 0, dspfx::RowBands{pool, threads});
                ASSERT_EQ(out, one) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " level " << level
                                    << " threads " << threads;
            }
        }
    dspfx::destroyWorkerPool(pool);
}

TEST(Resize, ConcurrentResizesAgree)
{
    // Resizes run on several pool threads at once; each call has its own
    // tables.
    std::vector<std::uint8_t> in = dspfx::test::randomFrame(720, 576, 9);
    CImageARGB source(in.data(), 720, 576, 4 * 720);
    CImageARGB expected(1024, 576);
    Resize(source, expected);
    std::vector<std::vector<std::uint8_t>> outputs(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Different sizes in between, so shared tables would clash.
                CImageARGB other(500 + t, 300 + round);
                Resize(source, other);
                CImageARGB out(1024, 576);
                Resize(source, out);
                outputs[t].assign(out.GetData(), out.GetData() + 1024 * 576 * 4);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& out : outputs)
        EXPECT_EQ(0, std::memcmp(out.data(), expected.GetData(), out.size()));
}
