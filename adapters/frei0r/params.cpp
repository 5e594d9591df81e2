// Catalogue parameters as frei0r parameters, and frei0r values as catalogue
// values. A double of 0 lands exactly on the catalogue minimum and 1 exactly
// on the maximum; values outside [0, 1] are held at the ends, since hosts
// pass on whatever a user typed.
#include "adapters/frei0r/params.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "host/alpha.h"

namespace dspfx::frei0r {

namespace {

// Copies the bytes out, so the source needs no alignment and the offset counts bytes, not
// elements. A null pointer gives zero, so a parameter declared without a bound gets 0 for it. The
// caller must make sure that offset + sizeof(T) bytes exist.
template <class T>
T readValue(const void* bytes, std::size_t offset = 0)
{
    T value{};
    if (bytes)
        std::memcpy(&value, static_cast<const std::uint8_t*>(bytes) + offset, sizeof(T));
    return value;
}

// Narrows to float before printing, so the text is the shortest one that reads back as that float:
// a bound stored as 0.1f prints as 0.1, not as 0.10000000149011612. to_chars writes no terminator,
// so the string ends at result.ptr.
std::string number(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), static_cast<float>(value));
    return std::string(text, result.ptr);
}

// What the catalogue's numbers measure: the texts' unit, else what a name
// says without them.
std::string unitOf(const DspEffectDesc& effect, int index, const std::string& name)
{
    const std::string unit = host::paramUnit(effect, index);
    // Units carry their own leading space, because spanText appends them straight after the upper
    // number.
    if (!unit.empty())
        return " (" + unit + ")";
    if (name == "Angle")
        return " degrees";
    if (name == "XOffset")
        return " (fraction of the width)";
    if (name == "YOffset")
        return " (fraction of the height)";
    return "";
}

// "Name: what it does. How the frei0r value maps onto the catalogue's."
std::string explain(const DspEffectDesc& effect, int index, const std::string& name, const std::string& values)
{
    // One description serves every coordinate of a point or rectangle, since it is looked up by
    // the catalogue index; only the name passed in tells them apart. With no description the text
    // is just the name and the values.
    const std::string what = host::paramDescription(effect, index);
    return name + ": " + (what.empty() ? "" : what + " ") + values;
}

// For 0 to 255, whole and without a unit, this gives "A whole number 0 to 255; 0 gives 0, 1 gives
// 255".
std::string spanText(double low, double high, const std::string& unit, bool whole)
{
    return std::string(whole ? "A whole number " : "A number ") + number(low) + " to " + number(high) + unit +
           "; 0 gives " + number(low) + ", 1 gives " + number(high);
}

// The target stays at its default, Catalogue. The explanation is left empty for the caller, which
// builds it from the low and high set here.
PluginParam doubleParam(const std::string& name, int index, int component, double low, double high)
{
    PluginParam param;
    param.name = name;
    param.type = F0R_PARAM_DOUBLE;
    param.index = index;
    param.component = component;
    param.low = low;
    param.high = high;
    return param;
}

