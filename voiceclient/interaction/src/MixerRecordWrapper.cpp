#include "vantor/interaction/MixerRecordWrapper.h"

#include <vector>

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
using Policy = MicrophoneStream::WriterPolicy;

constexpr const char* kTag = "MixerRecordWrapper";
constexpr const char* kMultichannelName = "micMultiChAsr";
constexpr int kBytesPerSample = 2;

LogEntry lx(const char* event) { return LogEntry(kTag, event); }

void count(const std::string& name, int value) { util::createAppMetricsWrapper(kTag)->addCounter(name, value); }

void timer(const std::string& name, std::chrono::milliseconds value) {
    util::createAppMetricsWrapper(kTag)->addTimer(name, value.count());
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

class SteadyClock : public MixerRecordClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

constexpr std::chrono::milliseconds MixerRecordWrapper::FAILED_RECOVERY_PAUSE;
constexpr std::chrono::milliseconds MixerRecordWrapper::SERVER_READY_POLL;
constexpr std::chrono::milliseconds MixerRecordWrapper::METRICS_INTERVAL;

std::shared_ptr<MixerRecordClock> MixerRecordClock::steady() { return std::make_shared<SteadyClock>(); }

std::string recordStreamTypeToString(RecordStreamType type) {
    switch (type) {
        case RecordStreamType::MIC_ASR:
            return "micAsr";
        case RecordStreamType::ULTRASOUND:
            return "ultraSound";
        case RecordStreamType::TAP_DETECT:
            return "tapDetect";
    }
    return "unknown";
}

std::shared_ptr<MixerRecordWrapper> MixerRecordWrapper::create(std::shared_ptr<MicrophoneStream> stream,
                                                               int recordStreamType,
                                                               std::shared_ptr<AudioStreamController> controller,
                                                               std::shared_ptr<MicrophoneStream> multichannelStream,
                                                               Environment environment) {
    if (!stream) {
        ocsdkError(lx("createFailed").d("reason", "nullAudioInputStream").d("return", "nullptr"));
        count("ERROR.Create.nullAudioInputStream", 1);
        return nullptr;
    }
    const auto type = static_cast<RecordStreamType>(recordStreamType);
    if (type == RecordStreamType::TAP_DETECT) {
        ocsdkError(lx("createFailed").d("reason", "requested tapdetect stream type, but is not supported"));
        return nullptr;
    }
    if (type == RecordStreamType::ULTRASOUND) {
        ocsdkError(lx("createFailed").d("reason", "requested ultrasound stream type, but is not supported"));
        return nullptr;
    }
    if (type == RecordStreamType::MIC_ASR && isMultichannelASRSupported()) {
        if (!controller) {
            ocsdkError(lx("createFailed").d("reason", "nullAudioStreamController"));
            return nullptr;
        }
        if (!multichannelStream) {
            ocsdkError(lx("createFailed").d("reason", "nullMultichannelAudioInputStream"));
            return nullptr;
        }
    }
    if (!environment.mixer) environment.mixer = MixerRecordLibrary::blendapi();
    if (!environment.clock) environment.clock = MixerRecordClock::steady();
    if (!environment.audioManager) environment.audioManager = calvex::audio::framework::AudioManager::getInstance();
    std::shared_ptr<MixerRecordWrapper> wrapper(new MixerRecordWrapper(
        std::move(stream), type, std::move(controller), std::move(multichannelStream), std::move(environment)));
    count("ERROR.Create.nullAudioInputStream", 0);
    count("ERROR.Create.uninitializedMixerRecordWrapper", 0);
    return wrapper;
}

MixerRecordWrapper::MixerRecordWrapper(std::shared_ptr<MicrophoneStream> stream, RecordStreamType type,
                                       std::shared_ptr<AudioStreamController> controller,
                                       std::shared_ptr<MicrophoneStream> multichannelStream, Environment environment)
    : RequiresShutdown(kTag),
      m_stream(std::move(stream)),
      m_multichannelStream(std::move(multichannelStream)),
      m_controller(std::move(controller)),
      m_type(type),
      m_mixer(std::move(environment.mixer)),
      m_clock(std::move(environment.clock)),
      m_audioManager(environment.audioManager),
      m_hasFarfieldMic(environment.hasFarfieldMic) {
    m_handlerRegistered = m_audioManager->addAudioEventHandler(this) == 0;
    if (!m_handlerRegistered) {
        ocsdkError(lx("createFailed").d("reason", "cannot add audio event handler for mixerCrashed event"));
    }
    count("ERROR.Create.mixerCrashedEventSubscriptionFailed", m_handlerRegistered ? 0 : 1);
}

MixerRecordWrapper::~MixerRecordWrapper() {
    if (m_handlerRegistered) m_audioManager->removeAudioEventHandler(this);
    // A crash recovery still running would restart the record thread: it
    // ends before the thread is stopped for good.
    m_executor.shutdown();
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        stopRecordStreamTaskLocked();
    }
    if (MixerRecordLibrary::Handle handle = m_handle.exchange(nullptr)) m_mixer->close(handle);
    m_writer.reset();
    m_multichannelWriter.reset();
    m_openFunction = nullptr;
}

