// dspfx list: the catalogue as a table, one effect in detail, or JSON.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/alpha.h"
#include "tools/dspfx/commands.h"
#include "tools/dspfx/json.h"

namespace dspfx::cli {

namespace {

const char* kindOf(const DspEffectDesc& effect)
{
    // Whatever is not a transition counts as a filter; printTable counts with the same test, so
    // its totals agree with the kinds it prints.
    return effect.nCategory == kDspCategoryTransition ? "transition" : "filter";
}

std::string commaList(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The surface names for the bits of the effect's mask, joined for one table cell or line.
std::string surfaces(const DspEffectDesc& effect) { return commaList(host::surfaceNames(effect.nSurfaceMask)); }

// A C string picks this overload, which replaces only a null pointer: an empty but present text
// stays empty. The overload for std::string replaces the empty text instead.
std::string orDash(const char* text) { return text ? text : "-"; }
std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// Prints text in lines of at most width characters after the indent
// (a longer word gets a line of its own).
void printWrapped(const std::string& text, const char* indent, std::size_t width = 88)
{
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Only a space separates words. Two spaces in a row give an empty word, which keeps the
        // double space inside a line and vanishes at the start of one.
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(pos, end - pos);
        // The 1 is the space that would join the word. With a width of 88, a line of 80 characters
        // still takes a word of 7 (80 + 1 + 7 = 88), while one of 8 starts the next line. Testing
        // for an empty line first keeps a word that is too long from printing a blank line before
        // it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            std::printf("%s%s\n", indent, line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // After the last word end is the text's size, so pos passes it and the loop stops.
        pos = end + 1;
    }
    // The loop prints a line only when the next word does not fit, so the last line is still
    // waiting here.
    if (!line.empty())
        std::printf("%s%s\n", indent, line.c_str());
}

// printf into a string.
template <typename... Args>
std::string formatted(const char* format, Args... args)
{
    char text[512];
    // The arguments pass through C varargs, so callers hand over c_str() pointers, not std::string
    // objects; temporaries behind those pointers live until the call is done. A result longer than
    // 511 characters is cut there, with its terminator in the last byte.
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

// Prints a table line without the padding its last column leaves.
void printLine(std::string line)
{
    // For a line of spaces alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole line is erased and an empty one printed.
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
        // The column widths here must match the heading in printTable. They are minimum widths: a
        // longer title is printed whole and pushes the rest of its line to the right.
        std::string line = formatted("    %-19s %-18s ", host::paramTitle(effect, index).c_str(),
                                     lowered(host::displayName(param.pszNameId)).c_str());
        // These two columns take 3 + 1 + 7 + 1 = 12 characters, the same as the text "key type"
        // with its four trailing spaces in the heading.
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
    // The conditional yields the counter itself, not a copy, so the increment lands on the one
    // chosen.
    for (int e = 0; e < module.effectCount(); ++e)
        (module.effect(e).nCategory == kDspCategoryTransition ? transitions : filters)++;
    std::printf("%d effects in %s: %d filters, %d transitions\n\n", module.effectCount(), path.c_str(), filters,
                transitions);
    // Without verbose the last two headings are empty strings; they still fill their padding,
    // which printLine then strips.
    printLine(formatted("%-3s %-19s %-11s %-16s %-25s %s", "#", "effect", "kind", "name", verbose ? "identifier" : "",
                        verbose ? "surfaces" : ""));
    // The four leading spaces equal the effect line's number column and its space (3 + 1), so
    // parameter names stand under effect titles.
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
        // stop + 1 keeps the full stop and drops the space: for "Blurs. Slowly." stop is 5 and the
        // first 6 characters, "Blurs.", are printed. A full stop at the very end has no space
        // after it, so a text of one sentence is printed whole.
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
    // Headed by the display name; the title follows on a line of its own, before the full
    // description, which is not cut to a sentence as in the table.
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
    // The cast makes the argument fit %llu whatever integer type the size has.
    std::printf("  private      %llu bytes\n", static_cast<unsigned long long>(effect.nPrivateSize));
    std::printf("  alpha        %s\n", host::alphaBehaviour(effect).text);
    // Returning here keeps the "parameters:" heading from standing over nothing.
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
        // The title is added after the key only when it differs from the name, so a parameter with
        // equal texts reads "name (P1)" and otherwise "name (P1, title)".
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
        // The items are looked up by the parameter's name key, not by its type; an empty list
        // leaves the line out.
        const std::vector<std::string> items = host::enumItems(param.pszNameId);
        if (!items.empty()) {
            std::string titled;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const std::string itemTitle = host::itemTitle(effect, index, static_cast<int>(i));
                // The index i links an item with its title, so the order of items matters. As
                // above, the title stands in brackets only where it differs.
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

// The components of a point or a rectangle.
Json floats(const void* bytes, std::size_t count)
{
    Json components = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        float component;
        // Values arrive as plain bytes, so they are copied out and need not be aligned for a
        // float. The caller must provide 4 * count bytes.
        std::memcpy(&component, static_cast<const std::uint8_t*>(bytes) + 4 * i, sizeof(component));
        components.push_back(component);
    }
    return components;
}

// A value as JSON: numbers, true/false, "#RRGGBB", item names, [x, y].
Json jsonValue(const DspParamDesc& param, const void* bytes)
{
    // A missing value or bound becomes JSON null; the cases below may therefore read through the
    // pointer without a test.
    if (!bytes)
        return nullptr;
    switch (param.nType) {
    case kDspParamByte:
        return *static_cast<const std::uint8_t*>(bytes);
    case kDspParamInt: {
        std::int32_t value;
        std::memcpy(&value, bytes, sizeof(value));
        return value;
    }
    case kDspParamFloat:
        // floats returns an array even for a single component; the element is copied out so that
        // the result is a bare number, not [0.5].
        return floats(bytes, 1)[0];
    case kDspParamSwitch: {
        std::int32_t value;
        std::memcpy(&value, bytes, sizeof(value));
        // A switch is stored as a 32-bit integer, and any value but 0 is true.
        return value != 0;
    }
    case kDspParamPoint:
        return floats(bytes, 2);
    case kDspParamRect:
        return floats(bytes, 4);
    default:
        // Colours, items and values of other types as the tool writes them.
        return host::formatParamValue(param, bytes);
    }
}

// The range of every component: a switch runs from false to true; a point's
// and a rectangle's components each get their own bounds (a rectangle's
// catalogue maximum is the rectangle its value must lie inside).
Json jsonBound(const DspParamDesc& param, bool upper)
{
    // The cases must give values of the same JSON shape as jsonValue gives for the type, so that
    // min, max and default can be compared.
    switch (param.nType) {
    case kDspParamSwitch:
        // The catalogue's own bounds are not read for a switch.
        return upper;
    case kDspParamRect: {
        if (!param.pMax)
            return nullptr;
        float bound[4];
        std::memcpy(bound, param.pMax, sizeof(bound));
        // left and right lie between the bound's left and right, top and
        // bottom between its top and bottom.
        const float x = upper ? bound[2] : bound[0], y = upper ? bound[3] : bound[1];
        // A maximum of 0.1, 0.2, 0.8, 0.9 gives the lower bound [0.1,0.2,0.1,0.2] and the upper
        // bound [0.8,0.9,0.8,0.9]. The array is local, which is fine because jsonValue copies the
        // numbers into the result.
        const float corners[4] = {x, y, x, y};
        return jsonValue(param, corners);
    }
    default:
        return jsonValue(param, upper ? param.pMax : param.pMin);
    }
}

// A null pointer must not reach the Json constructor for C strings, which would build a
// std::string from it.
Json orNull(const char* text) { return text ? Json(text) : Json(nullptr); }

Json jsonParam(const DspEffectDesc& effect, int index)
{
    const DspParamDesc& param = effect.pParams[index];
    // A list of pairs that each begin with a string becomes an object, and the ordered map writes
    // the members as they stand here. Moving a line changes the output.
    Json out = {{"key", param.pszKey},
                {"name", host::displayName(param.pszNameId)},
                {"title", host::paramTitle(effect, index)},
                {"description", host::paramDescription(effect, index)},
                {"unit", host::paramUnit(effect, index)},
                {"nameKey", param.pszNameId},
                {"descKey", orNull(param.pszDescId)},
                {"type", host::paramTypeName(param.nType)},
                {"size", param.nSize},
                {"min", jsonBound(param, false)},
                {"max", jsonBound(param, true)},
                {"default", jsonValue(param, param.pDefault)}};
    // The two item members are added at the end, and only for a parameter that has items; readers
    // of the JSON must expect them to be absent. The arrays run in parallel: itemTitles[i] belongs
    // to items[i].
    const std::vector<std::string> items = host::enumItems(param.pszNameId);
    if (!items.empty()) {
        Json titles = Json::array();
        for (std::size_t i = 0; i < items.size(); ++i)
            titles.push_back(host::itemTitle(effect, index, static_cast<int>(i)));
        out["items"] = items;
        out["itemTitles"] = std::move(titles);
    }
    return out;
}

Json jsonEffect(int index, const DspEffectDesc& effect)
{
    const host::AlphaBehaviour alpha = host::alphaBehaviour(effect);
    // As an array of objects this is written with one parameter to a line, while the rest of the
    // effect stays on a single line; with no parameters it is written as [].
    Json parameters = Json::array();
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k)
        parameters.push_back(jsonParam(effect, static_cast<int>(k)));
    return {{"index", index},
            {"name", host::displayName(effect.pszNameId)},
            {"title", host::effectTitle(effect)},
            {"description", host::effectDescription(effect)},
            {"author", host::effectAuthor(effect)},
            {"vendor", host::effectVendor(effect)},
            {"id", effect.pszId},
            {"kind", kindOf(effect)},
            {"nameKey", effect.pszNameId},
            {"descKey", orNull(effect.pszDescId)},
            {"subclass", orNull(effect.pszSubclass)},
            {"inputs", effect.nInputCount},
            {"surfaceMask", effect.nSurfaceMask},
            {"alpha", {{"rule", host::alphaRuleName(alpha.rule)}, {"text", alpha.text}}},
            {"surfaces", host::surfaceNames(effect.nSurfaceMask)},
            {"parameters", std::move(parameters)}};
}

} // namespace

int runList(const ModuleOptions& moduleOptions, const ListOptions& options)
{
    // The module is held until the function returns, because the descriptions used below are
    // references obtained from it.
    const std::unique_ptr<host::Module> module = loadModule(moduleOptions);
    // Taken only for the output: the path given, or the default one when none was.
    const std::string path = moduleOptions.path.empty() ? defaultModulePath() : moduleOptions.path;
    if (!options.effect.empty()) {
        const DspEffectDesc& effect = findEffectOrFail(*module, options.effect);
        if (options.json) {
            // The position is the distance from the first description. This needs findEffectOrFail
            // to return a reference into the module's own contiguous array, not to a copy.
            const int index = static_cast<int>(&effect - &module->effect(0));
            // Laid out as it stands in the whole catalogue's list.
            std::printf("%s\n", jsonText(jsonEffect(index, effect), 1).c_str());
        } else {
            printEffect(effect);
        }
        return 0;
    }
    // The verbose flag matters only to this table; the detailed view and the JSON ignore it.
    if (!options.json) {
        printTable(*module, path, options.verbose);
        return 0;
    }
    // The outer object is written by hand, one effect at a time, so the whole catalogue is never
    // held as one document. The path goes through jsonString to have its quotes and backslashes
    // escaped.
    std::printf("{\"module\": %s, \"effects\": [\n", jsonString(path).c_str());
    // Depth 1 matches the two spaces printed here: parameters go 4 spaces in and their closing
    // bracket 2. The last effect gets no comma, as JSON allows none before a closing bracket.
    for (int e = 0; e < module->effectCount(); ++e)
        std::printf("  %s%s\n", jsonText(jsonEffect(e, module->effect(e)), 1).c_str(),
                    e + 1 < module->effectCount() ? "," : "");
    std::printf("]}\n");
    return 0;
}

} // namespace dspfx::cli
