// Collaborators the agents' tests play: they record what reaches them.
#ifndef CLIENTSDK_AGENTS_TESTS_AGENT_FAKES_H
#define CLIENTSDK_AGENTS_TESTS_AGENT_FAKES_H

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ClientSdkAgents.h"

namespace agentfakes {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace qvx = orlinClientSDK::qvxCommon::qvx;
namespace utils = orlinClientSDK::qvxCommon::utils;

// Keeps the exceptions an agent raises. Both lists grow under one lock, so entry i of one belongs
// to entry i of the other; the first argument is dropped.
class RecordingExceptions : public sdk::ExceptionEncounteredSenderInterface {
public:
    void sendExceptionEncountered(const std::string&, ExceptionErrorType type,
                                  const std::string& description) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(description);
        types.push_back(type);
    }
    // Returns a copy, so a test can compare it while agent threads go on adding. Reading the
    // public lists directly calls for holding the mutex.
    std::vector<std::string> descriptions() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    std::mutex mutex;
    std::vector<std::string> sent;
    std::vector<ExceptionErrorType> types;
};

// Stands for a connection that never fails: the request is told SUCCESS before sendMessage
// returns, on the caller's own thread. The request must not be null.
class NullSender : public sdk::MessageSenderInterface {
public:
    void sendMessage(std::shared_ptr<qvx::MessageRequest> request) override {
        request->sendCompleted(sdk::MessageRequestObserverInterface::Status::SUCCESS);
    }
};

// A player that accepts every source and plays nothing.
class SilentPlayer : public utils::mediaPlayer::MediaPlayerInterface {
public:
    using SourceConfig = utils::mediaPlayer::SourceConfig;
    // The three overloads share one counter, so sources of different kinds never get the same id.
    // The first id is 1, as the counter is raised before it is returned; the reader itself is not
    // kept.
    SourceId setSource(std::shared_ptr<qvx::attachment::AttachmentReader>, const utils::AudioFormat*,
                       const SourceConfig&) override {
        return ++lastId;
    }
    SourceId setSource(std::shared_ptr<std::istream>, bool, const SourceConfig&, utils::MediaType) override {
        return ++lastId;
    }
    SourceId setSource(const std::string&, std::chrono::milliseconds, const SourceConfig&, bool,
                       const utils::mediaPlayer::PlaybackContext&) override {
        return ++lastId;
    }
    // This and the other controls accept an id that was never handed out, and they keep no playing
    // state.
    bool play(SourceId) override { return true; }
    bool stop(SourceId) override { return true; }
    bool pause(SourceId) override { return true; }
    bool resume(SourceId) override { return true; }
    // Value-initialized to zero milliseconds, whatever the source and however long it has been
    // "playing".
    std::chrono::milliseconds getOffset(SourceId) override { return {}; }
    uint64_t getNumBytesBuffered() override { return 0; }
    // An empty Optional: callers have to cope with a player that has no state to tell.
    utils::Optional<utils::mediaPlayer::MediaPlayerState> getMediaPlayerState(SourceId) override { return {}; }
    // Observers are dropped, so no playback started or finished callback comes from this player. A
    // test that needs one must call the agent itself.
    void addObserver(std::shared_ptr<utils::mediaPlayer::MediaPlayerObserverInterface>) override {}
    void removeObserver(std::shared_ptr<utils::mediaPlayer::MediaPlayerObserverInterface>) override {}
    // Not guarded by a lock, so sources should be set from one thread at a time.
    SourceId lastId = 0;
};

