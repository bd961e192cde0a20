#include "DiscoveryManager.h"

#include "CloudDiscoveryExecutor.h"
#include "DremlDGlobals.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {

namespace {

const DremlLogger& log() { return gDiscMgrLogger; }

}  // namespace

DiscoveryManager::Options DiscoveryManager::defaultOptions() {
    Options options;
    options.looper = gDiscoveryLooper;
    options.makeCloudExecutor = [] {
        return std::make_unique<CloudDiscoveryExecutor>(CloudDiscoveryExecutor::defaultOptions());
    };
    options.monitor = std::make_unique<IPAddrMonitor>();
    return options;
}

DiscoveryManager::DiscoveryManager(Options options)
        : mHandler(std::make_shared<Handler>(options.looper,
                                             [this](std::unique_ptr<Message> message) { handlerCb(std::move(message)); })),
          mMonitor(std::move(options.monitor)),
          mMonitorRetryMs(options.monitorRetryMs) {
    mExecutors.max_load_factor(1.0);
    mExecutors[CLOUD_DISCOVERY_EXECUTOR].executor = options.makeCloudExecutor();
}

DiscoveryManager::~DiscoveryManager() {
    log().i("%s:msg=shuttingDown", "~DiscoveryManager");
    mHandler->quitSafely();
    mMonitor.reset();
    // Taken out under the lock first: an executor's last callback, which
    // its destruction waits for, then finds no entry.
    std::unordered_map<int32_t, Entry> executors;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mInitCompleteCallbacks.clear();
        executors.swap(mExecutors);
    }
    executors.clear();
}

void DiscoveryManager::start() { mHandler->sendEmptyMessage(kInit); }

int32_t DiscoveryManager::getState() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mState;
}

