// Shotcut's filter folders: meta.qml names the filter, its MLT service and
// the parameters its keyframes panel draws as curves; ui.qml is the panel,
// written as Shotcut's own frei0r panels are (a KeyframableFilter with a
// grid of labelled controls, undo and keyframe buttons). Its sliders show
// the user's units; the panel turns them into the plugin's 0-1 values and
// back with the plugin's own line, value = low + plugin value * (high - low).
#include "adapters/editors/writers.h"

#include <cmath>
#include <cstdio>

namespace dspfx::editors {

namespace {

// Makes a single-quoted QML literal. A double quote needs no escape inside it, so qmlEscape leaves
// that character alone; changing the quote style here means changing the escaping too.
std::string quoted(const std::string& text) { return "'" + qmlEscape(text) + "'"; }

// Wraps the literal in qsTr, for text the user reads. Property names and other keys go through
// quoted alone, because they must reach the filter unchanged.
std::string translated(const std::string& text) { return "qsTr(" + quoted(text) + ")"; }

// Units short enough for the spin box; longer ones go under the slider.
constexpr std::size_t kShortUnit = 12;

// Pads to six hex digits, so 0x00FF80 becomes "#00ff80" and black "#000000". The mask drops
// anything above the 24 colour bits, which keeps the text at seven characters.
std::string colourText(unsigned rgb)
{
    char text[16];
    std::snprintf(text, sizeof(text), "#%06x", rgb & 0xFFFFFFu);
    return text;
}

// Calls item(control, index) for every control and puts ", " between the results; an empty list
// gives an empty string. No control is skipped, so element i of a table built this way belongs to
// controls[i].
template <class F>
std::string joined(const std::vector<Control>& controls, F item)
{
    std::string out;
    for (std::size_t i = 0; i < controls.size(); ++i)
        out += (i ? ", " : "") + item(controls[i], i);
    return out;
}

// Builds a QML id such as "control3" or "keyframes3". The functions that write the rows and those
// that write the handlers each build the ids again, so prefix and index must agree between them.
std::string id(const char* prefix, std::size_t i) { return prefix + std::to_string(i); }

} // namespace

// Replaces in a single pass, so the ampersand of an entity just written is not escaped again: "a<b
// & c" becomes "a&lt;b &amp; c". Both kinds of quote are replaced, so the result fits in element
// text and in attribute values.
std::string xmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Escapes text for a single-quoted QML literal: "it's" becomes "it\'s". A raw line break may not
// stand inside such a literal, so it is written as a backslash and the letter n.
std::string qmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Only the backslash is added here; the character itself follows at the end of the loop. A
        // newline skips that last step, since its replacement is already complete.
        if (c == '\\' || c == '\'')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Writes the metadata that ties the folder to its MLT service and to ui.qml. The property names
// listed here are the same Control::property strings the panel puts in its params table, so both
// sides address the same parameters.
std::string shotcutMeta(const EffectControls& effect)
{
    std::string out = "// Made by the dspfx build from the effect catalogue and texts/english.txt.\n";
    out += "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\nMetadata {\n";
    out += "    type: Metadata.Filter\n";
    out += "    name: " + translated("dspfx " + effect.displayName) + "\n";
    out += "    keywords: " + quoted("dspfx " + effect.displayName) + "\n";
    out += "    objectName: " + quoted(effect.pluginName) + "\n";
    out += "    mlt_service: " + quoted("frei0r." + effect.pluginName) + "\n";
    out += "    qml: 'ui.qml'\n";
    // Points into effect.controls, which stays unchanged while this function runs. Only
    // keyframable sliders qualify; an effect with none gets no keyframes block at all.
    std::vector<const Control*> curves;
    for (const Control& control : effect.controls)
        if (control.kind == ControlKind::Slider && control.keyframable)
            curves.push_back(&control);
    if (!curves.empty()) {
        out += "\n    keyframes {\n        allowAnimateIn: true\n        allowAnimateOut: true\n";
        std::string simple;
        for (const Control* control : curves)
            simple += (simple.empty() ? "" : ", ") + quoted(control->property);
        out += "        simpleProperties: [" + simple + "]\n        parameters: [\n";
        for (std::size_t i = 0; i < curves.size(); ++i) {
            // The keyframes panel draws the MLT value, the plugin's 0-1.
            out += "            Parameter {\n";
            out += "                name: " + translated(curves[i]->label) + "\n";
            out += "                property: " + quoted(curves[i]->property) + "\n";
            out += "                isCurve: true\n                minimum: 0\n                maximum: 1\n";
            // Separates the entries with commas and leaves none after the last.
            out += std::string("            }") + (i + 1 < curves.size() ? "," : "") + "\n";
        }
        out += "        ]\n    }\n";
    }
    out += "}\n";
    return out;
}

namespace {

// The panel's head: the imports, the per-control tables (plugin parameter,
// user range, default, choice values), the keyframable sliders and the
// value conversions.
std::string panelHead(const std::vector<Control>& controls)
{
    // Opens the KeyframableFilter element and leaves it open; shotcutPanel appends the body and
    // writes the closing brace.
    std::string out = "// Made by the dspfx build from the effect catalogue and texts/english.txt.\n";
    out += "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
           "import Shotcut.Controls 1.0 as Shotcut\n\n";
    out += "Shotcut.KeyframableFilter {\n";
    out += "    id: panel\n\n";
    out += "    // Per control: the plugin parameter, the user's value at the plugin's 0 and 1,\n"
           "    // and the plugin's default (0-1, or a colour).\n";
    // This table and the four after it are parallel: each has one entry per control, in the same
    // order, and the generated code reads them all with the control's own index. Leaving out an
    // entry that a kind of control does not use would shift all later ones.
    out += "    property var params: [" +
           joined(controls, [](const Control& c, std::size_t) { return quoted(c.property); }) + "]\n";
    out += "    property var lows: [" +
           joined(controls, [](const Control& c, std::size_t) { return exactNumber(c.low); }) + "]\n";
    out += "    property var highs: [" +
           joined(controls, [](const Control& c, std::size_t) { return exactNumber(c.high); }) + "]\n";
    out += "    property var defaults: [" +
           joined(controls,
                  [](const Control& c, std::size_t) {
                      // A colour's default is a quoted string such as '#00ff80', the others are
                      // plain numbers on the plugin's scale. Both can be handed to filter.set as
                      // they are.
                      return c.kind == ControlKind::Colour ? quoted(colourText(c.defaultRgb))
                                                           : exactNumber(c.pluginDefault);
                  }) +
           "]\n";
    out += "    property var choiceValues: [" +
           joined(controls,
                  [](const Control& c, std::size_t) {
                      // A control without choices yields "[]", which holds its place in the table.
                      std::string values;
                      for (const Choice& choice : c.choices)
                          values += (values.empty() ? "" : ", ") + exactNumber(choice.value);
                      return "[" + values + "]";
                  }) +
           "]\n";

    // The indices count all controls, not just sliders. With a check box at 0 and keyframable
    // sliders at 1 and 2 the list reads params[1], params[2]; sliderDefaults gets its values in
    // the same order.
    std::string sliders, sliderDefaults, sliderIds;
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].kind == ControlKind::Slider && controls[i].keyframable) {
            sliders += (sliders.empty() ? "" : ", ") + std::string("params[") + std::to_string(i) + "]";
            sliderDefaults += (sliderDefaults.empty() ? "" : ", ") + exactNumber(controls[i].pluginDefault);
        }
    out += "\n    keyframableParameters: [" + sliders + "]\n";
    // Start, middle and end values all begin at the plugin's defaults, on the 0-1 scale and not in
    // the user's units.
    out += "    startValues: [" + sliderDefaults + "]\n";
    out += "    middleValues: [" + sliderDefaults + "]\n";
    out += "    endValues: [" + sliderDefaults + "]\n";
    // Allows 34 for each control and for one row more, plus 60: three controls give 60 + 34 * 4 =
    // 196.
    out += "    width: 420\n    height: " + std::to_string(60 + 34 * static_cast<int>(controls.size() + 1)) + "\n\n";

