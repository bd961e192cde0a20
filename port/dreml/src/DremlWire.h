/* The packets between the connectors' client and host sides: a kind, a
 * request number and the fields in order, integers as 32-bit little-endian
 * words, texts as a length word and their bytes. A reader refuses any
 * packet that ends early, has bytes left over, or holds a count larger
 * than what follows can carry. */
#ifndef PORT_DREML_WIRE_H
#define PORT_DREML_WIRE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/dreml/DremlBuilders.h"

namespace port {
namespace dreml {
namespace wire {

using DiscoveryResultsPtr = std::shared_ptr<discovery::DiscoveryResults>;

enum Kind : uint8_t {
    INIT = 1,
    ADVERTISE = 2,
    DISCOVER = 3,
    SUBSCRIBE = 4,
    UNSUBSCRIBE = 5,
    // The authorization connector's: each carries one message's bytes.
    AUTHZ_INIT = 21,
    AUTHZ_REFRESH = 22,
    AUTHZ_ACCESS_TOKEN = 23,
    AUTHZ_POLICY = 24,
    AUTHZ_POGM_TOKEN = 25,
    AUTHZ_DEREGISTER = 26,
    // The authentication connector's: each carries one message's bytes.
    AUTHN_INIT = 31,
    AUTHN_CERTIFICATE = 32,
    AUTHN_TZ_ALIAS = 33,
    AUTHN_POLICY = 34,
    AUTHN_DEREGISTER = 35,
    INIT_RESULT = 101,
    ADVERTISE_RESULT = 102,
    DISCOVERY_RESULT = 103,
    SUBSCRIPTION_RESULT = 104,
    AUTHZ_INIT_RESULT = 121,
    AUTHZ_REFRESH_NOTICE = 122,
    AUTHZ_ACCESS_TOKEN_RESULT = 123,
    AUTHZ_POLICY_RESULT = 124,
    AUTHZ_POGM_TOKEN_RESULT = 125,
    AUTHN_INIT_RESULT = 131,
    AUTHN_CERTIFICATE_RESULT = 132,
    AUTHN_TZ_ALIAS_RESULT = 133,
    AUTHN_POLICY_RESULT = 134,
};

// The largest packet either side sends or takes.
constexpr size_t kMaxPacket = 256 * 1024;

class Writer {
public:
    Writer(Kind kind, uint32_t id);
    Writer& u8(uint8_t value);
    Writer& i32(int32_t value);
    Writer& text(const std::string& value);
    Writer& serviceAddress(const ServiceAddress* address);
    Writer& results(const DiscoveryResultsPtr& results);
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class Reader {
public:
    explicit Reader(const std::string& bytes);
    // False once anything failed; every later read then fails too.
    bool ok() const { return m_ok; }
    // ok() and nothing left.
    bool done() const { return m_ok && m_at == m_bytes.size(); }
    uint8_t u8();
    int32_t i32();
    std::string text();
    std::shared_ptr<ServiceAddress> serviceAddress();
    DiscoveryResultsPtr results();

private:
    bool take(size_t count);
    const std::string& m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

// A decoded client request: what the host hands the connector.
struct Request {
    Kind kind = INIT;
    uint32_t id = 0;
    std::string first;   // service name (advertise) or client name
    std::string second;  // service name (discover, subscribe, unsubscribe)
    int32_t modes = 0;
    std::shared_ptr<ServiceAddress> address;
    std::string data;
    std::vector<int32_t> filter;
    int32_t type = 0;
};

// False for a packet that is no whole request.
bool decodeRequest(const std::string& bytes, Request& request);

}  // namespace wire
}  // namespace dreml
}  // namespace port

#endif
