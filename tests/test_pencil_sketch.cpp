// PencilSketch through the exported interface: the fixed tables Prepare
// draws, the sketch of a flat grey frame with its hatching in the fixed and
// the random mode, the masks and the inverse arrangement, grey output, alpha
// carried through, AYUV frames, and the three accelerated paths through the
// recording GPU stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imageutil/image.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/gpu_run.h"
#include "tests/support/masked_effect.h"
#include "tests/support/picture.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

using OrxImageUtility::CImageARGB;

using Frame = std::vector<std::uint8_t>;

struct Settings : MaskSettings {
    int degree = 32;
    int edge = 60;
    int edgeInten = 50;
    bool greyScale = false;
    bool random = false;
};

void apply(host::Instance& inst, const Settings& s)
{
    using host::ParamValue;
    std::string e;
    ASSERT_TRUE(inst.setParam("P1", ParamValue::ofByte(static_cast<std::uint8_t>(s.degree)), &e)) << e;
    ASSERT_TRUE(inst.setParam("P2", ParamValue::ofByte(static_cast<std::uint8_t>(s.edge)), &e)) << e;
    ASSERT_TRUE(inst.setParam("P3", ParamValue::ofByte(static_cast<std::uint8_t>(s.edgeInten)), &e)) << e;
    ASSERT_TRUE(inst.setParam("P4", ParamValue::ofSwitch(s.greyScale), &e)) << e;
    applyMask(inst, s, 4);
    ASSERT_TRUE(inst.setParam("P9", ParamValue::ofSwitch(s.random), &e)) << e;
}

struct Sketcher {
    host::Instance inst{module(), effect("Dsp_Vi_PencilSketch")};
    int w, h;
    Sketcher(int width, int height, const Settings& s, std::uint32_t format = kDspFormatARGB, int level = 1)
        : w(width),
          h(height)
    {
        inst.setFrame(w, h);
        inst.setPixelFormat(format);
        inst.setLevel(level);
        apply(inst, s);
    }
    Frame frame(const Frame& in)
    {
        GuardedBuffer out(in.size(), 0xEE);
        EXPECT_EQ(inst.render(in.data(), out.data()), kDspOk);
        EXPECT_TRUE(out.intact());
        return out.bytes();
    }
    template <class T>
    T* field(int n)
    {
        return privateField<T>(inst, n);
    }
};

Frame render(const Frame& in, int w, int h, const Settings& s, std::uint32_t format = kDspFormatARGB, int level = 1)
{
    // A new instance each time, and thus a new Prepare that restarts the generator at 1: two calls
    // with the same arguments give the same hatching.
    Sketcher sk(w, h, s, format, level);
    return sk.frame(in);
}

