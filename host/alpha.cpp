// The alpha rules of the catalogue's effects, and the restoring of alpha.
#include "host/alpha.h"

#include <cmath>
#include <cstring>

namespace dspfx::host {

// The table effects/make_facts.cpp makes from the definitions.
extern const EffectFacts kEffectFacts[];
extern const std::size_t kEffectFactCount;

KnownEffects knownEffects() { return KnownEffects{kEffectFacts, kEffectFactCount}; }

const EffectFacts* effectFacts(const DspEffectDesc& effect)
{
    for (const EffectFacts& facts : knownEffects())
        if (effect.pszId && std::strcmp(effect.pszId, facts.id) == 0)
            return &facts;
    return nullptr;
}

AlphaBehaviour alphaBehaviour(const DspEffectDesc& effect)
{
    if (const EffectFacts* facts = effectFacts(effect))
        return {facts->alpha, facts->alphaText};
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

void restoreAlpha(const std::uint8_t* a, const std::uint8_t* b, float progress, std::uint8_t* out, int width, int first,
                  int step, int count)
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

AlphaMix::AlphaMix() : m_table(65536) { setProgress(0.0f); }

void AlphaMix::setProgress(float progress)
{
    // Compared by their bits, so that a NaN is made once too.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared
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
