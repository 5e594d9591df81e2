#include "module/working_image.h"

#include "imageutil/resize.h"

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
    frame->ConvertToARGB(picture.Own(width, height));
}

void openArgbOutput(const DspInstance* instance, void* output, bool ayuv, OrxImageUtility::CImageARGB& picture)
{
    if (ayuv)
        picture.Create(instance->nWidth, instance->nHeight);
    else
        picture.Attach(output, instance->nWidth, instance->nHeight, 4 * instance->nWidth);
}

void storeAyuvOutput(const DspInstance* instance, const OrxImageUtility::CImageARGB& picture, void* output)
{
    OrxImageUtility::CImageAYUV frame(output, instance->nWidth, instance->nHeight, 4 * instance->nWidth);
    picture.ConvertToAYUV(frame);
}

namespace {

// The working image of the frame's size, carrying the instance's level.
void createWorking(const DspInstance* instance, const SquareFrame& frame, OrxImageUtility::CImageARGB& working)
{
    working.Create(frame.width, frame.height);
    working.SetLevel(instance->nProcessingLevel);
}

} // namespace

WorkingInput::WorkingInput(const DspInstance* instance, const SquareFrame& frame, const void* buffer)
    : m_frame(buffer, instance->nWidth, instance->nHeight, 4 * instance->nWidth), m_resized(frame.nonSquare)
{
    m_frame.SetLevel(instance->nProcessingLevel);
    if (!m_resized)
        return;
    createWorking(instance, frame, m_working);
    // The resize leaves images under 2 x 2 pixels alone; they start black so
    // that nothing undefined is read from them.
    if (frame.width < 2 || frame.height < 2 || instance->nWidth < 2 || instance->nHeight < 2)
        m_working.Fill(0);
    OrxImageUtility::Resize(m_frame, m_working, 0);
}

WorkingOutput::WorkingOutput(const DspInstance* instance, const SquareFrame& frame, void* buffer)
    : m_frame(buffer, instance->nWidth, instance->nHeight, 4 * instance->nWidth), m_resized(frame.nonSquare)
{
    m_frame.SetLevel(instance->nProcessingLevel);
    if (m_resized)
        createWorking(instance, frame, m_working);
}

void WorkingOutput::store()
{
    if (m_resized)
        OrxImageUtility::Resize(m_working, m_frame, 0);
}

} // namespace dspfx
