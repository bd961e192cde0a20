#include "vantor/connectivity/NetworkProfileManager.h"

#include <ujohal_kv_storage.h>

#include <algorithm>
#include <vector>

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr const char* kTag = "NetworkProfileManager";
constexpr size_t kAccountLimit = 128;
enum ProfileAction : int32_t { SAVED = 0, REMOVED = 1, UPDATED = 2 };

uint32_t readWord(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

bool setOwner(const std::string& key, const std::string& account) {
    const int status = ujoKeyValueDsHal_set(key.c_str(), account.data(), account.size());
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "addAccountIDForProfile").m("failedToAddAccountIdForProfile").d("status", status));
    }
    return status == 0;
}

// Empty when there is no record or it cannot be read.
std::string getOwner(const std::string& key) {
    char buffer[kAccountLimit + 1] = {};
    const int length = ujoKeyValueDsHal_get(key.c_str(), buffer, kAccountLimit);
    if (length < 0) {
        ocsdkError(LogEntry(kTag, "getAccountIDForProfile").m("failedToGetAccountIDForProfile").d("status", length));
        return "";
    }
    return std::string(buffer, std::min<size_t>(size_t(length), kAccountLimit));
}

bool removeOwner(const std::string& key) {
    const int status = ujoKeyValueDsHal_remove(key.c_str());
    if (status != 0) {
        ocsdkError(
            LogEntry(kTag, "removeAccountIDForProfile").m("failedToRemoveAccountIdForProfile").d("status", status));
    }
    return status == 0;
}

}  // namespace

const char* NetworkProfileManager::securityName(int32_t security) {
    switch (security) {
        case 0:
            return "OPEN";
        case 1:
            return "WEP";
        case 2:
            return "WPA";
        case 3:
            return "WPA2";
        case 4:
            return "EAP";
        default:
            return "UNKNOWN";
    }
}

std::string NetworkProfileManager::profileKey(const uint8_t* ssid, size_t length, int32_t security) {
    const size_t bounded = std::min<size_t>(length, UJO_WIFIMGR_PROFILE_SSID_MAX);
    return std::string(reinterpret_cast<const char*>(ssid), bounded) + "," + securityName(security);
}

std::shared_ptr<NetworkProfileManager> NetworkProfileManager::create(
    std::shared_ptr<AuthInfoRetriever> authInfoRetriever) {
    if (!authInfoRetriever) {
        ocsdkError(LogEntry(kTag, "create").m("nullAuthInfoRetriever"));
        return nullptr;
    }
    std::shared_ptr<NetworkProfileManager> manager(new NetworkProfileManager(std::move(authInfoRetriever)));
    if (!manager->initialize()) {
        ocsdkError(LogEntry(kTag, "create").m("failedToInitNetworkProfileManager"));
        return nullptr;
    }
    return manager;
}

NetworkProfileManager::NetworkProfileManager(std::shared_ptr<AuthInfoRetriever> authInfoRetriever)
    : m_authInfoRetriever(std::move(authInfoRetriever)) {}

bool NetworkProfileManager::initialize() {
    m_eventManager = util::EventManagerWrapper::create(REGISTRATION_MODULE, REGISTRATION_GROUP);
    if (!m_eventManager) {
        ocsdkError(LogEntry(kTag, "registerForRegDeRegEvents").m("eventManagerFailedToCreate"));
        ocsdkError(LogEntry(kTag, "init").m("failedToInit").m("failedToRegisterQzpEvents"));
        return false;
    }
    if (!m_eventManager->subscribeEvent(&NetworkProfileManager::onRegistrationEvent, this, REGISTERED)) {
        ocsdkError(LogEntry(kTag, "registerForRegDeRegEvents").m("event=failed to subscribe to Qzplite ujo events"));
        ocsdkError(LogEntry(kTag, "init").m("failedToInit").m("failedToRegisterQzpEvents"));
        m_eventManager.reset();
        return false;
    }
    int status = ujoWifiMgr_init();
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "registerWithNetworkStack").m("failedToInitUjoWifiMgr").d("status", status));
        m_eventManager->unsubscribeEvent(REGISTERED);
        m_eventManager.reset();
        ocsdkError(LogEntry(kTag, "init").m("failedToInit").m("failedToRegisterProfileEvents"));
        return false;
    }
    m_wifiManagerInitialised = true;
    status = ujoWifiMgr_registerProfileUpdatedEvent(&NetworkProfileManager::onProfileUpdated, this);
    if (status != 0) {
        // Registration events alone still keep the owners.
        ocsdkError(
            LogEntry(kTag, "registerWithNetworkStack").m("failedToRegisterProfileUpdateEvent").d("status", status));
    } else {
        m_profileEventsRegistered = true;
    }
    return true;
}

