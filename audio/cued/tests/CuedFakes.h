// The daemon's surroundings in one process: a socket-IPC wrapper whose
// requests, events and property writes are recorded and whose voice client
// answers focus requests as scripted, an earcon handler handing out source
// ids, and a player whose callbacks the test fires.
#ifndef CUED_TESTS_CUED_FAKES_H
#define CUED_TESTS_CUED_FAKES_H

#include "UXEventQueueIPCHandler.h"

#include "clientsdk/Threading.h"
#include "vantorutil/VipcPayload.h"


#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cuedtest {

using corvane::util::VipcPayload;
using corvane::util::VipcWrapper;

// Reads every parameter of a payload as "text" or number, space-separated.
inline std::string describe(VipcPayload& payload) {
    std::string out;
    // Reading uses up the parameters, so callers pass a copy. The loop ends at the first parameter
    // that is neither string nor integer, or when a getter fails. The string "listening" followed
    // by 1 gives " listening 1"; the leading space lets callers append the result directly to a
    // name.
    for (;;) {
        std::string text;
        int number = 0;
        const auto type = payload.peekNextParamType();
        if (type == corvane::util::VIPC_PAYLOAD_PARAM_STRING && payload.getStringParam(text)) {
            out += " " + text;
        } else if (type == corvane::util::VIPC_PAYLOAD_PARAM_INT && payload.getIntParam(number)) {
            out += " " + std::to_string(number);
        } else {
            return out;
        }
    }
}

// Requests and events are kept as lines of text that a test can compare. The mutex guards the
// lists and maps, since focus answers run on the executor's thread while the test reads.
class FakeVipc : public VipcWrapper {
public:
    FakeVipc() : VipcWrapper("com.corvane.cued", corvane::ujoEventMgrDefs::COM_CORVANE_VANTOR) {}
    // Queued answers capture this object, so the executor is shut down before the members they use
    // are destroyed.
    ~FakeVipc() override { answers.shutdown(); }

