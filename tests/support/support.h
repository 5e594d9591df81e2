// Shared test helpers: where the built module and GPU stand-in are, the
// loaded module, random frames, and buffers with guard bytes around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace dspfx::test {

// The module file beside the test executable (dspfx.so / dspfx.dll).
std::string modulePath();
// The recording GPU stand-in beside the test executable.
std::string gpuRecorderPath();
// A file beside the test executable.
std::string besideExecutable(const std::string& name);

// The module, loaded once per test process (fails the test when missing).
host::Module& module();
// The effect with that identifier, display name or key.
const DspEffectDesc& effect(const std::string& name);

// Deterministic random bytes.
std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed);
// A random 32-bit frame of width x height pixels, tightly packed.
std::vector<std::uint8_t> randomFrame(int width, int height, std::uint32_t seed);

// A buffer with guard bytes before and after it: catches writes outside a
// frame. data() is the frame; intact() checks both guards.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t bytes, std::uint8_t fill = 0, std::size_t guard = 64);
    std::uint8_t* data() { return m_storage.data() + m_guard; }
    const std::uint8_t* data() const { return m_storage.data() + m_guard; }
    std::size_t size() const { return m_size; }
    bool intact() const;
    std::vector<std::uint8_t> bytes() const { return std::vector<std::uint8_t>(data(), data() + m_size); }

private:
    std::vector<std::uint8_t> m_storage;
    std::size_t m_size;
    std::size_t m_guard;
};

} // namespace dspfx::test
