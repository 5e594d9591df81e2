// Every kernel family's table of forms, filled at every level this processor
// runs, against the same table filled at the scalar level: each entry on
// random padded buffers (rows of 1 to 67 pixels and a few long ones, 1 to 9
// rows, strides beyond the row, guard bytes around every output), byte for
// byte. Each entry's time per call is printed at every level, never
// asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "effects/filters/filter_forms.h"
#include "effects/filters/kaleidoscope.h"
#include "effects/filters/kaleidoscope_lanes.h"
#include "imageutil/bilinear_rows.h"
#include "imageutil/convert_rows.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/filters.h"
#include "imageutil/halftone.h"
#include "imageutil/image.h"
#include "imageutil/plane_rows.h"
#include "imageutil/resize.h"
#include "imageutil/running_sum.h"
#include "imageutil/transform.h"
#include "module/instance.h"

namespace {

using namespace OrxImageUtility;

// The levels this processor runs, scalar first.
std::vector<CpuLevel> levelsHere()
{
    // The loop includes the processor's own level and relies on the CpuLevel values running
    // upwards from 0 without gaps. Scalar is in the list, so each test that loops over it also
    // compares the scalar table with itself and prints a scalar time to measure the others
    // against.
    std::vector<CpuLevel> levels;
    for (int i = 0; i <= static_cast<int>(ProcessorCpuLevel()); ++i)
        levels.push_back(static_cast<CpuLevel>(i));
    return levels;
}

// Init is a template parameter, so each pair of table type and filling function gets its own
// instance, and a call names the level alone. The level is asked for explicitly, so the tests can
// set two levels side by side in one process.
template <class Table, void (*Init)(Table&, const CpuForms&)>
Table tableAt(CpuLevel level)
{
    // The braces value-initialise the table, so an entry that Init doesn't set holds no
    // indeterminate pointer.
    Table table{};
    Init(table, FormsAtLevel(level));
    return table;
}

// Row lengths: every one from 1 to 67, then a few long ones.
std::vector<int> rowLengths()
{
    // The run from 1 to 67 passes four whole groups of 16 pixels and goes three beyond, so every
    // remainder of a group of 4, 8 or 16 turns up, with and without whole groups before it. The
    // long rows end unevenly too: 255 is 15 * 16 + 15, 1000 is 62 * 16 + 8 and 1921 is 120 * 16 +
    // 1.
    std::vector<int> lengths;
    for (int n = 1; n <= 67; ++n)
        lengths.push_back(n);
    for (const int n : {255, 1000, 1921})
        lengths.push_back(n);
    return lengths;
}

// 64 bytes is the width of a 512-bit register, so a store that starts right at the end of the last
// row, or ends right before the first, still lands inside the vector where touchedGuard() can see
// it.
constexpr std::size_t kGuard = 64;
// The value isn't zero, so a stray store of cleared bytes shows up against it.
constexpr std::uint8_t kGuardByte = 0xA7;

// Rows of `rowBytes` at a stride beyond them, between guard bytes; the
// padding of each row is guard too. Filled with random bytes.
struct Canvas {
    // The order of these members matters: they are initialised as declared, and bytes is sized
    // from stride, which is drawn at random from rowBytes up. Moving bytes above stride would size
    // it from an uninitialised value.
    int rows;
    std::size_t rowBytes, stride;
    std::vector<std::uint8_t> bytes;
    // The stride is row + 4 to row + 32 bytes, so a row of 12 bytes gets a stride of 16 to 44. It
    // needn't be a multiple of 4, which makes later rows start at varied alignments. The stride is
    // drawn before the pixels, from the same generator.
    Canvas(int rowCount, std::size_t row, std::mt19937& random)
        : rows(rowCount),
          rowBytes(row),
          stride(row + 4 + random() % 29),
          bytes(2 * kGuard + stride * static_cast<std::size_t>(rowCount), kGuardByte)
    {
        // Only the row bytes are overwritten. The guards and the padding between rows keep
        // kGuardByte from the vector's constructor, which is what touchedGuard() looks for later.
        for (int y = 0; y < rows; ++y)
            for (std::size_t i = 0; i < rowBytes; ++i)
                at(y)[i] = static_cast<std::uint8_t>(random());
    }
    // The pointer is worked out from this object's own vector on each call, so a copied Canvas
    // points into its own bytes and not into those of the one it was copied from. The row must be
    // from 0 to rows - 1; a negative one would wrap in the cast.
    std::uint8_t* at(int y) { return bytes.data() + kGuard + stride * static_cast<std::size_t>(y); }
    // The first guard or padding byte written, or -1.
    long touchedGuard() const
    {
        // Walks the whole vector, so the guards at both ends and the padding after each row are
        // covered in one pass.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The test against kGuard has to come first, because the subtraction after it is
            // unsigned and would wrap. With rows of 12 bytes at a stride of 16, index 76 gives 12
            // % 16 = 12 and is padding, while index 80 gives 16 % 16 = 0 and is the first byte of
            // row 1.
            const bool inside = i >= kGuard && i < bytes.size() - kGuard && (i - kGuard) % stride < rowBytes;
            if (!inside && bytes[i] != kGuardByte)
                return static_cast<long>(i);
        }
        // No stray write was found. A found index counts from the start of the vector, so the 64
        // leading guard bytes have to be taken off to get a place in the image.
        return -1;
    }
};

// The index of the first byte that differs, or -1.
long firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    // Vectors of different lengths are compared over the shorter one first. If that part agrees,
    // the shorter length is the answer, so unequal sizes can't pass as equal.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Prints the time per call of run() at one level.
void printTime(const char* entry, CpuLevel level, const std::function<void()>& run)
{
    using Clock = std::chrono::steady_clock;
    // One call outside the clock warms the caches and lets anything built on first use, such as
    // the tables in tableOf(), be built before the timing starts.
    run();
    int calls = 0;
    const Clock::time_point start = Clock::now();
    // Starts at zero, so the loop below runs at least once and the division by calls can't be by
    // zero.
    Clock::duration spent{};
    // Calls are repeated until 20 ms have gone by. The last call may overrun that, but its time
    // and its count both go into the mean. The clock is read after each call, so a very short
    // kernel's figure includes the cost of that reading.
    while (spent < std::chrono::milliseconds(20)) {
        run();
        ++calls;
        spent = Clock::now() - start;
    }
    // For example, 20 ms spent on 4000 calls prints as 5000 ns per call.
    const double ns = std::chrono::duration<double, std::nano>(spent).count() / calls;
    std::printf("  %-28s %-7s %10.0f ns per call\n", entry, CpuLevelName(level), ns);
}

// ---- the bilinear rows ------------------------------------------------------------

// Positions mostly inside the image, with the last column and row, whole
// pixels and, when `outside` is set, now and then one beyond an edge.
void randomPositions(std::mt19937& random, int width, int height, int count, bool outside, std::vector<std::int32_t>& u,
                     std::vector<std::int32_t>& v)
{
    // Both vectors are emptied and refilled, so callers can reuse them. Their data() pointers have
    // to be fetched again after each call, as the buffers may move.
    u.clear();
    v.clear();
    for (int i = 0; i < count; ++i) {
        // Width and height must be above zero, since they are divisors here. x and y are whole
        // pixels inside the image until the switch moves them.
        std::int32_t x = static_cast<std::int32_t>(random() % width), y = static_cast<std::int32_t>(random() % height);
        std::int32_t fx = static_cast<std::int32_t>(random() & 0xFFFF),
                     fy = static_cast<std::int32_t>(random() & 0xFFFF);
        // Each of the eight outcomes is equally likely. Half of them, 4 to 7, keep a plain inside
        // position, and so does 3 when `outside` is not set.
        switch (random() % 8) {
        case 0:
            // The fraction stays as drawn, so the position mostly lies between the last column and
            // one that doesn't exist. That is where a sampler has to deal with a missing
            // right-hand neighbour; the next case does the same for the row below.
            x = width - 1;
            break;
        case 1:
            y = height - 1;
            break;
        case 2:
            fx = fy = 0;
            break;
        case 3:
            if (outside) {
                // One edge is crossed at a time: x becomes -1 to -3 or exactly width, or y becomes
                // -1 or height to height + 2. The other coordinate stays inside.
                const int edge = static_cast<int>(random() % 4);
                x = edge == 0 ? -1 - static_cast<int>(random() % 3) : edge == 1 ? width : x;
                y = edge == 2 ? -1 : edge == 3 ? height + static_cast<int>(random() % 3) : y;
            }
            break;
        default:
            break;
        }
        // Positions are 16.16 fixed point. Column -1 with the fraction 0x8000 gives -65536 + 32768
        // = -32768, half a pixel left of column 0. The fraction is added to the whole part, so it
        // points right even for negative columns. The whole part must stay below 32768 to fit.
        u.push_back(x * 65536 + fx);
        v.push_back(y * 65536 + fy);
    }
}