// Appends one entry for a plain value, two for a point, four for a rectangle and none for an
// unknown type. Positions in the list therefore drift from catalogue indices: if parameter 0 is a
// point, parameter 1 starts at position 2. Each entry's index field keeps the way back.
void addCatalogueParam(const DspEffectDesc& effect, int index, std::vector<PluginParam>* params)
{
    const DspParamDesc& desc = effect.pParams[index];
    const std::string name = host::displayName(desc.pszNameId);
    switch (desc.nType) {
    case kDspParamByte: {
        // The bounds are read in the parameter's own stored type, here one byte, and widened to
        // double, which holds every 8-bit and 32-bit integer exactly.
        PluginParam param =
            doubleParam(name, index, 0, readValue<std::uint8_t>(desc.pMin), readValue<std::uint8_t>(desc.pMax));
        param.explanation =
            explain(effect, index, name, spanText(param.low, param.high, unitOf(effect, index, name), true));
        params->push_back(param);
        break;
    }
    case kDspParamInt: {
        PluginParam param =
            doubleParam(name, index, 0, readValue<std::int32_t>(desc.pMin), readValue<std::int32_t>(desc.pMax));
        param.explanation =
            explain(effect, index, name, spanText(param.low, param.high, unitOf(effect, index, name), true));
        params->push_back(param);
        break;
    }
    case kDspParamEnum: {
        PluginParam param =
            doubleParam(name, index, 0, readValue<std::int32_t>(desc.pMin), readValue<std::int32_t>(desc.pMax));
        const std::vector<std::string> items = host::enumItems(desc.pszNameId);
        std::string list;
        // Both ends are included. Items 0 to 3 are listed at 0, 0.33333334, 0.6666667 and 1, the
        // values that wholeValue turns back into the same items.
        for (std::int32_t item = static_cast<std::int32_t>(param.low); item <= static_cast<std::int32_t>(param.high);
             ++item) {
            // Names are looked up by the item's value, not by its distance from the minimum. A
            // negative item, or one past the end of the names, is shown as its number.
            const std::string itemName = item >= 0 && static_cast<std::size_t>(item) < items.size()
                                             ? items[static_cast<std::size_t>(item)]
                                             : std::to_string(item);
            // The title goes in brackets only where it adds something to the item's name.
            const std::string itemTitle = host::itemTitle(effect, index, item);
            list += (list.empty() ? "" : ", ") + itemName +
                    (itemTitle.empty() || itemTitle == itemName ? "" : " (" + itemTitle + ")") + " at " +
                    number(spanFraction(item, param.low, param.high));
        }
        param.explanation = explain(effect, index, name, list);
        params->push_back(param);
        break;
    }
    case kDspParamFloat: {
        PluginParam param = doubleParam(name, index, 0, readValue<float>(desc.pMin), readValue<float>(desc.pMax));
        param.explanation =
            explain(effect, index, name, spanText(param.low, param.high, unitOf(effect, index, name), false));
        params->push_back(param);
        break;
    }
    case kDspParamSwitch: {
        // Bools and colours have no span, so low and high keep their defaults and are not read for
        // them.
        PluginParam param;
        param.name = name;
        param.type = F0R_PARAM_BOOL;
        param.index = index;
        param.explanation = explain(effect, index, name, "On or off.");
        params->push_back(param);
        break;
    }
    case kDspParamColor: {
        PluginParam param;
        param.name = name;
        param.type = F0R_PARAM_COLOR;
        param.index = index;
        param.explanation = explain(effect, index, name, "A colour.");
        params->push_back(param);
        break;
    }
    case kDspParamPoint: {
        // Each coordinate spans the minimum point's to the maximum point's.
        static const char* const kAxes[2] = {"X", "Y"};
        static const char* const kUnits[2] = {" (fraction of the width)", " (fraction of the height)"};
        for (int c = 0; c < 2; ++c) {
            // The coordinates are floats lying side by side, x at byte 0 and y at byte 4, and each
            // has its own range.
            PluginParam param = doubleParam(name + kAxes[c], index, c, readValue<float>(desc.pMin, 4 * c),
                                            readValue<float>(desc.pMax, 4 * c));
            param.explanation = explain(effect, index, param.name, spanText(param.low, param.high, kUnits[c], false));
            params->push_back(param);
        }
        break;
    }
    case kDspParamRect: {
        // The rectangle stored as the maximum bounds every edge: left and
        // right span its width, top and bottom its height.
        static const char* const kEdges[4] = {"Left", "Top", "Right", "Bottom"};
        static const char* const kEdgeWords[4] = {"left", "top", "right", "bottom"};
        for (int c = 0; c < 4; ++c) {
            const bool horizontal = c % 2 == 0;
            // Bytes 0, 4, 8 and 12 hold left, top, right and bottom. With a maximum rectangle of
            // (-1, 0, 2, 1), Left and Right both run from -1 to 2, and Top and Bottom from 0 to 1.
            // The minimum rectangle is not read.
            PluginParam param = doubleParam(name + kEdges[c], index, c, readValue<float>(desc.pMax, horizontal ? 0 : 4),
                                            readValue<float>(desc.pMax, horizontal ? 8 : 12));
            param.explanation =
                explain(effect, index, param.name,
                        std::string("The ") + kEdgeWords[c] + " edge: " +
                            spanText(param.low, param.high,
                                     horizontal ? " (fraction of the width)" : " (fraction of the height)", false));
            params->push_back(param);
        }
        break;
    }
    default:
        // A type without a frei0r form stays at its default.
        break;
    }
}

