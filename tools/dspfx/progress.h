// The progress bar of multi-frame work, drawn on standard error when it is
// a terminal: frames done, frames per second and, when the count is known,
// time left. Silent otherwise.
#pragma once

#include <chrono>
#include <string>

namespace dspfx::cli {

class Progress {
public:
    // total 0: unknown frame count.
    Progress(bool enabled, int total, const std::string& label);
    ~Progress();
    void update(int done);
    // Draws the final count and ends the line.
    void finish();

private:
    bool m_enabled;
    int m_total;
    std::string m_label;
    bool m_drawn = false;
    int m_done = 0;
    void draw(int done, bool force);
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace dspfx::cli
