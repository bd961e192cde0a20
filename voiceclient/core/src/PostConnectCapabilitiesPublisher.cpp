#include "vantor/core/PostConnectCapabilitiesPublisher.h"

#include <sstream>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;

constexpr unsigned int PostConnectCapabilitiesPublisher::ENDPOINT_DISCOVERY_PRIORITY;

namespace {

const char* const kTag = "PostConnectCapabilitiesPublisher";

std::string address(const void* object) {
    std::ostringstream out;
    out << object;
    return out.str();
}

}  // namespace

std::shared_ptr<PostConnectCapabilitiesPublisher> PostConnectCapabilitiesPublisher::create(
    const std::shared_ptr<DiscoveryEventSenderInterface>& discoveryEventSender) {
    if (!discoveryEventSender) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "invalid DiscoveryEventSender"));
        return nullptr;
    }
    return std::shared_ptr<PostConnectCapabilitiesPublisher>(new PostConnectCapabilitiesPublisher(discoveryEventSender));
}

PostConnectCapabilitiesPublisher::PostConnectCapabilitiesPublisher(std::shared_ptr<DiscoveryEventSenderInterface> sender)
        : m_discoveryEventSender(std::move(sender)) {
    ocsdkInfo(LogEntry(kTag, "init").d("this", address(this)));
}

PostConnectCapabilitiesPublisher::~PostConnectCapabilitiesPublisher() {
    m_discoveryEventSender->stop();
    ocsdkInfo(LogEntry(kTag, "destroyed").d("this", address(this)));
}

unsigned int PostConnectCapabilitiesPublisher::getOperationPriority() {
    return ENDPOINT_DISCOVERY_PRIORITY;
}

bool PostConnectCapabilitiesPublisher::performOperation(
    const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender) {
    ocsdkInfo(LogEntry(kTag, "performOperation"));
    if (!sender) {
        ocsdkError(LogEntry(kTag, "performOperationFailed").d("reason", "nullPostConnectSender"));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_isPerformed) {
            ocsdkError(LogEntry(kTag, "performOperationFailed").d("reason", "performOperation should only be called once."));
            return false;
        }
        m_isPerformed = true;
    }
    return m_discoveryEventSender->sendDiscoveryEvents(sender);
}

void PostConnectCapabilitiesPublisher::abortOperation() {
    ocsdkInfo(LogEntry(kTag, "abortOperation"));
    m_discoveryEventSender->stop();
}

}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK
