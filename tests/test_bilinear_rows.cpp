// A run of bilinear samples: the row form (eight at a time where the CPU
// has AVX2) against one SampleBilinear per position, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imageutil/bilinear_rows.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"

namespace {

using OrxImageUtility::CImageARGB;

// Sample coordinates in 16.16 fixed point, held as two parallel arrays because the row functions
// take separate u and v pointers; entry i of both makes one position.
struct Positions {
    std::vector<std::int32_t> u, v;
};

// Positions mostly inside the image, with the last column and row, whole
// pixels and, when `outside` is set, now and then one beyond an edge.
Positions randomRun(std::mt19937& random, int width, int height, int count, bool outside)
{
    Positions run;
    for (int i = 0; i < count; ++i) {
        std::int32_t x = static_cast<std::int32_t>(random() % width), y = static_cast<std::int32_t>(random() % height);
        std::int32_t fx = static_cast<std::int32_t>(random() & 0xFFFF), fy = static_cast<std::int32_t>(random() & 0xFFFF);
        // Cases 4 to 7, and case 3 when `outside` is false, keep the random interior position, so
        // at least half of the draws are ordinary ones.
        switch (random() % 8) {
        case 0: x = width - 1; break;
        case 1: y = height - 1; break;
        case 2: fx = fy = 0; break;
        case 3:
            if (outside) {
                const int edge = static_cast<int>(random() % 4);
                // Only one coordinate leaves the image per position: x becomes -1 to -3 or exactly
                // width, y becomes -1 or height to height + 2.
                x = edge == 0 ? -1 - static_cast<int>(random() % 3) : edge == 1 ? width : x;
                y = edge == 2 ? -1 : edge == 3 ? height + static_cast<int>(random() % 3) : y;
            }
            break;
        default: break;
        }
        // The whole pixel goes in the upper 16 bits and the fraction in the lower: x = 2 with fx =
        // 0x8000 gives 163840, which is 2.5. A negative x works the same way: -1 with that
        // fraction gives -32768, or -0.5.
        run.u.push_back(x * 65536 + fx);
        run.v.push_back(y * 65536 + fy);
    }
    return run;
}

// The group forms the processor runs, with their group size.
struct GroupForm {
    const char* name;
    OrxImageUtility::bilinear_detail::RowSource::Groups groups;
    int size;
};
// A form is listed only when the library reports its instruction set in use, since running it on a
// processor without those instructions would crash. The list may be empty.
std::vector<GroupForm> groupForms()
{
    const OrxImageUtility::CpuForms& cpu = OrxImageUtility::CpuFormsInUse();
    std::vector<GroupForm> forms;
    if (cpu.avx2)
        forms.push_back({"avx2", OrxImageUtility::bilinear_detail::SampleGroupsAvx2, 8});
    if (cpu.avx512)
        forms.push_back({"avx512", OrxImageUtility::bilinear_detail::SampleGroupsAvx512, 16});
    return forms;
}

// Compares three routes over the same positions: one sample at a time as the reference, the row
// function, and each group form finished off by single samples. The first eight rounds use wide
// images, 300 to 1217 pixels; the others stay within 67 x 9, where edges are hit often.
TEST(SampleBilinearRow, EveryFormGivesTheBytesOfOneSamplePerPosition)
{
    std::mt19937 random(17);
    const std::vector<GroupForm> forms = groupForms();
    for (int n = 0; n < 400; ++n) {
        const int width = n < 8 ? 300 + 131 * n : 1 + static_cast<int>(random() % 67);
        const int height = n < 8 ? 40 : 1 + static_cast<int>(random() % 9);
        // Up to three spare pixels end each line, so code that took 4 * width for the pitch would
        // read the wrong pixels.
        const int pitch = 4 * (width + static_cast<int>(random() % 4));
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch) * height);
        for (auto& b : pixels)
            b = static_cast<std::uint8_t>(random());
        CImageARGB source(pixels.data(), width, height, pitch);
        source.SetLevel(n % 3 == 0 ? 1 : 3);
        const int count = 1 + static_cast<int>(random() % 90);
        const Positions run = randomRun(random, width, height, count, n % 2 == 1);
        // Every route starts from the same random output bytes, so a position written by one and
        // skipped by another shows up as a difference.
        std::vector<std::uint8_t> each(4 * static_cast<std::size_t>(count));
        for (auto& b : each)
            b = static_cast<std::uint8_t>(random());
        const std::vector<std::uint8_t> before = each;
        std::vector<std::uint8_t> row = each;
        OrxImageUtility::SampleBilinearRowEach(source, run.u.data(), run.v.data(), count, each.data());
        OrxImageUtility::SampleBilinearRow(source, run.u.data(), run.v.data(), count, row.data());
        ASSERT_EQ(each, row) << width << "x" << height << " pitch " << pitch << ", " << count << " positions, level "
                             << source.GetLevel();
        if (source.GetLevel() < 3)
            continue;
        // Each group form on its own, the positions it leaves one by one.
        const OrxImageUtility::bilinear_detail::RowSource from{pixels.data(), pitch, width, height};
        for (const GroupForm& form : forms) {
            std::vector<std::uint8_t> grouped = before;
            // The return value is the number of leading positions handled. With 37 positions and
            // done = 32, the single samples take the last 5, writing from byte 128 on.
            const int done = form.groups(from, run.u.data(), run.v.data(), count, grouped.data());
            ASSERT_EQ(done % form.size, 0) << form.name;
            OrxImageUtility::SampleBilinearRowEach(source, run.u.data() + done, run.v.data() + done, count - done,
                                                   grouped.data() + 4 * done);
            ASSERT_EQ(each, grouped) << form.name << " " << width << "x" << height << " pitch " << pitch << ", "
                                     << count << " positions, " << done << " in groups";
        }
    }
}

TEST(SampleBilinearRow, GroupsStopBeforeAPositionOutside)
{
    const std::vector<GroupForm> forms = groupForms();
    if (forms.empty())
        GTEST_SKIP() << "no AVX2 here";
    std::mt19937 random(23);
    const int width = 29, height = 7, pitch = 4 * 31;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch) * height, 0x5A);
    const OrxImageUtility::bilinear_detail::RowSource source{pixels.data(), pitch, width, height};
    for (const GroupForm& form : forms) {
        // The run must lie wholly inside, or the first expectation of 32 would not hold: 37
        // positions hold four groups of 8 or two of 16, and 5 are left over.
        Positions run = randomRun(random, width, height, 37, false);
        std::vector<std::uint8_t> out(4 * 37);
        // All inside: every whole group; a position outside in the group
        // from 16 on stops before it.
        EXPECT_EQ(form.groups(source, run.u.data(), run.v.data(), 37, out.data()), 32) << form.name;
        for (const std::int32_t bad : {-1, width * 65536}) {
            // Index 19 falls in the third group of 8 (16 to 23) and in the second group of 16 (16
            // to 31), so both sizes must stop at 16. The two values are the nearest ones beyond
            // the left and right edges.
            run.u[19] = bad;
            EXPECT_EQ(form.groups(source, run.u.data(), run.v.data(), 37, out.data()), 16) << form.name;
        }
    }
    // Stands after the loop so that the one available form has been checked before the test
    // reports a skip.
    if (forms.size() < 2)
        GTEST_SKIP() << "no AVX-512 here: only the eight-lane groups were checked";
}

} // namespace
