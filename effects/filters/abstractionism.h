// Abstractionism's Close and Unprepare, which Woodcut uses as its own: both
// effects' private blocks start with the same head, and these release it.
#pragma once

#include "module/abi.h"

namespace dspfx::fx::abstractionism {

DspHResult Close(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);

} // namespace dspfx::fx::abstractionism
