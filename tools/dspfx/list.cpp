// dspfx list: the catalogue as a table, one effect in detail, or JSON.
#include <cstdio>
#include <cstring>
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
std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// Prints text in lines of at most width characters after the indent
// (a longer word gets a line of its own).
void printWrapped(const std::string& text, const char* indent, std::size_t width = 88)
{
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(pos, end - pos);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            std::printf("%s%s\n", indent, line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        pos = end + 1;
    }
    if (!line.empty())
        std::printf("%s%s\n", indent, line.c_str());
}

// printf into a string.
template <typename... Args>
std::string formatted(const char* format, Args... args)
{
    char text[512];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

// Prints a table line without the padding its last column leaves.
void printLine(std::string line)
{
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
}

// One line per parameter: its display name, the name -p takes, range,
// default and unit; verbose adds the catalogue's key and value type.
void printParamRows(const DspEffectDesc& effect, bool verbose)
{
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        const int index = static_cast<int>(k);
        std::string line = formatted("    %-19s %-18s ", host::paramTitle(effect, index).c_str(),
                                     lowered(host::displayName(param.pszNameId)).c_str());
        if (verbose)
            line += formatted("%-3s %-7s ", param.pszKey, host::paramTypeName(param.nType));
        line +=
            formatted("%-22s default %-10s %s", host::formatParamRange(param).c_str(),
                      host::formatParamValue(param, param.pDefault).c_str(), host::paramUnit(effect, index).c_str());
        printLine(line);
    }
}

// The overview: every effect by its display name, with the name the
// commands take, what it does and its parameters. The catalogue's
// identifiers, keys, types and surface types only when verbose.
void printTable(const host::Module& module, const std::string& path, bool verbose)
{
    int filters = 0, transitions = 0;
    for (int e = 0; e < module.effectCount(); ++e)
        (module.effect(e).nCategory == kDspCategoryTransition ? transitions : filters)++;
    std::printf("%d effects in %s: %d filters, %d transitions\n\n", module.effectCount(), path.c_str(), filters,
                transitions);
    printLine(formatted("%-3s %-19s %-11s %-16s %-25s %s", "#", "effect", "kind", "name", verbose ? "identifier" : "",
                        verbose ? "surfaces" : ""));
    printLine(formatted("    %-19s %-18s %s%-22s %s", "parameter", "name", verbose ? "key type    " : "", "range",
                        "default"));
    for (int e = 0; e < module.effectCount(); ++e) {
        const DspEffectDesc& effect = module.effect(e);
        std::printf("\n");
        printLine(formatted("%-3d %-19s %-11s %-16s %-25s %s", e, host::effectTitle(effect).c_str(), kindOf(effect),
                            lowered(host::displayName(effect.pszNameId)).c_str(), verbose ? effect.pszId : "",
                            verbose ? surfaces(effect).c_str() : ""));
        const std::string description = host::effectDescription(effect);
        // The description's first sentence says what the effect does.
        const std::size_t stop = description.find(". ");
        if (!description.empty())
            printWrapped(stop == std::string::npos ? description : description.substr(0, stop + 1), "    ");
        if (effect.nParamCount == 0)
            std::printf("    (no parameters)\n");
        printParamRows(effect, verbose);
    }
    std::printf("\n'dspfx list EFFECT' shows one effect in detail%s.\n",
                verbose ? "" : "; --verbose adds identifiers, keys, types and surface types");
}

