// The frame of the effects drawn inside a mask rectangle (PencilSketch,
// MoonLight): the input and output as ARGB pictures, the picture the effect
// draws into and the area it draws, then the drawn area laid over the
// output through the mask's shape.
//
// Not inverse: the output starts as the input, the effect draws the mask
// area into the kept work image, and the work image's rectangle is laid
// over the output. Inverse: the effect draws the whole output, and the
// input's rectangle is laid back over it. A hard-edged box over the whole
// frame (the defaults) lays every pixel of the work image over the output
// as it is: the effect then draws straight into the output, which needs
// neither the input's copy nor the work image.
#pragma once

#include <cstdint>

#include "imageutil/image.h"
#include "imageutil/planes.h"
#include "module/abi.h"
#include "module/effect_definition.h"
#include "module/instance.h"
#include "pool/row_bands.h"

namespace dspfx::fx {

// The mask's four parameters, the same rows in each effect drawn inside a
// mask: the rectangle (fractions of the frame), its shape (0 box, 1
// ellipse), the soft-edge depth and whether the effect draws outside it.
// Each is read only when its declared size is the expected one; the others
// keep their defaults, and the depth is then 0.
template <auto Field>
constexpr auto maskRectParam()
{
    return rectParam<Field>("IDS_Vi_Param_Mask_Name",
                            {{0.0f, 0.0f, 0.0f, 0.0f},
                             {0.0f, 0.0f, 1.0f, 1.0f},
                             {0.0f, 0.0f, 1.0f, 1.0f},
                             {0.0f, 0.0f, 1.0f, 1.0f},
                             {0.0f, 0.0f, 1.0f, 1.0f},
                             {0.0f, 0.0f, 1.0f, 1.0f}},
                            ReadRule::SizedOrDefault, "IDS_Vi_Param_Mask_Desc");
}
template <auto Field>
constexpr auto maskShapeParam()
{
    return enumParam<Field>("IDS_Vi_Param_MaskType_Name;box;circle", {0, 1, 0, 0, 0, 0}, ReadRule::SizedOrDefault,
                            "IDS_Vi_Param_MaskType_Desc");
}
template <auto Field>
constexpr auto maskDepthParam()
{
    return floatParam<Field>("IDS_Vi_Param_Depth_Name", {0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f}, ReadRule::Sized,
                             "IDS_Vi_Param_Depth_Desc");
}
template <auto Field>
constexpr auto maskInverseParam()
{
    return switchParam<Field>("IDS_Vi_Param_InverseEffectArea_Name", {0, 0, 0, 0, 0, 0}, ReadRule::SizedOrDefault);
}

class MaskedArea {
public:
    // `work` is the instance's kept frame-sized work buffer. AYUV frames
    // are converted into ARGB pictures (throws std::bad_alloc).
    MaskedArea(DspInstance* instance, const void* input, void* output, std::uint8_t* work, const RectParam& mask,
               bool inverse, std::int32_t shape, float depth, const RowBands& bands);

    const OrxImageUtility::CImageARGB& source() const { return m_source; }
    OrxImageUtility::CImageARGB& target() { return *m_target; }
    // The area the effect draws, as fractions of the frame.
    const RectParam& area() const { return m_area; }

    // Lays the rectangle over the output through the shape given to the
    // constructor (a box or an ellipse; any other shape lays nothing) and
    // stores an AYUV output.
    void finish();

private:
    DspInstance* m_instance;
    void* m_output;
    bool m_argb;
    RowBands m_bands;
    OrxImageUtility::PixelRect m_rect;
    OrxImageUtility::CReadOnlyARGB m_source;
    OrxImageUtility::CImageARGB m_destination;
    OrxImageUtility::CImageARGB m_work;
    OrxImageUtility::CImageARGB* m_target;
    RectParam m_area;
    OrxImageUtility::CImageARGB m_crop;
    std::int32_t m_shape;
    float m_depth;
    bool m_direct = false; // the effect draws into the output itself
};

} // namespace dspfx::fx
