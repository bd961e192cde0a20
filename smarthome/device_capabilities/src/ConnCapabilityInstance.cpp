#include "traitkit/ConnCapabilityInstance.h"

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/ConnCapBkupRestore.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using traitkit::labelOf;
using traitkit::protocolOf;

using pallox::outreach::ObjectDictionary;

constexpr char CLASS_NAME[] = "ConnCapability";
constexpr char INSTANCE_NAME[] = "ConnCapabilityInstance";
constexpr int64_t MICROS_PER_MILLI = 1000;




}  // namespace

ConnCapabilityInstance::ConnCapabilityInstance(Leaf leaf, Device device, Action action, bool restore,
                                               std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::ConnCapability,
                             Schema(ConnCapability::getSchema()), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr,
                             std::make_unique<ConnCapBkupRestore>(protocolOf(device), labelOf(device)),
                             std::move(looper), device),
          mCapability(std::make_shared<ConnCapability>()) {
    // The backup object is this class's own, given to the base above.
    static_cast<ConnCapBkupRestore*>(getBackupRestore())->setCapability(mCapability);
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
    }
    setProperty(traitkit::asValue(mCapability->getProperty().getJsonObject()));
    const auto busLeaf = getLeaf();
    if (busLeaf) {
        mRequestHandler = std::make_shared<traitkit::RefusingRequestHandler>(this);
        setObjectInstance(busLeaf->createObjectInstance(mSchema.getSOS(), getProperties(), *getState(),
                                                        std::chrono::steady_clock::now(),
                                                        pallox::outreach::Cause::NO_CAUSE, mRequestHandler));
    } else {
        mLogger.w("%s:event=NullLeaf", INSTANCE_NAME);
    }
    initialize();
}

ConnCapabilityInstance::ConnCapabilityInstance(Leaf leaf, Device device, Action action,
                                               std::shared_ptr<Looper> looper)
        : ConnCapabilityInstance(std::move(leaf), std::move(device), std::move(action), false, std::move(looper)) {}

ConnCapabilityInstance::~ConnCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

void ConnCapabilityInstance::onStateChange(const ConnCapability::State& state) {
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::make_shared<ConnCapability::State>(state)));
}

std::unique_ptr<ObjectDictionary> ConnCapabilityInstance::getState() const {
    const auto& state = mCapability->getState();
    const std::string nameSpace = Capability::toString(Capability::SmarthomeNameSpace::CONN);
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue online(rapidjson::kObjectType);
    online.AddMember("namespace", jsonString(nameSpace, allocator), allocator);
    online.AddMember("name", "isOnline", allocator);
    online.AddMember("value", state.isOnline, allocator);
    online.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(state.timeOfSample), allocator),
                     allocator);
    online.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue contact(rapidjson::kObjectType);
    contact.AddMember("namespace", jsonString(nameSpace, allocator), allocator);
    contact.AddMember("name", "lastContact", allocator);
    // Milliseconds, rounded toward zero.
    contact.AddMember("value", static_cast<int64_t>(state.lastContact / MICROS_PER_MILLI), allocator);
    contact.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(online, allocator);
    properties.PushBack(contact, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

bool ConnCapabilityInstance::updateState(const BaseState& state) {
    const auto* conn = dynamic_cast<const ConnCapability::State*>(&state);
    if (conn == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*conn == mCapability->getState()) {
        mLogger.i("%s:reason=NoStateUpdated,action=ReturnNoStateUpdated", __func__);
        return false;
    }
    mCapability->getState() = *conn;
    mLogger.i("%s:UpdatedState=ConnState:{%s}", __func__, conn->toString().c_str());
    return true;
}

void ConnCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            mLogger.e("%s:error=ActionsNotSupported", __func__);
            return;
        case kMsgStateUpdate: {
            const auto state = std::static_pointer_cast<ConnCapability::State>(message->payload);
            handleStateChangeDefault(state ? *state : ConnCapability::State(), nullptr);
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto conn = std::dynamic_pointer_cast<IConnCapabilityAction>(action)) {
                conn->registerConnCapabilityCallback(this);
            }
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

void ConnCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mCapability->getState().lastContact = 0;
    CapabilityInstance::handleClose(reason);
}

}  // namespace smarthome
