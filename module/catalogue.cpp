// The static catalogue: the module descriptor, the effect descriptors in the
// order the host lists them, and every effect's parameter table with the six
// constant value cells of each parameter (minimum, maximum, default and three
// further values, all of the parameter's own type). Everything here is
// constant-initialised; only hInstance and hResModule change after load.
#include "module/catalogue.h"

#include <cstddef>
#include <iterator>

#include "module/effects.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"

namespace dspfx {

namespace {

// ---- value cells ----------------------------------------------------------------

struct PointCell {
    float x;
    float y;
};

struct RectCell {
    float left;
    float top;
    float right;
    float bottom;
};

// ---- parameter rows ---------------------------------------------------------------

// One parameter before it has its place in a table: the type decides the
// control, the value size and the flag; cells holds min, max, default,
// value 4, 5, 6, each of the value size.
struct ParamRow {
    const char* nameId;
    const char* descId;
    const void* cells[6];
    DspParamType type;
    std::uint32_t control;
    std::uint32_t size;
    std::uint32_t flag;
};

template <class Cell>
constexpr ParamRow paramRow(DspParamType type, std::uint32_t control, std::uint32_t flag, const char* nameId,
                            const Cell (&cells)[6], const char* descId)
{
    return ParamRow{nameId, descId,  {&cells[0], &cells[1], &cells[2], &cells[3], &cells[4], &cells[5]},
                    type,   control, sizeof(Cell),
                    flag};
}

constexpr ParamRow byteParam(const char* nameId, const std::uint8_t (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamByte, 2, 1, nameId, cells, descId);
}
constexpr ParamRow enumParam(const char* nameId, const std::int32_t (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamEnum, 9, 0, nameId, cells, descId);
}
constexpr ParamRow intParam(const char* nameId, const std::int32_t (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamInt, 2, 1, nameId, cells, descId);
}
constexpr ParamRow floatParam(const char* nameId, const float (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamFloat, 2, 1, nameId, cells, descId);
}
constexpr ParamRow colourParam(const char* nameId, const std::int32_t (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamColor, 4, 0, nameId, cells, descId);
}
constexpr ParamRow switchParam(const char* nameId, const std::int32_t (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamSwitch, 6, 0, nameId, cells, descId);
}
constexpr ParamRow rectParam(const char* nameId, const RectCell (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamRect, 10, 1, nameId, cells, descId);
}
constexpr ParamRow pointParam(const char* nameId, const PointCell (&cells)[6], const char* descId = nullptr)
{
    return paramRow(kDspParamPoint, 11, 1, nameId, cells, descId);
}

// Parameter k has the key "P<k + 1>" and the index k.
constexpr const char* kParamKeys[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11", "P12"};

constexpr DspParamDesc paramDesc(const ParamRow& row, std::size_t k)
{
    return DspParamDesc{kParamKeys[k],
                        row.nameId,
                        row.descId,
                        row.cells[0],
                        row.cells[1],
                        row.cells[2],
                        row.cells[3],
                        row.cells[4],
                        row.cells[5],
                        0,
                        0,
                        row.type,
                        row.control,
                        row.size,
                        row.flag,
                        {0, 0, 0},
                        static_cast<std::uint32_t>(k),
                        0};
}

// An effect's parameter table. A table without parameters still has one
// zero record, so that its pointer is a valid address.
template <std::size_t N>
struct ParamTable {
    static constexpr std::uint32_t count = N;
    DspParamDesc rows[N == 0 ? 1 : N];
};

template <class... Rows>
constexpr ParamTable<sizeof...(Rows)> params(const Rows&... rows)
{
    static_assert(sizeof...(Rows) <= std::size(kParamKeys), "a key for every parameter");
    ParamTable<sizeof...(Rows)> table{};
    const ParamRow list[] = {rows..., ParamRow{}};
    for (std::size_t k = 0; k < sizeof...(Rows); ++k)
        table.rows[k] = paramDesc(list[k], k);
    return table;
}

// ---- effect rows ------------------------------------------------------------------

// The subclass code and name, and the category they belong to.
struct Subclass {
    std::uint32_t category;
    std::uint32_t code;
    const char* name;
};

constexpr Subclass kVisual = {kDspCategoryFilter, 0, "DSP_SUBCLASS_V_EF_VISUAL"};
constexpr Subclass kStyle = {kDspCategoryFilter, 1, "DSP_SUBCLASS_V_EF_STYLE"};
constexpr Subclass kSpecial = {kDspCategoryFilter, 2, "DSP_SUBCLASS_V_EF_SPECIAL"};
constexpr Subclass kTr2D = {kDspCategoryTransition, 52, "DSP_SUBCLASS_V_TR_2D"};
constexpr Subclass kTrBlock = {kDspCategoryTransition, 54, "DSP_SUBCLASS_V_TR_BLOCK"};

// Masks of the surface types an effect declares.
constexpr std::uint32_t kSystemOnly = 0x1;
constexpr std::uint32_t kAllGpu = 0x515;     // system, CUDA, Brook, context, kernel object
constexpr std::uint32_t kNoContext = 0x415;  // system, CUDA, Brook, kernel object
constexpr std::uint32_t kKernelOnly = 0x201; // system and the kernel object

// One effect descriptor, field by field. A filter takes one input and a
// transition two (nField4C follows the same split); the other numbers start
// at the values most effects have, and the fields 0x30, 0x34, 0x3C, 0x44,
// 0x54, 0x58, 0x5C and 0x64 hold the same value in every effect.
class EffectRow {
public:
    constexpr EffectRow(const Subclass& subclass, const char* id, const char* nameId, const char* descId,
                        const char* author, const char* vendor)
        : m_subclass(subclass),
          m_id(id),
          m_nameId(nameId),
          m_descId(descId),
          m_author(author),
          m_vendor(vendor)
    {
    }

    constexpr EffectRow surfaces(std::uint32_t mask) const { return with(&EffectRow::m_surfaceMask, mask); }
    constexpr EffectRow field40(std::uint32_t value) const { return with(&EffectRow::m_field40, value); }
    constexpr EffectRow field48(std::uint32_t value) const { return with(&EffectRow::m_field48, value); }
    constexpr EffectRow field60(std::uint32_t value) const { return with(&EffectRow::m_field60, value); }
    constexpr EffectRow field68(std::uint32_t value) const { return with(&EffectRow::m_field68, value); }
    // The size of the private block the host allocates.
    constexpr EffectRow privateBlock(std::uint64_t bytes) const
    {
        EffectRow row = *this;
        row.m_privateSize = bytes;
        return row;
    }
    template <std::size_t N>
    constexpr EffectRow params(const ParamTable<N>& table) const
    {
        EffectRow row = *this;
        row.m_params = table.rows;
        row.m_paramCount = table.count;
        return row;
    }
    // Marks an effect whose Prepare seeds the calling thread's generator
    // with nRandomSeed. The descriptor does not say so; the build reads the
    // mark from this file (adapters/frei0r gives such effects a Seed
    // parameter).
    constexpr EffectRow seedsFromInstance() const { return *this; }
    // Marks an effect that draws from the rendering thread's generator,
    // which hosts seed from the render's seed and the frame's index. Read by
    // the build like seedsFromInstance() (such plugins take a seed too).
    constexpr EffectRow drawsFromThread() const { return *this; }
    // Slots 0 to 7; slots 4 and 7 stay null.
    constexpr EffectRow callbacks(DspInstanceCallback initParams, DspInstanceCallback close,
                                  DspSetInputCallback setInput, DspInstanceCallback process,
                                  DspInstanceCallback prepare, DspInstanceCallback unprepare) const
    {
        EffectRow row = *this;
        row.m_slots = DspCallbackSlots{initParams, close, setInput, process, nullptr, prepare, unprepare, nullptr};
        return row;
    }

    constexpr DspEffectDesc desc() const
    {
        const bool transition = m_subclass.category == kDspCategoryTransition;
        return DspEffectDesc{m_id,
                             m_nameId,
                             m_descId,
                             m_author,
                             m_vendor,
                             m_subclass.category,
                             m_subclass.code,
                             2, // nField30
                             1, // nField34
                             transition ? 2u : 1u,
                             0, // nField3C
                             m_field40,
                             1, // nField44
                             m_field48,
                             transition ? 1u : 0u,
                             m_surfaceMask,
                             0, // nField54
                             0, // nField58
                             2, // nField5C
                             m_field60,
                             1, // nField64
                             m_field68,
                             m_paramCount,
                             m_params,
                             &g_moduleDescriptor,
                             m_privateSize,
                             m_slots,
                             0,
                             m_subclass.name};
    }

private:
    constexpr EffectRow with(std::uint32_t EffectRow::*field, std::uint32_t value) const
    {
        EffectRow row = *this;
        row.*field = value;
        return row;
    }

    Subclass m_subclass;
    const char* m_id;
    const char* m_nameId;
    const char* m_descId;
    const char* m_author;
    const char* m_vendor;
    std::uint32_t m_surfaceMask = kSystemOnly;
    std::uint32_t m_field40 = 1;
    std::uint32_t m_field48 = 0;
    std::uint32_t m_field60 = 2;
    std::uint32_t m_field68 = 3;
    std::uint64_t m_privateSize = 0;
    const DspParamDesc* m_params = nullptr;
    std::uint32_t m_paramCount = 0;
    DspCallbackSlots m_slots = {};
};

// ---- 0 Kaleidoscope -----------------------------------------------------------------

constexpr float kKaleidoscopeAngle[6] = {-360.0f, 360.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::int32_t kKaleidoscopeSegment[6] = {3, 10, 6, 6, 6, 6};
constexpr float kKaleidoscopeXOffset[6] = {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr float kKaleidoscopeYOffset[6] = {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr auto kKaleidoscopeParams = params(floatParam("IDS_Vi_Param_Angle_Name", kKaleidoscopeAngle),
                                            intParam("IDS_Vi_Param_Segment_Name", kKaleidoscopeSegment),
                                            floatParam("IDS_Vi_Param_XOffset_Name", kKaleidoscopeXOffset),
                                            floatParam("IDS_Vi_Param_YOffset_Name", kKaleidoscopeYOffset));

// ---- 1 BrokenGlass ------------------------------------------------------------------

constexpr float kBrokenGlassDegree[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr auto kBrokenGlassParams = params(floatParam("IDS_Vi_Param_Degree_Name", kBrokenGlassDegree));

// ---- 2 Shear ------------------------------------------------------------------------

constexpr std::uint8_t kShearDegree[6] = {1, 10, 3, 1, 1, 5};
constexpr auto kShearParams = params(byteParam("IDS_Vi_Param_Degree_Name", kShearDegree));

// ---- 3 FishEye ----------------------------------------------------------------------

constexpr float kFishEyeDegree[6] = {0.001f, 0.1f, 0.02f, 0.001f, 0.001f, 0.02f};
constexpr float kFishEyeSize[6] = {0.5f, 1.5f, 1.0f, 0.5f, 0.5f, 1.0f};
constexpr std::int32_t kFishEyeInverse[6] = {0, 0, 0, 0, 0, 0};
constexpr PointCell kFishEyePosition[6] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f},
                                           {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
constexpr auto kFishEyeParams =
    params(floatParam("IDS_Vi_Param_Degree_Name", kFishEyeDegree), floatParam("IDS_Vi_Param_Size_Name", kFishEyeSize),
           switchParam("IDS_Vi_Param_Inverse_Name", kFishEyeInverse),
           pointParam("IDS_Vi_Param_Position_Name", kFishEyePosition, "IDS_Vi_Param_Position_Desc"));

// ---- 4 WindshieldLeft ---------------------------------------------------------------

constexpr float kWindshieldLeftPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr auto kWindshieldLeftParams = params(floatParam("IDS_Tr_Param_Percentage_Name", kWindshieldLeftPercentage));

// ---- 5 MoonLight --------------------------------------------------------------------

constexpr std::uint8_t kMoonLightDegree[6] = {1, 30, 15, 1, 1, 15};
constexpr RectCell kMoonLightMask[6] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
                                        {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
constexpr std::int32_t kMoonLightMaskType[6] = {0, 1, 0, 0, 0, 0};
constexpr float kMoonLightDepth[6] = {0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::int32_t kMoonLightInverseArea[6] = {0, 0, 0, 0, 0, 0};
constexpr auto kMoonLightParams =
    params(byteParam("IDS_Vi_Param_Degree_Name", kMoonLightDegree),
           rectParam("IDS_Vi_Param_Mask_Name", kMoonLightMask, "IDS_Vi_Param_Mask_Desc"),
           enumParam("IDS_Vi_Param_MaskType_Name;box;circle", kMoonLightMaskType, "IDS_Vi_Param_MaskType_Desc"),
           floatParam("IDS_Vi_Param_Depth_Name", kMoonLightDepth, "IDS_Vi_Param_Depth_Desc"),
           switchParam("IDS_Vi_Param_InverseEffectArea_Name", kMoonLightInverseArea));

// ---- 6 PencilSketch -----------------------------------------------------------------

constexpr std::uint8_t kPencilSketchDegree[6] = {5, 40, 32, 32, 10, 10};
constexpr std::uint8_t kPencilSketchEdge[6] = {1, 230, 60, 60, 200, 200};
constexpr std::uint8_t kPencilSketchEdgeInten[6] = {20, 100, 50, 50, 100, 100};
constexpr std::int32_t kPencilSketchGreyScale[6] = {0, 0, 0, 0, 0, 0};
constexpr RectCell kPencilSketchMask[6] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
                                           {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
                                           {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
constexpr std::int32_t kPencilSketchMaskType[6] = {0, 1, 0, 0, 0, 0};
constexpr float kPencilSketchDepth[6] = {0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::int32_t kPencilSketchInverseArea[6] = {0, 0, 0, 0, 0, 0};
constexpr std::int32_t kPencilSketchRandom[6] = {0, 0, 0, 0, 0, 0};
constexpr auto kPencilSketchParams = params(
    byteParam("IDS_Vi_Param_Degree_Name", kPencilSketchDegree), byteParam("IDS_Vi_Param_Edge_Name", kPencilSketchEdge),
    byteParam("IDS_Vi_Param_EdgeInten_Name", kPencilSketchEdgeInten),
    switchParam("IDS_Vi_Param_GreyScale_Name", kPencilSketchGreyScale),
    rectParam("IDS_Vi_Param_Mask_Name", kPencilSketchMask, "IDS_Vi_Param_Mask_Desc"),
    enumParam("IDS_Vi_Param_MaskType_Name;box;circle", kPencilSketchMaskType, "IDS_Vi_Param_MaskType_Desc"),
    floatParam("IDS_Vi_Param_Depth_Name", kPencilSketchDepth, "IDS_Vi_Param_Depth_Desc"),
    switchParam("IDS_Vi_Param_InverseEffectArea_Name", kPencilSketchInverseArea),
    switchParam("IDS_Vi_Param_Random_Name", kPencilSketchRandom));

// ---- 7 RotateCW ---------------------------------------------------------------------

constexpr float kRotateCWPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr std::int32_t kRotateCWPopOut[6] = {0, 1, 1, 0, 1, 1};
constexpr auto kRotateCWParams = params(floatParam("IDS_Tr_Param_Percentage_Name", kRotateCWPercentage),
                                        switchParam("IDS_Tr_Param_PopOut_Name", kRotateCWPopOut));

// ---- 8 Spiral -----------------------------------------------------------------------

constexpr float kSpiralPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
// The switch's maximum is stored as the bits of the float 1.0.
constexpr std::int32_t kSpiralRotate[6] = {0, 0x3F800000, 0, 0, 0, 0};
constexpr auto kSpiralParams = params(floatParam("IDS_Tr_Param_Percentage_Name", kSpiralPercentage),
                                      switchParam("IDS_Tr_Param_Rotate_Name", kSpiralRotate));

// ---- 9 Flocking ---------------------------------------------------------------------

constexpr float kFlockingPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr auto kFlockingParams = params(floatParam("IDS_Tr_Param_Percentage_Name", kFlockingPercentage));

// ---- 10 BumpMap ---------------------------------------------------------------------

constexpr float kBumpMapDegree[6] = {0.0f, 6.0f, 4.0f, 4.0f, 4.0f, 4.0f};
constexpr auto kBumpMapParams = params(floatParam("IDS_Vi_Param_Degree_Name", kBumpMapDegree));

// ---- 11 Woodcut ---------------------------------------------------------------------

constexpr float kWoodcutBrushSize[6] = {0.005f, 0.012f, 0.009f, 0.009f, 0.009f, 0.009f};
constexpr auto kWoodcutParams = params(floatParam("IDS_Vi_Param_BrushSize_Name", kWoodcutBrushSize));

// ---- 12 Wind ------------------------------------------------------------------------

constexpr float kWindDensity[6] = {0.005f, 0.06f, 0.04f, 0.04f, 0.04f, 0.04f};
constexpr float kWindStrength[6] = {0.0f, 0.07f, 0.02f, 0.02f, 0.02f, 0.02f};
constexpr auto kWindParams = params(floatParam("IDS_Vi_Param_Density_Name", kWindDensity),
                                    floatParam("IDS_Vi_Param_Strength_Name", kWindStrength));

// ---- 13 Tiles -----------------------------------------------------------------------

constexpr std::uint8_t kTilesTileCount[6] = {2, 15, 7, 7, 7, 7};
constexpr std::int32_t kTilesBgColor[6] = {0x000000, 0x000000, 0x646464, 0x646464, 0x646464, 0x646464};
constexpr auto kTilesParams = params(byteParam("IDS_Vi_Param_TileCount_Name", kTilesTileCount),
                                     colourParam("IDS_Vi_Param_BgColor_Name", kTilesBgColor));

// ---- 14 Wave ------------------------------------------------------------------------

constexpr float kWavePeriod[6] = {0.03f, 0.09f, 0.06f, 0.06f, 0.06f, 0.06f};
constexpr float kWaveAmplitude[6] = {0.01f, 0.03f, 0.015f, 0.015f, 0.015f, 0.015f};
constexpr auto kWaveParams = params(floatParam("IDS_Vi_Param_Period_Name", kWavePeriod),
                                    floatParam("IDS_Vi_Param_Amplitude_Name", kWaveAmplitude));

// ---- 15 TVSimulator -----------------------------------------------------------------

// No parameters: the count is 0 and the pointer leads to one zero record.
constexpr auto kTvSimulatorParams = params();

// ---- 16 Glass -----------------------------------------------------------------------

constexpr std::uint8_t kGlassDegree[6] = {3, 20, 10, 3, 3, 3};
constexpr auto kGlassParams = params(byteParam("IDS_Vi_Param_Degree_Name", kGlassDegree));

// ---- 17 GlassTile -------------------------------------------------------------------

constexpr float kGlassTileDegree[6] = {0.01f, 0.05f, 0.02f, 0.02f, 0.02f, 0.02f};
constexpr auto kGlassTileParams = params(floatParam("IDS_Vi_Param_Degree_Name", kGlassTileDegree));

// ---- 18 Solarize --------------------------------------------------------------------

constexpr std::uint8_t kSolarizeThreshold[6] = {0, 255, 120, 0, 0, 0};
constexpr auto kSolarizeParams = params(byteParam("IDS_Vi_Param_Threshold_Name", kSolarizeThreshold));

// ---- 19 ColorEdge -------------------------------------------------------------------

constexpr std::uint8_t kColorEdgeDegree[6] = {1, 7, 2, 1, 3, 3};
constexpr auto kColorEdgeParams = params(byteParam("IDS_Vi_Param_Degree_Name", kColorEdgeDegree));

// ---- 20 Abstractionism --------------------------------------------------------------

constexpr float kAbstractionismDetail[6] = {0.015f, 0.08f, 0.04f, 0.04f, 0.04f, 0.04f};
constexpr std::uint8_t kAbstractionismColorCount[6] = {10, 35, 15, 15, 15, 15};
constexpr auto kAbstractionismParams = params(floatParam("IDS_Vi_Param_Detail_Name", kAbstractionismDetail),
                                              byteParam("IDS_Vi_Param_ColorCount_Name", kAbstractionismColorCount));

// ---- 21 Halftone --------------------------------------------------------------------

constexpr float kHalftoneSpotSize[6] = {0.02f, 0.04f, 0.025f, 0.025f, 0.025f, 0.025f};
constexpr float kHalftoneIntensity[6] = {12.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f};
constexpr std::int32_t kHalftoneFgColor[6] = {0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000};
constexpr std::int32_t kHalftoneBgColor[6] = {0x000000, 0x000000, 0x00FFFF, 0x00FFFF, 0x00FFFF, 0x00FFFF};
constexpr auto kHalftoneParams = params(floatParam("IDS_Vi_Param_SpotSize_Name", kHalftoneSpotSize),
                                        floatParam("IDS_Vi_Param_Intensity_Name", kHalftoneIntensity),
                                        colourParam("IDS_Vi_Param_FgColor_Name", kHalftoneFgColor),
                                        colourParam("IDS_Vi_Param_BgColor_Name", kHalftoneBgColor));

// ---- 22 HalftoneColor ---------------------------------------------------------------

constexpr float kHalftoneColorSpotSize[6] = {0.02f, 0.04f, 0.025f, 0.025f, 0.025f, 0.025f};
constexpr float kHalftoneColorIntensity[6] = {12.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f};
constexpr auto kHalftoneColorParams = params(floatParam("IDS_Vi_Param_SpotSize_Name", kHalftoneColorSpotSize),
                                             floatParam("IDS_Vi_Param_Intensity_Name", kHalftoneColorIntensity));

// ---- the effects, in catalogue order ------------------------------------------------------
//
// Callbacks: InitParams, Close, SetInput, Process, Prepare, Unprepare.

constexpr DspEffectDesc kEffects[] = {
    EffectRow(kStyle, "Orx_Dsp_Vi_Kaleidoscope", "IDS_DSP_Vi_Kaleidoscope_Name", "IDS_DSP_Vi_Kaleidoscope_Desc", "qdv",
              "tarnwolde")
        .surfaces(kAllGpu)
        .privateBlock(56)
        .params(kKaleidoscopeParams)
        .callbacks(fx::kaleidoscope::InitParams, fx::colorEdge::Close, DspSetInputFilter, fx::kaleidoscope::Process,
                   fx::kaleidoscope::Prepare, fx::colorEdge::Unprepare)
        .desc(),
    EffectRow(kSpecial, "Orx_Dsp_Vi_BrokenGlass", "IDS_DSP_Vi_BrokenGlass_Name", "IDS_DSP_Vi_BrokenGlass_Desc",
              "DSP Vi_BrokenGlass Author", "DSP Vi_BrokenGlass Vendor")
        .seedsFromInstance()
        .privateBlock(152)
        .params(kBrokenGlassParams)
        .callbacks(fx::brokenGlass::InitParams, fx::brokenGlass::Close, DspSetInputFilter, fx::brokenGlass::Process,
                   fx::brokenGlass::Prepare, fx::brokenGlass::Unprepare)
        .desc(),
    EffectRow(kStyle, "Orx_Dsp_Vi_Shear", "IDS_DSP_Vi_Shear_Name", "IDS_DSP_Vi_Shear_Desc", "DSP Vi_Shear Author",
              "DSP Vi_Shear Vendor")
        .drawsFromThread()
        .privateBlock(40)
        .params(kShearParams)
        .callbacks(fx::shear::InitParams, fx::shear::Close, DspSetInputFilter, fx::shear::Process, fx::shear::Prepare,
                   fx::shear::Unprepare)
        .desc(),
    EffectRow(kVisual, "Orx_Dsp_Vi_FishEye", "IDS_DSP_Vi_FishEye_Name", "IDS_DSP_Vi_FishEye_Desc",
              "DSP Vi_FishEye Author", "DSP Vi_FishEye Vendor")
        .surfaces(kAllGpu)
        .privateBlock(72)
        .params(kFishEyeParams)
        .callbacks(fx::fishEye::InitParams, fx::fishEye::Close, DspSetInputFilter, fx::fishEye::Process,
                   fx::fishEye::Prepare, fx::fishEye::Unprepare)
        .desc(),
    EffectRow(kTrBlock, "DSP_TR_WindshieldLeft", "IDS_DSP_Tr_WindshieldLeft_Name", "IDS_DSP_Tr_WindshieldLeft_Desc",
              "DSP TR_WindshieldLeft Author", "DSP TR_WindshieldLeft Vendor")
        .privateBlock(24)
        .params(kWindshieldLeftParams)
        .callbacks(fx::windshieldLeft::InitParams, DspCheckOnly, DspSetInputTransition, fx::windshieldLeft::Process,
                   DspPrepareTransition, DspCheckOnly)
        .desc(),
    EffectRow(kStyle, "Orx_Dsp_Vi_MoonLight", "IDS_DSP_Vi_MoonLight_Name", "IDS_DSP_Vi_MoonLight_Desc",
              "DSP Vi_MoonLight Author", "DSP Vi_MoonLight Vendor")
        .surfaces(kAllGpu)
        .field68(2)
        .privateBlock(80)
        .params(kMoonLightParams)
        .callbacks(fx::moonLight::InitParams, fx::moonLight::Close, DspSetInputFilter, fx::moonLight::Process,
                   fx::moonLight::Prepare, fx::moonLight::Unprepare)
        .desc(),
    EffectRow(kStyle, "Dsp_Vi_PencilSketch", "IDS_DSP_Vi_PencilSketch_Name", "IDS_DSP_Vi_PencilSketch_Desc",
              "DSP Vi_PencilSketch Author", "DSP Vi_PencilSketch Vendor")
        .drawsFromThread()
        .surfaces(kNoContext)
        .field60(7)
        .field68(2)
        .privateBlock(72)
        .params(kPencilSketchParams)
        .callbacks(fx::pencilSketch::InitParams, fx::pencilSketch::Close, DspSetInputFilter, fx::pencilSketch::Process,
                   fx::pencilSketch::Prepare, fx::pencilSketch::Unprepare)
        .desc(),
    EffectRow(kTr2D, "DSP_TR_RotateCW", "IDS_DSP_Tr_RotateCW_Name", "IDS_DSP_Tr_RotateCW_Desc",
              "DSP TR_RotateCW Author", "DSP TR_RotateCW Vendor")
        .privateBlock(24)
        .params(kRotateCWParams)
        .callbacks(fx::rotateCW::InitParams, DspCheckOnly, DspSetInputTransition, fx::rotateCW::Process,
                   DspPrepareTransition, DspCheckOnly)
        .desc(),
    EffectRow(kTr2D, "DSP_TR_Spiral", "IDS_DSP_Tr_Spiral_Name", "IDS_DSP_Tr_Spiral_Desc", "DSP TR_Spiral Author",
              "DSP TR_Spiral Vendor")
        .field40(0)
        .privateBlock(24)
        .params(kSpiralParams)
        .callbacks(fx::spiral::InitParams, DspCheckOnly, DspSetInputTransition, fx::spiral::Process,
                   DspPrepareTransition, DspCheckOnly)
        .desc(),
    EffectRow(kTrBlock, "DSP_TR_Flocking", "IDS_DSP_Tr_Flocking_Name", "IDS_DSP_Tr_Flocking_Desc",
              "DSP TR_Flocking Author", "DSP TR_Flocking Vendor")
        .privateBlock(24)
        .params(kFlockingParams)
        .callbacks(fx::flocking::InitParams, DspCheckOnly, DspSetInputTransition, fx::flocking::Process,
                   DspPrepareTransition, DspCheckOnly)
        .desc(),
    EffectRow(kStyle, "DSP_VI_BumpMap", "IDS_DSP_Vi_Bumpmap_Name", "IDS_DSP_Vi_Bumpmap_Desc", "qdv", "tarnwolde")
        .surfaces(kKernelOnly)
        .field68(2)
        .privateBlock(32)
        .params(kBumpMapParams)
        .callbacks(fx::bumpMap::InitParams, DspReleasePool, DspSetInputFilter, fx::bumpMap::Process,
                   fx::bumpMap::Prepare, DspReleasePool)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Woodcut", "IDS_DSP_Vi_Woodcut_Name", "IDS_DSP_Vi_Woodcut_Desc", "qdv", "tarnwolde")
        .surfaces(kAllGpu)
        .privateBlock(64)
        .params(kWoodcutParams)
        .callbacks(fx::woodcut::InitParams, fx::abstractionism::Close, DspSetInputFilter, fx::woodcut::Process,
                   fx::woodcut::Prepare, fx::abstractionism::Unprepare)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Wind", "IDS_DSP_Vi_Wind_Name", "IDS_DSP_Vi_Wind_Desc", "qdv", "tarnwolde")
        .drawsFromThread()
        .privateBlock(24)
        .params(kWindParams)
        .callbacks(fx::wind::InitParams, DspReleasePool, DspSetInputFilter, fx::wind::Process, fx::wind::Prepare,
                   DspReleasePool)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Tiles", "IDS_DSP_Vi_Tiles_Name", "IDS_DSP_Vi_Tiles_Desc", "qdv", "tarnwolde")
        .surfaces(kKernelOnly)
        .field68(2)
        .privateBlock(24)
        .params(kTilesParams)
        .callbacks(fx::tiles::InitParams, DspCheckOnly, DspSetInputFilter, fx::tiles::Process, fx::tiles::Prepare,
                   DspCheckOnly)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Wave", "IDS_DSP_Vi_Wave_Name", "IDS_DSP_Vi_Wave_Desc", "qdv", "tarnwolde")
        .privateBlock(24)
        .params(kWaveParams)
        .callbacks(fx::wave::InitParams, DspReleasePool, DspSetInputFilter, fx::wave::Process, fx::wave::Prepare,
                   DspReleasePool)
        .desc(),
    EffectRow(kStyle, "DSP_VI_TVSimulator", "IDS_DSP_Vi_TVSimulator_Name", "IDS_DSP_Vi_TVSimulator_Desc", "qdv",
              "tarnwolde")
        .surfaces(kKernelOnly)
        .field68(2)
        .privateBlock(24)
        .params(kTvSimulatorParams)
        .callbacks(fx::tvSimulator::InitParams, DspCheckOnly, DspSetInputFilter, fx::tvSimulator::Process,
                   DspPrepareKernel, DspCheckOnly)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Glass", "IDS_DSP_Vi_Glass_Name", "IDS_DSP_Vi_Glass_Desc", "qdv", "tarnwolde")
        .seedsFromInstance()
        .privateBlock(40)
        .params(kGlassParams)
        .callbacks(fx::glass::InitParams, fx::glass::Close, DspSetInputFilter, fx::glass::Process, fx::glass::Prepare,
                   fx::glass::Unprepare)
        .desc(),
    EffectRow(kStyle, "DSP_VI_GlassTile", "IDS_DSP_Vi_GlassTile_Name", "IDS_DSP_Vi_GlassTile_Desc", "qdv", "tarnwolde")
        .privateBlock(16)
        .params(kGlassTileParams)
        .callbacks(fx::glassTile::InitParams, DspCheckOnly, DspSetInputFilter, fx::glassTile::Process, DspCheckOnly,
                   DspCheckOnly)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Solarize", "IDS_DSP_Vi_Solarize_Name", "IDS_DSP_Vi_Solarize_Desc", "qdv", "tarnwolde")
        .surfaces(kKernelOnly)
        .field48(1)
        .field68(2)
        .privateBlock(24)
        .params(kSolarizeParams)
        .callbacks(fx::solarize::InitParams, DspCheckOnly, DspSetInputFilter, fx::solarize::Process, DspPrepareKernel,
                   DspCheckOnly)
        .desc(),
    EffectRow(kStyle, "DSP_VI_ColorEdge", "IDS_DSP_Vi_ColorEdge_Name", "IDS_DSP_Vi_ColorEdge_Desc", "qdv", "tarnwolde")
        .surfaces(kAllGpu)
        .field68(2)
        .privateBlock(64)
        .params(kColorEdgeParams)
        .callbacks(fx::colorEdge::InitParams, fx::colorEdge::Close, DspSetInputFilter, fx::colorEdge::Process,
                   fx::colorEdge::Prepare, fx::colorEdge::Unprepare)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Abstractionism", "IDS_DSP_Vi_Abstractionism_Name", "IDS_DSP_Vi_Abstractionism_Desc",
              "qdv", "tarnwolde")
        .surfaces(kAllGpu)
        .field68(2)
        .privateBlock(56)
        .params(kAbstractionismParams)
        .callbacks(fx::abstractionism::InitParams, fx::abstractionism::Close, DspSetInputFilter,
                   fx::abstractionism::Process, fx::abstractionism::Prepare, fx::abstractionism::Unprepare)
        .desc(),
    EffectRow(kStyle, "DSP_VI_Halftone", "IDS_DSP_Vi_Halftone_Name", "IDS_DSP_Vi_Halftone_Desc", "qdv", "tarnwolde")
        .privateBlock(24)
        .params(kHalftoneParams)
        .callbacks(fx::halftone::InitParams, DspReleasePool, DspSetInputFilter, fx::halftone::Process,
                   fx::halftone::Prepare, DspReleasePool)
        .desc(),
    EffectRow(kStyle, "DSP_VI_HalftoneColor", "IDS_DSP_Vi_HalftoneColor_Name", "IDS_DSP_Vi_HalftoneColor_Desc", "qdv",
              "tarnwolde")
        .privateBlock(24)
        .params(kHalftoneColorParams)
        .callbacks(fx::halftoneColor::InitParams, DspReleasePool, DspSetInputFilter, fx::halftoneColor::Process,
                   fx::halftoneColor::Prepare, DspReleasePool)
        .desc(),
};

} // namespace

DspModuleDesc g_moduleDescriptor = {
    11,      0,       "IDS_Module_Name",   "IDS_Module_Desc", "Module Author", "Module Vendor",
    nullptr, nullptr, std::size(kEffects), kEffects};

const DspParamDesc* catalogueParams(DspInstanceCallback process, std::uint32_t* count)
{
    for (const DspEffectDesc& effect : kEffects)
        if (effect.pfnCallbacks.pfnProcess == process) {
            *count = effect.nParamCount;
            return effect.pParams;
        }
    *count = 0;
    return nullptr;
}

// Defined beside the tables it reads, in the effects' library: the effects
// that fall back to their defaults take them from their own rows here.
ParamReader::ParamReader(const DspInstance* instance, DspInstanceCallback process) : ParamReader(instance)
{
    m_defaults = catalogueParams(process, &m_defaultCount);
}

} // namespace dspfx
