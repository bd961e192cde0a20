/*
 * Captures speech from a shared audio stream and sends it as a Recognize event, and acts on the
 * directives that end a capture or ask for the next one. The public methods and callbacks only
 * queue work; Impl does it on one executor, where the current capture, the focus flag and the
 * expect-speech round live without a lock. A capture runs from IDLE or EXPECTING_SPEECH to
 * RECOGNIZING, to BUSY once stopped, and back to IDLE when its event completes. Later answers,
 * such as the context, a timeout or a completion, come back through the Poster and are checked
 * against the current capture or round before they count.
 */
#include "clientsdk/agents/AudioInputProcessor.h"

#include <mutex>

#include "SdsAttachmentReader.h"
#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"
#include "clientsdk/Strings.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/core/DirectiveSequencer.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace aip {

using qvxCommon::utils::json::JsonGenerator;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
namespace sdk = qvxCommon::sdkInterfaces;
using ExceptionType = sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType;
using RequestStatus = sdk::MessageRequestObserverInterface::Status;

namespace {

const char* const kTag = "AudioInputProcessor";
const char* const kAudioPart = "audio";
const char* const kRecognize = "Recognize";
const char* const kExpectSpeech = "ExpectSpeech";
const char* const kStopCapture = "StopCapture";
const char* const kExpectSpeechTimedOut = "ExpectSpeechTimedOut";

// The switch has no default, so a compiler can warn when an enumerator is added without a name; a
// value outside the cases falls through to "UNKNOWN". The two functions like it below work the
// same way.
const char* profileName(ASRProfile profile) {
    switch (profile) {
        case ASRProfile::CLOSE_TALK:
            return "CLOSE_TALK";
        case ASRProfile::NEAR_FIELD:
            return "NEAR_FIELD";
        case ASRProfile::FAR_FIELD:
            return "FAR_FIELD";
    }
    return "UNKNOWN";
}

const char* stateName(AudioInputProcessor::State state) {
    switch (state) {
        case AudioInputProcessor::State::IDLE:
            return "IDLE";
        case AudioInputProcessor::State::EXPECTING_SPEECH:
            return "EXPECTING_SPEECH";
        case AudioInputProcessor::State::RECOGNIZING:
            return "RECOGNIZING";
        case AudioInputProcessor::State::BUSY:
            return "BUSY";
    }
    return "UNKNOWN";
}

// "AUDIO_L16_RATE_16000_CHANNELS_1" for 16-bit linear PCM.
std::string formatName(const qvxCommon::utils::AudioFormat& format) {
    return "AUDIO_L" + std::to_string(format.sampleSizeInBits) + "_RATE_" + std::to_string(format.sampleRateHz) +
           "_CHANNELS_" + std::to_string(format.numChannels);
}

}  // namespace

const char* initiatorToString(Initiator initiator) {
    switch (initiator) {
        case Initiator::PRESS_AND_HOLD:
            return "PRESS_AND_HOLD";
        case Initiator::TAP:
            return "TAP";
        case Initiator::WAKEWORD:
            return "WAKEWORD";
        case Initiator::EXPECT_SPEECH:
            return "EXPECT_SPEECH";
    }
    return "UNKNOWN";
}

/* Everything the processor does happens on its executor; `mutex` guards
 * only what other threads read (state, observers, the initiator type).
 * Others reach the executor through the poster, cut at shutdown, and never
 * hold the processor in a task (it must not end on its own executor). */
