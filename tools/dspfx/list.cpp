// dspfx list: the catalogue as a table, one effect in detail, or JSON.
#include <cstdio>
#include <string>

#include "host/alpha.h"
#include "tools/dspfx/commands.h"

namespace dspfx::cli {

namespace {

const char* kindOf(const DspEffectDesc& effect)
{
    return effect.nCategory == kDspCategoryTransition ? "transition" : "filter";
}

std::string commaList(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string surfaces(const DspEffectDesc& effect) { return commaList(host::surfaceNames(effect.nSurfaceMask)); }

std::string orDash(const char* text) { return text ? text : "-"; }

void printParamRows(const DspEffectDesc& effect, const char* indent)
{
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        std::printf("%s%-18s %-3s %-7s %-22s default %s\n", indent, host::displayName(param.pszNameId).c_str(),
                    param.pszKey, host::paramTypeName(param.nType), host::formatParamRange(param).c_str(),
                    host::formatParamValue(param, param.pDefault).c_str());
    }
}

void printTable(const host::Module& module, const std::string& path)
{
    int filters = 0, transitions = 0;
    for (int e = 0; e < module.effectCount(); ++e)
        (module.effect(e).nCategory == kDspCategoryTransition ? transitions : filters)++;
    std::printf("%d effects in %s: %d filters, %d transitions\n\n", module.effectCount(), path.c_str(), filters,
                transitions);
    std::printf("%-3s %-16s %-11s %-25s %s\n", "#", "effect", "kind", "identifier", "surfaces");
    std::printf("    %-18s %-3s %-7s %-22s %s\n", "parameter", "key", "type", "range", "default");
    for (int e = 0; e < module.effectCount(); ++e) {
        const DspEffectDesc& effect = module.effect(e);
        std::printf("\n%-3d %-16s %-11s %-25s %s\n", e, host::displayName(effect.pszNameId).c_str(), kindOf(effect),
                    effect.pszId, surfaces(effect).c_str());
        if (effect.nParamCount == 0)
            std::printf("    (no parameters)\n");
        printParamRows(effect, "    ");
    }
}

void printEffect(const DspEffectDesc& effect)
{
    std::printf("%s (%s)\n", host::displayName(effect.pszNameId).c_str(), kindOf(effect));
    std::printf("  identifier   %s\n", effect.pszId);
    std::printf("  name key     %s\n", effect.pszNameId);
    std::printf("  description  %s\n", orDash(effect.pszDescId).c_str());
    std::printf("  sub-class    %s (%u)\n", orDash(effect.pszSubclass).c_str(), effect.nSubclass);
    std::printf("  inputs       %u\n", effect.nInputCount);
    std::printf("  surfaces     %s (mask 0x%X)\n", surfaces(effect).c_str(), effect.nSurfaceMask);
    std::printf("  author       %s, %s\n", orDash(effect.pszAuthor).c_str(), orDash(effect.pszVendor).c_str());
    std::printf("  private      %llu bytes\n", static_cast<unsigned long long>(effect.nPrivateSize));
    std::printf("  alpha        %s\n", host::alphaBehaviour(effect).text);
    if (effect.nParamCount == 0) {
        std::printf("\nno parameters\n");
        return;
    }
    std::printf("\nparameters:\n");
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        std::printf("  %s (%s)\n", host::displayName(param.pszNameId).c_str(), param.pszKey);
        std::printf("    type         %s, %u bytes\n", host::paramTypeName(param.nType), param.nSize);
        std::printf("    range        %s\n", host::formatParamRange(param).c_str());
        std::printf("    default      %s\n", host::formatParamValue(param, param.pDefault).c_str());
        const std::vector<std::string> items = host::enumItems(param.pszNameId);
        if (!items.empty())
            std::printf("    items        %s\n", commaList(items).c_str());
        std::printf("    name key     %s\n", param.pszNameId);
        if (param.pszDescId)
            std::printf("    description  %s\n", param.pszDescId);
        std::printf("    accepts      %s\n", host::describeParamValue(param).c_str());
    }
}

// A value as JSON: numbers, true/false, "#RRGGBB", item names, [x, y].
std::string jsonValue(const DspParamDesc& param, const void* bytes)
{
    if (!bytes)
        return "null";
    const std::string text = host::formatParamValue(param, bytes);
    switch (param.nType) {
    case kDspParamByte:
    case kDspParamInt:
    case kDspParamFloat:
        return text;
    case kDspParamSwitch:
        return text == "on" ? "true" : "false";
    case kDspParamPoint:
    case kDspParamRect:
        return "[" + text + "]";
    default:
        return jsonString(text);
    }
}

std::string jsonEffect(int index, const DspEffectDesc& effect)
{
    std::string out = "{";
    out += "\"index\": " + std::to_string(index);
    out += ", \"name\": " + jsonString(host::displayName(effect.pszNameId));
    out += ", \"id\": " + jsonString(effect.pszId);
    out += ", \"kind\": " + jsonString(kindOf(effect));
    out += ", \"nameKey\": " + jsonString(effect.pszNameId);
    out += ", \"descKey\": " + (effect.pszDescId ? jsonString(effect.pszDescId) : std::string("null"));
    out += ", \"subclass\": " + (effect.pszSubclass ? jsonString(effect.pszSubclass) : std::string("null"));
    out += ", \"inputs\": " + std::to_string(effect.nInputCount);
    out += ", \"surfaceMask\": " + std::to_string(effect.nSurfaceMask);
    out += ", \"alpha\": {\"rule\": " + jsonString(host::alphaRuleName(host::alphaBehaviour(effect).rule)) +
           ", \"text\": " + jsonString(host::alphaBehaviour(effect).text) + "}";
    out += ", \"surfaces\": [";
    const std::vector<std::string> names = host::surfaceNames(effect.nSurfaceMask);
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + jsonString(names[i]);
    out += "], \"parameters\": [";
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        out += k ? ",\n    {" : "\n    {";
        out += "\"key\": " + jsonString(param.pszKey);
        out += ", \"name\": " + jsonString(host::displayName(param.pszNameId));
        out += ", \"nameKey\": " + jsonString(param.pszNameId);
        out += ", \"descKey\": " + (param.pszDescId ? jsonString(param.pszDescId) : std::string("null"));
        out += ", \"type\": " + jsonString(host::paramTypeName(param.nType));
        out += ", \"size\": " + std::to_string(param.nSize);
        out += ", \"min\": " + jsonValue(param, param.pMin);
        out += ", \"max\": " + jsonValue(param, param.pMax);
        out += ", \"default\": " + jsonValue(param, param.pDefault);
        const std::vector<std::string> items = host::enumItems(param.pszNameId);
        if (!items.empty()) {
            out += ", \"items\": [";
            for (std::size_t i = 0; i < items.size(); ++i)
                out += (i ? ", " : "") + jsonString(items[i]);
            out += "]";
        }
        out += "}";
    }
    out += effect.nParamCount ? "\n  ]}" : "]}";
    return out;
}

} // namespace

int runList(const ModuleOptions& moduleOptions, const ListOptions& options)
{
    const std::unique_ptr<host::Module> module = loadModule(moduleOptions);
    const std::string path = moduleOptions.path.empty() ? defaultModulePath() : moduleOptions.path;
    if (!options.effect.empty()) {
        const DspEffectDesc& effect = findEffectOrFail(*module, options.effect);
        if (options.json) {
            const int index = static_cast<int>(&effect - &module->effect(0));
            std::printf("%s\n", jsonEffect(index, effect).c_str());
        } else {
            printEffect(effect);
        }
        return 0;
    }
    if (!options.json) {
        printTable(*module, path);
        return 0;
    }
    std::printf("{\"module\": %s, \"effects\": [\n", jsonString(path).c_str());
    for (int e = 0; e < module->effectCount(); ++e)
        std::printf("  %s%s\n", jsonEffect(e, module->effect(e)).c_str(), e + 1 < module->effectCount() ? "," : "");
    std::printf("]}\n");
    return 0;
}

} // namespace dspfx::cli
