// What each effect does with alpha, and the rule dspfx's hosts (the tool,
// the frei0r plugins) apply after it: effects whose alpha carries no picture
// information (a constant, or a blend factor left behind) get the input's
// alpha back, so an opaque picture stays opaque; every other effect's alpha
// is passed on as made. The rules, with whether an effect honours the field
// mode and where it draws its randomness from, come from the effects'
// definitions through a table made at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "module/abi.h"
#include "module/effect_facts.h"

namespace dspfx::host {

using dspfx::AlphaRule;
using dspfx::EffectFacts;
using dspfx::SeedSource;

// The facts of every effect the module registers, in catalogue order.
struct KnownEffects {
    const EffectFacts* facts;
    std::size_t count;

    const EffectFacts* begin() const { return facts; }
    const EffectFacts* end() const { return facts + count; }
};
KnownEffects knownEffects();
// The facts of the effect with this pszId (exact), or null for an effect
// the table does not know.
const EffectFacts* effectFacts(const DspEffectDesc& effect);

struct AlphaBehaviour {
    AlphaRule rule;
    const char* text; // one sentence for `dspfx list EFFECT`
};

AlphaBehaviour alphaBehaviour(const DspEffectDesc& effect);
const char* alphaRuleName(AlphaRule rule);

// A transition's alpha at a progress: a + (b - a) x progress in single
// precision, held to 0..255 and rounded half away from zero.
std::uint8_t mixedAlpha(std::uint8_t a, std::uint8_t b, float progress);

// Puts the input's alpha back into rows [first, first + step * count) of
// an output frame: a filter's from its input; a transition's from A and B,
// mixed by the progress (A at 0, B at 1).
void restoreAlpha(const std::uint8_t* a, const std::uint8_t* b, float progress, std::uint8_t* out, int width, int first,
                  int step, int count);

// mixedAlpha of every pair of alphas at one progress: a table of 65536
// bytes, made again only when the progress changes, for restoring whole
// frames of a transition.
class AlphaMix {
public:
    // Throws std::bad_alloc when the table cannot be had.
    AlphaMix();
    void setProgress(float progress);
    float progress() const { return m_progress; }
    std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const
    {
        return m_table[static_cast<std::size_t>(a) * 256 + b];
    }

private:
    std::vector<std::uint8_t> m_table;
    float m_progress = 0.0f;
    bool m_made = false;
};

// restoreAlpha of a transition with the mix's progress (the same bytes).
void restoreAlpha(const std::uint8_t* a, const std::uint8_t* b, const AlphaMix& mix, std::uint8_t* out, int width,
                  int first, int step, int count);

} // namespace dspfx::host
