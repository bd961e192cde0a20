// Speaker time per output and volume level, front-end processing time per
// pipeline, uploaded on the power timer; diagnostic records passed on.
#include "voxdsp/asp/audio_metrics.h"

#include <android/log.h>
#include <cutils/properties.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "voxdsp/asp/asp_utils.h"

#define AM_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/Metrics", __VA_ARGS__)
#define AM_INFO(...) __android_log_print(ANDROID_LOG_INFO, "ASP/Metrics", __VA_ARGS__)
#define AM_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, "ASP/Metrics", __VA_ARGS__)

namespace asp {
namespace {

constexpr int kTimerKind = 2;
constexpr int32_t kStreamMusic = 3;
constexpr int32_t kStreamAlarm = 4;
constexpr int32_t kStreamTts = 9;

int64_t monotonicMs() { return monotonicTimeUs() / 1000; }

int64_t configuredPeriod() {
    const int32_t value = property_get_int32(kUploadPeriodProperty, 0);
    return value > 0 ? value : kDefaultUploadPeriodMs;
}

}  // namespace

AsrDiagnosticsRecord::AsrDiagnosticsRecord() {
    for (int i = 0; i < kDiagSlots; ++i) {
        beam[i] = residency[i] = switches[i] = kNotAvailable;
        weights[i][0] = weights[i][1] = weights[i][2] = 0.0f;
    }
}

const char *outputNameOf(uint32_t mask) {
    switch (mask) {
        case 0x2: return "Local";
        case 0x4:
        case 0x8:
        case 0x20000: return "WiredHeadset";
        case 0x80:
        case 0x100:
        case 0x200: return "A2dp";
        default: return "Unknown";
    }
}

AudioMetrics &AudioMetrics::instance() {
    static std::mutex creation;
    static AudioMetrics *metrics = nullptr;
    std::lock_guard<std::mutex> lock(creation);
    if (!metrics) {
        static std::unique_ptr<AudioMetrics> owner(new AudioMetrics());  // stopped and destroyed at exit
        metrics = owner.get();
    }
    return *metrics;
}

AudioMetrics::AudioMetrics(std::shared_ptr<AudioMetricsRecorder> recorder, int64_t (*clockMs)(), int64_t periodMs)
    : recorder_(recorder ? std::move(recorder) : std::make_shared<AudioMetricsRecorderTavira>()),
      clockMs_(clockMs ? clockMs : monotonicMs),
      periodMs_(periodMs > 0 ? periodMs : configuredPeriod()) {
    for (const char *name : {"Unknown", "Local", "WiredHeadset", "A2dp"}) table_[name].fill(0);
    AM_INFO("using libpwr_timer for uploading audio metrics");
    int status = pwr_timer_new(&timer_, kTimerKind, PWR_TIMER_ONESHOT, onFirstTimer, this);
    if (status != 0) {
        AM_ERR("Create oneshot timer failed with error: %d", status);
        return;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    status = pwr_timer_start(&timer_, static_cast<uint64_t>(std::rand() % periodMs_));
    if (status != 0) {
        AM_ERR("Start oneshot timer failed with error: %d", status);
        pwr_timer_delete(&timer_);
        return;
    }
    timerOk_ = true;
    AM_INFO("Audio metrics initialized.");
}

AudioMetrics::~AudioMetrics() {
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        stopping_ = true;
    }
    // Waits for a running upload; the first upload then makes no new timer.
    pwr_timer_stop(&timer_, 0);
    std::lock_guard<std::mutex> lock(timerMutex_);
    pwr_timer_delete(&timer_);
}

void AudioMetrics::onFirstTimer(void *self) {
    AudioMetrics *metrics = static_cast<AudioMetrics *>(self);
    metrics->upload();
    std::lock_guard<std::mutex> lock(metrics->timerMutex_);
    pwr_timer_delete(&metrics->timer_);
    if (metrics->stopping_) return;
    int status = pwr_timer_new(&metrics->timer_, kTimerKind, PWR_TIMER_PERIODIC, onPeriodicTimer, self);
    if (status != 0) {
        AM_ERR("Create periodic timer failed with error: %d", status);
        metrics->timerOk_ = false;
        return;
    }
    status = pwr_timer_start(&metrics->timer_, static_cast<uint64_t>(metrics->periodMs_));
    if (status != 0) {
        AM_ERR("Start periodic timer failed with error: %d", status);
        pwr_timer_delete(&metrics->timer_);
        metrics->timerOk_ = false;
    }
}

void AudioMetrics::onPeriodicTimer(void *self) { static_cast<AudioMetrics *>(self)->upload(); }

int64_t AudioMetrics::nowMs() const { return clockMs_(); }

void AudioMetrics::upload() {
    {
        std::lock_guard<std::mutex> lock(speakerMutex_);
        const int64_t now = nowMs();
        if (playing_) closeIntervalLocked(now);
        recorder_->recordSpeakerTimeMetrics_l(&table_);
        intervalStart_ = now;
    }
    std::lock_guard<std::mutex> lock(processingMutex_);
    recorder_->recordAfeProcessingTimeMetrics_l(&sums_, &counts_, &maxima_);
}

// Adds the open interval to the current output and level (levels outside
// the table are not counted).
void AudioMetrics::closeIntervalLocked(int64_t now) {
    if (level_ >= 0 && level_ < kVolumeLevels)
        table_[outputName_][level_] += static_cast<uint32_t>(now - intervalStart_);
    intervalStart_ = now;
}

void AudioMetrics::onCommand(int32_t code, uint32_t size, const void *data) {
    int32_t stream;
    switch (code) {
        case 1: stream = kStreamTts; break;
        case 9: stream = kStreamAlarm; break;
        case 13: stream = kStreamMusic; break;
        case 5: stream = -1; break;
        default: return;
    }
    if (size != 4 || !data) {
        AM_ERR("Incorrect cmd format");
        return;
    }
    int32_t value;
    std::memcpy(&value, data, 4);
    if (stream < 0)
        updateVolume(value);
    else
        updatePlayback(stream, value != 0);
}

void AudioMetrics::updatePlayback(int32_t stream, bool on) {
    std::lock_guard<std::mutex> lock(speakerMutex_);
    if ((streams_.count(stream) != 0) == on) {
        AM_DEBUG("Stream has the same playback status %d", on);
        return;
    }
    const int64_t now = nowMs();
    if (on) {
        if (streams_.empty()) intervalStart_ = now;
        streams_.insert(stream);
    } else {
        streams_.erase(stream);
        if (streams_.empty()) closeIntervalLocked(now);
    }
    playing_ = !streams_.empty();
}

void AudioMetrics::updateVolume(int32_t percent) {
    const int32_t level = (percent + 5) / 10;
    std::lock_guard<std::mutex> lock(speakerMutex_);
    if (level == level_) {
        AM_DEBUG("Same volume level %d", level);
        return;
    }
    if (playing_) closeIntervalLocked(nowMs());
    level_ = level;
}

void AudioMetrics::setAudioOutput(uint32_t mask) {
    const std::string name = outputNameOf(mask);
    std::lock_guard<std::mutex> lock(speakerMutex_);
    if (name == outputName_) {
        AM_DEBUG("Same audio output %s", name.c_str());
        return;
    }
    if (playing_) closeIntervalLocked(nowMs());
    outputName_ = name;
}

void AudioMetrics::addAfeProcessingTime(asp_pipeline_type_t type, int64_t microseconds) {
    if (static_cast<uint32_t>(type) >= ASP_PIPELINE_TABLE_SIZE || microseconds < 0) return;
    std::lock_guard<std::mutex> lock(processingMutex_);
    const uint64_t us = static_cast<uint64_t>(microseconds);
    sums_[type] += us;
    counts_[type] += 1;
    if (us > maxima_[type]) maxima_[type] = us;
}

void AudioMetrics::recordAsrDiagnosticsMetrics(const AsrDiagnosticsRecord *record) {
    recorder_->recordAsrDiagnosticsMetrics(record);
}

void AudioMetrics::recordVoIPDiagnosticsMetrics(const VoipDiagnosticsRecord *record, int32_t send, int32_t receive) {
    recorder_->recordVoIPDiagnosticsMetrics(record, send, receive);
}

void AudioMetrics::recordOrientationDiagnosticsMetrics(int32_t value) {
    recorder_->recordOrientationDiagnosticsMetrics(value);
}

void AudioMetrics::recordInvalidMicCal() { recorder_->recordInvalidMicCal(); }

uint32_t AudioMetrics::speakerTime(const std::string &output, int32_t level) {
    std::lock_guard<std::mutex> lock(speakerMutex_);
    auto found = table_.find(output);
    return found == table_.end() || level < 0 || level >= kVolumeLevels ? 0 : found->second[level];
}

std::string AudioMetrics::outputName() {
    std::lock_guard<std::mutex> lock(speakerMutex_);
    return outputName_;
}

}  // namespace asp
