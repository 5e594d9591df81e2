// The reference host library: what a host of the module does, done once.
// It loads a module file, opens it through its two exports, walks the
// catalogue, and drives effect instances (records, parameter blocks,
// geometry, inputs, rendering, release) exactly as a host would. It links
// nothing of the module; tools, adapters and tests all go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module/abi.h"

namespace dspfx::host {

// "IDS_Vi_Param_Threshold_Name" -> "Threshold", "IDS_DSP_Vi_Solarize_Name"
// -> "Solarize"; enumeration items after ';' are dropped.
std::string displayName(const char* key);
// The item names of an enumeration key ("...;box;circle" -> {box, circle}).
std::vector<std::string> enumItems(const char* key);
// Names of the nSurfaceMask bits ("system", "cuda", "brook", "context", "kernel").
std::vector<std::string> surfaceNames(std::uint32_t mask);
// Type name of a parameter type code ("byte", "enum", "int", "float", ...).
const char* paramTypeName(std::uint32_t type);

// ---- texts ----
// The resource library's texts: display names, descriptions, authors and
// vendors, and what each parameter does with its unit. A resource library
// exports DSPFX_TextTable, which hands out one table "key\0text\0key\0..."
// (texts/english.txt lists the keys). Without one, the names come from the
// keys themselves (displayName) and the descriptions are empty.
constexpr const char* kTextTableSymbol = "DSPFX_TextTable";
using TextTableFn = const char* (*)(std::size_t* size);

// The texts of a table; a key given twice keeps its first text.
class Texts {
public:
    Texts() = default;
    Texts(const char* table, std::size_t size);
    // The text of a key; null when there is none.
    const std::string* find(std::string_view key) const;
    bool empty() const { return m_entries.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<std::string, std::string>> m_entries; // sorted by key
};

// The texts of the module's resource library (found through its
// hResModule); when the module serves as its own resource library, the
// texts given to setFallbackTexts, else none. Parsed texts are kept for
// the life of the process, so the reference stays valid.
const Texts& moduleTexts(const DspModuleDesc& module);
// Texts for modules without a resource library of their own (a plugin that
// carries the module and its texts inside it). Null clears them.
void setFallbackTexts(TextTableFn table);

// What a host shows for the catalogue: the resource texts, or the fallback
// made from the keys and the descriptor's own strings.
std::string moduleTitle(const DspModuleDesc& module);
std::string effectTitle(const DspEffectDesc& effect);
std::string effectDescription(const DspEffectDesc& effect);
std::string effectAuthor(const DspEffectDesc& effect);
std::string effectVendor(const DspEffectDesc& effect);
std::string paramTitle(const DspEffectDesc& effect, int index);
// What the parameter does in this effect (the effect's own text, else the
// text of the parameter's description key); empty when none.
std::string paramDescription(const DspEffectDesc& effect, int index);
// The unit of its value ("pixels", "fraction of the frame width"); empty
// for switches, colours and enumerations and when there are no texts.
std::string paramUnit(const DspEffectDesc& effect, int index);
// The display name of an enumeration item (the item name without texts).
std::string itemTitle(const DspEffectDesc& effect, int index, int item);

// Case-insensitive comparison of ASCII names.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Edit distance (insertions, deletions, substitutions), case-insensitive.
std::size_t editDistance(std::string_view a, std::string_view b);
// The candidates close to an unknown name, closest first (at most five):
// small edit distance, or the name as a prefix or part of a candidate.
std::vector<std::string> closeMatches(std::string_view name, const std::vector<std::string>& candidates);

// Frames wider or taller than this are refused by the module.
constexpr std::int32_t kMaxFrameSide = 16384;

// Parameters of an effect by key ("P1") or display name, case-insensitive;
// -1 when none.
int findParam(const DspEffectDesc& effect, std::string_view name);
// Display names of the effect's parameters closest to an unknown name.
std::vector<std::string> closeParamNames(const DspEffectDesc& effect, std::string_view name);
// "a, b or c".
std::string joinNames(const std::vector<std::string>& names);
// The message for an unknown parameter name: "unknown parameter 'amplitde'
// for Wave; did you mean Amplitude? (its parameters: Period, Amplitude)".
std::string unknownParamMessage(const DspEffectDesc& effect, std::string_view name);
// The parameter a transition's progress runs through ("Percentage", else the
// first float parameter); -1 when the effect has none.
int progressParam(const DspEffectDesc& effect);

// A loaded and opened module. Destruction calls ORX_DSP_DeInitModule and
// unloads the library, so every Instance of it must be destroyed first.
class Module {
public:
    // Loads the module file and calls ORX_DSP_InitModule; null with a
    // message in *error on failure.
    static std::unique_ptr<Module> load(const std::string& path, std::string* error);
    // Opens a module whose code is linked into the caller (a plugin that
    // carries the module inside it) through its two entry points: calls
    // init and checks the catalogue as load does. Nothing is loaded, and
    // destruction only calls deinit.
    static std::unique_ptr<Module> open(DspInitModuleFn init, DspDeInitModuleFn deinit, std::string* error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const DspModuleDesc& descriptor() const { return *m_desc; }
    int effectCount() const;
    const DspEffectDesc& effect(int index) const;
    // By identifier, display name or name key, case-insensitive; null if none.
    const DspEffectDesc* findEffect(std::string_view name) const;
    // Display names closest to an unknown name (for error messages).
    std::vector<std::string> closeEffectNames(std::string_view name) const;
    // "unknown effect 'wav'; did you mean Wave?" (hosts add where to look).
    std::string unknownEffectMessage(std::string_view name) const;
    void* libraryHandle() const { return m_library; }

private:
    Module() = default;
    void* m_library = nullptr;
    const DspModuleDesc* m_desc = nullptr;
    DspDeInitModuleFn m_deinit = nullptr;
};

// One value of a parameter, in the catalogue's binary form.
struct ParamValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;

