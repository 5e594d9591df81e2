// Whole-frame rendering through one instance, and seeding the calling
// thread's random generator for the frames of a render.
#include "host/frames.h"

#include "host/alpha.h"

#include <cstdio>
#include <cstring>

namespace dspfx::host {

namespace {

// One generator step is state * 214013 + 2531011 modulo 2^32; ThreadSeeder::seed runs it
// backwards.
constexpr std::uint32_t kMultiplier = 214013u;
constexpr std::uint32_t kIncrement = 2531011u;
// BrokenGlass's Prepare draws two numbers for each of its 16 shards.
constexpr int kSeederDraws = 32;

// The multiplicative inverse of an odd number modulo 2^32 (Newton's
// iteration doubles the correct low bits: 3, 6, 12, 24, 48).
constexpr std::uint32_t inverse(std::uint32_t a)
{
    // An odd number is its own inverse modulo 8 (5 * 5 = 25 = 3 * 8 + 1), which gives the three
    // correct bits to start from. An even number has no inverse here.
    std::uint32_t x = a;
    for (int i = 0; i < 4; ++i)
        x *= 2u - a * x;
    return x;
}
constexpr std::uint32_t kInverseMultiplier = inverse(kMultiplier);
static_assert(kMultiplier * kInverseMultiplier == 1u, "the generator step is invertible");

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string hex(DspHResult result)
{
    // The prefix, eight digits and the terminator take 11 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(result));
    return text;
}

} // namespace

// The result depends on the seed and frame number alone, so a frame gets the same state in
// whatever order frames are rendered. The added constant matters for seed 0 and frame 0: the
// xor-shifts and multiplications below would all leave a zero at zero.
std::uint32_t frameSeed(std::uint32_t seed, std::uint64_t frame)
{
    std::uint64_t z = static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull + frame * 0xBF58476D1CE4E5B9ull +
                      0x94D049BB133111EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z >> 32);
}

// Seeding works through a real instance whose Prepare sets the generator, kept as small as
// possible: one pixel and one thread. Without that effect in the module m_instance stays null and
// seed answers false.
ThreadSeeder::ThreadSeeder(const Module& module)
{
    const DspEffectDesc* effect = module.findEffect("Orx_Dsp_Vi_BrokenGlass");
    if (!effect)
        return;
    m_instance = std::make_unique<Instance>(module, *effect);
    m_instance->setFrame(1, 1);
    m_instance->setThreads(1);
}

bool ThreadSeeder::seed(std::uint32_t state)
{
    if (!m_instance)
        return false;
    // Step the generator back by the draws Prepare makes after seeding.
    std::uint32_t start = state;
    // Each turn undoes one step, subtracting before multiplying by the inverse; unsigned
    // wraparound is part of the arithmetic. For example 2531011 steps back to 0, and 0 * 214013 +
    // 2531011 leads forward to it again. After Prepare's 32 draws the generator therefore stands
    // at the requested state.
    for (int i = 0; i < kSeederDraws; ++i)
        start = (start - kIncrement) * kInverseMultiplier;
    m_instance->setSeed(start);
    return m_instance->prepare() == kDspOk;
}

// The text is a predicate: callers put the effect's name and a space in front of it.
std::string describeResult(DspHResult result)
{
    switch (result) {
    case kDspNotImplemented:
        return "is not implemented in this module (" + hex(result) + ")";
    case kDspOutOfMemory:
        return "ran out of memory (" + hex(result) + ")";
    case kDspInvalidArg:
        return "refused the frame geometry (" + hex(result) + ")";
    default:
        return "failed (" + hex(result) + ")";
    }
}

// An effect without facts counts as one that may leave bytes unwritten, so its output is filled
// beforehand.
bool outputStartsAsInput(const DspEffectDesc& effect)
{
    const EffectFacts* facts = effectFacts(effect);
    return !facts || !facts->writesEveryByte;
}

// The 65536-byte alpha table is allocated only for a transition whose alpha is restored; otherwise
// m_mix stays null.
FrameRenderer::FrameRenderer(const Module& module, const DspEffectDesc& effect)
    : m_instance(module, effect),
      m_seeder(module)
{
    if (m_instance.isTransition()) {
        m_progressParam = progressParam(effect);
        if (alphaBehaviour(effect).rule == AlphaRule::Restored)
            m_mix = std::make_unique<AlphaMix>();
    }
}

