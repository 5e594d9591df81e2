// The image operations that have vector forms, on 1920 x 1080 images, each
// at processing level 1 (the scalar form) and 4 (the vector form; level 3 as
// well where it selects a form of its own). Reported times are per image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageutil/filters.h"
#include "imageutil/image.h"
#include "imageutil/planes.h"
#include "imageutil/resize.h"
#include "imageutil/simd_math.h"
#include "imageutil/transform.h"
#include "pool/row_bands.h"
#include "pool/worker_pool.h"

namespace {

using namespace OrxImageUtility;

// The frame is 1920 * 1080 = 2,073,600 pixels, a multiple of four. The four-lane loops below step
// by 4 with no tail handling, so a size whose product isn't a multiple of four would make their
// last call run past the vectors.
constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;

// Writes a repeatable test pattern: a diagonal gradient plus a little noise that depends on the
// seed. The same seed and size give the same bytes, so the levels of one benchmark work on equal
// data. Rows are found through the pitch and filled for width times bytes per pixel, which leaves
// padding at a row's end untouched.
void fillPicture(CImageBase& image, std::uint32_t seed)
{
    std::uint32_t state = seed;
    for (std::int32_t y = 0; y < image.GetHeight(); ++y) {
        std::uint8_t* row = image.GetData() + static_cast<std::ptrdiff_t>(y) * image.GetPitch();
        const std::int32_t bytes = image.GetWidth() * image.GetBytesPerPixel();
        for (std::int32_t i = 0; i < bytes; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, which is well defined. The noise is taken
            // from the top four bits because the low bits of such a generator repeat after very
            // short periods.
            state = state * 1664525u + 1013904223u;
            // At i = 30, y = 5 the gradient gives 10 + 10 = 20 and the noise adds 0 to 15, so the
            // byte lies between 20 and 35. Larger sums wrap at 256.
            row[i] = static_cast<std::uint8_t>((i / 3 + y * 2 + (state >> 28)) & 0xFF);
        }
    }
}

// An owned picture of the given size and level (the image classes are not
// copyable, so the benchmarks construct them in place).
struct Picture : CImageARGB {
    // The base class must have its size before the fill, which reads width, height and pitch from
    // the image.
    Picture(std::int32_t width, std::int32_t height, std::int32_t level, std::uint32_t seed) : CImageARGB(width, height)
    {
        fillPicture(*this, seed);
        SetLevel(level);
    }
};

struct Plane : CImageByte {
    Plane(std::int32_t level, std::uint32_t seed) : CImageByte(kWidth, kHeight)
    {
        fillPicture(*this, seed);
        SetLevel(level);
    }
};

// Call this after the timing loop, when the iteration count is final. One iteration counts as one
// item, so the reported items per second are images per second.
void perImage(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

void BM_ConvertToAYUV(benchmark::State& state)
{
    const Picture source(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 1);
    CImageAYUV destination(kWidth, kHeight);
    for (auto _ : state) {
        source.ConvertToAYUV(destination);
        // Makes the compiler treat memory as read and written here, so the stores into the
        // destination can't be dropped as unused. The other loops end in the same way for the same
        // reason.
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_ConvertToARGB(benchmark::State& state)
{
    // Picture derives from the ARGB class, so this source is filled and given its level by hand.
    // Its bytes are the plain pattern, not a converted picture.
    CImageAYUV source(kWidth, kHeight);
    fillPicture(source, 2);
    source.SetLevel(static_cast<std::int32_t>(state.range(0)));
    CImageARGB destination(kWidth, kHeight);
    for (auto _ : state) {
        source.ConvertToARGB(destination);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

// 1440 x 1080 (non-square pixels) to the 1920 x 1080 square working frame.
void BM_Resize(benchmark::State& state)
{
    // Heights match and the widths stand at 3 to 4, so the stretch is purely horizontal: three
    // source pixels become four output pixels.
    const Picture source(1440, kHeight, static_cast<std::int32_t>(state.range(0)), 3);
    CImageARGB destination(kWidth, kHeight);
    for (auto _ : state) {
        Resize(source, destination, 0);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_BlendOver(benchmark::State& state)
{
    const Picture source(kWidth, kHeight, 1, 4);
    // The measured level goes on the destination, while the source stays at level 1. The
    // destination isn't restored between iterations, so later passes blend onto the result of the
    // pass before.
    Picture destination(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 5);
    for (auto _ : state) {
        BlendOver(destination, source, 200);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

// One sample per output pixel along a slightly turned and scaled grid, as
// the lens and mirror effects read their input.
void BM_SampleBilinear(benchmark::State& state)
{
    const Picture source(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 6);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth) * 4);
    const std::int32_t du = 60000, dv = 3000;
    for (auto _ : state) {
        for (std::int32_t y = 0; y < kHeight; ++y) {
            // The largest u is 2000 * 1079 + 60000 * 1919 = 117,298,000, which fits in 32 bits.
            // Since v falls by 3000 per pixel, it goes below zero in rows 0 to 95 and the call
            // clamps it to 0; in row 1 that starts at x = 21.
            std::int32_t u = 2000 * y, v = y * 60000;
            for (std::int32_t x = 0; x < kWidth; ++x, u += du, v -= dv)
                SampleBilinear(source, u, v < 0 ? 0 : v, row.data() + 4 * x);
            // Lets the buffer's address escape, so the samples of a row count as used even though
            // the next row overwrites them.
            benchmark::DoNotOptimize(row.data());
        }
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_BoxBlur(benchmark::State& state)
{
    const Picture original(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 7);
    CImageARGB image(kWidth, kHeight);
    // The level is set separately and before the loop; the pixels arrive with CopyFrom in each
    // iteration.
    image.SetLevel(original.GetLevel());
    for (auto _ : state) {
        // The blur works in place, so without this copy each pass would blur an already blurred
        // image. The copy is inside the timed loop, and its cost is part of the reported time.
        image.CopyFrom(original);
        BoxBlur(image, 7);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_Posterize(benchmark::State& state)
{
    // Changed in place and not restored, so from the second iteration on the input is the previous
    // output.
    Picture image(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 8);
    for (auto _ : state) {
        Posterize(image, 32);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_ExtractLuma(benchmark::State& state)
{
    const Picture source(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 9);
    CImageByte destination(kWidth, kHeight);
    for (auto _ : state) {
        ExtractLuma(source, destination);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_Emboss(benchmark::State& state)
{
    const Plane source(static_cast<std::int32_t>(state.range(0)), 10);
    CImageByte destination(kWidth, kHeight);
    for (auto _ : state) {
        Emboss(source, destination, 3);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_SplitHls(benchmark::State& state)
{
    const Picture source(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 11);
    CImageByte hue(kWidth, kHeight), saturation(kWidth, kHeight), lightness(kWidth, kHeight);
    for (auto _ : state) {
        SplitHls(source, hue, saturation, lightness);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_MergeHls(benchmark::State& state)
{
    Picture destination(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 21);
    // Different seeds give the three planes different noise over the same gradient. The measured
    // level is carried by the destination.
    const Plane hue(1, 22), saturation(1, 23), lightness(1, 24);
    for (auto _ : state) {
        MergeHls(destination, hue, saturation, lightness);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

// The pencil sketch's blur: radius 32 from one plane into another.
void BM_BoxBlurPlane(benchmark::State& state)
{
    const Plane source(static_cast<std::int32_t>(state.range(0)), 25);
    // Writing to a second plane leaves the source unchanged, so no restoring copy adds to the
    // time, unlike in BM_BoxBlur.
    Plane destination(1, 26);
    for (auto _ : state) {
        BoxBlurPlane(source, destination, 32);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_HatchPlane(benchmark::State& state)
{
    Plane image(static_cast<std::int32_t>(state.range(0)), 27);
    // 2 * (1920 + 1080 - 1) = 5998 entries, twice the number of diagonals in a 1920 x 1080 image.
    std::vector<std::uint8_t> strokes(2 * (kWidth + kHeight - 1), 0); // adds nothing, so runs repeat
    for (auto _ : state) {
        HatchPlane(image, strokes.data());
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_ShadowBlend(benchmark::State& state)
{
    Picture image(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 28);
    const Plane marks(1, 29);
    for (auto _ : state) {
        ShadowBlend(image, marks, 32);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_InvertPlane(benchmark::State& state)
{
    Plane image(static_cast<std::int32_t>(state.range(0)), 12);
    for (auto _ : state) {
        InvertPlane(image);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_ContrastPlane(benchmark::State& state)
{
    Plane image(static_cast<std::int32_t>(state.range(0)), 13);
    for (auto _ : state) {
        ContrastPlane(image, 1.0f); // the identity factor, so repeated runs see the same data
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_SubtractPlane(benchmark::State& state)
{
    const Plane original(static_cast<std::int32_t>(state.range(0)), 14);
    const Plane b(1, 15);
    CImageByte a(kWidth, kHeight);
    // The memcpy below moves pixels and nothing else, so the level has to be taken over here.
    a.SetLevel(original.GetLevel());
    for (auto _ : state) {
        // Restores the plane that SubtractPlane changes, inside the timed span. Copying one block
        // of width times height relies on both planes having a pitch equal to their width.
        std::memcpy(a.GetData(), original.GetData(), static_cast<std::size_t>(kWidth) * kHeight);
        SubtractPlane(a, b);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_Greyscale(benchmark::State& state)
{
    Picture image(kWidth, kHeight, static_cast<std::int32_t>(state.range(0)), 16);
    for (auto _ : state) {
        Greyscale(image);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

// Four-lane arctangent and sine-cosine against the library functions, over
// one frame's worth of values (range 0: the library, 1: four lanes).
void BM_Atan2(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(kWidth) * kHeight;
    std::vector<float> y(count), x(count), angle(count);
    // y runs over -540 to 540 and x over -960 to 958, which covers the four quadrants. The cycle
    // lengths 1081 and 1919 share no factor, so a pair would repeat only after 2,074,439 steps,
    // more than the frame holds. The origin (0, 0) comes up once, at i = 1,950,664.
    for (std::size_t i = 0; i < count; ++i) {
        y[i] = static_cast<float>(static_cast<int>(i % 1081) - 540);
        x[i] = static_cast<float>(static_cast<int>(i % 1919) - 960);
    }
    for (auto _ : state) {
        if (state.range(0) == 0)
            for (std::size_t i = 0; i < count; ++i)
                angle[i] = std::atan2(y[i], x[i]);
        else
            for (std::size_t i = 0; i < count; i += 4)
                Atan2x4(&y[i], &x[i], &angle[i]);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

void BM_SinCos(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(kWidth) * kHeight;
    // The angles run from 0 to 6.282 in steps of 0.001, just short of one full turn.
    std::vector<float> x(count), sine(count), cosine(count);
    for (std::size_t i = 0; i < count; ++i)
        x[i] = static_cast<float>(i % 6283) * 0.001f;
    for (auto _ : state) {
        if (state.range(0) == 0)
            for (std::size_t i = 0; i < count; ++i) {
                sine[i] = std::sin(x[i]);
                cosine[i] = std::cos(x[i]);
            }
        else
            for (std::size_t i = 0; i < count; i += 4)
                SinCosx4(&x[i], &sine[i], &cosine[i]);
        benchmark::ClobberMemory();
    }
    perImage(state);
}

// What handing bands of no work to the pool costs a call: the wake-up of
// each worker and the wait for it (static bands, spent by the calling
// thread waiting), and the same in pieces, where the calling thread takes
// pieces too.
void BM_RowBandsHandOff(benchmark::State& state)
{
    // Built once before the loop, so creating the pool isn't timed. No images are processed, so
    // perImage isn't called and the result is the time per hand-off.
    dspfx::WorkerPool pool;
    const int threads = static_cast<int>(state.range(0));
    const bool pieces = state.range(1) != 0;
    std::vector<int> touched(64);
    for (auto _ : state) {
        const auto band = [&](int first, int) { touched[static_cast<std::size_t>(first) % 64] += 1; };
        if (pieces)
            dspfx::runRowPieces(&pool, threads, 1024, 4 * threads, band);
        else
            dspfx::runRowBands(&pool, threads, 1024, band);
        benchmark::ClobberMemory();
    }
}

// Registers a benchmark twice, with state.range(0) equal to 1 and then 4. An operation with a
// further form of its own needs a written-out registration, as BM_ConvertToAYUV has for level 3.
#define LEVELS(name) BENCHMARK(name)->ArgName("level")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_ConvertToAYUV)->ArgName("level")->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
LEVELS(BM_ConvertToARGB);
LEVELS(BM_Resize);
LEVELS(BM_BlendOver);
LEVELS(BM_SampleBilinear);
LEVELS(BM_BoxBlur);
LEVELS(BM_Posterize);
LEVELS(BM_ExtractLuma);
LEVELS(BM_Emboss);
LEVELS(BM_SplitHls);
LEVELS(BM_MergeHls);
LEVELS(BM_BoxBlurPlane);
LEVELS(BM_HatchPlane);
LEVELS(BM_ShadowBlend);
LEVELS(BM_InvertPlane);
LEVELS(BM_ContrastPlane);
LEVELS(BM_SubtractPlane);
LEVELS(BM_Greyscale);
BENCHMARK(BM_Atan2)->ArgName("x4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The product gives six runs; range(0) is the thread count and range(1) selects pieces. Wall-clock
// time is needed because the calling thread's processor time would miss what it spends waiting for
// workers.
BENCHMARK(BM_RowBandsHandOff)
    ->ArgNames({"threads", "pieces"})
    ->ArgsProduct({{2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_SinCos)->ArgName("x4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
