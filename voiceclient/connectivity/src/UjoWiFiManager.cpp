#include "vantor/connectivity/UjoWiFiManager.h"

#include <ujo_wifimgr.h>

#include <algorithm>
#include <cstring>

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::wifiProfileManagerInterfaces::WiFiError;
using SecurityType = UjoWiFiManager::WiFiProfile::SecurityType;
constexpr const char* kTag = "UjoWiFiManager";
// What the manager answers for the state it cannot tell.
constexpr int kUnknownWifiState = 4;
// The connection record's SSID text (its limit) and security type.
constexpr size_t kConnectionSsid = 6;
constexpr size_t kConnectionSsidLimit = 70;
constexpr size_t kConnectionSecurity = 40;
constexpr size_t kConnectionRecord = UJO_WIFIMGR_CONNECTION_RECORD_SIZE;

uint32_t readWord(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void writeWord(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

// The platform's record of a profile (zeroed without one).
std::vector<uint8_t> toRecord(const UjoWiFiManager::WiFiProfile* profile) {
    std::vector<uint8_t> record(UJO_WIFIMGR_PROFILE_SIZE, 0);
    if (!profile) {
        ocsdkError(LogEntry(kTag, "getUjoProfile").m("failedToGetUjoProfile").m("nullWifiProfile"));
        return record;
    }
    const size_t length = std::min<size_t>(profile->ssid.size(), UJO_WIFIMGR_PROFILE_SSID_MAX);
    std::memcpy(record.data() + UJO_WIFIMGR_PROFILE_SSID, profile->ssid.data(), length);
    record[UJO_WIFIMGR_PROFILE_SSID_LENGTH] = uint8_t(length);
    writeWord(record.data() + UJO_WIFIMGR_PROFILE_SECURITY,
              uint32_t(UjoWiFiManager::toPlatformSecurity(profile->securityType)));
    return record;
}

UjoWiFiManager::WiFiProfile fromRecord(const uint8_t* record) {
    UjoWiFiManager::WiFiProfile profile;
    const size_t length = std::min<size_t>(record[UJO_WIFIMGR_PROFILE_SSID_LENGTH], UJO_WIFIMGR_PROFILE_SSID_MAX);
    profile.ssid.assign(reinterpret_cast<const char*>(record + UJO_WIFIMGR_PROFILE_SSID), length);
    profile.securityType =
        UjoWiFiManager::fromPlatformSecurity(int32_t(readWord(record + UJO_WIFIMGR_PROFILE_SECURITY)));
    return profile;
}

UjoWiFiManager::Outcome rejected(WiFiError error) {
    orlinClientSDK::qvxCommon::utils::threading::PromiseResolver<bool> resolver;
    resolver.reject(error);
    return resolver.getFuture();
}

}  // namespace

// By meaning: each platform type from the SDK type that means the same;
// the types the platform has no name for are its "unspecified".
int32_t UjoWiFiManager::toPlatformSecurity(WiFiProfile::SecurityType type) {
    switch (type) {
        case SecurityType::OPEN:
            return UJO_WIFIMGR_AUTH_OPEN;
        case SecurityType::WEP:
            return UJO_WIFIMGR_AUTH_WEP;
        case SecurityType::WPA_PSK:
            return UJO_WIFIMGR_AUTH_WPA_PSK;
        case SecurityType::WPA2_PSK:
            return UJO_WIFIMGR_AUTH_WPA2_PSK;
        case SecurityType::WPA_EAP:
            return UJO_WIFIMGR_AUTH_WPA_EAP;
        default:
            return UJO_WIFIMGR_AUTH_UNSPECIFIED;
    }
}

UjoWiFiManager::WiFiProfile::SecurityType UjoWiFiManager::fromPlatformSecurity(int32_t security) {
    switch (security) {
        case UJO_WIFIMGR_AUTH_OPEN:
            return SecurityType::OPEN;
        case UJO_WIFIMGR_AUTH_WEP:
            return SecurityType::WEP;
        case UJO_WIFIMGR_AUTH_WPA_PSK:
            return SecurityType::WPA_PSK;
        case UJO_WIFIMGR_AUTH_WPA2_PSK:
            return SecurityType::WPA2_PSK;
        case UJO_WIFIMGR_AUTH_WPA_EAP:
            return SecurityType::WPA_EAP;
        default:
            return SecurityType::OTHER;
    }
}

bool UjoWiFiManager::profileOfConnection(const uint8_t* record, size_t length, WiFiProfile* profile) {
    if (!record || !profile || length < kConnectionRecord) return false;
    const char* text = reinterpret_cast<const char*>(record + kConnectionSsid);
    // NUL-terminated within its limit and the record.
    const size_t limit = std::min(kConnectionSsidLimit, kConnectionRecord - kConnectionSsid);
    profile->ssid.assign(text, strnlen(text, limit));
    profile->securityType = fromPlatformSecurity(int32_t(readWord(record + kConnectionSecurity)));
    return true;
}

std::shared_ptr<UjoWiFiManager> UjoWiFiManager::create(std::unique_ptr<TimerQueue> timerQueue) {
    std::shared_ptr<UjoWiFiManager> manager(
        new UjoWiFiManager(timerQueue ? std::move(timerQueue) : std::make_unique<TimerQueue>()));
    if (!manager->initialize()) return nullptr;
    return manager;
}

UjoWiFiManager::UjoWiFiManager(std::unique_ptr<TimerQueue> timerQueue) : m_timerQueue(std::move(timerQueue)) {}

bool UjoWiFiManager::initialize() {
    if (ujoWifiMgr_init() != 0) {
        ocsdkError(LogEntry(kTag, "init").m("failedToInit").m("failedToRegisterWifiConnectEvents"));
        return false;
    }
    m_eventManager = util::EventManagerWrapper::create(UJO_WIFIMGR_EVENT_MODULE, UJO_WIFIMGR_EVENT_GROUP);
    if (!m_eventManager) {
        ocsdkError(LogEntry(kTag, "init").m("failedToInit").m("ujoEventManagerFailedToCreate"));
        return false;
    }
    if (!m_eventManager->subscribeEvent(&UjoWiFiManager::onConnectedEvent, this, UJO_WIFIMGR_EVENT_CONNECTED)) {
        ocsdkError(LogEntry(kTag, "init").m("failedToInit").m("ujoEventManagerFailedToSubscribe"));
        m_eventManager.reset();
        return false;
    }
    return true;
}

UjoWiFiManager::~UjoWiFiManager() {
    if (ujoWifiMgr_deinit() != 0) {
        ocsdkError(LogEntry(kTag, "~UjoWiFiManager").m("failedToDeInit").m("ujoWifiManagerFailedToDeinit"));
    }
    if (!m_eventManager) {
        ocsdkError(LogEntry(kTag, "~UjoWiFiManager").m("failedToDeInit").m("ujoEventManagerNotInitialized"));
    } else if (!m_eventManager->unsubscribeEvent(UJO_WIFIMGR_EVENT_CONNECTED)) {
        ocsdkError(LogEntry(kTag, "~UjoWiFiManager").m("failedToDeInit").m("ujoEventManagerFailedToUnsubscribe"));
    }
    // No event reaches this object from here on.
    m_eventManager.reset();
    m_executor.shutdown();
    m_timerQueue.reset();
}

bool UjoWiFiManager::getProfiles(std::vector<WiFiProfile>* profiles) {
    std::vector<uint8_t> list(UJO_WIFIMGR_PROFILE_LIST_SIZE, 0);
    const int status = ujoWifiMgr_getConfiguredProfiles(list.data());
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "getProfiles").d("failedToGetDeviceProfiles", status));
        return false;
    }
    const size_t listed = std::min<size_t>(size_t(list[0]) | size_t(list[1]) << 8, UJO_WIFIMGR_PROFILE_LIST_MAX);
    profiles->clear();
    for (size_t i = 0; i < listed; ++i) {
        profiles->push_back(
            fromRecord(list.data() + UJO_WIFIMGR_PROFILE_LIST_RECORDS + i * UJO_WIFIMGR_PROFILE_SIZE));
    }
    return true;
}

