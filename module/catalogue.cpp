// The static catalogue: the module descriptor, the 23 effect descriptors in
// the order the host lists them, and every effect's parameter table with the
// six constant value cells of each parameter (minimum, maximum, default and
// three further values, all of the parameter's own type). Everything here is
// constant-initialised; only hInstance and hResModule change after load.
#include "module/catalogue.h"

#include "module/effects.h"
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

// One parameter descriptor; cells holds min, max, default, value 4, 5, 6.
template <class Cell>
constexpr DspParamDesc param(const char* key, const char* nameId, const char* descId, std::uint32_t type,
                             std::uint32_t control, std::uint32_t size, std::uint32_t flag,
                             const Cell (&cells)[6], std::uint32_t index)
{
    return DspParamDesc{key,  nameId, descId,  &cells[0], &cells[1], &cells[2], &cells[3], &cells[4],
                        &cells[5], 0,  0,      type,      control,   size,      flag,      {0, 0, 0},
                        index,     0};
}

// ---- effect descriptor ------------------------------------------------------------

struct Identity {
    const char* id;
    const char* nameId;
    const char* descId;
    const char* author;
    const char* vendor;
    const char* subclass;
};

struct Numbers {
    std::uint32_t category;
    std::uint32_t subclass;
    std::uint32_t inputCount;
    std::uint32_t surfaceMask;
    std::uint32_t field40;
    std::uint32_t field48;
    std::uint32_t field4C;
    std::uint32_t field60;
    std::uint32_t field68;
    std::uint32_t paramCount;
    std::uint64_t privateSize;
};

// The fields 0x30, 0x34, 0x3C, 0x44, 0x54, 0x58, 0x5C and 0x64 hold the same
// value in every effect.
constexpr DspEffectDesc effect(const Identity& who, const Numbers& n, const DspParamDesc* params,
                               const DspCallbackSlots& slots)
{
    return DspEffectDesc{who.id,
                         who.nameId,
                         who.descId,
                         who.author,
                         who.vendor,
                         n.category,
                         n.subclass,
                         2, // nField30
                         1, // nField34
                         n.inputCount,
                         0, // nField3C
                         n.field40,
                         1, // nField44
                         n.field48,
                         n.field4C,
                         n.surfaceMask,
                         0, // nField54
                         0, // nField58
                         2, // nField5C
                         n.field60,
                         1, // nField64
                         n.field68,
                         n.paramCount,
                         params,
                         &g_moduleDescriptor,
                         n.privateSize,
                         slots,
                         0,
                         who.subclass};
}

constexpr const char* kStyle = "DSP_SUBCLASS_V_EF_STYLE";
constexpr const char* kVisual = "DSP_SUBCLASS_V_EF_VISUAL";
constexpr const char* kSpecial = "DSP_SUBCLASS_V_EF_SPECIAL";
constexpr const char* kTr2D = "DSP_SUBCLASS_V_TR_2D";
constexpr const char* kTrBlock = "DSP_SUBCLASS_V_TR_BLOCK";

// Masks of the surface types an effect declares.
constexpr std::uint32_t kSystemOnly = 0x1;
constexpr std::uint32_t kAllGpu = 0x515;     // system, CUDA, Brook, context, kernel object
constexpr std::uint32_t kKernelOnly = 0x201; // system and the kernel object

// ---- 0 Kaleidoscope -----------------------------------------------------------------

constexpr float kKaleidoscopeAngle[6] = {-360.0f, 360.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::int32_t kKaleidoscopeSegment[6] = {3, 10, 6, 6, 6, 6};
constexpr float kKaleidoscopeXOffset[6] = {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr float kKaleidoscopeYOffset[6] = {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr DspParamDesc kKaleidoscopeParams[] = {
    param("P1", "IDS_Vi_Param_Angle_Name", nullptr, 5, 2, 4, 1, kKaleidoscopeAngle, 0),
    param("P2", "IDS_Vi_Param_Segment_Name", nullptr, 4, 2, 4, 1, kKaleidoscopeSegment, 1),
    param("P3", "IDS_Vi_Param_XOffset_Name", nullptr, 5, 2, 4, 1, kKaleidoscopeXOffset, 2),
    param("P4", "IDS_Vi_Param_YOffset_Name", nullptr, 5, 2, 4, 1, kKaleidoscopeYOffset, 3),
};

// ---- 1 BrokenGlass ------------------------------------------------------------------

constexpr float kBrokenGlassDegree[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr DspParamDesc kBrokenGlassParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, kBrokenGlassDegree, 0),
};

// ---- 2 Shear ------------------------------------------------------------------------

constexpr std::uint8_t kShearDegree[6] = {1, 10, 3, 1, 1, 5};
constexpr DspParamDesc kShearParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, kShearDegree, 0),
};

