/* Placeholder: the multi-room handler proxy, the multi-room agent's
 * handler in this process, which speaks to the multi-room daemon. It takes
 * no directive and keeps the streaming service's adapter it is given. */
#ifndef VANTOR_MULTIROOM_QRN_HANDLER_PROXY_H
#define VANTOR_MULTIROOM_QRN_HANDLER_PROXY_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Metrics.h"
#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/agents/QRN.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/DeviceLocalPair.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/core/Endpoints.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Media.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/settings/SettingsComponents.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace qrn {

namespace sdk = qvxCommon::sdkInterfaces;

class QRNHandlerProxy : public QRNHandlerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<QRNHandlerProxy> create(
        std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<sdk::MessageSenderInterface> messageSender,
        std::shared_ptr<sdk::DirectiveSequencerInterface> directiveSequencer,
        std::shared_ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor,
        std::shared_ptr<sdk::ContextManagerInterface> contextManager,
        std::shared_ptr<sdk::FocusManagerInterface> focusManager,
        std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
        std::shared_ptr<sdk::ChannelVolumeInterface> audioChannelVolume,
        std::shared_ptr<qvxShared::ipc::IPCRouterInterface> ipcRouter,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<sdk::PlaybackRouterInterface> playbackRouter, const std::string& endpointId,
        std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> endpointRegistrationManager);
    QRNHandlerProxy() : QRNHandlerInterface("QRNHandlerProxy") {}

    // Stored once; a second one is refused ("already set").
    void setSpotifyAdapter(std::shared_ptr<sdk::ExternalMediaAdapterInterface> adapter);
    std::shared_ptr<sdk::ExternalMediaAdapterInterface> getSpotifyAdapter() const;

    std::string getVersionString() override { return "0"; }
    bool handleDirective(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    void onUserInactivityReportSent() override {}
    void onCallStateChange(bool) override {}
    void onDialogUXStateChanged(DialogUXState) override {}
    void setPlayerInfoObserver(std::shared_ptr<sdk::RenderPlayerInfoCardsObserverInterface>) override {}
    void onSpeakerSettingsChanged(const Source&, const sdk::ChannelVolumeType&,
                                  const sdk::SpeakerInterface::SpeakerSettings&) override {}

protected:
    void doShutdown() override {}

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<sdk::ExternalMediaAdapterInterface> m_spotifyAdapter;
};

}  // namespace qrn
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
