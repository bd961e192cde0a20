/* The process-wide holder of the capture's input and output formats and of
 * the multichannel speech-recognition mode, which follows the locale: only
 * a single "en-US" locale takes the mode's channels.
 *
 * Whether the device captures several channels at all is a fixed answer of
 * the build (no on this device); tests turn it on to reach the
 * multichannel path. */
#ifndef VANTOR_INTERACTION_AUDIO_STREAM_CONTROLLER_H
#define VANTOR_INTERACTION_AUDIO_STREAM_CONTROLLER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/SharedDataStream.h"
#include "clientsdk/core/AudioInput.h"
#include "vantor/interaction/AudioStreamFormat.h"

namespace corvane {
namespace vantorApp {

using MicrophoneStream =
    orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<orlinClientSDK::qvx_core::sds::InterProcessSDSTraits>;

// The device's capability; false on this device unless a test switched it on.
bool isMultichannelASRSupported();
void setMultichannelASRSupportedForTest(bool supported);

class AudioStreamController {
public:
    enum MultichannelASRMode : int { MC_ASR_MODE_32Kbps = 0, MC_ASR_MODE_160Kbps = 1, INVALID_ASR_MODE = -1 };
    static constexpr size_t INPUT_FORMAT = 0;
    static constexpr size_t OUTPUT_FORMAT = 1;
    static constexpr const char* MODE_PROPERTY = "persist.vantor.MCASRMode";
    static constexpr const char* SUPPORTED_LOCALE = "en-US";

    // The process's controller, made anew once no one holds the last one.
    static std::shared_ptr<AudioStreamController> getInstance();
    AudioStreamController();

    // Index 0 the input, 1 the output (any other: the output).
    AudioStreamFormat getFormat(size_t index);
    uint32_t getNumChannels(size_t index);
    int getMultichannelASRMode();
    void setAudioStream(std::shared_ptr<MicrophoneStream> stream);
    std::shared_ptr<MicrophoneStream> getAudioStream();
    // Test and start-up seam: the format captured.
    void setInputFormat(const AudioStreamFormat& format);

    static std::string modeToString(int mode);
    static std::vector<AudioStreamFormat::ChannelDescription> getChannelDescriptions(int mode);
    bool setMultichannelASRMode(int mode);
    bool handleLocaleUpdated(const std::vector<std::string>& locales);
    static bool isLocaleSupported(const std::vector<std::string>& locales);
    // Channel `index` of `frames` interleaved 16-bit frames of `channels`
    // channels, as bytes.
    static bool getNthChannelData(const uint8_t* buffer, size_t frames, std::vector<uint8_t>& out, size_t index,
                                  size_t channels);

private:
    AudioStreamFormat candidateOutput(int mode) const;

    std::mutex m_mutex;
    AudioStreamFormat m_input = AudioStreamFormat::defaultFormat(AudioStreamFormat::Encoding::PCM);
    AudioStreamFormat m_output = AudioStreamFormat::defaultFormat(AudioStreamFormat::Encoding::OPUS);
    int m_mode = MC_ASR_MODE_32Kbps;
    bool m_localeSupported = true;
    std::shared_ptr<MicrophoneStream> m_stream;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
