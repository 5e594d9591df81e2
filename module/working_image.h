// A frame buffer seen in the square working frame, for the effects that care
// about the pixel aspect: with square pixels the working image is a view of
// the buffer itself; with non-square pixels it is a new image of the working
// width, into which an input buffer is resized when it is opened and which
// store() resizes back into an output buffer.
#pragma once

#include "imageutil/image.h"
#include "module/instance.h"

namespace dspfx {

// A working frame the module can render: each side 1 to kMaxFrameSide pixels
// (a wild aspect ratio can ask for more, or for nothing).
inline bool validWorkingFrame(const SquareFrame& frame)
{
    return frame.width > 0 && frame.height > 0 && frame.width <= kMaxFrameSide && frame.height <= kMaxFrameSide;
}

class WorkingImage {
public:
    enum class Role { Input, Output };

    // The nWidth x nHeight buffer (pitch 4 x nWidth) in the working frame,
    // carrying the instance's processing level. An input is resized into a
    // new working image, an output only gets one. Throws std::bad_alloc when
    // the image or the resize's tables cannot be allocated; the buffer is
    // never written here.
    WorkingImage(const DspInstance* instance, const SquareFrame& frame, const void* buffer, Role role);
    WorkingImage(const WorkingImage&) = delete;
    WorkingImage& operator=(const WorkingImage&) = delete;

    OrxImageUtility::CImageARGB& image() { return m_resized ? m_working : m_frame; }
    const OrxImageUtility::CImageARGB& image() const { return m_resized ? m_working : m_frame; }
    void* pixels() const { return image().GetData(); }

    // With non-square pixels, resizes the working image into the buffer (a
    // view has nothing to do). Throws std::bad_alloc when the resize cannot
    // get its tables; the buffer is then unchanged.
    void store();

private:
    OrxImageUtility::CImageARGB m_frame;   // the buffer itself
    OrxImageUtility::CImageARGB m_working; // the resized copy (non-square pixels only)
    bool m_resized;
};

} // namespace dspfx
