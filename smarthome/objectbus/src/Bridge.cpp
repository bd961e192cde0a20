#include "palloxbus/Bridge.h"

#include <random>

#include "MessageReader.h"
#include "hearthbase/StringUtils.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "Bridge"});
    return *instance;
}

constexpr int kBridgeMessageCode = 1;
constexpr const char* kOperation = "handleLeafMessage";

using Names = OutreachLeafProtocol::ActionName;

}  // namespace

struct Bridge::ObjectInfo {
    ObjectInfo(const std::string& address, const std::string& schema, const std::string& properties,
               const std::string& state, uint64_t clientTime, const std::string& cause)
            : mAddress(address) {
        init(false, schema, properties, state, clientTime, cause);
    }
    explicit ObjectInfo(const std::string& address) : mIncomplete(true), mAddress(address) {}
    void complete(const std::string& schema, const std::string& properties, const std::string& state,
                  uint64_t clientTime, const std::string& cause) {
        init(false, schema, properties, state, clientTime, cause);
    }
    void init(bool incomplete, const std::string& schema, const std::string& properties, const std::string& state,
              uint64_t clientTime, const std::string& cause) {
        mIncomplete = incomplete;
        mSchema = schema;
        mProperties = properties;
        mState = state;
        mClientTime = clientTime;
        mCause = cause;
    }

    bool mIncomplete = false;
    std::string mAddress;
    std::string mSchema;
    std::string mProperties;
    std::string mState;
    uint64_t mClientTime = 0;
    std::string mCause;
    std::set<std::string> mLeaves;
};

struct Bridge::ExpandedAddress {
    explicit ExpandedAddress(const std::string& address) : mAddress(address) {
        auto parts = smarthome::StringUtils::split(address, std::string(":"));
        if (parts.size() != 3) return;
        mBridgeId = parts[0];
        mLeafNum = parts[1];
        mLeafId = parts[0] + ":" + parts[1];
        mObjectNum = parts[2];
    }
    bool isNameServiceAddress() const { return mLeafNum == "0" && mObjectNum == "0"; }

    std::string mAddress;
    std::string mBridgeId;
    std::string mLeafNum;
    std::string mLeafId;
    std::string mObjectNum;
};

class Bridge::LeafConnectorHandler : public Connector::IConnectorHandler,
                                     public std::enable_shared_from_this<LeafConnectorHandler> {
public:
    LeafConnectorHandler(std::shared_ptr<Connector> connector, const std::string& leafNum, std::weak_ptr<Bridge> bridge)
            : mConnector(std::move(connector)), mLeafNum(leafNum), mBridge(std::move(bridge)) {}
    void onReady(const std::string& text) override;
    bool onMessage(const std::string& text) override;
    void onClose(const std::string& text) override;
    std::string getId() override {
        auto bridge = mBridge.lock();
        return (bridge ? bridge->getBridgeId() : std::string()) + ":" + mLeafNum;
    }
    bool send(const std::string& text) { return mConnector->send(text); }

private:
    std::shared_ptr<Connector> mConnector;
    std::string mLeafNum;
    std::weak_ptr<Bridge> mBridge;
};

class Bridge::Message {
public:
    Message(Bridge& bridge, const char* name)
            : mBridge(bridge), mName(name), mCreated(std::chrono::steady_clock::now()) {}
    virtual ~Message() = default;
    virtual void process() = 0;

protected:
    Bridge& mBridge;
    std::string mName;
    TimePoint mCreated;
};

class Bridge::StopMessage : public Bridge::Message {
public:
    explicit StopMessage(Bridge& bridge) : Message(bridge, "StopMessage") {}
    void process() override { mBridge.cleanup(); }
};

class Bridge::LeafMessage : public Bridge::Message {
public:
    LeafMessage(Bridge& bridge, std::string leafNum, std::string text)
            : Message(bridge, "LeafMessage"), mLeafNum(std::move(leafNum)), mText(std::move(text)) {}
    void process() override { mBridge.handleLeafMessage(mLeafNum, mText); }

private:
    std::string mLeafNum;
    std::string mText;
};

class Bridge::LeafCloseMessage : public Bridge::Message {
public:
    LeafCloseMessage(Bridge& bridge, std::string leafNum, std::string text)
            : Message(bridge, "LeafCloseMessage"), mLeafNum(std::move(leafNum)), mText(std::move(text)) {}
    void process() override { mBridge.handleLeafClose(mLeafNum, mText); }

private:
    std::string mLeafNum;
    std::string mText;
};

