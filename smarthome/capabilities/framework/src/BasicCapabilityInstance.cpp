#include "traitkit/BasicCapabilityInstance.h"

#include "CapabilityInstanceSupport.h"
#include "hearthbase/JsonParse.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using traitkit::labelOf;
using traitkit::protocolOf;

using pallox::outreach::ObjectDictionary;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("BasicCapabilityInstance");

constexpr char CLASS_NAME[] = "BasicCapabilityInstance";



// Adds the JSON text under `key`; a text that does not parse is left out.
void addParsed(JsonValue& object, const char* key, const std::string& text, JsonAllocator& allocator) {
    JsonDocument parsed;
    std::string error;
    if (!parseJson(parsed, text, &error)) {
        LOGGER.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s",
                 "getCapPropDocument", error.c_str(), text.c_str());
        return;
    }
    object.AddMember(rapidjson::StringRef(key), JsonValue(parsed, allocator), allocator);
}

std::unique_ptr<JsonDocument> propertyDocument(const BasicCapabilityInstance::Device& device,
                                               const BasicCapability::Property& property) {
    const auto& optional = property.optionalProperties;
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    const auto add = [&](const char* key, const std::string& value) {
        document->AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
    };
    add("endpointId", labelOf(device));
    add("endpointTypeId", property.endpointTypeId);
    add("manufacturerName", property.manufacturerName);
    add("description", property.description);
    add("manufacturerModel", optional.manufacturerModel);
    add("protocolVersion", optional.protocolVersion);
    add("hwVersion", optional.hwVersion);
    add("manufacturedDate", optional.getManufDateAsString());
    add("powerSource", Capability::toString(optional.powerSource));
    addParsed(*document, "additionalAttributes", Capability::toString(optional.additionalAttributes), allocator);
    addParsed(*document, "connections", Capability::toString(optional.connections), allocator);
    addParsed(*document, "relationships", Capability::toString(optional.relationships), allocator);
    return document;
}

std::unique_ptr<JsonValue> asValue(std::unique_ptr<JsonDocument> document) {
    auto value = std::make_unique<JsonValue>();
    value->Swap(*document);
    return value;
}

}  // namespace

IBasicCapabilityCallback::~IBasicCapabilityCallback() = default;

BasicCapabilityInstance::BasicCapabilityInstance(Leaf leaf, Device device, Action action,
                                                 const std::string& friendlyName,
                                                 const BasicCapability::Categories& categories,
                                                 const BasicCapability::SoftwareVersion& version,
                                                 const BasicCapability::Cookie& cookie,
                                                 const BasicCapability::Property& property,
                                                 std::unique_ptr<BasicCapBkupRestore> backup, bool restore,
                                                 std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::BasicCapability,
                             BasicCapability::getBasicCapabilitySchema(), protocolOf(device), action,
                             asValue(propertyDocument(device, property)), std::move(backup), std::move(looper), device),
          mBasicCapability(std::make_shared<BasicCapability>(property, friendlyName, categories, version, cookie)) {
    // The backup object is this class's own, given to the base above.
    auto* basicBackup = static_cast<BasicCapBkupRestore*>(getBackupRestore());
    if (basicBackup != nullptr) {
        basicBackup->setCapability(mBasicCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
        setProperty(asValue(propertyDocument(device, mBasicCapability->getProperty())));
    }
    const auto busLeaf = getLeaf();
    if (busLeaf) {
        mRequestHandler = std::make_shared<traitkit::RefusingRequestHandler>(this);
        setObjectInstance(busLeaf->createObjectInstance(mSchema.getSOS(), getProperties(), *getState(),
                                                        std::chrono::steady_clock::now(),
                                                        pallox::outreach::Cause::NO_CAUSE, mRequestHandler));
    } else {
        mLogger.w("%s:event=NullLeaf", CLASS_NAME);
    }
    initialize();
}

BasicCapabilityInstance::BasicCapabilityInstance(Leaf leaf, Device device, Action action,
                                                 const std::string& friendlyName,
                                                 const BasicCapability::Categories& categories,
                                                 const BasicCapability::SoftwareVersion& version,
                                                 const BasicCapability::Property& property,
                                                 std::shared_ptr<Looper> looper)
        : BasicCapabilityInstance(std::move(leaf), device, std::move(action), friendlyName, categories, version, {},
                                  property, std::make_unique<BasicCapBkupRestore>(protocolOf(device), labelOf(device)),
                                  false, std::move(looper)) {}

BasicCapabilityInstance::BasicCapabilityInstance(Leaf leaf, Device device, Action action,
                                                 const std::string& friendlyName,
                                                 const BasicCapability::Categories& categories,
                                                 const BasicCapability::SoftwareVersion& version,
                                                 const BasicCapability::Cookie& cookie,
                                                 const BasicCapability::Property& property,
                                                 std::shared_ptr<Looper> looper)
        : BasicCapabilityInstance(std::move(leaf), device, std::move(action), friendlyName, categories, version, cookie,
                                  property, std::make_unique<BasicCapBkupRestore>(protocolOf(device), labelOf(device)),
                                  false, std::move(looper)) {}

BasicCapabilityInstance::BasicCapabilityInstance(Leaf leaf, Device device, Action action,
                                                 std::shared_ptr<Looper> looper)
        : BasicCapabilityInstance(std::move(leaf), device, std::move(action), "", {}, {}, {},
                                  BasicCapability::Property(),
                                  std::make_unique<BasicCapBkupRestore>(protocolOf(device), labelOf(device)), true,
                                  std::move(looper)) {}

BasicCapabilityInstance::~BasicCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

const BasicCapability::Property& BasicCapabilityInstance::getCapabilityProperty() const {
    return mBasicCapability->getProperty();
}

const BasicCapability::State& BasicCapabilityInstance::getCapabilityState() const {
    return mBasicCapability->getState();
}

void BasicCapabilityInstance::onStateChanged(const BasicCapability::State& state) {
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::make_shared<BasicCapability::State>(state)));
}

