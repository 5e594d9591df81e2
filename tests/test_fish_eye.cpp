// FishEye: the source tables on the facts of the effect (the centre entry,
// the magnification of the bulge and the pinch, the rim kept in place, the
// clamps, zeros outside the disc), then the frame path through the exported
// interface (the integer disc test, the square working frame, threads,
// levels, change flags, the four GPU services, release, failures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/filters/fish_eye.h"
#include "imageutil/portable_math.h"
#include "imageutil/resize.h"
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

namespace fe = fx::fishEye;
using OrxImageUtility::CImageARGB;
using Frame = std::vector<std::uint8_t>;

constexpr const char* kEffect = "Orx_Dsp_Vi_FishEye";
const fe::Params kDefaults{0.02f, 1.0f, false, PointParam{0.5f, 0.5f}};

struct Tables {
    Tables(const fe::Params& params, int width, int height)
        : width(width),
          x(static_cast<std::size_t>(width) * height),
          y(x.size())
    {
        fe::buildSourceTables(params, width, height, x.data(), y.data());
    }
    // The entry of pixel (px, py) in pixels.
    double sourceX(int px, int py) const { return x[static_cast<std::size_t>(py) * width + px] / 65536.0; }
    double sourceY(int px, int py) const { return y[static_cast<std::size_t>(py) * width + px] / 65536.0; }
    std::int32_t rawX(int px, int py) const { return x[static_cast<std::size_t>(py) * width + px]; }
    std::int32_t rawY(int px, int py) const { return y[static_cast<std::size_t>(py) * width + px]; }
    int width;
    std::vector<std::int32_t> x, y;
};

// ---- the exponential and logarithm the tables use ---------------------------------

TEST(FishEyeMath, ExpAndLogAreCorrectlyRounded)
{
    // Against the double-precision library functions rounded once: the same
    // float but for arguments a hair from halfway (none are expected here).
    std::mt19937 random(1);
    std::uniform_real_distribution<float> exponent(-103.0f, 88.7f);
    std::uniform_int_distribution<std::uint32_t> positive(1, 0x7F7FFFFF); // every finite positive float
    long differing = 0;
    const long samples = 400000;
    for (long n = 0; n < samples; ++n) {
        const float x = exponent(random);
        const float e = OrxImageUtility::ExpF(x), exactE = static_cast<float>(std::exp(double(x)));
        std::uint32_t bits = positive(random);
        float y;
        std::memcpy(&y, &bits, 4);
        const float l = OrxImageUtility::LogF(y), exactL = static_cast<float>(std::log(double(y)));
        ASSERT_LE(ulpDistance(e, exactE), 1) << x;
        ASSERT_LE(ulpDistance(l, exactL), 1) << y;
        differing += (e != exactE) + (l != exactL);
    }
    EXPECT_LE(differing, 2);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(OrxImageUtility::ExpF(0.0f), 1.0f);
    EXPECT_EQ(OrxImageUtility::ExpF(89.0f), inf);
    EXPECT_EQ(OrxImageUtility::ExpF(-inf), 0.0f);
    EXPECT_EQ(OrxImageUtility::LogF(1.0f), 0.0f);
    EXPECT_EQ(OrxImageUtility::LogF(0.0f), -inf);
    EXPECT_EQ(OrxImageUtility::LogF(inf), inf);
    EXPECT_TRUE(std::isnan(OrxImageUtility::LogF(-1.0f)));
    EXPECT_TRUE(std::isnan(OrxImageUtility::ExpF(std::numeric_limits<float>::quiet_NaN())));
}

// ---- the tables -------------------------------------------------------------------

