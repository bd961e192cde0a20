#include "traitkit/ModeControllerCapabilityInstance.h"

#include "hearthbase/JSONUtil.h"
#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

constexpr char CLASS_NAME[] = "ModeControllerCapabilityInstance";
constexpr char ORDERED[] = "ordered";
constexpr char SUPPORTED_MODES[] = "supportedModes";
constexpr char VALUE[] = "value";

std::shared_ptr<CommonCapabilityProperties> modeProperties(const std::string& instanceName,
                                                           const PrimitiveInfo& primitive, Reporting reporting,
                                                           Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_MODE_CONTROLLER,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{ModeControllerCapabilityInstance::kStateName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE,
        primitive.nonControllability == NonControllability::NON_CONTROLLABLE, instanceName, primitive.configuration,
        primitive.capabilityResources, primitive.semantics);
}

const JsonValue* member(const JsonValue* object, const char* key) {
    if (object == nullptr || !object->IsObject()) {
        return nullptr;
    }
    const auto found = object->FindMember(key);
    return found == object->MemberEnd() ? nullptr : &found->value;
}

}  // namespace

const CapInfo ModeControllerCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ModeController);
const std::string ModeControllerCapabilityInstance::kSchema =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ModeController).schema.getSOS();

ModeControllerCapabilityInstance::ModeControllerCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IModeControllerCapabilityAction>& action, const std::string& id,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, const std::string& instanceName,
    const PrimitiveInfo& primitiveInfo, Reporting reporting, Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action,
                                     CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ModeController), id,
                                     protocol, looper,
                                     modeProperties(instanceName, primitiveInfo, reporting, retrievability),
                                     std::make_shared<TemplateState<std::string>>(kStateName, ""), restoreState,
                                     instanceName) {
    readConfiguration();

    // The validators hold copies: the list never changes after this point.
    auto* setMode = addTemplateAction<std::string>("SetMode", &IModeControllerCapabilityAction::setMode);
    setMode->setParamName("mode");
    setMode->setCheckFunction([modes = mSupportedModes](std::string mode) {
        for (const auto& supported : modes) {
            if (supported == mode) {
                return true;
            }
        }
        return false;
    });
    auto* adjustMode = addTemplateAction<int>("AdjustMode", &IModeControllerCapabilityAction::adjustMode);
    adjustMode->setParamName("modeDelta");
    adjustMode->setCheckFunction([ordered = mOrdered](int) { return ordered; });
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

void ModeControllerCapabilityInstance::readConfiguration() {
    const auto configuration = getCapProperties() ? getCapProperties()->getConfiguration() : nullptr;
    const JsonValue* ordered = member(configuration.get(), ORDERED);
    if (ordered != nullptr && ordered->IsBool()) {
        mOrdered = ordered->GetBool();
    } else {
        mLogger.e("%s:event=parserError,reason=valueNotABool,action=invalid,key=%s", CLASS_NAME, ORDERED);
        mOrdered = false;
    }

    const JsonValue* modes = member(configuration.get(), SUPPORTED_MODES);
    if (modes == nullptr || !modes->IsArray()) {
        mLogger.e("%s:event=parserError,reason=valueNotAnArray,action=invalid,key=%s", CLASS_NAME, SUPPORTED_MODES);
        modes = &JSONUtil::DEFAULT_ARRAY;
    }
    // Every element adds one entry, an empty one when it holds no text value.
    for (const auto& element : modes->GetArray()) {
        const JsonValue* value = member(&element, VALUE);
        if (value != nullptr && value->IsString()) {
            mSupportedModes.emplace_back(value->GetString(), value->GetStringLength());
        } else {
            mLogger.e("%s:event=parserError,reason=valueNotAString,action=invalid,key=%s", CLASS_NAME, VALUE);
            mSupportedModes.emplace_back();
        }
    }
}

std::string ModeControllerCapabilityInstance::getInstanceId() const {
    return getCapProperties() ? getCapProperties()->getInstance() : std::string();
}

}  // namespace smarthome
