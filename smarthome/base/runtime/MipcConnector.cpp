/*
 * Carries events and requests between services over mipc: it publishes and receives events, makes
 * and answers synchronous requests, and runs asynchronous ones whose answers come back through a
 * property registered for that one request. The library calls static functions with the connector
 * as self; these lead to the Internal methods, which look up the stored handler by name. m_mutex
 * guards the handler maps, and handlers are copied or moved out and called after it is released,
 * so a handler can use the connector without deadlocking on it. Asynchronous answers are sent
 * through the Responder, which has a mutex of its own.
 */
#include "hearthbase/MipcConnector.h"

#include <mipc.h>

#include <cstring>
#include <sstream>

#include "hearthbase/SHMetric.h"
#include "hearthbase/StringUtils.h"
#include "hearthbase/SystemPropertyWrapper.h"

namespace smarthome {

using ConnectorConstants::RequestRC;

namespace {

constexpr char METRIC_PROGRAM[] = "SmartHome";
constexpr char METRIC_SOURCE[] = "MipcConnector";
constexpr char DAEMON_STATE_PROPERTY[] = "init.svc.hearthd";
constexpr char SUCCESS_MARK = 'T';
constexpr char FAILURE_MARK = 'F';

void recordCount(const char* metric) {
    SHMetric(METRIC_PROGRAM, METRIC_SOURCE, metric);
}

// A payload of exactly LARGE_PAYLOAD bytes still counts as normal, and one call records just one
// of the two metrics.
void recordSized(unsigned int size, const char* normal, const char* large) {
    recordCount(size > MipcConnector::LARGE_PAYLOAD ? large : normal);
}

const char* statusName(int status) {
    // The result is used as a %s argument and as part of a metric name, so a status without a text
    // must still give a string.
    const char* name = MipcGetErrorString(status);
    return name != nullptr ? name : "mipcErrUnknown";
}

// Writes the value as four bytes, lowest first, whatever the byte order of the machine: 300 is
// 0x12c and becomes 2c 01 00 00. getLength reads them back in the same order.
void putLength(std::vector<char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

uint32_t getLength(const char* data) {
    // Read as unsigned because a plain char may be signed: the byte ff would then widen to
    // ffffffff and spoil the higher bits of the result. Going byte by byte also means that data
    // needs no alignment.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// self is the this pointer given to the library at registration, so the cast restores the type
// that went in.
MipcConnector* connectorOf(void* self) {
    return static_cast<MipcConnector*>(self);
}

}  // namespace

// Lays out the two lengths, the requester, the response property and then the payload. The payload
// has no length of its own, since parse takes whatever remains. A requester of 3 bytes, a property
// of 3 and a payload of 5 give 8 + 3 + 3 + 5 = 19 bytes.
std::vector<char> AsyncRequestBuffer::build(const std::string& requester, const std::string& responseProperty,
                                            const char* payload, unsigned int size) {
    std::vector<char> buffer;
    buffer.reserve(HEADER_SIZE + requester.size() + responseProperty.size() + size);
    putLength(buffer, static_cast<uint32_t>(requester.size()));
    putLength(buffer, static_cast<uint32_t>(responseProperty.size()));
    buffer.insert(buffer.end(), requester.begin(), requester.end());
    buffer.insert(buffer.end(), responseProperty.begin(), responseProperty.end());
    if (payload != nullptr) {
        buffer.insert(buffer.end(), payload, payload + size);
    }
    return buffer;
}

// The two names are copied into out, but out->payload points into data and is usable only as long
// as that buffer is. When the result is false, out has not been touched.
bool AsyncRequestBuffer::parse(const char* data, unsigned int size, AsyncRequestBuffer* out) {
    if (data == nullptr || size < HEADER_SIZE) {
        return false;
    }
    const uint64_t requesterSize = getLength(data);
    const uint64_t propertySize = getLength(data + 4);
    // 64-bit sums: two lying 32-bit lengths cannot wrap around.
    if (HEADER_SIZE + requesterSize + propertySize > size) {
        return false;
    }
    const char* cursor = data + HEADER_SIZE;
    out->requester.assign(cursor, requesterSize);
    cursor += requesterSize;
    out->responseProperty.assign(cursor, propertySize);
    cursor += propertySize;
    out->payload = cursor;
    // With a size of 19 and two names of 3 bytes the cursor stands at 14, which leaves a payload
    // of 5 bytes. The payload may also be empty; the pointer then stands just past the end and
    // must not be read.
    out->payloadSize = static_cast<unsigned int>(size - (cursor - data));
    return true;
}

// What an answer needs after the request was served: the handle, valid
// while the connector lives. Response callbacks keep it weakly, so one
// called after its connector is gone does nothing.
struct MipcConnector::Responder {
    // Held for the whole send as well as for clearing the handle, so the destructor waits for an
    // answer under way and cannot close the handle beneath it.
    std::mutex mutex;
    MipcHandleStruct* handle = nullptr;
};

MipcConnector::MipcConnector(const std::string& name)
        : GenericConnector(name, ConnectorConstants::CONNECTOR_TYPE_IPC),
          m_handle(MipcOpen(name.c_str())),
          m_logger(name + ":" + "MipcConnector"),
          m_responder(std::make_shared<Responder>()) {
    m_responder->handle = m_handle;
}

// The order matters. Answers are cut off first, then subscriptions and properties are withdrawn
// while the handle is still open, and only then are the maps cleared and the handle closed. The
// names are copied under m_mutex and used after its release, because unsubscribeFromPublisher
// locks the same mutex, which is not recursive.
MipcConnector::~MipcConnector() {
    {
        std::lock_guard<std::mutex> lock(m_responder->mutex);
        m_responder->handle = nullptr;
    }
    std::vector<std::string> publishers;
    std::vector<std::string> properties;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        publishers.assign(m_publishers.begin(), m_publishers.end());
        for (const auto& entry : m_syncHandlers) properties.push_back(entry.first);
        for (const auto& entry : m_asyncHandlers) properties.push_back(entry.first);
        for (const auto& entry : m_pendingResponses) properties.push_back(entry.first);
        // Answered requests have left m_pendingResponses, but their properties stay registered
        // until someone releases them.
        properties.insert(properties.end(), m_spentResponseProperties.begin(), m_spentResponseProperties.end());
    }
    for (const auto& publisher : publishers) {
        unsubscribeFromPublisher(publisher);
    }
    for (const auto& property : properties) {
        MipcUnregisterProperty(m_handle, property.c_str(), nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_syncHandlers.clear();
        m_asyncHandlers.clear();
        m_pendingResponses.clear();
        m_spentResponseProperties.clear();
    }
    if (m_handle != nullptr) {
        MipcClose(m_handle);
    }
}

// Meant for failed statuses only: a status not listed, mipcErrNone included, comes out as
// REQUEST_FAILURE.
RequestRC MipcConnector::mipcStatusToRequestRC(unsigned int status) {
    switch (status) {
        case mipcErrOperationNotSupported:
        case mipcErrNoSuchProperty:  // the library's answer for a name nobody registered
            return ConnectorConstants::REQUEST_NOT_SUPPORTED;
        case mipcErrTimedOut:
            return ConnectorConstants::REQUEST_TIMEOUT;
        case mipcErrBufferTooSmall:
            return ConnectorConstants::REQUEST_BUFFER_TOO_SMALL;
        default:
            return ConnectorConstants::REQUEST_FAILURE;
    }
}

bool MipcConnector::subscribeForEvent(const std::string& publisher, const std::string& event,
                                      EventCallback callback) {
    // The library is asked first, so a refused subscription leaves nothing in m_eventHandlers or
    // m_publishers to undo.
    const int status = MipcSubscribeExt(m_handle, publisher.c_str(), event.c_str(), &mipcEventHandler, this);
    if (status != mipcErrNone) {
        m_logger.e("%s:publisher=%s,event=%s,rc=%s", __func__, publisher.c_str(), event.c_str(), statusName(status));
        return false;
    }
    // Two publishers may use the same event name, so the key joins both, as in hub:ready.
    // mipcEventHandlerInternal builds the same key from the source of the event; the two must stay
    // alike or no handler is found.
    const std::string key = publisher + ":" + event;
    // The wrapper holds a plain pointer to m_logger, so it must not run after the connector is
    // gone.
    const SmartHomeLogger* logger = &m_logger;
    auto wrapper = [logger, key, callback](const char* data, unsigned int size) {
        logger->d("receivedEvent=%s", key.c_str());
        callback(data, size);
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eventHandlers.emplace(key, std::move(wrapper));
        m_publishers.insert(publisher);
    }
    m_logger.d("%s:publisher=%s,event=%s", __func__, publisher.c_str(), event.c_str());
    return true;
}

// The handler is dropped even when the library reports an error, and the result is true either
// way; a failure shows only in the log. The publisher stays in m_publishers, so the destructor
// still visits it.
bool MipcConnector::unsubscribeForEvent(const std::string& publisher, const std::string& event) {
    const int status = MipcUnsubscribeExt(m_handle, publisher.c_str(), event.c_str(), nullptr);
    if (status != mipcErrNone) {
        m_logger.e("%s:publisher=%s,event=%s,rc=%s", __func__, publisher.c_str(), event.c_str(), statusName(status));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eventHandlers.erase(publisher + ":" + event);
    }
    m_logger.d("%s:publisher=%s,event=%s", __func__, publisher.c_str(), event.c_str());
    return true;
}

bool MipcConnector::unsubscribeFromPublisher(const std::string& publisher) {
    // The connector subscribes event by event, so each subscription of the
    // publisher is removed from the library by its own name.
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The colon keeps apart publishers of which one name begins another: hub: matches
        // hub:ready but not hub2:ready.
        const std::string prefix = publisher + ":";
        for (auto entry = m_eventHandlers.begin(); entry != m_eventHandlers.end();) {
            if (StringUtils::startsWith(entry->first, prefix)) {
                events.push_back(entry->first.substr(prefix.size()));
                // erase returns the entry that follows, so the loop moves on here without an
                // increment.
                entry = m_eventHandlers.erase(entry);
            } else {
                ++entry;
            }
        }
        m_publishers.erase(publisher);
    }
    // The handlers have already left the map, so an event that arrives before the library lets go
    // finds none and is ignored. m_mutex is free during these calls.
    for (const auto& event : events) {
        const int status = MipcUnsubscribeExt(m_handle, publisher.c_str(), event.c_str(), nullptr);
        if (status != mipcErrNone) {
            m_logger.e("%s:publisher=%s,rc=%s", __func__, publisher.c_str(), statusName(status));
        }
    }
    if (events.empty()) {
        m_logger.w("%s:noHandlerFoundForPublisher=%s", __func__, publisher.c_str());
    }
    return true;
}

bool MipcConnector::publishEvent(const std::string& event) {
    MipcEventHandleStruct* message = MipcNewPrivateEvent(m_handle, event.c_str());
    if (message == nullptr) {
        m_logger.e("%s:event=%s,outOfMem", __func__, event.c_str());
        return false;
    }
    const int status = MipcSendEvent(m_handle, message);
    // The message is freed whether or not the send worked; the status was saved before.
    MipcEventFree(message);
    if (status != mipcErrNone) {
        m_logger.e("%s:event=%s,rc=%s", __func__, event.c_str(), statusName(status));
        return false;
    }
    m_logger.d("%s:event=%s", __func__, event.c_str());
    return true;
}

// Once the message exists, each way out frees it: after a failed add as well as after the send. Of
// the three overloads only this one records a size metric, and only for an event that was sent.
bool MipcConnector::publishEvent(const std::string& event, const char* data, unsigned int size) {
    MipcEventHandleStruct* message = MipcNewPrivateEvent(m_handle, event.c_str());
    if (message == nullptr) {
        m_logger.e("%s:event=%s,outOfMem", __func__, event.c_str());
        return false;
    }
    int status = MipcAddCharArrayParam(message, data, static_cast<int>(size));
    if (status != mipcErrNone) {
        m_logger.e("%s:event=%s,addDataRC=%s", __func__, event.c_str(), statusName(status));
        MipcEventFree(message);
        return false;
    }
    status = MipcSendEvent(m_handle, message);
    MipcEventFree(message);
    if (status != mipcErrNone) {
        m_logger.e("%s:event=%s,sendRC=%s", __func__, event.c_str(), statusName(status));
        return false;
    }
    m_logger.d("%s:event=%s", __func__, event.c_str());
    recordSized(size, "MetricEventCount", "MetricLargeEventCount");
    return true;
}

// The text is passed as a C string and so ends at its first zero byte. Data that may contain one
// belongs in the overload that takes a size.
bool MipcConnector::publishEvent(const std::string& event, const std::string& text) {
    MipcEventHandleStruct* message = MipcNewPrivateEvent(m_handle, event.c_str());
    if (message == nullptr) {
        m_logger.e("%s:event=%s,outOfMem", __func__, event.c_str());
        return false;
    }
    int status = MipcAddStringParam(message, text.c_str());
    if (status != mipcErrNone) {
        m_logger.e("%s:event=%s,addParamRC=%s", __func__, event.c_str(), statusName(status));
        MipcEventFree(message);
        return false;
    }
    status = MipcSendEvent(m_handle, message);
    MipcEventFree(message);
    if (status != mipcErrNone) {
        m_logger.e("%s:event=%s,sendRC=%s", __func__, event.c_str(), statusName(status));
        return false;
    }
    m_logger.d("%s:event=%s", __func__, event.c_str());
    return true;
}

// The two kinds differ in the slot their handler takes. A synchronous handler receives data and
// fills in the answer during the same call; an asynchronous one only receives data, and its answer
// goes out later as a property of the requester. operation is the name of the calling method, used
// for the log.
bool MipcConnector::registerProperty(const char* operation, const std::string& requestName, bool synchronous) {
    const int status = synchronous ? MipcRegisterCharArrayProperty(m_handle, requestName.c_str(), nullptr, nullptr,
                                                                   &mipcSyncRequestHandler, this)
                                   : MipcRegisterCharArrayProperty(m_handle, requestName.c_str(), nullptr,
                                                                   &mipcAsyncRequestHandler, nullptr, this);
    if (status != mipcErrNone) {
        m_logger.e("%s:request=%s,rc=%s", operation, requestName.c_str(), statusName(status));
        return false;
    }
    return true;
}

bool MipcConnector::registerSyncRequestHandler(const std::string& requestName, SyncRequestHandler handler) {
    // Nothing is stored when the library refuses the name, so a false result needs no clean-up by
    // the caller.
    if (!registerProperty(__func__, requestName, true)) {
        return false;
    }
    const SmartHomeLogger* logger = &m_logger;
    auto wrapper = [logger, requestName, handler](const char* data, unsigned int size) {
        logger->d("receivedSyncRequest=%s", requestName.c_str());
        return handler(data, size);
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_syncHandlers.emplace(requestName, std::move(wrapper));
    }
    m_logger.d("%s:request=%s", __func__, requestName.c_str());
    return true;
}

std::pair<RequestRC, std::vector<char>> MipcConnector::makeSyncRequest(const std::string& service,
                                                                       const std::string& requestName,
                                                                       const char* data, unsigned int size) {
    // The library provides the answer buffer and this method frees it on both paths. It starts as
    // null so that the free after a failure gets a defined value.
    char* out = nullptr;
    unsigned int outSize = 0;
    const int status = MipcSetThenGetCharArrayProperty(m_handle, service.c_str(), requestName.c_str(), data, size,
                                                       &out, &outSize);
    if (status != mipcErrNone) {
        m_logger.e("%s:service=%s,request=%s,rc=%s", __func__, service.c_str(), requestName.c_str(),
                   statusName(status));
        MipcFreeCharArray(out);
        return {mipcStatusToRequestRC(status), {}};
    }
    std::vector<char> response;
    // A success without a buffer gives an empty response, not an error.
    if (out != nullptr) {
        response.assign(out, out + outSize);
    }
    MipcFreeCharArray(out);
    return {ConnectorConstants::REQUEST_SUCCESS, std::move(response)};
}

// The result tells whether a handler was stored here, not whether the library agreed; an error of
// the library is only logged.
bool MipcConnector::unregisterSyncRequestHandler(const std::string& requestName) {
    const int status = MipcUnregisterProperty(m_handle, requestName.c_str(), nullptr);
    if (status != mipcErrNone) {
        m_logger.e("%s:request=%s,rc=%s", __func__, requestName.c_str(), statusName(status));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_syncHandlers.erase(requestName) > 0;
}

// The stored wrapper makes a respond function for each request and passes it to the handler, which
// may call it at once or keep it and answer after returning. For that reason respond holds its own
// copies of the requester and the response property and relies on nothing in the connector but the
// Responder.
bool MipcConnector::registerAsyncRequestHandler(const std::string& requestName, AsyncRequestHandler handler) {
    if (!registerProperty(__func__, requestName, false)) {
        return false;
    }
    const SmartHomeLogger* logger = &m_logger;
    std::weak_ptr<Responder> responder = m_responder;
    auto wrapper = [logger, requestName, handler, responder](const char* data, unsigned int size,
                                                             const std::string& requester,
                                                             const std::string& responseProperty) {
        logger->d("receivedAsyncRequest=%s", requestName.c_str());
        auto respond = [responder, requester, responseProperty](bool success, const char* bytes,
                                                                unsigned int length) {
            std::vector<char> answer;
            answer.reserve(length + 1);
            // The first byte carries the outcome and the rest is the answer: a success with the
            // bytes ok is sent as Tok, 3 bytes. mipcAsyncResponseHandlerInternal takes the two
            // apart again, so both ends must change together.
            answer.push_back(success ? SUCCESS_MARK : FAILURE_MARK);
            if (bytes != nullptr) {
                answer.insert(answer.end(), bytes, bytes + length);
            }
            // This status remains when the connector is gone or its handle has been cleared, so an
            // answer that could not be sent is logged as an error.
            int status = mipcErrInvalidHandle;
            if (auto alive = responder.lock()) {
                std::lock_guard<std::mutex> lock(alive->mutex);
                if (alive->handle != nullptr) {
                    status = MipcSetCharArrayProperty(alive->handle, requester.c_str(), responseProperty.c_str(),
                                                      answer.data(), static_cast<unsigned int>(answer.size()));
                }
            }
            if (status != mipcErrNone) {
                // A logger made on the spot, since m_logger may have been destroyed with the
                // connector by the time a late answer comes.
                SmartHomeLogger("MipcConnector").e("mipcAsyncRequestHandler:sendingResponseErr=%s", statusName(status));
            }
            // Counts the bytes of the answer without the mark, whether or not the send worked.
            recordSized(length, "MetricResponseCount", "MetricLargeResponseCount");
        };
        handler(data, size, respond, responseProperty);
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asyncHandlers.emplace(requestName, std::move(wrapper));
    }
    m_logger.d("%s:request=%s", __func__, requestName.c_str());
    return true;
}

std::string MipcConnector::nextResponseProperty(const std::string& requestName, const ResponseCallback& callback) {
    // The callback's address alone repeats when one call site has two
    // requests pending; the counter keeps every response property apart.
    std::ostringstream name;
    // The finished name joins request, address and counter, such as getState_0x7ffc10_12.
    name << requestName << "_" << static_cast<const void*>(&callback);
    std::lock_guard<std::mutex> lock(m_mutex);
    name << "_" << ++m_requestCounter;
    return name.str();
}

// Called at the start of makeAsyncRequest and not from the response handler, which the library is
// still running for that property. Properties answered since the last request therefore stay
// registered until the next one or until the destructor.
void MipcConnector::releaseSpentResponseProperties() {
    std::vector<std::string> spent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap takes the whole list at once, so two requests made at the same time do not
        // release the same name twice. Names added after it wait for the next call.
        spent.swap(m_spentResponseProperties);
    }
    for (const auto& property : spent) {
        MipcUnregisterProperty(m_handle, property.c_str(), nullptr);
    }
}

// The response property is registered and the callback stored before the request goes out, because
// the answer may arrive before the sending call returns. REQUEST_SUCCESS means only that the
// request was delivered; what came of it is told to the callback. When delivery fails, the entry
// and the property are withdrawn again.
RequestRC MipcConnector::makeAsyncRequest(const std::string& service, const std::string& requestName,
                                          const char* data, unsigned int size, ResponseCallback callback) {
    releaseSpentResponseProperties();
    const std::string responseProperty = nextResponseProperty(requestName, callback);
    int status = MipcRegisterCharArrayProperty(m_handle, responseProperty.c_str(), nullptr,
                                               &mipcAsyncResponseHandler, nullptr, this);
    if (status != mipcErrNone) {
        recordMetricsForRequestDeliveryFailure(service, requestName, status);
        // This status concerns the connector's own property, not the service that was asked, so it
        // is not translated by mipcStatusToRequestRC.
        return ConnectorConstants::REQUEST_FAILURE;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingResponses.emplace(responseProperty, std::move(callback));
    }
    // Tells the receiver on which service it has to set the response property.
    const char* ownName = MipcGetServiceName(m_handle);
    const auto buffer = AsyncRequestBuffer::build(ownName != nullptr ? ownName : "", responseProperty, data, size);
    status = MipcSetCharArrayProperty(m_handle, service.c_str(), requestName.c_str(), buffer.data(),
                                      static_cast<unsigned int>(buffer.size()));
    if (status != mipcErrNone) {
        recordMetricsForRequestDeliveryFailure(service, requestName, status);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pendingResponses.erase(responseProperty);
        }
        MipcUnregisterProperty(m_handle, responseProperty.c_str(), nullptr);
        return mipcStatusToRequestRC(status);
    }
    recordSized(size, "MetricDirectiveCount", "MetricLargeDirectiveCount");
    return ConnectorConstants::REQUEST_SUCCESS;
}

// Stops new requests only. A respond function already handed out still works, since it goes
// through the Responder and not through m_asyncHandlers. The result again tells whether a handler
// was stored.
bool MipcConnector::unregisterAsyncRequestHandler(const std::string& requestName) {
    const int status = MipcUnregisterProperty(m_handle, requestName.c_str(), nullptr);
    if (status != mipcErrNone) {
        m_logger.e("%s:request=%s,rc=%s", __func__, requestName.c_str(), statusName(status));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asyncHandlers.erase(requestName) > 0;
}

void MipcConnector::recordMetricsForRequestDeliveryFailure(const std::string& service, const std::string& requestName,
                                                           unsigned int status) {
    SystemPropertyWrapper properties;
    // Android's init keeps the state of a service under init.svc, so the log shows whether the
    // daemon was up when delivery failed.
    const std::string daemonState = properties.getSystemProperty(DAEMON_STATE_PROPERTY);
    m_logger.e("%s:serviceName=%s,requestName=%s,rc=%s, smarthomeService=%s", __func__, service.c_str(),
               requestName.c_str(), statusName(status), daemonState.c_str());
    // The status name becomes part of the metric name, so each kind of failure is counted by
    // itself.
    const std::string metric = StringUtils::concatenate({"MetricRequestDeliveryFailure_", statusName(status)}, nullptr);
    recordCount(metric.c_str());
}

// Compares the name the library has for the handle with the one the connector was made with. The
// four Internal handlers call it before they look up a handler and do not go on when the names
// differ or the library has none.
bool MipcConnector::isOwnService(const char* operation) {
    const char* actual = MipcGetServiceName(m_handle);
    if (actual == nullptr || m_name != actual) {
        m_logger.e("%s:event=IncorrectServiceName, expected=%s,actual=%s", operation, m_name.c_str(),
                   actual != nullptr ? actual : "");
        return false;
    }
    return true;
}

void MipcConnector::mipcEventHandler(MipcHandleStruct*, const char* event, MipcEventHandleStruct* data, void* self) {
    connectorOf(self)->mipcEventHandlerInternal(event, data);
}

int MipcConnector::mipcSyncRequestHandler(MipcHandleStruct*, const char* property, const char* data,
                                          unsigned int size, char* out, unsigned int* outSize, void* self) {
    return connectorOf(self)->mipcSyncRequestHandlerInternal(property, data, size, out, outSize);
}

int MipcConnector::mipcAsyncRequestHandler(MipcHandleStruct*, const char* property, const char* data,
                                           unsigned int size, void* self) {
    return connectorOf(self)->mipcAsyncRequestHandlerInternal(property, data, size);
}

int MipcConnector::mipcAsyncResponseHandler(MipcHandleStruct*, const char* property, const char* data,
                                            unsigned int size, void* self) {
    return connectorOf(self)->mipcAsyncResponseHandlerInternal(property, data, size);
}

void MipcConnector::mipcEventHandlerInternal(const char* event, MipcEventHandleStruct* message) {
    const char* source = MipcGetEventSource(message);
    const std::string key = std::string(source != nullptr ? source : "") + ":" + (event != nullptr ? event : "");
    const char* data = nullptr;
    int size = 0;
    const int status = MipcGetCharArrayParam(message, &data, &size);
    // An event without data is valid, as sent by the publishEvent that takes only a name. Its
    // handler is called with a null pointer and a size of 0.
    if (status == mipcErrNoSuchParam) {
        data = nullptr;
        size = 0;
    } else if (status != mipcErrNone) {
        m_logger.e("%s:event=%s,getParamRC=%s", __func__, key.c_str(), statusName(status));
        return;
    }
    if (!isOwnService(__func__)) {
        return;
    }
    EventCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_eventHandlers.find(key);
        if (entry == m_eventHandlers.end()) {
            return;
        }
        // Copied, so the callback stays valid if an unsubscribe erases the entry once the lock is
        // released. Such a callback may therefore still run shortly after its subscription was
        // removed.
        callback = entry->second;
    }
    callback(data, static_cast<unsigned int>(size));
}

// An answer that does not fit is kept in m_oversized and its size reported with
// mipcErrBufferTooSmall, so that the same request, repeated with a larger buffer, gets it without
// a second run of the handler. With a capacity of 100 and an answer of 250 bytes, the first call
// sets *outSize to 250 and keeps the answer; a repeat with a capacity of 250 copies it out.
int MipcConnector::mipcSyncRequestHandlerInternal(const char* property, const char* data, unsigned int size,
                                                  char* out, unsigned int* outSize) {
    if (!isOwnService(__func__)) {
        return mipcErrNoSuchSource;
    }
    const std::string name(property != nullptr ? property : "");
    // The request is copied because it is compared with the kept one and may have to be kept
    // itself. Null data counts as empty, whatever size says.
    const std::string request(data != nullptr ? data : "", data != nullptr ? size : 0);
    std::vector<char> response;
    std::unique_ptr<OversizedResponse> oversized;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out whichever request this is. At most one answer is kept, and a different request
        // in between discards it, after which the handler of the first one runs again.
        oversized = std::move(m_oversized);
    }
    if (oversized && oversized->property == name && oversized->request == request) {
        response = std::move(oversized->response);
    } else {
        SyncRequestHandler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto entry = m_syncHandlers.find(name);
            if (entry != m_syncHandlers.end()) {
                handler = entry->second;
            }
        }
        if (!handler) {
            m_logger.w("%s:noHandlerForProperty=%s", __func__, name.c_str());
            return mipcErrOperationNotSupported;
        }
        response = handler(data, size);
    }
    // *outSize holds the capacity on entry and the length of the answer on return, so the capacity
    // has to be read before it is overwritten.
    const unsigned int capacity = *outSize;
    *outSize = static_cast<unsigned int>(response.size());
    if (response.size() > capacity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // response is empty after this move; its size has already been stored in *outSize.
        m_oversized.reset(new OversizedResponse{name, request, std::move(response)});
        return mipcErrBufferTooSmall;
    }
    // An empty vector may return a null pointer from data(), which memcpy does not allow even for
    // 0 bytes.
    if (!response.empty()) {
        std::memcpy(out, response.data(), response.size());
    }
    return mipcErrNone;
}

