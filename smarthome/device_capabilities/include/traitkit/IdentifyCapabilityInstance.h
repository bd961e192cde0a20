/* The identify capability of a device that can make itself noticed (blink,
 * beep): told to start identifying for a duration or to stop, it reports
 * whether it is identifying. One boolean state on the stateful template. */
#ifndef TRAITKIT_IDENTIFY_CAPABILITY_INSTANCE_H
#define TRAITKIT_IDENTIFY_CAPABILITY_INSTANCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit_export.h"

namespace smarthome {

// What the adapter of such a device implements; each request operation
// returns whether the adapter took it.
class TRAITKIT_EXPORT IIdentifyCapabilityAction : public IStatefulCapabilityAction<bool> {
public:
    virtual bool startIdentify(std::shared_ptr<CapActionContext> context, uint16_t duration) = 0;
    virtual bool stopIdentify(std::shared_ptr<CapActionContext> context) = 0;
};

class TRAITKIT_EXPORT IdentifyCapabilityInstance : public StatefulCapabilityInstance<IIdentifyCapabilityAction, bool> {
public:
    static const CapInfo kCapInfo;
    static const Schema kSchema;

    IdentifyCapabilityInstance(std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                               std::shared_ptr<IIdentifyCapabilityAction> action, const std::string& label,
                               Capability::Protocol protocol, std::shared_ptr<Looper> looper, Reporting reporting,
                               Retrievability retrievability, RestoreState restoreState);
};

}  // namespace smarthome

#endif