TEST(FishEyeTables, DefaultsOn720x576)
{
    // A disc of radius 288 around (360, 288).
    const Tables t(kDefaults, 720, 576);
    EXPECT_EQ(t.rawX(360, 288), 360 << 16);
    EXPECT_EQ(t.rawY(360, 288), 288 << 16);
    // Outside the disc (d2 > 288^2) both entries are 0.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{719, 575}, std::pair{649, 288}, std::pair{565, 491}}) {
        EXPECT_EQ(t.rawX(x, y), 0) << x << "," << y;
        EXPECT_EQ(t.rawY(x, y), 0) << x << "," << y;
    }
    // The rim stays in place (r' = R at r = R): d2 = 288^2 exactly is inside.
    EXPECT_NEAR(t.sourceX(648, 288), 648.0, 0.01);
    EXPECT_NEAR(t.sourceY(648, 288), 288.0, 1e-9);
    // Near the centre the bulge magnifies by kR / ln(1 + kR) = 3.01: one
    // pixel out reads (e^(c1) - 1) / k = 0.333 pixels out.
    EXPECT_NEAR(t.sourceX(361, 288) - 360.0, 0.3329, 0.0005);
    EXPECT_NEAR(t.sourceY(360, 287) - 288.0, -0.3329, 0.0005);
    EXPECT_NEAR(t.sourceX(361, 288) - 360.0, std::log(1 + 0.02 * 288) / (0.02 * 288), 0.002);

    // The pinch shrinks by the same factor: ln(1 + k) R / ln(1 + kR) = 2.984.
    fe::Params pinch = kDefaults;
    pinch.inverse = true;
    const Tables p(pinch, 720, 576);
    EXPECT_NEAR(p.sourceX(361, 288) - 360.0, 2.9843, 0.0005);
    EXPECT_NEAR(p.sourceX(648, 288), 648.0, 0.01);
    EXPECT_EQ(p.rawX(360, 288), 360 << 16);
}

TEST(FishEyeTables, EntriesAreClampedToTheFrame)
{
    // A pinch with a disc larger than the frame reads from beyond its edges:
    // those sources are clamped to column 0 / W' - 1 and row 0 / H - 1.
    fe::Params params = kDefaults;
    params.size = 1.5f;
    params.inverse = true;
    const Tables t(params, 720, 576);
    EXPECT_EQ(t.rawX(0, 288), 0);
    EXPECT_EQ(t.rawY(0, 288), 288 << 16);
    EXPECT_EQ(t.rawX(719, 288), 719 << 16);
    EXPECT_EQ(t.rawY(719, 288), 288 << 16);
    EXPECT_EQ(t.rawX(360, 0), 360 << 16);
    EXPECT_EQ(t.rawY(360, 0), 0);
    EXPECT_EQ(t.rawX(360, 575), 360 << 16);
    EXPECT_EQ(t.rawY(360, 575), 575 << 16);
    // Every source lies in the frame (sources in the last column or row stay
    // as they are: the sampler repeats that column or row).
    for (std::size_t i = 0; i < t.x.size(); ++i) {
        ASSERT_GE(t.x[i], 0);
        ASSERT_LT(t.x[i], 720 << 16);
        ASSERT_GE(t.y[i], 0);
        ASSERT_LT(t.y[i], 576 << 16);
    }
}

// ---- through the exported interface -------------------------------------------------

void setParams(FilterSetup& s, const fe::Params& p)
{
    s.params = {{"P1", host::ParamValue::ofFloat(p.degree)},
                {"P2", host::ParamValue::ofFloat(p.size)},
                {"P3", host::ParamValue::ofSwitch(p.inverse)},
                {"P4", host::ParamValue::ofPoint(p.position.x, p.position.y)}};
}

FilterSetup setup(int width, int height, const fe::Params& p = kDefaults)
{
    FilterSetup s(kEffect, width, height);
    setParams(s, p);
    return s;
}

const std::uint8_t* pixel(const Frame& frame, int width, int x, int y)
{
    return &frame[(static_cast<std::size_t>(y) * width + x) * 4];
}

// What the frame path must give, from the effect's own pieces: the input
// resized into the working frame (non-square pixels), the tables of the
// working frame, the rows, and the result resized back.
Frame expectedFrame(const Frame& input, int width, int height, int aspectWidth, int aspectHeight, int level,
                    const fe::Params& params)
{
    return throughWorkingFrame(
        input, width, height, aspectWidth, aspectHeight, level, [&](int workWidth, CImageARGB& in, CImageARGB& out) {
            const Tables t(params, workWidth, height);
            fe::renderRows(fe::discOf(params, workWidth, height), t.x.data(), t.y.data(), in, out, 0, height);
        });
}

