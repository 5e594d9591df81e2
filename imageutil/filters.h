// Image filters that several effects share: the clipped box blur of an ARGB
// image, posterisation, the brightness plane of a 32-bit image (studio luma
// of ARGB pixels, the Y byte of AYUV pixels), the emboss relief of a byte
// plane, and the studio-range YUV of one RGB colour.
//
// The form of each operation is chosen per call by the processing level of
// the image named below: 3 or more selects the vector form. Both forms give
// the same bytes, except BoxBlur's level-3 form on very large windows (see
// there). None reports a status; an operation whose preconditions fail
// changes nothing. The last argument splits the lines over worker threads
// (default: the calling thread); every split gives the same bytes.
#pragma once

#include <cstdint>

#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "pool/row_bands.h"

namespace OrxImageUtility {

// Replaces bytes 0 to 2 of every pixel by their mean over the square window
// of side 2r + 1 around it, clipped to the image, and sets every alpha byte
// to 0. When the smaller side is at most 2r the radius becomes
// (smaller - 1) div 2. Nothing happens when the image has no data or r is 0
// (or negative). Below level 3 the mean is the integer quotient sum div
// count; from level 3 on it is trunc((sum + 0.5) / count) in single
// precision, which equals the quotient while the sum stays below 2^23 and
// can be one more above. The work per pixel does not depend on r; one
// temporary copy of the image is made (throws std::bad_alloc).
void BoxBlur(CImageARGB& image, std::int32_t radius, const dspfx::RowBands& bands = {});
// The same blur read from a source and written into a destination of the
// same size that shares no byte with it, so no copy is made: the
// destination becomes what BoxBlur gives on a copy of the source (that copy
// itself when nothing is blurred). Form chosen by the destination's level.
void BoxBlur(const CImageARGB& source, CImageARGB& destination, std::int32_t radius, const dspfx::RowBands& bands = {});
// Lines first .. end - 1 of that blur, on the calling thread: the lines of
// one blur may be made by several calls at once, each with the bytes of the
// whole call. Lines outside the image are left out.
void BoxBlurLines(const CImageARGB& source, CImageARGB& destination, std::int32_t radius, std::int32_t first,
                  std::int32_t end);

// Each colour byte c becomes (c div step) x step; alpha unchanged. A step of
// 0 leaves the image unchanged. Form chosen by the image's level.
void Posterize(CImageARGB& image, std::int32_t step, const dspfx::RowBands& bands = {});

// plane = (1053 R + 2064 G + 401 B + 67584) >> 12 for every pixel (16..235).
// Requires data in both and equal sizes. Form chosen by the source's level.
void ExtractLuma(const CImageARGB& source, CImageByte& plane, const dspfx::RowBands& bands = {});

// plane = the Y byte (byte 2) of every pixel. Same preconditions.
void ExtractY(const CImageAYUV& source, CImageByte& plane, const dspfx::RowBands& bands = {});

// The relief of a byte plane in one of eight directions (0 up-left, then
// clockwise: 1 up, 2 up-right, 3 right, 4 down-right, 5 down, 6 down-left,
// 7 left; "down" is the next line in memory): every interior pixel becomes
// src(p + n[d]) - src(p + n[d + 4 mod 8]) + 128 clamped to 0..255, the
// frame border 128. Requires data in both, equal sizes, a contiguous source
// and 0 <= direction <= 7. Form chosen by the source's level.
void Emboss(const CImageByte& source, CImageByte& plane, std::int32_t direction, const dspfx::RowBands& bands = {});

// The studio-range Y, U and V of an RGB colour (inputs 0..255 give y in
// 16..235 and u, v in 16..240). An AYUV pixel of the colour holds v, u, y in
// bytes 0, 1, 2.
struct YuvColour {
    std::int32_t y;
    std::int32_t u;
    std::int32_t v;
};
YuvColour RgbToYuv(std::int32_t r, std::int32_t g, std::int32_t b);

// The forms of the box blur's steps, by the CPU's forms (the scalar
// entries, and SSE2's): the column sums of `rows` lines from `line` (n
// values, pitch bytes apart), the sums stepped down one line (a line
// entering, one leaving, either may be null), and a line of means from the
// column sums at radius r over `rows` lines, with the quotient rule below
// the vector level and the single-precision rule from it (scratch holds a
// line of window sums). Every level takes the table's entries; the level
// chooses the rule.
struct BoxBlurForms {
    void (*columnSums)(std::uint32_t* columns, const std::uint8_t* line, std::ptrdiff_t pitch, std::int32_t rows,
                       std::int32_t n);
    void (*columnStep)(std::uint32_t* columns, const std::uint8_t* enter, const std::uint8_t* leave, std::int32_t n);
    using LineFn = void (*)(const std::uint32_t* columns, std::int32_t width, std::int32_t r, std::uint32_t rows,
                            std::uint32_t* scratch, std::uint8_t* out);
    LineFn quotientLine;
    LineFn singleLine;
};
void InitBoxBlurForms(BoxBlurForms& forms, const CpuForms& cpu);
inline const BoxBlurForms& BoxBlurFormsInUse() { return CpuFormsTable<BoxBlurForms, InitBoxBlurForms>(); }

// The row forms of Posterize, ExtractLuma, ExtractY and Emboss, by the CPU's
// forms: a row posterized in place, a plane row of luma or Y from 32-bit
// pixels, and out[x] = plus[x] - minus[x] + 128 clamped. Below the vector
// level the operations take the scalar entries, whatever the table holds.
struct FilterRowForms {
    void (*posterize)(std::uint8_t* row, std::int32_t width, std::int32_t step);
    void (*luma)(const std::uint8_t* source, std::uint8_t* plane, std::int32_t width);
    void (*y)(const std::uint8_t* source, std::uint8_t* plane, std::int32_t width);
    void (*emboss)(const std::uint8_t* plus, const std::uint8_t* minus, std::uint8_t* out, std::int32_t count);
};
void InitFilterRowForms(FilterRowForms& forms, const CpuForms& cpu);
inline const FilterRowForms& FilterRowFormsInUse() { return CpuFormsTable<FilterRowForms, InitFilterRowForms>(); }

} // namespace OrxImageUtility
