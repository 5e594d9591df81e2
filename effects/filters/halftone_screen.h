// The frame path Halftone and HalftoneColor share: the screen of the
// instance's frame, drawn from its input into its output over the
// instance's bands. Each effect gives only its parameters and its colours.
#pragma once

#include <cstdint>

#include "module/abi.h"
#include "pool/worker_pool.h"

namespace dspfx::fx {

struct ScreenColours {
    // Each cell's own average colour as its dot (on `background`), or the
    // fixed `foreground` dot.
    bool cellColours;
    std::uint32_t foreground;
    std::uint32_t background;
};

// Derives the screen from SpotSize and Intensity, wraps the frames, gives
// the output the instance's processing level and draws; exceptions become
// result codes.
DspHResult drawHalftoneScreen(DspInstance* instance, const void* input, void* output, WorkerPool* pool, float spotSize,
                              float intensity, const ScreenColours& colours);

} // namespace dspfx::fx
