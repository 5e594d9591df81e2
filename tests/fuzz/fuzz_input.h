// The fuzz targets' view of one input: little-endian numbers and byte runs
// read front to back; past the end every read gives zeros, so every input,
// however short, decodes into a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dspfx::fuzz {

// A file beside the running target (the module, the plugins' folder, the GPU
// stand-in all sit in the build directory).
inline std::string besideExecutable(const std::string& name)
{
    const std::string self = platform::fromPath(platform::executablePath());
    const std::size_t slash = self.find_last_of("/\\");
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t u16()
    {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    std::uint64_t u64()
    {
        const std::uint64_t low = u32();
        return low | static_cast<std::uint64_t>(u32()) << 32;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32()
    {
        const std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    double f64()
    {
        const std::uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    void bytes(std::uint8_t* out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = u8();
    }
    // Up to `limit` bytes as they are (fewer when the input ends first).
    std::string_view run(std::size_t limit)
    {
        const std::size_t count = m_pos < m_size ? (m_size - m_pos < limit ? m_size - m_pos : limit) : 0;
        const std::string_view text(reinterpret_cast<const char*>(m_data) + m_pos, count);
        m_pos += count;
        return text;
    }
    // Text of a length byte's choosing (0 to 63 bytes).
    std::string_view text() { return run(u8() % 64); }
    std::size_t remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Hex digits of a byte run, for the printed description of a case.
inline std::string hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

} // namespace dspfx::fuzz