    bool connectToService(corvane::vipcDefs::VipcServiceUuids uuid) override { return connects; }
    bool registerServiceRequest(std::string name, ServiceRequestFunc handler, void* userData) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The handler is stored even when the registration is refused; the refusal shows only in
        // the result. The userData pointer is not kept, and request() passes null instead.
        requestHandlers[name] = handler;
        return name != refusedRegistration;
    }
    bool registerIntProperty(std::string name, IntGetter, IntSetter setter, void* userData) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The setter is bound to its userData here, so peerWrites needs only the value. A null
        // setter reports false instead of being called. The getter is ignored.
        intSetters[name] = [setter, userData](int value) { return setter && setter(value, userData); };
        return name != refusedRegistration;
    }
    bool registerStringProperty(std::string name, StringGetter, StringSetter setter, void* userData) override {
        std::lock_guard<std::mutex> lock(mutex);
        stringSetters[name] = [setter, userData](std::string value) { return setter && setter(value, userData); };
        return name != refusedRegistration;
    }
    bool deRegisterIntProperty(std::string) override { return true; }
    bool deRegisterStringProperty(std::string) override { return true; }
    bool subscribe(const std::string& publisher, const std::string& eventName, EventCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The key joins publisher and event name, the form deliverFocus looks up. A second
        // subscription to the same pair replaces the first.
        subscriptions[publisher + "/" + eventName] = callback;
        return subscribes;
    }
    bool unsubscribe(const std::string&, const std::string&) override { return true; }
    bool sendEvent(corvane::util::VipcWrapperEvents kind, const std::string& eventName, VipcPayload& payload) override {
        // Other kinds of event are accepted but not recorded, so the list holds generic events
        // only.
        if (kind != corvane::util::VIPC_WRAPPER_EVENT_GENERIC) return true;
        VipcPayload copy(payload);
        std::string first;
        copy.getStringParam(first);  // the event's own name leads the payload
        record(events, eventName + describe(copy));
        return true;
    }
    bool sendRequest(corvane::vipcDefs::VipcServiceUuids uuid, const std::string& name,
                     VipcPayload& payload) override {
        VipcPayload copy(payload);
        std::string first;
        copy.getStringParam(first);  // the request's own name leads the payload
        // The line is the service number, the request name and then the parameters: service 7,
        // request "Ping" and parameter "a" give "7 Ping a".
        record(requests, std::to_string(uuid) + " " + name + describe(copy));
        // The answer is scheduled after the request is recorded, so a test that sees the focus
        // arrive also finds the request in the list. It is sent even when the result below is a
        // refusal.
        if (name == "AudioFocusRequest") answerFocus();
        return name != refusedRequest;
    }

    // A request from a peer: its JSON and, when given, the stop-earcon integer.
    bool request(const std::string& name, const std::string& json, int stopEarcon = -1) {
        VipcPayload payload("peer");
        payload.addStringParam(json);
        // The default of -1 leaves the integer out, which lets a test send the JSON alone; 0 and 1
        // are both sent.
        if (stopEarcon >= 0) payload.addIntParam(stopEarcon);
        // The handler is copied under the lock and called without it, because a handler that sends
        // an event or request comes back to record(), which takes the same mutex. An unknown name
        // gives an empty handler and so false.
        ServiceRequestFunc handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            handler = requestHandlers[name];
        }
        return handler && handler(name, payload, nullptr);
    }
    // The property must have been registered: at() throws std::out_of_range for an unknown name.
    // The result is the setter's own verdict on the value.
    bool peerWrites(const std::string& property, int value) { return intSetters.at(property)(value); }
    bool peerWrites(const std::string& property, const std::string& value) { return stringSetters.at(property)(value); }
    // Takes a list so that a test can also send an answer with no string or with several. The
    // subscription to AudioFocusChanged must be in place first. As in request(), the callback runs
    // outside the lock.
    void deliverFocus(const std::vector<std::string>& strings) {
        VipcPayload payload("com.corvane.vantor");
        for (const auto& s : strings) payload.addStringParam(s);
        EventCallback callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = subscriptions["com.corvane.vantor/AudioFocusChanged"];
        }
        callback("AudioFocusChanged", payload, nullptr);
    }

    // Matches the start of the recorded line, parameters included, so "play" finds "play 1" and
    // also "played 1".
    std::vector<std::string> eventsNamed(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        return out;
    }
    std::vector<std::string> requestsSent() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    size_t count(const std::vector<std::string>& list, const std::string& entry) {
        // The list passed in may be one of the members, which other threads append to.
        std::lock_guard<std::mutex> lock(mutex);
        return std::count(list.begin(), list.end(), entry);
    }

    // The voice client's answer to each focus request ("" none).
    std::string focusAnswer = "FOREGROUND";
    bool connects = true;
    bool subscribes = true;
    std::string refusedRegistration;
    // The refused request is still recorded; only sendRequest's result turns false.
    std::string refusedRequest;
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> requests;

private:
    void record(std::vector<std::string>& list, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(line);
    }
    void answerFocus() {
        const std::string answer = focusAnswer;
        if (answer.empty()) return;
        // The answer runs on the executor, not inside sendRequest: the earcon event asks for focus
        // with its lock held, and taking the answer needs that lock. The string is captured by
        // value, so changing focusAnswer later does not alter an answer already queued.
        answers.execute([this, answer] { deliverFocus({answer}); });
    }
    std::map<std::string, ServiceRequestFunc> requestHandlers;
    std::map<std::string, std::function<bool(int)>> intSetters;
    std::map<std::string, std::function<bool(std::string)>> stringSetters;
    std::map<std::string, EventCallback> subscriptions;
    orlinClientSDK::qvxCommon::utils::threading::Executor answers;
};