// The module's generator, restated: state x 214013 + 2531011.
struct Lcg {
    std::uint32_t state;
    int draw()
    {
        // The multiplication wraps at 32 bits by design, and bits 16 to 30 are returned, so a draw
        // lies in 0..32767. From state 1 the first state is 2745024 and the first draw 41.
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

// Both tables have one entry per diagonal. The CPU, the kernel object and CUDA use the byte table
// in the fixed mode, while the Brook call gets the 32-bit one.
struct FixedTables {
    std::vector<std::int32_t> t32;
    std::vector<std::uint8_t> bytes;
};

// Prepare's two tables from the seed 1; the generator is left where
// Prepare leaves the module's.
FixedTables fixedTables(int w, int h, Lcg& g)
{
    // Whatever state the caller passed is replaced. The generator is taken by reference so that
    // the caller can go on drawing from where the tables end.
    g.state = 1;
    FixedTables t;
    int current = 10;
    // A w x h frame has w + h - 1 diagonals in each direction, the down-left ones first. A 40 x 20
    // frame gives 59 of each, 118 entries in all.
    for (int i = 0; i < 2 * (w + h - 1); ++i) {
        // An odd draw repeats the current value in both tables and costs one draw, while an even
        // one costs three. The draws start 41, 18467, 6334, 26500, 19169: two entries of 10, then
        // a new value, 14 in the 32-bit table and 11 in the byte table.
        if (g.draw() & 1) {
            t.t32.push_back(current);
            t.bytes.push_back(static_cast<std::uint8_t>(current));
        } else {
            // The 32-bit table takes the first of the two new values and the byte table the
            // second, which alone becomes current. Later repeats use it in both tables, so they
            // differ only where a new value was drawn. Swapping the two draws would change both.
            t.t32.push_back((g.draw() & 31) + 10);
            current = (g.draw() & 31) + 10;
            t.bytes.push_back(static_cast<std::uint8_t>(current));
        }
    }
    return t;
}

// The accelerated paths' per-frame table.
std::vector<std::int32_t> refill(int count, Lcg& g)
{
    std::vector<std::int32_t> t;
    int current = 10;
    for (int i = 0; i < count; ++i) {
        // An even draw brings a new value, as in the fixed tables, but a single one, so the
        // sequence of draws differs from theirs.
        if ((g.draw() & 1) == 0)
            current = (g.draw() & 31) + 10;
        t.push_back(current);
    }
    return t;
}

// The hatching of the CPU's random mode, one value per diagonal.
std::vector<std::int32_t> randomHatch(int count, Lcg& g)
{
    std::vector<std::int32_t> t;
    int current = 10;
    for (int i = 0; i < count; ++i) {
        // Here an odd draw brings the new value, the reverse of refill. From the same generator
        // state the two give different tables, so one cannot stand in for the other.
        if (g.draw() & 1)
            current = (g.draw() & 31) + 10;
        t.push_back(current);
    }
    return t;
}

// The two diagonals through (x, y): the down-left one is number x + y, the
// down-right one (w + h - 1) + (w - 1) - (x - y).
int downLeft(int x, int y) { return x + y; }
// x - y runs from w - 1 down to -(h - 1), so the numbers follow on from the down-left ones without
// overlap. For 40 x 20 the corner (39, 0) is entry 59 and (0, 19) is entry 117, the last.
int downRight(int x, int y, int w, int h) { return (w + h - 1) + (w - 1) - (x - y); }

// A flat grey 100 sketches to 222 before the hatching; its lightness is
// then 222 plus two stroke values, shown as grey (l x 256 x 255) div 65532.
template <class Table>
int sketchedGrey(const Table& strokes, int x, int y, int w, int h)
{
    // Strokes add 10 to 41 each, so a pair above 33 saturates at 255. The scaling then loses a
    // little: 222 + 10 + 10 = 242 is shown as 241, and a full 255 as 254.
    const int l = std::min(255, 222 + static_cast<int>(strokes[downLeft(x, y)]) +
                                    static_cast<int>(strokes[downRight(x, y, w, h)]));
    return (l * 256 * 255) / 65532;
}

// FNV-1a, but with a whole 32-bit entry per step instead of a byte. It has to match the hash the
// recorder puts in the Brook call's last argument. The cast keeps a negative entry from spreading
// into the upper half.
std::uint64_t fnv(const std::vector<std::int32_t>& table)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::int32_t v : table) {
        hash ^= static_cast<std::uint32_t>(v);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The index is widened before the multiplication, so a large frame does not overflow int. The
// pointer is valid as long as f is neither destroyed nor resized.
const std::uint8_t* px(const Frame& f, int x, int y, int w) { return &f[(static_cast<std::size_t>(y) * w + x) * 4]; }

// ---- Prepare's tables and the flat grey sketch ------------------------------------

TEST(PencilSketch, PrepareDrawsTheFixedTablesFromSeedOne)
{
    // 1 x 1 is the smallest frame and has two entries; 7 x 33 is taller than wide, so mixing up
    // width and height would show in the hatching order elsewhere but not in the count here, which
    // depends on their sum.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{40, 20}, std::pair{7, 33}}) {
        Sketcher sk(w, h, Settings{});
        ASSERT_EQ(sk.inst.prepare(), kDspOk);
        Lcg g{0};
        const FixedTables want = fixedTables(w, h, g);
        const std::size_t n = want.bytes.size();
        // Fatal checks, because the next lines read n entries through these pointers.
        ASSERT_NE(sk.field<std::int32_t>(7), nullptr);
        ASSERT_NE(sk.field<std::uint8_t>(8), nullptr);
        EXPECT_EQ(std::vector<std::int32_t>(sk.field<std::int32_t>(7), sk.field<std::int32_t>(7) + n), want.t32);
        EXPECT_EQ(std::vector<std::uint8_t>(sk.field<std::uint8_t>(8), sk.field<std::uint8_t>(8) + n), want.bytes);
        // The guard is needed for the 1 x 1 frame: its two draws, 41 and 18467, are both odd, so
        // both tables hold 10 and 10 and are equal.
        if (n > 10) { // the tables differ wherever a new value is drawn
            EXPECT_NE(want.t32, std::vector<std::int32_t>(want.bytes.begin(), want.bytes.end()));
        }
        // The low five bits plus 10 give 10 to 41.
        for (std::uint8_t v : want.bytes) {
            EXPECT_GE(v, 10);
            EXPECT_LE(v, 41);
        }
    }
}

TEST(PencilSketch, FlatGreyReaches222BeforeTheFixedHatching)
{
    const int w = 40, h = 20;
    Lcg g{0};
    const FixedTables tables = fixedTables(w, h, g);
    // Level 1 and level 3 are held to the same numbers, so the processing level may not change a
    // byte.
    for (std::uint32_t level : {1u, 3u}) {
        const Frame out = render(flatFrame(w, h, 100, 0x3C), w, h, Settings{}, kDspFormatARGB, static_cast<int>(level));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Taken from the byte table. The pixel (0, 0), for instance, adds entry 0 and
                // entry 59 + 39 = 98.
                const int grey = sketchedGrey(tables.bytes, x, y, w, h);
                const std::uint8_t* p = px(out, x, y, w);
                ASSERT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{grey, grey, grey, 0x3C}))
                    << x << "," << y << " level " << level;
            }
    }
}

