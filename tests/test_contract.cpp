// The promises every effect of the catalogue keeps, checked for each effect
// the module lists (read at run time, so a new effect is covered with no
// edit): refused calls touch nothing, an allocation that fails leaves the
// output untouched or complete, every thread count gives the bytes of one
// thread, field modes touch only what they render, and a failed CUDA call
// renders on the CPU with the CPU's bytes. Frames are small: the sanitizer
// builds run this suite too. The suite's other parts, in tests/contract/,
// drive every effect with random rounds through the interface and render it
// into output buffers of any former content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/frames.h"
#include "host/host.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/fenced_frame.h"
#include "tests/support/frame_checks.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/gpu_run.h"
#include "tests/support/picture.h"
#include "tests/support/support.h"
#include "tests/support/valid_round.h"

namespace dspfx::test {
namespace {

using Frame = std::vector<std::uint8_t>;

// Wind's bands draw their streak lengths from the generator of the worker
// thread that runs them, so on several threads its frames are not
// reproducible; every other effect's frames depend only on its inputs,
// parameters and seed.
bool drawsOnWorkerThreads(const DspEffectDesc& effect) { return std::strcmp(effect.pszId, "DSP_VI_Wind") == 0; }

std::string nameOf(const DspEffectDesc& effect) { return host::displayName(effect.pszNameId); }

// Every surface type a host may set, declared or not.
const std::uint32_t kSurfaces[] = {0u, 1u, 2u, 3u, 4u, 8u, 16u, 32u, 128u, 256u, 512u, 1024u, 2048u, 0xFFFFFFFFu};

bool declares(const DspEffectDesc& effect, std::uint32_t surface)
{
    return (effect.nSurfaceMask & surfaceBits(surface)) != 0;
}

// ---- one instance of any effect ------------------------------------------------------

enum class Values { Default, Lowest, Highest };

struct Config {
    int width = 24;
    int height = 10; // lines processed (of one field in field modes 1 and 2)
    std::uint32_t format = kDspFormatARGB;
    std::uint32_t fieldMode = 0;
    int aspectWidth = 0, aspectHeight = 0;
    int threads = 1;
    int level = 4;
    Values values = Values::Default;

    int bufferLines() const { return fieldMode == 1 || fieldMode == 2 ? 2 * height : height; }
    std::size_t bufferBytes() const { return static_cast<std::size_t>(width) * bufferLines() * 4; }
};

// An instance set up for the configuration; a transition at progress 0.5.
// Each render seeds the calling thread's generator first, so that the
// effects that draw from it (in Prepare or on one thread) repeat their frame.
class EffectRun {
public:
    EffectRun(const DspEffectDesc& effect, const Config& config) : m_config(config), m_instance(module(), effect)
    {
        m_instance.setFrame(config.width, config.height);
        m_instance.setPixelFormat(config.format);
        m_instance.setFieldMode(config.fieldMode);
        m_instance.setAspect(config.aspectWidth, config.aspectHeight);
        m_instance.setThreads(config.threads);
        m_instance.setLevel(config.level);
        m_instance.setSeed(5);
        std::string error;
        if (config.values != Values::Default) {
            EXPECT_TRUE(m_instance.setParamsToBound(config.values == Values::Lowest, &error)) << error;
        }
        const int progress = host::progressParam(effect);
        if (progress >= 0) {
            EXPECT_TRUE(m_instance.setParam(progress, host::ParamValue::ofFloat(0.5f), &error)) << error;
        }
    }
    host::Instance& instance() { return m_instance; }
    bool transition() const { return m_instance.isTransition(); }

    // Binds the inputs the effect takes.
    DspHResult bind(Frame& a, Frame& b)
    {
        DspHResult result = m_instance.setInput(0, a.data());
        if (result == kDspOk && transition())
            result = m_instance.setInput(1, b.data());
        return result;
    }