int MipcConnector::mipcAsyncRequestHandlerInternal(const char* property, const char* data, unsigned int size) {
    if (!isOwnService(__func__)) {
        return mipcErrNoSuchSource;
    }
    const std::string name(property != nullptr ? property : "");
    AsyncWrapper wrapper;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_asyncHandlers.find(name);
        if (entry != m_asyncHandlers.end()) {
            wrapper = entry->second;
        }
    }
    if (!wrapper) {
        m_logger.w("%s:noHandlerForProperty=%s", __func__, name.c_str());
        return mipcErrOperationNotSupported;
    }
    AsyncRequestBuffer request;
    // The requester's name and response property are inside the buffer, so a malformed one cannot
    // be answered through respond; the error goes back as the status of this call.
    if (!AsyncRequestBuffer::parse(data, size, &request)) {
        m_logger.e("%s:request=%s,reason=malformedRequestBuffer,size=%u", __func__, name.c_str(), size);
        return mipcErrInvalidArg;
    }
    // The payload points into the library's buffer, so a handler that answers later must copy what
    // it needs before it returns.
    wrapper(request.payload, request.payloadSize, request.requester, request.responseProperty);
    return mipcErrNone;
}

int MipcConnector::mipcAsyncResponseHandlerInternal(const char* property, const char* data, unsigned int size) {
    if (!isOwnService(__func__)) {
        return mipcErrNoSuchSource;
    }
    const std::string name(property != nullptr ? property : "");
    ResponseCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_pendingResponses.find(name);
        if (entry != m_pendingResponses.end()) {
            // One response per request: the entry and, later on the owner's
            // thread, its property are released.
            callback = std::move(entry->second);
            m_pendingResponses.erase(entry);
            m_spentResponseProperties.push_back(name);
        }
    }
    // A second answer to the same request also ends here, since the first one removed the entry.
    if (!callback) {
        m_logger.e("%s:noHandlerForProperty=%s", __func__, name.c_str());
        return mipcErrOperationNotSupported;
    }
    // Not even the mark byte arrived, so this counts as a failure without data.
    if (data == nullptr || size == 0) {
        callback(false, nullptr, 0);
        return mipcErrNone;
    }
    // Any first byte other than the success mark means failure. Tok with a size of 3 reaches the
    // callback as true with the 2 bytes ok; a mark alone gives a size of 0 and a pointer that must
    // not be read.
    callback(data[0] == SUCCESS_MARK, data + 1, size - 1);
    return mipcErrNone;
}

}  // namespace smarthome
