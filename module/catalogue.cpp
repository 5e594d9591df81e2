// The static catalogue: the module descriptor and the effect descriptors in
// the order the host lists them, made from the definitions of the effects
// registered in effects/CMakeLists.txt. Each definition, its parameter tables
// and their value cells are constant-initialised in the effect's own file;
// the descriptor array is copied from the definitions once, when the module
// is loaded (before any entry point can be called), and never changes
// afterwards. Only hInstance and hResModule change after load.
#include "module/catalogue.h"

#include <iterator>

#include "effects/registered_effects.h"
#include "module/effect_definition.h"

namespace dspfx {

namespace fx {
#define DSPFX_DECLARE_EFFECT(name)                                                                                     \
    namespace name {                                                                                                   \
    extern const EffectDefinition kDefinition;                                                                         \
    }
DSPFX_REGISTERED_EFFECTS(DSPFX_DECLARE_EFFECT)
#undef DSPFX_DECLARE_EFFECT
} // namespace fx

namespace {

#define DSPFX_EFFECT_DEFINITION(name) &fx::name::kDefinition,
constexpr const EffectDefinition* kDefinitions[] = {DSPFX_REGISTERED_EFFECTS(DSPFX_EFFECT_DEFINITION)};
#undef DSPFX_EFFECT_DEFINITION

#define DSPFX_EFFECT_DESC(name) fx::name::kDefinition.desc(&g_moduleDescriptor),
const DspEffectDesc kEffects[] = {DSPFX_REGISTERED_EFFECTS(DSPFX_EFFECT_DESC)};
#undef DSPFX_EFFECT_DESC

static_assert(std::size(kDefinitions) == std::size(kEffects), "one descriptor per definition");

} // namespace

// The count is taken from the array, 23 at present, so a new effect needs no change here. The
// object stands after kEffects because it needs the array's size, and it closes the circle of
// pointers: each effect leads back to this record. It is not const because the two null handles
// are written later. kEffects has internal linkage, so other source files reach the effects
// through pEffects or catalogueParams.
DspModuleDesc g_moduleDescriptor = {
    11,      0,       "IDS_Module_Name",   "IDS_Module_Desc", "Module Author", "Module Vendor",
    nullptr, nullptr, std::size(kEffects), kEffects};

RegisteredEffects registeredEffects() { return RegisteredEffects{kDefinitions, std::size(kDefinitions)}; }

} // namespace dspfx