// The index stays -1 and the span 0 to 1: setValue and getValue turn such a parameter away by its
// target, and the real range is applied by threadCount, seedValue or durationSeconds.
PluginParam settingParam(const char* name, Target target, const std::string& explanation)
{
    PluginParam param;
    param.name = name;
    param.type = F0R_PARAM_DOUBLE;
    param.target = target;
    param.explanation = explanation;
    return param;
}

// Returns a copy, so it still holds the old value after a later setParam. The index must be valid;
// the callers check it first.
std::vector<std::uint8_t> currentBytes(host::Instance& instance, int index)
{
    const std::uint8_t* start = instance.paramBlock().data() + instance.paramOffset(index);
    return std::vector<std::uint8_t>(start, start + instance.param(index).nSize);
}

// The comparison is on raw bytes, not on numbers: a float going from 0.0 to -0.0 counts as a
// change.
void store(host::Instance& instance, int index, const host::ParamValue& value)
{
    if (value.bytes != currentBytes(instance, index))
        instance.setParam(index, value, nullptr);
}

// Rounds to the nearest whole number, halves away from zero: 0.5 over 0 to 3 is 1.5 and gives 2.
// The value must not be NaN, which setValue has already turned away.
std::int32_t wholeValue(double v, const PluginParam& param)
{
    // spanValue stays inside [low, high], which holds only 32-bit integers.
    return static_cast<std::int32_t>(std::llround(spanValue(v, param.low, param.high)));
}

// A NaN component keeps the channel's present byte, so the other channels can still change.
// Otherwise 0.5 becomes 127.5 and rounds to 128.
std::uint8_t colourByte(float component, std::uint8_t current)
{
    if (std::isnan(component))
        return current;
    return static_cast<std::uint8_t>(std::lround(spanValue(component, 0.0, 255.0)));
}

} // namespace

bool usesSeed(const DspEffectDesc& effect)
{
    // The picture depends on the render's seed: through nRandomSeed or the
    // thread's generator, which the plugin seeds from it.
    for (const host::EffectFacts& facts : host::knownEffects())
        if (host::equalsIgnoreCase(effect.pszId, facts.id))
            return facts.seed != host::SeedSource::None;
    // An effect that is not in the table counts as not using the seed, and so gets no Seed
    // parameter.
    return false;
}

// The position in this list is the parameter number the host uses, so changing the order or
// leaving an entry out renumbers whatever follows.
std::vector<PluginParam> pluginParams(const DspEffectDesc& effect)
{
    std::vector<PluginParam> params;
    // A null parameter array is skipped whatever the count says.
    for (std::uint32_t k = 0; effect.pParams && k < effect.nParamCount; ++k)
        addCatalogueParam(effect, static_cast<int>(k), &params);
    // Not "threads": MLT reads that property of a filter as its own slice-thread count.
    params.push_back(settingParam("WorkerThreads", Target::Threads,
                                  "WorkerThreads: threads that render the row bands of a frame; 0 gives one, 1 "
                                  "all processors"));
    if (usesSeed(effect))
        params.push_back(settingParam("Seed", Target::Seed,
                                      "Seed: the random seed, a whole number 0 to 4294967295; 0 gives 0, 1 gives "
                                      "4294967295"));
    if (effect.nInputCount >= 2)
        params.push_back(settingParam(
            "Duration", Target::Duration,
            "Duration: for hosts that pass only the time, the seconds from the first to the last frame of the "
            "transition, 0 to " +
                number(kMaxDurationSeconds) + "; 0 gives 0 (progress from Percentage), 1 gives " +
                number(kMaxDurationSeconds) + "; above 0 the progress is the time divided by it"));
    return params;
}

