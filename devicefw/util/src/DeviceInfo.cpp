#include "dreml/DeviceInfo.h"

#include <cstring>

#include "cutils/properties.h"
#include "dreml/DremlLogger.h"
#include "dreml/STMetric.h"
#include "ujo_eventmgr.h"
#include "ujo_qzp.h"
#include "ujohal_device_info.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr size_t kEntryCapacity = 50;
constexpr char kTestModeProperty[] = "persist.dreml.TEST_MODE";
constexpr std::chrono::seconds kTestModeWindow(300);
constexpr uint32_t kRegistrationModule = 2;
constexpr uint8_t kRegistrationGroup = 1;
constexpr uint32_t kEventRegistered = 1;
constexpr uint32_t kEventDeregistered = 2;
constexpr uint32_t kEventInvalid = 16;
constexpr uint32_t kRegistrationEvents = kEventRegistered | kEventDeregistered | kEventInvalid;
constexpr int32_t kStateRegistered = 2;
constexpr size_t kTokenCapacity = 2048;
constexpr char kManufacturer[] = "Corvane";
constexpr char kCustomerId[] = "TestCustomerID";

const DremlLogger& logger() {
    static const DremlLogger instance({"DeviceInfo"});
    return instance;
}

// The cached entries: written once, under the lock, by the first read that
// succeeds.
struct Cache {
    std::mutex mutex;
    std::string model;
    std::string type;
    std::string serial;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

std::chrono::nanoseconds sinceBoot() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

DeviceInfoImpl::DeviceInfoImpl() : DeviceInfoImpl(sinceBoot) {}

DeviceInfoImpl::DeviceInfoImpl(Clock clock) : mClock(clock ? std::move(clock) : Clock(sinceBoot)) {}

DeviceInfoImpl::~DeviceInfoImpl() {
    std::vector<ujoEventMgr_subscriberHandle_t> subscribers;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        subscribers.swap(mSubscribers);
    }
    for (auto& handle : subscribers) {
        ujoEventMgr_deregisterSubscriber(&handle);
    }
}

std::string DeviceInfoImpl::getHalDeviceEntry(int entry) {
    char buffer[kEntryCapacity + 1] = {};
    const int result =
        ujoDeviceInfoDsHal_getEntry(static_cast<ujohal_device_info_entry_t>(entry), buffer, kEntryCapacity);
    if (result > 0) {
        return buffer;
    }
    logger().e("%s:reason=errorRetrievingFromUjo,field=%d,status=%d", "getHalDeviceEntry", entry, result);
    DremlMetricsHelper::recordCounter("MetricGetSysPropFailed", Dimensions{{"SystemProperty", std::to_string(entry)}},
                                      "Util");
    return "";
}

namespace {

std::string cached(DeviceInfoImpl& info, std::string Cache::*field, int entry) {
    auto& entries = cache();
    std::lock_guard<std::mutex> lock(entries.mutex);
    if ((entries.*field).empty()) {
        entries.*field = info.getHalDeviceEntry(entry);
    }
    return entries.*field;
}

}  // namespace

std::string DeviceInfoImpl::getModelName() {
    const std::string model = cached(*this, &Cache::model, UJOHAL_DEVICE_INFO_MODEL_NAME);
    logger().d("%s:deviceModel=%s", "getModelName", model.c_str());
    return model;
}

std::string DeviceInfoImpl::getType() {
    const std::string type = cached(*this, &Cache::type, UJOHAL_DEVICE_INFO_DEVICE_TYPE);
    logger().d("%s:deviceType=%s", "getType", type.c_str());
    return type;
}

std::string DeviceInfoImpl::getDSN() {
    const std::string serial = cached(*this, &Cache::serial, UJOHAL_DEVICE_INFO_SERIAL_NUMBER);
    logger().d("%s:dsn=%s", "getDSN", logger().obfuscateEndptId(serial).c_str());
    return serial;
}

std::string DeviceInfoImpl::getManufacturerName() {
    logger().d("%s:manufacturer=%s", "getManufacturerName", kManufacturer);
    return kManufacturer;
}

std::string DeviceInfoImpl::getCustomerDirectedID() {
    logger().d("%s:customerDirectedID=%s", "getCustomerDirectedID", kCustomerId);
    return kCustomerId;
}

