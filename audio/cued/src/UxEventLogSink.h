// The SDK logger's sink in the daemon: each entry one platform log line
// under "UXEvent", prefixed by the writing thread's moniker.
#ifndef CUED_UX_EVENT_LOG_SINK_H
#define CUED_UX_EVENT_LOG_SINK_H

#include "clientsdk/Logger.h"

namespace cued {

class UxEventLogSink : public orlinClientSDK::qvxCommon::utils::logger::Logger {
public:
    UxEventLogSink();
    void emit(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker,
              const char* text) override;
    // The platform priority of an SDK level.
    static int platformPriority(Level level);
};

}  // namespace cued

#endif
