/* The live simple event source of one device: an object without state
 * that refuses every request and emits each event the adapter reports as
 * "SimpleEventSource" {"id", "timestamp"}. Nothing is stored. */
#ifndef TRAITKIT_SIMPLE_EVENT_SOURCE_CAPABILITY_INSTANCE_H
#define TRAITKIT_SIMPLE_EVENT_SOURCE_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/SimpleEventSourceCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT SimpleEventSourceCapabilityInstance
        : public CapabilityInstance,
          public ISimpleEventSourceCapabilityCallback,
          public std::enable_shared_from_this<SimpleEventSourceCapabilityInstance> {
public:
    // An event of the device: the pair (gesture, time text).
    static constexpr int kMsgSimpleSourceEvent = 18;

    SimpleEventSourceCapabilityInstance(std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                                        std::shared_ptr<PairableDevice> device,
                                        std::shared_ptr<ISimpleEventSourceCapabilityAction> action,
                                        std::shared_ptr<JsonValue> configuration, const std::string& instance,
                                        std::shared_ptr<JsonValue> capabilityResources, std::shared_ptr<Looper> looper);
    ~SimpleEventSourceCapabilityInstance() override;

    std::string getInstanceId() const override;
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    // Hands the event to the looper (any thread).
    void onSimpleSourceEvent(const std::string& gesture, const std::string& currentTime) override;
    void handleSimpleSourceEvent(const std::string& gesture, const std::string& timestamp);

    std::shared_ptr<SimpleEventSourceCapability> getCapability() const { return mCapability; }

protected:
    std::shared_ptr<const void> keepAlive() const override { return weak_from_this().lock(); }

private:
    class CallbackForwarder;

    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    std::shared_ptr<SimpleEventSourceCapability> mCapability;
    // What the adapter holds weakly: it exists from construction on (the
    // initialise message may run before any shared pointer to this
    // instance does) and reaches the instance only through its callback
    // gate, which the destructor closes.
    std::shared_ptr<ISimpleEventSourceCapabilityCallback> mCallbackForwarder;
};

}  // namespace smarthome

#endif
