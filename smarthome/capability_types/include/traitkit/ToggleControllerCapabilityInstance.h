/* The live toggle of one named on/off feature of a device (one instance
 * per feature): "TurnOn", "TurnOff" and "ReportState" to the adapter, each
 * reaching it (nothing folded or predicted), the state published as "ON"
 * or "OFF" with the feature's instance name, stored. */
#ifndef TRAITKIT_TOGGLE_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_TOGGLE_CONTROLLER_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT IToggleControllerCapabilityAction : public virtual IStatefulCapabilityAction<bool> {
public:
    // True when the adapter took the action.
    virtual bool turnOn(std::shared_ptr<CapActionContext> context) = 0;
    virtual bool turnOff(std::shared_ptr<CapActionContext> context) = 0;
};

class TRAITKIT_EXPORT ToggleControllerCapabilityInstance
        : public StatefulCapabilityInstance<IToggleControllerCapabilityAction, bool> {
public:
    static constexpr const char* kStateName = "toggleState";

    // The template's bool state, published as "ON" or "OFF".
    class TRAITKIT_EXPORT State : public TemplateState<bool> {
    public:
        State() : TemplateState<bool>(kStateName, false) {}
        void addValue(pallox::outreach::ObjectDictionary& entry) const override;
    };

    static const std::string kSchema;
    static const CapInfo kCapInfo;

    ToggleControllerCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                       const std::shared_ptr<IToggleControllerCapabilityAction>& action,
                                       const std::string& label, Capability::Protocol protocol,
                                       const std::shared_ptr<Looper>& looper, const std::string& instanceName,
                                       const PrimitiveInfo& primitiveInfo, Reporting reporting,
                                       Retrievability retrievability, RestoreState restoreState);

    std::string getInstanceId() const override;
};

}  // namespace smarthome

#endif
