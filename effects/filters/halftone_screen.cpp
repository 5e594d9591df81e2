/*
 * Turns the frame's size and format and the caller's settings into one screen description, then
 * draws with it; nothing is kept between calls, so changed settings show on the next frame.
 */
#include "effects/filters/halftone_screen.h"

#include "imageutil/halftone.h"
#include "imageutil/image.h"
#include "module/instance.h"

namespace dspfx::fx {

DspHResult drawHalftoneScreen(DspInstance* instance, const void* input, void* output, WorkerPool* pool, float spotSize,
                              float intensity, const ScreenColours& colours)
{
    using namespace OrxImageUtility;
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const bool ayuv = instance->nPixelFormat == kDspFormatAYUV;

    HalftoneScreen screen = MakeHalftoneScreen(width, height, spotSize, intensity / kHalftoneIntensityMaximum);
    screen.ayuv = ayuv;
    screen.averagedReduction = instance->nProcessingLevel >= kVectorLevel;
    screen.cellColours = colours.cellColours;
    screen.foreground = colours.foreground;
    screen.background = colours.background;
    // Compared only after both colours are set, in the frame's own pixel layout; the foreground
    // counts even when cells supply the dot colours, and equal lightness gives false.
    screen.swap = HalftoneLightness(screen.foreground, ayuv) < HalftoneLightness(screen.background, ayuv);

    return guarded([&] {
        // Both frames are taken as tightly packed rows: 720 pixels make a pitch of 2880 bytes.
        const CReadOnlyARGB source(input, width, height, 4 * width);
        CImageARGB destination(output, width, height, 4 * width);
        destination.SetLevel(instance->nProcessingLevel);
        DrawHalftone(source, destination, screen, frameBands(instance, pool));
        return kDspOk;
    });
}

} // namespace dspfx::fx
