// Preparing an instance from the command line's settings and rendering
// frames through it.
#include "tools/dspfx/render.h"

#include "tools/dspfx/common.h"

namespace dspfx::cli {

void parseAspect(const std::string& text, int* width, int* height)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || !parseDigits(text.substr(0, colon), 5, width) ||
        !parseDigits(text.substr(colon + 1), 5, height) || *width > 65535 || *height > 65535 ||
        ((*width == 0) != (*height == 0)))
        throw Failure("bad --aspect '" + text +
                          "': expected W:H with whole numbers 1 to 65535, for example 16:9 "
                          "(0:0 for square pixels)",
                      kUsageError);
}

void applyParams(host::Instance& instance, const std::vector<std::string>& params, bool quiet)
{
    const DspEffectDesc& effect = instance.effect();
    const std::string effectName = host::displayName(effect.pszNameId);
    for (const std::string& setting : params) {
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos)
            throw Failure("bad parameter setting '" + setting + "': expected NAME=VALUE", kUsageError);
        const std::string name = setting.substr(0, equals);
        const std::string text = setting.substr(equals + 1);
        const int index = instance.findParam(name);
        if (index < 0)
            throw Failure(host::unknownParamMessage(effect, name), kUsageError);
        const DspParamDesc& param = instance.param(index);
        host::ParamValue value;
        std::string error;
        if (!host::parseParamValue(param, text, &value, &error))
            throw Failure(error, kUsageError);
        if (!host::paramValueInRange(param, value) && !quiet)
            warn(host::displayName(param.pszNameId) + " = " + host::formatParamValue(param, value.bytes.data()) +
                 " is outside its range (" + host::formatParamRange(param) + "); passed on as given");
        if (!instance.setParam(index, value, &error))
            throw Failure(error, kUsageError);
    }
}

Renderer::Renderer(const host::Module& module, const DspEffectDesc& effect, const RenderSettings& settings, int width,
                   int height)
    : m_frames(module, effect),
      m_settings(settings),
      m_next(settings.firstIndex)
{
    const std::string effectName = name();
    host::Instance& instance = m_frames.instance();
    if (instance.initResult() != kDspOk)
        throw Failure(effectName + ": InitParams " + describeResult(instance.initResult()));
    int fieldLines = height;
    if (settings.field == 1)
        fieldLines = (height + 1) / 2;
    else if (settings.field == 2)
        fieldLines = height / 2;
    if (fieldLines < 1)
        throw Failure("a frame of one line has no second field", kUsageError);
    if (settings.aspectWidth > 0 && settings.aspectHeight > 0) {
        // The square working frame must stay within the module's frame limit.
        const long long square = static_cast<long long>(settings.aspectWidth) * fieldLines / settings.aspectHeight;
        if (square > host::kMaxFrameSide)
            throw Failure("--aspect " + std::to_string(settings.aspectWidth) + ":" +
                              std::to_string(settings.aspectHeight) + " makes the square working frame " +
                              std::to_string(square) + " pixels wide; the limit is " +
                              std::to_string(host::kMaxFrameSide),
                          kUsageError);
    }
    applyParams(instance, settings.params, settings.quiet);
    host::FrameSettings frameSettings;
    frameSettings.format = settings.format;
    frameSettings.field = settings.field;
    frameSettings.aspectWidth = settings.aspectWidth;
    frameSettings.aspectHeight = settings.aspectHeight;
    frameSettings.threads = settings.threads;
    frameSettings.level = settings.level;
    frameSettings.seed = settings.seed;
    frameSettings.moduleAlpha = settings.moduleAlpha;
    std::string error;
    if (!m_frames.configure(width, height, frameSettings, &error))
        throw Failure(error);
}

void Renderer::setProgress(float progress) { m_frames.setProgress(progress); }

void Renderer::render(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out) { render(a, b, out, m_next); }

void Renderer::render(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::uint64_t index)
{
    std::string error;
    if (!m_frames.render(a, b, out, index, &error))
        throw Failure(error);
    m_next = index + 1;
}

} // namespace dspfx::cli