MixerRecordLibrary::Handle MixerRecordWrapper::openMixer() { return m_openFunction ? m_openFunction() : nullptr; }

void MixerRecordWrapper::notifyOpened() { notifyObservers(&MicrophoneStreamObserver::onStreamOpened, m_type); }

void MixerRecordWrapper::notifyClosed() { notifyObservers(&MicrophoneStreamObserver::onStreamClosed, m_type); }

bool MixerRecordWrapper::initialize() {
    if (m_initialized) {
        ocsdkWarn(lx("initialize").m("MixerRecordWrapper is already initialized"));
        return true;
    }
    if (m_writer) {
        ocsdkWarn(lx("initialize").m("AudioStreamWriter was already initialized"));
    } else {
        m_writer = m_stream->createWriter(Policy::OVERWRITING, true);
        if (!m_writer) {
            ocsdkError(lx("initializeFailed").d("reason", "nullAudioStreamWriter").d("return", "nullptr"));
            count("ERROR.Init.nullAudioStreamWriter", 1);
            return false;
        }
    }
    if (isMultichannelASRSupported() && m_multichannelStream) {
        if (!initializeMultichannel()) return false;
    } else {
        const std::string name = typeName();
        m_openFunction = [this, name] { return m_mixer->openRec(name.c_str()); };
    }
    if (m_hasFarfieldMic) {
        if (!m_handle) m_handle = openMixer();
        if (!m_handle) {
            count("ERROR.Init.nullMixerHandler", 1);
            ocsdkError(lx("initializeFailed").d("reason", "nullMixerHandler").d("return", typeName()));
            return false;
        }
    } else {
        ocsdkInfo(lx("initialize").d("m_hasFarfieldMic", m_hasFarfieldMic).m("Not initializing mic"));
    }
    if (m_handle) {
        count("ERROR.Init.nullMixerHandler", 0);
        count("ERROR.Init.nullAudioStreamWriter", 0);
        notifyOpened();
    }
    m_initialized = true;
    ocsdkInfo(lx("initializeSuccess"));
    return true;
}

bool MixerRecordWrapper::initializeMultichannel() {
    if (!m_multichannelWriter) m_multichannelWriter = m_multichannelStream->createWriter(Policy::OVERWRITING, true);
    if (!m_multichannelWriter) {
        count("ERROR.Init.nullMultichannelAudioStreamWriter", 1);
        ocsdkError(lx("initializeFailed").d("reason", "nullMultichannelAudioStreamWriter"));
        return false;
    }
    const AudioStreamFormat input = m_controller->getFormat(AudioStreamController::INPUT_FORMAT);
    std::vector<int> rawMicrophones;
    bool hasSpeech = false;
    std::string channels;
    for (const auto& description : input.channelDescriptions) {
        if (description.first == AudioStreamFormat::SPEECH_CHANNEL) hasSpeech = true;
        if (description.first != AudioStreamFormat::RAW_MICROPHONE) continue;
        rawMicrophones.push_back(int(description.second));
        channels += (channels.empty() ? "" : " ") + std::to_string(description.second);
    }
    ocsdkInfo(lx("MultiChannelInitialize").d("Channels", channels));
    if (!hasSpeech ||
        m_mixer->multiChannelAsrSetup(rawMicrophones.data(), int(rawMicrophones.size()), true, 0) != 0) {
        count("ERROR.Init.invalidMultichannelFormat", 1);
        ocsdkError(lx("initializeFailed").d("reason", "InvalidMultichannelFormat"));
        return false;
    }
    const unsigned channelCount = unsigned(input.channelDescriptions.size() + 1);
    m_openFunction = [this, channelCount] { return m_mixer->openRecCh(kMultichannelName, channelCount); };
    return true;
}