class AudioInputProcessor::Impl {
public:
    // The link to Impl that may outlive it: events, context requesters and timer callbacks share
    // the Poster, while the Impl pointer inside is raw and is cleared at shutdown.
    class Poster {
    public:
        explicit Poster(Impl* impl) : m_impl(impl) {}
        // Takes the same mutex as post, so once this returns no further task can be queued through
        // the Poster, not even by a thread that was already on its way in.
        void cut() {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_impl = nullptr;
        }
        // Queues under the lock, so the pointer can't be cut between the check and the execute
        // call. After the cut a task is dropped silently.
        void post(std::function<void(Impl*)> task) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_impl) return;
            Impl* impl = m_impl;
            impl->executor.execute([impl, task] { task(impl); });
        }

    private:
        std::mutex m_mutex;
        Impl* m_impl;
    };

    // One capture: the reader that feeds the audio, the event that carries it, and the provider,
    // kept to decide whether a later capture may override it. The event is empty until the context
    // has arrived and the message is sent.
    struct Recognition {
        std::shared_ptr<SdsAttachmentReader> reader;
        std::shared_ptr<qvxCommon::qvx::MessageRequest> event;
        AudioProvider provider = AudioProvider::null();
    };

    std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer;
    std::shared_ptr<sdk::MessageSenderInterface> messageSender;
    std::shared_ptr<sdk::ContextManagerInterface> contextManager;
    std::shared_ptr<sdk::FocusManagerInterface> focusManager;
    std::shared_ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor;
    std::shared_ptr<sdk::ExpectSpeechTimeoutHandlerInterface> expectSpeechTimeoutHandler;
    AudioProvider defaultProvider = AudioProvider::null();
    std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration> configuration;
    // Weak, since the processor owns this Impl; a strong pointer here would be a cycle that keeps
    // both alive.
    std::weak_ptr<AudioInputProcessor> self;
    AudioInputProcessor* owner = nullptr;
    std::shared_ptr<Poster> poster = std::make_shared<Poster>(this);

    std::mutex mutex;
    State state = State::IDLE;
    std::vector<std::shared_ptr<ObserverInterface>> observers;
    // Set by each ExpectSpeech directive and not cleared afterwards, so it keeps the type of the
    // last one.
    std::string expectSpeechInitiatorType;
    Encoding encoding = Encoding::LPCM;

    // Executor only.
    Recognition current;
    // Pairs each release with an earlier acquire: acquireFocus does nothing while it is set,
    // releaseFocus nothing while it is clear.
    bool focusHeld = false;
    // Tells a live expect-speech timeout from a stale one. Both a new wait and a reset raise it,
    // so a callback holding an older number is ignored.
    uint64_t expectSpeechRound = 0;
    qvxCommon::utils::timing::MultiTimer timer;
    qvxCommon::utils::threading::Executor executor;  // last: it goes first

    // The one place where the state changes. Setting the state already held does nothing at all:
    // no observer is told and no focus is released.
    void setState(State next) {
        std::vector<std::shared_ptr<ObserverInterface>> toTell;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state == next) return;
            ocsdkInfo(LogEntry(kTag, "setState").d("from", stateName(state)).d("to", stateName(next)));
            state = next;
            // The observers are copied and called after the lock is gone, so one of them may call
            // getState or removeObserver from its callback; the mutex isn't recursive and would
            // block them otherwise.
            toTell = observers;
        }
        for (auto& observer : toTell) observer->onStateChanged(next);
        // Focus goes back only on reaching IDLE, after the observers were told, so the channel is
        // kept through BUSY while the event is still under way.
        if (next == State::IDLE) releaseFocus();
    }
    State currentState() {
        std::lock_guard<std::mutex> lock(mutex);
        return state;
    }

    // Starts a capture on the executor. True means the capture runs and the context was asked for;
    // the event itself is sent later by sendRecognize.
    bool recognize(const AudioProvider& provider, Initiator initiator, Index begin, Index keywordEnd,
                   const std::string& keyword, const std::string& token) {
        // These two checks come before the running capture is touched, so a provider that can't be
        // used doesn't end it.
        if (!provider.stream) {
            ocsdkError(LogEntry(kTag, "recognizeFailed").d("reason", "nullAudioStream"));
            return false;
        }
        if (provider.format.encoding != Encoding::LPCM) {
            ocsdkError(LogEntry(kTag, "recognizeFailed").d("reason", "unsupportedEncoding"));
            return false;
        }
        if (currentState() == State::RECOGNIZING) {
            // Both sides have to agree: the running capture's provider must allow being overridden
            // and the new one must be able to override. Otherwise the running capture goes on and
            // the caller gets false.
            if (!current.provider.canBeOverridden || !provider.canOverride) {
                ocsdkError(LogEntry(kTag, "recognizeFailed").d("reason", "cannotOverride"));
                return false;
            }
            endCapture(qvxCommon::qvx::attachment::AttachmentReader::ClosePoint::IMMEDIATELY);
        }
        // Without a begin index the reader is asked to start at new data. With one, it is moved to
        // that absolute position below, so that audio from before this call, such as a wake word,
        // is read too.
        const bool fromNow = begin == INVALID_INDEX;
        auto streamReader = provider.stream->createReader(
            qvxCommon::utils::sds::SharedDataStream<qvx_core::sds::InterProcessSDSTraits>::ReaderPolicy::NONBLOCKING,
            fromNow);
        if (!streamReader) {
            ocsdkError(LogEntry(kTag, "recognizeFailed").d("reason", "noStreamReader"));
            return false;
        }
        if (!fromNow &&
            !streamReader->seek(begin, qvxCommon::utils::sds::SharedDataStream<
                                           qvx_core::sds::InterProcessSDSTraits>::Reference::ABSOLUTE)) {
            ocsdkError(LogEntry(kTag, "recognizeFailed").d("reason", "beginIndexNotInStream").d("begin", begin));
            return false;
        }
        auto reader = std::make_shared<SdsAttachmentReader>(std::move(streamReader));

        const std::string dialogRequestId = qvxCommon::utils::uuidGeneration::generateUUID();
        // The same id goes to the sequencer and into the Recognize event, which ties the
        // directives that answer to this dialog.
        sequencer->setDialogRequestId(dialogRequestId);
        const std::string payload = recognizePayload(provider, initiator, begin, keywordEnd, keyword, token);
        current.reader = reader;
        current.provider = provider;
        // Drops the event of an earlier capture, for instance one still in BUSY. Its completion
        // then no longer matches in onRecognizeCompleted and can't end the new capture.
        current.event.reset();
        if (userInactivityMonitor) userInactivityMonitor->onUserActive();
        acquireFocus();
        // After an override the state is RECOGNIZING already, so this tells no observer, and the
        // channel is simply kept.
        setState(State::RECOGNIZING);
        // The event goes out once the context is there; the capture runs
        // already, so nothing said in between is lost.
        auto requester = std::make_shared<ContextRequester>(poster, [=](Impl* impl, const std::string& context) {
            // The reader is passed along as the mark of this capture; sendRecognize compares it
            // with the current one.
            impl->sendRecognize(reader, dialogRequestId, payload, context);
        });
        contextManager->getContext(requester);
        return true;
    }

    // Builds the event's payload. The inner "payload" object is written for every initiator, and
    // stays empty when there are neither wake word indices nor a token.
    std::string recognizePayload(const AudioProvider& provider, Initiator initiator, Index begin, Index keywordEnd,
                                 const std::string& keyword, const std::string& token) {
        JsonGenerator payload;
        payload.addMember("profile", profileName(provider.profile));
        payload.addMember("format", formatName(provider.format));
        payload.startObject("initiator");
        payload.addMember("type", initiatorToString(initiator));
        payload.startObject("payload");
        // The indices need a wake word start and both ends known. With begin 8000 and keywordEnd
        // 24000, "wakeWordIndices" holds startIndexInSamples 8000 and endIndexInSamples 24000; if
        // either is INVALID_INDEX, the indices and the "wakeWord" name are both left out.
        if (initiator == Initiator::WAKEWORD && begin != INVALID_INDEX && keywordEnd != INVALID_INDEX) {
            payload.startObject("wakeWordIndices");
            payload.addMember("startIndexInSamples", uint64_t{begin});
            payload.addMember("endIndexInSamples", uint64_t{keywordEnd});
            payload.finishObject();
            payload.addMember("wakeWord", keyword);
        }
        if (!token.empty()) payload.addMember("token", token);
        // Closes the inner "payload"; the next call closes "initiator".
        payload.finishObject();
        payload.finishObject();
        return payload.toString();
    }

    // Runs as its own task once the context is there, or with an empty context when it failed. The
    // capture may have been stopped in the meantime: stopCapture keeps the reader in place, so the
    // event still goes out with what was captured.
    void sendRecognize(const std::shared_ptr<SdsAttachmentReader>& reader, const std::string& dialogRequestId,
                       const std::string& payload, const std::string& context) {
        // A capture already ended or replaced sends nothing.
        if (current.reader != reader) return;
        const auto event =
            qvxCommon::qvx::buildJsonEventString(NAMESPACE, kRecognize, dialogRequestId, payload, context);
        auto request = std::make_shared<RecognizeEvent>(event.second, poster);
        request->addAttachmentReader(kAudioPart, reader);
        // Kept so that the completion can be matched to this capture.
        current.event = request;
        messageSender->sendMessage(request);
    }

    // Ends the capture whatever the status says; success and failure both lead to IDLE.
    void onRecognizeCompleted(const qvxCommon::qvx::MessageRequest* request, RequestStatus status) {
        // The pointer is only compared, never followed, as the request may no longer exist when
        // this task runs. A completion for a replaced or reset capture stops here.
        if (!current.event || current.event.get() != request) return;
        ocsdkInfo(LogEntry(kTag, "recognizeCompleted").d("status", sdk::statusToString(status)));
        endCapture(qvxCommon::qvx::attachment::AttachmentReader::ClosePoint::IMMEDIATELY);
        setState(State::IDLE);
    }

    // Ends the listening but not the exchange: the event stays current, and its completion moves
    // BUSY on to IDLE. In any state but RECOGNIZING it changes nothing and returns false.
    bool stopCapture() {
        if (currentState() != State::RECOGNIZING) return false;
        if (current.reader) {
            // Closes after draining, so audio already in the buffer still reaches the event;
            // closing immediately would cut the end of the sentence.
            current.reader->close(qvxCommon::qvx::attachment::AttachmentReader::ClosePoint::AFTER_DRAINING_CURRENT_BUFFER);
        }
        setState(State::BUSY);
        return true;
    }

    // Closes the reader and forgets the capture, but leaves the state to the caller. With the
    // reader and event gone, a context or completion that arrives late finds no match.
    void endCapture(qvxCommon::qvx::attachment::AttachmentReader::ClosePoint closePoint) {
        if (current.reader) current.reader->close(closePoint);
        current = Recognition();
    }

    // Drops everything under way. The round is raised first, so a pending expect-speech timeout
    // counts as stale.
    void resetState() {
        ++expectSpeechRound;
        endCapture(qvxCommon::qvx::attachment::AttachmentReader::ClosePoint::IMMEDIATELY);
        setState(State::IDLE);
    }

    // Opens the microphone at once if the default provider is always readable; otherwise waits in
    // EXPECTING_SPEECH for someone to call recognize, up to the timeout.
    void expectSpeech(std::chrono::milliseconds timeout, const std::string& initiatorType) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            expectSpeechInitiatorType = initiatorType;
        }
        const State now = currentState();
        // A capture already running takes the place of the expected one, so neither a state change
        // nor a timeout is needed.
        if (now == State::RECOGNIZING) return;
        setState(State::EXPECTING_SPEECH);
        if (defaultProvider && defaultProvider.alwaysReadable) {
            recognize(defaultProvider, Initiator::EXPECT_SPEECH, INVALID_INDEX, INVALID_INDEX, "", "");
            return;
        }
        const uint64_t round = ++expectSpeechRound;
        // Holds the Poster and not the Impl, so a timer or handler that fires after shutdown finds
        // the link cut and does nothing.
        auto timedOut = [link = poster, round] {
            link->post([round](Impl* impl) { impl->onExpectSpeechTimedOut(round); });
        };
        // The outside handler is asked first. The own timer runs only if there is no handler or it
        // returns false, so that the wait is timed once.
        if (!expectSpeechTimeoutHandler || !expectSpeechTimeoutHandler->handleExpectSpeechTimeout(timeout, timedOut)) {
            timer.submitTask(timeout, timedOut);
        }
    }

    void onExpectSpeechTimedOut(uint64_t round) {
        // Counts only for the wait it was started for. If a wait got round 1 and a reset raised
        // the number to 2, the callback with 1 returns here; if recognize came first, the state is
        // no longer EXPECTING_SPEECH.
        if (round != expectSpeechRound || currentState() != State::EXPECTING_SPEECH) return;
        const auto event = qvxCommon::qvx::buildJsonEventString(NAMESPACE, kExpectSpeechTimedOut);
        messageSender->sendMessage(std::make_shared<qvxCommon::qvx::MessageRequest>(event.second));
        setState(State::IDLE);
    }

    // Asks for the dialog channel with the processor itself as the observer, which needs a live
    // shared pointer to it. Without a focus manager the capture runs without focus, and a refused
    // channel doesn't stop it either.
    void acquireFocus() {
        auto processor = self.lock();
        if (!focusManager || focusHeld || !processor) return;
        auto activity = sdk::FocusManagerInterface::Activity::create(NAMESPACE, processor);
        focusHeld = activity && focusManager->acquireChannel(sdk::FocusManagerInterface::DIALOG_CHANNEL_NAME, activity);
    }
    void releaseFocus() {
        auto processor = self.lock();
        if (!focusManager || !focusHeld || !processor) return;
        // Cleared before the call, so the flag is already right if the focus manager reports the
        // loss of focus in answer.
        focusHeld = false;
        focusManager->releaseChannel(sdk::FocusManagerInterface::DIALOG_CHANNEL_NAME, processor);
    }

    class RecognizeEvent : public qvxCommon::qvx::MessageRequest {
    public:
        RecognizeEvent(const std::string& json, std::shared_ptr<Poster> poster)
                : MessageRequest(json), m_poster(std::move(poster)) {}
        // Called by whoever sends the message, so the result is posted to the executor, where the
        // capture's fields may be touched.
        void sendCompleted(Status status) override {
            MessageRequest::sendCompleted(status);
            const MessageRequest* request = this;
            m_poster->post([request, status](Impl* impl) { impl->onRecognizeCompleted(request, status); });
        }

    private:
        std::shared_ptr<Poster> m_poster;
    };

    /* Hands the context (or none) to the executor. */
    class ContextRequester : public sdk::ContextRequesterInterface {
    public:
        ContextRequester(std::shared_ptr<Poster> poster, std::function<void(Impl*, const std::string&)> then)
                : m_poster(std::move(poster)), m_then(std::move(then)) {}
        void onContextAvailable(const std::string& jsonContext) override { post(jsonContext); }
        void onContextFailure(sdk::ContextRequestError) override { post(""); }

    private:
        void post(const std::string& context) {
            // A copy goes into the task, since the requester itself may be gone before the task
            // runs.
            auto then = m_then;
            m_poster->post([then, context](Impl* impl) { then(impl, context); });
        }
        std::shared_ptr<Poster> m_poster;
        std::function<void(Impl*, const std::string&)> m_then;
    };
};

