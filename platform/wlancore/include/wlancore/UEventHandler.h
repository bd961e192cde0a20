// The thermal uevent handler: a daemon thread listening to the kernel's
// uevent broadcast for state changes of the Wi-Fi cooling device, throttling
// the radio through the Wi-Fi manager (state 1: transmit duty cycle 50
// percent, state 2: forced power save, 0: neither).
#ifndef WLANCORE_UEVENTHANDLER_H
#define WLANCORE_UEVENTHANDLER_H

#include <stddef.h>

#include "wlancore/Thread.h"

namespace wlan {

// What of the Wi-Fi manager the handler uses: its start state and the two
// radio requests, which it queues for its own thread.
class ThermalControl {
public:
    virtual ~ThermalControl() = default;
    virtual bool isStarted() = 0;
    virtual void setTxDutyCycle(const char *percent) = 0;
    virtual void setPowerSaveMode(const char *settings) = 0;
};

// One uevent message: the thermal state of a Wi-Fi cooling device, or -1
// when the message is none (another device, no state, not a change).
int thermalStateOf(const char *message, size_t length);

class WifiUEventHandler : private Thread {
public:
    explicit WifiUEventHandler(ThermalControl &manager);
    ~WifiUEventHandler() override;

    void init();
    int handleThermalStateChange(int newState);
    void reset();
    using Thread::is_running;

private:
    void run() override;

    ThermalControl &manager_;
    int thermalState_ = 0;
    Mutex stateLock_;
};

}  // namespace wlan

#endif
