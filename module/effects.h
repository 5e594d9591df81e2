// Callbacks of the 23 effects, one namespace per effect (its own slots
// only; the catalogue names the shared ones where an effect uses them).
#pragma once

#include "module/abi.h"

namespace dspfx::fx {

namespace kaleidoscope {
// Every callback in this header takes the instance and returns a DspHResult, so the callbacks of
// one slot differ between effects by namespace alone. Naming another effect's InitParams in the
// catalogue would therefore still compile.
DspHResult InitParams(DspInstance* instance);
// catalogueParams finds a parameter table by the effect's Process callback, so this address is a
// lookup key as well as a function to call. Two effects sharing one Process could not be told
// apart by it.
DspHResult Process(DspInstance* instance);
// No Close or Unprepare of its own stands beside this Prepare, so anything it acquires must be
// something the callbacks the catalogue names for those slots can release.
DspHResult Prepare(DspInstance* instance);
}
namespace brokenGlass {
DspHResult InitParams(DspInstance* instance);
// Close and Unprepare come as a pair in this header: an effect declares both or neither. This one
// declares both and so has five callbacks, while kaleidoscope has neither and stops at three.
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);
}
namespace shear {
DspHResult InitParams(DspInstance* instance);
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);
}
namespace fishEye {
DspHResult InitParams(DspInstance* instance);
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);
}
namespace windshieldLeft {
DspHResult InitParams(DspInstance* instance);
// Just two slots are the effect's own here, so per-frame code cannot rely on a
// windshieldLeft::Prepare having run.
DspHResult Process(DspInstance* instance);
}
namespace moonLight {
DspHResult InitParams(DspInstance* instance);
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);
}
namespace pencilSketch {
DspHResult InitParams(DspInstance* instance);
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);
}
namespace rotateCW {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
}
namespace spiral {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
}
namespace flocking {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
}
namespace bumpMap {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
}
namespace woodcut {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
}
namespace wind {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
}
namespace tiles {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
}
namespace wave {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
}
namespace tvSimulator {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
}
namespace glass {
DspHResult InitParams(DspInstance* instance);
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
// glass and glassTile are unrelated as far as the compiler knows: this one has its own setup and
// teardown callbacks, the other has none.
DspHResult Unprepare(DspInstance* instance);
}
namespace glassTile {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
}
namespace solarize {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
}
namespace colorEdge {
DspHResult InitParams(DspInstance* instance);
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);
}
namespace abstractionism {
DspHResult InitParams(DspInstance* instance);
DspHResult Close(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
DspHResult Unprepare(DspInstance* instance);
}
namespace halftone {
// halftone and halftoneColor declare the same three names, so a definition must sit in the
// matching namespace; placed in the other one, it does not define this function.
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
}
namespace halftoneColor {
DspHResult InitParams(DspInstance* instance);
DspHResult Process(DspInstance* instance);
DspHResult Prepare(DspInstance* instance);
}

} // namespace dspfx::fx
