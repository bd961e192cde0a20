/* The live temperature sensor of an endpoint: the last reading published
 * as "temperature" (changes under half a degree Celsius dropped), stored,
 * and read again by "ReportState" through the adapter. */
#ifndef TRAITKIT_TEMPERATURE_SENSOR_CAPABILITY_INSTANCE_H
#define TRAITKIT_TEMPERATURE_SENSOR_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemperatureState.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ITemperatureSensorCapabilityAction : public IStatefulCapabilityAction<Temperature> {};

class TRAITKIT_EXPORT TemperatureSensorCapabilityInstance
        : public StatefulCapabilityInstance<ITemperatureSensorCapabilityAction, Temperature> {
public:
    static constexpr const char* kStateName = "temperature";

    static const std::string kSchema;
    static const CapInfo kCapInfo;

    TemperatureSensorCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                        const std::shared_ptr<ITemperatureSensorCapabilityAction>& action,
                                        const std::string& name, Capability::Protocol protocol,
                                        const std::shared_ptr<Looper>& looper, Reporting reporting,
                                        Retrievability retrievability, RestoreState restoreState);
};

}  // namespace smarthome

#endif
