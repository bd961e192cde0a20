/*
 * Keeps a speaker's volume and mute flag and turns the two into one volume on a filtering output,
 * which also receives equalizer levels and fade-ins. Both setters store their value and then go
 * through applySpeakerSettings, so the output follows the stored pair. Reading the settings
 * returns the stored values, which differ from the output's volume while muted.
 */
#include "lyrantplayer/SoftwareSpeaker.h"

#include <algorithm>

namespace lyrant {

namespace eq = orlinClientSDK::ocsdkEqualizerInterfaces;

std::shared_ptr<SoftwareSpeaker> SoftwareSpeaker::create(const std::string &,
                                                         std::shared_ptr<FilteringPlaybackDelegate> filteringDelegate) {
    // A null filter is refused here because the other methods dereference it unchecked.
    if (!filteringDelegate) return nullptr;
    return std::shared_ptr<SoftwareSpeaker>(new SoftwareSpeaker(std::move(filteringDelegate)));
}

SoftwareSpeaker::SoftwareSpeaker(std::shared_ptr<FilteringPlaybackDelegate> filteringDelegate)
    : mFilteringDelegate(std::move(filteringDelegate)) {}

SoftwareSpeaker::~SoftwareSpeaker() = default;

bool SoftwareSpeaker::setVolume(int8_t volume) {
    mVolume = std::max<int8_t>(MIN_VOLUME, std::min<int8_t>(MAX_VOLUME, volume));
    return applySpeakerSettings();
}

bool SoftwareSpeaker::setMute(bool mute) {
    mMute = mute;
    return applySpeakerSettings();
}

bool SoftwareSpeaker::applySpeakerSettings() {
    // Muting sends 0 but leaves mVolume alone, so unmuting restores the latest volume, even one
    // set while muted.
    mFilteringDelegate->setVolume(mMute ? 0 : mVolume);
    return true;
}

bool SoftwareSpeaker::getSpeakerSettings(SpeakerSettings *settings) {
    if (!settings) return false;
    settings->volume = mVolume;
    settings->mute = mMute;
    return true;
}

void SoftwareSpeaker::setEqualizerBandLevels(eq::EqualizerBandLevelMap levels) {
    // A band missing from the map is sent as 0, not left at its previous level.
    auto level = [&](eq::EqualizerBand band) {
        auto it = levels.find(band);
        return it == levels.end() ? 0 : it->second;
    };
    mFilteringDelegate->setEqualizerBandLevels(level(eq::EqualizerBand::BASS), level(eq::EqualizerBand::MIDRANGE),
                                               level(eq::EqualizerBand::TREBLE));
}

int32_t SoftwareSpeaker::getMinimumBandLevel() { return mFilteringDelegate->getMinimumBandLevel(); }
int32_t SoftwareSpeaker::getMaximumBandLevel() { return mFilteringDelegate->getMaximumBandLevel(); }

bool SoftwareSpeaker::applyFadeIn(
    const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig &config) {
    if (config.enabled) mFilteringDelegate->applyFadeIn(config.startGain, config.endGain, config.duration.count());
    return true;
}

}  // namespace lyrant
