// The earcon provider over an earcon tree in a temporary root: where each
// sound is found, the voice client's directory, the typed factories, and
// playing and stopping on a recording player.
#include "chimebridge/EarconsAudioProvider.h"

#include "ProviderPeers.h"
#include "RecordingPlayer.h"

#include "vantorutil/MetricsQueue.h"
#include "vantorutil/VipcPayload.h"
#include "vantorutil/VipcWrapper.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace {

using chimebridgetest::FakeVipc;
using chimebridgetest::NoArtifacts;
using chimebridgetest::RecordingPlayer;
using corvane::vantorApp::EarconsAudioProvider;
using corvane::vantorApp::EarconsMediaPlayer;
namespace audioIf = orlinClientSDK::qvxCommon::sdkInterfaces::audio;
namespace mp = orlinClientSDK::qvxCommon::utils::mediaPlayer;
using orlinClientSDK::qvxCommon::utils::MediaType;

namespace assets = orlinClientSDK::ocsdkAssets;

// An artifact whose availability and folder the test scripts; it records
// what the provider asked of it.
class ScriptedArtifact : public assets::clientInterfaces::ArtifactWrapperInterface {
public:
    explicit ScriptedArtifact(std::shared_ptr<assets::commonInterfaces::ArtifactRequest> request)
        : m_request(std::move(request)) {}
    // Asking for the download does not make the artifact available; that takes `load()` or a test
    // setting `available` itself. So a test decides when the download ends.
    bool request() override {
        calls.push_back("request");
        return true;
    }
    bool isAvailable() override { return available; }
    std::shared_ptr<assets::commonInterfaces::ArtifactRequest> getRequest() override { return m_request; }
    // The folder stays hidden until the artifact is available, even if `path` was set earlier.
    std::string getPath() override { return available ? path : ""; }
    bool setPriority(int priority) override {
        calls.push_back("setPriority " + std::to_string(priority));
        return true;
    }
    void addStateObserver(std::weak_ptr<assets::clientInterfaces::ArtifactStateObserverInterface> o) override {
        // A later observer replaces the earlier one, and the weak reference does not keep the
        // provider alive.
        observer = std::move(o);
    }
    assets::commonInterfaces::State getState() override {
        return available ? assets::commonInterfaces::State::LOADED : assets::commonInterfaces::State::INIT;
    }
    // The download completes: the observer hears LOADED.
    void load(const std::string& folder) {
        // Availability and folder are set before the observer is told, because it may ask for the
        // path from inside the callback and would otherwise get an empty one.
        available = true;
        path = folder;
        // The callback runs within this call, so a test can look up the sounds on the next line
        // without waiting. With no observer set, or one already gone, nothing is sent.
        if (auto o = observer.lock()) o->stateChanged(m_request, assets::commonInterfaces::State::LOADED);
    }

    bool available = false;
    std::string path;
    std::vector<std::string> calls;
    std::weak_ptr<assets::clientInterfaces::ArtifactStateObserverInterface> observer;

private:
    std::shared_ptr<assets::commonInterfaces::ArtifactRequest> m_request;
};

// Hands out one artifact per request summary, made ready by `prepare`.
class ScriptedArtifacts : public assets::clientInterfaces::ArtifactWrapperFactoryInterface {
public:
    using Wrapper = assets::clientInterfaces::ArtifactWrapperInterface;
    using Request = assets::commonInterfaces::ArtifactRequest;
    std::shared_ptr<Wrapper> createArtifactWrapper(std::shared_ptr<Request> request) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Noted before the refusal check, so a refused request counts as well. The list grows by
        // one per call, even when the artifact for that summary exists already.
        requests.push_back(request->summary());
        if (refuse) return nullptr;
        // The summary is the identity of a request: two requests with equal summaries share one
        // artifact, along with its recorded calls and its state.
        auto& artifact = artifacts[request->summary()];
        if (!artifact) artifact = std::make_shared<ScriptedArtifact>(request);
        return artifact;
    }
    std::shared_ptr<Wrapper> createArtifactWrapper(
        std::shared_ptr<Request> request,
        std::weak_ptr<assets::clientInterfaces::ArtifactUpdateValidatorInterface>) override {
        // The lock is taken in the other overload and not here, since a `std::mutex` must not be
        // locked twice by one thread.
        return createArtifactWrapper(std::move(request));
    }
    // The artifact that the request for (agent, locale) gets.
    std::shared_ptr<ScriptedArtifact> agent(const std::string& agentId, const std::string& locale) {
        // These arguments must give the same summary as the provider's own request, or the test
        // would script an artifact the provider never sees. It works before or after the provider
        // has asked, and adds nothing to `requests`.
        auto request = assets::commonInterfaces::KivsRequest::create(
            "earcon", "agent_earcon", {{"agentId", {agentId}}, {"locale", {locale}}}, 0, true);
        std::lock_guard<std::mutex> lock(mutex);
        auto& artifact = artifacts[request->summary()];
        if (!artifact) artifact = std::make_shared<ScriptedArtifact>(request);
        return artifact;
    }
    std::mutex mutex;
    bool refuse = false;
    std::vector<std::string> requests;
    std::map<std::string, std::shared_ptr<ScriptedArtifact>> artifacts;
};

