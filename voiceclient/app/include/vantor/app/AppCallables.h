/* What the application hands its components instead of references: the
 * region of the voice-service endpoint in use, the hybrid router's account
 * and encoder callables, the settings provider of the local engine, the
 * router observers and the release functions of the microphone stream's
 * memory. Callables that reach the default client read the application's
 * member through a plain pointer: the application outlives every component
 * it builds, and the member is set before those components start. */
#ifndef VANTOR_APP_APP_CALLABLES_H
#define VANTOR_APP_APP_CALLABLES_H

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "clientsdk/ConnectionStatusObserverInterface.h"

namespace corvane {
namespace vantorApp {

// The host names that mark the voice service's regional endpoints; system
// properties "persist.vantor.endpoint.FarEastHost" and
// "persist.vantor.endpoint.EuropeHost" replace the defaults.
struct RegionHosts {
    std::string farEast;
    std::string europe;
    static RegionHosts fromProperties();
};

// 2 when the endpoint text names the Far-East host, else 1 when it names
// the European host, else 0 (plain case-sensitive substring search, the
// Far-East test first; an empty host name never matches).
int endpointRegion(const std::string& endpoint, const RegionHosts& hosts);
// The region of the endpoint in use (the framework's current endpoint).
int getEndpointRegion();
// The same, under the name the upload components use.
inline int getUploadRegion() { return getEndpointRegion(); }
// The account adapter's region code: region + 1 below 3, else 0.
int regionCode(int region);
std::function<int()> makeRegionCode();

// The account adapter's registration check and account id, over the
// light-registration auth delegate.
template <typename Auth>
std::function<bool()> makeRegisteredCheck(std::shared_ptr<Auth> auth) {
    return [auth] { return auth && auth->isRegistered(); };
}
template <typename Auth>
std::function<std::string()> makeAccountId(std::shared_ptr<Auth> auth) {
    return [auth] { return auth ? auth->getDeviceAccountId() : std::string(); };
}

using ConnectionObservers =
    std::list<std::weak_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface>>;

// Results of the set-encoding callable.
enum SetEncodingResult { kEncodingSet = 0, kEncodingRefused = 1, kNoDefaultClient = 2 };

// `client` points at the application's default-client member.
template <typename Client>
std::function<int(typename Client::Encoding)> makeSetEncoding(const std::shared_ptr<Client>* client) {
    return [client](typename Client::Encoding encoding) {
        if (!*client) return static_cast<int>(kNoDefaultClient);
        return static_cast<int>((*client)->setEncodingAudioFormat(encoding) ? kEncodingSet : kEncodingRefused);
    };
}

template <typename Client>
std::function<typename Client::EncodingFormatResponse(const typename Client::EncodingFormatRequest&)>
makeRequestEncodings(const std::shared_ptr<Client>* client) {
    return [client](const typename Client::EncodingFormatRequest& request) {
        if (!*client) return typename Client::EncodingFormatResponse();
        return (*client)->requestEncodingAudioFormats(request);
    };
}

template <typename Client>
auto makeDeviceSettingsProvider(const std::shared_ptr<Client>* client) {
    using Manager = decltype((*client)->getDeviceSettingsManager());
    return std::function<Manager()>([client]() -> Manager {
        if (!*client) return nullptr;
        return (*client)->getDeviceSettingsManager();
    });
}

// The router observers: the builder's local execution flow agent when it
// holds one (read each call), then the selected-engine observer when set.
template <typename Builder>
std::function<ConnectionObservers()> makeRouterObservers(
    std::shared_ptr<Builder> builder,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface> selectedEngine) {
    return [builder, selectedEngine] {
        ConnectionObservers observers;
        if (builder) {
            if (auto agent = builder->getLocalExecutionFlowAgent()) observers.push_back(agent);
        }
        if (selectedEngine) observers.push_back(selectedEngine);
        return observers;
    };
}

// The deleters of the microphone stream's memory: the shared-memory one
// hands the block back through `close` (name, address, size); the heap one
// frees it.
using MemoryRelease = std::function<void(void*)>;
MemoryRelease makeSharedMemoryRelease(std::function<void(const std::string&, void*, size_t)> close,
                                      const std::string& name, size_t size);
MemoryRelease makeHeapRelease();

}  // namespace vantorApp
}  // namespace corvane

#endif
