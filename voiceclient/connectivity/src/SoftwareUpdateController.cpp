#include "vantor/connectivity/SoftwareUpdateController.h"

#include <cstdlib>
#include <thread>

#include "clientsdk/Logger.h"
#include "ujohal_device_info.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr const char* kTag = "SoftwareUpdateController";
constexpr auto kDaemon = vipcDefs::COM_ZEPHAN_OTAUPDATE;
constexpr int kVersionLimit = 256;
constexpr size_t kSoftwareVersionSize = 128;
constexpr int kSoftwareVersionEntry = 1;
enum Availability { CHECK_FAILED = 2, UPDATE_AVAILABLE = 3, NO_UPDATE = 4 };
enum CheckResult { AVAILABLE = 0, IN_PROGRESS = 1, NONE_AVAILABLE = 2, FAILED = 3 };

void count(const char* counter, int value) { util::createAppMetricsWrapper(kTag)->addCounter(counter, value); }

class SteadyClock : public SoftwareUpdateController::Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

uint64_t asNumber(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }
}  // namespace

SoftwareUpdateController::SoftwareUpdateController(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                   std::shared_ptr<util::ScheduledExecutor> executor,
                                                   std::shared_ptr<BlockModeSetterInterface> blockingModeController,
                                                   std::shared_ptr<UXEventRaiserInterface> uxEventArbitrator,
                                                   int checkRetryCount, std::chrono::milliseconds retryInterval,
                                                   std::shared_ptr<Clock> clock)
    : m_vipcWrapper(std::move(vipcWrapper)),
      m_executor(std::move(executor)),
      m_blockingModeController(std::move(blockingModeController)),
      m_uxEventArbitrator(std::move(uxEventArbitrator)),
      m_checkRetryCount(checkRetryCount),
      m_retryInterval(retryInterval),
      m_clock(clock ? std::move(clock) : std::make_shared<SteadyClock>()) {}

std::shared_ptr<SoftwareUpdateController> SoftwareUpdateController::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::ScheduledExecutor> executor,
    std::shared_ptr<BlockModeSetterInterface> blockingModeController,
    std::shared_ptr<UXEventRaiserInterface> uxEventArbitrator, int checkRetryCount,
    std::chrono::milliseconds retryInterval, std::shared_ptr<Clock> clock) {
    if (!vipcWrapper) return ocsdkError(LogEntry(kTag, "create").m("nullVipcWrapper")), nullptr;
    if (!blockingModeController) return ocsdkError(LogEntry(kTag, "createFailed").m("nullBlockingController")), nullptr;
    if (!executor) return ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullScheduledExecutor")), nullptr;
    if (!uxEventArbitrator)
        return ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullUxEventArbitrator")), nullptr;
    std::shared_ptr<SoftwareUpdateController> controller(
        new SoftwareUpdateController(std::move(vipcWrapper), executor, std::move(blockingModeController),
                                     std::move(uxEventArbitrator), checkRetryCount, retryInterval, std::move(clock)));
    // The task holds the controller weakly; it stays parked until a
    // user-initiated update arms it.
    std::weak_ptr<SoftwareUpdateController> weak = controller;
    controller->m_blockTask = executor->createTask(USER_UPDATE_BLOCK_DELAY, [weak] {
        if (auto self = weak.lock()) self->m_blockingModeController->setBlockMode(blocking::UIO_BLOCK);
    });
    controller->parkBlockTask();
    return controller;
}

void SoftwareUpdateController::parkBlockTask() {
    if (m_blockTask) m_executor->changeTime(m_blockTask, m_executor->getIdleTimePoint());
}

std::string SoftwareUpdateController::readUpdateVersion(const char* operation) {
    std::string version;
    if (!m_vipcWrapper->readStringProperty(kDaemon, "updateVersion", version, kVersionLimit))
        ocsdkError(LogEntry(kTag, operation).d("failed to get property", "updateVersion"));
    return version;
}

std::string SoftwareUpdateController::getUpdateInProgress() {
    if (m_mode != UpdateMode::USER_INITIATED) return "";
    const std::string version = readUpdateVersion("getUpdateInProgress");
    if (version.empty()) ocsdkInfo(LogEntry(kTag, "getUpdateInProgress").m("no update in progress"));
    return version;
}

bool SoftwareUpdateController::getUpdateStatus(const std::string& updateVersion) {
    char buffer[kSoftwareVersionSize] = {};
    const int result = ujoDeviceInfoDsHal_getEntry(static_cast<ujohal_device_info_entry_t>(kSoftwareVersionEntry),
                                                   buffer, sizeof buffer);
    if (result <= 0) {
        ocsdkError(LogEntry(kTag, "getUpdateStatus").d("Failed to get Software Version. return value", result));
        count("getUpdateStatus", 0);
        return true;
    }
    const std::string running(buffer, strnlen(buffer, sizeof buffer));
    if (running.empty() || updateVersion.empty()) {
        ocsdkInfo(LogEntry(kTag, "getUpdateStatus").m(running.empty() ? "Empty version" : "Empty update"));
        count("getUpdateStatus", 0);
        return true;
    }
    count("getUpdateStatus", 1);
    if (running == updateVersion) return false;
    const uint64_t runningNumber = asNumber(running);
    const uint64_t givenNumber = asNumber(updateVersion);
    if (runningNumber != 0 && runningNumber == givenNumber) return false;
    return static_cast<uint32_t>(runningNumber) != static_cast<uint32_t>(givenNumber);
}

