#include "IPAddrMonitor.h"

#include <arpa/inet.h>

#include <cstring>

#include "dreml/DremlLogger.h"
#include "dreml/STMetric.h"
#include "dreml/Utils.h"
#include "ujo_netmgr.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr uint32_t kNetMgrModule = 34;
constexpr uint8_t kNetStateGroup = 1;
constexpr uint32_t kEveryEvent = 0;
constexpr int kInterface = 0;
constexpr size_t kAddressCapacity = 16;
constexpr char kMetricSource[] = "Util";

const DremlLogger& frontLogger() {
    static const DremlLogger instance({"IPAddrMonitor"});
    return instance;
}

const DremlLogger& logger() {
    static const DremlLogger instance({"IpAddrMonitorImpl"});
    return instance;
}

// The event's value: one bit per state, as the network manager publishes.
int32_t stateOfEvent(uint32_t value) {
    switch (value) {
        case 1: return NET_STATE_CONNECTING;
        case 2: return NET_STATE_CONNECTED;
        case 4: return NET_STATE_DISCONNECTING;
        case 8: return NET_STATE_DISCONNECTED;
        default: return NET_STATE_UNKNOWN;
    }
}

}  // namespace

const char* netStateName(int32_t state) {
    static const char* const names[] = {"CONNECTING", "CONNECTED", "DISCONNECTING", "DISCONNECTED"};
    return state >= NET_STATE_CONNECTING && state < NET_STATE_UNKNOWN ? names[state] : "UNKNOWN";
}

IpAddrMonitorImpl::~IpAddrMonitorImpl() {
    const char* f = "~IpAddrMonitorImpl";
    if (mMonitoring) deregister(f);
    if (mNetMgrInitialized) {
        const int status = ujoNetMgr_deinit();
        if (status != 0) logger().e("%s:msg=ujoNetMgrDeinitFailed, error=%s", f, strerror(status));
    }
}

bool IpAddrMonitorImpl::deregister(const char* function) {
    const int status = ujoEventMgr_deregisterSubscriber(&mSubscriber);
    if (status != 0) {
        logger().e("%s:msg=ujoEventMgrDeregisterNetworkStateEventFailed, error=%s", function, strerror(status));
        DremlMetricsHelper::recordCounter("MetricDeregisterIPAddrCallbackFailed", kMetricSource);
        return false;
    }
    mSubscriber = nullptr;
    return true;
}

int32_t IpAddrMonitorImpl::init() {
    const int status = ujoNetMgr_init(0);
    if (status != 0) {
        logger().e("%s:msg=ujoNetMgrInitFailed, error=%s", "init", strerror(status));
        DremlMetricsHelper::recordCounter("MetricInitIPAddrMonitorFailed", kMetricSource);
        return DREML_STATUS_EFATAL;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        mNetState = NET_STATE_UNKNOWN;
    }
    mNetMgrInitialized = true;
    return DREML_STATUS_OK;
}

int32_t IpAddrMonitorImpl::start(IPAddrMonitorCallback callback) {
    const char* f = "start";
    if (mMonitoring) {
        logger().w("%s:msg=monitoringInProgress", f);
        return DREML_STATUS_OK;
    }
    // Stored before the subscription: the first event may come at once.
    {
        std::lock_guard<std::mutex> lock(mCallbackLock);
        mCallback = std::move(callback);
    }
    ujoEventMgr_subscriberParams_t params{UJO_EVENTMGR_CALLBACK_KIND, &IpAddrMonitorImpl::handleNetStateChange, this};
    int status = ujoEventMgr_registerSubscriber(kNetMgrModule, &params, &mSubscriber);
    if (status != 0) {
        mSubscriber = nullptr;
        logger().e("%s:msg=register networkChange subscriber failed(%s)", f, strerror(status));
        DremlMetricsHelper::recordCounter("MetricRegisterIPAddrCallbackFailed", kMetricSource);
        return DREML_STATUS_EFATAL;
    }
    status = ujoEventMgr_subscribe(&mSubscriber, kNetStateGroup, kEveryEvent);
    if (status != 0) {
        logger().e("%s:msg=subscribe networkChange net state event failed(%s)", f, strerror(status));
        ujoEventMgr_deregisterSubscriber(&mSubscriber);
        mSubscriber = nullptr;
        DremlMetricsHelper::recordCounter("MetricRegisterIPAddrCallbackFailed", kMetricSource);
        return DREML_STATUS_EFATAL;
    }
    logger().d("%s:msg=startedRegisteringNetworkStateEvent", f);
    mMonitoring = true;
    const int32_t state = fetchNetState();
    std::lock_guard<std::mutex> lock(mLock);
    mNetState = state;
    return DREML_STATUS_OK;
}

int32_t IpAddrMonitorImpl::stop() {
    const char* f = "stop";
    if (mMonitoring) {
        if (!deregister(f)) return DREML_STATUS_EFATAL;
    } else {
        logger().w("%s:msg=IPAddrMonitorInactive", f);
    }
    mMonitoring = false;
    return DREML_STATUS_OK;
}

