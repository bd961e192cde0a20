/* The asset service's channel over the socket IPC. The process that serves
 * "com.corvane.stashd" is the asset manager's side: clients' messages reach
 * it as the request "qzmdMessage" of its service, and what it sends goes to
 * every client as its event "qzmdMessage". Any other process is a client:
 * it sends that request to the manager's service and receives that event.
 * A message is one text parameter. */
#ifndef QZMD_VIPC_QZMD_COMMUNICATION_HANDLER_H
#define QZMD_VIPC_QZMD_COMMUNICATION_HANDLER_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/assets/Requests.h"
#include "qzmdclient_export.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace qzmd {

class QZMDCLIENT_EXPORT VipcQzmdCommunicationHandler
        : public orlinClientSDK::ocsdkAssets::commonInterfaces::QzmdCommunicationInterface,
          public std::enable_shared_from_this<VipcQzmdCommunicationHandler> {
public:
    static constexpr const char* MANAGER_SERVICE = "com.corvane.stashd";
    static constexpr const char* MESSAGE_NAME = "qzmdMessage";

    // Empty without a wrapper, or when the manager's side cannot register
    // its request.
    static std::shared_ptr<VipcQzmdCommunicationHandler> create(std::shared_ptr<util::VipcWrapper> wrapper);
    ~VipcQzmdCommunicationHandler() override;

    bool send(const std::string& message) override;
    void setMessageObserver(
        std::weak_ptr<orlinClientSDK::ocsdkAssets::commonInterfaces::QzmdMessageObserverInterface> observer) override;
    bool isManagerSide() const { return m_managerSide; }

private:
    class Receiver;
    VipcQzmdCommunicationHandler(std::shared_ptr<util::VipcWrapper> wrapper, bool managerSide);
    bool registerRequest();
    // A client subscribes when it is made and, while that fails (the
    // manager not yet running), again before each message it sends.
    bool subscribeIfNeeded();
    void deliver(const std::string& message);

    std::shared_ptr<util::VipcWrapper> m_wrapper;
    const bool m_managerSide;
    std::mutex m_mutex;
    std::weak_ptr<orlinClientSDK::ocsdkAssets::commonInterfaces::QzmdMessageObserverInterface> m_observer;
    std::shared_ptr<Receiver> m_receiver;
    std::shared_ptr<util::VipcWrapper::Subscription> m_subscription;
};

}  // namespace qzmd
}  // namespace corvane

#endif
