/* Placeholders: the settings agents the device's capabilities build makes,
 * each refusing its missing inputs with its own reasons, the software
 * update manager and its storage, and the audio front-end controller. */
#ifndef VANTOR_SETTINGS_SETTING_AGENTS_H
#define VANTOR_SETTINGS_SETTING_AGENTS_H

#include <cstdint>
#include <memory>
#include <string>

#include "clientsdk/Configuration.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/CertifiedSender.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "vantor/app/SettingTypes.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace util {
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util
namespace vantorApp {
// Declared without a definition because the factories below only pass these two around in
// shared_ptr, which accepts an incomplete type. Code that calls into one needs its full header.
class AudioFrontEndPublisher;
class SoftwareUpdateController;
}  // namespace vantorApp
}  // namespace corvane

namespace orlinClientSDK {
namespace capabilityAgents {

namespace sdk = qvxCommon::sdkInterfaces;
using ExceptionSender = std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>;
// Shared handle to one setting, with the setting's value type as parameter: SettingPtr<int8_t> is
// std::shared_ptr<settings::SettingInterface<int8_t>>. Agents taking one share the setting with
// its other holders and don't own it alone.
template <typename T>
using SettingPtr = std::shared_ptr<settings::SettingInterface<T>>;

namespace audioFrontEnd {
// Makes the voice client's audio front-end controller over the publisher,
// the source of its reference level.
class AudioFrontEndControllerFactory {
public:
    // Static like create, so the control is reachable without a factory object. It comes back by
    // reference, so a switch set through it acts on the control itself and not on a copy.
    static ::vantor::pending::PlaceholderControl& placeholder();
    // None without a publisher.
    static qvxCommon::utils::Optional<std::shared_ptr<sdk::CapabilityConfigurationInterface>> create(
        std::shared_ptr<corvane::vantorApp::AudioFrontEndPublisher> publisher);
};
}  // namespace audioFrontEnd

namespace managedDevice {
// Adds no data members of its own, as do the other agents here, so what an instance holds is
// whatever its base keeps.
class ManagedDevice : public ::vantor::pending::PlaceholderAgent {
public:
    // The three settings stop at this function: the constructor has room for the exception sender
    // alone, so an agent that should use a setting later needs a field and a wider constructor.
    static std::shared_ptr<ManagedDevice> create(ExceptionSender sender,
                                                 SettingPtr<settings::SetupModePrivileges> setupModePrivileges,
                                                 SettingPtr<settings::ErrorSuppressions> errorSuppression,
                                                 SettingPtr<int8_t> maximumVolumeLimit);
    // Public so that std::make_shared can reach it, but it checks nothing; go through create.
    // Being explicit, it keeps a bare sender from turning into an agent by conversion.
    explicit ManagedDevice(ExceptionSender sender) : PlaceholderAgent("ManagedDevice", std::move(sender)) {}
};
}  // namespace managedDevice

namespace acousticConfirmation {
class AcousticConfirmation : public ::vantor::pending::PlaceholderAgent {
public:
    // Sender first and setting second, the reverse of the one-setting agents further down.
    static std::shared_ptr<AcousticConfirmation> create(ExceptionSender sender,
                                                        SettingPtr<settings::AcousticConfirmationSettingType> setting);
    explicit AcousticConfirmation(ExceptionSender sender)
        : PlaceholderAgent("AcousticConfirmation", std::move(sender)) {}
};
}  // namespace acousticConfirmation

namespace deviceDiscovery {
// Needs the external media player's adapter "spotify_esdk".
class DeviceDiscoveryCA : public ::vantor::pending::PlaceholderAgent {
public:
    // Takes the whole player registry and not a single adapter, so the adapter has to be looked up
    // by its name.
    static std::shared_ptr<DeviceDiscoveryCA> create(
        std::shared_ptr<externalMediaPlayer::ExternalPlayerRegistry> externalMediaPlayer, ExceptionSender sender);
    // The name handed to the base is "DeviceDiscovery", without the class's CA suffix; a search by
    // class name won't find it.
    explicit DeviceDiscoveryCA(ExceptionSender sender) : PlaceholderAgent("DeviceDiscovery", std::move(sender)) {}
};
}  // namespace deviceDiscovery

namespace softwareUpdate {
// Stores nothing yet; opening always succeeds.
class SoftwareUpdateSQLiteStorage {
public:
    // The storage is not a PlaceholderAgent, so it declares a control of its own.
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Making the storage and opening it are separate steps: a non-null result says nothing about
    // the database until openOrCreate has returned true. The configuration is only borrowed, by
    // const reference.
    static std::shared_ptr<SoftwareUpdateSQLiteStorage> create(
        const qvxCommon::utils::configuration::ConfigurationNode& root);
    // Virtual so that a subclass put in the storage's place is destroyed completely through a base
    // pointer.
    virtual ~SoftwareUpdateSQLiteStorage() = default;
    // Opens or creates the database and its tables.
    bool openOrCreate();
};
// The "SoftwareUpdate" agent.
class SoftwareUpdateManager : public ::vantor::pending::PlaceholderAgent {
public:
    // Controller, message sender, storage and certified sender are inputs of this function only;
    // the constructor below receives just the exception sender.
    static std::shared_ptr<SoftwareUpdateManager> create(
        std::shared_ptr<corvane::vantorApp::SoftwareUpdateController> controller,
        std::shared_ptr<sdk::MessageSenderInterface> messageSender,
        std::shared_ptr<SoftwareUpdateSQLiteStorage> storage,
        std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender, ExceptionSender sender);
    explicit SoftwareUpdateManager(ExceptionSender sender) : PlaceholderAgent("SoftwareUpdate", std::move(sender)) {}
    // Whether an update was under way when the device started; none here.
    bool checkInProgressUpdate();
};
}  // namespace softwareUpdate

namespace presence {
class PresenceCapabilityAgent : public ::vantor::pending::PlaceholderAgent {
public:
    // Hands back a unique_ptr, unlike the other agents here: the caller is the sole owner and must
    // move it, for example into a shared_ptr, before several parts can hold the agent.
    static std::unique_ptr<PresenceCapabilityAgent> create(
        SettingPtr<std::string> bleDetectionMode,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> dataManager, ExceptionSender sender);
    explicit PresenceCapabilityAgent(ExceptionSender sender) : PlaceholderAgent("Presence", std::move(sender)) {}
};
}  // namespace presence

namespace adaptiveVolume {
// One object in three roles: agent, observer of the speaker manager and observer of the speech
// synthesizer. Deriving from the observer interfaces registers nothing; the object has to be added
// to each source separately. The using-declaration puts the synthesizer's onStateChanged in this
// class's own scope, so a call on an AdaptiveVolume finds it without searching three bases.
class AdaptiveVolume : public ::vantor::pending::PlaceholderAgent,
                       public sdk::SpeakerManagerObserverInterface,
                       public sdk::SpeechSynthesizerObserverInterface {
public:
    static std::shared_ptr<AdaptiveVolume> create(ExceptionSender sender,
                                                  std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                                                  std::shared_ptr<sdk::SpeakerInterface> speaker,
                                                  std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>);
    explicit AdaptiveVolume(ExceptionSender sender) : PlaceholderAgent("AdaptiveVolume", std::move(sender)) {}
    // Source and settings arrive by reference, so copy whatever must outlast the call.
    void onSpeakerSettingsChanged(const Source& source, const sdk::ChannelVolumeType& type,
                                  const sdk::SpeakerInterface::SpeakerSettings& settings) override;
    using SpeechSynthesizerObserverInterface::onStateChanged;
};
}  // namespace adaptiveVolume

// The one-setting agents.
namespace followUpMode {
class FollowUpMode : public ::vantor::pending::PlaceholderAgent {
public:
    // The setting comes first and the sender last, an order the three agents after this one share.
    static std::shared_ptr<FollowUpMode> create(SettingPtr<settings::FollowUpModeSettingType> setting,
                                                ExceptionSender sender);
    explicit FollowUpMode(ExceptionSender sender) : PlaceholderAgent("FollowUpMode", std::move(sender)) {}
};
}  // namespace followUpMode
namespace assistantsVoice {
class AssistantsVoice : public ::vantor::pending::PlaceholderAgent {
public:
    static std::shared_ptr<AssistantsVoice> create(SettingPtr<settings::AssistantsVoiceSettingType> setting,
                                                   ExceptionSender sender);
    explicit AssistantsVoice(ExceptionSender sender) : PlaceholderAgent("AssistantsVoice", std::move(sender)) {}
};
}  // namespace assistantsVoice
namespace adaptiveListening {
class AdaptiveListening : public ::vantor::pending::PlaceholderAgent {
public:
    static std::shared_ptr<AdaptiveListening> create(SettingPtr<settings::AdaptiveListeningSettingType> setting,
                                                     ExceptionSender sender);
    explicit AdaptiveListening(ExceptionSender sender) : PlaceholderAgent("AdaptiveListening", std::move(sender)) {}
};
}  // namespace adaptiveListening
namespace orlinLocalization {
class OrlinLocalization : public ::vantor::pending::PlaceholderAgent {
public:
    // The setting is typed as a plain string, the same type PresenceCapabilityAgent::create takes
    // for its detection mode. The compiler can't tell the two apart, so check at the call which
    // setting is passed.
    static std::shared_ptr<OrlinLocalization> create(SettingPtr<std::string> setting, ExceptionSender sender);
    // The base gets "Orlin.Localization", with a dot, so the agent's name differs from the class
    // name.
    explicit OrlinLocalization(ExceptionSender sender) : PlaceholderAgent("Orlin.Localization", std::move(sender)) {}
};
}  // namespace orlinLocalization

}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
