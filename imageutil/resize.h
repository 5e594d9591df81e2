// Resampling: copies one 32-bit image into another of a different size by
// bilinear interpolation in fixed point. The four bytes of a pixel are
// treated alike, so ARGB and AYUV images resize the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/cpu_forms.h"
#include "imageutil/image.h"
#include "pool/row_bands.h"

namespace OrxImageUtility {

// A step table for one axis: entry i (0 <= i < d) gives destination index i
// its interpolation fraction (bits 0..7, units of 1/128 pixel), the increment
// of the nearest source index (bits 8..15) and of the left / top source index
// (bits 16..23) since the previous entry, increments capped at 255. Entry d
// closes the table at the last source index with fraction 127.
//
// The entries live in a 32-byte-aligned block of virtual memory, released by
// the destructor. Build skips the work when the table already holds the same
// sizes and reallocates only when the new table does not fit.
class StepTable {
public:
    StepTable() = default;
    ~StepTable();
    StepTable(const StepTable&) = delete;
    StepTable& operator=(const StepTable&) = delete;

    // Builds the table for source size s and destination size d (both >= 2);
    // throws std::bad_alloc when the memory cannot be obtained.
    void Build(std::int32_t source, std::int32_t destination);

    const std::uint32_t* Entries() const { return m_entries; }
    std::int32_t SourceSize() const { return m_source; }
    std::int32_t DestinationSize() const { return m_destination; }

    static std::uint32_t Fraction(std::uint32_t entry) { return entry & 0xFF; }
    static std::uint32_t NearestStep(std::uint32_t entry) { return (entry >> 8) & 0xFF; }
    static std::uint32_t LeftStep(std::uint32_t entry) { return (entry >> 16) & 0xFF; }

private:
    void* m_block = nullptr;            // the virtual-memory block
    std::size_t m_blockBytes = 0;       // its size as requested
    std::uint32_t* m_entries = nullptr; // first entry, 32-byte aligned
    std::size_t m_capacity = 0;         // entries that fit
    std::int32_t m_source = 0;
    std::int32_t m_destination = 0;
};

// Resizes the source over the whole destination. Method 0, the bilinear
// resize, is the only one; any other method does nothing. Nothing happens
// unless both images have pixel data and are at least 2 x 2 pixels. The
// two-pixel vector form runs when the source's level is 3 or more, with
// identical results. The destination's lines may be split over worker
// threads (bands), with the same bytes. Throws std::bad_alloc when the step
// tables cannot be allocated; the destination is then unchanged.
void Resize(const CImageARGB& source, CImageARGB& destination, std::int32_t method = 0,
            const dspfx::RowBands& bands = {});
void Resize(const CImageAYUV& source, CImageAYUV& destination, std::int32_t method = 0,
            const dspfx::RowBands& bands = {});

// Part of one destination line of the bilinear resize, for callers that use
// the pixels as they are made: count pixels into out, from the column whose
// column-table entry is columns[0]. top and below are the two source lines
// the line reads (below is not read when fy is 0), each advanced to the
// left column of the entry before columns[0] (its start for the line's
// first pixel); fy is the line's fraction from the row table. The level
// chooses the form as in Resize.
void ResizeLine(const std::uint8_t* top, const std::uint8_t* below, std::uint8_t* out, const std::uint32_t* columns,
                std::int32_t count, std::int32_t fy, std::int32_t level);

// The forms of a destination line of the bilinear resize (ResizeLine's
// arguments but the level), by the CPU's forms: the scalar entry, and two
// pixels at a time with SSE2; the level chooses between the scalar form
// and the table's as in Resize.
struct ResizeRowForms {
    void (*row)(const std::uint8_t* top, const std::uint8_t* below, std::uint8_t* out, const std::uint32_t* columns,
                std::int32_t count, std::int32_t fy);
};
void InitResizeRowForms(ResizeRowForms& forms, const CpuForms& cpu);
inline const ResizeRowForms& ResizeRowFormsInUse() { return CpuFormsTable<ResizeRowForms, InitResizeRowForms>(); }

} // namespace OrxImageUtility
