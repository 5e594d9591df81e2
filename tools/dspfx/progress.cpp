// Drawing the progress bar.
#include "tools/dspfx/progress.h"

#include <cmath>
#include <cstdio>

namespace dspfx::cli {

Progress::Progress(bool enabled, int total, const std::string& label)
    : m_enabled(enabled),
      m_total(total),
      m_label(label),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start)
{
}

Progress::~Progress()
{
    if (m_drawn)
        std::fputs("\n", stderr);
}

void Progress::update(int done) { draw(done, done == m_total); }

void Progress::draw(int done, bool force)
{
    if (!m_enabled)
        return;
    m_done = done;
    const auto now = std::chrono::steady_clock::now();
    // At most ten redraws a second.
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100) && !force)
        return;
    m_lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double fps = seconds > 0 ? done / seconds : 0.0;
    char line[160];
    if (m_total > 0) {
        constexpr int kBar = 30;
        const int filled = static_cast<int>(static_cast<long long>(done) * kBar / m_total);
        char bar[kBar + 1];
        for (int i = 0; i < kBar; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[kBar] = 0;
        const int left = fps > 0 ? static_cast<int>(std::lround((m_total - done) / fps)) : 0;
        std::snprintf(line, sizeof(line), "\r%s [%s] %d/%d frames  %.1f fps  %d:%02d left ", m_label.c_str(), bar, done,
                      m_total, fps, left / 60, left % 60);
    } else {
        std::snprintf(line, sizeof(line), "\r%s %d frames  %.1f fps ", m_label.c_str(), done, fps);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void Progress::finish()
{
    if (m_done > 0)
        draw(m_done, true);
    if (m_drawn) {
        std::fputs("\n", stderr);
        m_drawn = false;
    }
}

} // namespace dspfx::cli
