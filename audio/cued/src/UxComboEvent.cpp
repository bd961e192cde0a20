/*
 * Runs an optional animation together with a list of earcons that play one after the other.
 * startEvent launches the animation and the first earcon; after that, a finished callback from the
 * player starts the next one, until the list ends, a stop was requested, or an earcon fails. The
 * player's callbacks only queue a task, which later does its work under m_lock, the mutex that
 * guards the list, the index of the current earcon and the stop flag. Set the player before
 * starting, and change locales only between runs, because both locale calls replace the list and
 * reset the index.
 */
#include "UxComboEvent.h"

#include "clientsdk/Logger.h"

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "UxComboEvent";

// A callback task may hold the last reference to its event; the event (and
// with it the executor running the task) is then let go on this thread,
// never on its own executor's.
void releaseElsewhere(std::shared_ptr<void> last) {
    // Allocated once and never deleted, so no static destructor tears this executor down at exit
    // while events may still be handed to it.
    static auto* releaser = new orlinClientSDK::qvxCommon::utils::threading::Executor();
    releaser->execute([last = std::move(last)]() mutable { last.reset(); });
}

// The table follows the order of the Callback enum and the index is not checked, so a new
// enumerator needs its name at the same position here.
const char* callbackName(int callback) {
    static const char* names[] = {"onPlaybackStarted", "onPlaybackFinished", "onPlaybackStopped", "onPlaybackError"};
    return names[callback];
}

}  // namespace

std::shared_ptr<UxComboEvent> UxComboEvent::create(std::shared_ptr<UxEventInterface> animation,
                                                   EarconList earconEvents, const std::string& name, bool autoStop,
                                                   bool immediate, bool preemptive) {
    if (earconEvents.empty()) {
        ocsdkError(LogEntry(kTag, "create").m("creation failed").m("no earcon events"));
        return nullptr;
    }
    if (name.empty()) {
        ocsdkError(LogEntry(kTag, "create").m("creation failed").m("no event name"));
        return nullptr;
    }
    // setTTSLocale treats everything from the first speech earcon onwards as speech, so the order
    // is enforced here. Plain, speech, speech passes; speech, null, plain is refused, since a null
    // entry is skipped without resetting seenTts.
    bool seenTts = false;
    for (const auto& earcon : earconEvents) {
        if (!earcon) continue;
        if (earcon->isTTS()) {
            seenTts = true;
        } else if (seenTts) {
            ocsdkError(LogEntry(kTag, "create").m("creation failed").m("we don't support tts followed by non-tts earcon"));
            return nullptr;
        }
    }
    return std::shared_ptr<UxComboEvent>(
        new UxComboEvent(std::move(animation), std::move(earconEvents), name, autoStop, immediate, preemptive));
}

UxComboEvent::UxComboEvent(std::shared_ptr<UxEventInterface> animation, EarconList earconEvents,
                           const std::string& name, bool autoStop, bool immediate, bool preemptive)
    : UxEventInterface(name),
      m_animation(std::move(animation)),
      m_autoStop(autoStop),
      m_immediate(immediate),
      m_preemptive(preemptive),
      m_earcons(std::move(earconEvents)) {
    // An index equal to the list size means that no earcon is current, so currentLocked gives null
    // and callbacks are skipped until startEvent sets it to 0.
    m_current = m_earcons.size();
}

UxComboEvent::~UxComboEvent() = default;

void UxComboEvent::setMediaPlayer(std::shared_ptr<MediaPlayerInterface> player) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_player = std::move(player);
}

bool UxComboEvent::isTTS() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& earcon : m_earcons)
        if (earcon && earcon->isTTS()) return true;
    return false;
}

bool UxComboEvent::hasEarcon() {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_earcons.empty();
}

// m_animation is const after construction, so it is read without m_lock.
void UxComboEvent::setAnimationIntent(AttentionSystemAnimationIntent intent) {
    if (m_animation) m_animation->setAnimationIntent(intent);
}

// Without an animation the answer is SET, the same value under which startEvent lets earcons play.
AttentionSystemAnimationIntent UxComboEvent::getAnimationIntent() {
    return m_animation ? m_animation->getAnimationIntent() : AttentionSystemAnimationIntent::SET;
}

// The caller must hold m_lock. Null means either that the index is past the end or that the entry
// itself is null.
std::shared_ptr<UxSingleEarconEvent> UxComboEvent::currentLocked() const {
    return m_current < m_earcons.size() ? m_earcons[m_current] : nullptr;
}

