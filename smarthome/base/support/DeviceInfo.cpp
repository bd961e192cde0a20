#include "hearthbase/DeviceInfo.h"

#include <ujo_eventmgr.h>
#include <ujo_qzp.h>
#include <ujo_qzplite.h>
#include <ujohal_device_info.h>
#include <ujohal_kv_storage.h>

#include <cstring>
#include <map>
#include <vector>

#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &DEVICE_LOGGER = *new SmartHomeLogger("DeviceInfo");
const SmartHomeLogger &ACCOUNT_LOGGER = *new SmartHomeLogger("AccountInfo");
const SmartHomeLogger &AED_LOGGER = *new SmartHomeLogger("AEDNetworkInfo");
const SmartHomeLogger &REGISTRATION_LOGGER = *new SmartHomeLogger("DeviceRegistrationInfoImpl");

constexpr int ENTRY_SERIAL_NUMBER = 10;
constexpr int ENTRY_DEVICE_TYPE = 11;
constexpr int ENTRY_MANUFACTURER_NAME = 28;
constexpr size_t HAL_VALUE_MAX = 16;
constexpr char MARKETPLACE_KEY[] = "qzp.preferred_marketplace";
constexpr size_t MARKETPLACE_BUFFER = 512;
constexpr uint32_t COUNTRY_CODE_ATTRIBUTE = 1;
constexpr size_t ACCOUNT_BUFFER = 128;
constexpr int REGISTERED = 2;
constexpr uint32_t REGISTRATION_MODULE = 2;
constexpr uint8_t REGISTRATION_GROUP = 1;
constexpr uint32_t REGISTERED_EVENT = 1;

// Acoustic-event endpoints by marketplace. The marketplace identifiers and
// regional hosts are the cloud service's configuration; these are the
// values of this build.
constexpr char ENDPOINT_NA[] = "https://aed-na.kiln42.net/v1/AcousticEvents";
constexpr char ENDPOINT_EU[] = "https://aed-eu.kiln42.net/v1/AcousticEvents";
constexpr char ENDPOINT_FE[] = "https://aed-fe.kiln42.net/v1/AcousticEvents";

const std::map<std::string, const char*>& endpointTable() {
    static const std::map<std::string, const char*> table = [] {
        std::map<std::string, const char*> entries;
        const std::pair<const char*, int> regions[] = {{ENDPOINT_NA, 9}, {ENDPOINT_EU, 11}, {ENDPOINT_FE, 3}};
        const char* prefixes[] = {"NA", "EU", "FE"};
        for (int region = 0; region < 3; ++region) {
            for (int i = 1; i <= regions[region].second; ++i) {
                entries[std::string("MP") + prefixes[region] + std::to_string(i)] = regions[region].first;
            }
        }
        return entries;
    }();
    return table;
}

std::mutex gCacheMutex;

// The cached value, fetched again while it is empty.
std::string cached(std::string& cache, int entry) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    if (cache.empty()) {
        cache = DeviceInfo::getHalDeviceEntry(entry);
    }
    return cache;
}

}  // namespace

std::string DeviceInfo::getHalDeviceEntry(int entry) {
    char buffer[HAL_VALUE_MAX + 1] = {};
    const int result =
            ujoDeviceInfoDsHal_getEntry(static_cast<ujohal_device_info_entry_t>(entry), buffer, HAL_VALUE_MAX);
    if (result < 1) {
        DEVICE_LOGGER.e("%s:reason=errorRetrievingFromUjo, status=%d", __func__, result);
        return "";
    }
    return buffer;
}

std::string DeviceInfo::getDeviceType() {
    static std::string cache;
    const std::string value = cached(cache, ENTRY_DEVICE_TYPE);
    DEVICE_LOGGER.d("%s:deviceType=%s", __func__, value.c_str());
    return value;
}

std::string DeviceInfo::getDeviceSerialNumber() {
    static std::string cache;
    const std::string value = cached(cache, ENTRY_SERIAL_NUMBER);
    DEVICE_LOGGER.d("%s:DeviceSerialNumber=%s", __func__, value.c_str());
    return value;
}

std::string DeviceInfo::getManufacturerName() {
    static std::string cache;
    std::string value;
    {
        std::lock_guard<std::mutex> lock(gCacheMutex);
        if (cache.empty()) {
            cache = getHalDeviceEntry(ENTRY_MANUFACTURER_NAME);
            if (cache.empty()) {
                cache = DEFAULT_MANUFACTURER;
            }
        }
        value = cache;
    }
    DEVICE_LOGGER.d("%s:Manufacturer=%s", __func__, value.c_str());
    return value;
}

std::string AccountInfo::getMarketplaceId() {
    ACCOUNT_LOGGER.d("%s:event=getMarketplaceIdFromKvStorage", __func__);
    return getMarketplaceIdFromKvStorage();
}

