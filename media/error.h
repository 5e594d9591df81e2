// The one error of the media library: a message a person can act on, and
// whether the request itself was wrong (a bad name or option) rather than
// the data or the system failing.
#pragma once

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

} // namespace dspfx::media