// Returns null and logs the first missing collaborator. The focus manager, the dialog state
// aggregator, the inactivity monitor and the timeout handler may be empty; each is checked where
// it is used.
std::shared_ptr<AudioInputProcessor> AudioInputProcessor::create(
    std::shared_ptr<sdk::DirectiveSequencerInterface> directiveSequencer,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::FocusManagerInterface> focusManager,
    std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::shared_ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor, const AudioProvider& defaultAudioProvider,
    const std::string& wakeWordsConfiguration,
    std::shared_ptr<sdk::ExpectSpeechTimeoutHandlerInterface> expectSpeechTimeoutHandler) {
    const char* missing = !directiveSequencer          ? "nullDirectiveSequencer"
                          : !messageSender              ? "nullMessageSender"
                          : !contextManager             ? "nullContextManager"
                          : !exceptionEncounteredSender ? "nullExceptionEncounteredSender"
                                                        : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", missing));
        return nullptr;
    }
    std::unique_ptr<Impl> impl(new Impl());
    impl->sequencer = std::move(directiveSequencer);
    impl->messageSender = std::move(messageSender);
    impl->contextManager = std::move(contextManager);
    impl->focusManager = std::move(focusManager);
    impl->userInactivityMonitor = std::move(userInactivityMonitor);
    impl->expectSpeechTimeoutHandler = std::move(expectSpeechTimeoutHandler);
    impl->defaultProvider = defaultAudioProvider;
    impl->configuration = std::make_shared<qvxCommon::qvx::CapabilityConfiguration>(
        qvxCommon::qvx::CapabilityConfiguration::QVX_INTERFACE_TYPE, NAMESPACE, "2.3",
        qvxCommon::utils::Optional<std::string>(), qvxCommon::utils::Optional<qvxCommon::qvx::CapabilityConfigurationProperties>(),
        qvxCommon::qvx::CapabilityConfiguration::AdditionalConfigurations{{"configurations", wakeWordsConfiguration}});
    std::shared_ptr<AudioInputProcessor> processor(
        new AudioInputProcessor(std::move(exceptionEncounteredSender), std::move(impl)));
    // Set only now, because a weak pointer needs the finished shared one. Focus can't be acquired
    // before this.
    processor->m_impl->self = processor;
    processor->m_impl->owner = processor.get();
    if (dialogUXStateAggregator) processor->addObserver(dialogUXStateAggregator);
    return processor;
}

