#include "vantor/app/DeviceLocalPairClient.h"

#include <chrono>

#include <ujo_log.h>
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
const char* const TAG = "DeviceLocalPairClient";
// The initiator of a paired device's recognition.
constexpr int kPairedDeviceInitiator = 1;
const char* const kMetricSource = "KZB";
}  // namespace

std::shared_ptr<DeviceLocalPairClient> DeviceLocalPairClient::create() {
    return std::shared_ptr<DeviceLocalPairClient>(new DeviceLocalPairClient());
}

DeviceLocalPairClient::DeviceLocalPairClient() : m_audioProvider(AudioProvider::null()) {}

bool DeviceLocalPairClient::requestToOpenMic(const std::string& token) {
    if (!m_audioProviderSet) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "requestToOpenMic: Failed, speechRecognize not init");
        return false;
    }
    // Without a processor a request would have nothing to start.
    if (!m_audioInputProcessor) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "requestToOpenMic: Failed, no audio input processor");
        return false;
    }
    util::createAppMetricsWrapper(kMetricSource)->addCounter("speechRecognize", 1);
    m_audioInputProcessor->recognize(m_audioProvider, kPairedDeviceInitiator, std::chrono::steady_clock::now(),
                                     AudioInputProcessor::INVALID_INDEX, AudioInputProcessor::INVALID_INDEX, "",
                                     nullptr, token);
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
