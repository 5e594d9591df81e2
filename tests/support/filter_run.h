// Renders frames of a single-input effect through the host library: the frame
// setup, parameters by key, the input and a guarded output buffer. In field
// modes 1 and 2 the buffers hold both fields (2 x height lines).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace dspfx::test {

struct FilterSetup {
    FilterSetup(const char* effectName, int frameWidth, int frameHeight)
        : effect(effectName),
          width(frameWidth),
          height(frameHeight)
    {
    }
    const char* effect;
    int width;
    int height; // lines processed (of one field in field modes 1 and 2)
    std::uint32_t format = kDspFormatARGB;
    std::uint32_t fieldMode = 0;
    int threads = 1;
    std::uint32_t seed = 0;
    int level = 1;
    int bound = 0; // -1 / 1: every parameter at its lowest / highest value (setParamsToBound) before `params`
    std::vector<std::pair<std::string, host::ParamValue>> params; // by key, e.g. {"P1", ofByte(5)}
};

// Bytes of the buffers the setup needs.
std::size_t filterBufferBytes(const FilterSetup& setup);

struct FilterFrame {
    DspHResult result = 0;
    std::vector<std::uint8_t> output; // the whole buffer as rendered
    bool guardsIntact = false;        // nothing written outside the buffer
};

// One instance, prepared for the setup, rendering each input in turn into
// an output buffer that starts filled with outputFill.
class FilterRun {
public:
    explicit FilterRun(const FilterSetup& setup);
    host::Instance& instance() { return m_instance; }
    FilterFrame render(const std::vector<std::uint8_t>& input, std::uint8_t outputFill = 0x40);

private:
    FilterSetup m_setup;
    host::Instance m_instance;
};

// A fresh instance, one frame.
FilterFrame renderFilter(const FilterSetup& setup, const std::vector<std::uint8_t>& input,
                         std::uint8_t outputFill = 0x40);

// A frame whose pixel (x, y) names its own position: bytes x & 255, x >> 8,
// y & 255, y >> 8 (so a moved pixel tells where it came from).
std::vector<std::uint8_t> positionFrame(int width, int lines);
struct Position {
    int x, y;
    bool operator==(const Position& other) const { return x == other.x && y == other.y; }
};
inline Position positionAt(const std::uint8_t* pixel)
{
    return Position{pixel[0] | pixel[1] << 8, pixel[2] | pixel[3] << 8};
}

// The module's random generator as the callers see it: state x 214013 +
// 2531011, draws (state >> 16) & 0x7FFF; a thread that never seeded starts
// from state 1.
struct Lcg {
    std::uint32_t state = 1;
    int next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

// Runs the body on a new thread and waits for it: the module's generator of
// that thread starts from state 1, so unseeded draws are known.
void onFreshThread(const std::function<void()>& body);

} // namespace dspfx::test
