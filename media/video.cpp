// Reading and writing video files with libavformat, libavcodec, libswscale
// and libswresample.
#include "media/video.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "host/host.h"
#include "media/error.h"
#include "media/frames.h"

namespace dspfx::media {

namespace {

// Decodes the video and audio of a media file into packed frames and float samples, and encodes
// such frames and samples into a new file. VideoReader demuxes the input, hands out frames one by
// one through next() and queues audio packets on the side as it meets them. AudioDecoder turns
// audio packets into one float queue per channel, and AudioCrossfade joins two such sets of
// queues. VideoWriter takes frames, plus audio either as packets to copy or as samples to encode;
// finish() has to come last, since it flushes the encoders, completes the container and commits
// the file. FFmpeg error codes become Failure exceptions through check().
std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Zero and positive results pass, because many FFmpeg calls return a count or an index on success.
// Callers that expect EAGAIN or end of file must test for them first, as those codes are negative
// too and would throw here.
void check(int code, const std::string& what)
{
    if (code < 0)
        throw Failure(what + ": " + errorText(code));
}

// The colour matrix of a stream for swscale; unspecified matrices follow
// the usual guess (BT.709 from 720 lines up, BT.601 below).
int swsColourspace(AVColorSpace space, int height)
{
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// A format without a descriptor counts as not RGB. Grey formats carry no RGB flag either, so they
// take the YUV paths.
bool isRgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

bool hasAlpha(AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// The YUVJ formats are full range by definition, whatever the range field says. An unspecified
// range on any other format counts as studio range.
bool fullRange(AVColorRange range, AVPixelFormat format)
{
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P;
}

// How the stream's display matrix turns stored frames for display; as
// stored when it has none, or one that is no quarter turn or mirror image.
Orientation displayOrientation(const AVStream* stream)
{
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(std::int32_t))
        return Orientation();
    std::int32_t entries[9];
    std::memcpy(entries, matrix, sizeof(entries));
    return orientationOfDisplayMatrix(entries).value_or(Orientation());
}

// An enumeration field as the integer it holds: a file may give any
// number, and a C++ load of a value the enumeration does not have is
// undefined.
template <class Enum>
int rawValue(const Enum& field)
{
    static_assert(sizeof(Enum) == sizeof(int), "libav's enumerations are ints");
    int value;
    std::memcpy(&value, &field, sizeof(value));
    return value;
}

// A field set to `fallback` unless it holds 0 to `end` - 1.
template <class Enum>
void keepKnown(Enum* field, int end, Enum fallback)
{
    const int value = rawValue(*field);
    if (value < 0 || value >= end)
        std::memcpy(field, &fallback, sizeof(Enum));
}

// The colour description a container declares, with the values outside
// libav's enumerations made unspecified, before the decoder and the writer
// take it.
void keepKnownColours(AVCodecParameters* parameters)
{
    keepKnown(&parameters->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    keepKnown(&parameters->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    keepKnown(&parameters->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    keepKnown(&parameters->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    keepKnown(&parameters->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    keepKnown(&parameters->field_order, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
}

// A decoded frame's colour matrix and range; a value the enumeration does
// not have (decoders pass on what the bitstream says) is unspecified.
AVColorSpace colourSpaceOf(const AVFrame* frame)
{
    const int value = rawValue(frame->colorspace);
    return value >= 0 && value < AVCOL_SPC_NB ? static_cast<AVColorSpace>(value) : AVCOL_SPC_UNSPECIFIED;
}

AVColorRange colourRangeOf(const AVFrame* frame)
{
    const int value = rawValue(frame->color_range);
    return value >= 0 && value < AVCOL_RANGE_NB ? static_cast<AVColorRange>(value) : AVCOL_RANGE_UNSPECIFIED;
}

// Shared by reader and writer. Apart from the bicubic filter, the flags ask swscale for accurate
// rounding and full horizontal chroma resolution on both input and output, trading speed for less
// colour loss in the 4:4:4 and BGRA steps.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The luma weights of red and blue of a stream's matrix, with the same
// guess for unspecified ones as swsColourspace.
std::pair<double, double> lumaWeights(AVColorSpace space, int height)
{
    switch (swsColourspace(space, height)) {
    case SWS_CS_ITU709:
        return {0.2126, 0.0722};
    case SWS_CS_SMPTE240M:
        return {0.212, 0.087};
    case SWS_CS_FCC:
        return {0.30, 0.11};
    case SWS_CS_BT2020:
        return {0.2627, 0.0593};
    default:
        return {0.299, 0.114};
    }
}

// Runs work(begin, end) over row bands of at least kMinSliceRows rows on
// up to `threads` threads (0: one per processor the process may use), the
// first band on the calling thread.
void inRowBands(int rows, int threads, const std::function<void(int, int)>& work);

// Rows per conversion slice at the least: fewer rows cost more in hand-over
// than they save.
constexpr int kMinSliceRows = 32;

// The planes of the callers' memory seen as a reference-counted picture
// (swscale's frame interface takes those); the memory stays theirs.
void keepMemory(void*, std::uint8_t*) {}

void wrapPlanes(AVFrame* frame, const std::uint8_t* const planes[4], const int strides[4], int width, int height,
                int format)
{
    frame->format = format;
    frame->width = width;
    frame->height = height;
    for (int i = 0; i < 4 && planes[i]; ++i) {
        frame->data[i] = const_cast<std::uint8_t*>(planes[i]);
        frame->linesize[i] = strides[i];
        const std::size_t size = static_cast<std::size_t>(std::abs(strides[i])) * static_cast<std::size_t>(height);
        frame->buf[i] = av_buffer_create(frame->data[i], size, keepMemory, nullptr, 0);
        if (!frame->buf[i]) {
            av_frame_unref(frame);
            throw std::bad_alloc();
        }
    }
}

void inRowBands(int rows, int threads, const std::function<void(int, int)>& work)
{
    const int count = std::max(1, std::min(threads > 0 ? threads : av_cpu_count(), rows / kMinSliceRows));
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
    const auto band = [&](int i) {
        try {
            work(static_cast<int>(static_cast<long long>(rows) * i / count),
                 static_cast<int>(static_cast<long long>(rows) * (i + 1) / count));
        } catch (...) {
            errors[static_cast<std::size_t>(i)] = std::current_exception();
        }
    };
    for (int i = 1; i < count; ++i)
        helpers.emplace_back(band, i);
    band(0);
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace

void PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }

Frame makeFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

// ---- Scaler -------------------------------------------------------------------

Scaler::~Scaler()
{
    sws_freeContext(m_context);
    av_frame_free(&m_src);
    av_frame_free(&m_dst);
}

bool Scaler::configure(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat,
                       int colorspace, bool srcFull, bool dstFull)
{
    const int key[9] = {srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, colorspace, srcFull, dstFull};
    if (m_context && std::equal(key, key + 9, m_key))
        return true;
    sws_freeContext(m_context);
    m_context = sws_alloc_context();
    if (!m_context)
        throw std::bad_alloc();
    const int threads = std::max(1, std::min(m_threads > 0 ? m_threads : av_cpu_count(), dstHeight / kMinSliceRows));
    av_opt_set_int(m_context, "srcw", srcWidth, 0);
    av_opt_set_int(m_context, "srch", srcHeight, 0);
    av_opt_set_int(m_context, "src_format", srcFormat, 0);
    av_opt_set_int(m_context, "dstw", dstWidth, 0);
    av_opt_set_int(m_context, "dsth", dstHeight, 0);
    av_opt_set_int(m_context, "dst_format", dstFormat, 0);
    av_opt_set_int(m_context, "sws_flags", kScaleFlags, 0);
    av_opt_set_int(m_context, "threads", threads, 0);
    if (sws_init_context(m_context, nullptr, nullptr) < 0) {
        sws_freeContext(m_context);
        m_context = nullptr;
        return false;
    }
    const int* coefficients = sws_getCoefficients(colorspace);
    sws_setColorspaceDetails(m_context, coefficients, srcFull ? 1 : 0, coefficients, dstFull ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    std::copy(key, key + 9, m_key);
    if (!m_src)
        m_src = av_frame_alloc();
    if (!m_dst)
        m_dst = av_frame_alloc();
    if (!m_src || !m_dst)
        throw std::bad_alloc();
    return true;
}

void Scaler::scale(const std::uint8_t* const srcPlanes[4], const int srcStrides[4], std::uint8_t* const dstPlanes[4],
                   const int dstStrides[4])
{
    wrapPlanes(m_src, srcPlanes, srcStrides, m_key[0], m_key[1], m_key[2]);
    try {
        wrapPlanes(m_dst, dstPlanes, dstStrides, m_key[3], m_key[4], m_key[5]);
    } catch (...) {
        av_frame_unref(m_src);
        throw;
    }
    const int result = sws_scale_frame(m_context, m_dst, m_src);
    av_frame_unref(m_src);
    av_frame_unref(m_dst);
    check(result, "cannot convert a frame");
}

// Local names are files, never URLs: every name is opened through the
// file protocol alone ("file:" before it, so "c:d.mp4" is a file in this
// folder), and no demuxer runs that reads other files or the network by
// what the data says: playlists (hls, dash, imf), concatenation lists,
// image sequences by pattern, session descriptions, filter graphs.
namespace {

constexpr const char* kFileProtocolOnly = "file";

bool readsOtherFiles(const std::string& name)
{
    for (const char* refused : {"hls", "dash", "imf", "concat", "image2", "sdp", "rtp", "rtsp", "lavfi", "avisynth",
                                "vapoursynth", "webm_dash_manifest"})
        if (name == refused)
            return true;
    return false;
}

// Every demuxer of this libavformat but those, as its format_whitelist.
const std::string& demuxerWhitelist()
{
    static const std::string list = [] {
        std::string names;
        void* state = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
            // A demuxer may answer to several names ("mov,mp4,m4a,...").
            const std::string aliases = format->name;
            bool refused = false;
            for (std::size_t start = 0; start <= aliases.size();) {
                const std::size_t comma = aliases.find(',', start);
                refused = refused || readsOtherFiles(aliases.substr(start, comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            if (!refused)
                names += (names.empty() ? "" : ",") + aliases;
        }
        return names;
    }();
    return list;
}

AVDictionary* inputOptions()
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kFileProtocolOnly, 0);
    av_dict_set(&options, "format_whitelist", demuxerWhitelist().c_str(), 0);
    return options;
}

int libavLogLevel = AV_LOG_ERROR;

// The demuxer libavformat would pick for a local file, when it is one of
// those refused, for a message that says why (the whitelist refuses it
// all the same).
std::string refusedDemuxer(const std::string& url)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kFileProtocolOnly, 0);
    AVIOContext* io = nullptr;
    const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return std::string();
    const AVInputFormat* format = nullptr;
    av_probe_input_buffer2(io, &format, url.c_str(), nullptr, 0, 0);
    avio_closep(&io);
    return format && readsOtherFiles(format->name) ? format->name : std::string();
}

// libavutil's largest single allocation, tied to the pixel limit: a frame
// plane of the largest picture allowed (8 bytes a pixel) or 256 MiB,
// whichever is more, at most libav's own limit. Demuxers allocate what a
// header declares (an element, an index, extradata), so a lower pixel limit
// bounds those claims too.
void limitAllocations()
{
    const std::uint64_t frame = maxPixels.load() * 8 + (1u << 20);
    av_max_alloc(
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(frame, 256u << 20), INT_MAX)));
}

// Opens a local file (or, with io set, the bytes io reads) as a container.
int openInput(AVFormatContext** format, const std::string& path, AVIOContext* io)
{
    limitAllocations();
    if (!io) {
        const std::string refused = refusedDemuxer("file:" + path);
        if (!refused.empty())
            throw Failure("cannot open " + path + ": it is a list of other files or streams (" + refused +
                              "), which is not read; name the files themselves",
                          kUsageError);
    }
    *format = avformat_alloc_context();
    if (!*format)
        return AVERROR(ENOMEM);
    if (io)
        (*format)->pb = io;
    AVDictionary* options = inputOptions();
    const std::string url = io ? std::string() : "file:" + path;
    const int opened = avformat_open_input(format, io ? nullptr : url.c_str(), nullptr, &options);
    av_dict_free(&options);
    return opened;
}

} // namespace

void setLibavQuiet(bool quiet)
{
    libavLogLevel = quiet ? AV_LOG_QUIET : AV_LOG_ERROR;
    av_log_set_level(libavLogLevel);
}

bool isVideoFile(const std::string& path, std::string* why)
{
    AVFormatContext* format = nullptr;
    // Probing files that are not videos is not an error worth a message.
    av_log_set_level(AV_LOG_QUIET);
    int opened = 0;
    try {
        opened = openInput(&format, path, nullptr);
    } catch (const Failure& failure) {
        av_log_set_level(libavLogLevel);
        if (why)
            *why = failure.what();
        return false;
    }
    bool video = false;
    if (opened >= 0) {
        const std::string name = format->iformat->name;
        // Single pictures and image sequences have their own readers.
        if (name.find("_pipe") == std::string::npos && name != "image2" &&
            avformat_find_stream_info(format, nullptr) >= 0)
            video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
        avformat_close_input(&format);
    }
    av_log_set_level(libavLogLevel);
    return video;
}

// ---- VideoReader --------------------------------------------------------------

// Bytes in memory read as a file: what the reader of a buffer reads from.
struct VideoReader::MemoryInput {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;

    static int read(void* opaque, std::uint8_t* to, int bytes)
    {
        MemoryInput* in = static_cast<MemoryInput*>(opaque);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), in->size - in->position);
        if (n == 0)
            return AVERROR_EOF;
        std::memcpy(to, in->data + in->position, n);
        in->position += n;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        MemoryInput* in = static_cast<MemoryInput*>(opaque);
        if (whence & AVSEEK_SIZE)
            return static_cast<std::int64_t>(in->size);
        std::int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(in->position);
            break;
        case SEEK_END:
            base = static_cast<std::int64_t>(in->size);
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < -base || offset > static_cast<std::int64_t>(in->size) - base)
            return AVERROR(EINVAL);
        in->position = static_cast<std::size_t>(base + offset);
        return static_cast<std::int64_t>(in->position);
    }
};

VideoReader::VideoReader(const std::string& path, std::uint32_t format, int width, int height, int threads,
                         bool upright)
    : m_path(path),
      m_moduleFormat(format),
      m_threads(threads),
      m_upright(upright),
      m_scale(threads)
{
    av_log_set_level(libavLogLevel);
    check(openInput(&m_format, path, nullptr), "cannot open " + path);
    start(width, height);
}

VideoReader::VideoReader(const std::uint8_t* data, std::size_t size, const std::string& name, std::uint32_t format)
    : m_path(name),
      m_moduleFormat(format)
{
    av_log_set_level(libavLogLevel);
    m_memory = std::make_unique<MemoryInput>();
    m_memory->data = data;
    m_memory->size = size;
    constexpr int kBuffer = 32768;
    std::uint8_t* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (buffer)
        m_io = avio_alloc_context(buffer, kBuffer, 0, m_memory.get(), &MemoryInput::read, nullptr, &MemoryInput::seek);
    if (!m_io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    const int opened = openInput(&m_format, name, m_io);
    if (opened < 0) {
        release();
        check(opened, "cannot open " + name);
    }
    start(0, 0);
}

void VideoReader::start(int width, int height)
{
    const std::string& path = m_path;
    try {
        check(avformat_find_stream_info(m_format, nullptr), "cannot read " + path);
        const AVCodec* codec = nullptr;
        const int video = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (video < 0 || !codec)
            throw Failure(path + " has no video stream that can be decoded");
        m_video = m_format->streams[video];
        const int audio = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
        if (audio >= 0)
            m_audio = m_format->streams[audio];
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (m_format->streams[i] != m_video && m_format->streams[i] != m_audio)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        keepKnownColours(m_video->codecpar);
        m_decoder = avcodec_alloc_context3(codec);
        if (!m_decoder)
            throw std::bad_alloc();
        check(avcodec_parameters_to_context(m_decoder, m_video->codecpar), "cannot decode " + path);
        // The frame size is checked before the decoder allocates anything.
        checkPictureSize(path, m_video->codecpar->width, m_video->codecpar->height);
        if (m_upright) {
            m_orientation = displayOrientation(m_video);
            // A size asked for is a displayed size; frames convert as stored.
            if (m_orientation.transpose)
                std::swap(width, height);
        }
        m_width = width > 0 ? width : m_video->codecpar->width;
        m_height = height > 0 ? height : m_video->codecpar->height;
        checkPictureSize(path, m_width, m_height);
        // Each decoding thread holds frames of its own: for very large
        // frames fewer threads, so memory stays a few frames' worth.
        const std::uint64_t pixels = static_cast<std::uint64_t>(m_video->codecpar->width) *
                                     static_cast<std::uint64_t>(m_video->codecpar->height);
        int decoderThreads = m_threads;
        if (pixels > (1u << 24)) {
            const int bound = static_cast<int>(std::max<std::uint64_t>(1, (std::uint64_t(1) << 27) / pixels));
            decoderThreads = decoderThreads > 0 ? std::min(decoderThreads, bound) : bound;
        }
        m_decoder->thread_count = decoderThreads;
        m_decoder->pkt_timebase = m_video->time_base;
        check(avcodec_open2(m_decoder, codec, nullptr), "cannot decode " + path);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_frame || !m_packet)
            throw std::bad_alloc();
    } catch (...) {
        release();
        throw;
    }
}

VideoReader::~VideoReader() { release(); }

void VideoReader::release()
{
    m_audioPackets.clear();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_format);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

// The size stored in the file, which differs from the size of the delivered frames when the
// constructor was given another one.
int VideoReader::sourceWidth() const { return m_video->codecpar->width; }
int VideoReader::sourceHeight() const { return m_video->codecpar->height; }

// The count the container states, or else an estimate from duration and frame rate; 0 when neither
// is known. It is a hint for callers, not the number of times next() will succeed.
int VideoReader::frameCount() const
{
    if (m_video->nb_frames > 0)
        return static_cast<int>(std::min<std::int64_t>(m_video->nb_frames, 1 << 30));
    const AVRational rate = av_guess_frame_rate(m_format, m_video, nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    // The stream's duration is in its own time base, the container's in AV_TIME_BASE units. The
    // half rounds to the nearest frame: 10 seconds at 30000/1001 give 299.7 + 0.5, cut to 300. The
    // upper bound keeps the conversion to int in range.
    double seconds = 0;
    if (m_video->duration > 0)
        seconds = m_video->duration * av_q2d(m_video->time_base);
    else if (m_format->duration > 0)
        seconds = m_format->duration / static_cast<double>(AV_TIME_BASE);
    return static_cast<int>(std::min(seconds * av_q2d(rate) + 0.5, 1e9));
}

// The length of one frame in ticks of the video stream's time base, used where a frame brings no
// duration or time of its own. At 25 frames a second and a base of 1/12800 it is 512. It is at
// least 1, even with an unknown rate or a base too coarse for the rate, so times built from it
// still move forward.
std::int64_t VideoReader::frameDuration() const
{
    const AVRational rate = av_guess_frame_rate(m_format, m_video, nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        return 1;
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), m_video->time_base));
}

// Means not RGB: grey and unknown formats answer true as well.
bool VideoReader::sourceIsYuv() const { return !isRgb(static_cast<AVPixelFormat>(m_video->codecpar->format)); }
bool VideoReader::sourceHasAlpha() const { return hasAlpha(static_cast<AVPixelFormat>(m_video->codecpar->format)); }

bool VideoReader::readPacket()
{
    for (;;) {
        const int result = av_read_frame(m_format, m_packet);
        if (result == AVERROR_EOF) {
            m_demuxEnded = true;
            return false;
        }
        check(result, "cannot read " + m_path);
        if (m_packet->stream_index == m_video->index)
            return true;
        if (m_audio && m_packet->stream_index == m_audio->index) {
            Packet copy(av_packet_clone(m_packet));
            if (!copy)
                throw std::bad_alloc();
            m_audioPackets.push_back(std::move(copy));
        }
        av_packet_unref(m_packet);
    }
}

// Runs the demuxer to the end just for the audio packets readPacket() queues. Video packets are
// dropped undecoded, so call it only when no more frames are wanted from next().
void VideoReader::readRemainingAudio()
{
    while (!m_demuxEnded) {
        if (readPacket())
            av_packet_unref(m_packet);
    }
}

bool VideoReader::next(std::vector<std::uint8_t>* packed, FrameTime* time)
{
    if (!decode(m_frame, time))
        return false;
    packed->resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4);
    convert(m_frame, packed->data());
    av_frame_unref(m_frame);
    return true;
}

bool VideoReader::decode(AVFrame* picture, FrameTime* time)
{
    for (;;) {
        const int received = avcodec_receive_frame(m_decoder, m_frame);
        if (received == 0) {
            std::int64_t pts = m_frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE)
                pts = m_havePts ? m_lastPts + frameDuration() : 0;
            time->pts = pts;
            time->duration = m_frame->pkt_duration > 0 ? m_frame->pkt_duration : frameDuration();
            m_lastPts = pts;
            m_havePts = true;
            if (picture != m_frame) {
                av_frame_unref(picture);
                av_frame_move_ref(picture, m_frame);
            }
            return true;
        }
        if (received == AVERROR_EOF)
            return false;
        if (received != AVERROR(EAGAIN))
            check(received, "cannot decode " + m_path);
        if (m_decoderFlushed)
            return false;
        if (readPacket()) {
            const int sent = avcodec_send_packet(m_decoder, m_packet);
            av_packet_unref(m_packet);
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                check(sent, "cannot decode " + m_path);
        } else {
            avcodec_send_packet(m_decoder, nullptr);
            m_decoderFlushed = true;
        }
    }
}