AudioInputProcessor::AudioInputProcessor(std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
                                         std::unique_ptr<Impl> impl)
        : CapabilityAgent(NAMESPACE, std::move(exceptionSender)), RequiresShutdown(kTag), m_impl(std::move(impl)) {}

// Shuts down here while m_impl still exists. Once this destructor is over, a base class could no
// longer reach this class's doShutdown.
AudioInputProcessor::~AudioInputProcessor() {
    shutdown();
}

// Queues the capture; the future gives the result of Impl::recognize. Arguments are captured by
// value because the caller's are gone by then. The time point and the keyword metadata are not
// used.
std::future<bool> AudioInputProcessor::recognize(const AudioProvider& audioProvider, Initiator initiator,
                                                 std::chrono::steady_clock::time_point, Index begin, Index keywordEnd,
                                                 const std::string& keyword, KWDMetadata,
                                                 const std::string& initiatorToken) {
    Impl* impl = m_impl.get();
    return impl->executor.pushFunction(qvxCommon::utils::threading::QueuePosition::Back, [=] {
        return impl->recognize(audioProvider, initiator, begin, keywordEnd, keyword, initiatorToken);
    });
}

std::future<bool> AudioInputProcessor::stopCapture() {
    Impl* impl = m_impl.get();
    return impl->executor.pushFunction(qvxCommon::utils::threading::QueuePosition::Back, [impl] { return impl->stopCapture(); });
}

