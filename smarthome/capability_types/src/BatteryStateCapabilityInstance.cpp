#include "traitkit/BatteryStateCapabilityInstance.h"

#include <istream>
#include <ostream>
#include <sstream>

#include "traitkit/CapabilitySchemas.h"
#include "traitkit/SmartHomeCapCommonProperties.h"
#include "traitkit/TemplateBackupRestore.h"

namespace smarthome {

namespace {

constexpr char OK_TEXT[] = "OK";
constexpr char LOW_TEXT[] = "LOW";

}  // namespace

std::string toString(BatteryState state) {
    switch (state) {
        case BatteryState::OK:
            return OK_TEXT;
        case BatteryState::LOW:
            return LOW_TEXT;
    }
    return "";
}

std::ostream& operator<<(std::ostream& stream, BatteryState state) { return stream << toString(state); }

std::istream& operator>>(std::istream& stream, BatteryState& state) {
    std::string word;
    if (!(stream >> word)) {
        return stream;
    }
    if (word == OK_TEXT) {
        state = BatteryState::OK;
    } else if (word == LOW_TEXT) {
        state = BatteryState::LOW;
    } else {
        stream.setstate(std::ios::failbit);
    }
    return stream;
}

void TemplateValue<BatteryState>::read(const CapDbRecord& record, const std::string& column, BatteryState& value) {
    const std::string stored = record.getFieldStr(column);
    if (stored.empty()) {
        return;
    }
    std::istringstream stream(stored);
    stream >> value;
}

template class TemplateState<BatteryState>;
template class TemplateBackupRestore<BatteryState>;

const CapInfo BatteryStateCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::BatteryState);

BatteryStateCapabilityInstance::BatteryStateCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IBatteryStateCapabilityAction>& action, const std::string& label,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, Reporting reporting,
    Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action, CapabilitySchemas::capInfo(CapabilitySchemas::Instance::BatteryState),
                                     label, protocol, looper,
                                     std::make_shared<SmartHomeCapCommonProperties>(
                                         SmartHomeCapCommonProperties::TYPE_SMARTHOME_INTERFACE,
                                         SmartHomeCapCommonProperties::SMARTHOME_BATTERY_STATE,
                                         SmartHomeCapCommonProperties::SMARTHOME_VERSION_1,
                                         CommonCapabilityProperties::Names{kStateName},
                                         reporting == Reporting::PROACTIVELY_REPORTED,
                                         retrievability == Retrievability::RETRIEVABLE),
                                     std::make_shared<TemplateState<BatteryState>>(kStateName, BatteryState::OK),
                                     restoreState, "") {
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

}  // namespace smarthome
