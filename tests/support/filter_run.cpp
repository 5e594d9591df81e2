/*
 * Turns a setup into a configured module instance and renders frames through it into guarded
 * buffers. Settings are applied once, at construction, and later renders reuse that instance,
 * while renderFilter builds a new one per call.
 */
#include "tests/support/filter_run.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/support.h"

namespace dspfx::test {

std::size_t filterBufferBytes(const FilterSetup& setup)
{
    // Any non-zero mode doubles the lines: 16 x 8 in mode 1 gives 16 lines and 16 * 16 * 4 = 1024
    // bytes.
    const std::size_t lines = static_cast<std::size_t>(setup.height) * (setup.fieldMode == 0 ? 1 : 2);
    return lines * static_cast<std::size_t>(setup.width) * 4;
}

FilterRun::FilterRun(const FilterSetup& setup) : m_setup(setup), m_instance(module(), effect(setup.effect))
{
    m_instance.setFrame(setup.width, setup.height);
    m_instance.setPixelFormat(setup.format);
    m_instance.setFieldMode(setup.fieldMode);
    m_instance.setThreads(setup.threads);
    m_instance.setSeed(setup.seed);
    m_instance.setLevel(setup.level);
    if (setup.bound != 0) {
        std::string error;
        EXPECT_TRUE(m_instance.setParamsToBound(setup.bound < 0, &error)) << error;
    }
    // Applied after the bound, so a named value replaces the extreme set above.
    for (const auto& [key, value] : setup.params) {
        std::string error;
        EXPECT_TRUE(m_instance.setParam(key, value, &error)) << key << ": " << error;
    }
}

FilterFrame FilterRun::render(const std::vector<std::uint8_t>& input, std::uint8_t outputFill)
{
    FilterFrame frame;
    const std::size_t bytes = filterBufferBytes(m_setup);
    // ASSERT macros need a void function, so a mismatch is recorded and the render still runs.
    EXPECT_EQ(input.size(), bytes) << "input size";
    GuardedBuffer output(bytes, outputFill);
    frame.result = m_instance.render(input.data(), output.data());
    frame.output = output.bytes();
    frame.guardsIntact = output.intact();
    return frame;
}

FilterFrame renderFilter(const FilterSetup& setup, const std::vector<std::uint8_t>& input, std::uint8_t outputFill)
{
    FilterRun run(setup);
    return run.render(input, outputFill);
}

std::vector<std::uint8_t> positionFrame(int width, int lines)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * lines * 4);
    std::uint8_t* p = frame.data();
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < width; ++x, p += 4) {
            // Low byte first: x = 300 is stored as 44, 1, and positionAt restores 44 | 1 << 8.
            // Coordinates above 65535 would wrap.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(x >> 8);
            p[2] = static_cast<std::uint8_t>(y);
            p[3] = static_cast<std::uint8_t>(y >> 8);
        }
    return frame;
}

void onFreshThread(const std::function<void()>& body)
{
    std::thread thread(body);
    // Joining before returning keeps locals that the body captured by reference alive while it
    // runs.
    thread.join();
}

} // namespace dspfx::test