// Goes to the executor directly rather than through the Poster, so doShutdown can wait on the
// future.
std::future<void> AudioInputProcessor::resetState() {
    Impl* impl = m_impl.get();
    return impl->executor.pushFunction(qvxCommon::utils::threading::QueuePosition::Back, [impl] { impl->resetState(); });
}

void AudioInputProcessor::addObserver(std::shared_ptr<ObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->observers.push_back(std::move(observer));
}

void AudioInputProcessor::removeObserver(std::shared_ptr<ObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto& all = m_impl->observers;
    all.erase(std::remove(all.begin(), all.end(), observer), all.end());
}

bool AudioInputProcessor::setEncodingAudioFormat(Encoding encoding) {
    if (encoding != Encoding::LPCM) {
        ocsdkError(LogEntry(kTag, "setEncodingAudioFormatFailed").d("reason", "onlyLPCM"));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->encoding = encoding;
    return true;
}

// Grants LPCM for every key in the request, whatever encoding was asked for; an empty request gets
// an empty answer.
AudioInputProcessor::EncodingFormatResponse AudioInputProcessor::requestEncodingAudioFormats(
    const EncodingFormatRequest& request) {
    EncodingFormatResponse granted;
    for (const auto& entry : request) granted[entry.first] = Encoding::LPCM;
    return granted;
}

std::string AudioInputProcessor::getExpectSpeechInitiatorType() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->expectSpeechInitiatorType;
}