    struct Rendered {
        DspHResult result = 0;
        Frame output;
        bool guardsIntact = false;
    };
    // Renders copies of the inputs into a guarded buffer that starts as
    // `fill` (prepared first as the host library does).
    Rendered render(const Frame& a, const Frame& b, std::uint8_t fill = 0x6B)
    {
        Frame inA = a, inB = b;
        GuardedBuffer out(m_config.bufferBytes(), fill);
        host::ThreadSeeder seeder(module());
        EXPECT_TRUE(seeder.seed(7));
        Rendered r;
        r.result = m_instance.render(inA.data(), inB.data(), out.data());
        r.output = out.bytes();
        r.guardsIntact = out.intact();
        return r;
    }

private:
    Config m_config;
    host::Instance m_instance;
};

class Contract : public ::testing::TestWithParam<int> {
protected:
    const DspEffectDesc& effect() const { return module().effect(GetParam()); }
    static Frame inputA(const Config& c) { return randomFrame(c.width, c.bufferLines(), 21); }
    static Frame inputB(const Config& c) { return randomFrame(c.width, c.bufferLines(), 22); }
};

// ---- refused calls -------------------------------------------------------------------

TEST_P(Contract, EveryCallbackRefusesANullRecord)
{
    const DspCallbackSlots& slots = effect().pfnCallbacks;
    expectCallbacksRefuseNoRecord(effect());
    EXPECT_EQ(slots.pfnSetInput(0, nullptr), kDspFail);
    EXPECT_EQ(slots.pfnSetInput(1, nullptr), kDspFail);
}

// A Process with an input missing (never bound, or bound as null: each input
// in turn for a transition), or without an output buffer, fails and writes
// nothing.
TEST_P(Contract, MissingBuffersAreRefusedUntouched)
{
    const Config c;
    const Frame a = inputA(c), b = inputB(c);
    const int inputs = static_cast<int>(effect().nInputCount);
    for (int missing = 0; missing <= inputs; ++missing)
        for (bool boundAsNull : {false, true}) {
            SCOPED_TRACE(missing < inputs ? "input " + std::to_string(missing) + " missing" : "output missing");
            EffectRun run(effect(), c);
            ASSERT_EQ(run.instance().prepare(), kDspOk);
            Frame inA = a, inB = b;
            if (missing != 0 || boundAsNull) {
                ASSERT_EQ(run.instance().setInput(0, missing == 0 ? nullptr : inA.data()), kDspOk);
            }
            if (run.transition() && (missing != 1 || boundAsNull)) {
                ASSERT_EQ(run.instance().setInput(1, missing == 1 ? nullptr : inB.data()), kDspOk);
            }
            GuardedBuffer out(c.bufferBytes(), 0x3C);
            EXPECT_EQ(run.instance().process(missing == inputs ? nullptr : out.data()), kDspFail);
            EXPECT_EQ(out.bytes(), Frame(out.size(), 0x3C));
            EXPECT_TRUE(out.intact());
            EXPECT_TRUE(inA == a && inB == b);
        }
}

// Sizes the module does not render, whether Prepare saw them or they were
// set in the record after a valid Prepare: Process refuses them as invalid
// arguments and writes nothing.
TEST_P(Contract, FrameSizesOutOfRangeAreRefusedUntouched)
{
    const Config c;
    const Frame a = inputA(c), b = inputB(c);
    struct Size {
        int w, h;
    };
    const Size sizes[] = {
        {0, 10}, {24, 0}, {-1, 10}, {24, -2}, {host::kMaxFrameSide + 1, 1}, {1, host::kMaxFrameSide + 1}};
    for (const Size& size : sizes)
        for (bool afterPrepare : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << (afterPrepare ? " after Prepare" : ""));
            EffectRun run(effect(), c);
            if (!afterPrepare)
                run.instance().setFrame(size.w, size.h);
            run.instance().prepare(); // may refuse the size itself
            if (afterPrepare) {
                run.instance().record().nWidth = size.w;
                run.instance().record().nHeight = size.h;
            }
            Frame inA = a, inB = b;
            GuardedBuffer out(c.bufferBytes(), 0x3C);
            run.bind(inA, inB);
            EXPECT_EQ(run.instance().process(out.data()), kDspInvalidArg);
            EXPECT_EQ(out.bytes(), Frame(out.size(), 0x3C));
            EXPECT_TRUE(out.intact());
            EXPECT_TRUE(inA == a && inB == b);
        }
}

// A declared GPU surface whose service the host did not supply fails and
// touches no buffer: a GPU surface's pointers are not pixels. The surface
// types an effect does not declare are refused untouched as invalid
// arguments by the effects that declare system memory only; each of the
// others either refuses all of them so or renders all of them as system
// memory, with the CPU's bytes.
TEST_P(Contract, UndeclaredSurfacesAndMissingServicesTouchNothing)
{
    const Config c;
    const Frame a = inputA(c), b = inputB(c);
    EffectRun cpu(effect(), c);
    const EffectRun::Rendered expected = cpu.render(a, b, 0x3C);
    ASSERT_EQ(expected.result, kDspOk);
    const bool systemMemoryOnly = effect().nSurfaceMask == 0x1;
    int refused = 0, drawn = 0;
    for (std::uint32_t surface : kSurfaces) {
        if (surface == 1)
            continue;
        SCOPED_TRACE(testing::Message() << "surface " << surface);
        EffectRun run(effect(), c);
        run.instance().setSurfaceType(surface);
        Frame inA = a, inB = b;
        GuardedBuffer out(c.bufferBytes(), 0x3C);
        host::ThreadSeeder seeder(module());
        EXPECT_TRUE(seeder.seed(7));
        const DspHResult result = run.instance().render(inA.data(), inB.data(), out.data());
        EXPECT_TRUE(out.intact());
        if (!declares(effect(), surface))
            ++(result == kDspOk ? drawn : refused);
        if (declares(effect(), surface) || systemMemoryOnly || result != kDspOk) {
            EXPECT_EQ(result, declares(effect(), surface) ? kDspFail : kDspInvalidArg);
            EXPECT_EQ(out.bytes(), Frame(out.size(), 0x3C));
            EXPECT_TRUE(inA == a && inB == b);
        } else if (!drawsOnWorkerThreads(effect())) {
            EXPECT_TRUE(out.bytes() == expected.output) << "rendered as system memory";
        }
    }
    EXPECT_TRUE(refused == 0 || drawn == 0) << refused << " undeclared surfaces refused, " << drawn << " drawn";
}

// Frames a pixel (not a vector) apart from an aligned address, and one pixel
// wide, high or both, render inside their buffers; the shifted buffers give
// the aligned ones' bytes.
TEST_P(Contract, UnalignedAndThinFramesRenderInsideTheirBuffers)
{
    struct Shape {
        int w, h;
    };
    for (const Shape shape : {Shape{1, 1}, Shape{1, 9}, Shape{9, 1}, Shape{2, 2}, Shape{37, 5}}) {
        Config c;
        c.width = shape.w;
        c.height = shape.h;
        c.threads = 2;
        SCOPED_TRACE(testing::Message() << shape.w << " x " << shape.h);
        const Frame a = inputA(c), b = inputB(c);
        EffectRun run(effect(), c);
        const EffectRun::Rendered aligned = run.render(a, b);
        ASSERT_EQ(aligned.result, kDspOk);
        EXPECT_TRUE(aligned.guardsIntact);
        if (drawsOnWorkerThreads(effect()))
            continue;
        for (std::size_t shift : {4u, 12u}) {
            std::vector<std::uint8_t> storage(3 * (c.bufferBytes() + 64) + 64, 0x6B); // the aligned output's fill
            std::uint8_t* base = storage.data();
            base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
            std::uint8_t* inA = base + shift;
            std::uint8_t* inB = inA + c.bufferBytes() + 64;
            std::uint8_t* out = inB + c.bufferBytes() + 64;
            std::memcpy(inA, a.data(), a.size());
            std::memcpy(inB, b.data(), b.size());
            host::ThreadSeeder seeder(module());
            EXPECT_TRUE(seeder.seed(7));
            ASSERT_EQ(run.instance().render(inA, inB, out), kDspOk) << "shift " << shift;
            EXPECT_TRUE(std::equal(aligned.output.begin(), aligned.output.end(), out)) << "shift " << shift;
        }
    }
}

// ---- allocation failures ---------------------------------------------------------------

// An allocation failure is answered with 0x8007000E; Tiles answers
// 0x80004005 when its working images cannot be had.
bool isOutOfMemoryAnswer(const DspEffectDesc& effect, DspHResult result)
{
    return result == kDspOutOfMemory || (result == kDspFail && std::strcmp(effect.pszId, "DSP_VI_Tiles") == 0);
}

// MoonLight, PencilSketch (outside an inverse mask) and Spiral write the
// output in a first pass (the copy of the input) before the band task
// records of a later pass are allocated: when only such a small record
// fails, the output is left partly written.
bool writesBeforeItsLastSmallAllocation(const DspEffectDesc& effect)
{
    for (const char* id : {"Orx_Dsp_Vi_MoonLight", "Dsp_Vi_PencilSketch", "DSP_TR_Spiral"})
        if (std::strcmp(effect.pszId, id) == 0)
            return true;
    return false;
}

// Every allocation of Process, on the calling thread or a worker, failing in
// turn (every block, then only blocks of a frame line or more: images,
// tables, kept buffers): the answer is the effect's out-of-memory code with
// the output as the host left it, or the complete frame (an effect may make
// do without the block); once enough is granted the frame is the complete
// one. Blocks an instance keeps from frame to frame are gone once it is
// closed.
TEST_P(Contract, OutOfMemoryLeavesTheOutputUntouchedOrComplete)
{
    constexpr long kMostAllocations = 200;
    int refused = 0;
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (int threads : {1, 3})
            for (bool smallBlocks : {true, false}) {
                Config c;
                c.format = format;
                c.threads = threads;
                if (threads > 1) { // three bands (one per kPixelsPerBand pixels), so workers allocate too
                    c.width = 331;
                    c.height = 307;
                }
                c.aspectWidth = format == kDspFormatAYUV ? 16 : 0;
                c.aspectHeight = format == kDspFormatAYUV ? 9 : 0;
                const std::size_t failFrom = smallBlocks ? 1 : 4 * static_cast<std::size_t>(c.width);
                SCOPED_TRACE(testing::Message() << "format " << format << " threads " << threads << " blocks from "
                                                << failFrom << " bytes");
                const Frame a = inputA(c), b = inputB(c);
                EffectRun reference(effect(), c);
                const EffectRun::Rendered expected = reference.render(a, b, 0x66);
                ASSERT_EQ(expected.result, kDspOk);

                const long live = liveAllocations();
                auto run = std::make_unique<EffectRun>(effect(), c);
                {
                    host::ThreadSeeder seeder(module()); // Prepare's tables as the reference drew them
                    EXPECT_TRUE(seeder.seed(7));
                }
                ASSERT_EQ(run->instance().prepare(), kDspOk);
                const bool reproducible = threads == 1 || !drawsOnWorkerThreads(effect());
                const bool untouched = !smallBlocks || !writesBeforeItsLastSmallAllocation(effect());
                for (long allowed = 0;; ++allowed) {
                    ASSERT_LT(allowed, kMostAllocations) << "Process still failing";
                    Frame inA = a, inB = b;
                    ASSERT_EQ(run->bind(inA, inB), kDspOk);
                    GuardedBuffer out(c.bufferBytes(), 0x66);
                    host::ThreadSeeder seeder(module());
                    EXPECT_TRUE(seeder.seed(7));
                    const long failures = failedAllocations();
                    DspHResult result;
                    {
                        FailingLargeAllocations failing(failFrom, allowed);
                        result = run->instance().process(out.data());
                    }
                    EXPECT_TRUE(out.intact());
                    refused += failedAllocations() > failures ? 1 : 0;
                    if (result == kDspOk) {
                        if (reproducible) {
                            EXPECT_TRUE(out.bytes() == expected.output) << "allowed " << allowed;
                        }
                        if (failedAllocations() == failures)
                            break; // nothing was refused: every later allowance renders alike
                        continue;
                    }
                    ASSERT_TRUE(isOutOfMemoryAnswer(effect(), result)) << "allowed " << allowed << ": " << result;
                    if (untouched) {
                        ASSERT_EQ(out.bytes(), Frame(out.size(), 0x66)) << "allowed " << allowed;
                    }
                }
                run.reset();
                EXPECT_LE(liveAllocations(), live) << "blocks left after Close";
            }
    EXPECT_GT(refused, 0) << "the sweep failed no allocation";
}

// Prepare with the allocations of the calling thread failing in turn answers
// 0 or an error (0x8007000E; BrokenGlass answers 0x80004005 when its run
// table cannot be had), keeps nothing of a failed attempt, and the next
// Prepare renders the complete frame.
TEST_P(Contract, PrepareOutOfMemoryIsReportedAndRecovered)
{
    constexpr long kMostAllocations = 200;
    Config c;
    c.threads = 3;
    const Frame a = inputA(c), b = inputB(c);
    EffectRun reference(effect(), c);
    const EffectRun::Rendered expected = reference.render(a, b);
    ASSERT_EQ(expected.result, kDspOk);
    for (long allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, kMostAllocations) << "Prepare still failing";
        EffectRun run(effect(), c);
        const long live = liveAllocations();
        failAllocationsAfter(allowed);
        const DspHResult result = run.instance().prepare();
        stopFailingAllocations();
        if (result == kDspOk)
            break;
        ASSERT_TRUE(result == kDspOutOfMemory || result == kDspFail) << "allowed " << allowed;
        EXPECT_EQ(run.instance().unprepare(), kDspOk);
        EXPECT_LE(liveAllocations(), live) << "allowed " << allowed;
        const EffectRun::Rendered again = run.render(a, b);
        ASSERT_EQ(again.result, kDspOk) << "allowed " << allowed;
        if (!drawsOnWorkerThreads(effect())) {
            EXPECT_TRUE(again.output == expected.output) << "allowed " << allowed;
        }
    }
}

