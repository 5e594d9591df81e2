// dspfx apply and dspfx transition on video files: frames decoded, rendered
// and encoded with the source's timing; the audio copied, or for a
// transition crossfaded over the transition's frames. The frames go through
// the stages of the pipeline (decode, convert in, render, convert out,
// encode) at once; the audio travels with the frame after which the serial
// order handles it, so the output is the same bytes either way.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "media/io.h"
#include "media/video.h"
#include "tools/dspfx/commands.h"
#include "tools/dspfx/pipeline.h"
#include "tools/dspfx/progress.h"
#include "tools/dspfx/render.h"

namespace dspfx::cli {

namespace {

// The same value goes to the reader, the renderer and the writer or sink, so the pixels pass
// between them in one format. With no format given it is ARGB.
std::uint32_t videoFormat(const FrameOptions& options)
{
    return options.format.empty() ? kDspFormatARGB : parseModuleFormat(options.format);
}

// Codec and conversion threads: --threads when given, else 0, which lets
// the codecs and swscale count the processors the process may use.
int codecThreads(const FrameOptions& options) { return options.threads > 0 ? threadCount(options.threads) : 0; }

VideoSettings videoSettings(const FrameOptions& options)
{
    VideoSettings settings;
    settings.codec = options.codec;
    settings.crf = options.crf;
    settings.lossless = options.lossless;
    settings.threads = codecThreads(options);
    return settings;
}

// Frames go to a video file when the output is named like one, otherwise
// to the picture and raw sinks.
bool wantsVideo(const std::string& output)
{
    return output != "-" && !FramePattern::looksLikePattern(output) && !isStreamTarget(output) &&
           fileKindOf(output) == FileKind::Video;
}

std::unique_ptr<Sink> frameSink(const std::string& output, const FrameOptions& options, int width, int height,
                                std::uint32_t format)
{
    SinkFormat sink;
    sink.width = width;
    sink.height = height;
    sink.layout = !options.pix.empty()
                      ? parsePixelLayout(options.pix)
                      : layoutOfName(output).value_or(format == kDspFormatAYUV ? PixelLayout::Vuya : PixelLayout::Bgra);
    sink.layoutGiven = !options.pix.empty();
    sink.jpegQuality = options.quality;
    return Sink::open(output, sink);
}

void decodeAudio(std::deque<Packet>& packets, AudioDecoder* decoder, bool final)
{
    for (Packet& packet : packets)
        if (decoder)
            decoder->decode(packet.get());
    packets.clear();
    if (final && decoder)
        decoder->decode(nullptr);
}

void checkFrames(const FrameOptions& options, const std::string& what)
{
    if (!options.size.empty() || !options.pix.empty())
        throw Failure("--size and --pix describe raw frames; " + what + " is a video file", kUsageError);
}

// One frame on its way through the stages, with the buffers it keeps from
// frame to frame, and the audio that follows it.
struct VideoJob {
    Frame a = makeFrame(), b = makeFrame(); // decoded pictures
    VideoReader* readerA = nullptr;         // the readers they come from (null: no picture)
    VideoReader* readerB = nullptr;
    std::vector<std::uint8_t> packedA, packedB, rendered;
    Frame encoded = makeFrame(); // the encoder's picture
    const std::uint8_t* result = nullptr;
    bool render = false;     // rendered from packedA (and packedB), else written as packedA
    bool write = false;      // written to the output
    bool counted = false;    // counts as an output frame for the progress bar
    float progress = 0.0f;   // of a transition frame
    std::int64_t index = -1; // the render's frame index; -1: the next
    FrameTime time;
    // The audio handled after the frame, in the serial order.
    std::deque<Packet> audioA, audioB;
    bool feedA = false, finalA = false, startCrossfade = false, feedB = false, finalB = false, pump = false;
    std::int64_t crossfadeStart = 0;

