// The processor's instruction-set level and the cap the environment puts on
// it: cumulative levels (scalar, sse2, sse41, avx2, avx512); DSPFX_CPU caps
// the level (a level above the processor's stays at the processor's) and
// DSPFX_PORTABLE set to anything but empty or 0 caps it at scalar. Inline
// and without state, so that the module's image library and a host that
// reports the forms its module runs read the same rule.
#pragma once

#include <cstdlib>
#include <cstring>

namespace platform {

enum class CpuLevel : int { Scalar = 0, Sse2 = 1, Sse41 = 2, Avx2 = 3, Avx512 = 4 };
constexpr int kCpuLevelCount = 5;

// The names DSPFX_CPU takes, in level order.
inline const char* CpuLevelName(CpuLevel level)
{
    static const char* const names[kCpuLevelCount] = {"scalar", "sse2", "sse41", "avx2", "avx512"};
    return names[static_cast<int>(level)];
}

// The forms of a level as the tool and the bench show them: "sse2 sse4.1
// avx2 avx512", "sse2", or "portable" at the scalar level.
inline const char* CpuLevelFormsName(CpuLevel level)
{
    static const char* const names[kCpuLevelCount] = {"portable", "sse2", "sse2 sse4.1", "sse2 sse4.1 avx2",
                                                      "sse2 sse4.1 avx2 avx512"};
    return names[static_cast<int>(level)];
}

// False, with level untouched, for a text that names no level.
inline bool ParseCpuLevel(const char* text, CpuLevel* level)
{
    for (int i = 0; i < kCpuLevelCount; ++i)
        if (std::strcmp(text, CpuLevelName(static_cast<CpuLevel>(i))) == 0) {
            *level = static_cast<CpuLevel>(i);
            return true;
        }
    return false;
}

// The highest level this processor runs (and this build has forms for).
inline CpuLevel ProcessorCpuLevel()
{
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse4.1"))
        return CpuLevel::Sse2;
    if (!__builtin_cpu_supports("avx2"))
        return CpuLevel::Sse41;
    // The 512-bit forms only where the processor also has VBMI2 (from Ice
    // Lake and Zen 4 on): the earlier ones slow their clock for 512-bit work.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2"))
        return CpuLevel::Avx512;
    return CpuLevel::Avx2;
#elif defined(__SSE2__)
    return CpuLevel::Sse2;
#else
    return CpuLevel::Scalar;
#endif
}

// The processor's level capped by DSPFX_PORTABLE and DSPFX_CPU. A DSPFX_CPU
// that names no level leaves the processor's level and, where unknown is
// given, sets it to the text (else to null).
inline CpuLevel CappedCpuLevel(const char** unknown)
{
    if (unknown)
        *unknown = nullptr;
    const CpuLevel processor = ProcessorCpuLevel();
    const char* portable = std::getenv("DSPFX_PORTABLE");
    if (portable && *portable && std::strcmp(portable, "0") != 0)
        return CpuLevel::Scalar;
    const char* asked = std::getenv("DSPFX_CPU");
    if (!asked || !*asked)
        return processor;
    CpuLevel cap = processor;
    if (!ParseCpuLevel(asked, &cap)) {
        if (unknown)
            *unknown = asked;
        return processor;
    }
    return static_cast<int>(cap) < static_cast<int>(processor) ? cap : processor;
}

} // namespace platform
