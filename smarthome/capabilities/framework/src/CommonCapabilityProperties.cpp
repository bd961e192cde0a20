#include "traitkit/CommonCapabilityProperties.h"

#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectDictionary.h"
#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

using Dictionary = pallox::outreach::ObjectDictionary;

// A copy of `part` added under `key`, when it holds a value other than null.
void addPart(JsonValue& object, const char* key, const CommonCapabilityProperties::JsonPart& part,
             JsonAllocator& allocator) {
    if (part && !part->IsNull()) {
        object.AddMember(rapidjson::StringRef(key), JsonValue(*part, allocator), allocator);
    }
}

std::string flagText(bool flag) {
    return flag ? "true" : "false";
}

const std::unordered_map<OrlinCapabilityCommonProperties::OrlinInterface, std::string> OrlinInterfaceEnumStringMap = {
    {OrlinCapabilityCommonProperties::ORLIN_POWER_CONTROLLER, "Orlin.PowerController"},
    {OrlinCapabilityCommonProperties::ORLIN_BRIGHTNESS_CONTROLLER, "Orlin.BrightnessController"},
    {OrlinCapabilityCommonProperties::ORLIN_COLOR_CONTROLLER, "Orlin.ColorController"},
    {OrlinCapabilityCommonProperties::ORLIN_COLOR_TEMPERATURE_CONTROLLER, "Orlin.ColorTemperatureController"},
    {OrlinCapabilityCommonProperties::ORLIN_LOCK_CONTROLLER, "Orlin.LockController"},
    {OrlinCapabilityCommonProperties::ORLIN_THERMOSTAT_CONTROLLER, "Orlin.ThermostatController"},
    {OrlinCapabilityCommonProperties::ORLIN_TEMPERATURE_SENSOR, "Orlin.TemperatureSensor"},
    {OrlinCapabilityCommonProperties::ORLIN_BINARY_SENSOR, "Orlin.BinarySensor"},
    {OrlinCapabilityCommonProperties::ORLIN_MOTION_SENSOR, "Orlin.MotionSensor"},
    {OrlinCapabilityCommonProperties::ORLIN_CONTACT_SENSOR, "Orlin.ContactSensor"},
    {OrlinCapabilityCommonProperties::ORLIN_BATTERY_LEVEL_SENSOR, "Orlin.BatteryLevelSensor"},
    {OrlinCapabilityCommonProperties::ORLIN_ENDPOINT_HEALTH, "Orlin.EndpointHealth"},
    {OrlinCapabilityCommonProperties::ORLIN_ACOUSTIC_EVENT_SENSOR, "Orlin.AcousticEventSensor"},
    {OrlinCapabilityCommonProperties::ORLIN_MODE_INDICATOR, "Orlin.ModeIndicator"},
    {OrlinCapabilityCommonProperties::ORLIN_PRINTER_CONTROLLER, "Orlin.PrinterController"},
    {OrlinCapabilityCommonProperties::ORLIN_INVENTORY_LEVEL_SENSOR, "Orlin.InventoryLevelSensor"},
    {OrlinCapabilityCommonProperties::ORLIN_TOGGLE_CONTROLLER, "Orlin.ToggleController"},
    {OrlinCapabilityCommonProperties::ORLIN_MODE_CONTROLLER, "Orlin.ModeController"},
    {OrlinCapabilityCommonProperties::ORLIN_RANGE_CONTROLLER, "Orlin.RangeController"},
    {OrlinCapabilityCommonProperties::ORLIN_HEARTBEAT_CONN, "Orlin.HeartbeatConn"},
    {OrlinCapabilityCommonProperties::ORLIN_SIMPLE_EVENT_SOURCE, "Orlin.SimpleEventSource"},
    {OrlinCapabilityCommonProperties::ORLIN_COMMISSIONABLE, "Orlin.Commissionable"},
    {OrlinCapabilityCommonProperties::ORLIN_THREAD_NETWORK_MANAGER, "Orlin.Thread.NetworkManager"},
    {OrlinCapabilityCommonProperties::ORLIN_UNKNOWN, "Orlin.Unknown"},
};

