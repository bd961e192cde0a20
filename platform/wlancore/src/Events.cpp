#include "wlancore/Events.h"

namespace wlan {
namespace {

std::string nameOf(const EventName *table, int id, const char *notFound) {
    for (const EventName *entry = table; entry->name; ++entry) {
        if (entry->id == id) return entry->name;
    }
    return notFound;
}

}  // namespace

const EventName WifiEvent::namedict_[] = {
    {201, "Associating"},
    {202, "Connected"},
    {203, "Disconnected"},
    {204, "Conn failed"},
    {205, "Scanning"},
    {206, "Scan complete"},
    {207, "Connection state changed"},
    {208, "Network update successful"},
    {209, "Network update failed"},
    {210, "P2pState"},
    {211, "P2pConnectionChanged"},
    {212, "ProvisioneeFound"},
    {213, "P2pConnected"},
    {214, "P2pDisconnected"},
    {215, "ChannelSwitch"},
    {0, nullptr},
};

const EventName NetEvent::namedict_[] = {{300, "Uninitialized"}, {303, "IfUpOk"}, {0, nullptr}};

const EventName SystemEvent::namedict_[] = {
    {10, "Exit"}, {11, "ThreadFatal"}, {12, "ResetConfig"}, {13, "InitComplete"}, {0, nullptr},
};

std::string WifiEvent::str() const { return nameOf(namedict_, id(), "<WifiEvent Not found>"); }
std::string NetEvent::str() const { return nameOf(namedict_, id(), "<NetEvent Not found>"); }
std::string SystemEvent::str() const { return nameOf(namedict_, id(), "<SystemEvent Not found>"); }

std::string ProfileAction::str() const {
    switch (action_) {
        case PROFILE_ADDED:
            return "PROFILE_ADDED";
        case PROFILE_DELETED:
            return "PROFILE_DELETED";
        case PROFILE_CHANGED:
            return "PROFILE_CHANGED";
    }
    return "";
}

EventQueueManager::EventQueueManager() : posted_(conditionMutex_) {}

EventQueueManager::~EventQueueManager() { clear(); }

void EventQueueManager::post(BaseEvent *event) {
    {
        MutexLock hold(queueMutex_);
        events_.push_back(event);
    }
    MutexLock hold(conditionMutex_);
    posted_.notify();
}

BaseEvent *EventQueueManager::get() {
    MutexLock hold(queueMutex_);
    if (events_.empty()) return nullptr;
    BaseEvent *event = events_.front();
    events_.pop_front();
    return event;
}

// The emptiness test and the start of the wait both happen under the
// condition mutex, which a poster takes before signalling: no post is missed.
BaseEvent *EventQueueManager::wait() {
    MutexLock hold(conditionMutex_);
    while (count() == 0) posted_.wait();
    return get();
}

BaseEvent *EventQueueManager::waitUntil(long ms) {
    MutexLock hold(conditionMutex_);
    if (count() == 0) posted_.wait(ms);
    return get();
}

size_t EventQueueManager::count() {
    MutexLock hold(queueMutex_);
    return events_.size();
}

void EventQueueManager::clear() {
    std::deque<BaseEvent *> dropped;
    {
        MutexLock hold(queueMutex_);
        dropped.swap(events_);
    }
    for (BaseEvent *event : dropped) delete event;
}

EventQueueManager sysEventQueueMgr;

void postEvent(BaseEvent *event) { sysEventQueueMgr.post(event); }
BaseEvent *getEvent() { return sysEventQueueMgr.get(); }
BaseEvent *waitEvent() { return sysEventQueueMgr.wait(); }
BaseEvent *waitEventUntil(long ms) { return sysEventQueueMgr.waitUntil(ms); }

}  // namespace wlan
