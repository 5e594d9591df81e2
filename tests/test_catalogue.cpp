// The catalogue as a host sees it: the module file is loaded, opened through
// ORX_DSP_InitModule, and every descriptor field, string, value cell and
// callback slot is compared with the published tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "effects/registered_effects.h"
#include "host/alpha.h"
#include "module/abi.h"
#include "module/catalogue.h"
#include "module/effect_definition.h"
#include "platform/platform.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

// ---- expected effects ---------------------------------------------------------

// Slot names: "own" for the effect's own callback, otherwise the shared
// callback it uses ("ColorEdge.close" and the like: the Close or Unprepare
// of that effect, which another effect uses as well).
struct EffectRow {
    // The position of a row in kEffectRows is the effect's number: the tests compare row i with
    // entry i of the module's pEffects, and ParamRow::effect refers to the same position. A row
    // inserted in the middle therefore renumbers the parameter rows after it.
    const char* id;
    // The description key has no column of its own; EffectDescriptors derives it from this key
    // with descKeyOf.
    const char* nameId;
    const char* author;
    const char* vendor;
    const char* subclass;
    // Each f column is compared with the nField member that has the same suffix, f4C with nField4C
    // for example. The rows are filled by position, so the order here matters: Kaleidoscope's 10,
    // 1, 1, 0x515, 1, 0, 0, 2, 3, 4, 56 gives category 10, subclass code 1, one input, four
    // parameters and, as the last number, a private size of 56.
    std::uint32_t category, subclassCode, inputs, surfaceMask, f40, f48, f4C, f60, f68, paramCount;
    std::uint64_t privateSize;
    // The four callback columns hold labels, not addresses. CallbackSlots checks that equal labels
    // go with equal addresses; "own" takes the slot out of that comparison.
    const char* close;
    const char* setInput;
    const char* prepare;
    const char* unprepare;
};

// The subclass string that goes with subclass code 1. A row that uses S needs 1 as its second
// number, since EffectDescriptors checks that code and string agree.
constexpr const char* S = "DSP_SUBCLASS_V_EF_STYLE";

