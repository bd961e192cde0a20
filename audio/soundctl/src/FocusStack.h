// The audio focus stack: the newest request of a playback session is on top
// and holds focus; every session below is ducked, paused or loses focus by
// the attributes of the request above it, and regains focus when the top is
// released. Changes are reported to the session's owner (when it registered
// as a listener) and to every stack observer.
#ifndef SOUNDCTL_FOCUS_STACK_H
#define SOUNDCTL_FOCUS_STACK_H

#include "soundctl/AudioCtrl.h"

#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace audioctrl {

enum audio_focus_life_span_s : int { kLifeSpanTransient = 0, kLifeSpanTransientMayDuck = 1, kLifeSpanPermanent = 2 };
enum audio_focus_request_type_s : int { kRequestMayShare = 0, kRequestExclusive = 1 };
enum audio_focus_flag_s : int { kFocusFlagNone = 0, kFocusFlagPauseInsteadOfDuck = 1, kFocusFlagMax = 3 };

struct AudioFocusRequestAttributes {
    audio_focus_life_span_s lifeSpan = kLifeSpanTransient;
    audio_focus_request_type_s requestType = kRequestMayShare;
    audio_focus_flag_s flag = kFocusFlagNone;
};
using Attributes = std::shared_ptr<const AudioFocusRequestAttributes>;

enum AudioFocusRecordState : int {
    kFocusIdle = 0,
    kFocusGained = 1,
    kFocusUnused = 2,
    kFocusDucked = 3,
    kFocusPaused = 4,
    kFocusLost = 5,
    kFocusReleased = 6,
};

// Results of the focus operations besides 0.
constexpr int kFocusInvalid = -22;
constexpr int kFocusRejected = -38;
constexpr int kFocusStackEmpty = 1;
constexpr int kFocusNoFreeId = 1;
constexpr int kFocusDuckLevel = 20;

class AudioFocusStack;

class AudioFocusRecord {
public:
    AudioFocusRecord(int pid, unsigned int sessionId, Attributes attributes, AudioFocusStack *controller);
    virtual ~AudioFocusRecord();

    bool doesMatch(int pid, unsigned int sessionId) const { return pid == m_pid && sessionId == m_sessionId; }
    // What this record becomes under a request with `attributes` (its
    // blocker's attributes when empty); -1 when that cannot be told.
    int getNextState(const Attributes &attributes) const;
    int getCurrentEvent() const;
    int handleAudioFocusGained();
    int handleAudioFocusGained(const Attributes &attributes);
    int handleAudioFocusLost(const Attributes &attributes);
    int handleAudioFocusReleased();

    int pid() const { return m_pid; }
    unsigned int sessionId() const { return m_sessionId; }
    int state() const { return m_state; }
    int previousState() const { return m_previousState; }
    bool changed() const { return m_state != m_previousState; }
    const Attributes &attributes() const { return m_current; }

private:
    int loseFromGained(int next);
    int loseFromDucked(int next);

    int m_pid;
    unsigned int m_sessionId;
    int m_state = kFocusIdle;
    int m_previousState = kFocusIdle;
    Attributes m_current;
    Attributes m_previous;
    Attributes m_blocker;
    AudioFocusStack *m_controller;
};
using Record = std::shared_ptr<AudioFocusRecord>;

class AudioFocusStack {
public:
    struct Listener {
        int pid;
        int groupId;
    };

    explicit AudioFocusStack(AudioFocusHost *host) : m_host(host) {}
    virtual ~AudioFocusStack();

    virtual bool duckVolume(int pid, unsigned int sessionId);
    virtual bool unduckVolume(int pid, unsigned int sessionId);
    virtual bool pauseStream(int pid, unsigned int sessionId);
    virtual bool resumeStream(int pid, unsigned int sessionId);

    int allocateAudioFocusSessionId(unsigned int &id);
    void recycleAudioFocusSessionId(unsigned int id);

    int registerAudioFocusListener(const char *text);
    int registerAudioFocusListener(int pid, int groupId);
    void unregisterAudioFocusListener(int pid);
    bool isAudioFocusRegistered(int pid) const;
    int getGroupId(int pid) const;

    void registerAudioFocusStackObserver(int pid);
    void unregisterAudioFocusStackObserver(int pid);

    int requestAudioFocus(const char *text);
    int requestAudioFocus(int pid, unsigned int sessionId, audio_focus_life_span_s lifeSpan,
                          audio_focus_request_type_s requestType, audio_focus_flag_s flag);
    int releaseAudioFocus(const char *text);
    int releaseAudioFocus(int pid, unsigned int sessionId);

    void reportAudioFocusStackStatus(const std::vector<Record> &changed);
    void notifyAudioFocusListener(const Record &record);
    void notifyAudioFocusStackObserver(const Record &record);

    // The stack bottom first, for tests and dumps.
    std::vector<Record> records() const;

private:
    bool isAudioFocusRegistered_l(int pid) const;
    bool isAudioFocusObserverRegistered_l(int pid) const;

    mutable std::mutex m_idLock;
    std::set<unsigned int> m_ids;
    mutable std::mutex m_stackLock;
    std::list<Record> m_stack;
    mutable std::mutex m_listenerLock;
    std::list<std::shared_ptr<Listener>> m_listeners;
    mutable std::mutex m_observerLock;
    std::list<int> m_observers;
    std::mutex m_reportLock;
    AudioFocusHost *m_host;
};

}  // namespace audioctrl

#endif
