#include "imageutil/bilinear_rows.h"

#include <cstdlib>

#include "imageutil/cpu_forms.h"
#include "imageutil/transform.h"

namespace OrxImageUtility {

void SampleBilinearRowEach(const CImage32& source, const std::int32_t* u, const std::int32_t* v,
                           std::int32_t count, std::uint8_t* pixels)
{
    for (std::int32_t i = 0; i < count; ++i)
        SampleBilinear(source, u[i], v[i], pixels + 4 * static_cast<std::ptrdiff_t>(i));
}

namespace {

// The eight-lane form addresses every pixel by a signed 32-bit byte offset.
bool offsetsFit(const CImage32& source)
{
    const std::int64_t span = static_cast<std::int64_t>(std::abs(source.GetPitch())) * source.GetHeight() +
                              4 * static_cast<std::int64_t>(source.GetWidth());
    return span < (std::int64_t{1} << 31);
}

} // namespace

void SampleBilinearRow(const CImage32& source, const std::int32_t* u, const std::int32_t* v, std::int32_t count,
                       std::uint8_t* pixels)
{
    if (source.GetLevel() < kVectorLevel || !CpuFormsInUse().avx2 || !offsetsFit(source)) {
        SampleBilinearRowEach(source, u, v, count, pixels);
        return;
    }
    const bilinear_detail::RowSource from{source.GetPixelPtr(0, 0), source.GetPitch(), source.GetWidth(),
                                          source.GetHeight()};
    std::int32_t i = 0;
    while (i < count) {
        i += bilinear_detail::SampleGroupsAvx2(from, u + i, v + i, count - i, pixels + 4 * static_cast<std::ptrdiff_t>(i));
        // A group with a position outside the source (or the last few
        // positions) one by one.
        const std::int32_t end = count - i < 8 ? count : i + 8;
        SampleBilinearRowEach(source, u + i, v + i, end - i, pixels + 4 * static_cast<std::ptrdiff_t>(i));
        i = end;
    }
}

} // namespace OrxImageUtility
