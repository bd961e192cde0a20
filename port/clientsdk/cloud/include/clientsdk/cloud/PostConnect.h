/* Post-connect work: after each new link the sequencer asks every provider
 * for an operation and runs them one after another, by ascending priority,
 * on a thread of its own, sending on the new link; the first that fails
 * ends the work as an unrecoverable failure. A lost link aborts the
 * operation that runs and waits for the thread. */
#ifndef CLIENTSDK_CLOUD_POST_CONNECT_H
#define CLIENTSDK_CLOUD_POST_CONNECT_H

#include <memory>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace acl {

class CLIENTSDK_CLOUD_EXPORT PostConnectSequencerFactory : public qvxCommon::sdkInterfaces::PostConnectFactoryInterface {
public:
    // None when a provider is empty.
    static std::shared_ptr<PostConnectSequencerFactory> create(
        const std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectOperationProviderInterface>>& providers,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder = nullptr);
    std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectInterface> createPostConnect() override;

private:
    PostConnectSequencerFactory(
        std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectOperationProviderInterface>> providers,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder)
            : m_providers(std::move(providers)), m_metricRecorder(std::move(metricRecorder)) {}
    const std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectOperationProviderInterface>> m_providers;
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
};

/* The provider of the operation that tells the cloud the device's state
 * once a link is made: "System" "SynchronizeState" with the context manager's
 * context, priority SYNCHRONIZE_STATE_PRIORITY (after the gateway's 50 and
 * the capabilities' 100); it succeeds when the cloud accepts the event. */
class CLIENTSDK_CLOUD_EXPORT SynchronizeStateSenderFactory
        : public qvxCommon::sdkInterfaces::PostConnectOperationProviderInterface {
public:
    static constexpr unsigned int SYNCHRONIZE_STATE_PRIORITY = 150;
    static constexpr std::chrono::milliseconds CONTEXT_TIMEOUT{2000};

    // None without a context manager.
    static std::shared_ptr<SynchronizeStateSenderFactory> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder = nullptr);
    std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectOperationInterface> createPostConnectOperation() override;

private:
    explicit SynchronizeStateSenderFactory(std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> manager)
            : m_contextManager(std::move(manager)) {}
    std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> m_contextManager;
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