void VideoReader::convert(const AVFrame* frame, std::uint8_t* packed)
{
    if (m_orientation.identity()) {
        convertStored(frame, packed);
        return;
    }
    m_stored.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4);
    convertStored(frame, m_stored.data());
    orientFrame(m_stored.data(), m_width, m_height, m_orientation, packed);
}

void VideoReader::convertStored(const AVFrame* frame, std::uint8_t* packed)
{
    const AVPixelFormat source = static_cast<AVPixelFormat>(frame->format);
    const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    // AYUV from a YUV source: the planes at 4:4:4 with alpha, studio
    // range, interleaved; no RGB in between.
    const bool planar = m_moduleFormat == kDspFormatAYUV && !isRgb(source);
    const AVPixelFormat target = planar ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_BGRA;
    if (!planar && m_moduleFormat == kDspFormatARGB && frame->width == m_width && frame->height == m_height &&
        (source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P)) {
        // The common case, 4:2:0 to BGRA at the same size, in row bands.
        const std::pair<double, double> weights = lumaWeights(colourSpaceOf(frame), frame->height);
        const YuvMatrix matrix = yuvMatrix(weights.first, weights.second, fullRange(colourRangeOf(frame), source));
        const Yuv420Planes planes{frame->data[0],     frame->data[1],     frame->data[2],
                                  frame->linesize[0], frame->linesize[1], frame->linesize[2]};
        inRowBands(m_height, m_threads, [&](int begin, int end) {
            yuv420ToBgra(planes, m_width, m_height, matrix, packed, static_cast<std::ptrdiff_t>(m_width) * 4, begin,
                         end);
        });
        return;
    }
    // RGB targets are full range; YUV targets studio range, as the module's AYUV is.
    if (!m_scale.configure(frame->width, frame->height, source, m_width, m_height, target,
                           swsColourspace(colourSpaceOf(frame), frame->height), fullRange(colourRangeOf(frame), source),
                           !planar))
        throw Failure("cannot convert the frames of " + m_path + " (" + av_get_pix_fmt_name(source) + ")");
    if (planar) {
        m_planes.resize(pixels * 4);
        std::uint8_t* const planes[4] = {m_planes.data(), m_planes.data() + pixels, m_planes.data() + 2 * pixels,
                                         m_planes.data() + 3 * pixels};
        const int strides[4] = {m_width, m_width, m_width, m_width};
        m_scale.scale(frame->data, frame->linesize, planes, strides);
        if (!hasAlpha(source))
            std::memset(planes[3], 255, pixels);
        layoutToFormat(PixelLayout::Yuva444p, m_planes.data(), kDspFormatAYUV, packed, pixels);
        return;
    }
    std::uint8_t* const planes[4] = {packed, nullptr, nullptr, nullptr};
    const int strides[4] = {m_width * 4, 0, 0, 0};
    m_scale.scale(frame->data, frame->linesize, planes, strides);
    if (m_moduleFormat == kDspFormatAYUV)
        bgraToVuya(packed, packed, pixels);
}