    static ParamValue ofByte(std::uint8_t v);
    static ParamValue ofInt(std::int32_t v);
    static ParamValue ofFloat(float v);
    static ParamValue ofSwitch(bool v);
    static ParamValue ofColour(std::uint32_t rgb); // red in bits 0 to 7
    static ParamValue ofEnum(std::int32_t item);
    static ParamValue ofPoint(float x, float y);
    static ParamValue ofRect(float left, float top, float right, float bottom);
};

// Parses text as a value of the parameter's type ("0.5", "on", "#FF8000",
// "255,128,0", "0.5,0.5", "0,0,1,1", an item name). False with a message.
bool parseParamValue(const DspParamDesc& param, std::string_view text, ParamValue* value, std::string* error);
// The value formatted as text of the same forms.
std::string formatParamValue(const DspParamDesc& param, const void* bytes);
// True when the value lies inside the catalogue's [min, max]. Switches and
// colours are always in range; an enumeration must name one of its items;
// a point's coordinates lie between the minimum and maximum point's; a
// rectangle lies inside the rectangle stored as its maximum.
bool paramValueInRange(const DspParamDesc& param, const ParamValue& value);
// The catalogue range as text ("0 to 255", "box, circle", "inside 0,0,1,1").
std::string formatParamRange(const DspParamDesc& param);
// What text a value of the parameter takes, for messages ("an integer 0 to
// 255", "on or off", "#RRGGBB or r,g,b", ...), with the catalogue range.
std::string describeParamValue(const DspParamDesc& param);

// The parameter host object the module calls at InitParams.
class ParamHost : public DspParamHost {
public:
    void BeginInitParams() override { ++m_calls; }
    int calls() const { return m_calls; }

private:
    int m_calls = 0;
};

// One effect instance: owns the zero-filled record, the zero-filled private
// block, the packed parameter block, its change flags and the parameter host.
// Destruction runs Unprepare and Close, as a host does.
class Instance {
public:
    Instance(const Module& module, const DspEffectDesc& effect);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const DspEffectDesc& effect() const { return *m_effect; }
    bool isTransition() const { return m_effect->nInputCount >= 2; }
    // What InitParams answered when the instance was made.
    DspHResult initResult() const { return m_initResult; }
    bool prepared() const { return m_prepared; }
    DspInstance& record() { return *m_record; }
    std::uint8_t* privateBlock() { return m_private.data(); }
    // The packed parameter block; the record points at it, so its size is fixed.
    std::vector<std::uint8_t>& paramBlock() { return m_params; }
    std::vector<std::int32_t>& changeFlags() { return m_changed; }
    ParamHost& paramHost() { return m_paramHost; }

