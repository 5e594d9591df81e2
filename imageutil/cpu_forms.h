// Which instruction-set forms of the kernels run: the one place where the
// CPU's capabilities are read. Every form gives the bytes of its scalar
// reference (the processing level alone decides the result); the CPU only
// decides how fast. Setting DSPFX_PORTABLE to anything but empty or 0 in the
// environment forces the portable forms, for checking.
#pragma once

namespace OrxImageUtility {

struct CpuForms {
    bool sse2;   // the 128-bit integer and single-precision forms
    bool sse41;  // the forms using SSE4.1 packs and widenings
    bool avx2;   // the 256-bit forms
    bool avx512; // the 512-bit forms (AVX-512 F, BW, DQ and VL, on a processor with VBMI2)
};

// Read once, on the first call; all false when the portable forms are forced.
const CpuForms& CpuFormsInUse();

// True when vector forms may run at all (SSE2 present and not forced off).
inline bool VectorFormsEnabled() { return CpuFormsInUse().sse2; }

// The forms in use as text: "sse2 sse4.1 avx2 avx512", "sse2", or "portable".
const char* CpuFormsName();

} // namespace OrxImageUtility
