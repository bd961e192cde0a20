/* Placeholder: the speaker manager agent. It keeps its observers and the
 * channel volumes it is given, one per type (the first of a type stays);
 * every change answers true at once. */
#ifndef VANTOR_AGENTS_SPEAKER_MANAGER_H
#define VANTOR_AGENTS_SPEAKER_MANAGER_H

#include <future>
#include <map>
#include <memory>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/SQLite.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Storage.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk/core/Endpoints.h"
#include "clientsdk/core/Media.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace speakerManager {

class SpeakerManager : public qvxCommon::sdkInterfaces::SpeakerManagerInterface {
public:
    using Type = qvxCommon::sdkInterfaces::ChannelVolumeType;
    using Options = qvxCommon::sdkInterfaces::SpeakerNotificationOptions;
    using Source = qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface::Source;
    using Settings = qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings;

    static ::vantor::pending::PlaceholderControl& placeholder();

    std::future<bool> setVolume(Type type, int8_t volume, const Options& options) override;
    void onExternalSpeakerSettingsUpdate(Type type, const Settings& settings, const Options& options) override;
    std::future<bool> adjustVolume(Type type, int8_t delta, const Options& options) override;
    std::future<bool> setMute(Type type, bool mute, const Options& options) override;
    std::future<bool> setVolume(Type type, int8_t volume, bool forceNoNotifications, Source source) override;
    std::future<bool> adjustVolume(Type type, int8_t delta, bool forceNoNotifications, Source source) override;
    std::future<bool> setMute(Type type, bool mute, bool forceNoNotifications, Source source) override;
    std::future<bool> setMaximumVolumeLimit(int8_t maximumVolumeLimit) override;
    std::future<bool> getSpeakerSettings(Type type, Settings* settings) override;
    // An empty observer is refused ("addSpeakerManagerObserverFailed", "nullObserver").
    void addSpeakerManagerObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface> observer) override;
    void removeSpeakerManagerObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface> observer) override;
    // An empty one is refused ("addChannelVolumeInterfaceFailed", "nullChannelVolumeInterface").
    void addChannelVolumeInterface(
        std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeInterface> channelVolumeInterface) override;

    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface>> observers() const {
        return m_observers.get();
    }
    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeInterface>> channelVolumes() const;

private:
    std::future<bool> answered(const std::string& call);

    ::vantor::pending::ObserverList<qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface> m_observers;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeInterface>> m_channelVolumes;
};

// The speaker manager's configuration ("speakerManagerCapabilityAgent").
class SpeakerManagerConfigInterface {
public:
    virtual ~SpeakerManagerConfigInterface() = default;
};

// Where the speaker manager keeps its settings.
class SpeakerManagerStorageInterface {
public:
    virtual ~SpeakerManagerStorageInterface() = default;
};

// Empty ("nullMiscStorage") without a misc storage, or when switched to fail.
std::shared_ptr<SpeakerManagerStorageInterface> createSpeakerManagerStorage(
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::MiscStorageInterface> miscStorage);
std::shared_ptr<SpeakerManagerConfigInterface> createSpeakerManagerConfiguration();

class SpeakerManagerFactories {
public:
    // Empty ("nullShutdownNotifier", "nullEndpointCapabilitiesRegistrar"),
    // or when switched to fail ("errorSpeakerManagerCreate").
    static std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> createSpeakerManagerCapabilityAgent(
        std::shared_ptr<SpeakerManagerConfigInterface> configuration,
        std::shared_ptr<SpeakerManagerStorageInterface> storage,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface registrar,
        std::vector<std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeInterface>> channelVolumes);
};

}  // namespace speakerManager
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
