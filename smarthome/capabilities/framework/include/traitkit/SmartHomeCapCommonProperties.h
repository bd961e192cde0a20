/* The common properties of the smart-home system's own interfaces (update,
 * connectivity, battery state, the acoustic-event cloud capability). */
#ifndef TRAITKIT_SMART_HOME_CAP_COMMON_PROPERTIES_H
#define TRAITKIT_SMART_HOME_CAP_COMMON_PROPERTIES_H

#include <memory>
#include <string>
#include <unordered_map>

#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT SmartHomeCapCommonProperties : public CommonCapabilityProperties {
public:
    static constexpr const char* TYPE_SMARTHOME_INTERFACE = "SmartHomeInterface";

    enum SmartHomeInterface : int32_t {
        SMARTHOME_OTA = 0,
        SMARTHOME_CONN = 1,
        SMARTHOME_BATTERY_STATE = 2,
        SMARTHOME_AED_CLOUD = 3,
        SMARTHOME_UNKNOWN = 4,
    };
    enum SmartHomeInterfaceVersion : int32_t { SMARTHOME_VERSION_1 = 0 };

    SmartHomeCapCommonProperties(const std::string& type, SmartHomeInterface interfaceName,
                                 SmartHomeInterfaceVersion version, const Names& supported, bool proactivelyReported,
                                 bool retrievable);

    using CommonCapabilityProperties::toString;
    // Checked lookups: a value outside the tables throws std::out_of_range.
    static std::string toString(SmartHomeInterface interfaceName);
    static std::string toString(SmartHomeInterfaceVersion version);

    // A stored block rebuilt: the row does not keep the interface, so it is
    // always "Smarthome.Unknown", version "1".
    static std::unique_ptr<CommonCapabilityProperties> restore(const Names& supported, bool proactivelyReported,
                                                               bool retrievable);
};

TRAITKIT_EXPORT extern const std::unordered_map<SmartHomeCapCommonProperties::SmartHomeInterface, std::string>
    SmartHomeInterfaceEnumStringMap;
TRAITKIT_EXPORT extern const std::unordered_map<SmartHomeCapCommonProperties::SmartHomeInterfaceVersion, std::string>
    SmartHomeInterfaceVersionEnumStringMap;

}  // namespace smarthome

#endif
