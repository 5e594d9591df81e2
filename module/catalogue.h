// The static catalogue: the module descriptor and, through it, the 23
// effect descriptors and their parameter tables.
#pragma once

#include "module/abi.h"

namespace dspfx {

// The one module descriptor. hInstance and hResModule are the only fields
// written after load (by the entry-point code of the module).
extern DspModuleDesc g_moduleDescriptor;

constexpr int kEffectCount = 23;

} // namespace dspfx
