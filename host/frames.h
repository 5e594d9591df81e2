// Rendering whole frames as the tools do, and the one seeding rule for
// frames rendered anywhere.
//
// The module's random generator belongs to the calling thread: Glass and
// BrokenGlass seed it from the instance's nRandomSeed in Prepare, Shear draws
// its pattern in Prepare without seeding, PencilSketch's random mode and
// Wind draw in Process. A render with seed S therefore sets the rendering
// thread's generator itself:
//
//   before Prepare               state = S
//   before frame i's Process     state = frameSeed(S, i)
//
// with the instance's nRandomSeed = S throughout. Frame i then depends on S
// and i alone, whichever machine, process or thread renders it and whatever
// it rendered before. Draws on the instance's own worker threads (Wind with
// two or more threads) stay the module's and are not reproducible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/alpha.h"
#include "host/host.h"

namespace dspfx::host {

// The generator state frame `frame` of a render with seed `seed` starts
// from: the high 32 bits of the splitmix64 finaliser applied to
// seed x 0x9E3779B97F4A7C15 + frame x 0xBF58476D1CE4E5B9 + 0x94D049BB133111EB
// (all modulo 2^64).
std::uint32_t frameSeed(std::uint32_t seed, std::uint64_t frame);

// Sets the module's random generator state of the calling thread. The host
// cannot reach the generator itself; it prepares a 1 x 1 BrokenGlass
// instance, whose Prepare seeds the calling thread with nRandomSeed and then
// draws 32 numbers, with the seed that leaves exactly `state` behind.
class ThreadSeeder {
public:
    explicit ThreadSeeder(const Module& module);
    // False (and nothing done) when the module has no BrokenGlass.
    bool available() const { return m_instance != nullptr; }
    bool seed(std::uint32_t state);

private:
    std::unique_ptr<Instance> m_instance;
};

// "is not implemented in this module (0x80004001)", "ran out of memory
// (0x8007000E)", "refused the frame geometry (0x80070057)", "failed (...)".
std::string describeResult(DspHResult result);

// True for the effects whose output must start as their input: they leave
// some bytes as they find them (ColorEdge, Woodcut, Glass and GlassTile
// keep the output's alpha), or are unknown to the effects' table (their
// definitions say writesEveryByte otherwise). Every other effect writes each
// byte of its output from its inputs alone, so a renderer need not fill the
// output first.
bool outputStartsAsInput(const DspEffectDesc& effect);

struct FrameSettings {
    std::uint32_t format = kDspFormatARGB; // kDspFormatARGB or kDspFormatAYUV
    std::uint32_t field = 0;               // 0 whole frame, 1 first field, 2 second field
    std::int32_t aspectWidth = 0;          // 0:0 square pixels
    std::int32_t aspectHeight = 0;
    std::int32_t threads = 1;
    std::int32_t level = 1;
    std::uint32_t seed = 0;
    // False: the effects whose alpha carries no picture get the input's
    // alpha back (host/alpha.h), as the tool and the plugins show them.
    // True: the alpha the module wrote.
    bool moduleAlpha = false;
};

// One instance rendering packed width x height frames of 4 bytes a pixel.
// The output starts as input A, as a host's frame does, for the effects that
// need it (outputStartsAsInput: some write only the colour bytes; in field
// modes the other field's lines stay); the others write every byte, so what
// the output buffer held before never shows. Effects that do not honour the
// field layout get the field's lines packed into a frame of their own,
// merged back afterwards. Parameters are set on
// instance() between frames; a transition's progress with setProgress.
// Alpha follows the settings' moduleAlpha.
class FrameRenderer {
public:
    FrameRenderer(const Module& module, const DspEffectDesc& effect);

    Instance& instance() { return m_instance; }
    const DspEffectDesc& effect() const { return m_instance.effect(); }
    std::string name() const { return displayName(m_instance.effect().pszNameId); }

    // The frame size and settings of the following frames. Prepares the
    // instance (seeding the thread with the settings' seed first) when the
    // size or a setting changed. False with a message when the geometry or
    // a setting is refused or Prepare fails.
    bool configure(int width, int height, const FrameSettings& settings, std::string* error);
    // A transition's progress (0 to 1); nothing for a filter.
    void setProgress(float progress);
    // Renders frame `frame` of the render (which seeds it) after configure;
    // b is read for transitions only, and out may not overlap either input.
    // The inputs stay as they are: a transition's go to the module as copies
    // (RotateCW writes into input B), a filter's input as it is.
    bool render(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::uint64_t frame,
                std::string* error);

private:
    void extractField(const std::uint8_t* frame, std::vector<std::uint8_t>* field) const;

    Instance m_instance;
    ThreadSeeder m_seeder;
    FrameSettings m_settings;
    bool m_configured = false;
    int m_width = 0;
    int m_height = 0;
    int m_fieldLines = 0;
    bool m_honoursFields = false;
    // The output starts as input A (outputStartsAsInput).
    bool m_copyInput = true;
    int m_progressParam = -1;
    float m_progress = 0.0f;
    std::vector<std::uint8_t> m_a, m_b, m_out;
    // A transition's restored alpha at the progress (effects whose alpha is restored).
    std::unique_ptr<AlphaMix> m_mix;
};

} // namespace dspfx::host
