// Bilinear samples of a whole run of 16.16 positions: SampleBilinear at
// every position, with the same bytes, sixteen positions at a time where
// the CPU has AVX-512 (eight with AVX2) and the source's level selects the
// vector sampler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"

namespace OrxImageUtility {

// pixels[4i .. 4i + 3] = SampleBilinear(source, u[i], v[i]) for i below
// count; a position outside the source leaves its pixel as it was.
void SampleBilinearRow(const CImage32& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                       std::uint8_t* pixels);

// True when the two images share a byte: a run sampled from an image into
// itself must go one position at a time to read what earlier ones wrote.
bool ImagesOverlap(const CImage32& a, const CImage32& b);

// The reference: one SampleBilinear per position.
void SampleBilinearRowEach(const CImage32& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                           std::uint8_t* pixels);

namespace bilinear_detail {

// What the eight-lane form reads of the source, so that its file needs none
// of the image classes.
struct RowSource {
    const std::uint8_t* pixels; // pixel (0, 0)
    std::int32_t pitch;
    std::int32_t width;
    std::int32_t height;
    using Groups = std::int32_t (*)(const RowSource& source, const std::int32_t* u, const std::int32_t* v,
                                    std::int32_t count, std::uint8_t* pixels);
};

// SampleBilinearVector at the positions of whole groups of eight, from the
// first on, as long as every position of a group lies inside the source;
// the number of positions done (a multiple of eight). Call only when the
// CPU has AVX2 and every byte offset of the source fits 31 bits; builds
// without the AVX2 form do none.
std::int32_t SampleGroupsAvx2(const RowSource& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                              std::uint8_t* pixels);
// The same in groups of sixteen (call only when the CPU has AVX-512 F, BW,
// DQ and VL).
std::int32_t SampleGroupsAvx512(const RowSource& source, const std::int32_t* u, const std::int32_t* v,
                                std::int32_t count, std::uint8_t* pixels);

} // namespace bilinear_detail

// The forms of SampleBilinearRow at the vector level, each with the
// signature and the bytes of SampleBilinearRowEach (the scalar entry).
struct BilinearRowForms {
    void (*sampleRow)(const CImage32& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                      std::uint8_t* pixels);
};
void InitBilinearRowForms(BilinearRowForms& forms, const CpuForms& cpu);
inline const BilinearRowForms& BilinearRowFormsInUse()
{
    return CpuFormsTable<BilinearRowForms, InitBilinearRowForms>();
}

} // namespace OrxImageUtility
