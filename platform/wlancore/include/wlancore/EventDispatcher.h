// The daemon's only road to the host: one thread empties the event queue,
// keeps the coarse connection state and calls the host's callback.
#ifndef WLANCORE_EVENTDISPATCHER_H
#define WLANCORE_EVENTDISPATCHER_H

#include <string>

#include "wlancore/Events.h"
#include "wlancore/Thread.h"
#include "wlancore/wifid_api.h"

namespace wlan {

extern const char *const CmStateStr[7];

class EventDispatcher : private Thread {
public:
    using Callback = wifidApi_eventHandler_t;
    // How the dispatcher ends the process when the daemon cannot go on;
    // `_exit` unless a test puts its own.
    using ProcessEnd = void (*)(int status);
    static void setProcessEnd(ProcessEnd end);

    EventDispatcher();
    ~EventDispatcher() override;

    void init(Callback callback);
    void dispatch(BaseEvent *event);
    bool dispatch_system(SystemEvent *event);
    void dispatch_wifi(WifiEvent *event);
    ujo_status_t notifyEvent(_wifidEventType type, const char *payload, unsigned int length);
    void getCurrentState(std::string &out);
    void getStateEventSsidStr(int networkId, const char *stateName, std::string &out);

private:
    void run() override;
    void shutDownManagers();
    void stateChanged(WifiEvent *event);
    void send(_wifidEventType type, const std::string &payload);

    Mutex mutex_;
    int state = 0;
    Callback callback_ = nullptr;
};

// Serialises the host's queries, the statistics commands and the
// statistics re-baseline; taken before the dispatcher's own lock.
Mutex &get_mutex();

// Re-baselines the statistics when a connection is made.
ujoWifiHal_error_t initInternalRssiBar();

}  // namespace wlan

#endif
