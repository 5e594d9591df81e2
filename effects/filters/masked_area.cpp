/*
 * The constructor opens both pictures and picks one of three routes: draw straight into the
 * output, into the work image, or over the whole output. The caller then draws area() from
 * source() into target(), and finish() must come last, since it composites and stores what was
 * drawn.
 */
#include "effects/filters/masked_area.h"

#include <algorithm>

#include "module/working_image.h"

namespace dspfx::fx {

// m_target points at a member of this same object, so a copied MaskedArea would still draw into
// the original.
MaskedArea::MaskedArea(DspInstance* instance, const void* input, void* output, std::uint8_t* work,
                       const RectParam& mask, bool inverse, std::int32_t shape, float depth, const RowBands& bands)
    : m_instance(instance),
      m_output(output),
      m_argb(instance->nPixelFormat == kDspFormatARGB),
      m_bands(bands),
      m_rect(OrxImageUtility::FractionRect(mask.left, mask.top, mask.right, mask.bottom, instance->nWidth,
                                           instance->nHeight)),
      m_work(work, instance->nWidth, instance->nHeight, instance->nWidth * 4),
      m_target(nullptr),
      m_area(mask),
      m_shape(shape),
      m_depth(depth)
{
    const std::int32_t level = instance->nProcessingLevel;
    openArgbInput(instance, input, !m_argb, m_source);
    openArgbOutput(instance, output, !m_argb, m_destination);
    m_source.SetLevel(level);
    m_destination.SetLevel(level);
    m_work.SetLevel(level);
    if (!inverse) {
        const std::int32_t width = instance->nWidth, height = instance->nHeight;
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        const bool wholeFrame = m_rect.x0 == 0 && m_rect.y0 == 0 && m_rect.x1 == width && m_rect.y1 == height;
        // The box's soft band, as the composite measures it: none copies every pixel.
        const float band = static_cast<float>(static_cast<std::int32_t>(std::min(width, height) * 0.5)) * depth;
        // Overlapping buffers rule out direct drawing because an effect such as MoonLight reads
        // neighbouring source pixels after earlier rows are written. For 1920 x 1080, depth 0.4
        // gives a band of 540 x 0.4 = 216 and takes the work image; depth 0 gives no band.
        m_direct = shape == OrxImageUtility::kMaskBox && !(band > 0.0f) && wholeFrame &&
                   !buffersOverlap(m_source->GetData(), bytes, m_destination.GetData(), bytes);
        if (m_direct) {
            m_target = &m_destination;
            return;
        }
        // The composite covers only the mask rectangle, so pixels outside it must already hold the
        // input.
        m_destination.CopyFrom(m_source, m_bands);
        m_target = &m_work;
        m_work.GetSubImage(m_crop, m_rect.x0, m_rect.y0, m_rect.width(), m_rect.height());
    } else {
        m_target = &m_destination;
        // The mask now only says where the input returns, so the effect draws the full frame.
        m_area = RectParam{0.0f, 0.0f, 1.0f, 1.0f};
        m_source->GetSubImage(m_crop, m_rect.x0, m_rect.y0, m_rect.width(), m_rect.height());
    }
}

void MaskedArea::finish()
{
    // After direct drawing m_crop was never set, and the output is already complete.
    if (!m_direct && (m_shape == OrxImageUtility::kMaskBox || m_shape == OrxImageUtility::kMaskEllipse))
        OrxImageUtility::CompositeMasked(m_destination, m_crop, m_rect.x0, m_rect.y0, m_rect.width(), m_rect.height(),
                                         m_shape, m_depth, m_bands);
    // The conversion comes after the composite so that the stored frame includes it.
    if (!m_argb)
        storeAyuvOutput(m_instance, m_destination, m_output);
}

} // namespace dspfx::fx