// The rows copy the pixels outside the disc and sample each row's run inside
// it as a whole (eight at a time where the processor has AVX2); that must
// give the bytes of the per-pixel rule, for discs cut by the frame edges or
// beside it, on padded strides, also where a table entry lies outside the
// frame (its pixel is left as it was).
TEST(FishEyeRows, RowsGiveTheBytesOfThePerPixelRule)
{
    std::mt19937 random(31);
    for (int n = 0; n < 200; ++n) {
        const int width = n < 6 ? 150 + 211 * n : 1 + static_cast<int>(random() % 67);
        const int height = n < 6 ? 40 : 1 + static_cast<int>(random() % 9);
        const int pitch = 4 * (width + static_cast<int>(random() % 3));
        const Frame input = randomFrame(pitch / 4, height, static_cast<std::uint32_t>(n));
        const fe::Disc disc{static_cast<std::int32_t>(random() % (2 * width + 20)) - width / 2 - 10,
                            static_cast<std::int32_t>(random() % (2 * height + 20)) - height / 2 - 10,
                            random() % static_cast<std::uint64_t>(width * width + height * height + 2)};
        std::vector<std::int32_t> sx(static_cast<std::size_t>(width) * height), sy(sx.size());
        for (std::size_t i = 0; i < sx.size(); ++i) {
            sx[i] = static_cast<std::int32_t>(random() % ((width + 1) * 65536)) - (n % 4 == 1 ? 4 : 0);
            sy[i] = static_cast<std::int32_t>(random() % (height * 65536));
        }
        Frame rows(input.size(), 9), each(input.size(), 9);
        CImageARGB in(const_cast<std::uint8_t*>(input.data()), width, height, pitch),
            rowsOut(rows.data(), width, height, pitch), eachOut(each.data(), width, height, pitch);
        in.SetLevel(n % 3 ? 4 : 1);
        fe::renderRows(disc, sx.data(), sy.data(), in, rowsOut, 0, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::int64_t dx = x - disc.centreX, dy = y - disc.centreY;
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                if (static_cast<std::uint64_t>(dx * dx + dy * dy) <= disc.radiusSquared)
                    OrxImageUtility::SampleBilinear(in, sx[i], sy[i], eachOut.GetPixelPtr(x, y));
                else
                    std::memcpy(eachOut.GetPixelPtr(x, y), in.GetPixelPtr(x, y), 4);
            }
        ASSERT_EQ(rows, each) << width << "x" << height << " pitch " << pitch << " disc " << disc.centreX << ","
                              << disc.centreY << " r2 " << disc.radiusSquared;
    }
}

// An output that is its input keeps the order of one pixel at a time: each
// sample reads what the pixels before it wrote.
TEST(FishEyeRows, InPlaceRowsReadWhatEarlierPixelsWrote)
{
    const int width = 61, height = 23;
    const fe::Params params{0.08f, 1.3f, false, PointParam{0.4f, 0.6f}};
    const Tables t(params, width, height);
    const fe::Disc disc = fe::discOf(params, width, height);
    Frame rows = randomFrame(width, height, 6), each = rows;
    CImageARGB rowsImage(rows.data(), width, height, 4 * width), eachImage(each.data(), width, height, 4 * width);
    rowsImage.SetLevel(4);
    eachImage.SetLevel(4);
    fe::renderRows(disc, t.x.data(), t.y.data(), rowsImage, rowsImage, 0, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::int64_t dx = x - disc.centreX, dy = y - disc.centreY;
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (static_cast<std::uint64_t>(dx * dx + dy * dy) <= disc.radiusSquared)
                OrxImageUtility::SampleBilinear(eachImage, t.x[i], t.y[i], eachImage.GetPixelPtr(x, y));
        }
    EXPECT_EQ(rows, each);
}