class Bridge::LeafReadyMessage : public Bridge::Message {
public:
    LeafReadyMessage(Bridge& bridge, std::string leafNum, std::shared_ptr<LeafConnectorHandler> handler)
            : Message(bridge, "LeafReadyMessage"), mLeafNum(std::move(leafNum)), mHandler(std::move(handler)) {}
    void process() override { mBridge.handleLeafReady(mLeafNum, mHandler); }

private:
    std::string mLeafNum;
    std::shared_ptr<LeafConnectorHandler> mHandler;
};

void Bridge::LeafConnectorHandler::onReady(const std::string& /*text*/) {
    if (auto bridge = mBridge.lock()) {
        bridge->post(std::make_shared<LeafReadyMessage>(*bridge, mLeafNum, shared_from_this()));
    }
}

bool Bridge::LeafConnectorHandler::onMessage(const std::string& text) {
    auto bridge = mBridge.lock();
    return bridge && bridge->post(std::make_shared<LeafMessage>(*bridge, mLeafNum, text));
}

void Bridge::LeafConnectorHandler::onClose(const std::string& text) {
    if (auto bridge = mBridge.lock()) bridge->post(std::make_shared<LeafCloseMessage>(*bridge, mLeafNum, text));
}

Bridge::Bridge(const std::string& bridgeId)
        : mBridgeId(bridgeId),
          mNameService(std::make_unique<NameService>(*this)),
          mHandler([this](std::unique_ptr<smarthome::Message> message) { handlerCB(std::move(message)); }) {}

Bridge::~Bridge() {
    cleanup();
}

int64_t Bridge::now() const {
    return toWireMillis(std::chrono::steady_clock::now()) + mTimeOffset;
}

void Bridge::stop() {
    post(std::make_shared<StopMessage>(*this));
}

bool Bridge::post(std::shared_ptr<Message> message) {
    return mHandler.sendMessage(
            mHandler.obtainMessage(kBridgeMessageCode, 0, 0, std::shared_ptr<void>(std::move(message))));
}

void Bridge::handlerCB(std::unique_ptr<smarthome::Message> message) {
    if (message->what != kBridgeMessageCode) {
        logger().e("%s:event=UnknownMessage: %d, action=Drop", "handlerCB", message->what);
        return;
    }
    auto queued = std::static_pointer_cast<Message>(message->payload);
    if (queued) queued->process();
}

void Bridge::cleanup() {
    mHandler.quitSafely();
    mNameService.reset();
    mLeafConnectorHandlers.clear();
    mObjects.clear();
    mRequesters.clear();
    mPendingRequests.clear();
    std::lock_guard<std::mutex> lock(mLeafIdsMutex);
    mLeafIds.clear();
}

std::string Bridge::generateLeafId() {
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count()));
    static std::uniform_int_distribution<uint64_t> distribution;
    // The generator is process-wide; the mutex of whichever bridge draws is
    // not enough, so it has one of its own.
    static std::mutex generatorMutex;
    std::lock_guard<std::mutex> lock(mLeafIdsMutex);
    std::lock_guard<std::mutex> generatorLock(generatorMutex);
    for (;;) {
        const std::string leafNum = smarthome::StringUtils::uint64ToHexString(distribution(generator));
        if (mLeafIds.insert(leafNum).second) return leafNum;
    }
}

void Bridge::releaseLeafId(const std::string& leafNum) {
    std::lock_guard<std::mutex> lock(mLeafIdsMutex);
    mLeafIds.erase(leafNum);
}

std::shared_ptr<Connector::IConnectorHandler> Bridge::acceptConnection(std::shared_ptr<Connector> connector) {
    return std::make_shared<LeafConnectorHandler>(std::move(connector), generateLeafId(), weak_from_this());
}

void Bridge::handleLeafReady(const std::string& leafNum, std::shared_ptr<LeafConnectorHandler> handler) {
    mLeafConnectorHandlers.emplace(leafNum, handler);
    mPendingRequests.emplace(leafNum, std::list<std::string>());
    handler->send(OutreachLeafProtocol::createAssignMessage(now(), handler->getId(), JsonValue(rapidjson::kArrayType)));
}

