#include "traitkit/IdentifyCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"
#include "traitkit/CommonCapabilityProperties.h"

namespace smarthome {

namespace {

constexpr char IDENTIFYING[] = "identifying";

std::shared_ptr<CommonCapabilityProperties> identifyProperties(Reporting reporting, Retrievability retrievability) {
    return std::make_shared<SmartCloudCapCommonProperties>(
        SmartCloudCapCommonProperties::TYPE_SMARTCLOUD_INTERFACE,
        SmartCloudCapCommonProperties::SMARTCLOUD_DEVICE_IDENTIFY, SmartCloudCapCommonProperties::SMARTCLOUD_VERSION_1,
        CommonCapabilityProperties::Names{IDENTIFYING}, reporting == Reporting::PROACTIVELY_REPORTED,
        retrievability == Retrievability::RETRIEVABLE);
}

}  // namespace

const CapInfo IdentifyCapabilityInstance::kCapInfo = CapabilitySchemas::capInfo(CapabilitySchemas::Instance::Identify);
const Schema IdentifyCapabilityInstance::kSchema = kCapInfo.schema;

IdentifyCapabilityInstance::IdentifyCapabilityInstance(std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                                                       std::shared_ptr<IIdentifyCapabilityAction> action,
                                                       const std::string& label, Capability::Protocol protocol,
                                                       std::shared_ptr<Looper> looper, Reporting reporting,
                                                       Retrievability retrievability, RestoreState restoreState)
    : StatefulCapabilityInstance(std::move(leaf), std::move(action),
                                 CapabilitySchemas::capInfo(CapabilitySchemas::Instance::Identify), label, protocol,
                                 std::move(looper), identifyProperties(reporting, retrievability),
                                 std::make_shared<TemplateState<bool>>(IDENTIFYING, false), restoreState, "") {
    addTemplateAction<uint16_t>("StartIdentify", &IIdentifyCapabilityAction::startIdentify)->setParamName("duration");
    addTemplateAction("StopIdentify", &IIdentifyCapabilityAction::stopIdentify);
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

}  // namespace smarthome
