/* The live basic capability of one device: publishes the device's identity
 * on the object bus, takes state changes from the adapter, saves and
 * restores both blocks through its basic backup object, and rejects every
 * request. */
#ifndef TRAITKIT_BASIC_CAPABILITY_INSTANCE_H
#define TRAITKIT_BASIC_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/BasicCapBkupRestore.h"
#include "traitkit/BasicCapability.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

// What the adapter calls (any thread).
class TRAITKIT_EXPORT IBasicCapabilityCallback : public virtual ICapabilityCallback {
public:
    ~IBasicCapabilityCallback() override;
    // The blocks as the instance's looper keeps them.
    virtual const BasicCapability::Property& getCapabilityProperty() const = 0;
    virtual const BasicCapability::State& getCapabilityState() const = 0;
    // Copies the state and hands it to the instance's looper.
    virtual void onStateChanged(const BasicCapability::State& state) = 0;
};

// What each adapter implements for its devices' basic capabilities.
class TRAITKIT_EXPORT IBasicCapabilityAction : public virtual ICapabilityAction {
public:
    virtual void registerBasicCapabilityCallback(IBasicCapabilityCallback* callback) = 0;
};

class TRAITKIT_EXPORT BasicCapabilityInstance : public IBasicCapabilityCallback, public CapabilityInstance {
public:
    using Device = std::shared_ptr<PairableDevice>;
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Action = std::shared_ptr<IBasicCapabilityAction>;

    BasicCapabilityInstance(Leaf leaf, Device device, Action action, const std::string& friendlyName,
                            const BasicCapability::Categories& categories, const BasicCapability::SoftwareVersion& version,
                            const BasicCapability::Cookie& cookie, const BasicCapability::Property& property,
                            std::unique_ptr<BasicCapBkupRestore> backup, bool restore, std::shared_ptr<Looper> looper);
    BasicCapabilityInstance(Leaf leaf, Device device, Action action, const std::string& friendlyName,
                            const BasicCapability::Categories& categories, const BasicCapability::SoftwareVersion& version,
                            const BasicCapability::Property& property, std::shared_ptr<Looper> looper);
    BasicCapabilityInstance(Leaf leaf, Device device, Action action, const std::string& friendlyName,
                            const BasicCapability::Categories& categories, const BasicCapability::SoftwareVersion& version,
                            const BasicCapability::Cookie& cookie, const BasicCapability::Property& property,
                            std::shared_ptr<Looper> looper);
    // A device whose data comes back from the database.
    BasicCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~BasicCapabilityInstance() override;

    const BasicCapability::Property& getCapabilityProperty() const override;
    const BasicCapability::State& getCapabilityState() const override;
    void onStateChanged(const BasicCapability::State& state) override;

    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;
    bool updateState(const BaseState& state) override;
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;

    Capability::PowerSource getPowerSource() const;
    bool isStateUpdated(const BasicCapability::State& state) const;
    // The published property document, owned by the caller.
    std::unique_ptr<JsonDocument> getCapPropDocument(const Device& device,
                                                     const BasicCapability::Property& property) const;

private:
    std::shared_ptr<BasicCapability> mBasicCapability;
    // Refuses every request; the bus holds it weakly.
    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
};

}  // namespace smarthome

#endif
