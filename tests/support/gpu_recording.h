// The recording GPU stand-in, loaded for one test: its handle goes into
// hGpuModule and its context and kernel objects into the instance record;
// the log of calls is read back by object name. Declare it before the
// instances that use it, so that it is unloaded after them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/gpu_recorder/recorder.h"
#include "tests/support/support.h"

namespace dspfx::test {

class GpuRecording {
public:
    GpuRecording()
    {
        m_library = platform::loadLibrary(platform::toPath(gpuRecorderPath()));
        if (!m_library) {
            ADD_FAILURE() << gpuRecorderPath() << ": " << platform::lastLoadError();
            return;
        }
        auto control = reinterpret_cast<void (*)(gpurec::Control*)>(platform::findSymbol(m_library, "RecorderControl"));
        if (!control) {
            ADD_FAILURE() << "RecorderControl missing";
            return;
        }
        control(&m_control);
        m_control.reset();
    }
    ~GpuRecording()
    {
        if (m_library)
            platform::unloadLibrary(m_library);
    }
    GpuRecording(const GpuRecording&) = delete;
    GpuRecording& operator=(const GpuRecording&) = delete;

    bool ready() const { return m_library && m_control.calls; }
    platform::ModuleHandle handle() const { return m_library; }
    // Hands the library and the two objects to an instance (before Prepare).
    void attach(DspInstance& record) const
    {
        record.hGpuModule = m_library;
        record.pGpuContext = m_control.context();
        record.pGpuKernels = m_control.kernels();
    }
    void reset() const { m_control.reset(); }
    gpurec::Control& control() { return m_control; }
    DspGpuContext* context() const { return m_control.context(); }
    DspGpuKernels* kernels() const { return m_control.kernels(); }

    // The logged calls of one object ("cuda", "brook", "context", "kernels",
    // "GetCudartWrapper", ...).
    std::vector<gpurec::Call> calls(const std::string& object) const
    {
        std::vector<gpurec::Call> found;
        for (const gpurec::Call& call : *m_control.calls())
            if (call.object == object)
                found.push_back(call);
        return found;
    }
    // Every logged call, in order.
    std::vector<gpurec::Call> allCalls() const { return *m_control.calls(); }
    std::size_t callCount() const { return m_control.calls()->size(); }

private:
    platform::ModuleHandle m_library = nullptr;
    gpurec::Control m_control{};
};

} // namespace dspfx::test
