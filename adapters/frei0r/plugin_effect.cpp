// The effect a plugin carries: built once per plugin with the effect's
// display name in DSPFX_FREI0R_EFFECT.
namespace dspfx::frei0r {

const char* pluginEffect() { return DSPFX_FREI0R_EFFECT; }

} // namespace dspfx::frei0r
