// Renders one frame of a transition through the host library: the frame
// setup, the progress and the optional switch, both inputs and a guarded
// output buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.h"

namespace dspfx::test {

struct TransitionSetup {
    const char* effect;
    int width;
    int height;
    float progress;
    int flag = -1; // P2 (PopOut, Rotate) when 0 or 1; the default otherwise
    std::uint32_t format = kDspFormatARGB;
    std::uint32_t fieldMode = 0;
    int aspectWidth = 0;
    int aspectHeight = 0;
    int level = 1;
    int threads = 1;
};

struct TransitionFrame {
    DspHResult result = 0;
    std::vector<std::uint8_t> output; // the frame as rendered
    bool guardsIntact = false;        // nothing written outside the frame
};

// Renders a over b; b is passed as the host's own buffer, so an effect that
// writes its second input in place changes it. The output starts filled with
// outputFill.
TransitionFrame renderTransition(const TransitionSetup& setup, const std::vector<std::uint8_t>& a,
                                 std::vector<std::uint8_t>& b, std::uint8_t outputFill = 0x40);

} // namespace dspfx::test
