// The recording GPU stand-in loaded for a test: its library handle (for
// hGpuModule), its kernel and context objects, and the call log.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "tests/gpu_recorder/recorder.h"

namespace dspfx::test {

class RecorderLibrary {
public:
    // Loads the stand-in beside the test executable and clears its log;
    // fails the test when it cannot be loaded.
    RecorderLibrary();
    ~RecorderLibrary();
    RecorderLibrary(const RecorderLibrary&) = delete;
    RecorderLibrary& operator=(const RecorderLibrary&) = delete;

    bool loaded() const { return m_control.calls != nullptr; }
    platform::ModuleHandle handle() const { return m_library; }
    DspGpuKernels* kernels() const { return m_control.kernels(); }
    DspGpuContext* context() const { return m_control.context(); }
    gpurec::Control& control() { return m_control; }
    std::vector<gpurec::Call> calls() const { return *m_control.calls(); }
    void reset() { m_control.reset(); }

private:
    platform::ModuleHandle m_library = nullptr;
    gpurec::Control m_control{};
};

} // namespace dspfx::test
