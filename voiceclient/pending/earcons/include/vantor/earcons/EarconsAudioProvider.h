/* Placeholders: the process-wide provider of the device's earcon sounds
 * and the device audio factory whose getters hand out its interfaces.
 * No sound exists yet: every factory opens an empty stream, and no asset
 * is ever available. */
#ifndef VANTOR_EARCONS_EARCONS_AUDIO_PROVIDER_H
#define VANTOR_EARCONS_EARCONS_AUDIO_PROVIDER_H

#include <memory>
#include <string>

#include "clientsdk/assets/Client.h"
#include "clientsdk/core/SystemSound.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

namespace audioIf = orlinClientSDK::qvxCommon::sdkInterfaces::audio;

class EarconsAudioProvider : public audioIf::AlertsAudioFactoryInterface,
                             public audioIf::NotificationsAudioFactoryInterface,
                             public audioIf::CommunicationsAudioFactoryInterface,
                             public audioIf::SystemSoundAudioFactoryInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Made on the first call (recording "create"), the same one after.
    static std::shared_ptr<EarconsAudioProvider> getInstance(
        std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
        std::shared_ptr<util::VipcWrapper> vipcWrapper);

    audioIf::AudioFactory alarmDefault() const override { return none(); }
    audioIf::AudioFactory alarmShort() const override { return none(); }
    audioIf::AudioFactory timerDefault() const override { return none(); }
    audioIf::AudioFactory timerShort() const override { return none(); }
    audioIf::AudioFactory reminderDefault() const override { return none(); }
    audioIf::AudioFactory reminderShort() const override { return none(); }
    bool downloadAsset(const std::string&, const std::string&) override { return false; }
    bool isAssetAvailable(const std::string&, const std::string&) override { return false; }
    audioIf::AudioStream getAsset(const std::string&, const std::string&) override { return none()(); }
    audioIf::AudioFactory notificationDefault() const override { return none(); }
    audioIf::AudioFactory callConnectedRingtone() const override { return none(); }
    audioIf::AudioFactory callDisconnectedRingtone() const override { return none(); }
    audioIf::AudioFactory outboundRingtone() const override { return none(); }
    audioIf::AudioFactory dropInIncoming() const override { return none(); }
    audioIf::AudioFactory callIncomingRingtone() const override { return none(); }
    audioIf::AudioFactory endSpeechTone(const std::string&) const override { return none(); }
    audioIf::AudioFactory wakeWordNotificationTone(const std::string&) const override { return none(); }

private:
    static audioIf::AudioFactory none();
};

class DeviceAudioFactory : public audioIf::AudioFactoryInterface {
public:
    DeviceAudioFactory(
        std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
        std::shared_ptr<util::VipcWrapper> vipcWrapper)
        : m_artifacts(std::move(artifacts)), m_vipcWrapper(std::move(vipcWrapper)) {}
    std::shared_ptr<audioIf::AlertsAudioFactoryInterface> alerts() const override { return provider(); }
    std::shared_ptr<audioIf::NotificationsAudioFactoryInterface> notifications() const override { return provider(); }
    std::shared_ptr<audioIf::CommunicationsAudioFactoryInterface> communications() const override { return provider(); }
    std::shared_ptr<audioIf::SystemSoundAudioFactoryInterface> systemSounds() const override { return provider(); }

private:
    std::shared_ptr<EarconsAudioProvider> provider() const {
        return EarconsAudioProvider::getInstance(m_artifacts, m_vipcWrapper);
    }
    const std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> m_artifacts;
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
