#include "traitkit/RangeControllerCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

constexpr char PARSE[] = "parseConfigurationJson";

std::shared_ptr<CommonCapabilityProperties> rangeProperties(const std::string& instanceName,
                                                            const PrimitiveInfo& primitive, Reporting reporting,
                                                            Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_RANGE_CONTROLLER,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{RangeControllerCapabilityInstance::kStateName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE,
        primitive.nonControllability == NonControllability::NON_CONTROLLABLE, instanceName, primitive.configuration,
        primitive.capabilityResources, primitive.semantics);
}

// The member `key` of `object` when it is a JSON integer of 32 bits.
bool readInt(const JsonValue& object, const char* key, int32_t& out) {
    const auto found = object.FindMember(key);
    if (found == object.MemberEnd() || !found->value.IsInt()) {
        return false;
    }
    out = found->value.GetInt();
    return true;
}

}  // namespace

const CapInfo RangeControllerCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::RangeController);
const std::string RangeControllerCapabilityInstance::kSchema =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::RangeController).schema.getSOS();

void RangeControllerCapabilityInstance::State::reset() {
    TemplateState<int>::reset();
    mCurrent.store(getValue());
}

std::pair<bool, std::string> RangeControllerCapabilityInstance::State::update(const int& value) {
    auto result = TemplateState<int>::update(value);
    mCurrent.store(getValue());
    return result;
}

void RangeControllerCapabilityInstance::State::restoreValue(const CapDbRecord& record) {
    TemplateState<int>::restoreValue(record);
    mCurrent.store(getValue());
}

// The instance name also keys the stored row, so that the several ranges of
// one device keep their own values across a restart.
RangeControllerCapabilityInstance::RangeControllerCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IRangeControllerCapabilityAction>& action, const std::string& name,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, const std::string& instanceName,
    const PrimitiveInfo& primitiveInfo, Reporting reporting, Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action,
                                     CapabilitySchemas::capInfo(CapabilitySchemas::Instance::RangeController), name,
                                     protocol, looper,
                                     rangeProperties(instanceName, primitiveInfo, reporting, retrievability),
                                     std::make_shared<State>(), restoreState, instanceName),
          mRangeState(std::static_pointer_cast<State>(getCachedState())) {
    parseConfigurationJson(primitiveInfo.configuration);

    auto* set = addTemplateAction<int32_t, float>("SetRangeValue", &IRangeControllerCapabilityAction::setRangeValue);
    set->setParamName("rangeValue");
    set->setCheckFunction([this](float value) { return inRange(value); });
    auto* adjust =
        addTemplateAction<int32_t, float>("AdjustRangeValue", &IRangeControllerCapabilityAction::adjustRangeValue);
    adjust->setParamName("rangeValueDelta");
    adjust->setCheckFunction(
        [this](float delta) { return inRange(static_cast<float>(mRangeState->current()) + delta); });
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

bool RangeControllerCapabilityInstance::inRange(float value) const {
    return static_cast<float>(mMinimum.load()) <= value && value <= static_cast<float>(mMaximum.load());
}

bool RangeControllerCapabilityInstance::parseConfigurationJson(const std::shared_ptr<JsonValue>& configuration) {
    mMinimum.store(std::numeric_limits<int32_t>::min());
    mMaximum.store(std::numeric_limits<int32_t>::max());
    if (!configuration || !configuration->IsObject()) {
        mLogger.e("%s:missing or invalid configuration object.", PARSE);
        return false;
    }
    const auto range = configuration->FindMember("supportedRange");
    if (range == configuration->MemberEnd() || !range->value.IsObject()) {
        mLogger.e("%s:missing or invalid supportedRange object.", PARSE);
        return false;
    }
    int32_t bound = 0;
    if (readInt(range->value, "minimumValue", bound)) {
        mMinimum.store(bound);
    } else {
        mLogger.w("%s:missing or invalid minimumValue.  Using default of INT_MIN.", PARSE);
    }
    if (readInt(range->value, "maximumValue", bound)) {
        mMaximum.store(bound);
    } else {
        mLogger.w("%s:missing or invalid maximumValue.  Using default of INT_MAX.", PARSE);
    }
    return true;
}

}  // namespace smarthome
