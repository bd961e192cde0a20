/* The live motion sensor of one device: publishes the adapter's reports,
 * holding a detection on the bus for a minimum time with a timer on its
 * looper, keeps state and properties in the capability database and
 * refuses every request. */
#ifndef TRAITKIT_MOTION_SENSOR_CAPABILITY_INSTANCE_H
#define TRAITKIT_MOTION_SENSOR_CAPABILITY_INSTANCE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/MotionCapBkupRestore.h"
#include "traitkit/MotionSensorCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT MotionSensorCapabilityInstance : public CapabilityInstance, public IMotionSensorCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IMotionSensorCapabilityAction>;
    using Attributes = std::vector<MotionSensorCapability::State::Attribute>;

    static constexpr int64_t DETECTED_TIMEOUT_MSECS = 30000;
    static constexpr int64_t TAMBER_DETECTED_TIMEOUT_MSECS = 20000;
    static constexpr int64_t INVALID_TIMEOUT_TIME = -1;
    static constexpr const char* TAMBER_DEVICE_TYPE = "K2VRPX80QMZTLE";

    // The end of a detected hold.
    static constexpr int kMsgDetectedTimeout = 5;

    // `restore`: state and properties come back from `backup` first.
    MotionSensorCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                   bool proactivelyReported, bool retrievable,
                                   std::unique_ptr<MotionCapBkupRestore> backup, bool restore,
                                   std::shared_ptr<Looper> looper);
    // A new backup object; nothing restored.
    MotionSensorCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                   bool proactivelyReported, bool retrievable, std::shared_ptr<Looper> looper);
    // The default property; restored.
    MotionSensorCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~MotionSensorCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    bool updateState(const BaseState& state) override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    // Copy the report and hand it to the looper (any thread).
    void onStateChange(const MotionSensorCapability::State& state,
                       std::shared_ptr<pallox::outreach::ObjectDictionary> cause) override;
    // A motion sensor has no actions: both do nothing.
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const MotionSensorCapability::State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    std::shared_ptr<MotionSensorCapability> getCapability() const { return mCapability; }
    // The hold time, INVALID_TIMEOUT_TIME until the first hold decided it
    // (read on the looper thread, or while it is idle).
    int64_t getDetectedTimeout() const { return mDetectedTimeout; }

    void restartTimer();
    void handleDetectedTimeout();

private:
    void decideDetectedTimeout();

    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    std::shared_ptr<MotionSensorCapability> mCapability;
    int64_t mDetectedTimeout = INVALID_TIMEOUT_TIME;
};

}  // namespace smarthome

#endif
