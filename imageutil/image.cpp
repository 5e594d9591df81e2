/*
 * Manages the memory behind images and runs whole-image copies and fills over it. An image either
 * owns a block it allocated or borrows someone else's pixels, and the ownership flag alone decides
 * whether releasing it frees anything. Pixel loops go line by line through the pitch, so the same
 * code serves packed images and views into larger ones. The fill operations pick a scalar or
 * vector row routine from the image's level and the CPU's table, and every routine pair gives the
 * same bytes.
 */
#include "imageutil/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OrxImageUtility {

// Level 1 is below kVectorLevel, so a new image runs the scalar row forms until SetLevel raises
// it.
CImageBase::CImageBase()
    : m_pData(nullptr),
      m_nWidth(0),
      m_nHeight(0),
      m_nPitch(0),
      m_nBytesPerPixel(0),
      m_bOwner(0),
      m_nLevel(1)
{
}

CImageBase::~CImageBase() { Release(); }
CImageARGB::~CImageARGB() = default;
CImageAYUV::~CImageAYUV() = default;
CImageByte::~CImageByte() = default;

// Bytes per pixel and level survive the release. Clearing the pointer and the flag makes a second
// call harmless, which matters because the destructor calls this again.
void CImageBase::Release()
{
    if (m_bOwner)
        delete[] m_pData;
    m_pData = nullptr;
    m_bOwner = 0;
    m_nWidth = m_nHeight = m_nPitch = 0;
}

void CImageBase::Allocate(std::int32_t width, std::int32_t height, std::int32_t bytesPerPixel)
{
    Release();
    m_nBytesPerPixel = bytesPerPixel;
    if (width <= 0 || height <= 0)
        return; // an empty image: no data, nothing to allocate
    // The product is taken in 64 bits because the pitch is stored in 32: 600,000,000 pixels of 4
    // bytes give 2,400,000,000, above 2,147,483,647, and end in bad_alloc instead of wrapping.
    const std::int64_t pitch = static_cast<std::int64_t>(width) * bytesPerPixel;
    if (pitch > std::numeric_limits<std::int32_t>::max() ||
        static_cast<std::uint64_t>(pitch) * static_cast<std::uint64_t>(height) >
            static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        throw std::bad_alloc();
    m_pData = new std::uint8_t[static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height)];
    // Size and ownership are set only once new has succeeded, so a throw leaves the empty image
    // that Release made.
    m_nWidth = width;
    m_nHeight = height;
    m_nPitch = static_cast<std::int32_t>(pitch);
    m_bOwner = 1;
}

// Drops the old pointer without freeing it, so an image that may own pixels must call Release
// first, as Attach and GetSubImage do. The memory stays the caller's and must outlive this image.
void CImageBase::Wrap(std::uint8_t* data, std::int32_t width, std::int32_t height, std::int32_t pitch,
                      std::int32_t bytesPerPixel)
{
    m_pData = data;
    m_nWidth = width;
    m_nHeight = height;
    m_nPitch = pitch;
    m_nBytesPerPixel = bytesPerPixel;
    m_bOwner = 0;
}

// The level is not taken over: the copy starts at the default of 1.
CImageByte::CImageByte(const CImageByte& other) : CImageBase()
{
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nPitch = other.m_nPitch;
    m_nBytesPerPixel = other.m_nBytesPerPixel;
    m_bOwner = other.m_bOwner;
    if (other.m_bOwner && other.m_pData) {
        const std::size_t bytes = static_cast<std::size_t>(other.m_nPitch) * static_cast<std::size_t>(other.m_nHeight);
        m_bOwner = 0; // until the copy exists, so a failed allocation frees nothing
        m_pData = new std::uint8_t[bytes];
        m_bOwner = 1;
        std::memcpy(m_pData, other.m_pData, bytes);
    } else {
        m_pData = other.m_pData;
    }
}