// ---- AudioDecoder -------------------------------------------------------------

AudioDecoder::AudioDecoder(AVStream* stream, const AudioFormat& format) : m_format(format)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw Failure(std::string("no decoder for the audio codec ") + avcodec_get_name(stream->codecpar->codec_id));
    m_decoder = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    if (!m_decoder || !m_frame)
        throw std::bad_alloc();
    check(avcodec_parameters_to_context(m_decoder, stream->codecpar), "cannot decode the audio");
    m_decoder->pkt_timebase = stream->time_base;
    check(avcodec_open2(m_decoder, codec, nullptr), "cannot decode the audio");
    m_samples.resize(static_cast<std::size_t>(format.channels));
}

AudioDecoder::~AudioDecoder()
{
    swr_free(&m_resample);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_decoder);
}

void AudioDecoder::decode(const AVPacket* packet)
{
    const int sent = avcodec_send_packet(m_decoder, packet);
    if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR_INVALIDDATA)
        check(sent, "cannot decode the audio");
    drain();
    if (!packet && m_resample) {
        // What the resampler still holds.
        for (;;) {
            std::vector<std::uint8_t*> planes;
            std::vector<std::vector<float>> out(static_cast<std::size_t>(m_format.channels), std::vector<float>(4096));
            planes.reserve(out.size());
            for (auto& plane : out)
                planes.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
            const int got = swr_convert(m_resample, planes.data(), 4096, nullptr, 0);
            if (got <= 0)
                break;
            for (int c = 0; c < m_format.channels; ++c)
                m_samples[c].insert(m_samples[c].end(), out[c].begin(), out[c].begin() + got);
        }
    }
}