std::string contentOf(audioIf::AudioStream sound) {
    if (!sound.first) return "<none>";
    return std::string(std::istreambuf_iterator<char>(*sound.first), {});
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.makeDir("/data/metrics");
        // Each file holds the folder it lies in, so a test sees which was used.
        for (const char* file : {"base/b.mp3", "base/d.mp3", "de/x.mp3", "de-DE/b.mp3", "de-DE/c.mp3", "en/e.mp3",
                                 "en-US/u.mp3", "fr-FR/f.mp3"}) {
            const std::string path = file;
            // The content is the part of the path before the slash: "de-DE/b.mp3" holds "de-DE"
            // and "base/b.mp3" holds "base". The same file name in two folders can thus be told
            // apart.
            root_.writeFile(kEarcons + path, path.substr(0, path.find('/')));
        }
        for (const char* file : {"c.mp3", "d.mp3"}) root_.writeFile(std::string("/custom/") + file, "custom");
        vipc_ = std::make_shared<FakeVipc>();
        provider_ = EarconsAudioProvider::create(std::make_shared<NoArtifacts>(), vipc_);
        ASSERT_NE(nullptr, provider_);
    }
    // The provider's metrics are written on the process's queue: every one
    // is out before the root goes, or one written while the root is being
    // removed makes its folder again and the root outlives the test.
    void TearDown() override {
        // The provider is let go before the wait, so the fixture no longer holds one that could
        // queue another metric after the queue was found empty.
        provider_.reset();
        EXPECT_TRUE(corvane::util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }
    void setDeviceLocale(const char* locale) { property_set("persist.vantor.locale", locale); }

    static constexpr const char* kEarcons = "/system/local/share/earcon/";
    // Declared first and therefore destroyed last: the log capture, the bus and the provider are
    // gone before the temporary root is.
    port::testing::TempRoot root_{"chimeb"};
    port::testing::LogCapture log_;
    std::shared_ptr<FakeVipc> vipc_;
    std::shared_ptr<EarconsAudioProvider> provider_;
};

TEST_F(ProviderTest, SoundsAreSearchedInBaseDirectoryLocaleAndLanguageOrder) {
    struct Case {
        const char* name;
        const char* locale;        // passed in
        const char* deviceLocale;  // "" for none (the default "en-US")
        bool customDirectory;
        const char* found;
    };
    // Taking the first row: "x.mp3" with no locale is not in base, nor in "de-DE", so the device
    // locale is cut at its dash and "de" has it. In the "fr" row there is nothing to cut, and
    // "fr-FR" is not guessed from it.
    const Case cases[] = {
        {"x.mp3", "", "de-DE", false, "de"},     // through the language folder
        {"b.mp3", "", "de-DE", false, "base"},   // base whatever the device locale
        {"b.mp3", "de-DE", "", false, "de-DE"},  // base only without a locale
        {"c.mp3", "de-DE", "", true, "custom"},  // the directory before the locale
        {"d.mp3", "", "de-DE", true, "base"},    // but not before base
        {"u.mp3", "", "", false, "en-US"},       // the default device locale
        {"e.mp3", "", "", false, "en"},
        {"f.mp3", "fr", "", false, "<none>"},  // no dash: no language step
        {"f.mp3", "fr-FR", "de-DE", false, "fr-FR"},
        {"x.mp3", "de", "", false, "de"},
        {"none.mp3", "de-DE", "", true, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " locale=" + c.locale + " device=" + c.deviceLocale);
        setDeviceLocale(c.deviceLocale);
        if (c.customDirectory) ASSERT_TRUE(provider_->setEarconDirectory(root_.at("/custom")));
        // The type is checked before the sound is moved into `contentOf`. It is MPEG in the rows
        // without a stream too, so callers have to look at the stream to learn whether a sound was
        // found.
        auto sound = provider_->earconFromLocaleFileFactory(c.name, c.locale);
        EXPECT_EQ(MediaType::MPEG, sound.second);
        EXPECT_EQ(c.found, contentOf(std::move(sound)));
        // Recreated: the directory does not carry over to the next case.
        provider_ = EarconsAudioProvider::create(std::make_shared<NoArtifacts>(), vipc_);
    }
}

