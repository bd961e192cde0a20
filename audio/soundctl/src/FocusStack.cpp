/*
 * Keeps focus sessions in a list whose last element is the top, and moves their records through a
 * state machine as requests and releases arrive. Text commands are split, checked for length and
 * passed to the typed overloads. A request or release edits the list under m_stackLock, copies out
 * the affected records and runs their lost and gained handlers after dropping the lock. Those
 * handlers call back into the stack, which forwards duck, pause, unduck and resume to the host.
 * Records whose state changed are reported last, one batch at a time.
 */
#include "FocusStack.h"

#include "Log.h"
#include "blendapi/MixerUtils.h"

#include <limits>
#include <string>

namespace audioctrl {

namespace {

// These are minimum counts: enoughFields accepts longer input, and the callers ignore the surplus.
constexpr size_t kRegisterFields = 2;
constexpr size_t kRequestFields = 5;
constexpr size_t kReleaseFields = 2;

// Decimal fields of "a:b:c", up to the first one that does not convert.
std::vector<int> splitFields(const char *text) {
    std::vector<int> values;
    // The parser's outcome is not checked here; callers detect malformed text by the number of
    // values that came back.
    AudioCtrl::parseString2Int(text, values);
    return values;
}

// Callers must test this before indexing into values. The text may be null, so it is replaced by
// an empty string for the log.
bool enoughFields(const char *operation, const char *text, const std::vector<int> &values, size_t needed) {
    if (values.size() >= needed) return true;
    SOUNDCTL_E("E AudioFocusStack:%s:incompleted parameters %s, values.size() %d:", operation,
               text != nullptr ? text : "", static_cast<int>(values.size()));
    return false;
}

}  // namespace

// ---- records ----

AudioFocusRecord::AudioFocusRecord(int pid, unsigned int sessionId, Attributes attributes,
                                   AudioFocusStack *controller)
    : m_pid(pid), m_sessionId(sessionId), m_current(std::move(attributes)), m_controller(controller) {}

AudioFocusRecord::~AudioFocusRecord() = default;

// The blocker's request type picks the branch. An exclusive one gives lost when permanent and
// paused otherwise; a sharing one looks at this record's own flag and ignores the life span.
int AudioFocusRecord::getNextState(const Attributes &attributes) const {
    const Attributes &above = attributes ? attributes : m_blocker;
    if (!m_current || !above) return -1;
    if (above->requestType == kRequestExclusive) return above->lifeSpan == kLifeSpanPermanent ? kFocusLost : kFocusPaused;
    // The flag tested belongs to the session being covered, not to the requester. It is a bit
    // test, so flag 3 pauses just as flag 1 does, while 0 and 2 duck.
    if (above->requestType == kRequestMayShare) return (m_current->flag & kFocusFlagPauseInsteadOfDuck) ? kFocusPaused : kFocusDucked;
    return -1;
}

// Event numbers differ from state numbers for gained (state 1, event 0) and released (state 6,
// event 1); ducked, paused and lost keep theirs. An idle record has no event and gives -1.
int AudioFocusRecord::getCurrentEvent() const {
    switch (m_state) {
    case kFocusGained:
        return 0;
    case kFocusReleased:
        return 1;
    case kFocusDucked:
        return 3;
    case kFocusPaused:
        return 4;
    case kFocusLost:
        return 5;
    default:
        return -1;
    }
}

// Used when a release uncovers this record: it regains focus under the attributes it last asked
// with.
int AudioFocusRecord::handleAudioFocusGained() {
    return handleAudioFocusGained(m_current);
}

// Undoes what the current state did to the stream before recording the gain. If the undo is
// refused, state and attributes stay as they were, so a later call can try again. A released
// record is rejected.
int AudioFocusRecord::handleAudioFocusGained(const Attributes &attributes) {
    static const char *const kOp = "handleAudioFocusGained";
    if (!attributes) {
        SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid attributes:", kOp);
        return kFocusInvalid;
    }
    if (m_controller == nullptr) {
        SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid controller:", kOp);
        return kFocusInvalid;
    }
    switch (m_state) {
    case kFocusIdle:
    case kFocusGained:
    case kFocusLost:
        break;
    case kFocusDucked:
        if (!m_controller->unduckVolume(m_pid, m_sessionId)) {
            SOUNDCTL_E("E AudioFocusRecordState:%s:Reject to unduck [%d]-[%d]:", kOp, m_pid, m_sessionId);
            return kFocusRejected;
        }
        break;
    case kFocusPaused:
        if (!m_controller->resumeStream(m_pid, m_sessionId)) {
            SOUNDCTL_E("E AudioFocusRecordState:%s:Reject to resume [%d]-[%d]:", kOp, m_pid, m_sessionId);
            return kFocusRejected;
        }
        break;
    default:
        return kFocusRejected;
    }
    // Gaining while already gained sets both states to the same value, so changed() is false and
    // no event goes out, though the new attributes are still stored.
    m_previousState = m_state;
    m_state = kFocusGained;
    m_previous = m_current;
    m_current = attributes;
    return 0;
}

// Applies a request from above to this record. A return of 0 means the loss was accepted, not that
// the state moved, so callers also test changed() before reporting.
int AudioFocusRecord::handleAudioFocusLost(const Attributes &attributes) {
    static const char *const kOp = "handleAudioFocusLost";
    if (!attributes) {
        SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid request attributes:", kOp);
        return kFocusInvalid;
    }
    if (m_controller == nullptr) {
        SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid controller:", kOp);
        return kFocusInvalid;
    }
    // Set before any transition, so a refused or unneeded one leaves both states equal and
    // changed() false.
    m_previousState = m_state;
    int result = kFocusRejected;
    switch (m_state) {
    // A record that has never gained focus has nothing to lose.
    case kFocusIdle:
        return kFocusRejected;
    case kFocusGained:
        result = loseFromGained(getNextState(attributes));
        break;
    case kFocusDucked:
        result = loseFromDucked(getNextState(attributes));
        break;
    case kFocusPaused: {
        const int next = getNextState(attributes);
        // A paused record accepts only another pausing request. Duck or loss is refused without a
        // log, and both the state and the stored blocker stay put.
        if (next == kFocusDucked || next == kFocusLost) return kFocusRejected;
        if (next != kFocusPaused) {
            SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid state transition in [%d]-[%d] from state [%d] to state [%d]:",
                       kOp, m_pid, m_sessionId, m_state, getNextState(nullptr));
            return kFocusRejected;
        }
        result = 0;
        break;
    }
    case kFocusLost:
        // A lost session stays lost by what made it lose, whatever is above.
        if (getNextState(nullptr) != kFocusLost) {
            SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid state transition against [%d]-[%d] from state [%d] to state [%d]:",
                       kOp, m_pid, m_sessionId, m_state, getNextState(nullptr));
            return kFocusRejected;
        }
        result = 0;
        break;
    default:
        SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid state transition against [%d]-[%d] in state [%d]:", kOp, m_pid,
                   m_sessionId, m_state);
        return kFocusRejected;
    }
    // Only an accepted loss replaces the blocker, which getNextState falls back on when given
    // empty attributes.
    if (result == 0) m_blocker = attributes;
    return result;
}