// ---- 3 FishEye ----------------------------------------------------------------------

constexpr float kFishEyeDegree[6] = {0.001f, 0.1f, 0.02f, 0.001f, 0.001f, 0.02f};
constexpr float kFishEyeSize[6] = {0.5f, 1.5f, 1.0f, 0.5f, 0.5f, 1.0f};
constexpr std::int32_t kFishEyeInverse[6] = {0, 0, 0, 0, 0, 0};
constexpr PointCell kFishEyePosition[6] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f},
                                           {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
constexpr DspParamDesc kFishEyeParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, kFishEyeDegree, 0),
    param("P2", "IDS_Vi_Param_Size_Name", nullptr, 5, 2, 4, 1, kFishEyeSize, 1),
    param("P3", "IDS_Vi_Param_Inverse_Name", nullptr, 8, 6, 4, 0, kFishEyeInverse, 2),
    param("P4", "IDS_Vi_Param_Position_Name", "IDS_Vi_Param_Position_Desc", 15, 11, 8, 1, kFishEyePosition, 3),
};

// ---- 4 WindshieldLeft ---------------------------------------------------------------

constexpr float kWindshieldLeftPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr DspParamDesc kWindshieldLeftParams[] = {
    param("P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, kWindshieldLeftPercentage, 0),
};

// ---- 5 MoonLight --------------------------------------------------------------------

constexpr std::uint8_t kMoonLightDegree[6] = {1, 30, 15, 1, 1, 15};
constexpr RectCell kMoonLightMask[6] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
                                        {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
                                        {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
constexpr std::int32_t kMoonLightMaskType[6] = {0, 1, 0, 0, 0, 0};
constexpr float kMoonLightDepth[6] = {0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::int32_t kMoonLightInverseArea[6] = {0, 0, 0, 0, 0, 0};
constexpr DspParamDesc kMoonLightParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, kMoonLightDegree, 0),
    param("P2", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", 13, 10, 16, 1, kMoonLightMask, 1),
    param("P3", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc", 3, 9, 4, 0,
          kMoonLightMaskType, 2),
    param("P4", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", 5, 2, 4, 1, kMoonLightDepth, 3),
    param("P5", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, 8, 6, 4, 0, kMoonLightInverseArea, 4),
};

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
constexpr DspParamDesc kPencilSketchParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, kPencilSketchDegree, 0),
    param("P2", "IDS_Vi_Param_Edge_Name", nullptr, 1, 2, 1, 1, kPencilSketchEdge, 1),
    param("P3", "IDS_Vi_Param_EdgeInten_Name", nullptr, 1, 2, 1, 1, kPencilSketchEdgeInten, 2),
    param("P4", "IDS_Vi_Param_GreyScale_Name", nullptr, 8, 6, 4, 0, kPencilSketchGreyScale, 3),
    param("P5", "IDS_Vi_Param_Mask_Name", "IDS_Vi_Param_Mask_Desc", 13, 10, 16, 1, kPencilSketchMask, 4),
    param("P6", "IDS_Vi_Param_MaskType_Name;box;circle", "IDS_Vi_Param_MaskType_Desc", 3, 9, 4, 0,
          kPencilSketchMaskType, 5),
    param("P7", "IDS_Vi_Param_Depth_Name", "IDS_Vi_Param_Depth_Desc", 5, 2, 4, 1, kPencilSketchDepth, 6),
    param("P8", "IDS_Vi_Param_InverseEffectArea_Name", nullptr, 8, 6, 4, 0, kPencilSketchInverseArea, 7),
    param("P9", "IDS_Vi_Param_Random_Name", nullptr, 8, 6, 4, 0, kPencilSketchRandom, 8),
};

// ---- 7 RotateCW ---------------------------------------------------------------------

constexpr float kRotateCWPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr std::int32_t kRotateCWPopOut[6] = {0, 1, 1, 0, 1, 1};
constexpr DspParamDesc kRotateCWParams[] = {
    param("P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, kRotateCWPercentage, 0),
    param("P2", "IDS_Tr_Param_PopOut_Name", nullptr, 8, 6, 4, 0, kRotateCWPopOut, 1),
};

// ---- 8 Spiral -----------------------------------------------------------------------

constexpr float kSpiralPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
// The switch's maximum is stored as the bits of the float 1.0.
constexpr std::int32_t kSpiralRotate[6] = {0, 0x3F800000, 0, 0, 0, 0};
constexpr DspParamDesc kSpiralParams[] = {
    param("P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, kSpiralPercentage, 0),
    param("P2", "IDS_Tr_Param_Rotate_Name", nullptr, 8, 6, 4, 0, kSpiralRotate, 1),
};

// ---- 9 Flocking ---------------------------------------------------------------------

constexpr float kFlockingPercentage[6] = {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f};
constexpr DspParamDesc kFlockingParams[] = {
    param("P1", "IDS_Tr_Param_Percentage_Name", nullptr, 5, 2, 4, 1, kFlockingPercentage, 0),
};

// ---- 10 BumpMap ---------------------------------------------------------------------

constexpr float kBumpMapDegree[6] = {0.0f, 6.0f, 4.0f, 4.0f, 4.0f, 4.0f};
constexpr DspParamDesc kBumpMapParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, kBumpMapDegree, 0),
};

// ---- 11 Woodcut ---------------------------------------------------------------------

constexpr float kWoodcutBrushSize[6] = {0.005f, 0.012f, 0.009f, 0.009f, 0.009f, 0.009f};
constexpr DspParamDesc kWoodcutParams[] = {
    param("P1", "IDS_Vi_Param_BrushSize_Name", nullptr, 5, 2, 4, 1, kWoodcutBrushSize, 0),
};

// ---- 12 Wind ------------------------------------------------------------------------

constexpr float kWindDensity[6] = {0.005f, 0.06f, 0.04f, 0.04f, 0.04f, 0.04f};
constexpr float kWindStrength[6] = {0.0f, 0.07f, 0.02f, 0.02f, 0.02f, 0.02f};
constexpr DspParamDesc kWindParams[] = {
    param("P1", "IDS_Vi_Param_Density_Name", nullptr, 5, 2, 4, 1, kWindDensity, 0),
    param("P2", "IDS_Vi_Param_Strength_Name", nullptr, 5, 2, 4, 1, kWindStrength, 1),
};

// ---- 13 Tiles -----------------------------------------------------------------------

constexpr std::uint8_t kTilesTileCount[6] = {2, 15, 7, 7, 7, 7};
constexpr std::int32_t kTilesBgColor[6] = {0x000000, 0x000000, 0x646464, 0x646464, 0x646464, 0x646464};
constexpr DspParamDesc kTilesParams[] = {
    param("P1", "IDS_Vi_Param_TileCount_Name", nullptr, 1, 2, 1, 1, kTilesTileCount, 0),
    param("P2", "IDS_Vi_Param_BgColor_Name", nullptr, 7, 4, 4, 0, kTilesBgColor, 1),
};

// ---- 14 Wave ------------------------------------------------------------------------

constexpr float kWavePeriod[6] = {0.03f, 0.09f, 0.06f, 0.06f, 0.06f, 0.06f};
constexpr float kWaveAmplitude[6] = {0.01f, 0.03f, 0.015f, 0.015f, 0.015f, 0.015f};
constexpr DspParamDesc kWaveParams[] = {
    param("P1", "IDS_Vi_Param_Period_Name", nullptr, 5, 2, 4, 1, kWavePeriod, 0),
    param("P2", "IDS_Vi_Param_Amplitude_Name", nullptr, 5, 2, 4, 1, kWaveAmplitude, 1),
};

// ---- 15 TVSimulator -----------------------------------------------------------------

// No parameters: the count is 0 and the pointer leads to an empty table (one
// zero record only so that the pointer is a valid address).
constexpr DspParamDesc kTvSimulatorParams[1] = {};

// ---- 16 Glass -----------------------------------------------------------------------

constexpr std::uint8_t kGlassDegree[6] = {3, 20, 10, 3, 3, 3};
constexpr DspParamDesc kGlassParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, kGlassDegree, 0),
};

