/* The live level of one consumable of a device, named by its instance:
 * publishes the levels the adapter reports when they change, answers
 * "ReportState" through the adapter, validates and then refuses
 * "SetLevel" (no adapter operation sets a level), keeps the level in the
 * capability database under the device label and the instance. */
#ifndef TRAITKIT_INVENTORY_LEVEL_SENSOR_CAPABILITY_INSTANCE_H
#define TRAITKIT_INVENTORY_LEVEL_SENSOR_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/InventoryLevelCapBkupRestore.h"
#include "traitkit/InventoryLevelSensorCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT InventoryLevelSensorCapabilityInstance : public CapabilityInstance,
                                                               public IInventoryLevelSensorCapabilityCallback {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IInventoryLevelSensorCapabilityAction>;
    using Attributes = std::vector<InventoryLevelSensorCapability::State::Attribute>;
    using Sensor = InventoryLevelSensorCapability;

    struct InventoryLevelSensorActionMessageCtx {
        InventoryLevelSensorActionMessageCtx(std::string name, Sensor::MeasurementType levelType, double levelValue,
                                             Sensor::MeasurementUnit levelUnit, Router router)
                : type(levelType),
                  value(levelValue),
                  unit(levelUnit),
                  requestName(std::move(name)),
                  responseRouter(std::move(router)) {}
        InventoryLevelSensorActionMessageCtx(std::string name, Router router)
                : InventoryLevelSensorActionMessageCtx(std::move(name), Sensor::Percentage, 100.0, Sensor::NoUnit,
                                                       std::move(router)) {}
        Sensor::MeasurementType type;
        double value;
        Sensor::MeasurementUnit unit;
        std::string requestName;
        Router responseRouter;
    };
    struct InventoryLevelSensorActionSuccessParams {
        std::shared_ptr<CapActionContext> context;
        Sensor::State state;
    };
    struct InventoryLevelSensorActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        Capability::ErrorResponse::Value error;
    };

    InventoryLevelSensorCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                           const std::string& instanceName, bool proactivelyReported,
                                           bool retrievable, std::unique_ptr<InventoryLevelCapBkupRestore> backup,
                                           bool restore, std::shared_ptr<Looper> looper);
    InventoryLevelSensorCapabilityInstance(Leaf leaf, Device device, Action action, const std::string& instanceName,
                                           std::shared_ptr<Looper> looper, bool restore);
    ~InventoryLevelSensorCapabilityInstance() override;

    std::string getInstanceId() const override;
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    // Each hands its report to the looper (any thread).
    void onStateChange(const Sensor::State& state) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const Sensor::State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    std::shared_ptr<InventoryLevelSensorCapability> getCapability() const { return mCapability; }

    // A "SetLevel" request's level; empty (with its line logged) when a
    // member is missing or of another type, or the unit does not fit the
    // type.
    static std::shared_ptr<InventoryLevelSensorActionMessageCtx> parseSetLevel(
        const std::string& name, const pallox::outreach::ObjectDictionary& data, Router router,
        const CapSmartHomeLogger& logger);

private:
    void handleAction(const std::shared_ptr<InventoryLevelSensorActionMessageCtx>& request);
    // True when the held state changed (and was published and stored).
    bool handleStateUpdate(const Sensor::State& state);

    std::shared_ptr<InventoryLevelSensorCapability> mCapability;
    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
};

}  // namespace smarthome

#endif