TEST(FishEye, DefaultsCopyTheCentreAndOutsideAndMagnifyInside)
{
    const Frame input = randomFrame(720, 576, 1);
    const Frame positions = positionFrame(720, 576);
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (int level : {1, 4}) {
            FilterSetup s = setup(720, 576);
            s.format = format;
            s.level = level;
            const FilterFrame out = renderFilter(s, input);
            ASSERT_EQ(out.result, kDspOk);
            EXPECT_TRUE(out.guardsIntact);
            EXPECT_EQ(0, std::memcmp(pixel(out.output, 720, 360, 288), pixel(input, 720, 360, 288), 4));
            for (auto [x, y] : {std::pair{0, 0}, std::pair{719, 0}, std::pair{649, 288}, std::pair{100, 500}})
                EXPECT_EQ(0, std::memcmp(pixel(out.output, 720, x, y), pixel(input, 720, x, y), 4)) << x << "," << y;

            // Ten pixels right of the centre shows a pixel about 3.3 out.
            const FilterFrame moved = renderFilter(s, positions);
            EXPECT_EQ(positionAt(pixel(moved.output, 720, 370, 288)), (Position{363, 288}));
            EXPECT_EQ(positionAt(pixel(moved.output, 720, 360, 278)), (Position{360, 284}));
        }
}

TEST(FishEye, PositionAtTheCornerBendsAQuarterDisc)
{
    fe::Params corner = kDefaults;
    corner.position = PointParam{0.0f, 0.0f};
    const FilterFrame out = renderFilter(setup(720, 576, corner), positionFrame(720, 576));
    ASSERT_EQ(out.result, kDspOk);
    EXPECT_EQ(positionAt(pixel(out.output, 720, 0, 0)), (Position{0, 0}));
    // Inside the quarter disc the picture is drawn toward the corner ...
    const Position along = positionAt(pixel(out.output, 720, 200, 0));
    EXPECT_EQ(along.y, 0);
    EXPECT_NEAR(along.x, 138, 1);
    const Position diagonal = positionAt(pixel(out.output, 720, 100, 100));
    EXPECT_NEAR(diagonal.x, 55, 1);
    EXPECT_NEAR(diagonal.y, 55, 1);
    // ... and outside it nothing moves.
    for (auto [x, y] : {std::pair{300, 0}, std::pair{0, 300}, std::pair{250, 250}, std::pair{719, 575}})
        EXPECT_EQ(positionAt(pixel(out.output, 720, x, y)), (Position{x, y})) << x << "," << y;
}

TEST(FishEye, BandBetweenIntegerAndFloatRadiusIsCopied)
{
    // S = 0.999 on 720 x 576: R = 287.712, Ri = 287. Pixel (647, 293) has
    // d2 = 82394, above Ri^2 = 82369 and below R^2 = 82778: its table entry
    // is a real source position, yet the pixel is copied.
    fe::Params params = kDefaults;
    params.size = 0.999f;
    const Tables t(params, 720, 576);
    EXPECT_NE(t.rawX(647, 293), 647 << 16);
    EXPECT_GT(t.rawX(647, 293), 640 << 16);
    for (int level : {1, 4}) {
        FilterSetup s = setup(720, 576, params);
        s.level = level;
        const FilterFrame out = renderFilter(s, positionFrame(720, 576));
        ASSERT_EQ(out.result, kDspOk);
        EXPECT_EQ(positionAt(pixel(out.output, 720, 647, 293)), (Position{647, 293}));
        EXPECT_EQ(positionAt(pixel(out.output, 720, 288, 0)), (Position{288, 0})); // far outside
        // Just inside Ri the rim is squeezed: (646, 288) reads near 643.9.
        EXPECT_NEAR(positionAt(pixel(out.output, 720, 646, 288)).x, 644, 1);
    }
}

