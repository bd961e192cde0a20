/*
 * Carries one earcon from the focus request to its end status. startEvent waits for focus unless
 * the event is pre-emptive, asks the handler to play and keeps the source id; player callbacks
 * with that id then move the status. An end reached inside startEvent or stopEvent is reported by
 * returning EVENT_DONE, while an end reported by the player goes to the observers. The mutex
 * m_lock guards the focus state and the source id, and startEvent gives it up only while it waits
 * for focus.
 */
#include "UxSingleEarconEvent.h"

#include "clientsdk/Logger.h"

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "UxSingleEarconEvent";
constexpr const char* kNoEarcon = corvane::util::ZODudodUaemonConstants::PROP_NAME_CONSTANT_NO_EARCON;

}  // namespace

// Before C++17 a static constexpr member needs this definition outside the class as soon as
// something binds a reference to it.
constexpr std::chrono::milliseconds UxSingleEarconEvent::DEFAULT_FOCUS_WAIT;

const char* errorTypeName(MediaErrorType type) {
    switch (type) {
        case MediaErrorType::MEDIA_ERROR_UNKNOWN: return "MEDIA_ERROR_UNKNOWN";
        case MediaErrorType::MEDIA_ERROR_INVALID_REQUEST: return "MEDIA_ERROR_INVALID_REQUEST";
        case MediaErrorType::MEDIA_ERROR_SERVICE_UNAVAILABLE: return "MEDIA_ERROR_SERVICE_UNAVAILABLE";
        case MediaErrorType::MEDIA_ERROR_INTERNAL_SERVER_ERROR: return "MEDIA_ERROR_INTERNAL_SERVER_ERROR";
        case MediaErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR: return "MEDIA_ERROR_INTERNAL_DEVICE_ERROR";
    }
    return "unknown ErrorType";
}

std::shared_ptr<UxSingleEarconEvent> UxSingleEarconEvent::create(
    std::shared_ptr<ExternalAppUXInterface> externalApp, std::shared_ptr<EarconHandlerInterface> earconHandler,
    std::shared_ptr<EarconProperty> earconProperty, const std::string& eventName, const std::string& earconName,
    bool tts, bool preemptive, const std::string& locale, const std::string& fullPath, int64_t offset,
    std::chrono::milliseconds focusWait) {
    const char* reason = nullptr;
    if (!externalApp)
        reason = "null ExternalAppUXInterface";
    else if (!earconHandler)
        reason = "null earconHandler";
    else if (!earconProperty)
        reason = "no vipc registration for earcon";
    else if (eventName.empty())
        reason = "no eventName for UxSingleEarconEvent";
    else if (earconName.empty())
        reason = "no earconName for earcon";
    if (reason) {
        ocsdkError(LogEntry(kTag, "create").d("reason", reason));
        return nullptr;
    }
    return std::shared_ptr<UxSingleEarconEvent>(
        new UxSingleEarconEvent(std::move(externalApp), std::move(earconHandler), std::move(earconProperty),
                                eventName, earconName, tts, preemptive, locale, fullPath, offset, focusWait));
}

// The clone shares the source's collaborators but starts with its own focus state and no source
// id. A null source gives null without a log line, unlike the checks in create.
std::shared_ptr<UxSingleEarconEvent> UxSingleEarconEvent::createLocalizedClone(
    const std::shared_ptr<UxSingleEarconEvent>& source, const std::string& locale, bool preemptive) {
    if (!source) return nullptr;
    std::lock_guard<std::mutex> lock(source->m_lock);
    return create(source->m_externalApp, source->m_earconHandler, source->m_earconProperty, source->getEventName(),
                  source->m_earconName, source->m_tts, preemptive, locale, "", 0, source->m_focusWait);
}

UxSingleEarconEvent::UxSingleEarconEvent(std::shared_ptr<ExternalAppUXInterface> externalApp,
                                         std::shared_ptr<EarconHandlerInterface> earconHandler,
                                         std::shared_ptr<EarconProperty> earconProperty, const std::string& eventName,
                                         const std::string& earconName, bool tts, bool preemptive,
                                         const std::string& locale, const std::string& fullPath, int64_t offset,
                                         std::chrono::milliseconds focusWait)
    : UxEventInterface(eventName),
      m_externalApp(std::move(externalApp)),
      m_earconHandler(std::move(earconHandler)),
      m_earconProperty(std::move(earconProperty)),
      m_earconName(earconName),
      m_tts(tts),
      m_preemptive(preemptive),
      m_locale(locale),
      m_fullPath(fullPath),
      m_offset(offset),
      m_focusWait(focusWait) {}

uint64_t UxSingleEarconEvent::getSourceId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sourceId;
}

void UxSingleEarconEvent::writeEarconName(const std::string& name) { m_earconProperty->setValueWithValidator(name); }

// The caller holds m_lock. No observer is told, so the caller must pass on the returned
// EVENT_DONE.
int UxSingleEarconEvent::endLocked(UxEventStatus status) {
    writeEarconName(kNoEarcon);
    setEventStatus(status);
    return EVENT_DONE;
}