TEST(Dispatch, BilinearRowFormsGiveTheScalarBytes)
{
    const auto scalar = tableAt<BilinearRowForms, InitBilinearRowForms>(CpuLevel::Scalar);
    // The fixed seed makes a failure come back on the next run. The generator is shared by all the
    // levels in turn, so each level gets fresh images, and adding or removing a draw changes every
    // case that follows it.
    std::mt19937 random(17);
    std::vector<std::int32_t> u, v;
    std::printf("bilinear rows, 1920 positions in a 1920x1080 source:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<BilinearRowForms, InitBilinearRowForms>(level);
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; ++height) {
                // A new image for each size, so the stride and the alignment of its rows change as
                // well as its pixels.
                Canvas source(height, 4 * static_cast<std::size_t>(width), random);
                // The image is laid over the canvas's bytes with the canvas's stride, so the
                // canvas has to outlive it.
                CImageARGB image(source.at(0), width, height, static_cast<std::int32_t>(source.stride));
                image.SetLevel(3);
                // The number of positions is drawn apart from the image's width. A one-pixel image
                // can thus be sampled 90 times, and both counts too short for one vector group and
                // counts of several groups come up.
                const int count = 1 + static_cast<int>(random() % 90);
                // About half of the rows hold inside positions only, so whole groups can run
                // through. The others may have a position outside in the middle of a group.
                randomPositions(random, width, height, count, random() % 2 == 1, u, v);
                Canvas want(1, 4 * static_cast<std::size_t>(count), random);
                // Both outputs start as the same random bytes. A position that one form writes and
                // the other leaves alone therefore shows up as a difference, which a cleared
                // buffer could hide.
                Canvas got = want;
                scalar.sampleRow(image, u.data(), v.data(), count, want.at(0));
                forms.sampleRow(image, u.data(), v.data(), count, got.at(0));
                // The comparison takes in the guards and the padding, so a stray write by one form
                // alone already fails here.
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << CpuLevelName(level) << ", " << width << "x" << height << " stride " << source.stride << ", "
                    << count << " positions";
                // After the comparison above, this catches what it can't: a write outside the row
                // that both forms make alike.
                ASSERT_EQ(got.touchedGuard(), -1) << CpuLevelName(level);
                // The public row gives one sample per position at the
                // source's level (the level chooses the sampler).
                for (const int processing : {1, 3}) {
                    // These two calls take no table, so they check the public functions against
                    // each other and not the forms of the level in the outer loop. Both buffers
                    // are copies of the scalar result and so start equal.
                    image.SetLevel(processing);
                    Canvas each = want, row = want;
                    SampleBilinearRowEach(image, u.data(), v.data(), count, each.at(0));
                    SampleBilinearRow(image, u.data(), v.data(), count, row.at(0));
                    ASSERT_EQ(firstDifference(each.bytes, row.bytes), -1) << "processing level " << processing;
                }
            }
        // The positions are scattered over an image of about 8.3 million bytes, so the time
        // printed includes the cache misses of fetching far apart pixels, not just the arithmetic.
        // None of them lies outside.
        Canvas big(1080, 4 * 1920, random);
        CImageARGB image(big.at(0), 1920, 1080, static_cast<std::int32_t>(big.stride));
        image.SetLevel(3);
        randomPositions(random, 1920, 1080, 1920, false, u, v);
        std::vector<std::uint8_t> out(4 * 1920);
        printTime("sampleRow", level, [&] { forms.sampleRow(image, u.data(), v.data(), 1920, out.data()); });
    }
}

// The group forms behind the vector entries stop before a group with a
// position outside the source, leaving it to the one-by-one form.
TEST(Dispatch, BilinearGroupsStopBeforeAPositionOutside)
{
    // Pairs a group form with the level it needs. These forms are called directly and not through
    // a table, so the test must check the processor itself before each call.
    struct GroupForm {
        const char* name;
        bilinear_detail::RowSource::Groups groups;
        CpuLevel level;
    };
    const GroupForm forms[] = {{"avx2", bilinear_detail::SampleGroupsAvx2, CpuLevel::Avx2},
                               {"avx512", bilinear_detail::SampleGroupsAvx512, CpuLevel::Avx512}};
    // AVX2 is the lower of the two levels, so without it neither form could run. The loop below
    // checks again for the AVX-512 one.
    if (ProcessorCpuLevel() < CpuLevel::Avx2)
        GTEST_SKIP() << "no AVX2 here";
    std::mt19937 random(23);
    // The pitch leaves two pixels of padding after the 29 of each row.
    const int width = 29, height = 7, pitch = 4 * 31;
    // The pixels all hold one value because the test looks only at how many positions each form
    // reports done, not at the colours it gives.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch) * height, 0x5A);
    const bilinear_detail::RowSource source{pixels.data(), pitch, width, height};
    std::vector<std::int32_t> u, v;
    for (const GroupForm& form : forms) {
        if (ProcessorCpuLevel() < form.level)
            continue;
        // 37 positions are 32 and five over, whether they are taken in groups of 8 or of 16, so
        // both forms must report 32. The positions are drawn afresh for each form, which also
        // clears the bad one left in u[19] by the form before.
        randomPositions(random, width, height, 37, false, u, v);
        std::vector<std::uint8_t> out(4 * 37);
        // All inside: every whole group; a position outside in the group
        // from 16 on stops before it.
        EXPECT_EQ(form.groups(source, u.data(), v.data(), 37, out.data()), 32) << form.name;
        // The two values are the nearest ones outside: -1 is 1/65536 of a pixel left of column 0,
        // and 29 * 65536 = 1900544 is the first position past the last column. Index 19 falls in
        // the group that starts at 16 for groups of 8 and of 16 alike, so 16 is right for both.
        for (const std::int32_t bad : {-1, width * 65536}) {
            u[19] = bad;
            EXPECT_EQ(form.groups(source, u.data(), v.data(), 37, out.data()), 16) << form.name;
        }
    }
}

// ---- the HLS rows -------------------------------------------------------------------

TEST(Dispatch, HlsRowFormsGiveTheScalarBytes)
{
    using plane_rows::HlsRowForms;
    using plane_rows::InitHlsRowForms;
    const auto scalar = tableAt<HlsRowForms, InitHlsRowForms>(CpuLevel::Scalar);
    std::mt19937 random(29);
    std::printf("HLS rows, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<HlsRowForms, InitHlsRowForms>(level);
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 4) {
                // Planes hold one byte per pixel, so they are a quarter as wide in bytes as the
                // pixel rows. Each has its own random stride, which puts the three plane pointers
                // at unrelated alignments.
                const std::size_t w = static_cast<std::size_t>(width);
                Canvas h(height, w, random), s(height, w, random), l(height, w, random);
                Canvas otherAlpha(height, 4 * w, random);
                // The merge, taking alpha from the output itself or from another image.
                for (const bool own : {true, false}) {
                    // A fresh target for each way of taking alpha. Its random bytes matter when
                    // alpha comes from the output, since they are then an input as well.
                    Canvas want(height, 4 * w, random);
                    Canvas got = want;
                    for (int y = 0; y < height; ++y) {
                        // With `own` set, the output pointer is passed as the alpha source too, so
                        // the form has to read each alpha before it writes over that pixel. Each
                        // table must be given its own buffer here: handing `got` the alpha of
                        // `want` would hide an error in the order of reading and writing.
                        scalar.mergeRow(want.at(y), own ? want.at(y) : otherAlpha.at(y), h.at(y), s.at(y), l.at(y),
                                        width);
                        forms.mergeRow(got.at(y), own ? got.at(y) : otherAlpha.at(y), h.at(y), s.at(y), l.at(y), width);
                    }
                    ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                        << "merge, " << CpuLevelName(level) << ", " << width << "x" << height
                        << (own ? ", own alpha" : ", other alpha");
                    ASSERT_EQ(got.touchedGuard(), -1) << "merge, " << CpuLevelName(level);
                }
                // The split's group form, into planes whose bytes beyond the
                // last whole group stay as they were.
                Canvas source(height, 4 * w, random);
                // The planes start with random bytes and are copied to `got`, so the forms have to
                // agree on where the last whole group ends as well as on the values. A form that
                // went on further, or stopped sooner, would differ in the bytes left over.
                Canvas want[3] = {Canvas(height, w, random), Canvas(height, w, random), Canvas(height, w, random)};
                Canvas got[3] = {want[0], want[1], want[2]};
                for (int y = 0; y < height; ++y) {
                    scalar.splitGroups(source.at(y), want[0].at(y), want[1].at(y), want[2].at(y), width);
                    forms.splitGroups(source.at(y), got[0].at(y), got[1].at(y), got[2].at(y), width);
                }
                // One pass per plane, in the order hue, saturation, lightness in which they were
                // passed.
                for (int p = 0; p < 3; ++p) {
                    ASSERT_EQ(firstDifference(want[p].bytes, got[p].bytes), -1)
                        << "split, plane " << p << ", " << CpuLevelName(level) << ", " << width << "x" << height;
                    ASSERT_EQ(got[p].touchedGuard(), -1) << "split, " << CpuLevelName(level);
                }
            }
        // The merge is timed in place, and the split is then timed on the pixels that the merge
        // left, writing back over the same three planes. Only the times matter here, so nothing is
        // compared.
        Canvas pixels(1, 4 * 1920, random), h(1, 1920, random), s(1, 1920, random), l(1, 1920, random);
        printTime("mergeRow", level,
                  [&] { forms.mergeRow(pixels.at(0), pixels.at(0), h.at(0), s.at(0), l.at(0), 1920); });
        printTime("splitGroups", level, [&] { forms.splitGroups(pixels.at(0), h.at(0), s.at(0), l.at(0), 1920); });
    }
}