TEST_F(ProviderTest, AMissingSoundIsLoggedAndCounted) {
    EXPECT_EQ("<none>", contentOf(provider_->earconFromLocaleFileFactory("gone.mp3", "de-DE")));
    EXPECT_TRUE(
        log_.contains("EarconsAudioProvider:earconFromLocaleFileFactory:reason=Could not find earcon on "
                      "system,name=gone.mp3,locale=de-DE"))
        << log_.dump();
    EXPECT_TRUE(log_.contains("EarconsAudioProvider:streamFromFile:reason=File doesn't exist,filename="));
    // The metric is written from a queue, not within the lookup, so the file is polled until a
    // record shows up. After that exactly one is expected, for the one sound missed so far.
    ASSERT_TRUE(
        port::testing::eventually([] { return !port::metrics::readRecords(port::metrics::qmetFile()).empty(); }));
    const auto records = port::metrics::readRecords(port::metrics::qmetFile());
    ASSERT_EQ(1u, records.size());
    const auto& record = *records[0];
    EXPECT_STREQ("VantorApp", record["program"].GetString());
    EXPECT_STREQ("EarconsAudioProvider", record["source"].GetString());
    std::map<std::string, std::string> points;
    for (const auto& point : record["datapoints"].GetArray()) {
        const auto& value = point["value"];
        // Data points hold either text or an integer; numbers are turned into text so that both
        // fit one map. The count 1 is compared as "1".
        points[point["name"].GetString()] = value.IsString() ? value.GetString() : std::to_string(value.GetInt64());
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"file", "gone.mp3"}, {"missingEarcon", "1"}}), points);

    EXPECT_EQ("<none>", contentOf(provider_->earconFromPathFileFactory(root_.at("/custom/nothing.mp3"))));
    EXPECT_TRUE(log_.contains("EarconsAudioProvider:earconFromPathFileFactory:reason=Could not find earcon on system"));
}

TEST_F(ProviderTest, TheVoiceClientsDirectoryEventReplacesAValidDirectoryOnly) {
    EXPECT_EQ((std::vector<std::string>{"com.corvane.vantor/EarconDirectoryChanged"}), vipc_->subscriptions);
    const auto lookup = [&] { return contentOf(provider_->earconFromLocaleFileFactory("c.mp3", "fr-FR")); };
    EXPECT_EQ("<none>", lookup());
    vipc_->deliver("EarconDirectoryChanged", {root_.at("/custom")});
    EXPECT_EQ("custom", lookup());
    EXPECT_TRUE(log_.contains("vipcBroadcastEventListener:eventName=EarconDirectoryChanged,path="));

    // Refused: the directory in force stays.
    vipc_->deliver("EarconDirectoryChanged", {root_.at("/nowhere")});
    EXPECT_TRUE(log_.contains("setEarconDirectory:reason=Directory does not exists on the system"));
    vipc_->deliver("EarconDirectoryChanged", {""});
    EXPECT_TRUE(log_.contains("setEarconDirectory:reason=Directory is empty"));
    vipc_->deliver("EarconDirectoryChanged", {});
    EXPECT_TRUE(log_.contains("vipcBroadcastEventListener:reason=Unable to get payload parameter"));
    // The path is a real directory, so this tests the event name alone: had it been taken, "c.mp3"
    // would no longer be found, since the root does not hold it directly.
    vipc_->deliver("SomethingElse", {root_.at("/")});
    EXPECT_EQ("custom", lookup());
    EXPECT_FALSE(provider_->setEarconDirectory(root_.at("/nowhere")));
    EXPECT_EQ("custom", lookup());

    // The last owner gone, the subscription goes too and a late event finds nothing.
    auto callback = vipc_->callback;
    // The callback was copied beforehand, because it is called below after the provider has gone,
    // as an event already under way would do.
    provider_.reset();
    EXPECT_EQ((std::vector<std::string>{"com.corvane.vantor/EarconDirectoryChanged"}), vipc_->unsubscribed);
    corvane::util::VipcPayload payload("com.corvane.vantor");
    payload.addStringParam(root_.at("/custom"));
    // Nothing is compared afterwards; the call has to return without touching the destroyed
    // provider.
    callback("EarconDirectoryChanged", payload, nullptr);
}

