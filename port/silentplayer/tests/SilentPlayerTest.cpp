// The silent player as a daemon meets it: callbacks in a real player's
// order, the WAV file's own length, scripted outcomes, and one record per
// play that an outside tool can check.
#include "port/silentplayer/SilentPlayer.h"

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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

class Recorder : public mp::MediaPlayerObserverInterface {
public:
    void onFirstByteRead(SourceId, const mp::MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId id, const mp::MediaPlayerState&) override { add("started", id); }
    void onPlaybackFinished(SourceId id, const mp::MediaPlayerState&) override { add("finished", id); }
    void onPlaybackStopped(SourceId id, const mp::MediaPlayerState&) override { add("stopped", id); }
    void onPlaybackError(SourceId id, const mp::ErrorType&, std::string, const mp::MediaPlayerState&) override {
        add("error", id);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    void add(const char* what, SourceId id) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::string(what) + " " + std::to_string(id));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

std::shared_ptr<std::istream> streamOf(const std::string& bytes) {
    return std::make_shared<std::istringstream>(bytes);
}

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
    SilentPlayer player("EarconMediaPlayer");
    auto observer = std::make_shared<Recorder>();
    player.addObserver(observer);

    EXPECT_EQ(0u, player.setSource(nullptr, false, {}, {}));
    EXPECT_EQ(0u, player.setSource(streamOf(""), false, {}, {}));
    const auto sound = wav(160);  // 10 ms
    const auto first = player.setSource(streamOf(sound), false, {}, {});
    ASSERT_NE(0u, first);
    ASSERT_TRUE(player.play(first));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 2; }));

    const auto second = player.setSource(streamOf("abc"), false, {}, {});
    ASSERT_TRUE(player.play(second));  // silent: only a stop ends it
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 3; }));
    EXPECT_TRUE(player.stop(second));
    const auto third = player.setSource(streamOf("abc"), false, {}, {});
    ASSERT_TRUE(player.play(third));
    const auto fourth = player.setSource(streamOf("abc"), false, {}, {});
    EXPECT_FALSE(player.play(fourth));  // scripted to refuse
    EXPECT_FALSE(player.play(999));
    ASSERT_TRUE(eventually([&] { return observer->seen().size() == 6; }));
    EXPECT_EQ((std::vector<std::string>{"started " + std::to_string(first), "finished " + std::to_string(first),
                                        "started " + std::to_string(second), "stopped " + std::to_string(second),
                                        "started " + std::to_string(third), "error " + std::to_string(third)}),
              observer->seen());

    const std::string plays = root.at("/silentplayer/plays.jsonl");
    ASSERT_TRUE(eventually([&] { return run("wc -l < " + plays) == "3\n"; }));
    EXPECT_EQ("\"finished\"\n\"stopped\"\n\"error\"\n", run("jq -c .outcome " + plays));
    EXPECT_EQ("\"EarconMediaPlayer\"\n", run("jq -c .player " + plays + " | sort -u"));
    std::ofstream(root.at("/first.wav"), std::ios::binary) << sound;
    const std::string digest = run("sha256sum " + root.at("/first.wav") + " | cut -d' ' -f1");
    EXPECT_EQ(digest, run("head -1 " + plays + " | jq -r .sha256"));
    EXPECT_EQ(std::to_string(sound.size()) + "\n", run("head -1 " + plays + " | jq .bytes"));
    // The WAV file's 10 ms passed between its start and its end.
    EXPECT_EQ("true\n", run("head -1 " + plays + " | jq '.endedUs - .startedUs >= 10000'"));
}

TEST(SilentPlayerTest, TheFactoryNeedsItsParts) {
    auto speaker = createSpeaker("EarconMediaPlayer", "com.corvane.ux.spkr");
    ASSERT_NE(nullptr, speaker);
    EXPECT_EQ(nullptr, createPlayer(nullptr, "p", speaker, nullptr));
}

}  // namespace