// Every form of the merge and of the split's group form over every input
// they can see (each hue with every saturation and lightness), in rows that
// start at every alignment and end with every remainder.
TEST(Dispatch, HlsRowFormsGiveTheScalarBytesForEveryInput)
{
    using plane_rows::HlsRowForms;
    using plane_rows::InitHlsRowForms;
    const auto scalar = tableAt<HlsRowForms, InitHlsRowForms>(CpuLevel::Scalar);
    // The scalar table is left out of the list, as comparing it with itself over this many inputs
    // would only take time. The list therefore starts at the level after scalar, which the
    // messages below rely on.
    std::vector<HlsRowForms> tables;
    for (const CpuLevel level : levelsHere())
        if (level != CpuLevel::Scalar)
            tables.push_back(tableAt<HlsRowForms, InitHlsRowForms>(level));
    if (tables.empty())
        GTEST_SKIP() << "no vector level here";
    // One pixel for each pair of two bytes, and 11 more that repeat the beginning. In the pass for
    // hue 3 the row starts at pixel 3 and ends at 65546, so pixels 65536 to 65538 supply the three
    // pairs skipped at the start.
    constexpr int kRow = 65536 + 11;
    std::vector<std::uint8_t> hue(kRow), sat(kRow), lum(kRow);
    std::vector<std::uint8_t> want(4 * kRow), got(4 * kRow), alpha(4 * kRow);
    std::mt19937 rng(77);
    // The other image's alpha is filled once and kept for all hues, while the output's starting
    // bytes change with each hue.
    for (auto& b : alpha)
        b = static_cast<std::uint8_t>(rng());
    for (int h = 0; h < 256; ++h) {
        // Pixel i carries its high byte as saturation and its low byte as lightness, so i = 0x1234
        // gives 0x12 and 0x34. From i = 65536 on, the cast drops the ninth bit and both start
        // again at 0.
        for (int i = 0; i < kRow; ++i) {
            hue[i] = static_cast<std::uint8_t>(h);
            sat[i] = static_cast<std::uint8_t>(i >> 8);
            lum[i] = static_cast<std::uint8_t>(i);
        }
        // Random starting pixels, shared by the scalar run and each vector run of this hue. They
        // hold the alpha that the even hues keep, and they show whether bytes outside the merged
        // part were touched.
        std::vector<std::uint8_t> start(4 * kRow);
        for (auto& b : start)
            b = static_cast<std::uint8_t>(rng());
        // Hue 29 gives a start of 29 % 8 = 5 and a cut of (29 / 8) % 8 = 3 at the end, so count is
        // 65547 - 5 - 3 = 65539. Every 64 hues go through all eight starts with all eight cuts.
        const int first = h % 8, count = kRow - first - (h / 8) % 8;
        // Odd hues take alpha from another image, even ones keep their own.
        const auto alphaOf = [&](std::vector<std::uint8_t>& own) {
            return h % 2 ? &alpha[4 * first] : &own[4 * first];
        };
        // The output must be reset before each merge, as an even hue reads its alpha from there.
        // The lambda takes the buffer by reference so that the pointer it returns leads into the
        // very vector being written.
        want = start;
        scalar.mergeRow(&want[4 * first], alphaOf(want), &hue[first], &sat[first], &lum[first], count);
        for (std::size_t t = 0; t < tables.size(); ++t) {
            got = start;
            tables[t].mergeRow(&got[4 * first], alphaOf(got), &hue[first], &sat[first], &lum[first], count);
            // The scalar level isn't in `tables`, so entry t belongs to level t + 1. Whole vectors
            // are compared, which includes the pixels before `first` and after the last one
            // merged.
            ASSERT_EQ(want, got) << "merge, level " << CpuLevelName(static_cast<CpuLevel>(t + 1)) << ", hue " << h;
        }
    }

    // The split gets the same treatment as the merge: one channel is fixed per pass, and the other
    // two run through their pairs along the row.
    std::vector<std::uint8_t> pixels(4 * kRow);
    std::vector<std::uint8_t> wantPlanes[3], gotPlanes[3];
    for (int r = 0; r < 256; ++r) {
        // The third byte is the fixed one, r, which the failure message calls red. The fourth is
        // random, so a form that let alpha leak into a plane would differ from the scalar result.
        for (int i = 0; i < kRow; ++i) {
            pixels[4 * i] = static_cast<std::uint8_t>(i);
            pixels[4 * i + 1] = static_cast<std::uint8_t>(i >> 8);
            pixels[4 * i + 2] = static_cast<std::uint8_t>(r);
            pixels[4 * i + 3] = static_cast<std::uint8_t>(rng());
        }
        // The same pattern of starts and cuts as for the merge, now taken from r.
        const int first = r % 8, count = kRow - first - (r / 8) % 8;
        // Clearing both sets of planes alike before each run makes the bytes beyond the last whole
        // group compare equal only if neither form, or both, wrote them. Results left from the
        // pass before would blur that.
        for (auto& plane : wantPlanes)
            plane.assign(kRow, 0);
        scalar.splitGroups(&pixels[4 * first], &wantPlanes[0][first], &wantPlanes[1][first], &wantPlanes[2][first],
                           count);
        // The scalar planes are worked out once per pass and serve for all the vector tables.
        for (std::size_t t = 0; t < tables.size(); ++t) {
            for (auto& plane : gotPlanes)
                plane.assign(kRow, 0);
            tables[t].splitGroups(&pixels[4 * first], &gotPlanes[0][first], &gotPlanes[1][first], &gotPlanes[2][first],
                                  count);
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(wantPlanes[p], gotPlanes[p]) << "split, level " << CpuLevelName(static_cast<CpuLevel>(t + 1))
                                                       << ", plane " << p << ", red " << r;
        }
    }
}

// ---- the image's rows ----------------------------------------------------------------

TEST(Dispatch, ImageRowFormsGiveTheScalarBytes)
{
    const auto scalar = tableAt<ImageRowForms, InitImageRowForms>(CpuLevel::Scalar);
    std::mt19937 random(61);
    std::printf("image rows, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<ImageRowForms, InitImageRowForms>(level);
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 2) {
                // The target's random bytes count as input here: whatever setColour leaves of a
                // pixel has to come out the same from both forms.
                Canvas want(height, 4 * static_cast<std::size_t>(width), random);
                Canvas got = want;
                for (int y = 0; y < height; ++y) {
                    // One word serves both kinds of row. For 0x11223344, c2 is 0x44, c1 is 0x33
                    // and c0 is 0x22, and the top byte is used by fill alone.
                    const std::uint32_t value = static_cast<std::uint32_t>(random());
                    const auto c2 = static_cast<std::uint8_t>(value), c1 = static_cast<std::uint8_t>(value >> 8),
                               c0 = static_cast<std::uint8_t>(value >> 16);
                    // Even rows go to setColour and odd ones to fill, so an image of one row tests
                    // setColour only and fill joins in from a height of 3. A failure in either one
                    // is reported by the same message.
                    if (y % 2) {
                        scalar.fill(want.at(y), width, value);
                        forms.fill(got.at(y), width, value);
                    } else {
                        scalar.setColour(want.at(y), width, c2, c1, c0);
                        forms.setColour(got.at(y), width, c2, c1, c0);
                    }
                }
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << "fill or setColour, " << CpuLevelName(level) << ", " << width << "x" << height;
                ASSERT_EQ(got.touchedGuard(), -1) << "fill or setColour, " << CpuLevelName(level);
            }
        Canvas row(1, 4 * 1920, random);
        printTime("fill", level, [&] { forms.fill(row.at(0), 1920, 0x11223344u); });
        printTime("setColour", level, [&] { forms.setColour(row.at(0), 1920, 1, 2, 3); });
    }
}

// ---- the plane runs ------------------------------------------------------------------

