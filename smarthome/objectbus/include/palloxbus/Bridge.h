/* The hub of the object bus in one process: leaf identities, published
 * objects, subscriptions, request routing and the name service. */
#ifndef PALLOXBUS_BRIDGE_H
#define PALLOXBUS_BRIDGE_H

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "hearthbase/Looper.h"
#include "palloxbus/Connector.h"
#include "palloxbus/ObjectDictionary.h"

namespace pallox {
namespace outreach {

class Bridge;

class PALLOXBUS_EXPORT NameService {
public:
    struct PALLOXBUS_EXPORT RequestName {
        enum Request { REGISTER_OBJECT = 0, GET_REGISTERED_OBJECT = 1, GET_REGISTERED_OBJECTS = 2 };
        static const std::map<std::string, Request> MAP;
    };

    explicit NameService(Bridge& bridge) : mBridge(bridge) {}
    // The whole answer message for one request, as compact text.
    std::string handleRequest(const std::string& requestId, const std::string& requestAction,
                              const ObjectDictionary& arguments);
    bool removeObject(const std::string& address);
    bool removeLeaf(const std::string& prefix);

private:
    void resolveWithResult(JsonDocument& answer, const JsonValue& result);
    void rejectWithError(JsonDocument& answer, const std::string& name, const std::string& message);

    Bridge& mBridge;
    std::map<std::string, std::string> mNames;
};

class PALLOXBUS_EXPORT Bridge : public Connector::IConnectorAcceptor, public std::enable_shared_from_this<Bridge> {
public:
    explicit Bridge(const std::string& bridgeId);
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    std::shared_ptr<Connector::IConnectorHandler> acceptConnection(std::shared_ptr<Connector> connector) override;
    virtual std::string getBridgeId() const { return mBridgeId; }
    virtual std::string getNameServiceAddress() const { return mBridgeId + ":0:0"; }
    virtual int64_t getTimeOffset() const { return mTimeOffset; }

    void stop();

private:
    struct ObjectInfo;
    struct ExpandedAddress;
    class LeafConnectorHandler;
    class Message;
    class StopMessage;
    class LeafMessage;
    class LeafCloseMessage;
    class LeafReadyMessage;

    int64_t now() const;
    std::string generateLeafId();
    void releaseLeafId(const std::string& leafNum);
    bool post(std::shared_ptr<Message> message);
    void handlerCB(std::unique_ptr<smarthome::Message> message);
    void cleanup();
    void handleLeafReady(const std::string& leafNum, std::shared_ptr<LeafConnectorHandler> handler);
    void handleLeafMessage(const std::string& leafNum, const std::string& text);
    void handleLeafClose(const std::string& leafNum, const std::string& closeText);

    bool sendSerializedToLeaf(const std::string& leafNum, const std::string& text);
    bool sendToLeaf(const std::string& leafNum, const JsonValue& value);
    void distributeToLeaves(const std::set<std::string>& leaves, const std::string& text);

    bool publish(const std::string& leaf, const std::string& address, const std::string& schema,
                 const std::string& properties, const std::string& state, int64_t clientTime,
                 const std::string& cause);
    bool unpublish(const std::string& leaf, const std::string& address, const std::string& text);
    bool subscribe(const std::string& leaf, const std::string& address, const JsonValue& message);
    bool unsubscribe(const std::string& leaf, const std::string& address, const std::string& text);
    bool update(const std::string& leaf, const std::string& address, const std::string& state, int64_t clientTime,
                const std::string& cause, const std::string& text);
    bool emit(const std::string& leaf, const std::string& address, const std::string& text);
    bool request(const std::string& leaf, const std::string& address, const std::string& requestId,
                 const JsonValue& message);
    bool answer(const std::string& leaf, const std::string& requestId, const std::string& text, bool resolved);

    std::string mBridgeId;
    int64_t mTimeOffset = 0;
    std::unique_ptr<NameService> mNameService;
    smarthome::Handler mHandler;
    std::unordered_map<std::string, std::shared_ptr<LeafConnectorHandler>> mLeafConnectorHandlers;
    std::unordered_map<std::string, std::shared_ptr<ObjectInfo>> mObjects;
    std::unordered_map<std::string, std::string> mRequesters;
    std::unordered_map<std::string, std::list<std::string>> mPendingRequests;
    std::set<std::string> mLeafIds;
    std::mutex mLeafIdsMutex;
};

}  // namespace outreach
}  // namespace pallox

#endif
