// RotateCW: the second frame is laid over the first, uniformly translucent,
// turned about the frame centre and (with PopOut) shrunk. As the progress
// runs from 0 to 1 it turns clockwise from a quarter turn to upright, becomes
// opaque and grows from half to full size. Frames with non-square pixels are
// drawn in a square working frame and resized back.
#include <algorithm>
#include <cstring>

#include "imageutil/image.h"
#include "imageutil/resize.h"
#include "imageutil/transform.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/instance.h"
#include "module/kept_buffers.h"
#include "module/shared_callbacks.h"
#include "module/transition.h"

namespace dspfx::fx::rotateCW {

namespace {

using OrxImageUtility::CImageARGB;

struct Params {
    float progress; // 0 when P1 is not declared 4 bytes wide
    bool popOut;    // on when P2 is not declared 4 bytes wide (its default)
};

constexpr ParamDef<Params> kParams[] = {
    floatParam<&Params::progress>("IDS_Tr_Param_Percentage_Name", {0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f},
                                  ReadRule::Sized),
    switchParam<&Params::popOut>("IDS_Tr_Param_PopOut_Name", {0, 1, 1, 0, 1, 1}, ReadRule::SizedOrDefault),
};
constexpr auto kParamTable = paramTable(kParams);

// pi in single precision (float bits 0x40490FDB).
constexpr float kPi = 3.1415927f;

// Lays the second frame over the first in working images of one size (out
// holds the first frame already when a is null). The second frame's alpha
// bytes are set in place to the fade alpha. The level picks the draw's row
// form, every form giving the same bytes.
void drawTransition(CImageARGB& out, const CImageARGB* a, CImageARGB& b, const Params& params, std::int32_t level,
                    const RowBands& bands)
{
    const std::uint8_t alpha = static_cast<std::uint8_t>(OrxImageUtility::TruncToInt32(params.progress * 255.0f));
    const float scale = params.progress * 0.5f + 0.5f;
    const float angle = ((180.0f - 180.0f * scale) * kPi) / 180.0f;
    const float w = static_cast<float>(out.GetWidth());
    const float h = static_cast<float>(out.GetHeight());
    const float targetWidth = params.popOut ? w * scale : w;
    const float targetHeight = params.popOut ? h * scale : h;

    out.SetLevel(level);
    const std::size_t bytes = static_cast<std::size_t>(out.GetPitch()) * static_cast<std::size_t>(out.GetHeight());
    const bool apart = a && a->GetPitch() == out.GetPitch() &&
                       (a->GetData() == out.GetData() || !buffersOverlap(a->GetData(), bytes, out.GetData(), bytes)) &&
                       !buffersOverlap(b.GetData(), bytes, out.GetData(), bytes);
    if (!apart) {
        if (a)
            out.CopyFrom(*a, bands);
        b.SetAlpha(alpha, bands);
        OrxImageUtility::DrawRotated(out, b, 0.5f * w, 0.5f * h, targetWidth, targetHeight, angle, 255, bands);
        return;
    }
    // The draw reads B as if its alpha were the fade alpha already, so each
    // piece of lines is copied from A and drawn over while it is in the
    // cache, and B's alpha is set afterwards: the bytes of setting it first.
    const OrxImageUtility::RotatedDraw draw(out, b, alpha, 0.5f * w, 0.5f * h, targetWidth, targetHeight, angle, 255);
    const std::size_t line = static_cast<std::size_t>(out.GetWidth()) * 4;
    RowBands pieces = bands;
    pieces.piecesPerThread = 4;
    pieces.run(out.GetHeight(), [&](int first, int end) {
        constexpr int kLines = 16;
        for (int y = first; y < end; y += kLines) {
            const int stop = std::min(end, y + kLines);
            if (a->GetData() != out.GetData())
                for (int k = y; k < stop; ++k)
                    std::memcpy(out.GetPixelPtr(0, k), a->GetPixelPtr(0, k), line);
            draw.DrawLines(y, stop);
        }
    });
    b.SetAlpha(alpha, bands);
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Process(DspInstance* instance)
{
    const DspHResult check = beginTransition(instance);
    if (check != kDspOk)
        return check;
    const Params params = dspfx::readParams(instance, kParams);
    TransitionImages images(instance);
    const RowBands bands = frameBands(instance);

    const SquareFrame frame = squareWorkingFrame(instance);
    if (!frame.nonSquare) {
        // The fade alpha goes into input B itself, the one input the module
        // writes.
        const TransitionBlock& block = privateBlock<TransitionBlock>(instance);
        CImageARGB writableB(block.inputB, instance->nWidth, instance->nHeight, 4 * instance->nWidth);
        return guarded([&] {
            drawTransition(images.out, &images.a.Get(), writableB, params, instance->nProcessingLevel, bands);
            return kDspOk;
        });
    }
    // The resize moves nothing into or out of a working frame under 2 pixels
    // across, so such a frame cannot be drawn.
    if (frame.width < 2 || frame.width > kMaxFrameSide || frame.height < 2)
        return kDspInvalidArg;
    return guarded([&] {
        // Both working images exist before the output is written, so a failed
        // allocation leaves the output untouched; they are kept from frame to
        // frame. The working output is the resized first frame itself, drawn
        // over where it lies.
        CImageARGB squareOut;
        CImageARGB squareB;
        keptImage(instance, kKeptWorkingOutput, frame.width, frame.height, 1, squareOut);
        keptImage(instance, kKeptWorkingInput, frame.width, frame.height, 1, squareB);
        OrxImageUtility::Resize(images.a, squareOut, 0, bands);
        OrxImageUtility::Resize(images.b, squareB, 0, bands);
        drawTransition(squareOut, nullptr, squareB, params, instance->nProcessingLevel, bands);
        OrxImageUtility::Resize(squareOut, images.out, 0, bands);
        return kDspOk;
    });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kTr2D, "DSP_TR_RotateCW", "IDS_DSP_Tr_RotateCW_Name", "IDS_DSP_Tr_RotateCW_Desc",
                     "DSP TR_RotateCW Author", "DSP TR_RotateCW Vendor")
        .privateBlock(24)
        .params(kParamTable)
        .callbacks(InitParams, DspCheckOnly, DspSetInputTransition, Process, DspPrepareTransition, DspCheckOnly)
        .writesEveryByte()
        .writesIntoInputB()
        .alpha(AlphaRule::Restored, "the effect leaves its fade factor in alpha; dspfx mixes A's and B's alpha by "
                                    "the progress instead, so opaque clips give an opaque result");

} // namespace dspfx::fx::rotateCW
