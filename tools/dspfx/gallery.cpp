// dspfx gallery: every effect of the module with its default parameters on
// one labelled contact sheet. Filters run on the test picture (A); the
// transitions run at progress 0.5 from A to the second picture (B), framed
// and labelled as such.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "media/files.h"
#include "tools/dspfx/commands.h"
#include "tools/dspfx/pictures.h"

namespace dspfx::cli {

namespace {

// Sheet layout: a title band, then rows of labelled tiles.
constexpr int kTileWidth = 320;
constexpr int kTileHeight = 240;
constexpr int kColumns = 5;
constexpr int kGap = 8;
constexpr int kTitleHeight = 30;
constexpr int kLabelHeight = 22;
constexpr int kLabelScale = 2;

const Rgb kBackground{24, 24, 28};
const Rgb kLabel{230, 230, 230};
const Rgb kMissing{255, 110, 110};
// Transitions are framed in this colour and labelled "A>B".
const Rgb kTransition{250, 170, 40};
constexpr int kFrame = 3;

struct Tile {
    std::string label;
    Picture picture; // empty when the effect gave no picture
    std::string problem;
    bool transition = false;
};

// Renders one effect at the pictures' size; the problem text when it gives
// no picture.
Tile renderEffect(const host::Module& module, const DspEffectDesc& effect, const Picture& a, const Picture& b,
                  int threads, DspHResult* result)
{
    Tile tile;
    host::Instance instance(module, effect);
    instance.setFrame(a.width, a.height);
    instance.setThreads(threads);
    const bool transition = instance.isTransition();
    tile.transition = transition;
    tile.label = host::displayName(effect.pszNameId) + (transition ? ": A>B 0.5" : "");
    if (transition)
        instance.setParam(host::progressParam(effect), host::ParamValue::ofFloat(0.5f), nullptr);
    // The output starts as the first input, as a host's frame does (some
    // effects leave alpha as it was).
    std::vector<std::uint8_t> inA = a.pixels, inB = b.pixels, out = a.pixels;
    *result = instance.initResult();
    if (*result == kDspOk)
        *result = instance.render(inA.data(), transition ? inB.data() : nullptr, out.data());
    if (*result == kDspNotImplemented) {
        tile.problem = "not implemented";
    } else if (*result != kDspOk) {
        tile.problem = "failed " + hexResult(*result);
    } else {
        tile.picture.width = a.width;
        tile.picture.height = a.height;
        tile.picture.pixels = std::move(out);
    }
    return tile;
}

// A dark tile crossed out, with the problem written across it.
void drawMissing(Picture& sheet, int x, int y, const std::string& problem)
{
    fillRect(sheet, x, y, kTileWidth, kTileHeight, {60, 60, 64});
    for (int i = 0; i < kTileWidth; ++i) {
        const int j = i * kTileHeight / kTileWidth;
        fillRect(sheet, x + i - 1, y + j - 1, 3, 3, {170, 40, 40});
        fillRect(sheet, x + i - 1, y + kTileHeight - 1 - j - 1, 3, 3, {170, 40, 40});
    }
    const int w = textWidth(problem, 2);
    fillRect(sheet, x + (kTileWidth - w) / 2 - 6, y + kTileHeight / 2 - 14, w + 12, 28, {0, 0, 0});
    drawText(sheet, x + (kTileWidth - w) / 2, y + kTileHeight / 2 - 7, problem, 2, kMissing);
}

} // namespace

int runGallery(const ModuleOptions& moduleOptions, const GalleryOptions& options)
{
    const std::unique_ptr<host::Module> module = loadModule(moduleOptions);
    Picture a = options.input.empty() ? testPicture(kTileWidth, kTileHeight) : readPictureFile(options.input);
    // B takes A's size.
    const Picture b = options.inputB.empty() ? secondPicture(a.width, a.height)
                                             : resizePicture(readPictureFile(options.inputB), a.width, a.height);
    const int threads = threadCount(options.threads);

    std::vector<Tile> tiles;
    tiles.push_back({"A: test picture", a, ""});
    tiles.push_back({"B: for transitions", b, ""});
    std::vector<std::string> missing, failed;
    for (int e = 0; e < module->effectCount(); ++e) {
        DspHResult result = kDspOk;
        tiles.push_back(renderEffect(*module, module->effect(e), a, b, threads, &result));
        if (result == kDspNotImplemented)
            missing.push_back(tiles.back().label);
        else if (result != kDspOk)
            failed.push_back(tiles.back().label + " (" + hexResult(result) + ")");
    }
    if (!options.input.empty())
        tiles[0].label = "A: " + std::filesystem::path(options.input).filename().string();
    if (!options.inputB.empty())
        tiles[1].label = "B: " + std::filesystem::path(options.inputB).filename().string();

    const int rows = static_cast<int>((tiles.size() + kColumns - 1) / kColumns);
    Picture sheet;
    sheet.width = kColumns * kTileWidth + (kColumns + 1) * kGap;
    sheet.height = kTitleHeight + rows * (kTileHeight + kLabelHeight) + (rows + 1) * kGap;
    sheet.pixels.assign(sheet.bytes(), 255);
    fillRect(sheet, 0, 0, sheet.width, sheet.height, kBackground);
    drawText(sheet, kGap, (kTitleHeight + kGap - kGlyphHeight * kLabelScale) / 2,
             "dspfx gallery: " + std::to_string(module->effectCount()) +
                 " effects with default parameters; framed: transitions at 0.5 from A to B",
             kLabelScale, kLabel);
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        const int column = static_cast<int>(t) % kColumns, row = static_cast<int>(t) / kColumns;
        const int x = kGap + column * (kTileWidth + kGap);
        const int y = kTitleHeight + kGap + row * (kTileHeight + kLabelHeight + kGap);
        if (tiles[t].transition) {
            // A frame in the gap around the tile and its label.
            const int h = kTileHeight + kLabelHeight;
            fillRect(sheet, x - kFrame, y - kFrame, kTileWidth + 2 * kFrame, kFrame, kTransition);
            fillRect(sheet, x - kFrame, y + h, kTileWidth + 2 * kFrame, kFrame, kTransition);
            fillRect(sheet, x - kFrame, y, kFrame, h, kTransition);
            fillRect(sheet, x + kTileWidth, y, kFrame, h, kTransition);
        }
        if (tiles[t].problem.empty())
            placeScaled(tiles[t].picture, sheet, x, y, kTileWidth, kTileHeight);
        else
            drawMissing(sheet, x, y, tiles[t].problem);
        drawText(sheet, x, y + kTileHeight + (kLabelHeight - kGlyphHeight * kLabelScale) / 2 + 2, tiles[t].label,
                 kLabelScale,
                 !tiles[t].problem.empty() ? kMissing
                 : tiles[t].transition     ? kTransition
                                           : kLabel);
    }
    writePngFile(options.output, sheet);

    if (!missing.empty())
        std::fprintf(stderr, "dspfx: not implemented in this module, drawn as empty tiles: %s\n",
                     joinNames(missing).c_str());
    if (!failed.empty())
        std::fprintf(stderr, "dspfx: failed, drawn as empty tiles: %s\n", joinNames(failed).c_str());
    std::error_code error;
    const std::filesystem::path where = std::filesystem::absolute(options.output, error);
    std::printf("gallery of %d effects written to %s (%dx%d)\n", module->effectCount(),
                error ? options.output.c_str() : where.string().c_str(), sheet.width, sheet.height);
    return failed.empty() ? 0 : 1;
}

} // namespace dspfx::cli
