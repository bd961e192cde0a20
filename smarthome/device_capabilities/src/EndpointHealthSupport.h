// What the endpoint-health action, its attributes and its report-state
// sessions share: the way onto the action's handler from bus threads, and
// their one log tag.
#ifndef TRAITKIT_ENDPOINT_HEALTH_SUPPORT_H
#define TRAITKIT_ENDPOINT_HEALTH_SUPPORT_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hearthbase/Looper.h"
#include "traitkit/EndpointHealthCapabilityImpl.h"

namespace smarthome {
namespace endpointhealth {

constexpr char kLogTag[] = "EndpointHealthCapabilityImpl";

// Posts to the action's handler while the action lives. The action closes
// it first thing when it goes: closing waits for a post in progress, and
// later posts are refused, so a bus thread never reaches a destroyed
// handler and never holds the action itself.
class HandlerGate {
public:
    explicit HandlerGate(Handler& handler) : mHandler(&handler) {}
    HandlerGate(const HandlerGate&) = delete;
    HandlerGate& operator=(const HandlerGate&) = delete;

    bool send(std::unique_ptr<Message> message) {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHandler != nullptr && mHandler->sendMessage(std::move(message));
    }
    static std::unique_ptr<Message> message(int what, std::shared_ptr<void> payload) {
        auto made = std::make_unique<Message>(what);
        made->payload = std::move(payload);
        return made;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHandler = nullptr;
    }

private:
    std::mutex mMutex;
    Handler* mHandler;
};

}  // namespace endpointhealth

// Tells the action's handler of each update of the battery object.
class EndpointHealthCapabilityImpl::IUpdateListenerImplForCap : public pallox::outreach::api::IUpdateListener {
public:
    explicit IUpdateListenerImplForCap(std::shared_ptr<endpointhealth::HandlerGate> gate) : mGate(std::move(gate)) {}
    void onUpdate(const pallox::outreach::ObjectDictionary& state, pallox::outreach::TimePoint time,
                  const JsonValue& cause) override;

private:
    std::shared_ptr<endpointhealth::HandlerGate> mGate;
    CapSmartHomeLogger mLogger{endpointhealth::kLogTag};
};

// Whether the device's battery state can be asked for and is reported, and
// the device's battery object once its container is known.
class EndpointHealthCapabilityImpl::BatteryStateAttribute {
public:
    BatteryStateAttribute(const Capabilities& capabilities, const ContainerPtr& subscription,
                          std::shared_ptr<endpointhealth::HandlerGate> gate);
    // Finds the battery object in the container and follows its updates.
    void init(const ContainerPtr& subscription);

    bool isRetrievable = false;
    bool isProactivelyReported = false;
    ProxyPtr capability;

private:
    std::shared_ptr<endpointhealth::HandlerGate> mGate;
    ContainerPtr mSubscription;
    std::vector<std::shared_ptr<IUpdateListenerImplForCap>> mListeners;
    CapSmartHomeLogger mLogger{endpointhealth::kLogTag};
};

// One report-state request: asks the hub's health monitor and the device's
// battery object (those retrievable) and collects their answers.
class EndpointHealthCapabilityImpl::ReportStateSession : public std::enable_shared_from_this<ReportStateSession> {
public:
    class ResponseHandlerImpl;

    ReportStateSession(std::shared_ptr<CapActionContext> context, std::shared_ptr<ConnectivityAttribute> connectivity,
                       std::shared_ptr<BatteryStateAttribute> battery,
                       std::shared_ptr<endpointhealth::HandlerGate> gate,
                       std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                       std::shared_ptr<EndpointHealthCapabilityInstance> instance,
                       std::shared_ptr<pallox::outreach::api::ContainerSubscriptions> subscriptions);

    // Sends the requests; false when nothing can be asked or a target is missing.
    bool execute();
    // Merges one answer (bus thread).
    void updateAttrResponse(const std::string& name, bool success, const std::string& error, const std::string& data);
    // Gives up the response handlers: later answers are dropped by the bus.
    void release();

    // What the answers say, read on the handler's thread once all are in.
    bool allSucceeded() const;
    std::string errorText() const;
    std::map<std::string, std::string> answers() const;

private:
    bool sendRequests();
    std::shared_ptr<ResponseHandlerImpl> makeHandler(const std::string& name);

    // One lock for the answers of every session of every device.
    static std::mutex sMutex;

    std::shared_ptr<CapActionContext> mContext;
    size_t mExpected = 0;
    std::map<std::string, std::string> mAnswers;  // one per attribute name
    bool mAllSucceeded = true;
    std::string mError;
    std::shared_ptr<ConnectivityAttribute> mConnectivity;
    std::shared_ptr<BatteryStateAttribute> mBattery;
    std::shared_ptr<endpointhealth::HandlerGate> mGate;
    std::shared_ptr<pallox::outreach::api::ILeaf> mLeaf;
    std::shared_ptr<EndpointHealthCapabilityInstance> mInstance;
    std::shared_ptr<pallox::outreach::api::ContainerSubscriptions> mSubscriptions;
    std::shared_ptr<ResponseHandlerImpl> mConnectivityHandler;
    std::shared_ptr<ResponseHandlerImpl> mBatteryHandler;
    CapSmartHomeLogger mLogger{endpointhealth::kLogTag};
};

}  // namespace smarthome

#endif
