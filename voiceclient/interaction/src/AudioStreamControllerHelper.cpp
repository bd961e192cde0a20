#include "vantor/interaction/AudioStreamControllerHelper.h"

#include <algorithm>

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
constexpr const char* kTag = "AudioStreamControllerHelper";
constexpr uint32_t kBitsPerSample = 16;
}  // namespace

void newRavixMultichannelAudioFormatDefault(RavixMultichannelAudioFormat* format) {
    *format = RavixMultichannelAudioFormat();
    format->sampleRateHz = AudioStreamFormat::SAMPLE_RATE_HZ;
    format->bitsPerSample = kBitsPerSample;
    format->numChannels = 1;
}

bool AudioStreamControllerHelper::getRavixMultiChannelFormat(const AudioStreamFormat& format,
                                                             RavixMultichannelAudioFormat* out) {
    RavixMultichannelAudioFormat record;
    newRavixMultichannelAudioFormatDefault(&record);
    if (format.numChannels > RavixMultichannelAudioFormat::MAX_CHANNELS ||
        format.channelDescriptions.size() > RavixMultichannelAudioFormat::MAX_CHANNELS) {
        orlinClientSDK::qvxCommon::utils::logger::ocsdkCritical(
            LogEntry(kTag, "getRavixMultiChannelFormat").d("numChannels", format.numChannels).m("Not supported by Ravix."));
        return false;
    }
    if (format.encoding != AudioStreamFormat::Encoding::PCM) {
        orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn(
            LogEntry(kTag, "getRavixMultiChannelFormat").d("EncodingMode", AudioStreamFormat::encodingToString(format.encoding)));
        return false;
    }
    record.first = 0;
    record.sampleRateHz = format.sampleRateHz;
    record.bitsPerSample = kBitsPerSample;
    record.numChannels = format.numChannels;
    for (size_t i = 0; i < format.channelDescriptions.size(); ++i)
        record.channelTypes[i] = std::min(format.channelDescriptions[i].first, MAX_CHANNEL_TYPE);
    *out = record;
    return true;
}

}  // namespace vantorApp
}  // namespace corvane
