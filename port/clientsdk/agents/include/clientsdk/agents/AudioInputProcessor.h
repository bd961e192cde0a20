/* The audio input processor: turns a stretch of the microphone stream into
 * a "SpeechRecognizer" "Recognize" event whose "audio" attachment carries
 * the words from the begin index on, until the capture stops.
 *
 * States: IDLE -> RECOGNIZING (recognize) -> BUSY (the capture stopped:
 * stopCapture, the talk end, or a StopCapture directive; the event awaits its
 * answer) -> IDLE (answered). An ExpectSpeech directive makes it
 * EXPECTING_SPEECH: with a default provider that is always readable the
 * capture opens at once, else the next recognize opens it, or the time-out
 * ends the wait ("ExpectSpeechTimedOut"). Observers hear every change, in
 * order, on the processor's thread. Only LPCM is granted as encoding. */
#ifndef CLIENTSDK_AGENTS_AUDIO_INPUT_PROCESSOR_H
#define CLIENTSDK_AGENTS_AUDIO_INPUT_PROCESSOR_H

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/AudioInput.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk_agents_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class UserInactivityMonitorObserverInterface {
public:
    virtual ~UserInactivityMonitorObserverInterface() = default;
    // A report of the inactive time went to the cloud.
    virtual void onUserInactivityReportSent() = 0;
};

class UserInactivityMonitorInterface {
public:
    virtual ~UserInactivityMonitorInterface() = default;
    // The user did something: the inactive time starts again.
    virtual void onUserActive() = 0;
    virtual std::chrono::seconds timeSinceUserActivity() = 0;
    virtual void addObserver(std::shared_ptr<UserInactivityMonitorObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<UserInactivityMonitorObserverInterface> observer) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace aip {

// Who started a recognition.
enum class Initiator : int { PRESS_AND_HOLD = 0, TAP = 1, WAKEWORD = 2, EXPECT_SPEECH = 3 };
CLIENTSDK_AGENTS_EXPORT const char* initiatorToString(Initiator initiator);

class CLIENTSDK_AGENTS_EXPORT AudioInputProcessor
        : public qvxCommon::qvx::CapabilityAgent,
          public qvxCommon::sdkInterfaces::CapabilityConfigurationInterface,
          public qvxCommon::utils::RequiresShutdown,
          public std::enable_shared_from_this<AudioInputProcessor> {
public:
    using ObserverInterface = qvxCommon::sdkInterfaces::AudioInputProcessorObserverInterface;
    using State = ObserverInterface::State;
    using Index = uint64_t;
    using Encoding = qvxCommon::utils::AudioFormat::Encoding;
    using EncodingFormatRequest = std::map<std::string, std::pair<Encoding, Encoding>>;
    using EncodingFormatResponse = std::map<std::string, Encoding>;
    using KWDMetadata = std::shared_ptr<const std::vector<char>>;

    static constexpr const char* NAMESPACE = "SpeechRecognizer";
    static constexpr Index INVALID_INDEX = ~Index{0};
    static constexpr std::chrono::milliseconds DEFAULT_EXPECT_SPEECH_TIMEOUT{8000};

    // Empty (logged) without the sequencer, the message sender, the context
    // manager or the exception sender; the focus manager, the dialog state
    // aggregator, the inactivity monitor and the time-out handler may be
    // empty. `wakeWordsConfiguration` is the JSON published under
    // "configurations".
    static std::shared_ptr<AudioInputProcessor> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager,
        std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::UserInactivityMonitorInterface> userInactivityMonitor,
        const AudioProvider& defaultAudioProvider = AudioProvider::null(),
        const std::string& wakeWordsConfiguration = "{}",
        std::shared_ptr<qvxCommon::sdkInterfaces::ExpectSpeechTimeoutHandlerInterface> expectSpeechTimeoutHandler =
            nullptr);
    ~AudioInputProcessor() override;

    // Starts a recognition; true once it captures. The begin index is a
    // position of the stream (INVALID_INDEX: from now on).
    std::future<bool> recognize(const AudioProvider& audioProvider, Initiator initiator,
                                std::chrono::steady_clock::time_point startOfSpeechTimestamp =
                                    std::chrono::steady_clock::now(),
                                Index begin = INVALID_INDEX, Index keywordEnd = INVALID_INDEX,
                                const std::string& keyword = "", KWDMetadata KWDMetadata = nullptr,
                                const std::string& initiatorToken = "");
    // The same with the initiator's number.
    std::future<bool> recognize(const AudioProvider& audioProvider, int initiator,
                                std::chrono::steady_clock::time_point startOfSpeechTimestamp, Index begin,
                                Index keywordEnd, const std::string& keyword, KWDMetadata KWDMetadata,
                                const std::string& initiatorToken) {
        return recognize(audioProvider, static_cast<Initiator>(initiator), startOfSpeechTimestamp, begin, keywordEnd,
                         keyword, std::move(KWDMetadata), initiatorToken);
    }
    // Ends the capture at the stream's present end; false when none ran.
    std::future<bool> stopCapture();
    // Back to IDLE, whatever runs.
    std::future<void> resetState();

    void addObserver(std::shared_ptr<ObserverInterface> observer);
    void removeObserver(std::shared_ptr<ObserverInterface> observer);

    bool setEncodingAudioFormat(Encoding encoding);
    EncodingFormatResponse requestEncodingAudioFormats(const EncodingFormatRequest& request);
    // The initiator type of the last ExpectSpeech ("" when none).
    std::string getExpectSpeechInitiatorType();
    State getState();

    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override;
    std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>> getCapabilityConfigurations() override;
    void onFocusChanged(qvxCommon::sdkInterfaces::FocusState newFocus,
                        qvxCommon::sdkInterfaces::MixingBehavior behavior) override;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override {}
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override;
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override;
    void doShutdown() override;

private:
    class Impl;
    AudioInputProcessor(std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
                        std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace aip
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
