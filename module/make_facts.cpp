// Writes the host library's table of what the registered effects' definitions
// say beyond their descriptors (alpha rule and text, field mode, seed, whether
// the output is written whole, whether input B is written), as a
// C++ source: make_facts OUTPUT. The host library never links the effects,
// so it learns these from the table made here at build time.
#include <cstdio>
#include <string>

#include "module/catalogue.h"
#include "module/effect_definition.h"

namespace {

std::string quoted(const char* text)
{
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

const char* alphaName(dspfx::AlphaRule rule)
{
    switch (rule) {
    case dspfx::AlphaRule::Kept:
        return "AlphaRule::Kept";
    case dspfx::AlphaRule::Moved:
        return "AlphaRule::Moved";
    case dspfx::AlphaRule::Restored:
        return "AlphaRule::Restored";
    }
    return nullptr;
}

const char* seedName(dspfx::SeedSource seed)
{
    switch (seed) {
    case dspfx::SeedSource::None:
        return "SeedSource::None";
    case dspfx::SeedSource::FromInstance:
        return "SeedSource::FromInstance";
    case dspfx::SeedSource::FromThread:
        return "SeedSource::FromThread";
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_facts OUTPUT\n");
        return 2;
    }
    std::string table = "// Made at build time by effects/make_facts.cpp from the registered effects' definitions.\n"
                        "#include \"host/alpha.h\"\n\n"
                        "namespace dspfx::host {\n\n"
                        "extern const EffectFacts kEffectFacts[] = {\n";
    std::size_t count = 0;
    for (const dspfx::EffectDefinition* definition : dspfx::registeredEffects()) {
        const dspfx::EffectFacts facts = definition->facts();
        if (!definition->statesAlpha()) {
            std::fprintf(stderr, "make_facts: %s does not say what becomes of alpha\n", facts.id);
            return 1;
        }
        table += "    {" + quoted(facts.id) + ", " + alphaName(facts.alpha) + ", " + quoted(facts.alphaText) + ", " +
                 (facts.honoursFields ? "true" : "false") + ", " + seedName(facts.seed) + ", " +
                 (facts.writesEveryByte ? "true" : "false") + ", " + (facts.writesInputB ? "true" : "false") + "},\n";
        ++count;
    }
    table += "};\nextern const std::size_t kEffectFactCount = " + std::to_string(count) +
             ";\n\n} // namespace dspfx::host\n";

    // Written only when it changes, so that the host library is not rebuilt
    // for a change to an effect's kernels.
    std::string old;
    if (std::FILE* in = std::fopen(argv[1], "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
            old.append(buffer, n);
        std::fclose(in);
    }
    if (old == table)
        return 0;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(table.data(), 1, table.size(), out) != table.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_facts: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
