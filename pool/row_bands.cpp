#include "pool/row_bands.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace dspfx {

namespace {

struct BandTask {
    const std::function<void(int, int)>* band;
    RowBand lines;
    std::exception_ptr failure; // what the band threw, passed on to the caller
};

void runBandCatching(BandTask& task)
{
    try {
        (*task.band)(task.lines.first, task.lines.end);
    } catch (...) {
        task.failure = std::current_exception();
    }
}

std::uint32_t runBand(void* argument)
{
    runBandCatching(*static_cast<BandTask*>(argument));
    return 0;
}

// The pieces of one runRowPieces call, and what each of its threads threw.
struct PieceQueue {
    const std::function<void(int, int)>* band;
    int lines;
    int pieces;
    std::atomic<int> next{0};
};

struct PieceTask {
    PieceQueue* queue;
    std::exception_ptr failure;
};

void runPiecesCatching(PieceTask& task)
{
    PieceQueue& queue = *task.queue;
    try {
        for (int k = queue.next.fetch_add(1); k < queue.pieces; k = queue.next.fetch_add(1)) {
            const RowBand piece = rowBand(k, queue.pieces, queue.lines);
            (*queue.band)(piece.first, piece.end);
        }
    } catch (...) {
        // The other threads finish the pieces left; this one stops.
        task.failure = std::current_exception();
    }
}

std::uint32_t runPieces(void* argument)
{
    runPiecesCatching(*static_cast<PieceTask*>(argument));
    return 0;
}

} // namespace

RowBand rowBand(int index, int count, int lines)
{
    const float first = static_cast<float>(index) * static_cast<float>(lines) / static_cast<float>(count);
    const float end = static_cast<float>(lines) * static_cast<float>(index + 1) / static_cast<float>(count);
    return RowBand{static_cast<int>(first), static_cast<int>(end)};
}

int bandsForPixels(int threadCount, std::int64_t pixels, std::int64_t pixelsPerBand)
{
    if (threadCount < 2)
        return threadCount < 1 ? 1 : threadCount;
    const std::int64_t most = pixelsPerBand > 0 ? pixels / pixelsPerBand : threadCount;
    if (most < 2)
        return 1;
    return most < threadCount ? static_cast<int>(most) : threadCount;
}

void runRowBands(WorkerPool* pool, int threadCount, int lines,
                 const std::function<void(int first, int end)>& band)
{
    if (threadCount < 2 || !pool) {
        band(0, lines);
        return;
    }
    const int count = threadCount;
    // The task records of the usual thread counts live on the stack, so a
    // frame allocates nothing here.
    constexpr int kStackBands = 64;
    BandTask stackTasks[kStackBands];
    std::uint32_t stackIds[kStackBands];
    bool stackSubmitted[kStackBands];
    std::vector<BandTask> heapTasks;
    std::vector<std::uint32_t> heapIds;
    std::unique_ptr<bool[]> heapSubmitted;
    BandTask* tasks = stackTasks;
    std::uint32_t* ids = stackIds;
    bool* submitted = stackSubmitted;
    if (count > kStackBands) {
        heapTasks.resize(static_cast<std::size_t>(count));
        heapIds.resize(static_cast<std::size_t>(count));
        heapSubmitted.reset(new bool[static_cast<std::size_t>(count)]);
        tasks = heapTasks.data();
        ids = heapIds.data();
        submitted = heapSubmitted.get();
    }
    for (int i = 0; i < count; ++i) {
        tasks[i] = BandTask{&band, rowBand(i, count, lines), nullptr};
        submitted[i] = pool->Submit(runBand, &tasks[i], &ids[i], 0) == kDspOk;
        if (!submitted[i])
            runBandCatching(tasks[i]);
    }
    for (int i = 0; i < count; ++i) {
        if (submitted[i]) {
            std::int32_t result = 0;
            pool->Wait(ids[i], platform::kWaitForever, &result);
        }
    }
    // Every band has ended; the first failure goes on to the caller.
    for (int i = 0; i < count; ++i)
        if (tasks[i].failure)
            std::rethrow_exception(tasks[i].failure);
}

void runRowPieces(WorkerPool* pool, int threadCount, int lines, int pieces,
                  const std::function<void(int first, int end)>& band)
{
    if (threadCount < 2 || !pool) {
        band(0, lines);
        return;
    }
    PieceQueue queue{&band, lines, pieces > threadCount ? pieces : threadCount};
    constexpr int kStackTasks = 64;
    PieceTask stackTasks[kStackTasks];
    std::uint32_t stackIds[kStackTasks];
    bool stackSubmitted[kStackTasks];
    std::vector<PieceTask> heapTasks;
    std::vector<std::uint32_t> heapIds;
    std::unique_ptr<bool[]> heapSubmitted;
    PieceTask* tasks = stackTasks;
    std::uint32_t* ids = stackIds;
    bool* submitted = stackSubmitted;
    if (threadCount > kStackTasks) {
        heapTasks.resize(static_cast<std::size_t>(threadCount));
        heapIds.resize(static_cast<std::size_t>(threadCount));
        heapSubmitted.reset(new bool[static_cast<std::size_t>(threadCount)]);
        tasks = heapTasks.data();
        ids = heapIds.data();
        submitted = heapSubmitted.get();
    }
    // Task 0 is the calling thread's; a task the pool refuses leaves its
    // pieces to the others.
    for (int i = 0; i < threadCount; ++i) {
        tasks[i] = PieceTask{&queue, nullptr};
        submitted[i] = i > 0 && pool->Submit(runPieces, &tasks[i], &ids[i], 0) == kDspOk;
    }
    runPiecesCatching(tasks[0]);
    for (int i = 1; i < threadCount; ++i) {
        if (submitted[i]) {
            std::int32_t result = 0;
            pool->Wait(ids[i], platform::kWaitForever, &result);
        }
    }
    // A thread that threw left its piece undone; the failure goes on.
    for (int i = 0; i < threadCount; ++i)
        if (tasks[i].failure)
            std::rethrow_exception(tasks[i].failure);
}

} // namespace dspfx
