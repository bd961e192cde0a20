#include "clientsdk/Logger.h"
#include "vantor/core/Manufactory.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"

namespace orlinClientSDK {
namespace capabilityAgents {

using ocsdkManufactory::internal::CookBook;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;
using ShutdownNotifier = std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>;
using Registrar = endpoints::DefaultEndpointCapabilitiesRegistrarInterface;
using ProviderRegistrar = std::shared_ptr<templateRuntime::RenderPlayerInfoCardsProviderRegistrarInterface>;

namespace audioPlayer {

::vantor::pending::PlaceholderControl& AudioPlayer::placeholder() { return ::vantor::pending::control<AudioPlayer>(); }

void AudioPlayer::addObserver(std::shared_ptr<sdk::AudioPlayerObserverInterface> observer) {
    placeholder().record("addObserver");
    m_observers.add(observer);
}

void AudioPlayer::removeObserver(std::shared_ptr<sdk::AudioPlayerObserverInterface> observer) {
    placeholder().record("removeObserver");
    m_observers.remove(observer);
}

void AudioPlayer::stopPlayback() { placeholder().record("stopPlayback"); }

void AudioPlayer::setMetricRecorderDelegate(std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    placeholder().record("setMetricRecorderDelegate");
}

std::shared_ptr<sdk::AudioPlayerInterface> createAudioPlayerInterface(
    std::shared_ptr<qvxCommon::utils::mediaPlayer::PooledMediaResourceProviderInterface> mediaResourceProvider,
    std::shared_ptr<sdk::MessageSenderInterface>, std::shared_ptr<sdk::FocusManagerInterface>,
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>,
    std::shared_ptr<sdk::PlaybackRouterInterface>, std::shared_ptr<captions::CaptionManagerInterface>,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>, ShutdownNotifier shutdownNotifier,
    Registrar endpointCapabilitiesRegistrar, ProviderRegistrar renderPlayerInfoCardsProviderRegistrar,
    std::shared_ptr<crypto::CryptoFactoryInterface> cryptoFactory) {
    AudioPlayer::placeholder().record("createAudioPlayerInterface");
    if (!mediaResourceProvider || !shutdownNotifier || !endpointCapabilitiesRegistrar ||
        !renderPlayerInfoCardsProviderRegistrar || !cryptoFactory) {
        ocsdkError(LogEntry("AudioPlayer", "createAudioPlayerInterfaceFailed")
                       .d("isPooledMediaResourceProviderNull", !mediaResourceProvider)
                       .d("isShutdownNotifierNull", !shutdownNotifier)
                       .d("isEndpointCapabilitiesRegistrarNull", !endpointCapabilitiesRegistrar)
                       .d("isRenderPlayerInfoCardsProviderRegistrarNull", !renderPlayerInfoCardsProviderRegistrar)
                       .d("isCryptoFactoryNull", !cryptoFactory));
        return nullptr;
    }
    if (AudioPlayer::placeholder().createFails()) {
        ocsdkError(LogEntry("AudioPlayer", "createAudioPlayerInterfaceFailed"));
        return nullptr;
    }
    return std::make_shared<AudioPlayer>();
}

CookBook AudioPlayerComponent::getComponent() {
    CookBook cookBook;
    cookBook.addRequiredFactory(&createAudioPlayerInterface);
    return cookBook;
}

}  // namespace audioPlayer

namespace externalMediaPlayer {

::vantor::pending::PlaceholderControl& ExternalMediaPlayer::placeholder() {
    return ::vantor::pending::control<ExternalMediaPlayer>();
}

std::shared_ptr<ExternalMediaPlayer> ExternalMediaPlayer::createExternalMediaPlayerWithAdapters(
    const AdapterCreationMap& adapterCreationMap, ProviderRegistrar, std::shared_ptr<sdk::SpeakerManagerInterface>,
    std::shared_ptr<sdk::FocusManagerInterface>, std::shared_ptr<sdk::PlaybackRouterInterface>,
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::MessageSenderInterface>,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>, std::shared_ptr<certifiedSender::CertifiedSender>,
    ShutdownNotifier, std::shared_ptr<sdk::StartupNotifierInterface>, Registrar,
    std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface>,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    placeholder().record("createExternalMediaPlayerWithAdapters");
    if (placeholder().createFails()) return nullptr;
    auto player = std::make_shared<ExternalMediaPlayer>();
    for (const auto& entry : adapterCreationMap) {
        auto adapter = entry.second ? entry.second() : nullptr;
        if (adapter) player->m_adapters.emplace(entry.first, std::move(adapter));
    }
    return player;
}

void ExternalMediaPlayer::addObserver(std::shared_ptr<sdk::ExternalMediaPlayerObserverInterface> observer) {
    placeholder().record("addObserver");
    m_observers.add(observer);
}

void ExternalMediaPlayer::removeObserver(std::shared_ptr<sdk::ExternalMediaPlayerObserverInterface> observer) {
    placeholder().record("removeObserver");
    m_observers.remove(observer);
}

CookBook ExternalMediaPlayerComponent::getComponent(const AdapterCreationMap& adapterCreationMap) {
    CookBook cookBook;
    cookBook.addRetainedFactory(
        [adapterCreationMap](ProviderRegistrar renderPlayerInfoCardsProviderRegistrar,
                             std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
                             std::shared_ptr<sdk::FocusManagerInterface> focusManager,
                             std::shared_ptr<sdk::PlaybackRouterInterface> playbackRouter,
                             std::shared_ptr<sdk::ContextManagerInterface> contextManager,
                             std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                             std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
                             std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
                             ShutdownNotifier shutdownNotifier,
                             std::shared_ptr<sdk::StartupNotifierInterface> startupNotifier, Registrar registrar,
                             std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface> audioPipelineFactory,
                             std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder)
            -> std::shared_ptr<ExternalMediaPlayer> {
            auto player = ExternalMediaPlayer::createExternalMediaPlayerWithAdapters(
                adapterCreationMap, std::move(renderPlayerInfoCardsProviderRegistrar), std::move(speakerManager),
                std::move(focusManager), std::move(playbackRouter), std::move(contextManager), std::move(messageSender),
                std::move(exceptionSender), std::move(certifiedSender), std::move(shutdownNotifier),
                std::move(startupNotifier), std::move(registrar), std::move(audioPipelineFactory),
                std::move(metricRecorder));
            if (!player) {
                ocsdkError(LogEntry("ExternalMediaPlayerComponent", "getCreateExternalMediaPlayerFailed")
                               .m("failed to create external media player"));
            }
            return player;
        });
    cookBook.addRequiredFactory(
        +[](std::shared_ptr<ExternalMediaPlayer> player) -> std::shared_ptr<ExternalPlayerRegistry> { return player; });
    return cookBook;
}

CookBook ExternalMediaPlayerComponent::getComponent(const std::set<std::string>& adapterIds) {
    AdapterCreationMap creationMap;
    for (const auto& id : adapterIds) {
        creationMap.emplace(id, [] { return std::make_shared<ExternalMediaAdapter>(); });
    }
    return getComponent(creationMap);
}

}  // namespace externalMediaPlayer
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
