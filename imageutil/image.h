// Image classes: a view of, or an owned copy of, a rectangle of pixels with
// its size, line pitch and processing level. ARGB pixels are the bytes
// B, G, R, A; AYUV pixels V, U, Y, A; byte images hold one byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageutil/cpu_forms.h"
#include "pool/row_bands.h"

namespace OrxImageUtility {

// The processing level from which operations and effects take their vector
// forms; below it the scalar reference forms run.
constexpr std::int32_t kVectorLevel = 3;

class CImageAYUV;

class CImageBase {
public:
    CImageBase();
    virtual ~CImageBase();
    CImageBase(const CImageBase&) = delete;
    CImageBase& operator=(const CImageBase&) = delete;

    std::uint8_t* GetData() const { return m_pData; }
    std::int32_t GetWidth() const { return m_nWidth; }
    std::int32_t GetHeight() const { return m_nHeight; }
    std::int32_t GetPitch() const { return m_nPitch; }
    std::int32_t GetBytesPerPixel() const { return m_nBytesPerPixel; }
    std::int32_t GetLevel() const { return m_nLevel; }
    bool IsOwner() const { return m_bOwner != 0; }
    std::int64_t GetPixelCount() const { return static_cast<std::int64_t>(m_nWidth) * m_nHeight; }
    void SetLevel(std::int32_t level) { m_nLevel = level; }
    // Address of pixel (x, y); no bounds check.
    std::uint8_t* GetPixelPtr(std::int32_t x, std::int32_t y) const
    {
        return m_pData + static_cast<std::ptrdiff_t>(x) * m_nBytesPerPixel + static_cast<std::ptrdiff_t>(y) * m_nPitch;
    }
    bool IsSameSize(const CImageBase& other) const
    {
        return m_nWidth == other.m_nWidth && m_nHeight == other.m_nHeight;
    }

    // Sets pitch x height bytes from the first pixel on (gaps between lines
    // included) to the byte.
    void Fill(std::uint8_t value);
    // The view becomes the part of the rectangle inside this image (answer
    // 1), or the whole image when they do not meet (answer 0); an image
    // without data leaves the view untouched (answer 0). The view keeps its
    // level.
    int GetSubImage(CImageBase& view, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) const;

protected:
    // Frees owned pixels and leaves an empty image.
    void Release();
    // Becomes an owning image of width x height pixels (throws std::bad_alloc).
    void Allocate(std::int32_t width, std::int32_t height, std::int32_t bytesPerPixel);
    void Wrap(std::uint8_t* data, std::int32_t width, std::int32_t height, std::int32_t pitch,
              std::int32_t bytesPerPixel);

    // 32-bit image operations, reached through the derived classes.
    void CopyPixelsFrom(const CImageBase& source);
    // The same, the lines split into bands when the two images do not share
    // bytes (overlapping images are copied line by line in order).
    void CopyPixelsFrom(const CImageBase& source, const dspfx::RowBands& bands);
    void FillPixel32(std::uint32_t value);
    void SetColour32(std::uint8_t c2, std::uint8_t c1, std::uint8_t c0);
    void SetAlpha32(std::uint8_t alpha, const dspfx::RowBands& bands = {});

    std::uint8_t* m_pData;
    std::int32_t m_nWidth;
    std::int32_t m_nHeight;
    std::int32_t m_nPitch;
    std::int32_t m_nBytesPerPixel;
    std::int32_t m_bOwner;
    std::int32_t m_nLevel;
};

// Shared form of the two 4-byte pixel classes.
class CImage32 : public CImageBase {
public:
    // When both have data and the same size, copies every line.
    void CopyFrom(const CImage32& source) { CopyPixelsFrom(source); }
    void CopyFrom(const CImage32& source, const dspfx::RowBands& bands) { CopyPixelsFrom(source, bands); }
    void FillPixel(std::uint32_t value) { FillPixel32(value); }
    // Sets bytes 2, 1, 0 of every pixel and keeps byte 3.
    void SetColor(std::uint8_t c2, std::uint8_t c1, std::uint8_t c0) { SetColour32(c2, c1, c0); }
    void SetAlpha(std::uint8_t alpha) { SetAlpha32(alpha); }
    void SetAlpha(std::uint8_t alpha, const dspfx::RowBands& bands) { SetAlpha32(alpha, bands); }

