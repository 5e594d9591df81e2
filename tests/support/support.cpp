/*
 * Locates the binaries next to the test executable, loads the effect module on first use and looks
 * effects up in it, and produces repeatable random input and guarded buffers. An effect lookup
 * goes through the module accessor, so it triggers the load itself and tests need no setup call.
 */
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/platform.h"

namespace dspfx::test {

namespace {
constexpr std::uint8_t kGuardByte = 0xA5;

std::string directoryOf(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    // For "/tests" this returns an empty string, and the caller's added "/" still yields a root
    // path.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
} // namespace

std::string besideExecutable(const std::string& name)
{
    return directoryOf(platform::fromPath(platform::executablePath())) + "/" + name;
}

std::string modulePath()
{
#if defined(_WIN32)
    return besideExecutable("dspfx.dll");
#else
    return besideExecutable("dspfx.so");
#endif
}

std::string gpuRecorderPath()
{
#if defined(_WIN32)
    return besideExecutable("gpu_recorder.dll");
#else
    return besideExecutable("gpu_recorder.so");
#endif
}

host::Module& module()
{
    static std::unique_ptr<host::Module> s_module;
    if (!s_module) {
        std::string error;
        s_module = host::Module::load(modulePath(), &error);
        if (!s_module) {
            ADD_FAILURE() << "cannot load " << modulePath() << ": " << error;
            // ADD_FAILURE only records the failure and returns; with no module to return a
            // reference to, the process must stop here.
            std::abort();
        }
    }
    return *s_module;
}

const DspEffectDesc& effect(const std::string& name)
{
    const DspEffectDesc* found = module().findEffect(name);
    if (!found) {
        ADD_FAILURE() << "no effect " << name;
        std::abort();
    }
    return *found;
}

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    // The + 1 gives seed 0 the state 1, since xorshift never leaves state 0; its first output byte
    // is then 0x40.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::vector<std::uint8_t> randomFrame(int width, int height, std::uint32_t seed)
{
    return randomBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, seed);
}

GuardedBuffer::GuardedBuffer(std::size_t bytes, std::uint8_t fill, std::size_t guard)
    : m_storage(bytes + 2 * guard, kGuardByte),
      m_size(bytes),
      m_guard(guard)
{
    // With 100 bytes and a guard of 64, storage is 228 bytes and only indices 64 to 163 get the
    // fill.
    std::fill(m_storage.begin() + static_cast<std::ptrdiff_t>(guard),
              m_storage.begin() + static_cast<std::ptrdiff_t>(guard + bytes), fill);
}

bool GuardedBuffer::intact() const
{
    for (std::size_t i = 0; i < m_guard; ++i)
        if (m_storage[i] != kGuardByte || m_storage[m_guard + m_size + i] != kGuardByte)
            return false;
    return true;
}

} // namespace dspfx::test
