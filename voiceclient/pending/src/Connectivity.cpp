#include "vantor/connectivity/InternetConnectionMonitor.h"
#include "vantor/connectivity/QZPLiteAuthDelegate.h"
#include "vantor/connectivity/VLinkHTTP2TransportFactory.h"
#include "vantor/pending/PlaceholderAgent.h"

#include <algorithm>
#include <atomic>

#include "clientsdk/Logger.h"
#include "ujo_qzplite.h"

namespace vantor {
namespace connectivity {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

namespace {

constexpr int kTooSmall = -3;
constexpr uint32_t kFirstSize = 2048;
constexpr uint32_t kLargestSize = 1u << 20;

// A text of the registration client, the buffer grown while it is short
// (to the size the call asks for, else twice as large).
template <typename Read>
std::string readText(Read read) {
    uint32_t size = kFirstSize;
    while (size <= kLargestSize) {
        std::vector<char> buffer(size);
        uint32_t length = size;
        const int result = read(buffer.data(), &length);
        if (result == 0) return std::string(buffer.data());
        if (result != kTooSmall) return "";
        size = length > size ? length : size * 2;
    }
    return "";
}

}  // namespace

pending::PlaceholderControl& QZPLiteAuthDelegate::placeholder() { return pending::control<QZPLiteAuthDelegate>(); }

std::shared_ptr<QZPLiteAuthDelegate> QZPLiteAuthDelegate::create() {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::shared_ptr<QZPLiteAuthDelegate>(new QZPLiteAuthDelegate());
}

void QZPLiteAuthDelegate::addAuthObserver(std::shared_ptr<sdk::AuthObserverInterface> observer) {
    placeholder().record("addAuthObserver");
    if (!observer) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
        m_observers.push_back(observer);
    }
    const bool refreshed = isRegistered() && !getAuthToken().empty();
    observer->onAuthStateChange(
        refreshed ? sdk::AuthObserverInterface::State::REFRESHED : sdk::AuthObserverInterface::State::UNINITIALIZED,
        sdk::AuthObserverInterface::Error::SUCCESS);
}

void QZPLiteAuthDelegate::removeAuthObserver(std::shared_ptr<sdk::AuthObserverInterface> observer) {
    placeholder().record("removeAuthObserver");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

std::string QZPLiteAuthDelegate::getAuthToken() {
    return readText([](char* buffer, uint32_t* length) { return ujoQzplite_getAccessToken(buffer, *length); });
}

void QZPLiteAuthDelegate::onAuthFailure(const std::string&) {
    // The token itself stays out of the record: it is a secret.
    placeholder().record("onAuthFailure");
}

bool QZPLiteAuthDelegate::isRegistered() { return ujoQzplite_getRegistrationState() == UJO_QZPLITE_REGISTERED; }

std::string QZPLiteAuthDelegate::getDeviceAccountId() {
    std::string account = readText(ujoQzplite_getAccount);
    if (account.empty())
        ocsdkError(LogEntry("QZPLiteAuthDelegate", "getDeviceAccountIdFailed").d("reason", "noAccount"));
    return account;
}

void QZPLiteAuthDelegate::onConnectionStatusChanged(bool) { placeholder().record("onConnectionStatusChanged"); }

}  // namespace connectivity
}  // namespace vantor

namespace vantor {
namespace connectivity {

pending::PlaceholderControl& InternetConnectionMonitor::placeholder() {
    return pending::control<InternetConnectionMonitor>();
}

std::shared_ptr<InternetConnectionMonitor> InternetConnectionMonitor::create() {
    placeholder().record("create");
    if (placeholder().createFails()) {
        ocsdkError(
            LogEntry("InternetConnectionMonitor", "createFailed").m("Failed to init InternetConnectionMonitor."));
        return nullptr;
    }
    return std::shared_ptr<InternetConnectionMonitor>(new InternetConnectionMonitor());
}

void InternetConnectionMonitor::addInternetConnectionObserver(std::shared_ptr<Observer> observer) {
    placeholder().record("addInternetConnectionObserver");
    if (!observer) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
        m_observers.push_back(observer);
    }
    observer->onConnectionStatusChanged(true);
}

void InternetConnectionMonitor::removeInternetConnectionObserver(std::shared_ptr<Observer> observer) {
    placeholder().record("removeInternetConnectionObserver");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

namespace {
std::atomic<bool> settingsManagerFails{false};
}  // namespace

bool InternetConnectionMonitor::setSettingsManager(std::shared_ptr<void> defaultClient) {
    placeholder().record("setSettingsManager");
    return defaultClient && !settingsManagerFails.load();
}

void InternetConnectionMonitor::setSettingsManagerFails(bool fails) { settingsManagerFails = fails; }

size_t InternetConnectionMonitor::observers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observers.size();
}

pending::PlaceholderControl& VLinkController::placeholder() { return pending::control<VLinkController>(); }

std::shared_ptr<VLinkController> VLinkController::create(std::shared_ptr<corvane::util::ScheduledExecutor> executor) {
    placeholder().record("create");
    if (!executor || placeholder().createFails()) return nullptr;
    return std::shared_ptr<VLinkController>(new VLinkController());
}

void VLinkController::registerTodoAccountObserver(std::shared_ptr<TodoAccountObserverInterface> observer) {
    placeholder().record("registerTodoAccountObserver");
    if (pending::refuses("VLinkController", "registerTodoAccountObserverFailed",
                         {{observer != nullptr, "nullObserver"}})) {
        return;
    }
    m_todoAccountObservers.add(observer);
}

void VLinkController::deregisterTodoAccountObserver(std::shared_ptr<TodoAccountObserverInterface> observer) {
    placeholder().record("deregisterTodoAccountObserver");
    if (pending::refuses("VLinkController", "deregisterTodoAccountObserverFailed",
                         {{observer != nullptr, "nullObserver"}})) {
        return;
    }
    m_todoAccountObservers.remove(observer);
}

pending::PlaceholderControl& VLinkHTTP2TransportFactory::placeholder() {
    return pending::control<VLinkHTTP2TransportFactory>();
}

VLinkHTTP2TransportFactory::VLinkHTTP2TransportFactory(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory,
    std::shared_ptr<sdk::PostConnectFactoryInterface> postConnectFactory, std::shared_ptr<VLinkController> controller,
    std::shared_ptr<sdk::MessageObserverInterface> messageObserver)
    : m_factory(std::move(connectionFactory), std::move(postConnectFactory), std::move(metricRecorder)),
      m_controller(std::move(controller)),
      m_messageObserver(std::move(messageObserver)) {
    placeholder().record("construct");
}

std::shared_ptr<orlinClientSDK::acl::TransportInterface> VLinkHTTP2TransportFactory::createTransport(
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    const std::string& gatewayURL, std::shared_ptr<orlinClientSDK::acl::MessageConsumerInterface> messageConsumer,
    std::shared_ptr<orlinClientSDK::acl::TransportObserverInterface> transportObserver,
    std::shared_ptr<orlinClientSDK::acl::SynchronizedMessageRequestQueue> sharedMessageRequestQueue) {
    placeholder().record("createTransport");
    return m_factory.createTransport(std::move(authDelegate), std::move(attachmentManager), gatewayURL,
                                     std::move(messageConsumer), std::move(transportObserver),
                                     std::move(sharedMessageRequestQueue));
}

}  // namespace connectivity
}  // namespace vantor
