#include "pool/shared_pool.h"

#include <atomic>
#include <new>

#include "platform/platform.h"

namespace dspfx {

namespace {

platform::Lock& poolLock()
{
    // Built in static storage and never destroyed: the module may be
    // released from another static destructor after this file's statics are
    // gone, and nothing is left on the heap once the module is unloaded.
    alignas(platform::Lock) static unsigned char storage[sizeof(platform::Lock)];
    static platform::Lock* lock = new (storage) platform::Lock;
    return *lock;
}

std::atomic<WorkerPool*> g_sharedPool{nullptr};

} // namespace

WorkerPool* sharedWorkerPool()
{
    WorkerPool* pool = g_sharedPool.load(std::memory_order_acquire);
    if (pool)
        return pool;
    platform::LockGuard guard(poolLock());
    pool = g_sharedPool.load(std::memory_order_relaxed);
    if (!pool) {
        try {
            pool = createWorkerPool();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        g_sharedPool.store(pool, std::memory_order_release);
    }
    return pool;
}

void releaseSharedWorkerPool()
{
    platform::LockGuard guard(poolLock());
    WorkerPool* pool = g_sharedPool.exchange(nullptr, std::memory_order_acq_rel);
    destroyWorkerPool(pool);
}

} // namespace dspfx
