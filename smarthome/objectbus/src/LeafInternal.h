/* The leaf's queued messages and its private helper classes. */
#ifndef PALLOXBUS_SRC_LEAF_INTERNAL_H
#define PALLOXBUS_SRC_LEAF_INTERNAL_H

#include "JsonText.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"

namespace pallox {
namespace outreach {

// The handler code of every queued leaf message.
constexpr int kLeafMessageCode = 1;
// The leaf events, the only names leaf listeners may use.
constexpr const char* kLeafEvents[] = {"started",   "connected",    "subscribe", "unsubscribe", "bridgeFound",
                                       "bridgeLost", "disconnected", "stopped",   "error"};
constexpr const char* kNameServiceSchema =
        "NameService{}#r.getRegisteredObject{#o.bridge:#s,name:#s}{object:()}#r.getRegisteredObjects{#o.bridge:#s}{/./"
        "*:()}#r.registerObject{name:#s,object:()}{object:()}";

// Work for the leaf's thread; it keeps the leaf alive until it has run.
class Leaf::Message {
public:
    Message(std::shared_ptr<Leaf> leaf, const char* name)
            : mLeaf(std::move(leaf)), mName(name), mCreated(std::chrono::steady_clock::now()) {}
    virtual ~Message() = default;
    virtual void process() = 0;
    // Runs the message alone under the leaf's lock, then released actions.
    void processMessage();

protected:
    Leaf& leaf() { return *mLeaf; }
    const smarthome::SmartHomeLogger& logger() { return mLeaf->mLogger; }

    std::shared_ptr<Leaf> mLeaf;
    std::string mName;
    TimePoint mCreated;
};

class Leaf::StopMessage : public Leaf::Message {
public:
    explicit StopMessage(std::shared_ptr<Leaf> leaf) : Message(std::move(leaf), "StopMessage") {}
    void process() override;
};

class Leaf::JSONMessage : public Leaf::Message {
public:
    JSONMessage(std::shared_ptr<Leaf> leaf, std::string text, const char* name = "JSONMessage")
            : Message(std::move(leaf), name), mText(std::move(text)) {}
    void process() override;

protected:
    std::string mText;
};

class Leaf::SendToConnectorMessage : public Leaf::JSONMessage {
public:
    SendToConnectorMessage(std::shared_ptr<Leaf> leaf, std::string text) : JSONMessage(std::move(leaf), std::move(text)) {}
    void process() override;
};

class Leaf::DisconnectMessage : public Leaf::JSONMessage {
public:
    DisconnectMessage(std::shared_ptr<Leaf> leaf, std::string text, TimePoint time)
            : JSONMessage(std::move(leaf), std::move(text)), mTime(time) {}
    void process() override;

private:
    TimePoint mTime;
};

class Leaf::PublishMessage : public Leaf::Message {
public:
    PublishMessage(std::shared_ptr<Leaf> leaf, std::shared_ptr<ObjectInstance> instance)
            : Message(std::move(leaf), "PublishMessage"), mInstance(std::move(instance)) {}
    void process() override;

private:
    std::shared_ptr<ObjectInstance> mInstance;
};

class Leaf::UnPublishMessage : public Leaf::Message {
public:
    UnPublishMessage(std::shared_ptr<Leaf> leaf, std::string address, TimePoint time, std::string cause)
            : Message(std::move(leaf), "UnPublishMessage"),
              mAddress(std::move(address)),
              mTime(time),
              mCause(std::move(cause)) {}
    void process() override;

private:
    std::string mAddress;
    TimePoint mTime;
    std::string mCause;
};

class Leaf::ProxyReadyMessage : public Leaf::Message {
public:
    ProxyReadyMessage(std::shared_ptr<Leaf> leaf, std::shared_ptr<ObjectProxy> proxy,
                      std::shared_ptr<IProxyReady> callback)
            : Message(std::move(leaf), "ProxyReadyMessage"), mProxy(std::move(proxy)), mCallback(std::move(callback)) {}
    void process() override { mCallback->onProxyReady(mProxy); }

private:
    std::shared_ptr<ObjectProxy> mProxy;
    std::shared_ptr<IProxyReady> mCallback;
};

class Leaf::RejectMessage : public Leaf::Message {
public:
    RejectMessage(std::shared_ptr<Leaf> leaf, std::string text, TimePoint time,
                  std::weak_ptr<api::IResponseHandler> handler)
            : Message(std::move(leaf), "RejectMessage"), mText(std::move(text)), mTime(time), mHandler(std::move(handler)) {}
    void process() override;

private:
    std::string mText;
    TimePoint mTime;
    std::weak_ptr<api::IResponseHandler> mHandler;
};

class Leaf::RequestToInstanceMessage : public Leaf::Message {
public:
    RequestToInstanceMessage(std::shared_ptr<Leaf> leaf, std::shared_ptr<ObjectProxy> proxy, std::string action,
                             std::string arguments, TimePoint time, std::string cause,
                             std::weak_ptr<api::IResponseHandler> handler)
            : Message(std::move(leaf), "RequestToInstanceMessage"),
              mProxy(std::move(proxy)),
              mAction(std::move(action)),
              mArguments(std::move(arguments)),
              mTime(time),
              mCause(std::move(cause)),
              mHandler(std::move(handler)) {}
    void process() override;

private:
    std::shared_ptr<ObjectProxy> mProxy;
    std::string mAction;
    std::string mArguments;
    TimePoint mTime;
    std::string mCause;
    std::weak_ptr<api::IResponseHandler> mHandler;
};

// The leaf's end of its bridge connection: everything it hears is queued.
class Leaf::BridgeConnectorHandler : public Connector::IConnectorHandler {
public:
    BridgeConnectorHandler(std::weak_ptr<Leaf> leaf, std::shared_ptr<Connector> connector)
            : mConnector(std::move(connector)), mLeaf(std::move(leaf)) {}
    void onReady(const std::string& text) override;
    bool onMessage(const std::string& text) override;
    void onClose(const std::string& text) override;
    std::string getId() override;
    Connector& connector() { return *mConnector; }

private:
    std::shared_ptr<Connector> mConnector;
    std::weak_ptr<Leaf> mLeaf;
};

// Hands the name service's answer of a look-up to the caller's callback.
class Leaf::NameServiceProxyResponseHandler : public api::IResponseHandler {
public:
    NameServiceProxyResponseHandler(std::weak_ptr<Leaf> leaf, std::shared_ptr<IProxyReady> callback)
            : mLeaf(std::move(leaf)), mCallback(std::move(callback)) {}
    void onResolve(const ObjectDictionary& result, TimePoint time) override;
    void onReject(const OutreachError& error, TimePoint time) override;

private:
    void removeFromList();

    std::weak_ptr<Leaf> mLeaf;
    std::shared_ptr<IProxyReady> mCallback;
};

}  // namespace outreach
}  // namespace pallox

#endif
