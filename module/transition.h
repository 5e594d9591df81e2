// What the four transitions share: their private block (the two inputs and
// the output) and the opening of their Process.
#pragma once

#include "module/abi.h"
#include "module/instance.h"

namespace dspfx {

// The private block of a transition: input A (SetInput index 0), input B
// (any other index) and the output, stored by Process from pBuffer.
struct TransitionBlock {
    void* inputA;
    void* inputB;
    void* output;
};
static_assert(sizeof(TransitionBlock) == 24, "a transition's private block is 24 bytes");

// Stores the output pointer and checks the call: 0x80004005 for a missing
// instance, private block or buffer, 0x80070057 for a frame size the module
// does not render; 0 when the frame can be drawn. Buffers are not touched.
inline DspHResult beginTransition(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    TransitionBlock& block = privateBlock<TransitionBlock>(instance);
    block.output = instance->pBuffer;
    if (!block.inputA || !block.inputB || !block.output)
        return kDspFail;
    if (!validGeometry(instance))
        return kDspInvalidArg;
    return kDspOk;
}

} // namespace dspfx
