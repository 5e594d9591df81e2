// Where frames come from and where they go: a source is a picture (PNG or
// JPEG, the same frame every time) or a stream of raw frames (standard
// input or a file); a sink is standard output, a raw file or device, one
// picture or a numbered picture sequence. Sinks that write files write
// nothing under the final names until commit().
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/error.h"
#include "media/files.h"
#include "media/frames.h"
#include "media/video.h"

namespace dspfx::media {

struct StreamFormat {
    std::optional<Size> size; // needed for raw frames
    PixelLayout layout = PixelLayout::Bgra;
};

class Source {
public:
    // "-" is standard input; a frame name pattern (in/%04d.png) is a
    // numbered picture sequence, from 0 or 1 to the first missing number;
    // anything that starts with the PNG or JPEG signature is a picture,
    // anything else a raw stream (which needs a size).
    static std::unique_ptr<Source> open(const std::string& path, const StreamFormat& format);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const std::string& name() const { return m_name; }
    bool isPicture() const { return m_isPicture; }
    const Picture& picture() const { return m_picture; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int framesRead() const { return m_frames; }
    // Whole frames in a raw file of known length or pictures in a sequence;
    // 0 when unknown (a pipe, standard input, a picture).
    int frameCount() const { return m_frameCount; }

    // The next frame, packed in the module format; false at the end of a
    // stream (a picture never ends). A stream that ends inside a frame is a
    // Failure.
    bool next(std::uint32_t format, std::vector<std::uint8_t>* packed);

private:
    Source() = default;
    std::string m_name;
    bool m_isPicture = false;
    Picture m_picture;
    std::FILE* m_file = nullptr;
    bool m_ownsFile = false;
    std::vector<std::uint8_t> m_prefix; // bytes read while looking for a signature
    std::vector<std::uint8_t> m_raw;
    PixelLayout m_layout = PixelLayout::Bgra;
    int m_width = 0;
    int m_height = 0;
    int m_frames = 0;
    int m_frameCount = 0;
    std::unique_ptr<FramePattern> m_sequence;
    int m_firstNumber = 0;
};

struct SinkFormat {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Bgra; // of raw output
    bool layoutGiven = false;               // the user named the raw layout
    std::optional<bool> alpha;              // PNG alpha; unset: when the frame is not opaque
    int bitDepth = 8;                       // of PNG output
    int jpegQuality = 90;
    int encoderThreads = 0; // pictures of a sequence encoded at once; 0: by the processors
    VideoSettings video;    // of a video file output
    int rateNum = 25;       // its frame rate
    int rateDen = 1;
};

class Sink {
public:
    // "-": raw frames on standard output; a device, FIFO or socket: raw
    // frames written in place; a name with a %d conversion: one picture per
    // frame (.png or .jpg); a .png or .jpg name: one picture; a video
    // extension: a video at the format's rate, without sound; a raw
    // extension (.bgra, .vuya, .yuva444p, .raw) or a layout the user named:
    // a raw file. Any other name is a Failure: never raw bytes under a
    // picture's name.
    static std::unique_ptr<Sink> open(const std::string& path, const SinkFormat& format);
    virtual ~Sink() = default;
    // A packed frame in the module format.
    virtual void write(const std::uint8_t* packed, std::uint32_t format) = 0;
    virtual void commit() = 0;
    virtual bool streams() const { return false; }
};

// The raw layout a file name's extension names (.bgra, .vuya, .yuva444p).
std::optional<PixelLayout> layoutOfName(const std::string& path);

} // namespace dspfx::media
