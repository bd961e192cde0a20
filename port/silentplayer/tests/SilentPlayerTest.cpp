// The silent player as a daemon meets it: callbacks in a real player's
// order, the WAV file's own length, scripted outcomes, and one record per
// play that an outside tool can check.
#include "port/silentplayer/SilentPlayer.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace port::silentplayer;
using port::testing::eventually;

// A PCM WAV file: 8000 samples a second, 16-bit mono, `dataBytes` of sound.
std::string wav(uint32_t dataBytes) {
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    return "RIFF" + le(36 + dataBytes, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
           le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(dataBytes, 4) + std::string(dataBytes, '\x01');
}

// Stands still until the test moves it; counts how often a waiter on it
// looked at it and slept again.
class ManualClock : public Clock {
public:
    TimePoint now() override { return TimePoint(std::chrono::steady_clock::duration(ticks.load())); }
    bool waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   const std::function<bool()>& stopped) override {
        while (!stopped() && now() < deadline) {
            ++looks;
            wake.wait_for(lock, std::chrono::milliseconds(1));
        }
        return stopped();
    }
    void advance(std::chrono::milliseconds by) {
        ticks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
    }
    // Moves the clock, then waits (bounded) until a waiter looked at the new
    // time and went on waiting; false when none did.
    bool advanceAndSeeWaiting(std::chrono::milliseconds by) {
        advance(by);
        const long from = looks.load();
        // The first look may have read the time before the move.
        return eventually([&] { return looks.load() >= from + 2; });
    }
    std::atomic<std::chrono::steady_clock::duration::rep> ticks{0};
    std::atomic<long> looks{0};
};

class Recorder : public mp::MediaPlayerObserverInterface {
public:
    void onFirstByteRead(SourceId, const mp::MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId id, const mp::MediaPlayerState&) override {
        if (onStarted) onStarted();
        add("started", id);
    }
    void onPlaybackFinished(SourceId id, const mp::MediaPlayerState&) override { add("finished", id); }
    void onPlaybackStopped(SourceId id, const mp::MediaPlayerState&) override { add("stopped", id); }
    void onPlaybackError(SourceId id, const mp::ErrorType&, std::string, const mp::MediaPlayerState&) override {
        add("error", id);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Runs on the player's thread as a start is told, before it is recorded.
    std::function<void()> onStarted;

private:
    void add(const char* what, SourceId id) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::string(what) + " " + std::to_string(id));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

std::shared_ptr<std::istream> streamOf(const std::string& bytes) { return std::make_shared<std::istringstream>(bytes); }

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

TEST(SilentPlayerTest, TheWavHeaderGivesTheLength) {
    EXPECT_EQ(100, wavDuration(wav(1600)).count());
    EXPECT_EQ(0, wavDuration(wav(0)).count());
    EXPECT_EQ(0, wavDuration("not a sound at all").count());
    EXPECT_EQ(0, wavDuration(wav(1600).substr(0, 30)).count());  // cut before its data
    // A file that says more than it holds lasts as long as what it holds.
    EXPECT_EQ(50, wavDuration(wav(1600).substr(0, 44 + 800)).count());
}

TEST(SilentPlayerTest, PlaysEndAsScriptedAndAreRecorded) {
    port::testing::TempRoot root("silentplay");
    root.writeFile("/silentplayer/outcomes", "finish\nsilent\nerror\nnostart\nfinish=0\n");
    auto clock = std::make_shared<ManualClock>();
    SilentPlayer player("EarconMediaPlayer", nullptr, clock);
    auto observer = std::make_shared<Recorder>();
    player.addObserver(observer);

    EXPECT_EQ(0u, player.setSource(nullptr, false, {}, {}));
    EXPECT_EQ(0u, player.setSource(streamOf(""), false, {}, {}));
    const auto sound = wav(160);  // 10 ms
    const auto first = player.setSource(streamOf(sound), false, {}, {});
    ASSERT_NE(0u, first);
    ASSERT_TRUE(player.play(first));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 1; }));
    clock->advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 2; }));

    const auto second = player.setSource(streamOf("en-US/deep\nrest"), false, {}, {});
    ASSERT_TRUE(player.play(second));  // silent: only a stop ends it, the player goes on
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 3; }));
    const auto third = player.setSource(streamOf("abc"), false, {}, {});
    ASSERT_TRUE(player.play(third));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 5; }));
    EXPECT_TRUE(player.stop(second));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 6; }));
    EXPECT_FALSE(player.stop(second));  // ended already
    const auto fourth = player.setSource(streamOf("abc"), false, {}, {});
    EXPECT_FALSE(player.play(fourth));  // scripted to refuse
    EXPECT_FALSE(player.play(999));
    EXPECT_EQ((std::vector<std::string>{"started " + std::to_string(first), "finished " + std::to_string(first),
                                        "started " + std::to_string(second), "started " + std::to_string(third),
                                        "error " + std::to_string(third), "stopped " + std::to_string(second)}),
              observer->seen());

    const std::string plays = root.at("/silentplayer/plays.jsonl");
    ASSERT_TRUE(eventually([&] { return run("wc -l < " + plays) == "4\n"; }));
    EXPECT_EQ("\"finished\"\n\"silent\"\n\"error\"\n\"nostart\"\n", run("jq -c .outcome " + plays));
    EXPECT_EQ("\"en-US/deep\"\n", run("sed -n 2p " + plays + " | jq .head"));
    EXPECT_EQ("\"EarconMediaPlayer\"\n", run("jq -c .player " + plays + " | sort -u"));
    std::ofstream(root.at("/first.wav"), std::ios::binary) << sound;
    const std::string digest = run("sha256sum " + root.at("/first.wav") + " | cut -d' ' -f1");
    EXPECT_EQ(digest, run("head -1 " + plays + " | jq -r .sha256"));
    EXPECT_EQ(std::to_string(sound.size()) + "\n", run("head -1 " + plays + " | jq .bytes"));
    EXPECT_EQ("true\n", run("head -1 " + plays + " | jq '.endedUs >= .startedUs'"));
}

