#include "vantor/interaction/MixerRecordWrapper.h"

#include <chrono>
#include <vector>

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

namespace {
// One chunk of 10 ms: 160 samples of 16 bits.
constexpr std::chrono::milliseconds kChunk{10};
constexpr size_t kChunkWords = MixerRecordWrapper::kSampleRate / 100;
}  // namespace

AudioStreamController& AudioStreamController::getInstance() {
    static AudioStreamController controller;
    return controller;
}

void AudioStreamController::setStream(std::shared_ptr<MicrophoneStream> stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream = std::move(stream);
}

std::shared_ptr<MicrophoneStream> AudioStreamController::getStream() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stream;
}

::vantor::pending::PlaceholderControl& MixerRecordWrapper::placeholder() {
    return ::vantor::pending::control<MixerRecordWrapper>();
}

std::shared_ptr<MixerRecordWrapper> MixerRecordWrapper::create(std::shared_ptr<MicrophoneStream> stream, int streamType,
                                                               AudioStreamController*,
                                                               std::shared_ptr<MicrophoneStream>) {
    const bool typeTaken = streamType != kRefusedStreamType && streamType != kUltrasoundStreamType;
    return ::vantor::pending::createPlaceholder<MixerRecordWrapper>(
        "MixerRecordWrapper", "createFailed", {{stream != nullptr, "nullStream"}, {typeTaken, "unsupportedStreamType"}},
        stream);
}

MixerRecordWrapper::MixerRecordWrapper(std::shared_ptr<MicrophoneStream> stream)
    : RequiresShutdown("MixerRecordWrapper"), m_stream(std::move(stream)) {}

MixerRecordWrapper::~MixerRecordWrapper() { stopCapture(); }

bool MixerRecordWrapper::startStreamingMicrophoneData() {
    placeholder().record("startStreamingMicrophoneData");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable() || m_stopping) return m_thread.joinable();
    auto writer = m_stream->createWriter(MicrophoneStream::WriterPolicy::OVERWRITING);
    if (!writer) return false;
    m_thread = std::thread(&MixerRecordWrapper::capture, this, std::move(writer));
    return true;
}

void MixerRecordWrapper::capture(std::unique_ptr<MicrophoneStream::Writer> writer) {
    const std::vector<int16_t> silence(kChunkWords, 0);
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        writer->write(silence.data(), silence.size());
        lock.lock();
        // Real time: each chunk is due 10 ms after the one before.
        next += kChunk;
        m_wake.wait_until(lock, next, [this] { return m_stopping; });
    }
}

void MixerRecordWrapper::stopCapture() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void MixerRecordWrapper::doShutdown() {
    placeholder().record("shutdown");
    stopCapture();
}

}  // namespace vantorApp
}  // namespace corvane
