// Times one FFmpeg filter graph on frames held in memory: each frame is
// handed to the graph as a fresh writable frame (copied outside the timed
// span, as a decoder would hand it over), and the time from handing it in to
// taking the filtered frame out is summed over the frames of a run. Prints
// the median milliseconds per frame over the runs, as JSON.
//
//   dspfx_filter_timer --size 1920x1080 --format bgra --threads 8 --runs 3
//                      --graph "avgblur=sizeX=28" a.bgra [b.bgra]
//
// With two files the graph has two inputs (a transition such as xfade); each
// file holds whole raw frames of the given size and pixel format. FFmpeg's
// filters get --threads slice threads; a frei0r plugin in the graph (our own
// plugins among them) decides its threads itself.
#ifndef __STDC_CONSTANT_MACROS
#define __STDC_CONSTANT_MACROS
#endif
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Settings from the command line. The graph and the files have no usable default, and parse
// refuses to return without them.
struct Options {
    int width = 1920;
    int height = 1080;
    AVPixelFormat format = AV_PIX_FMT_BGRA;
    int threads = 1;
    int runs = 3;
    // Untimed frames sent through before the first run; no option changes this.
    int warmup = 3;
    std::string graph;
    std::vector<std::string> files;
};

// Ends the process through std::exit, which doesn't run the destructors of local objects, so
// frames and the graph are left to the system. Messages go to stderr, which keeps stdout for the
// JSON.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "dspfx_filter_timer: %s\n", message.c_str());
    std::exit(1);
}

// FFmpeg reports errors as negative values. Zero and positive results pass, so a call that returns
// a size can be checked too.
void check(int result, const char* what)
{
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof(text));
        fail(std::string(what) + ": " + text);
    }
}

int positive(const std::string& text, const char* option)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The empty test is needed because strtol on "" also stops at the terminator. "12x" fails as
    // the end pointer rests on the x, and a number too large for long comes back as the largest
    // long and fails the range test.
    if (text.empty() || *end != '\0' || value < 1 || value > 100000)
        fail(std::string(option) + " takes a whole number from 1 to 100000, not '" + text + "'");
    return static_cast<int>(value);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own index, so the loop doesn't see the value again as an argument.
        // The next argument is taken even if it begins with a dash.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--size") {
            const std::string size = value();
            int w = 0, h = 0;
            char x = 0, extra = 0;
            // "1920x1080" converts exactly three items. The fourth is there to catch trailing
            // text: "1920x1080p" converts four and is refused, while "1920x" converts two.
            if (std::sscanf(size.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || x != 'x' || w < 1 || h < 1 ||
                w > 16384 || h > 16384)
                fail("--size takes WIDTHxHEIGHT, not '" + size + "'");
            options.width = w;
            options.height = h;
        } else if (arg == "--format") {
            const std::string name = value();
            options.format = av_get_pix_fmt(name.c_str());
            if (options.format == AV_PIX_FMT_NONE)
                fail("unknown pixel format '" + name + "'");
        } else if (arg == "--threads") {
            options.threads = positive(value(), "--threads");
        } else if (arg == "--runs") {
            options.runs = positive(value(), "--runs");
        } else if (arg == "--graph") {
            options.graph = value();
        } else if (!arg.empty() && arg[0] == '-') {
            fail("unknown option " + arg);
        } else {
            options.files.push_back(arg);
        }
    }
    if (options.graph.empty())
        fail("--graph is needed");
    if (options.files.empty() || options.files.size() > 2)
        fail("one frame file (a filter) or two (a transition) are needed");
    return options;
}

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// The deleter is av_frame_free, which drops the frame's buffer references as well as the frame
// itself.
FramePtr newFrame()
{
    return FramePtr(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
}

// Every whole frame of a raw file.
std::vector<FramePtr> readFrames(const std::string& path, const Options& options)
{
    // Alignment 1 means rows without padding, as in the raw file: a 1920 x 1080 bgra frame takes
    // 1920 * 1080 * 4 = 8,294,400 bytes. A negative result is an error code, so check must come
    // before the value is used as a size.
    const int bytes = av_image_get_buffer_size(options.format, options.width, options.height, 1);
    check(bytes, "frame size");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        fail("cannot open " + path);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
    std::vector<FramePtr> frames;
    // A read that comes up short fails the stream, so an incomplete frame at the end of the file
    // is ignored.
    while (file.read(reinterpret_cast<char*>(data.data()), bytes)) {
        FramePtr frame = newFrame();
        frame->format = options.format;
        frame->width = options.width;
        frame->height = options.height;
        // Format, width and height must be set first, since the buffer is laid out from them. The
        // rows may be padded for alignment.
        check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        std::uint8_t* planes[4] = {};
        int lines[4] = {};
        // Only works out plane pointers and line sizes inside data; no pixels move. The copy that
        // follows goes row by row because the two line sizes may differ, and it is needed because
        // data is reused for the next frame.
        check(av_image_fill_arrays(planes, lines, data.data(), options.format, options.width, options.height, 1),
              "frame layout");
        av_image_copy(frame->data, frame->linesize, const_cast<const std::uint8_t**>(planes), lines, options.format,
                      options.width, options.height);
        frames.push_back(std::move(frame));
    }
    if (frames.empty())
        fail(path + " holds no whole frame of that size and format");
    return frames;
}

// Owns the filter graph. The source and sink pointers belong to that graph and die with it, so
// they are not freed separately. Pass this by reference: a copy would free the same graph twice.
struct Graph {
    AVFilterGraph* graph = nullptr;
    std::vector<AVFilterContext*> sources;
    AVFilterContext* sink = nullptr;
    ~Graph() { avfilter_graph_free(&graph); }
};

void build(Graph& g, const Options& options)
{
    g.graph = avfilter_graph_alloc();
    if (!g.graph)
        fail("out of memory");
    // The thread settings have to be in place before filters are added to the graph.
    g.graph->nb_threads = options.threads;
    g.graph->thread_type = AVFILTER_THREAD_SLICE;
    // The lists are named from the side of the existing filters: outputs holds the open ends of
    // the sources, which feed the parsed graph's inputs, and inputs holds the sink that takes its
    // output.
    AVFilterInOut* outputs = nullptr;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string name = "in" + std::to_string(i);
        // The time base is 1/25 at 25 frames per second, so one step of pts is one frame. The
        // pixel format is passed as its number.
        const std::string args = "video_size=" + std::to_string(options.width) + "x" + std::to_string(options.height) +
                                 ":pix_fmt=" + std::to_string(options.format) +
                                 ":time_base=1/25:frame_rate=25/1:pixel_aspect=1/1";
        AVFilterContext* source = nullptr;
        check(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name.c_str(), args.c_str(), nullptr,
                                           g.graph),
              "buffer source");
        g.sources.push_back(source);
        AVFilterInOut* out = avfilter_inout_alloc();
        out->name = av_strdup(name.c_str());
        out->filter_ctx = source;
        out->pad_idx = 0;
        out->next = nullptr;
        // Keep the list in input order: in0 first.
        AVFilterInOut** tail = &outputs;
        while (*tail)
            tail = &(*tail)->next;
        *tail = out;
    }
    check(avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, g.graph),
          "buffer sink");
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = g.sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // The labels must match the names set above. Two files and the graph "xfade=duration=1" give
    // "[in0][in1]xfade=duration=1[out]".
    std::string text;
    for (std::size_t i = 0; i < options.files.size(); ++i)
        text += "[in" + std::to_string(i) + "]";
    text += options.graph + "[out]";
    // The parser replaces both lists with whatever is still unlinked, so they are freed
    // afterwards, before the result is checked.
    const int parsed = avfilter_graph_parse_ptr(g.graph, text.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    check(parsed, "parsing the graph");
    // Runs after parsing, when the links exist. It settles formats and may insert conversion
    // filters where neighbours don't agree; their time then counts in the measurement.
    check(avfilter_graph_config(g.graph, nullptr), "configuring the graph");
}

