#include "traitkit/HeartbeatConnCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

std::shared_ptr<CommonCapabilityProperties> heartbeatProperties(Reporting reporting, Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_HEARTBEAT_CONN,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{HeartbeatConnCapabilityInstance::kStateName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE);
}

}  // namespace

const CapInfo HeartbeatConnCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::HeartbeatConn);
const std::string HeartbeatConnCapabilityInstance::kSchema =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::HeartbeatConn).schema.getSOS();

HeartbeatConnCapabilityInstance::HeartbeatConnCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IHeartbeatConnCapabilityAction>& action, const std::string& name,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, Reporting reporting,
    Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action, CapabilitySchemas::capInfo(CapabilitySchemas::Instance::HeartbeatConn),
                                     name, protocol, looper, heartbeatProperties(reporting, retrievability),
                                     std::make_shared<TemplateState<long long>>(kStateName, 0), restoreState, "") {
    auto* configure = addTemplateAction<long long>("ConfigureHeartbeatPeriod",
                                                   &IHeartbeatConnCapabilityAction::configureHeartbeatPeriod);
    configure->setParamName(kStateName);
    configure->setCheckFunction([](long long period) { return period >= kMinPeriod && period <= kMaxPeriod; });
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

}  // namespace smarthome
