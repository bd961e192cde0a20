#include "vantor/interaction/AudioStreamController.h"

#include <atomic>

#include "clientsdk/Logger.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr const char* kTag = "AudioStreamController";
using Encoding = AudioStreamFormat::Encoding;

std::atomic<bool> g_multichannelSupported{false};

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}
}  // namespace

bool isMultichannelASRSupported() { return g_multichannelSupported.load(); }
void setMultichannelASRSupportedForTest(bool supported) { g_multichannelSupported = supported; }

std::shared_ptr<AudioStreamController> AudioStreamController::getInstance() {
    static std::mutex mutex;
    static std::weak_ptr<AudioStreamController> instance;
    std::lock_guard<std::mutex> lock(mutex);
    auto controller = instance.lock();
    if (!controller) {
        controller = std::make_shared<AudioStreamController>();
        instance = controller;
    }
    return controller;
}

AudioStreamController::AudioStreamController() = default;

AudioStreamFormat AudioStreamController::getFormat(size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return index == INPUT_FORMAT ? m_input : m_output;
}

uint32_t AudioStreamController::getNumChannels(size_t index) { return getFormat(index).numChannels; }

int AudioStreamController::getMultichannelASRMode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

void AudioStreamController::setAudioStream(std::shared_ptr<MicrophoneStream> stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream = std::move(stream);
}

std::shared_ptr<MicrophoneStream> AudioStreamController::getAudioStream() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stream;
}

void AudioStreamController::setInputFormat(const AudioStreamFormat& format) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input = format;
}

std::string AudioStreamController::modeToString(int mode) {
    if (mode == MC_ASR_MODE_32Kbps) return "MC_ASR_MODE_32Kbps";
    if (mode == MC_ASR_MODE_160Kbps) return "MC_ASR_MODE_160Kbps";
    return "INVALID_ASR_MODE";
}

std::vector<AudioStreamFormat::ChannelDescription> AudioStreamController::getChannelDescriptions(int mode) {
    if (mode == MC_ASR_MODE_32Kbps) return {{0, 0}};
    if (mode == MC_ASR_MODE_160Kbps) return {{0, 0}, {1, 1}, {1, 3}};
    ocsdkInfo(LogEntry(kTag, "getChannelDescriptions").d("InvalidMultichannelASRMode", modeToString(mode)));
    return {};
}

AudioStreamFormat AudioStreamController::candidateOutput(int mode) const {
    AudioStreamFormat output;
    output.encoding = Encoding::OPUS;
    output.channelDescriptions = getChannelDescriptions(mode);
    output.numChannels = uint32_t(output.channelDescriptions.size());
    return output;
}

bool AudioStreamController::setMultichannelASRMode(int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mode == m_mode) {
        ocsdkInfo(LogEntry(kTag, "setMultichannelASRMode").d("MulchannelASR already ", modeToString(mode)));
        return true;
    }
    const AudioStreamFormat candidate = candidateOutput(mode);
    if (AudioStreamFormat::getInputChannelIdx(m_input, candidate).empty()) {
        ocsdkError(LogEntry(kTag, "setMultichannelASRModeFailed").d("reason", "Input Channels does not support new mode"));
        return false;
    }
    if (!util::System::setProperty(MODE_PROPERTY, std::to_string(mode).c_str())) {
        ocsdkInfo(LogEntry(kTag, "setMultichannelASRMode").m("Cannot set Multichannel ASR Mode System Property"));
        return false;
    }
    m_mode = mode;
    m_output = m_localeSupported ? candidate : AudioStreamFormat::defaultFormat(Encoding::OPUS);
    return true;
}

bool AudioStreamController::handleLocaleUpdated(const std::vector<std::string>& locales) {
    const bool supported = isLocaleSupported(locales);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (supported == m_localeSupported) {
        ocsdkInfo(LogEntry(kTag, "handleLocaleUpdated").m("No change in locale supported"));
        return true;
    }
    if (!supported) {
        m_localeSupported = false;
        m_output = AudioStreamFormat::defaultFormat(Encoding::OPUS);
        return true;
    }
    const AudioStreamFormat candidate = candidateOutput(m_mode);
    if (AudioStreamFormat::getInputChannelIdx(m_input, candidate).empty()) {
        ocsdkError(LogEntry(kTag, "updateLocaleFailed").d("reason", "Input Channels does not support new mode"));
        return false;
    }
    m_localeSupported = true;
    m_output = candidate;
    return true;
}

bool AudioStreamController::isLocaleSupported(const std::vector<std::string>& locales) {
    if (locales.empty()) {
        ocsdkInfo(LogEntry(kTag, "isLocaleSupported").d("LocaleSize", locales.size()).m("Locale size lesser than 1"));
        return false;
    }
    if (locales.size() > 1) {
        ocsdkInfo(LogEntry(kTag, "Locale not supported for MultichannelASR").d("reason", "Multiple Locales"));
        return false;
    }
    if (locales[0] == SUPPORTED_LOCALE) return true;
    ocsdkInfo(LogEntry(kTag, "Locale not supported for MultichannelASR").d("locales", joined(locales)));
    return false;
}

bool AudioStreamController::getNthChannelData(const uint8_t* buffer, size_t frames, std::vector<uint8_t>& out,
                                              size_t index, size_t channels) {
    if (!buffer) {
        ocsdkError(LogEntry(kTag, "getNthChannelData").m("nullBuffer"));
        return false;
    }
    if (index >= channels) {
        ocsdkError(LogEntry(kTag, "getNthChannelData").d("InvalidChannelIdx", index));
        return false;
    }
    out.clear();
    out.reserve(frames * 2);
    const size_t stride = 2 * channels;
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* sample = buffer + f * stride + 2 * index;
        out.push_back(sample[0]);
        out.push_back(sample[1]);
    }
    return true;
}

}  // namespace vantorApp
}  // namespace corvane
