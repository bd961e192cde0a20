// The client as the interaction parts see it: the dialogue state observers
// are kept and can be told a state; the recognitions and stops are recorded
// (with the audio provider's flags) and answered as set, every other
// operation answers nothing.
#ifndef VANTOR_INTERACTION_TESTS_FAKE_CLIENT_H
#define VANTOR_INTERACTION_TESTS_FAKE_CLIENT_H

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk/agents/DefaultClientInterface.h"
#include "port/testing/eventually.h"

namespace corvane {
namespace vantorApp {
namespace testing {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

// What fakes are asked, in order, under one lock; several fakes may share one.
class Calls {
public:
    // May be called from several threads at once; the order of entries is the order in which
    // callers got the lock.
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    // Returns a copy and leaves the record as it is, unlike take().
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Hands over what was recorded so far.
    std::vector<std::string> take() {
        // The returned vector is built by moving the member while the lock is still held, so no
        // entry can slip in between; the member is left empty for the next round.
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_calls);
    }
    // Satisfied by `count` or more entries, counted since the last take(). It does not show that
    // no further calls follow.
    bool waitForCount(size_t count) {
        return port::testing::eventually([&] { return get().size() >= count; });
    }
    // Looks for an entry equal to the whole string, anywhere in the record. An old entry satisfies
    // it at once, so take() the record before waiting for a repeat of the same call. Each poll
    // works on a copy, which leaves add() free to run between polls.
    bool waitFor(const std::string& call) {
        return port::testing::eventually([&] {
            auto calls = get();
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Records "logout".
class FakeRegistration : public sdk::RegistrationManagerInterface {
public:
    // Shares the client's record, so a logout can be ordered against the client's own calls.
    explicit FakeRegistration(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}
    void logout() override { m_calls->add("logout"); }
    void onRevokeAuthorization() override { m_calls->add("onRevokeAuthorization"); }

private:
    const std::shared_ptr<Calls> m_calls;
};

// Tests steer it through the public members: `calls` to see what was asked, `recognitionResult` to
// choose the answer to taps and holds. Getters that return null stand for parts this client does
// not have, so code under test must get those elsewhere or cope without them.
class FakeClient : public sdk::DefaultClientInterface {
public:
    using DialogObserver = std::shared_ptr<sdk::DialogUXStateObserverInterface>;

    // Returns a copy, so the caller can walk it without holding the lock.
    std::vector<DialogObserver> dialogObservers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dialogObservers;
    }
    // Counts the calls to addDialogUXStateObserver, not the observers held, so a repeated
    // registration shows up here although the list hides it.
    int dialogObserverAdds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_adds;
    }
    // Runs the observers on the calling thread over a copy of the list. With the lock released, an
    // observer may add or remove observers from inside its callback; m_mutex is not recursive, so
    // holding it here would deadlock.
    void tellDialogState(sdk::DialogUXStateObserverInterface::DialogUXState state) {
        for (const auto& observer : dialogObservers()) observer->onDialogUXStateChanged(state);
    }

    void addDialogUXStateObserver(DialogObserver observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Raised before the duplicate check: adding one observer twice gives a count of 2 and a
        // list of one entry.
        ++m_adds;
        if (std::find(m_dialogObservers.begin(), m_dialogObservers.end(), observer) == m_dialogObservers.end())
            m_dialogObservers.push_back(std::move(observer));
    }
    // Removing an observer that is not held changes nothing, and the count of adds is not lowered
    // by a removal.
    void removeDialogUXStateObserver(DialogObserver observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dialogObservers.erase(std::remove(m_dialogObservers.begin(), m_dialogObservers.end(), observer),
                                m_dialogObservers.end());
    }

    void connect(bool) override {}
    void disconnect() override {}
    std::string getGatewayAddress() const override { return {}; }
    void shutdown() override {}
    // Wake words are refused and, unlike taps and holds, leave no entry in the record.
    std::future<bool> notifyOfWakeWord(AudioProvider, Index, Index, const std::string&, SteadyTime,
                                       KWDMetadata) override {
        return answer(false);
    }
    // An index with all bits set is recorded as "now", any other as "at". The fixture's tapToTalk
    // provider, whose three flags are true, gives "tapToTalk 111 now" for a tap without a start
    // index. The entry is written before the answer is made, so it is there even when the
    // recognition is refused.
    std::future<bool> notifyOfTapToTalk(AudioProvider provider, Index begin, SteadyTime) override {
        calls->add("tapToTalk " + flags(provider) + (begin == ~Index{0} ? " now" : " at"));
        return answer(recognitionResult);
    }
    // Takes the time before the index, the reverse of notifyOfTapToTalk, and shares
    // recognitionResult with it: a test cannot refuse one and accept the other at the same moment.
    std::future<bool> notifyOfHoldToTalk(AudioProvider provider, SteadyTime, Index begin) override {
        calls->add("holdToTalk " + flags(provider) + (begin == ~Index{0} ? " now" : " at"));
        return answer(recognitionResult);
    }
    // Answers true whatever recognitionResult says.
    std::future<bool> notifyOfTalkEnd() override {
        calls->add("talkEnd");
        return answer(true);
    }
    bool setEncodingAudioFormat(Encoding) override { return false; }
    EncodingFormatResponse requestEncodingAudioFormats(const EncodingFormatRequest&) override { return {}; }
    void stopAllActivities() override { calls->add("stopAllActivities"); }
    void stopActiveAlert() override { calls->add("stopActiveAlert"); }
    void stopMusicAlarm() override { calls->add("stopMusicAlarm"); }
    std::string getActiveAlertToken() override { return {}; }
    void onSystemClockSynchronized() override {}
    // No router comes from the client; the fixture hands its FakeRouter to the manager directly.
    std::shared_ptr<sdk::PlaybackRouterInterface> getPlaybackRouter() const override { return nullptr; }
    // Returns the same object each time until a test replaces the member.
    std::shared_ptr<sdk::RegistrationManagerInterface> getRegistrationManager() override { return registration; }
    std::shared_ptr<orlinClientSDK::settings::DeviceSettingsManager> getDeviceSettingsManager() const override {
        return nullptr;
    }
    std::shared_ptr<sdk::endpoints::EndpointBuilderInterface> getDefaultEndpointBuilder() override { return nullptr; }
    std::unique_ptr<sdk::endpoints::EndpointBuilderInterface> createEndpointBuilder() override { return nullptr; }
    std::shared_ptr<sdk::AudioPlayerInterface> getAudioPlayer() const override { return nullptr; }
    std::shared_ptr<sdk::SpeakerManagerInterface> getSpeakerManager() override { return nullptr; }
    std::shared_ptr<sdk::EqualizerControllerInterface> getEqualizerController() override { return nullptr; }
    std::shared_ptr<sdk::DeviceSetupHandlerInterface> getDeviceSetupHandler() override { return nullptr; }
    std::shared_ptr<orlinClientSDK::capabilityAgents::aip::AudioInputProcessor> getAudioInputProcessor() override {
        return nullptr;
    }
    // This and the observer functions below drop their argument: only dialogue state observers are
    // kept, so an observer of another kind hears nothing from this client.
    void addConnectionObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface>) override {}
    void removeConnectionObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface>) override {}
    void addInternetConnectionObserver(std::shared_ptr<sdk::InternetConnectionObserverInterface>) override {}
    void removeInternetConnectionObserver(std::shared_ptr<sdk::InternetConnectionObserverInterface>) override {}
    void addAudioPlayerObserver(std::shared_ptr<sdk::AudioPlayerObserverInterface>) override {}
    void removeAudioPlayerObserver(std::shared_ptr<sdk::AudioPlayerObserverInterface>) override {}
    void addExternalMediaPlayerObserver(std::shared_ptr<sdk::ExternalMediaPlayerObserverInterface>) override {}
    void removeExternalMediaPlayerObserver(std::shared_ptr<sdk::ExternalMediaPlayerObserverInterface>) override {}
    void addAlertsObserver(std::shared_ptr<sdk::AlertObserverInterface>) override {}
    void removeAlertsObserver(std::shared_ptr<sdk::AlertObserverInterface>) override {}
    void addNotificationsObserver(std::shared_ptr<sdk::NotificationsObserverInterface>) override {}
    void removeNotificationsObserver(std::shared_ptr<sdk::NotificationsObserverInterface>) override {}
    void addSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface>) override {}
    void removeSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface>) override {}
    void addSpeechSynthesizerObserver(std::shared_ptr<sdk::SpeechSynthesizerObserverInterface>) override {}
    void removeSpeechSynthesizerObserver(std::shared_ptr<sdk::SpeechSynthesizerObserverInterface>) override {}
    void addEqualizerControllerListener(
        std::shared_ptr<orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface>) override {}
    void removeEqualizerControllerListener(
        std::shared_ptr<orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface>) override {}
    void addCallStateObserver(std::shared_ptr<sdk::CallStateObserverInterface>) override {}
    void removeCallStateObserver(std::shared_ptr<sdk::CallStateObserverInterface>) override {}
    void addEndpointRegistrationManagerObserver(
        std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>) override {}
    void removeEndpointRegistrationManagerObserver(
        std::shared_ptr<sdk::endpoints::EndpointRegistrationObserverInterface>) override {}
    void addAudioInputProcessorObserver(std::shared_ptr<sdk::AudioInputProcessorObserverInterface>) override {}
    void removeAudioInputProcessorObserver(std::shared_ptr<sdk::AudioInputProcessorObserverInterface>) override {}
    void addRevokeAuthorizationObserver(std::shared_ptr<sdk::RevokeAuthorizationObserverInterface>) override {}
    void removeRevokeAuthorizationObserver(std::shared_ptr<sdk::RevokeAuthorizationObserverInterface>) override {}

    // Has to stay declared before `registration`, whose initialiser copies this pointer; members
    // are initialised in order of declaration.
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<FakeRegistration> registration = std::make_shared<FakeRegistration>(calls);
    // Atomic because a test may change it while another thread asks for a recognition.
    std::atomic<bool> recognitionResult{true};

private:
    // The future is ready when it is returned, so a get() on it does not block. The promise may go
    // out of scope because the shared state keeps the value.
    static std::future<bool> answer(bool result) {
        std::promise<bool> promise;
        promise.set_value(result);
        return promise.get_future();
    }
    // "always readable, may override, may be overridden" as 0 and 1.
    static std::string flags(const AudioProvider& provider) {
        return std::to_string(provider.alwaysReadable) + std::to_string(provider.canOverride) +
               std::to_string(provider.canBeOverridden);
    }

    // Guards the observer list and the count below; `calls` has its own lock.
    std::mutex m_mutex;
    std::vector<DialogObserver> m_dialogObservers;
    int m_adds = 0;
};

}  // namespace testing
}  // namespace vantorApp
}  // namespace corvane

#endif