// Each entry of the plane run forms on a row `y` of a random target, with
// the same row (and its neighbours) of a random second image as the other
// operand and a parameter from a random word: offsets and factors beyond
// their ranges, shadow divisors either side of what the vector lanes hold.
TEST(Dispatch, PlaneRunFormsGiveTheScalarBytes)
{
    using plane_rows::InitPlaneRunForms;
    using plane_rows::PlaneRunForms;
    using Run =
        std::function<void(const PlaneRunForms&, Canvas& target, Canvas& other, int y, int width, std::uint32_t param)>;
    // Some entries take a length in bytes and others in pixels. This gives the byte length for the
    // first sort, while shadowPixels, edgeMarks, greyscale and hatch are handed the width itself.
    const auto bytesOf = [](int width) { return 4 * static_cast<std::size_t>(width); };
    // Odd words give a divisor from 1 to 300 and even ones from 1 to 40000. The 1 added keeps it
    // from being zero. The word 7 gives 1 + 3 % 300 = 4, and the word of the timed call,
    // 0x12345678, gives 29949.
    const auto divisor = [](std::uint32_t param) {
        return static_cast<std::int64_t>(1 + (param >> 1) % (param & 1 ? 300 : 40000));
    };
    // Each entry wraps its kernel's own parameters in one common signature, so a single loop can
    // test and time them all. A new kernel needs only a line in the list below.
    struct Entry {
        const char* name;
        Run run;
    };
    // The lambdas hold bytesOf and divisor by reference, so both have to be declared before this
    // list and stay in scope as long as it is used.
    const Entry entries[] = {
        {"invert", [&](const PlaneRunForms& f, Canvas& t, Canvas&, int y, int w,
                       std::uint32_t) { f.invert(t.at(y), bytesOf(w)); }},
        {"offset",
         [&](const PlaneRunForms& f, Canvas& t, Canvas&, int y, int w, std::uint32_t param) {
             // Gives -600 to 600. Beyond 255 either way, every byte is pushed past the end of its
             // range, so the clamping is tested along with the addition.
             f.offset(t.at(y), bytesOf(w), static_cast<std::int32_t>(param % 1201) - 600);
         }},
        {"subtract", [&](const PlaneRunForms& f, Canvas& t, Canvas& o, int y, int w,
                         std::uint32_t) { f.subtract(t.at(y), o.at(y), bytesOf(w)); }},
        {"contrast",
         [&](const PlaneRunForms& f, Canvas& t, Canvas&, int y, int w, std::uint32_t param) {
             // The factor runs from 0 to 8192, both included.
             f.contrast(t.at(y), bytesOf(w), static_cast<std::int32_t>(param % 8193));
         }},
        {"dodge", [&](const PlaneRunForms& f, Canvas& t, Canvas& o, int y, int w,
                      std::uint32_t) { f.dodge(t.at(y), o.at(y), bytesOf(w)); }},
        {"shadow", [&](const PlaneRunForms& f, Canvas& t, Canvas& o, int y, int w,
                       std::uint32_t param) { f.shadow(t.at(y), o.at(y), bytesOf(w), divisor(param)); }},
        {"shadowPixels", [&](const PlaneRunForms& f, Canvas& t, Canvas& o, int y, int w,
                             std::uint32_t param) { f.shadowPixels(t.at(y), o.at(y), w, divisor(param)); }},
        {"edgeMarks",
         [&](const PlaneRunForms& f, Canvas& t, Canvas& o, int y, int w, std::uint32_t param) {
             // The kernel is given the rows above and below and the columns 1 to w - 2, so it
             // needs an inner row and at least three columns. Elsewhere the entry does nothing and
             // the buffers stay equal. Images of one row therefore never reach the kernel, and
             // those of three reach it once.
             if (y > 0 && y + 1 < o.rows && w >= 3)
                 f.edgeMarks(o.at(y - 1), o.at(y), o.at(y + 1), t.at(y), 1, w - 1, param % 400000,
                             static_cast<std::uint8_t>(param >> 24));
         }},
        {"greyscale",
         [&](const PlaneRunForms& f, Canvas& t, Canvas&, int y, int w, std::uint32_t) { f.greyscale(t.at(y), w); }},
        {"hatch", [&](const PlaneRunForms& f, Canvas& t, Canvas& o, int y, int w,
                      std::uint32_t) { f.hatch(t.at(y), o.at(y), o.at(y) + w - 1, w); }},
    };
    const auto scalar = tableAt<PlaneRunForms, InitPlaneRunForms>(CpuLevel::Scalar);
    std::mt19937 random(53);
    std::printf("plane runs, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<PlaneRunForms, InitPlaneRunForms>(level);
        for (const Entry& entry : entries) {
            for (const int width : rowLengths())
                for (int height = 1; height <= 9; height += 2) {
                    // The second operand is read by both runs and not compared afterwards. The
                    // target is random because most of these kernels work in place on it.
                    Canvas other(height, bytesOf(width), random);
                    Canvas want(height, bytesOf(width), random);
                    Canvas got = want;
                    for (int y = 0; y < height; ++y) {
                        // The word is drawn once per row, outside the two calls, so both forms get
                        // the same parameter. Drawing it inside them would compare different work.
                        const std::uint32_t param = static_cast<std::uint32_t>(random());
                        entry.run(scalar, want, other, y, width, param);
                        entry.run(forms, got, other, y, width, param);
                    }
                    ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                        << entry.name << ", " << CpuLevelName(level) << ", " << width << "x" << height;
                    ASSERT_EQ(got.touchedGuard(), -1) << entry.name << ", " << CpuLevelName(level);
                }
            // Three rows, with the middle one timed, so that edgeMarks has its neighbours; on row
            // 0 it would return at once and the time would mean nothing.
            Canvas other(3, bytesOf(1920), random), target(3, bytesOf(1920), random);
            printTime(entry.name, level, [&] { entry.run(forms, target, other, 1, 1920, 0x12345678u); });
        }
        // The box blur's lines of a contiguous plane, a random part of them.
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 2) {
                // The plane has no padding between its lines, so it is built as one canvas row of
                // width * height bytes. The guards then lie before the first line and after the
                // last.
                const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
                Canvas source(1, n, random);
                Canvas want(1, n, random);
                Canvas got = want;
                // A radius of 1 to 6 is asked for and then passed through ClampedBoxRadius with
                // the plane's size, since small planes can't take all of these.
                const std::int32_t r = ClampedBoxRadius(1 + static_cast<std::int32_t>(random() % 6), width, height);
                // The part is never empty and never passes the last line: at a height of 5, first
                // = 3 gives an end of 4 or 5. Lines outside the part keep the random bytes of the
                // target, so the comparison also shows whether a form kept to its part.
                const int first = static_cast<int>(random() % height);
                const int end = first + 1 + static_cast<int>(random() % (height - first));
                scalar.blurRows(source.at(0), want.at(0), width, height, r, first, end);
                forms.blurRows(source.at(0), got.at(0), width, height, r, first, end);
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << "blurRows, " << CpuLevelName(level) << ", " << width << "x" << height << ", r " << r
                    << ", lines " << first << " to " << end;
                ASSERT_EQ(got.touchedGuard(), -1) << "blurRows, " << CpuLevelName(level);
            }
        // One block of 64 lines is timed as a whole, so this figure is for 64 rows where the
        // others are for one.
        Canvas source(1, 1920 * 64, random), out(1, 1920 * 64, random);
        printTime("blurRows", level, [&] { forms.blurRows(source.at(0), out.at(0), 1920, 64, 5, 0, 64); });
    }
}

// ---- the conversion rows -----------------------------------------------------------

TEST(Dispatch, ConvertRowFormsGiveTheScalarBytes)
{
    using convert_rows::ConvertRowFn;
    using convert_rows::ConvertRowForms;
    using convert_rows::InitConvertRowForms;
    const auto scalar = tableAt<ConvertRowForms, InitConvertRowForms>(CpuLevel::Scalar);
    struct Entry {
        const char* name;
        // A pointer to a member that is itself a function pointer. The same Entry can thus be
        // applied to the scalar table and to the table under test, as long as the kernel has the
        // signature ConvertRowFn.
        ConvertRowFn ConvertRowForms::*row;
    };
    const Entry entries[] = {{"toAYUV", &ConvertRowForms::toAYUV},
                             {"toAYUVWide", &ConvertRowForms::toAYUVWide},
                             {"toARGB", &ConvertRowForms::toARGB}};
    std::mt19937 random(31);
    std::printf("conversion rows, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<ConvertRowForms, InitConvertRowForms>(level);
        for (const Entry& entry : entries) {
            for (const int width : rowLengths())
                for (int height = 1; height <= 9; height += 2) {
                    // Source and target are separate canvases with strides of their own, so the
                    // two pointers are seldom aligned alike. Conversion in place isn't tried here.
                    Canvas source(height, 4 * static_cast<std::size_t>(width), random);
                    Canvas want(height, 4 * static_cast<std::size_t>(width), random);
                    Canvas got = want;
                    for (int y = 0; y < height; ++y) {
                        (scalar.*entry.row)(source.at(y), want.at(y), width);
                        (forms.*entry.row)(source.at(y), got.at(y), width);
                    }
                    ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                        << entry.name << ", " << CpuLevelName(level) << ", " << width << "x" << height;
                    ASSERT_EQ(got.touchedGuard(), -1) << entry.name << ", " << CpuLevelName(level);
                }
            Canvas source(1, 4 * 1920, random), out(1, 4 * 1920, random);
            printTime(entry.name, level, [&] { (forms.*entry.row)(source.at(0), out.at(0), 1920); });
        }
    }
}

// ---- the resize rows ------------------------------------------------------------------

// A destination line from two source lines, by the column table of a
// source width to a destination width, at a random row fraction (0 too,
// where the line below is not read).
TEST(Dispatch, ResizeRowFormsGiveTheScalarBytes)
{
    const auto scalar = tableAt<ResizeRowForms, InitResizeRowForms>(CpuLevel::Scalar);
    std::mt19937 random(37);
    std::printf("resize rows, 1280 to 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<ResizeRowForms, InitResizeRowForms>(level);
        for (const int width : rowLengths()) {
            // The widths start at 2 here; the source widths below do too.
            if (width < 2)
                continue;
            // Covers enlarging, keeping the size and shrinking. A width of 9 gives sources of 2,
            // 3, 3, 9 and 23 pixels. Widths that come up twice are run again on new random lines.
            for (const int sourceWidth : {2, 3, std::max(2, width / 3), width, 2 * width + 5}) {
                StepTable columns;
                // The table depends on both widths, so it is built anew for each pair. Both forms
                // then read the same entries, which leaves the table itself untested here.
                columns.Build(sourceWidth, width);
                Canvas source(2, 4 * static_cast<std::size_t>(sourceWidth), random);
                Canvas want(1, 4 * static_cast<std::size_t>(width), random);
                Canvas got = want;
                // A fraction is in 128ths, from 0 to 127. Zero is forced in about a quarter of the
                // cases because it takes a path of its own, which would otherwise come up once in
                // 128.
                const std::int32_t fy = random() % 4 == 0 ? 0 : static_cast<std::int32_t>(random() % 128);
                scalar.row(source.at(0), source.at(1), want.at(0), columns.Entries(), width, fy);
                forms.row(source.at(0), source.at(1), got.at(0), columns.Entries(), width, fy);
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << CpuLevelName(level) << ", " << sourceWidth << " to " << width << ", fy " << fy;
                ASSERT_EQ(got.touchedGuard(), -1) << CpuLevelName(level);
            }
        }
        // The timed line is an enlargement by one and a half with a fraction of 77, which isn't
        // zero, so both source lines are read.
        StepTable columns;
        columns.Build(1280, 1920);
        Canvas source(2, 4 * 1280, random), out(1, 4 * 1920, random);
        printTime("row", level, [&] { forms.row(source.at(0), source.at(1), out.at(0), columns.Entries(), 1920, 77); });
    }
}

// ---- the transform rows ----------------------------------------------------------------

