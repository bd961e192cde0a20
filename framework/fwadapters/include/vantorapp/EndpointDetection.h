/* The device's endpoint detection: the provider answers the cloud's request
 * for a detection with a report of what it found, which its report
 * observers hear; the report observer sends each report to the cloud as the
 * endpoint detector's event. How endpoints are found is the provider's
 * detection function (by default: none are, an empty "endpoints" list). */
#ifndef VANTORAPP_ENDPOINT_DETECTION_H
#define VANTORAPP_ENDPOINT_DETECTION_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/agents/OtherAgents.h"
#include "fwadapters_export.h"

namespace corvane {
namespace vantorApp {
namespace detection {

namespace endpointDetection = orlinClientSDK::interfaces::endpointDetection;

class FWADAPTERS_EXPORT EndpointDetectionProvider : public endpointDetection::EndpointDetectionProviderInterface {
public:
    // The cloud's request payload -> the report, a JSON object.
    using DetectFunction = std::function<std::string(const std::string& payload)>;
    static constexpr const char* EMPTY_REPORT = "{\"endpoints\":[]}";

    explicit EndpointDetectionProvider(DetectFunction detectFunction = nullptr);
    // Tells every report observer the report, on the caller's thread.
    void detect(const std::string& payload) override;
    // An empty observer is refused (logged); one added twice is kept once.
    void addReportObserver(std::shared_ptr<endpointDetection::EndpointDetectionReportObserverInterface> observer) override;

private:
    const DetectFunction m_detect;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<endpointDetection::EndpointDetectionReportObserverInterface>> m_observers;
};

class FWADAPTERS_EXPORT EndpointDetectionReportObserver
        : public endpointDetection::EndpointDetectionReportObserverInterface {
public:
    using EventSender = orlinClientSDK::capabilityAgents::endpointDetector::EndpointDetectorEventSender;
    // Empty (logged) without the event sender.
    static std::shared_ptr<EndpointDetectionReportObserver> create(std::shared_ptr<EventSender> eventSender);
    // A report that is no JSON object is dropped (logged).
    void onEndpointsDetected(const std::string& report) override;

private:
    explicit EndpointDetectionReportObserver(std::shared_ptr<EventSender> sender) : m_sender(std::move(sender)) {}
    const std::shared_ptr<EventSender> m_sender;
};

}  // namespace detection
}  // namespace vantorApp
}  // namespace corvane

#endif
