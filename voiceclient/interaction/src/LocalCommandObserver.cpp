#include "vantor/interaction/LocalCommandObserver.h"

#include <future>

#include "clientsdk/Logger.h"
#include "vantorapp/LocaleConstants.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using localewakeword::LocaleConstants;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

constexpr const char* kTag = "LocalCommandObserver";
constexpr const char* kDetected = "onLocalCommandDetected";
constexpr uint64_t kInvalidIndex = ~uint64_t{0};

void count(const char* counter, int value) {
    static const util::MetricsWrapper::Creator factory = util::makeMetricsWrapperFactory(kTag);
    factory()->addCounter(counter, value);
}

// The "setup" record of one create check: 1 when it failed, else 0.
void countCreateCheck(const std::string& reason, bool failed) {
    auto record = util::createAppMetricsWrapper("setup");
    record->addCounter("ERROR.Create." + reason, failed ? 1 : 0);
    record->addString("class", kTag);
    if (failed) ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
}

void info(const char* message) { ocsdkInfo(LogEntry(kTag, kDetected).m(message)); }

}  // namespace

std::shared_ptr<LocalCommandObserver> LocalCommandObserver::create(
    std::weak_ptr<Client> defaultClient, std::shared_ptr<interaction::AlertSnoozer> alertsEndpointHandler,
    std::shared_ptr<interaction::PlaybackButtons> playbackRouter) {
    const bool noClient = !defaultClient.lock();
    countCreateCheck("nullDefaultClient", noClient);
    if (noClient) return nullptr;
    countCreateCheck("nullAlertsEndpointHandler", !alertsEndpointHandler);
    if (!alertsEndpointHandler) return nullptr;
    return std::shared_ptr<LocalCommandObserver>(new LocalCommandObserver(
        std::move(defaultClient), std::move(alertsEndpointHandler), std::move(playbackRouter)));
}

LocalCommandObserver::LocalCommandObserver(std::weak_ptr<Client> defaultClient,
                                           std::shared_ptr<interaction::AlertSnoozer> alertsEndpointHandler,
                                           std::shared_ptr<interaction::PlaybackButtons> playbackRouter)
    : RequiresShutdown(kTag),
      m_defaultClient(std::move(defaultClient)),
      m_alertsEndpointHandler(std::move(alertsEndpointHandler)),
      m_playbackRouter(std::move(playbackRouter)) {}

LocalCommandObserver::~LocalCommandObserver() { m_executor.shutdown(); }

std::shared_ptr<LocalCommandObserver::Client> LocalCommandObserver::lockClient() {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    return m_defaultClient.lock();
}

void LocalCommandObserver::setContentState(int state, bool forAlert) {
    m_musicPlaying = state == 1;
    m_musicAlarmActive = forAlert && m_musicPlaying;
}

void LocalCommandObserver::setExternalMediaState(int state, bool forAlert) {
    m_externalPlaying = state == 1;
    m_externalMusicAlarmActive = forAlert && m_externalPlaying;
}

void LocalCommandObserver::setAlertState(int first, int second) { m_alertActive = first == 1 && second == 1; }

void LocalCommandObserver::onDialogUXStateChanged(DialogUXState newState) {
    m_dialogIdle = newState == DialogUXState::IDLE;
}

void LocalCommandObserver::onLocalCommandDetected(const std::string& command, uint64_t beginIndex,
                                                  uint64_t endIndex) {
    if (!LocaleConstants::SUPPORTED_LOCAL_COMMANDS.count(command)) {
        ocsdkError(LogEntry(kTag, kDetected).m("Received an unsupported command."));
        count("ERROR.unsupportedCommand", 1);
        return;
    }
    count("unsupportedCommand", 0);
    if (beginIndex >= endIndex || beginIndex == kInvalidIndex || endIndex == kInvalidIndex) {
        ocsdkError(LogEntry(kTag, kDetected).m("Invalid indexes received"));
        count("ERROR.invalidIndex", 1);
        return;
    }
    count("ERROR.invalidIndex", 0);
    if (command == LocaleConstants::LOCAL_COMMAND_STOP || command == LocaleConstants::LOCAL_COMMAND_CANCEL) {
        onStop();
    } else if (command == LocaleConstants::LOCAL_COMMAND_SNOOZE) {
        onSnooze();
    } else {
        info("No action taken.");
    }
}

