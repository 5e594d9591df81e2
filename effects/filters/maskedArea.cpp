/*
 * Sets up the pictures for a masked effect and later composites them: the constructor picks the
 * drawing target and a crop of the mask rectangle, the caller draws into the target, and finish,
 * called last, lays the crop over the output.
 */
#include "effects/filters/maskedArea.h"

#include "module/working_image.h"

namespace dspfx::fx {

MaskedArea::MaskedArea(DspInstance* instance, const void* input, void* output, std::uint8_t* work,
                       const RectParam& mask, bool inverse, const RowBands& bands)
    : m_instance(instance), m_output(output), m_argb(instance->nPixelFormat == kDspFormatARGB), m_bands(bands),
      m_rect(OrxImageUtility::FractionRect(mask.left, mask.top, mask.right, mask.bottom, instance->nWidth,
                                           instance->nHeight)),
      m_work(work, instance->nWidth, instance->nHeight, instance->nWidth * 4), m_target(nullptr), m_area(mask)
{
    const std::int32_t level = instance->nProcessingLevel;
    openArgbInput(instance, input, !m_argb, m_source);
    openArgbOutput(instance, output, !m_argb, m_destination);
    m_source.SetLevel(level);
    m_destination.SetLevel(level);
    m_work.SetLevel(level);
    if (!inverse) {
        m_destination.CopyFrom(m_source, m_bands);
        m_target = &m_work;
        // The crop is taken before the effect draws, so it has to share the work image's pixels
        // for finish to see the drawing.
        m_work.GetSubImage(m_crop, m_rect.x0, m_rect.y0, m_rect.width(), m_rect.height());
    } else {
        m_target = &m_destination;
        // Only the drawn area widens to the full frame; m_rect keeps the mask's rectangle for the
        // crop and the composite.
        m_area = RectParam{0.0f, 0.0f, 1.0f, 1.0f};
        m_source->GetSubImage(m_crop, m_rect.x0, m_rect.y0, m_rect.width(), m_rect.height());
    }
}

void MaskedArea::finish(std::int32_t shape, float depth)
{
    // With any other shape the output stays the plain input, or when inverse the effect over the
    // whole frame.
    if (shape == OrxImageUtility::kMaskBox || shape == OrxImageUtility::kMaskEllipse)
        OrxImageUtility::CompositeMasked(m_destination, m_crop, m_rect.x0, m_rect.y0, m_rect.width(),
                                         m_rect.height(), shape, depth, m_bands);
    if (!m_argb)
        storeAyuvOutput(m_instance, m_destination, m_output);
}

} // namespace dspfx::fx
