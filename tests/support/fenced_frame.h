// A frame buffer fenced for robustness runs: guard bytes before and after it
// and a set of lines the effect may neither read nor write (the other field
// in field modes, or the lines past the picture for effects that treat the
// buffer as one picture). Writes show as changed bytes; under
// AddressSanitizer the fenced bytes are also poisoned while the module runs,
// so a read or write of them aborts at once. Header-only and free of the
// test framework, so the fuzz target uses it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/alpha.h"
#include "module/abi.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DSPFX_FENCE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(DSPFX_FENCE_ASAN)
#define DSPFX_FENCE_ASAN 1
#endif
#if defined(DSPFX_FENCE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace dspfx::test {

// The effects whose Process honours nFieldMode, as their definitions say;
// all others treat the buffer as one picture of nWidth x nHeight pixels.
inline bool honoursFieldMode(const DspEffectDesc& effect)
{
    const EffectFacts* facts = host::effectFacts(effect);
    return facts && facts->honoursFields;
}

// Lines of a buffer (2 x height lines in field modes 1 and 2) that the effect
// may neither read nor write.
inline std::vector<int> forbiddenLines(const DspEffectDesc& effect, int height, std::uint32_t fieldMode)
{
    std::vector<int> lines;
    if (fieldMode != 1 && fieldMode != 2)
        return lines;
    if (honoursFieldMode(effect)) {
        for (int y = fieldMode == 1 ? 1 : 0; y < 2 * height; y += 2)
            lines.push_back(y);
    } else {
        for (int y = height; y < 2 * height; ++y)
            lines.push_back(y);
    }
    return lines;
}

class FencedFrame {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0xA5;

    // width x lines pixels of the given content (as many bytes as fit); the
    // forbidden lines are filled with a byte of their own per buffer, so that
    // an input line copied into the output shows.
    FencedFrame(int width, int lines, const std::uint8_t* content, std::size_t contentBytes, std::vector<int> forbidden,
                std::uint8_t untouched)
        : m_lineBytes(static_cast<std::size_t>(width) * 4),
          m_size(m_lineBytes * static_cast<std::size_t>(lines)),
          m_storage(m_size + 2 * kGuard, kGuardByte),
          m_forbidden(std::move(forbidden)),
          m_untouched(untouched)
    {
        std::memset(data(), 0, m_size);
        if (content)
            std::memcpy(data(), content, contentBytes < m_size ? contentBytes : m_size);
        for (int y : m_forbidden)
            std::memset(line(y), m_untouched, m_lineBytes);
    }
    ~FencedFrame() { unpoison(); }
    FencedFrame(const FencedFrame&) = delete;
    FencedFrame& operator=(const FencedFrame&) = delete;

    std::uint8_t* data() { return m_storage.data() + kGuard; }
    std::size_t size() const { return m_size; }

    // Poisons the guards and the forbidden lines (AddressSanitizer only).
    void poison()
    {
#if defined(DSPFX_FENCE_ASAN)
        ASAN_POISON_MEMORY_REGION(m_storage.data(), kGuard);
        ASAN_POISON_MEMORY_REGION(data() + m_size, kGuard);
        for (int y : m_forbidden)
            ASAN_POISON_MEMORY_REGION(line(y), m_lineBytes);
#endif
    }
    void unpoison()
    {
#if defined(DSPFX_FENCE_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(m_storage.data(), m_storage.size());
#endif
    }

    // Both guards as they were (call unpoisoned).
    bool guardsIntact() const
    {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (m_storage[i] != kGuardByte || m_storage[kGuard + m_size + i] != kGuardByte)
                return false;
        return true;
    }
    // The first forbidden line that changed, or -1 (call unpoisoned).
    int firstChangedForbiddenLine()
    {
        for (int y : m_forbidden)
            for (std::size_t i = 0; i < m_lineBytes; ++i)
                if (line(y)[i] != m_untouched)
                    return y;
        return -1;
    }

private:
    std::uint8_t* line(int y) { return data() + static_cast<std::size_t>(y) * m_lineBytes; }

    std::size_t m_lineBytes;
    std::size_t m_size;
    std::vector<std::uint8_t> m_storage;
    std::vector<int> m_forbidden;
    std::uint8_t m_untouched;
};

} // namespace dspfx::test
