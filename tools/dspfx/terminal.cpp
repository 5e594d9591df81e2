// The one question the standard library cannot answer: is standard error
// a terminal (so that a progress bar can be drawn on it)?
#include "tools/dspfx/common.h"

#include <cstdio>

#include <unistd.h>

namespace dspfx::cli {

bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

} // namespace dspfx::cli
