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

void restoreAlpha(const std::uint8_t* a, const std::uint8_t* b, float progress, std::uint8_t* out, int width,
                  int first, int step, int count)
{
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int n = 0; n < count; ++n) {
        const std::size_t offset = row * static_cast<std::size_t>(first + step * n);
        for (std::size_t i = offset + 3; i < offset + row; i += 4) {
            if (!b) {
                out[i] = a[i];
                continue;
            }
            const float mixed = a[i] + (static_cast<float>(b[i]) - a[i]) * progress;
            out[i] = static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(mixed, 0.0f), 255.0f)));
        }
    }
}

} // namespace dspfx::host