void AudioDecoder::drain()
{
    while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
        if (!m_resample) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, m_format.channels);
            AVChannelLayout in = m_frame->ch_layout;
            if (in.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&in, in.nb_channels);
            check(swr_alloc_set_opts2(&m_resample, &layout, AV_SAMPLE_FMT_FLTP, m_format.sampleRate, &in,
                                      static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0, nullptr),
                  "cannot convert the audio");
            check(swr_init(m_resample), "cannot convert the audio");
        }
        const int room = swr_get_out_samples(m_resample, m_frame->nb_samples);
        std::vector<std::vector<float>> out(static_cast<std::size_t>(m_format.channels),
                                            std::vector<float>(static_cast<std::size_t>(std::max(room, 1))));
        std::vector<std::uint8_t*> planes;
        planes.reserve(out.size());
        for (auto& plane : out)
            planes.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
        const int got = swr_convert(m_resample, planes.data(), room,
                                    const_cast<const std::uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        check(got, "cannot convert the audio");
        for (int c = 0; c < m_format.channels; ++c)
            m_samples[c].insert(m_samples[c].end(), out[c].begin(), out[c].begin() + got);
        av_frame_unref(m_frame);
    }
}

// ---- AudioCrossfade -----------------------------------------------------------

AudioCrossfade::AudioCrossfade(std::int64_t start, std::int64_t length, int channels, bool onlySpan)
    : m_start(std::max<std::int64_t>(0, start)),
      m_length(std::max<std::int64_t>(1, length)),
      m_channels(channels),
      m_onlySpan(onlySpan)
{
}

