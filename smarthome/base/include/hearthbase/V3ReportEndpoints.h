/* Reader of the V3 ReportEndpoints payload: the endpoints to report, their
 * connections, credentials and identifiers. Bad input gives error records
 * (mIsError set, content empty); an error anywhere makes the whole payload
 * an error record. */
#ifndef HEARTHBASE_V3_REPORT_ENDPOINTS_H
#define HEARTHBASE_V3_REPORT_ENDPOINTS_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "hearthbase_export.h"

namespace smarthome {
namespace V3API {

class HEARTHBASE_EXPORT Serializable {
public:
    virtual ~Serializable() = default;
    bool mIsError = false;
};

class HEARTHBASE_EXPORT ReportEndpointConnection : public Serializable {
public:
    ReportEndpointConnection(const std::string& type, const std::string& id, const std::string& version);
    // Empty when the value is not an object.
    static std::shared_ptr<ReportEndpointConnection> create(const JsonValue& value);
    const std::string& getType() const { return m_type; }
    const std::string& getId() const { return m_id; }
    const std::string& getVersion() const { return m_version; }

private:
    std::string m_type;
    std::string m_id;
    std::string m_version;
};

using ExpiryTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

class HEARTHBASE_EXPORT ReportEndpointCHIPConnection : public ReportEndpointConnection {
public:
    ReportEndpointCHIPConnection(const std::string& manualPairingCode, ExpiryTime expiry);
    std::string manualPairingCode;
    ExpiryTime commissioningWindowExpirationTimestamp;
};

class HEARTHBASE_EXPORT Credentials : public Serializable {
public:
    Credentials(std::shared_ptr<std::string> discoveryKey, std::shared_ptr<std::string> controlKey);
    static std::shared_ptr<Credentials> create(const JsonValue& value);
    std::shared_ptr<std::string> getDiscoveryKey() const { return m_discoveryKey; }
    std::shared_ptr<std::string> getControlKey() const { return m_controlKey; }

private:
    std::shared_ptr<std::string> m_discoveryKey;
    std::shared_ptr<std::string> m_controlKey;
};

class HEARTHBASE_EXPORT Identifiers : public Serializable {
public:
    Identifiers(std::shared_ptr<std::string> customIdentifier, std::shared_ptr<std::string> serialNumber,
                std::shared_ptr<std::string> macAddress);
    static std::shared_ptr<Identifiers> create(const JsonValue& value);
    std::shared_ptr<std::string> getCustomIdentifier() const { return m_customIdentifier; }
    std::shared_ptr<std::string> getSerialNumber() const { return m_serialNumber; }
    std::shared_ptr<std::string> getMacAddress() const { return m_macAddress; }

private:
    std::shared_ptr<std::string> m_customIdentifier;
    std::shared_ptr<std::string> m_serialNumber;
    std::shared_ptr<std::string> m_macAddress;
};

class HEARTHBASE_EXPORT ReportEndpoint : public Serializable {
public:
    ReportEndpoint(std::vector<std::shared_ptr<ReportEndpointConnection>> connections,
                   std::shared_ptr<Credentials> credentials, std::shared_ptr<Identifiers> identifiers);
    static std::shared_ptr<ReportEndpoint> create(const JsonValue& value);
    static std::shared_ptr<ReportEndpoint> getErrorEndpoint();
    std::vector<std::shared_ptr<ReportEndpointConnection>> getConnections() const { return m_connections; }
    std::shared_ptr<Credentials> getCredentials() const { return m_credentials; }
    std::shared_ptr<Identifiers> getIdentifiers() const { return m_identifiers; }

private:
    std::vector<std::shared_ptr<ReportEndpointConnection>> m_connections;
    std::shared_ptr<Credentials> m_credentials;
    std::shared_ptr<Identifiers> m_identifiers;
};

class HEARTHBASE_EXPORT ReportEndpointsPayload : public Serializable {
public:
    explicit ReportEndpointsPayload(const std::vector<std::shared_ptr<ReportEndpoint>>& endpoints);
    static std::shared_ptr<ReportEndpointsPayload> create(const JsonValue& value);
    static std::shared_ptr<ReportEndpointsPayload> getErrorEndpointsPayload();
    std::vector<std::shared_ptr<ReportEndpoint>> getEndpoints() const { return m_endpoints; }

private:
    std::vector<std::shared_ptr<ReportEndpoint>> m_endpoints;
};

}  // namespace V3API
}  // namespace smarthome

#endif
