// What the filters share at the start of their Process: the private block
// begins with the input (stored by SetInput) and the output (pBuffer).
#pragma once

#include "module/abi.h"
#include "module/instance.h"

namespace dspfx {

// Stores pBuffer as the block's output and checks the call: 0x80004005 for
// a missing instance or private block, 0x80070057 for a frame size the
// module does not render, 0x80004005 for a missing input or output; 0 when
// the frame can be drawn. Buffers are not touched.
template <class Block>
DspHResult beginFilter(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    Block& block = privateBlock<Block>(instance);
    block.output = instance->pBuffer;
    if (!validGeometry(instance))
        return kDspInvalidArg;
    if (!block.input || !block.output)
        return kDspFail;
    return kDspOk;
}

// beginFilter for the effects that declare system memory only: any other
// surface type answers 0x80070057, since its pointers are not pixels the
// module may read or write.
template <class Block>
DspHResult beginSystemMemoryFilter(DspInstance* instance)
{
    const DspHResult check = beginFilter<Block>(instance);
    if (check != kDspOk)
        return check;
    return isSystemSurface(instance->nSurfaceType) ? kDspOk : kDspInvalidArg;
}

// The Process of the filters whose frame routine stores the output itself:
// 0x80004005 for a missing instance, 0x80070057 for a frame size the module
// does not render, 0x80004005 for a missing private block, input or pBuffer;
// otherwise draw()'s result, an exception turned into a result code. Unlike
// beginFilter, the frame size is checked before the private block, and the
// block is not written.
template <class Block, class Draw>
DspHResult drawFilterFrame(DspInstance* instance, Draw&& draw)
{
    if (!instance)
        return kDspFail;
    if (!validGeometry(instance))
        return kDspInvalidArg;
    if (!instance->pPrivate)
        return kDspFail;
    const Block& block = privateBlock<Block>(instance);
    if (!block.input || !instance->pBuffer)
        return kDspFail;
    return guarded(draw);
}

} // namespace dspfx
