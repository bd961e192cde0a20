#include <gtest/gtest.h>

#include "lyrant/AudioTrack.h"
#include "lyrant/testing/Recorders.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;

namespace {

class TextToken : public Token {
public:
    explicit TextToken(std::string text) : mText(std::move(text)) {}
    std::string toString() const override { return mText; }
    bool equals(const Token &other) const override { return other.toString() == mText; }
    Token *clone() const override { return new TextToken(mText); }

private:
    std::string mText;
};

// The base part of a track alone.
class BareTrack : public AudioTrack {
public:
    BareTrack(std::shared_ptr<Token> token, MetricsDelegate &metrics)
        : AudioTrack(std::move(token), "file:///a.mp3", "content", metrics) {}
    void opened() { setStreamInfo("mp3float", 128000, 44100); }
    std::shared_ptr<TrackInformation> shared() const { return trackInformation(); }

    void initialize() override {}
    uint32_t getPositionMs() const override { return 0; }
    uint32_t getDurationMs() const override { return 0; }
    void setProgressReportDelay(unsigned int) override {}
    void setProgressReportInterval(unsigned int) override {}
    bool seek(unsigned int, bool, bool) override { return false; }
    bool isSeeking() const override { return false; }
    void setPlayDuration(unsigned int) override {}
    State getState() override { return STATE_BUFFERING; }
    bool play(long long) override { return false; }
    bool pause() override { return false; }
    bool stop() override { return false; }
    State getNextBuffer(std::shared_ptr<PcmBuffer> &) override { return STATE_NULL; }
    void releaseBuffer(std::shared_ptr<PcmBuffer>) override {}
    bool isDecodeBufferPrimed() override { return false; }
    void onRenderError(int) override {}
    void onFirstAudioRendered(TimePoint) override {}
    void onRenderComplete() override {}
    void onFetchComplete() override {}
    void onNewBitrateAdded() override {}
    void onDiscontinuity() override {}
    uint32_t bufferedData() const override { return 0; }
};

TEST(AudioTrackTest, StateNamesAndTheUnknownState) {
    EXPECT_EQ("STATE_PLAYING_FORMAT_CHANGE", AudioTrack::stateToString(AudioTrack::STATE_PLAYING_FORMAT_CHANGE));
    EXPECT_EQ("STATE_NULL", AudioTrack::stateToString(AudioTrack::STATE_NULL));
    EXPECT_EQ("STATE_ERROR", AudioTrack::stateToString(AudioTrack::STATE_ERROR));
    LogRecorder recorder;
    EXPECT_EQ("STATE_UNKNOWN", AudioTrack::stateToString(static_cast<AudioTrack::State>(9)));
    const auto lines = recorder.find("Lyrant:LibavAudioTrack:stateToString");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LogLevel::ERROR, lines[0].level);
    EXPECT_EQ("unknownState=9", lines[0].message);
}

TEST(AudioTrackTest, ANewTracksInformationHasNoStreamFactsUntilItsResourceIsOpen) {
    DummyMetricsDelegate metrics;
    BareTrack track(std::make_shared<TextToken>("token-7"), metrics);
    auto info = track.getTrackInfo();
    EXPECT_EQ("content", info.name);
    EXPECT_EQ("token-7", info.id);
    EXPECT_EQ(0, info.firstTimestamp);
    EXPECT_EQ("", info.codecName);
    EXPECT_EQ(-1, info.bitrate);
    EXPECT_EQ(-1, info.sampleRate);
    EXPECT_EQ("file:///a.mp3", track.getResourceUri());
    track.opened();
    info = track.getTrackInfo();
    EXPECT_EQ("mp3float", info.codecName);
    EXPECT_EQ(128000, info.bitrate);
    EXPECT_EQ(44100, info.sampleRate);
    // The demuxer and decoder share the same record.
    EXPECT_EQ("token-7", track.shared()->id);
}

TEST(AudioTrackTest, SetLoggerInstallsTheEngineDelegate) {
    auto recording = std::make_shared<lyrant::testing::RecordingLogger>();
    AudioTrack::setLogger(recording);
    EXPECT_EQ(recording, LogEntry::getLogger());
    AudioTrack::setLogger(nullptr);
    EXPECT_EQ(nullptr, LogEntry::getLogger());
}

}  // namespace