bool MixerRecordWrapper::startRecordStreamTaskLocked() {
    if (!m_handle) {
        ocsdkError(lx("startRecordStreamTaskLocked").m("Can't start streaming because mixerHandle is null"));
        return false;
    }
    if (m_streaming) {
        ocsdkInfo(lx("startRecordStreamTaskLocked").m("Already Streaming"));
        return true;
    }
    reapEndedThreadLocked();
    m_streaming = true;
    m_recordThread = std::thread(&MixerRecordWrapper::recordStreamTask, this);
    return true;
}

void MixerRecordWrapper::reapEndedThreadLocked() {
    // A thread that ended by itself may still be finishing (and letting the
    // writer go): it is done before anything it touches is set up again.
    if (!m_streaming && m_recordThread.joinable()) m_recordThread.join();
}

bool MixerRecordWrapper::stopRecordStreamTaskLocked() {
    if (!m_streaming) {
        ocsdkInfo(lx("stopRecordStreamTaskLocked").m("Currently not streaming"));
        if (m_recordThread.joinable()) m_recordThread.join();
        return true;
    }
    m_streaming = false;
    if (m_recordThread.joinable()) m_recordThread.join();
    return true;
}

void MixerRecordWrapper::publishErrors(int errorCount, std::chrono::milliseconds interval) {
    auto metrics = util::createAppMetricsWrapper(kTag);
    metrics->addCounter("ERROR.recordStreamErrors", errorCount);
    metrics->addTimer("recordStreamErrors.interval", interval.count());
}

void MixerRecordWrapper::recordStreamTask() {
    ocsdkInfo(lx("recordStreamTask").d("type", typeName()));
    int errorCount = 0;
    int nullBuffers = 0;
    uint64_t lastIndex = m_writer->tell();
    uint64_t lastMultichannelIndex = m_multichannelWriter ? m_multichannelWriter->tell() : 0;
    auto intervalStart = m_clock->now();
    while (m_streaming) {
        int status = 0;
        int size = 0;
        uint64_t timestamp = 0;
        void* buffer = m_mixer->getBufRecTimed(m_handle, &status, &size, &timestamp);
        if (!m_streaming) break;
        if (!buffer) {
            ++errorCount;
            ocsdkError(lx("recordStreamFailed").d("reason", "nullStreamBuffer").d("type", typeName()).d("status", status));
            if (++nullBuffers >= NULL_BUFFERS_BEFORE_RECOVERY) {
                nullBuffers = 0;
                if (mayReopen()) recoverStream();
            }
            continue;
        }
        if (status != 0) {
            ++errorCount;
            ocsdkError(lx("recordStreamFailed").d("reason", "nonZeroStatus").d("type", typeName()).d("status", status));
            continue;
        }
        nullBuffers = 0;
        const uint64_t currentIndex = m_writer->tell();
        if (currentIndex != lastIndex) {
            ocsdkError(lx("recordStreamTask")
                           .d("reason", "writerIndexDoesNotMatch")
                           .d("lastIndex", lastIndex)
                           .d("currentIndex", currentIndex));
            count("ERROR.writerIndexDoesNotMatch", 1);
        }
        if (m_multichannelWriter && m_multichannelWriter->tell() != lastMultichannelIndex) {
            ocsdkError(lx("recordStreamTask")
                           .d("reason", "multiChannelWriterIndexDoesNotMatch")
                           .d("lastIndex", lastMultichannelIndex)
                           .d("currentIndex", m_multichannelWriter->tell()));
        }
        writeBuffer(buffer, size, errorCount);
        lastIndex = m_writer->tell();
        if (m_multichannelWriter) lastMultichannelIndex = m_multichannelWriter->tell();
        {
            std::lock_guard<std::mutex> lock(m_positionMutex);
            m_latestPosition = {lastIndex, timestamp};
        }
        const int released = m_mixer->releaseBufRec(m_handle);
        if (released < 0) {
            ocsdkError(lx("recordStreamFailed").d("reason", "releaseBufRec").d("type", typeName()).d("status", released));
            ++errorCount;
            // The thread is gone: a later start must start another.
            m_streaming = false;
            break;
        }
        const auto now = m_clock->now();
        if (since(intervalStart, now) >= METRICS_INTERVAL) {
            publishErrors(errorCount, since(intervalStart, now));
            errorCount = 0;
            intervalStart = now;
        }
    }
    publishErrors(errorCount, since(intervalStart, m_clock->now()));
    ocsdkInfo(lx("recordStreamTask").d("type", typeName()).m("Finishing MixerRecordWrapper::recordStreamTask"));
    // Shut down: letting the writer go closes the stream for its readers.
    if (!m_initialized) m_writer.reset();
}