TEST(PencilSketch, RandomModeDrawsItsHatchingOnTheProcessThread)
{
    const int w = 24, h = 10;
    Settings s;
    s.random = true;
    // One instance for both frames: a new one would call Prepare and restart the generator, and
    // the second frame would repeat the first. For the same reason no other instance may be
    // prepared on this thread between them.
    Sketcher sk(w, h, s);
    const Frame in = flatFrame(w, h, 100, 7);
    const Frame first = sk.frame(in);
    const Frame second = sk.frame(in);
    EXPECT_NE(first, second);

    // Prepare seeded this thread's generator with 1 and drew the fixed
    // tables; each frame then draws its own hatching after that.
    Lcg g{0};
    // The tables are thrown away; the call is made to bring g to the state in which Prepare leaves
    // the module's generator.
    fixedTables(w, h, g);
    // The order matters, since g runs on from the first frame's strokes to the second's. Each
    // frame takes 2 * (24 + 10 - 1) = 66 entries.
    for (const Frame* out : {&first, &second}) {
        const std::vector<std::int32_t> strokes = randomHatch(2 * (w + h - 1), g);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(px(*out, x, y, w)[0], sketchedGrey(strokes, x, y, w, h)) << x << "," << y;
    }

    // The counterpart: without random, two frames from one instance are equal, so the hatching is
    // not drawn anew for each.
    Sketcher fixed(w, h, Settings{});
    EXPECT_EQ(fixed.frame(in), fixed.frame(in));
}

// ---- masks, grey output, alpha ------------------------------------------------------

