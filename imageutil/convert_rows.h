// The row forms of the ARGB and AYUV conversions, as a table filled from the
// CPU's forms, so that the forms can be compared byte for byte. Every entry
// has the signature and the bytes of the scalar row.
#pragma once

#include <cstdint>

#include "imageutil/cpu_forms.h"

namespace OrxImageUtility::convert_rows {

using ConvertRowFn = void (*)(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width);

struct ConvertRowForms {
    ConvertRowFn toAYUV;     // the processing level 3 form (SSE2)
    ConvertRowFn toAYUVWide; // the level 4 form (SSE4.1; the SSE2 form on processors without it)
    ConvertRowFn toARGB;     // from level 3 on (SSE2)
};
void InitConvertRowForms(ConvertRowForms& forms, const CpuForms& cpu);
inline const ConvertRowForms& ConvertRowFormsInUse() { return CpuFormsTable<ConvertRowForms, InitConvertRowForms>(); }

} // namespace OrxImageUtility::convert_rows
