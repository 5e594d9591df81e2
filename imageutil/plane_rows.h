// The row kernels behind SplitHls, MergeHls and the plane box blur, one per
// form, so that the forms can be run side by side and compared byte for
// byte. SplitHls, MergeHls and BoxBlurPlane choose among them in planes.cpp.
#pragma once

#include <cstdint>

#include "imageutil/cpu_forms.h"

namespace OrxImageUtility::plane_rows {

// The HLS merge of count pixels, each taking the alpha byte of the same
// pixel of alpha (which may be dst itself): the scalar reference, four lanes
// (SSE2; the scalar form in builds without it) and eight lanes (AVX2: call
// only where the CPU has it; false, with nothing written, in builds without
// it).
void MergeHlsRowScalar(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h, const std::uint8_t* s,
                       const std::uint8_t* l, std::int32_t count);
void MergeHlsRowFourLanes(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h, const std::uint8_t* s,
                          const std::uint8_t* l, std::int32_t count);
bool MergeHlsRowEightLanes(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h, const std::uint8_t* s,
                           const std::uint8_t* l, std::int32_t count);

// The group form of the HLS split for the first count & ~3 pixels of a row
// (the caller finishes the row with the integer form): the reference in
// single precision one pixel at a time, four lanes, and eight lanes (AVX2,
// as above; an odd group of four at the end goes through four lanes).
void SplitHlsGroupsScalar(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                          std::int32_t count);
void SplitHlsGroupsFourLanes(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                             std::int32_t count);
bool SplitHlsGroupsEightLanes(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l,
                              std::int32_t count);

// The forms SplitHls and MergeHls run, by the CPU's forms: the scalar
// entries are MergeHlsRowScalar and SplitHlsGroupsScalar, the SSE2 ones the
// four-lane forms, the AVX2 ones eight lanes (four where the build has no
// eight-lane form). The processing level still decides whether MergeHls
// takes a vector entry.
struct HlsRowForms {
    void (*mergeRow)(std::uint8_t* dst, const std::uint8_t* alpha, const std::uint8_t* h, const std::uint8_t* s,
                     const std::uint8_t* l, std::int32_t count);
    void (*splitGroups)(const std::uint8_t* src, std::uint8_t* h, std::uint8_t* s, std::uint8_t* l, std::int32_t count);
};
void InitHlsRowForms(HlsRowForms& forms, const CpuForms& cpu);
inline const HlsRowForms& HlsRowFormsInUse() { return CpuFormsTable<HlsRowForms, InitHlsRowForms>(); }

} // namespace OrxImageUtility::plane_rows
