/* The IP address monitor: whether the device is connected, its IPv4
 * address, and every network-state change of the platform's network
 * manager, told to one callback on the event manager's thread. */
#ifndef DREMLD_IP_ADDR_MONITOR_H
#define DREMLD_IP_ADDR_MONITOR_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ujo_eventmgr.h"

namespace devicefw {
namespace dreml {

// The network state as the monitor reports it.
enum NetState : int32_t {
    NET_STATE_CONNECTING = 0,
    NET_STATE_CONNECTED = 1,
    NET_STATE_DISCONNECTING = 2,
    NET_STATE_DISCONNECTED = 3,
    NET_STATE_UNKNOWN = 4,
};

// "CONNECTING" ... "DISCONNECTED"; "UNKNOWN" for 4 and any other value.
const char* netStateName(int32_t state);

// IP protocol version (0 IPv4, 1 IPv6) to the address as text.
using IPAddressMap = std::map<int32_t, std::string>;
constexpr int32_t kProtocolIPv4 = 0;

// (network state, address map, status); the status is always 0.
using IPAddrMonitorCallback = std::function<void(int32_t, std::shared_ptr<IPAddressMap>, int32_t)>;

class IpAddrMonitorImpl {
public:
    IpAddrMonitorImpl() = default;
    virtual ~IpAddrMonitorImpl();
    IpAddrMonitorImpl(const IpAddrMonitorImpl&) = delete;
    IpAddrMonitorImpl& operator=(const IpAddrMonitorImpl&) = delete;

    virtual int32_t init();
    virtual int32_t start(IPAddrMonitorCallback callback);
    virtual int32_t stop();
    virtual IPAddressMap getIPAddress();
    virtual bool isDeviceConnected();
    virtual int32_t getNetState();

private:
    static void handleNetStateChange(ujoEventMgr_eventParams_s* event, void* context);
    void onNetStateChange(uint8_t group, uint32_t value);
    int32_t fetchNetState();
    // The subscriber let go; a refusal logged and counted.
    bool deregister(const char* function);

    bool mMonitoring = false;
    bool mNetMgrInitialized = false;
    std::mutex mCallbackLock;
    IPAddrMonitorCallback mCallback;
    ujoEventMgr_subscriberHandle_t mSubscriber = nullptr;
    int32_t mNetState = NET_STATE_UNKNOWN;
    std::mutex mLock;
};

class IPAddrMonitor {
public:
    using ImplFactory = std::function<std::unique_ptr<IpAddrMonitorImpl>()>;
    IPAddrMonitor();
    // Each init makes its working part with `makeImpl`.
    explicit IPAddrMonitor(ImplFactory makeImpl);
    virtual ~IPAddrMonitor() = default;
    IPAddrMonitor(const IPAddrMonitor&) = delete;
    IPAddrMonitor& operator=(const IPAddrMonitor&) = delete;

    int32_t init();
    int32_t start(IPAddrMonitorCallback callback);
    IPAddressMap getIPAddress();
    bool isDeviceConnected();

private:
    ImplFactory mMakeImpl;
    std::unique_ptr<IpAddrMonitorImpl> mImpl;
    bool mStarted = false;
    bool mInitialized = false;
};

}  // namespace dreml
}  // namespace devicefw

#endif
