#include "vantor/connectivity/AudioInputPowerManager.h"

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
constexpr const char* kTag = "AudioInputPowerManager";
constexpr int kExpectingSpeech = 1;
constexpr int kRecognizing = 2;
}  // namespace

constexpr std::chrono::milliseconds AudioInputPowerManager::ACQUIRE_DELAY;
constexpr std::chrono::milliseconds AudioInputPowerManager::HOLD_TIME;

std::shared_ptr<AudioInputPowerManager> AudioInputPowerManager::create(
    std::shared_ptr<PowerResourceManager> powerResourceManager, std::unique_ptr<TimerQueue> timerQueue) {
    if (!powerResourceManager) {
        ocsdkError(LogEntry(kTag, "create").m("Failed to create, PowerResourceManagerInterface is null."));
        return nullptr;
    }
    if (!timerQueue) timerQueue = std::make_unique<TimerQueue>();
    std::shared_ptr<AudioInputPowerManager> manager(
        new AudioInputPowerManager(std::move(powerResourceManager), std::move(timerQueue)));
    if (!manager->initialize()) {
        ocsdkError(LogEntry(kTag, "create").m("Failed to create, AudioInputPowerManager initialization failed."));
        return nullptr;
    }
    return manager;
}

AudioInputPowerManager::AudioInputPowerManager(std::shared_ptr<PowerResourceManager> manager,
                                               std::unique_ptr<TimerQueue> timerQueue)
    : m_manager(std::move(manager)), m_timerQueue(std::move(timerQueue)) {}

AudioInputPowerManager::~AudioInputPowerManager() {
    // Pending acquisitions go first: they use the resource and the manager.
    m_timerQueue.reset();
}

bool AudioInputPowerManager::initialize() {
    m_resource = m_manager->create(RESOURCE_ID, true, PowerResourceManager::PowerResourceLevel::ACTIVE_HIGH);
    return m_resource != nullptr;
}

void AudioInputPowerManager::onStateChanged(State state) { onStateChanged(static_cast<int>(state)); }

void AudioInputPowerManager::onStateChanged(int state) {
    if (state != kExpectingSpeech && state != kRecognizing) return;
    // The task holds what it uses: it may run while the object goes.
    auto manager = m_manager;
    auto resource = m_resource;
    m_timerQueue->submitTask(ACQUIRE_DELAY, [manager, resource] { manager->acquire(resource, HOLD_TIME); });
}

}  // namespace vantorApp
}  // namespace corvane
