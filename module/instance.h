// Small helpers every effect uses to read its instance record: the packed
// parameter reader, the private block, the field layout of interlaced frames,
// the square working frame, and the guard that keeps exceptions inside.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "module/abi.h"
#include "pool/row_bands.h"

namespace dspfx {

// ---- parameters -------------------------------------------------------------

struct PointParam {
    float x;
    float y;
};

struct RectParam {
    float left;
    float top;
    float right;
    float bottom;
};

// Reads the packed parameter block: parameter k starts at the sum of the
// nSize of parameters 0 to k - 1, without alignment. Effects read their
// parameters through their rows (readParams in module/effect_definition.h),
// which apply each row's rule with this reader.
class ParamReader {
public:
    explicit ParamReader(const DspInstance* instance);

    std::uint32_t count() const { return m_count; }
    // Declared size of parameter k (0 for an index past the catalogue).
    std::uint32_t size(std::uint32_t k) const;
    // Byte offset of parameter k in the packed block.
    std::uint32_t offset(std::uint32_t k) const;
    // True when the host flagged parameter k as changed.
    bool changed(std::uint32_t k) const;

    // The value of parameter k when its declared size is sizeof(T), else
    // the fallback (also when there is no such parameter or no block).
    template <class T>
    T read(std::uint32_t k, T fallback) const
    {
        if (!m_values || k >= m_count || size(k) != sizeof(T))
            return fallback;
        T value;
        std::memcpy(&value, m_values + offset(k), sizeof(T));
        return value;
    }

    // The value of parameter k read with width sizeof(T) whatever its
    // declared size (for effects that read a fixed width).
    template <class T>
    T readRaw(std::uint32_t k) const
    {
        T value{};
        if (m_values && k < m_count)
            std::memcpy(&value, m_values + offset(k), sizeof(T));
        return value;
    }

private:
    const std::uint8_t* m_values;
    const DspParamDesc* m_params;
    const std::int32_t* m_changed;
    std::uint32_t m_count;
};

// ---- private block ------------------------------------------------------------

// The private block viewed as the effect's own struct.
template <class Block>
Block& privateBlock(DspInstance* instance)
{
    return *static_cast<Block*>(instance->pPrivate);
}

// The private block's n-th 8-byte field (0-based).
inline void*& privatePointer(DspInstance* instance, int n) { return static_cast<void**>(instance->pPrivate)[n]; }

// ---- frame layout -------------------------------------------------------------

// Where the processed picture lies in a frame buffer: in field modes 1 and 2
// every other line, starting with the first (mode 1) or second (mode 2).
struct FieldLayout {
    std::size_t offsetBytes; // first processed line
    std::int32_t pitchBytes; // from one processed line to the next
    std::int32_t width;      // pixels per line
    std::int32_t height;     // processed lines
    std::int32_t lineStep;   // line step in pixels (W or 2W)

    std::uint8_t* start(void* buffer) const { return static_cast<std::uint8_t*>(buffer) + offsetBytes; }
    const std::uint8_t* start(const void* buffer) const
    {
        return static_cast<const std::uint8_t*>(buffer) + offsetBytes;
    }
};

// The layout honouring nFieldMode (0 whole frame, 1 first field, 2 second).
FieldLayout fieldLayout(const DspInstance* instance);
// The whole buffer as one picture of nWidth x nHeight pixels.
FieldLayout frameLayout(const DspInstance* instance);

// The square working frame: when the pixels are non-square, effects that
// care about the aspect work on an image of width (Wa x H) div Ha.
struct SquareFrame {
    bool nonSquare;
    std::int32_t width;
    std::int32_t height;
};
SquareFrame squareWorkingFrame(const DspInstance* instance);

// Frames the module renders: each side 1 to kMaxFrameSide pixels, so that
// every byte count and pixel count of a frame fits a signed 32-bit value.
constexpr std::int32_t kMaxFrameSide = 16384;
inline bool validGeometry(const DspInstance* instance)
{
    return instance->nWidth > 0 && instance->nHeight > 0 && instance->nWidth <= kMaxFrameSide &&
           instance->nHeight <= kMaxFrameSide;
}

// ---- surface types ------------------------------------------------------------------

// nSurfaceType: system memory, and the two values of each GPU service.
constexpr std::uint32_t kSystemSurface = 1;
inline bool isSystemSurface(std::uint32_t type) { return type == kSystemSurface; }
inline bool isCudaSurface(std::uint32_t type) { return type == 2 || type == 4; }
inline bool isBrookSurface(std::uint32_t type) { return type == 8 || type == 16; }
inline bool isContextSurface(std::uint32_t type) { return type == 128 || type == 256; }
inline bool isKernelSurface(std::uint32_t type) { return type == 512 || type == 1024; }

// ---- row bands ------------------------------------------------------------------

// How Process splits the lines of a frame and of its heavy steps: nThreadCount
// bands, or fewer on a small frame (bandsForPixels of its pixels), on the
// instance's own pool, or, for effects whose instance keeps no pool (own is
// null), on the module's shared pool. One band on the calling thread below 2
// threads. Frames of more than kPixelsPerPiece pixels a thread are cut into
// up to four pieces a thread (RowBands::piecesPerThread), a 3840 x 2160 one
// on eight threads into three; a 1920 x 1080 one keeps one band a thread.
constexpr std::int64_t kPixelsPerPiece = std::int64_t{1} << 18;
RowBands frameBands(const DspInstance* instance, WorkerPool* own = nullptr);

// The bands of a pass that costs about a frame copy (a byte rule, moving
// whole tiles): one band per 2^20 pixels at most, so a 1920 x 1080 frame
// stays on the calling thread and a 3840 x 2160 one takes up to seven. A
// 1080p copy is no faster on more threads (waking them costs what they
// save), while a 2160p copy from memory takes a third of the time on six or
// seven bands that it takes on one.
RowBands copyBoundBands(const DspInstance* instance, WorkerPool* own = nullptr);

// True when two buffers of the given sizes share a byte. Effects that read
// pixels their own rows write (an output that is also the input) keep such
// frames on one band, so the order of reads and writes stays the same.
inline bool buffersOverlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes)
{
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

// ---- result guard -------------------------------------------------------------

// Runs a callback body and turns any exception into a result code, so that
// none crosses the boundary: std::bad_alloc -> 0x8007000E, others 0x80004005.
template <class Body>
DspHResult guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kDspOutOfMemory;
    } catch (...) {
        return kDspFail;
    }
}

// ---- random generator -----------------------------------------------------------

// The calling thread's linear congruential generator: state = state x 214013
// + 2531011; a draw is (state >> 16) & 0x7FFF. A thread that never seeded
// starts from state 1.
void seedRandom(std::uint32_t seed);
int drawRandom();

} // namespace dspfx
