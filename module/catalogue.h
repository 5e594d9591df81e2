// The catalogue: the module descriptor and, through it, the effect
// descriptors and their parameter tables, assembled from the definitions of
// the registered effects.
#pragma once

#include <cstddef>

#include "module/abi.h"

namespace dspfx {

class EffectDefinition;

// The one module descriptor. hInstance and hResModule are the only fields
// written after load (by the entry-point code of the module).
extern DspModuleDesc g_moduleDescriptor;

// The definitions of the registered effects, in catalogue order (entry k is
// the one descriptor k was made from).
struct RegisteredEffects {
    const EffectDefinition* const* definitions;
    std::size_t count;

    const EffectDefinition* const* begin() const { return definitions; }
    const EffectDefinition* const* end() const { return definitions + count; }
};
RegisteredEffects registeredEffects();

} // namespace dspfx
