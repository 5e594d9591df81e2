#include "imageutil/cpu_forms.h"

#include <cstdlib>
#include <cstring>

namespace OrxImageUtility {

namespace {

bool portableForced()
{
    const char* value = std::getenv("DSPFX_PORTABLE");
    return value && *value && std::strcmp(value, "0") != 0;
}

CpuForms detect()
{
    CpuForms forms{false, false, false, false};
    if (portableForced())
        return forms;
#if defined(__SSE2__)
    forms.sse2 = true;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    forms.sse41 = __builtin_cpu_supports("sse4.1") != 0;
    forms.avx2 = __builtin_cpu_supports("avx2") != 0;
    // The 512-bit forms only where the processor also has VBMI2 (from Ice
    // Lake and Zen 4 on): the earlier ones slow their clock for 512-bit work.
    forms.avx512 = forms.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512vbmi2");
#endif
#endif
    return forms;
}

} // namespace

const CpuForms& CpuFormsInUse()
{
    static const CpuForms forms = detect();
    return forms;
}

const char* CpuFormsName()
{
    const CpuForms& forms = CpuFormsInUse();
    if (forms.avx512 && forms.sse41)
        return "sse2 sse4.1 avx2 avx512";
    if (forms.avx2 && forms.sse41)
        return "sse2 sse4.1 avx2";
    if (forms.sse41)
        return "sse2 sse4.1";
    if (forms.sse2)
        return "sse2";
    return "portable";
}

} // namespace OrxImageUtility
