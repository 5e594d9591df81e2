// Loading a module file and walking its catalogue, as a host does: load the
// library, open it through ORX_DSP_InitModule, read the descriptors, and at
// the end close it through ORX_DSP_DeInitModule and unload it.
#include "host/host.h"

#include <cstdio>

#include "platform/platform.h"

namespace dspfx::host {

namespace {

// A catalogue larger than this is not a catalogue but a broken descriptor.
constexpr std::uint64_t kMaxEffects = 4096;
// Together with the limit of 64 bytes a parameter checked below, this bounds an instance's
// parameter block to 4096 x 64 = 262144 bytes.
constexpr std::uint32_t kMaxParams = 4096;

// Pads to eight digits, so 1 becomes 0x00000001. The ten characters and the terminator fit in the
// 16 bytes.
std::string hex(DspHResult result)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(result));
    return text;
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Every pointer the host follows later must be there.
bool checkCatalogue(const DspModuleDesc& desc, std::string* error)
{
    // An empty catalogue passes even with a null table, since nothing would be read from it. The
    // count is checked before the loop below walks the table.
    if (desc.nEffectCount > kMaxEffects || (desc.nEffectCount > 0 && !desc.pEffects)) {
        setError(error, "the module descriptor has no valid effect table");
        return false;
    }
    for (std::uint64_t e = 0; e < desc.nEffectCount; ++e) {
        const DspEffectDesc& effect = desc.pEffects[e];
        // The parameter table is checked here, before the inner loop reads it. The identifier is
        // known to be non-null from here on, so the parameter message can use it.
        if (!effect.pszId || !effect.pszNameId || effect.nParamCount > kMaxParams ||
            (effect.nParamCount > 0 && !effect.pParams)) {
            setError(error, "effect " + std::to_string(e) + " of the module has a broken descriptor");
            return false;
        }
        for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
            const DspParamDesc& param = effect.pParams[k];
            if (!param.pszKey || !param.pszNameId || param.nSize > 64) {
                setError(error, "parameter " + std::to_string(k) + " of " + effect.pszId + " has a broken descriptor");
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Builds the Module only once everything has succeeded. Until then each failing step undoes the
// earlier ones itself, as no destructor is there to do it.
std::unique_ptr<Module> Module::load(const std::string& path, std::string* error)
{
    if (path.empty()) {
        setError(error, "no module path given");
        return nullptr;
    }
    // A bare file name would send the loader searching the system's library
    // paths; the caller means the file in the current directory.
    std::string where = path;
    // Either slash counts as a directory, so "fx.dll" becomes "./fx.dll" while "mods/fx.dll" stays
    // as it is. Messages keep the path the caller gave.
    if (where.find('/') == std::string::npos && where.find('\\') == std::string::npos)
        where = "./" + where;
    const platform::Path native = platform::toPath(where);
    if (!platform::fileExists(native)) {
        setError(error, "no such file: " + path);
        return nullptr;
    }
    void* library = platform::loadLibrary(native);
    if (!library) {
        setError(error, "cannot load " + path + ": " + platform::lastLoadError());
        return nullptr;
    }
    auto init = reinterpret_cast<DspInitModuleFn>(platform::findSymbol(library, "ORX_DSP_InitModule"));
    auto deinit = reinterpret_cast<DspDeInitModuleFn>(platform::findSymbol(library, "ORX_DSP_DeInitModule"));
    if (!init || !deinit) {
        platform::unloadLibrary(library);
        setError(error, path + " is not an effect module (it lacks ORX_DSP_InitModule or ORX_DSP_DeInitModule)");
        return nullptr;
    }
    const DspModuleDesc* desc = nullptr;
    const DspHResult result = init(&desc);
    if (result != kDspOk || !desc) {
        // An init that reported success is paired with a deinit even though it gave no descriptor.
        // One that failed is not.
        if (result == kDspOk)
            deinit();
        platform::unloadLibrary(library);
        setError(error, "ORX_DSP_InitModule of " + path + " failed (" + hex(result) + ")");
        return nullptr;
    }
    // checkCatalogue has already filled in the message, and it copied the identifier into it, so
    // the text outlives the unloading. Deinit must come before the unload because its code lives
    // in the library.
    if (!checkCatalogue(*desc, error)) {
        deinit();
        platform::unloadLibrary(library);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<Module> module(new Module());
    module->m_library = library;
    module->m_desc = desc;
    module->m_deinit = deinit;
    return module;
}

// Follows load() from the init call on, without a library to unload on failure. m_library stays
// null, which is also what libraryHandle() then returns.
std::unique_ptr<Module> Module::open(DspInitModuleFn init, DspDeInitModuleFn deinit, std::string* error)
{
    if (!init || !deinit) {
        setError(error, "the module's entry points are missing");
        return nullptr;
    }
    const DspModuleDesc* desc = nullptr;
    const DspHResult result = init(&desc);
    if (result != kDspOk || !desc) {
        if (result == kDspOk)
            deinit();
        setError(error, "ORX_DSP_InitModule failed (" + hex(result) + ")");
        return nullptr;
    }
    if (!checkCatalogue(*desc, error)) {
        deinit();
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module());
    module->m_desc = desc;
    module->m_deinit = deinit;
    return module;
}

// Deinit comes first, while the library holding its code is still mapped. Descriptors and effect
// pointers taken from this module must not be used afterwards.
Module::~Module()
{
    if (m_deinit)
        m_deinit();
    platform::unloadLibrary(m_library);
}

// The cast cannot lose anything, as checkCatalogue refused counts above 4096.
int Module::effectCount() const { return static_cast<int>(m_desc->nEffectCount); }

// The index is not checked here; it must lie between 0 and effectCount() - 1.
const DspEffectDesc& Module::effect(int index) const { return m_desc->pEffects[index]; }

// The first effect in catalogue order that matches in one of the three forms wins. For the key
// "IDS_DSP_Vi_Solarize_Name", "solarize" matches through the display name. The pointer leads into
// the module's own table.
const DspEffectDesc* Module::findEffect(std::string_view name) const
{
    for (int e = 0; e < effectCount(); ++e) {
        const DspEffectDesc& candidate = effect(e);
        if (equalsIgnoreCase(candidate.pszId, name) || equalsIgnoreCase(candidate.pszNameId, name) ||
            equalsIgnoreCase(displayName(candidate.pszNameId), name))
            return &candidate;
    }
    return nullptr;
}

// Suggests from display names only, although findEffect also accepts identifiers and name keys.
std::vector<std::string> Module::closeEffectNames(std::string_view name) const
{
    std::vector<std::string> names;
    for (int e = 0; e < effectCount(); ++e)
        names.push_back(displayName(effect(e).pszNameId));
    return closeMatches(name, names);
}

std::string Module::unknownEffectMessage(std::string_view name) const
{
    std::string message = "unknown effect '" + std::string(name) + "'";
    const std::vector<std::string> close = closeEffectNames(name);
    // With no close name the message ends after the quoted name.
    if (!close.empty())
        message += "; did you mean " + joinNames(close) + "?";
    return message;
}

} // namespace dspfx::host