// The state is set only after the controller agrees, so a refusal leaves the record gained. Losing
// focus outright makes no controller call.
int AudioFocusRecord::loseFromGained(int next) {
    static const char *const kOp = "handleAudioFocusLost";
    switch (next) {
    case kFocusLost:
        m_state = kFocusLost;
        return 0;
    case kFocusPaused:
        if (!m_controller->pauseStream(m_pid, m_sessionId)) {
            SOUNDCTL_E("E AudioFocusRecordState:%s:Reject to pause [%d]-[%d] in state [%d]:", kOp, m_pid, m_sessionId,
                       m_state);
            return kFocusRejected;
        }
        m_state = kFocusPaused;
        return 0;
    case kFocusDucked:
        // A refused duck falls back to a pause, and the record then counts as paused so that
        // regaining focus resumes the stream. AudioFocusStack's own duckVolume always returns
        // true, so the fallback needs an override that returns false.
        if (m_controller->duckVolume(m_pid, m_sessionId)) {
            m_state = kFocusDucked;
            return 0;
        }
        SOUNDCTL_W("W AudioFocusRecordState:%s:Reject to duck [%d]-[%d] in state [%d], try to pause:", kOp, m_pid,
                   m_sessionId, m_state);
        if (!m_controller->pauseStream(m_pid, m_sessionId)) {
            SOUNDCTL_E("E AudioFocusRecordState:%s:Reject to pause [%d]-[%d] in State [%d]:", kOp, m_pid, m_sessionId,
                       m_state);
            return kFocusRejected;
        }
        m_state = kFocusPaused;
        return 0;
    default:
        SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid state transition in pid [%d]-[%d] from state [%d] to state [%d]:",
                   kOp, m_pid, m_sessionId, m_state, getNextState(nullptr));
        return kFocusRejected;
    }
}