Capability::PowerSource BasicCapabilityInstance::getPowerSource() const {
    return mBasicCapability->getProperty().optionalProperties.powerSource;
}

bool BasicCapabilityInstance::isStateUpdated(const BasicCapability::State& state) const {
    return !(state == mBasicCapability->getState());
}

std::unique_ptr<JsonDocument> BasicCapabilityInstance::getCapPropDocument(
    const Device& device, const BasicCapability::Property& property) const {
    return propertyDocument(device, property);
}

void BasicCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    mLogger.i("%s:msg=%s", __func__, msgToDebugString(message->what).c_str());
    switch (message->what) {
        case kMsgStateUpdate: {
            const auto state = std::static_pointer_cast<BasicCapability::State>(message->payload);
            if (state) {
                handleStateChangeDefault(*state, nullptr);
            }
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
            if (const auto basic = std::dynamic_pointer_cast<IBasicCapabilityAction>(action)) {
                basic->registerBasicCapabilityCallback(this);
            }
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

void BasicCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    CapabilityInstance::handleClose(reason);
}

bool BasicCapabilityInstance::updateState(const BaseState& state) {
    const auto* basic = dynamic_cast<const BasicCapability::State*>(&state);
    if (basic == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*basic == mBasicCapability->getState()) {
        mLogger.i("%s:reason=NoStateUpdated,action=ReturnNoStateUpdated", __func__);
        return false;
    }
    mLogger.i("%s:UpdatedState=BasicState:{%s}", __func__, basic->toString().c_str());
    mBasicCapability->getState() = *basic;
    return true;
}

std::unique_ptr<ObjectDictionary> BasicCapabilityInstance::getState() const {
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    auto& object = document->getJSONValue();
    const auto& state = mBasicCapability->getState();
    object.AddMember("friendlyName", jsonString(state.friendlyName, allocator), allocator);
    object.AddMember("swVersion", jsonString(state.getSWVersionAsString(), allocator), allocator);
    JsonValue categories(rapidjson::kArrayType);
    for (const auto category : state.displayCategories) {
        categories.PushBack(jsonString(Capability::toString(category), allocator), allocator);
    }
    object.AddMember("displayCategories", categories, allocator);
    JsonValue cookie(rapidjson::kObjectType);
    for (const auto& entry : state.cookie) {
        cookie.AddMember(jsonString(entry.first, allocator), jsonString(entry.second, allocator), allocator);
    }
    object.AddMember("cookie", cookie, allocator);
    return document;
}

}  // namespace smarthome
