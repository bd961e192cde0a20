/*
 * Plain constructors for the builder and result types: strings, vectors and shared pointers come
 * in by value and are moved into the members, so a caller that passes temporaries pays for no
 * further copy.
 */
#include "port/dreml/DremlBuilders.h"

namespace port {
namespace dreml {

namespace advertise {

// The address is shared rather than cloned and may be null: the advertise host passes null when
// the packet's address flag was 0.
AdvertiseBuilder::AdvertiseBuilder(int32_t modes, std::shared_ptr<ServiceAddress> serviceAddress,
                                   std::string serviceData)
        : m_modes(modes), m_serviceAddress(std::move(serviceAddress)), m_serviceData(std::move(serviceData)) {}

}  // namespace advertise

namespace discovery {

DiscoveryBuilder::DiscoveryBuilder(int32_t modes, std::vector<int32_t> discoveryFilter)
        : m_modes(modes), m_discoveryFilter(std::move(discoveryFilter)) {}

ServiceConnectivity::ServiceConnectivity(std::string endpointId, std::string name, DremlProtocol protocol,
                                         std::shared_ptr<DeviceAddress> deviceAddress,
                                         std::shared_ptr<ServiceAddress> serviceAddress)
        : m_endpointId(std::move(endpointId)),
          m_name(std::move(name)),
          m_protocol(protocol),
          m_deviceAddress(std::move(deviceAddress)),
          m_serviceAddress(std::move(serviceAddress)) {}

// Connectivity may be null here; Reader::results builds such a result when the connectivity flag
// is 0.
DiscoveryResult::DiscoveryResult(std::shared_ptr<ServiceConnectivity> connectivity, std::string serviceData,
                                 bool online)
        : m_connectivity(std::move(connectivity)), m_serviceData(std::move(serviceData)), m_online(online) {}

DiscoveryResults::DiscoveryResults(std::vector<std::shared_ptr<DiscoveryResult>> results)
        : m_results(std::move(results)) {}

}  // namespace discovery
}  // namespace dreml
}  // namespace port
