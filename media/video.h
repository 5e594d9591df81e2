// Video files through FFmpeg's libraries: a reader that decodes the video
// stream into packed frames of the module's formats (ARGB through the
// source's own colour matrix, AYUV straight from YUV sources) and hands on
// the audio, and a writer that encodes those frames with the source's
// timing and colour description, copying the audio unchanged where the
// container allows and encoding it otherwise. The writer's file appears
// under its name only when finish() succeeds.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "media/files.h"
#include "media/frames.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;
struct AVAudioFifo;

namespace dspfx::media {

// Owning pointers to libav's packets and pictures.
struct PacketFree {
    void operator()(AVPacket* packet) const;
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
struct FrameFree {
    void operator()(AVFrame* frame) const;
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;
// An empty picture (av_frame_alloc); std::bad_alloc when there is no memory.
Frame makeFrame();

// A colour conversion and scaling context that keeps its settings from
// frame to frame and converts in row slices on `threads` threads (0: one per
// processor the process may use); the slices give the same bytes as one
// thread.
class Scaler {
public:
    explicit Scaler(int threads = 0) : m_threads(threads) {}
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;
    // Takes effect at the next new context.
    void setThreads(int threads) { m_threads = threads; }
    // Makes the context for these sizes, formats and colour details unless
    // it has them already; false when swscale cannot convert between them.
    bool configure(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat,
                   int colorspace, bool srcFull, bool dstFull);
    // Converts src into dst; the planes are the callers' (dst's are not
    // reallocated), and any of them may be plain memory.
    void scale(const std::uint8_t* const srcPlanes[4], const int srcStrides[4], std::uint8_t* const dstPlanes[4],
               const int dstStrides[4]);

private:
    int m_threads;
    SwsContext* m_context = nullptr;
    int m_key[9] = {};
    AVFrame* m_src = nullptr;
    AVFrame* m_dst = nullptr;
};

// Whether ffmpeg can open the file as a video (a container or stream with
// a video track); pictures and raw frames are not videos here. The name is
// a local file, never a URL; lists of other files (playlists, concat
// scripts) are not videos, and `why` (when given) says so.
bool isVideoFile(const std::string& path, std::string* why = nullptr);

// libavformat's and libavcodec's own messages: errors (the default), or
// none at all.
void setLibavQuiet(bool quiet);

// One decoded frame's place in time, in its stream's time base.
struct FrameTime {
    std::int64_t pts = 0;
    std::int64_t duration = 0;
};

// Samples as float planes at one rate and channel count.
struct AudioFormat {
    int sampleRate = 48000;
    int channels = 2;
};

class AudioDecoder;

class VideoReader {
public:
    // format: the module format frames are delivered in (kDspFormatARGB or
    // kDspFormatAYUV); width, height: the size to deliver (0: the source's);
    // threads: the decoder's and the conversion's (0: their own choice, by
    // the processors the process may use). 8-bit 4:2:0 sources at their own
    // size go to ARGB through yuv420ToBgra in row bands, everything else
    // through swscale's accurate path in slices. upright: frames are
    // delivered as displayed, turned and mirrored as the stream's display
    // matrix says (sizes are then displayed sizes too); false: as stored.
    VideoReader(const std::string& path, std::uint32_t format, int width = 0, int height = 0, int threads = 0,
                bool upright = true);
    // The same from a file's bytes in memory (kept by the caller while the
    // reader lives); name is for messages.
    VideoReader(const std::uint8_t* data, std::size_t size, const std::string& name, std::uint32_t format);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    const std::string& name() const { return m_path; }
    // The size frames are delivered at.
    int width() const { return orientedSize(m_width, m_height, m_orientation).width; }
    int height() const { return orientedSize(m_width, m_height, m_orientation).height; }
    // The stream's frame size as stored.
    int sourceWidth() const;
    int sourceHeight() const;
    // How delivered frames were turned from the stored ones (identity when
    // they are as stored); a writer fed by this reader drops the tag then.
    const Orientation& orientation() const { return m_orientation; }
    // Frames in the stream as the container says or its duration implies;
    // 0 when unknown.
    int frameCount() const;
    // The nominal duration of one frame in the stream's time base.
    std::int64_t frameDuration() const;
    bool sourceIsYuv() const;
    bool sourceHasAlpha() const;

