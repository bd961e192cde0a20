// What the leaf does with the bridge's messages, and the answers to requests.
#include <regex>

#include "LeafInternal.h"
#include "MessageReader.h"
#include "hearthbase/StringUtils.h"

namespace pallox {
namespace outreach {

namespace {

using Action = OutreachLeafProtocol::ActionName::Action;
using Names = OutreachLeafProtocol::ActionName;

const std::regex& assignmentPattern() {
    static const std::regex pattern("[A-Za-z0-9]+:[A-Za-z0-9]+", std::regex::ECMAScript);
    return pattern;
}

constexpr const char* kOperation = "handleBridgeMessage";

std::string failedLine(const char* reason) {
    return std::string("%s:event=outreachProtocolActionError,reason=") + reason +
           ",action=failedToHandleBridgeMessage";
}

}  // namespace

bool Leaf::handleBridgeMessage(const std::string& source) {
    JsonDocument message(nullptr, kParseStackCapacity);
    text::Envelope envelope;
    if (!text::readEnvelope(message, source, mLogger, kOperation, "failedToHandleBridgeMessage", envelope)) {
        return false;
    }
    return dispatch(message, envelope.action, fromWireMillis(envelope.time));
}

bool Leaf::dispatch(const JsonValue& message, Action action, TimePoint time) {
    // Reads every member an action needs; each bad one is logged.
    bool good = true;
    auto str = [&](const char* key) {
        std::string value;
        good = text::readString(message, key, value, mLogger, kOperation) && good;
        return value;
    };
    auto clientTime = [&]() {
        int64_t value = 0;
        good = text::readInt64(message, "clientTime", value, mLogger, kOperation) && good;
        return fromWireMillis(value);
    };
    auto finish = [&](bool result, const char* reason) {
        if (!result) mLogger.e(failedLine(reason).c_str(), kOperation);
        return result;
    };
    switch (action) {
        case Names::ASSIGN: {
            std::string assignment = str("assignment");
            if (!good) return false;
            if (!std::regex_match(assignment, assignmentPattern())) {
                mLogger.e(failedLine("assignmentNotInBridgeLeafIdForm").c_str(), kOperation);
                return false;
            }
            return finish(assign(time, assignment, {}), "assignFailed");
        }
        case Names::HOSTS:
            mLogger.e(failedLine("HostsUnsupported").c_str(), kOperation);
            return false;
        case Names::PUBLISH: {
            std::string address = str("address"), schema = str("schema"), properties = str("properties"),
                        state = str("state");
            TimePoint when = clientTime();
            std::string cause = str("cause");
            if (!good) return false;
            return finish(publish(address, schema, properties, state, when, cause), "publishFailed");
        }
        case Names::UNPUBLISH: {
            std::string address = str("address");
            TimePoint when = clientTime();
            std::string cause = str("cause");
            if (!good) return false;
            return finish(unpublish(address, when, cause), "unpublishFailed");
        }
        case Names::SUBSCRIBE: {
            std::string address = str("address");
            if (!good) return false;
            return finish(subscribe(address), "subscribeFailed");
        }
        case Names::UNSUBSCRIBE: {
            std::string address = str("address");
            if (!good) return false;
            return finish(unsubscribe(address), "unsubscribeFailed");
        }
        case Names::UPDATE: {
            std::string address = str("address"), state = str("state");
            TimePoint when = clientTime();
            std::string cause = str("cause");
            if (!good) return false;
            return finish(update(address, state, when, cause), "updateFailed");
        }
        case Names::EMIT: {
            std::string address = str("address"), eventName = str("eventName"), event = str("event");
            TimePoint when = clientTime();
            std::string cause = str("cause");
            if (!good) return false;
            return finish(emit(address, eventName, event, when, cause), "emitFailed");
        }
        case Names::REQUEST: {
            std::string address = str("address"), requestId = str("requestId"), requestAction = str("requestAction"),
                        arguments = str("request");
            TimePoint when = clientTime();
            std::string cause = str("cause");
            if (!good) return false;
            return finish(request(address, requestId, requestAction, arguments, when, cause), "requestFailed");
        }
        case Names::RESOLVE: {
            std::string address = str("address"), requestId = str("requestId"), response = str("response");
            if (!good) return false;
            return finish(resolve(address, requestId, response, time), "resolveFailed");
        }
        case Names::REJECT: {
            std::string address = str("address"), requestId = str("requestId");
            const JsonValue* error = text::member(message, "error");
            if (error == nullptr || !error->IsObject()) {
                mLogger.e("%s:event=parserError, action=invalid,key=%s", kOperation, "error");
                good = false;
            }
            if (!good) return false;
            return finish(reject(address, requestId, text::toText(*error), time), "rejectFailed");
        }
        case Names::GC:
            mLogger.e(failedLine("GCUnsupported").c_str(), kOperation);
            return false;
        case Names::TIME:
            mLogger.e(failedLine("TimeUnsupported").c_str(), kOperation);
            return false;
    }
    return false;
}

bool Leaf::assign(TimePoint time, const std::string& assignment, const std::vector<std::string>& /*hosts*/) {
    JsonDocument cause(nullptr, kParseStackCapacity);
    cause.SetObject();
    Cause::simpleCause(cause, "connected", cause.GetAllocator());
    setBridgeLeafId(assignment, cause, time);
    if (!isConnected()) {
        mLogger.e("%s:event=assignError,reason=assignWithNoLeafId,action=assignFailed,assignment=%s", "assign",
                  assignment.c_str());
        return false;
    }
    ObjectDictionary emptyState;
    mNameServiceProxy = std::make_shared<ObjectProxy>(shared_from_this(), getNameServiceAddress(), kNameServiceSchema,
                                                      JsonValue(rapidjson::kObjectType), emptyState, getTime(),
                                                      JsonValue(rapidjson::kObjectType));
    mProxies.emplace(getNameServiceAddress(), mNameServiceProxy);
    for (auto& entry : mInstances) instancePublish(entry.second);
    ObjectDictionary empty;
    emitFromLeaf("connected", empty, getTime(), cause);
    return true;
}

void Leaf::holdBack(const std::string& address, const std::shared_ptr<ObjectProxy>& proxy,
                    std::function<void()> action) {
    mProxiesWithPendingActions[address] = proxy;
    mPendingActions.push_back(std::move(action));
}

bool Leaf::publish(const std::string& address, const std::string& schema, const std::string& properties,
                   const std::string& state, TimePoint time, const std::string& cause) {
    if (smarthome::StringUtils::startsWith(address, ":")) {
        mLogger.w("%s:event=publishError,reason=stalePublishFromPreConnectedState,action=ignoringPublish,proxy=%s",
                  "publish", address.c_str());
        return false;
    }
    auto known = mProxies.find(address);
    std::shared_ptr<ObjectProxy> found = known == mProxies.end() ? nullptr : known->second;
    if (found && !found->isPending()) {
        mLogger.w("%s:event=publishError,reason=proxyAlreadyPublished,action=ignoringPublish,proxy=%s", "publish",
                  address.c_str());
        return false;
    }
    JsonDocument propertiesValue(nullptr, kParseStackCapacity);
    if (!text::parse(propertiesValue, properties, mLogger, "publish")) return false;
    Reviver reviver(shared_from_this());
    auto stateValue = ObjectDictionary::fromSource(state, &reviver);
    if (!stateValue) {
        mLogger.e("%s:event=parseError,reason=failedToParseState,action=publishFailed,source=%s", "publish",
                  state.c_str());
        return false;
    }
    JsonDocument causeValue(nullptr, kParseStackCapacity);
    if (!text::parse(causeValue, cause, mLogger, "publish")) return false;
    if (found) {
        auto pending = mPendingProxies.find(address);
        if (pending == mPendingProxies.end()) {
            mLogger.e("%s:event=illegalState,reason=failedToFindPendingProxy,action=publishFailed", "publish");
            return false;
        }
        if (pending->second != found) {
            mLogger.e("%s:event=illegalState,reason=foundPendingProxyButNotSame,action=ignore", "publish");
        }
        pending->second->complete(schema, propertiesValue, *stateValue, time, causeValue);
        mPendingProxies.erase(pending);
        return true;
    }
    auto proxy = std::make_shared<ObjectProxy>(shared_from_this(), address, schema, propertiesValue, *stateValue, time,
                                               causeValue);
    mProxies[address] = proxy;
    mPendingProxies.erase(address);
    return true;
}

bool Leaf::unpublish(const std::string& address, TimePoint time, const std::string& cause) {
    auto found = mProxies.find(address);
    if (found == mProxies.end()) {
        mLogger.w("%s:event=unpblishError,reason=proxyNotFound,action=ignoringUnpublish,proxy=%s", "unpublish",
                  address.c_str());
        return false;
    }
    auto proxy = found->second;
    mProxies.erase(found);
    mPendingProxies.erase(address);
    mProxiesWithPendingActions.erase(address);
    JsonDocument causeValue(nullptr, kParseStackCapacity);
    if (!text::parse(causeValue, cause, mLogger, "unpublish")) causeValue.SetObject();
    proxy->close(time, causeValue);
    return true;
}

bool Leaf::subscribe(const std::string& address) {
    auto found = mProxies.find(address);
    if (found == mProxies.end()) {
        mLogger.w("%s:event=subscribeError,reason=proxyNotFound,action=ignoringSubscribe,proxy=%s", "subscribe",
                  address.c_str());
        return false;
    }
    ObjectDictionary data;
    data.addObjectProxy("proxy", found->second, data.getAllocator());
    emitFromLeaf("subscribe", data, getTime(), Cause::NO_CAUSE);
    return true;
}

bool Leaf::unsubscribe(const std::string& address) {
    auto found = mProxies.find(address);
    if (found == mProxies.end()) {
        mLogger.w("%s:event=unsubscribeError, reason=proxyNotFound,action=ignorningUnsubscribe,proxy=%s", "unsubscribe",
                  address.c_str());
        return false;
    }
    ObjectDictionary data;
    data.addObjectProxy("proxy", found->second, data.getAllocator());
    emitFromLeaf("unsubscribe", data, getTime(), Cause::NO_CAUSE);
    return true;
}

bool Leaf::update(const std::string& address, const std::string& state, TimePoint time, const std::string& cause) {
    auto found = mProxies.find(address);
    if (found == mProxies.end()) {
        mLogger.w("%s:event=updateError,reason=proxyNotFound,action=ignorningUpdate,proxy=%s", "update",
                  address.c_str());
        return false;
    }
    auto proxy = found->second;
    Reviver reviver(shared_from_this());
    std::shared_ptr<ObjectDictionary> stateValue = ObjectDictionary::fromSource(state, &reviver);
    if (!stateValue) {
        mLogger.e("%s:event=parseError,reason=failedToParseState,action=updateFailed,source=%s", "update",
                  state.c_str());
        return false;
    }
    auto causeValue = std::make_shared<JsonDocument>(nullptr, kParseStackCapacity);
    if (!text::parse(*causeValue, cause, mLogger, "update")) return false;
    if (mProxiesWithPendingActions.count(address) != 0 || reviver.getPendingProxyCount() > 0) {
        holdBack(address, proxy, [proxy, stateValue, time, causeValue]() { proxy->update(*stateValue, time, *causeValue); });
        return true;
    }
    proxy->update(*stateValue, time, *causeValue);
    return true;
}

bool Leaf::emit(const std::string& address, const std::string& eventName, const std::string& data, TimePoint time,
                const std::string& cause) {
    auto found = mProxies.find(address);
    if (found == mProxies.end()) {
        mLogger.w("%s:event=emitError, reason=proxyNotFound,action=ignoringEmit, proxy=%s", "emit", address.c_str());
        return false;
    }
    auto proxy = found->second;
    Reviver reviver(shared_from_this());
    std::shared_ptr<ObjectDictionary> dataValue = ObjectDictionary::fromSource(data, &reviver);
    if (!dataValue) {
        mLogger.e("%s:event=parseError,reason=failedToParseEventData,action=emitFailed,source=%s", "emit",
                  data.c_str());
        return false;
    }
    auto causeValue = std::make_shared<JsonDocument>(nullptr, kParseStackCapacity);
    if (!text::parse(*causeValue, cause, mLogger, "emit")) return false;
    if (mProxiesWithPendingActions.count(address) != 0 || reviver.getPendingProxyCount() > 0) {
        holdBack(address, proxy, [proxy, eventName, dataValue, time, causeValue]() {
            proxy->emit(eventName, *dataValue, time, *causeValue);
        });
        return true;
    }
    proxy->emit(eventName, *dataValue, time, *causeValue);
    return true;
}

bool Leaf::request(const std::string& address, const std::string& requestId, const std::string& requestAction,
                   const std::string& arguments, TimePoint time, const std::string& cause) {
    auto found = mInstances.find(address);
    if (found == mInstances.end()) {
        mLogger.w("%s:event=requestError,reason=instanceNotFound,action=ignoringRequest,instance=%s", "request",
                  address.c_str());
        return false;
    }
    auto instance = found->second;
    Reviver reviver(shared_from_this());
    std::shared_ptr<ObjectDictionary> argumentsValue = ObjectDictionary::fromSource(arguments, &reviver);
    if (!argumentsValue) {
        mLogger.e("%s:event-parserError,reason=failedToParseRequestData,action=requestFailed,source=%s", "request",
                  arguments.c_str());
        return false;
    }
    JsonDocument causeValue(nullptr, kParseStackCapacity);
    if (!text::parse(causeValue, cause, mLogger, "request")) return false;
    auto router = std::make_shared<ObjectInstanceResponseRouter>(shared_from_this(), address, requestId);
    if (reviver.getPendingProxyCount() == 0) {
        handleRequest(router, instance, requestId, requestAction, *argumentsValue, time, causeValue);
        return true;
    }
    std::weak_ptr<Leaf> self = weak_from_this();
    mPendingActions.push_back([self, router, instance, requestId, requestAction, argumentsValue, time, cause]() {
        auto leaf = self.lock();
        if (!leaf) return;
        JsonDocument causeAgain(nullptr, kParseStackCapacity);
        causeAgain.Parse(cause.c_str(), cause.size());
        leaf->handleRequest(router, instance, requestId, requestAction, *argumentsValue, time, causeAgain);
    });
    return true;
}

void Leaf::handleRequest(std::shared_ptr<ObjectInstanceResponseRouter> router, std::shared_ptr<ObjectInstance> instance,
                         const std::string& /*requestId*/, const std::string& requestAction,
                         const ObjectDictionary& arguments, TimePoint time, const JsonValue& cause) {
    std::lock_guard<std::recursive_mutex> lock(instance->getMutex());
    if (instance->isClosed()) {
        mLogger.w("%s:event=requestError,reason=objectInstanceClosed,action=ignoreRequest,requestAction=%s",
                  "handleRequest", requestAction.c_str());
        return;
    }
    auto handler = instance->getRequestHandler().lock();
    if (!handler) {
        mLogger.w("%s:event=requestError,reason=requestHandlerUnavailable,action=ignoreRequest,requestAction=%s",
                  "handleRequest", requestAction.c_str());
        return;
    }
    handler->onRequest(requestAction, arguments, time, cause, router);
    if (!router->isCompleted() && !router->isDeferred()) {
        mLogger.e("%s:event=requestError,reason=requestNotResolveRejectedOrDeferred,action=rejectRequest,requestAction=%s",
                  "handleRequest", requestAction.c_str());
        router->reject(OutreachError("Exception", "Request was not resolved, rejected, or deferred"));
    }
}

bool Leaf::resolve(const std::string& address, const std::string& requestId, const std::string& response,
                   TimePoint time) {
    auto found = mPendingRequests.find(requestId);
    if (found == mPendingRequests.end()) {
        mLogger.w("%s:event=resolveError, reason=requestNotFound,action=ignoringResolve,requestId=%s", "resolve",
                  requestId.c_str());
        return false;
    }
    auto proxy = found->second.first;
    auto weakHandler = found->second.second;
    mPendingRequests.erase(found);
    const std::string proxyAddress = proxy->getAddress();
    if (proxy->isClosed() || proxyAddress != address) {
        mLogger.e("%s:event=illegalState,reason=proxyClosedOrResolveMismatch,action=ignore,toObjectProxyAddress=%s,"
                  "resolveAddress=%s",
                  "resolve", proxyAddress.c_str(), address.c_str());
    }
    Reviver reviver(shared_from_this());
    std::shared_ptr<ObjectDictionary> result = ObjectDictionary::fromSource(response, &reviver);
    if (!result) {
        mLogger.e("%s:event=parseError,reason=failedToParseResponseData,action=resolveFailed,source=%s", "resolve",
                  response.c_str());
        return false;
    }
    auto handler = weakHandler.lock();
    if (!handler) {
        mLogger.d("%s:event=resolveError,reason=requestHandlerNotAvailable,action=ignoreResolve", "resolve");
        return false;
    }
    if (mProxiesWithPendingActions.count(proxyAddress) != 0 || reviver.getPendingProxyCount() > 0) {
        holdBack(proxyAddress, proxy, [handler, result, time]() { handler->onResolve(*result, time); });
        return true;
    }
    handler->onResolve(*result, time);
    return true;
}

bool Leaf::reject(const std::string& address, const std::string& requestId, const std::string& error,
                  TimePoint time) {
    auto found = mPendingRequests.find(requestId);
    if (found == mPendingRequests.end()) {
        mLogger.w("%s:event=rejectError,reason=requestNotFound,action=ignoringReject,requestId=%s", "reject",
                  requestId.c_str());
        return false;
    }
    auto proxy = found->second.first;
    auto weakHandler = found->second.second;
    mPendingRequests.erase(found);
    const std::string proxyAddress = proxy->getAddress();
    if (proxy->isClosed() || proxyAddress != address) {
        mLogger.e("%s:event=illegalState,reason=proxyClosedOrRejectMismatch,action=ignore,toObjectProxyAddress=%s,"
                  "rejectAddress=%s",
                  "reject", proxyAddress.c_str(), address.c_str());
    }
    JsonDocument errorValue(nullptr, kParseStackCapacity);
    if (!text::parse(errorValue, error, mLogger, "reject")) return false;
    // Only an object has members to read; any other value reads as empty.
    std::string name;
    std::string message;
    text::readString(errorValue, "name", name, mLogger, "reject");
    text::readString(errorValue, "message", message, mLogger, "reject");
    JsonValue metadata;
    const JsonValue* given = text::member(errorValue, "metadata");
    if (given != nullptr && given->IsObject()) {
        metadata.CopyFrom(*given, errorValue.GetAllocator());
    } else {
        mLogger.e(text::kNotAnObjectFormat, "reject", "metadata");
        metadata.CopyFrom(smarthome::JSONUtil::DEFAULT_VALUE, errorValue.GetAllocator());
    }
    OutreachError outreachError(name, message, metadata);
    auto handler = weakHandler.lock();
    if (!handler) {
        mLogger.d("%s:event=rejectError,reason=requestHandlerNotAvailable,action=ignoreReject", "reject");
        return false;
    }
    handler->onReject(outreachError, time);
    return true;
}

void Leaf::resolvePendingActions() {
    if (!mPendingProxies.empty()) return;
    while (!mPendingActions.empty()) {
        auto batch = std::move(mPendingActions);
        mPendingActions.clear();
        mProxiesWithPendingActions.clear();
        for (auto& action : batch) action();
        if (!mPendingProxies.empty()) return;
    }
}

// ---- the reviver ----

Leaf::Reviver::Reviver(std::shared_ptr<Leaf> leaf) : mLeaf(std::move(leaf)) {}

bool Leaf::Reviver::isValueRefToObjectProxy(const JsonValue& value) const {
    return value.IsObject() && value.MemberCount() == 1 && value.MemberBegin()->name == kReferenceKey;
}

std::shared_ptr<ObjectProxy> Leaf::Reviver::getObjectProxyIfReference(const JsonValue& value) const {
    if (!isValueRefToObjectProxy(value)) return nullptr;
    const JsonValue& address = value.MemberBegin()->value;
    if (!address.IsString()) {
        mLeaf->mLogger.w("%s:reason=addressNullOrNotAString", "getObjectProxyIfReference");
        return nullptr;
    }
    auto proxy = mLeaf->getProxy(std::string(address.GetString(), address.GetStringLength()));
    if (proxy->isPending()) ++mPendingProxyCount;
    return proxy;
}

// ---- the response router ----

Leaf::ObjectInstanceResponseRouter::ObjectInstanceResponseRouter(std::shared_ptr<Leaf> leaf, const std::string& address,
                                                                 const std::string& requestId)
        : mLeaf(leaf), mAddress(address), mRequestId(requestId) {}

void Leaf::ObjectInstanceResponseRouter::resolve() {
    ObjectDictionary empty;
    resolve(empty);
}

void Leaf::ObjectInstanceResponseRouter::resolve(const ObjectDictionary& result) {
    auto leaf = mLeaf.lock();
    if (mCompleted.exchange(true)) {
        if (leaf) leaf->mLogger.e("%s:event=resolveError,reason=requestAlreadyCompleted,action=cannotResolve", "resolve");
        return;
    }
    if (!leaf) return;
    JsonDocument message(nullptr, kParseStackCapacity);
    message.SetObject();
    auto& allocator = message.GetAllocator();
    text::addVersion(message, allocator);
    text::addInt64(message, "time", toWireMillis(leaf->getTime()), allocator);
    text::addString(message, "action", "resolve", allocator);
    text::addString(message, "address", mAddress, allocator);
    text::addString(message, "requestId", mRequestId, allocator);
    text::addString(message, "response", result.toString(), allocator);
    leaf->post(std::make_shared<SendToConnectorMessage>(leaf, text::toText(message)));
}

std::string Leaf::ObjectInstanceResponseRouter::buildReject(const OutreachError& error) const {
    auto leaf = mLeaf.lock();
    JsonDocument message(nullptr, kParseStackCapacity);
    message.SetObject();
    auto& allocator = message.GetAllocator();
    text::addVersion(message, allocator);
    text::addInt64(message, "time", toWireMillis(leaf ? leaf->getTime() : std::chrono::steady_clock::now()), allocator);
    text::addString(message, "action", "reject", allocator);
    text::addString(message, "address", mAddress, allocator);
    text::addString(message, "requestId", mRequestId, allocator);
    JsonValue errorObject;
    error.toJSONObject(errorObject, allocator);
    message.AddMember("error", errorObject, allocator);
    return text::toText(message);
}

void Leaf::ObjectInstanceResponseRouter::reject(const OutreachError& error) {
    auto leaf = mLeaf.lock();
    if (mCompleted.exchange(true)) {
        if (leaf) leaf->mLogger.e("%s:event=rejectError,reason=requestAlreadyCompleted,action=cannotReject", "reject");
        return;
    }
    if (!leaf) return;
    leaf->post(std::make_shared<SendToConnectorMessage>(leaf, buildReject(error)));
}

bool Leaf::ObjectInstanceResponseRouter::markDeferred() {
    auto leaf = mLeaf.lock();
    if (mDeferred.exchange(true)) {
        if (leaf) leaf->mLogger.e("%s:event=deferError,reason=requestAlreadyDeferred,action=cannotDefer", "defer");
        return false;
    }
    if (mCompleted.load()) {
        if (leaf) leaf->mLogger.e("%s:event=deferError,reason=requestAlreadyCompleted,action=cannotDefer", "defer");
        return false;
    }
    return true;
}

void Leaf::ObjectInstanceResponseRouter::defer() {
    markDeferred();
}

void Leaf::ObjectInstanceResponseRouter::defer(std::chrono::milliseconds timeout) {
    if (!markDeferred()) return;
    auto leaf = mLeaf.lock();
    if (!leaf) return;
    JsonValue metadata(rapidjson::kObjectType);
    const std::string timedOut = buildReject(OutreachError("TimeoutError", "Request timed out.", metadata));
    // The scheduled call keeps the router alive until the time-out.
    auto self = shared_from_this();
    leaf->mHandler.postDelayed(
            [self, timedOut]() {
                if (self->mCompleted.exchange(true)) return;
                if (auto owner = self->mLeaf.lock()) {
                    owner->post(std::make_shared<SendToConnectorMessage>(owner, timedOut));
                }
            },
            timeout);
}

}  // namespace outreach
}  // namespace pallox
