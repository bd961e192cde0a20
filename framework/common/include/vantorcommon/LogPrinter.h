/* Log sink of the voice-client SDK that writes to the platform log.
 *
 * Each entry becomes one line under the printer's tag: the thread moniker in
 * square brackets, a blank and the entry's text. One process-wide mutex
 * keeps lines of all printers whole and in order. */
#ifndef VANTORCOMMON_LOG_PRINTER_H
#define VANTORCOMMON_LOG_PRINTER_H

#include "vantorcommon_export.h"

#include <atomic>
#include <chrono>
#include <string>

namespace corvane {
namespace vantor {
namespace common {

class VANTORCOMMON_EXPORT LogPrinter {
public:
    // Severity of an entry, and the threshold the owner sets.
    enum class Level { DEBUG, INFO, WARN, ERROR, CRITICAL, NONE, UNKNOWN };

    explicit LogPrinter(std::string tag);

    // Starts at UNKNOWN until the owner sets it.
    Level getLevel() const { return m_level.load(); }
    void setLevel(Level level) { m_level.store(level); }

    void emit(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker, const char* text);

private:
    const std::string m_tag;
    std::atomic<Level> m_level{Level::UNKNOWN};
};

}  // namespace common
}  // namespace vantor
}  // namespace corvane

#endif
