/* The action context an adapter is handed with each of its actions: the
 * ordinary capability context plus the way back to the adapter's capability
 * instance for the outcome of a pairing or an unpairing. */
#ifndef TRAITKIT_ADAPTER_CAP_ACTION_CONTEXT_H
#define TRAITKIT_ADAPTER_CAP_ACTION_CONTEXT_H

#include <memory>
#include <string>

#include "traitkit/ActionContext.h"
#include "traitkit/AdapterCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class AdapterCapabilityInstance;
class PairableDevice;

class TRAITKIT_EXPORT AdapterCapActionContext : public CapActionContext {
public:
    // `instance` may be empty: every report is then refused. Always owned
    // through a shared pointer.
    AdapterCapActionContext(int token, const std::string& sender, const std::string& action,
                            AdapterCapabilityInstance* instance);
    ~AdapterCapActionContext() override;

    // Each forwards to the instance (which checks that the request is still
    // pending); false when nothing was queued.
    virtual bool notifyPaired(std::shared_ptr<PairableDevice> device);
    virtual void notifyPairingFailure(std::shared_ptr<PairableDevice> device,
                                      AdapterCapability::PairFailureReason reason);
    virtual bool notifyUnpaired(std::shared_ptr<PairableDevice> device);

private:
    // The instance, reached only while its gate is open.
    template <typename Call>
    bool forward(const char* operation, const std::shared_ptr<PairableDevice>& device, Call&& call);

    AdapterCapabilityInstance* mInstance;
    std::shared_ptr<CapCallbackGate> mInstanceGate;
};

}  // namespace smarthome

#endif
