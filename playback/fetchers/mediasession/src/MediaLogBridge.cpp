/*
 * Passes the media library's log lines, counters and timers on to the engine's log and metrics.
 * One subscriber, made on the first call to the install function, receives them all and keeps no
 * state of its own, so calls from several threads share nothing here.
 */
#include "MediaLogBridge.h"

#include <algorithm>
#include <mutex>

#include "lyrant/Log.h"
#include "lyrant/Metrics.h"
#include "media/common/Logger.h"

namespace lyrant {
namespace audioFetchers {

namespace {

const char *const kComponent = "Media";

// The library's levels (1-17, larger more severe; 14 notable events, 15
// warnings, 16 failures) on the engine's scale (13 debug, 15 info, 16
// warnings, 17 errors, 18 critical).
LogLevel engineLevel(Media::Common::LogLevel level) {
    // From the first notable level up, one is added: 14 becomes 15 and 16 becomes 17, while 13
    // stays 13. The clamp then keeps an unexpected value between 0 and CRITICAL, so the cast gives
    // no level beyond the scale.
    constexpr int kFirstNotable = Media::Common::LOG_INFO;
    const int value = static_cast<int>(level);
    const int mapped = value >= kFirstNotable ? value + 1 : value;
    return static_cast<LogLevel>(std::max(0, std::min(mapped, static_cast<int>(LogLevel::CRITICAL))));
}

MetricDimensions dimensionsOf(const std::map<std::string, std::string> &dimensions) {
    return MetricDimensions(dimensions.begin(), dimensions.end());
}

class Bridge : public Media::Common::Logger::Subscriber {
public:
    void log(Media::Common::LogLevel level, const char *event, const char *pairs) override {
        LogEntry::log(engineLevel(level), LogEntry(kComponent, event).m(pairs));
    }
    void logCounterMetric(const std::string &name, int value, std::map<std::string, std::string> &dimensions) override {
        MetricsRecorder::metrics().recordCount(name, value, dimensionsOf(dimensions));
    }
    void logTimerMetric(const std::string &name, long long value,
                        std::map<std::string, std::string> &dimensions) override {
        MetricsRecorder::metrics().recordTime(name, value, dimensionsOf(dimensions));
    }
};

}  // namespace

void installMediaLogBridge() {
    static std::once_flag once;
    // Callers arriving together wait until the first has subscribed, so the bridge is in place
    // whenever this function returns.
    std::call_once(once, [] {
        // Never destroyed: the library's threads may log while the process ends.
        static Bridge *const bridge = new Bridge;
        Media::Common::Logger::getLogger()->subscribe(bridge);
    });
}

}  // namespace audioFetchers
}  // namespace lyrant
