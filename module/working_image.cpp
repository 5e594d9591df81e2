/*
 * Opens an instance's frame buffers as images for an effect to read or draw into, and brings the
 * results back. A buffer that already has the right format and size is attached in place, so
 * drawing into it changes the caller's memory directly. Otherwise a kept image stands in: input is
 * converted or resized into it on opening, while output goes back only when storeAyuvOutput or
 * store() is called after drawing.
 */
#include "module/working_image.h"

#include "imageutil/resize.h"
#include "module/kept_buffers.h"

namespace dspfx {

void openArgbInput(const DspInstance* instance, const void* input, bool convertAyuv,
                   OrxImageUtility::CReadOnlyARGB& picture)
{
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const std::int32_t pitch = 4 * width;
    if (!convertAyuv) {
        picture.Attach(input, width, height, pitch);
        return;
    }
    OrxImageUtility::CReadOnlyAYUV frame(input, width, height, pitch);
    frame.SetLevel(instance->nProcessingLevel);
    OrxImageUtility::CImageARGB converted;
    keptImage(instance, kKeptArgbInput, width, height, converted.GetLevel(), converted);
    frame->ConvertToARGB(converted, frameBands(instance));
    // The picture is a view of the kept image's pixels, which stay with the instance after the
    // local converted is gone. It must not be used once that slot is released.
    picture.Attach(converted.GetData(), width, height, converted.GetPitch());
}

void openArgbOutput(const DspInstance* instance, void* output, bool ayuv, OrxImageUtility::CImageARGB& picture)
{
    if (ayuv)
        keptImage(instance, kKeptArgbOutput, instance->nWidth, instance->nHeight, picture.GetLevel(), picture);
    else
        picture.Attach(output, instance->nWidth, instance->nHeight, 4 * instance->nWidth);
}

void storeAyuvOutput(const DspInstance* instance, const OrxImageUtility::CImageARGB& picture, void* output)
{
    OrxImageUtility::CImageAYUV frame(output, instance->nWidth, instance->nHeight, 4 * instance->nWidth);
    picture.ConvertToAYUV(frame, frameBands(instance));
}

namespace {

// The working image of the frame's size, carrying the instance's level,
// kept from frame to frame in the slot.
void keptWorking(const DspInstance* instance, int slot, const SquareFrame& frame, OrxImageUtility::CImageARGB& working)
{
    keptImage(instance, slot, frame.width, frame.height, instance->nProcessingLevel, working);
}

} // namespace

WorkingInput::WorkingInput(const DspInstance* instance, const SquareFrame& frame, const void* buffer)
    : m_frame(buffer, instance->nWidth, instance->nHeight, 4 * instance->nWidth),
      m_resized(frame.nonSquare)
{
    m_frame.SetLevel(instance->nProcessingLevel);
    // With square pixels m_working stays unset, and image() hands out m_frame instead.
    if (!m_resized)
        return;
    keptWorking(instance, kKeptWorkingInput, frame, m_working);
    // The resize leaves images under 2 x 2 pixels alone; they start black so
    // that nothing undefined is read from them.
    if (frame.width < 2 || frame.height < 2 || instance->nWidth < 2 || instance->nHeight < 2)
        m_working.Fill(0);
    OrxImageUtility::Resize(m_frame, m_working, 0);
}

WorkingOutput::WorkingOutput(const DspInstance* instance, const SquareFrame& frame, void* buffer)
    : m_frame(buffer, instance->nWidth, instance->nHeight, 4 * instance->nWidth),
      m_resized(frame.nonSquare)
{
    m_frame.SetLevel(instance->nProcessingLevel);
    if (m_resized)
        keptWorking(instance, kKeptWorkingOutput, frame, m_working);
}

void WorkingOutput::store()
{
    // With square pixels the effect drew straight into the buffer, so there is nothing to bring
    // back.
    if (m_resized)
        OrxImageUtility::Resize(m_working, m_frame, 0);
}

} // namespace dspfx
