// Files of the tool: output written to a temporary file in the target's
// directory and renamed over the target only when complete, PNG pictures
// read and written through libpng, and printf-style frame name patterns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/frames.h"

namespace dspfx::media {

// A file that appears under its name only when commit() succeeds; until
// then the data goes to a temporary file beside it, which is removed when
// the object is destroyed without commit.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* stream() { return m_file; }
    const std::string& path() const { return m_path; }
    void write(const void* data, std::size_t bytes);
    // Finishes writing the temporary file (a Failure when that fails); the
    // file stays temporary until commit().
    void close();
    // Closes when still open, then renames; a Failure when either fails.
    void commit();

private:
    std::string m_path;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
};

bool hasPngSignature(const std::uint8_t* bytes, std::size_t count);

// Reads a PNG of any colour type and depth into BGRA; 16-bit samples are
// scaled to 8 bits, grey is spread to R, G and B, palettes and transparency
// are expanded. `signatureRead` bytes of the stream were already consumed.
Picture readPng(std::FILE* file, const std::string& name, int signatureRead);
Picture readPngFile(const std::string& path);

// Writes RGB or RGBA (by picture.hasAlpha) at 8 or 16 bits (by bitDepth).
void writePng(std::FILE* file, const std::string& name, const Picture& picture);
void writePngFile(const std::string& path, const Picture& picture);

// A frame name pattern: exactly one integer conversion (%d, %05d, %i, %u)
// and any number of "%%".
class FramePattern {
public:
    explicit FramePattern(const std::string& pattern);
    static bool looksLikePattern(const std::string& text);
    std::string name(int frame) const;

private:
    std::string m_before;
    std::string m_after;
    int m_width = 0;
    bool m_zeroPad = false;
};

// The directory part of a path ("." when there is none).
std::string directoryOf(const std::string& path);
bool endsWithIgnoreCase(const std::string& text, const std::string& suffix);

} // namespace dspfx::media