    // With low -360 and high 360, a plugin value of 0.75 shows as -360 + 0.75 * 720 = 180.
    out += "    function toUser(i, v) { return lows[i] + v * (highs[i] - lows[i]); }\n";
    // The inverse of toUser: 180 in a range of -360 to 360 gives 540 / 720 = 0.75. An empty range
    // returns 0 instead of dividing by zero.
    out += "    function toPlugin(i, value) { return highs[i] === lows[i] ? 0 : (value - lows[i]) / (highs[i] - "
           "lows[i]); }\n";
    // Picks the closest item rather than an equal one, so a value that lost digits on its way
    // through text still finds its item. For values 0, 0.5 and 1, an input of 0.3 selects index 1;
    // at a tie such as 0.25 the earlier item stays, because the comparison is strict.
    out += "    function nearestChoice(i, v) {\n"
           "        var best = 0;\n"
           "        for (var k = 1; k < choiceValues[i].length; ++k)\n"
           "            if (Math.abs(choiceValues[i][k] - v) < Math.abs(choiceValues[i][best] - v))\n"
           "                best = k;\n"
           "        return best;\n"
           "    }\n\n";
    return out;
}

// setControls: every control from the filter's values at the playhead.
void appendSetControls(std::string& out, const std::vector<Control>& controls)
{
    // blockUpdate is raised while the controls are filled, because assigning to them fires their
    // change handlers, and the handlers that test it would write the values straight back to the
    // filter.
    out += "    function setControls() {\n        var position = getPosition();\n        blockUpdate = true;\n";
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const std::string n = std::to_string(i);
        switch (controls[i].kind) {
        case ControlKind::Slider:
            // Sliders are read at the playhead, since their value may differ from frame to frame;
            // the other kinds are read without a position.
            out += "        " + id("control", i) + ".value = toUser(" + n + ", filter.getDouble(params[" + n +
                   "], position));\n";
            // The keyframes button shows as checked only when the parameter has keyframes and
            // neither animate-in nor animate-out is in use, so keyframes present alongside those
            // two do not check it.
            if (controls[i].keyframable)
                out += "        " + id("keyframes", i) +
                       ".checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(params[" +
                       n + "]) > 0;\n";
            break;
        case ControlKind::Check:
            out += "        " + id("control", i) + ".checked = filter.getDouble(params[" + n + "]) >= 0.5;\n";
            break;
        case ControlKind::Colour:
            out += "        " + id("control", i) + ".value = filter.get(params[" + n + "]);\n";
            break;
        case ControlKind::Choice:
            out += "        " + id("control", i) + ".currentIndex = nearestChoice(" + n + ", filter.getDouble(params[" +
                   n + "]));\n";
            break;
        }
    }
    // The block is lifted only after the last assignment. Enabling comes afterwards and changes no
    // values.
    out += "        blockUpdate = false;\n        enableControls(isSimpleKeyframesActive());\n    }\n\n";
}

