// dspfx_editors OUTPUT: the editors' descriptions of every dspfx effect, made
// at build time from the module's catalogue and texts, through the frei0r
// plugins' own parameter mapping:
//   OUTPUT/kdenlive/effects/frei0r_dspfx_<name>.xml       (filters)
//   OUTPUT/kdenlive/transitions/frei0r_dspfx_<name>.xml   (transitions)
//   OUTPUT/kdenlive/kdenliveeffectscategory-dspfx.rc      (the dspfx group)
//   OUTPUT/shotcut/dspfx_<name>/meta.qml, ui.qml          (filters)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/editors/writers.h"
#include "host/host.h"

// The module's entry points and texts, linked in as the plugins link them.
extern "C" DspHResult ORX_DSP_InitModule(const DspModuleDesc** descriptor);
extern "C" DspHResult ORX_DSP_DeInitModule();
extern "C" const char* DSPFX_TextTable(std::size_t* size);

namespace fs = std::filesystem;

namespace {

// Writes the file only when its text changed, so the install step and the
// build see unchanged files as unchanged.
void writeFile(const fs::path& path, const std::string& text, std::vector<fs::path>* written)
{
    written->push_back(path);
    fs::create_directories(path.parent_path());
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text)
                return;
        }
    }
    const fs::path temporary = path.string() + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + temporary.string());
    fs::rename(temporary, path);
}

// Removes what an earlier build made in the output's editor folders and
// this one did not (an effect that is gone), so the install step copies
// only the current effects.
void removeStale(const fs::path& root, const std::vector<fs::path>& written)
{
    std::vector<fs::path> stale;
    for (const char* folder : {"kdenlive/effects", "kdenlive/transitions", "shotcut"}) {
        const fs::path dir = root / folder;
        if (!fs::exists(dir))
            continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            bool current = false;
            for (const fs::path& path : written)
                current = current || fs::equivalent(path, entry.path());
            if (!current)
                stale.push_back(entry.path());
        }
    }
    for (const fs::path& path : stale) {
        fs::remove(path);
        if (fs::is_empty(path.parent_path()))
            fs::remove(path.parent_path());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const fs::path root = argv[1];
        dspfx::host::setFallbackTexts(DSPFX_TextTable);
        std::string error;
        const auto module = dspfx::host::Module::open(ORX_DSP_InitModule, ORX_DSP_DeInitModule, &error);
        if (!module) {
            std::fprintf(stderr, "dspfx_editors: %s\n", error.c_str());
            return 1;
        }
        std::vector<dspfx::editors::EffectControls> effects;
        effects.reserve(static_cast<std::size_t>(module->effectCount()));
        for (int e = 0; e < module->effectCount(); ++e)
            effects.push_back(dspfx::editors::effectControls(*module, module->effect(e)));
        std::vector<fs::path> written;
        for (const auto& effect : effects) {
            const std::string file = "frei0r_" + effect.pluginName + ".xml";
            writeFile(root / "kdenlive" / (effect.transition ? "transitions" : "effects") / file,
                      dspfx::editors::kdenliveDescription(effect), &written);
            // Shotcut offers no frei0r transitions: its transitions are its own.
            if (!effect.transition) {
                writeFile(root / "shotcut" / effect.pluginName / "meta.qml", dspfx::editors::shotcutMeta(effect),
                          &written);
                writeFile(root / "shotcut" / effect.pluginName / "ui.qml", dspfx::editors::shotcutPanel(effect),
                          &written);
            }
        }
        writeFile(root / "kdenlive" / "kdenliveeffectscategory-dspfx.rc", dspfx::editors::kdenliveCategory(effects),
                  &written);
        removeStale(root, written);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dspfx_editors: %s\n", e.what());
        return 1;
    }
    return 0;
}
