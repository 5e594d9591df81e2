// The one error of the media library: a message a person can act on, and
// whether the request itself was wrong (a bad name or option) rather than
// the data or the system failing.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace dspfx::media {

// Exit code of a request that cannot be met as asked (as opposed to a
// failed run, code 1).
constexpr int kUsageError = 2;

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message, int code = 1) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// The largest picture side read from a file; larger ones are refused
// before any pixel buffer is allocated.
constexpr int kMaxSide = 16384;

// The most pixels (width x height) a picture or video frame read from a
// file may have: by default every size the sides allow; the tool's
// --max-pixels lowers it. Refused before any pixel buffer is allocated.
inline std::atomic<std::uint64_t> maxPixels{static_cast<std::uint64_t>(kMaxSide) * kMaxSide};

// A Failure naming `name` unless width x height is 1 to kMaxSide a side
// and at most maxPixels.
inline void checkPictureSize(const std::string& name, long long width, long long height)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        throw Failure(name + " is " + std::to_string(width) + "x" + std::to_string(height) + "; pictures are 1 to " +
                      std::to_string(kMaxSide) + " pixels a side");
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxPixels.load())
        throw Failure(name + " is " + std::to_string(width) + "x" + std::to_string(height) + ", more than the " +
                      std::to_string(maxPixels.load()) + " pixels --max-pixels allows");
}

// What checkPictureSize would say of width x height, or nothing when it
// passes; for readers that gather a refusal before they give up.
inline std::string pictureSizeRefusal(const std::string& name, long long width, long long height)
{
    try {
        checkPictureSize(name, width, height);
    } catch (const Failure& failure) {
        return failure.what();
    }
    return std::string();
}

} // namespace dspfx::media
