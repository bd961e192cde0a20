// Parameters and formats: refused until they are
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
}  // namespace framework
}  // namespace audio
}  // namespace calvex
