/*
 * Caches one CPU level on first use and derives both the form flags and their printed name from
 * it, so the two agree.
 */
#include "imageutil/cpu_forms.h"

#include <cstdio>

namespace OrxImageUtility {

namespace {

CpuLevel readLevel()
{
    const char* unknown = nullptr;
    const CpuLevel level = CappedCpuLevel(&unknown);
    if (unknown)
        std::fprintf(stderr, "dspfx: DSPFX_CPU=%s names no level (scalar, sse2, sse41, avx2, avx512); using %s\n",
                     unknown, CpuLevelName(level));
    return level;
}

} // namespace

CpuLevel CpuLevelInUse()
{
    // Initialisation of a local static is thread-safe, so concurrent first callers still run
    // readLevel once and print at most one warning.
    static const CpuLevel level = readLevel();
    return level;
}

const CpuForms& CpuFormsInUse()
{
    static const CpuForms forms = FormsAtLevel(CpuLevelInUse());
    return forms;
}

const char* CpuFormsName() { return CpuLevelFormsName(CpuLevelInUse()); }

} // namespace OrxImageUtility