// Hands out source ids 1, 2, ...; 0 for the earcon names scripted to fail.
class FakeEarconHandler : public cued::EarconHandlerInterface {
public:
    uint64_t playEarcon(const std::string& name, const std::string& locale, const std::string& fullPath,
                        std::chrono::milliseconds offset) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Parts left at their defaults are omitted, so a plain call reads "play beep", and a full
        // one reads "play beep@de-DE path=/a.wav offset=250".
        std::string line = "play " + name;
        if (!locale.empty()) line += "@" + locale;
        if (!fullPath.empty()) line += " path=" + fullPath;
        if (offset.count()) line += " offset=" + std::to_string(offset.count());
        calls.push_back(line);
        // A failing call is recorded but uses up no id: a success, a failure and a success return
        // 1, 0 and 2.
        if (name == failing) return 0;
        return ++lastId;
    }
    bool stopEarcon(uint64_t sourceId) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The attempt is recorded even when stopWorks is false. No player callback follows by
        // itself; the test fires FakePlayer::stopped when the playback should end.
        calls.push_back("stop " + std::to_string(sourceId));
        return stopWorks;
    }
    std::vector<std::string> callsMade() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    uint64_t last() {
        std::lock_guard<std::mutex> lock(mutex);
        return lastId;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    // Counting up before returning makes the first id 1, which keeps 0 free as the failure value
    // that startEvent checks for.
    uint64_t lastId = 0;
    std::string failing;
    bool stopWorks = true;
};

namespace mp = orlinClientSDK::qvxCommon::utils::mediaPlayer;

// Keeps its observers; the test says when a source started or ended.
class FakePlayer : public mp::MediaPlayerInterface {
public:
    // The source and playback calls keep no state and fire no callbacks; only the observer list
    // below is live.
    SourceId setSource(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader>,
                       const orlinClientSDK::qvxCommon::utils::AudioFormat*, const mp::SourceConfig&) override {
        return 0;
    }
    SourceId setSource(std::shared_ptr<std::istream>, bool, const mp::SourceConfig&,
                       orlinClientSDK::qvxCommon::utils::MediaType) override {
        return 0;
    }
    SourceId setSource(const std::string&, std::chrono::milliseconds, const mp::SourceConfig&, bool,
                       const mp::PlaybackContext&) override {
        return 0;
    }
    bool play(SourceId) override { return true; }
    bool stop(SourceId) override { return true; }
    bool pause(SourceId) override { return false; }
    bool resume(SourceId) override { return false; }
    std::chrono::milliseconds getOffset(SourceId) override { return std::chrono::milliseconds(0); }
    uint64_t getNumBytesBuffered() override { return 0; }
    orlinClientSDK::qvxCommon::utils::Optional<mp::MediaPlayerState> getMediaPlayerState(SourceId) override {
        return {};
    }
    void addObserver(std::shared_ptr<mp::MediaPlayerObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Adding the same observer twice keeps one entry, so it gets each callback once.
        if (std::find(observers.begin(), observers.end(), observer) == observers.end()) observers.push_back(observer);
    }
    void removeObserver(std::shared_ptr<mp::MediaPlayerObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(mutex);
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }
    // Calls the observers from a copy taken under the lock, so one may add or remove observers
    // during its callback without a deadlock or a broken iteration. The copied pointers keep each
    // observer alive, and one removed midway is still called in this round.
    template <typename F>
    void each(F call) {
        std::vector<std::shared_ptr<mp::MediaPlayerObserverInterface>> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = observers;
        }
        for (const auto& o : copy) call(*o);
    }
    // The id goes to every observer, whichever one started the source; an earcon event drops ids
    // that are not its own.
    void started(SourceId id) { each([&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackStarted(id, {}); }); }
    void finished(SourceId id) { each([&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackFinished(id, {}); }); }
    void stopped(SourceId id) { each([&](mp::MediaPlayerObserverInterface& o) { o.onPlaybackStopped(id, {}); }); }
    void failed(SourceId id) {
        each([&](mp::MediaPlayerObserverInterface& o) {
            o.onPlaybackError(id, mp::ErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR, "broken", {});
        });
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<mp::MediaPlayerObserverInterface>> observers;
};

// Records each LED request "set a", "unset a".
class FakeController : public cued::AttentionSystemController {
public:
    bool playAnimation(const corvane::util::Animation& animation) override { return add("set " + animation.name); }
    bool clearAnimation(const std::string& name) override { return add("unset " + name); }
    bool clearGroup(const corvane::util::Animation& animation) override {
        // A group clear is recorded by group number, not by animation name: group 3 gives
        // "clearGroup 3".
        return add("clearGroup " + std::to_string(animation.groupId));
    }
    std::vector<std::string> callsMade() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<std::string> calls;

private:
    bool add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(line);
        // Each request counts as sent, so stopping an animation event on this controller returns
        // 1.
        return true;
    }
};

}  // namespace cuedtest

#endif
