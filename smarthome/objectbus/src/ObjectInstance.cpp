#include "palloxbus/ObjectInstance.h"

#include "JsonText.h"
#include "hearthbase/StringUtils.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectProxy.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "ObjectInstance"});
    return *instance;
}

}  // namespace

const JsonValue Cause::NO_CAUSE(rapidjson::kObjectType);

bool Cause::simpleCause(JsonValue& cause, const std::string& reason, JsonAllocator& allocator) {
    if (!cause.IsObject()) return false;
    text::addString(cause, "reason", reason, allocator);
    return true;
}

ObjectInstance::ObjectInstance(std::shared_ptr<Leaf> leaf, const std::string& address, const std::string& schema,
                               const JsonValue& properties, const ObjectDictionary& state, TimePoint time,
                               const JsonValue& cause, std::weak_ptr<IRequestHandler> requestHandler)
        : mLeaf(std::move(leaf)),
          mAddress(address),
          mSchema(schema),
          mProperties(text::toText(properties)),
          mState(state.toString()),
          mUpdateTime(time),
          mCause(text::toText(cause)),
          mRequestHandler(std::move(requestHandler)),
          mObjectProxy(std::make_shared<ObjectProxy>(mLeaf, address, schema, properties, state, time, cause)) {}

ObjectInstance::~ObjectInstance() = default;

std::shared_ptr<Leaf> ObjectInstance::getLeaf() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mLeaf;
}

const std::string& ObjectInstance::getSchema() const {
    return mSchema;
}

std::shared_ptr<ObjectProxy> ObjectInstance::getObjectProxy() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mObjectProxy;
}

bool ObjectInstance::isClosed() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mAddress.empty();
}

std::weak_ptr<IRequestHandler> ObjectInstance::getRequestHandler() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mRequestHandler;
}

const std::string& ObjectInstance::getAddress() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mAddress;
}

const std::string& ObjectInstance::getProperties() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mProperties;
}

const std::string& ObjectInstance::getState() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mState;
}

const std::string& ObjectInstance::getCause() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mCause;
}

TimePoint ObjectInstance::getUpdateTime() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mUpdateTime;
}

void ObjectInstance::update(const ObjectDictionary& state, TimePoint time, const JsonValue& cause) {
    std::shared_ptr<Leaf> leaf;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        // A closed instance has no leaf to tell: the call is ignored.
        if (mAddress.empty()) return;
        mState = state.toString();
        mUpdateTime = time;
        mCause = text::toText(cause);
        leaf = mLeaf;
    }
    leaf->updateFromInstance(*this, state);
}

void ObjectInstance::emit(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                          const JsonValue& cause) {
    std::shared_ptr<Leaf> leaf = getLeaf();
    if (!leaf || isClosed()) return;
    leaf->emitFromInstance(*this, eventName, data.getJSONValue(), time, cause);
}

void ObjectInstance::close(TimePoint time, const JsonValue& cause) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mAddress.empty()) return;
    mLeaf->instanceUnpublish(*this, time, cause);
    mAddress.clear();
    mObjectProxy.reset();
    mLeaf.reset();
    mState.clear();
    mCause.clear();
}

void ObjectInstance::changeAddressPrefix(const std::string& oldPrefix, const std::string& newPrefix) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!smarthome::StringUtils::startsWith(mAddress, oldPrefix)) {
        logger().e("%s:address does not start with old prefix %s", "changeAddressPrefix", oldPrefix.c_str());
        return;
    }
    mAddress = newPrefix + mAddress.substr(oldPrefix.size());
}

}  // namespace outreach
}  // namespace pallox
