// The row kernels behind SplitHls, MergeHls and the plane box blur, one per
// form, so that the forms can be run side by side and compared byte for
// byte. SplitHls, MergeHls and BoxBlurPlane choose among them in planes.cpp.
#pragma once

#include <cstddef>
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

// The run and row forms of the plane operations and ShadowBlend, Greyscale
// and the hatching, by the CPU's forms: the scalar entries, and SSE2's.
// Runs of n bytes are changed in place (invert, offset by an amount,
// subtract b saturating, contrast by k / 4096 about 128, dodge by b,
// shadow by the marks m under t); shadowPixels does the shadow on count
// 32-bit pixels (alpha kept), edgeMarks line y's marks at columns first ..
// end - 1 from its lines up, mid and down, greyscale a row of pixels, hatch
// adds left[x] and right[-x] to a row saturating, and blurRows writes lines
// first .. end - 1 of the box blur at radius r of a contiguous plane. Below
// the vector level the operations take the scalar entries, whatever the
// table holds.
struct PlaneRunForms {
    void (*invert)(std::uint8_t* p, std::size_t n);
    void (*offset)(std::uint8_t* p, std::size_t n, std::int32_t offset);
    void (*subtract)(std::uint8_t* a, const std::uint8_t* b, std::size_t n);
    void (*contrast)(std::uint8_t* p, std::size_t n, std::int32_t k);
    void (*dodge)(std::uint8_t* a, const std::uint8_t* b, std::size_t n);
    void (*shadow)(std::uint8_t* v, const std::uint8_t* m, std::size_t n, std::int64_t t);
    void (*shadowPixels)(std::uint8_t* px, const std::uint8_t* m, std::int32_t count, std::int64_t t);
    void (*edgeMarks)(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down, std::uint8_t* e,
                      std::int32_t first, std::int32_t end, std::int64_t limit, std::uint8_t mark);
    void (*greyscale)(std::uint8_t* row, std::int32_t width);
    void (*hatch)(std::uint8_t* row, const std::uint8_t* left, const std::uint8_t* right, std::int32_t width);
    void (*blurRows)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                     std::int32_t r, std::int32_t first, std::int32_t end);
};
void InitPlaneRunForms(PlaneRunForms& forms, const CpuForms& cpu);
inline const PlaneRunForms& PlaneRunFormsInUse() { return CpuFormsTable<PlaneRunForms, InitPlaneRunForms>(); }

} // namespace OrxImageUtility::plane_rows
