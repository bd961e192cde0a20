/* The common property block of every capability: type, interface and
 * version, instance name, supported property names, the reporting flags,
 * controllability and three optional JSON parts. It is published as the
 * "metadata" object of the capability's bus object. */
#ifndef TRAITKIT_COMMON_CAPABILITY_PROPERTIES_H
#define TRAITKIT_COMMON_CAPABILITY_PROPERTIES_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "traitkit_export.h"

namespace pallox {
namespace outreach {
class ObjectDictionary;
}  // namespace outreach
}  // namespace pallox

namespace smarthome {

class TRAITKIT_EXPORT CommonCapabilityProperties {
public:
    using Names = std::vector<std::string>;
    using JsonPart = std::shared_ptr<JsonValue>;

    // What the forms without type, interface and version set them to.
    static constexpr const char* TYPE_UNKNOWN = "TYPE_UNKNOWN";
    static constexpr const char* INTERFACE_UNKNOWN = "INTERFACE_UNKNOWN";
    static constexpr const char* INTERFACE_VERSION_UNKNOWN = "INTERFACE_VERSION_UNKNOWN";

    CommonCapabilityProperties() = default;
    CommonCapabilityProperties(const Names& supported, bool proactivelyReported, bool retrievable);
    CommonCapabilityProperties(const Names& supported, JsonPart configuration, bool proactivelyReported,
                               bool retrievable);
    CommonCapabilityProperties(const Names& supported, const std::string& instance, bool proactivelyReported,
                               bool retrievable, bool nonControllable, JsonPart configuration,
                               JsonPart capabilityResources, JsonPart semantics);
    CommonCapabilityProperties(const std::string& type, const std::string& interfaceName, const std::string& version,
                               const Names& supported, bool proactivelyReported, bool retrievable,
                               bool nonControllable, const std::string& instance, JsonPart configuration,
                               JsonPart capabilityResources, JsonPart semantics);
    CommonCapabilityProperties(const std::string& type, const std::string& interfaceName, const std::string& version,
                               const Names& supported, bool proactivelyReported, bool retrievable);
    CommonCapabilityProperties(const std::string& type, const std::string& interfaceName, const std::string& version,
                               const Names& supported, JsonPart configuration, bool proactivelyReported,
                               bool retrievable);
    CommonCapabilityProperties(const std::string& type, const std::string& interfaceName, const std::string& version,
                               const Names& supported, JsonPart configuration, const std::string& instance,
                               JsonPart capabilityResources, bool proactivelyReported, bool retrievable);
    // Copies share the JSON parts and the dictionary.
    CommonCapabilityProperties(const CommonCapabilityProperties&) = default;
    CommonCapabilityProperties& operator=(const CommonCapabilityProperties&) = default;
    virtual ~CommonCapabilityProperties();

    std::string getType() const { return mType; }
    std::string getInterface() const { return mInterface; }
    std::string getVersion() const { return mVersion; }
    std::string getInstance() const { return mInstance; }
    const std::string& getInstanceId() const { return mInstance; }
    const Names& getSupported() const { return mSupported; }
    bool getProactivelyReported() const { return mProactivelyReported; }
    bool getRetrievable() const { return mRetrievable; }
    bool getNonControllable() const { return mNonControllable; }
    JsonPart getConfiguration() const { return mConfiguration; }
    JsonPart getCapabilityResources() const { return mCapabilityResources; }
    JsonPart getSemantics() const { return mSemantics; }
    std::shared_ptr<pallox::outreach::ObjectDictionary> getDictionary() const { return mDictionary; }

    void setInterface(const std::string& interfaceName) { mInterface = interfaceName; }
    void setSupported(const Names& supported);
    void setConfiguration(JsonPart configuration) { mConfiguration = std::move(configuration); }
    void setProactivelyReported(bool reported) { mProactivelyReported = reported; }
    void setRetrievable(bool retrievable) { mRetrievable = retrievable; }

    // {"metadata": {...}}, a new document owned by the caller.
    std::unique_ptr<JsonDocument> getJsonObject() const;
    // The schema-language text of the metadata block.
    static std::string getSOS();
    // The block as a log text.
    std::string toString() const;

private:
    std::string mType;
    std::string mInterface;
    std::string mVersion;
    Names mSupported;
    JsonPart mConfiguration;
    std::string mInstance;
    JsonPart mCapabilityResources;
    bool mProactivelyReported = false;
    bool mRetrievable = false;
    std::shared_ptr<pallox::outreach::ObjectDictionary> mDictionary;
    bool mNonControllable = false;
    JsonPart mSemantics;
};

// The properties of an interface of the voice service.
class TRAITKIT_EXPORT OrlinCapabilityCommonProperties : public CommonCapabilityProperties {
public:
    static constexpr const char* TYPE_ORLIN_INTERFACE = "OrlinInterface";

