// Preparing an instance from the command line's settings and rendering
// frames through it.
#include "tools/dspfx/render.h"

#include <cstring>

#include "host/alpha.h"
#include "tools/dspfx/common.h"

namespace dspfx::cli {

void parseAspect(const std::string& text, int* width, int* height)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || !parseDigits(text.substr(0, colon), 5, width) ||
        !parseDigits(text.substr(colon + 1), 5, height) || *width > 65535 || *height > 65535)
        throw Failure("bad --aspect '" + text + "': expected W:H with whole numbers up to 65535, for example 16:9 "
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

Renderer::Renderer(const host::Module& module, const DspEffectDesc& effect, const RenderSettings& settings,
                   int width, int height)
    : m_instance(module, effect), m_settings(settings), m_width(width), m_height(height), m_fieldLines(height)
{
    const std::string effectName = name();
    if (m_instance.initResult() != kDspOk)
        throw Failure(effectName + ": InitParams " + describeResult(m_instance.initResult()));
    if (settings.field == 1)
        m_fieldLines = (height + 1) / 2;
    else if (settings.field == 2)
        m_fieldLines = height / 2;
    if (m_fieldLines < 1)
        throw Failure("a frame of one line has no second field", kUsageError);
    if (settings.aspectWidth > 0 && settings.aspectHeight > 0) {
        // The square working frame must stay within the module's frame limit.
        const long long square =
            static_cast<long long>(settings.aspectWidth) * m_fieldLines / settings.aspectHeight;
        if (square > host::kMaxFrameSide)
            throw Failure("--aspect " + std::to_string(settings.aspectWidth) + ":" +
                              std::to_string(settings.aspectHeight) + " makes the square working frame " +
                              std::to_string(square) + " pixels wide; the limit is " +
                              std::to_string(host::kMaxFrameSide),
                          kUsageError);
    }
    applyParams(m_instance, settings.params, settings.quiet);
    if (m_instance.isTransition()) {
        m_progressParam = host::progressParam(effect);
        if (m_progressParam < 0)
            throw Failure(effectName + " has no progress parameter");
    }
    m_instance.setFrame(width, m_fieldLines);
    m_instance.setPixelFormat(settings.format);
    m_instance.setFieldMode(settings.field);
    m_instance.setAspect(settings.aspectWidth, settings.aspectHeight);
    m_instance.setThreads(settings.threads);
    m_instance.setLevel(settings.level);
    m_instance.setSeed(settings.seed);
    const DspHResult prepared = m_instance.prepare();
    if (prepared != kDspOk)
        throw Failure(effectName + " " + describeResult(prepared));
    // The effects that honour the field layout say so through the second host flag.
    m_honoursFields = m_instance.record().bHostFlag2 != 0;
    m_restoreAlpha = !settings.moduleAlpha && host::alphaBehaviour(effect).rule == host::AlphaRule::Restored;
}

void Renderer::setProgress(float progress)
{
    m_progress = progress;
    if (m_progressParam >= 0)
        m_instance.setParam(m_progressParam, host::ParamValue::ofFloat(progress), nullptr);
}

void Renderer::extractField(const std::uint8_t* frame, std::vector<std::uint8_t>* field) const
{
    const std::size_t row = static_cast<std::size_t>(m_width) * 4;
    field->resize(row * static_cast<std::size_t>(m_fieldLines));
    const std::size_t first = m_settings.field == 2 ? 1 : 0;
    for (int y = 0; y < m_fieldLines; ++y)
        std::memcpy(field->data() + row * static_cast<std::size_t>(y),
                    frame + row * (first + 2 * static_cast<std::size_t>(y)), row);
}

void Renderer::render(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out)
{
    const std::size_t bytes = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4;
    const bool transition = m_instance.isTransition();
    // A transition may write into its inputs (RotateCW sets input B's
    // alpha), so it gets copies: a picture stays the same for every frame.
    // Filters only read theirs, which saves a frame of memory on large
    // pictures.
    DspHResult result;
    if (m_settings.field == 0 || m_honoursFields) {
        std::uint8_t* inputA = const_cast<std::uint8_t*>(a);
        if (transition) {
            m_a.assign(a, a + bytes);
            m_b.assign(b, b + bytes);
            inputA = m_a.data();
        }
        // The output starts as the input, as a host's frame does: some
        // effects write only the colour bytes and leave alpha as it was, and
        // in field modes the lines of the other field stay as they were.
        std::memcpy(out, a, bytes);
        result = m_instance.render(inputA, transition ? m_b.data() : nullptr, out);
    } else {
        extractField(a, &m_a);
        if (transition)
            extractField(b, &m_b);
        m_out = m_a;
        result = m_instance.render(m_a.data(), transition ? m_b.data() : nullptr, m_out.data());
        if (result == kDspOk) {
            std::memcpy(out, a, bytes);
            const std::size_t row = static_cast<std::size_t>(m_width) * 4;
            const std::size_t first = m_settings.field == 2 ? 1 : 0;
            for (int y = 0; y < m_fieldLines; ++y)
                std::memcpy(out + row * (first + 2 * static_cast<std::size_t>(y)),
                            m_out.data() + row * static_cast<std::size_t>(y), row);
        }
    }
    if (result == kDspOk && m_restoreAlpha) {
        if (m_settings.field == 0)
            host::restoreAlpha(a, transition ? b : nullptr, m_progress, out, m_width, 0, 1, m_height);
        else
            host::restoreAlpha(a, transition ? b : nullptr, m_progress, out, m_width, m_settings.field == 2 ? 1 : 0, 2,
                         m_fieldLines);
    }
    ++m_frames;
    if (result != kDspOk)
        throw Failure(name() + " " + describeResult(result) +
                      (m_frames > 1 ? " at frame " + std::to_string(m_frames) : std::string()));
}

} // namespace dspfx::cli
