// Spiral: a translucent copy of the second frame grows from half to full size
// while it travels along a spiral path that ends on the frame itself, so that
// at the end it covers the first frame exactly. With Rotate on it is centred
// on the path and turns clockwise from a quarter turn to upright; with Rotate
// off it stays upright with its top-left corner on the path.

#include "imageutil/image.h"
#include "imageutil/portable_math.h"
#include "imageutil/transform.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/instance.h"
#include "module/shared_callbacks.h"
#include "module/transition.h"

namespace dspfx::fx::spiral {

namespace {

using OrxImageUtility::CImageARGB;

struct Params {
    float progress;
    bool rotate; // the byte right behind the progress
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::progress>("IDS_Tr_Param_Percentage_Name", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f}, ReadRule::Raw),
    // The switch's maximum is stored as the bits of the float 1.0.
    switchParam<&Params::rotate>("IDS_Tr_Param_Rotate_Name", {0, 0x3F800000, 0, 0, 0, 0}, ReadRule::Raw),
};
constexpr auto kParamTable = paramTable(kParams);

// pi in single precision (float bits 0x40490FDB).
constexpr float kPi = 3.1415927f;

struct PathOffset {
    float x;
    float y;
};

// The first half of the progress is a half circle of radius H/2 from
// (0, -H/2) through (-H/2, 0) to (0, H/2); the second a half circle of
// radius H/4 from (0, H/2) through (H/4, H/4) to (0, 0).
PathOffset pathOffset(float p, float h)
{
    float s = 0.0f;
    float c = 0.0f;
    if (p <= 0.5f) {
        OrxImageUtility::SinCosF((p + p) * kPi, &s, &c);
        return {(0.0f - s) * (0.5f * h), (0.0f - c) * (0.5f * h)};
    }
    if (p < 1.0f) {
        OrxImageUtility::SinCosF((p - 0.5f) * 2.0f * kPi, &s, &c);
        return {s * (0.25f * h), c * (0.25f * h) + 0.25f * h};
    }
    return {0.0f, 0.0f};
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginTransition(instance);
    if (check != kDspOk)
        return check;
    const Params params = dspfx::readParams(instance, kParams);
    const std::int32_t w = instance->nWidth;
    const std::int32_t h = instance->nHeight;
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);

    const float p = params.progress;
    const std::uint8_t alpha = static_cast<std::uint8_t>(OrxImageUtility::TruncToInt32(255.0f * p));
    const float scale = p * 0.5f + 0.5f;
    const float angle = ((180.0f - 180.0f * scale) * kPi) / 180.0f;
    const PathOffset offset = pathOffset(p, fh);
    const float targetWidth = scale * fw;
    const float targetHeight = scale * fh;

    return guarded([&] {
        TransitionImages images(instance);
        const RowBands bands = frameBands(instance);
        // The second frame is read as translucent where it lies, and the
        // input itself is left as it is. An output that shares bytes with the
        // second input would overwrite it before it is read: then the
        // second frame is drawn from a copy made before the output is written.
        const TransitionBlock& block = privateBlock<TransitionBlock>(instance);
        const std::size_t frameBytes = 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        CImageARGB copyOfB;
        const CImageARGB* travelling = &images.b.Get();
        if (buffersOverlap(block.output, frameBytes, block.inputB, frameBytes)) {
            copyOfB.Create(w, h);
            copyOfB.CopyFrom(images.b, bands);
            travelling = &copyOfB;
        }
        CImageARGB& out = images.out;
        out.CopyFrom(images.a, bands);
        out.SetLevel(instance->nProcessingLevel);
        if (params.rotate)
            OrxImageUtility::DrawRotatedWithAlpha(out, *travelling, alpha, fw * 0.5f + offset.x, fh * 0.5f + offset.y,
                                                  targetWidth, targetHeight, angle, 255, bands);
        else
            OrxImageUtility::DrawScaledWithAlpha(out, *travelling, alpha, offset.x, offset.y, targetWidth, targetHeight,
                                                 255, bands);
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kTr2D, "DSP_TR_Spiral", "IDS_DSP_Tr_Spiral_Name", "IDS_DSP_Tr_Spiral_Desc", "DSP TR_Spiral Author",
                     "DSP TR_Spiral Vendor")
        .field40(0)
        .privateBlock(24)
        .params(kParamTable)
        .callbacks(InitParams, DspCheckOnly, DspSetInputTransition, Process, DspPrepareTransition, DspCheckOnly)
        .writesEveryByte()
        .alpha(AlphaRule::Moved, "each pixel's alpha comes with its colour, from A or B");

} // namespace dspfx::fx::spiral