const std::unordered_map<OrlinCapabilityCommonProperties::OrlinInterfaceVersion, std::string>
    OrlinInterfaceVersionEnumStringMap = {
        {OrlinCapabilityCommonProperties::ORLIN_VERSION_1, "1"},
        {OrlinCapabilityCommonProperties::ORLIN_VERSION_1_0, "1.0"},
        {OrlinCapabilityCommonProperties::ORLIN_VERSION_3, "3"},
};

const std::unordered_map<SmartCloudCapCommonProperties::SmartCloudInterface, std::string>
    SmartCloudInterfaceEnumStringMap = {
        {SmartCloudCapCommonProperties::SMARTCLOUD_DEVICE_IDENTIFY, "SmartCloud.DeviceIdentify"},
        {SmartCloudCapCommonProperties::SMARTCLOUD_UNKNOWN, "SmartCloud.Unknown"},
};

const std::unordered_map<SmartCloudCapCommonProperties::SmartCloudInterfaceVersion, std::string>
    SmartCloudInterfaceVersionEnumStringMap = {
        {SmartCloudCapCommonProperties::SMARTCLOUD_VERSION_1, "1"},
};

}  // namespace

CommonCapabilityProperties::CommonCapabilityProperties(const Names& supported, bool proactivelyReported,
                                                       bool retrievable)
        : CommonCapabilityProperties(TYPE_UNKNOWN, INTERFACE_UNKNOWN, INTERFACE_VERSION_UNKNOWN, supported,
                                     proactivelyReported, retrievable) {}

CommonCapabilityProperties::CommonCapabilityProperties(const Names& supported, JsonPart configuration,
                                                       bool proactivelyReported, bool retrievable)
        : CommonCapabilityProperties(TYPE_UNKNOWN, INTERFACE_UNKNOWN, INTERFACE_VERSION_UNKNOWN, supported,
                                     std::move(configuration), proactivelyReported, retrievable) {}

CommonCapabilityProperties::CommonCapabilityProperties(const Names& supported, const std::string& instance,
                                                       bool proactivelyReported, bool retrievable,
                                                       bool nonControllable, JsonPart configuration,
                                                       JsonPart capabilityResources, JsonPart semantics)
        : CommonCapabilityProperties(TYPE_UNKNOWN, INTERFACE_UNKNOWN, INTERFACE_VERSION_UNKNOWN, supported,
                                     proactivelyReported, retrievable, nonControllable, instance,
                                     std::move(configuration), std::move(capabilityResources),
                                     std::move(semantics)) {}

CommonCapabilityProperties::CommonCapabilityProperties(const std::string& type, const std::string& interfaceName,
                                                       const std::string& version, const Names& supported,
                                                       bool proactivelyReported, bool retrievable,
                                                       bool nonControllable, const std::string& instance,
                                                       JsonPart configuration, JsonPart capabilityResources,
                                                       JsonPart semantics)
        : mType(type),
          mInterface(interfaceName),
          mVersion(version),
          mSupported(supported),
          mConfiguration(std::move(configuration)),
          mInstance(instance),
          mCapabilityResources(std::move(capabilityResources)),
          mProactivelyReported(proactivelyReported),
          mRetrievable(retrievable),
          mDictionary(std::make_shared<Dictionary>()),
          mNonControllable(nonControllable),
          mSemantics(std::move(semantics)) {}

CommonCapabilityProperties::CommonCapabilityProperties(const std::string& type, const std::string& interfaceName,
                                                       const std::string& version, const Names& supported,
                                                       bool proactivelyReported, bool retrievable)
        : CommonCapabilityProperties(type, interfaceName, version, supported, proactivelyReported, retrievable, false,
                                     "", nullptr, nullptr, nullptr) {
    mDictionary.reset();  // only the forms that take a configuration have one
}