TEST(PencilSketch, MasksAndInverse)
{
    const int w = 64, h = 36;
    const Frame in = randomFrame(w, h, 31);
    const Frame sketch = render(in, w, h, Settings{});
    EXPECT_NE(sketch, in);
    for (std::size_t i = 3; i < in.size(); i += 4)
        ASSERT_EQ(sketch[i], in[i]); // alpha carried through

    // A box with depth 0: the sketch inside the rectangle (16..47 x 9..26),
    // the input outside; inverse swaps the two, alpha included.
    Settings box;
    box.left = 0.25f;
    box.top = 0.25f;
    box.right = 0.75f;
    box.bottom = 0.75f;
    Settings inverse = box;
    inverse.inverse = true;
    const Frame inside = render(in, w, h, box);
    const Frame outside = render(in, w, h, inverse);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in_rect = x >= 16 && x < 48 && y >= 9 && y < 27;
            ASSERT_EQ(std::memcmp(px(inside, x, y, w), px(in_rect ? sketch : in, x, y, w), 4), 0) << x << "," << y;
            ASSERT_EQ(std::memcmp(px(outside, x, y, w), px(in_rect ? in : sketch, x, y, w), 4), 0) << x << "," << y;
        }

    // The ellipse with depth 0.4 over the whole frame: the sketch where
    // e <= 0.6, blended toward the rim, the input in the corners.
    Settings ellipse;
    ellipse.shape = 1;
    ellipse.depth = 0.4f;
    const Frame soft = render(in, w, h, ellipse);
    int blended = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float e =
                static_cast<float>((x - 32) * (x - 32)) / 1024.0f + static_cast<float>((y - 18) * (y - 18)) / 324.0f;
            const std::uint8_t* got = px(soft, x, y, w);
            if (e <= 1.0f - 0.4f) {
                ASSERT_EQ(std::memcmp(got, px(sketch, x, y, w), 4), 0);
            } else if (e <= 1.0f) {
                const int a = static_cast<int>((1.0f - e) / 0.4f * 256.0f);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got[c], (px(sketch, x, y, w)[c] * a + px(in, x, y, w)[c] * (256 - a)) >> 8);
                ++blended;
            } else {
                ASSERT_EQ(std::memcmp(got, px(in, x, y, w), 4), 0);
            }
        }
    EXPECT_GT(blended, 0);
    EXPECT_EQ(std::memcmp(px(soft, 0, 0, w), px(in, 0, 0, w), 4), 0);

    // An empty rectangle: the input without inverse, the sketch with it.
    Settings empty;
    empty.left = 0.5f;
    empty.right = 0.5f;
    EXPECT_EQ(render(in, w, h, empty), in);
    empty.inverse = true;
    EXPECT_EQ(render(in, w, h, empty), sketch);
    // A rectangle beyond the frame composites nothing.
    Settings beyond;
    beyond.left = 1.0f;
    beyond.right = 2.0f;
    EXPECT_EQ(render(in, w, h, beyond), in);
}

