// Which instruction-set forms of the kernels run: the one place where the
// CPU's capabilities are read. Every form gives the bytes of its scalar
// reference (the processing level alone decides the result); the CPU only
// decides how fast.
//
// The forms come in cumulative levels (scalar, sse2, sse41, avx2, avx512).
// DSPFX_CPU in the environment caps the level (a level above the
// processor's is capped at the processor's); DSPFX_PORTABLE set to anything
// but empty or 0 caps it at scalar. Each kernel family keeps one table of
// function pointers, filled once by CpuFormsTable from the forms in use.
//
// The level functions below are inline and keep no state, so that a host
// can report the forms its module runs without linking the module.
#pragma once

#include <cstdlib>
#include <cstring>

namespace OrxImageUtility {

struct CpuForms {
    bool sse2;   // the 128-bit integer and single-precision forms
    bool sse41;  // the forms using SSE4.1 packs and widenings
    bool avx2;   // the 256-bit forms
    bool avx512; // the 512-bit forms (AVX-512 F, BW, DQ and VL, on a processor with VBMI2)
};

enum class CpuLevel : int { Scalar = 0, Sse2 = 1, Sse41 = 2, Avx2 = 3, Avx512 = 4 };
constexpr int kCpuLevelCount = 5;

// The forms of a level: every level up to it.
constexpr CpuForms FormsAtLevel(CpuLevel level)
{
    const int n = static_cast<int>(level);
    return CpuForms{n >= 1, n >= 2, n >= 3, n >= 4};
}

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

// The level in use: read once, on the first call (an unknown DSPFX_CPU is
// reported on stderr then, in one line).
CpuLevel CpuLevelInUse();

// The forms of the level in use.
const CpuForms& CpuFormsInUse();

// True when vector forms may run at all (SSE2 in use).
inline bool VectorFormsEnabled() { return CpuFormsInUse().sse2; }

// The forms in use as text (CpuLevelFormsName of the level in use).
const char* CpuFormsName();

// A kernel family's table of forms, filled once from the forms in use:
// Init(table, forms) writes the scalar forms first, then overwrites entries
// with each form the given forms allow, cumulatively. The tests call Init
// with every level's forms to compare the entries.
template <class Table, void (*Init)(Table&, const CpuForms&)>
const Table& CpuFormsTable()
{
    static const Table table = [] {
        Table filled{};
        Init(filled, CpuFormsInUse());
        return filled;
    }();
    return table;
}

} // namespace OrxImageUtility
