// Parameters, formats and audio focus: refused until they are
// carried.
#include "AudioManagerMipc.h"
#include "Log.h"

namespace calvex {
namespace audio {
namespace framework {

#define AM_REFUSE()                                    \
    AM_LOG(3, __func__, "%s(): Unsupported API");      \
    return kAudioUnsupported

int32_t AudioManagerMipc::setParameters(const std::string &) { AM_REFUSE(); }
std::string AudioManagerMipc::getParameters(const std::string &) {
    AM_LOG(3, __func__, "%s(): Unsupported API");
    return std::string();
}
int32_t AudioManagerMipc::getAudioUsageStatistics(corvane_audio_usage_e, bool *, uint64_t *) { AM_REFUSE(); }
int32_t AudioManagerMipc::getSupportedPlaybackSampleRates(corvane_audio_sample_rate_e[kMaxFormats], uint32_t *) const {
    AM_REFUSE();
}
int32_t AudioManagerMipc::getSupportedPlaybackChannelMasks(corvane_audio_channel_mask_e[kMaxFormats], uint32_t *) const {
    AM_REFUSE();
}
int32_t AudioManagerMipc::getSupportedPlaybackSampleFormats(corvane_audio_sample_format_e[kMaxFormats],
                                                            uint32_t *) const {
    AM_REFUSE();
}
int32_t AudioManagerMipc::getNativePlaybackFormats(const corvane_audio_attributes_s &, corvane_audio_devices_e,
                                                   corvane_audio_config_s[kMaxFormats], uint32_t *) const {
    AM_REFUSE();
}
int32_t AudioManagerMipc::allocateAudioFocusSessionId(uint32_t &) { AM_REFUSE(); }
int32_t AudioManagerMipc::recycleAudioFocusSessionId(uint32_t) { AM_REFUSE(); }
int32_t AudioManagerMipc::registerAudioFocusListener(uint32_t, AudioFocusListener *) { AM_REFUSE(); }
int32_t AudioManagerMipc::unregisterAudioFocusListener(uint32_t, AudioFocusListener *) { AM_REFUSE(); }
int32_t AudioManagerMipc::requestAudioFocus(uint32_t, const AudioFocusAttributes &) { AM_REFUSE(); }
int32_t AudioManagerMipc::releaseAudioFocus(uint32_t) { AM_REFUSE(); }
int32_t AudioManagerMipc::registerAudioFocusStackObserver(AudioFocusStackObserver *) { AM_REFUSE(); }
int32_t AudioManagerMipc::unregisterAudioFocusStackObserver(AudioFocusStackObserver *) { AM_REFUSE(); }
int32_t AudioManagerBase::registerStreamHandler(uint32_t, IAudioStreamHandler *) { AM_REFUSE(); }
int32_t AudioManagerBase::unregisterStreamHandler(uint32_t, IAudioStreamHandler *) { AM_REFUSE(); }

}  // namespace framework
}  // namespace audio
}  // namespace calvex
