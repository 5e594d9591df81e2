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
    // The worker loop that calls runBand has no handler, so an exception leaving here on a worker
    // would end the process.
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

// The task records of one call with their pool ids and whether the pool
// took them; the usual thread counts live on the stack, so a frame
// allocates nothing here.
template <class Task>
class TaskSlots {
public:
    explicit TaskSlots(int count)
    {
        if (count > kStack) {
            m_heapTasks.resize(static_cast<std::size_t>(count));
            m_heapIds.resize(static_cast<std::size_t>(count));
            m_heapSubmitted.reset(new bool[static_cast<std::size_t>(count)]);
            tasks = m_heapTasks.data();
            ids = m_heapIds.data();
            submitted = m_heapSubmitted.get();
        }
    }

    // Waits for every task the pool took, from `first` on, in index order;
    // then passes on the first failure a task recorded.
    void waitAndRethrow(WorkerPool* pool, int first, int count)
    {
        for (int i = first; i < count; ++i) {
            if (submitted[i]) {
                std::int32_t result = 0;
                pool->Wait(ids[i], platform::kWaitForever, &result);
            }
        }
        for (int i = 0; i < count; ++i)
            if (tasks[i].failure)
                std::rethrow_exception(tasks[i].failure);
    }

    static constexpr int kStack = 64;
    Task stackTasks[kStack];
    std::uint32_t stackIds[kStack];
    bool stackSubmitted[kStack];
    Task* tasks = stackTasks;
    std::uint32_t* ids = stackIds;
    bool* submitted = stackSubmitted;

private:
    std::vector<Task> m_heapTasks;
    std::vector<std::uint32_t> m_heapIds;
    std::unique_ptr<bool[]> m_heapSubmitted;
};

} // namespace

RowBand rowBand(int index, int count, int lines)
{
    // Both bounds form the same product, so a band's end equals the next one's first: 10 lines in
    // 4 bands give 0-2, 2-5, 5-7 and 7-10, ends excluded.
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

void runRowBands(WorkerPool* pool, int threadCount, int lines, const std::function<void(int first, int end)>& band)
{
    if (threadCount < 2 || !pool) {
        band(0, lines);
        return;
    }
    const int count = threadCount;
    TaskSlots<BandTask> slots(count);
    for (int i = 0; i < count; ++i) {
        slots.tasks[i] = BandTask{&band, rowBand(i, count, lines), nullptr};
        slots.submitted[i] = pool->Submit(runBand, &slots.tasks[i], &slots.ids[i], 0) == kDspOk;
        if (!slots.submitted[i])
            runBandCatching(slots.tasks[i]);
    }
    // Every band ends before the first failure goes on to the caller.
    slots.waitAndRethrow(pool, 0, count);
}

void runRowPieces(WorkerPool* pool, int threadCount, int lines, int pieces,
                  const std::function<void(int first, int end)>& band)
{
    if (threadCount < 2 || !pool) {
        band(0, lines);
        return;
    }
    PieceQueue queue{&band, lines, pieces > threadCount ? pieces : threadCount};
    TaskSlots<PieceTask> slots(threadCount);
    // Task 0 is the calling thread's; a task the pool refuses leaves its
    // pieces to the others.
    for (int i = 0; i < threadCount; ++i) {
        slots.tasks[i] = PieceTask{&queue, nullptr};
        slots.submitted[i] = i > 0 && pool->Submit(runPieces, &slots.tasks[i], &slots.ids[i], 0) == kDspOk;
    }
    runPiecesCatching(slots.tasks[0]);
    // A thread that threw left its piece undone; the failure goes on.
    slots.waitAndRethrow(pool, 1, threadCount);
}

} // namespace dspfx