// Moves what is ready from a and b to out; call it again as more samples arrive. m_position counts
// samples per channel across calls and picks the phase: A alone, the blend, then B alone. B's
// first sample is heard at m_start, so b just fills up before that. The first channel's queue
// stands for all channels when testing for samples, so they should be filled evenly.
void AudioCrossfade::pump(std::vector<std::deque<float>>& a, std::vector<std::deque<float>>& b,
                          std::vector<std::deque<float>>& out, bool aEnded, bool bEnded)
{
    const std::size_t channels = static_cast<std::size_t>(m_channels);
    out.resize(channels);
    a.resize(channels);
    b.resize(channels);
    const auto take = [](std::deque<float>& queue) {
        const float v = queue.front();
        queue.pop_front();
        return v;
    };
    // A alone.
    while (m_position < m_start && (!a[0].empty() || aEnded)) {
        for (std::size_t c = 0; c < channels; ++c) {
            // Once A has ended, silence stands in for it, so the blend still begins at m_start
            // when A is too short. With m_onlySpan the samples are consumed and counted but not
            // passed on.
            const float v = a[c].empty() ? 0.0f : take(a[c]);
            if (!m_onlySpan)
                out[c].push_back(v);
        }
        ++m_position;
    }
    // The span: both, as long as each has a sample or has ended.
    const std::int64_t end = m_start + m_length;
    while (m_position >= m_start && m_position < end && (!a[0].empty() || aEnded) && (!b[0].empty() || bEnded)) {
        // A linear ramp from 0 towards 1. With a length of 4 the weights of B are 0, 0.25, 0.5 and
        // 0.75, and full B starts with the first sample after the span.
        const float w = static_cast<float>(m_position - m_start) / static_cast<float>(m_length);
        for (std::size_t c = 0; c < channels; ++c) {
            const float va = a[c].empty() ? 0.0f : take(a[c]);
            const float vb = b[c].empty() ? 0.0f : take(b[c]);
            out[c].push_back(va * (1.0f - w) + vb * w);
        }
        ++m_position;
    }
    // The span is not complete, so the unused samples stay queued for the next call; going on
    // would throw away A's part of the blend.
    if (m_position < end)
        return;
    // B alone; what is left of A is not heard.
    for (std::size_t c = 0; c < channels; ++c) {
        a[c].clear();
        if (!m_onlySpan)
            out[c].insert(out[c].end(), b[c].begin(), b[c].end());
        // Emptied even when only the span is wanted, so B does not pile up in memory after the
        // crossfade.
        b[c].clear();
    }
}

// ---- VideoWriter --------------------------------------------------------------

namespace {

// A codec the user named comes first, then FFV1 for lossless output, then libx264 in the common
// containers if this libavcodec has it, then the container's default.
const AVCodec* chooseEncoder(const AVOutputFormat* container, const VideoSettings& settings, const std::string& path)
{
    if (!settings.codec.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(settings.codec.c_str());
        if (!codec) {
            // The name may be that of an encoder, such as libx264, or of a codec, such as h264;
            // the second lookup finds an encoder for the codec.
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(settings.codec.c_str());
            if (descriptor)
                codec = avcodec_find_encoder(descriptor->id);
        }
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
            throw Failure("unknown video encoder '" + settings.codec + "' (ffmpeg -encoders lists them)", kUsageError);
        return codec;
    }
    if (settings.lossless)
        return avcodec_find_encoder(AV_CODEC_ID_FFV1);
    const std::string name = container->name;
    if (name == "mp4" || name == "mov" || name == "matroska" || name == "avi" || name == "flv") {
        if (const AVCodec* h264 = avcodec_find_encoder_by_name("libx264"))
            return h264;
    }
    const AVCodec* codec = avcodec_find_encoder(container->video_codec);
    if (!codec)
        throw Failure("no video encoder for " + path);
    return codec;
}

// Picks the encoder's input format. An even-sized opaque picture gets 4:2:0 where supported, an
// odd-sized one 4:4:4, and lossless output the layout of the module's frames. What remains goes to
// libavcodec's choice of the closest format in the encoder's list.
AVPixelFormat choosePixelFormat(const AVCodec* codec, const VideoSettings& settings, AVPixelFormat source,
                                std::uint32_t moduleFormat, bool alpha, int width, int height)
{
    // Subsampled chroma needs even sides; odd ones get 4:4:4.
    const bool odd = (width | height) & 1;
    const AVPixelFormat* formats = codec->pix_fmts;
    const auto supports = [&](AVPixelFormat wanted) {
        // An encoder without a list does not say what it takes, so each wanted format is assumed
        // to work and avcodec_open2 has the last word.
        if (!formats)
            return true;
        for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
            if (*f == wanted)
                return true;
        return false;
    };
    // Alpha only where the encoder can keep it (FFV1, VP9, ProRes 4444, ...).
    bool alphaFormats = !formats;
    for (const AVPixelFormat* f = formats; f && *f != AV_PIX_FMT_NONE; ++f)
        alphaFormats = alphaFormats || hasAlpha(*f);
    alpha = alpha && alphaFormats;
    if (settings.lossless) {
        // The frames' own layout, so nothing is lost after the effect.
        const AVPixelFormat own = moduleFormat == kDspFormatAYUV ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_BGRA;
        if (supports(own))
            return own;
    }
    // H.264 and the like: 4:2:0, which every player takes.
    if (!alpha && supports(AV_PIX_FMT_YUV420P) && !settings.lossless && !odd)
        return AV_PIX_FMT_YUV420P;
    if (odd && supports(alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P))
        return alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P;
    // Reached only for frames with alpha and even sides, since the opaque, odd and lossless cases
    // have returned by now when there is no list.
    if (!formats)
        return source;
    return avcodec_find_best_pix_fmt_of_list(formats, alpha ? AV_PIX_FMT_YUVA444P : source, alpha ? 1 : 0, nullptr);
}

} // namespace

VideoWriter::VideoWriter(const std::string& path, const VideoReader& source, std::uint32_t format,
                         const VideoSettings& settings, bool audioCopy)
    : m_path(path),
      m_file(path),
      m_moduleFormat(format),
      m_width(source.width()),
      m_height(source.height())
{
    open(&source, VideoShape(), settings, audioCopy);
}

VideoWriter::VideoWriter(const std::string& path, const VideoShape& shape, std::uint32_t format,
                         const VideoSettings& settings)
    : m_path(path),
      m_file(path),
      m_moduleFormat(format),
      m_width(shape.width),
      m_height(shape.height)
{
    if (shape.rateNum <= 0 || shape.rateDen <= 0)
        throw Failure("a frame rate is a positive fraction", kUsageError);
    open(nullptr, shape, settings, false);
}

