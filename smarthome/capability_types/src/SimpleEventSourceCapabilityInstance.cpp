#include "traitkit/SimpleEventSourceCapabilityInstance.h"

#include <utility>

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "palloxbus/ObjectInstance.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;

constexpr char CLASS_NAME[] = "SimpleEventSourceCapabilityInstance";

using SourceEvent = std::pair<std::string, std::string>;

}  // namespace

class SimpleEventSourceCapabilityInstance::CallbackForwarder : public ISimpleEventSourceCapabilityCallback {
public:
    explicit CallbackForwarder(std::shared_ptr<CapCallbackGate> gate) : mGate(std::move(gate)) {}

    void ack(std::shared_ptr<CapActionContext> context, bool success, const Capability::AckSource& source) override {
        mGate->enter([&](ICapabilityCallback& instance) { instance.ack(context, success, source); });
    }
    void onSimpleSourceEvent(const std::string& gesture, const std::string& currentTime) override {
        mGate->enter([&](ICapabilityCallback& instance) {
            if (auto* source = dynamic_cast<ISimpleEventSourceCapabilityCallback*>(&instance)) {
                source->onSimpleSourceEvent(gesture, currentTime);
            }
        });
    }

private:
    std::shared_ptr<CapCallbackGate> mGate;
};

SimpleEventSourceCapabilityInstance::SimpleEventSourceCapabilityInstance(
    std::shared_ptr<pallox::outreach::api::ILeaf> leaf, std::shared_ptr<PairableDevice> device,
    std::shared_ptr<ISimpleEventSourceCapabilityAction> action, std::shared_ptr<JsonValue> configuration,
    const std::string& instance, std::shared_ptr<JsonValue> capabilityResources, std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::SimpleEventSourceCapability,
                             SimpleEventSourceCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr, nullptr, std::move(looper), device),
          mCapability(std::make_shared<SimpleEventSourceCapability>(std::move(configuration), instance,
                                                                    std::move(capabilityResources))),
          mCallbackForwarder(std::make_shared<CallbackForwarder>(getCallbackGate())) {
    setProperty(traitkit::asValue(mCapability->getProperty().getJsonObject()));
    if (getLeaf()) {
        mRequestHandler = std::make_shared<traitkit::RefusingRequestHandler>(this);
    }
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    initialize();
}

SimpleEventSourceCapabilityInstance::~SimpleEventSourceCapabilityInstance() {
    // Before the request handler goes: the object is closed and the looper
    // has let go of this instance.
    shutdown();
}

std::string SimpleEventSourceCapabilityInstance::getInstanceId() const {
    return mCapability->getProperty().getCommonProperties()->getInstance();
}

std::unique_ptr<ObjectDictionary> SimpleEventSourceCapabilityInstance::getState() const {
    return std::make_unique<ObjectDictionary>();
}

void SimpleEventSourceCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            mLogger.e("%s:error=ActionsNotSupported", __func__);
            return;
        case kMsgStateUpdate:
            mLogger.e("%s:error=StateUpdatesNotSupported", __func__);
            return;
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action =
                std::dynamic_pointer_cast<ISimpleEventSourceCapabilityAction>(
                    std::static_pointer_cast<ICapabilityAction>(message->payload));
            CapabilityInstance::handleMessage(std::move(message));
            const std::string instanceId = getInstanceId();
            mLogger.i("%s:event=registeringSimpleEventSourceCapability, instanceId=%s", __func__, instanceId.c_str());
            if (action) {
                action->registerSimpleEventSourceCapabilityCallback(mCallbackForwarder, instanceId);
            }
            return;
        }
        case kMsgSimpleSourceEvent: {
            const auto event = std::static_pointer_cast<SourceEvent>(message->payload);
            if (!event) {
                mLogger.e("%s:error=simpleEventPairEmpty", __func__);
                return;
            }
            handleSimpleSourceEvent(event->first, event->second);
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

void SimpleEventSourceCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    CapabilityInstance::handleClose(reason);
}

void SimpleEventSourceCapabilityInstance::onSimpleSourceEvent(const std::string& gesture,
                                                              const std::string& currentTime) {
    mLogger.d("%s:gesture=%s, currentTime=%s", __func__, gesture.c_str(), currentTime.c_str());
    sendMessage(getHandler().obtainMessage(kMsgSimpleSourceEvent, std::make_shared<SourceEvent>(gesture, currentTime)));
}

void SimpleEventSourceCapabilityInstance::handleSimpleSourceEvent(const std::string& gesture,
                                                                  const std::string& timestamp) {
    mLogger.i("%s:EmittingEvent, gesture=%s, timestamp=%s", __func__, gesture.c_str(), timestamp.c_str());
    auto payload = std::make_shared<ObjectDictionary>();
    auto& allocator = payload->getAllocator();
    payload->getJSONValue().AddMember(rapidjson::StringRef(SimpleEventSourceCapability::kId),
                                      jsonString(gesture, allocator), allocator);
    payload->getJSONValue().AddMember(rapidjson::StringRef(SimpleEventSourceCapability::kTimestamp),
                                      jsonString(timestamp, allocator), allocator);
    emit(SimpleEventSourceCapability::kEventName, payload,
         OrlinPropertySchema::getCause(OrlinPropertySchema::PHYSICAL_INTERACTION)->getJSONValue());
}

}  // namespace smarthome
