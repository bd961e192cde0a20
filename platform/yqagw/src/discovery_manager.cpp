// Discovery manager: scans for accessories on behalf of clients and turns
// discovery hashes back into device handles.
#include "gateway.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace yqagw {
namespace {

constexpr const char *kModule = "discoveryManager";

}  // namespace

int Gateway::discoveryInit(ujoYqaEventCallback_t callback, uint32_t context) {
    if (callback == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    discoveryCallback_ = callback;
    discoveryContext_ = context;
    registrations_.clear();
    return YQA_STATUS_SUCCESS;
}

int Gateway::startDiscovery(uint8_t client, uint8_t count, const ujoYqaDiscoveryFilter_t *filters) {
    MainLock lock(*this);
    if (client >= YQA_MAX_CLIENTS || !clients_[client].registered || (count > 0 && filters == nullptr))
        return YQA_STATUS_INVALID_PARAMETERS;
    GW_LOG(kModule, 2, "%s() client=%d", __func__, client);
    Registration registration;
    registration.client = client;
    registration.filters.assign(filters, filters + count);
    registrations_.push_back(std::move(registration));
    if (adapterUp(YQA_TRANSPORT_BLE)) {
        transportStartDiscovery(YQA_TRANSPORT_BLE, 1);
    } else {
        GW_LOG(kModule, 3, "Adapter not available - Scan deferred");
        registrations_.back().deferred = true;
    }
    return YQA_STATUS_SUCCESS;
}

int Gateway::stopDiscovery(uint8_t client) {
    MainLock lock(*this);
    if (client >= YQA_MAX_CLIENTS || !clients_[client].registered) return YQA_STATUS_INVALID_PARAMETERS;
    removeRegistration(client);
    return YQA_STATUS_SUCCESS;
}

void Gateway::removeRegistration(uint8_t client) {
    const size_t before = registrations_.size();
    registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                        [&](const Registration &r) { return r.client == client; }),
                         registrations_.end());
    if (registrations_.empty() && before > 0) transportStartDiscovery(YQA_TRANSPORT_BLE, 0);
}

bool Gateway::anyDeferredScan() const {
    return std::any_of(registrations_.begin(), registrations_.end(), [](const Registration &r) { return r.deferred; });
}

uint16_t Gateway::deviceHandleFromHash(const char *hash) {
    MainLock lock(*this);
    if (hash == nullptr || strnlen(hash, kHashLength + 1) != kHashLength) {
        GW_LOG(kModule, 4, "hash is invalid");
        return 0;
    }
    std::array<uint8_t, kDiscoveryKeySize> key{};
    if (!decodeDiscoveryHash(std::string(hash, kHashLength), key)) {
        GW_LOG(kModule, 4, "Failed to decode device info hash");
        return 0;
    }
    const DeviceRecord *record = deviceFromDiscoveryKey(key);
    return record != nullptr ? record->handle : 0;
}

}  // namespace yqagw