// enableControls and updateSimpleKeyframes, over the keyframable sliders.
void appendKeyframeFunctions(std::string& out, const std::vector<Control>& controls)
{
    // Switches the keyframable sliders only; check boxes, colours, choices and other sliders stay
    // usable in either state.
    out += "    function enableControls(enabled) {\n";
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].kind == ControlKind::Slider && controls[i].keyframable)
            out += "        " + id("control", i) + ".enabled = enabled;\n";
    out += "    }\n\n";

    // Refreshes the controls first, so that what is then sent to the filter is its current value
    // and not a stale one. Each slider passes null where its own change handler passes the
    // playhead position.
    out += "    function updateSimpleKeyframes() {\n        setControls();\n";
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].kind == ControlKind::Slider && controls[i].keyframable)
            out += "        updateFilter(params[" + std::to_string(i) + "], toPlugin(" + std::to_string(i) + ", " +
                   id("control", i) + ".value), " + id("keyframes", i) + ", null);\n";
    out += "    }\n\n";
}

// The label of control c, with its description and unit as a hover tip.
void appendControlLabel(std::string& out, const Control& c)
{
    std::string tip = c.description;
    if (!c.unit.empty())
        tip += (tip.empty() ? "" : " ") + std::string("Unit: ") + c.unit + ".";
    // A check box carries its title on the box itself, so its label is left empty. The Label is
    // still written, because it fills the first of the grid's four columns.
    out += "        Label {\n            text: " + translated(c.kind == ControlKind::Check ? "" : c.label) +
           "\n"
           "            Layout.alignment: Qt.AlignRight\n";
    if (!tip.empty())
        out += "\n            Shotcut.HoverTip {\n                text: " + translated(tip) + "\n            }\n";
    out += "        }\n\n";
}

