#include "vantor/connectivity/RemoteTransferHandler.h"

#include <cstring>
#include <thread>

#include "clientsdk/Logger.h"
#include "port/port_path.h"
#include "ujo_qzplite.h"
#include "vantorutil/FileUtil.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "RemoteTransferHandler";
constexpr const char* kCredentialType = "CRED";
// The type text's room in the record: up to the transfer flag.
constexpr std::size_t kTypeRoom = RemoteTransferHandler::TRANSFER_FLAG_OFFSET - RemoteTransferHandler::TYPE_OFFSET;

void count(const char* counter, int value) {
    static const util::MetricsWrapper::Creator factory = util::makeMetricsWrapperFactory(kTag);
    factory()->addCounter(counter, value);
}

}  // namespace

constexpr std::chrono::seconds RemoteTransferHandler::RETRY_STEP;

std::shared_ptr<RemoteTransferHandler> RemoteTransferHandler::create(
    std::shared_ptr<DeviceRestartControl> interactionManager, std::shared_ptr<util::TaskClock> clock) {
    if (!interactionManager) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullInteractionManager"));
        return nullptr;
    }
    return std::shared_ptr<RemoteTransferHandler>(new RemoteTransferHandler(
        std::move(interactionManager), clock ? std::move(clock) : util::TaskClock::steady()));
}

RemoteTransferHandler::RemoteTransferHandler(std::shared_ptr<DeviceRestartControl> interactionManager,
                                             std::shared_ptr<util::TaskClock> clock)
    : m_interactionManager(std::move(interactionManager)), m_clock(std::move(clock)) {}

void RemoteTransferHandler::onRuvoAccountEventReceived(const void* payload) {
    const auto* record = static_cast<const char*>(payload);
    // The type is read no further than its room, terminated or not.
    const bool credential =
        record && strnlen(record + TYPE_OFFSET, kTypeRoom) == std::strlen(kCredentialType) &&
        std::memcmp(record + TYPE_OFFSET, kCredentialType, std::strlen(kCredentialType)) == 0;
    if (!credential || record[TRANSFER_FLAG_OFFSET] == 0) {
        ocsdkInfo(LogEntry(kTag, "onRuvoAccountEventReceived").m("RUVO message not a transfer CRED, ignoring"));
        count("nonTransferCredRuvo", 0);
        return;
    }
    if (transferWorkflow()) deregistrationWorkflow();
}

void RemoteTransferHandler::sleepUntil(util::TaskClock::TimePoint until) {
    while (m_clock->now() < until) std::this_thread::sleep_until(m_clock->wakeBy(until));
}

bool RemoteTransferHandler::transferWorkflow() {
    int status = 0;
    int attempts = 0;
    while (attempts < ATTEMPTS) {
        status = ujoQzplite_getTransferredDeviceCredentials(0);
        if (status == 0) {
            ocsdkInfo(LogEntry(kTag, "transferWorkflow").m("Transfer succeeded").d("Status", status));
            count("ujoQzplite_getTransferredDeviceCredentialsSuccess", 1);
            return true;
        }
        ++attempts;
        // The sleep counts from the failure, which the line below reports.
        const auto retryAt = m_clock->now() + attempts * RETRY_STEP;
        ocsdkWarn(LogEntry(kTag, "transferWorkflow").m("getTransferredDeviceCredentials failed").d("Status", status));
        count("ERROR.ujoQzplite_getTransferredDeviceCredentialsRetry", 1);
        sleepUntil(retryAt);
    }
    ocsdkError(LogEntry(kTag, "transferWorkflow")
                   .m("getTransferredDeviceCredentials failed after " + std::to_string(attempts) + "attempts")
                   .d("Status", status));
    count("ERROR.ujoQzplite_getTransferredDeviceCredentialsPermanentFailure", 1);
    return false;
}

void RemoteTransferHandler::deregistrationWorkflow() {
    const std::string database = port::path(RESOURCE_DATABASE);
    if (util::FileUtil::exists(database)) {
        if (!util::FileUtil::removeAll(database))
            ocsdkWarn(LogEntry(kTag, "deregistrationWorkflow")
                          .m("Could not empty database directory. Continuing deregistration since transfer has "
                             "already completed."));
    } else {
        ocsdkWarn(LogEntry(kTag, "deregistrationWorkflow")
                      .m("Database directory does not exist. Continuing deregistration since transfer has already "
                         "completed."));
    }
    m_interactionManager->restoreVolumeSettingsToDefault(false, false);
    m_interactionManager->rebootDevice();
}

}  // namespace vantorApp
}  // namespace corvane
