// What every UX event of the daemon is: something a queue starts and stops,
// that tells its observers when it changed state. The earcon, animation and
// combining events build on the state kept here.
#ifndef CUED_UX_EVENT_H
#define CUED_UX_EVENT_H

#include "vantorutil/UXEventClientLib.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cued {

using corvane::util::UxEventStatus;

enum class AttentionSystemAnimationIntent : int { CLEAR = 0, SET = 1, CLEAR_LAST = 2 };

// "CLEAR", "SET", "CLEAR_LAST"; "UNKNOWN INTENT" for any other value.
const char* intentName(AttentionSystemAnimationIntent intent);
// "NOT_STARTED" ... "ERROR"; "UnKnown status" for any other value.
const char* statusName(UxEventStatus status);
bool isEndState(UxEventStatus status);

class UxEventObserverInterface {
public:
    virtual ~UxEventObserverInterface() = default;
    virtual void onEventStatusChanged(const std::string& name, UxEventStatus status) = 0;
};

// Results of startEvent: the event runs and reports its end later, or it is
// over already. stopEvent answers the same way (STOPPED_NOW: over at once).
constexpr int EVENT_RUNNING = 0;
constexpr int EVENT_DONE = 1;

class UxEventInterface {
public:
    explicit UxEventInterface(std::string name) : m_name(std::move(name)) {}
    virtual ~UxEventInterface() = default;

    virtual bool hasAnimation() = 0;
    virtual bool isTTS() = 0;
    virtual bool hasEarcon() = 0;
    virtual bool isImmediate() { return false; }
    virtual bool isPreemptive() { return false; }
    virtual int startEvent() = 0;
    virtual int stopEvent() = 0;
    virtual void setAnimationIntent(AttentionSystemAnimationIntent intent) = 0;
    virtual AttentionSystemAnimationIntent getAnimationIntent() = 0;
    virtual int setTTSLocale(const std::vector<std::string>& locales) { return 0; }
    virtual int clearTTSLocale() { return 0; }

    const std::string& getEventName() const { return m_name; }
    UxEventStatus getStatus() const;
    bool isEarconSuppressed() const;
    void setSuppressEarcon(bool suppress);
    int64_t getRequestTime() const;
    void setRequestTime(int64_t steadyNanoseconds);

    // A null observer or one already present is ignored.
    void addObserver(const std::shared_ptr<UxEventObserverInterface>& observer);
    void removeObserver(const std::shared_ptr<UxEventObserverInterface>& observer);
    // Called with none of the event's locks held.
    void notifyObservers(const std::string& name, UxEventStatus status);

protected:
    void storeStatus(UxEventStatus status);

private:
    const std::string m_name;
    mutable std::mutex m_lock;
    UxEventStatus m_status = UxEventStatus::NOT_STARTED;
    bool m_suppressEarcon = false;
    int64_t m_requestTime = 0;
    std::vector<std::weak_ptr<UxEventObserverInterface>> m_observers;
};

// The voice client's answers to a focus request.
enum class FocusState : int { FOREGROUND = 0, BACKGROUND = 1, NONE = 2 };

class FocusObserverInterface {
public:
    virtual ~FocusObserverInterface() = default;
    virtual void onFocusChanged(FocusState state) = 0;
};

// How UX events reach the voice client: audio focus and wake-word blocking.
class ExternalAppUXInterface {
public:
    virtual ~ExternalAppUXInterface() = default;
    // Blocks until answered or given up; the answer reaches the requester's
    // onFocusChanged later, on another thread.
    virtual void requestAudioFocus(const std::shared_ptr<FocusObserverInterface>& requester) = 0;
    virtual void releaseAudioFocus() = 0;
    virtual void requestWakeWordBlock() = 0;
    virtual void requestWakeWordUnblock() = 0;
};

}  // namespace cued

#endif
