/* What the keyword and acoustic-event detectors build on: their observer
 * interfaces, the notifiers that hold the observers, and the bases that
 * read the microphone stream and tell the observers. */
#ifndef CLIENTSDK_AGENTS_DETECTORS_H
#define CLIENTSDK_AGENTS_DETECTORS_H

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "clientsdk/Notifier.h"
#include "clientsdk/SharedDataStream.h"
#include "clientsdk/Values.h"
#include "clientsdk_agents_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

using AudioInputStream = utils::sds::SharedDataStream<qvx_core::sds::InterProcessSDSTraits>;

class KeyWordObserverInterface {
public:
    static constexpr uint64_t UNSPECIFIED_INDEX = ~uint64_t{0};
    virtual ~KeyWordObserverInterface() = default;
    // On the detector's thread.
    virtual void onKeyWordDetected(std::shared_ptr<AudioInputStream> stream, std::string keyword, uint64_t beginIndex,
                                   uint64_t endIndex, std::shared_ptr<const std::vector<char>> KWDMetadata) = 0;
};

class KeyWordDetectorStateObserverInterface {
public:
    enum class KeyWordDetectorState : int { ACTIVE = 0, STREAM_CLOSED = 1, ERROR = 2 };
    virtual ~KeyWordDetectorStateObserverInterface() = default;
    virtual void onStateChanged(KeyWordDetectorState state) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace ocsdkKWDImplementations {

using KeywordNotifierInterface = notifierInterfaces::NotifierInterface<qvxCommon::sdkInterfaces::KeyWordObserverInterface>;
using KeywordDetectorStateNotifierInterface =
    notifierInterfaces::NotifierInterface<qvxCommon::sdkInterfaces::KeyWordDetectorStateObserverInterface>;

class CLIENTSDK_AGENTS_EXPORT KWDNotifierFactories {
public:
    static std::shared_ptr<KeywordNotifierInterface> createKeywordNotifier();
    static std::shared_ptr<KeywordDetectorStateNotifierInterface> createKeywordDetectorStateNotifier();
};

/* What keyword detectors share: reading the stream, telling observers. */
class CLIENTSDK_AGENTS_EXPORT AbstractKeywordDetector {
public:
    using AudioInputStream = qvxCommon::sdkInterfaces::AudioInputStream;
    using KeyWordDetectorState = qvxCommon::sdkInterfaces::KeyWordDetectorStateObserverInterface::KeyWordDetectorState;

    virtual ~AbstractKeywordDetector() = default;
    // True when the format's byte order is not the machine's.
    static bool isByteswappingRequired(const qvxCommon::utils::AudioFormat& format);

protected:
    // Empty notifiers are replaced by new ones.
    AbstractKeywordDetector(std::shared_ptr<KeywordNotifierInterface> keywordNotifier,
                            std::shared_ptr<KeywordDetectorStateNotifierInterface> stateNotifier);
    /* Up to `nWords` words into `buffer`, waiting up to `timeout`. The
     * words read; 0 with `errorOccurred` set when the stream closed (state
     * STREAM_CLOSED told), was overrun (the reader moves to the writer) or
     * failed (ERROR told); 0 without it when nothing came in time. */
    ssize_t readFromStream(std::shared_ptr<AudioInputStream::Reader> reader, std::shared_ptr<AudioInputStream> stream,
                           void* buffer, size_t nWords, std::chrono::milliseconds timeout, bool* errorOccurred);
    void notifyKeyWordObservers(std::shared_ptr<AudioInputStream> stream, const std::string& keyword,
                                uint64_t beginIndex, uint64_t endIndex,
                                std::shared_ptr<const std::vector<char>> KWDMetadata = nullptr);
    // Only a change is told.
    void notifyKeyWordDetectorStateObservers(KeyWordDetectorState state);

private:
    std::shared_ptr<KeywordNotifierInterface> m_keywordNotifier;
    std::shared_ptr<KeywordDetectorStateNotifierInterface> m_stateNotifier;
    std::mutex m_stateMutex;
    bool m_stateKnown = false;
    KeyWordDetectorState m_state = KeyWordDetectorState::ACTIVE;
};

}  // namespace ocsdkKWDImplementations

namespace interfaces {
namespace aedInterface {

class AcousticEventObserverInterface {
public:
    virtual ~AcousticEventObserverInterface() = default;
    virtual void onAcousticEventDetected(std::shared_ptr<qvxCommon::sdkInterfaces::AudioInputStream> stream,
                                         const std::string& event, uint64_t beginIndex, uint64_t endIndex,
                                         const std::string& metadata) = 0;
};

class AcousticEventDetectorStateObserverInterface {
public:
    enum class State : int { ACTIVE = 0, STREAM_CLOSED = 1, ERROR = 2 };
    virtual ~AcousticEventDetectorStateObserverInterface() = default;
    virtual void onStateChanged(State state) = 0;
};

}  // namespace aedInterface
}  // namespace interfaces

namespace aed {

/* What acoustic-event detectors share; the observers are given as sets. */
class CLIENTSDK_AGENTS_EXPORT AbstractAcousticEventDetector {
public:
    using AudioInputStream = qvxCommon::sdkInterfaces::AudioInputStream;
    using EventObservers = std::unordered_set<std::shared_ptr<interfaces::aedInterface::AcousticEventObserverInterface>>;
    using StateObservers =
        std::unordered_set<std::shared_ptr<interfaces::aedInterface::AcousticEventDetectorStateObserverInterface>>;
    using State = interfaces::aedInterface::AcousticEventDetectorStateObserverInterface::State;

    virtual ~AbstractAcousticEventDetector() = default;
    static bool isByteswappingRequired(const qvxCommon::utils::AudioFormat& format);

protected:
    AbstractAcousticEventDetector(EventObservers eventObservers, StateObservers stateObservers);
    // As the keyword detector's.
    ssize_t readFromStream(std::shared_ptr<AudioInputStream::Reader> reader, std::shared_ptr<AudioInputStream> stream,
                           void* buffer, size_t nWords, std::chrono::milliseconds timeout, bool* errorOccurred);
    void notifyAcousticEventObservers(std::shared_ptr<AudioInputStream> stream, const std::string& event,
                                      uint64_t beginIndex, uint64_t endIndex, const std::string& metadata = "");
    void notifyAcousticEventDetectorStateObservers(State state);

private:
    std::mutex m_mutex;
    EventObservers m_eventObservers;
    StateObservers m_stateObservers;
    bool m_stateKnown = false;
    State m_state = State::ACTIVE;
};

}  // namespace aed
}  // namespace orlinClientSDK

#endif