namespace {

// The description of a VideoShape, for a writer without a source: 4:2:0
// (with alpha if the shape has it), square pixels, studio range and the
// usual colours of its size.
AVCodecParameters* shapeParameters(const VideoShape& shape)
{
    AVCodecParameters* made = avcodec_parameters_alloc();
    if (!made)
        throw std::bad_alloc();
    const bool hd = shape.height >= 720;
    made->format = shape.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    made->sample_aspect_ratio = AVRational{1, 1};
    made->color_range = AVCOL_RANGE_MPEG;
    made->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    made->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    made->color_space = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    made->chroma_location = AVCHROMA_LOC_LEFT;
    return made;
}

// The source's colour description on the encoder; YUV made from an RGB
// source gets the usual one of its size, in studio range.
void describeColours(AVCodecContext* encoder, const AVCodecParameters* parameters, int height)
{
    const AVPixelFormat sourceFormat = static_cast<AVPixelFormat>(parameters->format);
    const bool sourceRgb = isRgb(sourceFormat) || parameters->color_space == AVCOL_SPC_RGB;
    encoder->color_primaries = parameters->color_primaries;
    encoder->color_trc = parameters->color_trc;
    if (isRgb(encoder->pix_fmt)) {
        encoder->color_range = AVCOL_RANGE_JPEG;
        encoder->colorspace = AVCOL_SPC_RGB;
    } else if (sourceRgb) {
        const bool hd = height >= 720;
        encoder->color_range = AVCOL_RANGE_MPEG;
        encoder->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        if (encoder->color_primaries == AVCOL_PRI_UNSPECIFIED)
            encoder->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
        if (encoder->color_trc == AVCOL_TRC_UNSPECIFIED)
            encoder->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    } else {
        encoder->color_range = fullRange(parameters->color_range, sourceFormat) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        encoder->colorspace = parameters->color_space;
    }
    encoder->chroma_sample_location = parameters->chroma_location;
}

// Opens the video encoder with the settings' options (rate factor,
// lossless, quiet x265, FFV1 level 3).
void openVideoEncoder(AVCodecContext* encoder, const AVCodec* codec, const VideoSettings& settings)
{
    AVDictionary* options = nullptr;
    if (settings.crf >= 0)
        av_dict_set_int(&options, "crf", settings.crf, 0);
    if (settings.lossless && codec->id != AV_CODEC_ID_FFV1)
        av_dict_set(&options, codec->id == AV_CODEC_ID_H264 ? "qp" : "lossless",
                    codec->id == AV_CODEC_ID_H264 ? "0" : "1", 0);
    if (std::string(codec->name) == "libx265")
        av_dict_set(&options, "x265-params", "log-level=error", 0);
    if (codec->id == AV_CODEC_ID_FFV1)
        av_dict_set(&options, "level", "3", 0);
    const int opened = avcodec_open2(encoder, codec, &options);
    av_dict_free(&options);
    check(opened, std::string("cannot open the video encoder ") + codec->name);
}

// The source stream's metadata (less its encoder) and its stream-wide side
// data (display matrix, mastering display, content light level), passed on
// unchanged; frames the reader turned upright need no display matrix, nor
// a rotate tag.
void copyVideoDescription(AVStream* out, const AVStream* in, bool upright)
{
    if (in)
        av_dict_copy(&out->metadata, in->metadata, 0);
    av_dict_set(&out->metadata, "encoder", nullptr, 0);
    if (upright)
        av_dict_set(&out->metadata, "rotate", nullptr, 0);
    for (int i = 0; in && i < in->nb_side_data; ++i) {
        const AVPacketSideData& data = in->side_data[i];
        if (upright && data.type == AV_PKT_DATA_DISPLAYMATRIX)
            continue;
        std::uint8_t* copy = av_stream_new_side_data(out, data.type, data.size);
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, data.data, data.size);
    }
}

// The encoder for re-encoded audio: the source's codec when the container
// holds it and there is an encoder for it, else the container's own.
const AVCodec* chooseAudioEncoder(const AVOutputFormat* container, const AVStream* audio, const std::string& path)
{
    const AVCodec* encoder = nullptr;
    if (avformat_query_codec(container, audio->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1)
        encoder = avcodec_find_encoder(audio->codecpar->codec_id);
    if (!encoder)
        encoder = avcodec_find_encoder(container->audio_codec);
    if (!encoder)
        throw Failure("no audio encoder for " + path);
    return encoder;
}

// The source's channels (1 to 8) and rate (48000 if it gives none), the
// rate brought to the nearest the encoder takes.
AudioFormat encodedAudioFormat(const AVCodec* encoder, const AVStream* audio)
{
    AudioFormat format;
    format.channels = std::clamp(audio->codecpar->ch_layout.nb_channels, 1, 8);
    format.sampleRate = audio->codecpar->sample_rate > 0 ? audio->codecpar->sample_rate : 48000;
    if (encoder->supported_samplerates) {
        int best = encoder->supported_samplerates[0];
        for (const int* rate = encoder->supported_samplerates; *rate; ++rate)
            if (std::abs(*rate - format.sampleRate) < std::abs(best - format.sampleRate))
                best = *rate;
        format.sampleRate = best;
    }
    return format;
}

// Float planes where the encoder takes them, else its first sample format.
AVSampleFormat encodedSampleFormat(const AVCodec* encoder)
{
    AVSampleFormat chosen = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP)
            chosen = AV_SAMPLE_FMT_FLTP;
    return chosen;
}

// The audio encoder of `format`, opened into *context (which the caller
// frees, opened or not), and its parameters on the output stream.
void openAudioEncoder(AVCodecContext** context, const AVCodec* encoder, const AudioFormat& format,
                      AVFormatContext* container, AVStream* out, const std::string& path)
{
    *context = avcodec_alloc_context3(encoder);
    AVCodecContext* audio = *context;
    if (!audio)
        throw std::bad_alloc();
    audio->sample_fmt = encodedSampleFormat(encoder);
    audio->sample_rate = format.sampleRate;
    av_channel_layout_default(&audio->ch_layout, format.channels);
    audio->time_base = AVRational{1, format.sampleRate};
    audio->bit_rate = 64000 * format.channels;
    if (container->oformat->flags & AVFMT_GLOBALHEADER)
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(audio, encoder, nullptr), std::string("cannot open the audio encoder ") + encoder->name);
    check(avcodec_parameters_from_context(out->codecpar, audio), "cannot write " + path);
    out->time_base = audio->time_base;
}

// libavformat writes the file the output file opened (the temporary file
// beside the target, or the device), through the file protocol alone: the
// name is never taken for a URL.
void openOutputFile(AVFormatContext* container, const std::string& descriptorPath, const std::string& path)
{
    if (container->oformat->flags & AVFMT_NOFILE)
        return;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kFileProtocolOnly, 0);
    const std::string url = "file:" + descriptorPath;
    const int opened = avio_open2(&container->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    check(opened, "cannot write " + path);
}

} // namespace