std::vector<UjoWiFiManager::WiFiProfile> UjoWiFiManager::getProfiles() {
    std::vector<WiFiProfile> profiles;
    getProfiles(&profiles);
    return profiles;
}

bool UjoWiFiManager::hasProfile(const WiFiProfile& profile) {
    std::vector<WiFiProfile> profiles;
    if (!getProfiles(&profiles)) return false;
    return std::find(profiles.begin(), profiles.end(), profile) != profiles.end();
}

UjoWiFiManager::WiFiState UjoWiFiManager::getWifiState() {
    ocsdkError(LogEntry(kTag, "getWifiState").m("errorNotImplemented"));
    return static_cast<WiFiState>(kUnknownWifiState);
}

orlinClientSDK::qvxCommon::utils::Optional<UjoWiFiManager::WiFiProfile> UjoWiFiManager::getConnectedProfile() {
    uint8_t record[kConnectionRecord] = {};
    const int status = ujoWifiMgr_getCurrentConnectionInfo(record);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "getConnectedProfile").d("failedToGetConnectedProfile", status));
        return {};
    }
    WiFiProfile profile;
    profileOfConnection(record, sizeof record, &profile);
    return profile;
}

UjoWiFiManager::Outcome UjoWiFiManager::disconnect() {
    ocsdkError(LogEntry(kTag, "disconnect").m("errorNotImplemented"));
    return rejected(WiFiError::REFUSED);
}