// A writable copy of a stored frame, as a decoder hands over a new frame.
FramePtr freshCopy(const AVFrame* stored, std::int64_t pts)
{
    FramePtr frame = newFrame();
    frame->format = stored->format;
    frame->width = stored->width;
    frame->height = stored->height;
    check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    // Copies the pixel data and no timestamp, so pts is set separately afterwards.
    check(av_frame_copy(frame.get(), stored), "frame copy");
    frame->pts = pts;
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    std::vector<std::vector<FramePtr>> inputs;
    for (const std::string& file : options.files)
        inputs.push_back(readFrames(file, options));
    // Two inputs are stepped through together, so the shorter file decides: 10 and 8 frames give
    // 8.
    std::size_t count = inputs[0].size();
    for (const auto& frames : inputs)
        count = std::min(count, frames.size());

    Graph graph;
    build(graph, options);
    FramePtr result = newFrame();
    // Keeps rising through warm-up and runs although the stored frames repeat, so the graph never
    // sees time go back. Both inputs of a step get the same value, which lets a two-input filter
    // pair them.
    std::int64_t pts = 0;
    // One frame through the graph: the seconds from handing it in to taking
    // the filtered frame out.
    const auto step = [&](std::size_t index) {
        std::vector<FramePtr> fresh;
        for (const auto& frames : inputs)
            fresh.push_back(freshCopy(frames[index].get(), pts));
        ++pts;
        const auto start = std::chrono::steady_clock::now();
        // With flags 0 the graph takes over the frame's references, leaving an empty shell in
        // fresh. No other reference to the pixels remains, so a filter can write to them in place.
        for (std::size_t i = 0; i < fresh.size(); ++i)
            check(av_buffersrc_add_frame_flags(graph.sources[i], fresh[i].get(), 0), "handing in a frame");
        int got = av_buffersink_get_frame(graph.sink, result.get());
        const auto end = std::chrono::steady_clock::now();
        // One frame out is required for each step, so a graph that holds frames back before giving
        // its first one can't be timed here.
        if (got == AVERROR(EAGAIN))
            fail("the graph gave no frame for a frame handed in");
        check(got, "taking a frame out");
        // Empties the frame so that it can be reused for the next step; it comes after the clock
        // has stopped.
        av_frame_unref(result.get());
        return std::chrono::duration<double>(end - start).count();
    };

    // The remainder covers inputs shorter than the warm-up: with two frames the indices are 0, 1,
    // 0.
    for (int i = 0; i < options.warmup; ++i)
        step(static_cast<std::size_t>(i) % count);
    std::vector<double> runs;
    for (int r = 0; r < options.runs; ++r) {
        double seconds = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            seconds += step(i);
        // A run's figure is its mean per frame: 0.5 seconds over 100 frames give 5 ms.
        runs.push_back(seconds * 1000.0 / static_cast<double>(count));
    }
    // Sorts a copy, so the list of runs is printed in the order they were made.
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    // Three runs give index 1, the middle one; four give index 2, the upper of the two middle
    // values. The run count is at least 1, so the index is valid.
    std::printf("{\"msPerFrame\": %.4f, \"frames\": %zu, \"runs\": [", sorted[sorted.size() / 2], count);
    for (std::size_t i = 0; i < runs.size(); ++i)
        std::printf("%s%.4f", i ? ", " : "", runs[i]);
    std::printf("]}\n");
    return 0;
}
