/*
 * Checks the parts of AudioTrack that can be seen without playing anything: state names, track
 * information before and after opening, and the logger setting. BareTrack serves as the concrete
 * track, and TextToken gives it an identity that reads back as text. Log output is captured by a
 * LogRecorder that must exist before the call under test.
 */
#include <gtest/gtest.h>

#include "lyrant/AudioTrack.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;

namespace {

// Equality goes by text alone, so a token of another class with the same string also matches.
// clone returns a new heap object that its caller must own.
class TextToken : public Token {
public:
    explicit TextToken(std::string text) : mText(std::move(text)) {}
    std::string toString() const override { return mText; }
    bool equals(const Token &other) const override { return other.toString() == mText; }
    Token *clone() const override { return new TextToken(mText); }

private:
    std::string mText;
};

using lyrant::testing::BareTrack;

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
    EXPECT_EQ("token-7", info.idText());
    EXPECT_EQ(0, info.firstTimestamp);
    EXPECT_EQ("", info.codecName);
    EXPECT_EQ(-1, info.bitrate);
    EXPECT_EQ(-1, info.sampleRate);
    EXPECT_EQ("file:///a.mp3", track.getResourceUri());
    // info is a copy, so it has to be fetched again to show what opening filled in.
    track.opened();
    info = track.getTrackInfo();
    EXPECT_EQ("mp3float", info.codecName);
    EXPECT_EQ(128000, info.bitrate);
    EXPECT_EQ(44100, info.sampleRate);
    // The demuxer and decoder share the same record.
    EXPECT_EQ("token-7", track.shared()->idText());
}

TEST(AudioTrackTest, SetLoggerInstallsTheEngineDelegate) {
    auto recording = std::make_shared<lyrant::testing::RecordingLogger>();
    AudioTrack::setLogger(recording);
    EXPECT_EQ(recording, LogEntry::getLogger());
    // The logger is reached through static calls and would stay installed for later tests unless
    // cleared.
    AudioTrack::setLogger(nullptr);
    EXPECT_EQ(nullptr, LogEntry::getLogger());
}

}  // namespace