std::string AccountInfo::getMarketplaceIdFromKvStorage() {
    std::vector<char> buffer(MARKETPLACE_BUFFER, 0);
    const int read = ujoKeyValueDsHal_get(MARKETPLACE_KEY, buffer.data(), buffer.size());
    if (read < 0) {
        ACCOUNT_LOGGER.e("%s:Get marketplace failed %d", __func__, read);
        return "";
    }
    ACCOUNT_LOGGER.d("%s:Read %d bytes from ujo kv storage", __func__, read);
    const std::string value(buffer.data(), std::min<size_t>(static_cast<size_t>(read), buffer.size()));
    ACCOUNT_LOGGER.i("%s:marcketplace=%s", __func__, value.c_str());
    return value;
}

std::string AccountInfo::getCountryCode() {
    int32_t length = 0;
    if (ujoQzp_getAttribute(COUNTRY_CODE_ATTRIBUTE, nullptr, &length) != 0 || length <= 0) {
        return "";
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1, 0);
    if (ujoQzp_getAttribute(COUNTRY_CODE_ATTRIBUTE, buffer.data(), &length) != 0) {
        return "";
    }
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

std::string AEDNetworkInfo::getServiceEndpointUri() {
    std::string endpoint = ENDPOINT_NA;
    const std::string marketplace = AccountInfo::getMarketplaceId();
    const auto& table = endpointTable();
    const auto found = table.find(marketplace);
    if (found == table.end()) {
        AED_LOGGER.e("%s:failed to find PFM mapping for %s", __func__, marketplace.c_str());
    } else {
        endpoint = found->second;
    }
    AED_LOGGER.d("%s:pfm=%s, endpoint=%s", __func__, marketplace.c_str(), endpoint.c_str());
    return endpoint;
}

DeviceRegistrationInfoImpl::~DeviceRegistrationInfoImpl() {
    // No event may reach a destroyed object.
    if (m_subscriber != nullptr) {
        ujoEventMgr_deregisterSubscriber(&m_subscriber);
    }
}

std::string DeviceRegistrationInfoImpl::getCustomerDirectedID() {
    char buffer[ACCOUNT_BUFFER] = {};
    uint32_t length = sizeof(buffer);
    const int result = ujoQzplite_getAccount(buffer, &length);
    if (result != 0) {
        REGISTRATION_LOGGER.e("%s:error=UjoQzpliteGetAccountFailed, code=%d", __func__, result);
        return "";
    }
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

bool DeviceRegistrationInfoImpl::isDeviceRegistered() {
    return ujoQzplite_getRegistrationState() == REGISTERED;
}

bool DeviceRegistrationInfoImpl::registerForRegStateChange(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_callback) {
        REGISTRATION_LOGGER.e("%s:error=RegistrationAlreadyDone", __func__);
        return false;
    }
    ujoEventMgr_subscriberParams_t params{UJO_EVENTMGR_CALLBACK_KIND, &ujoEventMgrSubscriberCallback,
                                          static_cast<IDeviceRegistrationInfo*>(this)};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
    if (ujoEventMgr_registerSubscriber(REGISTRATION_MODULE, &params, &handle) != 0) {
        REGISTRATION_LOGGER.e("%s:error=failedToRegisterUjoCallback", __func__);
        return false;
    }
    if (ujoEventMgr_subscribe(&handle, REGISTRATION_GROUP, REGISTERED_EVENT) != 0) {
        REGISTRATION_LOGGER.e("%s:error=failedToSubscribeToUjoQzpEvents", __func__);
        ujoEventMgr_deregisterSubscriber(&handle);
        return false;
    }
    m_subscriber = handle;
    m_callback = std::move(callback);
    return true;
}

void DeviceRegistrationInfoImpl::identifyAccountStateAndInvokeCallback(bool) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_callback) {
        m_callback();
    }
}

void DeviceRegistrationInfoImpl::ujoEventMgrSubscriberCallback(ujoEventMgr_eventParams_s* event, void* context) {
    if (event == nullptr || context == nullptr) {
        REGISTRATION_LOGGER.e("%s:error=invalidCallbackParams", __func__);
        return;
    }
    if (event->moduleId != REGISTRATION_MODULE || event->groupId != REGISTRATION_GROUP) {
        return;
    }
    if (event->eventId == REGISTERED_EVENT) {
        static_cast<IDeviceRegistrationInfo*>(context)->identifyAccountStateAndInvokeCallback(true);
        REGISTRATION_LOGGER.i("%s:event=DeviceRegisteredEventReceived", __func__);
        return;
    }
    REGISTRATION_LOGGER.d("%s:event=UnknownUjoEvent, eventId=%d", __func__, static_cast<int>(event->eventId));
}

}  // namespace smarthome
