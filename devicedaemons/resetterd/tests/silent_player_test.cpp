// The silent stand-in of the playback engine: what its observers hear and
// what it records, as the script under PORT_ROOT asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "resetterd/silent_player.h"

namespace {

namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
using resetterd::MediaPlayer;
using resetterd::MediaPlayerState;

// Every callback as "<kind> <source id>".
class Calls : public resetterd::MediaPlayerObserverInterface {
public:
    // The entries read like "first 1" or "finished 1", so one list shows both the kind of each
    // callback and how the sources follow one another.
    void onFirstByteRead(SourceId id, const MediaPlayerState &) override { add("first", id); }
    void onPlaybackStarted(SourceId id, const MediaPlayerState &) override { add("started", id); }
    void onPlaybackFinished(SourceId id, const MediaPlayerState &) override { add("finished", id); }
    // Error type and text are dropped here; only the fact and the source id can be compared.
    void onPlaybackError(SourceId id, const resetterd::MediaErrorType &, std::string error,
                         const MediaPlayerState &) override {
        add("error", id);
    }
    // Returns a copy taken under the lock, so a test can poll and compare while callbacks still
    // append.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void add(const std::string &kind, SourceId id) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(kind + " " + std::to_string(id));
    }
    // Guards calls_. It is not recursive, so a method that holds it must not call add() or get().
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Stands in as the player's metric recorder and holds on to the shared events, so their data
// points can be read after the plays are over.
class Events : public metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<metrics::MetricEvent> event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::shared_ptr<metrics::MetricEvent>> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<metrics::MetricEvent>> events_;
};

// One line per recorded play. A file that does not exist yet gives an empty list, not an error.
std::vector<std::string> plays(const port::testing::TempRoot &root) {
    std::ifstream in(root.at("/silentplayer/plays"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::shared_ptr<std::istream> stream(const std::string &text) { return std::make_shared<std::istringstream>(text); }

TEST(SilentPlayerTest, ScriptedOutcomesInPlayOrder) {
    port::testing::TempRoot root("sp");
    // One outcome is used up by each play, in order: the first finishes, the second fails, the
    // third starts but does not end, the fourth is refused.
    root.writeFile("/silentplayer/outcomes", "finish\nerror\nsilent\nnostart\n");
    auto events = std::make_shared<Events>();
    auto calls = std::make_shared<Calls>();
    auto engine = resetterd::defaultPlaybackEngine();
    auto speaker = engine->createSpeaker("frMediaPlayer", "com.corvane.fr.spk");
    ASSERT_TRUE(speaker);
    auto player = engine->createPlayer(events, "com.corvane.fr.spk", speaker);
    ASSERT_TRUE(player);
    player->addObserver(calls);

    // 17 bytes of first line plus 10000 filler bytes make 10017. The record must count them all,
    // yet its head holds just the first line with the space taken out.
    const std::string big = "en-CA/deep sound\n" + std::string(10000, '\x01');
    const auto first = player->setSource(stream(big), false);
    ASSERT_NE(MediaPlayer::ERROR_SOURCE_ID, first);
    EXPECT_TRUE(player->getMediaPlayerState(first).hasValue());
    ASSERT_TRUE(player->play(first));
    // The state can be asked for between setSource and play; once play has accepted the source it
    // is gone.
    EXPECT_FALSE(player->getMediaPlayerState(first).hasValue());
    const auto second = player->setSource(stream("b"), false);
    ASSERT_TRUE(player->play(second));
    // An empty stream is still a valid source and plays with 0 bytes, unlike the null stream
    // below, which gets ERROR_SOURCE_ID.
    const auto third = player->setSource(stream(""), false);
    ASSERT_TRUE(player->play(third));
    const auto fourth = player->setSource(stream("d"), false);
    EXPECT_FALSE(player->play(fourth));
    // Beyond the script every play finishes.
    const auto fifth = player->setSource(stream("e"), false);
    ASSERT_TRUE(player->play(fifth));
    // An id that no setSource returned is refused and leaves no record, which is why five lines
    // are expected below and not six.
    EXPECT_FALSE(player->play(12345));
    EXPECT_EQ(MediaPlayer::ERROR_SOURCE_ID, player->setSource(std::shared_ptr<std::istream>(), false));

    const auto id = [](MediaPlayer::SourceId value) { return std::to_string(value); };
    const std::vector<std::string> expected = {
        "first " + id(first),  "started " + id(first),  "finished " + id(first), "first " + id(second),
        "started " + id(second), "error " + id(second),  "first " + id(third),    "started " + id(third),
        "first " + id(fifth),  "started " + id(fifth),  "finished " + id(fifth)};
    // Waits for 3 + 3 + 2 + 3 = 11 callbacks: the silent play has no closing one and the refused
    // play has none at all.
    ASSERT_TRUE(port::testing::eventually([&] { return calls->get().size() == expected.size(); }));
    EXPECT_EQ(expected, calls->get());
    // The refused play is recorded at once, the others once read.
    auto lines = plays(root);
    // Sorting is by text, and each line begins with its source id, so the order matches the play
    // order as long as the ids have equally many digits.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("source=" + id(first) + " bytes=" + std::to_string(big.size()) + " outcome=finish head=en-CA/deepsound",
              lines[0]);
    EXPECT_EQ("source=" + id(second) + " bytes=1 outcome=error head=b", lines[1]);
    EXPECT_EQ("source=" + id(third) + " bytes=0 outcome=silent head=", lines[2]);
    // The refused source held "d", but it was not read, so the record shows 0 bytes and an empty
    // head.
    EXPECT_EQ("source=" + id(fourth) + " bytes=0 outcome=nostart head=", lines[3]);
    EXPECT_EQ("source=" + id(fifth) + " bytes=1 outcome=finish head=e", lines[4]);

    // One metric event per finished play.
    const auto recorded = events->get();
    // Only the first and fifth plays finish; the failed, silent and refused ones add no event.
    ASSERT_EQ(2u, recorded.size());
    EXPECT_EQ("SilentPlayer-play", recorded[0]->getActivityName());
    const auto bytes = recorded[0]->getDataPoint("bytes", metrics::DataType::COUNTER);
    ASSERT_TRUE(bytes.hasValue());
    EXPECT_EQ(std::to_string(big.size()), bytes.value().getValue());
    player->removeObserver(calls);
}

}  // namespace
