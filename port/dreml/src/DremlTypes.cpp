/*
 * Address values and readable names for the numeric codes. A ServiceAddress is put together
 * through its Builder, whose setters return the builder for chaining and whose build copies the
 * collected state into a new shared object.
 */
#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {

namespace {
constexpr const char* kUnknown = "UNKNOWN";
}  // namespace

DeviceAddress::DeviceAddress(DremlProtocol protocol, std::string address)
    : m_protocol(protocol), m_address(std::move(address)) {}

bool DeviceAddress::operator==(const DeviceAddress& other) const {
    return m_protocol == other.m_protocol && m_address == other.m_address;
}

ServiceAddress::ServiceAddress(DremlProtocol protocol, std::vector<ServicePort> ports)
    : m_protocol(protocol), m_ports(std::move(ports)) {}

ServiceAddress::Builder ServiceAddress::getBuilder() { return Builder(); }

ServiceAddress::Builder& ServiceAddress::Builder::setProtocol(DremlProtocol protocol) {
    m_protocol = protocol;
    return *this;
}

// Appends despite its name: a second call adds another port, and duplicates are kept.
ServiceAddress::Builder& ServiceAddress::Builder::setPort(DremlIPPortType type, uint16_t number) {
    m_ports.push_back(ServicePort{type, number});
    return *this;
}

// Leaves the builder unchanged, so it can be extended and built again without touching addresses
// already made.
std::shared_ptr<ServiceAddress> ServiceAddress::Builder::build() const {
    return std::shared_ptr<ServiceAddress>(new ServiceAddress(m_protocol, m_ports));
}

// The order of the ports counts: TCP 80 then UDP 53 differs from UDP 53 then TCP 80.
bool ServiceAddress::operator==(const ServiceAddress& other) const {
    return m_protocol == other.m_protocol && m_ports == other.m_ports;
}

std::string DremlTypes::getTransportTypeName(int32_t type) {
    switch (type) {
        case DREML_IP_PORT_TCP: return "TCP";
        case DREML_IP_PORT_UDP: return "UDP";
        default: return kUnknown;
    }
}

std::string DremlTypes::getIPVersionName(int32_t protocol) {
    switch (protocol) {
        case DREML_PROTOCOL_IPV4: return "IP_V4";
        case DREML_PROTOCOL_IPV6: return "IP_V6";
        default: return kUnknown;
    }
}

std::string DremlTypes::getStatusName(int32_t status) {
    // Indexed by the status value, so the order must follow the numbers of the codes.
    static const char* const kNames[] = {
        "DREML_STATUS_OK",       "DREML_STATUS_EINVAL",  "DREML_STATUS_ENOTSUP", "DREML_STATUS_ECOMM",
        "DREML_STATUS_ENOTCONN", "DREML_STATUS_ENOTREG", "DREML_STATUS_EFATAL",  "DREML_STATUS_TRY_AGAIN",
    };
    constexpr int32_t kNamed = sizeof(kNames) / sizeof(kNames[0]);
    // With eight names, 0 to 7 are looked up; -1 and 8 give the unknown name.
    return status >= 0 && status < kNamed ? kNames[status] : "DREML_STATUS_UNKNOWN";
}

}  // namespace dreml
}  // namespace port
