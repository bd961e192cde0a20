#include "traitkit/ConnCapability.h"

#include "DeviceCapabilitySupport.h"
#include "traitkit/Capability.h"

namespace smarthome {

ConnCapability::State::State() : State(false) {}

ConnCapability::State::State(bool online) : State(online, CapClock::now()) {}

ConnCapability::State::State(bool online, const CapTimePoint& sampled)
        : BaseState(true), isOnline(online), timeOfSample(sampled) {}

ConnCapability::State::~State() = default;

bool ConnCapability::State::operator==(const State& other) const {
    return isOnline == other.isOnline && lastContact == other.lastContact;
}

std::string ConnCapability::State::toString() const {
    return std::string("isOnline=") + (isOnline ? "1" : "0") +
           ",timeOfSample=" + std::to_string(timeOfSample.time_since_epoch().count());
}

std::unique_ptr<JsonDocument> ConnCapability::Property::getJsonObject() const {
    return traitkit::versionOnlyProperties();
}

std::string ConnCapability::getSchema() {
    return Capability::toTableName(Capability::Name::ConnCapability) + "{}#p{metadata:metadata={version:#s}}" +
           "properties" + ":[{}]}";
}

IConnCapabilityCb::~IConnCapabilityCb() = default;

}  // namespace smarthome
