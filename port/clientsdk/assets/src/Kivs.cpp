#include "clientsdk/assets/Kivs.h"

#include <unistd.h>

#include "Files.h"
#include "JsonText.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace kivs {

using qvxCommon::utils::logger::LogEntry;
namespace logger = qvxCommon::utils::logger;
namespace metrics = qvxCommon::utils::metrics;

namespace {
constexpr const char* kTag = "KivsClient";
}

// Follows the connectivity the monitor reports; connected until told
// otherwise (a device without a monitor still fetches).
class KivsClient::ConnectionObserver : public qvxCommon::sdkInterfaces::InternetConnectionObserverInterface {
public:
    void onConnectionStatusChanged(bool connected) override { m_connected = connected; }
    bool connected() const { return m_connected; }

private:
    std::atomic<bool> m_connected{true};
};

std::shared_ptr<KivsClient> KivsClient::create(
    const std::string& temporaryDirectory,
    std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
    std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> internetConnectionMonitor,
    std::shared_ptr<KivsEndpointHandlerInterface> endpointHandler,
    std::shared_ptr<metrics::MetricRecorderInterface> metricRecorder, std::chrono::seconds) {
    if (temporaryDirectory.empty() || !authDelegate || !endpointHandler) {
        logger::ocsdkError(LogEntry(kTag, "createFailed").d("reason", "missingArgument"));
        return nullptr;
    }
    if (!assetfiles::makeFolder(temporaryDirectory)) {
        logger::ocsdkError(LogEntry(kTag, "createFailed").d("reason", "noTemporaryDirectory"));
        return nullptr;
    }
    std::shared_ptr<KivsClient> client(new KivsClient(temporaryDirectory, std::move(authDelegate),
                                                      internetConnectionMonitor, std::move(endpointHandler),
                                                      std::move(metricRecorder)));
    if (internetConnectionMonitor) internetConnectionMonitor->addInternetConnectionObserver(client->m_connectionObserver);
    return client;
}

KivsClient::KivsClient(std::string temporaryDirectory,
                       std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
                       std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> monitor,
                       std::shared_ptr<KivsEndpointHandlerInterface> endpointHandler,
                       std::shared_ptr<metrics::MetricRecorderInterface> metricRecorder)
        : m_temporaryDirectory(std::move(temporaryDirectory)), m_authDelegate(std::move(authDelegate)),
          m_monitor(std::move(monitor)), m_endpointHandler(std::move(endpointHandler)),
          m_metricRecorder(std::move(metricRecorder)), m_connectionObserver(std::make_shared<ConnectionObserver>()) {}

KivsClient::~KivsClient() {
    if (m_monitor) m_monitor->removeInternetConnectionObserver(m_connectionObserver);
}

bool KivsClient::isConnected() const {
    return m_connectionObserver->connected();
}

void KivsClient::count(const std::string& name) {
    if (!m_metricRecorder) return;
    auto event = metrics::MetricEventBuilder()
                     .setActivityName("KivsClient")
                     .addDataPoint(metrics::DataPointCounterBuilder().setName(name).increment(1).build())
                     .build();
    if (event) m_metricRecorder->recordMetric(event);
}

bool KivsClient::fetch(const std::shared_ptr<commonInterfaces::KivsRequest>& request, const std::string& destination,
                       size_t maxBytes) {
    if (!request) return false;
    if (!isConnected()) {
        logger::ocsdkError(LogEntry(kTag, "fetchFailed").d("reason", "noInternet").d("request", request->summary()));
        return false;
    }
    const std::string url = m_endpointHandler->getKivsUrl(request);
    if (url.empty()) {
        logger::ocsdkError(LogEntry(kTag, "fetchFailed").d("reason", "noUrl").d("request", request->summary()));
        count("noKivsUrl");
        return false;
    }
    const std::string descriptionFile = destination + ".description";
    assetfiles::Download description{url, m_authDelegate->getAuthToken(), "", MAX_DESCRIPTION_BYTES};
    std::string text;
    const bool described = assetfiles::downloadToFile(description, descriptionFile) &&
                           assetfiles::readFile(descriptionFile, text, MAX_DESCRIPTION_BYTES);
    ::unlink(descriptionFile.c_str());
    rapidjson::Document document;
    std::string artifactUrl, digest;
    if (!described || !assetsjson::parse(text, document) || !assetsjson::getString(document, "url", artifactUrl) ||
        !assetsjson::getString(document, "sha256", digest)) {
        logger::ocsdkError(LogEntry(kTag, "fetchFailed").d("reason", "badDescription").d("request", request->summary()));
        count("badKivsDescription");
        return false;
    }
    if (!assetfiles::downloadToFile({artifactUrl, "", "", maxBytes}, destination)) {
        count("kivsDownloadFailed");
        return false;
    }
    if (assetfiles::sha256OfFile(destination) != digest) {
        logger::ocsdkError(LogEntry(kTag, "fetchFailed").d("reason", "checksumMismatch").d("request", request->summary()));
        count("kivsChecksumMismatch");
        ::unlink(destination.c_str());
        return false;
    }
    return true;
}

bool KivsClient::checkAndUpdateArtifactGroupFromJson(const std::string& json) {
    rapidjson::Document document;
    if (!assetsjson::parse(json, document) || !document.IsObject()) {
        logger::ocsdkError(LogEntry(kTag, "artifactNotificationRefused").d("reason", "notAnObject"));
        return false;
    }
    logger::ocsdkInfo(LogEntry(kTag, "artifactNotification"));
    return true;
}

}  // namespace kivs
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK
