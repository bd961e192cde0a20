/*
 * What client processes hand the daemon with a request: an advertisement
 * (modes, the service's address, its data) or a discovery (modes, filter).
 * Modes: 1 Local, 2 Cloud.
 */
#ifndef PORT_DREML_DREMLBUILDERS_H
#define PORT_DREML_DREMLBUILDERS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {

// The values are separate bits and the classes below carry modes as a plain int32_t, so one
// integer can name both: 1 | 2 gives 3, and 0 names neither.
enum DremlMode : int32_t {
    DREML_MODE_LOCAL = 1,
    DREML_MODE_CLOUD = 2,
};

namespace advertise {

// Has getters and no setters. The address is held by shared pointer, and ServiceAddress has no
// setters either, so holders of the same address do not see it change through its own interface.
class DREMLTYPES_EXPORT AdvertiseBuilder {
public:
    AdvertiseBuilder(int32_t modes, std::shared_ptr<ServiceAddress> serviceAddress, std::string serviceData);
    int32_t getModes() const { return m_modes; }
    std::shared_ptr<ServiceAddress> getServiceAddress() const { return m_serviceAddress; }
    // A reference into this object: copy the text if it must outlive the builder. The address
    // getter above instead hands out a further owner, which stays valid on its own.
    const std::string& getServiceData() const { return m_serviceData; }

private:
    int32_t m_modes;
    std::shared_ptr<ServiceAddress> m_serviceAddress;
    std::string m_serviceData;
};

}  // namespace advertise

namespace discovery {

class DREMLTYPES_EXPORT DiscoveryBuilder {
public:
    // The filter's first integer is the scope of the query.
    DiscoveryBuilder(int32_t modes, std::vector<int32_t> discoveryFilter);
    int32_t getModes() const { return m_modes; }
    // The reference lasts as long as this object. Nothing in this declaration promises an element,
    // so test for an empty list before reading the scope at index 0.
    const std::vector<int32_t>& getDiscoveryFilter() const { return m_discoveryFilter; }

private:
    int32_t m_modes;
    std::vector<int32_t> m_discoveryFilter;
};

// How to reach one discovered service.
class DREMLTYPES_EXPORT ServiceConnectivity {
public:
    // A client needs both addresses to connect: DeviceAddress holds the IP address as text,
    // ServiceAddress the ports. Each also carries a protocol of its own, and nothing in this
    // declaration ties those two to the one given here.
    ServiceConnectivity(std::string endpointId, std::string name, DremlProtocol protocol,
                        std::shared_ptr<DeviceAddress> deviceAddress, std::shared_ptr<ServiceAddress> serviceAddress);
    const std::string& getEndpointId() const { return m_endpointId; }
    const std::string& getName() const { return m_name; }
    DremlProtocol getProtocol() const { return m_protocol; }
    std::shared_ptr<DeviceAddress> getDeviceAddress() const { return m_deviceAddress; }
    std::shared_ptr<ServiceAddress> getServiceAddress() const { return m_serviceAddress; }

private:
    std::string m_endpointId;
    std::string m_name;
    DremlProtocol m_protocol;
    std::shared_ptr<DeviceAddress> m_deviceAddress;
    std::shared_ptr<ServiceAddress> m_serviceAddress;
};

class DREMLTYPES_EXPORT DiscoveryResult {
public:
    DiscoveryResult(std::shared_ptr<ServiceConnectivity> connectivity, std::string serviceData, bool online);
    std::shared_ptr<ServiceConnectivity> getServiceConnectivity() const { return m_connectivity; }
    const std::string& getServiceData() const { return m_serviceData; }
    bool isOnline() const { return m_online; }

private:
    std::shared_ptr<ServiceConnectivity> m_connectivity;
    std::string m_serviceData;
    bool m_online;
};

class DREMLTYPES_EXPORT DiscoveryResults {
public:
    // Explicit, so that a bare vector is not turned into results by an implicit conversion.
    explicit DiscoveryResults(std::vector<std::shared_ptr<DiscoveryResult>> results);
    const std::vector<std::shared_ptr<DiscoveryResult>>& getResults() const { return m_results; }

private:
    std::vector<std::shared_ptr<DiscoveryResult>> m_results;
};

// Which batch of an answer this is: count batches in all, this one's index.
class DREMLTYPES_EXPORT BatchResultContext {
public:
    // Stores both numbers unchecked; a count of 0 or an index beyond the count passes through as
    // given.
    BatchResultContext(int32_t count, int32_t index) : m_count(count), m_index(index) {}
    int32_t getCount() const { return m_count; }
    int32_t getIndex() const { return m_index; }

private:
    int32_t m_count;
    int32_t m_index;
};

class DREMLTYPES_EXPORT DiscoveryResultContext {
public:
    // The pointer is moved in without a check: a null batch comes back as null from
    // getBatchResultContext(), so test it before use.
    DiscoveryResultContext(int32_t modes, std::shared_ptr<BatchResultContext> batch)
            : m_modes(modes), m_batch(std::move(batch)) {}
    int32_t getModes() const { return m_modes; }
    std::shared_ptr<BatchResultContext> getBatchResultContext() const { return m_batch; }

private:
    int32_t m_modes;
    std::shared_ptr<BatchResultContext> m_batch;
};

class DREMLTYPES_EXPORT SubscriptionResultContext {
public:
    // Explicit, so that a plain integer is not taken for a context by accident.
    explicit SubscriptionResultContext(int32_t option) : m_option(option) {}
    int32_t getOption() const { return m_option; }

private:
    int32_t m_option;
};

}  // namespace discovery
}  // namespace dreml
}  // namespace port

#endif
