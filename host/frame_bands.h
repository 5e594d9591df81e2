// A host's own passes over a frame (copying an input, restoring alpha) split
// into row bands over worker threads, as the module splits its effects.
#pragma once

#include <functional>

namespace dspfx {
class WorkerPool;
}

namespace dspfx::host {

class FrameBands {
public:
    // threads below 2 (or no pool to be had): one band on the calling thread.
    // The bands run on the shared worker pool of the process's pool library;
    // a plugin that carries the module shares the module's own.
    explicit FrameBands(int threads);

    // Runs band(first, end) for every band of `lines` lines, one band per
    // thread split as the module splits its frames (pool/row_bands.h), and
    // returns once all are done; an exception a band throws is rethrown here.
    void run(int lines, const std::function<void(int first, int end)>& band) const;

private:
    WorkerPool* m_pool = nullptr;
    int m_threads = 1;
};

} // namespace dspfx::host
