// The worker pool: a few worker threads, created on demand up to the number
// of processors and reused across frames, that run short tasks. Tasks beyond
// the worker limit wait in a queue; the waiter receives each task's result.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace dspfx {

// A task: one pointer argument, a 32-bit result.
using PoolTask = std::uint32_t (*)(void* argument);

class WorkerPool {
public:
    // workerLimit 0 means the machine's processor count.
    explicit WorkerPool(std::uint32_t workerLimit = 0);
    // Destroy: tasks not yet started are cancelled, a running task is let
    // finish, then every worker ends through its wake event and is joined
    // (never terminated); waiters of cancelled tasks get 0x80004004.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // 0x80070057 for a missing function or id pointer; 0x8007000E when the
    // task record cannot be allocated, or no worker exists and none can be
    // created; otherwise 0 once the task is handed to a worker or queued; its
    // id is written to *id.
    DspHResult Submit(PoolTask task, void* argument, std::uint32_t* id, std::int32_t priority);
    // 0x80004003 missing result pointer; 0x80004005 unknown id; 0xE0000102
    // time limit passed; 0x80004004 cancelled; 0 with the task's result.
    DspHResult Wait(std::uint32_t id, std::uint32_t milliseconds, std::int32_t* result);

    // Callers currently blocked in Wait (lets tests order a Destroy after them).
    std::uint32_t blockedWaiters() const;

    struct State;

private:
    State* m_state;
};

// Creates a pool (throws std::bad_alloc when it cannot be allocated).
WorkerPool* createWorkerPool();
// Destroys a pool and clears the pointer; nothing for a null pointer.
void destroyWorkerPool(WorkerPool*& pool);

} // namespace dspfx
