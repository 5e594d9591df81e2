// ColorEdge's Close and Unprepare, which Kaleidoscope uses as its own: both
// effects' private blocks start with the same pooled GPU filter head, and
// these release it.
#pragma once

#include "module/abi.h"

namespace dspfx::fx::colorEdge {

DspHResult Close(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);

} // namespace dspfx::fx::colorEdge