CommonCapabilityProperties::CommonCapabilityProperties(const std::string& type, const std::string& interfaceName,
                                                       const std::string& version, const Names& supported,
                                                       JsonPart configuration, bool proactivelyReported,
                                                       bool retrievable)
        : CommonCapabilityProperties(type, interfaceName, version, supported, proactivelyReported, retrievable, false,
                                     "", std::move(configuration), nullptr, nullptr) {}

CommonCapabilityProperties::CommonCapabilityProperties(const std::string& type, const std::string& interfaceName,
                                                       const std::string& version, const Names& supported,
                                                       JsonPart configuration, const std::string& instance,
                                                       JsonPart capabilityResources, bool proactivelyReported,
                                                       bool retrievable)
        : CommonCapabilityProperties(type, interfaceName, version, supported, proactivelyReported, retrievable, false,
                                     instance, std::move(configuration), std::move(capabilityResources), nullptr) {}

CommonCapabilityProperties::~CommonCapabilityProperties() = default;

void CommonCapabilityProperties::setSupported(const Names& supported) {
    if (&supported != &mSupported) {
        mSupported = supported;
    }
}

std::unique_ptr<JsonDocument> CommonCapabilityProperties::getJsonObject() const {
    auto document = std::make_unique<JsonDocument>();
    auto& allocator = document->GetAllocator();
    JsonValue metadata(rapidjson::kObjectType);
    metadata.AddMember("type", jsonString(mType, allocator), allocator);
    metadata.AddMember("interface", jsonString(mInterface, allocator), allocator);
    metadata.AddMember("version", jsonString(mVersion, allocator), allocator);
    if (!mInstance.empty()) {
        metadata.AddMember("instance", jsonString(mInstance, allocator), allocator);
    }
    addPart(metadata, "capabilityResources", mCapabilityResources, allocator);
    JsonValue supported(rapidjson::kArrayType);
    for (const std::string& name : mSupported) {
        JsonValue entry(rapidjson::kObjectType);
        entry.AddMember("name", jsonString(name, allocator), allocator);
        supported.PushBack(entry, allocator);
    }
    JsonValue properties(rapidjson::kObjectType);
    properties.AddMember("supported", supported, allocator);
    properties.AddMember("proactivelyReported", mProactivelyReported, allocator);
    properties.AddMember("retrievable", mRetrievable, allocator);
    properties.AddMember("nonControllable", mNonControllable, allocator);
    metadata.AddMember("properties", properties, allocator);
    addPart(metadata, "configuration", mConfiguration, allocator);
    addPart(metadata, "semantics", mSemantics, allocator);
    document->SetObject();
    document->AddMember("metadata", metadata, allocator);
    return document;
}

std::string CommonCapabilityProperties::getSOS() {
    return CapabilitySchemas::kCapMetadataSchema;
}

std::string CommonCapabilityProperties::toString() const {
    std::string text = "type=" + mType + ", interface=" + mInterface + ", version=" + mVersion + ", ";
    if (!mInstance.empty()) {
        text += "instance=" + mInstance + ",";
    }
    text += "supported=[ ";
    for (const std::string& name : mSupported) {
        text += name + ", ";
    }
    text += "], configuration=";
    if (!mConfiguration) {
        text += "nullptr, ";
    } else {
        // A held JSON null is shown as such (the compact writer gives "").
        text += (mConfiguration->IsNull() ? std::string("null") : JSONUtil::getStringForJSON(*mConfiguration)) + ", ";
    }
    if (mCapabilityResources && !mCapabilityResources->IsNull()) {
        text += "capabilityResources=" + JSONUtil::getStringForJSON(*mCapabilityResources) + ", ";
    }
    if (mSemantics && !mSemantics->IsNull()) {
        text += "semantics=" + JSONUtil::getStringForJSON(*mSemantics) + ", ";
    }
    text += "proactivelyReported=" + flagText(mProactivelyReported) + ", retrievable=" + flagText(mRetrievable) +
            ", nonControllable=" + flagText(mNonControllable);
    return text;
}

OrlinCapabilityCommonProperties::OrlinCapabilityCommonProperties(const std::string& type,
                                                                 OrlinInterface interfaceName,
                                                                 OrlinInterfaceVersion version,
                                                                 const Names& supported, bool proactivelyReported,
                                                                 bool retrievable)
        : CommonCapabilityProperties(type, toString(interfaceName), toString(version), supported,
                                     proactivelyReported, retrievable) {}