    void reset()
    {
        av_frame_unref(a.get());
        av_frame_unref(b.get());
        readerA = readerB = nullptr;
        result = nullptr;
        render = write = counted = false;
        index = -1;
        audioA.clear();
        audioB.clear();
        feedA = finalA = startCrossfade = feedB = finalB = pump = false;
    }
};

// Jobs in flight: enough for every stage to have one and the producer to
// fill the next.
constexpr std::size_t kJobsInFlight = 6;

// DSPFX_VIDEO_SERIAL=1 runs the stages one after another on one thread: the
// reference the pipelined run is compared with.
bool pipelined()
{
    const char* serial = std::getenv("DSPFX_VIDEO_SERIAL");
    return !(serial && *serial && std::string(serial) != "0");
}

// The stages after the producer: conversion in, rendering, conversion out;
// the output stage is the caller's (it writes, and handles the audio).
std::vector<Pipeline<VideoJob>::Stage> videoStages(Renderer& renderer, VideoWriter* writer, std::size_t bytes,
                                                   bool transition, std::function<void(VideoJob&)> output)
{
    std::vector<Pipeline<VideoJob>::Stage> stages;
    stages.emplace_back([bytes](VideoJob& job) {
        if (!job.render && !job.write)
            return;
        if (job.readerA) {
            job.packedA.resize(bytes);
            job.readerA->convert(job.a.get(), job.packedA.data());
            av_frame_unref(job.a.get());
        }
        if (job.readerB && job.render) {
            job.packedB.resize(bytes);
            job.readerB->convert(job.b.get(), job.packedB.data());
            av_frame_unref(job.b.get());
        }
    });
    stages.emplace_back([&renderer, bytes, transition](VideoJob& job) {
        if (!job.render) {
            job.result = job.packedA.data();
            return;
        }
        job.rendered.resize(bytes);
        if (transition)
            renderer.setProgress(job.progress);
        if (job.index >= 0)
            renderer.render(job.packedA.data(), job.readerB ? job.packedB.data() : nullptr, job.rendered.data(),
                            static_cast<std::uint64_t>(job.index));
        else
            renderer.render(job.packedA.data(), nullptr, job.rendered.data());
        job.result = job.rendered.data();
    });
    stages.emplace_back([writer](VideoJob& job) {
        if (writer && job.write)
            writer->convert(job.result, job.encoded.get());
    });
    stages.emplace_back(std::move(output));
    return stages;
}

} // namespace

int runVideoApply(const host::Module& module, const DspEffectDesc& effect, const ApplyOptions& options)
{
    const FrameOptions& frame = options.frame;
    checkFrames(frame, options.input);
    const std::string name = host::displayName(effect.pszNameId);
    const std::uint32_t format = videoFormat(frame);
    VideoReader reader(options.input, format, 0, 0, codecThreads(frame), !frame.noAutorotate);
    const int width = reader.width(), height = reader.height();
    Renderer renderer(module, effect, renderSettings(frame, format), width, height);

    std::unique_ptr<VideoWriter> writer;
    std::unique_ptr<Sink> sink;
    std::unique_ptr<AudioPass> audio;
    if (wantsVideo(options.output)) {
        writer = std::make_unique<VideoWriter>(options.output, reader, format, videoSettings(frame), true);
        audio = std::make_unique<AudioPass>(reader, *writer);
    } else {
        sink = frameSink(options.output, frame, width, height, format);
    }

    FrameTime time;
    Frame picture = makeFrame();
    // The frames before --start are decoded and dropped, with their sound:
    // a range rendered alone holds what the whole render holds there.
    for (int skipped = 0; skipped < frame.start; ++skipped) {
        if (!reader.decode(picture.get(), &time))
            throw Failure(options.input + " has " + std::to_string(skipped) + " frames; --start asked for frame " +
                          std::to_string(frame.start));
        av_frame_unref(picture.get());
        reader.audioPackets().clear();
    }
    const int total = frame.frames > 0 ? frame.frames : std::max(0, reader.frameCount() - frame.start);
    Progress progress(!frame.quiet && stderrIsTerminal(), total, name);
    const AVStream* stream = reader.videoStream();
    LostFrames lost(
        reader.frameDuration(),
        stream->duration > 0 ? (stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time) + stream->duration : 0);
    int done = 0, decoded = 0;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    Pipeline<VideoJob> pipeline(videoStages(renderer, writer.get(), bytes, false,
                                            [&](VideoJob& job) {
                                                if (writer) {
                                                    writer->encode(job.encoded.get(), job.time);
                                                    audio->pass(job.audioA, false);
                                                } else {
                                                    sink->write(job.result, format);
                                                }
                                                progress.update(++done);
                                            }),
                                kJobsInFlight, pipelined());
    pipeline.run([&](Pipeline<VideoJob>& stages) {
        while (frame.frames == 0 || decoded < frame.frames) {
            if (!reader.decode(picture.get(), &time))
                break;
            lost.frame(time.pts, time.duration);
            VideoJob& job = stages.acquire();
            std::swap(job.a, picture);
            job.readerA = &reader;
            job.render = job.write = job.counted = true;
            job.time = time;
            if (writer)
                job.audioA.swap(reader.audioPackets());
            else
                reader.audioPackets().clear();
            ++decoded;
            stages.emit(job);
        }
    });
    progress.finish();
    if (done == 0)
        throw Failure(options.input + " holds no frame");
    if (frame.frames > 0 && done < frame.frames)
        throw Failure(options.input + " ended after " + std::to_string(done) + " frames; --frames asked for " +
                      std::to_string(frame.frames));
    if (writer) {
        if (frame.frames == 0)
            reader.readRemainingAudio();
        audio->pass(reader.audioPackets(), true);
        writer->finish();
    } else {
        reader.audioPackets().clear();
        sink->commit();
    }
    reportLostFrames(options.input, lost.lost(frame.frames == 0), done);
    return 0;
}

namespace {

// The output of a transition edit: a video file, or with --transition-only
// the transition's frames alone as pictures or raw frames.
void openTransitionOutput(const TransitionOptions& options, const VideoReader& a, std::uint32_t format,
                          std::unique_ptr<VideoWriter>& writer, std::unique_ptr<Sink>& sink)
{
    const FrameOptions& frame = options.frame;
    if (wantsVideo(options.output))
        writer = std::make_unique<VideoWriter>(options.output, a, format, videoSettings(frame), false);
    else if (frame.transitionOnly)
        sink = frameSink(options.output, frame, a.width(), a.height(), format);
    else
        throw Failure("the edit from " + options.a + " to " + options.b +
                          " goes to a video file (such as out.mp4); --transition-only writes the " +
                          std::to_string(frame.frames) + " transition frames alone as pictures or raw frames",
                      kUsageError);
}

// The sound of a transition edit, on the output stage: A's and B's decoded
// audio crossfaded over the transition's frames (B silent when it has none).
class TransitionSound {
public:
    // Decoders for the writer's audio track, if it has one; a warning when
    // only one of the clips has sound.
    TransitionSound(const TransitionOptions& options, const VideoReader& a, const VideoReader& b, VideoWriter* writer)
        : m_a(a),
          m_writer(writer),
          m_frames(options.frame.frames),
          m_only(options.frame.transitionOnly)
    {
        const bool quiet = options.frame.quiet;
        if (writer && writer->hasAudio()) {
            m_audioA = std::make_unique<AudioDecoder>(a.audioStream(), writer->audioFormat());
            if (b.audioStream())
                m_audioB = std::make_unique<AudioDecoder>(b.audioStream(), writer->audioFormat());
            else if (!quiet)
                warn(options.b + " has no audio: A's sound fades out to silence");
        } else if (writer && b.audioStream() && !quiet) {
            warn(options.a + " has no audio, so the output has none");
        }
    }

