// A frame buffer seen in the square working frame, for the effects that care
// about the pixel aspect: with square pixels the working image is a view of
// the buffer itself; with non-square pixels it is an image of the working
// width, into which an input buffer is resized when it is opened and which
// store() resizes back into an output buffer. The images that are not the
// buffers themselves are kept for the instance from frame to frame
// (module/kept_buffers.h), released with its Unprepare or Close.
#pragma once

#include <cstdint>

#include "imageutil/image.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/kept_buffers.h"

namespace dspfx {

// A working frame the module can render: each side 1 to kMaxFrameSide pixels
// (a wild aspect ratio can ask for more, or for nothing).
inline bool validWorkingFrame(const SquareFrame& frame)
{
    return frame.width > 0 && frame.height > 0 && frame.width <= kMaxFrameSide && frame.height <= kMaxFrameSide;
}

// The input buffer (nWidth x nHeight, pitch 4 x nWidth) as a read-only ARGB
// picture: the buffer itself, or with convertAyuv a kept image into which the
// AYUV buffer is converted at the instance's processing level, in the
// instance's row bands. The picture's own level is left to the caller.
// Throws std::bad_alloc when the image cannot be allocated.
void openArgbInput(const DspInstance* instance, const void* input, bool convertAyuv,
                   OrxImageUtility::CReadOnlyARGB& picture);

// The output buffer as the ARGB picture an effect draws into: the buffer
// itself, or with ayuv a kept image (holding whatever the last frame left)
// that storeAyuvOutput later converts into it. Throws std::bad_alloc when the
// image cannot be allocated.
void openArgbOutput(const DspInstance* instance, void* output, bool ayuv, OrxImageUtility::CImageARGB& picture);

// Converts an ARGB picture into the AYUV output buffer (nWidth x nHeight,
// pitch 4 x nWidth), at the picture's level, in the instance's row bands.
void storeAyuvOutput(const DspInstance* instance, const OrxImageUtility::CImageARGB& picture, void* output);

// The nWidth x nHeight buffers (pitch 4 x nWidth) in the working frame,
// carrying the instance's processing level. An input is resized into a kept
// working image, an output only gets one (holding whatever the last frame
// left). Both throw std::bad_alloc when the
// image or the resize's tables cannot be allocated; the buffers are never
// written here.
class WorkingInput {
public:
    WorkingInput(const DspInstance* instance, const SquareFrame& frame, const void* buffer);
    WorkingInput(const WorkingInput&) = delete;
    WorkingInput& operator=(const WorkingInput&) = delete;

    const OrxImageUtility::CImageARGB& image() const { return m_resized ? m_working : m_frame.Get(); }
    const void* pixels() const { return image().GetData(); }

private:
    OrxImageUtility::CReadOnlyARGB m_frame; // the buffer itself
    OrxImageUtility::CImageARGB m_working;  // the resized copy (non-square pixels only), kept
    bool m_resized;
};

class WorkingOutput {
public:
    WorkingOutput(const DspInstance* instance, const SquareFrame& frame, void* buffer);
    WorkingOutput(const WorkingOutput&) = delete;
    WorkingOutput& operator=(const WorkingOutput&) = delete;

    OrxImageUtility::CImageARGB& image() { return m_resized ? m_working : m_frame; }
    void* pixels() { return image().GetData(); }

    // With non-square pixels, resizes the working image into the buffer (a
    // view has nothing to do). Throws std::bad_alloc when the resize cannot
    // get its tables; the buffer is then unchanged.
    void store();

private:
    OrxImageUtility::CImageARGB m_frame;   // the buffer itself
    OrxImageUtility::CImageARGB m_working; // the resized copy (non-square pixels only), kept
    bool m_resized;
};

// A GPU call on the working frame: call(source, target) gets the pixels of
// the input and output working images, and the output is stored back after
// it. Throws std::bad_alloc as the working images do, before the call.
template <class Call>
void callOnWorkingFrame(const DspInstance* instance, const SquareFrame& frame, const void* input, void* output,
                        Call&& call)
{
    WorkingInput source(instance, frame, input);
    WorkingOutput target(instance, frame, output);
    call(source.pixels(), target.pixels());
    target.store();
}

// The same for a CUDA wrapper call run through callCuda: call(source,
// target, value, cell, flag) returns the wrapper's result, and the output is
// stored back only when the call succeeded.
template <class Call>
CudaOutcome callCudaOnWorkingFrame(DspInstance* instance, const SquareFrame& frame, const void* input, void* output,
                                   Call&& call)
{
    WorkingInput source(instance, frame, input);
    WorkingOutput target(instance, frame, output);
    const CudaOutcome outcome = callCuda(instance, [&](std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
        return call(source.pixels(), target.pixels(), value, cell, flag);
    });
    if (outcome == CudaOutcome::Succeeded)
        target.store();
    return outcome;
}

// The frame of a Process drawn in the square working frame, once its opener
// passed: kernel surfaces take the buffers as they are (onKernels()); the
// others need a working frame the module renders (0x80070057 otherwise) and
// are drawn by the renderer of their surface, given that frame (system
// memory by onCpu), an exception turned into a result code. A frame that
// runs out of memory releases the kept working images.
template <class OnKernels, class OnCuda, class OnBrook, class OnContext, class OnCpu>
DspHResult drawInWorkingFrame(DspInstance* instance, OnKernels&& onKernels, OnCuda&& onCuda, OnBrook&& onBrook,
                              OnContext&& onContext, OnCpu&& onCpu)
{
    if (isKernelSurface(instance->nSurfaceType))
        return onKernels();
    const SquareFrame frame = squareWorkingFrame(instance);
    if (!validWorkingFrame(frame))
        return kDspInvalidArg;
    const DspHResult result = guarded([&] {
        return drawOnSurface(
            instance, [&] { return onCuda(frame); }, [&] { return onBrook(frame); }, [&] { return onContext(frame); },
            onKernels, [&] { return onCpu(frame); });
    });
    // A frame that ran out of memory keeps no working image behind.
    if (result == kDspOutOfMemory) {
        releaseKeptBuffer(instance, kKeptWorkingInput);
        releaseKeptBuffer(instance, kKeptWorkingOutput);
    }
    return result;
}

} // namespace dspfx
