// A player over the real engine into a recording output, with recording
// SDK collaborators around it, and fixture media made with ffmpeg.
#ifndef LYRANTPLAYER_TESTS_PLAYER_FIXTURE_H
#define LYRANTPLAYER_TESTS_PLAYER_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "SdkRecorders.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"
#include "lyrantplayer/LyrantMediaPlayer.h"
#include "lyrantplayer/QvxClientConfigDelegate.h"
#include "port/testing/temp_root.h"

namespace lyrantplayer {
namespace testing {

using orlinClientSDK::mediaPlayer::LyrantMediaPlayer;
using FadeInConfig = orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig;

// Writes each fade-in request into the shared event log, so a test can see where it fell among the
// power calls and observer callbacks.
class RecordingFading : public orlinClientSDK::mediaPlayer::FadingInterface {
public:
    explicit RecordingFading(std::shared_ptr<EventLog> log) : mLog(std::move(log)) {}
    bool applyFadeIn(const FadeInConfig &config) override {
        // The flag prints as 1 or 0, and colons join the fields in a fixed order. callbacks()
        // drops these entries by their "fadeIn" prefix, so the two must change together.
        mLog->add("fadeIn:" + std::to_string(config.enabled) + ":" + std::to_string(config.startGain) + ":" +
                  std::to_string(config.endGain) + ":" + std::to_string(config.duration.count()));
        return true;
    }

private:
    std::shared_ptr<EventLog> mLog;
};

class RecordingNormalizer : public orlinClientSDK::mediaPlayer::AudioNormalizerInterface {
public:
    explicit RecordingNormalizer(std::shared_ptr<EventLog> log) : mLog(std::move(log)) {}
    void enableNormalization(bool enabled) override { mLog->add(std::string("normalize:") + (enabled ? "1" : "0")); }

private:
    std::shared_ptr<EventLog> mLog;
};

// Builds players whose observer, power manager, fading and normalizer all write to one log, which
// gives a single order of events across them. A derived SetUp or TearDown must also call the one
// here.
class PlayerFixture : public ::testing::Test {
protected:
    static constexpr int kRate = 48000;
    // Two channels of 16-bit samples, as flac() makes them: 2 * 2 bytes.
    static constexpr size_t kBytesPerFrame = 4;

    void SetUp() override {
        output->knowFirstRenderedAtWrite(1);
        // Both directories must exist before makePlayer() and flac() use them.
        ASSERT_EQ(0, mkdir((root.path() + "/tmp").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root.path() + "/media").c_str(), 0755));
    }
    void TearDown() override {
        // Every player is shut down while the collaborators it reports to still exist; only then
        // are the references dropped.
        for (auto &p : players) {
            if (p) p->shutdown();
        }
        players.clear();
    }

    // Returns null if creation fails, so callers should check. The fixture keeps its own reference
    // until TearDown, so a test that resets its pointer does not destroy the player.
    std::shared_ptr<LyrantMediaPlayer> makePlayer(const std::string &name = "music", bool demux = true) {
        auto config = std::make_shared<orlinClientSDK::mediaPlayer::QvxClientConfigDelegate>(
            root.path() + "/tmp", nullptr, lyrant::TrackConfig{}, demux);
        auto player = LyrantMediaPlayer::create(engineLogs.logger(), output, recorder, name, fading, nullptr, power,
                                                config, normalizer, nullptr);
        if (player) {
            player->addObserver(observer);
            players.push_back(player);
        }
        return player;
    }
    std::string flac(const std::string &name = "a.flac", double seconds = 2.0) {
        const std::string path = lyrant::testing::makeSignal(root.path() + "/media", name, seconds, kRate, 2,
                                                             {"-c:a", "flac", "-sample_fmt", "s16"});
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }
    // What was played equals ffmpeg's decode of `path` (from `seconds`).
    void expectPlayed(const std::string &path, double from = 0) {
        std::vector<std::string> options;
        // For example, from = 2.5 passes "-ss 2.500000"; zero decodes the whole file.
        if (from > 0) options = {"-ss", std::to_string(from)};
        const auto comparison = lyrant::testing::comparePcm(lyrant::testing::ffmpegPcm(path, options), output->pcm());
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(comparison.ok);
        EXPECT_GE(comparison.snrDb, 90.0);
        // The lag may go either way, but must stay under 4608 frames, which is 96 ms at 48000 Hz.
        EXPECT_LT(std::abs(comparison.lagFrames), 4608);
    }
    // The observer callbacks of the log ("started:", "finished:" ...), in order.
    std::vector<std::string> callbacks() const {
        std::vector<std::string> found;
        for (const auto &e : log->events()) {
            // rfind at position 0 matches prefixes only. Whatever is not listed here counts as a
            // callback, so a new kind of collaborator entry needs its prefix added.
            if (e.rfind("acquire", 0) == 0 || e.rfind("release", 0) == 0 || e.rfind("create", 0) == 0 ||
                e.rfind("close", 0) == 0 || e.rfind("fadeIn", 0) == 0 || e.rfind("normalize", 0) == 0) {
                continue;
            }
            // "started:7@0" becomes "started:7"; an entry without '@' is kept whole, since substr
            // takes npos as the full length.
            found.push_back(e.substr(0, e.find('@')));
        }
        return found;
    }

    port::testing::TempRoot root{"player"};
    SdkLogRecorder sdkLogs;
    lyrant::testing::LogRecorder engineLogs;
    // Declared before the recorders below, whose initializers copy this pointer.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<RecordingPowerManager> power = std::make_shared<RecordingPowerManager>(log);
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(log);
    std::shared_ptr<RecordingFading> fading = std::make_shared<RecordingFading>(log);
    std::shared_ptr<RecordingNormalizer> normalizer = std::make_shared<RecordingNormalizer>(log);
    std::shared_ptr<RecordingMetricRecorder> recorder = std::make_shared<RecordingMetricRecorder>();
    std::shared_ptr<lyrant::testing::RecordingPlaybackDelegate> output =
        std::make_shared<lyrant::testing::RecordingPlaybackDelegate>();
    std::vector<std::shared_ptr<LyrantMediaPlayer>> players;
};

}  // namespace testing
}  // namespace lyrantplayer

#endif