    AVFormatContext* container() const { return m_format; }
    AVStream* videoStream() const { return m_video; }
    AVStream* audioStream() const { return m_audio; } // null when there is none

    // The next frame, packed in the reader's format; false at the end.
    bool next(std::vector<std::uint8_t>* packed, FrameTime* time);
    // The same in two steps, which may run on two threads at once: the next
    // decoded picture (its reference moved into `picture`), and its
    // conversion into width() x height() packed pixels of the reader's format.
    bool decode(AVFrame* picture, FrameTime* time);
    void convert(const AVFrame* picture, std::uint8_t* packed);

    // Audio packets read so far (while looking for video frames), in the
    // audio stream's time base; the caller takes them.
    std::deque<Packet>& audioPackets() { return m_audioPackets; }
    // Reads to the end of the file for audio that follows the last frame.
    void readRemainingAudio();

private:
    struct MemoryInput;
    void start(int width, int height);
    void release();
    bool readPacket();
    void convertStored(const AVFrame* frame, std::uint8_t* packed);

    std::string m_path;
    std::uint32_t m_moduleFormat;
    int m_threads = 0;
    bool m_upright = true;
    std::unique_ptr<MemoryInput> m_memory;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    Scaler m_scale;
    std::vector<std::uint8_t> m_planes;
    std::deque<Packet> m_audioPackets;
    // The converted frame's size, as stored; width() and height() turn it.
    int m_width = 0;
    int m_height = 0;
    Orientation m_orientation;
    std::vector<std::uint8_t> m_stored; // a converted frame before it is turned
    bool m_demuxEnded = false;
    bool m_decoderFlushed = false;
    std::int64_t m_lastPts = 0;
    bool m_havePts = false;
};

// Decodes one audio stream to float planes of a given format, appended
// to per-channel queues.
class AudioDecoder {
public:
    AudioDecoder(AVStream* stream, const AudioFormat& format);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;
    // Takes a packet of the stream (null: the end).
    void decode(const AVPacket* packet);
    std::vector<std::deque<float>>& samples() { return m_samples; }

private:
    void drain();
    AudioFormat m_format;
    AVCodecContext* m_decoder = nullptr;
    SwrContext* m_resample = nullptr;
    AVFrame* m_frame = nullptr;
    std::vector<std::deque<float>> m_samples;
};

// The audio of an edit from A to B: A's samples until `start`, then for
// `length` samples A fading out while B fades in (linear, the two gains
// summing to one), then the rest of B; A's samples after the span are
// dropped. A track that ends early counts as silence. With onlySpan, just
// the crossfaded span is produced.
class AudioCrossfade {
public:
    AudioCrossfade(std::int64_t start, std::int64_t length, int channels, bool onlySpan);
    // Moves what can be decided from the two queues to out; aEnded and
    // bEnded say that a queue gets no more samples.
    void pump(std::vector<std::deque<float>>& a, std::vector<std::deque<float>>& b, std::vector<std::deque<float>>& out,
              bool aEnded, bool bEnded);

private:
    std::int64_t m_start;
    std::int64_t m_length;
    int m_channels;
    bool m_onlySpan;
    std::int64_t m_position = 0;
};

struct VideoSettings {
    std::string codec;     // encoder name; empty: by the container (H.264 for mp4, mov and mkv)
    int crf = -1;          // constant rate factor of encoders that take one; -1: the encoder's default
    bool lossless = false; // FFV1 (or the codec's lossless mode) in the frames' own layout
    int threads = 0; // the encoder's and the conversion's; 0: their own choice (by the processors the process may use)
};

// A video made from frames that come from no video file (pictures, raw
// frames): one size, one rate, square pixels, the usual colour description
// of the size (BT.709 from 720 lines up, BT.601 below), no sound.
struct VideoShape {
    int width = 0;
    int height = 0;
    int rateNum = 25; // frames per second as a fraction
    int rateDen = 1;
    bool alpha = false; // keep alpha where the encoder can
};

class VideoWriter {
public:
    // Frame i is written at time i / rate (FrameTime in frames).
    VideoWriter(const std::string& path, const VideoShape& shape, std::uint32_t format, const VideoSettings& settings);
    // The output takes the video's size, rate, timing, aspect, colour
    // description and rotation from the reader, and its audio stream:
    // copied when audioCopy and the container holds its codec, otherwise
    // encoded from the samples given to writeAudio.
    VideoWriter(const std::string& path, const VideoReader& source, std::uint32_t format, const VideoSettings& settings,
                bool audioCopy);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Whether audio goes in as packets (copyAudio) or as samples (writeAudio).
    bool copiesAudio() const { return m_audioCopy; }
    bool hasAudio() const { return m_audioOut != nullptr; }
    AudioFormat audioFormat() const { return m_audioFormat; }
    std::string videoCodecName() const;