bool DeviceInfoImpl::getRegistrationState() {
    int32_t state = 0;
    const int result = ujoQzp_getRegistrationState(&state);
    if (result != 0) {
        logger().e("%s:msg=failedToGetRegistrationState, error=%d", "getRegistrationState", result);
        return false;
    }
    if (state == kStateRegistered) {
        logger().d("%s:msg=deviceIsRegistered", "getRegistrationState");
        return true;
    }
    logger().d("%s:msg=deviceNotRegistered", "getRegistrationState");
    return false;
}

bool DeviceInfoImpl::isDremlTestMode() {
    char value[PROPERTY_VALUE_MAX] = {};
    if (property_get(kTestModeProperty, value, nullptr) <= 0 || std::strcmp(value, "1") != 0) {
        return false;
    }
    const bool on = mClock() < kTestModeWindow;
    logger().i("%s:DremlTestMode=%s", "isDremlTestMode", on ? "true" : "false");
    return on;
}

bool DeviceInfoImpl::registerForRegStateChange(std::function<void(bool)> callback) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(callback);
    }
    ujoEventMgr_subscriberParams_t params{};
    int result = ujoEventMgr_setCallbackSubscribeParams(&params, &DeviceInfoImpl::ujoEventMgrSubscriberCallback, this);
    if (result != 0) {
        logger().e("%s:msg=failedToSetCbSubscribeParams, error=%d", "registerForRegStateChange", result);
        return false;
    }
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    result = ujoEventMgr_registerSubscriber(kRegistrationModule, &params, &handle);
    if (result != 0) {
        logger().e("%s:msg=failedToRegisterEventMgrSubscriber, error=%d", "registerForRegStateChange", result);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSubscribers.push_back(handle);
    }
    result = ujoEventMgr_subscribe(&handle, kRegistrationGroup, kRegistrationEvents);
    if (result != 0) {
        logger().e("%s:msg=failedToSubscribeToEventMgr, error=%d", "registerForRegStateChange", result);
        return false;
    }
    return true;
}

bool DeviceInfoImpl::getQzpToken(std::string& token) {
    std::string buffer(kTokenCapacity, '\0');
    int32_t length = static_cast<int32_t>(kTokenCapacity);
    const int result = ujoQzp_getAccessToken(&buffer[0], &length);
    if (result != 0) {
        logger().e("%s:msg=failedToGetAccessToken, error=%d", "getQzpToken", result);
        return false;
    }
    token.assign(buffer.c_str());
    std::fill(buffer.begin(), buffer.end(), '\0');
    return true;
}

void DeviceInfoImpl::invokeRegStateChangeCallback(bool registered) {
    std::function<void(bool)> callback;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        callback = mCallback;
    }
    if (callback) {
        callback(registered);
    }
}

void DeviceInfoImpl::ujoEventMgrSubscriberCallback(ujoEventMgr_eventParams_s* eventParams, void* context) {
    constexpr char kName[] = "ujoEventMgrSubscriberCallback";
    if (eventParams == nullptr || context == nullptr) {
        logger().e("%s:msg=invalidCallbackParams", kName);
        return;
    }
    if (eventParams->moduleId != kRegistrationModule || eventParams->groupId != kRegistrationGroup) {
        logger().d("%s:msg=obtainedSpuriousCallback, moduleId=%d, groupId=%d", kName,
                   static_cast<int>(eventParams->moduleId), static_cast<int>(eventParams->groupId));
        return;
    }
    auto* info = static_cast<DeviceInfoImpl*>(context);
    switch (eventParams->eventId) {
        case kEventRegistered:
            logger().d("%s:msg=deviceRegisteredEvent", kName);
            info->invokeRegStateChangeCallback(true);
            return;
        case kEventDeregistered:
            logger().d("%s:msg=deviceDeregisteredEvent", kName);
            break;
        case kEventInvalid:
            logger().d("%s:msg=deviceInvalidEvent", kName);
            break;
        default:
            logger().d("%s:msg=unknownUJOEvent, evenId=%d", kName, static_cast<int>(eventParams->eventId));
            break;
    }
    info->invokeRegStateChangeCallback(false);
}

std::shared_ptr<IDeviceInfo> DeviceInfo::getImpl() {
    static std::mutex mutex;
    static std::shared_ptr<IDeviceInfo> instance;
    std::lock_guard<std::mutex> lock(mutex);
    if (!instance) {
        instance = std::make_shared<DeviceInfoImpl>();
    }
    return instance;
}

}  // namespace dreml
}  // namespace devicefw
