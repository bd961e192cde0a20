#include "clientsdk/core/AudioInput.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace aip {

namespace {

qvxCommon::utils::AudioFormat zeroFormat() {
    qvxCommon::utils::AudioFormat format;
    format.encoding = qvxCommon::utils::AudioFormat::Encoding::LPCM;
    format.endianness = qvxCommon::utils::AudioFormat::Endianness::LITTLE;
    format.sampleRateHz = 0;
    format.sampleSizeInBits = 0;
    format.numChannels = 0;
    format.dataSigned = true;
    format.layout = qvxCommon::utils::AudioFormat::Layout::NON_INTERLEAVED;
    return format;
}

}  // namespace

const AudioProvider& AudioProvider::null() {
    static const AudioProvider provider(nullptr, zeroFormat(), ASRProfile::CLOSE_TALK, false, false, false);
    return provider;
}

}  // namespace aip
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
