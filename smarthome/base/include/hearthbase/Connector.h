/* Connectors: named events, synchronous requests and asynchronous requests
 * between smart-home components, over opaque byte payloads. */
#ifndef HEARTHBASE_CONNECTOR_H
#define HEARTHBASE_CONNECTOR_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hearthbase_export.h"

namespace smarthome {

namespace ConnectorConstants {
enum ConnectorType { CONNECTOR_TYPE_IPC = 0, CONNECTOR_TYPE_IN_PROCESS = 1 };
enum RequestRC {
    REQUEST_SUCCESS = 0,
    REQUEST_BUFFER_TOO_SMALL = 1,
    REQUEST_NOT_SUPPORTED = 2,
    REQUEST_TIMEOUT = 3,
    REQUEST_FAILURE = 4,
};
}  // namespace ConnectorConstants

using EventCallback = std::function<void(const char*, unsigned int)>;
using SyncRequestHandler = std::function<std::vector<char>(const char*, unsigned int)>;
using ResponseCallback = std::function<void(bool, const char*, unsigned int)>;
using AsyncRequestHandler =
        std::function<void(const char*, unsigned int, std::function<void(bool, const char*, unsigned int)>,
                           const std::string&)>;

class HEARTHBASE_EXPORT IAsyncReqConnector {
public:
    virtual ~IAsyncReqConnector() = default;
    virtual bool registerAsyncRequestHandler(const std::string& requestName, AsyncRequestHandler handler) = 0;
    virtual ConnectorConstants::RequestRC makeAsyncRequest(const std::string& service, const std::string& requestName,
                                                           const char* data, unsigned int size,
                                                           ResponseCallback callback) = 0;
    virtual bool unregisterAsyncRequestHandler(const std::string& requestName) = 0;
};

class HEARTHBASE_EXPORT IPubSubConnector {
public:
    virtual ~IPubSubConnector() = default;
    virtual bool subscribeForEvent(const std::string& publisher, const std::string& event,
                                   EventCallback callback) = 0;
    virtual bool unsubscribeForEvent(const std::string& publisher, const std::string& event) = 0;
    virtual bool unsubscribeFromPublisher(const std::string& publisher) = 0;
    virtual bool publishEvent(const std::string& event) = 0;
    virtual bool publishEvent(const std::string& event, const char* data, unsigned int size) = 0;
    virtual bool publishEvent(const std::string& event, const std::string& data) = 0;
};

class HEARTHBASE_EXPORT ISyncReqConnector {
public:
    virtual ~ISyncReqConnector() = default;
    virtual bool registerSyncRequestHandler(const std::string& requestName, SyncRequestHandler handler) = 0;
    // The response is empty unless the result is REQUEST_SUCCESS.
    virtual std::pair<ConnectorConstants::RequestRC, std::vector<char>> makeSyncRequest(
            const std::string& service, const std::string& requestName, const char* data, unsigned int size) = 0;
    virtual bool unregisterSyncRequestHandler(const std::string& requestName) = 0;
};

class HEARTHBASE_EXPORT GenericConnector : public virtual IPubSubConnector,
                                           public virtual IAsyncReqConnector,
                                           public virtual ISyncReqConnector {
public:
    GenericConnector(const std::string& name, const ConnectorConstants::ConnectorType& type)
            : m_name(name), m_type(type) {}
    ~GenericConnector() override = default;
    const std::string& getName() const { return m_name; }
    ConnectorConstants::ConnectorType getType() const { return m_type; }

protected:
    std::string m_name;
    ConnectorConstants::ConnectorType m_type;
};

}  // namespace smarthome

#endif