TEST(FishEye, FramePathMatchesItsPieces)
{
    struct Case {
        int width, height, aspectWidth, aspectHeight;
        fe::Params params;
    };
    const Case cases[] = {
        {720, 576, 4, 3, kDefaults}, // 768 x 576 working frame
        {61, 38, 0, 0, {0.1f, 1.5f, true, PointParam{0.3f, 0.8f}}},
        {64, 48, 16, 9, {0.05f, 0.7f, false, PointParam{0.6f, 0.4f}}}, // 85 x 48
        {33, 5, 5, 4, {0.001f, 1.2f, true, PointParam{1.0f, 1.0f}}},   // 6 x 5
        {1, 1, 0, 0, kDefaults},
        {3, 2, 0, 0, {0.07f, 1.0f, false, PointParam{0.0f, 1.0f}}},
    };
    for (const Case& c : cases)
        for (int level : {1, 4}) {
            const Frame input = randomFrame(c.width, c.height, static_cast<std::uint32_t>(c.width * 7 + level));
            const Frame expected =
                expectedFrame(input, c.width, c.height, c.aspectWidth, c.aspectHeight, level, c.params);
            for (int threads : {1, 2, 4})
                for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
                    FilterSetup s = setup(c.width, c.height, c.params);
                    s.level = level;
                    s.threads = threads;
                    s.format = format;
                    FilterRun run(s);
                    run.instance().setAspect(c.aspectWidth, c.aspectHeight);
                    const FilterFrame out = run.render(input);
                    ASSERT_EQ(out.result, kDspOk);
                    EXPECT_TRUE(out.guardsIntact);
                    EXPECT_EQ(out.output, expected) << c.width << "x" << c.height << " level " << level << " threads "
                                                    << threads << " format " << format;
                }
        }
    // The 4 x 3 frame really is bent in a 768-wide frame: a 720-wide one differs.
    const Frame input = randomFrame(720, 576, 2);
    EXPECT_NE(expectedFrame(input, 720, 576, 4, 3, 1, kDefaults), expectedFrame(input, 720, 576, 0, 0, 1, kDefaults));
}

TEST(FishEye, FieldModeIsNotConsulted)
{
    const Frame input = randomFrame(40, 24, 3);
    const FilterFrame reference = renderFilter(setup(40, 12), Frame(input.begin(), input.begin() + 40 * 12 * 4));
    for (std::uint32_t mode : {1u, 2u}) {
        FilterSetup s = setup(40, 12);
        s.fieldMode = mode;
        const FilterFrame out = renderFilter(s, input, 0x5A);
        ASSERT_EQ(out.result, kDspOk);
        EXPECT_TRUE(std::equal(reference.output.begin(), reference.output.end(), out.output.begin()));
        EXPECT_TRUE(
            std::all_of(out.output.begin() + 40 * 12 * 4, out.output.end(), [](std::uint8_t b) { return b == 0x5A; }));
    }
}

TEST(FishEye, TablesFollowTheChangeFlags)
{
    const Frame input = randomFrame(80, 60, 4);
    fe::Params strong = kDefaults;
    strong.degree = 0.09f;
    const Frame withDefaults = expectedFrame(input, 80, 60, 0, 0, 1, kDefaults);
    const Frame withStrong = expectedFrame(input, 80, 60, 0, 0, 1, strong);
    ASSERT_NE(withDefaults, withStrong);

    // Aspect 0 x 0, and 4 x 3 on an 80 x 60 frame, both mean square pixels.
    for (bool withAspect : {false, true}) {
        FilterRun run(setup(80, 60));
        if (withAspect)
            run.instance().setAspect(4, 3);
        ASSERT_EQ(run.render(input).output, withDefaults);
        // Changed through the host: the flag is set and the tables follow.
        std::string error;
        ASSERT_TRUE(run.instance().setParam("P1", host::ParamValue::ofFloat(0.09f), &error)) << error;
        ASSERT_EQ(run.render(input).output, withStrong);
        // Written behind the host's back (no flag): the tables stay.
        const float degree = 0.02f;
        std::memcpy(run.instance().paramBlock().data(), &degree, 4);
        EXPECT_EQ(run.render(input).output, withStrong);
    }

    // With non-square pixels they follow the values on every frame, flag or
    // not, also when a value goes back to one the tables were built from.
    const Frame input2 = randomFrame(64, 48, 5);
    const Frame defaults2 = expectedFrame(input2, 64, 48, 16, 9, 1, kDefaults);
    fe::Params changed = kDefaults;
    changed.degree = 0.09f;
    const Frame changed2 = expectedFrame(input2, 64, 48, 16, 9, 1, changed);
    FilterRun run(setup(64, 48));
    run.instance().setAspect(16, 9);
    ASSERT_EQ(run.render(input2).output, defaults2);
    for (float degree : {0.09f, 0.09f, 0.02f, 0.09f}) {
        std::memcpy(run.instance().paramBlock().data(), &degree, 4);
        EXPECT_EQ(run.render(input2).output, degree == 0.09f ? changed2 : defaults2) << degree;
    }
    // Square pixels again (4:3 on 64 x 48): tables of the frame's own size.
    run.instance().setAspect(4, 3);
    EXPECT_EQ(run.render(input2).output, expectedFrame(input2, 64, 48, 4, 3, 1, changed));
}

