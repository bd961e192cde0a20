#include "hearthbase/V3ReportEndpoints.h"

#include <cctype>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {
namespace V3API {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &PAYLOAD_LOGGER = *new SmartHomeLogger("ReportEndpointsPayload");
const SmartHomeLogger &ENDPOINT_LOGGER = *new SmartHomeLogger("ReportEndpoint");
const SmartHomeLogger &CONNECTION_LOGGER = *new SmartHomeLogger("ReportEndpointConnection");
const SmartHomeLogger &CREDENTIALS_LOGGER = *new SmartHomeLogger("Credentials");
const SmartHomeLogger &IDENTIFIERS_LOGGER = *new SmartHomeLogger("Identifiers");

constexpr char CREATE[] = "create";
constexpr char MATTER[] = "MATTER";
constexpr char TIME_FORMAT[] = "%Y-%m-%dT%H:%M:%S";
constexpr size_t FRACTION_DIGITS = 3;

void logNotAnArray(const SmartHomeLogger& logger, const char* key) {
    logger.e("%s:event=parserError,reason=valueNotAnArray,action=invalid,key=%s", CREATE, key);
}

void logNotAString(const SmartHomeLogger& logger, const char* key) {
    logger.e("%s:event=parserError,reason=valueNotAString,action=invalid,key=%s", CREATE, key);
}

// The member when `value` is an object holding it; null otherwise (a value
// that is not an object is never read as one).
const JsonValue* member(const JsonValue& value, const char* key) {
    if (!value.IsObject()) return nullptr;
    const auto found = value.FindMember(key);
    return found == value.MemberEnd() ? nullptr : &found->value;
}

// A copy of a string member, or empty (after the valueNotAString line).
std::shared_ptr<std::string> optionalText(const SmartHomeLogger& logger, const JsonValue& value, const char* key) {
    const JsonValue* text = member(value, key);
    if (text == nullptr || !text->IsString()) {
        logNotAString(logger, key);
        return nullptr;
    }
    return std::make_shared<std::string>(text->GetString(), text->GetStringLength());
}

std::string text(const JsonValue& value) {
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

// The text as a UTC instant plus the milliseconds of its fraction; the
// reading time when the text is not in the calendar format.
ExpiryTime parseExpiry(const std::string& expiryText) {
    ExpiryTime expiry = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    if (expiryText.empty()) {
        return expiry;
    }
    std::tm broken{};
    std::istringstream stream(expiryText);
    stream >> std::get_time(&broken, TIME_FORMAT);
    if (stream.fail()) {
        CONNECTION_LOGGER.w("%s:event=FailedToParseInputTime: %s", CREATE, expiryText.c_str());
    } else {
        expiry = ExpiryTime(std::chrono::seconds(timegm(&broken)));
        const size_t dot = expiryText.rfind('.');
        if (dot != std::string::npos) {
            const std::string fraction = expiryText.substr(dot + 1, FRACTION_DIGITS);
            int milliseconds = 0;
            for (char c : fraction) {
                if (!std::isdigit(static_cast<unsigned char>(c))) break;
                milliseconds = milliseconds * 10 + (c - '0');
            }
            expiry += std::chrono::milliseconds(milliseconds);
        }
    }
    const auto seconds = expiry.time_since_epoch().count() / 1000000;
    CONNECTION_LOGGER.i("%s:CommissioningExpirationTimestampParsed=%s", CREATE, std::to_string(seconds).c_str());
    return expiry;
}

template <typename Record>
std::shared_ptr<Record> markError(std::shared_ptr<Record> record) {
    record->mIsError = true;
    return record;
}

}  // namespace

ReportEndpointConnection::ReportEndpointConnection(const std::string& type, const std::string& id,
                                                   const std::string& version)
        : m_type(type), m_id(id), m_version(version) {}

ReportEndpointCHIPConnection::ReportEndpointCHIPConnection(const std::string& code, ExpiryTime expiry)
        : ReportEndpointConnection(MATTER, "", ""), manualPairingCode(code), commissioningWindowExpirationTimestamp(expiry) {}

std::shared_ptr<ReportEndpointConnection> ReportEndpointConnection::create(const JsonValue& value) {
    if (!value.IsObject()) {
        CONNECTION_LOGGER.e("%s:reason=NullOrInvalidConnectionObject", CREATE);
        return nullptr;
    }
    std::string type, id, version, pairingCode, expiryText;
    for (const auto& entry : value.GetObject()) {
        const std::string key(entry.name.GetString(), entry.name.GetStringLength());
        if (key == "type") {
            type = text(entry.value);
        } else if (key == "id") {
            id = text(entry.value);
        } else if (key == "version") {
            version = text(entry.value);
        } else if (key == "macAddress") {
            continue;
        } else if (key == "protocolData") {
            const JsonValue* code = member(entry.value, "manualPairingCode");
            if (code == nullptr || !code->IsString()) {
                logNotAString(CONNECTION_LOGGER, "manualPairingCode");
                CONNECTION_LOGGER.e("%s:reason=InvalidManualPairingCode", CREATE);
                continue;
            }
            pairingCode = text(*code);
            const JsonValue* timestamp = member(entry.value, "commissioningWindowExpirationTimestamp");
            if (timestamp == nullptr || !timestamp->IsString()) {
                logNotAString(CONNECTION_LOGGER, "commissioningWindowExpirationTimestamp");
                CONNECTION_LOGGER.e("%s:reason=InvalidCommissioningWindowExpirationTimestamp", CREATE);
                continue;
            }
            expiryText = text(*timestamp);
        } else {
            CONNECTION_LOGGER.w("%s:unhandledKeyInJSONObject,key=%s", CREATE, key.c_str());
        }
    }
    if (type == MATTER) {
        if (pairingCode.empty()) {
            CONNECTION_LOGGER.w("%s:Cannot construct ReportEndpointCHIPConnection, manualPairingCode=%s, "
                                "commissioningWindowExpirationTimestamp=%s",
                                CREATE, pairingCode.c_str(), expiryText.c_str());
            return std::make_shared<ReportEndpointConnection>(type, id, version);
        }
        return std::make_shared<ReportEndpointCHIPConnection>(pairingCode, parseExpiry(expiryText));
    }
    if (type.empty() || id.empty() || version.empty()) {
        return markError(std::make_shared<ReportEndpointConnection>("", "", ""));
    }
    return std::make_shared<ReportEndpointConnection>(type, id, version);
}

Credentials::Credentials(std::shared_ptr<std::string> discoveryKey, std::shared_ptr<std::string> controlKey)
        : m_discoveryKey(std::move(discoveryKey)), m_controlKey(std::move(controlKey)) {}

std::shared_ptr<Credentials> Credentials::create(const JsonValue& value) {
    auto discoveryKey = optionalText(CREDENTIALS_LOGGER, value, "discoveryKey");
    auto controlKey = optionalText(CREDENTIALS_LOGGER, value, "controlKey");
    return std::make_shared<Credentials>(std::move(discoveryKey), std::move(controlKey));
}

Identifiers::Identifiers(std::shared_ptr<std::string> customIdentifier, std::shared_ptr<std::string> serialNumber,
                         std::shared_ptr<std::string> macAddress)
        : m_customIdentifier(std::move(customIdentifier)),
          m_serialNumber(std::move(serialNumber)),
          m_macAddress(std::move(macAddress)) {}

std::shared_ptr<Identifiers> Identifiers::create(const JsonValue& value) {
    auto custom = optionalText(IDENTIFIERS_LOGGER, value, "customIdentifier");
    auto serial = optionalText(IDENTIFIERS_LOGGER, value, "serialNumber");
    auto mac = optionalText(IDENTIFIERS_LOGGER, value, "macAddress");
    const auto empty = [](const std::shared_ptr<std::string>& t) { return !t || t->empty(); };
    if (empty(custom) && empty(serial) && empty(mac)) {
        return markError(std::make_shared<Identifiers>(nullptr, nullptr, nullptr));
    }
    return std::make_shared<Identifiers>(std::move(custom), std::move(serial), std::move(mac));
}

ReportEndpoint::ReportEndpoint(std::vector<std::shared_ptr<ReportEndpointConnection>> connections,
                               std::shared_ptr<Credentials> credentials, std::shared_ptr<Identifiers> identifiers)
        : m_connections(std::move(connections)),
          m_credentials(std::move(credentials)),
          m_identifiers(std::move(identifiers)) {}

std::shared_ptr<ReportEndpoint> ReportEndpoint::getErrorEndpoint() {
    return markError(std::make_shared<ReportEndpoint>(std::vector<std::shared_ptr<ReportEndpointConnection>>{},
                                                      nullptr, nullptr));
}

std::shared_ptr<ReportEndpoint> ReportEndpoint::create(const JsonValue& value) {
    const JsonValue* connections = member(value, "connections");
    if (connections == nullptr || !connections->IsArray()) {
        logNotAnArray(ENDPOINT_LOGGER, "connections");
        return getErrorEndpoint();
    }
    std::vector<std::shared_ptr<ReportEndpointConnection>> read;
    for (const auto& element : connections->GetArray()) {
        JsonDocument copy;
        copy.CopyFrom(element, copy.GetAllocator());
        auto connection = ReportEndpointConnection::create(copy);
        // An element that is not an object spoils the endpoint like any
        // other bad connection.
        if (!connection || connection->mIsError) {
            return getErrorEndpoint();
        }
        read.push_back(std::move(connection));
    }
    std::shared_ptr<Credentials> credentials;
    if (const JsonValue* found = member(value, "credentials")) {
        credentials = Credentials::create(*found);
    }
    std::shared_ptr<Identifiers> identifiers;
    if (const JsonValue* found = member(value, "identifiers")) {
        identifiers = Identifiers::create(*found);
        if (identifiers->mIsError) {
            return getErrorEndpoint();
        }
    }
    return std::make_shared<ReportEndpoint>(std::move(read), std::move(credentials), std::move(identifiers));
}

ReportEndpointsPayload::ReportEndpointsPayload(const std::vector<std::shared_ptr<ReportEndpoint>>& endpoints)
        : m_endpoints(endpoints) {}

std::shared_ptr<ReportEndpointsPayload> ReportEndpointsPayload::getErrorEndpointsPayload() {
    return markError(std::make_shared<ReportEndpointsPayload>(std::vector<std::shared_ptr<ReportEndpoint>>{}));
}

std::shared_ptr<ReportEndpointsPayload> ReportEndpointsPayload::create(const JsonValue& value) {
    const JsonValue* endpoints = member(value, "endpoints");
    if (endpoints == nullptr || !endpoints->IsArray()) {
        logNotAnArray(PAYLOAD_LOGGER, "endpoints");
        return getErrorEndpointsPayload();
    }
    std::vector<std::shared_ptr<ReportEndpoint>> read;
    for (const auto& element : endpoints->GetArray()) {
        JsonDocument copy;
        copy.CopyFrom(element, copy.GetAllocator());
        auto endpoint = ReportEndpoint::create(copy);
        if (endpoint->mIsError) {
            return getErrorEndpointsPayload();
        }
        read.push_back(std::move(endpoint));
    }
    return std::make_shared<ReportEndpointsPayload>(read);
}

}  // namespace V3API
}  // namespace smarthome