// ---- field modes -------------------------------------------------------------------------

// The buffer of a field in `fieldMode`: its lines are those of `picture`,
// the other field's lines those of `other`.
Frame withField(const Frame& picture, const Frame& other, int width, int height, std::uint32_t fieldMode)
{
    Frame buffer = other;
    const std::size_t line = 4 * static_cast<std::size_t>(width);
    const FieldLayout layout = fieldLayout(fieldMode);
    for (int y = 0; y < height; ++y)
        std::memcpy(&buffer[(layout.first + static_cast<std::size_t>(y) * layout.step) * line],
                    &picture[static_cast<std::size_t>(y) * line], line);
    return buffer;
}

// In field modes 1 and 2 an effect that honours fields renders its field
// alike in either mode, whatever the other field holds, and leaves the other
// field's lines as they were; every other effect renders the first nHeight
// lines as one picture (the bytes of field mode 0) and leaves the lines past
// it.
TEST_P(Contract, FieldModesRenderTheirPictureAndTouchNothingElse)
{
    const bool fields = honoursFieldMode(effect());
    for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
        for (int threads : {1, 3}) {
            Config c;
            c.format = format;
            c.threads = threads;
            c.aspectWidth = threads == 3 ? 4 : 0;
            c.aspectHeight = threads == 3 ? 3 : 0;
            c.fieldMode = 1;
            const Frame pictureA = randomFrame(c.width, c.height, 41), pictureB = randomFrame(c.width, c.height, 42);
            const Frame blank = Frame(static_cast<std::size_t>(c.width) * c.height * 4, 0x6B);
            const bool reproducible = threads == 1 || !drawsOnWorkerThreads(effect());
            Frame first;
            for (std::uint32_t mode : {1u, 2u}) {
                SCOPED_TRACE(testing::Message() << "field " << mode << " format " << format << " threads " << threads);
                c.fieldMode = mode;
                const std::uint32_t otherSeed = 43 + mode; // each mode's other field holds something else
                const Frame a = withField(pictureA, randomFrame(c.width, c.bufferLines(), otherSeed), c.width, c.height,
                                          fields ? mode : 0);
                const Frame b = withField(pictureB, randomFrame(c.width, c.bufferLines(), otherSeed + 10), c.width,
                                          c.height, fields ? mode : 0);
                EffectRun run(effect(), c);
                const EffectRun::Rendered frame = run.render(a, b);
                ASSERT_EQ(frame.result, kDspOk);
                EXPECT_TRUE(frame.guardsIntact);
                const FieldLayout own = fields ? fieldLayout(mode) : FieldLayout{0, 1};
                const FieldLayout other = fields ? FieldLayout{1 - own.first, 2} : FieldLayout{c.height, 1};
                EXPECT_EQ(lines(frame.output, c.width, c.height, other.first, other.step), blank);
                const Frame rendered = lines(frame.output, c.width, c.height, own.first, own.step);
                if (!reproducible)
                    continue;
                if (mode == 1)
                    first = rendered;
                else
                    EXPECT_TRUE(rendered == first) << "the modes render the field apart";
                if (!fields) {
                    Config whole = c;
                    whole.fieldMode = 0;
                    EffectRun picture(effect(), whole);
                    const EffectRun::Rendered expected = picture.render(pictureA, pictureB);
                    ASSERT_EQ(expected.result, kDspOk);
                    EXPECT_TRUE(rendered == expected.output) << "not the bytes of field mode 0";
                }
            }
        }
}