bool Bridge::sendSerializedToLeaf(const std::string& leafNum, const std::string& text) {
    auto found = mLeafConnectorHandlers.find(leafNum);
    if (found == mLeafConnectorHandlers.end()) {
        logger().e("%s:event=LeafConnectorHandlerNotFound,action=FailToSendMessageToLeaf,leafNum=%s",
                   "sendSerializedToLeaf", leafNum.c_str());
        return false;
    }
    if (!found->second) {
        logger().e("%s:event=NullLeafConnectorHandler,action=FailToSendMessageToLeaf,leafNum=%s",
                   "sendSerializedToLeaf", leafNum.c_str());
        return false;
    }
    return found->second->send(text);
}

bool Bridge::sendToLeaf(const std::string& leafNum, const JsonValue& value) {
    return sendSerializedToLeaf(leafNum, text::toText(value));
}

void Bridge::distributeToLeaves(const std::set<std::string>& leaves, const std::string& text) {
    for (const auto& leaf : leaves) sendSerializedToLeaf(leaf, text);
}

void Bridge::handleLeafMessage(const std::string& leafNum, const std::string& source) {
    JsonDocument message(nullptr, kParseStackCapacity);
    text::Envelope envelope;
    if (!text::readEnvelope(message, source, logger(), kOperation, "failedToHandleLeafMessage", envelope)) return;
    bool good = true;
    auto str = [&](const char* key) {
        std::string value;
        good = text::readString(message, key, value, logger(), kOperation) && good;
        return value;
    };
    switch (envelope.action) {
        case Names::ASSIGN: {
            std::string assignment = str("assignment");
            logger().e("%s:event=UnexpectedAssignMessageFromLeaf,action=DropMessage,leafNum=%s,assignment=%s", kOperation,
                       leafNum.c_str(), assignment.c_str());
            return;
        }
        case Names::HOSTS: {
            const JsonValue* hosts = text::member(message, "hosts");
            std::string hostsText = "[]";
            if (hosts == nullptr || !hosts->IsArray()) {
                logger().e("%s:event=parserError,reason=valueNotAnArray,action=invalid,key=%s", kOperation, "hosts");
            } else {
                hostsText = text::toText(*hosts);
            }
            logger().e("%s:event=UnexpectedHostsMessageFromLeaf,action=DropMessage,leafNum=%s,hosts=%s", kOperation,
                       leafNum.c_str(), hostsText.c_str());
            return;
        }
        case Names::PUBLISH: {
            std::string address = str("address"), schema = str("schema"), properties = str("properties"),
                        state = str("state");
            int64_t clientTime = 0;
            good = text::readInt64(message, "clientTime", clientTime, logger(), kOperation) && good;
            std::string cause = str("cause");
            if (good) publish(leafNum, address, schema, properties, state, clientTime, cause);
            return;
        }
        case Names::UNPUBLISH: {
            std::string address = str("address");
            if (good) unpublish(leafNum, address, source);
            return;
        }
        case Names::SUBSCRIBE: {
            std::string address = str("address");
            if (!good) return;
            text::addString(message, "subscriber", mBridgeId, message.GetAllocator());
            subscribe(leafNum, address, message);
            return;
        }
        case Names::UNSUBSCRIBE: {
            std::string address = str("address");
            if (good) unsubscribe(leafNum, address, source);
            return;
        }
        case Names::UPDATE: {
            std::string address = str("address"), state = str("state");
            int64_t clientTime = 0;
            good = text::readInt64(message, "clientTime", clientTime, logger(), kOperation) && good;
            std::string cause = str("cause");
            if (good) update(leafNum, address, state, clientTime, cause, source);
            return;
        }
        case Names::EMIT: {
            std::string address = str("address");
            if (good) emit(leafNum, address, source);
            return;
        }
        case Names::REQUEST: {
            std::string address = str("address"), requestId = str("requestId");
            if (good) request(leafNum, address, requestId, message);
            return;
        }
        case Names::RESOLVE:
        case Names::REJECT: {
            std::string requestId = str("requestId");
            if (good) answer(leafNum, requestId, source, envelope.action == Names::RESOLVE);
            return;
        }
        case Names::GC:
            logger().e("%s:event=outreachProtocolActionError,reason=GCUnsupported,action=failedToHandleLeafMessage",
                       kOperation);
            return;
        case Names::TIME:
            logger().e("%s:event=outreachProtocolActionError,reason=TimeUnsupported,action=failedToHandleLeafMessage",
                       kOperation);
            return;
    }
}