// Returns EVENT_RUNNING only when the first earcon has started, in which case the end arrives
// later through a player callback. In every other case the run is over on return and the status is
// already stored as FINISHED.
int UxComboEvent::startEvent() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Lets setEventStatus notice that a new run began while it had the lock released.
    ++m_starts;
    m_stopRequested = false;
    bool playEarcons = true;
    if (m_animation) {
        m_animation->startEvent();
        // Any intent other than SET makes this run animation only: the earcons are passed over and
        // the animation is not auto-stopped.
        playEarcons = m_animation->getAnimationIntent() == AttentionSystemAnimationIntent::SET;
    }
    if (playEarcons && !m_earcons.empty()) {
        m_current = 0;
        if (!isEarconSuppressed() && playEarconLocked() == EVENT_RUNNING) return EVENT_RUNNING;
        autoStopAnimation();
    }
    storeStatus(UxEventStatus::FINISHED);
    return EVENT_DONE;
}

int UxComboEvent::playEarconLocked() {
    if (m_current >= m_earcons.size()) return EVENT_DONE;
    auto earcon = m_earcons[m_current];
    if (!earcon) {
        ocsdkError(LogEntry(kTag, "playEarconLocked").m("UxSingleEarconEvent is null"));
        return EVENT_DONE;
    }
    // Observing begins before the earcon starts, so an early callback is not missed. Its task then
    // waits in handle for m_lock, which the caller of this method still holds.
    auto self = shared_from_this();
    if (m_player)
        m_player->addObserver(self);
    else
        ocsdkError(LogEntry(kTag, "playEarconLocked").m("m_earconMediaPlayer is null"));
    const int result = earcon->startEvent();
    ocsdkInfo(LogEntry(kTag, "playEarconLocked")
                  .d("earconName", earcon->getEarconName())
                  .d("pending callback", result == EVENT_RUNNING));
    // An earcon that did not start will bring no callback to end on, so the registration is undone
    // here.
    if (result == EVENT_DONE && m_player) m_player->removeObserver(self);
    ocsdkInfo(LogEntry(kTag, "playEarconLocked")
                  .d("earconName", earcon->getEarconName())
                  .d("success", result == EVENT_RUNNING));
    return result;
}

void UxComboEvent::autoStopAnimation() {
    if (!m_autoStop || !m_animation) return;
    ocsdkInfo(LogEntry(kTag, "autoStopAnimation").d("auto-stop", m_animation->getEventName()));
    m_animation->stopEvent();
}

// EVENT_RUNNING means the earcon is still stopping and a callback will report the end; EVENT_DONE
// means there is nothing to wait for.
int UxComboEvent::stopEvent() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set before the earcon is asked to stop, so that if it finishes on its own instead, handle
    // does not go on to the next one.
    m_stopRequested = true;
    if (m_earcons.empty()) {
        ocsdkInfo(LogEntry(kTag, "stopEvent").d(getEventName(), "no earcon found"));
        return EVENT_DONE;
    }
    if (auto earcon = currentLocked()) {
        ocsdkInfo(LogEntry(kTag, "stopEvent").d("event", getEventName()));
        if (earcon->stopEvent() == EVENT_RUNNING) return EVENT_RUNNING;
    } else {
        ocsdkInfo(LogEntry(kTag, "stopEvent").d(getEventName(), "earcon not started"));
    }
    storeStatus(UxEventStatus::STOPPED);
    return EVENT_DONE;
}

// Expects m_lock to be held and returns with it held, but frees it in between, so callers must not
// rely on state they read earlier.
void UxComboEvent::setEventStatus(std::unique_lock<std::mutex>& lock, UxEventStatus status) {
    storeStatus(status);
    const uint64_t start = m_starts;
    // Observers may call startEvent or stopEvent from the notification, and those take m_lock,
    // which is not recursive.
    lock.unlock();
    notifyObservers(getEventName(), status);
    lock.lock();
    // Started again meanwhile: the new run owns the animation and the player.
    if (!isEndState(status) || m_starts != start) return;
    autoStopAnimation();
    if (m_player) m_player->removeObserver(shared_from_this());
}

void UxComboEvent::post(Callback callback, SourceId id, const MediaPlayerState& state, MediaErrorType type,
                        std::string error) {
    // A weak pointer keeps queued tasks from prolonging the event's life; if the event is gone by
    // the time a task runs, the callback is dropped.
    std::weak_ptr<UxComboEvent> weak = shared_from_this();
    m_executor.execute([weak, callback, id, state, type, error = std::move(error)] {
        auto self = weak.lock();
        if (!self) return;
        self->handle(callback, id, state, type, error);
        releaseElsewhere(std::move(self));
    });
}

