#include "vantorapp/EndpointDetection.h"

#include <algorithm>

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {
namespace detection {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

EndpointDetectionProvider::EndpointDetectionProvider(DetectFunction detectFunction)
        : m_detect(std::move(detectFunction)) {}

void EndpointDetectionProvider::detect(const std::string& payload) {
    const std::string report = m_detect ? m_detect(payload) : EMPTY_REPORT;
    std::vector<std::shared_ptr<endpointDetection::EndpointDetectionReportObserverInterface>> observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observers = m_observers;
    }
    for (const auto& observer : observers) observer->onEndpointsDetected(report);
}

void EndpointDetectionProvider::addReportObserver(
    std::shared_ptr<endpointDetection::EndpointDetectionReportObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry("EndpointDetectionProvider", "addReportObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(std::move(observer));
    }
}

std::shared_ptr<EndpointDetectionReportObserver> EndpointDetectionReportObserver::create(
    std::shared_ptr<EventSender> eventSender) {
    if (!eventSender) {
        ocsdkError(LogEntry("EndpointDetectionReportObserver", "createFailed").d("reason", "nullEventSender"));
        return nullptr;
    }
    return std::shared_ptr<EndpointDetectionReportObserver>(new EndpointDetectionReportObserver(std::move(eventSender)));
}

void EndpointDetectionReportObserver::onEndpointsDetected(const std::string& report) {
    if (!m_sender->sendEndpointsDetected(report)) {
        ocsdkError(LogEntry("EndpointDetectionReportObserver", "onEndpointsDetectedFailed").d("reason", "invalidReport"));
    }
}

}  // namespace detection
}  // namespace vantorApp
}  // namespace corvane
