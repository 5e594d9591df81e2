/*
 * Picks the worker pool and thread count once, at construction, so that a later run only hands
 * them to runRowBands.
 */
#include "host/frame_bands.h"

#include "pool/row_bands.h"
#include "pool/shared_pool.h"

namespace dspfx::host {

FrameBands::FrameBands(int threads)
{
    if (threads < 2)
        return;
    m_pool = sharedWorkerPool();
    m_threads = m_pool ? threads : 1;
}

void FrameBands::run(int lines, const std::function<void(int first, int end)>& band) const
{
    runRowBands(m_pool, m_threads, lines, band);
}

} // namespace dspfx::host