// The bands of every pass give the one-thread bytes with the settings the
// frame-wide default leaves out: the random mode on a rectangle (its own
// area and hatching), the inverse ellipse, grey output without edge marks,
// a large blur radius; two frames each, so the kept planes are reused.
TEST(PencilSketch, EveryThreadCountGivesTheOneThreadBytes)
{
    // Neither side is a multiple of 3 or 8, so the bands cannot all be of equal height.
    const int w = 61, h = 37;
    Settings random;
    random.random = true;
    random.left = 0.1f;
    random.top = 0.2f;
    random.right = 0.8f;
    random.bottom = 0.9f;
    Settings inverse;
    inverse.inverse = true;
    inverse.shape = 1;
    inverse.depth = 0.3f;
    inverse.left = 0.3f;
    inverse.right = 0.7f;
    Settings grey;
    grey.greyScale = true;
    grey.edge = 0;
    grey.edgeInten = 255;
    grey.degree = 200;
    const Frame in = randomFrame(w, h, 44);
    for (const Settings& s : {random, inverse, grey})
        for (int level : {1, 4}) {
            std::vector<Frame> frames;
            for (int threads : {1, 3, 8}) {
                // Built anew for each thread count, so in the random mode every run starts from
                // the seed 1 and draws the same two hatchings.
                Sketcher sk(w, h, s, kDspFormatARGB, level);
                sk.inst.setThreads(threads);
                // The two frames are joined into one vector, so a single comparison covers the
                // first use of the planes and their reuse.
                Frame both = sk.frame(in);
                const Frame second = sk.frame(in);
                both.insert(both.end(), second.begin(), second.end());
                frames.push_back(both);
            }
            // The indices follow the thread list: 0 is one thread, 1 is three and 2 is eight. Runs
            // at different levels are not compared with each other here.
            EXPECT_EQ(frames[0], frames[1]) << "3 threads, level " << level;
            EXPECT_EQ(frames[0], frames[2]) << "8 threads, level " << level;
        }
}

TEST(PencilSketch, GreyScaleEdgesAndSmallFrames)
{
    const int w = 50, h = 30;
    const Frame in = randomFrame(w, h, 41);
    Settings grey;
    grey.greyScale = true;
    const Frame out = render(in, w, h, grey);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], out[i + 1]);
        ASSERT_EQ(out[i], out[i + 2]);
    }

    // A low-contrast frame has no gradient above Edge 1's threshold, so
    // Edge 0 (no edge plane written) must give the same picture.
    Frame soft = in;
    // Squeezes the colour bytes into 100..107 and skips every fourth byte, which is the alpha.
    for (std::size_t i = 0; i < soft.size(); ++i)
        if (i % 4 != 3)
            soft[i] = static_cast<std::uint8_t>(100 + soft[i] % 8);
    Settings edge0;
    edge0.edge = 0;
    Settings edge1;
    edge1.edge = 1;
    EXPECT_EQ(render(soft, w, h, edge0), render(soft, w, h, edge1));
    // Strong edges are marked with a higher Edge value.
    Settings strong;
    // Uses the random frame and not the soft one, because without contrast there would be no edges
    // for the higher value to mark.
    strong.edge = 230;
    EXPECT_NE(render(in, w, h, strong), render(in, w, h, edge1));

    // Frames smaller than the blur window, every pixel format and level.
    std::mt19937 rng(5);
    // Widths 1, 4, 7 up to 67 with heights of 1 to 9 rows, while Degree runs from 5 to 40; many of
    // the frames are thus smaller than the blur reaches.
    for (int fw = 1; fw <= 67; fw += 3) {
        const int fh = 1 + static_cast<int>(rng() % 9);
        const Frame small = randomFrame(fw, fh, static_cast<std::uint32_t>(rng()));
        Settings s;
        s.degree = 5 + static_cast<int>(rng() % 36);
        s.shape = static_cast<int>(rng() % 2);
        s.depth = 0.3f;
        s.left = 0.1f;
        s.right = 0.9f;
        const Frame a = render(small, fw, fh, s, kDspFormatARGB, 1 + 2 * static_cast<int>(rng() % 2));
        for (std::size_t i = 3; i < a.size(); i += 4)
            ASSERT_EQ(a[i], small[i]) << fw << "x" << fh;
        // Only the length is compared here; the result code and the guard bytes are checked inside
        // Sketcher::frame.
        EXPECT_EQ(render(small, fw, fh, s, kDspFormatAYUV, 3).size(), small.size());
    }
}

