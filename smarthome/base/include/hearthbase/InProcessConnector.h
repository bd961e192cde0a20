/* The connector of components that live in one process. */
#ifndef HEARTHBASE_IN_PROCESS_CONNECTOR_H
#define HEARTHBASE_IN_PROCESS_CONNECTOR_H

#include <memory>
#include <mutex>
#include <unordered_map>

#include "hearthbase/Connector.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

// Callbacks and handlers run on the caller's thread (asynchronous handlers
// on a fresh thread the caller waits for). The tables are guarded; no
// callback runs under the guard, so callbacks may change the tables.
class HEARTHBASE_EXPORT InProcessConnector : public virtual GenericConnector {
public:
    explicit InProcessConnector(const std::string& name);
    ~InProcessConnector() override;

    bool subscribeForEvent(const std::string& publisher, const std::string& event, EventCallback callback) override;
    bool unsubscribeForEvent(const std::string& publisher, const std::string& event) override;
    bool unsubscribeFromPublisher(const std::string& publisher) override;
    bool publishEvent(const std::string& event) override;
    bool publishEvent(const std::string& event, const char* data, unsigned int size) override;
    bool publishEvent(const std::string& event, const std::string& data) override;

    bool registerSyncRequestHandler(const std::string& requestName, SyncRequestHandler handler) override;
    std::pair<ConnectorConstants::RequestRC, std::vector<char>> makeSyncRequest(const std::string& service,
                                                                                const std::string& requestName,
                                                                                const char* data,
                                                                                unsigned int size) override;
    bool unregisterSyncRequestHandler(const std::string& requestName) override;

    bool registerAsyncRequestHandler(const std::string& requestName, AsyncRequestHandler handler) override;
    ConnectorConstants::RequestRC makeAsyncRequest(const std::string& service, const std::string& requestName,
                                                   const char* data, unsigned int size,
                                                   ResponseCallback callback) override;
    bool unregisterAsyncRequestHandler(const std::string& requestName) override;

private:
    SmartHomeLogger m_logger;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::unordered_map<std::string, EventCallback>> m_events;
    std::unordered_map<std::string, AsyncRequestHandler> m_asyncHandlers;
    std::unordered_map<std::string, SyncRequestHandler> m_syncHandlers;
};

// The one in-process connector of the smart-home daemon.
class HEARTHBASE_EXPORT HearthdInProcessConnector {
public:
    static constexpr const char* NAME = "com.kiln42.hearthd";
    static std::shared_ptr<InProcessConnector> getInstance();
};

}  // namespace smarthome

#endif