bool UjoWiFiManager::addProfile(const WiFiProfile&, const std::string&) {
    ocsdkError(LogEntry(kTag, "addProfile").m("errorNotImplemented"));
    return false;
}

int UjoWiFiManager::addConnectionStateCallback(ConnectionStateCallback) {
    ocsdkError(LogEntry(kTag, "addConnectionStateCallback").m("errorNotImplemented"));
    return 0;
}

void UjoWiFiManager::removeConnectionStateCallback(int) {
    ocsdkError(LogEntry(kTag, "removeConnectionStateCallback").m("errorNotImplemented"));
}

bool UjoWiFiManager::removeProfile(const WiFiProfile& profile) {
    const auto record = toRecord(&profile);
    const int32_t security = int32_t(readWord(record.data() + UJO_WIFIMGR_PROFILE_SECURITY));
    int status = ujoWifiMgr_removeProfile(record.data(), security);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "removeProfile").d("failedToRemoveProfile", status));
        return false;
    }
    if ((status = ujoWifiMgr_saveConfig()) != 0) {
        ocsdkError(LogEntry(kTag, "removeProfile").d("failedToSaveConfig", status));
        return false;
    }
    return true;
}

UjoWiFiManager::Outcome UjoWiFiManager::connect(const WiFiProfile& profile) {
    auto resolver = std::make_shared<Resolver>();
    auto outcome = resolver->getFuture();
    m_executor.execute([this, resolver, profile] { executeConnect(resolver, profile); });
    return outcome;
}

void UjoWiFiManager::executeConnect(std::shared_ptr<Resolver> resolver, WiFiProfile profile) {
    // A later connect replaces the pending one; the earlier promise is left
    // to its own time-out.
    m_pendingResolver = resolver;
    m_pendingProfile = std::make_shared<WiFiProfile>(profile);
    // The platform connects to a saved network by its SSID and security.
    const auto record = toRecord(&profile);
    const std::string ssid = fromRecord(record.data()).ssid;
    const int status = ujoWifiMgr_connect(ssid.c_str(), int32_t(readWord(record.data() + UJO_WIFIMGR_PROFILE_SECURITY)));
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "executeConnectAsync").d("ujoConnectFail", status));
        m_pendingProfile.reset();
        resolver->reject(WiFiError::REFUSED);
        return;
    }
    // Refused once the destructor has stopped the executor; the timer goes
    // after it.
    m_timeoutTask = m_timerQueue->submitTask(CONNECT_TIMEOUT, [this, resolver] {
        m_executor.execute([this, resolver] { executeTimeout(resolver); });
    });
}

void UjoWiFiManager::executeTimeout(std::shared_ptr<Resolver> resolver) {
    resolver->reject(WiFiError::TIMED_OUT);
    m_pendingProfile.reset();
    const int status = ujoWifiMgr_enableAllNetworks();
    if (status != 0) ocsdkError(LogEntry(kTag, "executeTimeout").d("enableAllNetworksFailed", status));
}

void UjoWiFiManager::onConnectedEvent(ujoEventMgr_eventParams_t* params, void* context) {
    auto* manager = static_cast<UjoWiFiManager*>(context);
    if (!params || !manager) {
        ocsdkError(LogEntry(kTag, "connectEventCallback").m("invalidParamsReceived"));
        return;
    }
    if (params->groupId != UJO_WIFIMGR_EVENT_GROUP || params->eventId != UJO_WIFIMGR_EVENT_CONNECTED) return;
    // The payload lives only during this call: the record is copied.
    if (!params->payload || params->length < kConnectionRecord) {
        ocsdkError(LogEntry(kTag, "connectEventCallback").m("invalidParamsReceived").d("length", params->length));
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(params->payload);
    std::vector<uint8_t> record(bytes, bytes + kConnectionRecord);
    manager->m_executor.execute([manager, record] { manager->executeConnected(record); });
}

void UjoWiFiManager::executeConnected(const std::vector<uint8_t>& record) {
    WiFiProfile connected;
    if (!profileOfConnection(record.data(), record.size(), &connected)) {
        ocsdkError(LogEntry(kTag, "executeUJOCallback").m("invalidParamsReceived"));
        return;
    }
    if (!m_pendingProfile || !(*m_pendingProfile == connected)) return;
    m_timerQueue->cancelTask(m_timeoutTask);
    if (m_pendingResolver) m_pendingResolver->resolve(true);
    m_pendingProfile.reset();
    m_pendingResolver.reset();
}

}  // namespace vantorApp
}  // namespace corvane
