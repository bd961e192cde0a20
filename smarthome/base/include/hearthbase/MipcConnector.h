/* The connector between processes, over the D-Bus property/event IPC:
 * events are IPC events of the connector's service; a synchronous request
 * is a set-then-get of a character-array property named after the request;
 * an asynchronous request is a set of that property carrying the
 * requester's name and a private response property, which the server sets
 * with "T" or "F" and the response bytes. */
#ifndef HEARTHBASE_MIPC_CONNECTOR_H
#define HEARTHBASE_MIPC_CONNECTOR_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hearthbase/Connector.h"
#include "hearthbase/SmartHomeLogger.h"

struct MipcHandleStruct;
struct MipcEventHandleStruct;

namespace smarthome {

// The asynchronous request buffer: two little-endian 32-bit lengths, the
// requester's service name, the response property name, the payload.
struct HEARTHBASE_EXPORT AsyncRequestBuffer {
    static constexpr size_t HEADER_SIZE = 8;

    static std::vector<char> build(const std::string& requester, const std::string& responseProperty,
                                   const char* payload, unsigned int size);
    // False when the lengths claim more bytes than the buffer holds.
    static bool parse(const char* data, unsigned int size, AsyncRequestBuffer* out);

    std::string requester;
    std::string responseProperty;
    const char* payload = nullptr;  // points into the parsed buffer
    unsigned int payloadSize = 0;
};

class HEARTHBASE_EXPORT MipcConnector : public virtual GenericConnector {
public:
    // Payloads above this size count as large in the metrics.
    static constexpr unsigned int LARGE_PAYLOAD = 8192;

    explicit MipcConnector(const std::string& name);
    ~MipcConnector() override;
    MipcConnector(const MipcConnector&) = delete;
    MipcConnector& operator=(const MipcConnector&) = delete;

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

    static ConnectorConstants::RequestRC mipcStatusToRequestRC(unsigned int status);

    // Entry points handed to the IPC library, with the connector as user data.
    static void mipcEventHandler(MipcHandleStruct* handle, const char* event, MipcEventHandleStruct* data,
                                 void* self);
    static int mipcSyncRequestHandler(MipcHandleStruct* handle, const char* property, const char* data,
                                      unsigned int size, char* out, unsigned int* outSize, void* self);
    static int mipcAsyncRequestHandler(MipcHandleStruct* handle, const char* property, const char* data,
                                       unsigned int size, void* self);
    static int mipcAsyncResponseHandler(MipcHandleStruct* handle, const char* property, const char* data,
                                        unsigned int size, void* self);

private:
    using AsyncWrapper = std::function<void(const char*, unsigned int, const std::string&, const std::string&)>;
    struct Responder;

    void mipcEventHandlerInternal(const char* event, MipcEventHandleStruct* data);
    int mipcSyncRequestHandlerInternal(const char* property, const char* data, unsigned int size, char* out,
                                       unsigned int* outSize);
    int mipcAsyncRequestHandlerInternal(const char* property, const char* data, unsigned int size);
    int mipcAsyncResponseHandlerInternal(const char* property, const char* data, unsigned int size);
    bool isOwnService(const char* operation);
    bool registerProperty(const char* operation, const std::string& requestName, bool synchronous);
    void recordMetricsForRequestDeliveryFailure(const std::string& service, const std::string& requestName,
                                                unsigned int status);
    void releaseSpentResponseProperties();
    std::string nextResponseProperty(const std::string& requestName, const ResponseCallback& callback);

    MipcHandleStruct* m_handle = nullptr;
    SmartHomeLogger m_logger;
    std::shared_ptr<Responder> m_responder;
    std::mutex m_mutex;  // guards the tables below; never held while a callback runs
    std::unordered_set<std::string> m_publishers;
    std::unordered_map<std::string, EventCallback> m_eventHandlers;
    std::unordered_map<std::string, AsyncWrapper> m_asyncHandlers;
    std::unordered_map<std::string, ResponseCallback> m_pendingResponses;
    std::unordered_map<std::string, SyncRequestHandler> m_syncHandlers;
    std::vector<std::string> m_spentResponseProperties;
    uint64_t m_requestCounter = 0;
    // A response too large for the library's first buffer is asked for
    // again at once; the handler must not run twice for one request.
    struct OversizedResponse {
        std::string property;
        std::string request;
        std::vector<char> response;
    };
    std::unique_ptr<OversizedResponse> m_oversized;
};

}  // namespace smarthome

#endif
