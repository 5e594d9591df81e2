// The processing level a host asks for by default: the highest this
// processor runs. Level 4 selects the vector forms that use SSE4.1 where the
// processor has it, 3 the SSE2 vector forms, 1 the scalar reference forms.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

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
// module chooses them: "sse2 sse4.1 avx2" and the like, or "portable" when
// DSPFX_PORTABLE forces the portable forms.
inline std::string cpuFormsText()
{
    const char* portable = std::getenv("DSPFX_PORTABLE");
    if (portable && *portable && std::strcmp(portable, "0") != 0)
        return "portable";
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    std::string text = __builtin_cpu_supports("sse2") ? "sse2" : "";
    if (__builtin_cpu_supports("sse4.1"))
        text += " sse4.1";
    if (__builtin_cpu_supports("avx2"))
        text += " avx2";
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi2"))
        text += " avx512";
    return text.empty() ? "portable" : text;
#else
    return "portable";
#endif
}

} // namespace dspfx::host