TEST(PencilSketch, AyuvFramesAreConvertedBothWays)
{
    const int w = 33, h = 7;
    const Frame in = randomFrame(w, h, 51);
    for (bool inverse : {false, true}) {
        Settings s;
        s.shape = 1;
        s.depth = 0.2f;
        s.inverse = inverse;
        s.left = 0.1f;
        s.bottom = 0.8f;
        // The expected picture comes from the effect's own ARGB render between the two
        // conversions. It is comparable because the hatching is fixed and both instances are
        // prepared for the same size.
        const Frame want = onArgbValues(in, w, h, true, [&](Frame& argb) { argb = render(argb, w, h, s); });
        EXPECT_EQ(render(in, w, h, s, kDspFormatAYUV), want) << "inverse " << inverse;
    }
}

TEST(PencilSketch, CallbacksRejectWhatTheyCannotRender)
{
    host::Instance inst(module(), effect("Dsp_Vi_PencilSketch"));
    const DspEffectDesc& desc = inst.effect();
    for (DspInstanceCallback cb : {desc.pfnCallbacks.pfnProcess, desc.pfnCallbacks.pfnPrepare,
                                   desc.pfnCallbacks.pfnUnprepare, desc.pfnCallbacks.pfnClose})
        EXPECT_EQ(cb(nullptr), kDspFail);
    inst.setFrame(16, 4);
    const Frame in = randomFrame(16, 4, 1);
    GuardedBuffer out(in.size(), 0x33);
    EXPECT_EQ(inst.setInput(0, const_cast<std::uint8_t*>(in.data())), kDspOk);
    // Everything but Prepare is in place, so the failure can come from nothing else. After
    // Prepare, the null input and the null output are tried one at a time.
    EXPECT_EQ(inst.process(out.data()), kDspFail); // not prepared
    ASSERT_EQ(inst.prepare(), kDspOk);
    EXPECT_EQ(inst.setInput(0, nullptr), kDspOk);
    EXPECT_EQ(inst.process(out.data()), kDspFail);
    EXPECT_EQ(inst.setInput(0, const_cast<std::uint8_t*>(in.data())), kDspOk);
    EXPECT_EQ(inst.process(nullptr), kDspFail);
    // A negative width has to be refused as a bad size with its own code, before it is used to
    // compute any length.
    inst.setFrame(-3, 4);
    EXPECT_EQ(inst.process(out.data()), kDspInvalidArg);
    EXPECT_EQ(out.bytes(), Frame(in.size(), 0x33));
    EXPECT_TRUE(out.intact());
}

// Prepare sized the work buffer and the stroke tables for its frame: a
// Process on a frame of another size without a new Prepare is refused and
// writes nothing, on the CPU and on the kernel-object path (which refills
// the frame table in random mode); a new Prepare renders the frame again.
TEST(PencilSketch, AFrameOfAnotherSizeNeedsANewPrepare)
{
    struct Case {
        int w, h;
        std::uint32_t surface;
    } cases[] = {{64, 48, 1}, {16, 4, 1}, {4, 4, 1}, {64, 48, 1024}, {16, 4, 512}};
    for (const Case& c : cases) {
        Settings s;
        s.random = true;
        // The stand-in is declared first, so it outlives the instance, whose
        // Close releases the wrappers through it.
        GpuRecording gpu;
        Sketcher sk(8, 8, s);
        gpu.attach(sk.inst.record());
        ASSERT_EQ(sk.inst.prepare(), kDspOk);
        sk.inst.setFrame(c.w, c.h);
        sk.inst.setSurfaceType(c.surface);
        const Frame in = randomFrame(c.w, c.h, 71);
        GuardedBuffer out(in.size(), 0x5A);
        ASSERT_EQ(sk.inst.setInput(0, const_cast<std::uint8_t*>(in.data())), kDspOk);
        EXPECT_EQ(sk.inst.process(out.data()), kDspFail) << c.w << "x" << c.h << " surface " << c.surface;
        EXPECT_EQ(out.bytes(), Frame(in.size(), 0x5A));
        EXPECT_TRUE(out.intact());
        EXPECT_TRUE(gpu.calls("kernels").empty());

        ASSERT_EQ(sk.inst.prepare(), kDspOk);
        EXPECT_EQ(sk.inst.process(out.data()), kDspOk);
        if (c.surface == 1) {
            EXPECT_NE(out.bytes(), Frame(in.size(), 0x5A));
        } else {
            EXPECT_EQ(gpu.calls("kernels").size(), 1u);
        }
    }
}