// ---- GPU services -------------------------------------------------------------------

// The stand-in's lens services write kLensRenderedByte over their whole target.

TEST(FishEyeGpu, CudaCallFollowsTheCallModeAndInverse)
{
    const std::uint64_t handback = 0x0102030405060708ull;
    const Frame input = randomFrame(30, 20, 6);
    for (const CudaModeCase& m : cudaModeCases(handback, {5}))
        for (bool inverse : {false, true}) {
            const fe::Params params{0.03f, 0.8f, inverse, PointParam{0.25f, 0.75f}};
            AttachedRun f(setup(30, 20, params));
            const DspInstance& record = f.record();
            GuardedBuffer output(30 * 20 * 4, 0x44);
            gpurec::Call call;
            bool looked = false;
            ASSERT_NO_FATAL_FAILURE(renderInCudaMode(f, 2, m, handback, 0x5150ull, input, output, &call, &looked));
            if (!looked)
                continue;
            EXPECT_EQ(call.slot, inverse ? 17 : 16);
            SCOPED_TRACE(testing::Message() << "inverse " << inverse);
            ASSERT_NO_FATAL_FAILURE(expectCudaArgs(
                call,
                {30, 20, addressArg(input.data()), addressArg(output.data()), floatArg(0.03f), floatArg(0.8f), 7, 15},
                m));
            EXPECT_NE(call.args[9], 0u);
            EXPECT_EQ(record.nGpuHandback, 0x5150ull);
            EXPECT_EQ(output.bytes(), Frame(30 * 20 * 4, kLensRenderedByte));
        }
}

TEST(FishEyeGpu, FailedCudaCallRendersTheFrameOnTheCpu)
{
    for (bool nonSquare : {false, true}) {
        const Frame input = randomFrame(48, 30, 7);
        const fe::Params params{0.04f, 1.1f, nonSquare, PointParam{0.4f, 0.6f}};
        expectFailedCudaRendersOnTheCpu(setup(48, 30, params), input, 4, -1, nonSquare);
    }
}

TEST(FishEyeGpu, BrookContextAndKernelCalls)
{
    const Frame input = randomFrame(40, 20, 8);
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (bool inverse : {false, true}) {
            const std::uint64_t argb = format == kDspFormatARGB ? 1 : 0;
            const fe::Params params{0.06f, 1.3f, inverse, PointParam{0.9f, 0.1f}};
            struct Path {
                std::uint32_t surface;
                const char* object;
                int slot;
            };
            const Path paths[] = {
                {16, "brook", 4}, {128, "context", inverse ? 10 : 9}, {512, "kernels", inverse ? 28 : 29}};
            for (const Path& path : paths) {
                FilterSetup s = setup(40, 20, params);
                s.format = format;
                AttachedRun f(s);
                GuardedBuffer output(input.size(), 0x21);
                gpurec::Call call;
                // Selector 1 (7) is passed as 0.
                ASSERT_NO_FATAL_FAILURE(renderOnService(f, path.surface, {0x1111, 0x2222, 7, 1, 3}, input, output,
                                                        path.object, path.slot, &call));
                const std::uint64_t in = addressArg(input.data()), target = call.args[path.surface == 128 ? 3 : 1];
                EXPECT_EQ(target, addressArg(output.data())) << path.object;
                const std::uint64_t k = floatArg(0.06f), size = floatArg(1.3f);
                std::vector<std::uint64_t> expected;
                if (path.surface == 16)
                    expected = {in, target, 40, 20, k, size, 36, 2, argb, inverse ? 0u : 1u};
                else if (path.surface == 128)
                    expected = {40, 20, in, target, k, size, 36, 2};
                else
                    expected = {in, target, 40, 20, 0, 0, k, size, 36, 2, 0x2222, 0x1111, 0, 1, 3};
                EXPECT_EQ(call.args, expected) << path.object << " " << inverse;
                EXPECT_EQ(output.bytes(), Frame(output.size(), kLensRenderedByte)) << path.object;
                EXPECT_TRUE(output.intact()) << path.object;
            }
        }
}