    // The audio that follows the job's frame, in the order of the serial form.
    void handle(VideoJob& job)
    {
        if (job.feedA) {
            decodeAudio(job.audioA, m_audioA.get(), job.finalA);
            m_aEnded = m_aEnded || job.finalA;
        }
        if (job.startCrossfade && m_audioA) {
            startCrossfade(job.crossfadeStart);
            pump(false);
        }
        if (job.feedB) {
            decodeAudio(job.audioB, m_audioB.get(), job.finalB);
            m_bEnded = m_bEnded || job.finalB;
        }
        if (job.pump)
            pump(job.finalB);
    }

private:
    // The crossfade from the transition's first frame (at `start` in A's
    // time base) over its frames, in samples rounded to the nearest. A start
    // before A's first frame rounds to 0 or less, which the crossfade takes
    // as 0.
    void startCrossfade(std::int64_t start)
    {
        const AudioFormat audio = m_writer->audioFormat();
        const AVStream* video = m_a.videoStream();
        const std::int64_t origin = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
        const double seconds = (start - origin) * av_q2d(video->time_base);
        const double span = m_frames * m_a.frameDuration() * av_q2d(video->time_base);
        m_crossfade = std::make_unique<AudioCrossfade>(std::llround(seconds * audio.sampleRate),
                                                       std::llround(span * audio.sampleRate), audio.channels, m_only);
    }

    // What the crossfade can mix so far, to the writer.
    void pump(bool final)
    {
        if (!m_crossfade || !m_writer)
            return;
        m_crossfade->pump(m_audioA->samples(), m_audioB ? m_audioB->samples() : m_silence, m_mixed, m_aEnded,
                          m_bEnded || !m_audioB);
        m_writer->writeAudio(m_mixed, final);
    }

