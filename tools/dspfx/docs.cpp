// dspfx docs: the effects' documentation with pictures, made from the
// catalogue and the module's texts. OUTDIR/effects.md describes every effect
// (what it does, a picture before and after on the built-in test picture or,
// for a transition, a strip of frames from 0 to 1, the parameter table) and
// shows the parameters that change the look most at a few values; the
// pictures go to OUTDIR/effects/. Every frame is seeded by its place in the
// document, so a run at the same level and thread count writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/alpha.h"
#include "host/frames.h"
#include "media/files.h"
#include "tools/dspfx/commands.h"
#include "tools/dspfx/pictures.h"

namespace dspfx::cli {

namespace {

// The before and after pictures.
constexpr int kWidth = 240;
constexpr int kHeight = 180;
// The frames of a transition's strip and of a parameter's row.
constexpr int kSmallWidth = 160;
constexpr int kSmallHeight = 120;
constexpr int kGap = 4;
constexpr int kCaptionHeight = 14;
constexpr float kStripProgress[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
// Parameters shown in rows, at most, and how many values each row shows.
constexpr std::size_t kMaxRows = 3;
constexpr int kRowValues = 4;
// A parameter whose ends differ by less than this mean byte difference
// hardly changes the look and gets no row.
constexpr double kMinLookChange = 2.0;

const Rgb kPaper{255, 255, 255};
const Rgb kCaption{40, 40, 40};

struct Setting {
    int index;
    host::ParamValue value;
};

// Markdown table cells hold no bar.
std::string cell(std::string text)
{
    for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
        text.replace(at, 1, "\\|");
    return text;
}

class DocsWriter {
public:
    DocsWriter(const host::Module& module, const DocsOptions& options)
        : m_module(module),
          m_dir(options.outdir),
          m_a(testPicture(kWidth, kHeight)),
          m_b(secondPicture(kWidth, kHeight)),
          m_smallA(testPicture(kSmallWidth, kSmallHeight)),
          m_smallB(secondPicture(kSmallWidth, kSmallHeight))
    {
        m_settings.threads = options.threads;
        m_settings.level = options.level;
    }

    void run(bool quiet);

private:
    Picture render(const DspEffectDesc& effect, const Picture& a, const Picture& b, float progress,
                   const std::vector<Setting>& settings);
    std::vector<host::ParamValue> rowValues(const DspParamDesc& param) const;
    Picture sheet(const std::vector<Picture>& frames, const std::vector<std::string>& captions) const;
    void writePicture(const std::string& name, Picture picture);
    std::string effectSection(const DspEffectDesc& effect);

    const host::Module& m_module;
    std::string m_dir;
    host::FrameSettings m_settings;
    Picture m_a, m_b, m_smallA, m_smallB;
    std::uint64_t m_frame = 0; // every render is the next frame of one seeded render
    int m_pictures = 0;
};

// One frame of the effect with its defaults and the given settings; the
// input's alpha goes back where the effect's alpha carries no picture, as
// dspfx apply does.
Picture DocsWriter::render(const DspEffectDesc& effect, const Picture& a, const Picture& b, float progress,
                           const std::vector<Setting>& settings)
{
    host::FrameRenderer renderer(m_module, effect);
    std::string error;
    if (!renderer.configure(a.width, a.height, m_settings, &error))
        throw Failure(renderer.name() + ": " + error);
    for (const Setting& setting : settings)
        if (!renderer.instance().setParam(setting.index, setting.value, &error))
            throw Failure(renderer.name() + ": " + error);
    const bool transition = effect.nInputCount >= 2;
    if (transition)
        renderer.setProgress(progress);
    Picture out;
    out.width = a.width;
    out.height = a.height;
    out.pixels.resize(a.bytes());
    if (!renderer.render(a.pixels.data(), transition ? b.pixels.data() : nullptr, out.pixels.data(), m_frame++, &error))
        throw Failure(renderer.name() + ": " + error);
    return out;
}

// A row's values: a number at the ends of its range and evenly between, a
// switch off and on, every item of an enumeration. Other kinds get no row.
std::vector<host::ParamValue> DocsWriter::rowValues(const DspParamDesc& param) const
{
    std::vector<host::ParamValue> values;
    const auto fraction = [](int i) { return static_cast<double>(i) / (kRowValues - 1); };
    switch (param.nType) {
    case kDspParamByte: {
        const int lo = *static_cast<const std::uint8_t*>(param.pMin),
                  hi = *static_cast<const std::uint8_t*>(param.pMax);
        for (int i = 0; i < kRowValues; ++i)
            values.push_back(
                host::ParamValue::ofByte(static_cast<std::uint8_t>(std::lround(lo + (hi - lo) * fraction(i)))));
        break;
    }
    case kDspParamInt: {
        std::int32_t lo, hi;
        std::memcpy(&lo, param.pMin, 4);
        std::memcpy(&hi, param.pMax, 4);
        for (int i = 0; i < kRowValues; ++i)
            values.push_back(
                host::ParamValue::ofInt(static_cast<std::int32_t>(std::lround(lo + (hi - lo) * fraction(i)))));
        break;
    }
    case kDspParamFloat: {
        float lo, hi;
        std::memcpy(&lo, param.pMin, 4);
        std::memcpy(&hi, param.pMax, 4);
        // Three significant digits read better than the exact thirds.
        for (int i = 0; i < kRowValues; ++i) {
            const double v = lo + (hi - lo) * fraction(i);
            const double scale = v == 0.0 ? 1.0 : std::pow(10.0, 2 - std::floor(std::log10(std::fabs(v))));
            values.push_back(host::ParamValue::ofFloat(static_cast<float>(std::round(v * scale) / scale)));
        }
        break;
    }
    case kDspParamSwitch:
        values.push_back(host::ParamValue::ofSwitch(false));
        values.push_back(host::ParamValue::ofSwitch(true));
        break;
    case kDspParamEnum:
        for (std::size_t i = 0; i < host::enumItems(param.pszNameId).size(); ++i)
            values.push_back(host::ParamValue::ofEnum(static_cast<std::int32_t>(i)));
        break;
    default:
        break;
    }
    return values;
}

// How much two pictures differ: the mean difference of their colour bytes.
double lookChange(const Picture& a, const Picture& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (i % 4 != 3)
            sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / (static_cast<double>(a.pixels.size()) * 3.0 / 4.0);
}

// Frames side by side on white, each with its caption below.
Picture DocsWriter::sheet(const std::vector<Picture>& frames, const std::vector<std::string>& captions) const
{
    const int w = frames.front().width, h = frames.front().height;
    const int count = static_cast<int>(frames.size());
    Picture out;
    out.width = count * w + (count - 1) * kGap;
    out.height = h + kCaptionHeight;
    out.pixels.assign(out.bytes(), 255);
    fillRect(out, 0, 0, out.width, out.height, kPaper);
    for (int i = 0; i < count; ++i) {
        const int x = i * (w + kGap);
        placeScaled(frames[i], out, x, 0, w, h);
        const int textX = x + std::max(0, (w - textWidth(captions[i], 1)) / 2);
        drawText(out, textX, h + (kCaptionHeight - kGlyphHeight) / 2 + 1, captions[i], 1, kCaption);
    }
    return out;
}

void DocsWriter::writePicture(const std::string& name, Picture picture)
{
    // Opaque pictures: the alpha byte of the frames is not part of the look.
    picture.hasAlpha = false;
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
        picture.pixels[i] = 255;
    media::writePngFile(m_dir + "/effects/" + name, picture);
    ++m_pictures;
}

std::string DocsWriter::effectSection(const DspEffectDesc& effect)
{
    const std::string name = host::displayName(effect.pszNameId);
    const std::string file = lowered(name);
    const std::string title = host::effectTitle(effect);
    const bool transition = effect.nInputCount >= 2;
    const int progressIndex = transition ? host::progressParam(effect) : -1;

    std::string md = "## " + title + "\n\n";
    md += "`" + file + "` (identifier `" + std::string(effect.pszId) + "`), a " +
          (transition ? "transition" : "filter") + ". Alpha: " + host::alphaBehaviour(effect).text + ".\n\n";
    md += host::effectDescription(effect) + "\n\n";

    if (transition) {
        std::vector<Picture> frames;
        std::vector<std::string> captions;
        for (float progress : kStripProgress) {
            frames.push_back(render(effect, m_smallA, m_smallB, progress, {}));
            char caption[16];
            std::snprintf(caption, sizeof(caption), "%g", progress);
            captions.push_back(caption);
        }
        writePicture(file + ".png", sheet(frames, captions));
        md += "From the test picture (A) to the second picture (B), at progress 0, 0.25, 0.5, 0.75 and 1:\n\n";
        md += "![" + title + " from A to B](effects/" + file + ".png)\n\n";
    } else {
        writePicture(file + ".png", render(effect, m_a, m_b, 0.0f, {}));
        md += "| before | after |\n|---|---|\n";
        md += "| ![the test picture](effects/test-picture.png) | ![" + title + "](effects/" + file + ".png) |\n\n";
    }

    if (effect.nParamCount == 0) {
        md += "No parameters.\n\n";
        return md;
    }
    md += "| parameter | what it does | unit | range | default |\n|---|---|---|---|---|\n";
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& param = effect.pParams[k];
        const int index = static_cast<int>(k);
        const std::string key = host::displayName(param.pszNameId);
        const std::string paramTitle = host::paramTitle(effect, index);
        std::string range = host::formatParamRange(param);
        if (param.nType == kDspParamEnum) {
            range.clear();
            for (std::size_t i = 0; i < host::enumItems(param.pszNameId).size(); ++i)
                range += (i ? ", " : "") + host::enumItems(param.pszNameId)[i] + " (" +
                         host::itemTitle(effect, index, static_cast<int>(i)) + ")";
        }
        const std::string unit = host::paramUnit(effect, index);
        md += "| " + cell(paramTitle) + " (`" + lowered(key) + "`, " + param.pszKey + ") | " +
              cell(host::paramDescription(effect, index)) + " | " + cell(unit.empty() ? "-" : unit) + " | " +
              cell(range) + " | " + cell(host::formatParamValue(param, param.pDefault)) + " |\n";
    }
    md += "\n";

    // Every parameter at its row values; the ones whose pictures differ most
    // from the first value's (the ends of a range may look alike, as a turn
    // of -360 and 360 degrees does) get a row, largest change first.
    struct Row {
        int index;
        double change = 0.0;
        std::vector<Picture> frames;
        std::vector<std::string> captions;
    };
    std::vector<Row> rows;
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const int index = static_cast<int>(k);
        const DspParamDesc& param = effect.pParams[k];
        const std::vector<host::ParamValue> values = rowValues(param);
        if (index == progressIndex || values.size() < 2)
            continue;
        Row row;
        row.index = index;
        for (const host::ParamValue& value : values) {
            row.frames.push_back(render(effect, m_smallA, m_smallB, 0.5f, {{index, value}}));
            row.change = std::max(row.change, lookChange(row.frames.front(), row.frames.back()));
            std::int32_t item = 0;
            std::memcpy(&item, value.bytes.data(), param.nType == kDspParamEnum ? 4 : 0);
            row.captions.push_back(param.nType == kDspParamEnum ? host::itemTitle(effect, index, item)
                                                                : host::formatParamValue(param, value.bytes.data()));
        }
        if (row.change >= kMinLookChange)
            rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& l, const Row& r) { return l.change > r.change; });
    if (rows.size() > kMaxRows)
        rows.resize(kMaxRows);
    for (const Row& row : rows) {
        const std::string paramTitle = host::paramTitle(effect, row.index);
        const std::string key = lowered(host::displayName(effect.pParams[row.index].pszNameId));
        writePicture(file + "-" + key + ".png", sheet(row.frames, row.captions));
        std::string shown;
        for (std::size_t i = 0; i < row.captions.size(); ++i)
            shown += (i ? (i + 1 == row.captions.size() ? " and " : ", ") : "") + row.captions[i];
        md += "**" + paramTitle + "** at " + shown + (transition ? " (at progress 0.5)" : "") + ":\n\n";
        md += "![" + title + ", " + paramTitle + "](effects/" + file + "-" + key + ".png)\n\n";
    }
    return md;
}

