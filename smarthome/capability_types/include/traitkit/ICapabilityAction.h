/* The device side of a capability: what an adapter implements for each of
 * its capabilities. Each capability's action interface derives from it. */
#ifndef TRAITKIT_I_CAPABILITY_ACTION_H
#define TRAITKIT_I_CAPABILITY_ACTION_H

#include <memory>

#include "traitkit/ActionContext.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ICapabilityAction {
public:
    // The adapter drops the request of that context.
    virtual void invalidateAction(std::shared_ptr<CapActionContext> context,
                                  const Capability::InvalidateActionReason& reason) = 0;
    virtual ~ICapabilityAction();
    // The adapter re-reads the device's state.
    virtual void refresh() = 0;
    // True when the adapter took the request.
    virtual bool reportState(std::shared_ptr<CapActionContext> context) = 0;
};

}  // namespace smarthome

#endif