TEST_F(ProviderTest, CreationNeedsBothPartsAndTheSubscription) {
    EXPECT_EQ(nullptr, EarconsAudioProvider::create(nullptr, vipc_));
    EXPECT_TRUE(log_.contains("EarconsAudioProvider:createdFailed:reason=null ArtifactWrapperFactory"));
    EXPECT_EQ(nullptr, EarconsAudioProvider::create(std::make_shared<NoArtifacts>(), nullptr));
    EXPECT_TRUE(log_.contains("EarconsAudioProvider:createdFailed:reason=null vipc Wrapper"));
    // The third way to fail comes later than the two null checks: both parts are present, but the
    // bus refuses the subscription during initialization, and `create` still answers null.
    auto refusing = std::make_shared<FakeVipc>();
    refusing->refuse = true;
    EXPECT_EQ(nullptr, EarconsAudioProvider::create(std::make_shared<NoArtifacts>(), refusing));
    EXPECT_TRUE(log_.contains("initializeVipcFailed:reason=Failed to subscribe to event,event=EarconDirectoryChanged"));
    EXPECT_TRUE(log_.contains("EarconsAudioProvider:createFailed:reason=initialization failed"));
    // A provider that never got its subscription must not cancel one when it is thrown away.
    EXPECT_TRUE(refusing->unsubscribed.empty());
}

TEST_F(ProviderTest, TypedFactoriesOpenTheirFilesEachTimeTheyAreCalled) {
    using Factory = std::function<audioIf::AudioFactory(const EarconsAudioProvider&)>;
    // `std::function` takes both the member pointers, called with the provider as their object,
    // and the lambdas needed for the two tones that want a wake word. The two reminder rows name
    // the same file on purpose.
    const std::vector<std::pair<Factory, std::string>> factories = {
        {&EarconsAudioProvider::alarmDefault, "system_alerts_melodic_01.mp3"},
        {&EarconsAudioProvider::alarmShort, "system_alerts_melodic_01_short.mp3"},
        {&EarconsAudioProvider::timerDefault, "system_alerts_melodic_02.mp3"},
        {&EarconsAudioProvider::timerShort, "system_alerts_melodic_02_short.mp3"},
        {&EarconsAudioProvider::reminderDefault, "alerts_notification_03.mp3"},
        {&EarconsAudioProvider::reminderShort, "alerts_notification_03.mp3"},
        {&EarconsAudioProvider::callConnectedRingtone, "comms_call_connected.mp3"},
        {&EarconsAudioProvider::callDisconnectedRingtone, "comms_call_disconnected.mp3"},
        {&EarconsAudioProvider::outboundRingtone, "comms_outbound_ringtone.mp3"},
        {&EarconsAudioProvider::dropInIncoming, "comms_drop_in_incoming.mp3"},
        {&EarconsAudioProvider::callIncomingRingtone, "comms_call_incoming_ringtone.mp3"},
        {&EarconsAudioProvider::notificationDefault, "alerts_notification_01.mp3"},
        {[](const EarconsAudioProvider& p) { return p.endSpeechTone("Vantor"); }, "ui_endpointing.wav"},
        {[](const EarconsAudioProvider& p) { return p.wakeWordNotificationTone(""); }, "ui_wakesound.wav"},
    };
    for (const auto& f : factories) {
        SCOPED_TRACE(f.second);
        const audioIf::AudioFactory factory = f.first(*provider_);
        // The factory is made before its file exists, gives nothing, and then finds the file once
        // it is written. The search therefore has to happen at each call and not when the factory
        // is made.
        EXPECT_EQ("<none>", contentOf(factory()));
        const std::string file = root_.writeFile(std::string(kEarcons) + "en/" + f.second, "en " + f.second);
        EXPECT_EQ("en " + f.second, contentOf(factory()));
        std::remove(file.c_str());
    }
    // A factory outliving the provider gives no sound.
    const audioIf::AudioFactory alarm = provider_->alarmDefault();
    provider_.reset();
    // The missing provider shows as a null stream, but the type is still filled in, just as for a
    // sound that was not found.
    const auto sound = alarm();
    EXPECT_EQ(nullptr, sound.first);
    EXPECT_EQ(MediaType::MPEG, sound.second);
}

