#include "vantor/interaction/AudioStreamFormat.h"

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

AudioStreamFormat AudioStreamFormat::defaultFormat(Encoding encoding) {
    AudioStreamFormat format;
    format.encoding = encoding;
    return format;
}

std::vector<size_t> AudioStreamFormat::getInputChannelIdx(const AudioStreamFormat& input,
                                                          const AudioStreamFormat& output) {
    std::vector<size_t> positions;
    for (const ChannelDescription& wanted : output.channelDescriptions) {
        size_t i = 0;
        while (i < input.channelDescriptions.size() && input.channelDescriptions[i] != wanted) ++i;
        if (i == input.channelDescriptions.size()) {
            ocsdkError(LogEntry("AudioStreamFormat", "getInputChannelIdx")
                           .m("Channel needed for output not present in Input Channel List"));
            return {};
        }
        positions.push_back(i);
    }
    return positions;
}

std::string AudioStreamFormat::encodingToString(Encoding encoding) {
    return encoding == Encoding::PCM ? "PCM" : encoding == Encoding::OPUS ? "OPUS" : "UNKNOWN";
}

bool operator==(const AudioStreamFormat& a, const AudioStreamFormat& b) {
    return a.encoding == b.encoding && a.sampleRateHz == b.sampleRateHz && a.numChannels == b.numChannels &&
           a.channelDescriptions == b.channelDescriptions;
}

}  // namespace vantorApp
}  // namespace corvane
