#include "qzmd/VipcQzmdCommunicationHandler.h"

#include <ujo_log.h>

namespace corvane {
namespace qzmd {

using orlinClientSDK::ocsdkAssets::commonInterfaces::QzmdMessageObserverInterface;

namespace {
constexpr const char* kTag = "VipcQzmdCommunicationHandler";
}

// Receives the manager's events for a client; holds its handler weakly.
class VipcQzmdCommunicationHandler::Receiver : public util::VipcWrapperEventSubscriber {
public:
    explicit Receiver(std::weak_ptr<VipcQzmdCommunicationHandler> handler) : m_handler(std::move(handler)) {}
    void onEvent(util::VipcPayload payload, const std::string&) override {
        std::string message;
        if (!payload.getStringParam(message)) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s", "event without a message");
            return;
        }
        if (auto handler = m_handler.lock()) handler->deliver(message);
    }

private:
    std::weak_ptr<VipcQzmdCommunicationHandler> m_handler;
};

std::shared_ptr<VipcQzmdCommunicationHandler> VipcQzmdCommunicationHandler::create(
    std::shared_ptr<util::VipcWrapper> wrapper) {
    if (!wrapper) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s", "create failed: no VipcWrapper");
        return nullptr;
    }
    const bool managerSide =
        wrapper->getServiceUuid() == vipcDefs::COM_CORVANE_STASHD || wrapper->getServiceName() == MANAGER_SERVICE;
    std::shared_ptr<VipcQzmdCommunicationHandler> handler(new VipcQzmdCommunicationHandler(wrapper, managerSide));
    handler->m_receiver = std::make_shared<Receiver>(handler);
    if (managerSide && !handler->registerRequest()) return nullptr;
    if (!managerSide) handler->subscribeIfNeeded();
    return handler;
}

VipcQzmdCommunicationHandler::VipcQzmdCommunicationHandler(std::shared_ptr<util::VipcWrapper> wrapper, bool managerSide)
        : m_wrapper(std::move(wrapper)), m_managerSide(managerSide) {}

VipcQzmdCommunicationHandler::~VipcQzmdCommunicationHandler() {
    if (m_managerSide) m_wrapper->deRegisterServiceRequest(MESSAGE_NAME);
}

bool VipcQzmdCommunicationHandler::registerRequest() {
    std::weak_ptr<VipcQzmdCommunicationHandler> weak = shared_from_this();
    const bool registered = m_wrapper->registerServiceRequest(
        MESSAGE_NAME,
        [weak](std::string, util::VipcPayload& payload, void*) {
            std::string message;
            if (!payload.getStringParam(message)) return false;
            auto handler = weak.lock();
            if (!handler) return false;
            handler->deliver(message);
            return true;
        },
        nullptr);
    if (!registered) ujo_log(0, UJO_LOG_ERROR, kTag, "%s", "could not register the message request");
    return registered;
}

bool VipcQzmdCommunicationHandler::subscribeIfNeeded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_subscription) return true;
    m_subscription = m_wrapper->subscribe(MANAGER_SERVICE, MESSAGE_NAME, m_receiver);
    if (!m_subscription) ujo_log(0, UJO_LOG_WARNING, kTag, "%s", "not yet subscribed to the asset manager");
    return m_subscription != nullptr;
}

bool VipcQzmdCommunicationHandler::send(const std::string& message) {
    if (m_managerSide) return m_wrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, MESSAGE_NAME, message);
    // Without the subscription the answer would be lost: not sent at all.
    if (!subscribeIfNeeded()) return false;
    return m_wrapper->sendRequestInternal(vipcDefs::COM_CORVANE_STASHD, "", MESSAGE_NAME, message);
}

void VipcQzmdCommunicationHandler::setMessageObserver(std::weak_ptr<QzmdMessageObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

void VipcQzmdCommunicationHandler::deliver(const std::string& message) {
    std::shared_ptr<QzmdMessageObserverInterface> observer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_observer.lock();
    }
    if (observer) observer->onQzmdMessage(message);
}

}  // namespace qzmd
}  // namespace corvane