int UxSingleEarconEvent::startEvent() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (isEarconSuppressed()) return endLocked(UxEventStatus::FINISHED);
    if (!m_preemptive) {
        // A replayed library event must not take its previous start's answer.
        m_focusState = FocusState::NONE;
        // The request is made with m_lock held and onFocusChanged takes the same lock, so the
        // answer has to come from another thread; answering inside this call would deadlock.
        m_externalApp->requestAudioFocus(shared_from_this());
        const auto deadline = std::chrono::steady_clock::now() + m_focusWait;
        // The wait releases m_lock, which lets onFocusChanged in. The predicate covers spurious
        // wake-ups, and an answer of NONE does not end the wait. With the default of 300 ms, an
        // answer after 40 ms continues at once, and silence ends the wait at 300 ms.
        m_focusCondition.wait_until(lock, deadline, [this] { return m_focusState != FocusState::NONE; });
        if (m_focusState == FocusState::NONE) {
            ocsdkError(LogEntry(kTag, "startEvent").m("Failed to receive Audio Focus"));
            // A timeout counts as FINISHED, not ERROR, and setEventStatus still releases the focus
            // that was asked for.
            return endLocked(UxEventStatus::FINISHED);
        }
    }
    // The lock stays held until the id is stored. A callback that arrives during the call waits
    // for it and then finds the right id; without the lock it could be dropped as a mismatch.
    m_sourceId = m_earconHandler->playEarcon(m_earconName, m_locale, m_fullPath, std::chrono::milliseconds(m_offset));
    if (m_sourceId != 0) {
        writeEarconName(m_earconName);
        return EVENT_RUNNING;
    }
    ocsdkError(LogEntry(kTag, "startEvent").d("reason", "m_earconHandler->playEarcon ERROR"));
    return endLocked(UxEventStatus::ERROR);
}

int UxSingleEarconEvent::stopEvent() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Id 0 means no source is there to stop, so no callback would follow and the event has to end
    // here.
    if (m_sourceId == 0) {
        setEventStatus(UxEventStatus::STOPPED);
        writeEarconName(kNoEarcon);
        return EVENT_DONE;
    }
    // The event is still running after a successful request: onPlaybackStopped later stores the
    // status, resets the property and tells the observers.
    if (m_earconHandler->stopEarcon(m_sourceId)) return EVENT_RUNNING;
    return endLocked(UxEventStatus::ERROR);
}

// Callers hold m_lock. The focus release uses the same two conditions as the request in
// startEvent, so a suppressed or pre-emptive earcon does not release focus it never asked for.
void UxSingleEarconEvent::setEventStatus(UxEventStatus status) {
    storeStatus(status);
    if (status == UxEventStatus::STARTED) {
        if (m_tts) m_externalApp->requestWakeWordBlock();
    } else if (isEndState(status)) {
        if (m_tts) m_externalApp->requestWakeWordUnblock();
        if (!isEarconSuppressed() && !m_preemptive) m_externalApp->releaseAudioFocus();
    } else if (status != UxEventStatus::NOT_STARTED) {
        ocsdkWarn(LogEntry(kTag, "setEventStatus").d("Unhandled UxEventStatus", statusName(status)));
    }
}

bool UxSingleEarconEvent::matchesLocked(const char* method, SourceId id) {
    if (id == m_sourceId) return true;
    ocsdkWarn(LogEntry(kTag, method).m("Mismatch").d("expected", m_sourceId).d("received", id));
    return false;
}

void UxSingleEarconEvent::onPlaybackStarted(SourceId id, const MediaPlayerState&) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!matchesLocked("onPlaybackStarted", id)) return;
    storeStatus(UxEventStatus::STARTED);
    if (m_tts) m_externalApp->requestWakeWordBlock();
}

// The inner block drops m_lock before the observers run, because an observer that calls
// getSourceId, startEvent or stopEvent on this event would otherwise deadlock. A callback for
// another source returns before it touches the status or the property.
void UxSingleEarconEvent::endFromCallback(const char* method, SourceId id, UxEventStatus status) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!matchesLocked(method, id)) return;
        setEventStatus(status);
        writeEarconName(kNoEarcon);
    }
    notifyObservers(getEventName(), status);
}

void UxSingleEarconEvent::onPlaybackFinished(SourceId id, const MediaPlayerState&) {
    endFromCallback("onPlaybackFinished", id, UxEventStatus::FINISHED);
}

void UxSingleEarconEvent::onPlaybackStopped(SourceId id, const MediaPlayerState&) {
    endFromCallback("onPlaybackStopped", id, UxEventStatus::STOPPED);
}

void UxSingleEarconEvent::onPlaybackError(SourceId id, const MediaErrorType& type, std::string error,
                                          const MediaPlayerState&) {
    ocsdkInfo(LogEntry(kTag, "onPlaybackError").d("sourceId", id).d("ErrorType", errorTypeName(type)).d("ErrorString", error));
    endFromCallback("onPlaybackError", id, UxEventStatus::ERROR);
}

// The state changes under the lock, so the change cannot slip in between the waiter's check and
// its sleep and be missed.
void UxSingleEarconEvent::onFocusChanged(FocusState state) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_focusState = state;
    m_focusCondition.notify_all();
}

}  // namespace cued
