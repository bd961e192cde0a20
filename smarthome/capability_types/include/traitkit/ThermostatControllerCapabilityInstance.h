/* The live thermostat of an endpoint: its setpoints and operating mode
 * published as "targetSetpoint", "lowerSetpoint", "upperSetpoint" and
 * "thermostatMode" and stored; "SetThermostatMode", "SetTargetTemperature"
 * and "AdjustTargetTemperature" read and checked before the adapter gets
 * them, "ReportState" passed on. The state changes only when the adapter
 * reports it. */
#ifndef TRAITKIT_THERMOSTAT_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_THERMOSTAT_CONTROLLER_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemplateAction.h"
#include "traitkit/ThermostatState.h"
#include "traitkit_export.h"

namespace smarthome {

// The request payload readers of the thermostat's parameter types.

// {"value": <mode word>, "customName": <text, optional>}; a custom name of
// another type is ignored.
template <>
struct TRAITKIT_EXPORT TemplateParameter<ThermostatMode> {
    static bool read(const JsonValue& value, ThermostatMode& out);
};

// {"value": <number with a fraction>, "scale": <scale word>}
template <>
struct TRAITKIT_EXPORT TemplateParameter<Temperature> {
    static bool read(const JsonValue& value, Temperature& out);
};

// The setpoints of a whole payload ("targetSetpoint", "lowerSetpoint",
// "upperSetpoint", each a temperature as above); members that do not read
// are skipped, and at least one must read.
template <>
struct TRAITKIT_EXPORT TemplateParameter<TargetSetpoints> {
    static bool read(const JsonValue& value, TargetSetpoints& out);
};

class TRAITKIT_EXPORT IThermostatControllerCapabilityAction : public virtual IStatefulCapabilityAction<Thermostat> {
public:
    // True when the command was accepted for execution.
    virtual bool setThermostatMode(std::shared_ptr<CapActionContext> context, ThermostatMode mode) = 0;
    virtual bool setTargetTemperature(std::shared_ptr<CapActionContext> context, TargetSetpoints setpoints) = 0;
    virtual bool adjustTargetTemperature(std::shared_ptr<CapActionContext> context, Temperature delta) = 0;
};

class TRAITKIT_EXPORT ThermostatControllerCapabilityInstance
        : public StatefulCapabilityInstance<IThermostatControllerCapabilityAction, Thermostat> {
public:
    static const std::string kSchema;
    static const CapInfo kCapInfo;

    // `configuration` (the adapter's description of the thermostat, such
    // as its modes) is published unchanged.
    ThermostatControllerCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                           const std::shared_ptr<IThermostatControllerCapabilityAction>& action,
                                           const std::string& label, Capability::Protocol protocol,
                                           const std::shared_ptr<Looper>& looper,
                                           std::shared_ptr<JsonValue> configuration, Reporting reporting,
                                           Retrievability retrievability, RestoreState restoreState);
    ~ThermostatControllerCapabilityInstance() override;
};

}  // namespace smarthome

#endif
