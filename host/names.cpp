// Names a host shows for the catalogue: the resource library's texts, display
// names made from resource keys where there are none, enumeration items,
// surface and type names, and the close matches offered for a name that is
// not in the catalogue.
#include "host/host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/platform.h"

namespace dspfx::host {

namespace {

// Answers each request for a title or description by looking a key up in the module's parsed text
// table and falling back to a name cut from the key or to the descriptor's strings. moduleTexts
// finds the table and keeps its parsed form in a process-wide list behind a mutex; callers get
// references into that list, so entries are added but not removed. The remaining functions match
// names typed by a user against the catalogue, ignoring ASCII case, and build the messages for
// names that match nothing.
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

// A table seen before keeps its parsed texts, so every lookup of the same
// library costs one comparison of its bytes.
struct CachedTexts {
    // A copy of the raw bytes, embedded zeros included, which serves as the cache key.
    std::string table;
    Texts texts;
};

std::mutex g_textsLock;
// A list, because adding to it does not move existing elements; references handed out earlier
// would dangle with a vector.
std::list<CachedTexts> g_textsCache;
// Atomic so that it can be replaced while another thread looks texts up; the mutex covers only the
// cache.
std::atomic<TextTableFn> g_fallbackTexts{nullptr};

const Texts& noTexts()
{
    static const Texts none;
    return none;
}

// An effect without a module pointer gets the empty table, and the fallback texts are not
// consulted for it.
const Texts& textsOf(const DspEffectDesc& effect) { return effect.pModule ? moduleTexts(*effect.pModule) : noTexts(); }

// The fallback is used only when the key is absent; a key whose text is empty yields the empty
// text.
std::string textOr(const Texts& texts, std::string_view key, std::string fallback)
{
    if (const std::string* text = texts.find(key))
        return *text;
    return fallback;
}

// The name key without its enumeration items.
std::string_view baseKey(const char* key)
{
    std::string_view name(key ? key : "");
    // Without a semicolon find returns npos and the whole key remains. The view points into the
    // caller's key.
    return name.substr(0, name.find(';'));
}

// The bounds check shared by the functions that take a parameter index. The sign is tested before
// the cast, which would turn a negative index into a large one.
const DspParamDesc* paramOf(const DspEffectDesc& effect, int index)
{
    if (!effect.pParams || index < 0 || static_cast<std::uint32_t>(index) >= effect.nParamCount)
        return nullptr;
    return &effect.pParams[index];
}

// "<effect identifier>.<parameter key><suffix>", the key of a text that
// belongs to one effect's parameter.
std::string effectParamKey(const DspEffectDesc& effect, const DspParamDesc& param, const char* suffix)
{
    // For identifier "X", key "P1" and suffix ".Unit" this gives "X.P1.Unit"; an empty suffix
    // gives the key of the parameter's own description.
    return std::string(effect.pszId ? effect.pszId : "") + "." + (param.pszKey ? param.pszKey : "") + suffix;
}

} // namespace

// Reads strings in pairs until one is missing. The bytes "a\0x\0b\0" give the single entry a = x,
// as key b has no text.
Texts::Texts(const char* table, std::size_t size)
{
    std::size_t pos = 0;
    const auto next = [&](std::string* out) {
        // The search is bounded by size, so a last string without its terminator is dropped rather
        // than read past the end. Empty strings count as strings and do not end the table.
        const void* end = pos < size ? std::memchr(table + pos, '\0', size - pos) : nullptr;
        if (!end)
            return false;
        const std::size_t stop = static_cast<const char*>(end) - table;
        out->assign(table + pos, stop - pos);
        pos = stop + 1;
        return true;
    };
    std::string key, text;
    while (table && next(&key) && next(&text))
        m_entries.emplace_back(key, text);
    // Sorted for lookup; the first of equal keys stays first.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
}

// lower_bound lands on the first of equal keys, which the stable sort in the constructor kept in
// table order. The lookup relies on that sort.
const std::string* Texts::find(std::string_view key) const
{
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const auto& entry, std::string_view k) { return entry.first < k; });
    return it != m_entries.end() && it->first == key ? &it->second : nullptr;
}

