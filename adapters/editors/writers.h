// The editors' files made from an effect's controls.
#pragma once

#include <string>
#include <vector>

#include "adapters/editors/controls.h"

namespace dspfx::editors {

// Text for XML character data and attribute values.
std::string xmlEscape(const std::string& text);
// Text inside a single-quoted QML (JavaScript) string.
std::string qmlEscape(const std::string& text);

// Kdenlive: the effect's (or transition's) description, and the dspfx group
// of its effect list.
std::string kdenliveDescription(const EffectControls& effect);
std::string kdenliveCategory(const std::vector<EffectControls>& effects);

// Shotcut: a filter folder's meta.qml and ui.qml.
std::string shotcutMeta(const EffectControls& effect);
std::string shotcutPanel(const EffectControls& effect);

} // namespace dspfx::editors
