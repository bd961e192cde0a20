/* The discovery module's side towards the cloud: it registers this device
 * as an endpoint through the bridge, reports its services and network
 * interfaces, asks which other devices offer a service and hands the
 * answers and change notifications to the clients. The discovery manager
 * calls it on the discovery looper; everything it does later runs there
 * too, through a handler of its own. What it has reported is kept in the
 * discovery tables, so an unchanged service is not reported again. */
#ifndef DREMLD_CLOUD_DISCOVERY_EXECUTOR_H
#define DREMLD_CLOUD_DISCOVERY_EXECUTOR_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "DiscoveryTypes.h"
#include "DiscoveryV3Helper.h"
#include "dreml/DremlDatabase.h"
#include "dreml/ExecutorRequest.h"
#include "dreml/Handler.h"
#include "dreml/RegistrationSource.h"
#include "dreml/STMetric.h"
#include "orlincomm/OrlinComm.h"

namespace devicefw {
namespace dreml {

class CloudDiscoveryExecutor : public IDiscoveryExecutor {
public:
    struct Options {
        std::shared_ptr<Looper> looper;
        orlincomm::OrlinComm* orlinComm = nullptr;  // not owned
        std::shared_ptr<DiscoveryV3Helper> helper;
        RegistrationSourceFactory registration;
        std::string databaseName = "DremlDiscoveryDB";
    };
    // The discovery looper, the bridge, the device's documents and the
    // platform's registration state.
    static Options defaultOptions();

    explicit CloudDiscoveryExecutor(Options options);
    ~CloudDiscoveryExecutor() override;
    CloudDiscoveryExecutor(const CloudDiscoveryExecutor&) = delete;
    CloudDiscoveryExecutor& operator=(const CloudDiscoveryExecutor&) = delete;

    DremlStatus init(std::function<void(DremlStatus)> callback) override;
    DremlStatus processPublishDeviceAddrRequest(std::shared_ptr<NetworkInterfaces> interfaces,
                                                bool isPendingUpdate) override;
    DremlStatus processAdvertiseRequest(std::shared_ptr<AdvertiseRequest> request) override;
    DremlStatus processDiscoveryRequest(std::shared_ptr<DiscoveryRequest> request) override;
    DremlStatus processSubscribeRequest(std::shared_ptr<SubscriptionRequest> request) override;
    DremlStatus processUnsubscribeRequest(std::shared_ptr<SubscriptionRequest> request) override;

    DremlStatus canSendEvent();
    bool isDeviceRegistered();
    bool isOrlinCommAvailable();
    bool isEndpointRegistered();

    // Handler message kinds.
    enum What : int32_t {
        kEndptConnPSU = 0,
        kLocalServicePD = 1,
        kLocalServicePSU = 2,
        kDiscoveryQuery = 3,
    };
    // Runnable ids.
    static constexpr int32_t kRegistrationRunnable = 0;
    static constexpr int32_t kPeriodicRunnable = 1;

private:
    // The flags the bridge's threads also touch, each under its own lock.
    struct Flag {
        bool get() {
            std::lock_guard<std::mutex> lock(mutex);
            return value;
        }
        void set(bool v) {
            std::lock_guard<std::mutex> lock(mutex);
            value = v;
        }
        std::mutex mutex;
        bool value = false;
    };
    // How one kind of event result is processed: counters, the success
    // steps, the re-queueing of a granted retry and the failure steps.
    struct ResultRules {
        Dimensions dimensions;
        const char* successCounter = "";
        const char* failureCounter = "";
        std::function<void()> onSuccess;
        std::function<void()> retry;
        std::function<void(DremlStatus lastErr, uint16_t retryNumber)> logRetry;
        std::function<void(DremlStatus lastErr, bool exhausted)> onFailure;
    };

    void handlerCb(std::unique_ptr<Message> message);
    void databaseStep(std::function<void(DremlStatus)> callback);
    void bridgeStep();
    void deviceRegStateCb(bool registered);
    void checkAndPublishPendingDeviceAddressChange();
    DremlStatus hasPersistedCapability(const std::string& name, const std::string& instance,
                                       const rapidjson::Value& doc, bool& same, bool& exists);
    DremlStatus hasPersistedCapPropVal(const std::string& name, const std::string& instance,
                                       const std::string& property, const rapidjson::Value& doc, bool& same);
    // Posts `work` to the handler; the bridge's callbacks use it.
    std::function<void(orlincomm::OrlinEventResult)> postResult(
        std::function<void(orlincomm::OrlinEventResult)> work);
    void processResult(const orlincomm::OrlinEventResult& result, RetryableRequest& request,
                       const ResultRules& rules);
    orlincomm::OrlinEvent makeEvent(const std::string& nameSpace, const std::string& name,
                                    const std::string& payload, const std::string& payloadVersion,
                                    const std::string& endpointId, const std::string& token = "",
                                    const std::string& instance = "") const;
    void count(const std::string& name, Dimensions dimensions) const;

