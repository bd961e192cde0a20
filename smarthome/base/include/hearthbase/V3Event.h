/* The event side of the smart-home V3 JSON messages: responses and errors
 * answering a directive, and asynchronous events. */
#ifndef HEARTHBASE_V3_EVENT_H
#define HEARTHBASE_V3_EVENT_H

#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "hearthbase/V3Directive.h"
#include "hearthbase_export.h"

namespace smarthome {
namespace V3API {

class HEARTHBASE_EXPORT EventResponsePayload {
public:
    // Draws a fresh message id.
    EventResponsePayload(const std::string& payload, std::shared_ptr<Context> context);
    std::string getPayload() const { return m_payload; }
    std::string getMessageId() const { return m_messageId; }
    std::shared_ptr<Context> getContext() const { return m_context; }
    void buildHeader(JsonDocument& document) const;
    void buildEndpoint(JsonDocument& document) const;

private:
    std::string m_payload;
    std::string m_messageId;
    std::shared_ptr<Context> m_context;
};

class HEARTHBASE_EXPORT AsyncEventSource {
public:
    AsyncEventSource(const std::string& nameSpace, const std::string& endpointId, const std::string& instanceId,
                     const std::string& payloadVersion);
    const std::string& getNamespace() const { return m_namespace; }
    const std::string& getEndpointId() const { return m_endpointId; }
    const std::string& getInstanceId() const { return m_instanceId; }
    const std::string& getPayloadVersion() const { return m_payloadVersion; }

private:
    std::string m_namespace;
    std::string m_endpointId;
    std::string m_instanceId;
    std::string m_payloadVersion;
};

class HEARTHBASE_EXPORT AsyncEventPayload {
public:
    AsyncEventPayload(const std::string& payload, std::shared_ptr<AsyncEventSource> source);
    std::string getPayload() const { return m_payload; }
    std::string getMessageId() const { return m_messageId; }
    std::shared_ptr<AsyncEventSource> getEventSource() const { return m_source; }
    void buildEndpoint(JsonDocument& document) const;

private:
    std::string m_payload;
    std::string m_messageId;
    std::shared_ptr<AsyncEventSource> m_source;
};

class HEARTHBASE_EXPORT Event {
public:
    Event(const std::string& nameSpace, const std::string& name, std::shared_ptr<EventResponsePayload> payload);
    virtual ~Event();
    std::shared_ptr<EventResponsePayload> getPayload() const { return m_payload; }
    const std::string& getNamespace() const { return m_namespace; }
    const std::string& getName() const { return m_name; }
    std::string toJson();

private:
    std::string m_namespace;
    std::string m_name;
    std::shared_ptr<EventResponsePayload> m_payload;
};

class HEARTHBASE_EXPORT ResponseEvent : public Event {
public:
    using Event::Event;
    static std::unique_ptr<ResponseEvent> create(const std::string& payload, std::shared_ptr<Context> context);
    static std::string getResponseName(const std::string& name, const std::string& payload);
    static std::string getResponseNamespace(const std::string& nameSpace, const std::string& payload);
};

class HEARTHBASE_EXPORT ErrorEvent : public Event {
public:
    using Event::Event;
    static std::unique_ptr<ErrorEvent> create(const std::string& payload, std::shared_ptr<Context> context);
    static std::string getErrorResponseName(const std::string& name, const std::string& nameSpace);
    static std::string getErrorResponseNamespace(const std::string& nameSpace);
};

class HEARTHBASE_EXPORT AsyncEvent {
public:
    static std::unique_ptr<AsyncEvent> create(const std::string& payload, std::string name,
                                              std::shared_ptr<AsyncEventSource> source);
    AsyncEvent(const std::string& nameSpace, const std::string& name, std::shared_ptr<AsyncEventSource> source,
               std::shared_ptr<AsyncEventPayload> payload);
    std::shared_ptr<AsyncEventPayload> getPayload() const { return m_payload; }
    const std::string& getNamespace() const { return m_namespace; }
    const std::string& getName() const { return m_name; }
    std::string toJson() const;

private:
    std::string m_namespace;
    std::string m_name;
    std::shared_ptr<AsyncEventSource> m_source;
    std::shared_ptr<AsyncEventPayload> m_payload;
};

}  // namespace V3API
}  // namespace smarthome

#endif
