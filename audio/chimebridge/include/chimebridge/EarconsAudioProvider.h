/* The one place earcon sounds are found and started: the voice client and
 * the UX event daemon take their alarm, timer, reminder, call, notification
 * and speech sounds from it, and play UX earcons on a media player through
 * it.
 *
 * A sound is searched, on every call of its factory, in the default earcon
 * folder's "base/" (only when no locale is given), the directory the voice
 * client announced ("EarconDirectoryChanged"), the locale's folder and the
 * language's folder; a sound found nowhere is a null stream and a
 * "missingEarcon" metric. Assistants with their own speech sounds name them
 * in the locale configuration (onI18NConfigChanged); their sounds arrive as
 * downloaded artifacts, indexed by wake word. */
#ifndef CHIMEBRIDGE_EARCONS_AUDIO_PROVIDER_H
#define CHIMEBRIDGE_EARCONS_AUDIO_PROVIDER_H

#include "chimebridge_export.h"

#include "clientsdk/assets/Client.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/SystemSound.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace corvane {
namespace util {
class VipcWrapper;
class VipcPayload;
}  // namespace util

namespace vantorApp {

namespace audioIf = orlinClientSDK::qvxCommon::sdkInterfaces::audio;
namespace assetsIf = orlinClientSDK::ocsdkAssets::clientInterfaces;
using EarconsMediaPlayer = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface;

class CHIMEBRIDGE_EXPORT EarconsAudioProvider : public audioIf::AlertsAudioFactoryInterface,
                                                public audioIf::CommunicationsAudioFactoryInterface,
                                                public audioIf::NotificationsAudioFactoryInterface,
                                                public audioIf::SystemSoundAudioFactoryInterface,
                                                public assetsIf::ArtifactStateObserverInterface {
public:
    // The voice client's service and the event that names a new directory.
    static constexpr const char* VANTOR_SERVICE = "com.corvane.vantor";
    static constexpr const char* EARCON_DIRECTORY_CHANGED = "EarconDirectoryChanged";

    // Null when either argument is null or the subscription fails (logged).
    static std::shared_ptr<EarconsAudioProvider> create(
        std::shared_ptr<assetsIf::ArtifactWrapperFactoryInterface> artifactWrapperFactory,
        std::shared_ptr<util::VipcWrapper> vipcWrapper);
    ~EarconsAudioProvider() override;

    // The default earcon folder: the share folder + "earcon/".
    static std::string defaultEarconDirectory();

    // False, keeping the directory in force, for an empty or missing path.
    bool setEarconDirectory(const std::string& directory);

    audioIf::AudioFactory alarmDefault() const override;
    audioIf::AudioFactory alarmShort() const override;
    audioIf::AudioFactory timerDefault() const override;
    audioIf::AudioFactory timerShort() const override;
    audioIf::AudioFactory reminderDefault() const override;
    audioIf::AudioFactory reminderShort() const override;
    bool downloadAsset(const std::string& url, const std::string& name) override;
    bool isAssetAvailable(const std::string& url, const std::string& name) override;
    audioIf::AudioStream getAsset(const std::string& url, const std::string& name) override;

    audioIf::AudioFactory callConnectedRingtone() const override;
    audioIf::AudioFactory callDisconnectedRingtone() const override;
    audioIf::AudioFactory outboundRingtone() const override;
    audioIf::AudioFactory dropInIncoming() const override;
    audioIf::AudioFactory callIncomingRingtone() const override;

    audioIf::AudioFactory notificationDefault() const override;

    audioIf::AudioFactory endSpeechTone(const std::string& wakeWord = "") const override;
    audioIf::AudioFactory wakeWordNotificationTone(const std::string& wakeWord = "") const override;

    void stateChanged(std::shared_ptr<orlinClientSDK::ocsdkAssets::commonInterfaces::ArtifactRequest> request,
                      orlinClientSDK::ocsdkAssets::commonInterfaces::State state) override;
    // The locale configuration in `directory` changed: the agents with sounds
    // of their own are requested per locale.
    void onI18NConfigChanged(const std::string& directory);
    // The wake word's own `earconName`, else the default file searched by name.
    audioIf::AudioStream customEarconFactory(const std::string& wakeWord, const std::string& earconName,
                                             const std::string& defaultFile) const;

    // The sound `name` searched without a locale, with `locale`, or the file
    // at `path`; the stream is null when nothing was found.
    audioIf::AudioStream earconFromFileFactory(const std::string& name) const;
    audioIf::AudioStream earconFromLocaleFileFactory(const std::string& name, const std::string& locale) const;
    audioIf::AudioStream earconFromPathFileFactory(const std::string& path) const;
    static audioIf::AudioStream streamFromFile(const std::string& path);

    // Hands the sound to `player` and starts it; the source id, 0 on failure.
    // A full path replaces the search by name (the name is still required);
    // a positive offset seeks from the start before playing.
    uint64_t playEarcon(const std::shared_ptr<EarconsMediaPlayer>& player, const std::string& name) const;
    uint64_t playEarcon(const std::shared_ptr<EarconsMediaPlayer>& player, const std::string& name,
                        const std::string& locale) const;
    uint64_t playEarcon(const std::shared_ptr<EarconsMediaPlayer>& player, const std::string& name,
                        const std::string& locale, const std::string& fullPath, std::chrono::milliseconds offset) const;
    bool stopEarcon(const std::shared_ptr<EarconsMediaPlayer>& player, uint64_t sourceId) const;

private:
    EarconsAudioProvider(std::shared_ptr<assetsIf::ArtifactWrapperFactoryInterface> artifactWrapperFactory,
                         std::shared_ptr<util::VipcWrapper> vipcWrapper);
    bool initialize();
    void vipcBroadcastEventListener(const std::string& eventName, util::VipcPayload& payload);
    // A factory searching `name` each time it is called, while the provider lives.
    audioIf::AudioFactory fileFactory(const char* name) const;
    std::string earconDirectory() const;

    using Filters = orlinClientSDK::ocsdkAssets::commonInterfaces::Filters;
    using EarconPaths = std::map<std::string, std::string>;
    // One agent's wake words and the wrapper fetching its sounds for one locale.
    struct ArtifactWakewordStruct {
        std::set<std::string> wakeWords;
        std::shared_ptr<assetsIf::ArtifactWrapperInterface> wrapper;
    };
    // Requests the artifact of one (agent, locale); false when the handling ends.
    bool requestAgentArtifact(const Filters& filters, const std::set<std::string>& wakeWords);
    audioIf::AudioFactory systemSoundFactory(const std::string& wakeWord, const char* earconName,
                                             const char* defaultFile) const;
    // The wrapper of a URL asset; a failure logged under `event` with the
    // reason given for it (none: silent).
    std::shared_ptr<assetsIf::ArtifactWrapperInterface> urlArtifact(const std::string& url, const std::string& name,
                                                                    const char* event, const char* requestFailed,
                                                                    const char* wrapperFailed) const;

    std::weak_ptr<EarconsAudioProvider> m_self;
    const std::shared_ptr<assetsIf::ArtifactWrapperFactoryInterface> m_artifactWrapperFactory;
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    mutable std::mutex m_mutex;
    std::string m_earconDirectory;
    std::map<Filters, ArtifactWakewordStruct> m_artifacts;
    std::map<std::string, std::shared_ptr<const EarconPaths>> m_customEarcons;
    bool m_subscribed = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