// All the checks come before any member changes, so a refused call leaves an earlier configuration
// usable. A failing prepare does not: it leaves the renderer unconfigured, and render then
// refuses.
bool FrameRenderer::configure(int width, int height, const FrameSettings& settings, std::string* error)
{
    const std::string effectName = name();
    if (m_instance.initResult() != kDspOk) {
        setError(error, effectName + ": InitParams " + describeResult(m_instance.initResult()));
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) {
        setError(error, "frames are 1 to " + std::to_string(kMaxFrameSide) + " pixels on each side, not " +
                            std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    if (settings.format != kDspFormatARGB && settings.format != kDspFormatAYUV) {
        setError(error, "unknown pixel format " + std::to_string(settings.format));
        return false;
    }
    if (settings.field > 2) {
        setError(error, "field mode " + std::to_string(settings.field) +
                            ": expected 0 (whole frames), 1 (first field) or 2 (second field)");
        return false;
    }
    int fieldLines = height;
    if (settings.field == 1)
        fieldLines = (height + 1) / 2;
    else if (settings.field == 2)
        fieldLines = height / 2;
    if (fieldLines < 1) {
        setError(error, "a frame of one line has no second field");
        return false;
    }
    // The width is worked out from the field's lines, not the frame's: 16:9 with 540 lines gives
    // 16 * 540 / 9 = 960. An aspect with a side of zero or less skips the check.
    if (settings.aspectWidth > 0 && settings.aspectHeight > 0) {
        // The square working frame must stay within the module's frame limit.
        const long long square = static_cast<long long>(settings.aspectWidth) * fieldLines / settings.aspectHeight;
        if (square > kMaxFrameSide) {
            setError(error, "aspect " + std::to_string(settings.aspectWidth) + ":" +
                                std::to_string(settings.aspectHeight) + " makes the square working frame " +
                                std::to_string(square) + " pixels wide; the limit is " + std::to_string(kMaxFrameSide));
            return false;
        }
    }
    if (m_instance.isTransition() && m_progressParam < 0) {
        setError(error, effectName + " has no progress parameter");
        return false;
    }
    const FrameSettings& s = m_settings;
    // With nothing changed that the instance was prepared with, the costly prepare is skipped.
    // moduleAlpha is not compared, because only render reads it, after the effect has run; it is
    // just taken over. A new setting that reaches the instance must be added to this comparison.
    if (m_configured && m_instance.prepared() && width == m_width && height == m_height &&
        settings.format == s.format && settings.field == s.field && settings.aspectWidth == s.aspectWidth &&
        settings.aspectHeight == s.aspectHeight && settings.threads == s.threads && settings.level == s.level &&
        settings.seed == s.seed) {
        m_settings.moduleAlpha = settings.moduleAlpha;
        return true;
    }

    m_configured = false;
    // The instance is told the field's line count even where render later hands it whole frames.
    m_instance.setFrame(width, fieldLines);
    m_instance.setPixelFormat(settings.format);
    m_instance.setFieldMode(settings.field);
    m_instance.setAspect(settings.aspectWidth, settings.aspectHeight);
    m_instance.setThreads(settings.threads);
    m_instance.setLevel(settings.level);
    m_instance.setSeed(settings.seed);
    // Seeded right before prepare, so that numbers it draws on this thread repeat for the same
    // seed.
    m_seeder.seed(settings.seed);
    const DspHResult prepared = m_instance.prepare();
    if (prepared != kDspOk) {
        setError(error, effectName + " " + describeResult(prepared));
        return false;
    }
    // The effects that honour the field layout say so through the second host flag.
    m_honoursFields = m_instance.record().bHostFlag2 != 0;
    m_copyInput = outputStartsAsInput(m_instance.effect());
    m_settings = settings;
    m_width = width;
    m_height = height;
    m_fieldLines = fieldLines;
    m_configured = true;
    return true;
}

void FrameRenderer::setProgress(float progress)
{
    // Kept apart from the instance's parameter because render needs it again for mixing alpha.
    m_progress = progress;
    if (m_progressParam >= 0)
        m_instance.setParam(m_progressParam, ParamValue::ofFloat(progress), nullptr);
}

void FrameRenderer::extractField(const std::uint8_t* frame, std::vector<std::uint8_t>* field) const
{
    const std::size_t row = static_cast<std::size_t>(m_width) * 4;
    field->resize(row * static_cast<std::size_t>(m_fieldLines));
    const std::size_t first = m_settings.field == 2 ? 1 : 0;
    for (int y = 0; y < m_fieldLines; ++y)
        std::memcpy(field->data() + row * static_cast<std::size_t>(y),
                    frame + row * (first + 2 * static_cast<std::size_t>(y)), row);
}

namespace {

// The frame from the rendered field (its lines from `rendered`, starting at
// line `first`) and the other field's lines from the input.
void weaveField(std::uint8_t* out, const std::uint8_t* input, const std::uint8_t* rendered, int width, int height,
                int first)
{
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* line = (y - first) % 2 == 0 ? rendered + row * static_cast<std::size_t>((y - first) / 2)
                                                        : input + row * static_cast<std::size_t>(y);
        std::memcpy(out + row * static_cast<std::size_t>(y), line, row);
    }
}

} // namespace

// Frames are tightly packed, width * height * 4 bytes each, and b is ignored for a filter. On
// failure out may already hold a copy of the input or part of a picture.
bool FrameRenderer::render(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::uint64_t frame,
                           std::string* error)
{
    if (!m_configured) {
        setError(error, name() + " is not configured for a frame size");
        return false;
    }
    const bool transition = m_instance.isTransition();
    if (!a || !out || (transition && !b)) {
        setError(error, name() + (transition ? " needs two input frames" : " needs an input frame"));
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4;
    DspHResult result;
    if (m_settings.field == 0 || m_honoursFields) {
        // A transition gets copies of both inputs, so whatever happens to those buffers, the
        // caller's a and b stay as they were for the alpha step below. A filter reads the caller's
        // frame directly.
        const void* inputA = a;
        if (transition) {
            m_a.assign(a, a + bytes);
            m_b.assign(b, b + bytes);
            inputA = m_a.data();
        }
        // In field mode the copy is needed even for an effect that writes every byte of its field,
        // since the other field's lines must come from the input.
        if (m_settings.field != 0 || m_copyInput)
            std::memcpy(out, a, bytes);
        // Must stay directly before the render call: any draw in between would shift the numbers
        // the effect gets.
        m_seeder.seed(frameSeed(m_settings.seed, frame));
        result = m_instance.render(inputA, transition ? m_b.data() : nullptr, out);
    } else {
        extractField(a, &m_a);
        if (transition)
            extractField(b, &m_b);
        // Without the copy m_out may still hold the previous frame's bytes, which is fine only
        // because the effect overwrites them all.
        if (m_copyInput)
            m_out = m_a;
        else
            m_out.resize(m_a.size());
        m_seeder.seed(frameSeed(m_settings.seed, frame));
        result = m_instance.render(m_a.data(), transition ? m_b.data() : nullptr, m_out.data());
        if (result == kDspOk)
            weaveField(out, a, m_out.data(), m_width, m_height, m_settings.field == 2 ? 1 : 0);
    }
    if (result != kDspOk) {
        setError(error, name() + " " + describeResult(result) + " at frame " + std::to_string(frame));
        return false;
    }
    if (!m_settings.moduleAlpha && alphaBehaviour(m_instance.effect()).rule == AlphaRule::Restored) {
        // Only rendered rows need their alpha back; the other field's rows came whole from a. For
        // the second field of 5 lines this gives first 1, step 2, count 2: rows 1 and 3.
        const int first = m_settings.field == 2 ? 1 : 0;
        const int step = m_settings.field == 0 ? 1 : 2;
        const int count = m_settings.field == 0 ? m_height : m_fieldLines;
        if (transition && m_mix) {
            m_mix->setProgress(m_progress);
            restoreAlpha(a, b, *m_mix, out, m_width, first, step, count);
        } else {
            // A null b makes restoreAlpha copy a's alpha unchanged and ignore the progress, as a
            // filter needs.
            restoreAlpha(a, transition ? b : nullptr, m_progress, out, m_width, first, step, count);
        }
    }
    return true;
}

} // namespace dspfx::host