// A turned line over a random source (positions that start and step inside,
// across the edges and beyond them, at either sign of the fractions), and a
// blend row at a random opacity.
TEST(Dispatch, TransformRowFormsGiveTheScalarBytes)
{
    const auto scalar = tableAt<TransformRowForms, InitTransformRowForms>(CpuLevel::Scalar);
    std::mt19937 random(43);
    std::printf("transform rows, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<TransformRowForms, InitTransformRowForms>(level);
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 2) {
                Canvas source(height, 4 * static_cast<std::size_t>(width), random);
                CImageARGB image(source.at(0), width, height, static_cast<std::int32_t>(source.stride));
                // The length of the line drawn isn't tied to the source's width, so a line can run
                // far past the image or stay on a few of its pixels.
                const std::int64_t count = 1 + random() % 90;
                // Start up to two pixels outside, step up to 1.5 pixels either way.
                const std::uint32_t u = static_cast<std::uint32_t>(
                    static_cast<std::int32_t>(random() % ((width + 4) * 65536u)) - 2 * 65536);
                // Positions are made as signed numbers and then passed as unsigned words, where a
                // negative one wraps: 1.5 pixels before the edge, -98304, becomes 0xFFFE8000.
                // Stepping by unsigned addition wraps in the same way and stays defined.
                const std::uint32_t v = static_cast<std::uint32_t>(
                    static_cast<std::int32_t>(random() % ((height + 4) * 65536u)) - 2 * 65536);
                // The step lies between -98304 and 98303, which is from -1.5 to just under 1.5
                // pixels. It can be negative, so lines run in both directions.
                const std::uint32_t du =
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(random() % 196608) - 98304);
                const std::uint32_t dv =
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(random() % 196608) - 98304);
                // The range is 1 to 256, one more than an opacity of 0 to 255.
                const std::int32_t opacityPlusOne = 1 + static_cast<std::int32_t>(random() % 256);
                // Half of the runs pass -1, which no alpha byte can be, and the others a fixed
                // value from 0 to 255, so both kinds of argument are tested.
                const std::int32_t sourceAlpha = random() % 2 ? -1 : static_cast<std::int32_t>(random() % 256);
                Canvas want(1, 4 * static_cast<std::size_t>(count), random);
                Canvas got = want;
                // The target is a separate line of count pixels with random content. Where the
                // turned line misses the source, whatever the scalar form does with the old pixel
                // is what the other form has to do.
                scalar.rotatedRow(want.at(0), image, u, v, du, dv, count, opacityPlusOne, sourceAlpha);
                forms.rotatedRow(got.at(0), image, u, v, du, dv, count, opacityPlusOne, sourceAlpha);
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << "rotatedRow, " << CpuLevelName(level) << ", " << width << "x" << height << ", " << count
                    << " pixels, alpha " << sourceAlpha;
                ASSERT_EQ(got.touchedGuard(), -1) << "rotatedRow, " << CpuLevelName(level);

                std::uint8_t alphaTable[256];
                // About a third of the tables are built for full opacity, 255, and the rest for a
                // random byte. Both forms get the same table, so only the row kernel is compared.
                BlendAlphaTable(static_cast<std::uint8_t>(random() % 3 ? random() : 255), alphaTable);
                Canvas blendWant(height, 4 * static_cast<std::size_t>(width), random);
                Canvas blendGot = blendWant;
                for (int y = 0; y < height; ++y) {
                    // The blend reads the source made for the turned line above and writes to a
                    // target of its own.
                    scalar.blendRow(blendWant.at(y), source.at(y), width, alphaTable);
                    forms.blendRow(blendGot.at(y), source.at(y), width, alphaTable);
                }
                ASSERT_EQ(firstDifference(blendWant.bytes, blendGot.bytes), -1)
                    << "blendRow, " << CpuLevelName(level) << ", " << width << "x" << height;
                ASSERT_EQ(blendGot.touchedGuard(), -1) << "blendRow, " << CpuLevelName(level);
            }
        Canvas source(1080, 4 * 1920, random), out(1, 4 * 1920, random);
        CImageARGB image(source.at(0), 1920, 1080, static_cast<std::int32_t>(source.stride));
        // The line starts at column 100 and row 200, and its steps of 58000 and 31000 carry it
        // about 1593 columns and 851 rows in 1800 pixels. It ends near column 1693 and row 1051,
        // inside the 1920 by 1080 source, so the time is for pixels really sampled.
        printTime("rotatedRow", level,
                  [&] { forms.rotatedRow(out.at(0), image, 100 * 65536, 200 * 65536, 58000, 31000, 1800, 200, -1); });
        std::uint8_t alphaTable[256];
        BlendAlphaTable(200, alphaTable);
        printTime("blendRow", level, [&] { forms.blendRow(out.at(0), source.at(0), 1920, alphaTable); });
    }
}

// ---- the image filters' rows --------------------------------------------------------------

// The box blur's steps on the column sums of random lines (radius and line
// count as the blur gives them: a radius below half the width, up to 2r + 1
// lines), and the rows of Posterize, the luma and Y planes and Emboss.
TEST(Dispatch, ImageFilterFormsGiveTheScalarBytes)
{
    // Two tables are tested in one loop, since the blur's steps and the filter rows can share the
    // same random images.
    const auto blurScalar = tableAt<BoxBlurForms, InitBoxBlurForms>(CpuLevel::Scalar);
    const auto rowScalar = tableAt<FilterRowForms, InitFilterRowForms>(CpuLevel::Scalar);
    std::mt19937 random(47);
    std::printf("image filter rows, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto blur = tableAt<BoxBlurForms, InitBoxBlurForms>(level);
        const auto rows = tableAt<FilterRowForms, InitFilterRowForms>(level);
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 2) {
                const std::size_t w = static_cast<std::size_t>(width);
                const int n = 4 * width;
                // The window of 2r + 1 pixels is never wider than the row: a width of 5 allows r =
                // 0 to 2, and widths of 1 and 2 leave only 0.
                const std::int32_t r = static_cast<std::int32_t>(random() % ((width + 1) / 2));
                // At least one line, and no more than the window or the image holds. With r = 2
                // and a height of 9 that is 1 to 5 lines.
                const int lines = 1 + static_cast<int>(random() % std::min(2 * r + 1, height));
                Canvas source(height, 4 * w, random);
                const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(source.stride);
                // The column sums (stored as bytes, between guards), stepped
                // by a line leaving and one entering, then a line of means by
                // each rule.
                Canvas wantColumns(1, 4 * static_cast<std::size_t>(n), random);
                // There is one 32-bit sum for each byte of a line, so the canvas needs 4 * n
                // bytes. It starts with random content, so a form that added to the old sums where
                // the scalar one sets them would show.
                Canvas gotColumns = wantColumns;
                // The sums are viewed as 32-bit words. That works for row 0 because it starts 64
                // bytes into the vector, a multiple of four; later rows have no such promise, as
                // the stride may be odd.
                auto columnsOf = [](Canvas& c) { return reinterpret_cast<std::uint32_t*>(c.at(0)); };
                blurScalar.columnSums(columnsOf(wantColumns), source.at(0), pitch, lines, n);
                blur.columnSums(columnsOf(gotColumns), source.at(0), pitch, lines, n);
                ASSERT_EQ(firstDifference(wantColumns.bytes, gotColumns.bytes), -1)
                    << "columnSums, " << CpuLevelName(level) << ", " << width << "x" << lines;
                ASSERT_EQ(gotColumns.touchedGuard(), -1) << "columnSums, " << CpuLevelName(level);
                // The line that enters is the one right after those already summed, so there must
                // be one left in the image.
                if (lines < height) {
                    const bool leaves = lines > 1 && random() % 2;
                    const std::uint8_t* leave = leaves ? source.at(0) : nullptr;
                    blurScalar.columnStep(columnsOf(wantColumns), source.at(lines), leave, n);
                    blur.columnStep(columnsOf(gotColumns), source.at(lines), leave, n);
                    ASSERT_EQ(firstDifference(wantColumns.bytes, gotColumns.bytes), -1)
                        << "columnStep, " << CpuLevelName(level) << ", " << width;
                    ASSERT_EQ(gotColumns.touchedGuard(), -1) << "columnStep, " << CpuLevelName(level);
                }
                const std::uint32_t count = static_cast<std::uint32_t>(lines);
                // Both ways of taking the mean get the same sums, radius and line count. Both
                // forms also read wantColumns, so a difference found here comes from the means
                // line and not from the steps before it. The scratch sums are written over by the
                // second call and aren't compared.
                for (const auto line : {&BoxBlurForms::quotientLine, &BoxBlurForms::singleLine}) {
                    std::vector<std::uint32_t> scratch(static_cast<std::size_t>(n));
                    Canvas want(1, 4 * w, random);
                    Canvas got = want;
                    (blurScalar.*line)(columnsOf(wantColumns), width, r, count, scratch.data(), want.at(0));
                    (blur.*line)(columnsOf(wantColumns), width, r, count, scratch.data(), got.at(0));
                    ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                        << (line == &BoxBlurForms::singleLine ? "singleLine, " : "quotientLine, ")
                        << CpuLevelName(level) << ", " << width << ", r " << r << ", " << lines << " lines";
                    ASSERT_EQ(got.touchedGuard(), -1) << "means line, " << CpuLevelName(level);
                }

                // Posterize in place by a step of either sign; the planes; the
                // emboss of two rows.
                Canvas want(height, 4 * w, random);
                Canvas got = want;
                Canvas wantPlane(height, w, random);
                Canvas gotPlane = wantPlane;
                for (int y = 0; y < height; ++y) {
                    // The step runs from -255 to 255. Zero is left out, and the `continue` passes
                    // over the plane kernels for that row too; the row then stays equal in both
                    // copies.
                    const std::int32_t step = static_cast<std::int32_t>(random() % 511) - 255;
                    if (step == 0)
                        continue;
                    rowScalar.posterize(want.at(y), width, step);
                    rows.posterize(got.at(y), width, step);
                    // Rows take turns by y % 3: luma, then y, then emboss. One plane canvas serves
                    // for all three, so its failure message can't say which it was; the row number
                    // modulo 3 can.
                    const auto plane = y % 3 == 0 ? &FilterRowForms::luma : &FilterRowForms::y;
                    if (y % 3 < 2) {
                        (rowScalar.*plane)(source.at(y), wantPlane.at(y), width);
                        (rows.*plane)(source.at(y), gotPlane.at(y), width);
                    } else {
                        // Emboss reads the row above as well. It is reached only when y % 3 is 2,
                        // so y is at least 2 and y - 1 is a row of the source.
                        rowScalar.emboss(source.at(y), source.at(y - 1), wantPlane.at(y), width);
                        rows.emboss(source.at(y), source.at(y - 1), gotPlane.at(y), width);
                    }
                }
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << "posterize, " << CpuLevelName(level) << ", " << width << "x" << height;
                ASSERT_EQ(got.touchedGuard(), -1) << "posterize, " << CpuLevelName(level);
                ASSERT_EQ(firstDifference(wantPlane.bytes, gotPlane.bytes), -1)
                    << "luma, y or emboss, " << CpuLevelName(level) << ", " << width << "x" << height;
                ASSERT_EQ(gotPlane.touchedGuard(), -1) << "luma, y or emboss, " << CpuLevelName(level);
            }
        // The source has 41 lines because that is the whole window for the radius of 20 used
        // below: 2 * 20 + 1.
        Canvas source(41, 4 * 1920, random), out(1, 4 * 1920, random), plane(1, 1920, random);
        std::vector<std::uint32_t> columns(4 * 1920), scratch(4 * 1920);
        printTime("columnSums", level, [&] {
            blur.columnSums(columns.data(), source.at(0), static_cast<std::ptrdiff_t>(source.stride), 41, 4 * 1920);
        });
        // Has to come after the timing of columnSums, which leaves real sums of 41 lines in
        // `columns`. Before that the vector holds only zeros.
        printTime("singleLine", level,
                  [&] { blur.singleLine(columns.data(), 1920, 20, 41, scratch.data(), out.at(0)); });
        printTime("posterize", level, [&] { rows.posterize(out.at(0), 1920, 32); });
        printTime("luma", level, [&] { rows.luma(source.at(0), plane.at(0), 1920); });
    }
}