OrlinCapabilityCommonProperties::OrlinCapabilityCommonProperties(const std::string& type,
                                                                 OrlinInterface interfaceName,
                                                                 OrlinInterfaceVersion version,
                                                                 const Names& supported, JsonPart configuration,
                                                                 bool proactivelyReported, bool retrievable)
        : CommonCapabilityProperties(type, toString(interfaceName), toString(version), supported,
                                     std::move(configuration), proactivelyReported, retrievable) {}

OrlinCapabilityCommonProperties::OrlinCapabilityCommonProperties(
    const std::string& type, OrlinInterface interfaceName, OrlinInterfaceVersion version, const Names& supported,
    JsonPart configuration, const std::string& instance, JsonPart capabilityResources, bool proactivelyReported,
    bool retrievable)
        : CommonCapabilityProperties(type, toString(interfaceName), toString(version), supported,
                                     std::move(configuration), instance, std::move(capabilityResources),
                                     proactivelyReported, retrievable) {}

OrlinCapabilityCommonProperties::OrlinCapabilityCommonProperties(
    const std::string& type, OrlinInterface interfaceName, OrlinInterfaceVersion version, const Names& supported,
    bool proactivelyReported, bool retrievable, bool nonControllable, const std::string& instance,
    JsonPart configuration, JsonPart capabilityResources, JsonPart semantics)
        : CommonCapabilityProperties(type, toString(interfaceName), toString(version), supported,
                                     proactivelyReported, retrievable, nonControllable, instance,
                                     std::move(configuration), std::move(capabilityResources),
                                     std::move(semantics)) {}

std::string OrlinCapabilityCommonProperties::toString(OrlinInterface interfaceName) {
    return OrlinInterfaceEnumStringMap.at(interfaceName);
}

std::string OrlinCapabilityCommonProperties::toString(OrlinInterfaceVersion version) {
    return OrlinInterfaceVersionEnumStringMap.at(version);
}

std::unique_ptr<OrlinCapabilityCommonProperties> OrlinCapabilityCommonProperties::restore(
    const Names& supported, JsonPart configuration, const std::string& instance, JsonPart capabilityResources,
    bool proactivelyReported, bool retrievable, bool nonControllable, JsonPart semantics) {
    return std::make_unique<OrlinCapabilityCommonProperties>(
        TYPE_ORLIN_INTERFACE, ORLIN_UNKNOWN, ORLIN_VERSION_3, supported, proactivelyReported, retrievable,
        nonControllable, instance, std::move(configuration), std::move(capabilityResources), std::move(semantics));
}

SmartCloudCapCommonProperties::SmartCloudCapCommonProperties(const std::string& type,
                                                             SmartCloudInterface interfaceName,
                                                             SmartCloudInterfaceVersion version,
                                                             const Names& supported, bool proactivelyReported,
                                                             bool retrievable)
        : CommonCapabilityProperties(type, toString(interfaceName), toString(version), supported,
                                     proactivelyReported, retrievable) {}

std::string SmartCloudCapCommonProperties::toString(SmartCloudInterface interfaceName) {
    return SmartCloudInterfaceEnumStringMap.at(interfaceName);
}

std::string SmartCloudCapCommonProperties::toString(SmartCloudInterfaceVersion version) {
    return SmartCloudInterfaceVersionEnumStringMap.at(version);
}

std::unique_ptr<SmartCloudCapCommonProperties> SmartCloudCapCommonProperties::restore(const Names& supported,
                                                                                      bool proactivelyReported,
                                                                                      bool retrievable) {
    return std::make_unique<SmartCloudCapCommonProperties>(TYPE_SMARTCLOUD_INTERFACE, SMARTCLOUD_UNKNOWN,
                                                           SMARTCLOUD_VERSION_1, supported, proactivelyReported,
                                                           retrievable);
}

}  // namespace smarthome
