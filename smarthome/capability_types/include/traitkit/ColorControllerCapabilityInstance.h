/* The live colour controller of one lamp: takes "SetColor" (range
 * checked) and "ReportState" to the adapter, publishes the colours the
 * lamp reports in hue-and-saturation mode and keeps them in the
 * capability database. */
#ifndef TRAITKIT_COLOR_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_COLOR_CONTROLLER_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ColorCapBkupRestore.h"
#include "traitkit/ColorControllerCapability.h"
#include "traitkit_export.h"

namespace smarthome {

// Carries colour requests from the bus to one lamp and the lamp's reports back. parseRequest()
// turns a bus dictionary into a message context, handleAction() works on that context, and the
// adapter answers through onStateChange(), onActionSuccess() or onActionFailure(). The colour and
// the property live in one capability object, which getCapability() shares and
// getCapabilityState() exposes by plain pointer.
class PairableDevice;

// The adapter's interface registers its callback by raw pointer, which gives it no ownership: an
// instance registered there has to stay alive for as long as the adapter may call it.
class TRAITKIT_EXPORT ColorControllerCapabilityInstance : public CapabilityInstance,
                                                          public IColorControllerCapabilityCallback {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IColorControllerCapabilityAction>;
    using Attributes = std::vector<ColorControllerCapability::State::Attribute>;

    // Holds the request name and the router itself instead of deriving from
    // ActionInternalMessageCtx. The three numbers are kept unchecked; a Color built from them can
    // be judged with validateRange().
    struct ColorControllerActionMessageCtx {
        ColorControllerActionMessageCtx(std::string name, double hueValue, double saturationValue,
                                        double brightnessValue, Router router)
                : hue(hueValue), saturation(saturationValue), brightness(brightnessValue), requestName(std::move(name)),
                  responseRouter(std::move(router)) {}
        // For a request that brings no colour, such as "ReportState". It fills in 0, 0, 0, which
        // is also a valid colour within the ranges, so requestName and not the numbers must decide
        // whether a colour was asked for.
        ColorControllerActionMessageCtx(std::string name, Router router)
                : ColorControllerActionMessageCtx(std::move(name), 0, 0, 0, std::move(router)) {}
        double hue;
        double saturation;
        double brightness;
        std::string requestName;
        Router responseRouter;
    };
    // The state is a full copy, including the time of sample and the colour mode, although
    // comparing two states looks at the colour alone.
    struct ColorControllerActionSuccessParams {
        std::shared_ptr<CapActionContext> context;
        ColorControllerCapability::State state;
    };
    struct ColorControllerActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        Capability::ErrorResponse::Value error;
    };

    // `updateProperties`: after a restore the given attributes and flags
    // replace the stored ones.
    ColorControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                      bool proactivelyReported, bool retrievable,
                                      std::unique_ptr<ColorCapBkupRestore> backup, bool restore,
                                      std::shared_ptr<Looper> looper, bool updateProperties);
    // Offers neither a backup object nor a restore switch. The looper stands last here; a call
    // with the looper fourth selects the restoring overload below, whose remaining arguments have
    // defaults.
    ColorControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                      bool proactivelyReported, bool retrievable, std::shared_ptr<Looper> looper);
    // Restored; by default with the default property.
    ColorControllerCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper,
                                      bool updateProperties = false, const Attributes& attributes = defaultAttributes(),
                                      bool proactivelyReported = ColorControllerCapability::Property().getProactivelyReported(),
                                      bool retrievable = ColorControllerCapability::Property().getRetrievable());
    ~ColorControllerCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    // Accepts the common BaseState, so the compiler does not stop a caller from passing the state
    // of another capability.
    bool updateState(const BaseState& state) override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    void onStateChange(const ColorControllerCapability::State& state,
                       std::shared_ptr<pallox::outreach::ObjectDictionary> cause) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context,
                         const ColorControllerCapability::State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;
    // Gives the address of the state inside the shared capability, without a copy. The pointer is
    // good only while that object lives; a caller who needs it longer should hold the result of
    // getCapability() as well.
    const ColorControllerCapability::State* getCapabilityState() override { return &mCapability->state; }

    std::shared_ptr<ColorControllerCapability> getCapability() const { return mCapability; }

    // Static because the constructor above uses it as a default argument, which is evaluated
    // before any instance exists.
    static Attributes defaultAttributes();

    // A "SetColor" or "ReportState" from the bus as the action it asks for;
    // empty (with its debug lines logged) for a SetColor without a
    // complete colour, and for any other name.
    static std::shared_ptr<ColorControllerActionMessageCtx> parseRequest(
        const std::string& name, const pallox::outreach::ObjectDictionary& data, Router router,
        const CapSmartHomeLogger& logger);

private:
    void handleAction(const std::shared_ptr<ColorControllerActionMessageCtx>& request);
    // Takes the context and the state as one shared bundle, so both stay alive until the last
    // holder of the bundle lets go, whichever thread that is on.
    void handleActionSuccess(const std::shared_ptr<ColorControllerActionSuccessParams>& success);

    // Declared before mCapability, so on destruction the instance gives up its share of the
    // capability first and this handler afterwards.
    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    std::shared_ptr<ColorControllerCapability> mCapability;
};

}  // namespace smarthome

#endif