void LocalCommandObserver::onStop() {
    info("LOCAL_COMMAND_STOP/CANCELED received");
    const bool idle = m_dialogIdle;
    if (idle && m_alertActive) {
        stopAlarm();
        info("Stopped alert locally.");
    } else if (idle && m_musicAlarmActive) {
        stopMusicAlarm();
        info("Stopped music alarm locally.");
    } else if (idle && m_externalMusicAlarmActive) {
        stopExternalMusicAlarm();
        info("Stopped external music alarm locally.");
    } else {
        info("No action taken.");
    }
}

void LocalCommandObserver::onSnooze() {
    info("LOCAL_COMMAND_SNOOZE received");
    const int result = sendSnooze();
    if (result != interaction::AlertSnoozer::SNOOZED) {
        ocsdkError(LogEntry(kTag, kDetected)
                       .m(result == interaction::AlertSnoozer::INVALID_TOKEN ? "Failed to snooze due to invalid token"
                                                                              : "Failed to snooze"));
        info("No action taken.");
        return;
    }
    const bool idle = m_dialogIdle;
    if (idle && m_alertActive) {
        info("Snoozing alarm locally.");
    } else if (idle && m_musicAlarmActive) {
        stopMusicAlarm();
        info("Snoozing music alarm locally.");
    } else if (idle && m_externalMusicAlarmActive) {
        stopExternalMusicAlarm();
        info("Snoozing external music alarm locally.");
    } else {
        info("No action taken.");
    }
}

int LocalCommandObserver::sendSnooze() {
    ocsdkInfo(LogEntry(kTag, "sendSnooze").m("sendingSnoozeRequest"));
    count("sendingSnooze", 1);
    auto client = lockClient();
    if (!client) {
        ocsdkError(LogEntry(kTag, "sendSnooze").m("null default client"));
        return interaction::AlertSnoozer::FAILED;
    }
    const std::string token = client->getActiveAlertToken();
    auto snoozed = m_executor.pushFunction(orlinClientSDK::qvxCommon::utils::threading::QueuePosition::Back,
                                           [this, token] { return m_alertsEndpointHandler->snooze(token); });
    try {
        return snoozed.get();
    } catch (const std::future_error&) {
        return interaction::AlertSnoozer::FAILED;  // refused: shutting down
    }
}

void LocalCommandObserver::stopAlarm() {
    count("stopAlarm", 1);
    m_executor.execute([this] {
        if (auto client = lockClient()) return client->stopActiveAlert();
        ocsdkError(LogEntry(kTag, "operator()").m("null default client"));
    });
}

void LocalCommandObserver::stopMusicAlarm() {
    count("stopMusicAlarm", 1);
    m_executor.execute([this] {
        if (auto client = lockClient()) return client->stopMusicAlarm();
        ocsdkError(LogEntry(kTag, "operator()").m("null default client"));
    });
}

void LocalCommandObserver::stopExternalMusicAlarm() {
    count("stopExternalMusicAlarm", 1);
    m_executor.execute([this] {
        if (!lockClient()) {
            ocsdkError(LogEntry(kTag, "operator()").m("null default client"));
            return;
        }
        if (m_playbackRouter) m_playbackRouter->buttonPressed(interaction::PlaybackButtons::PAUSE);
    });
}

void LocalCommandObserver::doShutdown() {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    m_defaultClient.reset();
}

}  // namespace vantorApp
}  // namespace corvane