TEST_F(ProviderTest, PlayingHandsTheSoundToThePlayerAndStartsIt) {
    auto player = std::make_shared<RecordingPlayer>();
    const std::string fullPath = root_.at("/custom/c.mp3");
    struct Case {
        const char* title;
        bool nullPlayer;
        const char* name;
        std::string fullPath;
        int offsetMs;
        uint64_t sourceId;  // what setSource answers
        bool playResult;
        uint64_t result;
        std::vector<std::string> calls;
        const char* reason;  // logged, or "" when it played
    };
    // Each row gives the script for the player and the exact calls expected. The seek must fall
    // between source and play, as in "seekTo 9 1500 1" for an offset of 1500 ms. The refused
    // source has that offset as well, to show that neither a seek nor a play follows the id 0. The
    // empty name fails although a usable path is given.
    const Case cases[] = {
        {"by name", false, "b.mp3", "", 0, 7, true, 7, {"setSource base repeat=0 type=2", "play 7"}, ""},
        {"by path, name not searched",
         false,
         "b.mp3",
         fullPath,
         0,
         7,
         true,
         7,
         {"setSource custom repeat=0 type=2", "play 7"},
         ""},
        {"positive offset seeks",
         false,
         "b.mp3",
         "",
         1500,
         9,
         true,
         9,
         {"setSource base repeat=0 type=2", "seekTo 9 1500 1", "play 9"},
         ""},
        {"negative offset does not",
         false,
         "b.mp3",
         "",
         -5,
         9,
         true,
         9,
         {"setSource base repeat=0 type=2", "play 9"},
         ""},
        {"null player", true, "b.mp3", "", 0, 7, true, 0, {}, "null earconsMediaPlayer"},
        {"empty name", false, "", fullPath, 0, 7, true, 0, {}, "empty earconName"},
        {"missing by name", false, "gone.mp3", "", 0, 7, true, 0, {}, "earconFromLocaleFileFactory == nullptr"},
        {"missing by path",
         false,
         "b.mp3",
         fullPath + ".no",
         0,
         7,
         true,
         0,
         {},
         "earconFromPathFileFactory == nullptr"},
        {"refused source",
         false,
         "b.mp3",
         "",
         1500,
         0,
         true,
         0,
         {"setSource base repeat=0 type=2"},
         "ERROR_SOURCE_ID returned"},
        {"refused play",
         false,
         "b.mp3",
         "",
         0,
         4,
         false,
         0,
         {"setSource base repeat=0 type=2", "play 4"},
         "earconsMediaPlayer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // One player serves all rows, so its record, its script and the log are set afresh;
        // otherwise calls or messages of an earlier row could count for this one.
        player->calls.clear();
        player->nextId = c.sourceId;
        player->playResult = c.playResult;
        log_.clear();
        // The locale is left empty here, and an empty full path means that the sound is searched
        // by name.
        const uint64_t id = provider_->playEarcon(c.nullPlayer ? nullptr : player, c.name, "", c.fullPath,
                                                  std::chrono::milliseconds(c.offsetMs));
        EXPECT_EQ(c.result, id);
        EXPECT_EQ(c.calls, player->calls);
        if (c.reason[0] != '\0') {
            EXPECT_TRUE(log_.contains(std::string("EarconsAudioProvider:playEarcon Failed:reason=") + c.reason))
                << log_.dump();
        }
    }
    player->calls.clear();
    player->nextId = 3;
    player->playResult = true;
    // Now the locale steps: "c.mp3" is found in the folder of the locale passed in, while "x.mp3"
    // is given none and comes from "de" by way of the device locale.
    setDeviceLocale("de-DE");
    EXPECT_EQ(3u, provider_->playEarcon(player, "c.mp3", "de-DE"));
    EXPECT_EQ(3u, provider_->playEarcon(player, "x.mp3"));
    EXPECT_EQ((std::vector<std::string>{"setSource de-DE repeat=0 type=2", "play 3", "setSource de repeat=0 type=2",
                                        "play 3"}),
              player->calls);

    player->calls.clear();
    EXPECT_TRUE(provider_->stopEarcon(player, 3));
    // An id of 0 is what a failed play returns, so it is turned down without asking the player;
    // the record below holds "stop 3" alone.
    EXPECT_FALSE(provider_->stopEarcon(player, 0));
    EXPECT_TRUE(log_.contains("EarconsAudioProvider:stopEarcon Failed:reason=invalid sourceId"));
    EXPECT_FALSE(provider_->stopEarcon(nullptr, 3));
    EXPECT_TRUE(log_.contains("EarconsAudioProvider:stopEarcon Failed:reason=null earconsMediaPlayer"));
    EXPECT_EQ((std::vector<std::string>{"stop 3"}), player->calls);
}

}  // namespace