    const VideoReader& m_a;
    VideoWriter* m_writer;
    int m_frames;
    bool m_only;
    std::unique_ptr<AudioDecoder> m_audioA, m_audioB;
    std::unique_ptr<AudioCrossfade> m_crossfade;
    std::vector<std::deque<float>> m_mixed, m_silence;
    bool m_aEnded = false, m_bEnded = false;
};

// Feeds a transition edit's frames to the pipeline in output order: A's
// frames (its last n held back until A ends), the n transition frames from
// A's held frames and B's first, then the rest of B; each clip's audio
// packets go with the frames read alongside them.
class TransitionFeed {
public:
    TransitionFeed(Pipeline<VideoJob>& stages, VideoReader& a, VideoReader& b, const TransitionOptions& options,
                   bool toVideo)
        : m_stages(stages),
          m_a(a),
          m_b(b),
          m_options(options),
          m_frames(options.frame.frames),
          m_only(options.frame.transitionOnly),
          m_toVideo(toVideo)
    {
    }

    void run()
    {
        feedA();
        startTransition();
        feedTransitionFrames();
        if (!m_only)
            feedRestOfB();
        finishB();
    }

private:
    struct Held {
        Frame picture;
        FrameTime time;
    };

    Frame takeFrame()
    {
        if (m_spare.empty())
            return makeFrame();
        Frame frame = std::move(m_spare.back());
        m_spare.pop_back();
        return frame;
    }

    // --start and --count pick a range of the output's frames; the others
    // are decoded (and the transition's not rendered) but not written, and
    // the sound is the whole edit's.
    bool wanted(std::int64_t k) const
    {
        const FrameOptions& frame = m_options.frame;
        return k >= frame.start && (frame.count == 0 || k < static_cast<std::int64_t>(frame.start) + frame.count);
    }

    // A's frames until it ends; each written once n newer ones are held.
    void feedA()
    {
        for (;;) {
            Held next{takeFrame(), FrameTime()};
            if (!m_a.decode(next.picture.get(), &next.time)) {
                m_spare.push_back(std::move(next.picture));
                break;
            }
            m_tail.push_back(std::move(next));
            VideoJob& job = m_stages.acquire();
            if (static_cast<int>(m_tail.size()) > m_frames) {
                job.write = m_toVideo && !m_only && wanted(m_outputFrame++);
                job.readerA = &m_a;
                std::swap(job.a, m_tail.front().picture);
                m_spare.push_back(std::move(m_tail.front().picture));
                job.time = m_tail.front().time;
                job.counted = true;
                m_tail.pop_front();
            }
            job.audioA.swap(m_a.audioPackets());
            job.feedA = true;
            m_stages.emit(job);
        }
        if (static_cast<int>(m_tail.size()) < m_frames)
            throw Failure(m_options.a + " has " + std::to_string(m_tail.size()) + " frames; the transition needs " +
                          std::to_string(m_frames));
    }

    // The rest of A's sound, and the crossfade's start: the transition
    // starts at A's first held frame; B's frames follow on from there in A's
    // time base.
    void startTransition()
    {
        m_a.readRemainingAudio();
        m_start = m_tail.front().time.pts;
        m_shift = m_only ? m_start : 0;
        VideoJob& job = m_stages.acquire();
        job.audioA.swap(m_a.audioPackets());
        job.feedA = job.finalA = true;
        job.startCrossfade = true;
        job.crossfadeStart = m_start;
        m_stages.emit(job);
    }

    // The n rendered frames: A's held frames with B's first n.
    void feedTransitionFrames()
    {
        m_pictureB = takeFrame();
        const int n = m_frames;
        for (int i = 0; i < n; ++i) {
            if (!m_b.decode(m_pictureB.get(), &m_timeOfB))
                throw Failure(m_options.b + " has " + std::to_string(i) + " frames; the transition needs " +
                              std::to_string(n));
            if (i == 0)
                m_firstB = m_timeOfB.pts;
            VideoJob& job = m_stages.acquire();
            Held& held = m_tail[static_cast<std::size_t>(i)];
            if (wanted(m_outputFrame++)) {
                job.render = job.write = true;
                job.progress = n == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
                job.index = i;
                job.readerA = &m_a;
                job.readerB = &m_b;
                std::swap(job.a, held.picture);
                std::swap(job.b, m_pictureB);
                job.time = held.time;
                job.time.pts -= m_shift;
            }
            av_frame_unref(held.picture.get());
            av_frame_unref(m_pictureB.get());
            job.audioB.swap(m_b.audioPackets());
            job.feedB = job.pump = job.counted = true;
            m_stages.emit(job);
        }
    }

