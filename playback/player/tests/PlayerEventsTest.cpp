// The player's answers to its pipeline's events: the observer callbacks
// and power calls of each track state sequence, tags, errors, and seeks
// with their delayed requests.
#include "PlayerFixture.h"
#include "clientsdk/cloud/Attachments.h"
#include "port/testing/eventually.h"

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace lyrantplayer::testing;
using lyrant::AudioTrack;
using std::chrono::milliseconds;
namespace att = orlinClientSDK::qvxCommon::qvx::attachment;
namespace sdkplayer = orlinClientSDK::qvxCommon::utils::mediaPlayer;

namespace {

using SourceId = LyrantMediaPlayer::SourceId;
using Transition = std::pair<AudioTrack::State, AudioTrack::State>;

class PlayerEventsTest : public PlayerFixture {
protected:
    // A player whose current source is an attachment nothing is written to:
    // its own track waits, and the test plays the track's events.
    void SetUp() override {
        PlayerFixture::SetUp();
        player = makePlayer();
        reader = attachment->createReader(att::AttachmentReader::Policy::BLOCKING);
        id = player->setSource(reader, nullptr, {});
        ASSERT_NE(0u, id);
        track = trackOf(id);
        log->clear();
    }
    void TearDown() override {
        writer->close();
        PlayerFixture::TearDown();
    }
    std::shared_ptr<lyrant::testing::BareTrack> trackOf(SourceId source) {
        return std::make_shared<lyrant::testing::BareTrack>(std::make_shared<LyrantMediaPlayer::SourceIdToken>(source),
                                                            metrics);
    }
    void play(const std::vector<Transition> &transitions, const std::shared_ptr<AudioTrack> &from = nullptr) {
        uint32_t offset = 0;
        for (const auto &t : transitions) player->onTrackStateChange(from ? from : track, t.first, t.second, offset += 100);
    }
    std::vector<std::string> powerCalls() const {
        std::vector<std::string> calls;
        for (const auto &e : log->events()) {
            if (e.rfind("acquire", 0) == 0) calls.push_back("acquire");
            if (e.rfind("release", 0) == 0) calls.push_back("release");
        }
        return calls;
    }