// ---- GPU fall-back ---------------------------------------------------------------------

// A CUDA call that fails renders the frame on the CPU as a CPU instance
// renders it and falls back to system memory: both formats, square and
// non-square pixels, the parameters at their defaults and both bounds.
TEST_P(Contract, FailedCudaCallRendersOnTheCpu)
{
    if (!declares(effect(), 2))
        GTEST_SKIP() << nameOf(effect()) << " has no CUDA surface";
    int cudaResult = 1;
    for (std::uint32_t surface : {2u, 4u})
        for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
            for (int bound : {0, -1, 1})
                for (bool nonSquare : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "surface " << surface << " format " << format << " bound " << bound);
                    FilterSetup setup(effect().pszId, 32, 12);
                    setup.format = format;
                    setup.bound = bound;
                    setup.threads = 2;
                    expectFailedCudaRendersOnTheCpu(setup, randomFrame(32, 12, 31), surface, cudaResult, nonSquare);
                    cudaResult = cudaResult == 1 ? -7 : 1;
                }
}

// ---- thread counts -----------------------------------------------------------------------

struct ThreadCase {
    int width;
    int height;
    std::uint32_t format;
    std::uint32_t fieldMode;
    int level;
    int aspectWidth = 0, aspectHeight = 0;
};

// Effects take at most one band per kPixelsPerBand pixels, so the large
// frames (about 16 x kPixelsPerBand) are those that split at every thread
// count; the small ones stay on one band whatever the thread count. The
// largest goes in pieces on 2 and 3 threads (kPixelsPerPiece). One large
// frame has non-square pixels (a working frame of 919 x 517).
const ThreadCase kThreadCases[] = {
    {1537, 1201, kDspFormatARGB, 0, 4}, {1201, 1201, kDspFormatAYUV, 0, 1}, {1031, 517, kDspFormatARGB, 0, 1},
    {1031, 517, kDspFormatARGB, 0, 4},  {1201, 449, kDspFormatAYUV, 0, 4},  {577, 911, kDspFormatAYUV, 0, 1},
    {1031, 1035, kDspFormatARGB, 1, 4}, {313, 211, kDspFormatARGB, 0, 4},   {97, 61, kDspFormatARGB, 0, 1},
    {3, 11, kDspFormatARGB, 0, 1},      {1, 1, kDspFormatARGB, 0, 4},       {1031, 517, kDspFormatAYUV, 0, 4, 16, 9},
};