// ---- 17 GlassTile -------------------------------------------------------------------

constexpr float kGlassTileDegree[6] = {0.01f, 0.05f, 0.02f, 0.02f, 0.02f, 0.02f};
constexpr DspParamDesc kGlassTileParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 5, 2, 4, 1, kGlassTileDegree, 0),
};

// ---- 18 Solarize --------------------------------------------------------------------

constexpr std::uint8_t kSolarizeThreshold[6] = {0, 255, 120, 0, 0, 0};
constexpr DspParamDesc kSolarizeParams[] = {
    param("P1", "IDS_Vi_Param_Threshold_Name", nullptr, 1, 2, 1, 1, kSolarizeThreshold, 0),
};

// ---- 19 ColorEdge -------------------------------------------------------------------

constexpr std::uint8_t kColorEdgeDegree[6] = {1, 7, 2, 1, 3, 3};
constexpr DspParamDesc kColorEdgeParams[] = {
    param("P1", "IDS_Vi_Param_Degree_Name", nullptr, 1, 2, 1, 1, kColorEdgeDegree, 0),
};

// ---- 20 Abstractionism --------------------------------------------------------------

constexpr float kAbstractionismDetail[6] = {0.015f, 0.08f, 0.04f, 0.04f, 0.04f, 0.04f};
constexpr std::uint8_t kAbstractionismColorCount[6] = {10, 35, 15, 15, 15, 15};
constexpr DspParamDesc kAbstractionismParams[] = {
    param("P1", "IDS_Vi_Param_Detail_Name", nullptr, 5, 2, 4, 1, kAbstractionismDetail, 0),
    param("P2", "IDS_Vi_Param_ColorCount_Name", nullptr, 1, 2, 1, 1, kAbstractionismColorCount, 1),
};