// ---- accelerated paths ------------------------------------------------------------

// The fixed tables Prepare drew, as the generator left after them.
struct GpuFixture : MaskedGpuRun {
    Lcg generator{0};
    FixedTables tables = fixedTables(40, 10, generator);

    GpuFixture(std::uint32_t surface, const Settings& s, std::uint32_t format = kDspFormatARGB)
        : MaskedGpuRun("Dsp_Vi_PencilSketch", 40, 10, 61, surface, format,
                       [&](host::Instance& inst) { apply(inst, s); })
    {
    }
};

Settings gpuSettings()
{
    Settings s;
    s.degree = 12;
    s.edge = 100; // k = 156
    s.edgeInten = 77;
    s.greyScale = true;
    s.left = 0.1f;   // x0 = 4
    s.top = 0.5f;    // y0 = 5
    s.right = 0.75f; // x1 = 30
    s.bottom = 1.0f; // y1 = 10
    s.shape = 1;
    s.depth = 0.25f;
    return s;
}

TEST(PencilSketchGpu, KernelObjectCall)
{
    for (bool random : {false, true})
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            Settings s = gpuSettings();
            s.random = random;
            s.inverse = random;
            GpuFixture f(random ? 1024 : 512, s, format);
            DspInstance& rec = f.inst.record();
            rec.nGpuValue1 = 0x1111;
            rec.nGpuValue2 = 0x2222;
            rec.nGpuSelector1 = 1;
            rec.nGpuSelector2 = 3;
            rec.nGpuMode = 9;
            ASSERT_EQ(f.frame(), kDspOk);
            const std::vector<gpurec::Call> calls = f.gpu.calls("kernels");
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(f.gpu.callCount(), 1u);
            EXPECT_EQ(calls[0].slot, 1);
            const std::uint8_t* strokes = random ? f.field<std::uint8_t>(3) : f.field<std::uint8_t>(8);
            const std::vector<std::uint64_t> want = {f.a(f.in.data()),
                                                     f.a(f.out.data()),
                                                     40,
                                                     10,
                                                     12,
                                                     156,
                                                     77,
                                                     0,
                                                     5,
                                                     10,
                                                     30,
                                                     4,
                                                     f.a(strokes),
                                                     1,
                                                     gpurec::arg(0.25f),
                                                     random ? 1u : 0u,
                                                     format == kDspFormatARGB ? 1u : 0u,
                                                     0x2222,
                                                     0x1111,
                                                     1,
                                                     0,
                                                     0};
            EXPECT_EQ(calls[0].args, want);
            if (random) {
                const std::vector<std::int32_t> table = refill(2 * (40 + 10 - 1), f.generator);
                EXPECT_EQ(std::vector<std::int32_t>(strokes, strokes + table.size()), table);
            }
            EXPECT_EQ(f.out, Frame(f.in.size(), 0x44));
        }
}

TEST(PencilSketchGpu, BrookCall)
{
    for (bool random : {false, true})
        for (bool inverse : {false, true}) {
            Settings s = gpuSettings();
            s.random = random;
            s.inverse = inverse;
            GpuFixture f(random ? 16 : 8, s);
            ASSERT_EQ(f.frame(), kDspOk);
            const std::vector<gpurec::Call> calls = f.gpu.calls("brook");
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].slot, 16);
            const std::vector<std::uint64_t>& got = calls[0].args;
            ASSERT_EQ(got.size(), 10u);
            const void* target = inverse ? static_cast<const void*>(f.out.data()) : f.field<void>(2);
            const std::vector<std::uint64_t> head = {f.a(f.in.data()), f.a(target), 40, 10, 12, 156, 77};
            EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.begin() + 7), head);
            EXPECT_EQ(got[8], 0u); // grey output
            if (random) {
                EXPECT_NE(got[7], f.a(f.field<std::int32_t>(7))); // a table of its own
                EXPECT_EQ(got[9], fnv(refill(2 * (40 + 10 - 1), f.generator)));
            } else {
                EXPECT_EQ(got[7], f.a(f.field<std::int32_t>(7)));
                EXPECT_EQ(got[9], fnv(f.tables.t32));
            }
        }
}

