#include "vantor/app/AppCallables.h"

#include <cstdlib>

#include "vantorapp/DeviceProp.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

namespace {
constexpr const char* kFarEastHostProperty = "persist.vantor.endpoint.FarEastHost";
constexpr const char* kEuropeHostProperty = "persist.vantor.endpoint.EuropeHost";
constexpr const char* kDefaultFarEastHost = "qvx-fe.corvane.com";
constexpr const char* kDefaultEuropeHost = "qvx-eu.corvane.com";
constexpr int kRegionCount = 3;

bool names(const std::string& endpoint, const std::string& host) {
    return !host.empty() && endpoint.find(host) != std::string::npos;
}
}  // namespace

RegionHosts RegionHosts::fromProperties() {
    return {util::System::getProperty(kFarEastHostProperty, kDefaultFarEastHost),
            util::System::getProperty(kEuropeHostProperty, kDefaultEuropeHost)};
}

int endpointRegion(const std::string& endpoint, const RegionHosts& hosts) {
    if (names(endpoint, hosts.farEast)) return 2;
    if (names(endpoint, hosts.europe)) return 1;
    return 0;
}

int getEndpointRegion() { return endpointRegion(QVXEndpoint::s_currentQVXEndpoint, RegionHosts::fromProperties()); }

int regionCode(int region) { return region < kRegionCount ? region + 1 : 0; }

std::function<int()> makeRegionCode() {
    return [] { return regionCode(getEndpointRegion()); };
}

MemoryRelease makeSharedMemoryRelease(std::function<void(const std::string&, void*, size_t)> close,
                                      const std::string& name, size_t size) {
    return [close = std::move(close), name, size](void* address) { close(name, address, size); };
}

MemoryRelease makeHeapRelease() {
    return [](void* address) { std::free(address); };
}

}  // namespace vantorApp
}  // namespace corvane