AudioInputProcessor::State AudioInputProcessor::getState() {
    return m_impl->currentState();
}

// The names here have to match the branches in handleDirective: a directive added only here would
// be answered there as unsupported.
qvxCommon::qvx::DirectiveHandlerConfiguration AudioInputProcessor::getConfiguration() const {
    using qvxCommon::qvx::BlockingPolicy;
    return {{qvxCommon::qvx::NamespaceAndName(NAMESPACE, kStopCapture), BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)},
            {qvxCommon::qvx::NamespaceAndName(NAMESPACE, kExpectSpeech), BlockingPolicy(BlockingPolicy::MEDIUM_AUDIO, true)}};
}

std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>>
AudioInputProcessor::getCapabilityConfigurations() {
    return {m_impl->configuration};
}

void AudioInputProcessor::onFocusChanged(sdk::FocusState newFocus, sdk::MixingBehavior) {
    // Foreground and background focus change nothing; only the loss of the channel matters.
    if (newFocus != sdk::FocusState::NONE) return;
    m_impl->poster->post([](Impl* impl) {
        // Cleared before the reset, so reaching IDLE doesn't release a channel that is already
        // lost. In BUSY the exchange goes on, since the capture is over and only the answer is
        // awaited.
        impl->focusHeld = false;
        const State state = impl->currentState();
        if (state == State::RECOGNIZING || state == State::EXPECTING_SPEECH) impl->resetState();
    });
}