void VideoWriter::open(const VideoReader* source, const VideoShape& shape, const VideoSettings& settings,
                       bool audioCopy)
{
    const std::string& path = m_path;
    const std::uint32_t format = m_moduleFormat;
    m_scale.setThreads(settings.threads);
    av_log_set_level(libavLogLevel);
    try {
        check(avformat_alloc_output_context2(&m_format, nullptr, nullptr, path.c_str()),
              "cannot write " + path + " (no container for this name)");
        const AVStream* in = source ? source->videoStream() : nullptr;
        // Without a source: the description of VideoShape.
        AVCodecParameters* made = source ? nullptr : shapeParameters(shape);
        struct Release {
            AVCodecParameters** parameters;
            ~Release() { avcodec_parameters_free(parameters); }
        } releaseMade{&made};
        const AVRational timeBase = in ? in->time_base : AVRational{shape.rateDen, shape.rateNum};
        const AVRational frameRate = in ? av_guess_frame_rate(source->container(), const_cast<AVStream*>(in), nullptr)
                                        : AVRational{shape.rateNum, shape.rateDen};
        const AVCodec* codec = chooseEncoder(m_format->oformat, settings, path);
        if (avformat_query_codec(m_format->oformat, codec->id, FF_COMPLIANCE_NORMAL) != 1)
            throw Failure(std::string("a ") + m_format->oformat->name + " file cannot hold " + codec->name +
                              " video; use .mkv, or another --codec",
                          kUsageError);
        m_encoder = avcodec_alloc_context3(codec);
        m_frame = av_frame_alloc();
        m_audioFrame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_encoder || !m_frame || !m_packet || !m_audioFrame)
            throw std::bad_alloc();
        const AVCodecParameters* parameters = in ? in->codecpar : made;
        m_encoder->width = m_width;
        m_encoder->height = m_height;
        m_encoder->time_base = timeBase;
        m_encoder->framerate = frameRate;
        m_encoder->sample_aspect_ratio = parameters->sample_aspect_ratio;
        // A quarter turn turns the pixels' shape too.
        if (source && source->orientation().transpose && parameters->sample_aspect_ratio.num > 0 &&
            parameters->sample_aspect_ratio.den > 0)
            m_encoder->sample_aspect_ratio =
                av_make_q(parameters->sample_aspect_ratio.den, parameters->sample_aspect_ratio.num);
        m_encoder->pix_fmt = choosePixelFormat(codec, settings, static_cast<AVPixelFormat>(parameters->format), format,
                                               source ? source->sourceHasAlpha() : shape.alpha, m_width, m_height);
        describeColours(m_encoder, parameters, m_height);
        m_encoder->thread_count = settings.threads;
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        openVideoEncoder(m_encoder, codec, settings);

        m_videoOut = avformat_new_stream(m_format, nullptr);
        if (!m_videoOut)
            throw std::bad_alloc();
        check(avcodec_parameters_from_context(m_videoOut->codecpar, m_encoder), "cannot write " + path);
        m_videoOut->time_base = timeBase;
        m_videoOut->avg_frame_rate = m_encoder->framerate;
        m_videoOut->r_frame_rate = in ? in->r_frame_rate : frameRate;
        m_videoOut->sample_aspect_ratio = m_encoder->sample_aspect_ratio;
        copyVideoDescription(m_videoOut, in, source && !source->orientation().identity());
        m_sourceTimeBaseNum = timeBase.num;
        m_sourceTimeBaseDen = timeBase.den;
        if (source)
            av_dict_copy(&m_format->metadata, source->container()->metadata, 0);
        av_dict_set(&m_format->metadata, "encoder", nullptr, 0);

        const AVStream* audio = source ? source->audioStream() : nullptr;
        if (audio) {
            m_audioSourceNum = audio->time_base.num;
            m_audioSourceDen = audio->time_base.den;
            m_audioOut = avformat_new_stream(m_format, nullptr);
            if (!m_audioOut)
                throw std::bad_alloc();
            av_dict_copy(&m_audioOut->metadata, audio->metadata, 0);
            av_dict_set(&m_audioOut->metadata, "encoder", nullptr, 0);
            m_audioCopy = audioCopy &&
                          avformat_query_codec(m_format->oformat, audio->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1;
            if (m_audioCopy) {
                check(avcodec_parameters_copy(m_audioOut->codecpar, audio->codecpar), "cannot write " + path);
                m_audioOut->codecpar->codec_tag = 0;
                m_audioOut->time_base = audio->time_base;
            } else {
                const AVCodec* encoder = chooseAudioEncoder(m_format->oformat, audio, path);
                m_audioFormat = encodedAudioFormat(encoder, audio);
                openAudioEncoder(&m_audioEncoder, encoder, m_audioFormat, m_format, m_audioOut, path);
            }
        }

        openOutputFile(m_format, m_file.descriptorPath(), path);
        check(avformat_write_header(m_format, nullptr), "cannot write " + path);
        m_headerWritten = true;
    } catch (...) {
        release();
        throw;
    }
}

VideoWriter::~VideoWriter() { release(); }

