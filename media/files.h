// Files: output that appears only when complete and never replaces what
// is not a regular file, PNG pictures
// read and written through libpng, and printf-style frame name patterns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/frames.h"

namespace dspfx::media {

// Where output goes. A regular file (or a name that does not exist yet)
// appears under its name only when commit() succeeds: until then the data
// goes to a temporary file beside it (created new, O_EXCL), removed when
// the object is destroyed without commit or, once
// removeTemporariesOnSignals() was called, when a signal ends the process;
// the rename keeps the old file's permissions. A device, FIFO, terminal or
// socket is written in place (renaming over it would replace it). A
// symbolic link at the name is followed as the kernel's rule for shared
// folders allows: in a folder that is sticky and writable by everyone, only
// a link of this user or of the folder's owner; any other is refused. The
// target is then written by those rules and the link itself stays.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return m_file; }
    const std::string& path() const { return m_path; }
    // Whether the output is written in place (not a regular file).
    bool inPlace() const { return m_temporary.empty(); }
    // A name of the open file itself (the temporary file or the device),
    // for writers that open by name; valid until close().
    std::string descriptorPath() const;
    void write(const void* data, std::size_t bytes);
    // Finishes writing (a Failure when that fails); a regular file stays
    // temporary until commit().
    void close();
    // Closes when still open, then renames; a Failure when either fails.
    void commit();

private:
    void discard();
    std::string m_path;      // as given, for messages
    std::string m_target;    // the symbolic links resolved
    std::string m_temporary; // empty when written in place
    void* m_slot = nullptr;  // its entry in the signal handler's list
    std::FILE* m_file = nullptr;
    bool m_committed = false;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every temporary file of
// the output files still open, then end the process as the signal would
// (signals that are ignored stay ignored). For programs, not libraries.
void removeTemporariesOnSignals();

// The path with its symbolic links followed to the end (the last target
// need not exist), by the rule for shared folders above; a Failure for a
// link that rule refuses or a loop of links.
std::string resolveLinks(const std::string& path);

// A Failure unless the folder an output file of this name goes to exists
// and this process may create files in it: checked before any work.
void checkOutputFolder(const std::string& path);

// Whether the path (its links followed) exists and is neither a regular
// file nor a directory: a device, FIFO or socket, which take raw bytes.
bool isStreamTarget(const std::string& path);

// Reads up to `bytes` bytes: fewer only at the end of the stream or on an
// error (ferror tells), never because a signal interrupted the read (a
// pipe's reader stopped and continued, a timer).
std::size_t readFull(std::FILE* file, void* data, std::size_t bytes);

bool hasPngSignature(const std::uint8_t* bytes, std::size_t count);

// Reads a PNG of any colour type and depth into BGRA; 16-bit samples are
// scaled to 8 bits, grey is spread to R, G and B, palettes and transparency
// are expanded. `signatureRead` bytes of the stream were already consumed.
Picture readPng(std::FILE* file, const std::string& name, int signatureRead);
Picture readPngFile(const std::string& path);

// Writes RGB or RGBA (by picture.hasAlpha) at 8 or 16 bits (by bitDepth).
void writePng(std::FILE* file, const std::string& name, const Picture& picture);
void writePngFile(const std::string& path, const Picture& picture);

bool hasJpegSignature(const std::uint8_t* bytes, std::size_t count);

// Reads a JPEG (grey, YCbCr, RGB or CMYK) into opaque BGRA; a truncated or
// corrupt file is a Failure, never a picture with grey where data was lost.
Picture readJpeg(const std::uint8_t* data, std::size_t size, const std::string& name);
// Writes the colour of a BGRA picture (alpha is dropped) at quality 1..100,
// chroma subsampled 2 x 2.
void writeJpeg(std::FILE* file, const std::string& name, const Picture& picture, int quality);

// The picture scaled to width x height (bicubic, through swscale).
Picture resizePicture(const Picture& picture, int width, int height);

// Reads a PNG or JPEG file, by its signature.
Picture readPictureFile(const std::string& path);

// The kinds of output a file name asks for, by its extension.
enum class FileKind {
    Unknown,
    Png,
    Jpeg,
    Raw,   // .bgra, .vuya, .yuva444p, .raw
    Video, // a container ffmpeg writes: .mp4, .mkv, .mov, .webm, .avi, ...
};
FileKind fileKindOf(const std::string& path);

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
