/* Log sink of the voice-client SDK that writes to the platform log.
 *
 * Each entry becomes one line under the printer's tag: the thread moniker in
 * square brackets, a blank and the entry's text. One process-wide mutex
 * keeps lines of all printers whole and in order. The level starts at the
 * SDK's UNKNOWN (nothing written) until the owner sets it. */
#ifndef VANTORCOMMON_LOG_PRINTER_H
#define VANTORCOMMON_LOG_PRINTER_H

#include "vantorcommon_export.h"

#include <chrono>
#include <string>

#include <clientsdk/Logger.h>

namespace corvane {
namespace vantor {
namespace common {

class VANTORCOMMON_EXPORT LogPrinter : public orlinClientSDK::qvxCommon::utils::logger::Logger {
public:
    explicit LogPrinter(std::string tag);

    void emit(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker,
              const char* text) override;

private:
    const std::string m_tag;
};

}  // namespace common
}  // namespace vantor
}  // namespace corvane

#endif
