// dspfx apply and dspfx transition on video files: frames decoded, rendered
// and encoded with the source's timing; the audio copied, or for a
// transition crossfaded over the transition's frames.
#include <algorithm>
#include <deque>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "media/io.h"
#include "media/video.h"
#include "tools/dspfx/commands.h"
#include "tools/dspfx/progress.h"
#include "tools/dspfx/render.h"

namespace dspfx::cli {

namespace {

std::uint32_t videoFormat(const FrameOptions& options)
{
    return options.format.empty() ? kDspFormatARGB : parseModuleFormat(options.format);
}

VideoSettings videoSettings(const FrameOptions& options)
{
    VideoSettings settings;
    settings.codec = options.codec;
    settings.crf = options.crf;
    settings.lossless = options.lossless;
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

void releasePackets(std::deque<AVPacket*>& packets)
{
    for (AVPacket* packet : packets)
        av_packet_free(&packet);
    packets.clear();
}

// Moves the audio the reader has met to the writer: packets copied, or
// decoded and encoded.
void passAudio(VideoReader& reader, VideoWriter* writer, AudioDecoder* decoder, bool final)
{
    std::deque<AVPacket*>& packets = reader.audioPackets();
    while (!packets.empty()) {
        AVPacket* packet = packets.front();
        packets.pop_front();
        if (writer && writer->copiesAudio())
            writer->copyAudio(packet);
        else if (decoder)
            decoder->decode(packet);
        av_packet_free(&packet);
    }
    if (decoder && writer) {
        if (final)
            decoder->decode(nullptr);
        writer->writeAudio(decoder->samples(), final);
    }
}

void checkFrames(const FrameOptions& options, const std::string& what)
{
    if (!options.size.empty() || !options.pix.empty())
        throw Failure("--size and --pix describe raw frames; " + what + " is a video file", kUsageError);
}

} // namespace

int runVideoApply(const host::Module& module, const DspEffectDesc& effect, const ApplyOptions& options)
{
    const FrameOptions& frame = options.frame;
    checkFrames(frame, options.input);
    const std::string name = host::displayName(effect.pszNameId);
    const std::uint32_t format = videoFormat(frame);
    VideoReader reader(options.input, format);
    const int width = reader.width(), height = reader.height();
    Renderer renderer(module, effect, renderSettings(frame, format), width, height);

    std::unique_ptr<VideoWriter> writer;
    std::unique_ptr<Sink> sink;
    std::unique_ptr<AudioDecoder> audio;
    if (wantsVideo(options.output)) {
        writer = std::make_unique<VideoWriter>(options.output, reader, format, videoSettings(frame), true);
        if (writer->hasAudio() && !writer->copiesAudio())
            audio = std::make_unique<AudioDecoder>(reader.audioStream(), writer->audioFormat());
    } else {
        sink = frameSink(options.output, frame, width, height, format);
    }

    std::vector<std::uint8_t> in, out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    FrameTime time;
    // The frames before --start are decoded and dropped, with their sound:
    // a range rendered alone holds what the whole render holds there.
    for (int skipped = 0; skipped < frame.start; ++skipped) {
        if (!reader.next(&in, &time))
            throw Failure(options.input + " has " + std::to_string(skipped) + " frames; --start asked for frame " +
                          std::to_string(frame.start));
        releasePackets(reader.audioPackets());
    }
    const int total = frame.frames > 0 ? frame.frames : std::max(0, reader.frameCount() - frame.start);
    Progress progress(!frame.quiet && stderrIsTerminal(), total, name);
    const AVStream* stream = reader.videoStream();
    LostFrames lost(reader.frameDuration(), stream->duration > 0 ? (stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time) + stream->duration : 0);
    int done = 0;
    while ((frame.frames == 0 || done < frame.frames) && reader.next(&in, &time)) {
        lost.frame(time.pts, time.duration);
        renderer.render(in.data(), nullptr, out.data());
        if (writer) {
            writer->writeFrame(out.data(), time);
            passAudio(reader, writer.get(), audio.get(), false);
        } else {
            sink->write(out.data(), format);
            releasePackets(reader.audioPackets());
        }
        progress.update(++done);
    }
    progress.finish();
    if (done == 0)
        throw Failure(options.input + " holds no frame");
    if (frame.frames > 0 && done < frame.frames)
        throw Failure(options.input + " ended after " + std::to_string(done) + " frames; --frames asked for " +
                      std::to_string(frame.frames));
    if (writer) {
        if (frame.frames == 0)
            reader.readRemainingAudio();
        passAudio(reader, writer.get(), audio.get(), true);
        writer->finish();
    } else {
        releasePackets(reader.audioPackets());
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
    VideoReader a(options.a, format);
    // B is brought to A's size.
    VideoReader b(options.b, format, a.width(), a.height());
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

    // A's last n frames wait here until A ends: they are the transition's.
    struct Held {
        std::vector<std::uint8_t> pixels;
        FrameTime time;
    };
    std::deque<Held> tail;
    Held next;
    // --start and --count pick a range of the output's frames; the others
    // are decoded (and the transition's not rendered) but not written, and
    // the sound is the whole edit's.
    std::int64_t outputFrame = 0;
    const auto wanted = [&frame](std::int64_t k) {
        return k >= frame.start && (frame.count == 0 || k < static_cast<std::int64_t>(frame.start) + frame.count);
    };
    const auto feedAudioA = [&](bool final) {
        std::deque<AVPacket*>& packets = a.audioPackets();
        while (!packets.empty()) {
            AVPacket* packet = packets.front();
            packets.pop_front();
            if (audioA)
                audioA->decode(packet);
            av_packet_free(&packet);
        }
        if (final && audioA)
            audioA->decode(nullptr);
    };
    const auto feedAudioB = [&](bool final) {
        std::deque<AVPacket*>& packets = b.audioPackets();
        while (!packets.empty()) {
            AVPacket* packet = packets.front();
            packets.pop_front();
            if (audioB)
                audioB->decode(packet);
            av_packet_free(&packet);
        }
        if (final && audioB)
            audioB->decode(nullptr);
    };
    bool aEnded = false, bEnded = false;
    const auto pumpAudio = [&](bool final) {
        if (!crossfade || !writer)
            return;
        crossfade->pump(audioA->samples(), audioB ? audioB->samples() : silence, mixed, aEnded, bEnded || !audioB);
        writer->writeAudio(mixed, final);
    };

    while (a.next(&next.pixels, &next.time)) {
        tail.push_back(std::move(next));
        next = Held();
        if (static_cast<int>(tail.size()) > n) {
            if (writer && !only && wanted(outputFrame++))
                writer->writeFrame(tail.front().pixels.data(), tail.front().time);
            tail.pop_front();
            progress.update(++done);
        }
        feedAudioA(false);
    }
    if (static_cast<int>(tail.size()) < n)
        throw Failure(options.a + " has " + std::to_string(tail.size()) + " frames; the transition needs " +
                      std::to_string(n));
    a.readRemainingAudio();
    feedAudioA(true);
    aEnded = true;

    // The transition starts at A's first held frame; B's frames follow on
    // from there in A's time base.
    const std::int64_t start = tail.front().time.pts;
    const std::int64_t shift = only ? start : 0;
    if (audioA) {
        const AudioFormat audio = writer->audioFormat();
        const double seconds = (start - (a.videoStream()->start_time == AV_NOPTS_VALUE ? 0 : a.videoStream()->start_time)) *
                               av_q2d(timeA);
        const double span = n * a.frameDuration() * av_q2d(timeA);
        crossfade = std::make_unique<AudioCrossfade>(static_cast<std::int64_t>(seconds * audio.sampleRate + 0.5),
                                                     static_cast<std::int64_t>(span * audio.sampleRate + 0.5),
                                                     audio.channels, only);
        pumpAudio(false);
    }
    std::vector<std::uint8_t> pixelsB, out(bytes);
    FrameTime timeOfB;
    std::int64_t firstB = 0;
    for (int i = 0; i < n; ++i) {
        if (!b.next(&pixelsB, &timeOfB))
            throw Failure(options.b + " has " + std::to_string(i) + " frames; the transition needs " + std::to_string(n));
        if (i == 0)
            firstB = timeOfB.pts;
        if (wanted(outputFrame++)) {
            renderer.setProgress(n == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1));
            renderer.render(tail[static_cast<std::size_t>(i)].pixels.data(), pixelsB.data(), out.data(),
                            static_cast<std::uint64_t>(i));
            FrameTime time = tail[static_cast<std::size_t>(i)].time;
            time.pts -= shift;
            if (writer)
                writer->writeFrame(out.data(), time);
            else
                sink->write(out.data(), format);
        }
        feedAudioB(false);
        pumpAudio(false);
        progress.update(++done);
    }
    if (!only) {
        // B's frames keep their place relative to B's first frame (and so to
        // B's sound, which starts with the transition); when B runs at a
        // higher rate than A, the frames that fall within the transition's
        // last frame are left out.
        std::int64_t last = tail.back().time.pts;
        while (b.next(&pixelsB, &timeOfB)) {
            FrameTime time;
            time.pts = start + av_rescale_q(timeOfB.pts - firstB, timeB, timeA);
            time.duration = std::max<std::int64_t>(1, av_rescale_q(timeOfB.duration, timeB, timeA));
            if (time.pts <= last) {
                feedAudioB(false);
                pumpAudio(false);
                continue;
            }
            last = time.pts;
            if (wanted(outputFrame++))
                writer->writeFrame(pixelsB.data(), time);
            feedAudioB(false);
            pumpAudio(false);
            progress.update(++done);
        }
        b.readRemainingAudio();
    }
    feedAudioB(true);
    bEnded = true;
    pumpAudio(true);
    progress.finish();
    releasePackets(a.audioPackets());
    releasePackets(b.audioPackets());
    if (writer)
        writer->finish();
    else
        sink->commit();
    return 0;
}

} // namespace dspfx::cli