void CImageBase::Fill(std::uint8_t value)
{
    // A single memset runs upward from the first pixel, so an image with a negative pitch is left
    // unchanged.
    if (!m_pData || m_nHeight <= 0 || m_nPitch <= 0)
        return;
    std::memset(m_pData, value, static_cast<std::size_t>(m_nPitch) * static_cast<std::size_t>(m_nHeight));
}

int CImageBase::GetSubImage(CImageBase& view, std::int32_t x, std::int32_t y, std::int32_t width,
                            std::int32_t height) const
{
    if (!m_pData)
        return 0;
    // 64-bit sums keep x + width from overflowing when both are large.
    const std::int64_t right = static_cast<std::int64_t>(x) + width;
    const std::int64_t bottom = static_cast<std::int64_t>(y) + height;
    const std::int32_t level = view.m_nLevel;
    view.Release();
    // For a 100 x 80 image, asking for x = -10, y = 70, 30 x 20 gives right = 20 and bottom = 90,
    // so the view starts at (0, 70) and measures 20 x 10.
    if (x < m_nWidth && y < m_nHeight && right > 0 && bottom > 0) {
        const std::int32_t left = std::max(x, 0);
        const std::int32_t top = std::max(y, 0);
        const std::int32_t w = static_cast<std::int32_t>(std::min<std::int64_t>(m_nWidth, right) - left);
        const std::int32_t h = static_cast<std::int32_t>(std::min<std::int64_t>(m_nHeight, bottom) - top);
        // The view borrows these pixels and keeps the parent's pitch, so stepping down a line
        // stays in the same column of the parent.
        view.Wrap(GetPixelPtr(left, top), w, h, m_nPitch, m_nBytesPerPixel);
        view.m_nLevel = level;
        return 1;
    }
    view.Wrap(m_pData, m_nWidth, m_nHeight, m_nPitch, m_nBytesPerPixel);
    view.m_nLevel = level;
    return 0;
}

// A mismatch in size or pixel width returns silently with nothing copied. Only the pixels of each
// line are written, not the gap up to the pitch.
void CImageBase::CopyPixelsFrom(const CImageBase& source)
{
    if (!m_pData || !source.m_pData || !IsSameSize(source) || m_nBytesPerPixel != source.m_nBytesPerPixel)
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(m_nWidth) * static_cast<std::size_t>(m_nBytesPerPixel);
    for (std::int32_t y = 0; y < m_nHeight; ++y)
        std::memmove(GetPixelPtr(0, y), source.GetPixelPtr(0, y), rowBytes);
}

void CImageBase::CopyPixelsFrom(const CImageBase& source, const dspfx::RowBands& bands)
{
    if (!m_pData || !source.m_pData || !IsSameSize(source) || m_nBytesPerPixel != source.m_nBytesPerPixel)
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(m_nWidth) * static_cast<std::size_t>(m_nBytesPerPixel);
    // The byte ranges the two images span, first pixel to last.
    const auto span = [&](const CImageBase& image, std::uintptr_t* first, std::uintptr_t* end) {
        // Addresses are compared as integers, since the images may be unrelated blocks. Either end
        // can be the lower one, because a negative pitch puts the last line first in memory.
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(image.GetPixelPtr(0, 0));
        const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(image.GetPixelPtr(0, m_nHeight - 1));
        *first = a < b ? a : b;
        *end = (a < b ? b : a) + rowBytes;
    };
    std::uintptr_t d0, d1, s0, s1;
    span(*this, &d0, &d1);
    span(source, &s0, &s1);
    // The test is on whole spans, so it is conservative: the left and right 40-byte halves of a
    // two-line image with pitch 80 span 0..120 and 40..160, and take the serial path although they
    // share no pixel.
    if (d0 < s1 && s0 < d1) {
        CopyPixelsFrom(source);
        return;
    }
    bands.run(m_nHeight, [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y)
            std::memcpy(GetPixelPtr(0, y), source.GetPixelPtr(0, y), rowBytes);
    });
}

