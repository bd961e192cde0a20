/* The live contact sensor (a door or window contact) of an endpoint: the
 * detection the adapter reports, published as "DETECTED" or
 * "NOT_DETECTED" and stored; every request refused. */
#ifndef TRAITKIT_CONTACT_SENSOR_CAPABILITY_INSTANCE_H
#define TRAITKIT_CONTACT_SENSOR_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT IContactSensorCapabilityAction : public IStatefulCapabilityAction<bool> {};

// The template's bool state named "detectionState", published as
// "DETECTED" or "NOT_DETECTED".
class TRAITKIT_EXPORT DetectionState : public TemplateState<bool> {
public:
    static constexpr const char* kName = "detectionState";

    DetectionState() : TemplateState<bool>(kName, false) {}
    void addValue(pallox::outreach::ObjectDictionary& entry) const override;
};

class TRAITKIT_EXPORT ContactSensorCapabilityInstance
        : public StatefulCapabilityInstance<IContactSensorCapabilityAction, bool> {
public:
    static const std::string kSchemaStr;
    static const CapInfo kCapInfo;

    ContactSensorCapabilityInstance(std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                                    std::shared_ptr<IContactSensorCapabilityAction> action, const std::string& id,
                                    Capability::Protocol protocol, std::shared_ptr<Looper> looper, Reporting reporting,
                                    Retrievability retrievability, RestoreState restoreState);
};

}  // namespace smarthome

#endif