// ---- the halftone screen's runs -------------------------------------------------------

// A patch pixel composited over a run of random pixels by either rule and
// format, and the sums of random blocks (one over more lines than the vector
// form adds up at once) from random starting sums.
TEST(Dispatch, HalftoneRowFormsGiveTheScalarBytes)
{
    using halftone_rows::CellSums;
    using halftone_rows::HalftoneRowForms;
    using halftone_rows::InitHalftoneRowForms;
    const auto scalar = tableAt<HalftoneRowForms, InitHalftoneRowForms>(CpuLevel::Scalar);
    std::mt19937 random(59);
    // Puts the sums in one vector, so a single comparison covers them all and a failure prints
    // them all. The count is widened to 64 bits along with the rest.
    const auto sumsOf = [](const CellSums& s) {
        return std::vector<std::uint64_t>{s.lightness, s.bytes[0], s.bytes[1], s.bytes[2], s.count};
    };
    std::printf("halftone runs, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<HalftoneRowForms, InitHalftoneRowForms>(level);
        // The sizes are gathered in a list first, so that the tall block can follow the usual ones
        // through the same loop body.
        std::vector<std::pair<int, int>> blocks;
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 2)
                blocks.emplace_back(width, height);
        blocks.emplace_back(5, 1030);
        for (const auto& [width, height] : blocks) {
            // Three independent choices for each block, so the combinations of format, rule and
            // byte sums come up at random across the sizes.
            const bool ayuv = random() % 2, swap = random() % 2, bytes = random() % 2;
            Canvas want(height, 4 * static_cast<std::size_t>(width), random);
            Canvas got = want;
            // The pixel and its lightness are drawn apart, so the lightness needn't fit the
            // colour. The same pair is used for all rows of the block.
            const std::uint32_t p = static_cast<std::uint32_t>(random());
            const auto lightness = static_cast<std::uint8_t>(random());
            for (int y = 0; y < height; ++y) {
                scalar.compositeRun(want.at(y), width, p, lightness, swap, ayuv);
                forms.compositeRun(got.at(y), width, p, lightness, swap, ayuv);
            }
            ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                << "compositeRun, " << CpuLevelName(level) << ", " << width << "x" << height;
            ASSERT_EQ(got.touchedGuard(), -1) << "compositeRun, " << CpuLevelName(level);

            // The sums start from random values and not from zero, so a form that sets them where
            // it should add gives a different result. Members that aren't set here keep their
            // initial values.
            CellSums wantSums;
            wantSums.lightness = random();
            wantSums.bytes[1] = random();
            wantSums.count = static_cast<std::uint32_t>(random());
            CellSums gotSums = wantSums;
            const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(want.stride);
            // Both forms sum the same block, `want`, which by now holds the composited pixels. The
            // results then differ only if the summing does.
            scalar.sumBlock(want.at(0), pitch, width, height, ayuv, bytes, wantSums);
            forms.sumBlock(want.at(0), pitch, width, height, ayuv, bytes, gotSums);
            ASSERT_EQ(sumsOf(wantSums), sumsOf(gotSums))
                << "sumBlock, " << CpuLevelName(level) << ", " << width << "x" << height << (ayuv ? ", AYUV" : "");
        }
        Canvas block(64, 4 * 1920, random);
        printTime("compositeRun", level,
                  [&] { forms.compositeRun(block.at(0), 1920, 0x80808080u, 100, false, false); });
        // The sums go on growing from one timed call to the next, which does no harm as nothing
        // reads them.
        CellSums sums;
        printTime("sumBlock", level, [&] {
            forms.sumBlock(block.at(0), static_cast<std::ptrdiff_t>(block.stride), 30, 64, false, true, sums);
        });
    }
}

// ---- the filters' row kernels ------------------------------------------------------

// One entry of a filter's table at a level, on one row: output row `y` of
// `out` from the rows of `source` (the kernels that read neighbours get
// interior rows only), with a parameter taken from a random word.
struct RowEntry {
    // The run function gets a level and not a table, because each filter has a table type of its
    // own. That keeps one signature for all entries, and each looks up its table through
    // tableOf().
    const char* name;
    // Kernels that return a number have it stored right after the row's last pixel. Counting these
    // bytes as part of the row keeps them from being taken for a stray write and has them compared
    // with the rest.
    std::size_t extraBytes; // beyond the row's pixels, for what the entry reports
    std::function<void(CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param)> run;
};

// Gives the table for one level without filling it on each call, which would otherwise be counted
// in the time printed for each entry.
template <class Table, void (*Init)(Table&, const CpuForms&)>
const Table& tableOf(CpuLevel level)
{
    // Built on the first call for each pair of Table and Init, and kept until the program ends, so
    // the reference returned stays valid. Tables are filled for all kCpuLevelCount levels, even
    // those this processor can't run, so callers have to index with levels from levelsHere().
    static const auto tables = [] {
        std::vector<Table> all;
        for (int i = 0; i < kCpuLevelCount; ++i)
            all.push_back(tableAt<Table, Init>(static_cast<CpuLevel>(i)));
        return all;
    }();
    return tables[static_cast<std::size_t>(level)];
}

// A gain from the small ones up to those beyond 2^22, of either sign.
std::int32_t gainOf(std::uint32_t param) { return static_cast<std::int32_t>(param) >> (8 + param % 24); }

std::vector<RowEntry> filterRowEntries()
{
    namespace fx = dspfx::fx;
    using Solarize = fx::solarize::RowForms;
    using Tv = fx::tvSimulator::LineForms;
    using Bump = fx::bumpMap::LineForms;
    using Wind = fx::wind::RowForms;
    using Normalise = fx::colorEdge::NormaliseForms;
    // Makes the entry for one member of the bump map's table, as the two pixel formats share the
    // same call. The member pointer is copied into the returned lambda, which outlives this call.
    // On the first and last rows it does nothing, since the kernel is given the stride to reach
    // neighbouring rows.
    const auto emboss = [](fx::bumpMap::EmbossLine Bump::*line) {
        return [line](CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param) {
            if (y > 0 && y + 1 < source.rows)
                (tableOf<Bump, fx::bumpMap::InitLineForms>(level).*
                 line)(out, source.at(y), static_cast<std::ptrdiff_t>(source.stride), width, gainOf(param));
        };
    };
    return {
        {"solarize.row", 0,
         [](CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param) {
             tableOf<Solarize, fx::solarize::InitRowForms>(level).row(source.at(y), out, width,
                                                                      static_cast<std::uint8_t>(param));
         }},
        {"tvSimulator.line", 0,
         [](CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param) {
             tableOf<Tv, fx::tvSimulator::InitLineForms>(level).line(source.at(y), out, width,
                                                                     static_cast<int>(param % 3));
         }},
        {"bumpMap.argb", 0, emboss(&Bump::argb)},
        {"bumpMap.ayuv", 0, emboss(&Bump::ayuv)},
        {"colorEdge.largest", 4,
         [](CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param) {
             // The result is a number and not pixels, so the row part of `out` stays as it was and
             // only the four bytes after it change.
             const std::uint32_t largest =
                 tableOf<Normalise, fx::colorEdge::InitNormaliseForms>(level).largest(source.at(y), width, param % 256);
             std::memcpy(out + 4 * width, &largest, 4);
         }},
        {"colorEdge.scale", 0,
         [](CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param) {
             // The kernel works in place, so the source row is copied to the output first. That
             // also leaves the source as it was for the second run, which has to see the same
             // pixels.
             std::memcpy(out, source.at(y), 4 * static_cast<std::size_t>(width));
             tableOf<Normalise, fx::colorEdge::InitNormaliseForms>(level).scale(out, width, param % (1u << 24));
         }},
        // The edge found, from a random column, with a threshold that some
        // steps of a random row stay below.
        {"wind.nextEdge", 4,
         [](CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param) {
             // The starting column is any of the row, 0 to width - 1. The threshold comes from the
             // word's top byte and lies between 0 and 109.
             const int x = static_cast<int>(param % static_cast<std::uint32_t>(width));
             const int edge = tableOf<Wind, fx::wind::InitRowForms>(level).nextEdge(
                 source.at(y), x, width, static_cast<int>(param >> 24) % 110);
             // Copied byte by byte because out + 4 * width may not be aligned for an int.
             std::memcpy(out + 4 * width, &edge, 4);
         }},
        // A streak in place from an edge, short or beyond 2^16 pixels, and
        // the next draw of the random sequence (the same draws taken).
        {"wind.streak", 4,
         [](CpuLevel level, Canvas& source, int y, std::uint8_t* out, int width, std::uint32_t param) {
             std::memcpy(out, source.at(y), 4 * static_cast<std::size_t>(width));
             // A row of one pixel has no room for a streak, and the modulo below would divide by
             // zero. The four extra bytes then keep the same random content in both outputs.
             if (width < 2)
                 return;
             // From 0 to width - 2, so at least one pixel follows the edge.
             const int x = static_cast<int>(param % static_cast<std::uint32_t>(width - 1));
             // One word in seven gives 65536 to 65540, far past the end of any row here, and the
             // others give 0 to 89. The timed word 0x12345678 isn't a multiple of 7 and gives
             // 0x123456 % 90 = 6.
             const std::int64_t n = param % 7 == 0 ? (std::int64_t{1} << 16) + param % 5 : (param >> 8) % 90;
             // The random sequence is state shared between calls, so it is seeded with the same
             // word before each run. Without that the second run would go on where the first left
             // off, and the two outputs couldn't match.
             dspfx::seedRandom(param);
             tableOf<Wind, fx::wind::InitRowForms>(level).streak(out, x, n, width, static_cast<int>(param >> 24) % 110);
             // The next draw depends on how many were taken before it. Storing it shows a form
             // that takes more or fewer draws than the scalar one, even when the pixels agree.
             const int next = dspfx::drawRandom();
             std::memcpy(out + 4 * width, &next, 4);
         }},
    };
}