// The module's own resource library is asked first; the fallback serves when there is no such
// library or it lacks the symbol. A null or empty table gives no texts, without trying the
// fallback after it.
const Texts& moduleTexts(const DspModuleDesc& module)
{
    TextTableFn function = nullptr;
    // A module that serves as its own resource library carries no texts.
    if (module.hResModule && module.hResModule != module.hInstance)
        function = reinterpret_cast<TextTableFn>(platform::findSymbol(module.hResModule, kTextTableSymbol));
    if (!function)
        function = g_fallbackTexts.load();
    if (!function)
        return noTexts();
    std::size_t size = 0;
    const char* table = function(&size);
    if (!table || size == 0)
        return noTexts();
    // Held over both search and insertion, so two threads cannot each add the same table. The
    // table function itself is called outside the lock.
    std::lock_guard<std::mutex> guard(g_textsLock);
    // Sizes are compared first, which also keeps memcmp within both buffers. Modules with
    // identical tables share one entry.
    for (const CachedTexts& cached : g_textsCache)
        if (cached.table.size() == size && std::memcmp(cached.table.data(), table, size) == 0)
            return cached.texts;
    g_textsCache.push_back(CachedTexts{std::string(table, size), Texts(table, size)});
    // Still valid once the lock is released, because list elements stay in place and nothing
    // erases them.
    return g_textsCache.back().texts;
}

// Affects later lookups only; tables already parsed stay cached, so references given out before
// remain good.
void setFallbackTexts(TextTableFn table) { g_fallbackTexts.store(table); }

std::string moduleTitle(const DspModuleDesc& module)
{
    return textOr(moduleTexts(module), baseKey(module.pszNameId), displayName(module.pszNameId));
}

std::string effectTitle(const DspEffectDesc& effect)
{
    return textOr(textsOf(effect), baseKey(effect.pszNameId), displayName(effect.pszNameId));
}

std::string effectDescription(const DspEffectDesc& effect)
{
    return effect.pszDescId ? textOr(textsOf(effect), effect.pszDescId, std::string()) : std::string();
}

std::string effectAuthor(const DspEffectDesc& effect)
{
    return textOr(textsOf(effect), std::string(effect.pszId ? effect.pszId : "") + ".Author",
                  effect.pszAuthor ? effect.pszAuthor : "");
}

std::string effectVendor(const DspEffectDesc& effect)
{
    return textOr(textsOf(effect), std::string(effect.pszId ? effect.pszId : "") + ".Vendor",
                  effect.pszVendor ? effect.pszVendor : "");
}

std::string paramTitle(const DspEffectDesc& effect, int index)
{
    const DspParamDesc* param = paramOf(effect, index);
    if (!param)
        return std::string();
    return textOr(textsOf(effect), baseKey(param->pszNameId), displayName(param->pszNameId));
}

std::string paramDescription(const DspEffectDesc& effect, int index)
{
    const DspParamDesc* param = paramOf(effect, index);
    if (!param)
        return std::string();
    const Texts& texts = textsOf(effect);
    // The text written for this effect's parameter wins over the one its description key shares
    // with other users of that key.
    if (const std::string* own = texts.find(effectParamKey(effect, *param, "")))
        return *own;
    return param->pszDescId ? textOr(texts, param->pszDescId, std::string()) : std::string();
}

std::string paramUnit(const DspEffectDesc& effect, int index)
{
    const DspParamDesc* param = paramOf(effect, index);
    return param ? textOr(textsOf(effect), effectParamKey(effect, *param, ".Unit"), std::string()) : std::string();
}

std::string itemTitle(const DspEffectDesc& effect, int index, int item)
{
    const DspParamDesc* param = paramOf(effect, index);
    if (!param)
        return std::string();
    const std::vector<std::string> items = enumItems(param->pszNameId);
    if (item < 0 || static_cast<std::size_t>(item) >= items.size())
        return std::string();
    // Items are looked up as base key, semicolon, item name: item 1 of
    // "IDS_Vi_Param_Shape_Name;box;circle" uses "IDS_Vi_Param_Shape_Name;circle" and falls back to
    // "circle".
    return textOr(textsOf(effect), std::string(baseKey(param->pszNameId)) + ";" + items[item], items[item]);
}

