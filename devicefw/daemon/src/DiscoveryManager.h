/* The discovery module's manager: requests from the connectors go to the
 * executor of their mode on the discovery looper; the manager starts the
 * IP address monitor once its executors are ready and hands the device's
 * addresses to the cloud executor whenever the network connects. */
#ifndef DREMLD_DISCOVERY_MANAGER_H
#define DREMLD_DISCOVERY_MANAGER_H

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DiscoveryTypes.h"
#include "IPAddrMonitor.h"
#include "dreml/Handler.h"

namespace devicefw {
namespace dreml {

class DiscoveryManager : public std::enable_shared_from_this<DiscoveryManager> {
public:
    using InitCompleteCallback = std::function<void(int32_t state)>;
    struct Options {
        std::shared_ptr<Looper> looper;
        std::function<std::unique_ptr<IDiscoveryExecutor>()> makeCloudExecutor;
        std::unique_ptr<IPAddrMonitor> monitor;
        int64_t monitorRetryMs = 10000;
    };
    // The discovery looper, the cloud discovery executor, the platform's
    // monitor.
    static Options defaultOptions();

    explicit DiscoveryManager(Options options);
    ~DiscoveryManager();
    DiscoveryManager(const DiscoveryManager&) = delete;
    DiscoveryManager& operator=(const DiscoveryManager&) = delete;

    // Message 1: the executors' initialisation, on the looper.
    void start();
    DremlStatus registerInitCompleteCallback(InitCompleteCallback callback);
    DremlStatus enqueueAdvertiseRequest(std::shared_ptr<AdvertiseRequest> request);
    DremlStatus enqueueDiscoveryRequest(std::shared_ptr<DiscoveryRequest> request);
    DremlStatus enqueueSubscribeRequest(std::shared_ptr<SubscriptionRequest> request);
    DremlStatus enqueueUnsubscribeRequest(std::shared_ptr<SubscriptionRequest> request);
    void ipAddrMonitorCb(int32_t netState, std::shared_ptr<IPAddressMap> addresses, int32_t status);
    int32_t getState();

    enum What : int32_t { kInit = 1, kAdvertise = 2, kDiscovery = 3, kPublishDeviceAddr = 4 };
    static constexpr int kMaxMonitorRetries = 29;

private:
    struct Entry {
        std::unique_ptr<IDiscoveryExecutor> executor;
        int32_t state = INITIALIZING;
    };
    void handlerCb(std::unique_ptr<Message> message);
    void handleInit();
    void onExecutorInit(int32_t type, DremlStatus status);
    void monitoringRunnable(int retry);
    DremlStatus startIPAddrMonitoring();
    void initComplete(DremlStatus status);
    void handleAdvertiseRequest(const std::shared_ptr<AdvertiseRequest>& request);
    void handleDiscoveryRequest(const std::shared_ptr<DiscoveryRequest>& request);
    DremlStatus handlePublishDeviceAddrRequest(const std::shared_ptr<NetworkInterfaces>& interfaces);
    // The target of a request's mode, or -1 after completing it with 1 or 2.
    int32_t targetOf(int32_t modes, const char* function, const std::function<void(DremlStatus)>& complete);
    std::shared_ptr<NetworkInterfaces> interfacesOf(const IPAddressMap& addresses, const char* function);

    std::shared_ptr<Handler> mHandler;
    std::unordered_map<int32_t, Entry> mExecutors;
    int32_t mState = INITIALIZING;
    bool mInitCompleted = false;
    std::vector<InitCompleteCallback> mInitCompleteCallbacks;
    std::unique_ptr<IPAddrMonitor> mMonitor;
    int64_t mMonitorRetryMs;
    std::recursive_mutex mLock;
};

}  // namespace dreml
}  // namespace devicefw

#endif
