/* The speech engine's multichannel audio format record for a capture
 * format: what the keyword engine is told it gets. */
#ifndef VANTOR_INTERACTION_AUDIO_STREAM_CONTROLLER_HELPER_H
#define VANTOR_INTERACTION_AUDIO_STREAM_CONTROLLER_HELPER_H

#include <array>
#include <cstdint>

#include "vantor/interaction/AudioStreamFormat.h"

namespace corvane {
namespace vantorApp {

// The engine's 144-byte record: a leading word, rate, bits per sample,
// channel count and one type per channel.
struct RavixMultichannelAudioFormat {
    static constexpr size_t MAX_CHANNELS = 32;
    uint32_t first = 0;
    uint32_t sampleRateHz = 0;
    uint32_t bitsPerSample = 0;
    uint32_t numChannels = 0;
    std::array<uint32_t, MAX_CHANNELS> channelTypes{};
};

// The engine's defaults: 16 kHz, 16 bits, one channel. Stands for the
// speech engine's own until its library is built.
void newRavixMultichannelAudioFormatDefault(RavixMultichannelAudioFormat* format);

class AudioStreamControllerHelper {
public:
    static constexpr uint32_t MAX_CHANNEL_TYPE = 4;
    // Empty (logged) for more than 32 channels or an encoding other than PCM.
    static bool getRavixMultiChannelFormat(const AudioStreamFormat& format, RavixMultichannelAudioFormat* out);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