bool Bridge::publish(const std::string& leaf, const std::string& address, const std::string& schema,
                     const std::string& properties, const std::string& state, int64_t clientTime,
                     const std::string& cause) {
    if (mObjects.count(address) != 0) {
        logger().e("%s:event=ObjectAlreadyPublished, action=IgnorePublish,leafNum=%s,address=%s", "publish",
                   leaf.c_str(), address.c_str());
        return false;
    }
    auto info = std::make_shared<ObjectInfo>(address, schema, properties, state, static_cast<uint64_t>(clientTime),
                                             cause);
    info->mLeaves.insert(leaf);
    mObjects.emplace(address, info);
    return true;
}

bool Bridge::unpublish(const std::string& leaf, const std::string& address, const std::string& text) {
    auto found = mObjects.find(address);
    if (found == mObjects.end()) {
        logger().e("%s:event=UnknownObject,action=RejectUnpublish,leafNum=%s,address=%s", "unpublish", leaf.c_str(),
                   address.c_str());
        return false;
    }
    mNameService->removeObject(address);
    const std::set<std::string> leaves = found->second->mLeaves;
    mObjects.erase(found);
    distributeToLeaves(leaves, text);
    return true;
}

bool Bridge::subscribe(const std::string& leaf, const std::string& address, const JsonValue& message) {
    ExpandedAddress expanded(address);
    if (expanded.mBridgeId != mBridgeId) return false;
    auto found = mObjects.find(address);
    if (found == mObjects.end()) {
        logger().e("%s:event=SubscribeToNonExistentLocalAddress,action=SendUnpublish,leafNum=%s,address=%s",
                   "subscribe", leaf.c_str(), address.c_str());
        JsonDocument cause(nullptr, kParseStackCapacity);
        cause.SetObject();
        Cause::simpleCause(cause, "nonexistent", cause.GetAllocator());
        const int64_t time = now();
        sendSerializedToLeaf(leaf, OutreachLeafProtocol::createUnpublishMessage(time, address, time, text::toText(cause)));
        return false;
    }
    ObjectInfo& info = *found->second;
    if (info.mLeaves.size() == 1) sendToLeaf(expanded.mLeafNum, message);
    info.mLeaves.insert(leaf);
    sendSerializedToLeaf(leaf, OutreachLeafProtocol::createPublishMessage(now(), address, info.mSchema,
                                                                          info.mProperties, info.mState,
                                                                          static_cast<int64_t>(info.mClientTime),
                                                                          info.mCause));
    return true;
}

bool Bridge::unsubscribe(const std::string& leaf, const std::string& address, const std::string& text) {
    ExpandedAddress expanded(address);
    if (expanded.mBridgeId != mBridgeId) return false;
    auto found = mObjects.find(address);
    if (found == mObjects.end()) {
        logger().e("%s:event=UnsubscribeToNonExistentLocalAddress,action=DropMessage,leafNum=%s,address=%s",
                   "unsubscribe", leaf.c_str(), address.c_str());
        return false;
    }
    auto& leaves = found->second->mLeaves;
    leaves.erase(leaf);
    if (leaves.size() == 1) sendSerializedToLeaf(expanded.mLeafNum, text);
    return true;
}

bool Bridge::update(const std::string& leaf, const std::string& address, const std::string& state,
                    int64_t clientTime, const std::string& cause, const std::string& text) {
    auto found = mObjects.find(address);
    if (found == mObjects.end()) {
        logger().e("%s:event=UpdateFromUnknownObjectInstance,action=DropMessage,leafNum=%s,address=%s", "update",
                   leaf.c_str(), address.c_str());
        return false;
    }
    ObjectInfo& info = *found->second;
    info.mState = state;
    info.mClientTime = static_cast<uint64_t>(clientTime);
    info.mCause = cause;
    const std::set<std::string> leaves = info.mLeaves;
    distributeToLeaves(leaves, text);
    return true;
}

bool Bridge::emit(const std::string& leaf, const std::string& address, const std::string& text) {
    auto found = mObjects.find(address);
    if (found == mObjects.end()) {
        logger().e("%s:event=EmitFromUnknownObjectInstance,action=DropMessage,leafNum=%s,address=%s", "emit",
                   leaf.c_str(), address.c_str());
        return false;
    }
    const std::set<std::string> leaves = found->second->mLeaves;
    distributeToLeaves(leaves, text);
    return true;
}