double spanValue(double v, double low, double high)
{
    if (v <= 0.0)
        return low;
    if (v >= 1.0)
        return high;
    const double value = low + v * (high - low);
    // Rounding in the line above could step just past an end. The clamp stops that, and sorting
    // the ends first makes it work for a backward range too.
    const double bottom = low < high ? low : high;
    const double top = low < high ? high : low;
    return value < bottom ? bottom : value > top ? top : value;
}

// The inverse of spanValue, also for a backward range: 8 in 10 to 2 gives 0.25. An empty span is
// caught before the division, NaN gives 0, and a stored value outside the range reads as the
// nearer end.
double spanFraction(double value, double low, double high)
{
    if (high == low || std::isnan(value))
        return 0.0;
    const double fraction = (value - low) / (high - low);
    return fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
}

void setValue(host::Instance& instance, const PluginParam& param, double v)
{
    if (param.target != Target::Catalogue || std::isnan(v) || param.index < 0 || param.index >= instance.paramCount())
        return;
    const int index = param.index;
    const DspParamDesc& desc = instance.param(index);
    // A point or rectangle is stored whole, while the host sets one coordinate at a time, so the
    // others have to come from the present bytes.
    const std::vector<std::uint8_t> current = currentBytes(instance, index);
    switch (desc.nType) {
    case kDspParamByte:
        store(instance, index, host::ParamValue::ofByte(static_cast<std::uint8_t>(wholeValue(v, param))));
        break;
    case kDspParamInt:
        store(instance, index, host::ParamValue::ofInt(wholeValue(v, param)));
        break;
    case kDspParamEnum:
        store(instance, index, host::ParamValue::ofEnum(wholeValue(v, param)));
        break;
    case kDspParamFloat:
        store(instance, index, host::ParamValue::ofFloat(static_cast<float>(spanValue(v, param.low, param.high))));
        break;
    case kDspParamSwitch: {
        // Any non-zero value is on; an unchanged state is left as stored.
        const bool on = boolValue(v);
        if ((readValue<std::int32_t>(current.data()) != 0) != on)
            store(instance, index, host::ParamValue::ofSwitch(on));
        break;
    }
    case kDspParamPoint: {
        float xy[2] = {readValue<float>(current.data()), readValue<float>(current.data(), 4)};
        // The mask keeps the subscript inside the array whatever the component holds. Setting Y
        // alone writes x back as it was.
        xy[param.component & 1] = static_cast<float>(spanValue(v, param.low, param.high));
        store(instance, index, host::ParamValue::ofPoint(xy[0], xy[1]));
        break;
    }
    case kDspParamRect: {
        float edges[4];
        for (int c = 0; c < 4; ++c)
            edges[c] = readValue<float>(current.data(), 4 * c);
        edges[param.component & 3] = static_cast<float>(spanValue(v, param.low, param.high));
        store(instance, index, host::ParamValue::ofRect(edges[0], edges[1], edges[2], edges[3]));
        break;
    }
    // Colours end up here and are left alone; they go through setColour.
    default:
        break;
    }
}