IPAddressMap IpAddrMonitorImpl::getIPAddress() {
    ujoNetMgr_ipv4Config_t config{};
    const int status = ujoNetMgr_getIpv4Config(kInterface, &config);
    if (status != 0) {
        logger().e("%s:msg=failedToGetIpInfo, error=%s", "getIPAddress", strerror(status));
        return {};
    }
    char text[kAddressCapacity] = {};
    if (inet_ntop(config.family, &config.address, text, sizeof(text)) == nullptr) {
        logger().e("%s:msg=failedToGetIpInfo, error=%s", "getIPAddress", strerror(errno));
        return {};
    }
    return {{kProtocolIPv4, text}};
}

bool IpAddrMonitorImpl::isDeviceConnected() {
    return getNetState() == NET_STATE_CONNECTED;
}

int32_t IpAddrMonitorImpl::getNetState() {
    std::lock_guard<std::mutex> lock(mLock);
    return mNetState;
}

int32_t IpAddrMonitorImpl::fetchNetState() {
    const char* f = "fetchNetState";
    if (!mNetMgrInitialized) {
        logger().e("%s:Not yet initialized", f);
        return NET_STATE_UNKNOWN;
    }
    int state = NET_STATE_UNKNOWN;
    if (ujoNetMgr_getNetworkState(kInterface, &state) != 0) {
        logger().e("%s:msg=ujoNetMgrFailedToGetNetState", f);
        return NET_STATE_UNKNOWN;
    }
    logger().d("%s:netState=%d", f, state);
    return state >= NET_STATE_CONNECTING && state < NET_STATE_UNKNOWN ? state : NET_STATE_UNKNOWN;
}

void IpAddrMonitorImpl::handleNetStateChange(ujoEventMgr_eventParams_s* event, void* context) {
    if (event == nullptr || context == nullptr) return;
    static_cast<IpAddrMonitorImpl*>(context)->onNetStateChange(event->groupId, event->eventId);
}

void IpAddrMonitorImpl::onNetStateChange(uint8_t group, uint32_t value) {
    const char* f = "handleNetStateChange";
    if (group != kNetStateGroup) {
        logger().e("%s:Unknown group_id %s", f, std::to_string(group).c_str());
        return;
    }
    const int32_t state = stateOfEvent(value);
    logger().i("%s:state=%d", f, state);
    {
        std::lock_guard<std::mutex> lock(mLock);
        mNetState = state;
    }
    auto addresses = std::make_shared<IPAddressMap>();
    if (state == NET_STATE_CONNECTED) {
        *addresses = getIPAddress();
        for (const auto& entry : *addresses) {
            logger().d("%s:msg=IPAddress, protocolVersion=%d, address=%s", f, entry.first, entry.second.c_str());
        }
    }
    std::lock_guard<std::mutex> lock(mCallbackLock);
    if (mCallback) mCallback(state, addresses, DREML_STATUS_OK);
}

IPAddrMonitor::IPAddrMonitor() : IPAddrMonitor([] { return std::make_unique<IpAddrMonitorImpl>(); }) {}

IPAddrMonitor::IPAddrMonitor(ImplFactory makeImpl) : mMakeImpl(std::move(makeImpl)) {
    frontLogger().d("%s:msg=IPAddrMonitorCreated", "IPAddrMonitor");
}

int32_t IPAddrMonitor::init() {
    mImpl = mMakeImpl();
    const int32_t status = mImpl->init();
    mInitialized = status == DREML_STATUS_OK;
    if (!mInitialized) frontLogger().e("%s:msg=initializeMonitoringFailed, error=%s", "init", strerror(status));
    return status;
}

int32_t IPAddrMonitor::start(IPAddrMonitorCallback callback) {
    const char* f = "start";
    if (!callback) {
        frontLogger().e("%s:msg=invalidCallbackFunction", f);
        mStarted = false;
        return DREML_STATUS_EINVAL;
    }
    if (!mImpl) {
        // start before init: the monitor has nothing to start.
        frontLogger().w("%s:msg=monitorNotInit", f);
        mStarted = false;
        return DREML_STATUS_ENOTREADY;
    }
    const int32_t status = mImpl->start(std::move(callback));
    mStarted = status == DREML_STATUS_OK;
    if (!mStarted) frontLogger().e("%s:msg=startMonitoringFailed, error=%s", f, strerror(status));
    return status;
}

IPAddressMap IPAddrMonitor::getIPAddress() {
    if (!mInitialized) {
        frontLogger().w("%s:msg=monitorNotInit", "getIPAddress");
        return {};
    }
    return mImpl->getIPAddress();
}

bool IPAddrMonitor::isDeviceConnected() {
    if (!mInitialized) {
        frontLogger().w("%s:msg=monitorNotInit", "isDeviceConnected");
        return false;
    }
    return mImpl->isDeviceConnected();
}

}  // namespace dreml
}  // namespace devicefw
