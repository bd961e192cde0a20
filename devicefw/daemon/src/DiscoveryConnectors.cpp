#include "DiscoveryConnectors.h"

#include "DremlDGlobals.h"

namespace devicefw {
namespace dreml {

InitGate::InitGate(const DremlLogger& logger, const char* initFunction)
        : mLogger(logger), mInitFunction(initFunction) {}

void InitGate::init(const ptypes::InitCallback& callback) {
    std::lock_guard<std::mutex> lock(mLock);
    switch (mManagerState) {
        case INITIALIZING:
            mLogger.d("%s:msg=discMgrNotReady, action=enqueueInitCallback", mInitFunction);
            mPending.push_back(callback);
            return;
        case READY:
            mLogger.d("%s:msg=discMgrReady, action=invokeCallback", mInitFunction);
            callback(ptypes::DREML_STATUS_OK);
            return;
        case INIT_FAILED:
            mLogger.d("%s:msg=discMgrInitFailed, action=invokeCallback", mInitFunction);
            callback(ptypes::DREML_STATUS_EFATAL);
            return;
        default:
            mLogger.e("%s:msg=unknownDiscMgrState, state=%u", mInitFunction, static_cast<unsigned>(mManagerState));
            callback(ptypes::DREML_STATUS_EFATAL);
    }
}

void InitGate::onManagerState(int32_t state) {
    std::lock_guard<std::mutex> lock(mLock);
    mManagerState = state;
    DremlStatus status = ptypes::DREML_STATUS_OK;
    if (state == READY) {
        mLogger.d("%s:msg=receivedDiscMgrInitSuccess", "operator()");
    } else {
        mLogger.e("%s:msg=receivedDiscMgrInitFailure, state=%u", "operator()", static_cast<unsigned>(state));
        status = ptypes::DREML_STATUS_EFATAL;
    }
    mLogger.d("%s:msg=invokingPendingInitCallbacks", "operator()");
    for (const auto& callback : mPending) {
        callback(status);
    }
    mPending.clear();
}

namespace {

std::shared_ptr<InitGate> gateOn(DiscoveryManager& manager, const DremlLogger& logger, const char* function) {
    auto gate = std::make_shared<InitGate>(logger, function);
    manager.registerInitCompleteCallback([gate](int32_t state) { gate->onManagerState(state); });
    return gate;
}

}  // namespace

AdvertiseConnectorImpl::AdvertiseConnectorImpl(std::shared_ptr<DiscoveryManager> manager)
        : mManager(std::move(manager)), mGate(gateOn(*mManager, gAdvertiseConnectorImplLogger, "advertiseInit")) {}

DremlStatus AdvertiseConnectorImpl::init(ptypes::InitCallback callback) {
    gAdvertiseConnectorImplLogger.d("%s:initAdvertise", "advertiseInit");
    mGate->init(callback);
    return ptypes::DREML_STATUS_OK;
}

DremlStatus AdvertiseConnectorImpl::advertise(const std::string& serviceName,
                                              std::shared_ptr<ptypes::advertise::AdvertiseBuilder> builder,
                                              ptypes::advertise::AdvertiseCallback callback) {
    const DremlLogger& log = gAdvertiseConnectorImplLogger;
    log.d("%s:name=%s,modes=%d,serviceAddress=%p", "advertise", serviceName.c_str(), builder ? builder->getModes() : 0,
          builder ? static_cast<void*>(builder->getServiceAddress().get()) : nullptr);
    auto request = std::make_shared<AdvertiseRequest>();
    request->serviceName = serviceName;
    request->builder = std::move(builder);
    request->callback = std::move(callback);
    mManager->enqueueAdvertiseRequest(request);
    log.d("%s:msg=sentAdvertiseRequest", "advertise");
    return ptypes::DREML_STATUS_OK;
}

DiscoveryConnectorImpl::DiscoveryConnectorImpl(std::shared_ptr<DiscoveryManager> manager)
        : mManager(std::move(manager)), mGate(gateOn(*mManager, gDiscoveryConnectorImplLogger, "discoveryInit")) {}

DremlStatus DiscoveryConnectorImpl::init(ptypes::InitCallback callback) {
    gDiscoveryConnectorImplLogger.d("%s:initDiscovery", "discoveryInit");
    mGate->init(callback);
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryConnectorImpl::discover(const std::string& clientName, const std::string& serviceName,
                                             std::shared_ptr<ptypes::discovery::DiscoveryBuilder> builder,
                                             int32_t type, ptypes::discovery::DiscoveryCallback callback) {
    const DremlLogger& log = gDiscoveryConnectorImplLogger;
    const int32_t modes = builder ? builder->getModes() : 0;
    const int32_t scope = builder && !builder->getDiscoveryFilter().empty() ? builder->getDiscoveryFilter()[0] : 0;
    log.d("%s:client=%s, serviceName=%s,type=%d,mode=%d,scope=%d", "discover", clientName.c_str(),
          serviceName.c_str(), type, modes, scope);
    auto request = std::make_shared<DiscoveryRequest>();
    request->clientName = clientName;
    request->serviceName = serviceName;
    request->builder = std::move(builder);
    request->type = type;
    request->callback = std::move(callback);
    mManager->enqueueDiscoveryRequest(request);
    log.d("%s:msg=sentDiscoveryRequest", "discover");
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryConnectorImpl::subscribe(const std::string& clientName, const std::string& serviceName,
                                              ptypes::discovery::SubscriptionCallback callback) {
    const DremlLogger& log = gDiscoveryConnectorImplLogger;
    log.d("%s:client=%s, serviceName=%s", "subscribe", clientName.c_str(), serviceName.c_str());
    auto request = std::make_shared<SubscriptionRequest>();
    request->clientName = clientName;
    request->serviceName = serviceName;
    request->callback = std::move(callback);
    mManager->enqueueSubscribeRequest(request);
    log.d("%s:msg=sentSubscribeRequest", "subscribe");
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryConnectorImpl::unsubscribe(const std::string& clientName, const std::string& serviceName) {
    const DremlLogger& log = gDiscoveryConnectorImplLogger;
    log.d("%s:client=%s, serviceName=%s", "unsubscribe", clientName.c_str(), serviceName.c_str());
    auto request = std::make_shared<SubscriptionRequest>();
    request->clientName = clientName;
    request->serviceName = serviceName;
    mManager->enqueueUnsubscribeRequest(request);
    log.d("%s:msg=sentUnsubscribeRequest", "unsubscribe");
    return ptypes::DREML_STATUS_OK;
}

}  // namespace dreml
}  // namespace devicefw