namespace {

// Adds scripted artifacts to the tree of the base fixture. A test writes a configuration, lets the
// provider ask for artifacts, completes their downloads by hand and then reads sounds by wake
// word. The base sounds hold "default" and their own path, which makes a fallback visible in the
// result.
class AssistantEarconsTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        artifacts_ = std::make_shared<ScriptedArtifacts>();
        // The provider made by the base fixture, which has no artifacts to offer, is replaced by
        // one on the same bus.
        provider_ = EarconsAudioProvider::create(artifacts_, vipc_);
        ASSERT_NE(nullptr, provider_);
        for (const char* file : {"base/ui_endpointing.wav", "base/ui_wakesound.wav"}) {
            root_.writeFile(std::string(kEarcons) + file, std::string("default ") + file);
        }
    }
    // An artifact folder holding `config` and the sounds it names.
    std::string artifactFolder(const std::string& name, const std::string& config) {
        root_.writeFile("/artifacts/" + name + "/earcon_config.json", config);
        // Both sound files are written whatever `config` names. When a test then gets the default,
        // the cause lies in the configuration and not in a file that was never there. The
        // artifact's name in the content tells the folders apart.
        root_.writeFile("/artifacts/" + name + "/start.wav", name + " start");
        root_.writeFile("/artifacts/" + name + "/end.wav", name + " end");
        return root_.at("/artifacts/" + name);
    }
    // Overwrites the earlier configuration and then reports the change; the provider is given the
    // folder, not the file.
    void configure(const std::string& json) {
        root_.writeFile("/i18n/agent_earcon_config.json", json);
        provider_->onI18NConfigChanged(root_.at("/i18n"));
    }
    // Makes a new factory and calls it at once, so the result reflects the sounds known at this
    // moment.
    std::string start(const std::string& wakeWord) {
        return contentOf(provider_->wakeWordNotificationTone(wakeWord)());
    }
    std::string end(const std::string& wakeWord) { return contentOf(provider_->endSpeechTone(wakeWord)()); }

    std::shared_ptr<ScriptedArtifacts> artifacts_;
};

// SPEECH_END is listed twice, first with "end.wav" and then with "start.wav", to show which entry
// is kept.
constexpr const char* kBothSounds =
    R"({"earcons":[{"earconName":"SPEECH_START","earconPath":"start.wav"},)"
    R"({"earconName":"SPEECH_END","earconPath":"end.wav"},{"earconName":"SPEECH_END","earconPath":"start.wav"}]})";

