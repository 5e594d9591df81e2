// dspfx apply and dspfx transition on video files: frames decoded, rendered
// and encoded with the source's timing; the audio copied, or for a
// transition crossfaded over the transition's frames. The frames go through
// the stages of the pipeline (decode, convert in, render, convert out,
// encode) at once; the audio travels with the frame after which the serial
// order handles it, so the output is the same bytes either way.
#include <algorithm>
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

std::uint32_t videoFormat(const FrameOptions& options)
{
    return options.format.empty() ? kDspFormatARGB : parseModuleFormat(options.format);
}

// Codec and conversion threads: --threads when given, else 0, which lets
// the codecs and swscale count the processors the process may use.
int codecThreads(const FrameOptions& options)
{
    return options.threads > 0 ? threadCount(options.threads) : 0;
}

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
    sink.layout = !options.pix.empty() ? parsePixelLayout(options.pix)
                                       : layoutOfName(output).value_or(format == kDspFormatAYUV ? PixelLayout::Vuya
                                                                                                 : PixelLayout::Bgra);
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
    LostFrames lost(reader.frameDuration(),
                    stream->duration > 0
                        ? (stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time) + stream->duration
                        : 0);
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
    if (wantsVideo(options.output))
        writer = std::make_unique<VideoWriter>(options.output, a, format, videoSettings(frame), false);
    else if (only)
        sink = frameSink(options.output, frame, width, height, format);
    else
        throw Failure("the edit from " + options.a + " to " + options.b +
                          " goes to a video file (such as out.mp4); --transition-only writes the " +
                          std::to_string(n) + " transition frames alone as pictures or raw frames",
                      kUsageError);
    std::unique_ptr<AudioDecoder> audioA, audioB;
    std::unique_ptr<AudioCrossfade> crossfade;
    std::vector<std::deque<float>> mixed, silence;
    if (writer && writer->hasAudio()) {
        audioA = std::make_unique<AudioDecoder>(a.audioStream(), writer->audioFormat());
        if (b.audioStream())
            audioB = std::make_unique<AudioDecoder>(b.audioStream(), writer->audioFormat());
        else if (!frame.quiet)
            warn(options.b + " has no audio: A's sound fades out to silence");
    } else if (writer && b.audioStream() && !frame.quiet) {
        warn(options.a + " has no audio, so the output has none");
    }

    const AVRational timeA = a.videoStream()->time_base, timeB = b.videoStream()->time_base;
    const int countA = a.frameCount(), countB = b.frameCount();
    const int total = only ? n : (countA > 0 && countB > 0 ? countA + countB - n : 0);
    Progress progress(!frame.quiet && stderrIsTerminal(), total, name);
    int done = 0;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;

    // The audio, on the output stage, in the order of the serial form.
    bool aEnded = false, bEnded = false;
    const auto pumpAudio = [&](bool final) {
        if (!crossfade || !writer)
            return;
        crossfade->pump(audioA->samples(), audioB ? audioB->samples() : silence, mixed, aEnded, bEnded || !audioB);
        writer->writeAudio(mixed, final);
    };
    const auto output = [&](VideoJob& job) {
        if (job.write) {
            if (writer)
                writer->encode(job.encoded.get(), job.time);
            else
                sink->write(job.result, format);
        }
        if (job.feedA) {
            decodeAudio(job.audioA, audioA.get(), job.finalA);
            aEnded = aEnded || job.finalA;
        }
        if (job.startCrossfade && audioA) {
            const AudioFormat audio = writer->audioFormat();
            const std::int64_t origin = a.videoStream()->start_time == AV_NOPTS_VALUE ? 0 : a.videoStream()->start_time;
            const double seconds = (job.crossfadeStart - origin) * av_q2d(timeA);
            const double span = n * a.frameDuration() * av_q2d(timeA);
            crossfade = std::make_unique<AudioCrossfade>(static_cast<std::int64_t>(seconds * audio.sampleRate + 0.5),
                                                         static_cast<std::int64_t>(span * audio.sampleRate + 0.5),
                                                         audio.channels, only);
            pumpAudio(false);
        }
        if (job.feedB) {
            decodeAudio(job.audioB, audioB.get(), job.finalB);
            bEnded = bEnded || job.finalB;
        }
        if (job.pump)
            pumpAudio(job.finalB);
        if (job.counted)
            progress.update(++done);
    };
    Pipeline<VideoJob> pipeline(videoStages(renderer, writer.get(), bytes, true, output), kJobsInFlight,
                                pipelined());

    pipeline.run([&](Pipeline<VideoJob>& stages) {
        // A's last n frames wait here until A ends: they are the transition's.
        struct Held {
            Frame picture;
            FrameTime time;
        };
        std::deque<Held> tail;
        std::vector<Frame> spare;
        const auto takeFrame = [&spare]() {
            if (spare.empty())
                return makeFrame();
            Frame frame = std::move(spare.back());
            spare.pop_back();
            return frame;
        };
        // --start and --count pick a range of the output's frames; the
        // others are decoded (and the transition's not rendered) but not
        // written, and the sound is the whole edit's.
        std::int64_t outputFrame = 0;
        const auto wanted = [&frame](std::int64_t k) {
            return k >= frame.start && (frame.count == 0 || k < static_cast<std::int64_t>(frame.start) + frame.count);
        };

        for (;;) {
            Held next{takeFrame(), FrameTime()};
            if (!a.decode(next.picture.get(), &next.time)) {
                spare.push_back(std::move(next.picture));
                break;
            }
            tail.push_back(std::move(next));
            VideoJob& job = stages.acquire();
            if (static_cast<int>(tail.size()) > n) {
                job.write = writer && !only && wanted(outputFrame++);
                job.readerA = &a;
                std::swap(job.a, tail.front().picture);
                spare.push_back(std::move(tail.front().picture));
                job.time = tail.front().time;
                job.counted = true;
                tail.pop_front();
            }
            job.audioA.swap(a.audioPackets());
            job.feedA = true;
            stages.emit(job);
        }
        if (static_cast<int>(tail.size()) < n)
            throw Failure(options.a + " has " + std::to_string(tail.size()) + " frames; the transition needs " +
                          std::to_string(n));
        a.readRemainingAudio();
        // The transition starts at A's first held frame; B's frames follow
        // on from there in A's time base.
        const std::int64_t start = tail.front().time.pts;
        const std::int64_t shift = only ? start : 0;
        {
            VideoJob& job = stages.acquire();
            job.audioA.swap(a.audioPackets());
            job.feedA = job.finalA = true;
            job.startCrossfade = true;
            job.crossfadeStart = start;
            stages.emit(job);
        }
        Frame pictureB = takeFrame();
        FrameTime timeOfB;
        std::int64_t firstB = 0;
        for (int i = 0; i < n; ++i) {
            if (!b.decode(pictureB.get(), &timeOfB))
                throw Failure(options.b + " has " + std::to_string(i) + " frames; the transition needs " +
                              std::to_string(n));
            if (i == 0)
                firstB = timeOfB.pts;
            VideoJob& job = stages.acquire();
            Held& held = tail[static_cast<std::size_t>(i)];
            if (wanted(outputFrame++)) {
                job.render = job.write = true;
                job.progress = n == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
                job.index = i;
                job.readerA = &a;
                job.readerB = &b;
                std::swap(job.a, held.picture);
                std::swap(job.b, pictureB);
                job.time = held.time;
                job.time.pts -= shift;
            }
            av_frame_unref(held.picture.get());
            av_frame_unref(pictureB.get());
            job.audioB.swap(b.audioPackets());
            job.feedB = job.pump = job.counted = true;
            stages.emit(job);
        }
        if (!only) {
            // B's frames keep their place relative to B's first frame (and
            // so to B's sound, which starts with the transition); when B runs
            // at a higher rate than A, the frames that fall within the
            // transition's last frame are left out.
            std::int64_t last = tail.back().time.pts;
            while (b.decode(pictureB.get(), &timeOfB)) {
                FrameTime time;
                time.pts = start + av_rescale_q(timeOfB.pts - firstB, timeB, timeA);
                time.duration = std::max<std::int64_t>(1, av_rescale_q(timeOfB.duration, timeB, timeA));
                VideoJob& job = stages.acquire();
                if (time.pts > last) {
                    last = time.pts;
                    if (wanted(outputFrame++)) {
                        job.write = true;
                        job.readerA = &b;
                        std::swap(job.a, pictureB);
                        job.time = time;
                    }
                    job.counted = true;
                }
                av_frame_unref(pictureB.get());
                job.audioB.swap(b.audioPackets());
                job.feedB = job.pump = true;
                stages.emit(job);
            }
            b.readRemainingAudio();
        }
        VideoJob& job = stages.acquire();
        job.audioB.swap(b.audioPackets());
        job.feedB = job.finalB = job.pump = true;
        stages.emit(job);
    });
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
