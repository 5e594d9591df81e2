// Parameter values in their catalogue form and as text: parsing what a
// person types, formatting what the catalogue holds, and range checks
// against the catalogue's minimum and maximum.
#include "host/host.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace dspfx::host {

namespace {

// Copies the bytes out with memcpy, so the source needs no particular alignment, which suits both
// the catalogue's untyped pointers and offsets into a value's byte vector. Null reads as zero. It
// cannot know how many bytes there are, so callers must make sure sizeof(T) of them exist.
template <class T>
T readValue(const void* bytes)
{
    T value{};
    if (bytes)
        std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Stores the values as raw bytes in this processor's own byte order, the form readValue takes
// apart again. The size follows from T and count: 1 byte for a byte, 4 for an integer, float,
// switch, colour or enum, 8 for a point and 16 for a rectangle. The readers below rely on exactly
// these sizes.
template <class T>
ParamValue make(std::uint32_t type, const T* values, std::size_t count)
{
    ParamValue value;
    value.type = type;
    value.bytes.resize(sizeof(T) * count);
    std::memcpy(value.bytes.data(), values, value.bytes.size());
    return value;
}

// Only spaces and tabs go; a line break stays and makes a later parse fail. The result is a view
// into the caller's characters and must not outlive them.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Gives one part more than there are commas and keeps empty parts: "1,,2" yields "1", "" and "2",
// and empty text yields one empty part. Callers therefore compare the number of parts and let the
// number parser refuse empty ones. The parts are views into the given text.
std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a further comma, find gives npos and substr takes the whole rest, so the last
        // part needs no case of its own.
        parts.push_back(trim(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return parts;
        text.remove_prefix(comma + 1);
    }
}

// Both limits are inclusive, and *out is written only on success.
bool parseInteger(std::string_view text, long long low, long long high, long long* out)
{
    text = trim(text);
    // std::from_chars accepts a leading minus but not a plus, so the plus is taken off first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars stops quietly at the first character it cannot use, so the end must be the
    // end of the text, or "12abc" would pass as 12. A number too large for long long is reported
    // in ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// A finite single-precision number: one that rounds to a finite float (the
// largest float's shortest text, 3.4028235e+38, is just above it).
bool parseFloat(std::string_view text, float* out)
{
    text = trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Parsed as a double, because text slightly above the largest float must still be accepted and
    // rounded down to it.
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars also reads "inf" and "nan", which isfinite refuses. The bound lies halfway
    // between the largest float and 2 to the power 128: anything below it rounds to a finite
    // float, while the halfway value itself would round to infinity, hence the strict comparison.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        !(std::fabs(value) < 0x1.ffffffp+127))
        return false;
    *out = static_cast<float>(value);
    return true;
}

// The number of parts must match exactly, so "1,2,3" is no point. When a later part fails, earlier
// elements of out have already been written; use out only after true.
bool parseFloats(std::string_view text, float* out, std::size_t count)
{
    const std::vector<std::string_view> parts = split(text);
    if (parts.size() != count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!parseFloat(parts[i], &out[i]))
            return false;
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#RRGGBB" or "r,g,b"; red lands in bits 0 to 7.
bool parseColour(std::string_view text, std::uint32_t* out)
{
    text = trim(text);
    std::uint32_t rgb[3] = {0, 0, 0};
    if (!text.empty() && text.front() == '#') {
        if (text.size() != 7)
            return false;
        // The length test above keeps the indices 1 to 6 inside the text. "#FF8000" gives 255, 128
        // and 0, packed below as 255 + 128 * 256 = 0x0080FF.
        for (int c = 0; c < 3; ++c) {
            const int high = hexDigit(text[1 + 2 * c]);
            const int low = hexDigit(text[2 + 2 * c]);
            // Both digits are tested before they are combined, since the -1 of a bad digit would
            // otherwise be mixed into the component.
            if (high < 0 || low < 0)
                return false;
            rgb[c] = static_cast<std::uint32_t>(high * 16 + low);
        }
    } else {
        const std::vector<std::string_view> parts = split(text);
        if (parts.size() != 3)
            return false;
        for (int c = 0; c < 3; ++c) {
            long long v = 0;
            // The limit of 255 keeps each component within its own eight bits, so the shifts below
            // cannot run into each other.
            if (!parseInteger(parts[c], 0, 255, &v))
                return false;
            rgb[c] = static_cast<std::uint32_t>(v);
        }
    }
    *out = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
    return true;
}

// std::to_chars without a precision writes the shortest text that reads back as the same float,
// whatever the locale. It adds no terminating zero, so the string is built from the end pointer.
std::string formatFloat(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// The floats lie four bytes apart without padding, as make stores them. The bytes must not be null
// here; formatParamValue has already dealt with that.
std::string formatFloats(const void* bytes, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += formatFloat(readValue<float>(static_cast<const std::uint8_t*>(bytes) + 4 * i));
    }
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

} // namespace

ParamValue ParamValue::ofByte(std::uint8_t v) { return make(kDspParamByte, &v, 1); }
ParamValue ParamValue::ofInt(std::int32_t v) { return make(kDspParamInt, &v, 1); }
ParamValue ParamValue::ofFloat(float v) { return make(kDspParamFloat, &v, 1); }
// A switch is held as a 32-bit 0 or 1, not as a C++ bool, because formatParamValue reads four
// bytes for it.
ParamValue ParamValue::ofSwitch(bool v)
{
    const std::int32_t value = v ? 1 : 0;
    return make(kDspParamSwitch, &value, 1);
}
ParamValue ParamValue::ofColour(std::uint32_t rgb) { return make(kDspParamColor, &rgb, 1); }
ParamValue ParamValue::ofEnum(std::int32_t item) { return make(kDspParamEnum, &item, 1); }
ParamValue ParamValue::ofPoint(float x, float y)
{
    const float values[2] = {x, y};
    return make(kDspParamPoint, values, 2);
}
ParamValue ParamValue::ofRect(float left, float top, float right, float bottom)
{
    const float values[4] = {left, top, right, bottom};
    return make(kDspParamRect, values, 4);
}

// Checks only that the text has the form of the parameter's type; the catalogue's limits are left
// to paramValueInRange. *value is written only on success and *error only on failure, and error
// may be null while value may not.
bool parseParamValue(const DspParamDesc& param, std::string_view text, ParamValue* value, std::string* error)
{
    const std::string name = displayName(param.pszNameId);
    // Builds the message only when a parse fails, and returns false so that a case can end with it
    // directly.
    const auto fail = [&]() {
        setError(error, "bad value '" + std::string(text) + "' for " + name + " (" + paramTypeName(param.nType) +
                            "): expected " + describeParamValue(param));
        return false;
    };
    switch (param.nType) {
    case kDspParamByte: {
        long long v = 0;
        if (!parseInteger(text, 0, 255, &v))
            return fail();
        *value = ParamValue::ofByte(static_cast<std::uint8_t>(v));
        return true;
    }
    case kDspParamInt: {
        long long v = 0;
        // The limits are those of the 32-bit type, so the cast below loses nothing.
        if (!parseInteger(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), &v))
            return fail();
        *value = ParamValue::ofInt(static_cast<std::int32_t>(v));
        return true;
    }
    case kDspParamFloat: {
        float v = 0;
        if (!parseFloat(text, &v))
            return fail();
        *value = ParamValue::ofFloat(v);
        return true;
    }
    case kDspParamSwitch: {
        const std::string_view word = trim(text);
        for (const char* on : {"on", "true", "yes", "1"})
            if (equalsIgnoreCase(word, on)) {
                *value = ParamValue::ofSwitch(true);
                return true;
            }
        for (const char* off : {"off", "false", "no", "0"})
            if (equalsIgnoreCase(word, off)) {
                *value = ParamValue::ofSwitch(false);
                return true;
            }
        return fail();
    }
    case kDspParamColor: {
        std::uint32_t rgb = 0;
        if (!parseColour(text, &rgb))
            return fail();
        *value = ParamValue::ofColour(rgb);
        return true;
    }
    case kDspParamEnum: {
        const std::vector<std::string> items = enumItems(param.pszNameId);
        const std::string_view word = trim(text);
        // Names go before indices, and the first match wins. With the items "4" and "8", the text
        // "4" therefore chooses index 0, not index 4.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (equalsIgnoreCase(word, items[i])) {
                *value = ParamValue::ofEnum(static_cast<std::int32_t>(i));
                return true;
            }
        // Text that names no item is taken as an index. It is not compared with the list here, so
        // a number beyond the last item still parses.
        long long v = 0;
        if (!parseInteger(word, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), &v))
            return fail();
        *value = ParamValue::ofEnum(static_cast<std::int32_t>(v));
        return true;
    }
    case kDspParamPoint: {
        float v[2];
        if (!parseFloats(text, v, 2))
            return fail();
        *value = ParamValue::ofPoint(v[0], v[1]);
        return true;
    }
    case kDspParamRect: {
        float v[4];
        if (!parseFloats(text, v, 4))
            return fail();
        *value = ParamValue::ofRect(v[0], v[1], v[2], v[3]);
        return true;
    }
    default:
        setError(error, name + " has a type (" + std::to_string(param.nType) + ") this host cannot set");
        return false;
    }
}

// Reads as many bytes as the parameter's type calls for, or nSize for a type not listed, so the
// caller must supply that many. Null bytes, such as an absent limit, give "-".
std::string formatParamValue(const DspParamDesc& param, const void* bytes)
{
    if (!bytes)
        return "-";
    switch (param.nType) {
    case kDspParamByte:
        return std::to_string(readValue<std::uint8_t>(bytes));
    case kDspParamInt:
        return std::to_string(readValue<std::int32_t>(bytes));
    case kDspParamFloat:
        return formatFloat(readValue<float>(bytes));
    case kDspParamSwitch:
        return readValue<std::int32_t>(bytes) != 0 ? "on" : "off";
    case kDspParamColor: {
        const std::uint32_t rgb = readValue<std::uint32_t>(bytes);
        char text[16];
        // Undoes the packing of parseColour: 0x0080FF has 0xFF in its lowest byte and prints as
        // "#FF8000".
        std::snprintf(text, sizeof(text), "#%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
        return text;
    }
    case kDspParamEnum: {
        const std::int32_t item = readValue<std::int32_t>(bytes);
        const std::vector<std::string> items = enumItems(param.pszNameId);
        // An index outside the list is shown as its number, so an odd stored value still stays
        // visible.
        if (item >= 0 && static_cast<std::size_t>(item) < items.size())
            return items[static_cast<std::size_t>(item)];
        return std::to_string(item);
    }
    case kDspParamPoint:
        return formatFloats(bytes, 2);
    case kDspParamRect:
        return formatFloats(bytes, 4);
    // Bytes of other types are shown in memory order, two digits each: 01 followed by 0A gives
    // "0x010A".
    default: {
        std::string text = "0x";
        for (std::uint32_t i = 0; i < param.nSize; ++i) {
            char digits[4];
            std::snprintf(digits, sizeof(digits), "%02X", static_cast<const std::uint8_t*>(bytes)[i]);
            text += digits;
        }
        return text;
    }
    }
}

// Goes by the parameter's type, not the type stored in the value, and therefore checks the byte
// count before reading. Limits are inclusive, and an empty value is never in range.
bool paramValueInRange(const DspParamDesc& param, const ParamValue& value)
{
    const void* v = value.bytes.data();
    if (value.bytes.empty())
        return false;
    if (param.nType == kDspParamSwitch || param.nType == kDspParamColor)
        return true;
    // The comparisons need both limits; a parameter with only one of them counts as unlimited.
    if (!param.pMin || !param.pMax)
        return true;
    switch (param.nType) {
    case kDspParamByte:
        return value.bytes.size() >= 1 && readValue<std::uint8_t>(v) >= readValue<std::uint8_t>(param.pMin) &&
               readValue<std::uint8_t>(v) <= readValue<std::uint8_t>(param.pMax);
    case kDspParamInt:
        return value.bytes.size() >= 4 && readValue<std::int32_t>(v) >= readValue<std::int32_t>(param.pMin) &&
               readValue<std::int32_t>(v) <= readValue<std::int32_t>(param.pMax);
    case kDspParamEnum: {
        if (value.bytes.size() < 4)
            return false;
        const std::int32_t item = readValue<std::int32_t>(v);
        const std::vector<std::string> items = enumItems(param.pszNameId);
        // An item must be in the list and also within the limits. With three items and limits 0 to
        // 5, index 4 is refused here. A parameter without item names is held to the limits alone.
        if (!items.empty() && (item < 0 || static_cast<std::size_t>(item) >= items.size()))
            return false;
        return item >= readValue<std::int32_t>(param.pMin) && item <= readValue<std::int32_t>(param.pMax);
    }
    case kDspParamFloat:
        return value.bytes.size() >= 4 && readValue<float>(v) >= readValue<float>(param.pMin) &&
               readValue<float>(v) <= readValue<float>(param.pMax);
    case kDspParamPoint: {
        if (value.bytes.size() < 8)
            return false;
        const auto* p = static_cast<const std::uint8_t*>(v);
        const auto* low = static_cast<const std::uint8_t*>(param.pMin);
        const auto* high = static_cast<const std::uint8_t*>(param.pMax);
        // The value and both limits share one layout, x at byte 0 and y at byte 4, and each
        // coordinate is compared with its own pair of limits.
        for (int i = 0; i < 2; ++i) {
            const float c = readValue<float>(p + 4 * i);
            if (c < readValue<float>(low + 4 * i) || c > readValue<float>(high + 4 * i))
                return false;
        }
        return true;
    }
    case kDspParamRect: {
        if (value.bytes.size() < 16)
            return false;
        // The maximum is the rectangle (left, top, right, bottom) the value must lie in.
        const auto* p = static_cast<const std::uint8_t*>(v);
        const auto* bound = static_cast<const std::uint8_t*>(param.pMax);
        const float left = readValue<float>(bound), top = readValue<float>(bound + 4);
        const float right = readValue<float>(bound + 8), bottom = readValue<float>(bound + 12);
        for (int i = 0; i < 4; ++i) {
            const float c = readValue<float>(p + 4 * i);
            // Indices 0 and 2 are left and right, 1 and 3 top and bottom. Within the bound
            // 0,0,100,50 the rectangle 10,10,90,60 fails at index 3, as 60 is greater than 50.
            const bool horizontal = (i % 2) == 0;
            if (horizontal ? (c < left || c > right) : (c < top || c > bottom))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

// Words the limits for messages. An enum lists its item names and falls back to numeric limits
// when it has none.
std::string formatParamRange(const DspParamDesc& param)
{
    switch (param.nType) {
    case kDspParamSwitch:
        return "on/off";
    case kDspParamColor:
        return "any colour";
    case kDspParamEnum: {
        const std::vector<std::string> items = enumItems(param.pszNameId);
        if (!items.empty())
            return joined(items);
        break;
    }
    // Only the maximum is named, matching the check in paramValueInRange. This returns before the
    // null test below, which works because formatParamValue turns null into "-".
    case kDspParamRect:
        return "inside " + formatParamValue(param, param.pMax);
    default:
        break;
    }
    if (!param.pMin || !param.pMax)
        return "-";
    return formatParamValue(param, param.pMin) + " to " + formatParamValue(param, param.pMax);
}

// Supplies the words that follow "expected" in the message of parseParamValue, so each phrase
// should name the forms that parser accepts.
std::string describeParamValue(const DspParamDesc& param)
{
    const std::string range = formatParamRange(param);
    switch (param.nType) {
    case kDspParamByte:
        return "a whole number 0 to 255, range " + range;
    case kDspParamInt:
        return "a whole number, range " + range;
    case kDspParamFloat:
        return "a number, range " + range;
    case kDspParamSwitch:
        return "on or off";
    case kDspParamColor:
        return "a colour #RRGGBB or r,g,b";
    case kDspParamEnum: {
        const std::vector<std::string> items = enumItems(param.pszNameId);
        if (items.empty())
            return "a whole number, range " + range;
        // The list is not empty here, so the subtraction cannot wrap. Items A, B and C give "one
        // of A, B, C (or its index 0 to 2)".
        return "one of " + range + " (or its index 0 to " + std::to_string(items.size() - 1) + ")";
    }
    case kDspParamPoint:
        return "a point x,y, range " + range;
    case kDspParamRect:
        return "a rectangle left,top,right,bottom " + range;
    default:
        return "a value this host cannot set";
    }
}

} // namespace dspfx::host