void AudioInputProcessor::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    m_impl->poster->post([info](Impl* impl) {
        AudioInputProcessor* self = impl->owner;
        const std::string name = info->directive->getName();
        if (name == kStopCapture) {
            impl->stopCapture();
        } else if (name == kExpectSpeech) {
            // The default is set first, since the result of reading the timeout isn't checked.
            int64_t timeout = DEFAULT_EXPECT_SPEECH_TIMEOUT.count();
            std::string initiatorType;
            const std::string payload = info->directive->getPayload();
            qvxCommon::utils::json::jsonUtils::retrieveValue(payload, "timeoutInMilliseconds", &timeout);
            std::string initiator;
            // The type sits one level down: the "initiator" object is taken out as text and then
            // read in turn. Without it the type stays empty.
            if (qvxCommon::utils::json::jsonUtils::retrieveValue(payload, "initiator", &initiator)) {
                qvxCommon::utils::json::jsonUtils::retrieveValue(initiator, "type", &initiatorType);
            }
            impl->expectSpeech(std::chrono::milliseconds(timeout), initiatorType);
        } else {
            self->sendExceptionEncounteredAndReportFailed(info, "unknown directive " + name, ExceptionType::UNSUPPORTED_OPERATION);
            // Leaves before setCompleted, so a directive reported as failed isn't reported as
            // completed too.
            return;
        }
        // ExpectSpeech is completed as soon as the wait or capture has begun; it doesn't last
        // until the user has spoken.
        if (info->result) info->result->setCompleted();
        self->removeCompletedDirective(info);
    });
}

// Only takes the directive off the books; a capture or wait it already started goes on.
void AudioInputProcessor::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
    removeCompletedDirective(info);
}

void AudioInputProcessor::doShutdown() {
    // The order matters. The reset is queued first, then the Poster is cut so that nothing new
    // follows, and the wait lets the reset finish, with observers still there to hear of IDLE.
    // Only then are they cleared. Calling this on the executor would wait for a task behind
    // itself.
    auto done = resetState();
    m_impl->poster->cut();
    done.wait();
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->observers.clear();
}

}  // namespace aip
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