    lyrant::testing::RecordingMetricsDelegate metrics;
    std::shared_ptr<att::InProcessAttachment> attachment = std::make_shared<att::InProcessAttachment>("dir:held");
    std::unique_ptr<att::AttachmentWriter> writer = attachment->createWriter();
    std::shared_ptr<att::AttachmentReader> reader;
    std::shared_ptr<LyrantMediaPlayer> player;
    SourceId id = 0;
    std::shared_ptr<lyrant::testing::BareTrack> track;
};

TEST_F(PlayerEventsTest, StateSequencesGiveTheirCallbacksAndPowerCalls) {
    using S = AudioTrack;
    struct Case {
        const char *name;
        std::vector<Transition> transitions;
        std::vector<std::string> callbacks;
        std::vector<std::string> power;
    };
    const Case cases[] = {
        {"start", {{S::STATE_NULL, S::STATE_BUFFERING}, {S::STATE_BUFFERING, S::STATE_PLAYING}}, {"started"},
         {"acquire"}},
        {"pause and resume",
         {{S::STATE_NULL, S::STATE_PLAYING}, {S::STATE_PLAYING, S::STATE_PAUSED}, {S::STATE_PAUSED, S::STATE_PLAYING}},
         {"started", "paused", "resumed"},
         {"acquire", "release", "acquire"}},
        {"underrun",
         {{S::STATE_BUFFERING, S::STATE_PLAYING}, {S::STATE_PLAYING, S::STATE_UNDERRUN},
          {S::STATE_UNDERRUN, S::STATE_PLAYING}},
         {"started", "underrun", "refilled"},
         {"acquire", "acquire", "acquire"}},
        {"finish then stop", {{S::STATE_PLAYING, S::STATE_FINISHED}, {S::STATE_FINISHED, S::STATE_STOPPED}},
         {"finished"}, {"release"}},
        {"stop then finish", {{S::STATE_PLAYING, S::STATE_STOPPED}, {S::STATE_STOPPED, S::STATE_FINISHED}},
         {"stopped"}, {"release"}},
        {"replay after stop", {{S::STATE_STOPPED, S::STATE_PLAYING}}, {"started"}, {}},
        {"error state", {{S::STATE_PLAYING, S::STATE_ERROR}}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        play(c.transitions);
        std::vector<std::string> expected;
        for (const auto &cb : c.callbacks) expected.push_back(cb + ":" + std::to_string(id));
        EXPECT_EQ(expected, callbacks());
        EXPECT_EQ(c.power, powerCalls());
    }
}

TEST_F(PlayerEventsTest, StatesOutsideTheHandledSetAreErrors) {
    for (auto state : {AudioTrack::STATE_NULL, AudioTrack::STATE_PLAYING_FORMAT_CHANGE, AudioTrack::State(12)}) {
        sdkLogs.clear();
        player->onTrackStateChange(track, AudioTrack::STATE_PLAYING, state, 0);
        EXPECT_EQ(1u, sdkLogs.count({"LyrantMediaPlayer:onTrackStateChange",
                                     "Invalid newState=" + std::to_string(static_cast<int>(state))}));
    }
    EXPECT_TRUE(callbacks().empty());
}

// A replaced source's events reach the observers with its own id; the
// power resource of the current source is not given back for them.
TEST_F(PlayerEventsTest, EventsOfAReplacedSourceCarryTheirIdAndReleaseNothing) {
    auto old = track;
    const SourceId oldId = id;
    auto other = std::make_shared<att::InProcessAttachment>("dir:other");
    auto otherWriter = other->createWriter();
    const SourceId current =
        player->setSource(std::shared_ptr<att::AttachmentReader>(other->createReader(att::AttachmentReader::Policy::BLOCKING)), nullptr, {});
    ASSERT_NE(0u, current);
    // The replaced source's own track stops (with its id) as it goes, and
    // may find no media in what it read; all it told is handled (the
    // getter waits behind the pipeline's queued events).
    ASSERT_TRUE(log->waitFor("stopped:" + std::to_string(oldId)));
    ASSERT_TRUE(engineLogs.waitFor("Lyrant:LibavAudioTrack:~LibavAudioTrack",
                                   "id=" + std::to_string(oldId) + ",reason=end"));
    player->getOffset(current);
    log->clear();
    sdkLogs.clear();
    play({{AudioTrack::STATE_PLAYING, AudioTrack::STATE_STOPPED}}, old);
    EXPECT_EQ((std::vector<std::string>{"stopped:" + std::to_string(oldId)}), callbacks());
    EXPECT_TRUE(powerCalls().empty());
    EXPECT_EQ(1u, sdkLogs.count({"token ID is not equal to SourceId", "tokenId=" + std::to_string(current)}));

    // Its late error is told with its id, and stops nothing of the current
    // source, nor gives back its power resource.
    log->clear();
    player->onTrackError(old, lyrant::utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "late", 0);
    EXPECT_EQ((std::vector<std::string>{"error:" + std::to_string(oldId) + ":" +
                                        std::to_string(lyrant::utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED) +
                                        ":late"}),
              callbacks());
    EXPECT_EQ(0u, engineLogs.count("Lyrant:AudioPipeline:executeStop")) << engineLogs.dump();
    EXPECT_TRUE(powerCalls().empty());
}

TEST_F(PlayerEventsTest, TagsInKeyOrderOnceForEachObserver) {
    auto second = std::make_shared<RecordingObserver>(log);
    player->addObserver(observer);  // again: still one callback
    player->addObserver(second);
    player->addObserver(nullptr);
    EXPECT_EQ(1u, sdkLogs.count({"addObserver", "nullObserver"}));
    player->onMetadata(track, {{"b", "2"}, {"a", "1"}}, 700);
    EXPECT_EQ(2u, log->count("tags:" + std::to_string(id)));
    for (const auto &o : {observer, second}) {
        ASSERT_EQ(1u, o->tags().size());
        const auto tags = o->tags()[0];
        ASSERT_EQ(2u, tags.size());
        EXPECT_EQ("a", tags[0].key);
        EXPECT_EQ("1", tags[0].value);
        EXPECT_EQ("b", tags[1].key);
        for (const auto &t : tags) EXPECT_EQ(0, static_cast<int>(t.type));
    }
    player->removeObserver(second);
    player->onFirstByteRead(track, 0);
    EXPECT_EQ(1u, log->count("firstByte:" + std::to_string(id)));
}

TEST_F(PlayerEventsTest, ErrorValuesAndMessagesPassUnchanged) {
    for (int value : {0, 3, 40, 50}) {
        log->clear();
        player->onTrackError(track, static_cast<lyrant::utils::LyrantError::MediaError>(value), "bad frame, skipped", 0);
        // The pipeline's stop that follows may add its own stop of the
        // current track, now or late.
        const std::string error = "error:" + std::to_string(id) + ":" + std::to_string(value) + ":bad frame, skipped";
        // (The held source's own track may report an error of its own as
        // the pipeline stops it.)
        EXPECT_EQ(1u, log->count(error));
        for (const auto &other : log->matching("error:")) {
            if (other != error) EXPECT_EQ(std::string::npos, other.find("bad frame")) << other;
        }
        const auto events = log->events();
        const auto at = std::find(events.begin(), events.end(), error);
        ASSERT_NE(events.end(), at);
        EXPECT_NE(events.end(), std::find(at, events.end(), "release:music"));
    }
}

}  // namespace

namespace {

// Notes the thread the player is destroyed on (its destructor closes the
// power resource), and runs a hook in each release.
class ThreadNotingPower : public RecordingPowerManager {
public:
    using RecordingPowerManager::RecordingPowerManager;
    bool release(const std::shared_ptr<PowerResourceId> &id) override {
        if (onRelease) onRelease();
        return RecordingPowerManager::release(id);
    }
    bool close(const std::shared_ptr<PowerResourceId> &id) override {
        std::lock_guard<std::mutex> guard(mutex);
        closedOn = std::this_thread::get_id();
        return RecordingPowerManager::close(id);
    }
    std::thread::id closer() {
        std::lock_guard<std::mutex> guard(mutex);
        return closedOn;
    }