void DocsWriter::run(bool quiet)
{
    std::error_code error;
    std::filesystem::create_directories(m_dir + "/effects", error);
    if (error)
        throw Failure("cannot make " + m_dir + "/effects: " + error.message());

    std::string md = "# The " + std::to_string(m_module.effectCount()) + " effects\n\n";
    md += "Made by `dspfx docs` from the module's catalogue and texts (`texts/english.txt`); run it again rather "
          "than editing this file. Every picture shows an effect on the built-in test picture with its default "
          "parameters except the one named, rendered at processing level " +
          std::to_string(m_settings.level) + " on " + std::to_string(m_settings.threads) +
          (m_settings.threads == 1 ? " thread" : " threads") +
          ". Parameter names are the ones `dspfx apply -p` and the Python package take (the display name or the "
          "key in backticks).\n\n";
    md += "The test picture and the second picture the transitions run to:\n\n";
    md += "![the test picture](effects/test-picture.png) ![the second picture](effects/second-picture.png)\n\n";
    writePicture("test-picture.png", m_a);
    writePicture("second-picture.png", m_b);

    std::string contents, sections;
    for (int e = 0; e < m_module.effectCount(); ++e) {
        const DspEffectDesc& effect = m_module.effect(e);
        const std::string title = host::effectTitle(effect);
        // GitHub's heading anchors: lower case, spaces as dashes.
        std::string anchor = lowered(title);
        std::replace(anchor.begin(), anchor.end(), ' ', '-');
        contents += "- [" + title + "](#" + anchor + ")" + (effect.nInputCount >= 2 ? " (transition)" : "") + "\n";
        sections += effectSection(effect);
        if (!quiet && stderrIsTerminal())
            std::fprintf(stderr, "\rdspfx docs: %d of %d effects", e + 1, m_module.effectCount());
    }
    md += contents + "\n" + sections;
    // One newline at the end.
    while (md.size() > 1 && md[md.size() - 1] == '\n' && md[md.size() - 2] == '\n')
        md.pop_back();

    media::OutputFile out(m_dir + "/effects.md");
    out.write(md.data(), md.size());
    out.commit();
    if (!quiet && stderrIsTerminal())
        std::fprintf(stderr, "\n");
    std::printf("%s/effects.md and %d pictures in %s/effects written\n", m_dir.c_str(), m_pictures, m_dir.c_str());
}

} // namespace

int runDocs(const ModuleOptions& moduleOptions, const DocsOptions& options)
{
    const std::unique_ptr<host::Module> module = loadModule(moduleOptions);
    DocsWriter(*module, options).run(options.quiet);
    return 0;
}

} // namespace dspfx::cli