    void Create(std::int32_t width, std::int32_t height) { Allocate(width, height, 4); }
    void Attach(void* data, std::int32_t width, std::int32_t height, std::int32_t pitch)
    {
        Release();
        Wrap(static_cast<std::uint8_t*>(data), width, height, pitch, 4);
    }

protected:
    CImage32() = default;
};

class CImageARGB : public CImage32 {
public:
    CImageARGB() = default;
    CImageARGB(void* data, std::int32_t width, std::int32_t height, std::int32_t pitch)
    {
        Wrap(static_cast<std::uint8_t*>(data), width, height, pitch, 4);
    }
    CImageARGB(std::int32_t width, std::int32_t height) { Allocate(width, height, 4); }
    ~CImageARGB() override;

    // Studio-range conversion into an AYUV image of the same size.
    void ConvertToAYUV(CImageAYUV& destination, const dspfx::RowBands& bands = {}) const;
};

class CImageAYUV : public CImage32 {
public:
    CImageAYUV() = default;
    CImageAYUV(void* data, std::int32_t width, std::int32_t height, std::int32_t pitch)
    {
        Wrap(static_cast<std::uint8_t*>(data), width, height, pitch, 4);
    }
    CImageAYUV(std::int32_t width, std::int32_t height) { Allocate(width, height, 4); }
    ~CImageAYUV() override;

    // Studio-range conversion into an ARGB image of the same size.
    void ConvertToARGB(CImageARGB& destination, const dspfx::RowBands& bands = {}) const;
};

class CImageByte : public CImageBase {
public:
    CImageByte() = default;
    CImageByte(void* data, std::int32_t width, std::int32_t height, std::int32_t pitch)
    {
        Wrap(static_cast<std::uint8_t*>(data), width, height, pitch, 1);
    }
    CImageByte(std::int32_t width, std::int32_t height) { Allocate(width, height, 1); }
    // Copies the pixels of an owning source; shares the pointer of a view.
    CImageByte(const CImageByte& other);
    CImageByte& operator=(const CImageByte&) = delete;
    ~CImageByte() override;

    void Create(std::int32_t width, std::int32_t height) { Allocate(width, height, 1); }
    void Attach(void* data, std::int32_t width, std::int32_t height, std::int32_t pitch)
    {
        Release();
        Wrap(static_cast<std::uint8_t*>(data), width, height, pitch, 1);
    }
};

// A read-only view of pixels that are not the holder's to write, such as an
// effect's input: it hands its image out as const only, so the image can be
// the source of an operation but never its destination. Own() instead makes
// it an owned image, for a copy (a converted input) written once and then
// only read.
template <class Image>
class CReadOnly {
public:
    CReadOnly() = default;
    CReadOnly(const void* data, std::int32_t width, std::int32_t height, std::int32_t pitch)
    {
        Attach(data, width, height, pitch);
    }
    CReadOnly(const CReadOnly&) = delete;
    CReadOnly& operator=(const CReadOnly&) = delete;

    void Attach(const void* data, std::int32_t width, std::int32_t height, std::int32_t pitch)
    {
        // The one place a read-only pointer becomes an image's: no operation
        // writes through an image it gets as const.
        m_image.Attach(const_cast<void*>(data), width, height, pitch);
    }
    Image& Own(std::int32_t width, std::int32_t height)
    {
        m_image.Create(width, height);
        return m_image;
    }
    void SetLevel(std::int32_t level) { m_image.SetLevel(level); }

    const Image& Get() const { return m_image; }
    operator const Image&() const { return m_image; }
    const Image* operator->() const { return &m_image; }

private:
    Image m_image;
};

using CReadOnlyARGB = CReadOnly<CImageARGB>;
using CReadOnlyAYUV = CReadOnly<CImageAYUV>;

// The row forms of FillPixel32 and SetColour32, by the CPU's forms (the
// scalar entries, and SSE2's): a row of width pixels set to value, and the
// bytes 2, 1 and 0 of a row's pixels set to c2, c1 and c0 (alpha kept).
// Below the vector level the image takes the scalar entries, whatever the
// table holds.
struct ImageRowForms {
    void (*fill)(std::uint8_t* row, std::int32_t width, std::uint32_t value);
    void (*setColour)(std::uint8_t* row, std::int32_t width, std::uint8_t c2, std::uint8_t c1, std::uint8_t c0);
};
void InitImageRowForms(ImageRowForms& forms, const CpuForms& cpu);
inline const ImageRowForms& ImageRowFormsInUse() { return CpuFormsTable<ImageRowForms, InitImageRowForms>(); }

} // namespace OrxImageUtility