    // A packed frame in the module format, at the given time of the
    // reader's video stream.
    void writeFrame(const std::uint8_t* packed, const FrameTime& time);
    // The same in two steps, which may run on two threads at once: the
    // packed frame converted into the encoder's picture (buffers allocated
    // on first use and kept), and that picture encoded.
    void convert(const std::uint8_t* packed, AVFrame* picture);
    void encode(AVFrame* picture, const FrameTime& time);
    // A packet of the reader's audio stream (its time base), copied.
    void copyAudio(AVPacket* packet);
    // Float planes in audioFormat(), appended to the audio track.
    void writeAudio(std::vector<std::deque<float>>& samples, bool final);
    void finish();

private:
    void open(const VideoReader* source, const VideoShape& shape, const VideoSettings& settings, bool audioCopy);
    void release();
    void encodeVideo(AVFrame* frame);
    void encodeAudio(AVFrame* frame);
    void writePacket(AVPacket* packet, AVStream* stream);

    std::string m_path;
    OutputFile m_file;
    std::uint32_t m_moduleFormat;
    AVFormatContext* m_format = nullptr;
    AVStream* m_videoOut = nullptr;
    AVStream* m_audioOut = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVCodecContext* m_audioEncoder = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_packet = nullptr;
    Scaler m_scale;
    std::vector<std::uint8_t> m_planes;
    std::int64_t m_sourceTimeBaseNum = 1, m_sourceTimeBaseDen = 1;
    std::int64_t m_audioSourceNum = 1, m_audioSourceDen = 1;
    std::int64_t m_audioSamples = 0;
    AudioFormat m_audioFormat;
    bool m_audioCopy = false;
    bool m_headerWritten = false;
    int m_width = 0, m_height = 0;
    std::deque<std::pair<std::int64_t, std::int64_t>> m_durations; // pts, duration of frames sent
    std::int64_t m_lastPts = 0;
    bool m_havePts = false;
};

// The audio of a reader's file on its way into a writer made from that
// reader: packets copied where the writer copies audio, else decoded and
// encoded in the writer's format; dropped when the writer has no audio.
// The tool and the Python binding hand audio on through it, so both write
// the same bytes.
class AudioPass {
public:
    AudioPass(const VideoReader& reader, VideoWriter& writer);
    // Hands on the packets (and clears them); final: they are the last,
    // after which the decoder is flushed and the writer takes every sample.
    // The packets are owned until the end, so a failure loses none of them.
    void pass(std::deque<Packet>& packets, bool final);

private:
    VideoWriter& m_writer;
    std::unique_ptr<AudioDecoder> m_decoder;
};

} // namespace dspfx::media
