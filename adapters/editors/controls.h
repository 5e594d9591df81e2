// What an editor's panel shows for each frei0r parameter of a dspfx plugin:
// the control, its label and unit, and how a value in the user's units
// becomes the plugin's 0-1 value. Made from the plugin's own parameter list
// (adapters/frei0r/params.h) and the texts, so every editor file says what
// the plugin does.
#pragma once

// The frei0r header declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <string>
#include <vector>

#include "adapters/frei0r/params.h"
#include "host/host.h"

namespace dspfx::editors {

enum class ControlKind {
    Slider, // a number: user value = low + plugin value * (high - low)
    Check,  // a switch
    Colour, // a colour
    Choice, // an enumeration: one plugin value per item
};

struct Choice {
    std::string title;  // what the list shows
    double value = 0.0; // the plugin value that selects it
};

struct Control {
    ControlKind kind = ControlKind::Slider;
    std::string property;        // the frei0r parameter's name, the MLT property
    std::string label;           // "Soft Edge", "Mask Left"
    std::string unit;            // "pixels", "fraction of the frame width"; may be empty
    std::string description;     // what it does
    double low = 0.0;            // the user value at plugin value 0
    double high = 1.0;           // the user value at plugin value 1
    bool whole = false;          // whole numbers only (the plugin rounds)
    double pluginDefault = 0.0;  // the plugin's default, 0-1 (or 0/1 for a check)
    unsigned defaultRgb = 0;     // a colour's default, 0xRRGGBB
    std::vector<Choice> choices; // Choice only
    int decimals = 0;            // digits after the point a slider shows
    bool keyframable = false;    // the plugin takes a new value on any frame
    bool progress = false;       // a transition's progress, from the first picture (0) to the second (1)

    // The default in the user's units (a whole number for whole ones).
    double userDefault() const;
};

struct EffectControls {
    const DspEffectDesc* effect = nullptr;
    std::string pluginName;  // "dspfx_moonlight": the plugin file and MLT service "frei0r.dspfx_moonlight"
    std::string displayName; // "Moon Light"
    std::string description;
    std::string author;
    bool transition = false;
    std::vector<Control> controls;   // in the plugin's parameter order, plugin settings left out
    std::vector<std::string> hidden; // plugin settings the panels leave at their defaults
};

// The controls of one effect of the opened module.
EffectControls effectControls(const host::Module& module, const DspEffectDesc& effect);

// A number as the shortest text that reads back as the same double.
std::string exactNumber(double value);
// A number in six significant digits, for labels ("0.02", "-360").
std::string shortNumber(double value);
// A number as an editor shows it, with at most decimals digits after the point.
std::string shownNumber(double value, int decimals);

} // namespace dspfx::editors
