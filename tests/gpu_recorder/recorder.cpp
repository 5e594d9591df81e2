// The recording GPU stand-in: the four wrapper functions of a host's GPU
// library and four service objects whose operations append one Call each to
// a global log. CUDA wrapper operations return the configured result and
// store the configured value into their result cell, so tests can drive both
// the success and the failure road of an effect.
#include "tests/gpu_recorder/recorder.h"

#include <initializer_list>

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so a lookup by plain name such as
// "GetCudartWrapper" succeeds.
#define RECORDER_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps these functions in the dynamic symbol table even when the library is
// built with hidden visibility as its default.
#define RECORDER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace gpurec {

namespace {

// Entries stand in call order across all four service objects and the exported wrapper functions,
// so one log also shows how calls to different objects interleave. calls() hands out the address
// of this very vector, so it must stay one object for the life of the library.
std::vector<Call> g_calls;
// Read by cudaCall only. The Brook, context and kernel objects return a fixed 0 whatever is set
// here.
std::int32_t g_cudaResult = 0;
// Stays in force for every later CUDA wrapper call until it is set again or reset() puts it back
// to 0.
std::uint64_t g_cudaCell = 0;
// One count shared by the CUDA and Brook wrappers: holding one of each reads 2. It tells how many
// are out, not which kind, and a release without a matching get takes it below zero.
int g_wrappersAlive = 0;

} // namespace

// Every log entry passes through here. The callers turn each argument into a 64-bit value with
// arg() first, so the log holds values and addresses, never the memory behind a pointer. It sits
// outside the unnamed namespace but is still reached by the exports below as gpurec::record.
void record(const char* object, int slot, std::initializer_list<std::uint64_t> args)
{
    // The list's backing array lives only until the end of the caller's expression, so its values
    // are copied into a vector that the entry owns.
    g_calls.push_back(Call{object, slot, std::vector<std::uint64_t>(args)});
}

