// The capability instance: properties, published states and events, and
// the lookups in the device's basic capability.
#include <algorithm>

#include "CapabilityInstanceSupport.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::setMember;

constexpr char NAMESPACE_KEY[] = "namespace";
constexpr char IS_A_KEY[] = "isA";
constexpr char METADATA_KEY[] = "metadata";
constexpr char INSTANCE_KEY[] = "instance";
constexpr char NOT_A_STRING[] = "%s:event=parserError,reason=valueNotAString,action=invalid,key=%s";
constexpr char NOT_AN_ARRAY[] = "%s:event=parserError,reason=valueNotAnArray,action=invalid,key=%s";
constexpr char NOT_AN_OBJECT[] = "%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s";
constexpr char REPORT_STATE[] = "ReportState";
constexpr char INCONSISTENT_METRIC[] = "MetricStateCacheInconsistentOnReportState_";

const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

void CapabilityInstance::setProperty(std::unique_ptr<JsonValue> properties) {
    if (!properties || !properties->IsObject()) {
        mLogger.e(NOT_AN_OBJECT, __func__, "properties");
        return;
    }
    auto& allocator = mProperties.GetAllocator();
    JsonValue nameSpace;
    const JsonValue* oldNameSpace = member(mProperties, NAMESPACE_KEY);
    const bool keepNameSpace = oldNameSpace != nullptr && oldNameSpace->IsString();
    if (keepNameSpace) {
        nameSpace.CopyFrom(*oldNameSpace, allocator);
    } else {
        mLogger.e(NOT_A_STRING, __func__, NAMESPACE_KEY);
    }
    JsonValue isA;
    const JsonValue* oldIsA = member(mProperties, IS_A_KEY);
    const bool keepIsA = oldIsA != nullptr && oldIsA->IsArray();
    if (keepIsA) {
        isA.CopyFrom(*oldIsA, allocator);
    } else {
        mLogger.e(NOT_AN_ARRAY, __func__, IS_A_KEY);
        isA.CopyFrom(JSONUtil::DEFAULT_ARRAY, allocator);
    }
    mProperties.CopyFrom(*properties, allocator);
    if (keepNameSpace) {
        setMember(mProperties, NAMESPACE_KEY, nameSpace, allocator);
    }
    if (keepIsA) {
        setMember(mProperties, IS_A_KEY, isA, allocator);
    }
    const JsonValue* metadata = member(*properties, METADATA_KEY);
    if (metadata == nullptr || !metadata->IsObject()) {
        mLogger.e(NOT_AN_OBJECT, __func__, METADATA_KEY);
        return;
    }
    const JsonValue* instance = member(*metadata, INSTANCE_KEY);
    if (instance != nullptr && instance->IsString() && instance->GetStringLength() > 0) {
        setMember(mProperties, INSTANCE_KEY, JsonValue(*instance, allocator), allocator);
    }
}

std::string CapabilityInstance::getPropertyFromBasicCapability(const std::string& key) const {
    const auto device = mDevice.lock();
    if (!device) {
        return "";
    }
    const auto capabilities = device->getCapabilities();
    const std::string label = mLogger.compressAndObfuscateUid(mDeviceLabel);
    if (capabilities.empty()) {
        mLogger.e("%s:error=CannotGetCapabilities,label=%s", __func__, label.c_str());
        return "";
    }
    const CapabilityInstance* basic = nullptr;
    for (const auto& capability : capabilities) {
        const JsonValue* nameSpace = capability ? member(capability->getProperties(), NAMESPACE_KEY) : nullptr;
        if (nameSpace != nullptr && nameSpace->IsString() &&
            Capability::toName(nameSpace->GetString()) == Capability::Name::BasicCapability) {
            basic = capability.get();
            break;
        }
    }
    if (basic == nullptr) {
        mLogger.e("%s:error=BasicCapabilityPropertyNotFound,label=%s", __func__, label.c_str());
        return "";
    }
    const JsonValue* value = member(basic->getProperties(), key.c_str());
    if (value != nullptr && value->IsString()) {
        return StringUtils::replaceAll(value->GetString(), " ", "_");
    }
    if (value != nullptr && value->IsObject()) {
        return JSONUtil::getStringForJSON(*value);
    }
    mLogger.e("%s:error=BasicCapabilityPropertyNameNotFound,label=%s", __func__, label.c_str());
    return "";
}