void setColour(host::Instance& instance, const PluginParam& param, const f0r_param_color_t& colour)
{
    if (param.target != Target::Catalogue || param.index < 0 || param.index >= instance.paramCount() ||
        instance.param(param.index).nType != kDspParamColor)
        return;
    // Red sits in the lowest byte, then green, then blue. Red 1, green 0.5 and blue 0 over a
    // stored 0 give 0x000080FF.
    const std::uint32_t rgb = readValue<std::uint32_t>(currentBytes(instance, param.index).data());
    const std::uint32_t red = colourByte(colour.r, rgb & 0xFF);
    const std::uint32_t green = colourByte(colour.g, (rgb >> 8) & 0xFF);
    const std::uint32_t blue = colourByte(colour.b, (rgb >> 16) & 0xFF);
    // Bits 24 to 31 belong to no channel and are kept.
    store(instance, param.index, host::ParamValue::ofColour((rgb & 0xFF000000u) | red | (green << 8) | (blue << 16)));
}

// Reads what is stored, not what the host last sent: 0.5 set on a whole number from 0 to 3 is
// stored as 2 and reads back as about 0.667. Settings, bad indices and colours give 0.
double getValue(host::Instance& instance, const PluginParam& param)
{
    if (param.target != Target::Catalogue || param.index < 0 || param.index >= instance.paramCount())
        return 0.0;
    const std::vector<std::uint8_t> current = currentBytes(instance, param.index);
    const void* bytes = current.data();
    switch (instance.param(param.index).nType) {
    case kDspParamByte:
        return spanFraction(readValue<std::uint8_t>(bytes), param.low, param.high);
    case kDspParamInt:
    case kDspParamEnum:
        return spanFraction(readValue<std::int32_t>(bytes), param.low, param.high);
    case kDspParamFloat:
        return spanFraction(readValue<float>(bytes), param.low, param.high);
    case kDspParamSwitch:
        return readValue<std::int32_t>(bytes) != 0 ? 1.0 : 0.0;
    case kDspParamPoint:
        return spanFraction(readValue<float>(bytes, 4 * (param.component & 1)), param.low, param.high);
    case kDspParamRect:
        return spanFraction(readValue<float>(bytes, 4 * (param.component & 3)), param.low, param.high);
    default:
        return 0.0;
    }
}

// Anything that is not a catalogue colour reads as black. Dividing by 255 undoes colourByte, so a
// colour that is read and set again keeps its bytes.
f0r_param_color_t getColour(host::Instance& instance, const PluginParam& param)
{
    f0r_param_color_t colour{0.0f, 0.0f, 0.0f};
    if (param.target != Target::Catalogue || param.index < 0 || param.index >= instance.paramCount() ||
        instance.param(param.index).nType != kDspParamColor)
        return colour;
    const std::uint32_t rgb = readValue<std::uint32_t>(currentBytes(instance, param.index).data());
    colour.r = static_cast<float>(rgb & 0xFF) / 255.0f;
    colour.g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
    colour.b = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
    return colour;
}

// With 8 processors 0.5 gives 4.5, rounded to 5 threads. A processor count of 0 or 1 gives one
// thread for every value, and NaN asks for all processors.
int threadCount(double v, std::uint32_t processors)
{
    const double most = processors > 1 ? static_cast<double>(processors) : 1.0;
    return static_cast<int>(std::llround(spanValue(std::isnan(v) ? 1.0 : v, 1.0, most)));
}

// A double holds every 32-bit integer exactly, and llround's 64-bit result has room for the top
// value. 0.5 gives 2147483648, and NaN gives seed 0.
std::uint32_t seedValue(double v)
{
    return static_cast<std::uint32_t>(std::llround(spanValue(std::isnan(v) ? 0.0 : v, 0.0, 4294967295.0)));
}

// 0.25 gives 25 seconds. NaN gives 0, which leaves the progress to the catalogue parameter.
double durationSeconds(double v) { return spanValue(std::isnan(v) ? 0.0 : v, 0.0, kMaxDurationSeconds); }

} // namespace dspfx::frei0r
