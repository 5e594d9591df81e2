// What a host needs to know of an effect beyond its descriptor: what happens
// to alpha, whether Process honours nFieldMode, where its random draws come
// from, whether it writes every byte of its output and into its second input. Each effect's definition states these; the host library, which
// never links the effects, reads them from a table made at build time.
#pragma once

namespace dspfx {

enum class AlphaRule {
    Kept,     // colour changes only; alpha passes through untouched
    Moved,    // alpha moves with the pixels (geometric effects, transitions)
    Restored, // the effect's alpha is replaced by the input's
};

// Where an effect's picture takes its randomness from.
enum class SeedSource {
    None,         // the picture depends on the inputs and parameters only
    FromInstance, // Prepare seeds the calling thread's generator with nRandomSeed
    FromThread,   // draws from the rendering thread's generator as the host seeded it
};

struct EffectFacts {
    const char* id; // pszId of the effect's descriptor
    AlphaRule alpha;
    const char* alphaText; // one sentence for `dspfx list EFFECT`
    bool honoursFields;    // Process works on the field nFieldMode names
    SeedSource seed;
    bool writesEveryByte; // every output byte comes from the inputs, so the output need not start as input A
    bool writesInputB;    // Process writes into its second input (hosts that keep it read-only hand over a copy)
};

} // namespace dspfx
