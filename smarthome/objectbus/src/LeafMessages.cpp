// The leaf's queued messages and what leaves it for the bridge.
#include "LeafInternal.h"
#include "hearthbase/CapJSONUtil.h"

namespace pallox {
namespace outreach {

namespace {

// The start of the leaf's publish, unpublish, update, emit and request
// messages: version, action, time.
JsonDocument leafEnvelope(const char* action, TimePoint now) {
    JsonDocument message(nullptr, kParseStackCapacity);
    message.SetObject();
    auto& allocator = message.GetAllocator();
    text::addVersion(message, allocator);
    text::addString(message, "action", action, allocator);
    text::addInt64(message, "time", toWireMillis(now), allocator);
    return message;
}

}  // namespace

void Leaf::StopMessage::process() {
    ObjectDictionary empty;
    leaf().emitFromLeaf("stopped", empty, leaf().getTime(), Cause::NO_CAUSE);
    leaf().cleanup();
}

void Leaf::JSONMessage::process() {
    leaf().handleBridgeMessage(mText);
}

void Leaf::SendToConnectorMessage::process() {
    leaf().sendToBridge(mText);
}

void Leaf::DisconnectMessage::process() {
    {
        std::lock_guard<std::mutex> lock(leaf().mConnectorMutex);
        leaf().mBridgeConnectorHandler.reset();
    }
    JsonDocument cause(nullptr, kParseStackCapacity);
    if (!text::parse(cause, mText, logger(), "process")) cause.SetObject();
    leaf().setBridgeLeafId("", cause, mTime);
    ObjectDictionary empty;
    leaf().emitFromLeaf("disconnected", empty, mTime, cause);
}

void Leaf::PublishMessage::process() {
    if (!leaf().currentConnector()) {
        logger().w("%s:event=InstancePublishFailed, reason=bridgeNotConnected", "process");
        return;
    }
    JsonDocument message = leafEnvelope("publish", leaf().getTime());
    auto& allocator = message.GetAllocator();
    const std::string address = mInstance->getAddress();
    text::addString(message, "address", address, allocator);
    text::addString(message, "schema", mInstance->getSchema(), allocator);
    text::addString(message, "properties", mInstance->getProperties(), allocator);
    text::addString(message, "state", mInstance->getState(), allocator);
    text::addInt64(message, "clientTime", toWireMillis(mInstance->getUpdateTime()), allocator);
    text::addString(message, "cause", mInstance->getCause(), allocator);
    if (leaf().sendToBridge(text::toText(message))) {
        logger().i("%s:event=InstancePublishSuccessful, proxy=%s, schema=%s", "process", address.c_str(),
                   mInstance->getSchema().c_str());
        return;
    }
    logger().e("%s:event=InstancePublishFailed, reason=FailedToSendMessageToBridge, proxy=%s, schema=%s", "process",
               address.c_str(), mInstance->getSchema().c_str());
    ObjectDictionary data;
    text::addString(data.getJSONValue(), "error", "send failed", data.getAllocator());
    text::addString(data.getJSONValue(), "message", "publish", data.getAllocator());
    data.addObjectProxy("target", mInstance->getObjectProxy(), data.getAllocator());
    leaf().emitFromLeaf("error", data, leaf().getTime(), Cause::NO_CAUSE);
}

void Leaf::UnPublishMessage::process() {
    leaf().mInstances.erase(mAddress);
    JsonDocument message = leafEnvelope("unpublish", leaf().getTime());
    auto& allocator = message.GetAllocator();
    text::addString(message, "address", mAddress, allocator);
    text::addInt64(message, "clientTime", toWireMillis(mTime), allocator);
    text::addString(message, "cause", mCause, allocator);
    const std::string serialized = text::toText(message);
    if (leaf().currentConnector()) {
        leaf().sendToBridge(serialized);
        return;
    }
    logger().w("%s:event=UnPublishFailed, reason=FailedToSendMessageToBridge, action=QueueMessage", "process");
    leaf().post(std::make_shared<JSONMessage>(mLeaf, serialized));
}

void Leaf::RejectMessage::process() {
    auto handler = mHandler.lock();
    if (!handler) {
        logger().e("%s:event=FailedToSendRejectMessage, reason=NullResponseHandler", "process");
        return;
    }
    handler->onReject(OutreachError(mText, mText), mTime);
}

void Leaf::RequestToInstanceMessage::process() {
    if (mProxy->isClosed()) {
        logger().e("%s:event=ProxyAlreadyClosed, action=FailRequest", "process");
        if (auto handler = mHandler.lock()) handler->onReject(OutreachError("Proxy_Closed", "Proxy Closed"), leaf().getTime());
        return;
    }
    if (!leaf().currentConnector()) {
        logger().e("%s:event=RequestToInstanceFailed, action=bridgeNotConnected", "process");
        return;
    }
    const std::string requestId = leaf().getLeafId() + "request." + std::to_string(leaf().getNextRequestId());
    leaf().mPendingRequests.emplace(requestId, std::make_pair(mProxy, mHandler));
    JsonDocument message = leafEnvelope("request", leaf().getTime());
    auto& allocator = message.GetAllocator();
    text::addString(message, "requestId", requestId, allocator);
    text::addString(message, "address", mProxy->getAddress(), allocator);
    text::addString(message, "requestAction", mAction, allocator);
    text::addString(message, "request", mArguments, allocator);
    text::addInt64(message, "clientTime", toWireMillis(mTime), allocator);
    text::addString(message, "cause", mCause, allocator);
    leaf().sendToBridge(text::toText(message));
}

// ---- outbound, from instances and proxies (any thread) ----

void Leaf::updateFromInstance(ObjectInstance& instance, const ObjectDictionary& /*state*/) {
    JsonDocument message = leafEnvelope("update", getTime());
    auto& allocator = message.GetAllocator();
    text::addString(message, "address", instance.getAddress(), allocator);
    text::addString(message, "state", instance.getState(), allocator);
    text::addInt64(message, "clientTime", toWireMillis(instance.getUpdateTime()), allocator);
    text::addString(message, "cause", instance.getCause(), allocator);
    post(std::make_shared<SendToConnectorMessage>(shared_from_this(), text::toText(message)));
}

void Leaf::emitFromInstance(ObjectInstance& instance, const std::string& eventName, const JsonValue& event,
                            TimePoint clientTime, const JsonValue& cause) {
    if (eventName == "post" || eventName == "update" || eventName == "close") {
        mLogger.e("event=UsingReservedEventName: %s, action=Return", eventName.c_str());
        return;
    }
    const std::string eventText = text::toText(event);
    const std::string causeText = text::toText(cause);
    const TimePoint now = getTime();
    mLogger.i("%s:emit msg details: event=%s, action=%s, cause=%s, time=%ld, client-time=%ld, version=%u",
              "emitFromInstance", eventName.c_str(), "emit", causeText.c_str(), static_cast<long>(toWireMillis(now)),
              static_cast<long>(toWireMillis(clientTime)), kProtocolVersion);
    JsonDocument message = leafEnvelope("emit", now);
    auto& allocator = message.GetAllocator();
    text::addString(message, "address", instance.getAddress(), allocator);
    text::addString(message, "eventName", eventName, allocator);
    text::addString(message, "event", eventText, allocator);
    text::addInt64(message, "clientTime", toWireMillis(clientTime), allocator);
    text::addString(message, "cause", causeText, allocator);
    const std::string serialized = text::toText(message);
    mLogger.d("%s:dataToSend=%s", "emitFromInstance",
              eventName == "UpdateNetworkInfo" ? getLogForBleMeshUpdateNetworkInfoEvent(message, eventText).c_str()
                                               : serialized.c_str());
    post(std::make_shared<SendToConnectorMessage>(shared_from_this(), serialized));
}

std::string Leaf::getLogForBleMeshUpdateNetworkInfoEvent(const JsonValue& message, const std::string& eventText) {
    JsonDocument copy(nullptr, kParseStackCapacity);
    copy.CopyFrom(message, copy.GetAllocator());
    copy.RemoveMember("event");
    text::addString(copy, "event", smarthome::BLEMeshNetworkSyncPayloadParser::simplifyPayload(eventText),
                    copy.GetAllocator());
    return text::toText(copy);
}

void Leaf::instancePublish(std::shared_ptr<ObjectInstance> instance) {
    if (!currentConnector()) {
        mLogger.e("%s:event=FailedToPublishInstance, reason=NullBridgeConnectorHandler", "instancePublish");
        return;
    }
    post(std::make_shared<PublishMessage>(shared_from_this(), std::move(instance)));
}

void Leaf::instanceUnpublish(ObjectInstance& instance, TimePoint time, const JsonValue& cause) {
    post(std::make_shared<UnPublishMessage>(shared_from_this(), instance.getAddress(), time, text::toText(cause)));
}

void Leaf::requestToInstance(std::shared_ptr<ObjectProxy> proxy, const std::string& requestAction,
                             const ObjectDictionary& arguments, TimePoint time, const JsonValue& cause,
                             std::weak_ptr<api::IResponseHandler> responseHandler) {
    mLogger.d("%s:action=%s", "requestToInstance", requestAction.c_str());
    post(std::make_shared<RequestToInstanceMessage>(shared_from_this(), std::move(proxy), requestAction,
                                                    arguments.toString(), time, text::toText(cause),
                                                    std::move(responseHandler)));
}

// ---- the connector handler and the name look-up ----

void Leaf::BridgeConnectorHandler::onReady(const std::string& text) {
    if (auto leaf = mLeaf.lock()) leaf->mLogger.d("%s:reason=onReady,json=%s", "onReady", text.c_str());
}

bool Leaf::BridgeConnectorHandler::onMessage(const std::string& text) {
    auto leaf = mLeaf.lock();
    if (!leaf) return false;
    auto message = std::make_shared<JSONMessage>(leaf, text);
    return leaf->mHandler.sendMessage(
            leaf->mHandler.obtainMessage(kLeafMessageCode, 0, 0, std::shared_ptr<void>(std::move(message))));
}

void Leaf::BridgeConnectorHandler::onClose(const std::string& text) {
    auto leaf = mLeaf.lock();
    if (!leaf) return;
    auto message = std::make_shared<DisconnectMessage>(leaf, text, leaf->getTime());
    if (!leaf->mHandler.sendMessage(
                leaf->mHandler.obtainMessage(kLeafMessageCode, 0, 0, std::shared_ptr<void>(std::move(message))))) {
        leaf->mLogger.w("%s:reason=failedToSendDisconnectMessage", "onClose");
    }
}

std::string Leaf::BridgeConnectorHandler::getId() {
    auto leaf = mLeaf.lock();
    return leaf ? leaf->getLeafId() : std::string();
}

void Leaf::NameServiceProxyResponseHandler::onResolve(const ObjectDictionary& result, TimePoint /*time*/) {
    mCallback->onProxyReady(result.getObjectProxy("object"));
    removeFromList();
}

void Leaf::NameServiceProxyResponseHandler::onReject(const OutreachError& error, TimePoint /*time*/) {
    if (auto leaf = mLeaf.lock()) {
        leaf->mLogger.e("%s:event=NameProxyRequestRejected, errName=%s, errMsg=%s", "onReject",
                        error.getName().c_str(), error.getMessage().c_str());
    }
    mCallback->onProxyReady(nullptr);
    removeFromList();
}

void Leaf::NameServiceProxyResponseHandler::removeFromList() {
    if (auto leaf = mLeaf.lock()) leaf->removeNameLookup(this);
}

}  // namespace outreach
}  // namespace pallox
