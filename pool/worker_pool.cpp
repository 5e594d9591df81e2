// The worker pool. Workers are created on demand up to the worker limit and
// then reused; every list is singly linked and pushed and popped at its head,
// so queued tasks start in the reverse order of their submission.
#include "pool/worker_pool.h"

#include <atomic>
#include <new>

#include "platform/platform.h"

namespace dspfx {

namespace {

// The result a task carries once Destroy has cancelled it.
constexpr std::int32_t kCancelledMarker = static_cast<std::int32_t>(0x8FFFFFFFu);

// Worker states.
constexpr int kWorkerEnded = 0;
constexpr int kWorkerWaiting = 1;
constexpr int kWorkerRunning = 2;

struct Task {
    std::uint32_t id = 0;
    platform::Event* done = nullptr;
    std::int32_t result = 0;
    PoolTask function = nullptr;
    void* argument = nullptr;
    std::int32_t priority = 0;
    Task* next = nullptr;
    // Set by Destroy; a worker that finishes a cancelled task keeps the marker.
    bool cancelled = false;
    // Callers blocked in Wait on this task (Destroy frees it only after they left).
    std::uint32_t waiters = 0;
};

struct Worker {
    WorkerPool::State* pool = nullptr;
    platform::Thread* thread = nullptr;
    std::uint32_t threadId = 0;
    platform::Event* wake = nullptr;
    std::atomic<int> state{kWorkerWaiting};
    Task* current = nullptr;
    Worker* next = nullptr;
};

template <typename Record>
void push(Record*& head, Record* record)
{
    record->next = head;
    head = record;
}

template <typename Record>
Record* pop(Record*& head)
{
    Record* record = head;
    if (record) {
        head = record->next;
        record->next = nullptr;
    }
    return record;
}

template <typename Record>
bool unlink(Record*& head, Record* record)
{
    for (Record** link = &head; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

Task* findTask(Task* head, std::uint32_t id)
{
    for (; head; head = head->next) {
        if (head->id == id)
            return head;
    }
    return nullptr;
}

void freeTask(Task* task)
{
    platform::closeEvent(task->done);
    delete task;
}

std::uint32_t workerRoutine(void* argument);

} // namespace

struct WorkerPool::State {
    platform::Lock lock;
    std::atomic<std::uint32_t> shutdown{0};
    Worker* idleWorkers = nullptr;
    Worker* busyWorkers = nullptr;
    Worker* endedWorkers = nullptr;
    Task* activeTasks = nullptr;
    Task* pendingTasks = nullptr;
    std::uint32_t nextTaskId = 0;
    std::uint32_t workerCount = 0;
    std::uint32_t workerLimit = 0;
    // Callers blocked in Wait, and the event the last of them signals once the
    // pool is shutting down.
    std::uint32_t waiters = 0;
    platform::Event* waitersGone = nullptr;
};

namespace {

std::uint32_t workerRoutine(void* argument)
{
    Worker* worker = static_cast<Worker*>(argument);
    WorkerPool::State* pool = worker->pool;
    std::int32_t result = kDspFail;
    for (;;) {
        worker->state.store(kWorkerWaiting);
        platform::waitEvent(worker->wake, platform::kWaitForever);
        if (pool->shutdown.load()) {
            worker->state.store(kWorkerEnded);
            return 0;
        }
        worker->state.store(kWorkerRunning);
        // The current task was set under the lock before the wake event was
        // signalled; the event orders that write before this read.
        Task* task = worker->current;
        if (task && task->function)
            result = static_cast<std::int32_t>(task->function(task->argument));

        platform::LockGuard guard(pool->lock);
        if (task && !task->cancelled) {
            task->result = result;
            platform::signalEvent(task->done);
        }
        if (pool->shutdown.load()) {
            // Destroy is waiting for this thread; nothing more is started.
            worker->current = nullptr;
            worker->state.store(kWorkerEnded);
            return 0;
        }
        if (Task* next = pop(pool->pendingTasks)) {
            push(pool->activeTasks, next);
            worker->current = next;
            platform::setThreadPriority(worker->thread, next->priority);
            platform::signalEvent(worker->wake);
        } else {
            unlink(pool->busyWorkers, worker);
            push(pool->idleWorkers, worker);
            worker->current = nullptr;
        }
    }
}

// Creates a worker thread for the task; null when the thread or its event
// cannot be created. Called under the lock.
Worker* createWorker(WorkerPool::State* pool)
{
    Worker* worker = new (std::nothrow) Worker;
    if (!worker)
        return nullptr;
    worker->pool = pool;
    worker->wake = platform::createEvent();
    if (worker->wake)
        worker->thread = platform::createSuspendedThread(workerRoutine, worker, &worker->threadId);
    if (!worker->thread) {
        platform::closeEvent(worker->wake);
        delete worker;
        return nullptr;
    }
    ++pool->workerCount;
    platform::resumeThread(worker->thread);
    return worker;
}

} // namespace

WorkerPool::WorkerPool(std::uint32_t workerLimit) : m_state(new State)
{
    m_state->workerLimit = workerLimit ? workerLimit : platform::processorCount();
    if (m_state->workerLimit == 0)
        m_state->workerLimit = 1;
    m_state->waitersGone = platform::createEvent();
    if (!m_state->waitersGone) {
        delete m_state;
        throw std::bad_alloc();
    }
}

DspHResult WorkerPool::Submit(PoolTask task, void* argument, std::uint32_t* id, std::int32_t priority)
{
    if (!task || !id)
        return kDspInvalidArg;
    State* s = m_state;

    Task* record = new (std::nothrow) Task;
    if (!record)
        return kDspOutOfMemory;
    record->done = platform::createEvent();
    if (!record->done) {
        delete record;
        return kDspOutOfMemory;
    }
    record->function = task;
    record->argument = argument;
    record->priority = priority;

    platform::LockGuard guard(s->lock);
    record->id = s->nextTaskId++;
    *id = record->id;

    Worker* worker = pop(s->idleWorkers);
    if (!worker && s->workerCount < s->workerLimit) {
        worker = createWorker(s);
        // Without a new thread the task waits for a running worker; with no
        // worker at all it could never run.
        if (!worker && s->workerCount == 0) {
            freeTask(record);
            return kDspOutOfMemory;
        }
    }
    if (!worker) {
        push(s->pendingTasks, record);
        return kDspOk;
    }
    worker->current = record;
    push(s->activeTasks, record);
    push(s->busyWorkers, worker);
    platform::setThreadPriority(worker->thread, priority);
    platform::signalEvent(worker->wake);
    return kDspOk;
}

DspHResult WorkerPool::Wait(std::uint32_t id, std::uint32_t milliseconds, std::int32_t* result)
{
    if (!result)
        return kDspPointer;
    State* s = m_state;

    Task* task = nullptr;
    {
        platform::LockGuard guard(s->lock);
        task = findTask(s->activeTasks, id);
        if (!task)
            task = findTask(s->pendingTasks, id);
        if (!task)
            return kDspFail;
        ++task->waiters;
        ++s->waiters;
    }

    bool signalled = platform::waitEvent(task->done, milliseconds);

    platform::LockGuard guard(s->lock);
    --task->waiters;
    --s->waiters;
    DspHResult code = kDspOk;
    if (task->cancelled) {
        *result = kDspAbort;
        code = kDspAbort;
    } else if (!signalled) {
        code = kDspTimeout;
    } else {
        *result = task->result;
        unlink(s->activeTasks, task);
        freeTask(task);
    }
    if (s->shutdown.load() && s->waiters == 0)
        platform::signalEvent(s->waitersGone);
    return code;
}

std::uint32_t WorkerPool::blockedWaiters() const
{
    platform::LockGuard guard(m_state->lock);
    return m_state->waiters;
}

// Destroy: tasks not yet started are cancelled, a task already running is let
// finish (a thread is never terminated), then every worker is ended through
// its wake event and joined. Waiters of cancelled tasks receive 0x80004004.
WorkerPool::~WorkerPool()
{
    State* s = m_state;
    s->shutdown.store(1);

    Worker* workers = nullptr;
    Worker* idle = nullptr;
    {
        platform::LockGuard guard(s->lock);
        for (Task* list : {s->activeTasks, s->pendingTasks}) {
            for (Task* task = list; task; task = task->next) {
                task->cancelled = true;
                task->result = kCancelledMarker;
                platform::signalEvent(task->done);
            }
        }
        idle = s->idleWorkers;
        s->idleWorkers = nullptr;
        for (Worker* worker = idle; worker; worker = worker->next)
            platform::signalEvent(worker->wake);
        // A busy worker either runs its task (it ends when the task returns)
        // or has its wake event signalled already; one more signal is harmless.
        workers = s->busyWorkers;
        s->busyWorkers = nullptr;
        for (Worker* worker = workers; worker; worker = worker->next)
            platform::signalEvent(worker->wake);
    }

    // Idle workers end through their wake event; the grace of one second is
    // followed by a plain join rather than termination.
    while (Worker* worker = pop(idle)) {
        if (!platform::waitThread(worker->thread, 1000))
            platform::waitThread(worker->thread, platform::kWaitForever);
        push(s->endedWorkers, worker);
    }
    while (Worker* worker = pop(workers)) {
        platform::waitThread(worker->thread, platform::kWaitForever);
        push(s->endedWorkers, worker);
    }
    while (Worker* worker = pop(s->endedWorkers)) {
        platform::closeThread(worker->thread);
        platform::closeEvent(worker->wake);
        delete worker;
    }

    // Callers still blocked in Wait on another thread leave before the task
    // records they read are freed.
    s->lock.lock();
    while (s->waiters > 0) {
        s->lock.unlock();
        platform::waitEvent(s->waitersGone, platform::kWaitForever);
        s->lock.lock();
    }
    while (Task* task = pop(s->activeTasks))
        freeTask(task);
    while (Task* task = pop(s->pendingTasks))
        freeTask(task);
    s->lock.unlock();

    platform::closeEvent(s->waitersGone);
    delete s;
}

WorkerPool* createWorkerPool() { return new WorkerPool(); }

void destroyWorkerPool(WorkerPool*& pool)
{
    WorkerPool* doomed = pool;
    pool = nullptr;
    delete doomed;
}

} // namespace dspfx
