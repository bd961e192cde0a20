#define VANTORUTIL_CALLER_LOG_TAG "VantorApp"
#define VANTORUTIL_CALLER_METRICS_PROGRAM "VantorApp"
#include "vantor/interaction/StateMetrics.h"

#include "audiomgr/AudioManager.h"
#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr auto kDefaultVolumeType = calvex::audio::framework::CORVANE_AUDIO_VOLUME_TYPE_DEFAULT;
constexpr int kRecoveredWithoutRebootMax = 4;

void count(const char* source, const char* name, int value) {
    util::createAppMetricsWrapper(source)->addCounter(name, value);
}
}  // namespace

constexpr std::chrono::milliseconds StateMetrics::PERIOD;

std::shared_ptr<StateMetrics> StateMetrics::create(std::shared_ptr<util::ScheduledExecutor> executor) {
    if (!executor) {
        ocsdkError(LogEntry("StateMetrics", "create").d("create StateMetrics failed reason:", "null scheduledExecutor"));
        return nullptr;
    }
    std::shared_ptr<StateMetrics> metrics(new StateMetrics(std::move(executor)));
    int volume = 0;
    if (calvex::audio::framework::AudioManager::getInstance()->getVolume(kDefaultVolumeType, &volume) == 0) {
        metrics->m_volume = volume;
    }
    return metrics;
}

StateMetrics::StateMetrics(std::shared_ptr<util::ScheduledExecutor> executor) : m_executor(std::move(executor)) {}

StateMetrics::~StateMetrics() {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    if (m_task) m_task->cancel();
}

void StateMetrics::setCallState(int callState) {
    if (callState != 0 && callState != 1) {
        ocsdkError(LogEntry("StateMetrics", "setCallState").d("setCallState failed with callstate:", callState));
        return;
    }
    m_callState = callState;
}

void StateMetrics::onAudioPlayerStateChange(int state, bool) { m_contentPlaying = state == 1 ? 1 : 0; }

void StateMetrics::start() {
    // The task holds the object weakly: it must not keep it alive.
    std::weak_ptr<StateMetrics> weak = shared_from_this();
    auto task = m_executor->createTask(PERIOD, [weak] {
        if (auto self = weak.lock()) self->publish();
    });
    std::lock_guard<std::mutex> lock(m_taskMutex);
    m_task = std::move(task);
}

void StateMetrics::publish() {
    // The next record is due a period from this one: scheduled before this
    // one is written, so whoever sees the record knows the next is set.
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        if (m_task) m_executor->changeTime(m_task, m_executor->getCurrentTime() + PERIOD);
    }
    auto record = util::createAppMetricsWrapper("State");
    record->addCounter("CallState", m_callState);
    record->addCounter("AudioPlayerState", m_contentPlaying);
    record->addCounter("AudioVolume", m_volume);
    record.reset();
}

std::shared_ptr<DeviceAnimationVerifier> DeviceAnimationVerifier::create(
    std::shared_ptr<util::ScheduledExecutor> executor) {
    if (!executor) {
        ocsdkError(LogEntry("DeviceAnimationVerifier", "create").d("createFailed reason", "null scheduledExecutor"));
        return nullptr;
    }
    return std::shared_ptr<DeviceAnimationVerifier>(new DeviceAnimationVerifier(std::move(executor)));
}

DeviceAnimationVerifier::DeviceAnimationVerifier(std::shared_ptr<util::ScheduledExecutor> executor)
    : m_executor(std::move(executor)) {
    m_pending.max_load_factor(1.0f);
}

uint8_t DeviceAnimationVerifier::threshold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threshold;
}

bool DeviceAnimationVerifier::startAnimationVerificationWithTimeout(uint64_t timeoutMs, const std::string& animation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.count(animation)) return true;
    ocsdkInfo(LogEntry("DeviceAnimationVerifier", "startAnimationVerificationWithTimeout")
                  .d("animation", animation)
                  .d("timeoutMs", timeoutMs)
                  .m("Beginning verification"));
    std::weak_ptr<DeviceAnimationVerifier> weak = shared_from_this();
    auto task = m_executor->createTask(std::chrono::milliseconds(int64_t(timeoutMs)), [weak, animation] {
        if (auto self = weak.lock()) self->verificationTimedOut(animation);
    });
    if (!task) {
        ocsdkError(LogEntry("DeviceAnimationVerifier", "startAnimationVerificationWithTimeout")
                       .d("animation", animation)
                       .d("timeoutMs", timeoutMs)
                       .m("Failed to create scheduled task for verification"));
        return false;
    }
    m_pending[animation] = std::move(task);
    return true;
}

void DeviceAnimationVerifier::verificationTimedOut(const std::string& animation) {
    std::shared_ptr<util::ScheduledExecutor::Task> task;  // let go after the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pending.find(animation);
    if (it == m_pending.end()) return;
    task = std::move(it->second);
    m_pending.erase(it);
    ocsdkError(LogEntry("DeviceAnimationVerifier", "verificationTimedOut")
                   .d("animation", animation)
                   .d("numConsecutiveFailures", int(m_failures))
                   .m("Verification has failed"));
    count("Animations", "AnimationVerification.failures", 1);
    ++m_failures;
    if (m_failures <= m_threshold) return;
    count("Animations", "AnimationVerification.failuresPastThreshold", 1);
    const bool restarted = util::System::setProperty(RESTART_PROPERTY, "1") && util::System::setProperty(RESTART_PROPERTY, "0");
    if (!restarted) {
        ocsdkError(LogEntry("DeviceAnimationVerifier", "verificationTimedOut").m("Could not successfully restart glowctl"));
        return;
    }
    m_threshold = uint8_t(m_threshold * 2 + 1);
}

void DeviceAnimationVerifier::markAnimationVerificationSuccess(const std::string& animation) {
    std::shared_ptr<util::ScheduledExecutor::Task> task;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failures >= 1 && m_failures <= kRecoveredWithoutRebootMax)
        count("Animations", "AnimationVerification.recoveredWithoutReboot", 1);
    if (m_failures != 0) count("Animations", "AnimationVerification.recoveredAfterReboot", 1);
    m_failures = 0;
    m_threshold = INITIAL_THRESHOLD;
    const auto it = m_pending.find(animation);
    if (it == m_pending.end()) return;
    task = std::move(it->second);
    m_pending.erase(it);
    ocsdkInfo(LogEntry("DeviceAnimationVerifier", "markAnimationVerificationSuccess")
                  .d("animation", animation)
                  .m("Verification was successful"));
    count("Animations", "AnimationVerification.failures", 0);
}

}  // namespace vantorApp
}  // namespace corvane