    // B's frames after the transition. They keep their place relative to
    // B's first frame (and so to B's sound, which starts with the
    // transition); when B runs at a higher rate than A, the frames that fall
    // within the transition's last frame are left out.
    void feedRestOfB()
    {
        const AVRational timeA = m_a.videoStream()->time_base, timeB = m_b.videoStream()->time_base;
        std::int64_t last = m_tail.back().time.pts;
        while (m_b.decode(m_pictureB.get(), &m_timeOfB)) {
            FrameTime time;
            time.pts = m_start + av_rescale_q(m_timeOfB.pts - m_firstB, timeB, timeA);
            time.duration = std::max<std::int64_t>(1, av_rescale_q(m_timeOfB.duration, timeB, timeA));
            VideoJob& job = m_stages.acquire();
            if (time.pts > last) {
                last = time.pts;
                if (wanted(m_outputFrame++)) {
                    job.write = true;
                    job.readerA = &m_b;
                    std::swap(job.a, m_pictureB);
                    job.time = time;
                }
                job.counted = true;
            }
            av_frame_unref(m_pictureB.get());
            job.audioB.swap(m_b.audioPackets());
            job.feedB = job.pump = true;
            m_stages.emit(job);
        }
        m_b.readRemainingAudio();
    }

    // The last of B's sound.
    void finishB()
    {
        VideoJob& job = m_stages.acquire();
        job.audioB.swap(m_b.audioPackets());
        job.feedB = job.finalB = job.pump = true;
        m_stages.emit(job);
    }

    Pipeline<VideoJob>& m_stages;
    VideoReader& m_a;
    VideoReader& m_b;
    const TransitionOptions& m_options;
    const int m_frames;
    const bool m_only;
    const bool m_toVideo;
    std::deque<Held> m_tail; // A's last frames, the transition's
    std::vector<Frame> m_spare;
    std::int64_t m_outputFrame = 0;
    std::int64_t m_start = 0, m_shift = 0;
    Frame m_pictureB;
    FrameTime m_timeOfB;
    std::int64_t m_firstB = 0;
};

} // namespace

int runVideoTransition(const host::Module& module, const DspEffectDesc& effect, const TransitionOptions& options)
{
    const FrameOptions& frame = options.frame;
    checkFrames(frame, options.a);
    const int n = frame.frames;
    const std::string name = host::displayName(effect.pszNameId);
    const std::uint32_t format = videoFormat(frame);
    if (!isVideoInput(options.a, frame) || !isVideoInput(options.b, frame))
        throw Failure("a transition between video files needs two: " +
                          (isVideoInput(options.a, frame) ? options.b : options.a) + " is not one",
                      kUsageError);
    VideoReader a(options.a, format, 0, 0, codecThreads(frame), !frame.noAutorotate);
    // B is brought to A's size.
    VideoReader b(options.b, format, a.width(), a.height(), codecThreads(frame), !frame.noAutorotate);
    const int width = a.width(), height = a.height();
    Renderer renderer(module, effect, renderSettings(frame, format), width, height);

    const bool only = frame.transitionOnly;
    std::unique_ptr<VideoWriter> writer;
    std::unique_ptr<Sink> sink;
    openTransitionOutput(options, a, format, writer, sink);
    TransitionSound sound(options, a, b, writer.get());

    const int countA = a.frameCount(), countB = b.frameCount();
    const int total = only ? n : (countA > 0 && countB > 0 ? countA + countB - n : 0);
    Progress progress(!frame.quiet && stderrIsTerminal(), total, name);
    int done = 0;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;

    const auto output = [&](VideoJob& job) {
        if (job.write) {
            if (writer)
                writer->encode(job.encoded.get(), job.time);
            else
                sink->write(job.result, format);
        }
        sound.handle(job);
        if (job.counted)
            progress.update(++done);
    };
    Pipeline<VideoJob> pipeline(videoStages(renderer, writer.get(), bytes, true, output), kJobsInFlight, pipelined());
    pipeline.run([&](Pipeline<VideoJob>& stages) { TransitionFeed(stages, a, b, options, writer != nullptr).run(); });
    progress.finish();
    a.audioPackets().clear();
    b.audioPackets().clear();
    if (writer)
        writer->finish();
    else
        sink->commit();
    return 0;
}

} // namespace dspfx::cli
