#include "clientsdk/agents/Detectors.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {

using qvxCommon::utils::AudioFormat;
using qvxCommon::utils::logger::LogEntry;
using Stream = qvxCommon::sdkInterfaces::AudioInputStream;

namespace {

bool machineIsLittleEndian() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

bool byteswapping(const AudioFormat& format) {
    return (format.endianness == AudioFormat::Endianness::LITTLE) != machineIsLittleEndian();
}

enum class ReadOutcome { WORDS, NOTHING_YET, CLOSED, FAILED };

// One read for either detector: what came, and what it means.
ReadOutcome readWords(const char* tag, const std::shared_ptr<Stream::Reader>& reader, void* buffer, size_t nWords,
                      std::chrono::milliseconds timeout, ssize_t* words) {
    *words = 0;
    if (!reader) {
        qvxCommon::utils::logger::ocsdkError(LogEntry(tag, "readFromStreamFailed").d("reason", "nullReader"));
        return ReadOutcome::FAILED;
    }
    const ssize_t result = reader->read(buffer, nWords, timeout);
    if (result > 0) {
        *words = result;
        return ReadOutcome::WORDS;
    }
    switch (result) {
        case Stream::Reader::CLOSED:
            return ReadOutcome::CLOSED;
        case Stream::Reader::OVERRUN:
            // Skipped audio is lost for good: go on with the newest.
            qvxCommon::utils::logger::ocsdkWarn(LogEntry(tag, "readFromStream").d("reason", "overrun"));
            reader->seek(0, Stream::Reference::BEFORE_WRITER);
            return ReadOutcome::NOTHING_YET;
        case Stream::Reader::TIMEDOUT:
        case Stream::Reader::WOULDBLOCK:
            return ReadOutcome::NOTHING_YET;
        default:
            qvxCommon::utils::logger::ocsdkError(LogEntry(tag, "readFromStreamFailed").d("result", result));
            return ReadOutcome::FAILED;
    }
}

}  // namespace

namespace ocsdkKWDImplementations {

using State = qvxCommon::sdkInterfaces::KeyWordDetectorStateObserverInterface::KeyWordDetectorState;

std::shared_ptr<KeywordNotifierInterface> KWDNotifierFactories::createKeywordNotifier() {
    return std::make_shared<notifier::Notifier<qvxCommon::sdkInterfaces::KeyWordObserverInterface>>();
}

std::shared_ptr<KeywordDetectorStateNotifierInterface> KWDNotifierFactories::createKeywordDetectorStateNotifier() {
    return std::make_shared<notifier::Notifier<qvxCommon::sdkInterfaces::KeyWordDetectorStateObserverInterface>>();
}

AbstractKeywordDetector::AbstractKeywordDetector(std::shared_ptr<KeywordNotifierInterface> keywordNotifier,
                                                 std::shared_ptr<KeywordDetectorStateNotifierInterface> stateNotifier)
        : m_keywordNotifier(keywordNotifier ? std::move(keywordNotifier) : KWDNotifierFactories::createKeywordNotifier()),
          m_stateNotifier(stateNotifier ? std::move(stateNotifier)
                                        : KWDNotifierFactories::createKeywordDetectorStateNotifier()) {}

bool AbstractKeywordDetector::isByteswappingRequired(const AudioFormat& format) {
    return byteswapping(format);
}

ssize_t AbstractKeywordDetector::readFromStream(std::shared_ptr<AudioInputStream::Reader> reader,
                                                std::shared_ptr<AudioInputStream>, void* buffer, size_t nWords,
                                                std::chrono::milliseconds timeout, bool* errorOccurred) {
    ssize_t words = 0;
    const ReadOutcome outcome = readWords("AbstractKeywordDetector", reader, buffer, nWords, timeout, &words);
    if (errorOccurred) *errorOccurred = outcome == ReadOutcome::CLOSED || outcome == ReadOutcome::FAILED;
    if (outcome == ReadOutcome::CLOSED) notifyKeyWordDetectorStateObservers(State::STREAM_CLOSED);
    if (outcome == ReadOutcome::FAILED) notifyKeyWordDetectorStateObservers(State::ERROR);
    return words;
}

void AbstractKeywordDetector::notifyKeyWordObservers(std::shared_ptr<AudioInputStream> stream, const std::string& keyword,
                                                     uint64_t beginIndex, uint64_t endIndex,
                                                     std::shared_ptr<const std::vector<char>> KWDMetadata) {
    m_keywordNotifier->notifyObservers([&](const std::shared_ptr<qvxCommon::sdkInterfaces::KeyWordObserverInterface>& o) {
        if (o) o->onKeyWordDetected(stream, keyword, beginIndex, endIndex, KWDMetadata);
    });
}

void AbstractKeywordDetector::notifyKeyWordDetectorStateObservers(KeyWordDetectorState state) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_stateKnown && m_state == state) return;
        m_stateKnown = true;
        m_state = state;
    }
    m_stateNotifier->notifyObservers(
        [state](const std::shared_ptr<qvxCommon::sdkInterfaces::KeyWordDetectorStateObserverInterface>& o) {
            if (o) o->onStateChanged(state);
        });
}

}  // namespace ocsdkKWDImplementations

namespace aed {

AbstractAcousticEventDetector::AbstractAcousticEventDetector(EventObservers eventObservers, StateObservers stateObservers)
        : m_eventObservers(std::move(eventObservers)), m_stateObservers(std::move(stateObservers)) {
    m_eventObservers.erase(nullptr);
    m_stateObservers.erase(nullptr);
}

bool AbstractAcousticEventDetector::isByteswappingRequired(const AudioFormat& format) {
    return byteswapping(format);
}

ssize_t AbstractAcousticEventDetector::readFromStream(std::shared_ptr<AudioInputStream::Reader> reader,
                                                      std::shared_ptr<AudioInputStream>, void* buffer, size_t nWords,
                                                      std::chrono::milliseconds timeout, bool* errorOccurred) {
    ssize_t words = 0;
    const ReadOutcome outcome = readWords("AbstractAcousticEventDetector", reader, buffer, nWords, timeout, &words);
    if (errorOccurred) *errorOccurred = outcome == ReadOutcome::CLOSED || outcome == ReadOutcome::FAILED;
    if (outcome == ReadOutcome::CLOSED) notifyAcousticEventDetectorStateObservers(State::STREAM_CLOSED);
    if (outcome == ReadOutcome::FAILED) notifyAcousticEventDetectorStateObservers(State::ERROR);
    return words;
}

void AbstractAcousticEventDetector::notifyAcousticEventObservers(std::shared_ptr<AudioInputStream> stream,
                                                                 const std::string& event, uint64_t beginIndex,
                                                                 uint64_t endIndex, const std::string& metadata) {
    EventObservers observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observers = m_eventObservers;
    }
    for (auto& observer : observers) observer->onAcousticEventDetected(stream, event, beginIndex, endIndex, metadata);
}

void AbstractAcousticEventDetector::notifyAcousticEventDetectorStateObservers(State state) {
    StateObservers observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stateKnown && m_state == state) return;
        m_stateKnown = true;
        m_state = state;
        observers = m_stateObservers;
    }
    for (auto& observer : observers) observer->onStateChanged(state);
}

}  // namespace aed
}  // namespace orlinClientSDK