// A slider row: the spinner, its undo button, its keyframes button (or a
// spacer) and a long unit on a line of its own.
void appendSliderRow(std::string& out, const Control& c, std::size_t i)
{
    const std::string n = std::to_string(i);
    const std::string control = id("control", i);
    const bool shortUnit = !c.unit.empty() && c.unit.size() <= kShortUnit;
    // One step moves the last digit shown: two decimals give 0.01, whole numbers give 1.
    const double step = c.whole ? 1.0 : std::pow(10.0, -c.decimals);
    out += "        Shotcut.SliderSpinner {\n            id: " + control + "\n\n";
    out += "            minimumValue: " + exactNumber(c.low) + "\n";
    out += "            maximumValue: " + exactNumber(c.high) + "\n";
    out += "            stepSize: " + exactNumber(step) + "\n";
    out += "            decimals: " + std::to_string(c.decimals) + "\n";
    // "pixels" fits after the number, while "fraction of the frame width", at 27 characters, gets
    // a line of its own below.
    if (shortUnit)
        out += "            suffix: " + quoted(" " + c.unit) + "\n";
    // A keyframable slider leaves the writing to updateFilter, which also takes its keyframes
    // button and the position. Any other slider sets the property directly and must test
    // blockUpdate itself.
    if (c.keyframable)
        out += "            onValueChanged: updateFilter(params[" + n + "], toPlugin(" + n + ", value), " +
               id("keyframes", i) + ", getPosition())\n";
    else
        out +=
            "            onValueChanged: if (!blockUpdate) filter.set(params[" + n + "], toPlugin(" + n + ", value))\n";
    out += "        }\n\n";
    // Only the slider is set, in the user's units; its onValueChanged handler then carries the
    // value to the filter.
    out += "        Shotcut.UndoButton {\n            onClicked: " + control + ".value = toUser(" + n + ", defaults[" +
           n + "])\n        }\n\n";
    // Either branch adds exactly one item, the fourth cell of the row. Without the spacer the next
    // control's label would slide up into this row.
    if (c.keyframable)
        out += "        Shotcut.KeyframesButton {\n            id: " + id("keyframes", i) +
               "\n\n"
               "            onToggled: {\n                enableControls(true);\n"
               "                toggleKeyframes(checked, params[" +
               n + "], toPlugin(" + n + ", " + control + ".value));\n            }\n        }\n\n";
    else
        out += "        Item {\n            width: 1\n        }\n\n";
    // The spacer and a label three columns wide make up another full row of four, with the unit
    // beneath the slider.
    if (!c.unit.empty() && !shortUnit)
        out += "        Item {\n            width: 1\n        }\n\n"
               "        Label {\n            text: " +
               translated(c.unit) +
               "\n"
               "            font.italic: true\n            Layout.columnSpan: 3\n        }\n\n";
}

// A check box row with its undo button.
void appendCheckRow(std::string& out, const Control& c, std::size_t i)
{
    const std::string n = std::to_string(i);
    const std::string control = id("control", i);
    // Label, box, undo button and spacer fill the four columns. Undo only changes the check mark,
    // and onCheckedChanged writes the 1 or 0.
    out += "        CheckBox {\n            id: " + control + "\n\n";
    out += "            text: " + translated(c.label) + "\n";
    out += "            onCheckedChanged: if (!blockUpdate) filter.set(params[" + n + "], checked ? 1 : 0)\n";
    out += "        }\n\n";
    out += "        Shotcut.UndoButton {\n            onClicked: " + control + ".checked = defaults[" + n +
           "] >= 0.5\n        }\n\n        Item {\n            width: 1\n        }\n\n";
}

// A colour picker row with its undo button.
void appendColourRow(std::string& out, std::size_t i)
{
    const std::string n = std::to_string(i);
    const std::string control = id("control", i);
    out += "        Shotcut.ColorPicker {\n            id: " + control + "\n\n";
    // Joining with an empty string turns the picker's value into text before it is stored.
    out += "            onValueChanged: if (!blockUpdate) filter.set(params[" + n + "], '' + value)\n";
    out += "        }\n\n";
    out += "        Shotcut.UndoButton {\n            onClicked: " + control + ".value = defaults[" + n +
           "]\n        }\n\n        Item {\n            width: 1\n        }\n\n";
}