void UxComboEvent::handle(Callback callback, SourceId id, const MediaPlayerState& state, MediaErrorType type,
                          const std::string& error) {
    const char* method = callbackName(static_cast<int>(callback));
    if (callback == Callback::ERROR)
        ocsdkError(LogEntry(kTag, method).d("sourceId", id).d("ErrorType", errorTypeName(type)).d("ErrorString", error));
    std::unique_lock<std::mutex> lock(m_lock);
    auto earcon = currentLocked();
    // Each earcon is matched by its source id, so a late callback from an earlier earcon cannot
    // advance or end the current one.
    if (!earcon || earcon->getSourceId() != id) {
        ocsdkWarn(LogEntry(kTag, method).d("sourceId", id).m("skipping invalid callback"));
        return;
    }
    ocsdkInfo(LogEntry(kTag, method).d("event", getEventName()).d("sourceId", id).d("earcon", earcon->getEarconName()));
    switch (callback) {
        case Callback::STARTED:
            earcon->onPlaybackStarted(id, state);
            // Later earcons start silently, so observers see one STARTED for the whole list.
            if (m_current == 0) setEventStatus(lock, UxEventStatus::STARTED);
            return;
        case Callback::FINISHED:
            earcon->onPlaybackFinished(id, state);
            // With three earcons the index goes 0, 1, 2 and then 3, which equals the size and ends
            // the run. The size is tested before the stop flag, so a stop that comes during the
            // last earcon's natural end still reports FINISHED.
            ++m_current;
            if (m_current >= m_earcons.size()) {
                setEventStatus(lock, UxEventStatus::FINISHED);
            } else if (m_stopRequested) {
                setEventStatus(lock, UxEventStatus::STOPPED);
            } else if (playEarconLocked() == EVENT_DONE) {
                ocsdkError(LogEntry(kTag, method).m("failed to start next earcon").d("earcon name", m_earcons[m_current] ? m_earcons[m_current]->getEarconName() : ""));
                setEventStatus(lock, UxEventStatus::ERROR);
            }
            return;
        case Callback::STOPPED:
            earcon->onPlaybackStopped(id, state);
            setEventStatus(lock, UxEventStatus::STOPPED);
            return;
        case Callback::ERROR:
            // An error ends the whole run; the remaining earcons are not tried.
            earcon->onPlaybackError(id, type, error, state);
            setEventStatus(lock, UxEventStatus::ERROR);
            return;
    }
}

void UxComboEvent::onPlaybackStarted(SourceId id, const MediaPlayerState& state) { post(Callback::STARTED, id, state); }
void UxComboEvent::onPlaybackFinished(SourceId id, const MediaPlayerState& state) { post(Callback::FINISHED, id, state); }
void UxComboEvent::onPlaybackStopped(SourceId id, const MediaPlayerState& state) { post(Callback::STOPPED, id, state); }
void UxComboEvent::onPlaybackError(SourceId id, const MediaErrorType& type, std::string error,
                                   const MediaPlayerState& state) {
    post(Callback::ERROR, id, state, type, std::move(error));
}

int UxComboEvent::setTTSLocale(const std::vector<std::string>& locales) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The original list is saved only once, so a second call expands the originals again and not
    // the copies made for the previous locales.
    if (m_saved.empty()) m_saved = m_earcons;
    m_earcons.clear();
    for (size_t i = 0; i < m_saved.size(); ++i) {
        const auto& entry = m_saved[i];
        if (!entry) {
            ocsdkError(LogEntry(kTag, "setTTSLocale").d(getEventName(), "nullptr entry found in m_unlocalizedEarconEvents"));
            continue;
        }
        if (!entry->isTTS()) {
            m_earcons.push_back(entry);
            continue;
        }
        // The full speech sequence is repeated for each locale. Plain P followed by speech A and
        // B, with locales x and y, becomes P, Ax, Bx, Ay, By, and 5 is returned. With no locales
        // only P remains.
        for (const auto& locale : locales) {
            for (size_t j = i; j < m_saved.size(); ++j) {
                auto copy = UxSingleEarconEvent::createLocalizedClone(m_saved[j], locale, m_preemptive);
                if (copy)
                    m_earcons.push_back(std::move(copy));
                else
                    ocsdkError(LogEntry(kTag, "setTTSLocale").d("locale", locale).m("createLocalizedClone failed"));
            }
        }
        // The inner loop already ran to the end of the saved list, so going on would add the later
        // speech earcons again.
        break;
    }
    m_current = m_earcons.size();
    return static_cast<int>(m_earcons.size());
}

int UxComboEvent::clearTTSLocale() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_saved.empty()) {
        ocsdkInfo(LogEntry(kTag, "clearTTSLocale").d("earcon", getEventName()));
        m_earcons = std::move(m_saved);
        // A moved-from vector has no guaranteed content, and an empty m_saved is what marks the
        // list as not expanded.
        m_saved.clear();
        m_current = m_earcons.size();
    }
    return static_cast<int>(m_earcons.size());
}

}  // namespace cued
