#define VANTORUTIL_CALLER_LOG_TAG "VantorApp"
#define VANTORUTIL_CALLER_METRICS_PROGRAM "VantorApp"
#include "vantor/interaction/FactoryResetHelper.h"

#include <chrono>

#include "clientsdk/Logger.h"
#include "vantor/interaction/BlockingModeController.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

constexpr const char* kTag = "FactoryResetHelper";
constexpr const char* kService = "com.corvane.factoryreset";
constexpr const char* kStarted = "FactoryResetStarted";
constexpr const char* kFailed = "FactoryResetFailed";
constexpr const char* kStoppedAllActivities = "StoppedAllActivities";
constexpr std::chrono::milliseconds kResetDelay{10};
constexpr int kUnknownType = 3;

bool createFailed(const char* message) {
    ocsdkError(LogEntry(kTag, "create").m(message));
    return false;
}

}  // namespace

int FactoryResetHelper::resetTypeCode(const std::string& type) {
    if (type == "SUPER_DEEP") return 0;
    if (type == "DEEP") return 1;
    if (type == "SHALLOW") return 2;
    return kUnknownType;
}

std::shared_ptr<FactoryResetHelper> FactoryResetHelper::create(
    std::shared_ptr<BlockingModeController> blockingModeController,
    std::shared_ptr<interaction::VolumeControl> volumeInteractionHandler, std::weak_ptr<Client> defaultClient,
    std::shared_ptr<interaction::SetupModeSource> setupManager,
    std::shared_ptr<util::ScheduledExecutor> scheduledExecutor, std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    if (!blockingModeController) return createFailed("init failed. blockingModeController = nullptr"), nullptr;
    if (!volumeInteractionHandler) return createFailed("init failed. volumeInteractionHandler = nullptr"), nullptr;
    if (defaultClient.expired()) return createFailed("init failed. defaultClient = nullptr"), nullptr;
    if (!setupManager) return createFailed("init failed. setupManager = nullptr"), nullptr;
    if (!scheduledExecutor) return createFailed("init failed. scheduledExecutor = nullptr"), nullptr;
    if (!vipcWrapper) return createFailed("init failed. vipcWrapper = nullptr"), nullptr;
    std::shared_ptr<FactoryResetHelper> helper(
        new FactoryResetHelper(std::move(blockingModeController), std::move(volumeInteractionHandler),
                               std::move(defaultClient), std::move(setupManager), std::move(scheduledExecutor),
                               std::move(vipcWrapper)));
    if (!helper->init()) {
        ocsdkError(LogEntry(kTag, "create").m("init failed"));
        return nullptr;
    }
    ocsdkInfo(LogEntry(kTag, "create").m("create success"));
    return helper;
}

FactoryResetHelper::FactoryResetHelper(std::shared_ptr<BlockingModeController> blockingModeController,
                                       std::shared_ptr<interaction::VolumeControl> volumeInteractionHandler,
                                       std::weak_ptr<Client> defaultClient,
                                       std::shared_ptr<interaction::SetupModeSource> setupManager,
                                       std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
                                       std::shared_ptr<util::VipcWrapper> vipcWrapper)
    : m_blockingModeController(std::move(blockingModeController)),
      m_volumeInteractionHandler(std::move(volumeInteractionHandler)),
      m_defaultClient(std::move(defaultClient)),
      m_setupManager(std::move(setupManager)),
      m_scheduledExecutor(std::move(scheduledExecutor)),
      m_vipcWrapper(std::move(vipcWrapper)) {}

FactoryResetHelper::~FactoryResetHelper() {
    if (m_subscribed > 0) m_vipcWrapper->unsubscribe(kService, kStarted);
    if (m_subscribed > 1) m_vipcWrapper->unsubscribe(kService, kFailed);
    // A reset task running now is waited for; one due later finds nobody.
    m_gate.close();
}

bool FactoryResetHelper::init() {
    auto started = m_gate.guard([](FactoryResetHelper& helper, std::string, util::VipcPayload& payload, void*) {
        helper.scheduleFactoryResetTasks(payload);
    });
    if (!m_vipcWrapper->subscribe(kService, kStarted, started, this)) {
        ocsdkError(LogEntry(kTag, "init").m("failed to subscribe to factory reset started callback"));
        return false;
    }
    ++m_subscribed;
    auto failed = m_gate.guard(
        [](FactoryResetHelper& helper, std::string, util::VipcPayload&, void*) { helper.handleFactoryResetFailed(); });
    if (!m_vipcWrapper->subscribe(kService, kFailed, failed, this)) {
        ocsdkError(LogEntry(kTag, "init").m("failed to subscribe to factory reset failed callback"));
        return false;
    }
    ++m_subscribed;
    ocsdkInfo(LogEntry(kTag, "init").m("init success"));
    return true;
}

void FactoryResetHelper::scheduleFactoryResetTasks(util::VipcPayload& payload) {
    std::string type;
    if (!payload.getStringParam(type)) {
        ocsdkError(LogEntry(kTag, "scheduleFactoryResetTasks").d("VipcGetStringParamFailed reason", false));
        return;
    }
    auto run = m_gate.guard([type](FactoryResetHelper& helper) { helper.handleFactoryResetStarted(type); });
    auto task = m_scheduledExecutor->createTask(kResetDelay, run);
    std::lock_guard<std::mutex> lock(m_taskMutex);
    m_resetTask = std::move(task);
}

void FactoryResetHelper::handleFactoryResetStarted(const std::string& type) {
    ocsdkInfo(LogEntry(kTag, "handleFactoryResetStarted").m("received factory-reset started event").d("FRType", type));
    notifyObservers(&FactoryResetObserverInterface::onFactoryResetStateChanged,
                    FactoryResetObserverInterface::RESET_STARTED, resetTypeCode(type));
    if (m_setupManager->isSetupModeEnabled()) {
        ocsdkInfo(LogEntry(kTag, "handleFactoryResetStarted").m("disabling setup mode"));
        if (!m_setupManager->disableSetupMode(interaction::SetupModeSource::FACTORY_RESET))
            ocsdkError(LogEntry(kTag, "handleFactoryResetStarted").m("failed to disable setup mode"));
    }
    auto client = m_defaultClient.lock();
    if (!client) {
        ocsdkError(LogEntry(kTag, "handleFactoryResetStarted").m("Default client is null."));
        return;
    }
    client->stopAllActivities();
    m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, kStoppedAllActivities);
    m_blockingModeController->setBlockMode(blocking::DEVICE_INITIATED_BLOCK);
    m_volumeInteractionHandler->restoreVolumeSettingsToDefault(true);
    if (auto registration = client->getRegistrationManager()) registration->logout();
}

void FactoryResetHelper::handleFactoryResetFailed() {
    ocsdkInfo(LogEntry(kTag, "handleFactoryResetFailed").m("received factory-reset failed event"));
    notifyObservers(&FactoryResetObserverInterface::onFactoryResetStateChanged,
                    FactoryResetObserverInterface::RESET_FAILED, kUnknownType);
}

}  // namespace vantorApp
}  // namespace corvane
