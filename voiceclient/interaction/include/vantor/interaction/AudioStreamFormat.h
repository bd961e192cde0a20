/* The format of a captured audio stream: its encoding, rate, channel count
 * and what each channel carries (type 0 the processed speech channel,
 * type 1 a raw microphone numbered by the index). */
#ifndef VANTOR_INTERACTION_AUDIO_STREAM_FORMAT_H
#define VANTOR_INTERACTION_AUDIO_STREAM_FORMAT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace vantorApp {

struct AudioStreamFormat {
    enum class Encoding : int { PCM = 0, OPUS = 1 };
    static constexpr uint32_t SPEECH_CHANNEL = 0;
    static constexpr uint32_t RAW_MICROPHONE = 1;
    static constexpr uint32_t SAMPLE_RATE_HZ = 16000;

    using ChannelDescription = std::pair<uint32_t, uint32_t>;  // (type, index)

    Encoding encoding = Encoding::PCM;
    uint32_t sampleRateHz = SAMPLE_RATE_HZ;
    uint32_t numChannels = 1;
    std::vector<ChannelDescription> channelDescriptions{{SPEECH_CHANNEL, 0}};

    // 16 kHz, one processed speech channel.
    static AudioStreamFormat defaultFormat(Encoding encoding);
    // Per output description, in order, the position of the first equal
    // description of the input; empty (logged) when one is missing.
    static std::vector<size_t> getInputChannelIdx(const AudioStreamFormat& input, const AudioStreamFormat& output);
    static std::string encodingToString(Encoding encoding);
};

bool operator==(const AudioStreamFormat& a, const AudioStreamFormat& b);

}  // namespace vantorApp
}  // namespace corvane

#endif
