// The alpha table of the catalogue's effects.
#include "host/alpha.h"

#include <cmath>
#include <cstring>

namespace dspfx::host {

namespace {

struct Row {
    const char* id;
    AlphaBehaviour behaviour;
};

const Row kRows[] = {
    {"Orx_Dsp_Vi_Kaleidoscope", {AlphaRule::Moved, "moves with the mirrored pixels"}},
    {"Orx_Dsp_Vi_BrokenGlass", {AlphaRule::Moved, "moves with the shards"}},
    {"Orx_Dsp_Vi_Shear", {AlphaRule::Moved, "moves with the sheared pixels"}},
    {"Orx_Dsp_Vi_FishEye", {AlphaRule::Moved, "moves with the magnified pixels"}},
    {"DSP_TR_WindshieldLeft", {AlphaRule::Moved, "each pixel's alpha comes with its colour, from A or B"}},
    {"Orx_Dsp_Vi_MoonLight", {AlphaRule::Kept, "kept: colour changes only"}},
    {"Dsp_Vi_PencilSketch", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_TR_RotateCW",
     {AlphaRule::Restored, "the effect leaves its fade factor in alpha; dspfx mixes A's and B's alpha by the "
                           "progress instead, so opaque clips give an opaque result"}},
    {"DSP_TR_Spiral", {AlphaRule::Moved, "each pixel's alpha comes with its colour, from A or B"}},
    {"DSP_TR_Flocking", {AlphaRule::Moved, "each pixel's alpha comes with its colour, from A or B"}},
    {"DSP_VI_BumpMap", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_Woodcut", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_Wind", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_Tiles",
     {AlphaRule::Restored, "tiles keep the input's alpha; the effect makes the gaps transparent, dspfx gives "
                           "them the input's alpha, so the background colour shows"}},
    {"DSP_VI_Wave", {AlphaRule::Moved, "moves with the displaced pixels"}},
    {"DSP_VI_TVSimulator", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_Glass", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_GlassTile", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_Solarize", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_ColorEdge", {AlphaRule::Kept, "kept: colour changes only"}},
    {"DSP_VI_Abstractionism",
     {AlphaRule::Restored, "the effect writes alpha 0; dspfx puts back the input's alpha"}},
    {"DSP_VI_Halftone",
     {AlphaRule::Restored, "the effect writes alpha 0 on ARGB frames and 255 on AYUV frames; dspfx puts back "
                           "the input's alpha"}},
    {"DSP_VI_HalftoneColor",
     {AlphaRule::Restored, "the effect writes alpha 255; dspfx puts back the input's alpha"}},
};

} // namespace

AlphaBehaviour alphaBehaviour(const DspEffectDesc& effect)
{
    for (const Row& row : kRows)
        if (effect.pszId && std::strcmp(effect.pszId, row.id) == 0)
            return row.behaviour;
    // An effect this table does not know: its alpha as it comes.
    return {AlphaRule::Moved, "as the effect makes it"};
}

const char* alphaRuleName(AlphaRule rule)
{
    switch (rule) {
    case AlphaRule::Kept:
        return "kept";
    case AlphaRule::Moved:
        return "moved";
    case AlphaRule::Restored:
        return "restored";
    }
    return "?";
}

std::uint8_t mixedAlpha(std::uint8_t a, std::uint8_t b, float progress)
{
    const float mixed = a + (static_cast<float>(b) - a) * progress;
    // Held to 0..255 as fmin(fmax(mixed, 0), 255) holds it (a NaN gives 0),
    // without the library calls.
    float held = mixed > 0.0f ? mixed : 0.0f;
    held = held < 255.0f ? held : 255.0f;
    // Rounded half away from zero as lround does: held is 0 to 255, so
    // truncation is its floor and the fraction left is exact.
    const int whole = static_cast<int>(held);
    return static_cast<std::uint8_t>(whole + (held - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

namespace {

// Byte 3 of every pixel of a pair of pixels read as one 64-bit word.
std::uint64_t alphaMask64()
{
    const std::uint8_t bytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
    std::uint64_t mask;
    std::memcpy(&mask, bytes, sizeof(mask));
    return mask;
}

// A filter's row: every alpha byte from the input, two pixels a step.
void copyAlphaRow(const std::uint8_t* a, std::uint8_t* out, int width)
{
    const std::uint64_t mask = alphaMask64();
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        std::uint64_t source, target;
        std::memcpy(&source, a + 4 * x, 8);
        std::memcpy(&target, out + 4 * x, 8);
        target = (target & ~mask) | (source & mask);
        std::memcpy(out + 4 * x, &target, 8);
    }
    if (x < width)
        out[4 * x + 3] = a[4 * x + 3];
}

// A transition's row. Where A's and B's alpha agree and the progress is
// finite, the mix is that alpha exactly (its difference times the progress
// is zero), which is the common case of opaque clips.
void mixAlphaRow(const std::uint8_t* a, const std::uint8_t* b, float progress, std::uint8_t* out, int width)
{
    const bool finite = std::isfinite(progress);
    for (int x = 0; x < width; ++x) {
        const std::uint8_t pa = a[4 * x + 3], pb = b[4 * x + 3];
        out[4 * x + 3] = pa == pb && finite ? pa : mixedAlpha(pa, pb, progress);
    }
}

} // namespace

void restoreAlpha(const std::uint8_t* a, const std::uint8_t* b, float progress, std::uint8_t* out, int width,
                  int first, int step, int count)
{
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int n = 0; n < count; ++n) {
        const std::size_t offset = row * static_cast<std::size_t>(first + step * n);
        if (b)
            mixAlphaRow(a + offset, b + offset, progress, out + offset, width);
        else
            copyAlphaRow(a + offset, out + offset, width);
    }
}

AlphaMix::AlphaMix() : m_table(65536)
{
    setProgress(0.0f);
}

void AlphaMix::setProgress(float progress)
{
    // Compared by their bits, so that a NaN is made once too.
    if (m_made && std::memcmp(&progress, &m_progress, sizeof(progress)) == 0)
        return;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            m_table[static_cast<std::size_t>(a) * 256 + static_cast<std::size_t>(b)] =
                mixedAlpha(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), progress);
    m_progress = progress;
    m_made = true;
}

void restoreAlpha(const std::uint8_t* a, const std::uint8_t* b, const AlphaMix& mix, std::uint8_t* out, int width,
                  int first, int step, int count)
{
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int n = 0; n < count; ++n) {
        const std::size_t offset = row * static_cast<std::size_t>(first + step * n);
        for (std::size_t i = offset + 3; i < offset + row; i += 4)
            out[i] = mix(a[i], b[i]);
    }
}

} // namespace dspfx::host