// Handles a further request over a ducked record; it can go down to paused or lost, or stay
// ducked.
int AudioFocusRecord::loseFromDucked(int next) {
    static const char *const kOp = "handleAudioFocusLost";
    switch (next) {
    case kFocusLost:
        m_state = kFocusLost;
        return 0;
    case kFocusPaused:
        // The duck has to be lifted here because regaining from paused only resumes the stream and
        // never unducks. A refusal is logged but does not stop the pause.
        if (!m_controller->unduckVolume(m_pid, m_sessionId)) {
            SOUNDCTL_W("W AudioFocusRecordState:%s:Reject to unduck [%d]-[%d] in State [%d]:", kOp, m_pid, m_sessionId,
                       m_state);
        }
        if (!m_controller->pauseStream(m_pid, m_sessionId)) {
            SOUNDCTL_E("E AudioFocusRecordState:%s:Reject to pause [%d]-[%d] in state [%d]:", kOp, m_pid, m_sessionId,
                       m_state);
            return kFocusRejected;
        }
        m_state = kFocusPaused;
        return 0;
    // Already ducked: success without a second duckVolume call, and without a report because the
    // state does not change.
    case kFocusDucked:
        return 0;
    default:
        SOUNDCTL_E("E AudioFocusRecordState:%s:Invalid state transition in [%d]-[%d] from state [%d] to state [%d]:",
                   kOp, m_pid, m_sessionId, m_state, getNextState(nullptr));
        return kFocusRejected;
    }
}

// Accepts any state and makes no controller call. By the time it runs, the stack has already
// removed the record from its list.
int AudioFocusRecord::handleAudioFocusReleased() {
    m_previousState = m_state;
    m_state = kFocusReleased;
    return 0;
}

// ---- the stack ----

AudioFocusStack::~AudioFocusStack() = default;

// Returns true even with no host, so the record state machine still advances. The four stream
// methods are virtual, and a false result from an override is what the records treat as a refusal.
bool AudioFocusStack::duckVolume(int pid, unsigned int sessionId) {
    if (m_host != nullptr) m_host->duckVolume(pid, sessionId, kFocusDuckLevel);
    return true;
}

bool AudioFocusStack::unduckVolume(int pid, unsigned int sessionId) {
    if (m_host != nullptr) m_host->unduckVolume(pid, sessionId);
    return true;
}

bool AudioFocusStack::pauseStream(int pid, unsigned int sessionId) {
    if (m_host != nullptr) m_host->pauseStream(pid, sessionId);
    return true;
}

bool AudioFocusStack::resumeStream(int pid, unsigned int sessionId) {
    if (m_host != nullptr) m_host->resumeStream(pid, sessionId);
    return true;
}

