// The tool's renderer: the host library's FrameRenderer (field modes, the
// output starting as the input, and the seeding rule: frame i of a render
// with seed S depends on S and i alone) with the parameters the user gave
// and the input's alpha put back where the effect's alpha means nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frames.h"
#include "host/host.h"

namespace dspfx::cli {

struct RenderSettings {
    std::uint32_t format = kDspFormatARGB; // module pixel format of the frames
    std::uint32_t field = 0;               // 0 whole frame, 1 first field, 2 second field
    int aspectWidth = 0;                   // 0:0 square pixels
    int aspectHeight = 0;
    int threads = 1;
    int level = 1;
    std::uint32_t seed = 0;
    std::uint64_t firstIndex = 0;    // the index of the first frame rendered, for seeding
    std::vector<std::string> params; // NAME=VALUE
    bool quiet = false;              // no warnings
    bool moduleAlpha = false;        // keep the alpha the effect writes, even where it means nothing
};

// "16:9"; 0:0 means square pixels.
void parseAspect(const std::string& text, int* width, int* height);

class Renderer {
public:
    Renderer(const host::Module& module, const DspEffectDesc& effect, const RenderSettings& settings, int width,
             int height);

    const DspEffectDesc& effect() const { return m_frames.effect(); }
    std::string name() const { return m_frames.name(); }
    // Sets a transition's progress (0 to 1).
    void setProgress(float progress);
    // Packed frames of width x height in the settings' format; b only for
    // transitions. The inputs are not changed. Frames are numbered from the
    // settings' firstIndex on; render(..., index) names the index itself.
    void render(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out);
    void render(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::uint64_t index);

private:
    host::FrameRenderer m_frames;
    RenderSettings m_settings;
    std::uint64_t m_next;
};

struct FrameOptions;
// The render settings the command line gives, for frames in `format`.
RenderSettings renderSettings(const FrameOptions& options, std::uint32_t format);
// --format: argb or ayuv.
std::uint32_t parseModuleFormat(const std::string& text);

// Applies NAME=VALUE settings to an instance: unknown names and bad values
// are Failures that list what is accepted; values outside the catalogue
// range are passed on with a warning (unless quiet).
void applyParams(host::Instance& instance, const std::vector<std::string>& params, bool quiet);

} // namespace dspfx::cli