NetworkProfileManager::~NetworkProfileManager() {
    if (m_wifiManagerInitialised) {
        const int status = m_profileEventsRegistered
                               ? ujoWifiMgr_deregisterProfileUpdatedEvent(&NetworkProfileManager::onProfileUpdated)
                               : 0;
        if (status != 0) {
            ocsdkError(LogEntry(kTag, "deregisterWithNetworkStack")
                           .m("failedToDeregisterProfileUpdateEvent")
                           .d("status", status));
        } else if (ujoWifiMgr_deinit() != 0) {
            ocsdkError(LogEntry(kTag, "deregisterWithNetworkStack").m("failedToDeinitUjoWifiMgr"));
        }
    }
    if (!m_eventManager) {
        ocsdkError(LogEntry(kTag, "deregisterForRegDeRegEvents").m("eventManagerNotInitialized"));
    } else if (!m_eventManager->unsubscribeEvent(REGISTERED)) {
        ocsdkError(LogEntry(kTag, "deregisterForRegDeRegEvents").m("failedToUnsubscribeUjoEvent"));
    }
    // No event comes in any more: the work still running ends here, before
    // what it uses goes, and queued work is dropped.
    m_executor.shutdown();
    m_eventManager.reset();
    m_authInfoRetriever.reset();
}

// The work holds no reference of its own: the manager's last owner, not its
// thread, always runs the destructor, which waits for the work.
void NetworkProfileManager::post(std::function<void(NetworkProfileManager&)> work) {
    m_executor.execute([this, work] { work(*this); });
}

void NetworkProfileManager::onRegistrationEvent(ujoEventMgr_eventParams_t* params, void* context) {
    auto* manager = static_cast<NetworkProfileManager*>(context);
    if (!params || !manager) {
        ocsdkError(LogEntry(kTag, "No params received"));
        return;
    }
    if (params->moduleId != REGISTRATION_MODULE || params->groupId != REGISTRATION_GROUP) {
        ocsdkError(LogEntry(kTag, "Received a non-qzp event-type:")
                       .d("eventId", params->moduleId)
                       .d("groupId", int(params->groupId)));
        return;
    }
    const uint32_t value = params->eventId;
    manager->post([value](NetworkProfileManager& self) {
        if (value == REGISTERED) self.handleRegistration();
    });
}

void NetworkProfileManager::onProfileUpdated(ujoWifiMgr_profileUpdate_t update, void* context) {
    auto* manager = static_cast<NetworkProfileManager*>(context);
    if (!manager) return;
    manager->post([update](NetworkProfileManager& self) { self.handleProfileUpdate(update); });
}

