// The frei0r face of an effect's parameters. Every catalogue parameter
// becomes one or more frei0r parameters: numbers as doubles whose [0, 1]
// spans the catalogue range, switches as bools, colours as colours, points
// as two doubles and rectangles as four, enumerations as a double that
// steps through the items. The plugin adds its own settings: the worker
// thread count, the random seed (effects that seed their generator) and,
// for transitions, a duration for hosts that only pass the time.
#pragma once

// The frei0r header declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace dspfx::frei0r {

// What a frei0r parameter drives.
enum class Target { Catalogue, Threads, Seed, Duration };

struct PluginParam {
    std::string name;
    std::string explanation;
    int type = F0R_PARAM_DOUBLE; // F0R_PARAM_BOOL, F0R_PARAM_DOUBLE or F0R_PARAM_COLOR
    Target target = Target::Catalogue;
    int index = -1;    // the catalogue parameter (Target::Catalogue)
    int component = 0; // the coordinate of a point (x, y) or rectangle (left, top, right, bottom)
    double low = 0.0;  // what a double of 0 stands for
    double high = 1.0; // what a double of 1 stands for
};

// Longest duration a transition's Duration setting reaches (at 1), in seconds.
constexpr double kMaxDurationSeconds = 100.0;

// Whether the effect seeds its random generator from the instance's seed.
bool usesSeed(const DspEffectDesc& effect);

// The frei0r parameters of an effect, in order: the catalogue parameters in
// declaration order, then Threads, Seed (effects that use it) and Duration
// (transitions).
std::vector<PluginParam> pluginParams(const DspEffectDesc& effect);

// The number a frei0r double v stands for in [low, high]: exactly low at 0
// and below, exactly high at 1 and above, linear between. v must be a number.
double spanValue(double v, double low, double high);
// Where a number lies in [low, high] as a frei0r double (0 when the span is empty).
double spanFraction(double value, double low, double high);

// Frei0r bools are true from 0.5 up.
inline bool boolValue(double v) { return v >= 0.5; }

// Writes a frei0r double (or bool) into the instance's parameter block.
// Not-a-number leaves the value as it was; so does a value that maps onto
// the one already there, which keeps that parameter's change flag clear.
void setValue(host::Instance& instance, const PluginParam& param, double v);
void setColour(host::Instance& instance, const PluginParam& param, const f0r_param_color_t& colour);
// The instance's current value as the frei0r double (or bool) or colour.
double getValue(host::Instance& instance, const PluginParam& param);
f0r_param_color_t getColour(host::Instance& instance, const PluginParam& param);

// The plugin settings: thread count (0 one thread, 1 all processors),
// seed (0 to 2^32 - 1) and duration (0 to kMaxDurationSeconds).
int threadCount(double v, std::uint32_t processors);
std::uint32_t seedValue(double v);
double durationSeconds(double v);

} // namespace dspfx::frei0r
