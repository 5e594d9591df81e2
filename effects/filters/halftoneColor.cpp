// Placeholder until the effect is built: every callback but InitParams
// answers "not implemented".
#include "module/effects.h"
#include "module/shared_callbacks.h"

namespace dspfx::fx::halftoneColor {

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }
DspHResult Process(DspInstance* instance) { return instance ? kDspNotImplemented : kDspFail; }
DspHResult Prepare(DspInstance* instance) { return instance ? kDspNotImplemented : kDspFail; }

} // namespace dspfx::fx::halftoneColor