// Keeps its observers; every change answers true.
class RecordingSpeakerManager : public sdk::SpeakerManagerInterface {
public:
    using Type = sdk::ChannelVolumeType;
    using Options = sdk::SpeakerNotificationOptions;
    using Source = sdk::SpeakerManagerObserverInterface::Source;
    // The arguments are ignored and no observer is told of a change. A test that wants an agent to
    // see a new volume calls the observers it gets from currentObservers.
    std::future<bool> setVolume(Type, int8_t, const Options&) override { return done(); }
    void onExternalSpeakerSettingsUpdate(Type, const sdk::SpeakerInterface::SpeakerSettings&, const Options&) override {
    }
    std::future<bool> adjustVolume(Type, int8_t, const Options&) override { return done(); }
    std::future<bool> setMute(Type, bool, const Options&) override { return done(); }
    std::future<bool> setVolume(Type, int8_t, bool, Source) override { return done(); }
    std::future<bool> adjustVolume(Type, int8_t, bool, Source) override { return done(); }
    std::future<bool> setMute(Type, bool, bool, Source) override { return done(); }
    std::future<bool> setMaximumVolumeLimit(int8_t) override { return done(); }
    // Answers true but leaves the settings as the caller had them, so the caller should initialize
    // them first.
    std::future<bool> getSpeakerSettings(Type, sdk::SpeakerInterface::SpeakerSettings*) override { return done(); }
    void addSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Duplicates are kept, which lets a test notice an agent that registers twice.
        observers.push_back(observer);
    }
    void removeSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes out every copy of the observer: removing a from a, b, a leaves b. Removing one
        // that is not there changes nothing.
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }
    void addChannelVolumeInterface(std::shared_ptr<sdk::ChannelVolumeInterface> volume) override {
        std::lock_guard<std::mutex> lock(mutex);
        volumes.push_back(volume);
    }
    // A copy taken under the lock, so a test can call the observers without holding the mutex
    // while they add or remove themselves.
    std::vector<std::shared_ptr<sdk::SpeakerManagerObserverInterface>> currentObservers() {
        std::lock_guard<std::mutex> lock(mutex);
        return observers;
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<sdk::SpeakerManagerObserverInterface>> observers;
    std::vector<std::shared_ptr<sdk::ChannelVolumeInterface>> volumes;

private:
    // The future is ready at once, so get() does not block. The shared state outlives the local
    // promise, and as the value is already set no broken_promise error arises.
    static std::future<bool> done() {
        std::promise<bool> promise;
        promise.set_value(true);
        return promise.get_future();
    }
};

// Answers every request with an empty context.
class EmptyContextManager : public sdk::ContextManagerInterface {
public:
    // Providers are not stored and therefore never asked for state; the context handed out stays
    // empty whatever is registered.
    void setStateProvider(const qvx::CapabilityTag&, std::shared_ptr<sdk::StateProviderInterface>) override {}
    void addStateProvider(const qvx::CapabilityTag&, std::shared_ptr<sdk::StateProviderInterface>) override {}
    void removeStateProvider(const qvx::CapabilityTag&) override {}
    sdk::SetStateResult setState(const qvx::CapabilityTag&, const std::string&, sdk::StateRefreshPolicy,
                                 sdk::ContextRequestToken) override {
        // Success without storing: the state given here does not show up in a later getContext.
        return sdk::SetStateResult::SUCCESS;
    }
    void reportStateChange(const qvx::CapabilityTag&, const qvx::CapabilityState&,
                           sdk::OrlinStateChangeCauseType) override {}
    std::future<void> updateCapabilityStateAsync(const qvx::CapabilityTag&, const qvx::CapabilityState&) override {
        std::promise<void> stored;
        // Set before the future is returned, so a caller waiting for the update goes on at once.
        stored.set_value();
        return stored.get_future();
    }
    void provideStateResponse(const qvx::CapabilityTag&, const qvx::CapabilityState&,
                              sdk::ContextRequestToken) override {}
    void provideStateUnavailableResponse(const qvx::CapabilityTag&, sdk::ContextRequestToken, bool) override {}
    sdk::ContextRequestToken getContext(std::shared_ptr<sdk::ContextRequesterInterface> requester,
                                        const std::string& id, std::chrono::milliseconds) override {
        // The requester is called before getContext returns, on the same thread, so it hears the
        // token before the caller has it. The first request passes 1 to the requester and then
        // returns 1. A null requester is skipped and the token is not raised. A caller must not
        // hold a lock that its onContextAvailable takes.
        if (requester) requester->onContextAvailable(id, qvx::QVXContext(), ++token);
        return token;
    }
    sdk::ContextRequestToken getContextWithoutReportableStateProperties(
        std::shared_ptr<sdk::ContextRequesterInterface> requester, const std::string& id,
        std::chrono::milliseconds timeout) override {
        // There are no properties to leave out of an empty context, so both calls share one path
        // and one run of tokens.
        return getContext(std::move(requester), id, timeout);
    }
    void addContextManagerObserver(std::shared_ptr<sdk::ContextManagerObserverInterface>) override {}
    void removeContextManagerObserver(const std::shared_ptr<sdk::ContextManagerObserverInterface>&) override {}
    sdk::ContextRequestToken token = 0;
};

// Builds a directive for handing straight to an agent, without a cloud or a parser.
inline std::shared_ptr<qvx::QVXDirective> directive(const std::string& nameSpace, const std::string& name,
                                                    const std::string& messageId, const std::string& payload = "{}") {
    auto header = std::make_shared<qvx::QVXMessageHeader>(nameSpace, name, messageId);
    // The leading text is a fixed empty object, not one composed from the header and payload. Code
    // under test has to take the name and payload from the directive's own fields.
    return qvx::QVXDirective::create("{}", header, payload, nullptr, "");
}

}  // namespace agentfakes

#endif
