// Stand-ins the voice client core's tests share: players and speakers
// that do nothing, a channel volume factory remembering what it made its
// volumes from, one supported locale, a capabilities delegate that takes
// every endpoint (or refuses every one).
#ifndef VANTOR_CORE_TESTS_CLIENT_FAKES_H
#define VANTOR_CORE_TESTS_CLIENT_FAKES_H

#include <memory>

#include "ClientSdkAgents.h"
#include "vantor/core/ApplicationAudioPipeline.h"

namespace clientfakes {

using namespace orlinClientSDK;
namespace sdk = qvxCommon::sdkInterfaces;

// A player that takes no source: setSource answers ERROR_SOURCE_ID in all three forms and the
// controls answer false, so code that checks the results sees a failure. Observers are dropped, so
// no playback callback ever comes from it.
class NoPlayer : public qvxCommon::utils::mediaPlayer::MediaPlayerInterface {
public:
    using SourceConfig = qvxCommon::utils::mediaPlayer::SourceConfig;
    SourceId setSource(std::shared_ptr<qvxCommon::qvx::attachment::AttachmentReader>,
                       const qvxCommon::utils::AudioFormat*, const SourceConfig&) override {
        return ERROR_SOURCE_ID;
    }
    SourceId setSource(std::shared_ptr<std::istream>, bool, const SourceConfig&, qvxCommon::utils::MediaType) override {
        return ERROR_SOURCE_ID;
    }
    SourceId setSource(const std::string&, std::chrono::milliseconds, const SourceConfig&, bool,
                       const qvxCommon::utils::mediaPlayer::PlaybackContext&) override {
        return ERROR_SOURCE_ID;
    }
    bool play(SourceId) override { return false; }
    bool stop(SourceId) override { return false; }
    bool pause(SourceId) override { return false; }
    bool resume(SourceId) override { return false; }
    std::chrono::milliseconds getOffset(SourceId) override { return {}; }
    uint64_t getNumBytesBuffered() override { return 0; }
    qvxCommon::utils::Optional<qvxCommon::utils::mediaPlayer::MediaPlayerState> getMediaPlayerState(SourceId) override {
        // An empty Optional, meaning no state, rather than a state with zero values.
        return {};
    }
    void addObserver(std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface>) override {}
    void removeObserver(std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface>) override {}
};

// A speaker that reports success without doing anything. getSpeakerSettings returns true but does
// not write to the pointer, so a caller sees whatever its settings held before the call.
class NoSpeaker : public sdk::SpeakerInterface {
public:
    bool setVolume(int8_t) override { return true; }
    bool setMute(bool) override { return true; }
    bool getSpeakerSettings(SpeakerSettings*) override { return true; }
};

// A channel volume per request, remembering what it was made from.
class RecordingVolume : public sdk::ChannelVolumeInterface {
public:
    // Parameters and members share names: in the initialiser list the name outside the brackets is
    // the member and the one inside is the parameter, which is empty after the move.
    RecordingVolume(std::shared_ptr<sdk::SpeakerInterface> speaker, sdk::ChannelVolumeType type)
        : speaker(std::move(speaker)), type(type) {}
    bool startDucking() override { return true; }
    bool stopDucking() override { return true; }
    bool setUnduckedVolume(int8_t) override { return true; }
    bool adjustUnduckedVolume(int8_t) override { return true; }
    bool setMute(bool) override { return true; }
    // True without filling in the settings, as with NoSpeaker, so the caller's struct must be
    // initialised beforehand.
    bool getSpeakerSettings(sdk::SpeakerInterface::SpeakerSettings*) const override { return true; }
    sdk::ChannelVolumeType getSpeakerType() const override { return type; }
    // Every instance has the same id, so tests must tell volumes apart by pointer, speaker or
    // type.
    size_t getId() const override { return 1; }
    // Public, since the interface methods here give access to the type but not to the speaker; a
    // test reads it through the concrete class.
    std::shared_ptr<sdk::SpeakerInterface> speaker;
    sdk::ChannelVolumeType type;
};

class RecordingVolumeFactory : public sdk::ChannelVolumeFactoryInterface {
public:
    // Each call makes a new volume, even for the same speaker and type. The function argument is
    // dropped and cannot be checked afterwards.
    std::shared_ptr<sdk::ChannelVolumeInterface> createChannelVolumeInterface(
        std::shared_ptr<sdk::SpeakerInterface> speaker, sdk::ChannelVolumeType type,
        std::function<float(float)>) override {
        return std::make_shared<RecordingVolume>(std::move(speaker), type);
    }
};

// The supported set, the default locale and the list of defaults all say en-US and have to stay in
// agreement. Changes are refused, and no locale, en-US included, has wake words.
class OneLocale : public sdk::LocaleAssetsManagerInterface {
public:
    bool changeAssets(const Locales&, const WakeWords&) override { return false; }
    void cancelOngoingChange() override {}
    std::set<Locale> supportedLocaleSet() const override { return {"en-US"}; }
    LocaleCombinations localeCombinationSet() const override { return {}; }
    Locale deviceDefaultLocale() const override { return "en-US"; }
    Locales deviceDefaultLocales() const override { return {"en-US"}; }
    WakeWordsSets defaultWakeWordSets() const override { return {}; }
    std::map<Locale, WakeWordsSets> languageWakeWordSets() const override { return {}; }
    std::map<Locale, WakeWordsSets> localeWakeWordSets() const override { return {}; }
    WakeWordsSets wakeWordSetsFor(const Locale&) const override { return {}; }
    void addLocaleAssetsObserver(const std::shared_ptr<sdk::LocaleAssetsObserverInterface>&) override {}
    // Nothing was kept by addLocaleAssetsObserver, so there is nothing to remove and the answer is
    // false.
    bool removeLocaleAssetsObserver(const std::shared_ptr<sdk::LocaleAssetsObserverInterface>&) override {
        return false;
    }
    void setEndpointRegistrationManager(
        std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface>) override {}
    void onCapabilityConfigurationChanged(const qvxCommon::qvx::CapabilityConfiguration&) override {}
};

// Keeps no endpoints and no observers: its answers come from constants and one flag, and nobody is
// told about a result. A test that needs a publication outcome has to produce it itself.
class NullDelegate : public sdk::CapabilitiesDelegateInterface {
public:
    bool addOrUpdateEndpoint(const qvxCommon::qvx::QVXDiscoveryEndpointAttributes&, const Capabilities&) override {
        // The flag is read on each call, so a test can switch between accepting and refusing while
        // the delegate is in use.
        return accepts;
    }
    // Deleting succeeds whatever accepts says, even for an endpoint that was refused before.
    bool deleteEndpoint(const qvxCommon::qvx::QVXDiscoveryEndpointAttributes&, const Capabilities&) override {
        return true;
    }
    void addCapabilitiesObserver(std::shared_ptr<sdk::CapabilitiesObserverInterface>) override {}
    void removeCapabilitiesObserver(std::shared_ptr<sdk::CapabilitiesObserverInterface>) override {}
    void invalidateCapabilities() override {}
    void setMessageSender(const std::shared_ptr<sdk::MessageSenderInterface>&) override {}
    void onOrlinEventProcessedReceived(const std::string&) override {}
    // False: every endpoint is refused.
    bool accepts = true;
};

}  // namespace clientfakes

#endif