// clang-format off
const EffectRow kEffectRows[] = {
    {"Orx_Dsp_Vi_Kaleidoscope", "IDS_DSP_Vi_Kaleidoscope_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x515, 1, 0, 0, 2, 3, 4, 56, "ColorEdge.close", "filter", "own", "ColorEdge.unprepare"},
    {"Orx_Dsp_Vi_BrokenGlass", "IDS_DSP_Vi_BrokenGlass_Name", "DSP Vi_BrokenGlass Author",
     "DSP Vi_BrokenGlass Vendor", "DSP_SUBCLASS_V_EF_SPECIAL",
     10, 2, 1, 0x1, 1, 0, 0, 2, 3, 1, 152, "own", "filter", "own", "own"},
    {"Orx_Dsp_Vi_Shear", "IDS_DSP_Vi_Shear_Name", "DSP Vi_Shear Author", "DSP Vi_Shear Vendor", S,
     10, 1, 1, 0x1, 1, 0, 0, 2, 3, 1, 40, "own", "filter", "own", "own"},
    {"Orx_Dsp_Vi_FishEye", "IDS_DSP_Vi_FishEye_Name", "DSP Vi_FishEye Author", "DSP Vi_FishEye Vendor",
     "DSP_SUBCLASS_V_EF_VISUAL",
     10, 0, 1, 0x515, 1, 0, 0, 2, 3, 4, 72, "own", "filter", "own", "own"},
    {"DSP_TR_WindshieldLeft", "IDS_DSP_Tr_WindshieldLeft_Name", "DSP TR_WindshieldLeft Author",
     "DSP TR_WindshieldLeft Vendor", "DSP_SUBCLASS_V_TR_BLOCK",
     20, 54, 2, 0x1, 1, 0, 1, 2, 3, 1, 24, "check", "transition", "prepareTransition", "check"},
    {"Orx_Dsp_Vi_MoonLight", "IDS_DSP_Vi_MoonLight_Name", "DSP Vi_MoonLight Author", "DSP Vi_MoonLight Vendor", S,
     10, 1, 1, 0x515, 1, 0, 0, 2, 2, 5, 80, "own", "filter", "own", "own"},
    {"Dsp_Vi_PencilSketch", "IDS_DSP_Vi_PencilSketch_Name", "DSP Vi_PencilSketch Author",
     "DSP Vi_PencilSketch Vendor", S,
     10, 1, 1, 0x415, 1, 0, 0, 7, 2, 9, 72, "own", "filter", "own", "own"},
    {"DSP_TR_RotateCW", "IDS_DSP_Tr_RotateCW_Name", "DSP TR_RotateCW Author", "DSP TR_RotateCW Vendor",
     "DSP_SUBCLASS_V_TR_2D",
     20, 52, 2, 0x1, 1, 0, 1, 2, 3, 2, 24, "check", "transition", "prepareTransition", "check"},
    {"DSP_TR_Spiral", "IDS_DSP_Tr_Spiral_Name", "DSP TR_Spiral Author", "DSP TR_Spiral Vendor",
     "DSP_SUBCLASS_V_TR_2D",
     20, 52, 2, 0x1, 0, 0, 1, 2, 3, 2, 24, "check", "transition", "prepareTransition", "check"},
    {"DSP_TR_Flocking", "IDS_DSP_Tr_Flocking_Name", "DSP TR_Flocking Author", "DSP TR_Flocking Vendor",
     "DSP_SUBCLASS_V_TR_BLOCK",
     20, 54, 2, 0x1, 1, 0, 1, 2, 3, 1, 24, "check", "transition", "prepareTransition", "check"},
    {"DSP_VI_BumpMap", "IDS_DSP_Vi_Bumpmap_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x201, 1, 0, 0, 2, 2, 1, 32, "releasePool", "filter", "own", "releasePool"},
    {"DSP_VI_Woodcut", "IDS_DSP_Vi_Woodcut_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x515, 1, 0, 0, 2, 3, 1, 64, "Abstractionism.close", "filter", "own", "Abstractionism.unprepare"},
    {"DSP_VI_Wind", "IDS_DSP_Vi_Wind_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x1, 1, 0, 0, 2, 3, 2, 24, "releasePool", "filter", "own", "releasePool"},
    {"DSP_VI_Tiles", "IDS_DSP_Vi_Tiles_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x201, 1, 0, 0, 2, 2, 2, 24, "check", "filter", "own", "check"},
    {"DSP_VI_Wave", "IDS_DSP_Vi_Wave_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x1, 1, 0, 0, 2, 3, 2, 24, "releasePool", "filter", "own", "releasePool"},
    {"DSP_VI_TVSimulator", "IDS_DSP_Vi_TVSimulator_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x201, 1, 0, 0, 2, 2, 0, 24, "check", "filter", "prepareKernel", "check"},
    {"DSP_VI_Glass", "IDS_DSP_Vi_Glass_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x1, 1, 0, 0, 2, 3, 1, 40, "own", "filter", "own", "own"},
    {"DSP_VI_GlassTile", "IDS_DSP_Vi_GlassTile_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x1, 1, 0, 0, 2, 3, 1, 16, "check", "filter", "check", "check"},
    {"DSP_VI_Solarize", "IDS_DSP_Vi_Solarize_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x201, 1, 1, 0, 2, 2, 1, 24, "check", "filter", "prepareKernel", "check"},
    {"DSP_VI_ColorEdge", "IDS_DSP_Vi_ColorEdge_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x515, 1, 0, 0, 2, 2, 1, 64, "ColorEdge.close", "filter", "own", "ColorEdge.unprepare"},
    {"DSP_VI_Abstractionism", "IDS_DSP_Vi_Abstractionism_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x515, 1, 0, 0, 2, 2, 2, 56, "Abstractionism.close", "filter", "own", "Abstractionism.unprepare"},
    {"DSP_VI_Halftone", "IDS_DSP_Vi_Halftone_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x1, 1, 0, 0, 2, 3, 4, 24, "releasePool", "filter", "own", "releasePool"},
    {"DSP_VI_HalftoneColor", "IDS_DSP_Vi_HalftoneColor_Name", "qdv", "tarnwolde", S,
     10, 1, 1, 0x1, 1, 0, 0, 2, 3, 2, 24, "releasePool", "filter", "own", "releasePool"},
};
// clang-format on

// ---- expected parameters ------------------------------------------------------

// The six values (min, max, default, 4, 5, 6) as text: numbers separated by
// spaces; points and rectangles list their components, "(x,y)".
struct ParamRow {
    // Index into kEffectRows and, because both follow the registration order, into the module's
    // pEffects.
    int effect;
    // Keys count from one within an effect, so the rows of one effect must stand in parameter
    // order; the Parameters test takes a row's index from its place among them.
    const char* key;
    // A list parameter (type 3) carries its items after the key, separated by semicolons, as in
    // ";box;circle".
    const char* nameId;
    const char* descId; // null when the parameter has none
    // The size is also what expectedCells uses to cut the values into cells, so a wrong size here
    // shows up as a malformed row or as differing bytes.
    std::uint32_t type, control, size, flag;
    // Integers may be written in decimal or with 0x, because they are parsed with base 0. Anything
    // but numbers, spaces, brackets and commas is not allowed: the parser would not move past it.
    const char* values;
};

// Fifty rows, the sum of the paramCount column. Effect 15 (TVSimulator) has no parameters and so
// no row.
const ParamRow kParamRows[] = {
    {0, "P1", "IDS_Vi_Param_Angle_Name", nullptr, 5, 2, 4, 1, "-360 360 0 0 0 0"},
    {0, "P2", "IDS_Vi_Param_Segment_Name", nullptr, 4, 2, 4, 1, "3 10 6 6 6 6"},
    {0, "P3", "IDS_Vi_Param_XOffset_Name", nullptr, 5, 2, 4, 1, "-1 1 0 0 0 0"},
    {0, "P4", "IDS_Vi_Param_YOffset_Name", nullptr, 5, 2, 4, 1, "-1 1 0 0 0 0"},
    {1, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, "0 1 0.5 0 0 1"},
    {2, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, "1 10 3 1 1 5"},
    {3, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, "0.001 0.1 0.02 0.001 0.001 0.02"},
    {3, "P2", "IDS_Vi_Param_Size_Name", nullptr, 5, 2, 4, 1, "0.5 1.5 1 0.5 0.5 1"},
    {3, "P3", "IDS_Vi_Param_Inverse_Name", nullptr, 8, 6, 4, 0, "0 0 0 0 0 0"},
    {3, "P4", "IDS_Vi_Param_Position_Name", "IDS_Vi_Param_Position_Desc", 15, 11, 8, 1,
     "(0,0) (1,1) (0.5,0.5) (0.5,0.5) (0.5,0.5) (0.5,0.5)"},
    {4, "P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, "0 1 0.5 0 0 1"},
    {5, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, "1 30 15 1 1 15"},
    {5, "P2", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", 13, 10, 16, 1,
     "(0,0,0,0) (0,0,1,1) (0,0,1,1) (0,0,1,1) (0,0,1,1) (0,0,1,1)"},
    {5, "P3", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc", 3, 9, 4, 0, "0 1 0 0 0 0"},
    {5, "P4", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", 5, 2, 4, 1, "0 0.4 0 0 0 0"},
    {5, "P5", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, 8, 6, 4, 0, "0 0 0 0 0 0"},
    {6, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, "5 40 32 32 10 10"},
    {6, "P2", "IDS_Vi_Param_Edge_Name", nullptr, 1, 2, 1, 1, "1 230 60 60 200 200"},
    {6, "P3", "IDS_Vi_Param_EdgeInten_Name", nullptr, 1, 2, 1, 1, "20 100 50 50 100 100"},
    {6, "P4", "IDS_Vi_Param_GreyScale_Name", nullptr, 8, 6, 4, 0, "0 0 0 0 0 0"},
    {6, "P5", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", 13, 10, 16, 1,
     "(0,0,0,0) (0,0,1,1) (0,0,1,1) (0,0,1,1) (0,0,1,1) (0,0,1,1)"},
    {6, "P6", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc", 3, 9, 4, 0, "0 1 0 0 0 0"},
    {6, "P7", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", 5, 2, 4, 1, "0 0.4 0 0 0 0"},
    {6, "P8", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, 8, 6, 4, 0, "0 0 0 0 0 0"},
    {6, "P9", "IDS_Vi_Param_Random_Name", nullptr, 8, 6, 4, 0, "0 0 0 0 0 0"},
    {7, "P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, "0 1 0.5 0 0 1"},
    {7, "P2", "IDS_Tr_Param_PopOut_Name", nullptr, 8, 6, 4, 0, "0 1 1 0 1 1"},
    {8, "P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, "0 1 0.5 0 0 1"},
    {8, "P2", "IDS_Tr_Param_Rotate_Name", nullptr, 8, 6, 4, 0, "0 0x3F800000 0 0 0 0"},
    {9, "P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, "0 1 0.5 0 0 1"},
    {10, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, "0 6 4 4 4 4"},
    {11, "P1", "IDS_Vi_Param_BrushSize_Name", nullptr, 5, 2, 4, 1, "0.005 0.012 0.009 0.009 0.009 0.009"},
    {12, "P1", "IDS_Vi_Param_Density_Name", nullptr, 5, 2, 4, 1, "0.005 0.06 0.04 0.04 0.04 0.04"},
    {12, "P2", "IDS_Vi_Param_Strength_Name", nullptr, 5, 2, 4, 1, "0 0.07 0.02 0.02 0.02 0.02"},
    {13, "P1", "IDS_Vi_Param_TileCount_Name", nullptr, 1, 2, 1, 1, "2 15 7 7 7 7"},
    {13, "P2", "IDS_Vi_Param_BgColor_Name", nullptr, 7, 4, 4, 0,
     "0x000000 0x000000 0x646464 0x646464 0x646464 0x646464"},
    {14, "P1", "IDS_Vi_Param_Period_Name", nullptr, 5, 2, 4, 1, "0.03 0.09 0.06 0.06 0.06 0.06"},
    {14, "P2", "IDS_Vi_Param_Amplitude_Name", nullptr, 5, 2, 4, 1, "0.01 0.03 0.015 0.015 0.015 0.015"},
    {16, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, "3 20 10 3 3 3"},
    {17, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, "0.01 0.05 0.02 0.02 0.02 0.02"},
    {18, "P1", "IDS_Vi_Param_Threshold_Name", nullptr, 1, 2, 1, 1, "0 255 120 0 0 0"},
    {19, "P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, "1 7 2 1 3 3"},
    {20, "P1", "IDS_Vi_Param_Detail_Name", nullptr, 5, 2, 4, 1, "0.015 0.08 0.04 0.04 0.04 0.04"},
    {20, "P2", "IDS_Vi_Param_ColorCount_Name", nullptr, 1, 2, 1, 1, "10 35 15 15 15 15"},
    {21, "P1", "IDS_Vi_Param_SpotSize_Name", nullptr, 5, 2, 4, 1, "0.02 0.04 0.025 0.025 0.025 0.025"},
    {21, "P2", "IDS_Vi_Param_Intensity_Name", nullptr, 5, 2, 4, 1, "12 20 16 16 16 16"},
    {21, "P3", "IDS_Vi_Param_FgColor_Name", nullptr, 7, 4, 4, 0,
     "0x000000 0x000000 0x000000 0x000000 0x000000 0x000000"},
    {21, "P4", "IDS_Vi_Param_BgColor_Name", nullptr, 7, 4, 4, 0,
     "0x000000 0x000000 0x00FFFF 0x00FFFF 0x00FFFF 0x00FFFF"},
    {22, "P1", "IDS_Vi_Param_SpotSize_Name", nullptr, 5, 2, 4, 1, "0.02 0.04 0.025 0.025 0.025 0.025"},
    {22, "P2", "IDS_Vi_Param_Intensity_Name", nullptr, 5, 2, 4, 1, "12 20 16 16 16 16"},
};

// The bytes the six cells of a parameter must hold, from the row's text:
// floats for types 5, 13 and 15 (parsed straight to single precision), one
// byte for type 1, a 32-bit integer otherwise.
std::vector<std::vector<std::uint8_t>> expectedCells(const ParamRow& row)
{
    std::string text = row.values;
    // Brackets and commas become spaces, so one loop reads scalars, points and rectangles alike:
    // "(0,0) (1,1)" turns into four plain numbers.
    for (char& c : text)
        if (c == '(' || c == ')' || c == ',')
            c = ' ';
    // The bytes of the six values end to end; they are cut into cells only after the total length
    // has been checked.
    std::vector<std::uint8_t> all;
    const char* p = text.c_str();
    while (true) {
        // The spaces are skipped before the end of text is tested because a closing bracket leaves
        // a trailing space. Parsing from there would convert nothing, leave the pointer where it
        // was and never end the loop.
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        if (row.type == 5 || row.type == 13 || row.type == 15) {
            // Cells are compared byte for byte, so the last bit counts. Parsing to double first
            // and narrowing afterwards could round twice and give a neighbouring float.
            float v = std::strtof(p, &end);
            std::uint8_t b[4];
            // Copying the object's bytes keeps the machine's own byte order, which is also that of
            // the module's cells, since the module runs in this process.
            std::memcpy(b, &v, 4);
            all.insert(all.end(), b, b + 4);
        } else if (row.type == 1) {
            all.push_back(static_cast<std::uint8_t>(std::strtol(p, &end, 0)));
        } else {
            // Parsed wider than needed and then narrowed, so that the width of long, which differs
            // between platforms, plays no part.
            std::int32_t v = static_cast<std::int32_t>(std::strtoll(p, &end, 0));
            std::uint8_t b[4];
            std::memcpy(b, &v, 4);
            all.insert(all.end(), b, b + 4);
        }
        p = end;
    }
    std::vector<std::vector<std::uint8_t>> cells;
    // A point has two floats, so six values make 12 floats or 48 bytes, which is 6 times its size
    // of 8. A missing or extra number breaks this equality, and the empty result fails the
    // caller's check for six cells.
    if (all.size() != 6u * row.size)
        return cells; // malformed row: reported by the caller
    // Cell i takes the bytes from i * size up to (i + 1) * size; for a rectangle of 16 bytes, cell
    // 1 is bytes 16 to 31.
    for (int i = 0; i < 6; ++i)
        cells.emplace_back(all.begin() + i * row.size, all.begin() + (i + 1) * row.size);
    return cells;
}

// Swaps the ending: "IDS_DSP_Vi_Shear_Name" gives "IDS_DSP_Vi_Shear_Desc". A key without the
// "_Name" ending gives an empty string.
std::string descKeyOf(const std::string& nameKey)
{
    const std::string suffix = "_Name";
    // The length is tested first because the subtraction is unsigned: for a shorter key it would
    // wrap to a huge position and compare would throw. A nonzero result of compare means the
    // ending differs.
    if (nameKey.size() < suffix.size() || nameKey.compare(nameKey.size() - suffix.size(), suffix.size(), suffix))
        return std::string();
    return nameKey.substr(0, nameKey.size() - suffix.size()) + "_Desc";
}

// ---- the module, loaded without the host library ------------------------------

class Catalogue : public ::testing::Test {
protected:
    // Loads the module once for all tests of the fixture. A failed ASSERT only leaves this
    // function, possibly with s_desc still null, which is why SetUp checks the pointer again
    // before each test.
    static void SetUpTestSuite()
    {
        s_library = platform::loadLibrary(platform::toPath(modulePath()));
        ASSERT_NE(s_library, nullptr) << modulePath() << ": " << platform::lastLoadError();
        auto init = reinterpret_cast<DspInitModuleFn>(platform::findSymbol(s_library, "ORX_DSP_InitModule"));
        ASSERT_NE(init, nullptr);
        // The module hands back the address of its descriptor through s_desc. The tests only read
        // it and never free it.
        ASSERT_EQ(init(&s_desc), kDspOk);
        ASSERT_NE(s_desc, nullptr);
    }
    // Closes in the reverse order of opening. The deinit function is code inside the library, so
    // it must be called before the unload.
    static void TearDownTestSuite()
    {
        if (!s_library)
            return;
        auto deinit = reinterpret_cast<DspDeInitModuleFn>(platform::findSymbol(s_library, "ORX_DSP_DeInitModule"));
        if (deinit)
            deinit();
        platform::unloadLibrary(s_library);
        // Both pointers are cleared because the descriptor lies in the unloaded module; a later
        // run of the suite in the same process then starts from null instead of a stale address.
        s_library = nullptr;
        s_desc = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use s_desc
    // without a null check.
    void SetUp() override { ASSERT_NE(s_desc, nullptr) << "the module did not open"; }

    // There is no range check here; callers stay below effectCount() or first assert that the
    // tables have the same length.
    static const DspEffectDesc& effect(int i) { return s_desc->pEffects[i]; }
    static int effectCount() { return static_cast<int>(s_desc->nEffectCount); }

    // Static, like s_desc, because the suite-wide set-up and tear-down are static functions and
    // gtest makes a new fixture object for each test.
    static platform::ModuleHandle s_library;
    static const DspModuleDesc* s_desc;
};

platform::ModuleHandle Catalogue::s_library = nullptr;
const DspModuleDesc* Catalogue::s_desc = nullptr;

// Checks the module's own fields first and then the totals over its effects, so that an effect or
// parameter added on one side only is noticed even before the detailed tests compare the rows.
TEST_F(Catalogue, ModuleDescriptor)
{
    EXPECT_EQ(s_desc->nVersion, 11u);
    EXPECT_EQ(s_desc->nZero04, 0u);
    EXPECT_STREQ(s_desc->pszNameId, "IDS_Module_Name");
    EXPECT_STREQ(s_desc->pszDescId, "IDS_Module_Desc");
    EXPECT_STREQ(s_desc->pszAuthor, "Module Author");
    EXPECT_STREQ(s_desc->pszVendor, "Module Vendor");
    EXPECT_NE(s_desc->hInstance, nullptr);
    EXPECT_NE(s_desc->hResModule, nullptr);
    // The counts and the effect pointer use ASSERT because the loop below reads the descriptors
    // through them.
    ASSERT_EQ(s_desc->nEffectCount, registeredEffects().count);
    ASSERT_NE(s_desc->pEffects, nullptr);
    ASSERT_EQ(std::size(kEffectRows), registeredEffects().count);

    int filters = 0, transitions = 0;
    std::uint32_t params = 0;
    for (int i = 0; i < effectCount(); ++i) {
        // Each comparison adds 0 or 1. With the table as it stands this gives 19 filters (category
        // 10) and 4 transitions (category 20).
        filters += effect(i).nCategory == 10;
        transitions += effect(i).nCategory == 20;
        params += effect(i).nParamCount;
    }
    // These two totals come from build-time macros, while the 50 below is written out: a new
    // parameter needs a new row in kParamRows and a new number in both checks.
    EXPECT_EQ(filters, DSPFX_REGISTERED_FILTERS);
    EXPECT_EQ(transitions, DSPFX_REGISTERED_TRANSITIONS);
    EXPECT_EQ(params, 50u);
    EXPECT_EQ(sizeof(kParamRows) / sizeof(kParamRows[0]), 50u);
}

// Compares each descriptor with its row, then with the constants shared by the whole catalogue,
// then checks fields against each other. SCOPED_TRACE adds the effect's id to every failure
// message.
TEST_F(Catalogue, EffectDescriptors)
{
    ASSERT_EQ(static_cast<std::size_t>(effectCount()), std::size(kEffectRows));
    for (int i = 0; i < effectCount(); ++i) {
        const EffectRow& row = kEffectRows[i];
        const DspEffectDesc& e = effect(i);
        SCOPED_TRACE(row.id);
        EXPECT_STREQ(e.pszId, row.id);
        EXPECT_STREQ(e.pszNameId, row.nameId);
        // Building a std::string needs a non-null pointer, unlike EXPECT_STREQ, which accepts null
        // on either side.
        EXPECT_EQ(std::string(e.pszDescId), descKeyOf(row.nameId));
        EXPECT_STREQ(e.pszAuthor, row.author);
        EXPECT_STREQ(e.pszVendor, row.vendor);
        EXPECT_STREQ(e.pszSubclass, row.subclass);
        EXPECT_EQ(e.nCategory, row.category);
        EXPECT_EQ(e.nSubclass, row.subclassCode);
        EXPECT_EQ(e.nInputCount, row.inputs);
        EXPECT_EQ(e.nSurfaceMask, row.surfaceMask);
        EXPECT_EQ(e.nField40, row.f40);
        EXPECT_EQ(e.nField48, row.f48);
        EXPECT_EQ(e.nField4C, row.f4C);
        EXPECT_EQ(e.nField60, row.f60);
        EXPECT_EQ(e.nField68, row.f68);
        EXPECT_EQ(e.nParamCount, row.paramCount);
        EXPECT_EQ(e.nPrivateSize, row.privateSize);
        // The same in every effect.
        EXPECT_EQ(e.nField30, 2u);
        EXPECT_EQ(e.nField34, 1u);
        EXPECT_EQ(e.nField3C, 0u);
        EXPECT_EQ(e.nField44, 1u);
        EXPECT_EQ(e.nField54, 0u);
        EXPECT_EQ(e.nField58, 0u);
        EXPECT_EQ(e.nField5C, 2u);
        EXPECT_EQ(e.nField64, 1u);
        EXPECT_EQ(e.nZeroC8, 0u);
        // The back pointer must be the very descriptor that init returned, not an equal copy, so
        // the addresses are compared.
        EXPECT_EQ(e.pModule, s_desc);
        // Transitions, and only they, take two inputs.
        EXPECT_EQ(e.nCategory == 20, e.nInputCount == 2);
        // The subclass code and string name the same subclass.
        const std::map<std::uint32_t, std::string> subclassNames = {{0, "DSP_SUBCLASS_V_EF_VISUAL"},
                                                                    {1, "DSP_SUBCLASS_V_EF_STYLE"},
                                                                    {2, "DSP_SUBCLASS_V_EF_SPECIAL"},
                                                                    {52, "DSP_SUBCLASS_V_TR_2D"},
                                                                    {54, "DSP_SUBCLASS_V_TR_BLOCK"}};
        // An unlisted code makes at() throw, which fails the test instead of passing silently. A
        // new subclass must therefore be added to the map as well as to the rows.
        EXPECT_EQ(subclassNames.at(e.nSubclass), e.pszSubclass);
        // A parameter table exists even where there are no parameters.
        EXPECT_NE(e.pParams, nullptr);
    }
}

// The module lists the registered definitions in their order, and the host
// library's table (made at build time, in a cross build by the native
// build's program) says what the definitions say.
TEST_F(Catalogue, HostFactsAreTheDefinitions)
{
    // Three sources are held side by side by index: the loaded module's descriptors, the
    // registered definitions and the host's table. The two ASSERTs on the counts make one index
    // valid in all three.
    const RegisteredEffects registered = registeredEffects();
    const host::KnownEffects known = host::knownEffects();
    ASSERT_EQ(static_cast<std::size_t>(effectCount()), registered.count);
    ASSERT_EQ(known.count, registered.count);
    for (std::size_t i = 0; i < registered.count; ++i) {
        const EffectDefinition& definition = *registered.definitions[i];
        const EffectFacts facts = definition.facts();
        SCOPED_TRACE(facts.id);
        EXPECT_STREQ(effect(static_cast<int>(i)).pszId, facts.id);
        EXPECT_TRUE(definition.statesAlpha());
        EXPECT_STREQ(known.facts[i].id, facts.id);
        EXPECT_EQ(known.facts[i].alpha, facts.alpha);
        EXPECT_STREQ(known.facts[i].alphaText, facts.alphaText);
        EXPECT_EQ(known.facts[i].honoursFields, facts.honoursFields);
        EXPECT_EQ(known.facts[i].seed, facts.seed);
        EXPECT_EQ(known.facts[i].writesEveryByte, facts.writesEveryByte);
        EXPECT_EQ(known.facts[i].writesInputB, facts.writesInputB);
        // Compares addresses: the lookup by descriptor has to find entry i of the host's table
        // itself, not merely facts with equal contents.
        EXPECT_EQ(host::effectFacts(effect(static_cast<int>(i))), &known.facts[i]);
    }
}

// Works in three passes: the slots that must be empty or filled, then the sharing that the labels
// describe, then each effect's InitParams and Process against the shared addresses gathered on the
// way.
TEST_F(Catalogue, CallbackSlots)
{
    ASSERT_EQ(static_cast<std::size_t>(effectCount()), std::size(kEffectRows));
    std::vector<const DspCallbackSlots*> slots(static_cast<std::size_t>(effectCount()));
    for (int i = 0; i < effectCount(); ++i) {
        slots[i] = &effect(i).pfnCallbacks;
        SCOPED_TRACE(kEffectRows[i].id);
        EXPECT_EQ(slots[i]->pfnSlot4, nullptr);
        EXPECT_EQ(slots[i]->pfnSlot7, nullptr);
        EXPECT_NE(slots[i]->pfnInitParams, nullptr);
        EXPECT_NE(slots[i]->pfnClose, nullptr);
        EXPECT_NE(slots[i]->pfnSetInput, nullptr);
        EXPECT_NE(slots[i]->pfnProcess, nullptr);
        EXPECT_NE(slots[i]->pfnPrepare, nullptr);
        EXPECT_NE(slots[i]->pfnUnprepare, nullptr);
    }

    // Every slot that names a shared callback holds one and the same address
    // wherever that name appears; different names are different functions.
    std::map<std::string, const void*> shared;
    // emplace stores the address only when the label is new and otherwise returns the existing
    // entry, so each later use is compared with the first. "ColorEdge.close" is recorded from
    // Kaleidoscope in row 0 and checked again when ColorEdge itself comes up in row 19.
    auto note = [&](const std::string& name, const void* fn) {
        if (name == "own")
            return;
        auto found = shared.emplace(name, fn);
        EXPECT_EQ(found.first->second, fn) << name;
    };
    for (int i = 0; i < effectCount(); ++i) {
        const EffectRow& row = kEffectRows[i];
        SCOPED_TRACE(row.id);
        // All four columns feed one map, so a label means the same function across slot kinds too:
        // GlassTile has "check" for Close, Unprepare and Prepare, and all three must hold one
        // address.
        note(row.close, reinterpret_cast<const void*>(slots[i]->pfnClose));
        note(row.unprepare, reinterpret_cast<const void*>(slots[i]->pfnUnprepare));
        note(row.prepare, reinterpret_cast<const void*>(slots[i]->pfnPrepare));
        note(row.setInput, reinterpret_cast<const void*>(slots[i]->pfnSetInput));
    }
    // Every label used in the table, apart from "own". A new shared label has to be added here, or
    // the distinctness check below leaves it out.
    const char* names[] = {
        "check",      "releasePool",     "prepareTransition",   "prepareKernel",        "filter",
        "transition", "ColorEdge.close", "ColorEdge.unprepare", "Abstractionism.close", "Abstractionism.unprepare"};
    // Presence is checked before the pairs are compared, because shared[a] would quietly insert a
    // null entry for a label that was never recorded.
    for (const char* name : names)
        EXPECT_EQ(shared.count(name), 1u) << name;
    // Close and Unprepare of one effect may well be one function; the
    // shared callbacks of different names never are.
    auto family = [](const std::string& name) { return name.substr(0, name.find('.')); };
    for (const char* a : names)
        for (const char* b : names) {
            // The string order lets each pair through once and drops a label paired with itself.
            // The family is the part before the dot, or the whole label if there is none, so
            // "ColorEdge.close" and "ColorEdge.unprepare" are not compared. Ten labels make 45
            // pairs, of which 43 remain.
            if (std::strcmp(a, b) < 0 && family(a) != family(b)) {
                EXPECT_NE(shared[a], shared[b]) << a << " / " << b;
            }
        }

    // An effect's own InitParams and Process are none of the shared callbacks.
    for (int i = 0; i < effectCount(); ++i) {
        // The callbacks are turned into plain addresses so that functions of different signatures
        // can be compared in one loop.
        const void* own[] = {reinterpret_cast<const void*>(slots[i]->pfnInitParams),
                             reinterpret_cast<const void*>(slots[i]->pfnProcess)};
        for (const void* fn : own)
            for (const auto& entry : shared)
                EXPECT_NE(fn, entry.second) << kEffectRows[i].id << " slot own vs " << entry.first;
    }
}

// Walks the rows in table order and compares each with the descriptor at the same place in its
// effect, first the fields and then the bytes behind the six value pointers.
TEST_F(Catalogue, Parameters)
{
    // The number of rows seen so far for each effect. A missing entry starts at 0, so the first
    // row of an effect is checked against parameter 0.
    std::map<int, int> nextIndex;
    for (const ParamRow& row : kParamRows) {
        const DspEffectDesc& e = effect(row.effect);
        const int k = nextIndex[row.effect]++;
        SCOPED_TRACE(std::string(e.pszId) + " " + row.key);
        // Stops before pParams is read past its end when the table has more rows for an effect
        // than the module has parameters.
        ASSERT_LT(static_cast<std::uint32_t>(k), e.nParamCount);
        const DspParamDesc& p = e.pParams[k];
        EXPECT_STREQ(p.pszKey, row.key);
        EXPECT_EQ(std::string(p.pszKey), "P" + std::to_string(k + 1));
        EXPECT_STREQ(p.pszNameId, row.nameId);
        if (row.descId)
            EXPECT_STREQ(p.pszDescId, row.descId);
        else
            EXPECT_EQ(p.pszDescId, nullptr);
        EXPECT_EQ(p.nType, row.type);
        EXPECT_EQ(p.nControl, row.control);
        EXPECT_EQ(p.nSize, row.size);
        EXPECT_EQ(p.nFlag60, row.flag);
        // The index counts from 0 while the key counts from 1: the parameter with index 3 is "P4".
        EXPECT_EQ(p.nIndex, static_cast<std::uint32_t>(k));
        EXPECT_EQ(p.nZero48, 0u);
        EXPECT_EQ(p.nZero50, 0u);
        EXPECT_EQ(p.nZero64[0], 0u);
        EXPECT_EQ(p.nZero64[1], 0u);
        EXPECT_EQ(p.nZero64[2], 0u);
        EXPECT_EQ(p.nZero74, 0u);

        const auto cells = expectedCells(row);
        ASSERT_EQ(cells.size(), 6u) << "row values do not match the size";
        // The same order as the numbers in ParamRow::values. Shear's "1 10 3 1 1 5" expects 10
        // behind pMax, 3 behind pDefault and 5 behind pValue6.
        const void* pointers[6] = {p.pMin, p.pMax, p.pDefault, p.pValue4, p.pValue5, p.pValue6};
        for (int c = 0; c < 6; ++c) {
            // Checked before the cell is read; the reads below take row.size bytes from each
            // pointer.
            ASSERT_NE(pointers[c], nullptr) << "cell " << c;
            const std::vector<std::uint8_t> actual(static_cast<const std::uint8_t*>(pointers[c]),
                                                   static_cast<const std::uint8_t*>(pointers[c]) + row.size);
            EXPECT_EQ(actual, cells[c]) << "cell " << c;
        }
    }
    // The other direction: parameters of the module that have no row. For TVSimulator the lookup
    // creates a 0, which matches its parameter count.
    for (int i = 0; i < effectCount(); ++i)
        EXPECT_EQ(static_cast<std::uint32_t>(nextIndex[i]), effect(i).nParamCount) << effect(i).pszId;
}

// The type decides control, size and flag; the enumeration lists its items.
TEST_F(Catalogue, TypeRules)
{
    struct Rule {
        std::uint32_t type, control, size, flag;
    };
    // These rules are applied to the module's descriptors directly, without kParamRows, so a
    // mistake made in both the module and the table can still be caught here. Type 13, four
    // floats, must have control 10, size 16 and flag 1.
    const Rule rules[] = {{1, 2, 1, 1}, {3, 9, 4, 0}, {4, 2, 4, 1},    {5, 2, 4, 1},
                          {7, 4, 4, 0}, {8, 6, 4, 0}, {13, 10, 16, 1}, {15, 11, 8, 1}};
    for (int i = 0; i < effectCount(); ++i)
        for (std::uint32_t k = 0; k < effect(i).nParamCount; ++k) {
            const DspParamDesc& p = effect(i).pParams[k];
            bool known = false;
            for (const Rule& r : rules)
                if (r.type == p.nType) {
                    known = true;
                    EXPECT_EQ(p.nControl, r.control) << effect(i).pszId << " " << p.pszKey;
                    EXPECT_EQ(p.nSize, r.size) << effect(i).pszId << " " << p.pszKey;
                    EXPECT_EQ(p.nFlag60, r.flag) << effect(i).pszId << " " << p.pszKey;
                }
            // A type without a rule fails here, since none of the comparisons above would have run
            // for it.
            EXPECT_TRUE(known) << effect(i).pszId << " " << p.pszKey << " type " << p.nType;
            if (p.nType == 3) {
                EXPECT_NE(std::strstr(p.pszNameId, ";box;circle"), nullptr);
            }
        }
}

// Values travel packed: each parameter takes exactly nSize bytes.
TEST_F(Catalogue, PackedBlockLayout)
{
    struct Packed {
        int effect;
        std::uint32_t total;
        std::uint32_t param;
        std::uint32_t offset;
    };
    // PencilSketch's sizes are 1, 1, 1, 4, 16, 4, 4, 4 and 4, which add up to 39; the four before
    // parameter 4 add up to 7. There is no padding, so the floats of that rectangle start at an
    // odd byte and cannot be assumed to be aligned.
    const Packed cases[] = {
        {6, 39, 4, 7},  // PencilSketch: the mask rectangle starts at byte 7
        {3, 20, 3, 12}, // FishEye: the position point starts at byte 12
        {5, 29, 1, 1},  // MoonLight: the mask after one byte
        {15, 0, 0, 0},  // TVSimulator: no block
    };
    for (const Packed& c : cases) {
        const DspEffectDesc& e = effect(c.effect);
        std::uint32_t offset = 0, total = 0;
        for (std::uint32_t k = 0; k < e.nParamCount; ++k) {
            // The offset is taken before this parameter's own size is added, so it is the sum of
            // the sizes before it. With no parameters the loop does not run and both numbers stay
            // 0, as the TVSimulator case expects.
            if (k == c.param)
                offset = total;
            total += e.pParams[k].nSize;
        }
        EXPECT_EQ(total, c.total) << e.pszId;
        EXPECT_EQ(offset, c.offset) << e.pszId;
    }
}

} // namespace
} // namespace dspfx::test
