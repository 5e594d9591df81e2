// A tiny loadable library that the resource-library lookup test copies to
// the candidate names beside a copy of the module. It reports being loaded
// and unloaded through an environment variable, so the test can tell that
// the module really loads the candidate and releases it again.
#include <cstdlib>

namespace {

struct LoadReport {
    LoadReport() { setenv("DSPFX_TINY_RESOURCE", "loaded", 1); }
    ~LoadReport() { setenv("DSPFX_TINY_RESOURCE", "unloaded", 1); }
} g_loadReport;

} // namespace
