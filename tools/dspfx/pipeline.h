// The video path as stages on threads of their own (decode, convert in,
// render, convert out, encode), joined by small bounded queues. A fixed set
// of jobs (each with its frame buffers) goes round: the producer fills a free
// job, every stage works on it in turn, the last hands it back. Nothing is
// allocated or copied per frame, and the stages see the jobs in the order
// they were made, so the output is that of running the stages one after
// another on one thread (the serial form, kept for comparison).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace dspfx::cli {

// A queue of at most `capacity` items between two threads. close() ends the
// stream: pop() returns what is left, then nothing. abort() ends it at once
// for both sides: push() and pop() fail from then on.
template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity < 1 ? 1 : capacity) {}

    // Waits while the queue is full; false when aborted (the item is dropped).
    bool push(T item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_aborted || m_items.size() < m_capacity; });
        if (m_aborted)
            return false;
        m_items.push_back(std::move(item));
        m_notEmpty.notify_one();
        return true;
    }
    // Waits for an item; nothing once closed and empty, or aborted.
    std::optional<T> pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return m_aborted || m_closed || !m_items.empty(); });
        if (m_aborted || m_items.empty())
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
        return item;
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_notEmpty.notify_all();
    }
    void abort()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notEmpty, m_notFull;
    std::deque<T> m_items;
    std::size_t m_capacity;
    bool m_closed = false;
    bool m_aborted = false;
};

// Runs a producer and a chain of stages over a pool of Job objects (Job
// has reset(), which readies it for reuse). With `threaded` false the
// stages run on the producer's thread, each job through all of them before
// the next is made. A failure ends the run as it would end the serial form:
// the producer stops, the jobs made before the failing one still go through
// every stage (one of them may fail in turn, and then its failure is the one
// reported), the later ones go no further, and run() throws the failure of
// the earliest job once every stage has stopped.
template <typename Job>
class Pipeline {
public:
    using Stage = std::function<void(Job&)>;

    Pipeline(std::vector<Stage> stages, std::size_t jobs, bool threaded)
        : m_stages(std::move(stages)),
          m_threaded(threaded),
          m_free(threaded ? jobs : 1)
    {
        const std::size_t count = threaded ? (jobs < 1 ? 1 : jobs) : 1;
        for (std::size_t i = 0; i < count; ++i) {
            m_jobs.push_back(std::make_unique<Job>());
            m_free.push(m_jobs.back().get());
        }
        for (std::size_t i = 0; threaded && i < m_stages.size(); ++i)
            m_queues.push_back(std::make_unique<BoundedQueue<Item>>(count));
    }

    // A free job, waiting until one comes back; throws Stopped once a stage
    // has failed.
    Job& acquire()
    {
        std::optional<Job*> job = m_free.pop();
        if (!job)
            throw Stopped();
        return **job;
    }
    // Hands a job filled by the producer to the first stage.
    void emit(Job& job)
    {
        const std::uint64_t sequence = m_made++;
        if (sequence >= m_stopAt.load())
            throw Stopped();
        if (!m_threaded) {
            runStages(job, sequence);
            return;
        }
        if (!m_queues.front()->push(Item{&job, sequence}))
            throw Stopped();
    }

    // Calls produce(*this) on this thread with the stages running, and
    // returns when every job made has been through every stage.
    void run(const std::function<void(Pipeline&)>& produce)
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; m_threaded && i < m_stages.size(); ++i)
            threads.emplace_back([this, i] { stageLoop(i); });
        try {
            produce(*this);
        } catch (const Stopped&) {
        } catch (...) {
            fail(m_made, std::current_exception());
        }
        if (m_threaded)
            m_queues.front()->close();
        for (std::thread& thread : threads)
            thread.join();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    struct Stopped {};
    struct Item {
        Job* job;
        std::uint64_t sequence;
    };

    void runStages(Job& job, std::uint64_t sequence)
    {
        try {
            for (const Stage& stage : m_stages)
                stage(job);
        } catch (...) {
            fail(sequence, std::current_exception());
            throw Stopped();
        }
        job.reset();
        m_free.push(&job);
    }

    void stageLoop(std::size_t index)
    {
        BoundedQueue<Item>& in = *m_queues[index];
        const bool last = index + 1 == m_stages.size();
        while (std::optional<Item> item = in.pop()) {
            // Jobs from the failing one on go no further.
            if (item->sequence >= m_stopAt.load())
                continue;
            try {
                m_stages[index](*item->job);
            } catch (...) {
                fail(item->sequence, std::current_exception());
                continue;
            }
            if (last) {
                item->job->reset();
                m_free.push(item->job);
            } else {
                m_queues[index + 1]->push(*item);
            }
        }
        if (!last)
            m_queues[index + 1]->close();
    }

    void fail(std::uint64_t sequence, std::exception_ptr error)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_error || sequence < m_errorSequence) {
                m_error = error;
                m_errorSequence = sequence;
                m_stopAt.store(sequence);
            }
        }
        // The producer waits for free jobs no longer.
        m_free.abort();
    }

    std::vector<Stage> m_stages;
    bool m_threaded;
    std::vector<std::unique_ptr<Job>> m_jobs;
    BoundedQueue<Job*> m_free;
    std::vector<std::unique_ptr<BoundedQueue<Item>>> m_queues;
    std::uint64_t m_made = 0;
    std::mutex m_mutex;
    std::exception_ptr m_error;
    std::uint64_t m_errorSequence = 0;
    std::atomic<std::uint64_t> m_stopAt{~std::uint64_t{0}};
};

} // namespace dspfx::cli