class Recorder2 : public MetricRecorder {
public:
    void recordMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent> event) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent>> events;
};

TEST(SilentPlayerTest, TheFactoryNeedsItsPartsAndFinishedPlaysAreMeasured) {
    port::testing::TempRoot root("silentmetric");
    auto speaker = createSpeaker("EarconMediaPlayer", "com.corvane.ux.spkr");
    ASSERT_NE(nullptr, speaker);
    auto recorder = std::make_shared<Recorder2>();
    EXPECT_EQ(nullptr, createPlayer(nullptr, "p", speaker, nullptr));
    EXPECT_EQ(nullptr, createPlayer(recorder, "p", nullptr, nullptr));
    auto player = createPlayer(recorder, "FactoryReset", speaker, nullptr);
    ASSERT_NE(nullptr, player);
    auto observer = std::make_shared<Recorder>();
    player->addObserver(observer);
    const auto id = player->setSource(streamOf("twelve bytes"), false, {}, {});
    ASSERT_TRUE(player->play(id));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 2; }));
    std::lock_guard<std::mutex> lock(recorder->mutex);
    ASSERT_EQ(1u, recorder->events.size());
    const auto& event = recorder->events[0];
    EXPECT_EQ("SilentPlayer-play", event->getActivityName());
    ASSERT_EQ(3u, event->getDataPoints().size());
    EXPECT_EQ("FactoryReset", event->getDataPoints()[0].getValue());
    EXPECT_EQ("12", event->getDataPoints()[1].getValue());
}

// A play finishes when its length has passed on the player's clock, not
// before, and the metric tells that length.
TEST(SilentPlayerTest, APlayLastsItsLengthOnThePlayersClock) {
    struct Case {
        std::string bytes;
        const char* outcome;
        std::chrono::milliseconds length;
    };
    const Case cases[] = {
        {wav(16000), "finish", std::chrono::milliseconds(1000)},   // the WAV header's length
        {wav(16000), "finish=250", std::chrono::milliseconds(250)},  // a scripted length wins
        {"not a sound", "finish=40", std::chrono::milliseconds(40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        port::testing::TempRoot root("silentlength");
        // Plays of the process are counted across players: script this one
        // at its own line.
        std::string lines;
        for (int i = 0; i < 64; ++i) lines += std::string(c.outcome) + "\n";
        root.writeFile("/silentplayer/outcomes", lines);
        auto clock = std::make_shared<ManualClock>();
        auto recorder = std::make_shared<Recorder2>();
        SilentPlayer player("EarconMediaPlayer", recorder, clock);
        auto observer = std::make_shared<Recorder>();
        player.addObserver(observer);
        const auto id = player.setSource(streamOf(c.bytes), false, {}, {});
        ASSERT_TRUE(player.play(id));
        ASSERT_TRUE(eventually([&] { return observer->seen().size() == 1; }));
        EXPECT_TRUE(clock->advanceAndSeeWaiting(c.length - std::chrono::milliseconds(1)));
        EXPECT_EQ(std::vector<std::string>{"started " + std::to_string(id)}, observer->seen());
        clock->advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(eventually([&] { return observer->seen().size() == 2; }));
        EXPECT_EQ("finished " + std::to_string(id), observer->seen()[1]);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        ASSERT_EQ(1u, recorder->events.size());
        ASSERT_EQ(3u, recorder->events[0]->getDataPoints().size());
        EXPECT_EQ(std::to_string(c.length.count()), recorder->events[0]->getDataPoints()[2].getValue());
    }
}

// Time that passes while the observers hear of the start is part of the
// play: a clock moved by the whole length then finishes it.
TEST(SilentPlayerTest, TimePassingAsTheStartIsToldCountsTowardThePlay) {
    port::testing::TempRoot root("silentstart");
    std::string lines;
    for (int i = 0; i < 64; ++i) lines += "finish=300\n";
    root.writeFile("/silentplayer/outcomes", lines);
    auto clock = std::make_shared<ManualClock>();
    SilentPlayer player("EarconMediaPlayer", std::make_shared<Recorder2>(), clock);
    auto observer = std::make_shared<Recorder>();
    observer->onStarted = [&] { clock->advance(std::chrono::milliseconds(300)); };
    player.addObserver(observer);
    const auto id = player.setSource(streamOf(wav(16000)), false, {}, {});
    ASSERT_TRUE(player.play(id));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"started " + std::to_string(id), "finished " + std::to_string(id)}),
              observer->seen());
}

}  // namespace
