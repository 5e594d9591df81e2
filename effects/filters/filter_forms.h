// The tables of forms of the filters' row kernels, each filled once from the
// CPU's forms (see imageutil/cpu_forms.h) and chosen by the processing
// level where the filter runs: the scalar entries are the reference, every
// other entry gives their bytes (the tests compare them at every level).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "imageutil/planes.h"

namespace dspfx::fx {

namespace solarize {
// One row: each colour byte c below the threshold kept, else 255 - c; alpha copied.
struct RowForms {
    void (*row)(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::uint8_t threshold);
};
void InitRowForms(RowForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const RowForms& RowFormsInUse() { return OrxImageUtility::CpuFormsTable<RowForms, InitRowForms>(); }
} // namespace solarize

namespace tvSimulator {
// One line: byte `channel` of every pixel becomes min(2c, 255), the other three copied.
struct LineForms {
    void (*line)(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, int channel);
};
void InitLineForms(LineForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const LineForms& LineFormsInUse() { return OrxImageUtility::CpuFormsTable<LineForms, InitLineForms>(); }
} // namespace tvSimulator

namespace bumpMap {
// Pixels 1 .. width - 2 of one line moved by the gain times the luma
// difference of their lower-left and upper-right neighbours (pitch bytes
// below and above), per pixel format.
using EmbossLine = void (*)(std::uint8_t* target, const std::uint8_t* source, std::ptrdiff_t pitch, int width,
                            std::int32_t gain);
struct LineForms {
    EmbossLine argb;
    EmbossLine ayuv;
};
void InitLineForms(LineForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const LineForms& LineFormsInUse() { return OrxImageUtility::CpuFormsTable<LineForms, InitLineForms>(); }
} // namespace bumpMap

namespace wind {
// The next edge of a row from x on, and the streak from an edge (drawing
// from the thread's random sequence as the scalar form does).
struct RowForms {
    int (*nextEdge)(const std::uint8_t* row, int x, int width, int t);
    void (*streak)(std::uint8_t* row, int x, std::int64_t n, int width, int t);
};
void InitRowForms(RowForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const RowForms& RowFormsInUse() { return OrxImageUtility::CpuFormsTable<RowForms, InitRowForms>(); }
} // namespace wind

namespace colorEdge {
// The largest colour byte of a line (at least `largest`), and the line's
// colour bytes c replaced by (c x s) >> 16 (s below 2^24); alpha unchanged.
struct NormaliseForms {
    std::uint32_t (*largest)(const std::uint8_t* line, std::int32_t width, std::uint32_t largest);
    void (*scale)(std::uint8_t* line, std::int32_t width, std::uint32_t scale);
};
void InitNormaliseForms(NormaliseForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const NormaliseForms& NormaliseFormsInUse()
{
    return OrxImageUtility::CpuFormsTable<NormaliseForms, InitNormaliseForms>();
}
} // namespace colorEdge

namespace moonLight {
// The glow of the rows area.y0 .. area.y1 - 1, columns area.x0 .. area.x1 -
// 1 (inside the frame) at streak length r, from the source into the
// destination (failing on images not of one size).
struct BandForms {
    DspHResult (*band)(const OrxImageUtility::CImageARGB& destination, const OrxImageUtility::CImageARGB& source,
                       std::int32_t r, const OrxImageUtility::PixelRect& area);
};
void InitBandForms(BandForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const BandForms& BandFormsInUse() { return OrxImageUtility::CpuFormsTable<BandForms, InitBandForms>(); }
} // namespace moonLight

namespace glassTile {
// Output columns x .. x + count - 1 showing source columns sx, sx + 2, ...:
// inside a tile the source runs at twice the output's speed.
struct ColumnRun {
    std::int32_t x;
    std::int32_t count;
    std::int32_t sx;
};
// One output line from its source line by the line's runs (sources inside
// the line's width): bytes 0 to 2 of every run pixel from its source
// column, alpha never written.
struct RowForms {
    void (*row)(const std::uint8_t* in, std::uint8_t* out, const ColumnRun* runs, std::size_t runCount,
                std::int32_t width);
};
void InitRowForms(RowForms& forms, const OrxImageUtility::CpuForms& cpu);
inline const RowForms& RowFormsInUse() { return OrxImageUtility::CpuFormsTable<RowForms, InitRowForms>(); }
} // namespace glassTile

} // namespace dspfx::fx
