// The subcommands of dspfx and their options, as main parses them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/processing_level.h"
#include "tools/dspfx/common.h"

namespace dspfx::cli {

// Frame options of apply and transition.
struct FrameOptions {
    std::string size;     // WxH for raw frames
    std::string pix;      // raw layout; empty: by the file name, else bgra
    int quality = 90;     // of JPEG output
    int frames = 0;       // 0: as many as the input holds
    int start = 0;        // apply: the input's frames before this one are read and dropped
    long long index = -1; // the render's index of the first frame rendered; -1: start
    int count = 0;        // transition: output frames written from start on; 0: all
    std::string format;   // argb, ayuv or empty (by the input)
    int field = 0;
    std::string aspect; // W:H
    int threads = 0;    // 0: one per processor
    int level = host::bestProcessingLevel();
    std::uint32_t seed = 0;
    std::vector<std::string> params;
    bool quiet = false;
    bool moduleAlpha = false;
    // Video file output.
    std::string codec; // encoder; empty: by the container
    int crf = -1;      // -1: the encoder's default
    bool lossless = false;
    std::string rate;            // frame rate of video made from pictures or raw frames: N or N/D
    bool transitionOnly = false; // transition: only the N transition frames
    bool noAutorotate = false;   // video files: frames as stored, the rotation tag kept
};

struct ListOptions {
    std::string effect;
    bool json = false;
    bool verbose = false; // the overview with identifiers, keys, types and surface types
};

struct ApplyOptions {
    std::string effect, input, output;
    FrameOptions frame;
};

struct TransitionOptions {
    std::string effect, a, b, output;
    FrameOptions frame;
};

struct GalleryOptions {
    std::string output = "gallery.png";
    std::string input;  // picture A; empty: the built-in test picture
    std::string inputB; // picture B of the transitions; empty: the built-in second picture
    int threads = 0;
    bool quiet = false;
};

struct DocsOptions {
    std::string outdir = "docs"; // effects.md and effects/ go here
    int threads = 1;             // pinned, so that the pictures are the same bytes every run
    int level = 1;
    bool quiet = false;
};

struct BenchOptions {
    std::string size = "1920x1080";
    int threads = 0;
    std::string effects; // comma-separated; empty: all
    double seconds = 0.5;
    int level = host::bestProcessingLevel();
    bool json = false;
};

int runList(const ModuleOptions& module, const ListOptions& options);
int runApply(const ModuleOptions& module, const ApplyOptions& options);
int runTransition(const ModuleOptions& module, const TransitionOptions& options);
int runGallery(const ModuleOptions& module, const GalleryOptions& options);
int runBench(const ModuleOptions& module, const BenchOptions& options);
int runDocs(const ModuleOptions& module, const DocsOptions& options);
// Runs python3 -m dspfx.cluster with the arguments; returns only on failure.
int runCluster(const ModuleOptions& module, const std::vector<std::string>& arguments);

// Threads to use: the option, or one per processor when it is 0.
int threadCount(int option);

// Video files in: apply and transition through the video reader and writer.
int runVideoApply(const host::Module& module, const DspEffectDesc& effect, const ApplyOptions& options);
int runVideoTransition(const host::Module& module, const DspEffectDesc& effect, const TransitionOptions& options);
// Whether an input names a video file (not a picture, raw frames or -).
bool isVideoInput(const std::string& path, const FrameOptions& options);

// Frames a damaged video lost: the times its decoded frames leave
// uncovered (a gap of more than half a frame between one frame's end and
// the next one's start, and after the last up to the stream's end), in
// frames of the nominal duration.
class LostFrames {
public:
    // nominal: one frame's duration; end: where the stream ends (0: unknown);
    // all in the stream's time base.
    LostFrames(std::int64_t nominal, std::int64_t end) : m_nominal(nominal > 0 ? nominal : 1), m_end(end) {}
    void frame(std::int64_t pts, std::int64_t duration);
    // The frames lost, the end included when the whole stream was read.
    std::int64_t lost(bool toTheEnd) const;

private:
    std::int64_t gapFrames(std::int64_t from, std::int64_t to) const;
    std::int64_t m_nominal;
    std::int64_t m_end;
    std::int64_t m_lost = 0;
    std::int64_t m_lastEnd = 0;
    bool m_seen = false;
};

// One line on standard error when frames were lost (even with -q: it says
// the output is not the whole input); the exit status stays 0, as the
// frames that could be decoded were rendered and written.
void reportLostFrames(const std::string& input, std::int64_t lost, int written);

} // namespace dspfx::cli