const int kThreadCounts[] = {1, 2, 3, 8, 16};

// One instance prepared for 16 threads renders the frame at every thread
// count, the record's thread count changed between frames, so that tables
// drawn in Prepare from the calling thread's generator (Shear) are shared by
// all counts. Each count renders twice: nothing kept from one frame may
// depend on the band split of the one before.
std::vector<Frame> renderAtThreadCounts(const DspEffectDesc& effect, const ThreadCase& c)
{
    host::Instance instance(module(), effect);
    instance.setFrame(c.width, c.height);
    instance.setPixelFormat(c.format);
    instance.setFieldMode(c.fieldMode);
    instance.setLevel(c.level);
    instance.setAspect(c.aspectWidth, c.aspectHeight);
    instance.setThreads(16);
    instance.setSeed(5);
    EXPECT_EQ(instance.prepare(), kDspOk) << nameOf(effect);
    const int lines = c.height * (c.fieldMode ? 2 : 1);
    const std::size_t bytes = static_cast<std::size_t>(c.width) * lines * 4;
    const Frame a = randomFrame(c.width, lines, 21);
    const Frame b = randomFrame(c.width, lines, 22);
    std::vector<Frame> frames;
    for (int threads : kThreadCounts) {
        instance.record().nThreadCount = threads;
        GuardedBuffer out(bytes, 0x5A);
        for (int frame = 0; frame < 2; ++frame) {
            // Transitions may write their second input, so each frame gets a fresh copy.
            Frame inputA = a, inputB = b;
            DspHResult result = instance.setInput(0, inputA.data());
            if (result == kDspOk && instance.isTransition())
                result = instance.setInput(1, inputB.data());
            if (result == kDspOk)
                result = instance.process(out.data());
            EXPECT_EQ(result, kDspOk) << nameOf(effect) << " at " << threads << " threads";
        }
        EXPECT_TRUE(out.intact()) << nameOf(effect) << " wrote outside the frame";
        frames.push_back(out.bytes());
    }
    return frames;
}

