// Placeholder until the effect is built: every callback but InitParams
// answers "not implemented".
#include "module/effects.h"
#include "module/shared_callbacks.h"

namespace dspfx::fx::abstractionism {

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }
DspHResult Close(DspInstance* instance) { return instance ? kDspNotImplemented : kDspFail; }
DspHResult Process(DspInstance* instance) { return instance ? kDspNotImplemented : kDspFail; }
DspHResult Prepare(DspInstance* instance) { return instance ? kDspNotImplemented : kDspFail; }
DspHResult Unprepare(DspInstance* instance) { return instance ? kDspNotImplemented : kDspFail; }

} // namespace dspfx::fx::abstractionism
