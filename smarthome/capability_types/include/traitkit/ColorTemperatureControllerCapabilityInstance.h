/* The live white tone of one lamp: validates "SetColorTemperature" and
 * takes it, "IncreaseColorTemperature", "DecreaseColorTemperature" and
 * "ReportState" to the adapter; publishes the temperatures reported while
 * the lamp is in colour-temperature mode; keeps them in the capability
 * database. */
#ifndef TRAITKIT_COLOR_TEMPERATURE_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_COLOR_TEMPERATURE_CONTROLLER_CAPABILITY_INSTANCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ColorTempBkupRestore.h"
#include "traitkit/ColorTemperatureControllerCapability.h"
#include "traitkit_export.h"

namespace smarthome {

// Turns bus requests for a lamp's white tone into adapter calls, and the adapter's reports into
// the state that is held. parseRequest() yields either a ColorTempCtx or a filled Refusal, and
// handleAction() works on such a context. Outcomes return through the callback overrides with the
// action's context attached. State and property sit in one capability object, shared with callers
// of getCapability().
class PairableDevice;

class TRAITKIT_EXPORT ColorTemperatureControllerCapabilityInstance : public CapabilityInstance,
                                                                     public IColorTemperatureControllerCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IColorTemperatureControllerCapabilityAction>;
    using Attributes = std::vector<ColorTemperatureControllerCapability::State::Attribute>;
    using State = ColorTemperatureControllerCapability::State;

    // One shape serves all requests. The number matters for "SetColorTemperature" alone: the
    // adapter's increase and decrease calls have no parameter that could take it.
    struct ColorTempCtx {
        // Keeps the number as given, unlike State, which clamps: 900 stays 900 here, so a range
        // check on the request can still see it.
        ColorTempCtx(std::string name, int32_t kelvin, Router router)
                : value(kelvin), requestName(std::move(name)), responseRouter(std::move(router)) {}
        int32_t value;
        std::string requestName;
        Router responseRouter;
    };
    // Both members are owned by the struct, so it can be kept after the callback that delivered
    // the state by reference has returned.
    struct ColorTempActionSuccessParams {
        std::shared_ptr<CapActionContext> context;
        State state;
    };
    // Has no message text, in contrast to Refusal: what the adapter reports is an error value and
    // the context of the action that failed.
    struct ColorTempActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        Capability::ErrorResponse::Value error;
    };
    // A refusal of a request before it reaches the looper.
    struct Refusal {
        // Has no initialiser, so it is meaningful only after parseRequest() has returned empty.
        Capability::ErrorResponse::Value error;
        std::string message;
    };

    // The backup object is moved in and belongs to the instance from then on. `restore` and
    // `updateProperties` are separate switches on either side of the looper, so check their
    // positions when editing a call.
    ColorTemperatureControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                                 bool proactivelyReported, bool retrievable,
                                                 std::unique_ptr<ColorTempBkupRestore> backup, bool restore,
                                                 std::shared_ptr<Looper> looper, bool updateProperties);
    ColorTemperatureControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                                 bool proactivelyReported, bool retrievable,
                                                 std::shared_ptr<Looper> looper);
    // All eight arguments must be given; unlike the colour controller's counterpart, this overload
    // has no defaults.
    ColorTemperatureControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                 std::shared_ptr<Looper> looper, bool updateProperties,
                                                 const Attributes& attributes, bool proactivelyReported,
                                                 bool retrievable);
    ~ColorTemperatureControllerCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;
    // The static type is only BaseState, so the temperature can be read only after a cast to
    // State.
    bool updateState(const BaseState& state) override;

    void onStateChange(const State& state, std::shared_ptr<pallox::outreach::ObjectDictionary> cause) override;
    // The context ties the outcome to the action it answers, while onStateChange() has none and
    // suits a change that no request asked for.
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    // Returns a share of the live object and not a snapshot: later changes show through it, and it
    // can outlive the instance.
    std::shared_ptr<ColorTemperatureControllerCapability> getCapability() const { return mCapability; }

    // A request from the bus as the action it asks for, or the refusal
    // in `refusal` (logged where the request is malformed).
    static std::shared_ptr<ColorTempCtx> parseRequest(const std::string& name,
                                                      const pallox::outreach::ObjectDictionary& data, Router router,
                                                      Refusal& refusal, const CapSmartHomeLogger& logger);

private:
    void handleAction(const std::shared_ptr<ColorTempCtx>& request);

    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    // Declared last and so released first on destruction, before the instance lets go of the
    // request handler.
    std::shared_ptr<ColorTemperatureControllerCapability> mCapability;
};

}  // namespace smarthome

#endif
