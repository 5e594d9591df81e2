// Row bands: the lines of a frame split over the worker pool, one task per
// thread. Band i of N covers the lines from trunc(float(i) * float(H) /
// float(N)) up to, not including, trunc(float(H) * float(i + 1) / float(N)),
// computed in single precision. Tasks are submitted in index order with
// priority 0 and waited for in the same order without a time limit, so the
// call returns once every band is done.
#pragma once

#include <cstdint>
#include <functional>

#include "pool/worker_pool.h"

namespace dspfx {

struct RowBand {
    int first; // first line of the band
    int end;   // one past its last line (equal to first for an empty band)
};

// Band `index` of `count` bands over `lines` lines.
RowBand rowBand(int index, int count, int lines);

// Handing a band to a worker and waiting for it costs tens of microseconds
// (the wake-up of a sleeping thread, its event, the lock), about what the
// lightest effects spend on 2^15 pixels: a band of fewer pixels costs more
// to hand over than it saves.
constexpr std::int64_t kPixelsPerBand = std::int64_t{1} << 15;

// How many bands a pass over `pixels` pixels takes on up to threadCount
// threads: one per pixelsPerBand at most, at least one, so a small frame
// stays on few threads (a 64 x 64 one on the calling thread) and a large one
// uses them all.
int bandsForPixels(int threadCount, std::int64_t pixels, std::int64_t pixelsPerBand = kPixelsPerBand);

// Runs band(first, end) for every band. With fewer than 2 threads or no pool
// there is one band, 0 .. lines, on the calling thread. Bands may be empty
// when the frame has fewer lines than threads; the callback is still called.
// A band that cannot be handed to the pool runs on the calling thread. An
// exception a band throws (on any thread) is rethrown on the calling thread
// once every band has ended.
void runRowBands(WorkerPool* pool, int threadCount, int lines, const std::function<void(int first, int end)>& band);

// Runs band(first, end) for each of `pieces` bands (rowBand(k, pieces,
// lines)) on threadCount threads that take the next piece as they finish
// one: threadCount - 1 tasks on the pool and the calling thread. For passes
// whose cost per line depends on the picture (a band of many edges), or on
// a machine whose other work holds up a thread: a slow piece delays the
// frame by a piece, not by a band. Which thread runs which piece is not
// fixed. With fewer than 2 threads or no pool there is one band, 0 ..
// lines, on the calling thread; exceptions as runRowBands.
void runRowPieces(WorkerPool* pool, int threadCount, int lines, int pieces,
                  const std::function<void(int first, int end)>& band);

// The split of one call's lines: the pool the bands run on and how many
// bands. The default runs everything on the calling thread. Image operations
// take one, so that each heavy step of an effect runs over the effect's
// threads. With piecesPerThread above 1 the lines are cut into that many
// pieces per thread, taken by the threads as they come free (runRowPieces).
struct RowBands {
    WorkerPool* pool = nullptr;
    int threads = 1;
    int piecesPerThread = 1;

    void run(int lines, const std::function<void(int first, int end)>& band) const
    {
        if (piecesPerThread > 1)
            runRowPieces(pool, threads, lines, threads * piecesPerThread, band);
        else
            runRowBands(pool, threads, lines, band);
    }
};

} // namespace dspfx