TEST(Dispatch, FilterRowFormsGiveTheScalarBytes)
{
    std::mt19937 random(41);
    std::printf("filter rows, 1920 pixels:\n");
    // Built once for all levels, since the entries take the level as an argument.
    const std::vector<RowEntry> entries = filterRowEntries();
    for (const CpuLevel level : levelsHere())
        for (const RowEntry& entry : entries) {
            for (const int width : rowLengths())
                for (int height = 1; height <= 9; height += 2) {
                    const std::size_t row = 4 * static_cast<std::size_t>(width) + entry.extraBytes;
                    Canvas source(height, 4 * static_cast<std::size_t>(width), random);
                    Canvas want(height, row, random);
                    Canvas got = want;
                    for (int y = 0; y < height; ++y) {
                        const std::uint32_t param = static_cast<std::uint32_t>(random());
                        // Both runs go through the same entry with the same word, the first at the
                        // scalar level. The source is only read, so the second run finds it
                        // unchanged.
                        entry.run(CpuLevel::Scalar, source, y, want.at(y), width, param);
                        entry.run(level, source, y, got.at(y), width, param);
                    }
                    ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                        << entry.name << ", " << CpuLevelName(level) << ", " << width << "x" << height;
                    ASSERT_EQ(got.touchedGuard(), -1) << entry.name << ", " << CpuLevelName(level);
                }
            // The middle row of three is timed, so that the entries that skip the first and last
            // rows do their work.
            Canvas source(3, 4 * 1920, random), out(3, 4 * 1920 + entry.extraBytes, random);
            printTime(entry.name, level, [&] { entry.run(level, source, 1, out.at(1), 1920, 0x12345678u); });
        }
}

// Glass Tile's line from random runs (each up to the line's end, now and
// then one whose last sources reach it), between guard bytes.
TEST(Dispatch, GlassTileRowFormsGiveTheScalarBytes)
{
    namespace gt = dspfx::fx::glassTile;
    const auto scalar = tableAt<gt::RowForms, gt::InitRowForms>(CpuLevel::Scalar);
    std::mt19937 random(71);
    std::vector<gt::ColumnRun> runs;
    // Fills the shared vector with runs in rising order that don't overlap, with gaps of 0 to 2
    // columns before, between and after them. The vector may end up empty, which the row kernels
    // are given as well.
    const auto randomRuns = [&](int width) {
        runs.clear();
        for (std::int32_t x = static_cast<std::int32_t>(random() % 3); x < width;) {
            const std::int32_t count = 1 + static_cast<std::int32_t>(random() % std::min(width - x, 20));
            // The last source of the run lies inside the line.
            const std::int32_t reach = width - 2 * (count - 1);
            // Sources are two pixels apart, so the last one is 2 * (count - 1) after the first.
            // For a width of 10 and a count of 4, reach is 4 and the start is 0 to 3; from 3 the
            // sources are 3, 5, 7 and 9, the last column. With a count of 6 nothing fits and no
            // run is added.
            if (reach > 0)
                runs.push_back(
                    gt::ColumnRun{x, count, random() % 4 ? static_cast<std::int32_t>(random() % reach) : reach - 1});
            x += count + static_cast<std::int32_t>(random() % 3);
        }
    };
    std::printf("glass tile rows, 1920 pixels:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<gt::RowForms, gt::InitRowForms>(level);
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 2) {
                Canvas source(height, 4 * static_cast<std::size_t>(width), random);
                Canvas want(height, 4 * static_cast<std::size_t>(width), random);
                Canvas got = want;
                for (int y = 0; y < height; ++y) {
                    // New runs for each row, drawn before the two calls so that both forms get the
                    // same ones. Columns outside the runs are compared too, against random
                    // starting bytes.
                    randomRuns(width);
                    scalar.row(source.at(y), want.at(y), runs.data(), runs.size(), width);
                    forms.row(source.at(y), got.at(y), runs.data(), runs.size(), width);
                }
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << CpuLevelName(level) << ", " << width << "x" << height;
                ASSERT_EQ(got.touchedGuard(), -1) << CpuLevelName(level);
            }
        Canvas source(1, 4 * 1920, random), out(1, 4 * 1920, random);
        // The vector still holds runs for the last width tested, so it has to be refilled for 1920
        // before the timed call.
        randomRuns(1920);
        printTime("row", level, [&] { forms.row(source.at(0), out.at(0), runs.data(), runs.size(), 1920); });
    }
}

// Moon Light's glow over a random part of a random frame, at streak lengths
// up to the longest, between guard bytes.
TEST(Dispatch, MoonLightBandFormsGiveTheScalarBytes)
{
    namespace ml = dspfx::fx::moonLight;
    const auto scalar = tableAt<ml::BandForms, ml::InitBandForms>(CpuLevel::Scalar);
    std::mt19937 random(67);
    std::printf("moon light bands:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<ml::BandForms, ml::InitBandForms>(level);
        for (const int width : rowLengths())
            for (int height = 1; height <= 9; height += 2) {
                const std::size_t row = 4 * static_cast<std::size_t>(width);
                Canvas source(height, row, random);
                Canvas want(height, row, random);
                Canvas got = want;
                // The band works on images, so each canvas is wrapped with its own stride. The
                // wrappers write straight into the canvases, whose bytes are compared below.
                const CImageARGB from(source.at(0), width, height, static_cast<std::int32_t>(source.stride));
                const CImageARGB wantImage(want.at(0), width, height, static_cast<std::int32_t>(want.stride));
                const CImageARGB gotImage(got.at(0), width, height, static_cast<std::int32_t>(got.stride));
                // The part has at least one pixel and stays inside the frame. With a width of 5
                // and x0 = 3 the right edge is 4 or 5.
                const std::int32_t x0 = static_cast<std::int32_t>(random() % width);
                const std::int32_t y0 = static_cast<std::int32_t>(random() % height);
                const PixelRect area{x0, y0, x0 + 1 + static_cast<std::int32_t>(random() % (width - x0)),
                                     y0 + 1 + static_cast<std::int32_t>(random() % (height - y0))};
                // Lengths of 1 to 30, often longer than the frame is wide or high, so the streaks
                // run over its edges.
                const std::int32_t r = 1 + static_cast<std::int32_t>(random() % 30);
                // This line does the work as well as comparing the return values: both bands are
                // drawn here, so the checks of the bytes have to follow it.
                ASSERT_EQ(scalar.band(wantImage, from, r, area), forms.band(gotImage, from, r, area));
                ASSERT_EQ(firstDifference(want.bytes, got.bytes), -1)
                    << CpuLevelName(level) << ", " << width << "x" << height << ", r " << r;
                ASSERT_EQ(got.touchedGuard(), -1) << CpuLevelName(level);
            }
        Canvas source(270, 4 * 480, random), out(270, 4 * 480, random);
        const CImageARGB from(source.at(0), 480, 270, static_cast<std::int32_t>(source.stride));
        const CImageARGB to(out.at(0), 480, 270, static_cast<std::int32_t>(out.stride));
        printTime("band 480x270", level, [&] { forms.band(to, from, 15, PixelRect{0, 0, 480, 270}); });
    }
}

// ---- Kaleidoscope's positions --------------------------------------------------------

namespace kal = dspfx::fx::kaleidoscope;

// Each draw is a statement of its own, which fixes their order; as arguments of one call they
// could be taken in any order. The angle is left to the caller, who may want an extreme one, and
// `reach` bounds both offsets.
kal::Pattern randomPattern(std::mt19937& random, int width, int height, float angle, float reach)
{
    const int segments = 1 + static_cast<int>(random() % 12);
    const float xOffset = std::uniform_real_distribution<float>(-reach, reach)(random);
    const float yOffset = std::uniform_real_distribution<float>(-reach, reach)(random);
    return kal::patternOf(kal::Params{angle, segments, xOffset, yOffset}, width, height);
}