DremlStatus DiscoveryManager::registerInitCompleteCallback(InitCompleteCallback callback) {
    int32_t state;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        if (!mInitCompleted) {
            mInitCompleteCallbacks.push_back(std::move(callback));
            return ptypes::DREML_STATUS_OK;
        }
        state = mState;
    }
    // Too late for the initialisation's own call: told the outcome at once.
    callback(state);
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryManager::enqueueAdvertiseRequest(std::shared_ptr<AdvertiseRequest> request) {
    log().i("%s:msg=enqueueAdvertiseRequest", "enqueueAdvertiseRequest");
    mHandler->sendMessage(mHandler->obtainMessage(kAdvertise, std::move(request)));
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryManager::enqueueDiscoveryRequest(std::shared_ptr<DiscoveryRequest> request) {
    log().i("%s:msg=enqueueDiscoveryRequest", "enqueueDiscoveryRequest");
    mHandler->sendMessage(mHandler->obtainMessage(kDiscovery, std::move(request)));
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryManager::enqueueSubscribeRequest(std::shared_ptr<SubscriptionRequest> request) {
    log().i("%s:msg=enqueueSubscribeRequest", "enqueueSubscribeRequest");
    mHandler->post([this, request] {
        log().d("%s:msg=sendSubscriptionRequestToCloudDiscoveryExecutor", "operator()");
        auto entry = mExecutors.find(CLOUD_DISCOVERY_EXECUTOR);
        DremlStatus status = ptypes::DREML_STATUS_ENOTSUP;
        if (entry != mExecutors.end()) {
            status = entry->second.executor->processSubscribeRequest(request);
            if (status == 0) {
                return;
            }
            log().e("%s:msg=failedToProcessSubscribeRequest", "operator()");
        } else {
            log().e("%s:msg=cloudDiscoveryExecutorNotEnabled", "operator()");
        }
        if (request->callback) {
            request->callback(status, nullptr, nullptr);
        }
    });
    return ptypes::DREML_STATUS_OK;
}

DremlStatus DiscoveryManager::enqueueUnsubscribeRequest(std::shared_ptr<SubscriptionRequest> request) {
    log().i("%s:msg=enqueueUnsubscribeRequest", "enqueueUnsubscribeRequest");
    mHandler->post([this, request] {
        log().d("%s:msg=sendUnsubscriptionRequestToCloudDiscoveryExecutor", "operator()");
        auto entry = mExecutors.find(CLOUD_DISCOVERY_EXECUTOR);
        if (entry == mExecutors.end()) {
            log().e("%s:msg=cloudDiscoveryExecutorNotEnabled", "operator()");
        } else if (entry->second.executor->processUnsubscribeRequest(request) != 0) {
            log().e("%s:msg=failedToProcessUnsubscribeRequest", "operator()");
        }
    });
    return ptypes::DREML_STATUS_OK;
}

void DiscoveryManager::handlerCb(std::unique_ptr<Message> message) {
    const char* fn = "handlerCb";
    if (!message) {
        log().e("%s:nullCbMsg", fn);
        return;
    }
    log().d("%s:msg=%d", fn, message->what);
    switch (message->what) {
        case kInit:
            handleInit();
            return;
        case kAdvertise:
            handleAdvertiseRequest(std::static_pointer_cast<AdvertiseRequest>(message->sharedObj));
            return;
        case kDiscovery:
            handleDiscoveryRequest(std::static_pointer_cast<DiscoveryRequest>(message->sharedObj));
            return;
        case kPublishDeviceAddr:
            handlePublishDeviceAddrRequest(std::static_pointer_cast<NetworkInterfaces>(message->sharedObj));
            return;
        default:
            log().e("%s:msg=invalidMsgType, what=%d", fn, message->what);
    }
}

void DiscoveryManager::handleInit() {
    const char* fn = "handleInit";
    log().d("%s:msg=initializingExecutors", fn);
    for (auto& entry : mExecutors) {
        const int32_t type = entry.first;
        log().d("%s:msg=initializing%s", fn, executorTypeName(type));
        const DremlStatus status =
            entry.second.executor->init([this, type](DremlStatus result) { onExecutorInit(type, result); });
        if (status != 0) {
            log().e("%s:msg=failedToInvokeInit, executor=%s, error=%d", fn, executorTypeName(type), status);
        }
    }
}

void DiscoveryManager::onExecutorInit(int32_t type, DremlStatus status) {
    const char* fn = "operator()";
    std::lock_guard<std::recursive_mutex> lock(mLock);
    auto entry = mExecutors.find(type);
    if (entry == mExecutors.end()) {
        return;
    }
    if (status != 0) {
        entry->second.state = INIT_FAILED;
        log().e("%s:msg=failedToInit%s, error=%d", fn, executorTypeName(type), status);
        DremlMetricsHelper::recordCounter("MetricExecutorInitFailed", Dimensions{{"Mode", executorModeName(type)}},
                                          "Discovery");
        mHandler->post([this, status] { initComplete(status); });
        return;
    }
    log().d("%s:msg=%s, state=%s", fn, executorTypeName(type), initStateName(READY));
    entry->second.state = READY;
    bool allReady = true;
    for (const auto& each : mExecutors) {
        if (each.second.state == INITIALIZING) {
            return;
        }
        allReady = allReady && each.second.state == READY;
    }
    log().i("%s:msg=allExecutorsCompletedInit", fn);
    if (!allReady) {
        log().e("%s:msg=NotAllExecutorsReady", fn);
        mHandler->post([this] { initComplete(ptypes::DREML_STATUS_EFATAL); });
        return;
    }
    log().d("%s:msg=allExecutorsReady", fn);
    mHandler->post([this] { monitoringRunnable(0); });
}

void DiscoveryManager::monitoringRunnable(int retry) {
    const DremlStatus status = startIPAddrMonitoring();
    if (status == 0) {
        mHandler->post([this] { initComplete(ptypes::DREML_STATUS_OK); });
    } else if (retry <= kMaxMonitorRetries) {
        log().e("%s:msg=failedToStartIpAddrMonitoring, status=%d, retryNum=%d, action=retrying", "operator()", status,
                retry);
        mHandler->postDelayed([this, retry] { monitoringRunnable(retry + 1); }, mMonitorRetryMs);
    } else {
        log().e("%s:msg=maxIpAddrMonitorRetriesReached, status=%d, action=declareInitFailure", "operator()", status);
        mHandler->post([this, status] { initComplete(status); });
    }
}

DremlStatus DiscoveryManager::startIPAddrMonitoring() {
    const char* fn = "startIPAddrMonitoring";
    log().d("%s:msg=initIPAddrMonitoring", fn);
    int32_t status = mMonitor->init();
    if (status != 0) {
        log().e("%s:msg=initializeMonitorFailed, error=%d", fn, status);
        return static_cast<DremlStatus>(status);
    }
    log().d("%s:msg=ipAddrMonitorInitialized", fn);
    // The monitor is released before the handler, which refuses work once
    // the manager shuts down.
    status = mMonitor->start([this](int32_t state, std::shared_ptr<IPAddressMap> addresses, int32_t result) {
        ipAddrMonitorCb(state, std::move(addresses), result);
    });
    if (status != 0) {
        log().e("%s:msg=startMonitorFailed, error=%d", fn, status);
        return static_cast<DremlStatus>(status);
    }
    log().d("%s:msg=startedIPAddrMonitoring", fn);
    if (!mMonitor->isDeviceConnected()) {
        log().d("%s:msg=deviceNotConnected", fn);
        return ptypes::DREML_STATUS_OK;
    }
    log().d("%s:msg=deviceIsConnected", fn);
    auto interfaces = interfacesOf(mMonitor->getIPAddress(), fn);
    mHandler->sendMessage(mHandler->obtainMessage(kPublishDeviceAddr, interfaces));
    return ptypes::DREML_STATUS_OK;
}

std::shared_ptr<NetworkInterfaces> DiscoveryManager::interfacesOf(const IPAddressMap& addresses,
                                                                  const char* function) {
    auto interfaces = std::make_shared<NetworkInterfaces>();
    for (const auto& entry : addresses) {
        const std::string protocol = ptypes::DremlTypes::getIPVersionName(entry.first);
        log().d("%s:msg=networkConnected, protocol=%s, address=%s\n", function, protocol.c_str(),
                log().obfuscateIp(entry.second).c_str());
        interfaces->push_back(std::make_shared<NetworkInterfaceInfo>(protocol, "wlan0", entry.second));
    }
    return interfaces;
}

void DiscoveryManager::ipAddrMonitorCb(int32_t netState, std::shared_ptr<IPAddressMap> addresses, int32_t status) {
    const char* fn = "ipAddrMonitorCb";
    if (status != 0) {
        log().e("%s:msg=ipAddrMonitorFailed, status=%d", fn, status);
        return;
    }
    log().i("%s:msg=receivedIPAddrMonitorCb, state=%s", fn, netStateName(netState));
    if (netState != NET_STATE_CONNECTED) {
        return;
    }
    auto interfaces = interfacesOf(addresses ? *addresses : IPAddressMap(), fn);
    log().d("%s:msg=enqueuePublishDeviceAddrMessage", fn);
    mHandler->sendMessage(mHandler->obtainMessage(kPublishDeviceAddr, interfaces));
}

void DiscoveryManager::initComplete(DremlStatus status) {
    const char* fn = "operator()";
    std::vector<InitCompleteCallback> callbacks;
    int32_t state;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        log().d("%s:msg=initCompleteRunnable", fn);
        if (status != 0) {
            mState = INIT_FAILED;
            log().e("%s:msg=initFailure, error=%d", fn, status);
        } else {
            mState = READY;
            log().d("%s:msg=initSuccess", fn);
        }
        log().d("%s:msg=invokingInitCompleteCallbacks", fn);
        callbacks.swap(mInitCompleteCallbacks);
        state = mState;
        mInitCompleted = true;
    }
    // Outside the lock: a callback may register again.
    for (const auto& callback : callbacks) {
        callback(state);
    }
}

int32_t DiscoveryManager::targetOf(int32_t modes, const char* function,
                                   const std::function<void(DremlStatus)>& complete) {
    int32_t target;
    if (modes == ptypes::DREML_MODE_CLOUD) {
        log().d("%s:msg=sendToCloudDiscExecutor", function);
        target = CLOUD_DISCOVERY_EXECUTOR;
    } else if (modes == ptypes::DREML_MODE_LOCAL) {
        log().d("%s:msg=sendToLocalDiscExecutor", function);
        target = LOCAL_DISCOVERY_EXECUTOR;
    } else {
        log().e("%s:msg=invalidMode, mode=%d", function, modes);
        complete(ptypes::DREML_STATUS_EINVAL);
        return -1;
    }
    if (mExecutors.find(target) == mExecutors.end()) {
        log().e("%s:msg=%sNotEnabled", function, executorTypeName(target));
        complete(ptypes::DREML_STATUS_ENOTSUP);
        return -1;
    }
    return target;
}

void DiscoveryManager::handleAdvertiseRequest(const std::shared_ptr<AdvertiseRequest>& request) {
    const char* fn = "handleAdvertiseRequest";
    log().d("%s:msg=handleAdvertiseRequest", fn);
    const int32_t modes = request->builder ? request->builder->getModes() : 0;
    const int32_t target = targetOf(modes, fn, [&](DremlStatus status) { request->complete(status); });
    if (target < 0) {
        return;
    }
    const DremlStatus status = mExecutors[target].executor->processAdvertiseRequest(request);
    Dimensions dims{{"Mode", executorModeName(target)}, {"ServiceName", request->serviceName}};
    DremlMetricsHelper::recordCounter("MetricAdvRequest", dims, "Discovery");
    if (status != 0) {
        log().e("%s:msg=failedToPerformAdvertise, error=%d, executor=%s", fn, status, executorTypeName(target));
        dims["FailureCause"] = ptypes::DremlTypes::getStatusName(status);
        DremlMetricsHelper::recordCounter("MetricProcessAdvReqFailed", dims, "Discovery");
    }
}

void DiscoveryManager::handleDiscoveryRequest(const std::shared_ptr<DiscoveryRequest>& request) {
    const char* fn = "handleDiscoveryRequest";
    log().d("%s:msg=handleDiscoveryRequest", fn);
    const int32_t modes = request->builder ? request->builder->getModes() : 0;
    const int32_t target = targetOf(modes, fn, [&](DremlStatus status) { request->fail(status); });
    if (target < 0) {
        return;
    }
    const DremlStatus status = mExecutors[target].executor->processDiscoveryRequest(request);
    Dimensions dims{{"Mode", executorModeName(target)},
                    {"ServiceName", request->serviceName},
                    {"ClientName", request->clientName}};
    DremlMetricsHelper::recordCounter("MetricDiscRequest", dims, "Discovery");
    if (status != 0) {
        log().e("%s:msg=failedToPerformDiscovery, error=%d, executor=%s", fn, status, executorTypeName(target));
        dims["FailureCause"] = ptypes::DremlTypes::getStatusName(status);
        DremlMetricsHelper::recordCounter("MetricProcessDiscReqFailed", dims, "Discovery");
    }
}

DremlStatus DiscoveryManager::handlePublishDeviceAddrRequest(const std::shared_ptr<NetworkInterfaces>& interfaces) {
    const char* fn = "handlePublishDeviceAddrRequest";
    auto entry = mExecutors.find(CLOUD_DISCOVERY_EXECUTOR);
    if (entry == mExecutors.end()) {
        log().d("%s:msg=%sNotEnabled", fn, executorTypeName(CLOUD_DISCOVERY_EXECUTOR));
        return ptypes::DREML_STATUS_ENOTSUP;
    }
    const DremlStatus status = entry->second.executor->processPublishDeviceAddrRequest(interfaces, false);
    if (status != 0) {
        log().e("%s:msg=failedToPublishDeviceAddr, error=%d", fn, status);
        DremlMetricsHelper::recordCounter("MetricProcessPublishDeviceAddrReqFailed", "Cloud", "Cloud");
    }
    return status;
}

}  // namespace dreml
}  // namespace devicefw
