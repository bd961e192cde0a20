/* The directive side of the smart-home V3 JSON messages. */
#ifndef HEARTHBASE_V3_DIRECTIVE_H
#define HEARTHBASE_V3_DIRECTIVE_H

#include <memory>
#include <string>

#include "hearthbase_export.h"

namespace smarthome {
namespace V3API {

// The device a directive addresses.
class HEARTHBASE_EXPORT Endpoint {
public:
    Endpoint();
    Endpoint(const std::string& scope, const std::string& endpointId, const std::string& cookie);
    const std::string& getScope() const { return m_scope; }
    const std::string& getEndpointId() const { return m_endpointId; }
    const std::string& getCookie() const { return m_cookie; }

private:
    std::string m_scope;
    std::string m_endpointId;
    std::string m_cookie;
};

// The header facts an answer to a directive must echo.
class HEARTHBASE_EXPORT Context {
public:
    Context(const std::string& nameSpace, const std::string& name, const std::string& payloadVersion,
            const std::string& correlationToken, const std::string& endpointId, const std::string& eventRequestId);
    const std::string& getNamespace() const { return m_namespace; }
    const std::string& getName() const { return m_name; }
    const std::string& getPayloadVersion() const { return m_payloadVersion; }
    const std::string& getCorrelationToken() const { return m_correlationToken; }
    const std::string& getEndpointId() const { return m_endpointId; }
    const std::string& getEventRequestId() const { return m_eventRequestId; }
    // The six fields as one flat compact JSON object.
    std::string toJson() const;

private:
    std::string m_namespace;
    std::string m_name;
    std::string m_payloadVersion;
    std::string m_correlationToken;
    std::string m_endpointId;
    std::string m_eventRequestId;
};

class HEARTHBASE_EXPORT Directive {
public:
    // A whole directive, or empty (after one error line per fault) when the
    // text is not a valid directive.
    static std::unique_ptr<Directive> create(const std::string& json);

    Directive(const std::string& nameSpace, const std::string& name, const std::string& payload,
              const std::string& payloadVersion, const std::string& correlationToken,
              std::shared_ptr<Endpoint> endpoint, const std::string& eventRequestId, const std::string& instance);
    Directive(const std::string& nameSpace, const std::string& name, const std::string& payload,
              const std::string& correlationToken, std::shared_ptr<Endpoint> endpoint,
              const std::string& eventRequestId);

    const std::string& getNamespace() const { return m_namespace; }
    const std::string& getName() const { return m_name; }
    const std::string& getPayload() const { return m_payload; }
    const std::string& getPayloadVersion() const { return m_payloadVersion; }
    const std::string& getInstance() const { return m_instance; }
    std::shared_ptr<Endpoint> getEndpoint() const { return m_endpoint; }
    std::shared_ptr<Context> getContext() const { return m_context; }
    const std::string& getEndpointId() const { return m_endpoint->getEndpointId(); }

private:
    std::string m_namespace;
    std::string m_name;
    std::string m_payload;
    std::string m_payloadVersion;
    std::string m_instance;
    std::shared_ptr<Endpoint> m_endpoint;
    std::shared_ptr<Context> m_context;
};

}  // namespace V3API
}  // namespace smarthome

#endif
