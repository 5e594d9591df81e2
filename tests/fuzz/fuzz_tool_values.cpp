// libFuzzer target over the dspfx tool's option values: one fuzz input is
// a choice of option and its text (and, for parameter settings, an effect).
// Every value the tool parses by hand goes through the tool's own parser:
// --size, --aspect, --format, --rate, --pix, digit runs, frame name
// patterns, file kinds by name, bench --effects lists, and -p NAME=VALUE
// on an instance. (The numeric options, --threads, --level, --field,
// --crf, --quality, --frames, are CLI11's conversions with range checks,
// not parsed here.)
//
// The checks abort: an accepted value outside its range or of a form the
// option does not document, an accepted value whose formatted form does not
// parse back to the same value, a refusal without a message or with another
// exit code than a usage error, or a parameter block that differs from the
// value the setting named.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "media/files.h"
#include "media/io.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_module.h"
#include "tools/dspfx/common.h"
#include "tools/dspfx/render.h"

namespace {

using namespace dspfx;
using fuzz::Input;

host::Module& module() { return fuzz::moduleBesideTarget(); }

[[noreturn]] void fail(const char* what, const std::string& text)
{
    fuzz::failCase("fuzz_tool_values", what, "text '" + text + "'");
}

// A refusal must say what is wrong and be a usage error.
void checkRefusal(const media::Failure& failure, const std::string& text)
{
    if (std::strlen(failure.what()) == 0)
        fail("a refused value without a message", text);
    if (failure.code() != media::kUsageError)
        fail("a refused value that is not a usage error", text);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text[from, to) is 1 or more decimal digits, and their value
// (saturated far above every limit the options have).
bool digitsAt(const std::string& text, std::size_t from, std::size_t to, long long* value)
{
    if (from >= to || to > text.size())
        return false;
    long long v = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (!isDigit(text[i]))
            return false;
        v = v > (1LL << 40) ? v : v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// "A<sep>B" with A and B digit runs: both values.
bool digitPair(const std::string& text, char separator, long long* a, long long* b)
{
    const std::size_t at = text.find(separator);
    return at != std::string::npos && digitsAt(text, 0, at, a) && digitsAt(text, at + 1, text.size(), b);
}

void sizeValue(const std::string& text)
{
    cli::Size size;
    try {
        size = cli::parseSize(text);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, text);
        return;
    }
    long long w = 0, h = 0;
    const bool pair = digitPair(text, 'x', &w, &h) || digitPair(text, 'X', &w, &h);
    if (!pair || w != size.width || h != size.height)
        fail("--size accepted a value that is not WIDTHxHEIGHT as written", text);
    if (size.width < 1 || size.height < 1 || size.width > host::kMaxFrameSide || size.height > host::kMaxFrameSide)
        fail("--size accepted a side outside 1 to the frame limit", text);
    const cli::Size again = cli::parseSize(media::formatSize(size.width, size.height));
    if (again.width != size.width || again.height != size.height)
        fail("a formatted size that does not parse back", text);
}

void digitsValue(const std::string& text, std::size_t maxDigits)
{
    int value = -1;
    long long expected = 0;
    const bool plain = text.size() <= maxDigits && digitsAt(text, 0, text.size(), &expected);
    const bool parsed = cli::parseDigits(text, maxDigits, &value);
    // Runs too long for an int are refused, never wrapped.
    if (parsed != (plain && expected <= 2147483647LL))
        fail(parsed ? "digits accepted that are not a plain number" : "a plain number refused", text);
    if (parsed && value != expected)
        fail("digits parsed to another value", text);
}

void aspectValue(const std::string& text)
{
    int width = -1, height = -1;
    try {
        cli::parseAspect(text, &width, &height);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, text);
        return;
    }
    long long w = 0, h = 0;
    if (!digitPair(text, ':', &w, &h) || w != width || h != height)
        fail("--aspect accepted a value that is not W:H as written", text);
    if (width < 0 || height < 0 || width > 65535 || height > 65535)
        fail("--aspect accepted a side outside 0 to 65535", text);
    int w2 = -1, h2 = -1;
    cli::parseAspect(std::to_string(width) + ":" + std::to_string(height), &w2, &h2);
    if (w2 != width || h2 != height)
        fail("a formatted aspect that does not parse back", text);
}

void formatValue(const std::string& text)
{
    std::uint32_t format = 0;
    try {
        format = cli::parseModuleFormat(text);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, text);
        return;
    }
    const bool named = (text == "argb" && format == kDspFormatARGB) || (text == "ayuv" && format == kDspFormatAYUV);
    if (!named)
        fail("--format accepted another name than argb or ayuv", text);
}

void rateValue(const std::string& text)
{
    cli::Rate rate;
    try {
        rate = cli::parseRate(text);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, text);
        return;
    }
    long long num = 0, den = 1;
    const bool written =
        text.find('/') == std::string::npos ? digitsAt(text, 0, text.size(), &num) : digitPair(text, '/', &num, &den);
    if (!written || num != rate.num || den != rate.den)
        fail("--rate accepted a value that is not N or N/D as written", text);
    if (rate.num < 1 || rate.num > 1000000 || rate.den < 1 || rate.den > 1000000)
        fail("--rate accepted a number outside 1 to 1000000", text);
    const cli::Rate again = cli::parseRate(std::to_string(rate.num) + "/" + std::to_string(rate.den));
    if (again.num != rate.num || again.den != rate.den)
        fail("a formatted rate that does not parse back", text);
}