// The eight-lane sources give each lane the bits of two four-lane groups.
TEST(Dispatch, KaleidoscopeEightSourcesGiveTheFourLaneBits)
{
    const auto scalar = tableAt<kal::PositionForms, kal::InitPositionForms>(CpuLevel::Scalar);
    std::mt19937 random(8);
    std::printf("kaleidoscope positions:\n");
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<kal::PositionForms, kal::InitPositionForms>(level);
        for (int n = 0; n < 200; ++n) {
            const int width = 1 + static_cast<int>(random() % 400), height = 1 + static_cast<int>(random() % 300);
            const float angle = std::uniform_real_distribution<float>(-400.0f, 400.0f)(random);
            const kal::Pattern p = randomPattern(random, width, height, angle, 1.5f);
            const int y = static_cast<int>(random() % height);
            // The group of eight starts up to 8 columns left of the image, so some groups lie
            // wholly or partly at negative columns.
            const int x = static_cast<int>(random() % width) - 8;
            float want[2][8], got[2][8];
            // The return value says whether the group could be done. Both forms have to agree on
            // it, and the outputs are looked at only when it is true.
            const bool wantDone = scalar.eightSources(p, x, y, want[0], want[1]);
            ASSERT_EQ(forms.eightSources(p, x, y, got[0], got[1]), wantDone) << CpuLevelName(level);
            if (wantDone) {
                // Compares the bits and not the values: 0 and -0 count as different, and a NaN
                // equals itself if its bits do.
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                    << CpuLevelName(level) << ", " << width << "x" << height << " at " << x << "," << y;
            }
        }
        const kal::Pattern p = kal::patternOf(kal::Params{30.0f, 6, 0.1f, -0.2f}, 1920, 1080);
        float sx[8], sy[8];
        printTime("eightSources", level, [&] {
            // One timed call covers a whole row, 240 groups of eight.
            for (int x = 0; x < 1920; x += 8)
                forms.eightSources(p, x, 500, sx, sy);
        });
    }
}

// The mirrored chunks (a chunk of distances from the centre column, to the
// right and to the left, in a row and its mirror row at once) give the
// four-lane positions of those columns wherever they report a row and side
// complete, and every wide form reports the same ones incomplete.
TEST(Dispatch, KaleidoscopeMirroredPositionsGiveTheFourLanePositions)
{
    // Collects only the tables whose entry is a real wide form. Where a level falls back on the
    // four-lane function, comparing it with itself would prove nothing.
    std::vector<kal::PositionForms> wide;
    for (const CpuLevel level : levelsHere()) {
        const auto forms = tableAt<kal::PositionForms, kal::InitPositionForms>(level);
        if (forms.mirroredPositions != kal::fourLaneMirroredPositions)
            wide.push_back(forms);
    }
    if (wide.empty())
        GTEST_SKIP() << "no wide form here";
    std::mt19937 random(12);
    // Angles far beyond a turn, and one that isn't a number, to drive the forms into the cases
    // they report as incomplete.
    const float wild[] = {1e9f, -3e7f, std::numeric_limits<float>::quiet_NaN(), 4e4f};
    const int chunk = kal::kMirrorChunk;
    int incompleteChunks = 0;
    for (int n = 0; n < 300; ++n) {
        const int width = 1 + static_cast<int>(random() % 500), height = 1 + static_cast<int>(random() % 300);
        // One pattern in five gets offsets of up to 40 in place of 1.5, and one in seven takes an
        // angle from `wild`. The first of these is n = 6 with 1e9, and n = 20 gives the NaN.
        const bool far = n % 5 == 4;
        const float angle =
            n % 7 == 6 ? wild[(n / 7) % 4] : std::uniform_real_distribution<float>(-400.0f, 400.0f)(random);
        const kal::Pattern p = randomPattern(random, width, height, angle, far ? 40.0f : 1.5f);
        // Distances from the centre go up to half the image, and count may be less than a full
        // chunk, so chunks cut short are tested as well.
        const int dy = static_cast<int>(random() % (height / 2 + 1));
        const int m0 = static_cast<int>(random() % (width / 2 + 1));
        const int count = 1 + static_cast<int>(random() % chunk);
        // Two and three have no common factor, so six patterns in a row go through all four
        // combinations of mirror row and left side.
        const bool mirroredRow = n % 2 == 0, leftSide = n % 3 != 0;
        std::vector<unsigned> answers;
        for (const kal::PositionForms& forms : wide) {
            // Four chunks laid end to end: row and its right side, row and left, mirror row and
            // right, mirror row and left. They are made anew for each form, so no result can be
            // left over from the one before.
            std::vector<std::int32_t> u(4 * chunk, -1), v(4 * chunk, -1);
            const kal::MirroredChunk out{{{&u[0], &u[chunk]}, {&u[2 * chunk], &u[3 * chunk]}},
                                         {{&v[0], &v[chunk]}, {&v[2 * chunk], &v[3 * chunk]}}};
            // Each bit of the answer marks a part that wasn't completed, at bit 2 * row + side. An
            // answer of 4, for instance, means the right side of the mirror row, whose positions
            // are then not compared.
            const unsigned answer = forms.mirroredPositions(p, m0, count, dy, mirroredRow, leftSide, out);
            answers.push_back(answer);
            for (int row = 0; row < (mirroredRow ? 2 : 1); ++row)
                for (int side = 0; side < (leftSide ? 2 : 1); ++side) {
                    if (answer & (1u << (2 * row + side)))
                        continue;
                    for (int i = 0; i < count; ++i) {
                        const int m = m0 + i;
                        // The left side is stored backwards, so that columns rise along the
                        // buffer. Distance m0 goes into the last slot, chunk - 1, and a short
                        // count fills the end of the chunk and leaves its beginning.
                        const int at = side ? chunk - 1 - i : i;
                        kal::SourcePosition four[4];
                        // The reference is worked out for one column at a time, to the right or
                        // left of the centre and below or above it. Only the first of the four
                        // positions is read.
                        kal::fourLanePositions(p, side ? p.centreX - m : p.centreX + m,
                                               row ? p.centreY - dy : p.centreY + dy, 1, four);
                        ASSERT_EQ(out.u[row][side][at], four[0].u)
                            << "form " << answers.size() << " row " << row << " side " << side << " m " << m;
                        ASSERT_EQ(out.v[row][side][at], four[0].v)
                            << "form " << answers.size() << " row " << row << " side " << side << " m " << m;
                    }
                }
        }
        // The pattern's answers have to be the same for all wide forms, so a caller falls back on
        // the four-lane path for the same parts at each level.
        for (const unsigned answer : answers)
            ASSERT_EQ(answer, answers[0]) << n;
        incompleteChunks += answers[0] != 0;
    }
    // Guards the test itself: if no pattern led to an incomplete part, the comparison of the
    // answers would have tested only zeros.
    EXPECT_GT(incompleteChunks, 0) << "no pattern needed the four-lane wrap";
    const kal::Pattern p = kal::patternOf(kal::Params{30.0f, 6, 0.1f, -0.2f}, 1920, 1080);
    std::vector<std::int32_t> u(4 * chunk), v(4 * chunk);
    const kal::MirroredChunk out{{{&u[0], &u[chunk]}, {&u[2 * chunk], &u[3 * chunk]}},
                                 {{&v[0], &v[chunk]}, {&v[2 * chunk], &v[3 * chunk]}}};
    // The label takes the first wide form to be the AVX2 one and the next to be the level after
    // it. It has to be changed if a lower level gets a wide form.
    for (std::size_t i = 0; i < wide.size(); ++i)
        printTime("mirroredPositions", static_cast<CpuLevel>(static_cast<int>(CpuLevel::Avx2) + static_cast<int>(i)),
                  [&] { wide[i].mirroredPositions(p, 128, chunk, 100, true, true, out); });
}

// The level in use is the processor's capped by DSPFX_CPU and DSPFX_PORTABLE.
TEST(Dispatch, TheEnvironmentCapsTheLevel)
{
    struct Case {
        const char* portable;
        const char* cpu;
        int want; // -1: the processor's level
        bool unknown;
    };
    // The names are matched exactly, so "AVX2" and "sse4.1" are unknown and leave the processor's
    // level in force. An empty value counts as not set. DSPFX_PORTABLE set to "1" wins over
    // DSPFX_CPU, while "0" caps nothing.
    const Case cases[] = {
        {nullptr, nullptr, -1, false}, {nullptr, "", -1, false},     {nullptr, "scalar", 0, false},
        {nullptr, "sse2", 1, false},   {nullptr, "sse41", 2, false}, {nullptr, "avx2", 3, false},
        {nullptr, "avx512", 4, false}, {nullptr, "AVX2", -1, true},  {nullptr, "sse4.1", -1, true},
        {"1", "avx512", 0, false},     {"0", "sse2", 1, false},      {"", nullptr, -1, false},
    };
    const int processor = static_cast<int>(ProcessorCpuLevel());
    // A null pointer removes the variable, which isn't the same case as setting it to an empty
    // string. Both are in the list.
    const auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const Case& c : cases) {
        set("DSPFX_PORTABLE", c.portable);
        set("DSPFX_CPU", c.cpu);
        // Starts as something other than null, so the check below passes for a known name only if
        // CappedCpuLevel clears the pointer itself.
        const char* unknown = "unset";
        const CpuLevel level = CappedCpuLevel(&unknown);
        // The variable can only lower the level. On a processor that stops at AVX2, asking for
        // "avx512" gives min(4, 3) = 3, so the list holds on any machine.
        const int want = c.want < 0 ? processor : std::min(c.want, processor);
        EXPECT_EQ(static_cast<int>(level), want) << (c.portable ? c.portable : "-") << " " << (c.cpu ? c.cpu : "-");
        EXPECT_EQ(unknown != nullptr, c.unknown) << (c.cpu ? c.cpu : "-");
    }
    // The variables belong to the whole process, so they are removed again before other tests run.
    unsetenv("DSPFX_PORTABLE");
    unsetenv("DSPFX_CPU");
}

} // namespace
