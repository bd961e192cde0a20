#include "vantor/connectivity/ThrottleDownloadsIndicator.h"

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr const char* kTag = "ThrottleDownloadsIndicator";
constexpr int kPlaying = 1;
constexpr int kLocaleChanging = 0;
constexpr int kLocaleLastState = 4;
constexpr int kCallStateLast = 4;

const char* const kStatusNames[] = {
    "UJO_OTA_UPDATE_STS_INIT", "UJO_OTA_UPDATE_STS_ERROR", "UJO_OTA_UPDATE_STS_QUERY_ERROR",
    "UJO_OTA_UPDATE_STS_DOWNLOAD_ERROR", "UJO_OTA_UPDATE_STS_INSTALL_ERROR", "UJO_OTA_UPDATE_STS_QUERYING",
    "UJO_OTA_UPDATE_STS_NO_UPDATES", "UJO_OTA_UPDATE_STS_WAIT_FOR_DOWNLOAD", "UJO_OTA_UPDATE_STS_READY_FOR_DOWNLOAD",
    "UJO_OTA_UPDATE_STS_DOWNLOADING", "UJO_OTA_UPDATE_STS_DOWNLOAD_COMPLETED", "UJO_OTA_UPDATE_STS_WAIT_FOR_INSTALL",
    "UJO_OTA_UPDATE_STS_INSTALLING", "UJO_OTA_UPDATE_STS_INSTALL_COMPLETE", "UJO_OTA_UPDATE_STS_CLIENT_STOPPED",
    "UJO_OTA_UPDATE_STS_CLIENT_UNINITIALIZED", "UJO_OTA_UPDATE_STS_CLIENT_STARTED", nullptr, nullptr, nullptr,
    "UJO_OTA_UPDATE_STS_INVALID"};

bool clearsPause(int32_t s) { return s == 1 || s == 3 || s == 4 || s == 6 || s == 17 || s == 18; }
bool setsPause(int32_t s) { return s == 8 || s == 9 || s == 11 || s == 12 || s == 19; }
}  // namespace

const char* ThrottleDownloadsIndicator::otaStatusName(int32_t status) {
    if (status < 0 || size_t(status) >= sizeof kStatusNames / sizeof kStatusNames[0] || !kStatusNames[status])
        return "Invalid status";
    return kStatusNames[status];
}

std::shared_ptr<ThrottleDownloadsIndicator> ThrottleDownloadsIndicator::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    if (!mipcWrapper) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullMipcWrapper"));
        return nullptr;
    }
    std::shared_ptr<ThrottleDownloadsIndicator> indicator(new ThrottleDownloadsIndicator());
    indicator->m_mipcWrapper = mipcWrapper;
    indicator->m_property = mipcWrapper->registerProperty(PROPERTY, NO_LIMIT, nullptr);
    if (!indicator->m_property) {
        ocsdkError(LogEntry(kTag, "createFailed")
                       .d("reason", "failed to register AssetsThrottleDownloadsLevel mipc property"));
        return nullptr;
    }
    indicator->initializeUjoEventCallbacks();
    return indicator;
}

void ThrottleDownloadsIndicator::initializeUjoEventCallbacks() {
    m_eventManager = util::EventManagerWrapper::create(OTA_MODULE, OTA_GROUP);
    if (!m_eventManager) {
        ocsdkError(LogEntry(kTag, "initializeUjoEventCallbacks").m("eventManagerFailedToCreate"));
        return;
    }
    if (!m_eventManager->subscribeEvent(&ThrottleDownloadsIndicator::onOtaEvent, this,
                                        util::EventManagerWrapper::ALL_EVENTS))
        ocsdkError(LogEntry(kTag, "event=failed to subscribe to ota ujo events"));
}

void ThrottleDownloadsIndicator::publishLocked() {
    const char* level = m_paused ? PAUSED
                        : (m_contentPlaying || m_externalPlaying || m_alertActive || m_callActive ||
                           m_multiRoomPlaying || m_localeChange)
                            ? LIMITED
                            : NO_LIMIT;
    m_property->setValue(level);
}

std::string ThrottleDownloadsIndicator::level() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_property->getValue();
}

void ThrottleDownloadsIndicator::onAudioPlayerStateChange(int state, bool) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contentPlaying = state == kPlaying;
    publishLocked();
}

void ThrottleDownloadsIndicator::onExternalPlayerStateChange(int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_externalPlaying = state == kPlaying;
    publishLocked();
}

void ThrottleDownloadsIndicator::onAlertStateChange(int activity, int) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alertActive = activity == 1;
    publishLocked();
}

void ThrottleDownloadsIndicator::onCallStateChange(CallState state) {
    const int value = static_cast<int>(state);
    if (value < 0 || value > kCallStateLast) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool active = value <= static_cast<int>(CallState::CALL_CONNECTED);
    if (active == m_callActive) return;
    m_callActive = active;
    publishLocked();
}

void ThrottleDownloadsIndicator::onOxaPlayingStateChanged(bool playing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_multiRoomPlaying = playing;
    publishLocked();
}

void ThrottleDownloadsIndicator::onSettingsChanged(int value, int, int kind) {
    if (kind != 0) return;
    if (value < 0 || value > kLocaleLastState) {
        ocsdkError(LogEntry(kTag, "onSettingsChanged").m("wrong state"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool changing = value == kLocaleChanging;
    if (changing == m_localeChange) return;
    m_localeChange = changing;
    publishLocked();
}

void ThrottleDownloadsIndicator::onOtaEvent(ujoEventMgr_eventParams_t* params, void* context) {
    if (!params) {
        ocsdkError(LogEntry(kTag, "No params received"));
        return;
    }
    if (params->moduleId != OTA_MODULE || params->groupId != OTA_GROUP) {
        ocsdkError(LogEntry(kTag, "Received a non-ota event-type:")
                       .d("eventId", params->moduleId)
                       .d("groupId", int(params->groupId)));
        return;
    }
    if (params->eventId != OTA_STATUS_CHANGED) return;
    // The status: one 32-bit little-endian word.
    if (!params->payload || params->length != sizeof(int32_t)) {
        ocsdkError(LogEntry(kTag, "OTA_STATUS_CHANGED").m("nullState").d("length", params->length));
        return;
    }
    const auto* b = static_cast<const uint8_t*>(params->payload);
    const int32_t status = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    ocsdkInfo(LogEntry(kTag, "OTA_STATUS_CHANGED").d("status", otaStatusName(status)));
    if (context) static_cast<ThrottleDownloadsIndicator*>(context)->handleOtaStatus(status);
}

void ThrottleDownloadsIndicator::handleOtaStatus(int32_t status) {
    if (!clearsPause(status) && !setsPause(status)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool paused = setsPause(status);
    if (paused == m_paused) return;
    m_paused = paused;
    publishLocked();
}

}  // namespace vantorApp
}  // namespace corvane
