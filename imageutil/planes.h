// Byte-plane filters, HLS planes and the masked composite: the operations the
// pencil sketch strings together, two of which other effects share (the
// clipped box blur of a plane and the masked composite of a rectangle).
// Planes are CImageByte images; colour images are CImageARGB (bytes B, G, R,
// A). Every operation returns silently, changing nothing, when its
// requirements (pixel data present, equal sizes, a contiguous plane, a valid
// argument) are not met. A plane is contiguous when its pitch is its width.
// No operation writes alpha except CompositeMasked where it copies whole
// pixels. The last argument of each operation splits its lines over worker
// threads (default: the calling thread); every split gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/image.h"
#include "pool/row_bands.h"

namespace OrxImageUtility {

// ---- HLS planes -------------------------------------------------------------

// Hue, saturation and lightness of every pixel on the scale 0 to 65532,
// stored shifted right by 8. A grey pixel gets the hue 43688 (170 stored).
// At the source's level 3 or more each row goes in groups of four pixels in
// single precision (the quotient and hue offset added before truncation, so
// a few results differ from the integer form by one step), and the rest of
// the row through the integer form.
void SplitHls(const CImageARGB& source, CImageByte& hue, CImageByte& saturation, CImageByte& lightness,
              const dspfx::RowBands& bands = {});
// The colour bytes of every pixel from the three planes; alpha is kept.
void MergeHls(CImageARGB& destination, const CImageByte& hue, const CImageByte& saturation, const CImageByte& lightness,
              const dspfx::RowBands& bands = {});
// The same, every pixel's alpha taken from the same pixel of alphaSource (of
// the destination's size; it may be the destination itself, or share no
// byte with it).
void MergeHls(CImageARGB& destination, const CImageARGB& alphaSource, const CImageByte& hue,
              const CImageByte& saturation, const CImageByte& lightness, const dspfx::RowBands& bands = {});

// ---- byte-plane filters -------------------------------------------------------

// v becomes 255 - v.
void InvertPlane(CImageByte& plane, const dspfx::RowBands& bands = {});
// The mean of the (2r + 1)^2 window clipped to the plane, rounded down; r >= 1,
// shrunk to (min(w, h) - 1) div 2 when the smaller side is at most 2r.
// Allocates a copy of the plane (std::bad_alloc). Every form keeps one row of
// column sums per band: on the stack up to 4096 columns at level 3 or more
// (and radius at most 1000), allocated otherwise.
void BoxBlurPlane(CImageByte& plane, std::int32_t radius, const dspfx::RowBands& bands = {});
// The same blur read from a source plane into a destination plane of the
// same size (both contiguous, sharing no byte), without a copy; with r < 1
// the destination becomes a copy of the source.
void BoxBlurPlane(const CImageByte& source, CImageByte& destination, std::int32_t radius,
                  const dspfx::RowBands& bands = {});
// Rows firstRow .. endRow - 1 of the second form's result (the window
// still reads the rows around them), so that an effect can run the blur of
// a band together with the other steps of that band.
void BoxBlurPlaneRows(const CImageByte& source, CImageByte& destination, std::int32_t radius, std::int32_t firstRow,
                      std::int32_t endRow);
// Colour dodge: 255 where the blend is 255, else min(255, a x 256 div (255 - b)).
// The blend plane is read as one run of width x height bytes.
void DodgePlane(CImageByte& base, const CImageByte& blend, const dspfx::RowBands& bands = {});
// v + offset clamped to 0..255.
void OffsetPlane(CImageByte& plane, std::int32_t offset, const dspfx::RowBands& bands = {});
// Where the reference m <= t: v becomes m x (v + t - m) div t, kept as a byte.
void ShadowBlendPlane(CImageByte& plane, const CImageByte& reference, std::int32_t threshold,
                      const dspfx::RowBands& bands = {});
// Clears the destination, then marks every interior pixel whose 3 x 3 gradient
// has gx^2 + gy^2 > threshold x 100 with the mark value. A threshold below 1
// returns before the clearing.
void EdgeMaskPlane(const CImageByte& source, CImageByte& destination, std::int32_t threshold, std::uint8_t mark,
                   const dspfx::RowBands& bands = {});
// Rows firstRow .. endRow - 1 of the edge mask alone (reading the lines
// around them), with the same requirements.
void EdgeMaskPlaneRows(const CImageByte& source, CImageByte& destination, std::int32_t threshold, std::uint8_t mark,
                       std::int32_t firstRow, std::int32_t endRow);
// a becomes max(0, a - b).
void SubtractPlane(CImageByte& a, const CImageByte& b, const dspfx::RowBands& bands = {});
// v becomes ((k x (v - 128) + 2048) >> 12) + 128 clamped, k = trunc(c x 4096);
// 0 <= c <= 2.
void ContrastPlane(CImageByte& plane, float factor, const dspfx::RowBands& bands = {});
// Adds, saturating, table entry k to the k-th diagonal line: first the
// down-left diagonals (from the top row left to right, then the right column
// downward), then the down-right ones (from the top row right to left, then
// the left column downward); 2 x (w + h - 1) entries in all.
void HatchPlane(CImageByte& plane, const std::uint8_t* table, const dspfx::RowBands& bands = {});
// The same diagonals, each adding a current value that starts at 10: before
// each diagonal one number is drawn, and when it is odd a second one sets the
// value to (second & 31) + 10. The numbers come from draw (the effects pass
// the calling thread's random generator).
void HatchPlaneRandom(CImageByte& plane, int (*draw)(), const dspfx::RowBands& bands = {});
// The number of diagonals, and so of table entries: 2 x (w + h - 1).
inline std::size_t HatchStrokeCount(std::int32_t width, std::int32_t height)
{
    return 2 * (static_cast<std::size_t>(width) + static_cast<std::size_t>(height) - 1);
}
// The table HatchPlaneRandom adds, drawn the same way: count entries.
void DrawHatchStrokes(int (*draw)(), std::uint8_t* table, std::size_t count);
// Rows firstRow .. endRow - 1 of HatchPlane (the table indexed as for the
// whole plane).
void HatchPlaneRows(CImageByte& plane, const std::uint8_t* table, std::int32_t firstRow, std::int32_t endRow);

// ---- colour operations ----------------------------------------------------------

// Where the reference m <= t, each colour byte c becomes m x (c + t - m) div t.
void ShadowBlend(CImageARGB& image, const CImageByte& reference, std::int32_t threshold,
                 const dspfx::RowBands& bands = {});
// B, G and R all become the studio-range luma of the pixel; alpha is kept.
void Greyscale(CImageARGB& image, const dspfx::RowBands& bands = {});

// ---- masked composite -------------------------------------------------------------

enum MaskShape : std::int32_t { kMaskBox = 0, kMaskEllipse = 1 };

// Copies or blends the source (exactly w x h pixels) into the rectangle of
// the destination at (x, y): the box copies and fades its border band of
// width trunc(min(w, h) / 2) x depth out toward the sides; the ellipse copies
// the inscribed ellipse and fades the rim band of relative width depth.
// Copied pixels take all four bytes; blended ones keep the destination's
// alpha. Nothing happens for another shape or a rectangle not wholly inside
// the destination.
void CompositeMasked(CImageARGB& destination, const CImageARGB& source, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, std::int32_t shape, float depth, const dspfx::RowBands& bands = {});

// ---- mask rectangles ------------------------------------------------------------------

// The pixels of a rectangle given as fractions of a frame: trunc(fraction x
// size) in single precision. A product that is not a number counts as 0, and
// one beyond +-2^29 is held there: outside every frame either way, while
// differences and sums of the bounds stay exact.
struct PixelRect {
    std::int32_t x0;
    std::int32_t y0;
    std::int32_t x1;
    std::int32_t y1;
    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
};
std::int32_t TruncateScaled(float fraction, std::int32_t size);
PixelRect FractionRect(float left, float top, float right, float bottom, std::int32_t width, std::int32_t height);

// ---- kept work buffers -----------------------------------------------------------------

// The frame-sized ARGB work buffer (width x height x 4 bytes, pitch width x
// 4) that an effect keeps from Prepare to Unprepare and composites from. It
// remembers the frame it was made for in a header just before its pixels,
// so that a Process on a frame of another size, without a new Prepare, can
// be refused instead of writing past the buffer. NewWorkBuffer throws
// std::bad_alloc; FreeWorkBuffer accepts null and clears the pointer.
std::uint8_t* NewWorkBuffer(std::int32_t width, std::int32_t height);
void FreeWorkBuffer(std::uint8_t*& buffer);
// False for null or a buffer made for another frame.
bool WorkBufferFits(const std::uint8_t* buffer, std::int32_t width, std::int32_t height);

} // namespace OrxImageUtility
