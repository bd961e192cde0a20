/* The voice client's log sink: every entry of the client's logger becomes
 * one line of the platform log under "VantorApp", "[<thread>] <text>", at
 * the platform level of its own level. Lines are written one at a time
 * under the console lock. */
#ifndef VANTOR_INTERACTION_VANTOR_LOG_SINK_H
#define VANTOR_INTERACTION_VANTOR_LOG_SINK_H

#include <memory>
#include <mutex>

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

class VantorLogSink : public orlinClientSDK::qvxCommon::utils::logger::Logger {
public:
    // Passes nothing until its level is set (the entry point sets INFO).
    VantorLogSink();
    void emit(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker,
              const char* text) override;

    // The platform level of a client log level.
    static int platformLevel(Level level);

protected:
    // Entries the platform log would drop are not formatted.
    bool accepts(Level level) const override;

private:
    const std::shared_ptr<std::mutex> m_consoleLock;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
