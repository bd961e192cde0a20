/* Placeholders: the playback engine's factory of named media players and
 * the speaker of each named player, reached over the D-Bus IPC. A player
 * takes no source; a speaker keeps the settings it is given. A test can
 * make the creation of one named player or speaker fail. */
#ifndef VANTOR_PLAYBACK_LYRANT_H
#define VANTOR_PLAYBACK_LYRANT_H

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Media.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/pending/PlaceholderMediaPlayer.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
class PowerResourceManagerInterface;
}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace corvane {
namespace lyrant {

// The names whose creation a test made fail, shared by the player and
// the speaker placeholders.
class FailingNames {
public:
    void add(const std::string& name);
    bool contains(const std::string& name) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_names;
};

class LyrantSpeakerMipc : public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface,
                          public orlinClientSDK::mediaPlayer::FadingInterface,
                          public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static FailingNames& failingNames();
    // Empty for an empty name or one made to fail.
    static std::shared_ptr<LyrantSpeakerMipc> create(const std::string& playerName, const std::string& text);
    // The speakers made that still live.
    static std::vector<std::shared_ptr<LyrantSpeakerMipc>> made();
    explicit LyrantSpeakerMipc(std::string playerName) : m_playerName(std::move(playerName)) {}

    const std::string& playerName() const { return m_playerName; }
    bool setVolume(int8_t volume) override;
    bool setMute(bool mute) override;
    bool getSpeakerSettings(SpeakerSettings* settings) override;
    bool applyFadeIn(const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig&) override {
        return true;
    }
    void setEqualizerBandLevels(orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerBandLevelMap) override {}
    int32_t getMinimumBandLevel() override { return kBandLimit * -1; }
    int32_t getMaximumBandLevel() override { return kBandLimit; }

private:
    static constexpr int32_t kBandLimit = 6;
    const std::string m_playerName;
    std::mutex m_mutex;
    SpeakerSettings m_settings;
};

class LyrantFactory {
public:
    using MediaPlayer = std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface>;
    // Records "create:<name>" and "shutdown"; each player's shutdown records
    // "shutdown:<name>".
    static ::vantor::pending::PlaceholderControl& placeholder();
    static FailingNames& failingNames();
    // Empty for an empty name or one made to fail.
    static MediaPlayer create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        const std::string& name, std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager);
    static void shutdown();
};

}  // namespace lyrant
}  // namespace corvane

#endif