void printEffect(const DspEffectDesc& effect)
{
    std::printf("%s (%s)\n", host::displayName(effect.pszNameId).c_str(), kindOf(effect));
    const std::string description = host::effectDescription(effect);
    std::printf("  %s\n", host::effectTitle(effect).c_str());
    if (!description.empty())
        printWrapped(description, "  ");
    std::printf("\n  identifier   %s\n", effect.pszId);
    std::printf("  name key     %s\n", effect.pszNameId);
    std::printf("  desc key     %s\n", orDash(effect.pszDescId).c_str());
    std::printf("  sub-class    %s (%u)\n", orDash(effect.pszSubclass).c_str(), effect.nSubclass);
    std::printf("  inputs       %u\n", effect.nInputCount);
    std::printf("  surfaces     %s (mask 0x%X)\n", surfaces(effect).c_str(), effect.nSurfaceMask);
    std::printf("  author       %s\n", orDash(host::effectAuthor(effect)).c_str());
    std::printf("  vendor       %s\n", orDash(host::effectVendor(effect)).c_str());
    std::printf("  private      %llu bytes\n", static_cast<unsigned long long>(effect.nPrivateSize));
    std::printf("  alpha        %s\n", host::alphaBehaviour(effect).text);
    if (effect.nParamCount == 0) {
        std::printf("\nno parameters\n");
        return;
    }
    std::printf("\nparameters:\n");
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        const int index = static_cast<int>(k);
        const std::string name = host::displayName(param.pszNameId);
        const std::string title = host::paramTitle(effect, index);
        std::printf("  %s (%s%s%s)\n", name.c_str(), param.pszKey, title == name ? "" : ", ",
                    title == name ? "" : title.c_str());
        const std::string what = host::paramDescription(effect, index);
        if (!what.empty())
            printWrapped(what, "    ");
        std::printf("    type         %s, %u bytes\n", host::paramTypeName(param.nType), param.nSize);
        std::printf("    range        %s\n", host::formatParamRange(param).c_str());
        const std::string unit = host::paramUnit(effect, index);
        if (!unit.empty())
            std::printf("    unit         %s\n", unit.c_str());
        std::printf("    default      %s\n", host::formatParamValue(param, param.pDefault).c_str());
        const std::vector<std::string> items = host::enumItems(param.pszNameId);
        if (!items.empty()) {
            std::string titled;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const std::string itemTitle = host::itemTitle(effect, index, static_cast<int>(i));
                titled += (i ? ", " : "") + items[i] + (itemTitle == items[i] ? "" : " (" + itemTitle + ")");
            }
            std::printf("    items        %s\n", titled.c_str());
        }
        std::printf("    name key     %s\n", param.pszNameId);
        if (param.pszDescId)
            std::printf("    desc key     %s\n", param.pszDescId);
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

// The range of every component: a switch runs from false to true; a point's
// and a rectangle's components each get their own bounds (a rectangle's
// catalogue maximum is the rectangle its value must lie inside).
std::string jsonBound(const DspParamDesc& param, bool upper)
{
    switch (param.nType) {
    case kDspParamSwitch:
        return upper ? "true" : "false";
    case kDspParamRect: {
        if (!param.pMax)
            return "null";
        float bound[4];
        std::memcpy(bound, param.pMax, sizeof(bound));
        // left and right lie between the bound's left and right, top and
        // bottom between its top and bottom.
        const float x = upper ? bound[2] : bound[0], y = upper ? bound[3] : bound[1];
        const float corners[4] = {x, y, x, y};
        return jsonValue(param, corners);
    }
    default:
        return jsonValue(param, upper ? param.pMax : param.pMin);
    }
}

std::string jsonEffect(int index, const DspEffectDesc& effect)
{
    std::string out = "{";
    out += "\"index\": " + std::to_string(index);
    out += ", \"name\": " + jsonString(host::displayName(effect.pszNameId));
    out += ", \"title\": " + jsonString(host::effectTitle(effect));
    out += ", \"description\": " + jsonString(host::effectDescription(effect));
    out += ", \"author\": " + jsonString(host::effectAuthor(effect));
    out += ", \"vendor\": " + jsonString(host::effectVendor(effect));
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
        out += ", \"title\": " + jsonString(host::paramTitle(effect, static_cast<int>(k)));
        out += ", \"description\": " + jsonString(host::paramDescription(effect, static_cast<int>(k)));
        out += ", \"unit\": " + jsonString(host::paramUnit(effect, static_cast<int>(k)));
        out += ", \"nameKey\": " + jsonString(param.pszNameId);
        out += ", \"descKey\": " + (param.pszDescId ? jsonString(param.pszDescId) : std::string("null"));
        out += ", \"type\": " + jsonString(host::paramTypeName(param.nType));
        out += ", \"size\": " + std::to_string(param.nSize);
        out += ", \"min\": " + jsonBound(param, false);
        out += ", \"max\": " + jsonBound(param, true);
        out += ", \"default\": " + jsonValue(param, param.pDefault);
        const std::vector<std::string> items = host::enumItems(param.pszNameId);
        if (!items.empty()) {
            out += ", \"items\": [";
            for (std::size_t i = 0; i < items.size(); ++i)
                out += (i ? ", " : "") + jsonString(items[i]);
            out += "], \"itemTitles\": [";
            for (std::size_t i = 0; i < items.size(); ++i)
                out += (i ? ", " : "") + jsonString(host::itemTitle(effect, static_cast<int>(k), static_cast<int>(i)));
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
        printTable(*module, path, options.verbose);
        return 0;
    }
    std::printf("{\"module\": %s, \"effects\": [\n", jsonString(path).c_str());
    for (int e = 0; e < module->effectCount(); ++e)
        std::printf("  %s%s\n", jsonEffect(e, module->effect(e)).c_str(), e + 1 < module->effectCount() ? "," : "");
    std::printf("]}\n");
    return 0;
}

} // namespace dspfx::cli