bool Bridge::request(const std::string& leaf, const std::string& address, const std::string& requestId,
                     const JsonValue& message) {
    ExpandedAddress expanded(address);
    if (expanded.mBridgeId != mBridgeId) {
        logger().e("%s:missingBridgeMeshImpl", "request");
        return false;
    }
    if (mObjects.count(address) != 0) {
        mRequesters.emplace(requestId, leaf);
        mPendingRequests[expanded.mLeafNum].push_back(requestId);
        sendToLeaf(expanded.mLeafNum, message);
        return true;
    }
    if (expanded.isNameServiceAddress()) {
        std::string requestAction;
        std::string arguments;
        text::readString(message, "requestAction", requestAction, logger(), "request");
        std::unique_ptr<ObjectDictionary> parsed;
        if (text::readString(message, "request", arguments, logger(), "request")) {
            parsed = ObjectDictionary::fromSource(arguments, nullptr);
        }
        // Arguments that are missing or no object are answered as empty ones.
        if (!parsed) parsed = std::make_unique<ObjectDictionary>();
        const JsonValue* bridge = text::member(parsed->getJSONValue(), "bridge");
        if (bridge == nullptr || !bridge->IsString()) {
            logger().e(text::kNotAStringFormat, "request", "bridge");
        } else if (expanded.mBridgeId != bridge->GetString()) {
            logger().e("%s:missingBridgeMeshImpl", "request");
            return false;
        }
        sendSerializedToLeaf(leaf, mNameService->handleRequest(requestId, requestAction, *parsed));
        return true;
    }
    logger().e("%s:event=UnknownObject,action=SendReject,leafNum=%s,address=%s", "request", leaf.c_str(),
               address.c_str());
    sendSerializedToLeaf(leaf, OutreachLeafProtocol::createRejectMessage(now(), address, requestId,
                                                                         OutreachError("ReferenceError", "No such address")));
    return false;
}

bool Bridge::answer(const std::string& leaf, const std::string& requestId, const std::string& text, bool resolved) {
    auto pending = mPendingRequests.find(leaf);
    if (pending == mPendingRequests.end()) {
        logger().e(resolved ? "%s:event=ResolveOfUntrackedRequestId,action=Ignore,leafNum=%s,requestId=%s"
                            : "%s:event=RejectOfUntrackedRequestId,action=Ignore,leafNum=%s,requestId=%s",
                   resolved ? "resolve" : "reject", leaf.c_str(), requestId.c_str());
    } else {
        pending->second.remove(requestId);
    }
    auto requester = mRequesters.find(requestId);
    if (requester == mRequesters.end()) {
        logger().e(resolved ? "%s:event=ResolveForUnknownRequestId,action=BounceBackToLeaf,leafNum=%s,requestId=%s"
                            : "%s:event=RejectForUnknownRequestId,action=BounceBackToLeaf,leafNum=%s,requestId=%s",
                   resolved ? "resolve" : "reject", leaf.c_str(), requestId.c_str());
        sendSerializedToLeaf(leaf, text);
        return true;
    }
    sendSerializedToLeaf(requester->second, text);
    mRequesters.erase(requester);
    return true;
}

void Bridge::handleLeafClose(const std::string& leafNum, const std::string& closeText) {
    mLeafConnectorHandlers.erase(leafNum);
    releaseLeafId(leafNum);
    for (auto it = mRequesters.begin(); it != mRequesters.end();) {
        it = it->second == leafNum ? mRequesters.erase(it) : std::next(it);
    }
    const int64_t time = now();
    auto pending = mPendingRequests.find(leafNum);
    if (pending != mPendingRequests.end()) {
        for (const auto& requestId : pending->second) {
            logger().e("%s:event=RejectingPendingRequest,reason=LeafClosed,closedLeafNum=%s,requestId=%s",
                       "handleLeafClose", leafNum.c_str(), requestId.c_str());
            post(std::make_shared<LeafMessage>(
                    *this, leafNum,
                    OutreachLeafProtocol::createRejectMessage(time, "", requestId,
                                                              OutreachError("ReferenceError", "Leaf Closed"))));
        }
    }
    const std::string prefix = mBridgeId + ":" + leafNum + ":";
    mNameService->removeLeaf(prefix);
    for (auto it = mObjects.begin(); it != mObjects.end();) {
        if (!smarthome::StringUtils::startsWith(it->first, prefix)) {
            ++it;
            continue;
        }
        const std::set<std::string> leaves = it->second->mLeaves;
        const std::string message = OutreachLeafProtocol::createUnpublishMessage(time, it->first, time, closeText);
        it = mObjects.erase(it);
        distributeToLeaves(leaves, message);
    }
}

}  // namespace outreach
}  // namespace pallox