TEST(PencilSketchGpu, CudaCallModesTableAndHandBack)
{
    for (bool random : {false, true})
        for (const CudaModeCase& c : cudaModeCases(0x77, {-1})) {
            Settings s = gpuSettings();
            s.random = random;
            GpuFixture f(random ? 4 : 2, s);
            f.inst.record().nCudaCallMode = c.mode;
            f.inst.record().nGpuHandback = 0x77;
            f.gpu.control().setCudaCell(0xC0FFEE);
            ASSERT_EQ(f.frame(), kDspOk);
            if (random) {
                // The frame table is refilled whether or not the call is made.
                const std::vector<std::int32_t> table = refill(2 * (40 + 10 - 1), f.generator);
                const std::uint8_t* frameTable = f.field<std::uint8_t>(3);
                EXPECT_EQ(std::vector<std::int32_t>(frameTable, frameTable + table.size()), table);
            }
            gpurec::Call call;
            if (!cudaCallAsTheModeSays(f.gpu, f.inst.record(), c, &call))
                continue;
            EXPECT_EQ(call.slot, 12);
            // The mask values are the fractions truncated: top 0, bottom 1,
            // right 0, left 0.
            const std::uint8_t* strokes = random ? f.field<std::uint8_t>(3) : f.field<std::uint8_t>(8);
            ASSERT_NO_FATAL_FAILURE(expectCudaArgs(
                call, {40, 10, f.a(f.in.data()), f.a(f.field<void>(2)), 12, 156, 77, 0, 0, 1, 0, 0, f.a(strokes)}, c));
            EXPECT_NE(call.args[14], 0u);
            EXPECT_EQ(f.inst.record().nGpuHandback, 0xC0FFEEu);
        }
}

TEST(PencilSketchGpu, EverythingIsReleasedOnceWhateverTheOrder)
{
    GpuRecording gpu;
    {
        Sketcher sk(8, 8, Settings{});
        gpu.attach(sk.inst.record());
        ASSERT_EQ(sk.inst.prepare(), kDspOk);
        EXPECT_EQ(gpu.control().wrappersAlive(), 2);
        // Close comes first here and Unprepare after it, then Close again. Each must cope with
        // finding everything already released.
        EXPECT_EQ(sk.inst.close(), kDspOk);
        EXPECT_EQ(sk.inst.unprepare(), kDspOk);
        EXPECT_EQ(sk.inst.close(), kDspOk);
        EXPECT_EQ(gpu.control().wrappersAlive(), 0);
        for (int field : {2, 3, 4, 5, 7, 8})
            EXPECT_EQ(sk.field<void>(field), nullptr) << "field " << field;
        // The kernel object belongs to the recorder and is not released by the instance, so its
        // field still holds the pointer while the others are null.
        EXPECT_EQ(sk.field<void>(6), gpu.kernels());
        ASSERT_EQ(sk.inst.prepare(), kDspOk);
        ASSERT_NO_FATAL_FAILURE(expectSecondPrepareKeepsTwoWrappers(sk.inst.record(), gpu, sk.inst.effect()));
    }
    // Runs after the instance is gone. Three Prepares obtained wrappers: the first, the one after
    // the releases, and the repeated one in the helper.
    expectWrappersReleased(gpu, 3);
}

} // namespace
} // namespace dspfx::test
