/* The discovery module's cloud documents: its capabilities and property
 * states from fixed templates, its query payload, and the readers of the
 * cloud's "LocalServiceReport" directives. Stateless apart from where the
 * serial number, the message helper and the wall clock come from. */
#ifndef DREMLD_DISCOVERY_V3_HELPER_H
#define DREMLD_DISCOVERY_V3_HELPER_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "DiscoveryTypes.h"
#include "orlincomm/OrlinCommTypes.h"
#include "port/dreml/V3Helper.h"

namespace devicefw {
namespace dreml {

using DiscoveryResultList = std::vector<std::shared_ptr<ptypes::discovery::DiscoveryResult>>;

class DiscoveryV3Helper {
public:
    using SerialSource = std::function<std::string()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // The device's serial number, the process's message helper and the
    // system clock.
    DiscoveryV3Helper();
    DiscoveryV3Helper(SerialSource serial, std::shared_ptr<ptypes::V3Helper> v3Helper, WallClock clock);

    DremlStatus createLocalServiceCapability(const std::string& instance, rapidjson::Document& doc) const;
    DremlStatus createEndpointConnectivityCapability(rapidjson::Document& doc) const;
    DremlStatus createEndpointConnectivityPSU(const NetworkInterfaces& interfaces, rapidjson::Document& doc) const;
    DremlStatus createLocalServiceAddressPSU(const std::string& instance, const ptypes::ServiceAddress* address,
                                             rapidjson::Document& doc) const;
    DremlStatus createLocalServiceDataPSU(const std::string& instance, const std::string& serviceData,
                                          rapidjson::Document& doc) const;
    DremlStatus getEndpointId(std::string& id) const;
    DremlStatus getDiscoveryEndpointInfo(std::string& endpointId, std::string& endpointData) const;
    DremlStatus createQueryPayload(uint32_t maxResults, std::string& correlationToken,
                                   rapidjson::Document& doc) const;
    DremlStatus parseLocalServiceDirective(const orlincomm::OrlinDirective& directive, rapidjson::Document& doc) const;
    DremlStatus extractDiscoveryresults(const rapidjson::Value& doc, DiscoveryResultList& results) const;
    DremlStatus extractDiscoveryResultsByService(const rapidjson::Value& doc,
                                                 std::map<std::string, DiscoveryResultList>& byService) const;
    DremlStatus extractDremlEndpoints(const rapidjson::Value& endpoint, DiscoveryResultList& results) const;
    std::shared_ptr<ptypes::DeviceAddress> extractDeviceAddress(const rapidjson::Value& property,
                                                                DremlStatus& status) const;
    std::shared_ptr<ptypes::discovery::ServiceConnectivity> extractServiceConnectivity(
        const std::string& endpointId, const std::shared_ptr<ptypes::DeviceAddress>& deviceAddress,
        const rapidjson::Value& property, DremlStatus& status) const;
    DremlStatus extractServiceData(const rapidjson::Value& property, std::string& text) const;

    const std::shared_ptr<ptypes::V3Helper>& v3Helper() const { return mV3Helper; }

private:
    DremlStatus setTimeOfSample(rapidjson::Document& doc) const;

    SerialSource mSerial;
    std::shared_ptr<ptypes::V3Helper> mV3Helper;
    WallClock mClock;
};

// Turns capability documents into bridge configurations, and event results
// into statuses.
class OrlinCommUtils {
public:
    static std::shared_ptr<orlincomm::CapabilityConfig> createCapabilityConfig(const rapidjson::Value& document,
                                                                               DremlStatus& status);
    static DremlStatus toDremlStatus(const orlincomm::OrlinEventResult& result);
    // The name of a result code ("SUCCESS", ..., "UNKNOWN_ERROR").
    static const char* resultCodeName(int32_t code);
};

}  // namespace dreml
}  // namespace devicefw

#endif
