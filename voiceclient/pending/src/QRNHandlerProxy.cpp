#include "vantor/multiroom/QRNHandlerProxy.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace qrn {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;

::vantor::pending::PlaceholderControl& QRNHandlerProxy::placeholder() {
    return ::vantor::pending::control<QRNHandlerProxy>();
}

std::shared_ptr<QRNHandlerProxy> QRNHandlerProxy::create(
    std::shared_ptr<sdk::QVXConnectionManagerInterface>, std::shared_ptr<sdk::MessageSenderInterface>,
    std::shared_ptr<sdk::DirectiveSequencerInterface>, std::shared_ptr<sdk::UserInactivityMonitorInterface>,
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::FocusManagerInterface>,
    std::shared_ptr<sdk::SpeakerManagerInterface>, std::shared_ptr<sdk::ChannelVolumeInterface>,
    std::shared_ptr<qvxShared::ipc::IPCRouterInterface>,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>, std::shared_ptr<sdk::PlaybackRouterInterface>,
    const std::string&, std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface>) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<QRNHandlerProxy>();
}

void QRNHandlerProxy::setSpotifyAdapter(std::shared_ptr<sdk::ExternalMediaAdapterInterface> adapter) {
    placeholder().record("setSpotifyAdapter");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spotifyAdapter) {
        ocsdkError(LogEntry("QRNHandlerProxy", "setSpotifyAdapter").m("already set"));
        return;
    }
    m_spotifyAdapter = std::move(adapter);
}

std::shared_ptr<sdk::ExternalMediaAdapterInterface> QRNHandlerProxy::getSpotifyAdapter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spotifyAdapter;
}

}  // namespace qrn
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
