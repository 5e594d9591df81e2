// dspfx apply and dspfx transition: frames from pictures or raw streams,
// through one prepared instance, into pictures, sequences or raw streams.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "media/io.h"
#include "media/video.h"
#include "platform/platform.h"
#include "tools/dspfx/commands.h"
#include "tools/dspfx/progress.h"
#include "tools/dspfx/render.h"

namespace dspfx::cli {

namespace {

// Both commands run in the same order: the options, the effect's kind and its parameters are
// checked first, then video files branch off to their own path, and what is left goes through a
// Source, a Renderer and a Sink. The frame options are turned into one settings struct for the
// renderer and one for the sink, and a single module format is shared by reading, rendering and
// writing. Failures are thrown as Failure, and the sink is committed last, so a run that stops
// early never commits its output. LostFrames separately counts the gaps that undecodable video
// frames leave.
constexpr int kMaxThreads = 256;

} // namespace

// Decides from the options and the name first and opens the file only when these leave it
// undecided. Standard input, a frame number pattern or a given --size mean pictures or raw frames,
// whatever the file's extension says.
bool isVideoInput(const std::string& path, const FrameOptions& options)
{
    if (path == "-" || !options.size.empty() || FramePattern::looksLikePattern(path))
        return false;
    const FileKind kind = fileKindOf(path);
    if (kind == FileKind::Png || kind == FileKind::Jpeg || kind == FileKind::Raw)
        return false;
    std::string why;
    const bool video = isVideoFile(path, &why);
    // A reason from the probe is thrown as a usage error, so false never hides a file that could
    // not be judged.
    if (!why.empty())
        throw Failure(why, kUsageError);
    // A file named like a video that exists but has no video stream fails here, as it would
    // otherwise be taken for raw frames. A missing file gives false, and runApply then goes on to
    // Source::open.
    if (!video && kind == FileKind::Video && std::filesystem::exists(path))
        throw Failure("cannot read " + path + ": ffmpeg finds no video stream in it (damaged or not a video)");
    return video;
}

// Rounds a gap to whole frames, with half a frame or less counted as timing jitter. With a nominal
// duration of 40, a gap of 20 gives 0, 21 gives (21 + 20) / 40 = 1 and 100 gives 3. A negative
// gap, from overlapping frames, gives 0.
std::int64_t LostFrames::gapFrames(std::int64_t from, std::int64_t to) const
{
    if (to - from <= m_nominal / 2)
        return 0;
    return (to - from + m_nominal / 2) / m_nominal;
}

// Expects frames in presentation order. Time before the first frame is not counted as lost, since
// there is no earlier end to measure from.
void LostFrames::frame(std::int64_t pts, std::int64_t duration)
{
    if (m_seen && pts > m_lastEnd)
        m_lost += gapFrames(m_lastEnd, pts);
    // The covered end never moves back, so a frame that lies inside an earlier one cannot open a
    // false gap. The first frame ignores the initial 0, which matters when its pts is negative,
    // and a missing duration counts as one tick.
    m_lastEnd = std::max(m_seen ? m_lastEnd : pts, pts + std::max<std::int64_t>(duration, 1));
    m_seen = true;
}

// Adds the tail gap without storing it, so it can be called repeatedly. Pass false when reading
// stopped before the stream's end, or the unread frames would count as lost. With no frame seen
// the result is 0.
std::int64_t LostFrames::lost(bool toTheEnd) const
{
    return m_lost + (toTheEnd && m_seen && m_end > m_lastEnd ? gapFrames(m_lastEnd, m_end) : 0);
}

void reportLostFrames(const std::string& input, std::int64_t lost, int written)
{
    if (lost > 0)
        warn(input + " is damaged: " + std::to_string(lost) + " of its " + std::to_string(lost + written) +
             " frames could not be decoded; the output holds the " + std::to_string(written) + " that could");
}

namespace {

// The raw layout of an input: --pix, else the one its name says, else bgra.
StreamFormat streamFormat(const FrameOptions& options, const std::string& input)
{
    StreamFormat format;
    // Without --size the format keeps its default size.
    if (!options.size.empty())
        format.size = parseSize(options.size);
    format.layout =
        !options.pix.empty() ? parsePixelLayout(options.pix) : layoutOfName(input).value_or(PixelLayout::Bgra);
    return format;
}

// Fills in what the options decide. For pictures the callers add alpha and bit depth afterwards,
// before the sink is opened.
SinkFormat sinkFormat(const FrameOptions& options, const StreamFormat& stream, int width, int height)
{
    SinkFormat format;
    format.width = width;
    format.height = height;
    format.layout = stream.layout;
    // The layout alone cannot tell a chosen bgra from the default one, so the sink is also told
    // whether --pix was given.
    format.layoutGiven = !options.pix.empty();
    format.jpegQuality = options.quality;
    format.video.codec = options.codec;
    format.video.crf = options.crf;
    format.video.lossless = options.lossless;
    // Without --rate the sink's default rate stays in place.
    if (!options.rate.empty()) {
        const Rate rate = parseRate(options.rate);
        format.rateNum = rate.num;
        format.rateDen = rate.den;
    }
    return format;
}

} // namespace

RenderSettings renderSettings(const FrameOptions& options, std::uint32_t format)
{
    RenderSettings settings;
    settings.format = format;
    settings.field = static_cast<std::uint32_t>(options.field);
    if (!options.aspect.empty())
        parseAspect(options.aspect, &settings.aspectWidth, &settings.aspectHeight);
    settings.threads = threadCount(options.threads);
    settings.level = options.level;
    settings.seed = options.seed;
    // An index of 0 is a real choice, so the test is for negative values. With --start 10 and no
    // --index the first rendered frame has index 10, the same as in a run over the whole input;
    // with --index 0 it has 0.
    settings.firstIndex = static_cast<std::uint64_t>(options.index >= 0 ? options.index : options.start);
    settings.params = options.params;
    settings.quiet = options.quiet;
    settings.moduleAlpha = options.moduleAlpha;
    return settings;
}

namespace {

// The module format: --format, else the one the input's bytes are in.
std::uint32_t moduleFormat(const FrameOptions& options, bool pictures, PixelLayout layout)
{
    if (!options.format.empty())
        return parseModuleFormat(options.format);
    return pictures ? kDspFormatARGB : nativeFormat(layout);
}

} // namespace

// An explicit count is capped at kMaxThreads, so 300 becomes 256. Zero or less takes the processor
// count held between 1 and 64: a machine with 128 processors gets 64 threads unless more are asked
// for.
int threadCount(int option)
{
    if (option > 0)
        return std::min(option, kMaxThreads);
    return static_cast<int>(std::clamp<std::uint32_t>(platform::processorCount(), 1, 64));
}

int runApply(const ModuleOptions& moduleOptions, const ApplyOptions& options)
{
    const FrameOptions& frame = options.frame;
    setLibavQuiet(frame.quiet);
    const StreamFormat stream = streamFormat(frame, options.input);
    const std::unique_ptr<host::Module> module = loadModule(moduleOptions);
    // The effect, the checking instance and the renderer all come from the module, which therefore
    // stays loaded until the function returns.
    const DspEffectDesc& effect = findEffectOrFail(*module, options.effect);
    const std::string name = host::displayName(effect.pszNameId);
    if (effect.nInputCount >= 2)
        throw Failure(name + " is a transition; use: dspfx transition " + name + " A B OUTPUT --frames N", kUsageError);
    {
        // Parameter names and values are checked before any input is read.
        host::Instance check(*module, effect);
        // This instance is dropped at the end of the block. The renderer gets the same parameters
        // through its settings.
        applyParams(check, frame.params, true);
    }

    // Placed after the parameter check, so that video input gets the same early errors as pictures
    // and raw frames.
    if (isVideoInput(options.input, frame))
        return runVideoApply(*module, effect, options);
    const std::unique_ptr<Source> source = Source::open(options.input, stream);
    if (frame.frames > 0 && source->isPicture())
        throw Failure("--frames applies to raw input streams; " + source->name() + " is a picture", kUsageError);
    if (frame.start > 0 && source->isPicture())
        throw Failure("--start applies to raw input streams and video files; " + source->name() + " is a picture",
                      kUsageError);
    // One format for the whole run: frames are read in it, rendered in it and handed to the sink
    // in it.
    const std::uint32_t format = moduleFormat(frame, source->isPicture(), stream.layout);
    const int width = source->width(), height = source->height();
    Renderer renderer(*module, effect, renderSettings(frame, format), width, height);

    SinkFormat output = sinkFormat(frame, stream, width, height);
    if (source->isPicture()) {
        // Taken from the decoded picture so that the output can match it; for raw frames the
        // sink's defaults stay.
        output.alpha = source->picture().hasAlpha;
        output.bitDepth = source->picture().bitDepth;
    }
    const std::unique_ptr<Sink> sink = Sink::open(options.output, output);

    // The output holds 4 bytes per pixel. The factors are widened before multiplying, as the
    // product of two int sizes and 4 can exceed an int.
    std::vector<std::uint8_t> in, out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // Frames before --start are read in order and dropped. If --start is 10 and the input ends
    // after 7, skipped is 7 and the message reports that count.
    for (int skipped = 0; skipped < frame.start; ++skipped)
        if (!source->next(format, &in))
            throw Failure(source->name() + " has " + std::to_string(skipped) + " frames; --start asked for frame " +
                          std::to_string(frame.start));
    // The expected total serves the progress display only. With 100 frames and --start 30 it is
    // 70, and a frame count below the start gives 0 instead of a negative number.
    const int total = frame.frames > 0 ? frame.frames : std::max(0, source->frameCount() - frame.start);
    Progress progress(!frame.quiet && !source->isPicture() && stderrIsTerminal(), total, name);
    int done = 0;
    // The limit is tested before reading, so no frame beyond --frames is taken from the stream.
    while ((frame.frames == 0 || done < frame.frames) && source->next(format, &in)) {
        renderer.render(in.data(), nullptr, out.data());
        sink->write(out.data(), format);
        progress.update(++done);
        // A picture is one frame, and without a frame limit nothing else here would bound the
        // loop.
        if (source->isPicture())
            break;
    }
    progress.finish();
    if (done == 0)
        throw Failure(source->name() + " holds no frame");
    // Falling short of --frames is a failure even though frames were written, and it is thrown
    // before the commit.
    if (frame.frames > 0 && done < frame.frames)
        throw Failure(source->name() + " ended after " + std::to_string(done) + " frames; --frames asked for " +
                      std::to_string(frame.frames));
    sink->commit();
    return 0;
}

int runTransition(const ModuleOptions& moduleOptions, const TransitionOptions& options)
{
    const FrameOptions& frame = options.frame;
    setLibavQuiet(frame.quiet);
    const StreamFormat stream = streamFormat(frame, options.a);
    if (frame.frames < 1)
        throw Failure("--frames N (1 or more) is required", kUsageError);
    // Both inputs are read in step, frame by frame, which one stream cannot serve.
    if (options.a == "-" && options.b == "-")
        throw Failure("only one of A and B can be standard input", kUsageError);
    if (frame.frames > 1 && options.output != "-" && !FramePattern::looksLikePattern(options.output) &&
        (fileKindOf(options.output) == FileKind::Png || fileKindOf(options.output) == FileKind::Jpeg))
        throw Failure(options.output + " holds one picture, but the transition has " + std::to_string(frame.frames) +
                          " frames; name the output with a frame number pattern such as out/%03d.png, or - for "
                          "raw frames",
                      kUsageError);
    // Built and discarded, so that a pattern the constructor rejects fails before the module is
    // loaded.
    if (FramePattern::looksLikePattern(options.output))
        FramePattern check(options.output);

    const std::unique_ptr<host::Module> module = loadModule(moduleOptions);
    const DspEffectDesc& effect = findEffectOrFail(*module, options.effect);
    const std::string name = host::displayName(effect.pszNameId);
    if (effect.nInputCount < 2)
        throw Failure(name + " is a filter; use: dspfx apply " + name + " INPUT OUTPUT", kUsageError);
    {
        host::Instance check(*module, effect);
        applyParams(check, frame.params, true);
        // Negative when the effect has no progress parameter, in which case no setting can trigger
        // the warning below.
        const int progressIndex = host::progressParam(effect);
        for (const std::string& setting : frame.params)
            if (progressIndex >= 0 && check.findParam(setting.substr(0, setting.find('='))) == progressIndex &&
                !frame.quiet)
                warn(host::displayName(effect.pParams[progressIndex].pszNameId) +
                     " follows the frames (i / (N - 1)); the value given is not used");
    }

    // One video input is enough to send both inputs down the video path.
    if (isVideoInput(options.a, frame) || isVideoInput(options.b, frame))
        return runVideoTransition(*module, effect, options);
    if (frame.start > 0 || frame.count > 0)
        throw Failure("--start and --count pick frames of a transition between video files", kUsageError);
    const std::unique_ptr<Source> a = Source::open(options.a, stream);
    const std::unique_ptr<Source> b = Source::open(options.b, stream);
    // The renderer is prepared for one width and height, and both input buffers are read with
    // these.
    if (a->width() != b->width() || a->height() != b->height())
        throw Failure(a->name() + " is " + formatSize(a->width(), a->height()) + " but " + b->name() + " is " +
                      formatSize(b->width(), b->height()) + "; both inputs need the same size");
    // A picture paired with a raw stream does not count as pictures, so the stream's layout then
    // chooses the module format.
    const bool pictures = a->isPicture() && b->isPicture();
    const std::uint32_t format = moduleFormat(frame, pictures, stream.layout);
    const int width = a->width(), height = a->height();
    Renderer renderer(*module, effect, renderSettings(frame, format), width, height);

    SinkFormat output = sinkFormat(frame, stream, width, height);
    if (pictures) {
        // Alpha in either picture is kept, and the greater depth wins: 8 and 16 bits give 16.
        output.alpha = a->picture().hasAlpha || b->picture().hasAlpha;
        output.bitDepth = std::max(a->picture().bitDepth, b->picture().bitDepth);
    }
    const std::unique_ptr<Sink> sink = Sink::open(options.output, output);

    Progress progress(!frame.quiet && frame.frames > 1 && stderrIsTerminal(), frame.frames, name);
    std::vector<std::uint8_t> inA, inB, out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int i = 0; i < frame.frames; ++i) {
        // Each pass takes one frame from both inputs, so an input that ends early stops the run
        // with the number of complete passes before it.
        for (Source* source : {a.get(), b.get()}) {
            if (!source->next(format, source == a.get() ? &inA : &inB))
                throw Failure(source->name() + " ended after " + std::to_string(i) + " frames; the transition needs " +
                              std::to_string(frame.frames));
        }
        // Frame i of N shows progress i / (N - 1): 0 at the first, 1 at the last.
        const float progressValue =
            frame.frames == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(frame.frames - 1);
        // Set before each render, as it belongs to the frame about to be drawn. Five frames get 0,
        // 0.25, 0.5, 0.75 and 1; a single frame gets 0, which avoids dividing by zero.
        renderer.setProgress(progressValue);
        renderer.render(inA.data(), inB.data(), out.data());
        sink->write(out.data(), format);
        progress.update(i + 1);
    }
    progress.finish();
    sink->commit();
    return 0;
}

} // namespace dspfx::cli
