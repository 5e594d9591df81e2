// Option value parsing, module loading and effect look-up for the commands.
#include "tools/dspfx/common.h"

#include <charconv>
#include <cstdio>

#include "platform/platform.h"

namespace dspfx::cli {

// The characters are checked first because from_chars alone would accept a leading minus and stop
// without error at the first non-digit. Callers pass a maxDigits of 6 or 7, which keeps the number
// well inside a 32-bit int. On false, *out keeps its old value.
bool parseDigits(const std::string& text, std::size_t maxDigits, int* out)
{
    if (text.empty() || text.size() > maxDigits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::from_chars(text.data(), text.data() + text.size(), *out).ec == std::errc();
}

Size parseSize(const std::string& text)
{
    const std::size_t x = text.find_first_of("xX");
    Size size;
    // The npos test must come first, since x + 1 would otherwise wrap to 0. A second x ends up in
    // the height text and fails there, as in "10x20x30".
    if (x == std::string::npos || !parseDigits(text.substr(0, x), 6, &size.width) ||
        !parseDigits(text.substr(x + 1), 6, &size.height))
        throw Failure("bad size '" + text + "': expected WIDTHxHEIGHT, for example 1920x1080", kUsageError);
    // Zero passes the digit check, so "0x10" is refused here.
    if (size.width < 1 || size.height < 1 || size.width > host::kMaxFrameSide || size.height > host::kMaxFrameSide)
        throw Failure("bad size '" + text + "': each side must be 1 to " + std::to_string(host::kMaxFrameSide) +
                          " pixels",
                      kUsageError);
    return size;
}

std::uint32_t parseModuleFormat(const std::string& text)
{
    if (text == "argb")
        return kDspFormatARGB;
    if (text == "ayuv")
        return kDspFormatAYUV;
    throw Failure("bad --format '" + text + "': expected argb or ayuv", kUsageError);
}

Rate parseRate(const std::string& text)
{
    // Digits only: no sign, no blanks, nothing after the number.
    const std::size_t slash = text.find('/');
    Rate rate;
    rate.den = 1;
    // Without a slash, substr takes the whole text and den stays 1, so "25" gives 25/1. Seven
    // digits are let through because 1000000 needs them; the range test then stops 1000001 to
    // 9999999.
    const bool ok = parseDigits(text.substr(0, slash), 7, &rate.num) &&
                    (slash == std::string::npos || parseDigits(text.substr(slash + 1), 7, &rate.den)) &&
                    rate.num >= 1 && rate.num <= 1000000 && rate.den >= 1 && rate.den <= 1000000;
    if (!ok)
        throw Failure("bad --rate '" + text + "': expected frames per second, such as 25 or 30000/1001", kUsageError);
    return rate;
}

// The module beside the program (a build tree), else where the installed
// layout puts it relative to the program.
std::string defaultModulePath()
{
    const std::string exe = platform::fromPath(platform::executablePath());
    const std::size_t slash = exe.find_last_of('/');
    // A program in the root directory has its slash at 0, which leaves dir empty and still gives
    // "/dspfx.so".
    const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    std::string beside = dir + "/dspfx.so";
#ifdef DSPFX_MODULE_FROM_BIN
    std::string installed = dir + "/" DSPFX_MODULE_FROM_BIN "/dspfx.so";
    // The installed path wins only when it exists and the one beside does not. With neither
    // present, beside is returned and loadModule reports the failure.
    if (!platform::fileExists(platform::toPath(beside)) && platform::fileExists(platform::toPath(installed)))
        return installed;
#endif
    return beside;
}

std::unique_ptr<host::Module> loadModule(const ModuleOptions& options)
{
    const std::string path = options.path.empty() ? defaultModulePath() : options.path;
    std::string error;
    std::unique_ptr<host::Module> module = host::Module::load(path, &error);
    if (!module)
        throw Failure("cannot open the effect module: " + error);
    return module;
}

const DspEffectDesc& findEffectOrFail(const host::Module& module, const std::string& name)
{
    const DspEffectDesc* effect = module.findEffect(name);
    if (effect)
        return *effect;
    throw Failure(module.unknownEffectMessage(name) + " ('dspfx list' shows all effects)", kUsageError);
}

std::vector<const DspEffectDesc*> effectsOfList(const host::Module& module, const std::string& list)
{
    std::vector<const DspEffectDesc*> effects;
    if (list.empty()) {
        for (int e = 0; e < module.effectCount(); ++e)
            effects.push_back(&module.effect(e));
        return effects;
    }
    std::size_t start = 0;
    // For "a,,b" start goes 0, 2, 3: the empty piece at 2 is skipped, and the piece without a
    // comma ends the loop. Repeated names stay repeated, in the order typed.
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!name.empty())
            effects.push_back(&findEffectOrFail(module, name));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Only commas lead here, as in ",,"; an empty list has already returned.
    if (effects.empty())
        throw Failure("--effects names no effect", kUsageError);
    return effects;
}

std::string hexResult(DspHResult result)
{
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(result));
    return text;
}

void warn(const std::string& text) { std::fprintf(stderr, "dspfx: warning: %s\n", text.c_str()); }

std::string lowered(std::string text)
{
    // Comparing against A to Z keeps the result independent of the locale and leaves UTF-8 bytes
    // untouched.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace dspfx::cli
