// The picture of the field seen as ARGB, for per-pixel rules written for
// ARGB bytes: an ARGB frame's own lines, or ARGB copies of an AYUV frame's
// lines that are converted back into the output afterwards (the copies kept
// for the instance from frame to frame, module/kept_buffers.h).
#pragma once

#include "imageutil/image.h"
#include "module/instance.h"
#include "module/kept_buffers.h"

namespace dspfx {

// Runs rule(source, destination) on the nWidth x nHeight picture of the
// field (fieldLayout). Both conversions carry the processing level and run
// in the given bands. Throws
// std::bad_alloc when the copies cannot be made; the output is then
// unchanged.
template <class Rule>
void renderInArgb(const DspInstance* instance, const void* input, void* output, const RowBands& bands, Rule&& rule)
{
    using OrxImageUtility::CImageARGB;
    using OrxImageUtility::CImageAYUV;
    const FieldLayout field = fieldLayout(instance);
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const std::int32_t level = instance->nProcessingLevel;
    const void* in = field.start(input);
    void* out = field.start(output);
    if (instance->nPixelFormat != kDspFormatAYUV) {
        const OrxImageUtility::CReadOnlyARGB source(in, width, height, field.pitchBytes);
        CImageARGB destination(out, width, height, field.pitchBytes);
        rule(source.Get(), destination);
        return;
    }
    CImageARGB source;
    CImageARGB destination;
    keptImage(instance, kKeptArgbInput, width, height, source.GetLevel(), source);
    keptImage(instance, kKeptArgbOutput, width, height, destination.GetLevel(), destination);
    {
        OrxImageUtility::CReadOnlyAYUV frame(in, width, height, field.pitchBytes);
        frame.SetLevel(level);
        frame->ConvertToARGB(source, bands);
    }
    rule(static_cast<const CImageARGB&>(source), destination);
    CImageAYUV frame(out, width, height, field.pitchBytes);
    destination.SetLevel(level);
    destination.ConvertToAYUV(frame, bands);
}

template <class Rule>
void renderInArgb(const DspInstance* instance, const void* input, void* output, Rule&& rule)
{
    renderInArgb(instance, input, output, RowBands{}, static_cast<Rule&&>(rule));
}

// Copies the picture of a layout from the input into the output unchanged
// (for parameters that leave nothing to do).
inline void copyPicture(const FieldLayout& layout, const void* input, void* output)
{
    const OrxImageUtility::CReadOnlyARGB source(layout.start(input), layout.width, layout.height, layout.pitchBytes);
    OrxImageUtility::CImageARGB target(layout.start(output), layout.width, layout.height, layout.pitchBytes);
    target.CopyFrom(source);
}

} // namespace dspfx
