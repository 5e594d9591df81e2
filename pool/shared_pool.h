// The module's shared worker pool: effects whose instance keeps no pool of
// its own split their frames over this one. It is created on first use,
// lives until the module is released, and runs the band tasks of every such
// instance (each waiter waits only for its own tasks, which never wait
// themselves, so instances rendering at once cannot block each other).
#pragma once

#include "pool/worker_pool.h"

namespace dspfx {

// The shared pool, created on the first call; null when it cannot be
// created (the caller then renders on its own thread).
WorkerPool* sharedWorkerPool();
// Destroys the shared pool (module release); the next call creates a new one.
void releaseSharedWorkerPool();

} // namespace dspfx