    // Endpoint registration and the endpoint information report.
    void scheduleEndpointRegistration(bool immediate);
    void registrationRunnable();
    DremlStatus getEndpointRegistrationInfo(std::string& endpointId,
                                            std::vector<orlincomm::CapabilityConfig>& capabilities,
                                            std::vector<orlincomm::DirectiveConfig>& directives,
                                            std::string& defaultCapabilityText,
                                            std::shared_ptr<orlincomm::OrlinEvent>& event, bool& defaultAdded);
    DremlStatus constructLatestProactiveDiscoveryPayload(rapidjson::Document& doc);
    void onRegistration(const orlincomm::OrlinEventResult& result, const std::string& endpointId, bool defaultAdded,
                        const std::string& defaultCapabilityText);
    void endpointInfoCheck();
    void endpointInfoReport(std::shared_ptr<RetryableRequest> request);

    // Local services.
    DremlStatus handleLocalServiceProactiveDiscovery(std::shared_ptr<RetryableRequest> request);
    DremlStatus handleLocalServicePSU(std::shared_ptr<RetryableRequest> request);
    DremlStatus constructLatestProactiveDiscoveryPayload(const CapabilityRecord& record, rapidjson::Document& doc);
    DremlStatus constructEndptModificationData(const rapidjson::Document& capability,
                                               orlincomm::EndptModificationData& data);
    void localServicePDResult(const orlincomm::OrlinEventResult& result, std::shared_ptr<RetryableRequest> request,
                              const CapabilityRecord& record);
    void localServicePSUResult(const orlincomm::OrlinEventResult& result, std::shared_ptr<RetryableRequest> request,
                               const std::vector<CapPropertyValueRecord>& records);
    // The result rules of a local service report (PD) or change (PSU).
    ResultRules localServiceRules(std::shared_ptr<RetryableRequest> request, int32_t what, const char* kind);
    void sendRequest(int32_t what, std::shared_ptr<void> context, int64_t delayMs = 0);

    // Device addresses.
    DremlStatus handleEndptConnPSU(std::shared_ptr<RetryableRequest> request);
    void endptConnPSUResult(const orlincomm::OrlinEventResult& result, std::shared_ptr<RetryableRequest> request,
                            const CapPropertyValueRecord& record);
    void startPeriodicPSU(const orlincomm::OrlinEventResult& last);
    void periodicRunnable(const orlincomm::OrlinEventResult& last);

    // Queries and subscriptions.
    DremlStatus handleDiscoveryRequest(std::shared_ptr<ExecutorRequest> request);
    void onDirective(const orlincomm::OrlinDirective& directive);
    void handleQueryResponse(const orlincomm::OrlinDirective& directive);
    void handlePubSubNotification(const orlincomm::OrlinDirective& directive);

    orlincomm::OrlinComm& mOrlinComm;
    std::shared_ptr<DiscoveryV3Helper> mHelper;
    std::shared_ptr<port::dreml::V3Helper> mV3Helper;
    RegistrationSourceFactory mRegistrationFactory;
    std::shared_ptr<Handler> mHandler;
    std::unique_ptr<DremlDatabase> mDatabase;
    std::shared_ptr<NetworkInterfaces> mDeviceInterfaces;
    std::unordered_map<std::string, std::shared_ptr<ExecutorRequest>> mPendingDiscoveryRequests;
    std::unordered_map<std::string, std::unordered_map<std::string, std::shared_ptr<SubscriptionRequest>>>
        mSubscribers;
    std::shared_ptr<Flag> mDeviceRegistered = std::make_shared<Flag>();
    std::shared_ptr<Flag> mOrlinCommAvailable = std::make_shared<Flag>();
    std::shared_ptr<Flag> mPendingDeviceAddrUpdate = std::make_shared<Flag>();
    std::shared_ptr<Flag> mEndpointRegistered = std::make_shared<Flag>();
    std::shared_ptr<IRegistrationSource> mAccountSwitchManager;  // set on the looper
};

}  // namespace dreml
}  // namespace devicefw

#endif
