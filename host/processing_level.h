// The processing level a host asks for by default: the highest this
// processor runs. Level 4 selects the vector forms that use SSE4.1 where the
// processor has it, 3 the SSE2 vector forms, 1 the scalar reference forms.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cpu_level.h"

namespace dspfx::host {

inline int bestProcessingLevel()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1"))
        return 4;
    if (__builtin_cpu_supports("sse2"))
        return 3;
#endif
    return 1;
}

// The instruction sets whose forms a module on this processor runs, as the
// module chooses them (DSPFX_CPU and DSPFX_PORTABLE cap them): "sse2 sse4.1
// avx2" and the like, or "portable" at the scalar level.
inline std::string cpuFormsText() { return ::platform::CpuLevelFormsName(::platform::CappedCpuLevel(nullptr)); }

} // namespace dspfx::host
