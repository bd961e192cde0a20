/* The artifact service client. For a request it asks the endpoint handler
 * for the artifact's URL and fetches it (HTTPS, the server's certificate
 * verified, the device's token as bearer): the answer is a JSON description
 * {"url": "<https URL of the artifact>", "sha256": "<hex digest>"}; the
 * artifact is then downloaded and its digest checked. */
#ifndef CLIENTSDK_ASSETS_KIVS_H
#define CLIENTSDK_ASSETS_KIVS_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "clientsdk/Metrics.h"
#include "clientsdk/assets/Requests.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk_assets_export.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace kivs {

class KivsEndpointHandlerInterface {
public:
    virtual ~KivsEndpointHandlerInterface() = default;
    // The URL describing the artifact; empty when there is none.
    virtual std::string getKivsUrl(std::shared_ptr<commonInterfaces::ArtifactRequest> request) = 0;
};

class CLIENTSDK_ASSETS_EXPORT KivsClient : public std::enable_shared_from_this<KivsClient> {
public:
    // Largest description accepted.
    static constexpr size_t MAX_DESCRIPTION_BYTES = 64 * 1024;

    // Empty without a temporary directory, auth delegate or endpoint handler.
    // The connection monitor and metric recorder may be empty.
    static std::shared_ptr<KivsClient> create(
        const std::string& temporaryDirectory,
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> internetConnectionMonitor,
        std::shared_ptr<KivsEndpointHandlerInterface> endpointHandler,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::chrono::seconds refreshInterval);
    ~KivsClient();

    // Fetches the artifact of `request` into the file `destination`; false
    // (nothing left behind) when it cannot be had or fails its check.
    bool fetch(const std::shared_ptr<commonInterfaces::KivsRequest>& request, const std::string& destination,
               size_t maxBytes);
    // A notification that artifacts changed: true when it is a JSON object.
    bool checkAndUpdateArtifactGroupFromJson(const std::string& json);
    const std::string& temporaryDirectory() const { return m_temporaryDirectory; }
    bool isConnected() const;

private:
    class ConnectionObserver;
    KivsClient(std::string temporaryDirectory,
               std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
               std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> monitor,
               std::shared_ptr<KivsEndpointHandlerInterface> endpointHandler,
               std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
    void count(const std::string& name);

    const std::string m_temporaryDirectory;
    std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> m_authDelegate;
    std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> m_monitor;
    std::shared_ptr<KivsEndpointHandlerInterface> m_endpointHandler;
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    std::shared_ptr<ConnectionObserver> m_connectionObserver;
};

}  // namespace kivs
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK

#endif
