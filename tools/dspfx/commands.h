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
    std::string size;        // WxH for raw frames
    std::string pix = "bgra";
    int frames = 0;          // 0: as many as the input holds
    std::string format;      // argb, ayuv or empty (by the input)
    int field = 0;
    std::string aspect;      // W:H
    int threads = 0;         // 0: one per processor
    int level = host::bestProcessingLevel();
    std::uint32_t seed = 0;
    std::vector<std::string> params;
    bool quiet = false;
};

struct ListOptions {
    std::string effect;
    bool json = false;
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
    std::string input;
    int threads = 0;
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

// Threads to use: the option, or one per processor when it is 0.
int threadCount(int option);

} // namespace dspfx::cli