void NetworkProfileManager::handleRegistration() {
    ocsdkInfo(LogEntry(kTag, "handleRegistration"));
    const std::string account = m_authInfoRetriever->getDeviceAccountId();
    if (account.empty()) {
        ocsdkError(LogEntry(kTag, "handleRegistration").m("failedToGetAccount").d("reason", "emptyAccountID"));
        return;
    }
    std::vector<uint8_t> list(UJO_WIFIMGR_PROFILE_LIST_SIZE, 0);
    const int status = ujoWifiMgr_getConfiguredProfiles(list.data());
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "getConfiguredNetworks").m("failedToGetConfiguredNetworks").d("error", status));
        ocsdkError(LogEntry(kTag, "handleRegistration").m("failedToGetConfiguredNetworks"));
        return;
    }
    const size_t listed = std::min<size_t>(size_t(list[0]) | size_t(list[1]) << 8, UJO_WIFIMGR_PROFILE_LIST_MAX);
    int removed = 0;
    for (size_t i = 0; i < listed; ++i) {
        const uint8_t* record = list.data() + UJO_WIFIMGR_PROFILE_LIST_RECORDS + i * UJO_WIFIMGR_PROFILE_SIZE;
        const int32_t security = int32_t(readWord(record + UJO_WIFIMGR_PROFILE_SECURITY));
        const std::string key =
            profileKey(record + UJO_WIFIMGR_PROFILE_SSID, record[UJO_WIFIMGR_PROFILE_SSID_LENGTH], security);
        const std::string owner =
            readWord(record + UJO_WIFIMGR_PROFILE_OWNER_CHECK) == 0 ? std::string() : getOwner(key);
        if (owner.empty()) {
            setOwner(key, account);
            continue;
        }
        if (owner == account) continue;
        if (!removeOwner(key)) {
            ocsdkError(LogEntry(kTag, "handleRegistration")
                           .m("failedToHandleProfile")
                           .m("Not able to remove accountID for profile"));
            continue;
        }
        if (removeProfile(record, security)) {
            ++removed;
        } else {
            ocsdkError(LogEntry(kTag, "handleRegistration").m("failedToHandleProfile").m("Not able to remove profile"));
        }
    }
    ocsdkInfo(LogEntry(kTag, "handleRegistration").m("finisheHandleRegistration").d("numProfilesRemoved", removed));
}

bool NetworkProfileManager::removeProfile(const uint8_t* record, int32_t security) {
    int status = ujoWifiMgr_removeProfile(record, security);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "removeProfile")
                       .m("failedToRemoveProfile")
                       .d("step", "ujoRemoveNetwork")
                       .d("error", status));
        return false;
    }
    if ((status = ujoWifiMgr_saveConfig()) != 0) {
        ocsdkError(
            LogEntry(kTag, "removeProfile").m("failedToRemoveProfile").d("step", "ujoSaveConfig").d("error", status));
        return false;
    }
    return true;
}

void NetworkProfileManager::handleProfileUpdate(const ujoWifiMgr_profileUpdate_t& update) {
    ocsdkInfo(LogEntry(kTag, "handleProfileUpdate"));
    const std::string account = m_authInfoRetriever->getDeviceAccountId();
    if (account.empty()) {
        ocsdkError(LogEntry(kTag, "handleProfileUpdate").m("profileUpdateFailed").d("reason", "emptyAccountID"));
        return;
    }
    const std::string key = profileKey(update.ssid, update.ssidLength, update.security);
    switch (update.action) {
        case SAVED:
        case UPDATED:
            ocsdkInfo(LogEntry(kTag, "handleProfileUpdate").d("event", "UpdateNetworkOwner"));
            setOwner(key, account);
            break;
        case REMOVED:
            ocsdkInfo(LogEntry(kTag, "handleProfileUpdate").d("event", "RemoveProfileFromKVS"));
            removeOwner(key);
            break;
        default:
            ocsdkError(LogEntry(kTag, "handleProfileUpdate")
                           .m("failedToHandleProfileUpdate")
                           .d("reason", "UnsupportedProfileAction")
                           .d("profileAction", update.action));
            break;
    }
    ocsdkInfo(LogEntry(kTag, "handleProfileUpdate").m("FinishHandlingProfileChange"));
}

}  // namespace vantorApp
}  // namespace corvane