std::string CapabilityInstance::getManufacturerName() const {
    return getPropertyFromBasicCapability("manufacturerName");
}

std::string CapabilityInstance::getModelName() const {
    return getPropertyFromBasicCapability("manufacturerModel");
}

std::string CapabilityInstance::getAdditionalAttributes() const {
    const std::string attributes = getPropertyFromBasicCapability("additionalAttributes");
    mLogger.d("%s:AdditionalAttributes=%s", __func__, attributes.c_str());
    return attributes;
}

void CapabilityInstance::updateCapabilityProperties(const std::shared_ptr<CommonCapabilityProperties>& common,
                                                    CommonCapabilityProperties::Names supported, bool retrievable,
                                                    bool proactivelyReported) {
    if (!common) {
        return;
    }
    std::sort(supported.begin(), supported.end());
    auto current = common->getSupported();
    std::sort(current.begin(), current.end());
    const bool changed = supported != current || retrievable != common->getRetrievable() ||
                         proactivelyReported != common->getProactivelyReported();
    if (!changed) {
        return;
    }
    mLogger.i("%s:changed=true", __func__);
    std::lock_guard<std::mutex> lock(mCapPropsChangedMutex);
    common->setSupported(supported);
    common->setRetrievable(retrievable);
    common->setProactivelyReported(proactivelyReported);
    if (mBkupRestore) {
        mBkupRestore->backupProperty();
    }
    mCapPropsChanged = true;
}

void CapabilityInstance::handleStateChangeDefault(const BaseState& state, std::shared_ptr<ObjectDictionary> cause) {
    if (updateState(state)) {
        handleStateChangeDefaultInternal(std::move(cause));
        return;
    }
    mLogger.i("%s:reason=NoStateUpdated,action=DropUpdateEvent", __func__);
}

void CapabilityInstance::handleStateChangeDefaultInternal(std::shared_ptr<ObjectDictionary> cause) {
    std::shared_ptr<ObjectDictionary> state = getState();
    if (!cause) {
        cause = OrlinPropertySchema::getCause(OrlinPropertySchema::ORLIN_INTERACTION);
    }
    update(state, cause->getJSONValue());
    onPostStateUpdate();
}

void CapabilityInstance::update(std::shared_ptr<ObjectDictionary> state, const JsonValue& cause) {
    std::lock_guard<std::recursive_mutex> lock(mInstanceMutex);
    if (mObjectInstance && state) {
        mObjectInstance->update(*state, std::chrono::steady_clock::now(), cause);
    }
}

void CapabilityInstance::emit(const std::string& eventName, std::shared_ptr<ObjectDictionary> payload,
                              const JsonValue& cause) {
    std::lock_guard<std::recursive_mutex> lock(mInstanceMutex);
    if (!mObjectInstance) {
        return;
    }
    if (!payload) {
        payload = std::make_shared<ObjectDictionary>();
    }
    mObjectInstance->emit(eventName, *payload, std::chrono::steady_clock::now(), cause);
}

void CapabilityInstance::swapObjectInstance(std::shared_ptr<pallox::outreach::ObjectInstance> instance) {
    std::lock_guard<std::recursive_mutex> lock(mInstanceMutex);
    handleClose(Capability::CLOSE_REASON_UNSPECIFIED);
    mObjectInstance = std::move(instance);
}

void CapabilityInstance::checkForPotentialCacheInconsistency(const std::string& action, bool changed) {
    if (!changed || action != REPORT_STATE) {
        return;
    }
    std::string manufacturer = getManufacturerName();
    if (manufacturer.empty()) {
        manufacturer = "NoManufacturer";
    }
    std::string model = getModelName();
    if (model.empty()) {
        model = "NoModel";
    }
    const std::string protocol = Capability::toString(mProtocol);
    const std::string base = INCONSISTENT_METRIC + mClassName;
    CapMetricsHelper::recordCounter(base, protocol);
    CapMetricsHelper::recordCounter(base + "_Manufacturer_" + manufacturer, protocol);
    CapMetricsHelper::recordCounter(base + "_Model_" + model + "_Manufacturer_" + manufacturer, protocol);
}

}  // namespace smarthome
