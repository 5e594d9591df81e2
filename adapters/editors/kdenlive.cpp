// Kdenlive's effect and composition descriptions: one XML file per effect,
// in the format of Kdenlive's own frei0r_*.xml files. Kdenlive shows a
// number as the MLT value times `factor` (22.12 knows no offset), so a
// number whose range starts at 0 is shown in the user's units exactly; one
// that starts elsewhere is a list of its whole values when it has few, else
// a slider that counts from its minimum.
#include "adapters/editors/writers.h"

#include <cmath>
#include <cstdio>

namespace dspfx::editors {

namespace {

// Kdenlive's list control lists whole values up to this many.
constexpr double kMostListItems = 40;

// Units short enough to sit after the number in Kdenlive's spin box.
constexpr std::size_t kShortUnit = 12;

std::string attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + xmlEscape(value) + "\"";
}

std::string element(const char* name, const std::string& text, const char* indent)
{
    return std::string(indent) + "<" + name + ">" + xmlEscape(text) + "</" + name + ">\n";
}

// A list item's value as MLT gives it back (six significant digits).
std::string listValue(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// A unit after a control's name.
std::string unitText(const std::string& unit) { return unit.empty() ? "" : " [" + unit + "]"; }

std::string comment(const Control& control, const std::string& extra = "")
{
    std::string text = control.description;
    if (!control.unit.empty())
        text += (text.empty() ? "" : " ") + std::string("Unit: ") + control.unit + ".";
    if (!extra.empty())
        text += (text.empty() ? "" : " ") + extra;
    return text;
}

std::string sliderParameter(const Control& control)
{
    const bool fromZero = control.low == 0.0 && control.high > 0.0;
    const double count = control.high - control.low + 1.0;
    std::string out;
    if (!fromZero && control.whole && count <= kMostListItems) {
        // One list item per whole value. Kdenlive finds the selected item by
        // the value MLT gives back, which MLT keeps in six digits; the plugin
        // rounds to the whole value, so six digits select it exactly.
        std::string values, titles;
        std::string defaultValue;
        for (double v = control.low; v <= control.high; v += 1.0) {
            const std::string value = listValue(frei0r::spanFraction(v, control.low, control.high));
            values += (values.empty() ? "" : ";") + value;
            titles += (titles.empty() ? "" : ",") + shownNumber(v, 0);
            if (v == std::round(control.userDefault()))
                defaultValue = value;
        }
        out += "    <parameter" + attribute("type", "list") + attribute("name", control.property) +
               attribute("default", defaultValue) + attribute("paramlist", values) + ">\n";
        out += element("paramlistdisplay", titles, "        ");
        out += element("name", control.label + unitText(control.unit), "        ");
        out += element("comment", comment(control), "        ");
        out += "    </parameter>\n";
        return out;
    }
    // The slider shows MLT value * factor: the user's value when the range
    // starts at 0, else the distance above the minimum.
    const double factor = control.high - control.low;
    std::string label = control.label;
    std::string extra;
    if (!fromZero) {
        label += " above " + shortNumber(control.low);
        extra = "The slider counts from " + shortNumber(control.low) + ": 0 is " + shortNumber(control.low) + " and " +
                shortNumber(factor) + " is " + shortNumber(control.high) + ".";
    }
    const bool shortUnit = !control.unit.empty() && control.unit.size() <= kShortUnit;
    if (!shortUnit)
        label += unitText(control.unit);
    // A transition's progress runs from the first picture to the second
    // over the composition unless the user sets keyframes.
    const std::string defaultValue = control.progress ? "0=0;-1=1" : exactNumber(control.pluginDefault);
    out += "    <parameter" + attribute("type", control.keyframable ? "animated" : "constant") +
           attribute("name", control.property) + attribute("default", defaultValue) + attribute("min", "0") +
           attribute("max", shownNumber(factor, control.decimals)) + attribute("factor", exactNumber(factor)) +
           attribute("decimals", std::to_string(control.decimals)) +
           (shortUnit ? attribute("suffix", " " + control.unit) : "") + ">\n";
    out += element("name", label, "        ");
    out += element("comment", comment(control, extra), "        ");
    out += "    </parameter>\n";
    return out;
}

std::string parameter(const Control& control)
{
    std::string out;
    switch (control.kind) {
    case ControlKind::Slider:
        return sliderParameter(control);
    case ControlKind::Check:
        out += "    <parameter" + attribute("type", "bool") + attribute("name", control.property) +
               attribute("default", control.pluginDefault >= 0.5 ? "1" : "0") + ">\n";
        break;
    case ControlKind::Colour: {
        char colour[16];
        std::snprintf(colour, sizeof(colour), "0x%06xff", control.defaultRgb & 0xFFFFFFu);
        out += "    <parameter" + attribute("type", "color") + attribute("name", control.property) +
               attribute("default", colour) + ">\n";
        break;
    }
    case ControlKind::Choice: {
        std::string values, titles, defaultValue;
        for (const Choice& choice : control.choices) {
            const std::string value = listValue(choice.value);
            values += (values.empty() ? "" : ";") + value;
            titles += (titles.empty() ? "" : ",") + choice.title;
            if (choice.value == control.pluginDefault)
                defaultValue = value;
        }
        out += "    <parameter" + attribute("type", "list") + attribute("name", control.property) +
               attribute("default", defaultValue) + attribute("paramlist", values) + ">\n";
        out += element("paramlistdisplay", titles, "        ");
        break;
    }
    }
    out += element("name", control.label, "        ");
    out += element("comment", comment(control), "        ");
    out += "    </parameter>\n";
    return out;
}

} // namespace

std::string kdenliveDescription(const EffectControls& effect)
{
    const char* root = effect.transition ? "transition" : "effect";
    const std::string service = "frei0r." + effect.pluginName;
    std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
    out += "<!-- Made by the dspfx build from the effect catalogue and texts/english.txt. -->\n";
    out += std::string("<") + root + attribute("tag", service) + attribute("id", service) + ">\n";
    out += element("name", "dspfx " + effect.displayName, "    ");
    out += element("description", effect.description, "    ");
    out += element("author", effect.author, "    ");
    for (const Control& control : effect.controls)
        out += parameter(control);
    out += std::string("</") + root + ">\n";
    return out;
}

std::string kdenliveCategory(const std::vector<EffectControls>& effects)
{
    std::string list;
    for (const EffectControls& effect : effects)
        if (!effect.transition)
            list += (list.empty() ? "" : ",") + std::string("frei0r.") + effect.pluginName;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE kpartgui SYSTEM \"kpartgui.dtd\">\n"
           "<!-- The dspfx group for Kdenlive's effect list: Kdenlive reads its groups from the first\n"
           "     kdenliveeffectscategory.rc on its data path, so this group goes into a copy of that file\n"
           "     (docs/editors.md shows how). -->\n"
           "<data name=\"effects\" version=\"0\">\n<group" +
           attribute("list", list) + ">\n<text>dspfx</text>\n</group>\n</data>\n";
}

} // namespace dspfx::editors
