/* The live connectivity capability of one device: publishes whether the
 * device is online and when it was last heard from, keeps that in the
 * capability database, and refuses every request. */
#ifndef TRAITKIT_CONN_CAPABILITY_INSTANCE_H
#define TRAITKIT_CONN_CAPABILITY_INSTANCE_H

#include <memory>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ConnCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT ConnCapabilityInstance : public CapabilityInstance, public IConnCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IConnCapabilityAction>;

    // `restore`: the held state comes back from the database first.
    ConnCapabilityInstance(Leaf leaf, Device device, Action action, bool restore, std::shared_ptr<Looper> looper);
    ConnCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~ConnCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    bool updateState(const BaseState& state) override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    // Copies the state and hands it to the instance's looper (any thread).
    void onStateChange(const ConnCapability::State& state) override;

    // The held state, as the looper keeps it.
    const ConnCapability::State& getCapabilityState() const { return mCapability->getState(); }

private:
    std::shared_ptr<ConnCapability> mCapability;
    // Refuses every request; the bus holds it weakly.
    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
};

}  // namespace smarthome

#endif