TEST_F(AssistantEarconsTest, AgentsSoundsAreRequestedPerLocaleAndFoundByWakeWordInAnyCase) {
    // Present at once for en-US (read straight away), downloaded later for de-DE.
    auto us = artifacts_->agent("kiro", "en-US");
    // Set before `configure`, so the provider meets an artifact that is ready: it reads the sounds
    // straight away and has no download to ask for.
    us->available = true;
    us->path = artifactFolder("us", kBothSounds);
    configure(R"({"agents":[
        {"id":"other","supportCustomizedEarcon":"true","locales":["en-US"],"wakeWords":["Other"]},
        {"id":"kiro","supportCustomizedEarcon":true,"locales":["en-US",7,"de-DE"],"wakeWords":["Kiro",null,"HEY Kiro"]}
    ]})");
    // Two agents with five locale entries leave two requests. "other" drops out because its flag
    // is the text "true" and not a boolean, and the 7 among the locales of "kiro" is no string.
    // The null among its wake words is passed over likewise.
    ASSERT_EQ(2u, artifacts_->requests.size()) << ::testing::PrintToString(artifacts_->requests);
    EXPECT_EQ((std::vector<std::string>{"setPriority 2"}), us->calls);
    auto de = artifacts_->agent("kiro", "de-DE");
    // This one was not available, so it is requested as well as given its priority; the en-US
    // artifact got the priority alone.
    EXPECT_EQ((std::vector<std::string>{"request", "setPriority 2"}), de->calls);

    EXPECT_EQ("us start", start("kiro"));
    EXPECT_EQ("us start", start("hey kiro"));
    EXPECT_EQ("us end", end("KIRO"));  // the first of a name wins
    EXPECT_EQ("default base/ui_wakesound.wav", start("other"));
    EXPECT_EQ("default base/ui_endpointing.wav", end(""));

    // The de-DE artifact lacks SPEECH_END; the wake words keep their first sounds.
    de->load(artifactFolder("de", R"({"earcons":[{"earconName":"SPEECH_START","earconPath":"start.wav"}]})"));
    EXPECT_EQ("us start", start("kiro"));

    // A known pair with other wake words: no second request; its next download
    // gives the new wake word its sounds, and one without SPEECH_END the default.
    configure(R"({"agents":[{"id":"kiro","supportCustomizedEarcon":true,"locales":["de-DE","fr-FR"],
                             "wakeWords":["Hallo Kiro"]}]})");
    // Two requests before and one more for "fr-FR"; "de-DE" was known already and is not asked for
    // again.
    EXPECT_EQ(3u, artifacts_->requests.size());
    // The same folder is reported a second time. The content has not changed, but it is now read
    // for the wake word "Hallo Kiro", which had no sounds until here.
    de->load(de->path);
    EXPECT_EQ("de start", start("hallo kiro"));
    EXPECT_EQ("default base/ui_endpointing.wav", end("Hallo Kiro"));
    // A sound file that went missing falls back to the default too.
    std::remove((us->path + "/end.wav").c_str());
    // The wake word still belongs to the en-US sounds, whose end file has just been removed, so
    // the fallback must also cover a file that cannot be opened and not just an unknown wake word.
    EXPECT_EQ("default base/ui_endpointing.wav", end("kiro"));
}