void pixValue(const std::string& text)
{
    media::PixelLayout layout;
    try {
        layout = media::parsePixelLayout(text);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, text);
        return;
    }
    if (text != media::pixelLayoutName(layout) || media::parsePixelLayout(media::pixelLayoutName(layout)) != layout)
        fail("--pix accepted a name that is not the layout's own", text);
}

void patternValue(const std::string& text, int frame)
{
    std::unique_ptr<media::FramePattern> pattern;
    try {
        pattern = std::make_unique<media::FramePattern>(text);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, text);
        return;
    }
    if (!media::FramePattern::looksLikePattern(text))
        fail("a frame name pattern that the sources would not take for one", text);
    // Numbers name different files; a number's digits are in its name.
    const int other = frame == 2147483647 ? 0 : frame + 1;
    const std::string name = pattern->name(frame);
    if (name == pattern->name(other) || name.find(std::to_string(frame)) == std::string::npos)
        fail("a frame name pattern whose names do not tell the frames apart", text + " -> " + name);
}

void nameValue(const std::string& text)
{
    const media::FileKind kind = media::fileKindOf(text);
    if (media::layoutOfName(text) && kind != media::FileKind::Raw)
        fail("a raw layout's extension that is not a raw file kind", text);
}

// -p NAME=VALUE on an instance of the effect: what the setting names must
// be what the instance holds afterwards.
void paramSetting(const DspEffectDesc& effect, const std::string& setting)
{
    host::Instance instance(module(), effect);
    const std::vector<std::uint8_t> before = instance.paramBlock();
    try {
        cli::applyParams(instance, {setting}, true);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, setting);
        if (instance.paramBlock() != before)
            fail("a refused setting changed the parameters", setting);
        return;
    }
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos)
        fail("a setting without '=' accepted", setting);
    const int index = host::findParam(effect, setting.substr(0, equals));
    if (index < 0)
        fail("a setting of an unknown parameter accepted", setting);
    const DspParamDesc& param = effect.pParams[index];
    host::ParamValue value;
    std::string error;
    if (!host::parseParamValue(param, setting.substr(equals + 1), &value, &error))
        fail("a setting accepted whose value the parser refuses", setting);
    if (std::memcmp(instance.paramBlock().data() + instance.paramOffset(index), value.bytes.data(),
                    std::min<std::size_t>(value.bytes.size(), param.nSize)) != 0)
        fail("the parameter block differs from the setting", setting);
}

// bench --effects: accepted lists name, in order, the effects of their
// non-empty comma-separated pieces; the rest are usage errors that name
// the piece the catalogue does not know.
void effectListValue(const std::string& text)
{
    host::Module& m = module();
    std::vector<const DspEffectDesc*> effects;
    try {
        effects = cli::effectsOfList(m, text);
    } catch (const media::Failure& failure) {
        checkRefusal(failure, text);
        return;
    }
    if (text.empty()) {
        if (static_cast<int>(effects.size()) != m.effectCount())
            fail("an empty --effects that is not every effect", text);
        return;
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        pieces.push_back(text.substr(start, comma - start));
    pieces.push_back(text.substr(start));
    std::size_t next = 0;
    for (const std::string& piece : pieces) {
        if (piece.empty())
            continue;
        if (next >= effects.size() || m.findEffect(piece) != effects[next])
            fail("an --effects list whose effects are not those its names find", text);
        ++next;
    }
    if (next != effects.size() || effects.empty())
        fail("an --effects list with more or fewer effects than names", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const std::uint8_t kind = in.u8();
    static const bool print = std::getenv("DSPFX_FUZZ_PRINT") != nullptr;
    if (print && kind % 10 < 8)
        std::fprintf(stderr, "option %d: '%s'\n", kind % 10,
                     std::string(reinterpret_cast<const char*>(data) + 1, size ? size - 1 : 0).c_str());
    switch (kind % 10) {
    case 0:
        sizeValue(std::string(in.run(64)));
        break;
    case 1:
        aspectValue(std::string(in.run(64)));
        break;
    case 2:
        formatValue(std::string(in.run(16)));
        break;
    case 3:
        rateValue(std::string(in.run(64)));
        break;
    case 4:
        pixValue(std::string(in.run(16)));
        break;
    case 5: {
        const std::size_t maxDigits = in.u8() % 12 + 1;
        digitsValue(std::string(in.run(32)), maxDigits);
        break;
    }
    case 6: {
        const int frame = static_cast<int>(in.u32() & 0x7fffffff);
        patternValue(std::string(in.run(128)), frame);
        break;
    }
    case 7:
        nameValue(std::string(in.run(128)));
        break;
    case 9:
        effectListValue(std::string(in.run(256)));
        break;
    default: {
        // A setting as typed, or a real parameter's key or display name
        // with the text as its value.
        host::Module& m = module();
        const DspEffectDesc& effect = m.effect(in.u8() % m.effectCount());
        const std::uint8_t how = in.u8();
        std::string setting;
        if (how % 3 != 0 && effect.nParamCount > 0) {
            const DspParamDesc& param = effect.pParams[in.u8() % effect.nParamCount];
            setting = (how % 3 == 1 ? std::string(param.pszKey) : host::displayName(param.pszNameId)) + "=";
        }
        setting += std::string(in.run(128));
        if (print)
            std::fprintf(stderr, "%s: -p '%s'\n", effect.pszId, setting.c_str());
        paramSetting(effect, setting);
        break;
    }
    }
    return 0;
}