bool MixerRecordWrapper::writeBuffer(const void* buffer, int sizeInBytes, int& errorCount) {
    auto write = [&](MicrophoneStream::Writer& writer, const void* data, size_t words, const char* failure,
                     const char* truncated) {
        const ssize_t written = writer.write(data, words, std::chrono::milliseconds(0));
        if (written < 1) {
            ocsdkError(lx("recordStreamFailed").d("reason", failure).d("status", written));
            ++errorCount;
        } else if (size_t(written) != words) {
            ocsdkWarn(lx("recordStreamFailed").d(truncated, words - size_t(written)));
            ++errorCount;
        }
    };
    if (sizeInBytes <= 0) return false;
    if (!m_multichannelWriter) {
        write(*m_writer, buffer, size_t(sizeInBytes) / kBytesPerSample, "streamFileWrite", "words truncated by");
        return true;
    }
    const size_t channels = m_controller->getNumChannels(AudioStreamController::INPUT_FORMAT);
    const size_t frames = size_t(sizeInBytes) / (kBytesPerSample * channels);
    std::vector<uint8_t> speech;
    if (frames > 0 &&
        AudioStreamController::getNthChannelData(static_cast<const uint8_t*>(buffer), frames, speech, 0, channels)) {
        write(*m_writer, speech.data(), frames, "streamFileWrite", "words truncated by");
    }
    if (frames > 0) {
        write(*m_multichannelWriter, buffer, frames, "multiChannelStreamFileWrite",
              "MultiChannel Stream words truncated by");
    }
    return true;
}

void MixerRecordWrapper::recoverStream() {
    ocsdkWarn(lx("recoverStream")
                  .d("type", typeName())
                  .m("got too many errors / mixer crashed, closing and re-opening mixer buffer"));
    if (MixerRecordLibrary::Handle old = m_handle.exchange(nullptr)) m_mixer->close(old);
    notifyClosed();
    if (mayReopen()) {
        m_handle = openMixer();
        if (m_handle) {
            ocsdkInfo(lx("recoverStream").m("successfully re-opened mixer buffer"));
            count("streamRecoverySuccess", 1);
            count("ERROR.streamRecoveryFailure", 0);
            notifyOpened();
            return;
        }
    }
    ocsdkError(lx("recoverStream").d("reason", "nullMixerHandler").m("could not recover the stream"));
    count("ERROR.streamRecoveryFailure", 1);
    count("streamRecoverySuccess", 0);
    m_clock->sleepFor(FAILED_RECOVERY_PAUSE);
}

void MixerRecordWrapper::onMixerCrashed() {
    m_executor.execute([this] { recoverStreamTask(); });
}

void MixerRecordWrapper::recoverStreamTask() {
    ocsdkInfo(lx("RecoverStreamTask").d("type", typeName()));
    bool ready = m_audioManager->isServerReady();
    for (int tries = 0; !ready && tries < SERVER_READY_TRIES; ++tries) {
        m_clock->sleepFor(SERVER_READY_POLL);
        ready = m_audioManager->isServerReady();
    }
    if (!ready) {
        ocsdkWarn(lx("operator()").m("audio server is not ready after several tries"));
        return;
    }
    if (m_streaming) {
        ocsdkInfo(lx("RecoverStreamTask").m("Actively Streaming.  Returning"));
        return;
    }
    if (!mayReopen()) return;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Started meanwhile: the record thread holds the handle now.
        if (m_streaming) return;
        recoverStream();
    }
    resumeStreamingMicrophoneData(CRASH_RECOVERY_MODE);
}

std::pair<uint64_t, uint64_t> MixerRecordWrapper::getLatestCapturePosition() {
    std::lock_guard<std::mutex> lock(m_positionMutex);
    return m_latestPosition;
}