    // Numbered apart from Capability::OrlinNameSpace from 4 on.
    enum OrlinInterface : int32_t {
        ORLIN_POWER_CONTROLLER = 0,
        ORLIN_BRIGHTNESS_CONTROLLER = 1,
        ORLIN_COLOR_CONTROLLER = 2,
        ORLIN_COLOR_TEMPERATURE_CONTROLLER = 3,
        ORLIN_LOCK_CONTROLLER = 4,
        ORLIN_THERMOSTAT_CONTROLLER = 5,
        ORLIN_TEMPERATURE_SENSOR = 6,
        ORLIN_BINARY_SENSOR = 7,
        ORLIN_MOTION_SENSOR = 8,
        ORLIN_CONTACT_SENSOR = 9,
        ORLIN_BATTERY_LEVEL_SENSOR = 10,
        ORLIN_ENDPOINT_HEALTH = 11,
        ORLIN_ACOUSTIC_EVENT_SENSOR = 12,
        ORLIN_MODE_INDICATOR = 13,
        ORLIN_PRINTER_CONTROLLER = 14,
        ORLIN_INVENTORY_LEVEL_SENSOR = 15,
        ORLIN_TOGGLE_CONTROLLER = 16,
        ORLIN_MODE_CONTROLLER = 17,
        ORLIN_RANGE_CONTROLLER = 18,
        ORLIN_HEARTBEAT_CONN = 19,
        ORLIN_SIMPLE_EVENT_SOURCE = 20,
        ORLIN_COMMISSIONABLE = 21,
        ORLIN_THREAD_NETWORK_MANAGER = 22,
        ORLIN_UNKNOWN = 23,
    };
    enum OrlinInterfaceVersion : int32_t { ORLIN_VERSION_1 = 0, ORLIN_VERSION_1_0 = 1, ORLIN_VERSION_3 = 2 };

    OrlinCapabilityCommonProperties() = default;
    OrlinCapabilityCommonProperties(const std::string& type, OrlinInterface interfaceName,
                                    OrlinInterfaceVersion version, const Names& supported, bool proactivelyReported,
                                    bool retrievable);
    OrlinCapabilityCommonProperties(const std::string& type, OrlinInterface interfaceName,
                                    OrlinInterfaceVersion version, const Names& supported, JsonPart configuration,
                                    bool proactivelyReported, bool retrievable);
    OrlinCapabilityCommonProperties(const std::string& type, OrlinInterface interfaceName,
                                    OrlinInterfaceVersion version, const Names& supported, JsonPart configuration,
                                    const std::string& instance, JsonPart capabilityResources,
                                    bool proactivelyReported, bool retrievable);
    OrlinCapabilityCommonProperties(const std::string& type, OrlinInterface interfaceName,
                                    OrlinInterfaceVersion version, const Names& supported, bool proactivelyReported,
                                    bool retrievable, bool nonControllable, const std::string& instance,
                                    JsonPart configuration, JsonPart capabilityResources, JsonPart semantics);

    using CommonCapabilityProperties::toString;
    // Checked lookups: a value outside the tables throws std::out_of_range.
    static std::string toString(OrlinInterface interfaceName);
    static std::string toString(OrlinInterfaceVersion version);

    // Stored values rebuilt: interface "Orlin.Unknown" and version "3" until
    // the caller sets the real interface.
    static std::unique_ptr<OrlinCapabilityCommonProperties> restore(const Names& supported, JsonPart configuration,
                                                                    const std::string& instance,
                                                                    JsonPart capabilityResources,
                                                                    bool proactivelyReported, bool retrievable,
                                                                    bool nonControllable, JsonPart semantics);
};

// The properties of a smart-cloud interface.
class TRAITKIT_EXPORT SmartCloudCapCommonProperties : public CommonCapabilityProperties {
public:
    static constexpr const char* TYPE_SMARTCLOUD_INTERFACE = "SmartCloudInterface";

    enum SmartCloudInterface : int32_t { SMARTCLOUD_DEVICE_IDENTIFY = 0, SMARTCLOUD_UNKNOWN = 1 };
    enum SmartCloudInterfaceVersion : int32_t { SMARTCLOUD_VERSION_1 = 0 };

    SmartCloudCapCommonProperties(const std::string& type, SmartCloudInterface interfaceName,
                                  SmartCloudInterfaceVersion version, const Names& supported,
                                  bool proactivelyReported, bool retrievable);

    using CommonCapabilityProperties::toString;
    static std::string toString(SmartCloudInterface interfaceName);
    static std::string toString(SmartCloudInterfaceVersion version);

    // Interface "SmartCloud.Unknown", version "1", no dictionary.
    static std::unique_ptr<SmartCloudCapCommonProperties> restore(const Names& supported, bool proactivelyReported,
                                                                  bool retrievable);
};

}  // namespace smarthome

#endif
