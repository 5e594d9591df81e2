// PencilSketch: redraws the frame as a pencil drawing. The lightness of every
// pixel is colour-dodged with a blurred negative of itself (flat areas turn
// white, lines stay where the lightness changes), darkened, deepened in the
// shadows, marked along strong edges, given contrast and overlaid with light
// diagonal hatching; hue and saturation remain, or the result is turned grey.
// The sketch can be confined to a rectangle or its inscribed ellipse with a
// soft edge, or shown everywhere except there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "effects/filters/masked_area.h"
#include "imageutil/image.h"
#include "imageutil/planes.h"
#include "imageutil/truncate.h"
#include "module/effect_definition.h"
#include "module/filter.h"
#include "module/gpu_services.h"
#include "module/instance.h"
#include "module/kept_buffers.h"
#include "module/lifecycle.h"
#include "module/shared_callbacks.h"
#include "module/working_image.h"

namespace dspfx::fx::pencilSketch {

// Below; a failed GPU call renders the frame again through it.
DspHResult Process(DspInstance* instance);

namespace {

using OrxImageUtility::CImageARGB;
using OrxImageUtility::CImageByte;

// ---- parameters ---------------------------------------------------------------

struct Params {
    std::int32_t radius;    // P1 Degree: blur radius
    std::int32_t edge;      // P2: edge threshold (256 - Edge) mod 256
    std::int32_t edgeInten; // P3: edge darkening amount
    bool greyScale;         // P4 as set
    std::uint8_t colour;    // 1 unless GreyScale is on
    RectParam mask;         // P5: fractions of the frame
    std::int32_t shape;     // P6: 0 box, 1 ellipse
    float depth;            // P7: soft-edge depth
    bool inverse;           // P8: sketch outside the shape
    bool random;            // P9: new hatching on every frame
};

// Each value is read only when its declared size is the expected one; the
// others keep their catalogue defaults (colour on, the fixed mode), and the
// depth is then 0.
constexpr ParamDef<Params> kParams[] = {
    byteParam<&Params::radius>("IDS_Vi_Param_Degree_Name", {5, 40, 32, 32, 10, 10}, ReadRule::SizedOrDefault),
    byteParam<&Params::edge>("IDS_Vi_Param_Edge_Name", {1, 230, 60, 60, 200, 200}, ReadRule::SizedOrDefault),
    byteParam<&Params::edgeInten>("IDS_Vi_Param_EdgeInten_Name", {20, 100, 50, 50, 100, 100}, ReadRule::SizedOrDefault),
    switchParam<&Params::greyScale>("IDS_Vi_Param_GreyScale_Name", {0, 0, 0, 0, 0, 0}, ReadRule::SizedOrDefault),
    maskRectParam<&Params::mask>(),
    maskShapeParam<&Params::shape>(),
    maskDepthParam<&Params::depth>(),
    maskInverseParam<&Params::inverse>(),
    switchParam<&Params::random>("IDS_Vi_Param_Random_Name", {0, 0, 0, 0, 0, 0}, ReadRule::SizedOrDefault),
};
constexpr auto kParamTable = paramTable(kParams);

Params readParams(const DspInstance* instance)
{
    Params p = dspfx::readParams(instance, kParams);
    // The rows hold Edge and GreyScale as set; the sketch works with their
    // derived forms.
    p.edge = (256 - p.edge) % 256;
    p.colour = p.greyScale ? 0 : 1;
    return p;
}

// ---- private block ------------------------------------------------------------

struct Private {
    const void* input;
    void* output;
    std::uint8_t* work;       // nWidth x nHeight ARGB pixels
    std::uint8_t* frameTable; // refilled per frame in random mode
    DspCudartWrapper* cuda;
    DspBrookWrapper* brook;
    DspGpuKernels* kernels;
    std::int32_t* fixedTable32;    // the Brook kernel's fixed strokes
    std::uint8_t* fixedTableBytes; // the CPU's and the other kernels' fixed strokes
};
static_assert(sizeof(Private) == 72, "private block of the catalogue row");

// One stroke value per diagonal: 2 x (w + h - 1) entries.
std::size_t strokeCount(const DspInstance* instance)
{
    return 2 * (static_cast<std::size_t>(instance->nWidth) + static_cast<std::size_t>(instance->nHeight) - 1);
}

template <class T>
void freeArray(T*& p)
{
    delete[] p;
    p = nullptr;
}

void releaseAll(DspInstance* instance)
{
    Private& block = privateBlock<Private>(instance);
    OrxImageUtility::FreeWorkBuffer(block.work);
    releaseKeptBuffers(instance);
    freeArray(block.frameTable);
    freeArray(block.fixedTable32);
    freeArray(block.fixedTableBytes);
    releaseGpuWrappers(instance, block.cuda, block.brook);
}

// The per-frame table: an odd draw repeats the current value, an even one
// draws the next value.
template <class T>
void refillStrokes(T* table, std::size_t count)
{
    std::int32_t current = 10;
    for (std::size_t i = 0; i < count; ++i) {
        if ((drawRandom() & 1) == 0)
            current = (drawRandom() & 31) + 10;
        table[i] = static_cast<T>(current);
    }
}

// The two fixed tables, seeded with 1: where a new value is drawn the 32-bit
// table takes one draw and the byte table the next.
void fillFixedTables(std::int32_t* table32, std::uint8_t* tableBytes, std::size_t count)
{
    seedRandom(1);
    std::int32_t current = 10;
    for (std::size_t i = 0; i < count; ++i) {
        if (drawRandom() & 1) {
            table32[i] = current;
            tableBytes[i] = static_cast<std::uint8_t>(current);
        } else {
            table32[i] = (drawRandom() & 31) + 10;
            current = (drawRandom() & 31) + 10;
            tableBytes[i] = static_cast<std::uint8_t>(current);
        }
    }
}

// ---- the sketch renderer ----------------------------------------------------------

// Rows first .. end - 1 (first < end) of a plane or image, as a view with
// the image's level.
template <class Image>
void rowsOf(const Image& image, std::int32_t first, std::int32_t end, Image& view)
{
    view.SetLevel(image.GetLevel());
    image.GetSubImage(view, 0, first, image.GetWidth(), end - first);
}

// One contiguous plane's bytes into another of the same size.
void copyPlane(const CImageByte& from, CImageByte& to)
{
    std::memcpy(to.GetData(), from.GetData(),
                static_cast<std::size_t>(from.GetWidth()) * static_cast<std::size_t>(from.GetHeight()));
}

// Runs step(first, end) over the rows of a band in pieces of a few rows, so
// that the planes a piece passes between its steps stay in the cache.
template <class Step>
void inPieces(std::int32_t first, std::int32_t end, Step&& step)
{
    constexpr std::int32_t kPieceRows = 16;
    for (std::int32_t y = first; y < end; y += kPieceRows)
        step(y, std::min(end, y + kPieceRows));
}

// What the passes of one frame read and write: the area of the source and
// the destination, the planes (kept from frame to frame), the parameters and
// the strokes. The blurred negative, once dodged with, takes the sketch
// after the edge marks (marked).
struct SketchFrame {
    const CImageARGB& src;
    CImageARGB& dst;
    CImageByte& hue;
    CImageByte& saturation;
    CImageByte& lightness;
    CImageByte& negative;
    CImageByte& blurred;
    CImageByte& sketch;
    CImageByte& edges;
    CImageByte& marked;
    const Params& p;
    const std::uint8_t* strokes;
};

// Pass 1: the HLS planes and the negative of the lightness.
void splitPass(const SketchFrame& f, std::int32_t first, std::int32_t end)
{
    using namespace OrxImageUtility;
    inPieces(first, end, [&](std::int32_t y0, std::int32_t y1) {
        CImageARGB s;
        CImageByte hv, sv, lv, nv;
        rowsOf(f.src, y0, y1, s);
        rowsOf(f.hue, y0, y1, hv);
        rowsOf(f.saturation, y0, y1, sv);
        rowsOf(f.lightness, y0, y1, lv);
        rowsOf(f.negative, y0, y1, nv);
        SplitHls(s, hv, sv, lv);
        copyPlane(lv, nv);
        InvertPlane(nv);
    });
}

// Pass 2: the blurred negative, and the lightness dodged with it, darkened
// and deepened in the shadows.
void dodgePass(const SketchFrame& f, std::int32_t first, std::int32_t end)
{
    using namespace OrxImageUtility;
    BoxBlurPlaneRows(f.negative, f.blurred, f.p.radius, first, end);
    inPieces(first, end, [&](std::int32_t y0, std::int32_t y1) {
        CImageByte lv, bv, kv;
        rowsOf(f.lightness, y0, y1, lv);
        rowsOf(f.blurred, y0, y1, bv);
        rowsOf(f.sketch, y0, y1, kv);
        copyPlane(lv, kv);
        DodgePlane(kv, bv);
        OffsetPlane(kv, -55);
        ShadowBlendPlane(kv, lv, 32);
    });
}

// Pass 3: the edge marks of the sketch subtracted (into the marked plane,
// since the neighbouring bands still read the sketch), contrast, hatching,
// and the colour from the planes with the source's alpha.
void colourPass(const SketchFrame& f, std::int32_t first, std::int32_t end)
{
    using namespace OrxImageUtility;
    inPieces(first, end, [&](std::int32_t y0, std::int32_t y1) {
        CImageByte hv, sv, lv, kv, ev, mv;
        CImageARGB d, s;
        rowsOf(f.hue, y0, y1, hv);
        rowsOf(f.saturation, y0, y1, sv);
        rowsOf(f.lightness, y0, y1, lv);
        rowsOf(f.sketch, y0, y1, kv);
        rowsOf(f.edges, y0, y1, ev);
        rowsOf(f.marked, y0, y1, mv);
        rowsOf(f.dst, y0, y1, d);
        rowsOf(f.src, y0, y1, s);
        // An edge threshold of 0 marks nothing: the zero-filled marks
        // subtract nothing.
        if (f.p.edge < 1)
            ev.Fill(0);
        else
            EdgeMaskPlaneRows(f.sketch, f.edges, f.p.edge, static_cast<std::uint8_t>(f.p.edgeInten), y0, y1);
        copyPlane(kv, mv);
        SubtractPlane(mv, ev);
        ContrastPlane(mv, 1.3f);
        HatchPlaneRows(f.marked, f.strokes, y0, y1);
        MergeHls(d, s, hv, sv, mv);
        ShadowBlend(d, lv, 32);
        if (f.p.colour == 0)
            Greyscale(d);
    });
}

// Renders the sketch of the source into the destination over the area
// (fractions of the frame): the sketch's colour bytes with the source's
// alpha. The fixed mode works on the whole images and hatches from the fixed
// table; random mode works on the area and draws its hatching into
// randomStrokes (room for every diagonal of the frame). The destination
// outside the area is left as it is.
//
// The steps run in three passes over the bands, each pass reading only what
// the passes before it finished: a step that reads the lines around its own
// (the blur, the edge marks) starts a pass, and the steps of each line
// follow it in the same band.
void renderSketch(const DspInstance* instance, CImageARGB& destination, const CImageARGB& source, const Params& p,
                  const RectParam& area, std::int32_t level, const std::uint8_t* fixedStrokes,
                  std::uint8_t* randomStrokes, const RowBands& bands)
{
    using namespace OrxImageUtility;
    // Whatever is not drawn keeps the source's pixels.
    if (!destination.GetData() || !source.GetData() || !destination.IsSameSize(source) || area.left >= area.right ||
        area.top >= area.bottom) {
        destination.CopyFrom(source, bands);
        return;
    }
    CImageARGB dst;
    CImageARGB src;
    dst.SetLevel(level);
    src.SetLevel(level);
    if (p.random) {
        const PixelRect r =
            FractionRect(area.left, area.top, area.right, area.bottom, destination.GetWidth(), destination.GetHeight());
        destination.GetSubImage(dst, r.x0, r.y0, r.width(), r.height());
        source.GetSubImage(src, r.x0, r.y0, r.width(), r.height());
    } else {
        destination.GetSubImage(dst, 0, 0, destination.GetWidth(), destination.GetHeight());
        source.GetSubImage(src, 0, 0, source.GetWidth(), source.GetHeight());
    }
    const std::int32_t w = dst.GetWidth();
    const std::int32_t h = dst.GetHeight();
    if (w <= 0 || h <= 0 || (p.random && !randomStrokes)) {
        destination.CopyFrom(source, bands);
        return;
    }

    CImageByte hue, saturation, lightness, negative, blurred, sketch, edges;
    keptImage(instance, 0, w, h, 0, hue);
    keptImage(instance, 1, w, h, 0, saturation);
    keptImage(instance, 2, w, h, 0, lightness);
    keptImage(instance, 3, w, h, level, negative);
    keptImage(instance, 4, w, h, level, blurred);
    keptImage(instance, 5, w, h, level, sketch);
    keptImage(instance, 6, w, h, 0, edges);

    // The random strokes are drawn on the calling thread, before any band.
    const std::uint8_t* strokes = fixedStrokes;
    if (p.random) {
        DrawHatchStrokes(drawRandom, randomStrokes, HatchStrokeCount(w, h));
        strokes = randomStrokes;
    }

    const SketchFrame frame{src,     dst,    hue,   saturation, lightness, negative,
                            blurred, sketch, edges, blurred,    p,         strokes};
    // Each pass captures the one frame record, which the pool's tasks hold
    // without allocating.
    const SketchFrame* f = &frame;
    bands.run(h, [f](int first, int end) { splitPass(*f, first, end); });
    bands.run(h, [f](int first, int end) { dodgePass(*f, first, end); });
    bands.run(h, [f](int first, int end) { colourPass(*f, first, end); });
}

// ---- the frame path ---------------------------------------------------------------

// The kernel object renders the whole frame, composite included.
DspHResult processOnKernels(DspInstance* instance, Private& block, const Params& p,
                            const OrxImageUtility::PixelRect& rect)
{
    // The stroke tables were sized with the work buffer for the prepared frame.
    if (!currentKernels(instance, block.kernels) ||
        !OrxImageUtility::WorkBufferFits(block.work, instance->nWidth, instance->nHeight) || !block.fixedTableBytes ||
        !block.frameTable)
        return kDspFail;
    if (p.random)
        refillStrokes(block.frameTable, strokeCount(instance));
    const std::uint8_t* strokes = p.random ? block.frameTable : block.fixedTableBytes;
    const KernelTrailing t = kernelTrailing(instance);
    block.kernels->PencilSketch(block.input, block.output, instance->nWidth, instance->nHeight,
                                static_cast<std::uint8_t>(p.radius), static_cast<std::uint8_t>(p.edge),
                                static_cast<std::uint8_t>(p.edgeInten), p.colour, rect.y0, rect.y1, rect.x1, rect.x0,
                                strokes, static_cast<std::uint8_t>(p.shape), p.depth, p.inverse ? 1 : 0,
                                argbFlag(instance), t.value2, t.value1, t.selector1, t.selector2, t.mode);
    return kDspOk;
}

// The frame outside the kernel object, through the masked area:
// sketch(src, target, area, bands) draws the sketch of the area into the
// target and answers false when its CUDA call failed, and the frame is then
// drawn again on the CPU.
template <class Sketch>
DspHResult sketchFrame(DspInstance* instance, Private& block, const Params& p, Sketch&& sketch)
{
    if (!OrxImageUtility::WorkBufferFits(block.work, instance->nWidth, instance->nHeight))
        return kDspFail; // not prepared for this frame

    // The sketch's seven planes (never larger than the frame) are had before
    // the masked area first writes the output, so a failed allocation leaves
    // the output as the host left it.
    const std::size_t planeBytes =
        static_cast<std::size_t>(instance->nWidth) * static_cast<std::size_t>(instance->nHeight);
    for (int slot = 0; slot < 7; ++slot)
        keptBuffer(instance, slot, planeBytes);

    RowBands bands = frameBands(instance);
    bands.piecesPerThread = 4;
    MaskedArea frame(instance, block.input, block.output, block.work, p.mask, p.inverse, p.shape, p.depth, bands);
    if (!sketch(frame.source(), frame.target(), frame.area(), bands))
        return renderAgainOnCpu(instance, Process);

    frame.finish();
    return kDspOk;
}

DspHResult processFrame(DspInstance* instance)
{
    Private& block = privateBlock<Private>(instance);
    block.output = instance->pBuffer;
    const Params p = readParams(instance);
    const std::int32_t width = instance->nWidth;
    const std::int32_t height = instance->nHeight;
    const OrxImageUtility::PixelRect rect =
        OrxImageUtility::FractionRect(p.mask.left, p.mask.top, p.mask.right, p.mask.bottom, width, height);

    const auto onCuda = [&] {
        if (!block.cuda || !block.frameTable || !block.fixedTableBytes)
            return kDspFail; // not prepared for this path
        return sketchFrame(
            instance, block, p, [&](const CImageARGB& src, CImageARGB& target, const RectParam&, const RowBands&) {
                if (p.random)
                    refillStrokes(block.frameTable, strokeCount(instance));
                const std::uint8_t* strokes = p.random ? block.frameTable : block.fixedTableBytes;
                using OrxImageUtility::TruncToInt32;
                const CudaOutcome outcome =
                    callCuda(instance, [&](std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
                        return block.cuda->PencilSketch(width, height, src.GetData(), target.GetData(), p.radius,
                                                        p.edge, p.edgeInten, p.colour, TruncToInt32(p.mask.top),
                                                        TruncToInt32(p.mask.bottom), TruncToInt32(p.mask.right),
                                                        TruncToInt32(p.mask.left), strokes, value, cell, flag);
                    });
                return outcome != CudaOutcome::Failed;
            });
    };
    const auto onBrook = [&] {
        if (!block.brook || !block.fixedTable32)
            return kDspFail; // not prepared for this path
        return sketchFrame(instance, block, p,
                           [&](const CImageARGB& src, CImageARGB& target, const RectParam&, const RowBands&) {
                               std::unique_ptr<std::int32_t[]> fresh;
                               const std::int32_t* strokes = block.fixedTable32;
                               if (p.random) {
                                   fresh.reset(new std::int32_t[strokeCount(instance)]);
                                   refillStrokes(fresh.get(), strokeCount(instance));
                                   strokes = fresh.get();
                               }
                               block.brook->PencilSketch(src.GetData(), target.GetData(), width, height, p.radius,
                                                         p.edge, p.edgeInten, strokes, p.colour);
                               return true;
                           });
    };
    // The effect declares no context object: such a frame is drawn on the CPU.
    const auto onCpu = [&] {
        return sketchFrame(
            instance, block, p,
            [&](const CImageARGB& src, CImageARGB& target, const RectParam& area, const RowBands& bands) {
                // The renderer draws its area with the input's alpha; only an
                // area smaller than the frame needs the rest copied here.
                if (p.random)
                    target.CopyFrom(src, bands);
                renderSketch(instance, target, src, p, area, instance->nProcessingLevel, block.fixedTableBytes,
                             block.frameTable, bands);
                return true;
            });
    };
    return drawOnSurface(
        instance, onCuda, onBrook, onCpu, [&] { return processOnKernels(instance, block, p, rect); }, onCpu);
}

} // namespace

DspHResult InitParams(DspInstance* instance) { return initParamsDefault(instance); }

DspHResult Prepare(DspInstance* instance)
{
    if (!instance || !instance->pPrivate)
        return kDspFail;
    Private& block = privateBlock<Private>(instance);
    return prepareHolding(
        instance, [&] { releaseAll(instance); },
        [&] {
            const std::size_t strokes = strokeCount(instance);
            block.work = OrxImageUtility::NewWorkBuffer(instance->nWidth, instance->nHeight);
            block.frameTable = new std::uint8_t[strokes];
            block.kernels = static_cast<DspGpuKernels*>(instance->pGpuKernels);
            block.cuda = getCudartWrapper(instance);
            block.brook = getBrookWrapper(instance);
            block.fixedTable32 = new std::int32_t[strokes];
            block.fixedTableBytes = new std::uint8_t[strokes];
            fillFixedTables(block.fixedTable32, block.fixedTableBytes, strokes);
            return kDspOk;
        });
}

DspHResult Unprepare(DspInstance* instance)
{
    return unprepareHolding(instance, [&] { releaseAll(instance); });
}

DspHResult Close(DspInstance* instance) { return Unprepare(instance); }

DspHResult Process(DspInstance* instance)
{
    return drawFilterFrame<Private>(instance, [&] { return processFrame(instance); });
}

// ---- definition ----------------------------------------------------------------------

extern constexpr EffectDefinition kDefinition =
    EffectDefinition(kStyle, "Dsp_Vi_PencilSketch", "IDS_DSP_Vi_PencilSketch_Name", "IDS_DSP_Vi_PencilSketch_Desc",
                     "DSP Vi_PencilSketch Author", "DSP Vi_PencilSketch Vendor")
        .surfaces(kNoContext)
        .field60(7)
        .field68(2)
        .privateBlock(sizeof(Private))
        .params(kParamTable)
        .callbacks(InitParams, Close, DspSetInputFilter, Process, Prepare, Unprepare)
        .writesEveryByte()
        .alpha(AlphaRule::Kept, "kept: colour changes only")
        .seed(SeedSource::FromThread);

} // namespace dspfx::fx::pencilSketch