// Hands out the lowest free id, starting at 1. With ids 1, 2 and 4 in use, the candidate moves to
// 3, differs from 4 and is taken; with none in use the result is 1. On failure the output argument
// is left untouched.
int AudioFocusStack::allocateAudioFocusSessionId(unsigned int &id) {
    std::lock_guard<std::mutex> lock(m_idLock);
    // Stopping at this size leaves at least one positive id free and keeps the candidate from
    // wrapping to 0.
    if (m_ids.size() >= std::numeric_limits<unsigned int>::max()) {
        SOUNDCTL_E("E AudioFocusStack:%s:all focus session ID occupied, no memory:", "allocateAudioFocusSessionId");
        return kFocusNoFreeId;
    }
    // The smallest positive id not in use: walk the ordered set until a gap.
    unsigned int candidate = 1;
    // Relies on the set being sorted; in an unordered container the first mismatch would not prove
    // a gap.
    for (unsigned int used : m_ids) {
        if (used != candidate) break;
        ++candidate;
    }
    m_ids.insert(candidate);
    id = candidate;
    return 0;
}

// Makes the id available to the next allocation at once; an id not in use is ignored. Records on
// the stack are not touched, so release the session's focus first.
void AudioFocusStack::recycleAudioFocusSessionId(unsigned int id) {
    std::lock_guard<std::mutex> lock(m_idLock);
    m_ids.erase(id);
}

// Takes "pid:group", so "1200:3" registers pid 1200 in group 3.
int AudioFocusStack::registerAudioFocusListener(const char *text) {
    const std::vector<int> values = splitFields(text);
    if (!enoughFields("registerAudioFocusListener", text, values, kRegisterFields)) return kFocusInvalid;
    return registerAudioFocusListener(values[0], values[1]);
}

int AudioFocusStack::registerAudioFocusListener(int pid, int groupId) {
    // Negative groups are refused, which keeps -1 free for getGroupId to mean that the pid is not
    // registered.
    if (pid < 1 || groupId < 0) return kFocusInvalid;
    std::lock_guard<std::mutex> lock(m_listenerLock);
    for (const auto &listener : m_listeners) {
        if (listener->pid != pid) continue;
        SOUNDCTL_W("W AudioFocusStack:%s:Listener with pid %d is already registered:Update group id only from %d to %d",
                   "registerAudioFocusListener", pid, listener->groupId, groupId);
        // A pid has at most one entry, so registering again moves it to the new group instead of
        // adding a second listener.
        listener->groupId = groupId;
        return 0;
    }
    m_listeners.push_back(std::make_shared<Listener>(Listener{pid, groupId}));
    return 0;
}

// The pid's focus records stay on the stack, but their changes no longer reach the listener or the
// observers, since both paths look the pid up here.
void AudioFocusStack::unregisterAudioFocusListener(int pid) {
    std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.remove_if([pid](const std::shared_ptr<Listener> &listener) { return listener->pid == pid; });
}

bool AudioFocusStack::isAudioFocusRegistered(int pid) const {
    std::lock_guard<std::mutex> lock(m_listenerLock);
    return isAudioFocusRegistered_l(pid);
}

// The caller must hold m_listenerLock. The mutex is not recursive, so the public variant must not
// be called from under it.
bool AudioFocusStack::isAudioFocusRegistered_l(int pid) const {
    for (const auto &listener : m_listeners) {
        if (listener->pid == pid) return true;
    }
    return false;
}

int AudioFocusStack::getGroupId(int pid) const {
    std::lock_guard<std::mutex> lock(m_listenerLock);
    for (const auto &listener : m_listeners) {
        if (listener->pid == pid) return listener->groupId;
    }
    return -1;
}

void AudioFocusStack::registerAudioFocusStackObserver(int pid) {
    std::lock_guard<std::mutex> lock(m_observerLock);
    // Skipping duplicates keeps an observer from getting the same change twice.
    if (!isAudioFocusObserverRegistered_l(pid)) m_observers.push_back(pid);
}

void AudioFocusStack::unregisterAudioFocusStackObserver(int pid) {
    std::lock_guard<std::mutex> lock(m_observerLock);
    m_observers.remove(pid);
}

bool AudioFocusStack::isAudioFocusObserverRegistered_l(int pid) const {
    for (int observer : m_observers) {
        if (observer == pid) return true;
    }
    return false;
}

