// The fuzz targets' view of one input: little-endian numbers and byte runs
// read front to back; past the end every read gives zeros, so every input,
// however short, decodes into a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Ends the run on a broken check: the target, what failed and the case, on
// standard error, then abort() so that libFuzzer keeps the input.
[[noreturn]] inline void failCase(const char* target, const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n  %s\n", target, what, detail.c_str());
    std::abort();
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

// Whether the bytes declare a picture of more than 2^22 pixels that the
// readers' side limit (16384) lets through: in a PNG header, or in any JPEG
// frame header among them. The readers allocate such a picture once its
// header is read; the targets leave those inputs out, as they only cost the
// time of that buffer.
inline bool declaresLargePicture(const std::uint8_t* data, std::size_t size)
{
    const auto bigEndian = [](const std::uint8_t* p, int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | p[i];
        return value;
    };
    const auto large = [](std::uint64_t width, std::uint64_t height) {
        return width <= 16384 && height <= 16384 && width * height > (1u << 22);
    };
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0 && large(bigEndian(data + 16, 4), bigEndian(data + 20, 4)))
        return true;
    for (std::size_t i = 0; i + 9 <= size; ++i) {
        const std::uint8_t marker = data[i + 1];
        if (data[i] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
            large(bigEndian(data + i + 7, 2), bigEndian(data + i + 5, 2)))
            return true;
    }
    return false;
}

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