bool MixerRecordWrapper::startStreamingMicrophoneData() {
    ocsdkInfo(lx("startStreamingMicrophoneData").d("type", typeName()));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_streaming) {
        ocsdkWarn(lx("startStreamingMicrophoneData").m("BufRecStream already running..."));
        return true;
    }
    reapEndedThreadLocked();
    if (!initialize()) {
        ocsdkError(lx("startStreamingMicrophoneData").m("Failed to initialize MixerRecordWrapper"));
        return false;
    }
    return startRecordStreamTaskLocked();
}

bool MixerRecordWrapper::stopStreamingMicrophoneData() {
    ocsdkInfo(lx("stopStreamingMicrophoneData").d("type", typeName()));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return stopRecordStreamTaskLocked();
}

bool MixerRecordWrapper::pauseStreamingMicrophoneData(int lowPowerMode) {
    ocsdkInfo(lx("pauseStreamingMicrophoneData").d("type", typeName()).d("mode", lowPowerMode));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_streaming) return true;
    const auto start = m_clock->now();
    stopRecordStreamTaskLocked();
    const int result = m_mixer->lpmControl(m_handle, lowPowerMode);
    if (result != 0) {
        ocsdkError(lx("pauseStreamingMicrophoneData").d("error", result).m("MixerLpmControl call failed"));
        startRecordStreamTaskLocked();
        return false;
    }
    ocsdkInfo(lx("pauseStreamingMicrophoneData").d("doneForStream", typeName()));
    timer("pauseStreamingDuration", since(start, m_clock->now()));
    return true;
}

bool MixerRecordWrapper::resumeStreamingMicrophoneData(int lowPowerMode) {
    ocsdkInfo(lx("resumeStreamingMicrophoneData").d("type", typeName()).d("mode", lowPowerMode));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_streaming) {
        ocsdkWarn(lx("resumeStreamingMicrophoneData").m("BufRecStream already running..."));
        return true;
    }
    reapEndedThreadLocked();
    if (!initialize()) {
        ocsdkError(lx("resumeStreamingMicrophoneData").m("Failed to initialize MixerRecordWrapper"));
        return false;
    }
    const auto start = m_clock->now();
    const int result = m_mixer->lpmControl(m_handle, lowPowerMode);
    if (result != 0) {
        ocsdkError(lx("resumeStreamingMicrophoneData")
                       .d("error", result)
                       .m("MixerLpmControl call failed, will resume regardless"));
    }
    startRecordStreamTaskLocked();
    ocsdkInfo(lx("resumeStreamingMicrophoneData").d("doneForStreaming", typeName()));
    timer("resumeStreamingDuration_" + typeName(), since(start, m_clock->now()));
    return true;
}

bool MixerRecordWrapper::openMixerAndStartStreaming() {
    ocsdkInfo(lx("openMixerAndStartStreaming").d("type", typeName()));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_hasFarfieldMic) return true;
    if (!m_handle) {
        m_mixerOpenedOnDemand = true;
        m_handle = openMixer();
        if (!m_handle) {
            count("ERROR.Init.nullMixerHandler", 1);
            ocsdkError(lx("openMixerAndStartStreaming").d("reason", "nullMixerHandler"));
            return false;
        }
        notifyOpened();
    }
    return startRecordStreamTaskLocked();
}

void MixerRecordWrapper::stopStreamingAndCloseMixer() {
    ocsdkInfo(lx("stopStreamingAndCloseMixer").d("type", typeName()));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_handle || !m_streaming || m_hasFarfieldMic) return;
    ocsdkInfo(lx("stopStreamingAndCloseMixer").d("streaming", m_streaming.load()).m("wait for streaming to stop?"));
    stopRecordStreamTaskLocked();
    ocsdkInfo(lx("stopStreamingAndCloseMixer").m("closing mixer"));
    if (MixerRecordLibrary::Handle handle = m_handle.exchange(nullptr)) m_mixer->close(handle);
    notifyClosed();
    m_mixerOpenedOnDemand = false;
}

void MixerRecordWrapper::shutdownMicrophone() {
    m_initialized = false;
    stopStreamingMicrophoneData();
}

void MixerRecordWrapper::doShutdown() { shutdownMicrophone(); }

}  // namespace vantorApp
}  // namespace corvane
