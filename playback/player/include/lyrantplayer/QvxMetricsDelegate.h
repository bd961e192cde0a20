// The engine's metrics as SDK metric events ("MEDIA_PLAYER-" + the metric's
// name), and its timers kept here.
#ifndef LYRANTPLAYER_QVX_METRICS_DELEGATE_H
#define LYRANTPLAYER_QVX_METRICS_DELEGATE_H

#include <chrono>
#include <functional>
#include <memory>

#include "clientsdk/Metrics.h"
#include "lyrant/Metrics.h"
#include "lyrantplayer_export.h"

namespace orlinClientSDK {
namespace mediaPlayer {

class LYRANTPLAYER_EXPORT QvxMetricsDelegate : public lyrant::MetricsDelegate {
public:
    using Recorder = qvxCommon::utils::metrics::MetricRecorderInterface;
    // What the timers read; the steady clock unless one is given (a test
    // moves its own, so that what a timer measures is known exactly).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Without a recorder every record is dropped; timers still run.
    explicit QvxMetricsDelegate(std::shared_ptr<Recorder> recorder, Clock clock = nullptr);
    ~QvxMetricsDelegate() override;

    void recordCount(const std::string &name, int32_t count, const lyrant::MetricDimensions &dimensions) override;
    void recordTime(const std::string &name, int64_t milliseconds, const lyrant::MetricDimensions &dimensions) override;
    void recordState(const std::string &name, const std::string &state,
                     const lyrant::MetricDimensions &dimensions) override;
    // A second start of one name restarts it.
    void startTimer(const std::string &name) override;
    // The whole milliseconds since the start, recorded as a time; an unknown
    // timer logs an error and records nothing.
    void recordEndTimer(const std::string &name, const lyrant::MetricDimensions &dimensions) override;
    void terminateTimer(const std::string &name) override;

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