void VideoWriter::release()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    av_frame_free(&m_audioFrame);
    avcodec_free_context(&m_encoder);
    avcodec_free_context(&m_audioEncoder);
    if (m_format) {
        if (m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
}

std::string VideoWriter::videoCodecName() const { return m_encoder->codec->name; }

// The muxer holds packets back to interleave the streams by time. It takes over the packet's
// reference and leaves the packet blank, so m_packet can be used again at once.
void VideoWriter::writePacket(AVPacket* packet, AVStream* stream)
{
    packet->stream_index = stream->index;
    check(av_interleaved_write_frame(m_format, packet), "cannot write " + m_path);
}

// Sends one frame, or null to flush, then writes out every packet that is ready. An encoder that
// looks ahead may give none for the first frames and several at the end.
void VideoWriter::encodeVideo(AVFrame* frame)
{
    check(avcodec_send_frame(m_encoder, frame), "cannot encode " + m_path);
    for (;;) {
        const int result = avcodec_receive_packet(m_encoder, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        check(result, "cannot encode " + m_path);
        // Each packet lasts as long as its source frame did.
        for (auto it = m_durations.begin(); it != m_durations.end(); ++it)
            if (it->first == m_packet->pts) {
                // Matched by time, not by order: with B-frames, frames 0, 1, 2, 3 may come out as
                // packets 0, 3, 1, 2. The duration is in the encoder's time base, as the packet
                // still is at this point, so it has to be set before the rescaling.
                m_packet->duration = it->second;
                m_durations.erase(it);
                break;
            }
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_videoOut->time_base);
        writePacket(m_packet, m_videoOut);
    }
}

void VideoWriter::writeFrame(const std::uint8_t* packed, const FrameTime& time)
{
    convert(packed, m_frame);
    encode(m_frame, time);
}

void VideoWriter::convert(const std::uint8_t* packed, AVFrame* picture)
{
    const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    const AVPixelFormat target = m_encoder->pix_fmt;
    const bool planar = m_moduleFormat == kDspFormatAYUV;
    const AVPixelFormat from = planar ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_BGRA;
    if (!m_scale.configure(m_width, m_height, from, m_width, m_height, target,
                           swsColourspace(m_encoder->colorspace, m_height), !planar,
                           m_encoder->color_range == AVCOL_RANGE_JPEG))
        throw Failure(std::string("cannot convert frames to ") + av_get_pix_fmt_name(target));
    // One picture buffer for the whole run (a new one per frame costs a
    // page fault per page); copied only while the encoder still holds it.
    if (!picture->buf[0]) {
        picture->format = target;
        picture->width = m_width;
        picture->height = m_height;
        check(av_frame_get_buffer(picture, 0), "cannot encode " + m_path);
    }
    check(av_frame_make_writable(picture), "cannot encode " + m_path);
    const std::uint8_t* planes[4] = {packed, nullptr, nullptr, nullptr};
    int strides[4] = {m_width * 4, 0, 0, 0};
    if (planar) {
        m_planes.resize(pixels * 4);
        formatToLayout(kDspFormatAYUV, packed, PixelLayout::Yuva444p, m_planes.data(), pixels);
        for (int i = 0; i < 4; ++i) {
            planes[i] = m_planes.data() + static_cast<std::size_t>(i) * pixels;
            strides[i] = m_width;
        }
    }
    m_scale.scale(planes, strides, picture->data, picture->linesize);
}

void VideoWriter::encode(AVFrame* picture, const FrameTime& time)
{
    picture->pts =
        av_rescale_q(time.pts, AVRational{static_cast<int>(m_sourceTimeBaseNum), static_cast<int>(m_sourceTimeBaseDen)},
                     m_encoder->time_base);
    // Encoders take strictly increasing times; a source that repeats one
    // (damaged or oddly muxed files) gets the next tick.
    if (m_havePts && picture->pts <= m_lastPts)
        picture->pts = m_lastPts + 1;
    m_lastPts = picture->pts;
    m_havePts = true;
    picture->color_range = m_encoder->color_range;
    picture->colorspace = m_encoder->colorspace;
    picture->color_primaries = m_encoder->color_primaries;
    picture->color_trc = m_encoder->color_trc;
    picture->sample_aspect_ratio = m_encoder->sample_aspect_ratio;
    m_durations.emplace_back(picture->pts, time.duration);
    encodeVideo(picture);
}

void VideoWriter::copyAudio(AVPacket* packet)
{
    if (!m_audioOut || !m_audioCopy)
        return;
    av_packet_rescale_ts(packet, AVRational{static_cast<int>(m_audioSourceNum), static_cast<int>(m_audioSourceDen)},
                         m_audioOut->time_base);
    packet->pos = -1;
    writePacket(packet, m_audioOut);
}

void VideoWriter::encodeAudio(AVFrame* frame)
{
    check(avcodec_send_frame(m_audioEncoder, frame), "cannot encode the audio of " + m_path);
    for (;;) {
        const int result = avcodec_receive_packet(m_audioEncoder, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        check(result, "cannot encode the audio of " + m_path);
        av_packet_rescale_ts(m_packet, m_audioEncoder->time_base, m_audioOut->time_base);
        writePacket(m_packet, m_audioOut);
    }
}

void VideoWriter::writeAudio(std::vector<std::deque<float>>& samples, bool final)
{
    if (!m_audioEncoder)
        return;
    const int frameSize = m_audioEncoder->frame_size > 0 ? m_audioEncoder->frame_size : 1024;
    for (;;) {
        const std::size_t available = samples.empty() ? 0 : samples[0].size();
        if (available == 0 || (available < static_cast<std::size_t>(frameSize) && !final))
            return;
        const int count = static_cast<int>(std::min<std::size_t>(available, static_cast<std::size_t>(frameSize)));
        av_frame_unref(m_audioFrame);
        m_audioFrame->format = m_audioEncoder->sample_fmt;
        m_audioFrame->sample_rate = m_audioEncoder->sample_rate;
        m_audioFrame->nb_samples = count;
        check(av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioEncoder->ch_layout), "cannot encode audio");
        check(av_frame_get_buffer(m_audioFrame, 0), "cannot encode audio");
        const bool planarOut = av_sample_fmt_is_planar(m_audioEncoder->sample_fmt);
        for (int c = 0; c < m_audioFormat.channels; ++c) {
            std::deque<float>& queue = samples[static_cast<std::size_t>(c)];
            for (int i = 0; i < count; ++i) {
                const float v = std::clamp(queue[static_cast<std::size_t>(i)], -1.0f, 1.0f);
                switch (m_audioEncoder->sample_fmt) {
                case AV_SAMPLE_FMT_FLTP:
                case AV_SAMPLE_FMT_FLT:
                    (planarOut ? reinterpret_cast<float*>(m_audioFrame->extended_data[c])[i]
                               : reinterpret_cast<float*>(m_audioFrame->data[0])[i * m_audioFormat.channels + c]) = v;
                    break;
                case AV_SAMPLE_FMT_S16P:
                case AV_SAMPLE_FMT_S16:
                    (planarOut
                         ? reinterpret_cast<std::int16_t*>(m_audioFrame->extended_data[c])[i]
                         : reinterpret_cast<std::int16_t*>(m_audioFrame->data[0])[i * m_audioFormat.channels + c]) =
                        static_cast<std::int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L));
                    break;
                default:
                    throw Failure(std::string("the audio encoder wants samples as ") +
                                  av_get_sample_fmt_name(m_audioEncoder->sample_fmt));
                }
            }
            queue.erase(queue.begin(), queue.begin() + count);
        }
        m_audioFrame->pts = m_audioSamples;
        m_audioSamples += count;
        encodeAudio(m_audioFrame);
    }
}

// Call once, after the last frame and after writeAudio() with final set, since samples still
// queued by the caller are not seen here. Both encoders are flushed before the trailer, which
// writes the packets the muxer holds back and completes the container.
void VideoWriter::finish()
{
    encodeVideo(nullptr);
    if (m_audioEncoder)
        encodeAudio(nullptr);
    check(av_write_trailer(m_format), "cannot write " + m_path);
    // Closing writes the last buffered bytes, so a full disk may show only now; the result is
    // checked for that reason. The commit comes after it, so a file that failed at any step is not
    // committed.
    if (m_format->pb)
        check(avio_closep(&m_format->pb), "cannot write " + m_path);
    m_file.commit();
}

AudioPass::AudioPass(const VideoReader& reader, VideoWriter& writer) : m_writer(writer)
{
    if (writer.hasAudio() && !writer.copiesAudio())
        m_decoder = std::make_unique<AudioDecoder>(reader.audioStream(), writer.audioFormat());
}

void AudioPass::pass(std::deque<Packet>& packets, bool final)
{
    for (Packet& packet : packets) {
        if (m_writer.copiesAudio())
            m_writer.copyAudio(packet.get());
        else if (m_decoder)
            m_decoder->decode(packet.get());
    }
    packets.clear();
    if (m_decoder) {
        if (final)
            m_decoder->decode(nullptr);
        m_writer.writeAudio(m_decoder->samples(), final);
    }
}

} // namespace dspfx::media