int SoftwareUpdateController::checkForUpdate() {
    count("checkForUpdate", 1);
    const auto started = m_clock->now();
    m_uxEventArbitrator->raiseUXEvent("ota-check");
    const std::string version = readUpdateVersion("checkForUpdate");
    if (version.empty()) ocsdkInfo(LogEntry(kTag, "checkForUpdate").m("no update in progress"));
    const int result = version.empty() ? checkForUpdates(0) : IN_PROGRESS;
    // The indication stays up for at least its time.
    const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - started);
    if (shown < CHECK_INDICATION) m_clock->sleepFor(CHECK_INDICATION - shown);
    m_uxEventArbitrator->retractUXEvent("ota-check");
    return result;
}

int SoftwareUpdateController::checkForUpdates(int mode) {
    const bool dayZero = mode == 1;
    const int value = dayZero ? 1 : 0;
    const int polls = dayZero ? DAY_ZERO_POLLS : m_checkRetryCount;
    int available = 1;
    bool written = false;
    for (int poll = 0; poll < std::max(1, polls); ++poll) {
        if (!written) {
            written = m_vipcWrapper->setIntProperty(kDaemon, "checkForUpdates", value);
            if (!written) {
                ocsdkError(LogEntry(kTag, "checkForUpdates")
                               .d("failed to check for updates (error setting property)", "checkForUpdates"));
                m_clock->sleepFor(m_retryInterval);
                continue;
            }
        }
        int read = available;
        if (m_vipcWrapper->readIntProperty(kDaemon, "isUpdateAvailable", read))
            available = read;
        else
            ocsdkError(LogEntry(kTag, "checkForUpdates").d("failed to get property", "isUpdateAvailable"));
        if (available == CHECK_FAILED || available == UPDATE_AVAILABLE || available == NO_UPDATE) break;
        m_clock->sleepFor(m_retryInterval);
    }
    ocsdkInfo(LogEntry(kTag, "checkForUpdates").d("update_available", available));
    count("checkForUpdates", available == UPDATE_AVAILABLE ? 1 : 0);
    if (available == UPDATE_AVAILABLE) return AVAILABLE;
    if (available == NO_UPDATE) return NONE_AVAILABLE;
    return FAILED;
}

std::string SoftwareUpdateController::applyUpdate(UpdateMode mode) {
    count("applyUpdate", 1);
    const bool user = mode == UpdateMode::USER_INITIATED;
    if (user && m_blockTask) m_blockTask->restart();
    m_mode = mode;
    if (!m_vipcWrapper->setIntProperty(kDaemon, "startUpdate", mode == UpdateMode::DAY_ZERO ? 1 : 0)) {
        ocsdkError(LogEntry(kTag, "applyUpdate").d("error starting update (failed to get property)", "startUpdate"));
        if (user) parkBlockTask();
        return "";
    }
    const std::string version = readUpdateVersion("applyUpdate");
    ocsdkInfo(LogEntry(kTag, "applyUpdate").d("result", version));
    return version;
}

void SoftwareUpdateController::onOtaStatusChanged(int status) {
    ocsdkInfo(LogEntry(kTag, "onOtaStatusChanged").d("status", status));
    if (status == -1) return m_blockingModeController->setBlockMode(blocking::NOT_BLOCKED);
    if (status == 3) {
        m_uxEventArbitrator->clearAllUXEvents();
        return m_blockingModeController->setBlockMode(blocking::OTA_BLOCK);
    }
    if (status < 0 || status > 2) return;
    static const char* const kDayZeroEvents[] = {"error-dayzerootatimeout", "error-dayzerootapause",
                                                 "error-dayzerootafail"};
    static const blocking::BlockCondition kDayZeroBlocks[] = {
        blocking::DAY0_OTA_TIMEDOUT_BLOCK, blocking::DAY0_OTA_PAUSED_BLOCK, blocking::DAY0_OTA_FAILED_BLOCK};
    m_uxEventArbitrator->raiseUXEvent("anim_start_error_short");
    const UpdateMode mode = m_mode;
    if (mode == UpdateMode::DAY_ZERO) {
        m_uxEventArbitrator->raiseUXEvent(kDayZeroEvents[status]);
        return m_blockingModeController->setBlockMode(kDayZeroBlocks[status]);
    }
    if (mode != UpdateMode::USER_INITIATED) return;
    m_mode = UpdateMode::NONE;
    m_blockingModeController->setBlockMode(blocking::NOT_BLOCKED);
    if (status == 2) parkBlockTask();
}

}  // namespace vantorApp
}  // namespace corvane
