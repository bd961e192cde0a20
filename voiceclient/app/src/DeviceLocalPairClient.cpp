#include "vantor/app/DeviceLocalPairClient.h"

#include <chrono>

#include <ujo_log.h>
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
const char* const TAG = "DeviceLocalPairClient";
}  // namespace

std::shared_ptr<DeviceLocalPairClient> DeviceLocalPairClient::create() {
    return std::shared_ptr<DeviceLocalPairClient>(new DeviceLocalPairClient());
}

DeviceLocalPairClient::DeviceLocalPairClient() : m_audioProvider(AudioProvider::null()) {}

bool DeviceLocalPairClient::requestToOpenMic(int value) {
    if (!m_audioProviderSet) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "requestToOpenMic: Failed, speechRecognize not init");
        return false;
    }
    // Without a processor a request would have nothing to start.
    if (!m_audioInputProcessor) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "requestToOpenMic: Failed, no audio input processor");
        return false;
    }
    util::MetricsWrapper("KZB", TAG).addCounter("speechRecognize", 1);
    m_audioInputProcessor->recognize(m_audioProvider, value, std::chrono::steady_clock::now(),
                                     AudioInputProcessor::INVALID_INDEX, AudioInputProcessor::INVALID_INDEX, "",
                                     nullptr, "");
    return true;
}

void DeviceLocalPairClient::setAudioInputProcessor(std::shared_ptr<AudioInputProcessor> audioInputProcessor) {
    m_audioInputProcessor = std::move(audioInputProcessor);
}

void DeviceLocalPairClient::setAudioProvider(const AudioProvider& audioProvider) {
    m_audioProvider = audioProvider;
    m_audioProviderSet = true;
}

}  // namespace vantorApp
}  // namespace corvane
