#include "module/instance.h"

#include "pool/shared_pool.h"

#include <cstdint>

namespace dspfx {

// The count stays 0 unless both the description and its parameter table exist, so the index checks
// against it also guard the table pointer.
ParamReader::ParamReader(const DspInstance* instance)
    : m_values(static_cast<const std::uint8_t*>(instance->pParamValues)),
      m_params(instance->pEffectDesc ? instance->pEffectDesc->pParams : nullptr),
      m_changed(instance->pParamChanged),
      m_count(instance->pEffectDesc && instance->pEffectDesc->pParams ? instance->pEffectDesc->nParamCount : 0)
{
}

std::uint32_t ParamReader::size(std::uint32_t k) const { return k < m_count ? m_params[k].nSize : 0; }

std::uint32_t ParamReader::offset(std::uint32_t k) const
{
    // Sizes 4, 8 and 4 put parameter 2 at byte 12; an index past the end yields the total size.
    std::uint32_t position = 0;
    for (std::uint32_t i = 0; i < k && i < m_count; ++i)
        position += m_params[i].nSize;
    return position;
}

bool ParamReader::changed(std::uint32_t k) const { return m_changed && k < m_count && m_changed[k] != 0; }

FieldLayout fieldLayout(const DspInstance* instance)
{
    FieldLayout layout = frameLayout(instance);
    // The height is not halved here. A width of 720 gives a step of 1440 pixels, a pitch of 5760
    // bytes and, in mode 2, a start at byte 2880.
    if (instance->nFieldMode == 1 || instance->nFieldMode == 2) {
        layout.lineStep = 2 * instance->nWidth;
        layout.pitchBytes = 4 * layout.lineStep;
        if (instance->nFieldMode == 2)
            layout.offsetBytes = static_cast<std::size_t>(4) * static_cast<std::uint32_t>(instance->nWidth);
    }
    return layout;
}

FieldLayout frameLayout(const DspInstance* instance)
{
    FieldLayout layout;
    layout.offsetBytes = 0;
    layout.width = instance->nWidth;
    layout.height = instance->nHeight;
    layout.lineStep = instance->nWidth;
    layout.pitchBytes = 4 * instance->nWidth;
    return layout;
}

SquareFrame squareWorkingFrame(const DspInstance* instance)
{
    const std::uint32_t w = static_cast<std::uint32_t>(instance->nWidth);
    const std::uint32_t h = static_cast<std::uint32_t>(instance->nHeight);
    // A zero aspect side falls back to the pixel side. For 720 x 576 with aspect 1024 x 576 the
    // cross products differ, and the width becomes 1024 while the height stays.
    const std::uint32_t wa = instance->nAspectWidth ? static_cast<std::uint32_t>(instance->nAspectWidth) : w;
    const std::uint32_t ha = instance->nAspectHeight ? static_cast<std::uint32_t>(instance->nAspectHeight) : h;
    SquareFrame frame{false, instance->nWidth, instance->nHeight};
    // 32-bit products, as the host computes them.
    if (w * ha != h * wa && ha != 0) {
        const std::int32_t product = static_cast<std::int32_t>(wa * h);
        // The quotient in 64 bits: INT_MIN div -1 (a wild aspect) must not
        // trap; widths beyond the 32-bit range saturate, and the effects
        // refuse working frames outside 1..16384 anyway.
        const std::int64_t width = static_cast<std::int64_t>(product) / static_cast<std::int32_t>(ha);
        frame.nonSquare = true;
        frame.width = width > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(width);
    }
    return frame;
}

namespace {
// Per thread, so seeding one thread leaves the sequences of pool workers untouched.
thread_local std::uint32_t t_randomState = 1;
}

void seedRandom(std::uint32_t seed) { t_randomState = seed; }

int drawRandom()
{
    // Unsigned arithmetic wraps modulo 2^32. State 1 becomes 2745024, which draws 41.
    t_randomState = t_randomState * 214013u + 2531011u;
    return static_cast<int>((t_randomState >> 16) & 0x7FFF);
}

RowBands frameBands(const DspInstance* instance, WorkerPool* own)
{
    RowBands bands;
    if (!instance || instance->nThreadCount < 2)
        return bands;
    const std::int64_t pixels =
        static_cast<std::int64_t>(instance->nWidth) * static_cast<std::int64_t>(instance->nHeight);
    const int threads = bandsForPixels(instance->nThreadCount, pixels);
    if (threads < 2)
        return bands;
    bands.pool = own ? own : sharedWorkerPool();
    bands.threads = bands.pool ? threads : 1;
    // Large frames go in pieces the threads take as they come free, so a
    // thread slowed by other work on its processor delays the frame by a
    // piece: up to four per thread, each at least kPixelsPerPiece.
    const std::int64_t pieces = pixels / (static_cast<std::int64_t>(bands.threads) * kPixelsPerPiece);
    bands.piecesPerThread = pieces < 1 ? 1 : pieces > 4 ? 4 : static_cast<int>(pieces);
    return bands;
}

RowBands copyBoundBands(const DspInstance* instance, WorkerPool* own)
{
    RowBands bands = frameBands(instance, own);
    const std::int64_t pixels = static_cast<std::int64_t>(instance ? instance->nWidth : 0) *
                                static_cast<std::int64_t>(instance ? instance->nHeight : 0);
    // A 1280 x 720 frame shifts down to 0, hence the floor of one band below.
    const std::int64_t most = pixels >> 20;
    if (bands.threads > most)
        bands.threads = most > 1 ? static_cast<int>(most) : 1;
    return bands;
}

} // namespace dspfx