// Field order is pid, session, life span, request type, flag: "1200:7:2:1:0" asks for permanent,
// exclusive focus for session 7 of pid 1200. The casts do no checking; the typed overload
// validates the ranges.
int AudioFocusStack::requestAudioFocus(const char *text) {
    const std::vector<int> v = splitFields(text);
    if (!enoughFields("requestAudioFocus", text, v, kRequestFields)) return kFocusInvalid;
    return requestAudioFocus(v[0], static_cast<unsigned int>(v[1]), static_cast<audio_focus_life_span_s>(v[2]),
                             static_cast<audio_focus_request_type_s>(v[3]), static_cast<audio_focus_flag_s>(v[4]));
}

// Puts the session on top, applies its attributes to the records below, then grants it focus. If
// session 7 holds focus and session 8 asks for permanent exclusive focus, 7 goes from gained to
// lost (event 5) and 8 from idle to gained (event 0). The result is 0 even when a single record
// refuses its transition.
int AudioFocusStack::requestAudioFocus(int pid, unsigned int sessionId, audio_focus_life_span_s lifeSpan,
                                       audio_focus_request_type_s requestType, audio_focus_flag_s flag) {
    static const char *const kOp = "requestAudioFocus";
    SOUNDCTL_I("I AudioFocusStack:%s:pid=%d, sessionId=%d, life=%d, request=%d, flag=%d:", kOp, pid, sessionId,
               lifeSpan, requestType, flag);
    if (pid < 1) {
        SOUNDCTL_E("E AudioFocusStack:%s:Invalid PID or requestAttributes:", kOp);
        return kFocusInvalid;
    }
    // Casting to unsigned lets one comparison catch negatives too: a life span of -1 becomes a
    // huge value and fails.
    if (static_cast<unsigned int>(lifeSpan) > kLifeSpanPermanent ||
        static_cast<unsigned int>(requestType) > kRequestExclusive ||
        static_cast<unsigned int>(flag) > kFocusFlagMax) {
        return kFocusInvalid;
    }
    auto attributes = std::make_shared<AudioFocusRequestAttributes>();
    attributes->lifeSpan = lifeSpan;
    attributes->requestType = requestType;
    attributes->flag = flag;

    Record winner;
    std::vector<Record> others;
    {
        std::lock_guard<std::mutex> lock(m_stackLock);
        // A session already on top keeps its place and record; only its attributes are renewed.
        if (!m_stack.empty() && m_stack.back() && m_stack.back()->doesMatch(pid, sessionId)) {
            winner = m_stack.back();
        } else {
            for (auto it = m_stack.begin(); it != m_stack.end();) {
                if (*it && (*it)->doesMatch(pid, sessionId)) {
                    // The existing record is moved rather than recreated, because its state tells
                    // the gain whether to unduck or resume the stream.
                    winner = *it;
                    it = m_stack.erase(it);
                } else {
                    ++it;
                }
            }
            if (!winner) winner = std::make_shared<AudioFocusRecord>(pid, sessionId, attributes, this);
            m_stack.push_back(winner);
        }
        // Both branches leave at least the winner in the list, so std::prev is valid. The copy
        // holds shared pointers, which lets the handlers call the host without m_stackLock held.
        others.assign(m_stack.begin(), std::prev(m_stack.end()));
    }
    std::vector<Record> changed;
    // The records below go first, so they are ducked or paused before the winner's stream resumes,
    // and their events also precede its own.
    for (const Record &other : others) {
        if (other && other->handleAudioFocusLost(attributes) == 0 && other->changed()) changed.push_back(other);
    }
    if (winner->handleAudioFocusGained(attributes) == 0 && winner->changed()) changed.push_back(winner);
    reportAudioFocusStackStatus(changed);
    return 0;
}

int AudioFocusStack::releaseAudioFocus(const char *text) {
    const std::vector<int> v = splitFields(text);
    if (!enoughFields("releaseAudioFocus", text, v, kReleaseFields)) return kFocusInvalid;
    return releaseAudioFocus(v[0], static_cast<unsigned int>(v[1]));
}

