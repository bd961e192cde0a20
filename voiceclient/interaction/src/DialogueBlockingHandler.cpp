#include "vantor/interaction/DialogueBlockingHandler.h"

#include "clientsdk/Logger.h"
#include "inputreceiver/InputConstants.h"
#include "vantorutil/DeviceConstants.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "DialogueBlockingHandler";

const util::MetricsWrapper::Creator& metrics() {
    static const util::MetricsWrapper::Creator factory =
        util::makeMetricsWrapperFactory(inputreceiver::InputConstants::BUTTONS);
    return factory;
}

struct ResponseRow {
    void (DialogueBlockingObserver::*notify)();
    const char* warning;
    const char* counter;
};

}  // namespace

std::shared_ptr<DialogueBlockingHandler> DialogueBlockingHandler::create(
    const std::shared_ptr<ForegroundActivityStopper>& interactionManager) {
    if (!interactionManager) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullInteractionManager"));
        return nullptr;
    }
    return std::shared_ptr<DialogueBlockingHandler>(new DialogueBlockingHandler(interactionManager));
}

DialogueBlockingHandler::DialogueBlockingHandler(std::weak_ptr<ForegroundActivityStopper> interactionManager)
    : m_interactionManager(std::move(interactionManager)) {}

DialogueBlockingHandler::~DialogueBlockingHandler() { m_executor.shutdown(); }

void DialogueBlockingHandler::enterBlockMode(blocking::BlockCondition condition) {
    ocsdkInfo(LogEntry(kTag, "enterBlockMode").d("blockCondition", blocking::blockConditionToString(condition)));
    m_executor.execute([this, condition] {
        m_condition = condition;
        if (auto manager = m_interactionManager.lock()) manager->stopForeground();
    });
}

void DialogueBlockingHandler::exitBlockMode() {
    ocsdkInfo(LogEntry(kTag, "exitBlockMode"));
    m_executor.execute([this] { m_condition = blocking::NOT_BLOCKED; });
}

bool DialogueBlockingHandler::isTapBlocked() {
    switch (m_condition.load()) {
        case blocking::OTA_BLOCK:
        case blocking::UIO_BLOCK:
            respond(Response::UPDATE);
            return true;
        case blocking::KIVS_BLOCK:
            respond(Response::ASSET_DOWNLOAD);
            return true;
        case blocking::DAY0_OTA_TIMEDOUT_BLOCK:
            respond(Response::DAY0_TIMEOUT);
            return true;
        case blocking::DAY0_OTA_PAUSED_BLOCK:
            respond(Response::DAY0_PAUSE);
            return true;
        case blocking::DAY0_OTA_FAILED_BLOCK:
            respond(Response::DAY0_FAILURE);
            return true;
        case blocking::QVX_CONNECTING_BLOCK:
        case blocking::DEVICE_STANDBY_BLOCK:
            return true;
        default:
            return false;
    }
}

void DialogueBlockingHandler::onWakewordFailed() {
    switch (m_condition.load()) {
        case blocking::NOT_BLOCKED:
            respond(Response::NOT_BLOCKED);
            break;
        case blocking::DAY0_OTA_TIMEDOUT_BLOCK:
            respond(Response::DAY0_TIMEOUT);
            break;
        case blocking::DAY0_OTA_FAILED_BLOCK:
            respond(Response::DAY0_FAILURE);
            break;
        case blocking::UIO_BLOCK:
            respond(Response::UPDATE);
            break;
        default:
            break;
    }
}

void DialogueBlockingHandler::respond(Response response) {
    static const ResponseRow kRows[] = {
        {&DialogueBlockingObserver::onBlockedByUpdate, "speechRecognized blocked by update.",
         "speechRecognizedBlockedByUio"},
        {&DialogueBlockingObserver::onBlockedByDay0OtaTimeout, "speechRecognized blocked by Day-0 OTA.",
         "uberButtonBlockedByDay0OTA"},
        {&DialogueBlockingObserver::onBlockedByDay0OtaPause, "tapToStart blocked by Day-0 OTA network failure.",
         "uberButtonBlockedByDay0OTA"},
        {&DialogueBlockingObserver::onBlockedByDay0OtaFailure, "speechRecognized blocked by Day-0 OTA failure.",
         "uberButtonBlockedByDay0OTA"},
        {&DialogueBlockingObserver::onBlockedByAssetDownload,
         "tapToStart blocked by replay earcon event for downloading assets.", "uberButtonBlockedByKIVSDownload"},
        {&DialogueBlockingObserver::onWakewordFailedNotBlocked, "speechRecognized failed for no reason.",
         "wakewordFailedNotBlocked"},
    };
    const ResponseRow& row = kRows[static_cast<int>(response)];
    m_executor.execute([this, &row] {
        notifyObservers(row.notify);
        ocsdkWarn(LogEntry(kTag, row.warning));
        auto record = metrics()();
        record->addCounter(row.counter, 1);
        record->addString("buttonPress", "uber");
    });
}

}  // namespace vantorApp
}  // namespace corvane