TEST(FishEyeGpu, NonSquareWrapperPathsPassTheWorkingFrame)
{
    // 720 x 576 at 4 x 3: the wrappers get the 768 x 576 working images and
    // the centre of that width; what they render comes back resized. The
    // kernel object gets the frame, the raw aspect and the frame's centre.
    const Frame input = randomFrame(720, 576, 9);
    for (std::uint32_t surface : {4u, 8u, 256u, 1024u}) {
        std::vector<std::uint64_t> args;
        ASSERT_NO_FATAL_FAILURE(renderAtAspect(setup(720, 576), input, surface, 4, 3, &args));
        if (surface == 1024) {
            EXPECT_EQ(args[0], addressArg(input.data()));
            EXPECT_EQ(args[2], 720u);
            EXPECT_EQ(args[4], 4u);
            EXPECT_EQ(args[5], 3u);
            EXPECT_EQ(args[8], 360u);
            EXPECT_EQ(args[9], 288u);
        } else {
            expectWorkingImageArgs(args, surface == 8, 768, 576, 384, input.data(), surface);
            EXPECT_EQ(args[7], 288u) << surface;
        }
    }
}

TEST(FishEyeGpu, WrappersObtainedInPrepareAndReleasedOnce)
{
    for (bool closeFirst : {false, true}) {
        GpuRecording recording;
        {
            FilterRun run(setup(16, 8));
            DspInstance& record = run.instance().record();
            recording.attach(record);
            ASSERT_EQ(run.instance().prepare(), kDspOk);
            EXPECT_EQ(recording.calls("GetCudartWrapper").size(), 1u);
            EXPECT_EQ(recording.calls("GetBrookWrapper").size(), 1u);
            ASSERT_NO_FATAL_FAILURE(expectSecondPrepareKeepsTwoWrappers(record, recording, effect(kEffect)));
            if (closeFirst) {
                EXPECT_EQ(run.instance().close(), kDspOk);
                EXPECT_EQ(run.instance().unprepare(), kDspOk);
            } else {
                EXPECT_EQ(run.instance().unprepare(), kDspOk);
                EXPECT_EQ(run.instance().close(), kDspOk);
            }
            EXPECT_EQ(recording.control().wrappersAlive(), 0);
        }
        expectWrappersReleased(recording, 2);
        for (const gpurec::Call& get : recording.calls("GetBrookWrapper"))
            EXPECT_EQ(get.args, std::vector<std::uint64_t>{0});
    }
}

// ---- failures --------------------------------------------------------------------

TEST(FishEyeFailures, MissingPiecesAndBadGeometry)
{
    const Frame input = randomFrame(16, 8, 10);
    for (std::uint32_t surface : {1u, 4u, 16u, 256u, 1024u})
        expectNoFrameWithoutInputOrOutput(setup(16, 8), surface, input);

    for (auto [w, h] : {std::pair{0, 8}, std::pair{16, 0}, std::pair{-3, 8}, std::pair{16, 16385}}) {
        FilterRun run(setup(16, 8));
        ASSERT_NO_FATAL_FAILURE(expectGeometryRejected(run, input, w, h, 0x77));
        EXPECT_EQ(effect(kEffect).pfnCallbacks.pfnPrepare(&run.instance().record()), kDspInvalidArg);
    }

    // A GPU surface without the service for it, and an aspect that asks for a
    // working frame wider than the module renders.
    expectNoServiceAndTooWideAspectRefused(setup(16, 8), input, 1, 100000);
}

