#include "lyrantplayer/QvxMetricsDelegate.h"

#include <chrono>
#include <map>
#include <mutex>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace mediaPlayer {

namespace sdkmetrics = qvxCommon::utils::metrics;
namespace sdklog = qvxCommon::utils::logger;

namespace {

const char *const kActivityPrefix = "MEDIA_PLAYER-";

void submit(const std::shared_ptr<sdkmetrics::MetricRecorderInterface> &recorder, const std::string &name,
            const sdkmetrics::DataPoint &first, const lyrant::MetricDimensions &dimensions) {
    if (!recorder) return;
    sdkmetrics::MetricEventBuilder builder;
    builder.setActivityName(kActivityPrefix + name).addDataPoint(first);
    for (const auto &dimension : dimensions) {
        builder.addDataPoint(
            sdkmetrics::DataPointStringBuilder{}.setName(dimension.first).setValue(dimension.second).build());
    }
    if (auto event = builder.build()) recorder->recordMetric(std::move(event));
}

sdkmetrics::DataPoint duration(const std::string &name, int64_t milliseconds) {
    return sdkmetrics::DataPointDurationBuilder(std::chrono::milliseconds(milliseconds)).setName(name).build();
}

}  // namespace

struct QvxMetricsDelegate::State {
    std::shared_ptr<Recorder> recorder;
    Clock clock;
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> timers;
};

QvxMetricsDelegate::QvxMetricsDelegate(std::shared_ptr<Recorder> recorder, Clock clock) : mState(new State) {
    mState->recorder = std::move(recorder);
    mState->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

QvxMetricsDelegate::~QvxMetricsDelegate() = default;

void QvxMetricsDelegate::recordCount(const std::string &name, int32_t count,
                                     const lyrant::MetricDimensions &dimensions) {
    if (!mState->recorder) return;
    // A counter only grows: a negative count adds nothing.
    const uint64_t amount = count > 0 ? static_cast<uint64_t>(count) : 0;
    submit(mState->recorder, name, sdkmetrics::DataPointCounterBuilder{}.setName(name).increment(amount).build(),
           dimensions);
}

void QvxMetricsDelegate::recordTime(const std::string &name, int64_t milliseconds,
                                    const lyrant::MetricDimensions &dimensions) {
    if (!mState->recorder) return;
    submit(mState->recorder, name, duration(name, milliseconds), dimensions);
}

void QvxMetricsDelegate::recordState(const std::string &name, const std::string &state,
                                     const lyrant::MetricDimensions &dimensions) {
    if (!mState->recorder) return;
    submit(mState->recorder, name, sdkmetrics::DataPointStringBuilder{}.setName(name).setValue(state).build(),
           dimensions);
}

void QvxMetricsDelegate::startTimer(const std::string &name) {
    std::lock_guard<std::mutex> guard(mState->mutex);
    mState->timers[name] = mState->clock();
}

void QvxMetricsDelegate::recordEndTimer(const std::string &name, const lyrant::MetricDimensions &dimensions) {
    std::lock_guard<std::mutex> guard(mState->mutex);
    auto it = mState->timers.find(name);
    if (it == mState->timers.end()) {
        sdklog::Logger::log(sdklog::Level::ERROR, sdklog::LogEntry("QvxMetricsDelegate", "recordEndTimer")
                                                      .d("requestedMetricName", name)
                                                      .m("MetricName does not exist in timers."));
        return;
    }
    const auto elapsed = mState->clock() - it->second;
    const int64_t milliseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
    mState->timers.erase(it);
    submit(mState->recorder, name, duration(name, milliseconds), dimensions);
}

void QvxMetricsDelegate::terminateTimer(const std::string &name) {
    std::lock_guard<std::mutex> guard(mState->mutex);
    mState->timers.erase(name);
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
