// Kaleidoscope: the four-lane arctangent and sine-cosine against the
// correctly rounded values; the source positions of both forms on the facts
// of the effect (apex at the centre, the t = 0 ray, mirrored and continuous
// sectors, 2N sectors, wrap-around) and the four-lane form against the
// reference on random frames within a stated bound; then the frame path
// through the exported interface (working frame, threads, field mode, GPU
// services, release, failures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/filters/kaleidoscope.h"
#include "effects/filters/kaleidoscope_lanes.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/portable_math.h"
#include "imageutil/resize.h"
#include "imageutil/simd_math.h"
#include "imageutil/transform.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/filter_run.h"
#include "tests/support/frame_checks.h"
#include "tests/support/gpu_run.h"
#include "tests/support/picture.h"
#include "tests/support/support.h"
#include "tests/support/ulp.h"

namespace dspfx::test {
namespace {

namespace kal = fx::kaleidoscope;
using OrxImageUtility::CImageARGB;
using Frame = std::vector<std::uint8_t>;

constexpr const char* kEffect = "Orx_Dsp_Vi_Kaleidoscope";
constexpr double kPi = 3.141592653589793;

// ---- four-lane functions ------------------------------------------------------------

TEST(KaleidoscopeMath, ArctangentWithinOneUlpOnTheIntegerGridAndBeyond)
{
    std::int64_t worst = 0;
    auto check = [&](const float* y, const float* x) {
        float angle[4];
        OrxImageUtility::Atan2x4(y, x, angle);
        for (int i = 0; i < 4; ++i) {
            const float exact = static_cast<float>(std::atan2(static_cast<double>(y[i]), static_cast<double>(x[i])));
            worst = std::max(worst, ulpDistance(angle[i], exact));
        }
    };
    for (int y = -300; y <= 300; ++y)
        for (int x = -300; x <= 300; x += 4) {
            const float ys[4] = {float(y), float(y), float(y), float(y)};
            const float xs[4] = {float(x), float(x + 1), float(x + 2), float(x + 3)};
            check(ys, xs);
        }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> any(-1e5f, 1e5f);
    for (int n = 0; n < 200000; ++n) {
        const float ys[4] = {any(random), any(random), any(random), any(random)};
        const float xs[4] = {any(random), any(random), any(random), any(random)};
        check(ys, xs);
    }
    EXPECT_LE(worst, 1);

    // The axes and the origin as the library function answers them.
    const float ys[4] = {0.0f, 0.0f, 5.0f, -5.0f};
    const float xs[4] = {0.0f, -5.0f, 0.0f, 0.0f};
    float angle[4];
    OrxImageUtility::Atan2x4(ys, xs, angle);
    EXPECT_EQ(angle[0], 0.0f);
    EXPECT_EQ(angle[1], static_cast<float>(kPi));
    EXPECT_EQ(angle[2], static_cast<float>(kPi / 2));
    EXPECT_EQ(angle[3], static_cast<float>(-kPi / 2));
}

TEST(KaleidoscopeMath, SineCosineWithinTwoUlpOverTwoTurns)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> turn(static_cast<float>(-2 * kPi), static_cast<float>(2 * kPi));
    std::uniform_real_distribution<float> far(-8000.0f, 8000.0f);
    std::int64_t worst = 0;
    double worstFar = 0.0;
    for (int n = 0; n < 200000; ++n) {
        const float near[4] = {turn(random), turn(random), std::ldexp(turn(random), -(n % 24)), 0.0f};
        float s[4], c[4];
        OrxImageUtility::SinCosx4(near, s, c);
        for (int i = 0; i < 4; ++i) {
            worst = std::max(worst, ulpDistance(s[i], static_cast<float>(std::sin(double(near[i])))));
            worst = std::max(worst, ulpDistance(c[i], static_cast<float>(std::cos(double(near[i])))));
        }
        const float wide[4] = {far(random), far(random), far(random), far(random)};
        OrxImageUtility::SinCosx4(wide, s, c);
        for (int i = 0; i < 4; ++i) {
            worstFar = std::max(worstFar, std::fabs(s[i] - std::sin(double(wide[i]))));
            worstFar = std::max(worstFar, std::fabs(c[i] - std::cos(double(wide[i]))));
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_LE(worstFar, 1e-7);
}

// ---- the reference's arctangent and sine-cosine --------------------------------------

TEST(KaleidoscopeMath, ReferenceArctangentIsCorrectlyRoundedAndSineCosineWithinTwoUlp)
{
    std::mt19937 random(13);
    std::uniform_real_distribution<float> any(-1e4f, 1e4f);
    long differing = 0;
    for (int y = -200; y <= 200; ++y)
        for (int x = -200; x <= 200; ++x) {
            const float angle = OrxImageUtility::Atan2F(float(y), float(x));
            const float exact = static_cast<float>(std::atan2(double(y), double(x)));
            ASSERT_LE(ulpDistance(angle, exact), 1) << y << "," << x;
            differing += angle != exact;
        }
    for (int n = 0; n < 200000; ++n) {
        const float y = any(random), x = any(random);
        const float angle = OrxImageUtility::Atan2F(y, x), exact = static_cast<float>(std::atan2(double(y), double(x)));
        ASSERT_LE(ulpDistance(angle, exact), 1) << y << "," << x;
        differing += angle != exact;
    }
    EXPECT_LE(differing, 2);
    EXPECT_EQ(OrxImageUtility::Atan2F(0.0f, -3.0f), static_cast<float>(kPi));
    EXPECT_EQ(OrxImageUtility::Atan2F(-0.0f, 2.0f), -0.0f);
    EXPECT_EQ(OrxImageUtility::Atan2F(0.0f, 0.0f), 0.0f);

    std::uniform_real_distribution<double> turns(-1000.0, 1000.0), sector(0.0, kPi / 3);
    for (int n = 0; n < 200000; ++n) {
        for (double x : {turns(random), sector(random)}) {
            double s, c;
            OrxImageUtility::SinCosD(x, &s, &c);
            ASSERT_LE(ulpDistance(s, std::sin(x)), 2) << x;
            ASSERT_LE(ulpDistance(c, std::cos(x)), 2) << x;
        }
    }
    double s, c;
    OrxImageUtility::SinCosD(0.0, &s, &c);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(c, 1.0);

    // Huge arguments still give a sine and cosine within [-1, 1] (the
    // reduction alone would leave a remainder far outside the quarter turn).
    for (double x : {3.6e16, -5e37, 2.7e38, 1e300, 0x1p40, -0x1p52 + 1.0}) {
        OrxImageUtility::SinCosD(x, &s, &c);
        EXPECT_LE(std::fabs(s), 1.0) << x;
        EXPECT_LE(std::fabs(c), 1.0) << x;
        if (!std::isfinite(static_cast<float>(x)))
            continue; // no such float
        float sf, cf;
        OrxImageUtility::SinCosF(static_cast<float>(x), &sf, &cf);
        EXPECT_LE(std::fabs(sf), 1.0f) << x;
        EXPECT_LE(std::fabs(cf), 1.0f) << x;
    }
}

// ---- source positions ---------------------------------------------------------------

struct Form {
    const char* name;
    kal::RowPositions positions;
};
const Form kForms[] = {{"reference", kal::referencePositions}, {"four-lane", kal::fourLanePositions}};

kal::SourcePosition positionOf(const Form& form, const kal::Pattern& pattern, int x, int y)
{
    // A group of four from x on, so the four-lane form computes x in lane 0.
    kal::SourcePosition group[4];
    form.positions(pattern, x, y, 4, group);
    return group[0];
}

kal::Pattern pattern(int width, int height, float angle = 0.0f, int segments = 6, float xOffset = 0.0f,
                     float yOffset = 0.0f)
{
    return kal::patternOf(kal::Params{angle, segments, xOffset, yOffset}, width, height);
}

TEST(KaleidoscopePositions, CentreShowsTheApex)
{
    struct Case {
        int width, height;
        float angle, xOffset, yOffset;
        int segments;
        int u, v; // expected whole-pixel source
    };
    const Case cases[] = {
        {720, 576, 0.0f, 0.0f, 0.0f, 6, 0, 0},      // the defaults: the input's top-left pixel
        {64, 48, 123.0f, 0.3f, 0.6f, 5, 19, 28},    // trunc(0.3 x 64), trunc(0.6 x 48)
        {64, 48, -40.0f, 1.0f, 0.0f, 3, 0, 0},      // apex on column W' wraps to column 0
        {64, 48, 0.0f, -0.25f, -0.25f, 10, 48, 36}, // left of and above the frame: + MX, + MY
        {7, 3, 359.0f, 1.0f, 1.0f, 4, 0, 0},
    };
    for (const Form& form : kForms)
        for (const Case& c : cases) {
            const kal::Pattern p = pattern(c.width, c.height, c.angle, c.segments, c.xOffset, c.yOffset);
            const kal::SourcePosition at = positionOf(form, p, c.width / 2, c.height / 2);
            EXPECT_EQ(at.u, c.u << 16) << form.name << " " << c.width << "x" << c.height;
            EXPECT_EQ(at.v, c.v << 16) << form.name << " " << c.width << "x" << c.height;
        }
}

TEST(KaleidoscopePositions, RayRightOfTheCentreSamplesAlongTheApexXDirection)
{
    // N = 6, A = 0: t = 0 gives t' = 2 pi, sector 11, phi = w - f within
    // 2e-7 of 0 in the reference (so v stays within r x 2e-7 of the apex
    // row); the four-lane form keeps t' = 0 and phi = 0 exactly.
    const int width = 240, height = 60;
    const kal::Pattern p = pattern(width, height, 0.0f, 6, 0.25f, 0.5f);
    for (int r = 1; r < width / 2; ++r) {
        const kal::SourcePosition ref = positionOf(kForms[0], p, width / 2 + r, height / 2);
        EXPECT_EQ(ref.u, (60 + r) << 16) << r;
        EXPECT_GE(ref.v, 30 << 16) << r;
        EXPECT_LE(ref.v, (30 << 16) + static_cast<int>(std::ceil(r * 2e-7 * 65536))) << r;
        const kal::SourcePosition lane = positionOf(kForms[1], p, width / 2 + r, height / 2);
        EXPECT_EQ(lane.u, (60 + r) << 16) << r;
        EXPECT_EQ(lane.v, 30 << 16) << r;
    }
}

// The direction of a source position seen from the apex, in radians.
double sourceAngle(const kal::Pattern& p, const kal::SourcePosition& at)
{
    return std::atan2(at.v / 65536.0 - p.apexY, at.u / 65536.0 - p.apexX);
}

// The pixels of a ring around the output centre, in order of their angle.
std::vector<std::pair<int, int>> ring(int cx, int cy, int radius)
{
    std::vector<std::pair<double, std::pair<int, int>>> found;
    for (int dy = -radius - 1; dy <= radius + 1; ++dy)
        for (int dx = -radius - 1; dx <= radius + 1; ++dx) {
            const double r = std::sqrt(double(dx * dx + dy * dy));
            if (std::fabs(r - radius) < 0.5)
                found.push_back({std::atan2(double(dy), double(dx)), {cx + dx, cy + dy}});
        }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<int, int>> pixels;
    for (const auto& f : found)
        pixels.push_back(f.second);
    return pixels;
}

TEST(KaleidoscopePositions, TwoNSectorsMirroredAndContinuous)
{
    // Apex in the middle of a large frame, so no source wraps: walking once
    // around a ring, the source direction runs 0 -> w -> 0 ... through 2N
    // sectors (it crosses w / 2 once in each) and never jumps, also where
    // one sector meets the next.
    const int width = 400, height = 400, radius = 90;
    for (const Form& form : kForms)
        for (int segments : {3, 6, 10})
            for (float angle : {0.0f, 17.0f, -200.0f}) {
                const kal::Pattern p = pattern(width, height, angle, segments, 0.5f, 0.5f);
                const double w = kPi / segments;
                const auto pixels = ring(width / 2, height / 2, radius);
                int crossings = 0;
                double lowest = 10.0, highest = -10.0, largestStep = 0.0;
                kal::SourcePosition previous = positionOf(form, p, pixels.back().first, pixels.back().second);
                for (const auto& [x, y] : pixels) {
                    const kal::SourcePosition at = positionOf(form, p, x, y);
                    const double phi = sourceAngle(p, at);
                    const double before = sourceAngle(p, previous);
                    if ((phi - w / 2) * (before - w / 2) < 0)
                        ++crossings;
                    lowest = std::min(lowest, phi);
                    highest = std::max(highest, phi);
                    largestStep =
                        std::max(largestStep, std::hypot((at.u - previous.u) / 65536.0, (at.v - previous.v) / 65536.0));
                    previous = at;
                }
                const auto label = ::testing::Message() << form.name << " N=" << segments << " A=" << angle;
                EXPECT_EQ(crossings, 2 * segments) << label;
                EXPECT_GE(lowest, -5e-6) << label;
                EXPECT_LE(highest, w + 5e-6) << label;
                EXPECT_LT(lowest, 1.5 / radius) << label; // each sector reaches both of its edges
                EXPECT_GT(highest, w - 1.5 / radius) << label;
                // Neighbouring ring pixels are at most sqrt(2) apart, and so are their sources.
                EXPECT_LT(largestStep, 1.5) << label;
            }
}

// How far apart two wrapped coordinates are, the short way round.
std::int64_t wrappedDistance(std::int32_t a, std::int32_t b, std::int32_t modulus)
{
    const std::int64_t d = std::llabs(static_cast<std::int64_t>(a) - b);
    return std::min<std::int64_t>(d, modulus - d);
}

// The four-lane form's promise, "the reference up to single-precision
// rounding", made a number. Both forms share r (the same float square root)
// and the sector width w. The four-lane form's angle phi differs from the
// reference's by the rounding of: atan2 (1 ulp each side, 2.4e-7 at pi),
// t - a and + 2 pi in single precision (|t'| < 4 pi: 4.8e-7 each, plus the
// 1.7e-7 of 2 pi in single precision), k w and f (4.8e-7 and 6e-8), and
// sine-cosine (2 ulp, 1.2e-7): together below 2.5e-6 radians, which moves a
// source at distance r by 2.5e-6 r pixels. Forming ox + r cos(phi) in single
// precision adds two roundings, where the reference rounds once: at most
// 2^-22 s pixels with s = |apex| + r. One more unit comes from the
// truncation to 16.16. A sector index that differs near a sector edge picks
// the mirrored neighbour, whose direction is the same there (continuity).
std::int64_t positionBound(const kal::Pattern& p, int x, int y)
{
    const double r = std::hypot(double(x - p.centreX), double(y - p.centreY));
    const double s = std::max(std::abs(p.apexX), std::abs(p.apexY)) + r;
    return 1 + static_cast<std::int64_t>(std::ceil(65536.0 * (2.5e-6 * r + std::ldexp(s, -22))));
}

TEST(KaleidoscopePositions, MirrorNeighboursAcrossASectorEdgeShareTheirSource)
{
    // N = 4, A = 0: the edge between sectors 0 and 1 is the 45-degree line;
    // (dx, dy) and (dy, dx) lie mirrored on both sides of it.
    const kal::Pattern p = pattern(300, 300, 0.0f, 4, 0.5f, 0.5f);
    for (const Form& form : kForms)
        for (int dx = 2; dx < 100; dx += 7)
            for (int dy = 1; dy < dx; dy += 5) {
                const kal::SourcePosition a = positionOf(form, p, 150 + dx, 150 + dy);
                const kal::SourcePosition b = positionOf(form, p, 150 + dy, 150 + dx);
                // Each form is within its bound of the reference, and the
                // reference's two answers are a few units apart (2w is pi/2
                // only to 4.4e-8 in single precision).
                const std::int64_t tolerance = 2 * positionBound(p, 150 + dx, 150 + dy) + 4;
                EXPECT_LE(std::llabs(std::int64_t(a.u) - b.u), tolerance) << form.name << " " << dx << "," << dy;
                EXPECT_LE(std::llabs(std::int64_t(a.v) - b.v), tolerance) << form.name << " " << dx << "," << dy;
            }
}

TEST(KaleidoscopePositions, EveryPositionLiesInsideTheFrame)
{
    std::mt19937 random(5);
    for (const Form& form : kForms)
        for (int n = 0; n < 200; ++n) {
            const int width = 1 + static_cast<int>(random() % 67), height = 1 + static_cast<int>(random() % 9);
            const kal::Pattern p =
                pattern(width, height, std::uniform_real_distribution<float>(-360.0f, 360.0f)(random),
                        3 + static_cast<int>(random() % 8), std::uniform_real_distribution<float>(-1.0f, 1.0f)(random),
                        std::uniform_real_distribution<float>(-1.0f, 1.0f)(random));
            std::vector<kal::SourcePosition> row(static_cast<std::size_t>(width));
            for (int y = 0; y < height; ++y) {
                form.positions(p, 0, y, width, row.data());
                for (const kal::SourcePosition& at : row) {
                    ASSERT_GE(at.u, 0);
                    ASSERT_LT(at.u, p.wrapX);
                    ASSERT_GE(at.v, 0);
                    ASSERT_LT(at.v, p.wrapY);
                }
            }
        }
}

TEST(KaleidoscopePositions, FourLaneFormWithinTheStatedBoundOfTheReference)
{
    std::mt19937 random(3);
    struct Size {
        int width, height;
    };
    std::vector<Size> sizes = {{720, 576}, {1920, 1080}, {1024, 576}, {4096, 8}};
    for (int n = 0; n < 120; ++n)
        sizes.push_back({1 + static_cast<int>(random() % 67), 1 + static_cast<int>(random() % 9)});
    double worstShare = 0.0; // largest difference as a share of its bound
    for (const Size& size : sizes) {
        const kal::Pattern p =
            pattern(size.width, size.height, std::uniform_real_distribution<float>(-360.0f, 360.0f)(random),
                    3 + static_cast<int>(random() % 8), std::uniform_real_distribution<float>(-1.0f, 1.0f)(random),
                    std::uniform_real_distribution<float>(-1.0f, 1.0f)(random));
        std::vector<kal::SourcePosition> ref(static_cast<std::size_t>(size.width)), lane(ref.size());
        for (int y = 0; y < size.height; ++y) {
            kal::referencePositions(p, 0, y, size.width, ref.data());
            kal::fourLanePositions(p, 0, y, size.width, lane.data());
            for (int x = 0; x < size.width; ++x) {
                const std::int64_t bound = positionBound(p, x, y);
                const std::int64_t du = wrappedDistance(ref[x].u, lane[x].u, p.wrapX);
                const std::int64_t dv = wrappedDistance(ref[x].v, lane[x].v, p.wrapY);
                ASSERT_LE(du, bound) << size.width << "x" << size.height << " at " << x << "," << y;
                ASSERT_LE(dv, bound) << size.width << "x" << size.height << " at " << x << "," << y;
                worstShare = std::max(worstShare, double(std::max(du, dv)) / double(bound));
            }
        }
    }
    RecordProperty("worstShareOfBound", std::to_string(worstShare));
}

// The row form (eight-lane groups, then four-lane ones, then a last whole
// group) gives the positions of four-lane groups alone, at every row
// length. The eight-lane and wide forms against the four-lane ones are
// compared at every level in test_dispatch.cpp.
TEST(KaleidoscopePositions, RowFormGivesTheFourLaneGroups)
{
#if defined(__SSE2__)
    std::mt19937 random(8);
    for (int n = 0; n < 200; ++n) {
        const int width = 1 + static_cast<int>(random() % 400), height = 1 + static_cast<int>(random() % 300);
        const kal::Pattern p =
            pattern(width, height, std::uniform_real_distribution<float>(-400.0f, 400.0f)(random),
                    1 + static_cast<int>(random() % 12), std::uniform_real_distribution<float>(-1.5f, 1.5f)(random),
                    std::uniform_real_distribution<float>(-1.5f, 1.5f)(random));
        const int y = static_cast<int>(random() % height);
        const int x = static_cast<int>(random() % width) - 8;
        // The row form over a row of any length from any column.
        const int count = 1 + static_cast<int>(random() % 67);
        std::vector<kal::SourcePosition> row(static_cast<std::size_t>(count)), groups(row.size() + 4);
        kal::fourLanePositions(p, x, y, count, row.data());
        for (int i = 0; i < count; i += 4) {
            float su[4], sv[4];
            kal::sourceLanes<OrxImageUtility::simd_detail::Lanes4>(p, x + i, y, su, sv);
            for (int k = 0; k < 4; ++k)
                groups[static_cast<std::size_t>(i + k)] = {
                    static_cast<std::int32_t>(std::fmod(std::trunc(static_cast<double>(su[k]) * 65536.0), p.wrapX)),
                    static_cast<std::int32_t>(std::fmod(std::trunc(static_cast<double>(sv[k]) * 65536.0), p.wrapY))};
        }
        for (int i = 0; i < count; ++i) {
            kal::SourcePosition g = groups[static_cast<std::size_t>(i)];
            g.u = g.u < 0 ? g.u + p.wrapX : g.u;
            g.v = g.v < 0 ? g.v + p.wrapY : g.v;
            ASSERT_EQ(row[static_cast<std::size_t>(i)].u, g.u) << count << " pixels from " << x << ", pixel " << i;
            ASSERT_EQ(row[static_cast<std::size_t>(i)].v, g.v) << count << " pixels from " << x << ", pixel " << i;
        }
    }
#else
    GTEST_SKIP() << "built without SSE2";
#endif
}

// ---- the rendered bytes ---------------------------------------------------------------

// A frame's bytes as an image carrying a processing level.
using View = LevelView;

TEST(KaleidoscopeRows, FourLaneBytesFollowFromThePositionBound)
{
    // Level 1 renders reference positions with the scalar sampler, level 3
    // four-lane positions with the vector sampler (which reads at u & ~1,
    // v & ~1). The exact bilinear mix changes by at most 255 per pixel of
    // movement along each axis, so a pixel whose positions differ by du and
    // dv (in 1/65536
    // pixel) differs by less than 255 (du + dv + 2) / 65536 + 2: each
    // sampler's truncations leave its result within 2 below the exact mix.
    // Only pixels within that distance of the wrap seam are exempt: there
    // the sample jumps from one side of the frame to the other.
    std::mt19937 random(9);
    for (int n = 0; n < 60; ++n) {
        const int width = n < 4 ? 320 + 97 * n : 1 + static_cast<int>(random() % 67);
        const int height = n < 4 ? 200 : 1 + static_cast<int>(random() % 9);
        Frame input = randomFrame(width, height, static_cast<std::uint32_t>(n));
        const kal::Pattern p =
            pattern(width, height, std::uniform_real_distribution<float>(-360.0f, 360.0f)(random),
                    3 + static_cast<int>(random() % 8), std::uniform_real_distribution<float>(-1.0f, 1.0f)(random),
                    std::uniform_real_distribution<float>(-1.0f, 1.0f)(random));
        Frame scalarOut(input.size()), vectorOut(input.size());
        View scalarIn(input, width, height, 1), vectorIn(input, width, height, 3);
        View scalarImage(scalarOut, width, height, 1), vectorImage(vectorOut, width, height, 3);
        kal::renderRows(p, kal::referencePositions, scalarIn.image, scalarImage.image, 0, height);
        kal::renderRows(p, kal::fourLanePositions, vectorIn.image, vectorImage.image, 0, height);
        std::vector<kal::SourcePosition> ref(static_cast<std::size_t>(width)), lane(ref.size());
        for (int y = 0; y < height; ++y) {
            kal::referencePositions(p, 0, y, width, ref.data());
            kal::fourLanePositions(p, 0, y, width, lane.data());
            for (int x = 0; x < width; ++x) {
                const std::int64_t du = wrappedDistance(ref[x].u, lane[x].u, p.wrapX);
                const std::int64_t dv = wrappedDistance(ref[x].v, lane[x].v, p.wrapY);
                const std::int64_t seam = std::max(du, dv) + 2;
                if (ref[x].u <= seam || p.wrapX - ref[x].u <= seam || ref[x].v <= seam || p.wrapY - ref[x].v <= seam)
                    continue;
                const int allowed = static_cast<int>((255 * (du + dv + 2) + 65535) / 65536) + 1;
                for (int k = 0; k < 4; ++k) {
                    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4 + k;
                    ASSERT_LE(std::abs(scalarOut[i] - vectorOut[i]), allowed)
                        << width << "x" << height << " at " << x << "," << y << " byte " << k;
                }
            }
        }
    }
}

// On an AVX2 processor the four-lane rows come from eight-lane positions
// wrapped in vector form and eight-lane samples, alone or in mirror pairs;
// they must give the bytes of four-lane positions sampled one by one, also for patterns whose positions
// need the slow wrap or overflow (wild angles and apexes far outside), on
// padded strides.
TEST(KaleidoscopeRows, FourLaneRowsGiveTheBytesOfTheirPositions)
{
    std::mt19937 random(21);
    const float wild[] = {1e9f, -3e7f, std::numeric_limits<float>::quiet_NaN(), 4e4f};
    for (int n = 0; n < 160; ++n) {
        const int width = n < 6 ? 200 + 173 * n : 1 + static_cast<int>(random() % 67);
        const int height = n < 6 ? 30 : 1 + static_cast<int>(random() % 9);
        const int pitch = 4 * (width + static_cast<int>(random() % 3));
        Frame input = randomFrame(pitch / 4, height, static_cast<std::uint32_t>(n));
        const bool far = n % 5 == 4;
        const kal::Pattern p =
            pattern(width, height,
                    n % 7 == 6 ? wild[(n / 7) % 4] : std::uniform_real_distribution<float>(-360.0f, 360.0f)(random),
                    1 + static_cast<int>(random() % 12),
                    std::uniform_real_distribution<float>(far ? -40.0f : -1.0f, far ? 40.0f : 1.0f)(random),
                    std::uniform_real_distribution<float>(far ? -40.0f : -1.0f, far ? 40.0f : 1.0f)(random));
        Frame rows(input.size(), 7), each(input.size(), 7);
        CImageARGB in(input.data(), width, height, pitch), rowsOut(rows.data(), width, height, pitch),
            eachOut(each.data(), width, height, pitch);
        in.SetLevel(n % 2 ? 3 : 4);
        kal::renderRows(p, kal::fourLanePositions, in, rowsOut, 0, height);
        std::vector<kal::SourcePosition> at(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            kal::fourLanePositions(p, 0, y, width, at.data());
            for (int x = 0; x < width; ++x)
                OrxImageUtility::SampleBilinear(in, at[x].u, at[x].v, eachOut.GetPixelPtr(x, y));
        }
        ASSERT_EQ(rows, each) << width << "x" << height << " pitch " << pitch << " angle " << p.angle << " apex "
                              << p.apexX << "," << p.apexY;
        // The same rows in mirror pairs, in two runs split at a random pair.
        Frame pairs(input.size(), 7);
        CImageARGB pairsOut(pairs.data(), width, height, pitch);
        const int count = kal::rowPairCount(p, height), split = static_cast<int>(random() % (count + 1));
        kal::renderRowPairs(p, kal::fourLanePositions, in, pairsOut, 0, split);
        kal::renderRowPairs(p, kal::fourLanePositions, in, pairsOut, split, count);
        ASSERT_EQ(pairs, each) << width << "x" << height << " in pairs";
    }
}

// An output that is its input keeps the order of one pixel at a time: each
// sample reads what the pixels before it wrote.
TEST(KaleidoscopeRows, InPlaceRowsReadWhatEarlierPixelsWrote)
{
    const int width = 53, height = 17;
    const kal::Pattern p = pattern(width, height, 20.0f, 5, 0.3f, 0.6f);
    Frame rows = randomFrame(width, height, 4), each = rows;
    CImageARGB rowsImage(rows.data(), width, height, 4 * width), eachImage(each.data(), width, height, 4 * width);
    rowsImage.SetLevel(4);
    eachImage.SetLevel(4);
    kal::renderRowPairs(p, kal::fourLanePositions, rowsImage, rowsImage, 0, kal::rowPairCount(p, height));
    std::vector<kal::SourcePosition> at(width);
    for (int pair = 0; pair < kal::rowPairCount(p, height); ++pair)
        for (const int y : {p.centreY + pair, pair > 0 ? p.centreY - pair : height})
            if (y >= 0 && y < height) {
                kal::fourLanePositions(p, 0, y, width, at.data());
                for (int x = 0; x < width; ++x)
                    OrxImageUtility::SampleBilinear(eachImage, at[x].u, at[x].v, eachImage.GetPixelPtr(x, y));
            }
    EXPECT_EQ(rows, each);
}

// ---- through the exported interface -------------------------------------------------------

FilterSetup setup(int width, int height)
{
    FilterSetup s(kEffect, width, height);
    return s;
}

void setParams(FilterSetup& s, float angle, int segments, float xOffset, float yOffset)
{
    s.params = {{"P1", host::ParamValue::ofFloat(angle)},
                {"P2", host::ParamValue::ofInt(segments)},
                {"P3", host::ParamValue::ofFloat(xOffset)},
                {"P4", host::ParamValue::ofFloat(yOffset)}};
}

// What the frame path must give, from the effect's own pieces: the input
// resized into the working frame (non-square pixels), the rows rendered in
// the form of the level, and the result resized back.
Frame expectedFrame(const Frame& input, int width, int height, int aspectWidth, int aspectHeight, int level,
                    const kal::Params& params)
{
    return throughWorkingFrame(
        input, width, height, aspectWidth, aspectHeight, level, [&](int workWidth, CImageARGB& in, CImageARGB& out) {
            const kal::Pattern p = kal::patternOf(params, workWidth, height);
            // Level 3 or more: the four-lane positions (and the vector
            // sampler, by the images' level).
            const kal::RowPositions positions = level >= 3 ? kal::fourLanePositions : kal::referencePositions;
            kal::renderRows(p, positions, in, out, 0, height);
        });
}

TEST(Kaleidoscope, CentreShowsTheApexPixelWithTheDefaults)
{
    const Frame input = randomFrame(64, 48, 1);
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (int level : {1, 4}) {
            FilterSetup s = setup(64, 48);
            s.format = format;
            s.level = level;
            const FilterFrame out = renderFilter(s, input);
            ASSERT_EQ(out.result, kDspOk);
            EXPECT_TRUE(out.guardsIntact);
            EXPECT_EQ(0, std::memcmp(&out.output[(24 * 64 + 32) * 4], &input[0], 4)) << format << " " << level;
        }
}

TEST(Kaleidoscope, RayRightOfTheCentreShowsTheApexRow)
{
    // With the two top rows alike, the tiny vertical fraction of the
    // reference's t = 0 ray cannot show: output (cx + r, cy) is input (r, 0).
    Frame input = randomFrame(80, 20, 2);
    std::memcpy(&input[80 * 4], &input[0], 80 * 4);
    for (int level : {1, 4}) {
        FilterSetup s = setup(80, 20);
        s.level = level;
        const FilterFrame out = renderFilter(s, input);
        ASSERT_EQ(out.result, kDspOk);
        for (int r = 0; r < 40; ++r)
            EXPECT_EQ(0, std::memcmp(&out.output[(10 * 80 + 40 + r) * 4], &input[r * 4], 4)) << level << " " << r;
    }
}

TEST(Kaleidoscope, FramePathMatchesItsPieces)
{
    struct Case {
        int width, height, aspectWidth, aspectHeight;
        float angle, xOffset, yOffset;
        int segments;
    };
    const Case cases[] = {
        {61, 38, 0, 0, 30.0f, 0.2f, 0.7f, 6},
        {64, 48, 16, 9, -75.0f, 0.5f, 0.5f, 3},    // non-square: 85 x 48 working frame
        {720, 576, 4, 3, 200.0f, -0.4f, 0.1f, 10}, // non-square: 768 x 576
        {33, 5, 5, 4, 359.0f, 1.0f, -1.0f, 7},     // non-square: 6 x 5 working frame
    };
    for (const Case& c : cases)
        for (int level : {1, 4}) {
            const Frame input = randomFrame(c.width, c.height, static_cast<std::uint32_t>(c.width + level));
            const Frame expected = expectedFrame(input, c.width, c.height, c.aspectWidth, c.aspectHeight, level,
                                                 kal::Params{c.angle, c.segments, c.xOffset, c.yOffset});
            for (int threads : {1, 2, 3}) {
                FilterSetup s = setup(c.width, c.height);
                s.level = level;
                s.threads = threads;
                setParams(s, c.angle, c.segments, c.xOffset, c.yOffset);
                FilterRun run(s);
                run.instance().setAspect(c.aspectWidth, c.aspectHeight);
                const FilterFrame out = run.render(input);
                ASSERT_EQ(out.result, kDspOk);
                EXPECT_TRUE(out.guardsIntact);
                EXPECT_EQ(out.output, expected)
                    << c.width << "x" << c.height << " level " << level << " threads " << threads;
            }
        }
}

TEST(Kaleidoscope, FieldModeIsNotConsulted)
{
    // The buffer is one picture of W x nHeight pixels whatever the field mode:
    // the first nHeight lines are rendered, the other field stays as it was.
    const Frame input = randomFrame(40, 24, 3);
    FilterSetup whole = setup(40, 12);
    setParams(whole, 45.0f, 5, 0.3f, 0.3f);
    const FilterFrame reference = renderFilter(whole, Frame(input.begin(), input.begin() + 40 * 12 * 4));
    for (std::uint32_t mode : {1u, 2u}) {
        FilterSetup s = whole;
        s.fieldMode = mode;
        const FilterFrame out = renderFilter(s, input, 0x5A);
        ASSERT_EQ(out.result, kDspOk);
        EXPECT_TRUE(std::equal(reference.output.begin(), reference.output.end(), out.output.begin()));
        EXPECT_TRUE(
            std::all_of(out.output.begin() + 40 * 12 * 4, out.output.end(), [](std::uint8_t b) { return b == 0x5A; }));
    }
}

// ---- GPU services -------------------------------------------------------------------

// The stand-in's lens services write kLensRenderedByte over their whole target.

TEST(KaleidoscopeGpu, CudaCallFollowsTheCallMode)
{
    const std::uint64_t handback = 0x1122334455667788ull;
    const Frame input = randomFrame(32, 16, 4);
    for (const CudaModeCase& m : cudaModeCases(handback, {4, -1}))
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            FilterSetup s = setup(32, 16);
            s.format = format;
            setParams(s, 90.0f, 4, 0.5f, 0.25f);
            AttachedRun f(s);
            const DspInstance& record = f.record();
            GuardedBuffer output(32 * 16 * 4, 0x33);
            gpurec::Call call;
            bool looked = false;
            ASSERT_NO_FATAL_FAILURE(renderInCudaMode(f, 4, m, handback, 0xABCDEFull, input, output, &call, &looked));
            if (!looked)
                continue;
            EXPECT_EQ(call.slot, 4);
            const float a = static_cast<float>(90.0 * kPi / 180.0);
            ASSERT_NO_FATAL_FAILURE(expectCudaArgs(call,
                                                   {32, 16, addressArg(input.data()), addressArg(output.data()),
                                                    floatArg(a), 4, 16, 4, format == kDspFormatARGB ? 1u : 0u},
                                                   m));
            EXPECT_NE(call.args[10], 0u); // the address of a result cell
            EXPECT_EQ(record.nGpuHandback, 0xABCDEFull);
            EXPECT_EQ(record.nSurfaceType, 4u);
        }
}

TEST(KaleidoscopeGpu, FailedCudaCallRendersTheFrameOnTheCpu)
{
    for (bool nonSquare : {false, true}) {
        const Frame input = randomFrame(48, 30, 5);
        FilterSetup s = setup(48, 30);
        setParams(s, -30.0f, 7, 0.1f, 0.9f);
        expectFailedCudaRendersOnTheCpu(s, input, 2, 7, nonSquare);
    }
}

TEST(KaleidoscopeGpu, BrookContextAndKernelCalls)
{
    const Frame input = randomFrame(40, 20, 6);
    const float a = static_cast<float>(double(-120.0f) * kPi / 180.0);
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        const std::uint64_t argb = format == kDspFormatARGB ? 1 : 0;
        FilterSetup s = setup(40, 20);
        s.format = format;
        setParams(s, -120.0f, 9, 0.75f, -0.5f);
        struct Path {
            std::uint32_t surface;
            const char* object;
            int slot;
        };
        for (const Path& path : {Path{8, "brook", 3}, Path{256, "context", 6}, Path{1024, "kernels", 18}}) {
            AttachedRun f(s);
            GuardedBuffer output(40 * 20 * 4, 0x21);
            gpurec::Call call;
            // Selector 2 (9) and the mode (6) are passed as 0.
            ASSERT_NO_FATAL_FAILURE(
                renderOnService(f, path.surface, {111, 222, 2, 9, 6}, input, output, path.object, path.slot, &call));
            const std::uint64_t in = addressArg(input.data()), out = addressArg(output.data());
            std::vector<std::uint64_t> expected;
            if (path.surface == 8)
                expected = {in, out, 40, 20, floatArg(a), 9, 30, static_cast<std::uint64_t>(-10), argb};
            else if (path.surface == 256)
                expected = {40, 20, in, out, floatArg(a), 9, 30, static_cast<std::uint64_t>(-10), argb};
            else
                expected = {in,  out, 40, 20, 0, 0, floatArg(a), 9, 30, static_cast<std::uint64_t>(-10),
                            222, 111, 2,  0,  0};
            EXPECT_EQ(call.args, expected) << path.object;
            EXPECT_EQ(f.gpu.callCount(), 3u) << "wrappers obtained, one call";
        }
    }
}

TEST(KaleidoscopeGpu, NonSquareWrapperPathsPassTheWorkingFrame)
{
    // 720 x 576 at 4 x 3: the wrappers get the 768 x 576 working images; the
    // kernel object gets the frame itself, the raw aspect and the apex of
    // the frame's own width.
    const Frame input = randomFrame(720, 576, 7);
    FilterSetup s = setup(720, 576);
    setParams(s, 10.0f, 5, 0.5f, 0.5f);
    for (std::uint32_t surface : {2u, 16u, 128u, 512u}) {
        // What the service rendered comes back resized into the frame.
        std::vector<std::uint64_t> args;
        ASSERT_NO_FATAL_FAILURE(renderAtAspect(s, input, surface, 4, 3, &args));
        if (surface == 512) {
            EXPECT_EQ(args[2], 720u);
            EXPECT_EQ(args[4], 4u);
            EXPECT_EQ(args[5], 3u);
            EXPECT_EQ(args[8], 360u); // trunc(0.5 x 720)
            EXPECT_EQ(args[0], addressArg(input.data()));
        } else {
            // The apex at trunc(0.5 x 768).
            expectWorkingImageArgs(args, surface == 16, 768, 576, 384, input.data(), surface);
        }
    }
}

TEST(KaleidoscopeGpu, WrappersObtainedOnceAndReleasedOnce)
{
    GpuRecording recording;
    {
        FilterRun run(setup(16, 8));
        DspInstance& record = run.instance().record();
        recording.attach(record);
        ASSERT_EQ(run.instance().prepare(), kDspOk);
        ASSERT_NO_FATAL_FAILURE(expectSecondPrepareKeepsTwoWrappers(record, recording, effect(kEffect)));
        EXPECT_EQ(recording.calls("ReleaseCudartWrapper").size(), 1u);
        EXPECT_EQ(run.instance().unprepare(), kDspOk);
        EXPECT_EQ(recording.control().wrappersAlive(), 0);
        EXPECT_EQ(run.instance().close(), kDspOk);
        EXPECT_EQ(run.instance().unprepare(), kDspOk);
    }
    expectWrappersReleased(recording, 2);
    EXPECT_EQ(recording.calls("GetCudartWrapper").size(), 2u);
    EXPECT_EQ(recording.calls("GetBrookWrapper").size(), 2u);
    for (const gpurec::Call& get : recording.calls("GetCudartWrapper"))
        EXPECT_EQ(get.args, std::vector<std::uint64_t>{0});
}

// ---- failures --------------------------------------------------------------------

TEST(KaleidoscopeFailures, MissingPiecesAndBadGeometry)
{
    const Frame input = randomFrame(16, 8, 8);
    // No input bound, then no output buffer: nothing is rendered and nothing is called.
    for (std::uint32_t surface : {1u, 2u, 8u, 128u, 512u})
        expectNoFrameWithoutInputOrOutput(setup(16, 8), surface, input);

    // A GPU surface without the service for it, and an aspect that asks for a
    // working frame wider than the module renders.
    expectNoServiceAndTooWideAspectRefused(setup(16, 8), input, 100000, 1);
}

TEST(KaleidoscopeFailures, WorkingImageThatCannotBeAllocated)
{
    // Non-square pixels need working images; when they cannot be had, the
    // answer is 0x8007000E and the output buffer stays as it was, on the
    // CPU and on a wrapper path.
    const Frame input = randomFrame(64, 48, 9);
    for (std::uint32_t surface : {1u, 8u}) {
        NonSquarePreparedRun f(setup(64, 48), surface);
        ASSERT_NO_FATAL_FAILURE(f.prepare(input));
        SCOPED_TRACE(surface);
        for (long allowed : {0L, 1L})
            expectProcessOutOfMemory(f.run.instance(), allowed, 64 * 48 * 4, 0x66);
        EXPECT_TRUE(f.gpu.calls("brook").empty());
        // And the next frame renders.
        GuardedBuffer output(64 * 48 * 4, 0x66);
        EXPECT_EQ(f.run.instance().process(output.data()), kDspOk);
    }

    FilterRun run(setup(16, 8));
    failAllocationsAfter(0);
    const DspHResult prepared = run.instance().prepare();
    stopFailingAllocations();
    EXPECT_EQ(prepared, kDspOutOfMemory);
}

TEST(KaleidoscopeFailures, WildParametersRenderWithoutFault)
{
    // Values the catalogue's ranges exclude still give a frame (and no
    // undefined conversion or endless loop).
    const Frame input = randomFrame(24, 12, 10);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float angle;
        int segments;
        float xOffset, yOffset;
    };
    for (const Case& c : {Case{1e30f, 6, 0.0f, 0.0f}, Case{-inf, 0, nan, 1e20f}, Case{nan, -4, -1e20f, inf},
                          Case{3e6f, 2147483647, 0.5f, 0.5f}})
        for (int level : {1, 4}) {
            FilterSetup s = setup(24, 12);
            s.level = level;
            FilterRun run(s);
            std::vector<std::uint8_t>& block = run.instance().paramBlock();
            std::memcpy(&block[0], &c.angle, 4);
            std::memcpy(&block[4], &c.segments, 4);
            std::memcpy(&block[8], &c.xOffset, 4);
            std::memcpy(&block[12], &c.yOffset, 4);
            EXPECT_EQ(run.render(input).result, kDspOk);
        }
}

} // namespace
} // namespace dspfx::test