// The first differing byte as text, or empty.
std::string firstDifference(const Frame& expected, const Frame& got, int width)
{
    if (expected.size() != got.size())
        return "sizes differ";
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != got[i])
            return "pixel (" + std::to_string(i / 4 % width) + ", " + std::to_string(i / 4 / width) + ") byte " +
                   std::to_string(i % 4) + ": " + std::to_string(expected[i]) + " vs " + std::to_string(got[i]);
    return std::string();
}

void expectSameAtEveryThreadCount(const DspEffectDesc& effect, const ThreadCase& c)
{
    const std::vector<Frame> frames = renderAtThreadCounts(effect, c);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const std::string difference = firstDifference(frames[0], frames[i], c.width);
        EXPECT_TRUE(difference.empty()) << nameOf(effect) << " " << c.width << "x" << c.height << " format " << c.format
                                        << " field " << c.fieldMode << " level " << c.level << " aspect "
                                        << c.aspectWidth << ":" << c.aspectHeight << " at " << kThreadCounts[i]
                                        << " threads: " << difference;
    }
}

// Wind only streaks to the right of a colour jump: on a frame whose only
// jumps lie in its top half every thread count leaves the bottom half as it
// was and draws some streak in the top half.
void expectRowsWithoutJumpsKept(const DspEffectDesc& effect)
{
    const int width = 57, height = 33;
    Frame frame(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool jumpy = y < height / 2 && (x / 7) % 2 == 1;
            p[0] = static_cast<std::uint8_t>(jumpy ? 250 : 3 * y);
            p[1] = static_cast<std::uint8_t>(jumpy ? 5 : 40 + y);
            p[2] = static_cast<std::uint8_t>(jumpy ? 240 : 200 - y);
            p[3] = 255;
        }
    for (int threads : kThreadCounts) {
        host::Instance instance(module(), effect);
        instance.setFrame(width, height);
        instance.setThreads(threads);
        GuardedBuffer out(frame.size(), 0x5A);
        ASSERT_EQ(instance.render(frame.data(), out.data()), kDspOk);
        EXPECT_TRUE(out.intact());
        const auto half = static_cast<std::ptrdiff_t>(height / 2) * width * 4;
        const Frame bytes = out.bytes();
        EXPECT_TRUE(std::equal(bytes.begin() + half, bytes.end(), frame.begin() + half))
            << threads << " threads changed a row without jumps";
        EXPECT_FALSE(std::equal(bytes.begin(), bytes.begin() + half, frame.begin()))
            << threads << " threads drew no streak";
    }
}