// The lens effects' services "render" by filling the target (width x height
// pixels) with kRenderedByte, so tests can follow the frame back out.
constexpr std::uint8_t kRenderedByte = 0xC3;
// The fill takes four bytes per pixel and no padding between rows: a 4 x 2 target gets 4 x 2 x 4 =
// 32 bytes. The target must hold at least that many.
void rendered(void* target, std::int32_t width, std::int32_t height)
{
    // The size test must come before the casts: a negative width turned into size_t would become
    // an enormous byte count. Casting each factor before multiplying keeps the product out of
    // 32-bit arithmetic, where 40000 x 30000 x 4 = 4,800,000,000 would not fit. With a null target
    // or an empty size nothing is written, yet the caller still logs its call.
    if (target && width > 0 && height > 0)
        std::memset(target, kRenderedByte, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

// One CUDA wrapper call: logged with every argument (the trailing value,
// the cell's address and the byte included), then the configured cell value
// is stored and the configured result returned.
std::int32_t cudaCall(int slot, std::initializer_list<std::uint64_t> args, std::uint64_t* cell)
{
    // The cell appears in the log as an address, so the value stored just below is not part of the
    // entry; a test reads it from the cell itself.
    record("cuda", slot, args);
    // A null cell is accepted: the call is still logged and still returns the configured result.
    // The store does not depend on that result, so a configured failure also leaves the configured
    // value in the cell.
    if (cell)
        *cell = g_cudaCell;
    // The value is passed on unchecked, so any 32-bit code can be played back to the caller.
    return g_cudaResult;
}

// FNV-1a over 32-bit entries (0 for a missing table).
std::uint64_t tableHash(const std::int32_t* table, std::int64_t count)
{
    // A missing table gives 0, while a table with a count of zero or less gives the starting value
    // below, so the two cases differ in the log.
    if (!table)
        return 0;
    // This is the 64-bit FNV offset basis, and the multiplier in the loop is the matching 64-bit
    // FNV prime.
    std::uint64_t hash = 14695981039346656037ull;
    // Each round folds in a whole 32-bit entry, not a single byte, so the result differs from a
    // bytewise FNV-1a over the same memory. An expected value has to be computed with this same
    // loop.
    for (std::int64_t i = 0; i < count; ++i) {
        // Going through uint32_t stops sign extension: an entry of -1 is mixed in as
        // 0x00000000FFFFFFFF and leaves the upper half of the hash alone in this step.
        hash ^= static_cast<std::uint32_t>(table[i]);
        // Unsigned multiplication wraps modulo 2^64 by definition, which the hash relies on.
        // Multiplying after the exclusive-or is what makes this the 1a form, and it makes the
        // result depend on the order of the entries.
        hash *= 1099511628211ull;
    }
    return hash;
}

// ---- the service objects ----------------------------------------------------
//
// Each effect that makes a slot real adds one override here that logs its
// arguments, for example (kernel object slot 40, Solarize):
//
//     void slot40(const void* source, void* target, std::uint8_t threshold, ...) override
//     {
//         record("kernels", 40, {arg(source), arg(target), arg(threshold), ...});
//     }
//
// and for the CUDA wrapper, returning the configured result:
//
//     std::int32_t slot04(..., std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) override
//     {
//         return cudaCall(4, {..., arg(value), arg(cell), arg(flag)}, cell);
//     }

class RecordingCudart : public dspfx::DspCudartWrapper {
public:
    // ---- CUDA wrapper slots (add overrides here) ----
    std::int32_t Abstractionism(std::int32_t width, std::int32_t height, const void* source, void* target, float gain,
                                std::int32_t radius, std::int32_t step, std::uint8_t argb, std::uint64_t value,
                                std::uint64_t* cell, std::uint8_t flag) override
    {
        // The cell goes in twice: as a logged address inside the list and as the pointer cudaCall
        // writes through. The list follows the parameter order, so the index of an argument in
        // Call::args is its position in the signature, here gain at 4. As a float it is logged by
        // its bits: 1.0f reads 0x3F800000.
        return cudaCall(5,
                        {arg(width), arg(height), arg(source), arg(target), arg(gain), arg(radius), arg(step),
                         arg(argb), arg(value), arg(cell), arg(flag)},
                        cell);
    }
    std::int32_t ColorEdge(std::int32_t width, std::int32_t height, const void* source, void* target,
                           std::int32_t degree, std::uint8_t argb, std::uint64_t value, std::uint64_t* cell,
                           std::uint8_t flag) override
    {
        // The last three logged values are value, cell and flag, as in every override of this
        // class, so they can be read from the end of the entry whatever the effect's own arguments
        // are.
        return cudaCall(6,
                        {arg(width), arg(height), arg(source), arg(target), arg(degree), arg(argb), arg(value),
                         arg(cell), arg(flag)},
                        cell);
    }
    std::int32_t Woodcut(std::int32_t width, std::int32_t height, const void* source, void* target, float brush,
                         std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) override
    {
        // The argument list is identical to that of WoodcutAYUV, so the slot, 14 here and 15
        // there, is all that tells the two apart in the log.
        return cudaCall(
            14, {arg(width), arg(height), arg(source), arg(target), arg(brush), arg(value), arg(cell), arg(flag)},
            cell);
    }
    std::int32_t WoodcutAYUV(std::int32_t width, std::int32_t height, const void* source, void* target, float brush,
                             std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) override
    {
        return cudaCall(
            15, {arg(width), arg(height), arg(source), arg(target), arg(brush), arg(value), arg(cell), arg(flag)},
            cell);
    }
    std::int32_t Kaleidoscope(std::int32_t width, std::int32_t height, const void* source, void* target, float angle,
                              std::int32_t segments, std::int32_t apexX, std::int32_t apexY, std::uint8_t argb,
                              std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) override
    {
        // The fill has to precede the return of cudaCall and does not look at the configured
        // result: a call set up to fail still overwrites the target with the marker byte.
        rendered(target, width, height);
        return cudaCall(4,
                        {arg(width), arg(height), arg(source), arg(target), arg(angle), arg(segments), arg(apexX),
                         arg(apexY), arg(argb), arg(value), arg(cell), arg(flag)},
                        cell);
    }
    std::int32_t FishEye(std::int32_t width, std::int32_t height, const void* source, void* target, float degree,
                         float size, std::int32_t centreX, std::int32_t centreY, std::uint64_t value,
                         std::uint64_t* cell, std::uint8_t flag) override
    {
        // Both fish-eye directions leave the same bytes in the target, so the frame cannot show
        // which one ran; the slot does, 16 here and 17 for FishEyeInverse.
        rendered(target, width, height);
        return cudaCall(16,
                        {arg(width), arg(height), arg(source), arg(target), arg(degree), arg(size), arg(centreX),
                         arg(centreY), arg(value), arg(cell), arg(flag)},
                        cell);
    }
    std::int32_t FishEyeInverse(std::int32_t width, std::int32_t height, const void* source, void* target, float degree,
                                float size, std::int32_t centreX, std::int32_t centreY, std::uint64_t value,
                                std::uint64_t* cell, std::uint8_t flag) override
    {
        rendered(target, width, height);
        return cudaCall(17,
                        {arg(width), arg(height), arg(source), arg(target), arg(degree), arg(size), arg(centreX),
                         arg(centreY), arg(value), arg(cell), arg(flag)},
                        cell);
    }
    std::int32_t PencilSketch(std::int32_t width, std::int32_t height, const void* source, void* target,
                              std::int32_t radius, std::int32_t edge, std::int32_t edgeInten, std::uint8_t colour,
                              std::int32_t top, std::int32_t bottom, std::int32_t right, std::int32_t left,
                              const std::uint8_t* strokes, std::uint64_t value, std::uint64_t* cell,
                              std::uint8_t flag) override
    {
        // The strokes table is logged by address only. A test can check which table was passed but
        // not what it held, unlike the Brook version, which adds a hash of the contents.
        return cudaCall(12,
                        {arg(width), arg(height), arg(source), arg(target), arg(radius), arg(edge), arg(edgeInten),
                         arg(colour), arg(top), arg(bottom), arg(right), arg(left), arg(strokes), arg(value), arg(cell),
                         arg(flag)},
                        cell);
    }
    std::int32_t MoonLight(std::int32_t width, std::int32_t height, const void* source, void* target,
                           std::int32_t radius, std::int32_t y0, std::int32_t y1, std::int32_t x1, std::int32_t x0,
                           std::uint8_t argb, std::int32_t shape, float depth, std::uint8_t inverse,
                           std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) override
    {
        // The bounds are logged in signature order, y0, y1, x1, x0, at indices 5 to 8, so x1 comes
        // before x0. The kernel object's MoonLight uses another order.
        return cudaCall(18,
                        {arg(width), arg(height), arg(source), arg(target), arg(radius), arg(y0), arg(y1), arg(x1),
                         arg(x0), arg(argb), arg(shape), arg(depth), arg(inverse), arg(value), arg(cell), arg(flag)},
                        cell);
    }
};

// Here source and target come before the size, the reverse of the CUDA wrapper and the context, so
// an argument's index does not carry over between objects. Every override returns 0, which
// setCudaResult does not change.
class RecordingBrook : public dspfx::DspBrookWrapper {
public:
    // ---- Brook wrapper slots (add overrides here) ----
    std::int32_t Woodcut(const void* source, void* target, std::int32_t width, std::int32_t height, float brush,
                         std::uint8_t argb) override
    {
        // Brush lands at index 4 as its 32-bit float pattern and argb at index 5 as a
        // zero-extended byte.
        record("brook", 6, {arg(source), arg(target), arg(width), arg(height), arg(brush), arg(argb)});
        return 0;
    }
    std::int32_t Abstractionism(const void* source, void* target, std::int32_t width, std::int32_t height, float gain,
                                std::int32_t radius, std::int32_t step, std::uint8_t argb) override
    {
        record("brook", 9,
               {arg(source), arg(target), arg(width), arg(height), arg(gain), arg(radius), arg(step), arg(argb)});
        return 0;
    }
    std::int32_t ColorEdge(const void* source, void* target, std::int32_t width, std::int32_t height,
                           std::int32_t degree, std::uint8_t argb) override
    {
        record("brook", 10, {arg(source), arg(target), arg(width), arg(height), arg(degree), arg(argb)});
        return 0;
    }
    std::int32_t Kaleidoscope(const void* source, void* target, std::int32_t width, std::int32_t height, float angle,
                              std::int32_t segments, std::int32_t apexX, std::int32_t apexY, std::uint8_t argb) override
    {
        record("brook", 3,
               {arg(source), arg(target), arg(width), arg(height), arg(angle), arg(segments), arg(apexX), arg(apexY),
                arg(argb)});
        // The fill covers width x height pixels and leaves the log entry as it is, since that
        // entry holds only the target's address.
        rendered(target, width, height);
        return 0;
    }
    std::int32_t FishEye(const void* source, void* target, std::int32_t width, std::int32_t height, float degree,
                         float size, std::int32_t centreX, std::int32_t centreY, std::uint8_t argb,
                         std::uint8_t bulge) override
    {
        // There is one fish-eye override in this class; the bulge byte, last in the entry at index
        // 9, is logged as passed and does not alter the fill.
        record("brook", 4,
               {arg(source), arg(target), arg(width), arg(height), arg(degree), arg(size), arg(centreX), arg(centreY),
                arg(argb), arg(bulge)});
        rendered(target, width, height);
        return 0;
    }
    std::int32_t MoonLight(const void* source, void* target, std::int32_t width, std::int32_t height,
                           std::int32_t radius, std::int32_t y0, std::int32_t y1, std::int32_t x1, std::int32_t x0,
                           std::uint8_t argb, std::int32_t shape, float depth, std::uint8_t inverse) override
    {
        record("brook", 7,
               {arg(source), arg(target), arg(width), arg(height), arg(radius), arg(y0), arg(y1), arg(x1), arg(x0),
                arg(argb), arg(shape), arg(depth), arg(inverse)});
        return 0;
    }
    // Logs ten values for nine parameters, the hash coming last. A table that is not null must
    // hold at least the hashed number of entries: for 64 x 48 that is 2 x (64 + 48 - 1) = 222.
    // Width is widened to 64 bits first so that the sum cannot overflow. A null table is logged as
    // address 0 with hash 0.
    std::int32_t PencilSketch(const void* source, void* target, std::int32_t width, std::int32_t height,
                              std::int32_t radius, std::int32_t edge, std::int32_t edgeInten,
                              const std::int32_t* strokes, std::uint8_t colour) override
    {
        // In random mode the table lives only for the call, so a hash of its
        // 2 x (width + height - 1) entries is logged after the arguments.
        record("brook", 16,
               {arg(source), arg(target), arg(width), arg(height), arg(radius), arg(edge), arg(edgeInten), arg(strokes),
                arg(colour), tableHash(strokes, 2 * (static_cast<std::int64_t>(width) + height - 1))});
        return 0;
    }
};

// Takes the size first, like the CUDA wrapper, but without the trailing value, cell and flag. The
// object is handed out through Control::context and not through an exported getter, so using it
// does not touch the wrapper count.
class RecordingContext : public dspfx::DspGpuContext {
public:
    // ---- GPU context slots (add overrides here) ----
    std::int32_t Abstractionism(std::int32_t width, std::int32_t height, const void* source, void* target, float gain,
                                std::int32_t radius, std::int32_t step, std::uint8_t argb) override
    {
        // Slots are numbered separately for each object: Abstractionism is 1 here, 5 on the CUDA
        // wrapper, 9 on Brook and 42 on the kernels. A log entry is therefore identified by object
        // and slot together.
        record("context", 1,
               {arg(width), arg(height), arg(source), arg(target), arg(gain), arg(radius), arg(step), arg(argb)});
        return 0;
    }
    std::int32_t ColorEdge(std::int32_t width, std::int32_t height, const void* source, void* target,
                           std::int32_t degree, std::uint8_t argb) override
    {
        record("context", 2, {arg(width), arg(height), arg(source), arg(target), arg(degree), arg(argb)});
        return 0;
    }
    std::int32_t Woodcut(std::int32_t width, std::int32_t height, const void* source, void* target, float brush,
                         std::uint8_t argb) override
    {
        record("context", 5, {arg(width), arg(height), arg(source), arg(target), arg(brush), arg(argb)});
        return 0;
    }
    std::int32_t Kaleidoscope(std::int32_t width, std::int32_t height, const void* source, void* target, float angle,
                              std::int32_t segments, std::int32_t apexX, std::int32_t apexY, std::uint8_t argb) override
    {
        record("context", 6,
               {arg(width), arg(height), arg(source), arg(target), arg(angle), arg(segments), arg(apexX), arg(apexY),
                arg(argb)});
        rendered(target, width, height);
        return 0;
    }
    std::int32_t FishEye(std::int32_t width, std::int32_t height, const void* source, void* target, float degree,
                         float size, std::int32_t centreX, std::int32_t centreY) override
    {
        record("context", 9,
               {arg(width), arg(height), arg(source), arg(target), arg(degree), arg(size), arg(centreX), arg(centreY)});
        // Without this fill the target would keep its earlier contents, and a test could not
        // follow the frame back out of this road.
        rendered(target, width, height);
        return 0;
    }
    std::int32_t FishEyeInverse(std::int32_t width, std::int32_t height, const void* source, void* target, float degree,
                                float size, std::int32_t centreX, std::int32_t centreY) override
    {
        // Takes the same arguments as FishEye, so slot 10 against 9 is the only mark of the
        // inverse direction.
        record("context", 10,
               {arg(width), arg(height), arg(source), arg(target), arg(degree), arg(size), arg(centreX), arg(centreY)});
        rendered(target, width, height);
        return 0;
    }
    std::int32_t MoonLight(std::int32_t width, std::int32_t height, const void* source, void* target,
                           std::int32_t radius, std::int32_t y0, std::int32_t y1, std::int32_t x1, std::int32_t x0,
                           std::uint8_t argb, std::int32_t shape, float depth, std::uint8_t inverse) override
    {
        // The bounds keep the wrappers' order, y0, y1, x1, x0, at indices 5 to 8.
        record("context", 11,
               {arg(width), arg(height), arg(source), arg(target), arg(radius), arg(y0), arg(y1), arg(x1), arg(x0),
                arg(argb), arg(shape), arg(depth), arg(inverse)});
        return 0;
    }
};

// Every override starts with source, target, width, height and ends with value2, value1,
// selector1, selector2, mode, so those five are the last values of each entry. Note that value2
// precedes value1. All of them return 0.
class RecordingKernels : public dspfx::DspGpuKernels {
public:
    // ---- kernel object slots (add overrides here) ----
    std::int32_t Tiles(const void* source, void* target, std::int32_t width, std::int32_t height,
                       std::int32_t aspectWidth, std::int32_t aspectHeight, std::int32_t tileWidth,
                       std::int32_t tileHeight, float scale, float diagonal, std::uint32_t background,
                       std::uint8_t argb, std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                       std::int32_t selector2, std::int32_t mode) override
    {
        // Background is unsigned and so zero-extended: 0xFF000000 is logged as 0x00000000FF000000,
        // where a signed parameter with the same bits would fill the upper half with ones. The
        // target is not filled here.
        record("kernels", 15,
               {arg(source), arg(target), arg(width), arg(height), arg(aspectWidth), arg(aspectHeight), arg(tileWidth),
                arg(tileHeight), arg(scale), arg(diagonal), arg(background), arg(argb), arg(value2), arg(value1),
                arg(selector1), arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t ColorEdge(const void* source, void* target, std::int32_t width, std::int32_t height,
                           std::int32_t degree, std::uint8_t argb, std::uint64_t value2, std::uint64_t value1,
                           std::int32_t selector1, std::int32_t selector2, std::int32_t mode) override
    {
        record("kernels", 38,
               {arg(source), arg(target), arg(width), arg(height), arg(degree), arg(argb), arg(value2), arg(value1),
                arg(selector1), arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t Abstractionism(const void* source, void* target, std::int32_t width, std::int32_t height, float gain,
                                std::int32_t radius, std::int32_t step, std::uint8_t argb, std::uint64_t value2,
                                std::uint64_t value1, std::int32_t selector1, std::int32_t selector2,
                                std::int32_t mode) override
    {
        record("kernels", 42,
               {arg(source), arg(target), arg(width), arg(height), arg(gain), arg(radius), arg(step), arg(argb),
                arg(value2), arg(value1), arg(selector1), arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t Woodcut(const void* source, void* target, std::int32_t width, std::int32_t height, float brush,
                         std::uint8_t argb, std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                         std::int32_t selector2, std::int32_t mode) override
    {
        record("kernels", 46,
               {arg(source), arg(target), arg(width), arg(height), arg(brush), arg(argb), arg(value2), arg(value1),
                arg(selector1), arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t Solarize(const void* source, void* target, std::int32_t width, std::int32_t height,
                          std::uint8_t threshold, std::uint8_t argb, std::uint64_t value2, std::uint64_t value1,
                          std::int32_t selector1, std::int32_t selector2, std::int32_t mode) override
    {
        // Threshold and argb are bytes and zero-extended, so a threshold of 200 is logged as 200
        // and not as a negative number.
        record("kernels", 40,
               {arg(source), arg(target), arg(width), arg(height), arg(threshold), arg(argb), arg(value2), arg(value1),
                arg(selector1), arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t TVSimulator(const void* source, void* target, std::int32_t width, std::int32_t height,
                             std::uint8_t argb, std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                             std::int32_t selector2, std::int32_t mode) override
    {
        record("kernels", 43,
               {arg(source), arg(target), arg(width), arg(height), arg(argb), arg(value2), arg(value1), arg(selector1),
                arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t Kaleidoscope(const void* source, void* target, std::int32_t width, std::int32_t height,
                              std::int32_t aspectWidth, std::int32_t aspectHeight, float angle, std::int32_t segments,
                              std::int32_t apexX, std::int32_t apexY, std::uint64_t value2, std::uint64_t value1,
                              std::int32_t selector1, std::int32_t selector2, std::int32_t mode) override
    {
        record("kernels", 18,
               {arg(source), arg(target), arg(width), arg(height), arg(aspectWidth), arg(aspectHeight), arg(angle),
                arg(segments), arg(apexX), arg(apexY), arg(value2), arg(value1), arg(selector1), arg(selector2),
                arg(mode)});
        // The fill is sized by width and height; the aspect pair is only logged, so differing
        // aspect values do not change how much of the target is written.
        rendered(target, width, height);
        return 0;
    }
    std::int32_t FishEyeInverse(const void* source, void* target, std::int32_t width, std::int32_t height,
                                std::int32_t aspectWidth, std::int32_t aspectHeight, float degree, float size,
                                std::int32_t centreX, std::int32_t centreY, std::uint64_t value2, std::uint64_t value1,
                                std::int32_t selector1, std::int32_t selector2, std::int32_t mode) override
    {
        // The numbering runs the other way round here: the inverse has the lower slot, 28, and
        // FishEye 29, while on the CUDA wrapper and the context FishEye comes first.
        record("kernels", 28,
               {arg(source), arg(target), arg(width), arg(height), arg(aspectWidth), arg(aspectHeight), arg(degree),
                arg(size), arg(centreX), arg(centreY), arg(value2), arg(value1), arg(selector1), arg(selector2),
                arg(mode)});
        rendered(target, width, height);
        return 0;
    }
    std::int32_t FishEye(const void* source, void* target, std::int32_t width, std::int32_t height,
                         std::int32_t aspectWidth, std::int32_t aspectHeight, float degree, float size,
                         std::int32_t centreX, std::int32_t centreY, std::uint64_t value2, std::uint64_t value1,
                         std::int32_t selector1, std::int32_t selector2, std::int32_t mode) override
    {
        record("kernels", 29,
               {arg(source), arg(target), arg(width), arg(height), arg(aspectWidth), arg(aspectHeight), arg(degree),
                arg(size), arg(centreX), arg(centreY), arg(value2), arg(value1), arg(selector1), arg(selector2),
                arg(mode)});
        rendered(target, width, height);
        return 0;
    }
    std::int32_t BumpMap(const void* source, void* target, std::int32_t width, std::int32_t height, std::int32_t gain,
                         std::int32_t lowerLeft, std::int32_t upperRight, std::uint8_t argb, std::uint64_t value2,
                         std::uint64_t value1, std::int32_t selector1, std::int32_t selector2,
                         std::int32_t mode) override
    {
        // Gain is an integer in this call, so 2 is logged as 2; the float gain of Abstractionism
        // would log 2.0f as 0x40000000.
        record("kernels", 7,
               {arg(source), arg(target), arg(width), arg(height), arg(gain), arg(lowerLeft), arg(upperRight),
                arg(argb), arg(value2), arg(value1), arg(selector1), arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t PencilSketch(const void* source, void* target, std::int32_t width, std::int32_t height,
                              std::uint8_t radius, std::uint8_t edge, std::uint8_t edgeInten, std::uint8_t colour,
                              std::int32_t y0, std::int32_t y1, std::int32_t x1, std::int32_t x0,
                              const std::uint8_t* strokes, std::uint8_t shape, float depth, std::uint8_t inverse,
                              std::uint8_t argb, std::uint64_t value2, std::uint64_t value1, std::int32_t selector1,
                              std::int32_t selector2, std::int32_t mode) override
    {
        // Radius, edge and edgeInten are bytes here but 32-bit integers on the two wrappers. A
        // caller's 300 would be narrowed to 44 on the way in, and the log shows the narrowed
        // value. Shape is a byte too, unlike in MoonLight. The strokes are logged by address
        // without a hash.
        record("kernels", 1, {arg(source),    arg(target),    arg(width),     arg(height),  arg(radius), arg(edge),
                              arg(edgeInten), arg(colour),    arg(y0),        arg(y1),      arg(x1),     arg(x0),
                              arg(strokes),   arg(shape),     arg(depth),     arg(inverse), arg(argb),   arg(value2),
                              arg(value1),    arg(selector1), arg(selector2), arg(mode)});
        return 0;
    }
    std::int32_t MoonLight(const void* source, void* target, std::int32_t width, std::int32_t height,
                           std::int32_t radius, std::int32_t shape, float depth, std::uint8_t inverse, std::int32_t x0,
                           std::int32_t x1, std::int32_t y0, std::int32_t y1, std::uint8_t argb, std::uint64_t value2,
                           std::uint64_t value1, std::int32_t selector1, std::int32_t selector2,
                           std::int32_t mode) override
    {
        // Shape, depth and inverse come before the bounds, and the bounds run x0, x1, y0, y1 at
        // indices 8 to 11. Expectations written for the MoonLight of the other objects cannot be
        // reused by index.
        record("kernels", 36,
               {arg(source), arg(target), arg(width), arg(height), arg(radius), arg(shape), arg(depth), arg(inverse),
                arg(x0), arg(x1), arg(y0), arg(y1), arg(argb), arg(value2), arg(value1), arg(selector1), arg(selector2),
                arg(mode)});
        return 0;
    }
};

namespace {

// The library keeps one static object of each kind and owns it. Every request gets the same
// address, so callers must never delete what they receive.
RecordingCudart g_cudart;
RecordingBrook g_brook;
RecordingContext g_context;
RecordingKernels g_kernels;

// Gives the live log and not a snapshot: later calls show up through the same pointer, but
// references to single entries may dangle once the vector grows or is cleared. Tests use the
// vector directly, so they must be built with a compatible standard library.
std::vector<Call>* calls() { return &g_calls; }

void reset()
{
    // Clearing in place keeps the vector itself, so a pointer obtained earlier from calls() stays
    // valid and simply sees an empty log.
    g_calls.clear();
    g_cudaResult = 0;
    g_cudaCell = 0;
    // The count drops to 0 even if wrappers are still held; releasing one afterwards gives -1.
    // Reset therefore belongs before the first wrapper is obtained or after the last is released.
    g_wrappersAlive = 0;
}

void setCudaResult(std::int32_t result) { g_cudaResult = result; }
void setCudaCell(std::uint64_t cell) { g_cudaCell = cell; }
// Unlike obtaining a wrapper, this leaves no log entry and does not change the count.
dspfx::DspGpuContext* context() { return &g_context; }
dspfx::DspGpuKernels* kernels() { return &g_kernels; }
int wrappersAlive() { return g_wrappersAlive; }

} // namespace

} // namespace gpurec

// ---- the GPU library's exports ------------------------------------------------

RECORDER_EXPORT void* GetCudartWrapper(std::int32_t device)
{
    // Slot -1 marks an entry made by an exported function and not by a service object. The device
    // is sign-extended, so device -1 is logged as 0xFFFFFFFFFFFFFFFF.
    gpurec::record("GetCudartWrapper", -1, {gpurec::arg(device)});
    ++gpurec::g_wrappersAlive;
    // The conversion to the base class comes before the one to void*, because a receiver can only
    // cast the void* back to the type it was made from. Handing out the derived pointer directly
    // would break if the base did not sit at its start.
    return static_cast<dspfx::DspCudartWrapper*>(&gpurec::g_cudart);
}

RECORDER_EXPORT void* GetBrookWrapper(std::int32_t device)
{
    gpurec::record("GetBrookWrapper", -1, {gpurec::arg(device)});
    ++gpurec::g_wrappersAlive;
    // As with the CUDA wrapper, the address given is that of the base class, and repeated requests
    // return the same one.
    return static_cast<dspfx::DspBrookWrapper*>(&gpurec::g_brook);
}

RECORDER_EXPORT void ReleaseCudartWrapper(void* wrapper)
{
    // The pointer is logged and never dereferenced, so a test can compare it with the address it
    // was given earlier.
    gpurec::record("ReleaseCudartWrapper", -1, {gpurec::arg(wrapper)});
    // The object is static, so releasing only lowers the count. It drops whatever pointer was
    // passed, null included.
    --gpurec::g_wrappersAlive;
}

RECORDER_EXPORT void ReleaseBrookWrapper(void* wrapper)
{
    gpurec::record("ReleaseBrookWrapper", -1, {gpurec::arg(wrapper)});
    --gpurec::g_wrappersAlive;
}

RECORDER_EXPORT void RecorderControl(gpurec::Control* control)
{
    // A null control is ignored, and nothing is logged in either case, so fetching the controls
    // does not disturb the log.
    if (!control)
        return;
    // The functions assigned here have internal linkage and cannot be looked up by name, so this
    // table is the way to reach them. All seven members are set; a member added to Control needs
    // its line here, or it keeps whatever the caller's struct held. The pointers are valid only
    // while the library stays loaded.
    control->calls = gpurec::calls;
    control->reset = gpurec::reset;
    control->setCudaResult = gpurec::setCudaResult;
    control->setCudaCell = gpurec::setCudaCell;
    control->context = gpurec::context;
    control->kernels = gpurec::kernels;
    control->wrappersAlive = gpurec::wrappersAlive;
}