// Removes the session wherever it sits, then re-evaluates what is left against the top. An unknown
// session on a non-empty stack still returns 0.
int AudioFocusStack::releaseAudioFocus(int pid, unsigned int sessionId) {
    static const char *const kOp = "releaseAudioFocus";
    SOUNDCTL_I("I AudioFocusStack:%s:pid=%d:sessionId=%d", kOp, pid, sessionId);
    if (pid < 1) {
        SOUNDCTL_E("E AudioFocusStack:%s:Invalid PID:", kOp);
        return kFocusInvalid;
    }
    Record released;
    Record newTop;
    std::vector<Record> others;
    {
        std::lock_guard<std::mutex> lock(m_stackLock);
        // This result is positive, unlike the negative codes for invalid or rejected calls.
        if (m_stack.empty()) return kFocusStackEmpty;
        const Record top = m_stack.back();
        if (!top) SOUNDCTL_W("W AudioFocusStack:%s:null record is appended into stack:", kOp);
        if (top && top->doesMatch(pid, sessionId)) {
            released = top;
            m_stack.pop_back();
            if (!m_stack.empty()) newTop = m_stack.back();
            // With a single record left it is the new top itself, and nothing lies beneath it to
            // re-evaluate.
            if (m_stack.size() >= 2) others.assign(m_stack.begin(), std::prev(m_stack.end()));
        } else {
            // The top does not change here, so others stays empty. The later gain on a top that
            // already holds focus changes nothing and is not reported.
            newTop = top;
            for (auto it = m_stack.begin(); it != m_stack.end();) {
                if (*it && (*it)->doesMatch(pid, sessionId)) {
                    released = *it;
                    it = m_stack.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    std::vector<Record> changed;
    // Placed first so that the release event goes out before the new top's gain.
    if (released && released->handleAudioFocusReleased() == 0 && released->changed()) changed.push_back(released);
    if (newTop) {
        // The remaining records are now judged by the new top's attributes. One that was paused by
        // an exclusive request and now lies under a sharing one would become ducked; that move is
        // refused, so it stays paused.
        for (const Record &other : others) {
            if (other && other->handleAudioFocusLost(newTop->attributes()) == 0 && other->changed()) {
                changed.push_back(other);
            }
        }
        if (newTop->handleAudioFocusGained() == 0 && newTop->changed()) changed.push_back(newTop);
    }
    reportAudioFocusStackStatus(changed);
    return 0;
}

void AudioFocusStack::reportAudioFocusStackStatus(const std::vector<Record> &changed) {
    if (changed.empty()) return;
    // Keeps batches from different threads from interleaving. It is held during the host
    // notifications, so a host must not make a focus change that reports from inside one on the
    // same thread.
    std::lock_guard<std::mutex> lock(m_reportLock);
    for (const Record &record : changed) {
        notifyAudioFocusListener(record);
        notifyAudioFocusStackObserver(record);
    }
}

// Only the session's own pid is told, and only while registered. The event is read from the record
// at this point, not stored with the change.
void AudioFocusStack::notifyAudioFocusListener(const Record &record) {
    if (!record || m_host == nullptr || !isAudioFocusRegistered(record->pid())) return;
    m_host->notifyAudioFocusChanged(record->pid(), record->sessionId(), record->getCurrentEvent());
}

void AudioFocusStack::notifyAudioFocusStackObserver(const Record &record) {
    if (!record || m_host == nullptr) return;
    // Observers are told the group, not the pid, so a change in a session whose pid is not
    // registered as a listener reaches none of them.
    const int groupId = getGroupId(record->pid());
    if (groupId == -1) {
        SOUNDCTL_W("W AudioFocusStack:%s:no valid group id for the focus record with pid %d:",
                   "notifyAudioFocusStackObserver", record->pid());
        return;
    }
    // Held across the host calls, so a host must not add or remove observers from within this
    // notification.
    std::lock_guard<std::mutex> lock(m_observerLock);
    for (int observer : m_observers) m_host->notifyAudioFocusStackChanged(observer, groupId, record->getCurrentEvent());
}

// Returns a copy of the list, but the pointers are shared, so later state changes show through it.
// The records point back to this stack without owning it.
std::vector<Record> AudioFocusStack::records() const {
    std::lock_guard<std::mutex> lock(m_stackLock);
    return std::vector<Record>(m_stack.begin(), m_stack.end());
}

}  // namespace audioctrl
