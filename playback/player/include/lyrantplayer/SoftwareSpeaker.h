// Volume, mute, equaliser and fade-in of a player whose output applies
// them in software (a filtering output). Settings live in memory only.
#ifndef LYRANTPLAYER_SOFTWARE_SPEAKER_H
#define LYRANTPLAYER_SOFTWARE_SPEAKER_H

#include <memory>
#include <string>

#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Media.h"
#include "lyrant/FilteringPlaybackDelegate.h"
#include "lyrantplayer_export.h"

namespace lyrant {

class LYRANTPLAYER_EXPORT SoftwareSpeaker : public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface,
                                            public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerInterface,
                                            public orlinClientSDK::mediaPlayer::FadingInterface {
public:
    // Empty without a filtering output.
    static std::shared_ptr<SoftwareSpeaker> create(const std::string &name,
                                                   std::shared_ptr<FilteringPlaybackDelegate> filteringDelegate);
    ~SoftwareSpeaker() override;

    // Clamped to 0..100; the output gets 0 while muted.
    bool setVolume(int8_t volume) override;
    // Unmuting gives the output the last volume again.
    bool setMute(bool mute) override;
    bool getSpeakerSettings(SpeakerSettings *settings) override;
    bool applySpeakerSettings();

    // BASS, MIDRANGE and TREBLE (a missing one as 0); other bands ignored.
    void setEqualizerBandLevels(orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerBandLevelMap levels) override;
    int32_t getMinimumBandLevel() override;
    int32_t getMaximumBandLevel() override;

    // Applied when enabled; true either way.
    bool applyFadeIn(const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig &config) override;

private:
    explicit SoftwareSpeaker(std::shared_ptr<FilteringPlaybackDelegate> filteringDelegate);

    const std::shared_ptr<FilteringPlaybackDelegate> mFilteringDelegate;
    int8_t mVolume = 100;
    bool mMute = false;
};

}  // namespace lyrant

#endif