std::string displayName(const char* key)
{
    if (!key)
        return std::string();
    std::string_view name(key);
    name = name.substr(0, name.find(';'));
    // The keys read "IDS_" [ "DSP_" ] [ "Vi_" | "Tr_" ] [ "Param_" ] Name "_Name".
    if (startsWith(name, "IDS_"))
        name.remove_prefix(4);
    // Each part is optional, but the tests must follow the order of the key, since a prefix is
    // seen only once those before it are gone. "IDS_Vi_Param_Threshold_Name" becomes
    // "Vi_Param_Threshold_Name", "Param_Threshold_Name", "Threshold_Name" and finally "Threshold".
    if (startsWith(name, "DSP_"))
        name.remove_prefix(4);
    if (startsWith(name, "Vi_") || startsWith(name, "Tr_"))
        name.remove_prefix(3);
    if (startsWith(name, "Param_"))
        name.remove_prefix(6);
    // At most one suffix comes off. A key that matches none of the patterns is returned as it is,
    // up to its semicolon.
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
    // For "K;box;circle" the first pass takes "box" and the second "circle", where find returns
    // npos and ends the loop. Empty items are kept, because an item's position is its index.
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
        {0x1, "system"},           {0x2 | 0x4, "cuda"},       {0x8 | 0x10, "brook"},
        {0x80 | 0x100, "context"}, {0x200 | 0x400, "kernel"},
    };
    std::vector<std::string> names;
    std::uint32_t known = 0;
    for (const Bits& entry : kBits) {
        known |= entry.bits;
        if (mask & entry.bits)
            names.emplace_back(entry.name);
    }
    // Bits outside the table are shown in hexadecimal: mask 0x21 gives "system" and "0x20". The
    // loop ends when the shift pushes the bit out and leaves zero.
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

// Keeps one row of the distance table: after pass i, row[j] is the distance between the first i
// characters of a and the first j of b. "wav" against "wave" ends at 1, one insertion.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    const std::string x = lowered(a);
    const std::string y = lowered(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // Holds the previous row's value for j - 1, which the loop has already overwritten in row.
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

// The tolerance grows with the name: "wav" allows 1 edit, an eight-letter name 2, and twelve
// letters or more 3, where the cap applies.
std::vector<std::string> closeMatches(std::string_view name, const std::vector<std::string>& candidates)
{
    const std::string needle = lowered(name);
    // A third of the name may be mistyped, at least one character and at most three.
    const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, needle.size() / 3));
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const std::string& candidate : candidates) {
        const std::string hay = lowered(candidate);
        std::size_t distance = editDistance(needle, hay);
        // Shorter fragments are left out here because one or two letters occur in too many names
        // to be a useful hint.
        const bool part = needle.size() >= 3 && hay.find(needle) != std::string::npos;
        if (distance > allowed && !part)
            continue;
        // Names that only contain the text come after the close spellings.
        if (distance > allowed)
            distance = allowed + 1;
        bool duplicate = false;
        // Compared with exact case, so names differing only in case are both kept.
        for (const auto& entry : scored)
            duplicate = duplicate || entry.second == candidate;
        if (!duplicate)
            scored.emplace_back(distance, candidate);
    }
    // Stable, so candidates at the same distance keep the order they were given in. Cutting to
    // five after the sort keeps the closest ones.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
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
    // Keys and key-derived names of the whole effect are tried before any title from the texts, so
    // a translated title cannot hide another parameter's key. Within a pass the lowest index wins.
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        if ((param.pszKey && equalsIgnoreCase(param.pszKey, name)) ||
            equalsIgnoreCase(displayName(param.pszNameId), name))
            return static_cast<int>(k);
    }
    // The display name of the texts ("Soft Edge") names it as well.
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k)
        if (equalsIgnoreCase(paramTitle(effect, static_cast<int>(k)), name))
            return static_cast<int>(k);
    return -1;
}

std::vector<std::string> closeParamNames(const DspEffectDesc& effect, std::string_view name)
{
    std::vector<std::string> names;
    // Suggestions use the key-derived names, which findParam accepts whether or not texts are
    // loaded.
    for (std::uint32_t k = 0; effect.pParams && k < effect.nParamCount; ++k)
        names.push_back(displayName(effect.pParams[k].pszNameId));
    return closeMatches(name, names);
}

std::string joinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with "or", the earlier ones with commas; a single name stands
        // alone and an empty list gives an empty string.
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
    // With nothing close enough the question is left out, and the parameter list below still
    // follows.
    if (!close.empty())
        message += "; did you mean " + joinNames(close) + "?";
    std::string all;
    for (std::uint32_t k = 0; effect.pParams && k < effect.nParamCount; ++k)
        all += (all.empty() ? "" : ", ") + displayName(effect.pParams[k].pszNameId);
    message += effect.nParamCount ? " (its parameters: " + all + ")" : " (it has no parameters)";
    return message;
}

// "Percentage" wins wherever it stands: with Softness at index 0 and Percentage at 2, both floats,
// the result is 2. The first float is only remembered until the scan ends.
int progressParam(const DspEffectDesc& effect)
{
    int firstFloat = -1;
    for (std::uint32_t k = 0; effect.pParams && k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        // Parameters of another type or size are passed over even when named "Percentage", so the
        // index returned refers to a four-byte float.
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
