// What the daemon's workers report: small heap events with typed
// parameters, posted on one process-wide queue that the dispatcher empties.
#ifndef WLANCORE_EVENTS_H
#define WLANCORE_EVENTS_H

#include <any>
#include <deque>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "wlancore/Thread.h"

namespace wlan {

class bad_any_cast : public std::bad_cast {
public:
    const char *what() const noexcept override { return "bad_any_cast: failed conversion using any_cast"; }
};

// One value of any copyable type; copies clone it.
class Any {
public:
    Any() = default;
    template <typename T>
    Any(const T &value) : value_(value) {}  // NOLINT: values convert implicitly, as parameters
    bool empty() const { return !value_.has_value(); }
    const std::type_info &type() const { return value_.type(); }

    template <typename T>
    friend T any_cast(const Any &any);

private:
    std::any value_;
};

// A copy of the held value; raises bad_any_cast for any other type (an empty
// Any holds void).
template <typename T>
T any_cast(const Any &any) {
    const T *held = std::any_cast<T>(&any.value_);
    if (!held) throw bad_any_cast();
    return *held;
}

class BaseEvent {
public:
    explicit BaseEvent(int id) : id_(id) {}
    virtual ~BaseEvent() = default;
    virtual std::string str() const = 0;
    int id() const { return id_; }

private:
    int id_;
};

class ContainerEvent : public BaseEvent {
public:
    explicit ContainerEvent(int id) : BaseEvent(id) {}
    ContainerEvent(int id, int first) : BaseEvent(id) { params_.emplace_back(first); }
    ContainerEvent(int id, const std::string &first) : BaseEvent(id) { params_.emplace_back(first); }

    void add(const Any &param) { params_.push_back(param); }
    size_t count() const { return params_.size(); }
    // Parameter `index` as T: std::out_of_range past the end, bad_any_cast
    // for another held type.
    template <typename T>
    T param(size_t index) const {
        if (index >= params_.size()) throw std::out_of_range("event parameter " + std::to_string(index));
        return any_cast<T>(params_[index]);
    }
    int intParam(size_t index) const { return param<int>(index); }
    std::string textParam(size_t index) const { return param<std::string>(index); }

private:
    std::vector<Any> params_;
};

struct EventName {
    int id;
    const char *name;
};

class WifiEvent : public ContainerEvent {
public:
    enum : int {
        Associating = 201,
        Connected = 202,
        Disconnected = 203,
        ConnFailed = 204,
        Scanning = 205,
        ScanComplete = 206,
        ConnectionStateChanged = 207,
        NetworkUpdateOk = 208,
        NetworkUpdateFailed = 209,
        P2pState = 210,
        P2pConnectionChanged = 211,
        ProvisioneeFound = 212,
        P2pConnected = 213,
        P2pDisconnected = 214,
        ChannelSwitch = 215,
        ScanStarted = 216,
    };
    static constexpr size_t NUM_PARAMS_PROFILE_UPDATE_OK_EVENT = 3;
    static constexpr size_t NUM_PARAMS_PROVISIONEE_FOUND_EVENT = 3;
    static const EventName namedict_[];
    using ContainerEvent::ContainerEvent;
    std::string str() const override;
};

class NetEvent : public ContainerEvent {
public:
    enum : int { Uninitialized = 300, IfUpOk = 303 };
    static const EventName namedict_[];
    using ContainerEvent::ContainerEvent;
    std::string str() const override;
};

class SystemEvent : public ContainerEvent {
public:
    enum : int { Exit = 10, ThreadFatal = 11, ResetConfig = 12, InitComplete = 13 };
    static const EventName namedict_[];
    using ContainerEvent::ContainerEvent;
    std::string str() const override;
};

class ProfileAction {
public:
    enum Action : int { PROFILE_ADDED = 0, PROFILE_DELETED = 1, PROFILE_CHANGED = 2 };
    explicit ProfileAction(Action action) : action_(action) {}
    // The action's name, empty for a value outside the three.
    std::string str() const;

private:
    Action action_;
};

// The queue events travel on, oldest first. A posted event belongs to the
// queue until taken; the taker deletes it. Events still queued when the
// queue is cleared or destroyed are deleted with it.
class EventQueueManager {
public:
    EventQueueManager();
    ~EventQueueManager();
    EventQueueManager(const EventQueueManager &) = delete;
    EventQueueManager &operator=(const EventQueueManager &) = delete;

    void post(BaseEvent *event);
    // The oldest event, or null at once when there is none.
    BaseEvent *get();
    // Blocks until there is an event.
    BaseEvent *wait();
    // Null when the queue is still empty after `ms` on the daemon's clock.
    BaseEvent *waitUntil(long ms);
    size_t count();
    void clear();

private:
    std::deque<BaseEvent *> events_;
    Mutex conditionMutex_;
    Mutex queueMutex_;
    ThreadEvent posted_;
};

extern EventQueueManager sysEventQueueMgr;
void postEvent(BaseEvent *event);
BaseEvent *getEvent();
BaseEvent *waitEvent();
BaseEvent *waitEventUntil(long ms);

}  // namespace wlan

#endif