    // Frame geometry and services, as the host fills the record.
    void setFrame(std::int32_t width, std::int32_t height);
    void setPixelFormat(std::uint32_t format); // kDspFormatARGB or kDspFormatAYUV
    void setFieldMode(std::uint32_t mode);
    void setAspect(std::int32_t width, std::int32_t height);
    void setThreads(std::int32_t count);
    void setLevel(std::int32_t level);
    void setSeed(std::uint32_t seed);
    void setSurfaceType(std::uint32_t type);
    void setFixedSize(bool fixed);

    // Index of a parameter by key ("P1") or display name, case-insensitive;
    // -1 when none.
    int findParam(std::string_view name) const;
    const DspParamDesc& param(int index) const { return m_effect->pParams[index]; }
    int paramCount() const { return static_cast<int>(m_effect->nParamCount); }
    std::size_t paramOffset(int index) const;
    // Writes a value (of the parameter's size) and sets its change flag.
    bool setParam(int index, const ParamValue& value, std::string* error);
    bool setParam(std::string_view name, const ParamValue& value, std::string* error);
    // Parses the text as the parameter's type, then sets it.
    bool setParamText(std::string_view name, std::string_view text, std::string* error);
    // Every parameter at the lowest (or highest) value of its range, but a
    // transition's progress and rectangles (whose maximum is the bounding
    // rectangle); for checks over a catalogue's extremes.
    bool setParamsToBound(bool lowest, std::string* error);
    // Clears every change flag (render does so after every frame).
    void clearChangeFlags();

    // The callbacks, in the host's order. Each returns the module's result
    // (0x80004001 for an empty slot). prepare() on a prepared instance runs
    // Unprepare first, as a host does when the frame size changes.
    DspHResult initParams();
    DspHResult prepare();
    DspHResult setInput(std::int32_t index, void* buffer);
    DspHResult process(void* output);
    DspHResult unprepare();
    DspHResult close();

    // SetInput for each input, then Process into output, then clears the
    // change flags; a filter ignores b. Prepares first when the instance is
    // not prepared or its width, height, thread count or seed changed since
    // Prepare. 0x80004003 for a missing buffer. The module may write into
    // the inputs (RotateCW sets the alpha bytes of input B).
    DspHResult render(const void* a, const void* b, void* output);
    DspHResult render(const void* input, void* output) { return render(input, nullptr, output); }

private:
    const DspEffectDesc* m_effect;
    std::unique_ptr<DspInstance> m_record;
    std::vector<std::uint8_t> m_private;
    std::vector<std::uint8_t> m_params;
    std::vector<std::int32_t> m_changed;
    ParamHost m_paramHost;
    DspHResult m_initResult = kDspOk;
    bool m_prepared = false;
    bool m_needUnprepare = false;
    bool m_needClose = false;
    // What Prepare saw, so that render knows when to prepare again.
    std::int32_t m_preparedWidth = 0;
    std::int32_t m_preparedHeight = 0;
    std::int32_t m_preparedThreads = 0;
    std::uint32_t m_preparedSeed = 0;
};

} // namespace dspfx::host
