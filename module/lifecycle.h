// The Prepare of an effect that holds what it obtains (tables, buffers, the
// worker pool, GPU wrappers), written once: what an earlier Prepare obtained
// is released first, a frame the module does not render is refused, and
// when obtaining fails part-way, what was obtained is released again, so an
// instance is never left half-prepared. Its Unprepare releases the same.
#pragma once

#include "module/abi.h"
#include "module/instance.h"
#include "module/kept_buffers.h"

namespace dspfx {

// release() frees everything the effect holds and clears its fields (safe to
// call when nothing is held); obtain() returns a result code and may throw
// (std::bad_alloc answers 0x8007000E).
template <class Release, class Obtain>
DspHResult prepareHolding(DspInstance* instance, Release&& release, Obtain&& obtain)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    release();
    if (!validGeometry(instance))
        return kDspInvalidArg;
    const DspHResult result = guarded(obtain);
    if (result != kDspOk)
        release();
    return result;
}

// The Unprepare (and Close) of such an effect: 0x80004005 without an
// instance; otherwise what it holds is released (when it has a private
// block), and the buffers kept for it (module/kept_buffers.h), and 0
// returned.
template <class Release>
DspHResult unprepareHolding(DspInstance* instance, Release&& release)
{
    if (!instance)
        return kDspFail;
    if (instance->pPrivate)
        release();
    releaseKeptBuffers(instance);
    return kDspOk;
}

} // namespace dspfx
