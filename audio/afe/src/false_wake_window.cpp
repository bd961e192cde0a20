/*
 * Holds a decision and a level per sub-block and reduces them to one vote and one mean level;
 * resize must set the length first, since set drops indices outside it.
 */
#include "voxdsp/false_wake_window.h"

#include <algorithm>

#include "voxdsp/false_ww_prevention.h"

namespace voxdsp {

void FalseWakeWindow::resize(int32_t frames) {
    const size_t n = static_cast<size_t>(std::max(frames, 0));
    m_decision.assign(n, 0);
    m_level.assign(n, 0.0f);
}

void FalseWakeWindow::set(int32_t subBlock, int32_t decision, float level) {
    if (subBlock < 0 || subBlock >= frames()) return;
    m_decision[subBlock] = decision;
    m_level[subBlock] = level;
}

void FalseWakeWindow::summarise(const FalseWWPrevention *block, ArbitrationFeatures *out) {
    ArbitrationFeatures result;
    result.valid = 1;
    const int32_t n = frames();
    if (n > 0) {
        int32_t flagged = 0;
        float sum = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            // Only the value 1 counts as flagged; other non-zero decisions do not.
            flagged += m_decision[i] == 1 ? 1 : 0;
            sum += m_level[i];
        }
        // Half is enough: with 8 entries, 4 flagged give 1 and 3 give 0.
        result.wakeDecision = static_cast<float>(flagged) >= 0.5f * static_cast<float>(n) ? 1 : 0;
        result.averageLevel = sum / static_cast<float>(n);
    }
    if (block) block->dtdDiagnostics(result.falseWakeValue);
    m_last = result;
    if (out) *out = result;
}

}  // namespace voxdsp
