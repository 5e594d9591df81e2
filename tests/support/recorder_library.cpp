/*
 * Loads the recorder library and lets it fill in the control table that the class's other methods
 * go through; after a failed load or lookup the table keeps its initial state, which loaded()
 * tests.
 */
#include "tests/support/recorder_library.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dspfx::test {

RecorderLibrary::RecorderLibrary()
{
    m_library = platform::loadLibrary(platform::toPath(gpuRecorderPath()));
    if (!m_library) {
        ADD_FAILURE() << "cannot load " << gpuRecorderPath() << ": " << platform::lastLoadError();
        return;
    }
    auto control = reinterpret_cast<void (*)(gpurec::Control*)>(platform::findSymbol(m_library, "RecorderControl"));
    if (!control) {
        ADD_FAILURE() << "no RecorderControl in " << gpuRecorderPath();
        return;
    }
    control(&m_control);
    // Works only after the call above has filled in the table.
    m_control.reset();
}

RecorderLibrary::~RecorderLibrary()
{
    if (m_library)
        platform::unloadLibrary(m_library);
}

} // namespace dspfx::test
