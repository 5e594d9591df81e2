// Names a host shows for the catalogue: display names made from resource
// keys, enumeration items, surface and type names, and the close matches
// offered for a name that is not in the catalogue.
#include "host/host.h"

#include <algorithm>
#include <cstdio>

namespace dspfx::host {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

} // namespace

std::string displayName(const char* key)
{
    if (!key)
        return std::string();
    std::string_view name(key);
    name = name.substr(0, name.find(';'));
    // The keys read "IDS_" [ "DSP_" ] [ "Vi_" | "Tr_" ] [ "Param_" ] Name "_Name".
    if (startsWith(name, "IDS_"))
        name.remove_prefix(4);
    if (startsWith(name, "DSP_"))
        name.remove_prefix(4);
    if (startsWith(name, "Vi_") || startsWith(name, "Tr_"))
        name.remove_prefix(3);
    if (startsWith(name, "Param_"))
        name.remove_prefix(6);
    if (endsWith(name, "_Name") || endsWith(name, "_Desc"))
        name.remove_suffix(5);
    return std::string(name);
}

std::vector<std::string> enumItems(const char* key)
{
    std::vector<std::string> items;
    if (!key)
        return items;
    std::string_view rest(key);
    std::size_t semicolon = rest.find(';');
    while (semicolon != std::string_view::npos) {
        rest.remove_prefix(semicolon + 1);
        semicolon = rest.find(';');
        items.emplace_back(rest.substr(0, semicolon));
    }
    return items;
}

std::vector<std::string> surfaceNames(std::uint32_t mask)
{
    // Each GPU service accepts two surface values; either bit names it.
    struct Bits {
        std::uint32_t bits;
        const char* name;
    };
    static const Bits kBits[] = {
        {0x1, "system"}, {0x2 | 0x4, "cuda"}, {0x8 | 0x10, "brook"}, {0x80 | 0x100, "context"}, {0x200 | 0x400, "kernel"},
    };
    std::vector<std::string> names;
    std::uint32_t known = 0;
    for (const Bits& entry : kBits) {
        known |= entry.bits;
        if (mask & entry.bits)
            names.emplace_back(entry.name);
    }
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((mask & bit) && !(known & bit)) {
            char text[16];
            std::snprintf(text, sizeof(text), "0x%X", bit);
            names.emplace_back(text);
        }
    }
    return names;
}

const char* paramTypeName(std::uint32_t type)
{
    switch (type) {
    case kDspParamByte:
        return "byte";
    case kDspParamEnum:
        return "enum";
    case kDspParamInt:
        return "int";
    case kDspParamFloat:
        return "float";
    case kDspParamColor:
        return "colour";
    case kDspParamSwitch:
        return "switch";
    case kDspParamRect:
        return "rect";
    case kDspParamPoint:
        return "point";
    default:
        return "unknown";
    }
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::size_t editDistance(std::string_view a, std::string_view b)
{
    const std::string x = lowered(a);
    const std::string y = lowered(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitute = diagonal + (x[i - 1] == y[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
            diagonal = above;
        }
    }
    return row[y.size()];
}

std::vector<std::string> closeMatches(std::string_view name, const std::vector<std::string>& candidates)
{
    const std::string needle = lowered(name);
    // A third of the name may be mistyped, at least one character and at most three.
    const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, needle.size() / 3));
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const std::string& candidate : candidates) {
        const std::string hay = lowered(candidate);
        std::size_t distance = editDistance(needle, hay);
        const bool part = needle.size() >= 3 && hay.find(needle) != std::string::npos;
        if (distance > allowed && !part)
            continue;
        // Names that only contain the text come after the close spellings.
        if (distance > allowed)
            distance = allowed + 1;
        bool duplicate = false;
        for (const auto& entry : scored)
            duplicate = duplicate || entry.second == candidate;
        if (!duplicate)
            scored.emplace_back(distance, candidate);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    std::vector<std::string> result;
    for (const auto& entry : scored) {
        if (result.size() == 5)
            break;
        result.push_back(entry.second);
    }
    return result;
}

int findParam(const DspEffectDesc& effect, std::string_view name)
{
    if (!effect.pParams)
        return -1;
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        if ((param.pszKey && equalsIgnoreCase(param.pszKey, name)) || equalsIgnoreCase(displayName(param.pszNameId), name))
            return static_cast<int>(k);
    }
    return -1;
}

std::vector<std::string> closeParamNames(const DspEffectDesc& effect, std::string_view name)
{
    std::vector<std::string> names;
    for (std::uint32_t k = 0; effect.pParams && k < effect.nParamCount; ++k)
        names.push_back(displayName(effect.pParams[k].pszNameId));
    return closeMatches(name, names);
}

std::string joinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            text += (i + 1 == names.size()) ? " or " : ", ";
        text += names[i];
    }
    return text;
}

std::string unknownParamMessage(const DspEffectDesc& effect, std::string_view name)
{
    std::string message = "unknown parameter '" + std::string(name) + "' for " + displayName(effect.pszNameId);
    const std::vector<std::string> close = closeParamNames(effect, name);
    if (!close.empty())
        message += "; did you mean " + joinNames(close) + "?";
    std::string all;
    for (std::uint32_t k = 0; effect.pParams && k < effect.nParamCount; ++k)
        all += (all.empty() ? "" : ", ") + displayName(effect.pParams[k].pszNameId);
    message += effect.nParamCount ? " (its parameters: " + all + ")" : " (it has no parameters)";
    return message;
}

int progressParam(const DspEffectDesc& effect)
{
    int firstFloat = -1;
    for (std::uint32_t k = 0; effect.pParams && k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        if (param.nType != kDspParamFloat || param.nSize != 4)
            continue;
        if (displayName(param.pszNameId) == "Percentage")
            return static_cast<int>(k);
        if (firstFloat < 0)
            firstFloat = static_cast<int>(k);
    }
    return firstFloat;
}

} // namespace dspfx::host