// A choice row: the combo box of the choices' titles and its undo button.
void appendChoiceRow(std::string& out, const Control& c, std::size_t i)
{
    const std::string n = std::to_string(i);
    const std::string control = id("control", i);
    // The titles follow the order of c.choices, as choiceValues does, so one currentIndex selects
    // both the title and its plugin value.
    std::string titles;
    for (const Choice& choice : c.choices)
        titles += (titles.empty() ? "" : ", ") + translated(choice.title);
    out += "        Shotcut.ComboBox {\n            id: " + control + "\n\n";
    out += "            implicitWidth: 180\n";
    out += "            model: [" + titles + "]\n";
    out += "            onActivated: if (!blockUpdate) filter.set(params[" + n + "], choiceValues[" + n +
           "][currentIndex])\n";
    out += "        }\n\n";
    // Unlike the other undo buttons this one writes the filter itself: the row's handler is
    // onActivated, which answers the user's pick and not an index set from code.
    out += "        Shotcut.UndoButton {\n            onClicked: {\n                " + control +
           ".currentIndex = nearestChoice(" + n + ", defaults[" + n + "]);\n                filter.set(params[" + n +
           "], defaults[" + n +
           "]);\n            }\n        }\n\n        Item {\n            width: 1\n"
           "        }\n\n";
}

} // namespace

// Assembles the panel in order: tables and conversions, functions, start-up code, the grid of
// controls, then the connections that keep it current. All pieces take the same control list,
// which keeps their indices and ids in step.
std::string shotcutPanel(const EffectControls& effect)
{
    const std::vector<Control>& controls = effect.controls;
    std::string out = panelHead(controls);

    appendSetControls(out, controls);
    appendKeyframeFunctions(out, controls);

    // A new filter first gets every default, unconverted because the table already holds plugin
    // values, and these are saved as a preset. setControls runs last and for existing filters too,
    // so the panel shows what the filter holds.
    out += "    Component.onCompleted: {\n        if (filter.isNew) {\n"
           "            for (var i = 0; i < params.length; ++i)\n"
           "                filter.set(params[i], defaults[i]);\n"
           "            filter.savePreset(preset.parameters);\n        }\n        setControls();\n    }\n\n";

    // The grid has four columns and places items in the order written, so every row below must
    // fill exactly four cells.
    out += "    GridLayout {\n        anchors.fill: parent\n        anchors.margins: 8\n        columns: 4\n\n";
    out +=
        "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n        }\n\n";
    // Each parameter is reset before a preset loads, so one that the preset does not mention keeps
    // no value from before. Once it is loaded, the controls are refreshed before the simple
    // keyframes are set up again.
    out += "        Shotcut.Preset {\n            id: preset\n\n            parameters: panel.params\n"
           "            Layout.columnSpan: 3\n"
           "            onBeforePresetLoaded: {\n                for (var i = 0; i < params.length; ++i)\n"
           "                    filter.resetProperty(params[i]);\n            }\n"
           "            onPresetSelected: {\n                setControls();\n                "
           "initializeSimpleKeyframes();\n"
           "            }\n        }\n\n";

    // i must stay the index in the full control list, since the rows use it for their ids and for
    // the lookups in the tables.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        appendControlLabel(out, c);
        switch (c.kind) {
        case ControlKind::Slider:
            appendSliderRow(out, c, i);
            break;
        case ControlKind::Check:
            appendCheckRow(out, c, i);
            break;
        case ControlKind::Colour:
            appendColourRow(out, i);
            break;
        case ControlKind::Choice:
            appendChoiceRow(out, c, i);
            break;
        }
    }
    // An item that takes the leftover height keeps the rows together at the top; the second brace
    // closes the grid.
    out += "        Item {\n            Layout.fillHeight: true\n        }\n    }\n\n";

    // The filter's values change under the panel (undo, keyframes, the playhead).
    out += "    Connections {\n        function onChanged() { setControls(); }\n"
           "        function onInChanged() { updateSimpleKeyframes(); }\n"
           "        function onOutChanged() { updateSimpleKeyframes(); }\n"
           "        function onAnimateInChanged() { updateSimpleKeyframes(); }\n"
           "        function onAnimateOutChanged() { updateSimpleKeyframes(); }\n"
           "        function onPropertyChanged(name) { setControls(); }\n\n"
           "        target: filter\n    }\n\n";
    // Moving the playhead changes no property of the filter, so the sliders need this separate
    // connection to follow their keyframes.
    out += "    Connections {\n        function onPositionChanged() { setControls(); }\n\n"
           "        target: producer\n    }\n";
    // Closes the KeyframableFilter that panelHead opened.
    out += "}\n";
    return out;
}

} // namespace dspfx::editors