TEST_F(AssistantEarconsTest, BadConfigurationsAndStatesChangeNothing) {
    struct Case {
        const char* json;  // nullptr: no file
        const char* log;   // "" for none
    };
    // The rows range from no file through broken text and a wrong top level to single fields of
    // the wrong type or absent. An object in place of the agents array is passed over without a
    // message, while a wrong field inside an agent is reported.
    const Case cases[] = {
        {nullptr, "onI18NConfigChanged:reason=Malformed earcon JSON"},
        {"{\"agents\":[", "onI18NConfigChanged:reason=Malformed earcon JSON"},
        {"[1]", "onI18NConfigChanged:reason=Malformed earcon JSON"},
        {"{\"agents\":{}}", ""},
        {R"({"agents":[{"id":5,"supportCustomizedEarcon":true,"locales":["en-US"],"wakeWords":["k"]}]})",
         "onI18NConfigChanged:reason=Malformed earcon JSON"},
        {R"({"agents":[{"id":"k","supportCustomizedEarcon":true,"locales":"en-US","wakeWords":["k"]}]})",
         "onI18NConfigChanged:reason=Malformed earcon JSON"},
        {R"({"agents":[{"id":"k","supportCustomizedEarcon":true,"locales":["en-US"]}]})",
         "onI18NConfigChanged:reason=Malformed earcon JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "no file");
        // Several rows expect the same message, so the log is emptied each time; otherwise the
        // first row would satisfy the later ones.
        log_.clear();
        if (c.json) {
            configure(c.json);
        } else {
            provider_->onI18NConfigChanged(root_.at("/nothing"));
        }
        if (c.log[0] != '\0') EXPECT_TRUE(log_.contains(c.log)) << log_.dump();
        EXPECT_TRUE(artifacts_->requests.empty());
    }
    // Deeply nested input is refused, not recursed into.
    configure(std::string(100000, '[') + std::string(100000, ']'));
    // With 100000 brackets a parser that calls itself for each level could run out of stack; here
    // it is enough that the process goes on and nothing is requested.
    EXPECT_TRUE(artifacts_->requests.empty());

    // A refused wrapper ends the handling.
    artifacts_->refuse = true;
    configure(
        R"({"agents":[{"id":"k","supportCustomizedEarcon":true,"locales":["en-US","de-DE"],"wakeWords":["k"]}]})");
    EXPECT_TRUE(log_.contains("onI18NConfigChanged:reason=Creating artifact to download KIVS asset failed"));
    // Two locales are configured but one request is counted: the refusal for "en-US" ends the work
    // before "de-DE" is reached.
    EXPECT_EQ(1u, artifacts_->requests.size());

    // States other than LOADED, URL requests and unknown artifacts are ignored.
    auto unknown = artifacts_->agent("nobody", "en-US");
    provider_->stateChanged(unknown->getRequest(), assets::commonInterfaces::State::DOWNLOADING);
    // Order matters for these checks: DOWNLOADING must leave no message, and it is tested before
    // LOADED puts that very message into the log. The artifact was made by the test, so the
    // provider does not know it.
    EXPECT_FALSE(log_.contains("KIVS artifact was not found"));
    provider_->stateChanged(unknown->getRequest(), assets::commonInterfaces::State::LOADED);
    EXPECT_TRUE(log_.contains("stateChanged:reason=KIVS artifact was not found"));

    // An artifact whose own configuration is broken gives no sounds.
    artifacts_->refuse = false;
    configure(R"({"agents":[{"id":"b","supportCustomizedEarcon":true,"locales":["en-US"],"wakeWords":["b"]}]})");
    // None of the three entries is usable: a name that is a number, an entry without a path, and a
    // bare 3. The download still completes, and the wake word is left with the default sound.
    artifacts_->agent("b", "en-US")
        ->load(artifactFolder("broken", R"({"earcons":[{"earconName":1,"earconPath":"start.wav"},)"
                                        R"({"earconName":"SPEECH_START"}, 3]})"));
    EXPECT_EQ("default base/ui_wakesound.wav", start("b"));
}

TEST_F(AssistantEarconsTest, AssetsByUrlAreDownloadedThenOpened) {
    const std::string url = "https://assets.example.test/chime.mp3";
    EXPECT_FALSE(provider_->isAssetAvailable(url, "chime.mp3"));
    EXPECT_EQ("<none>", contentOf(provider_->getAsset(url, "chime.mp3")));
    EXPECT_TRUE(log_.contains("getAsset:reason=Artifact not available, but will download for future usage"));
    // Both calls above named the same URL and file and so share one summary; the map holds a
    // single artifact and its first entry is the right one.
    auto artifact = artifacts_->artifacts.begin()->second;
    // One request after two calls: asking whether the asset is available starts no download, while
    // trying to get it does.
    EXPECT_EQ((std::vector<std::string>{"request"}), artifact->calls);
    EXPECT_TRUE(provider_->downloadAsset(url, "chime.mp3"));
    // An explicit download adds its own request and a priority, which the request made by
    // `getAsset` did not set.
    EXPECT_EQ((std::vector<std::string>{"request", "request", "setPriority 2"}), artifact->calls);

    artifact->available = true;
    // For an asset by URL the path is the sound file itself, not a folder with a configuration as
    // for an agent.
    artifact->path = root_.writeFile("/assets/chime.mp3", "chime");
    EXPECT_TRUE(provider_->isAssetAvailable(url, "chime.mp3"));
    EXPECT_EQ("chime", contentOf(provider_->getAsset(url, "chime.mp3")));

    // Refused requests and wrappers.
    EXPECT_FALSE(provider_->downloadAsset("http://plain.example.test/x", "x"));
    EXPECT_TRUE(log_.contains("downloadAsset:reason=Creating request to download URL failed"));
    // A name that leads out of its folder is turned down when the request is built, before a
    // wrapper is asked for.
    EXPECT_FALSE(provider_->isAssetAvailable(url, "../x"));
    EXPECT_TRUE(log_.contains("isAssetAvailable:reason=creating request failed"));
    artifacts_->refuse = true;
    EXPECT_FALSE(provider_->downloadAsset(url, "chime.mp3"));
    EXPECT_TRUE(log_.contains("downloadAsset:reason=Creating artifact to download URL failed"));
    // The asset was found a moment ago, but the wrapper is asked for again on every call, so a
    // refusing factory means no sound even for a file already downloaded.
    EXPECT_EQ("<none>", contentOf(provider_->getAsset(url, "chime.mp3")));
    EXPECT_TRUE(log_.contains("getAsset:reason=Artifact not found"));
}

}  // namespace