// ---- 21 Halftone --------------------------------------------------------------------

constexpr float kHalftoneSpotSize[6] = {0.02f, 0.04f, 0.025f, 0.025f, 0.025f, 0.025f};
constexpr float kHalftoneIntensity[6] = {12.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f};
constexpr std::int32_t kHalftoneFgColor[6] = {0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000};
constexpr std::int32_t kHalftoneBgColor[6] = {0x000000, 0x000000, 0x00FFFF, 0x00FFFF, 0x00FFFF, 0x00FFFF};
constexpr DspParamDesc kHalftoneParams[] = {
    param("P1", "IDS_Vi_Param_SpotSize_Name", nullptr, 5, 2, 4, 1, kHalftoneSpotSize, 0),
    param("P2", "IDS_Vi_Param_Intensity_Name", nullptr, 5, 2, 4, 1, kHalftoneIntensity, 1),
    param("P3", "IDS_Vi_Param_FgColor_Name", nullptr, 7, 4, 4, 0, kHalftoneFgColor, 2),
    param("P4", "IDS_Vi_Param_BgColor_Name", nullptr, 7, 4, 4, 0, kHalftoneBgColor, 3),
};

// ---- 22 HalftoneColor ---------------------------------------------------------------

constexpr float kHalftoneColorSpotSize[6] = {0.02f, 0.04f, 0.025f, 0.025f, 0.025f, 0.025f};
constexpr float kHalftoneColorIntensity[6] = {12.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f};
constexpr DspParamDesc kHalftoneColorParams[] = {
    param("P1", "IDS_Vi_Param_SpotSize_Name", nullptr, 5, 2, 4, 1, kHalftoneColorSpotSize, 0),
    param("P2", "IDS_Vi_Param_Intensity_Name", nullptr, 5, 2, 4, 1, kHalftoneColorIntensity, 1),
};

// ---- the effects, in catalogue order ------------------------------------------------------
//
// Slots: InitParams, Close, SetInput, Process, (null), Prepare, Unprepare, (null).

