#include "traitkit/AdapterCapability.h"

namespace smarthome {

namespace {

constexpr char ADAPTER_SCHEMA[] =
    "#p{protocol:#s}{discovered:[#s],isDiscovering:#b,paired:[#s]}"
    "#e.adapterInitialized{label:#s}#e.deviceDiscovered{label:#s}#e.devicePaired{label:#s}"
    "#e.deviceRestored{label:#s}#e.deviceDeleted{label:#s}#e.deviceUpdated{label:#s}"
    "#e.fetchZqsCredentials{label:#s}#e.accountChangeCleanup{isInAccountChangeCleanup:#b}"
    "#e.adapterRestoreComplete{label:#s}"
    "#r.createNetwork{}{}#r.destroyNetwork{}{}#r.pair{label:#s}{}#r.startDiscovery{#o.duration:#n}{}"
    "#r.stopDiscovery{}{}#r.reportEndpoints{}{}#r.unPair{applianceId:#s}{}#r.factoryReset{}{}"
    "#r.getTopology{}{}#r.resetPhilipsHue{serialNumbers:[#s]}{}#r.setZqsCredentials{credentials:{}}{}";

constexpr const char* PAIR_FAILURE_TEXTS[] = {
    "PAIR_FAILURE_REASON_UNKNOWN",  "PAIR_FAILURE_REASON_INTERNAL",    "PAIR_FAILURE_REASON_AUTH",
    "PAIR_FAILURE_REASON_TIMEOUT", "PAIR_FAILURE_REASON_PROPRIETARY",
};

}  // namespace

AdapterCapability::State::~State() = default;

std::string AdapterCapability::State::toString() const {
    return std::string("isDiscovering") + "=" + (isDiscovering ? "true" : "false");
}

AdapterCapability::~AdapterCapability() = default;

std::string AdapterCapability::getAdapterSchema() {
    return ADAPTER_SCHEMA;
}

std::string AdapterCapability::toString(const DiscoveryFailureReason& reason) {
    return reason == DISCOVERY_FAILURE_REASON_UNKNOWN ? "DISCOVERY_FAILURE_REASON_UNKNOWN" : "";
}

std::string AdapterCapability::toString(const PairFailureReason& reason) {
    const auto index = static_cast<int32_t>(reason);
    constexpr auto count = static_cast<int32_t>(sizeof(PAIR_FAILURE_TEXTS) / sizeof(PAIR_FAILURE_TEXTS[0]));
    return index >= 0 && index < count ? PAIR_FAILURE_TEXTS[index] : "";
}

}  // namespace smarthome
