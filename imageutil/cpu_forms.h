// Which instruction-set forms of the kernels run (the processor's level as
// platform/cpu_level.h reads and caps it). Every form gives the bytes of its scalar
// reference (the processing level alone decides the result); the CPU only
// decides how fast.
//
// The forms come in cumulative levels (scalar, sse2, sse41, avx2, avx512),
// capped by DSPFX_CPU and DSPFX_PORTABLE. Each kernel family keeps one
// table of function pointers, filled once by CpuFormsTable from the forms
// in use.
#pragma once

#include "platform/cpu_level.h"

namespace OrxImageUtility {

struct CpuForms {
    bool sse2;   // the 128-bit integer and single-precision forms
    bool sse41;  // the forms using SSE4.1 packs and widenings
    bool avx2;   // the 256-bit forms
    bool avx512; // the 512-bit forms (AVX-512 F, BW, DQ and VL, on a processor with VBMI2)
};

using ::platform::CappedCpuLevel;
using ::platform::CpuLevel;
using ::platform::CpuLevelFormsName;
using ::platform::CpuLevelName;
using ::platform::kCpuLevelCount;
using ::platform::ParseCpuLevel;
using ::platform::ProcessorCpuLevel;

// The forms of a level: every level up to it.
constexpr CpuForms FormsAtLevel(CpuLevel level)
{
    const int n = static_cast<int>(level);
    return CpuForms{n >= 1, n >= 2, n >= 3, n >= 4};
}

// The level in use: read once, on the first call (an unknown DSPFX_CPU is
// reported on stderr then, in one line).
CpuLevel CpuLevelInUse();

// The forms of the level in use.
const CpuForms& CpuFormsInUse();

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
