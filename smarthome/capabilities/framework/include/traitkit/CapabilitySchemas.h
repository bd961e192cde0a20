/* The bus schemas of the capability-instance classes whose schemas are
 * assembled from the shared pieces below, with their CapInfo records. Each
 * instance class defines its own kSchema (or kSchemaStr) and kCapInfo from
 * these; the texts are built on first use, so any load order is safe. */
#ifndef TRAITKIT_CAPABILITY_SCHEMAS_H
#define TRAITKIT_CAPABILITY_SCHEMAS_H

#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT CapabilitySchemas {
public:
    // The common metadata block of capability schemas (253 characters).
    static constexpr const char* kCapMetadataSchema =
        "#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,retrievable:#b,"
        "nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,#o.instance:#s,"
        "#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}";
    // The metadata block that declares only a version.
    static constexpr const char* kVersionMetadataSchema = "#p{metadata:metadata={version:#s}}";

    enum class Instance {
        ModeController,
        ContactSensor,
        LockController,
        ThermostatController,
        RangeController,
        HeartbeatConn,
        HealthMonitor,
        EndpointHealth,
        TemperatureSensor,
        BatteryLevel,
        BatteryState,
        Identify,
        ToggleController,
    };
    static constexpr int kInstanceCount = 13;

    // The schema text of the class.
    static const std::string& text(Instance instance);
    // A new record: class name, schema, capability type and namespace.
    static CapInfo capInfo(Instance instance);
};

}  // namespace smarthome

#endif