TEST(FishEyeFailures, ProcessBeforePrepareBuildsItsTables)
{
    // No Prepare: there is no pool and no table yet; the frame still renders
    // on the calling thread, as a prepared instance renders it.
    const Frame input = randomFrame(20, 10, 11);
    FilterSetup s = setup(20, 10);
    s.threads = 2;
    FilterRun run(s);
    DspInstance& record = run.instance().record();
    const DspCallbackSlots& slots = effect(kEffect).pfnCallbacks;
    record.pBuffer = const_cast<std::uint8_t*>(input.data());
    ASSERT_EQ(slots.pfnSetInput(0, &record), kDspOk);
    Frame output(input.size(), 0);
    record.pBuffer = output.data();
    EXPECT_EQ(slots.pfnProcess(&record), kDspOk);
    EXPECT_EQ(output, expectedFrame(input, 20, 10, 0, 0, 1, kDefaults));
    // The tables it made are the instance's until Close.
    EXPECT_EQ(slots.pfnClose(&record), kDspOk);
}

TEST(FishEyeFailures, MemoryThatCannotBeHad)
{
    // Non-square pixels: Process makes two working images and new tables.
    // Whichever cannot be had, the answer is 0x8007000E, the output buffer
    // stays as it was, and nothing is left allocated.
    const Frame input = randomFrame(64, 48, 12);
    for (std::uint32_t surface : {1u, 16u}) {
        NonSquarePreparedRun f(setup(64, 48), surface);
        ASSERT_NO_FATAL_FAILURE(f.prepare(input));
        const long limit = surface == 1 ? 6 : 2; // images, then the tables (two blocks each)
        SCOPED_TRACE(surface);
        for (long allowed = 0; allowed < limit; ++allowed)
            expectProcessOutOfMemory(f.run.instance(), allowed, 64 * 48 * 4, 0x66);
        EXPECT_TRUE(f.gpu.calls("brook").empty());
        // The next frame renders.
        GuardedBuffer output(64 * 48 * 4, 0x66);
        EXPECT_EQ(f.run.instance().process(output.data()), kDspOk);
        if (surface == 1) {
            EXPECT_EQ(output.bytes(), expectedFrame(input, 64, 48, 16, 9, 1, kDefaults));
        }
    }

    // Prepare: the pool or a table that cannot be had gives 0x8007000E and
    // leaves nothing behind.
    for (long allowed = 0; allowed < 6; ++allowed) {
        FilterRun run(setup(32, 16));
        const long live = liveAllocations();
        failAllocationsAfter(allowed);
        const DspHResult result = run.instance().prepare();
        stopFailingAllocations();
        if (result == kDspOk) {
            EXPECT_GE(allowed, 3);
            break;
        }
        EXPECT_EQ(result, kDspOutOfMemory) << allowed;
        EXPECT_EQ(liveAllocations(), live) << allowed;
    }
}

TEST(FishEyeFailures, WildParametersRenderWithoutFault)
{
    const Frame input = randomFrame(24, 12, 13);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const fe::Params cases[] = {{0.0f, 1.0f, false, PointParam{0.5f, 0.5f}},
                                {nan, nan, true, PointParam{nan, nan}},
                                {-1.0f, -2.0f, false, PointParam{inf, -inf}},
                                {1e30f, 1e30f, true, PointParam{1e20f, -1e20f}}};
    for (const fe::Params& p : cases)
        for (int level : {1, 4}) {
            FilterSetup s = setup(24, 12);
            s.level = level;
            FilterRun run(s);
            std::uint8_t* block = run.instance().paramBlock().data();
            const std::int32_t inverse = p.inverse ? 1 : 0;
            std::memcpy(block, &p.degree, 4);
            std::memcpy(block + 4, &p.size, 4);
            std::memcpy(block + 8, &inverse, 4);
            std::memcpy(block + 12, &p.position, 8);
            const FilterFrame out = run.render(input);
            EXPECT_EQ(out.result, kDspOk);
            EXPECT_TRUE(out.guardsIntact);
        }
}

} // namespace
} // namespace dspfx::test
