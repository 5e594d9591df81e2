#include "imageutil/bilinear_rows.h"

#include <cstdlib>

#include "imageutil/transform.h"

namespace OrxImageUtility {

void SampleBilinearRowEach(const CImage32& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                           std::uint8_t* pixels)
{
    for (std::int32_t i = 0; i < count; ++i)
        SampleBilinear(source, u[i], v[i], pixels + 4 * static_cast<std::ptrdiff_t>(i));
}

namespace {

// The first and one past the last byte of an image's pixels.
struct ByteRange {
    std::uintptr_t first, end;
};
// A negative pitch puts row 0 at the highest address, so the lower of the first and last rows
// starts the range. Bytes between rows count as part of it.
ByteRange bytesOf(const CImage32& image)
{
    // The empty range makes ImagesOverlap false against any image, since no first is below an end
    // of 0.
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0 || !image.GetData())
        return {0, 0};
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(image.GetPixelPtr(0, 0));
    const std::uintptr_t bottom = reinterpret_cast<std::uintptr_t>(image.GetPixelPtr(0, image.GetHeight() - 1));
    const std::uintptr_t row = 4 * static_cast<std::uintptr_t>(image.GetWidth());
    return top <= bottom ? ByteRange{top, bottom + row} : ByteRange{bottom, top + row};
}

} // namespace

bool ImagesOverlap(const CImage32& a, const CImage32& b)
{
    const ByteRange ra = bytesOf(a), rb = bytesOf(b);
    return ra.first < rb.end && rb.first < ra.end;
}

namespace {

// The eight-lane form addresses every pixel by a signed 32-bit byte offset.
bool offsetsFit(const CImage32& source)
{
    // Widened before multiplying, as the product can pass 31 bits: a pitch of 65536 with 32768
    // rows gives exactly 2^31 and is refused.
    const std::int64_t span = static_cast<std::int64_t>(std::abs(source.GetPitch())) * source.GetHeight() +
                              4 * static_cast<std::int64_t>(source.GetWidth());
    return span < (std::int64_t{1} << 31);
}

// Whole groups through the vector form as long as every position of a group
// lies inside the source, the rest one by one; a source whose offsets do
// not fit 32 bits wholly one by one.
template <bilinear_detail::RowSource::Groups groups, std::int32_t group>
void sampleRowInGroups(const CImage32& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                       std::uint8_t* pixels)
{
    if (!offsetsFit(source)) {
        SampleBilinearRowEach(source, u, v, count, pixels);
        return;
    }
    const bilinear_detail::RowSource from{source.GetPixelPtr(0, 0), source.GetPitch(), source.GetWidth(),
                                          source.GetHeight()};
    std::int32_t i = 0;
    while (i < count) {
        i += groups(from, u + i, v + i, count - i, pixels + 4 * static_cast<std::ptrdiff_t>(i));
        // A group with a position outside the source (or the last few
        // positions) one by one.
        const std::int32_t end = count - i < group ? count : i + group;
        SampleBilinearRowEach(source, u + i, v + i, end - i, pixels + 4 * static_cast<std::ptrdiff_t>(i));
        i = end;
    }
}

} // namespace

void InitBilinearRowForms(BilinearRowForms& forms, const CpuForms& cpu)
{
    forms.sampleRow = SampleBilinearRowEach;
    if (cpu.avx2)
        forms.sampleRow = sampleRowInGroups<bilinear_detail::SampleGroupsAvx2, 8>;
    if (cpu.avx512)
        forms.sampleRow = sampleRowInGroups<bilinear_detail::SampleGroupsAvx512, 16>;
}

void SampleBilinearRow(const CImage32& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                       std::uint8_t* pixels)
{
    if (source.GetLevel() < kVectorLevel) {
        SampleBilinearRowEach(source, u, v, count, pixels);
        return;
    }
    BilinearRowFormsInUse().sampleRow(source, u, v, count, pixels);
}

} // namespace OrxImageUtility