// Odd frame sizes, large ones that split into as many bands and small ones,
// both pixel formats, a field mode and both processing levels: every thread
// count gives exactly the bytes of the single-thread frame. An effect that
// draws on its worker threads keeps what it can: the rows it cannot touch.
TEST_P(Contract, EveryThreadCountGivesTheSingleThreadBytes)
{
    if (drawsOnWorkerThreads(effect())) {
        expectRowsWithoutJumpsKept(effect());
        return;
    }
    for (const ThreadCase& c : kThreadCases)
        expectSameAtEveryThreadCount(effect(), c);
}

// The passes that cost about a frame copy take one band per 2^20 pixels, so
// these effects split only large frames: 2051 x 4101 gives up to eight bands.
TEST(ContractLargeFrames, CopyBoundEffectsGiveTheSingleThreadBytes)
{
    for (const char* name : {"Solarize", "TVSimulator", "GlassTile", "Tiles", "Flocking", "WindshieldLeft"})
        expectSameAtEveryThreadCount(test::effect(name), {2051, 4101, kDspFormatARGB, 0, 4});
}

std::string effectName(const ::testing::TestParamInfo<int>& info)
{
    std::string name = test::module().effect(info.param).pszId;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, Contract, ::testing::Range(0, test::module().effectCount()), effectName);

} // namespace
} // namespace dspfx::test
