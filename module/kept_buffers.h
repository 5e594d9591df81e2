// Frame-sized temporaries kept from one frame to the next, for effects whose
// private block has no field for them: a buffer is obtained on the first
// frame, grown when a larger frame comes, and released with the instance's
// Unprepare or Close, so steady-state rendering allocates nothing and never
// faults fresh pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/image.h"
#include "module/abi.h"

namespace dspfx {

// The slots of the module's shared frame copies (the ARGB pictures of AYUV
// frames, the square working frame); an effect's own slots lie below them.
enum KeptSlot : int {
    kKeptArgbInput = 1 << 16,
    kKeptArgbOutput,
    kKeptWorkingInput,
    kKeptWorkingOutput,
};

// At least bytes bytes kept for (instance, slot); the contents are whatever
// the previous frame left. Throws std::bad_alloc when it cannot grow (what
// was kept stays kept).
std::uint8_t* keptBuffer(const DspInstance* instance, int slot, std::size_t bytes);
// Releases the buffer kept for (instance, slot), if any.
void releaseKeptBuffer(const DspInstance* instance, int slot);
// Releases every buffer kept for the instance.
void releaseKeptBuffers(const DspInstance* instance);
// Releases every kept buffer of every instance (module release).
void releaseAllKeptBuffers();

// Kept images: a width x height picture (pitch width x bytes per pixel) in
// the instance's slot, carrying the level.
void keptImage(const DspInstance* instance, int slot, std::int32_t width, std::int32_t height, std::int32_t level,
               OrxImageUtility::CImage32& image);
void keptImage(const DspInstance* instance, int slot, std::int32_t width, std::int32_t height, std::int32_t level,
               OrxImageUtility::CImageByte& image);

} // namespace dspfx
