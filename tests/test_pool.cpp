// The worker pool and the row-band helper, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "pool/row_bands.h"
#include "pool/worker_pool.h"

namespace dspfx {
namespace {

// A task that reports its start, then blocks until released; it records the
// order in which tasks started and the thread it ran on.
struct Gate {
    // The tests create these events in the constructor and close them in the destructor, so a gate
    // must outlive its task, which touches both events and the fields below.
    platform::Event* started = platform::createEvent();
    platform::Event* go = platform::createEvent();
    std::atomic<bool> ran{false};
    std::atomic<int> startIndex{-1};
    // A plain field: gatedTask writes it before signalling started, so read it only after
    // waitStarted or the pool's Wait has returned.
    std::thread::id thread;
    std::uint32_t result = 0;
    // Left null, the task skips the counter and startIndex stays -1.
    std::atomic<int>* startCounter = nullptr;

    Gate() = default;
    // A copy would share the two events and close them twice.
    Gate(const Gate&) = delete;
    ~Gate()
    {
        platform::closeEvent(started);
        platform::closeEvent(go);
    }
    // May be called before the task starts; the signal then waits for the task, which passes
    // straight through.
    void release() { platform::signalEvent(go); }
    bool waitStarted(std::uint32_t ms = platform::kWaitForever) { return platform::waitEvent(started, ms); }
};

std::uint32_t gatedTask(void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    // The thread and the start index are stored before started is signalled, so a test returning
    // from waitStarted sees both.
    gate->thread = std::this_thread::get_id();
    if (gate->startCounter)
        gate->startIndex = gate->startCounter->fetch_add(1);
    platform::signalEvent(gate->started);
    platform::waitEvent(gate->go, platform::kWaitForever);
    // Set only after go arrives, so a task that has started but is still blocked reads as not ran.
    gate->ran = true;
    return gate->result;
}

std::uint32_t returnArgument(void* argument)
{
    // Carries a small number through the pointer itself: an argument of 5 comes back as 5 and null
    // as 0, with nothing dereferenced.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
}

// Waits until `count` callers are blocked in the pool's Wait.
void untilBlockedWaiters(WorkerPool& pool, std::uint32_t count)
{
    // Polls because a thread about to call Wait cannot announce that it is already blocked inside
    // it. It returns on at least count waiters, not an exact number.
    while (pool.blockedWaiters() < count)
        std::this_thread::yield();
}

TEST(Pool, ArgumentErrors)
{
    WorkerPool pool(2);
    // An arbitrary starting value that shows a rejected Submit leaves the caller's id alone.
    std::uint32_t id = 77;
    EXPECT_EQ(pool.Submit(nullptr, nullptr, &id, 0), kDspInvalidArg);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(pool.Submit(returnArgument, nullptr, nullptr, 0), kDspInvalidArg);

    // The failed submissions created no task: the first real one gets id 0.
    ASSERT_EQ(pool.Submit(returnArgument, reinterpret_cast<void*>(5), &id, 0), kDspOk);
    EXPECT_EQ(id, 0u);
    std::int32_t result = 0;
    // A null result pointer is refused without consuming the task; the same id is still collected
    // two lines below.
    EXPECT_EQ(pool.Wait(id, platform::kWaitForever, nullptr), kDspPointer);
    // Only id 0 has been issued, so id 1 is unknown and fails at once despite the endless timeout.
    EXPECT_EQ(pool.Wait(id + 1, platform::kWaitForever, &result), kDspFail);
    EXPECT_EQ(pool.Wait(id, platform::kWaitForever, &result), kDspOk);
    EXPECT_EQ(result, 5);
}

TEST(Pool, ResultsPassThroughAndWaitedTasksAreForgotten)
{
    WorkerPool pool(3);
    // Results that look like codes, the cancellation marker included, come
    // back unchanged: only Destroy cancels.
    const std::uint32_t values[] = {0u, 1u, 0x80004005u, 0x8FFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu};
    std::vector<std::uint32_t> ids;
    for (std::uint32_t v : values) {
        std::uint32_t id = 0;
        ASSERT_EQ(pool.Submit(returnArgument, reinterpret_cast<void*>(std::uintptr_t(v)), &id, 0), kDspOk);
        // The ids gathered so far number the same as the next expected id, as the vector grows
        // only after this check.
        EXPECT_EQ(id, ids.size()); // ids count up from 0
        ids.push_back(id);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::int32_t result = 0;
        EXPECT_EQ(pool.Wait(ids[i], platform::kWaitForever, &result), kDspOk);
        // Wait delivers a signed value, so 0x80004005 arrives negative; casting back compares the
        // bits.
        EXPECT_EQ(static_cast<std::uint32_t>(result), values[i]);
        // The first successful Wait removed the task, so its id is now as unknown as one never
        // issued.
        EXPECT_EQ(pool.Wait(ids[i], platform::kWaitForever, &result), kDspFail) << "second wait";
    }
}

TEST(Pool, TimeoutKeepsTheTask)
{
    WorkerPool pool(1);
    Gate gate;
    gate.result = 42;
    std::uint32_t id = 0;
    ASSERT_EQ(pool.Submit(gatedTask, &gate, &id, 0), kDspOk);
    // Makes sure the task is running and held at its gate, so the short wait below can only time
    // out.
    ASSERT_TRUE(gate.waitStarted());
    std::int32_t result = -1;
    EXPECT_EQ(pool.Wait(id, 10, &result), kDspTimeout);
    // A timed-out Wait does not write the result.
    EXPECT_EQ(result, -1);
    gate.release();
    EXPECT_EQ(pool.Wait(id, platform::kWaitForever, &result), kDspOk);
    EXPECT_EQ(result, 42);
}

// Two workers, four tasks: two workers are created, the two queued tasks
// start as workers become free, the fourth submitted before the third.
TEST(Pool, QueuedTasksStartLastInFirst)
{
    WorkerPool pool(2);
    std::atomic<int> counter{0};
    Gate gates[4];
    std::uint32_t ids[4];
    for (int i = 0; i < 4; ++i) {
        // One shared counter numbers the starts 0 to 3 across all four gates.
        gates[i].startCounter = &counter;
        ASSERT_EQ(pool.Submit(gatedTask, &gates[i], &ids[i], 0), kDspOk);
    }
    ASSERT_TRUE(gates[0].waitStarted());
    ASSERT_TRUE(gates[1].waitStarted());
    // Tasks 0 and 1 hold both workers at their gates, so tasks 2 and 3 must still be queued.
    EXPECT_EQ(counter.load(), 2);

    gates[0].release();
    // Only task 0 was released, so exactly one worker is free and it takes the newest entry, task
    // 3, which gets start index 2.
    ASSERT_TRUE(gates[3].waitStarted());
    EXPECT_EQ(gates[3].startIndex.load(), 2);
    // Stable to check without waiting: tasks 1 and 3 now block both workers, so nothing can pick
    // up task 2 yet.
    EXPECT_EQ(gates[2].startIndex.load(), -1) << "the third task waits for the next free worker";
    EXPECT_EQ(gates[3].thread, gates[0].thread);

    gates[1].release();
    ASSERT_TRUE(gates[2].waitStarted());
    EXPECT_EQ(gates[2].startIndex.load(), 3);
    // Task 1's worker was the only one freed, so task 2 must run there.
    EXPECT_EQ(gates[2].thread, gates[1].thread);
    gates[2].release();
    gates[3].release();

    std::set<std::thread::id> threads;
    for (int i = 0; i < 4; ++i) {
        std::int32_t result = -1;
        EXPECT_EQ(pool.Wait(ids[i], platform::kWaitForever, &result), kDspOk);
        EXPECT_EQ(result, 0);
        threads.insert(gates[i].thread);
    }
    // Four tasks on two threads, neither of them the thread calling Wait: waiting does not make
    // the caller run queued work.
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Pool, WaitForAQueuedTaskSucceedsOnceItRan)
{
    WorkerPool pool(1);
    Gate first;
    std::uint32_t firstId = 0, queuedId = 0;
    ASSERT_EQ(pool.Submit(gatedTask, &first, &firstId, 0), kDspOk);
    ASSERT_TRUE(first.waitStarted());
    ASSERT_EQ(pool.Submit(returnArgument, reinterpret_cast<void*>(9), &queuedId, 0), kDspOk);

    // The queued task is released only once this thread waits for it.
    std::thread releaser([&] {
        // The only worker stays held until the main thread is blocked in Wait, which proves the
        // wait began while the task was still queued.
        untilBlockedWaiters(pool, 1);
        first.release();
    });
    std::int32_t result = 0;
    EXPECT_EQ(pool.Wait(queuedId, platform::kWaitForever, &result), kDspOk);
    EXPECT_EQ(result, 9);
    releaser.join();
    EXPECT_EQ(pool.Wait(firstId, platform::kWaitForever, &result), kDspOk);
}

TEST(Pool, WorkersAreCreatedLazilyAndReused)
{
    WorkerPool pool(4);
    std::set<std::thread::id> threads;
    for (int round = 0; round < 20; ++round) {
        Gate gate;
        // Opened up front, so the task runs through without pausing. Collecting it each round
        // before the gate is destroyed keeps one task in flight at most.
        gate.release();
        std::uint32_t id = 0;
        ASSERT_EQ(pool.Submit(gatedTask, &gate, &id, 0), kDspOk);
        std::int32_t result = -1;
        ASSERT_EQ(pool.Wait(id, platform::kWaitForever, &result), kDspOk);
        threads.insert(gate.thread);
    }
    // One task at a time never needs a second worker.
    EXPECT_EQ(threads.size(), 1u);
}

// Counts worker threads that ended normally: thread-local objects are
// destroyed only when a thread returns from its routine.
std::atomic<int> g_threadsEnded{0};
struct EndWitness {
    // Stays false on threads that never run armWitness, so their exit is not counted.
    bool armed = false;
    ~EndWitness()
    {
        if (armed)
            ++g_threadsEnded;
    }
};
thread_local EndWitness t_witness;

std::uint32_t armWitness(void* argument)
{
    // Touching the thread-local object gives this worker its own witness, whose destructor runs
    // when the worker thread exits.
    t_witness.armed = true;
    return gatedTask(argument);
}

TEST(Pool, DestroyEndsIdleWorkersThroughTheirWakeEvent)
{
    // The counter is global and outlives a single test run, so it starts from zero here.
    g_threadsEnded = 0;
    WorkerPool* pool = new WorkerPool(3);
    Gate gates[3];
    std::uint32_t ids[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pool->Submit(armWitness, &gates[i], &ids[i], 0), kDspOk);
    // All three tasks must be started before any gate opens; otherwise one worker could run two of
    // them and fewer than three witnesses would be armed.
    for (Gate& gate : gates)
        ASSERT_TRUE(gate.waitStarted());
    for (Gate& gate : gates)
        gate.release();
    for (std::uint32_t id : ids) {
        std::int32_t result = -1;
        ASSERT_EQ(pool->Wait(id, platform::kWaitForever, &result), kDspOk);
    }
    // The tasks are finished and collected, yet their workers stay alive waiting for more.
    EXPECT_EQ(g_threadsEnded.load(), 0);
    destroyWorkerPool(pool);
    EXPECT_EQ(pool, nullptr);
    // Read right after the call returns, so destruction must have waited for all three threads to
    // end.
    EXPECT_EQ(g_threadsEnded.load(), 3);
    destroyWorkerPool(pool); // nothing for a null pointer
}

// Destroy with work in flight: the queued task never runs, the running one
// finishes, and both waiters receive the cancellation.
TEST(Pool, DestroyCancelsOutstandingTasksAndLetsTheRunningOneFinish)
{
    WorkerPool* pool = new WorkerPool(1);
    Gate running, queued;
    std::uint32_t runningId = 0, queuedId = 0;
    ASSERT_EQ(pool->Submit(gatedTask, &running, &runningId, 0), kDspOk);
    // The single worker is now occupied, which forces the next submission to stay in the queue.
    ASSERT_TRUE(running.waitStarted());
    ASSERT_EQ(pool->Submit(gatedTask, &queued, &queuedId, 0), kDspOk);

    DspHResult codes[2] = {0, 0};
    std::int32_t results[2] = {0, 0};
    std::thread waitRunning([&] { codes[0] = pool->Wait(runningId, platform::kWaitForever, &results[0]); });
    std::thread waitQueued([&] { codes[1] = pool->Wait(queuedId, platform::kWaitForever, &results[1]); });
    // Both waiters must be inside Wait before destruction starts. The lambdas also read pool by
    // reference, and destroyWorkerPool sets it to null.
    untilBlockedWaiters(*pool, 2);

    std::atomic<bool> destroyed{false};
    // Needs its own thread, because destruction blocks until the running task returns, and that
    // happens only after the release further down.
    std::thread destroyer([&] {
        destroyWorkerPool(pool);
        destroyed = true;
    });
    // Joining the waiters before running is released shows that cancellation reaches them without
    // waiting for the task to finish.
    waitRunning.join();
    waitQueued.join();
    EXPECT_EQ(codes[0], kDspAbort);
    EXPECT_EQ(results[0], kDspAbort);
    EXPECT_EQ(codes[1], kDspAbort);
    EXPECT_EQ(results[1], kDspAbort);
    EXPECT_FALSE(running.ran.load()) << "the running task is still blocked";

    running.release();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_TRUE(running.ran.load());
    EXPECT_FALSE(queued.ran.load());
    EXPECT_EQ(queued.startIndex.load(), -1);
}

TEST(Pool, DestroyWithUncollectedTasks)
{
    WorkerPool* pool = new WorkerPool(2);
    std::uint32_t id = 0;
    // Each submission overwrites id and none is waited for; with six tasks on two workers,
    // destruction may meet finished, running or queued ones.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(pool->Submit(returnArgument, nullptr, &id, 0), kDspOk);
    destroyWorkerPool(pool);
    EXPECT_EQ(pool, nullptr);
}

// ---- row bands ----------------------------------------------------------

TEST(RowBands, Bounds)
{
    struct Case {
        // With count bands, starts holds count + 1 entries, so entry i + 1 is both the end of band
        // i and the start of the next.
        int lines, count;
        std::vector<int> starts; // band starts, then the final end
    };
    // The starts follow i * lines / count rounded down: 7 lines in 3 bands give 0, 2, 4 and 7.
    // With fewer lines than bands some are empty: 2 lines in 4 bands give 0-0, 0-1, 1-1 and 1-2.
    const Case cases[] = {
        {576, 3, {0, 192, 384, 576}},
        {288, 4, {0, 72, 144, 216, 288}},
        {7, 3, {0, 2, 4, 7}},
        {2, 4, {0, 0, 1, 1, 2}},
        {1, 3, {0, 0, 0, 1}},
        {0, 2, {0, 0, 0}},
        {16383, 3, {0, 5461, 10922, 16383}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            RowBand band = rowBand(i, c.count, c.lines);
            EXPECT_EQ(band.first, c.starts[i]) << c.lines << " lines, band " << i << " of " << c.count;
            EXPECT_EQ(band.end, c.starts[i + 1]) << c.lines << " lines, band " << i << " of " << c.count;
        }
    }
}

TEST(RowBands, EveryLineOnceOnThePool)
{
    WorkerPool pool(4);
    // Covers counts below two, which run on the caller, and 7, which asks for more bands than the
    // pool has workers.
    for (int threads : {0, 1, 2, 3, 4, 7}) {
        for (int lines : {0, 1, 2, 3, 5, 576}) {
            std::vector<int> hits(static_cast<std::size_t>(lines), 0);
            std::mutex mutex;
            std::vector<std::pair<int, int>> bands;
            std::set<std::thread::id> where;
            runRowBands(&pool, threads, lines, [&](int first, int end) {
                // Bands run concurrently and share hits, bands and where, so the whole callback
                // holds the lock.
                std::lock_guard<std::mutex> guard(mutex);
                bands.emplace_back(first, end);
                where.insert(std::this_thread::get_id());
                for (int y = first; y < end; ++y)
                    ++hits[y];
            });
            for (int y = 0; y < lines; ++y)
                EXPECT_EQ(hits[y], 1) << threads << " threads, line " << y;
            const bool banded = threads >= 2;
            // Empty bands are still called: 4 threads and 1 line give four calls, three of them
            // with nothing to do.
            EXPECT_EQ(bands.size(), banded ? std::size_t(threads) : 1u);
            // With two or more bands the calling thread takes none itself; with one it does all
            // the work.
            EXPECT_EQ(where.count(std::this_thread::get_id()), banded ? 0u : 1u);
        }
    }
    // Without a pool there is one band on the calling thread.
    int calls = 0;
    runRowBands(nullptr, 4, 10, [&](int first, int end) {
        ++calls;
        EXPECT_EQ(first, 0);
        EXPECT_EQ(end, 10);
    });
    EXPECT_EQ(calls, 1);
}

// Pieces: every line once, in pieces of rowBand(k, pieces, lines), on the
// pool's threads and the calling thread; one band on the calling thread
// below two threads or without a pool; a throwing piece reaches the caller
// once every thread has stopped.
TEST(RowBands, PiecesCoverEveryLineOnce)
{
    WorkerPool pool(4);
    for (int threads : {1, 2, 3, 4, 7})
        for (int pieces : {1, 5, 32})
            for (int lines : {0, 1, 3, 31, 577}) {
                std::vector<int> hits(static_cast<std::size_t>(lines), 0);
                std::mutex mutex;
                std::set<std::pair<int, int>> seen;
                runRowPieces(&pool, threads, lines, pieces, [&](int first, int end) {
                    std::lock_guard<std::mutex> guard(mutex);
                    // A set, because empty pieces repeat: 1 line in 5 pieces yields 0-0 four times
                    // and 0-1 once, leaving two entries here and in expected.
                    seen.emplace(first, end);
                    for (int y = first; y < end; ++y)
                        ++hits[y];
                });
                for (int y = 0; y < lines; ++y)
                    EXPECT_EQ(hits[y], 1) << threads << " threads, " << pieces << " pieces, line " << y;
                if (threads < 2) {
                    EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{0, lines}}));
                } else {
                    // The piece count is raised to the thread count when smaller: 1 piece on 4
                    // threads becomes 4 pieces.
                    const int count = std::max(pieces, threads);
                    std::set<std::pair<int, int>> expected;
                    for (int k = 0; k < count; ++k)
                        expected.emplace(rowBand(k, count, lines).first, rowBand(k, count, lines).end);
                    EXPECT_EQ(seen, expected) << threads << " threads, " << pieces << " pieces, " << lines;
                }
            }
    std::atomic<int> ran{0};
    EXPECT_THROW(runRowPieces(&pool, 4, 100, 20,
                              [&](int first, int) {
                                  ++ran;
                                  if (first == 50)
                                      throw std::runtime_error("piece");
                              }),
                 std::runtime_error);
    // Only a lower bound, since the test does not fix how many other pieces run around the
    // exception.
    EXPECT_GE(ran.load(), 1);
}

