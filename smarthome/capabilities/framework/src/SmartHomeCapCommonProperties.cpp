/*
 * Builds the common properties of the Smarthome interfaces by turning enumeration values into the
 * texts the base class takes. Two constant maps hold these texts, the toString overloads look them
 * up, and the constructor passes the results on. The restore function goes through the same
 * constructor with a fixed interface and version.
 */
#include "traitkit/SmartHomeCapCommonProperties.h"

namespace smarthome {

// Filled during static initialization, so static initializers in other source files cannot rely on
// these maps being ready.
const std::unordered_map<SmartHomeCapCommonProperties::SmartHomeInterface, std::string>
    SmartHomeInterfaceEnumStringMap = {
        {SmartHomeCapCommonProperties::SMARTHOME_OTA, "Smarthome.Ota"},
        {SmartHomeCapCommonProperties::SMARTHOME_CONN, "Smarthome.CONN"},
        {SmartHomeCapCommonProperties::SMARTHOME_BATTERY_STATE, "Smarthome.BatteryState"},
        {SmartHomeCapCommonProperties::SMARTHOME_AED_CLOUD, "Smarthome.AEDCloud"},
        {SmartHomeCapCommonProperties::SMARTHOME_UNKNOWN, "Smarthome.Unknown"},
};

const std::unordered_map<SmartHomeCapCommonProperties::SmartHomeInterfaceVersion, std::string>
    SmartHomeInterfaceVersionEnumStringMap = {
        {SmartHomeCapCommonProperties::SMARTHOME_VERSION_1, "1"},
};

// toString runs here before the base class is constructed, so it must not touch the object; it
// reads only the maps.
SmartHomeCapCommonProperties::SmartHomeCapCommonProperties(const std::string& type, SmartHomeInterface interfaceName,
                                                           SmartHomeInterfaceVersion version, const Names& supported,
                                                           bool proactivelyReported, bool retrievable)
        : CommonCapabilityProperties(type, toString(interfaceName), toString(version), supported,
                                     proactivelyReported, retrievable) {}

// `at` throws std::out_of_range for a value without an entry, so a new enumerator needs its text
// in the map.
std::string SmartHomeCapCommonProperties::toString(SmartHomeInterface interfaceName) {
    return SmartHomeInterfaceEnumStringMap.at(interfaceName);
}

std::string SmartHomeCapCommonProperties::toString(SmartHomeInterfaceVersion version) {
    return SmartHomeInterfaceVersionEnumStringMap.at(version);
}

// Takes neither interface nor version, so the result carries "Smarthome.Unknown" and "1".
std::unique_ptr<CommonCapabilityProperties> SmartHomeCapCommonProperties::restore(const Names& supported,
                                                                                 bool proactivelyReported,
                                                                                 bool retrievable) {
    return std::make_unique<SmartHomeCapCommonProperties>(TYPE_SMARTHOME_INTERFACE, SMARTHOME_UNKNOWN,
                                                          SMARTHOME_VERSION_1, supported, proactivelyReported,
                                                          retrievable);
}

}  // namespace smarthome