constexpr DspEffectDesc kEffects[kEffectCount] = {
    effect({"Orx_Dsp_Vi_Kaleidoscope", "IDS_DSP_Vi_Kaleidoscope_Name", "IDS_DSP_Vi_Kaleidoscope_Desc", "qdv",
            "tarnwolde", kStyle},
           {10, 1, 1, kAllGpu, 1, 0, 0, 2, 3, 4, 56}, kKaleidoscopeParams,
           {fx::kaleidoscope::InitParams, fx::colorEdge::Close, DspSetInputFilter, fx::kaleidoscope::Process,
            nullptr, fx::kaleidoscope::Prepare, fx::colorEdge::Unprepare, nullptr}),
    effect({"Orx_Dsp_Vi_BrokenGlass", "IDS_DSP_Vi_BrokenGlass_Name", "IDS_DSP_Vi_BrokenGlass_Desc",
            "DSP Vi_BrokenGlass Author", "DSP Vi_BrokenGlass Vendor", kSpecial},
           {10, 2, 1, kSystemOnly, 1, 0, 0, 2, 3, 1, 152}, kBrokenGlassParams,
           {fx::brokenGlass::InitParams, fx::brokenGlass::Close, DspSetInputFilter, fx::brokenGlass::Process,
            nullptr, fx::brokenGlass::Prepare, fx::brokenGlass::Unprepare, nullptr}),
    effect({"Orx_Dsp_Vi_Shear", "IDS_DSP_Vi_Shear_Name", "IDS_DSP_Vi_Shear_Desc", "DSP Vi_Shear Author",
            "DSP Vi_Shear Vendor", kStyle},
           {10, 1, 1, kSystemOnly, 1, 0, 0, 2, 3, 1, 40}, kShearParams,
           {fx::shear::InitParams, fx::shear::Close, DspSetInputFilter, fx::shear::Process, nullptr,
            fx::shear::Prepare, fx::shear::Unprepare, nullptr}),
    effect({"Orx_Dsp_Vi_FishEye", "IDS_DSP_Vi_FishEye_Name", "IDS_DSP_Vi_FishEye_Desc", "DSP Vi_FishEye Author",
            "DSP Vi_FishEye Vendor", kVisual},
           {10, 0, 1, kAllGpu, 1, 0, 0, 2, 3, 4, 72}, kFishEyeParams,
           {fx::fishEye::InitParams, fx::fishEye::Close, DspSetInputFilter, fx::fishEye::Process, nullptr,
            fx::fishEye::Prepare, fx::fishEye::Unprepare, nullptr}),
    effect({"DSP_TR_WindshieldLeft", "IDS_DSP_Tr_WindshieldLeft_Name", "IDS_DSP_Tr_WindshieldLeft_Desc",
            "DSP TR_WindshieldLeft Author", "DSP TR_WindshieldLeft Vendor", kTrBlock},
           {20, 54, 2, kSystemOnly, 1, 0, 1, 2, 3, 1, 24}, kWindshieldLeftParams,
           {fx::windshieldLeft::InitParams, DspCheckOnly, DspSetInputTransition, fx::windshieldLeft::Process,
            nullptr, DspPrepareTransition, DspCheckOnly, nullptr}),
    effect({"Orx_Dsp_Vi_MoonLight", "IDS_DSP_Vi_MoonLight_Name", "IDS_DSP_Vi_MoonLight_Desc",
            "DSP Vi_MoonLight Author", "DSP Vi_MoonLight Vendor", kStyle},
           {10, 1, 1, kAllGpu, 1, 0, 0, 2, 2, 5, 80}, kMoonLightParams,
           {fx::moonLight::InitParams, fx::moonLight::Close, DspSetInputFilter, fx::moonLight::Process, nullptr,
            fx::moonLight::Prepare, fx::moonLight::Unprepare, nullptr}),
    effect({"Dsp_Vi_PencilSketch", "IDS_DSP_Vi_PencilSketch_Name", "IDS_DSP_Vi_PencilSketch_Desc",
            "DSP Vi_PencilSketch Author", "DSP Vi_PencilSketch Vendor", kStyle},
           {10, 1, 1, 0x415, 1, 0, 0, 7, 2, 9, 72}, kPencilSketchParams,
           {fx::pencilSketch::InitParams, fx::pencilSketch::Close, DspSetInputFilter, fx::pencilSketch::Process,
            nullptr, fx::pencilSketch::Prepare, fx::pencilSketch::Unprepare, nullptr}),
    effect({"DSP_TR_RotateCW", "IDS_DSP_Tr_RotateCW_Name", "IDS_DSP_Tr_RotateCW_Desc", "DSP TR_RotateCW Author",
            "DSP TR_RotateCW Vendor", kTr2D},
           {20, 52, 2, kSystemOnly, 1, 0, 1, 2, 3, 2, 24}, kRotateCWParams,
           {fx::rotateCW::InitParams, DspCheckOnly, DspSetInputTransition, fx::rotateCW::Process, nullptr,
            DspPrepareTransition, DspCheckOnly, nullptr}),
    effect({"DSP_TR_Spiral", "IDS_DSP_Tr_Spiral_Name", "IDS_DSP_Tr_Spiral_Desc", "DSP TR_Spiral Author",
            "DSP TR_Spiral Vendor", kTr2D},
           {20, 52, 2, kSystemOnly, 0, 0, 1, 2, 3, 2, 24}, kSpiralParams,
           {fx::spiral::InitParams, DspCheckOnly, DspSetInputTransition, fx::spiral::Process, nullptr,
            DspPrepareTransition, DspCheckOnly, nullptr}),
    effect({"DSP_TR_Flocking", "IDS_DSP_Tr_Flocking_Name", "IDS_DSP_Tr_Flocking_Desc", "DSP TR_Flocking Author",
            "DSP TR_Flocking Vendor", kTrBlock},
           {20, 54, 2, kSystemOnly, 1, 0, 1, 2, 3, 1, 24}, kFlockingParams,
           {fx::flocking::InitParams, DspCheckOnly, DspSetInputTransition, fx::flocking::Process, nullptr,
            DspPrepareTransition, DspCheckOnly, nullptr}),
    effect({"DSP_VI_BumpMap", "IDS_DSP_Vi_Bumpmap_Name", "IDS_DSP_Vi_Bumpmap_Desc", "qdv", "tarnwolde", kStyle},
           {10, 1, 1, kKernelOnly, 1, 0, 0, 2, 2, 1, 32}, kBumpMapParams,
           {fx::bumpMap::InitParams, DspReleasePool, DspSetInputFilter, fx::bumpMap::Process, nullptr,
            fx::bumpMap::Prepare, DspReleasePool, nullptr}),
    effect({"DSP_VI_Woodcut", "IDS_DSP_Vi_Woodcut_Name", "IDS_DSP_Vi_Woodcut_Desc", "qdv", "tarnwolde", kStyle},
           {10, 1, 1, kAllGpu, 1, 0, 0, 2, 3, 1, 64}, kWoodcutParams,
           {fx::woodcut::InitParams, fx::abstractionism::Close, DspSetInputFilter, fx::woodcut::Process, nullptr,
            fx::woodcut::Prepare, fx::abstractionism::Unprepare, nullptr}),
    effect({"DSP_VI_Wind", "IDS_DSP_Vi_Wind_Name", "IDS_DSP_Vi_Wind_Desc", "qdv", "tarnwolde", kStyle},
           {10, 1, 1, kSystemOnly, 1, 0, 0, 2, 3, 2, 24}, kWindParams,
           {fx::wind::InitParams, DspReleasePool, DspSetInputFilter, fx::wind::Process, nullptr,
            fx::wind::Prepare, DspReleasePool, nullptr}),
    effect({"DSP_VI_Tiles", "IDS_DSP_Vi_Tiles_Name", "IDS_DSP_Vi_Tiles_Desc", "qdv", "tarnwolde", kStyle},
           {10, 1, 1, kKernelOnly, 1, 0, 0, 2, 2, 2, 24}, kTilesParams,
           {fx::tiles::InitParams, DspCheckOnly, DspSetInputFilter, fx::tiles::Process, nullptr,
            fx::tiles::Prepare, DspCheckOnly, nullptr}),
    effect({"DSP_VI_Wave", "IDS_DSP_Vi_Wave_Name", "IDS_DSP_Vi_Wave_Desc", "qdv", "tarnwolde", kStyle},
           {10, 1, 1, kSystemOnly, 1, 0, 0, 2, 3, 2, 24}, kWaveParams,
           {fx::wave::InitParams, DspReleasePool, DspSetInputFilter, fx::wave::Process, nullptr,
            fx::wave::Prepare, DspReleasePool, nullptr}),
    effect({"DSP_VI_TVSimulator", "IDS_DSP_Vi_TVSimulator_Name", "IDS_DSP_Vi_TVSimulator_Desc", "qdv",
            "tarnwolde", kStyle},
           {10, 1, 1, kKernelOnly, 1, 0, 0, 2, 2, 0, 24}, kTvSimulatorParams,
           {fx::tvSimulator::InitParams, DspCheckOnly, DspSetInputFilter, fx::tvSimulator::Process, nullptr,
            DspPrepareKernel, DspCheckOnly, nullptr}),
    effect({"DSP_VI_Glass", "IDS_DSP_Vi_Glass_Name", "IDS_DSP_Vi_Glass_Desc", "qdv", "tarnwolde", kStyle},
           {10, 1, 1, kSystemOnly, 1, 0, 0, 2, 3, 1, 40}, kGlassParams,
           {fx::glass::InitParams, fx::glass::Close, DspSetInputFilter, fx::glass::Process, nullptr,
            fx::glass::Prepare, fx::glass::Unprepare, nullptr}),
    effect({"DSP_VI_GlassTile", "IDS_DSP_Vi_GlassTile_Name", "IDS_DSP_Vi_GlassTile_Desc", "qdv", "tarnwolde",
            kStyle},
           {10, 1, 1, kSystemOnly, 1, 0, 0, 2, 3, 1, 16}, kGlassTileParams,
           {fx::glassTile::InitParams, DspCheckOnly, DspSetInputFilter, fx::glassTile::Process, nullptr,
            DspCheckOnly, DspCheckOnly, nullptr}),
    effect({"DSP_VI_Solarize", "IDS_DSP_Vi_Solarize_Name", "IDS_DSP_Vi_Solarize_Desc", "qdv", "tarnwolde",
            kStyle},
           {10, 1, 1, kKernelOnly, 1, 1, 0, 2, 2, 1, 24}, kSolarizeParams,
           {fx::solarize::InitParams, DspCheckOnly, DspSetInputFilter, fx::solarize::Process, nullptr,
            DspPrepareKernel, DspCheckOnly, nullptr}),
    effect({"DSP_VI_ColorEdge", "IDS_DSP_Vi_ColorEdge_Name", "IDS_DSP_Vi_ColorEdge_Desc", "qdv", "tarnwolde",
            kStyle},
           {10, 1, 1, kAllGpu, 1, 0, 0, 2, 2, 1, 64}, kColorEdgeParams,
           {fx::colorEdge::InitParams, fx::colorEdge::Close, DspSetInputFilter, fx::colorEdge::Process, nullptr,
            fx::colorEdge::Prepare, fx::colorEdge::Unprepare, nullptr}),
    effect({"DSP_VI_Abstractionism", "IDS_DSP_Vi_Abstractionism_Name", "IDS_DSP_Vi_Abstractionism_Desc", "qdv",
            "tarnwolde", kStyle},
           {10, 1, 1, kAllGpu, 1, 0, 0, 2, 2, 2, 56}, kAbstractionismParams,
           {fx::abstractionism::InitParams, fx::abstractionism::Close, DspSetInputFilter,
            fx::abstractionism::Process, nullptr, fx::abstractionism::Prepare, fx::abstractionism::Unprepare,
            nullptr}),
    effect({"DSP_VI_Halftone", "IDS_DSP_Vi_Halftone_Name", "IDS_DSP_Vi_Halftone_Desc", "qdv", "tarnwolde",
            kStyle},
           {10, 1, 1, kSystemOnly, 1, 0, 0, 2, 3, 4, 24}, kHalftoneParams,
           {fx::halftone::InitParams, DspReleasePool, DspSetInputFilter, fx::halftone::Process, nullptr,
            fx::halftone::Prepare, DspReleasePool, nullptr}),
    effect({"DSP_VI_HalftoneColor", "IDS_DSP_Vi_HalftoneColor_Name", "IDS_DSP_Vi_HalftoneColor_Desc", "qdv",
            "tarnwolde", kStyle},
           {10, 1, 1, kSystemOnly, 1, 0, 0, 2, 3, 2, 24}, kHalftoneColorParams,
           {fx::halftoneColor::InitParams, DspReleasePool, DspSetInputFilter, fx::halftoneColor::Process,
            nullptr, fx::halftoneColor::Prepare, DspReleasePool, nullptr}),
};

} // namespace

DspModuleDesc g_moduleDescriptor = {
    11,        0, "IDS_Module_Name", "IDS_Module_Desc", "Module Author", "Module Vendor", nullptr, nullptr,
    kEffectCount, kEffects};

} // namespace dspfx
