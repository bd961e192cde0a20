/*
 * The connected-device framework's shared types: status codes, address
 * records and the name table the daemon and its client libraries use.
 */
#ifndef PORT_DREML_DREMLTYPES_H
#define PORT_DREML_DREMLTYPES_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dremltypes_export.h"

// Kept in port:: because the C library's math functions own the global
// name dreml.
namespace port {
namespace dreml {

enum DremlStatus : int32_t {
    DREML_STATUS_OK = 0,
    DREML_STATUS_EINVAL = 1,
    DREML_STATUS_ENOTSUP = 2,
    DREML_STATUS_ECOMM = 3,
    DREML_STATUS_ENOTCONN = 4,
    DREML_STATUS_ENOTREG = 5,
    DREML_STATUS_EFATAL = 6,
    DREML_STATUS_TRY_AGAIN = 7,
    DREML_STATUS_EDBFULL = 8,
    DREML_STATUS_EREQUESTFAILURE = 9,
    DREML_STATUS_EBADDATA = 10,
    DREML_STATUS_ENOTREADY = 11,
    DREML_STATUS_ETHROTTLED = 12,
    DREML_STATUS_EBADREQUEST = 13,
};

enum DremlProtocol : int32_t {
    DREML_PROTOCOL_IPV4 = 0,
    DREML_PROTOCOL_IPV6 = 1,
};

enum DremlIPPortType : int32_t {
    DREML_IP_PORT_TCP = 0,
    DREML_IP_PORT_UDP = 1,
};

enum DremlCertEncodingFormat : int32_t {
    DREML_CERT_ENCODING_PEM = 0,
    DREML_CERT_ENCODING_PKCS12 = 1,
};

enum DremlTLSVersion : int32_t {
    DREML_TLS_1_2 = 0,
};

enum DremlEncryptionAlgorithm : int32_t {
    DREML_ENCRYPTION_ECC = 0,
    DREML_ENCRYPTION_RSA = 1,
};

enum DremlAuthnEnablement : int32_t {
    DREML_AUTHN_ENABLED = 0,
    DREML_AUTHN_DISABLED = 1,
};

// A device's address: its IP version and the address as text.
class DREMLTYPES_EXPORT DeviceAddress {
public:
    DeviceAddress(DremlProtocol protocol, std::string address);
    DremlProtocol getProtocol() const { return m_protocol; }
    const std::string& getAddress() const { return m_address; }
    bool operator==(const DeviceAddress& other) const;

private:
    DremlProtocol m_protocol;
    std::string m_address;
};

// One port a service listens on.
struct DREMLTYPES_EXPORT ServicePort {
    DremlIPPortType type;
    uint16_t number;
    bool operator==(const ServicePort& other) const { return type == other.type && number == other.number; }
};

// A service's address: its IP version and its ports, in the order added.
class DREMLTYPES_EXPORT ServiceAddress {
public:
    class DREMLTYPES_EXPORT Builder {
    public:
        Builder& setProtocol(DremlProtocol protocol);
        Builder& setPort(DremlIPPortType type, uint16_t number);
        std::shared_ptr<ServiceAddress> build() const;

    private:
        DremlProtocol m_protocol = DREML_PROTOCOL_IPV4;
        std::vector<ServicePort> m_ports;
    };

    static Builder getBuilder();

    DremlProtocol getProtocol() const { return m_protocol; }
    const std::vector<ServicePort>& getPorts() const { return m_ports; }
    bool operator==(const ServiceAddress& other) const;

private:
    ServiceAddress(DremlProtocol protocol, std::vector<ServicePort> ports);

    DremlProtocol m_protocol;
    std::vector<ServicePort> m_ports;
};

/*
 * The plain record form of a service address, as C callers hand it over:
 * the IP version, the number of characters of the address, and the address
 * text allocated with new[] (null when there is none). Released with the
 * deleter the framework's utilities give.
 */
struct DremlServiceAddressRecord {
    uint32_t protocol;
    uint32_t addressLength;
    char* address;
};

// Names of the framework's values.
class DREMLTYPES_EXPORT DremlTypes {
public:
    // "TCP" or "UDP"; "UNKNOWN" for any other value.
    static std::string getTransportTypeName(int32_t type);
    // "IP_V4" or "IP_V6"; "UNKNOWN" for any other value.
    static std::string getIPVersionName(int32_t protocol);
    // "DREML_STATUS_OK" to "DREML_STATUS_TRY_AGAIN" for 0 to 7;
    // "DREML_STATUS_UNKNOWN" for any other value.
    static std::string getStatusName(int32_t status);
};

}  // namespace dreml
}  // namespace port

#endif
