// The static catalogue: the module descriptor and, through it, the effect
// descriptors and their parameter tables.
#pragma once

#include "module/abi.h"

namespace dspfx {

// The one module descriptor. hInstance and hResModule are the only fields
// written after load (by the entry-point code of the module).
extern DspModuleDesc g_moduleDescriptor;

// The parameter table (and in count its length) of the module's own row of
// the effect whose Process callback is given; null and 0 for none.
const DspParamDesc* catalogueParams(DspInstanceCallback process, std::uint32_t* count);

} // namespace dspfx