// Bands by pixels: one per kPixelsPerBand at most, at least one, never more
// than the threads.
TEST(RowBands, BandsForPixels)
{
    struct Case {
        int threads;
        std::int64_t pixels;
        int bands;
    };
    // The result is pixels / kPixelsPerBand rounded down, then kept between 1 and the thread
    // count. One pixel short of two full bands gives 1, five bands plus 7 pixels give 5, and zero
    // threads or zero pixels still give 1.
    const Case cases[] = {
        {8, 64 * 64, 1},     {8, 2 * kPixelsPerBand - 1, 1}, {8, 2 * kPixelsPerBand, 2}, {8, 5 * kPixelsPerBand + 7, 5},
        {8, 1920 * 1080, 8}, {16, 3840 * 2160, 16},          {1, 3840 * 2160, 1},        {0, 3840 * 2160, 1},
        {4, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bandsForPixels(c.threads, c.pixels), c.bands) << c.threads << " threads, " << c.pixels;
    // The third argument replaces kPixelsPerBand: 100 / 10 is 10 bands, capped at 8 threads.
    EXPECT_EQ(bandsForPixels(8, 100, 10), 8);
}

// ---- stress (run under ThreadSanitizer in CI) ------------------------------

std::uint32_t bump(void* argument)
{
    // A plain integer is enough: each counter has one task in flight, and Wait returns before the
    // next round submits another on it.
    auto* counter = static_cast<std::uint32_t*>(argument);
    return ++*counter;
}

TEST(PoolStress, ManySubmitWaitRoundsFromOneThread)
{
    WorkerPool pool;
    constexpr int kTasks = 8;
    std::uint32_t counters[kTasks] = {};
    for (int round = 0; round < 3000; ++round) {
        std::uint32_t ids[kTasks];
        for (int t = 0; t < kTasks; ++t)
            ASSERT_EQ(pool.Submit(bump, &counters[t], &ids[t], 0), kDspOk);
        for (int t = 0; t < kTasks; ++t) {
            std::int32_t result = 0;
            ASSERT_EQ(pool.Wait(ids[t], platform::kWaitForever, &result), kDspOk);
            // Each counter gains one per round, so round 0 returns 1; a lost or repeated task
            // would shift the value.
            ASSERT_EQ(result, round + 1);
        }
    }
}

TEST(PoolStress, CreateBandDestroyCycles)
{
    // 97 is prime, so for two to five bands the lines never divide evenly.
    std::vector<int> lines(97);
    for (int cycle = 0; cycle < 200; ++cycle) {
        // A new pool every cycle, used for three frames and destroyed, repeats thread start and
        // shutdown. Cycles with a band count of 1 run on the caller and give the pool no work.
        WorkerPool* pool = createWorkerPool();
        for (int frame = 0; frame < 3; ++frame)
            runRowBands(pool, 1 + cycle % 5, static_cast<int>(lines.size()), [&](int first, int end) {
                // No lock is needed: bands in a frame do not overlap, and runRowBands returns only
                // when all of them are done.
                for (int y = first; y < end; ++y)
                    ++lines[y];
            });
        destroyWorkerPool(pool);
    }
    for (int count : lines)
        EXPECT_EQ(count, 600);
}

} // namespace
} // namespace dspfx
