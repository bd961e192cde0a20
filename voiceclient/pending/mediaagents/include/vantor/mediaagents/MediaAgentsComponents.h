/* Placeholders: the audio player's and the external media player's
 * components, with the interfaces other parts take of them. */
#ifndef VANTOR_MEDIAAGENTS_MEDIA_AGENTS_COMPONENTS_H
#define VANTOR_MEDIAAGENTS_MEDIA_AGENTS_COMPONENTS_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ClientSdkAgents.h"
#include "clientsdk/Strings.h"
#include "clientsdk/core/Manufactory.h"
#include "vantor/agents/TemplateRuntime.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/settings/SettingsComponents.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class AudioPlayerObserverInterface {
public:
    struct Context {
        std::string audioItemId;
        std::chrono::milliseconds offset{0};
    };
    virtual ~AudioPlayerObserverInterface() = default;
    virtual void onPlayerActivityChanged(qvx::PlayerActivity state, const Context& context) = 0;
};

class AudioPlayerInterface {
public:
    virtual ~AudioPlayerInterface() = default;
    virtual void addObserver(std::shared_ptr<AudioPlayerObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<AudioPlayerObserverInterface> observer) = 0;
    virtual void stopPlayback() = 0;
};

class ExternalMediaPlayerObserverInterface {
public:
    virtual ~ExternalMediaPlayerObserverInterface() = default;
    virtual void onPlayerActivityChanged(const std::string& playerId, qvx::PlayerActivity state) = 0;
};

// A streaming service's adapter inside the external media player.
class ExternalMediaAdapterInterface {
public:
    virtual ~ExternalMediaAdapterInterface() = default;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace audioPlayer {

class AudioPlayer : public qvxCommon::sdkInterfaces::AudioPlayerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    void addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::AudioPlayerObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::AudioPlayerObserverInterface> observer) override;
    void stopPlayback() override;
    void setMetricRecorderDelegate(std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> delegate);
    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::AudioPlayerObserverInterface>> observers() const {
        return m_observers.get();
    }

private:
    ::vantor::pending::ObserverList<qvxCommon::sdkInterfaces::AudioPlayerObserverInterface> m_observers;
};

/* Empty ("createAudioPlayerInterfaceFailed" with a flag per missing one)
 * without the media-resource provider, shutdown notifier, default endpoint
 * registrar, player-info provider registrar or crypto factory, or when
 * switched to fail. */
std::shared_ptr<qvxCommon::sdkInterfaces::AudioPlayerInterface> createAudioPlayerInterface(
    std::shared_ptr<qvxCommon::utils::mediaPlayer::PooledMediaResourceProviderInterface> mediaResourceProvider,
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
    std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager,
    std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
    std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackRouterInterface> playbackRouter,
    std::shared_ptr<captions::CaptionManagerInterface> captionManager,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
    endpoints::DefaultEndpointCapabilitiesRegistrarInterface endpointCapabilitiesRegistrar,
    std::shared_ptr<templateRuntime::RenderPlayerInfoCardsProviderRegistrarInterface>
        renderPlayerInfoCardsProviderRegistrar,
    std::shared_ptr<crypto::CryptoFactoryInterface> cryptoFactory);

class AudioPlayerComponent {
public:
    // One required recipe: the audio player <- its twelve dependencies.
    static ocsdkManufactory::internal::CookBook getComponent();
};

}  // namespace audioPlayer

namespace externalMediaPlayer {

using AdapterCreateFunction = std::function<std::shared_ptr<qvxCommon::sdkInterfaces::ExternalMediaAdapterInterface>()>;
// Player key -> how its adapter is made.
using AdapterCreationMap = std::map<std::string, AdapterCreateFunction>;
using AdapterMap = std::map<std::string, std::shared_ptr<qvxCommon::sdkInterfaces::ExternalMediaAdapterInterface>>;

// The player registry other components take of the agent.
class ExternalPlayerRegistry {
public:
    virtual ~ExternalPlayerRegistry() = default;
    virtual AdapterMap getAdapters() = 0;
};

// The adapter a bare player id gets.
class ExternalMediaAdapter : public qvxCommon::sdkInterfaces::ExternalMediaAdapterInterface {};

class ExternalMediaPlayer : public ExternalPlayerRegistry {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // The agent with an adapter from each creation function that makes one;
    // empty when switched to fail.
    static std::shared_ptr<ExternalMediaPlayer> createExternalMediaPlayerWithAdapters(
        const AdapterCreationMap& adapterCreationMap,
        std::shared_ptr<templateRuntime::RenderPlayerInfoCardsProviderRegistrarInterface>
            renderPlayerInfoCardsProviderRegistrar,
        std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackRouterInterface> playbackRouter,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<certifiedSender::CertifiedSender> certifiedMessageSender,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        std::shared_ptr<qvxCommon::sdkInterfaces::StartupNotifierInterface> startupNotifier,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface endpointCapabilitiesRegistrar,
        std::shared_ptr<qvxCommon::sdkInterfaces::ApplicationAudioPipelineFactoryInterface> audioPipelineFactory,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
    AdapterMap getAdapters() override { return m_adapters; }
    void addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::ExternalMediaPlayerObserverInterface> observer);
    void removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::ExternalMediaPlayerObserverInterface> observer);

private:
    AdapterMap m_adapters;
    ::vantor::pending::ObserverList<qvxCommon::sdkInterfaces::ExternalMediaPlayerObserverInterface> m_observers;
};

class ExternalMediaPlayerComponent {
public:
    // Required: the agent (the map captured); retained: its ExternalPlayerRegistry.
    static ocsdkManufactory::internal::CookBook getComponent(const AdapterCreationMap& adapterCreationMap);
    // The same, each id's adapter a bare one.
    static ocsdkManufactory::internal::CookBook getComponent(const std::set<std::string>& adapterIds);
};

}  // namespace externalMediaPlayer
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
