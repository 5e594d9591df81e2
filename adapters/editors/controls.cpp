// The controls of an effect's panel, from the plugin's own parameter list.
#include "adapters/editors/controls.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dspfx::editors {

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The word a point's coordinate or a rectangle's edge adds to the label.
std::string componentWord(const DspParamDesc& desc, int component)
{
    static const char* const kAxes[2] = {"X", "Y"};
    static const char* const kEdges[4] = {"Left", "Top", "Right", "Bottom"};
    if (desc.nType == kDspParamPoint)
        return kAxes[component & 1];
    if (desc.nType == kDspParamRect)
        return kEdges[component & 3];
    return "";
}

// The unit of one coordinate: a point's or rectangle's unit names the frame;
// its X and left/right parts are fractions of the width, the others of the height.
std::string componentUnit(const DspParamDesc& desc, int component, const std::string& unit)
{
    if (desc.nType != kDspParamPoint && desc.nType != kDspParamRect)
        return unit;
    const bool horizontal = desc.nType == kDspParamPoint ? component == 0 : component % 2 == 0;
    return unit == "fraction of the frame"
               ? std::string(horizontal ? "fraction of the frame width" : "fraction of the frame height")
               : unit;
}

// Digits after the point: enough to step through the range in about a
// thousand steps and to show the default as it is.
int decimalsFor(double low, double high, double userDefault)
{
    const double span = std::fabs(high - low);
    int decimals = span > 0.0 ? static_cast<int>(std::ceil(-std::log10(span / 1000.0))) : 3;
    decimals = std::clamp(decimals, 0, 6);
    while (decimals < 6) {
        const double scale = std::pow(10.0, decimals);
        if (std::fabs(std::round(userDefault * scale) / scale - userDefault) <= 1e-9 * std::max(1.0, span))
            break;
        ++decimals;
    }
    return decimals;
}

} // namespace

std::string exactNumber(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

std::string shownNumber(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    std::string shown = text;
    if (shown == "-0" || shown.rfind("-0.", 0) == 0) {
        // No "-0.000" for a value that rounds to zero.
        if (std::strtod(shown.c_str(), nullptr) == 0.0)
            shown.erase(0, 1);
    }
    return shown;
}

double Control::userDefault() const
{
    const double value = frei0r::spanValue(pluginDefault, low, high);
    return whole ? std::round(value) : value;
}

EffectControls effectControls(const host::Module& module, const DspEffectDesc& effect)
{
    EffectControls out;
    out.effect = &effect;
    out.pluginName = "dspfx_" + lower(host::displayName(effect.pszNameId));
    out.displayName = host::effectTitle(effect);
    out.description = host::effectDescription(effect);
    out.author = host::effectAuthor(effect);
    out.transition = effect.nInputCount >= 2;

    // The plugin's defaults are what a fresh instance reads back.
    host::Instance instance(module, effect);
    const int progress = out.transition ? host::progressParam(effect) : -1;
    for (const frei0r::PluginParam& param : frei0r::pluginParams(effect)) {
        if (param.target != frei0r::Target::Catalogue) {
            out.hidden.push_back(param.name);
            continue;
        }
        const DspParamDesc& desc = effect.pParams[param.index];
        Control control;
        control.property = param.name;
        const std::string word = componentWord(desc, param.component);
        control.label = host::paramTitle(effect, param.index) + (word.empty() ? "" : " " + word);
        control.unit = componentUnit(desc, param.component, host::paramUnit(effect, param.index));
        control.description = host::paramDescription(effect, param.index);
        control.low = param.low;
        control.high = param.high;
        switch (desc.nType) {
        case kDspParamSwitch:
            control.kind = ControlKind::Check;
            control.pluginDefault = frei0r::getValue(instance, param);
            break;
        case kDspParamColor: {
            control.kind = ControlKind::Colour;
            const f0r_param_color_t colour = frei0r::getColour(instance, param);
            const auto byte = [](float c) { return static_cast<unsigned>(std::lround(c * 255.0f)); };
            control.defaultRgb = byte(colour.r) << 16 | byte(colour.g) << 8 | byte(colour.b);
            break;
        }
        case kDspParamEnum: {
            control.kind = ControlKind::Choice;
            control.pluginDefault = frei0r::getValue(instance, param);
            for (int item = static_cast<int>(param.low); item <= static_cast<int>(param.high); ++item)
                control.choices.push_back(
                    {host::itemTitle(effect, param.index, item), frei0r::spanFraction(item, param.low, param.high)});
            break;
        }
        default:
            control.kind = ControlKind::Slider;
            control.whole = desc.nType == kDspParamByte || desc.nType == kDspParamInt;
            control.pluginDefault = frei0r::getValue(instance, param);
            control.decimals = control.whole ? 0 : decimalsFor(control.low, control.high, control.userDefault());
            // The plugin passes a changed number on to the next frame it renders.
            control.keyframable = true;
            break;
        }
        control.progress = param.index == progress;
        out.controls.push_back(control);
    }
    return out;
}

} // namespace dspfx::editors