    std::function<void()> onRelease;  // set before the player plays

private:
    std::mutex mutex;
    std::thread::id closedOn;
};

class PlayerLifetime : public ::testing::Test {
protected:
    std::shared_ptr<LyrantMediaPlayer> makePlayer() {
        auto config = std::make_shared<orlinClientSDK::mediaPlayer::QvxClientConfigDelegate>(
            root.path(), nullptr, lyrant::TrackConfig{}, true);
        auto player = LyrantMediaPlayer::create(logger, output, nullptr, "music", fading, nullptr, power, config,
                                                nullptr, nullptr);
        if (player) player->addObserver(observer);
        return player;
    }
    std::shared_ptr<std::istream> source(bool media) {
        if (!media) return std::make_shared<std::istringstream>(std::string(64 * 1024, 'x'));
        const std::string path = lyrant::testing::makeSignal(root.path(), "a.flac", 0.5, 48000, 2,
                                                             {"-c:a", "flac", "-sample_fmt", "s16"});
        return std::make_shared<std::ifstream>(path, std::ios::binary);
    }

    port::testing::TempRoot root{"playerlife"};
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(log);
    std::shared_ptr<RecordingFading> fading = std::make_shared<RecordingFading>(log);
    std::shared_ptr<ThreadNotingPower> power = std::make_shared<ThreadNotingPower>(log);
    std::shared_ptr<lyrant::testing::RecordingPlaybackDelegate> output =
        std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
    std::shared_ptr<lyrant::testing::RecordingLogger> logger = std::make_shared<lyrant::testing::RecordingLogger>();
};

// An observer that lets go of the last reference to its player from inside
// a callback: the player finishes the event, then goes, but not on the
// thread that runs the pipeline's callbacks (the pipeline would be
// destroyed under its own callback).
TEST_F(PlayerLifetime, AnObserverMayLetGoOfThePlayerInsideACallback) {
    struct Case {
        const char *callback;
        bool media;  // else bytes that are no media: an error
    };
    for (const Case c : {Case{"finished:", true}, Case{"error:", false}}) {
        SCOPED_TRACE(c.callback);
        std::shared_ptr<LyrantMediaPlayer> held = makePlayer();
        ASSERT_TRUE(held);
        std::weak_ptr<LyrantMediaPlayer> weak = held;
        std::mutex mutex;
        std::thread::id callbackThread;
        observer->setHook([&](const std::string &event) {
            if (event.rfind(c.callback, 0) != 0) return;
            std::lock_guard<std::mutex> guard(mutex);
            callbackThread = std::this_thread::get_id();
            held.reset();
        });
        const auto id = held->setSource(source(c.media), false, {}, {});
        {
            std::lock_guard<std::mutex> guard(mutex);
            // The error may come before the play, which is then refused.
            if (held) held->play(id);
        }
        ASSERT_TRUE(port::testing::eventually([&] { return weak.expired(); }, std::chrono::seconds(30)))
            << log->dump();
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_NE(std::thread::id(), callbackThread);
        EXPECT_NE(callbackThread, power->closer()) << "destroyed on the thread of its own callback";
        observer->setHook(nullptr);
    }
}

// Once shutdown returns, no event holds the player any more: the owner's
// last reference destroys it at once, on the owner's thread, even when an
// event was being handled as the shutdown began.
TEST_F(PlayerLifetime, AfterShutdownThePlayerGoesWithItsOwnersLastReference) {
    auto player = makePlayer();
    ASSERT_TRUE(player);
    std::weak_ptr<LyrantMediaPlayer> weak = player;
    std::promise<void> entered;
    std::promise<void> go;
    auto goSignal = go.get_future().share();
    std::atomic<bool> finished{false};
    std::atomic<bool> first{true};
    observer->setHook([&](const std::string &event) {
        if (event.rfind("finished:", 0) == 0) finished = true;
    });
    // The release after the finish callback, still inside the event, is
    // held until the shutdown is under way (a shutdown that does not wait
    // for the event returns first).
    power->onRelease = [&] {
        if (!finished || !first.exchange(false)) return;
        entered.set_value();
        goSignal.wait_for(std::chrono::seconds(2));
    };
    const auto id = player->setSource(source(true), false, {}, {});
    ASSERT_TRUE(player->play(id));
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(30))) << log->dump();
    player->shutdown();
    go.set_value();
    player.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(std::this_thread::get_id(), power->closer());
}

}  // namespace