namespace {

// Copying through memcpy puts no alignment demand on the row.
void fillRowScalar(std::uint8_t* row, std::int32_t width, std::uint32_t value)
{
    for (std::int32_t x = 0; x < width; ++x)
        std::memcpy(row + 4 * x, &value, 4);
}

void setColourRowScalar(std::uint8_t* row, std::int32_t width, std::uint8_t c2, std::uint8_t c1, std::uint8_t c0)
{
    for (std::int32_t x = 0; x < width; ++x) {
        row[4 * x + 0] = c0;
        row[4 * x + 1] = c1;
        row[4 * x + 2] = c2;
    }
}

#if defined(__SSE2__)
void fillRowSimd(std::uint8_t* row, std::int32_t width, std::uint32_t value)
{
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    std::int32_t x = 0;
    // Ten pixels take two stores of four, and the scalar form finishes the last two, so nothing is
    // written past the row.
    for (; x + 4 <= width; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), v);
    fillRowScalar(row + 4 * x, width - x, value);
}

void setColourRowSimd(std::uint8_t* row, std::int32_t width, std::uint8_t c2, std::uint8_t c1, std::uint8_t c0)
{
    // c0 goes lowest because x86 stores the low byte first: c2 = 0x11, c1 = 0x22, c0 = 0x33 make
    // 0x00112233, stored as 33 22 11 00. The zero top byte lets the OR below keep the alpha.
    const std::uint32_t colour =
        static_cast<std::uint32_t>(c0) | (static_cast<std::uint32_t>(c1) << 8) | (static_cast<std::uint32_t>(c2) << 16);
    const __m128i colourBits = _mm_set1_epi32(static_cast<int>(colour));
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(row + 4 * x);
        const __m128i alpha = _mm_and_si128(_mm_loadu_si128(p), alphaMask);
        _mm_storeu_si128(p, _mm_or_si128(alpha, colourBits));
    }
    setColourRowScalar(row + 4 * x, width - x, c2, c1, c0);
}
#endif

} // namespace

void InitImageRowForms(ImageRowForms& forms, const CpuForms& cpu)
{
    // The scalar entries go in first, so the table is complete whatever the build or CPU offers.
    forms = {fillRowScalar, setColourRowScalar};
#if defined(__SSE2__)
    if (cpu.sse2)
        forms = {fillRowSimd, setColourRowSimd};
#else
    (void)cpu;
#endif
}

void CImageBase::FillPixel32(std::uint32_t value)
{
    if (!m_pData)
        return;
    // Chosen once per call, not per line.
    const auto fill = m_nLevel >= kVectorLevel ? ImageRowFormsInUse().fill : fillRowScalar;
    for (std::int32_t y = 0; y < m_nHeight; ++y)
        fill(GetPixelPtr(0, y), m_nWidth, value);
}

void CImageBase::SetColour32(std::uint8_t c2, std::uint8_t c1, std::uint8_t c0)
{
    if (!m_pData)
        return;
    const auto setColour = m_nLevel >= kVectorLevel ? ImageRowFormsInUse().setColour : setColourRowScalar;
    for (std::int32_t y = 0; y < m_nHeight; ++y)
        setColour(GetPixelPtr(0, y), m_nWidth, c2, c1, c0);
}

// Has one scalar form at every level. Each band writes only its own lines, first to end - 1.
void CImageBase::SetAlpha32(std::uint8_t alpha, const dspfx::RowBands& bands)
{
    if (!m_pData)
        return;
    bands.run(m_nHeight, [&](int first, int end) {
        for (std::int32_t y = first; y < end; ++y) {
            std::uint8_t* row = GetPixelPtr(0, y);
            for (std::int32_t x = 0; x < m_nWidth; ++x)
                row[4 * x + 3] = alpha;
        }
    });
}

} // namespace OrxImageUtility
