/*
 * Builds a fresh host instance for each call, copies the setup into it, renders into a guarded
 * buffer and returns the result code, the bytes and the state of the guards. A refused parameter
 * is recorded as a test failure, yet the render still runs.
 */
#include "tests/support/transition_run.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace dspfx::test {

TransitionFrame renderTransition(const TransitionSetup& setup, const std::vector<std::uint8_t>& a,
                                 std::vector<std::uint8_t>& b, std::uint8_t outputFill)
{
    host::Instance instance(module(), effect(setup.effect));
    instance.setFrame(setup.width, setup.height);
    instance.setPixelFormat(setup.format);
    instance.setFieldMode(setup.fieldMode);
    instance.setAspect(setup.aspectWidth, setup.aspectHeight);
    instance.setLevel(setup.level);
    instance.setThreads(setup.threads);
    std::string error;
    EXPECT_TRUE(instance.setParam("P1", host::ParamValue::ofFloat(setup.progress), &error)) << error;
    // Any other flag leaves P2 unset, so an effect without that parameter can be run too.
    if (setup.flag == 0 || setup.flag == 1) {
        EXPECT_TRUE(instance.setParam("P2", host::ParamValue::ofSwitch(setup.flag == 1), &error)) << error;
    }
    GuardedBuffer out(static_cast<std::size_t>(setup.width) * static_cast<std::size_t>(setup.height) * 4, outputFill);
    TransitionFrame frame;
    frame.result = instance.render(a.data(), b.data(), out.data());
    frame.output = out.bytes();
    frame.guardsIntact = out.intact();
    return frame;
}

} // namespace dspfx::test
