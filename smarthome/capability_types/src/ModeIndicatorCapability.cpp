#include "traitkit/ModeIndicatorCapability.h"

#include "CapabilityTypesSupport.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

using State = ModeIndicatorCapability::State;
using Attribute = State::Attribute;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("CapabilityWithoutICapabilityActionSupport");

}  // namespace

const Attribute Attribute::kAttrSecurityMode("securityMode");

const std::vector<Attribute>& Attribute::values() {
    // Never destroyed: read by threads that may outlive static destruction.
    static const auto* all = new std::vector<Attribute>{kAttrSecurityMode};
    return *all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    return traitkit::attributeNames(attributes);
}

std::vector<Attribute> Attribute::getAttributeArray(const std::vector<std::string>& names) {
    return traitkit::attributesNamed<Attribute>(names);
}

std::string State::toString(SecurityState state) {
    switch (state) {
        case DISABLED:
            return "DISABLED";
        case HOME:
            return "HOME";
        case AWAY:
            return "AWAY";
        default:
            return "INVALID";
    }
}

State::SecurityState State::stringToState(const std::string& text) {
    for (const SecurityState state : {DISABLED, HOME, AWAY}) {
        if (text == toString(state)) {
            return state;
        }
    }
    return INVALID;
}

State::State() : State(DISABLED) {}

State::State(SecurityState state) : State(state, CapClock::now()) {}

State::State(SecurityState state, const CapTimePoint& sampled)
        : BaseState(false), securityState(state), timeOfSample(sampled) {}

State::~State() = default;

std::string State::toString() const {
    return "securityMode=" + toString(securityState) +
           ",timeOfSample=" + std::to_string(timeOfSample.time_since_epoch().count());
}

ModeIndicatorCapability::Property::Property() : Property(Attribute::values(), true, true) {}

ModeIndicatorCapability::Property::Property(const std::vector<Attribute>& attributes, bool proactivelyReported,
                                            bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_MODE_INDICATOR,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, Attribute::getStringArray(attributes),
              proactivelyReported, retrievable)) {}

std::unique_ptr<JsonDocument> ModeIndicatorCapability::Property::getJsonObject() const {
    return mCommon->getJsonObject();
}

std::string ModeIndicatorCapability::Property::toString() const { return mCommon->toString(); }

ModeIndicatorCapability::ModeIndicatorCapability(const std::vector<Attribute>& attributes, bool proactivelyReported,
                                                 bool retrievable)
        : property(attributes, proactivelyReported, retrievable) {}

Schema ModeIndicatorCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::ModeIndicatorCapability) +
                  CommonCapabilityProperties::getSOS() + "{" + "properties" + ":[" +
                  "{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}" + "]}" + "#r." +
                  kSetModes + "{}{}" + "#r." + kReportState + "{}{}");
}

IModeIndicatorCapabilityCb::~IModeIndicatorCapabilityCb() = default;

IInvalidateAction::~IInvalidateAction() = default;

void CapabilityWithoutICapabilityActionSupport::invalidateAction(std::shared_ptr<CapActionContext> context,
                                                                 const Capability::InvalidateActionReason& reason) {
    if (mInvalidateAction) {
        mInvalidateAction->invalidateAction(std::move(context), reason);
        return;
    }
    const std::string action = context ? context->getAction() : "";
    LOGGER.e("%s:invalidateAction:notSupported.action=%s", __func__, action.c_str());
}

bool CapabilityWithoutICapabilityActionSupport::reportState(std::shared_ptr<CapActionContext>) {
    LOGGER.e("%s:reportState:notSupported", __func__);
    return false;
}

}  // namespace smarthome
