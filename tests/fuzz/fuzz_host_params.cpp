// libFuzzer target over the host library's parameter text: one fuzz input
// is a parameter (one of the module's catalogue, or a made-up descriptor of
// any type, with any range and any name key) and a text. The text goes
// through everything a host does with what a person types: parsing it as
// the parameter's value, formatting, range checks and descriptions, name
// look-ups of effects and parameters with their close matches, and setting
// it on an instance.
//
// The checks abort: a parsed value of the wrong type or size, a formatted
// value that does not parse back to the same bytes, an instance whose
// parameter block differs from the value it accepted, or a close match that
// is not among the candidates.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_module.h"

namespace {

using namespace dspfx;
using fuzz::Input;

host::Module& module() { return fuzz::moduleBesideTarget(); }

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    fuzz::failCase("fuzz_host_params", what, detail);
}

// Bytes of a value of each type.
std::size_t valueSize(std::uint32_t type)
{
    switch (type) {
    case kDspParamByte:
        return 1;
    case kDspParamPoint:
        return 8;
    case kDspParamRect:
        return 16;
    default:
        return 4;
    }
}

bool settable(std::uint32_t type)
{
    switch (type) {
    case kDspParamByte:
    case kDspParamEnum:
    case kDspParamInt:
    case kDspParamFloat:
    case kDspParamColor:
    case kDspParamSwitch:
    case kDspParamRect:
    case kDspParamPoint:
        return true;
    default:
        return false;
    }
}

// An enumeration whose items format and parse back as themselves: none
// empty, none with blanks at its ends, none a number, none named twice.
bool plainItems(const std::vector<std::string>& items)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (item.empty() || item.front() == ' ' || item.front() == '\t' || item.back() == ' ' || item.back() == '\t')
            return false;
        const char first =
            item.front() == '+' || item.front() == '-' ? (item.size() > 1 ? item[1] : 'x') : item.front();
        if (first >= '0' && first <= '9')
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (host::equalsIgnoreCase(item, items[j]))
                return false;
    }
    return true;
}

// A made-up parameter: its descriptor and the storage it points at.
struct MadeUp {
    DspParamDesc desc{};
    std::string nameId;
    std::uint8_t low[16], high[16], fallback[16];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    host::Module& m = module();
    Input in(data, size);
    const std::uint8_t mode = in.u8();
    const DspEffectDesc& effect = m.effect(in.u8() % m.effectCount());
    const bool fromCatalogue = (mode & 1) == 0 && effect.nParamCount > 0;

    MadeUp made;
    const DspParamDesc* param = nullptr;
    if (fromCatalogue) {
        param = &effect.pParams[in.u8() % effect.nParamCount];
    } else {
        static const std::uint32_t types[] = {kDspParamByte,  kDspParamEnum,   kDspParamInt,  kDspParamFloat,
                                              kDspParamColor, kDspParamSwitch, kDspParamRect, kDspParamPoint};
        const std::uint8_t t = in.u8();
        made.desc.nType = t < 240 ? types[t % 8] : in.u32();
        made.desc.nSize = static_cast<std::uint32_t>(in.u8() % 4 == 0 ? in.u8() % 17 : valueSize(made.desc.nType));
        in.bytes(made.low, 16);
        in.bytes(made.high, 16);
        in.bytes(made.fallback, 16);
        made.nameId = std::string(in.text());
        made.desc.pszKey = "P1";
        made.desc.pszNameId = made.nameId.c_str();
        const std::uint8_t present = in.u8();
        made.desc.pMin = present & 1 ? made.low : nullptr;
        made.desc.pMax = present & 2 ? made.high : nullptr;
        made.desc.pDefault = made.fallback;
        param = &made.desc;
    }
    const std::string text(in.run(256));
    const std::string where = std::string(effect.pszId) + " type " + std::to_string(param->nType) + " name '" +
                              (param->pszNameId ? param->pszNameId : "") + "' text '" + text + "'";

    // Names: display names, items, look-ups and close matches.
    (void)host::displayName(text.c_str());
    (void)host::enumItems(text.c_str());
    (void)m.findEffect(text);
    for (const std::string& name : m.closeEffectNames(text))
        if (!m.findEffect(name))
            fail("a close effect name that names no effect", where + " -> '" + name + "'");
    (void)host::findParam(effect, text);
    for (const std::string& name : host::closeParamNames(effect, text))
        if (host::findParam(effect, name) < 0)
            fail("a close parameter name that names no parameter", where + " -> '" + name + "'");

    // The value: parsed, formatted, parsed again to the same bytes.
    (void)host::formatParamRange(*param);
    (void)host::describeParamValue(*param);
    if (param->pDefault && param->nSize >= valueSize(param->nType))
        (void)host::formatParamValue(*param, param->pDefault);
    host::ParamValue value;
    std::string error;
    const bool parsed = host::parseParamValue(*param, text, &value, &error);
    if (!parsed && error.empty())
        fail("a refused value without a message", where);
    if (parsed) {
        if (value.type != param->nType || value.bytes.size() != valueSize(param->nType) || !settable(param->nType))
            fail("a parsed value of the wrong type or size", where);
        (void)host::paramValueInRange(*param, value);
        const std::string formatted = host::formatParamValue(*param, value.bytes.data());
        const bool roundTrip =
            param->nType != kDspParamEnum || fromCatalogue || plainItems(host::enumItems(param->pszNameId));
        if (roundTrip) {
            host::ParamValue again;
            if (!host::parseParamValue(*param, formatted, &again, &error) || again.bytes != value.bytes)
                fail("a formatted value that does not parse back", where + " -> '" + formatted + "'");
        }
    }
    // A value of any bytes against the range.
    host::ParamValue raw;
    raw.type = param->nType;
    raw.bytes.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(text.size(), 16)));
    (void)host::paramValueInRange(*param, raw);

    // On an instance, by key and by display name.
    if (fromCatalogue) {
        host::Instance instance(m, effect);
        const int index = static_cast<int>(param - effect.pParams);
        const std::string names[] = {param->pszKey, host::displayName(param->pszNameId)};
        const std::string& name = names[mode >> 7];
        const bool set = instance.setParamText(name, text, &error);
        if (set != parsed)
            fail("the instance and the parser disagree", where);
        if (set && std::memcmp(instance.paramBlock().data() + instance.paramOffset(index), value.bytes.data(),
                               std::min<std::size_t>(value.bytes.size(), param->nSize)) != 0)
            fail("the parameter block differs from the value set", where);
        (void)instance.setParamText(text, text, &error);
    }
    return 0;
}
