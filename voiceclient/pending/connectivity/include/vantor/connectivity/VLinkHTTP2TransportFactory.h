/* Placeholder: the cloud link's transport factory. It makes the SDK's
 * HTTP/2 transports over the connection factory it is given, with the
 * post-connect sequence; the link controller and the message observer
 * are kept for the real part. */
#ifndef VANTOR_CONNECTIVITY_VLINK_HTTP2_TRANSPORT_FACTORY_H
#define VANTOR_CONNECTIVITY_VLINK_HTTP2_TRANSPORT_FACTORY_H

#include <memory>
#include <string>
#include <vector>

#include "ClientSdkCloud.h"
#include "vantor/pending/Placeholder.h"
#include "vantorutil/ScheduledExecutor.h"

namespace vantor {
namespace connectivity {

// Told when the account of the device's to-do lists changes.
class TodoAccountObserverInterface {
public:
    virtual ~TodoAccountObserverInterface() = default;
    virtual void onTodoAccountChanged(const std::string& accountId) = 0;
};

/* Placeholder: the cloud link controller. */
class VLinkController {
public:
    static pending::PlaceholderControl& placeholder();
    // Empty without an executor or when switched to fail.
    static std::shared_ptr<VLinkController> create(std::shared_ptr<corvane::util::ScheduledExecutor> executor);
    // An empty observer is logged ("registerTodoAccountObserverFailed" /
    // "deregisterTodoAccountObserverFailed", "nullObserver").
    void registerTodoAccountObserver(std::shared_ptr<TodoAccountObserverInterface> observer);
    void deregisterTodoAccountObserver(std::shared_ptr<TodoAccountObserverInterface> observer);
    std::vector<std::shared_ptr<TodoAccountObserverInterface>> todoAccountObservers() const {
        return m_todoAccountObservers.get();
    }

private:
    VLinkController() = default;
    pending::ObserverList<TodoAccountObserverInterface> m_todoAccountObservers;
};

class VLinkHTTP2TransportFactory : public orlinClientSDK::acl::TransportFactoryInterface {
public:
    static pending::PlaceholderControl& placeholder();
    VLinkHTTP2TransportFactory(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PostConnectFactoryInterface> postConnectFactory,
        std::shared_ptr<VLinkController> controller,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageObserverInterface> messageObserver = nullptr);

    std::shared_ptr<orlinClientSDK::acl::TransportInterface> createTransport(
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
        const std::string& gatewayURL, std::shared_ptr<orlinClientSDK::acl::MessageConsumerInterface> messageConsumer,
        std::shared_ptr<orlinClientSDK::acl::TransportObserverInterface> transportObserver,
        std::shared_ptr<orlinClientSDK::acl::SynchronizedMessageRequestQueue> sharedMessageRequestQueue) override;

private:
    orlinClientSDK::acl::HTTP2TransportFactory m_factory;
    const std::shared_ptr<VLinkController> m_controller;
    const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageObserverInterface> m_messageObserver;
};

}  // namespace connectivity
}  // namespace vantor

#endif
