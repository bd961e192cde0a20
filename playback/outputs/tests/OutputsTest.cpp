// The outside playback delegates' stand-ins over a recording output: the
// gapless output keeps its output open from a track's end to a start of the
// same format, the filter applies volume and fade-in as gains, the accessory
// route counts what it is given and the speech-mark stage changes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "lyrant/FilteringPlaybackDelegate.h"
#include "lyrant/GadgetsDelegate.h"
#include "lyrant/GaplessPlaybackDelegate.h"
#include "lyrant/SpeechmarkDemuxer.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"

using namespace lyrant;
namespace lt = lyrant::testing;

namespace {

std::vector<int16_t> samples(size_t frames, int16_t value) { return std::vector<int16_t>(frames * 2, value); }

std::vector<int16_t> written(const lt::RecordingPlaybackDelegate &output) {
    const std::string pcm = output.pcm();
    std::vector<int16_t> values(pcm.size() / 2);
    std::memcpy(values.data(), pcm.data(), values.size() * 2);
    return values;
}

TEST(GaplessPlaybackDelegate, ATrackEndKeepsTheOutputOpenForTheSameFormat) {
    auto output = std::make_shared<lt::RecordingPlaybackDelegate>();
    auto gapless = GaplessPlaybackDelegate::create(output, nullptr);
    ASSERT_TRUE(gapless);
    struct Step {
        bool start;
        int32_t rate;
        StopBehavior stop;
        size_t starts;
        std::vector<StopBehavior> stops;
    };
    const Step steps[] = {
        {true, 48000, DRAIN, 1, {}},        // first track
        {false, 0, DRAIN, 1, {}},           // it ends: kept open
        {true, 48000, DRAIN, 1, {}},        // the next one of that format goes on in it
        {false, 0, DRAIN, 1, {}},
        {true, 44100, DRAIN, 2, {DRAIN}},   // another format: the old output drains first
        {false, 0, IMMEDIATE, 2, {DRAIN, IMMEDIATE}},  // a pause or flush stops at once
        {true, 44100, DRAIN, 3, {DRAIN, IMMEDIATE}},
    };
    int i = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(i++);
        if (s.start) {
            EXPECT_EQ(0, gapless->start(AUDIO_FORMAT_S16, 2, s.rate, LAYOUT_STEREO));
        } else {
            gapless->stop(s.stop);
        }
        EXPECT_EQ(s.starts, output->starts().size());
        EXPECT_EQ(s.stops, output->stops());
    }
    gapless->setNextTrackPlaybackAttributes("flac", 44100);
    EXPECT_EQ("flac", gapless->nextTrackCodec());
    EXPECT_EQ(44100, gapless->nextTrackSampleRate());
    EXPECT_FALSE(GaplessPlaybackDelegate::create(nullptr, nullptr));
}

TEST(GaplessPlaybackDelegate, ATrackThatEndedLastPlaysOutWhenTheDelegateGoes) {
    auto output = std::make_shared<lt::RecordingPlaybackDelegate>();
    {
        auto gapless = GaplessPlaybackDelegate::create(output, nullptr);
        gapless->start(AUDIO_FORMAT_S16, 2, 48000, LAYOUT_STEREO);
        gapless->stop(DRAIN);
    }
    EXPECT_EQ((std::vector<StopBehavior>{DRAIN}), output->stops());
}

TEST(FilteringPlaybackDelegate, VolumeAndFadeInAreGainsOnThePcm) {
    auto output = std::make_shared<lt::RecordingPlaybackDelegate>();
    auto filter = FilteringPlaybackDelegate::create(output);
    ASSERT_TRUE(filter);
    ASSERT_EQ(0, filter->start(AUDIO_FORMAT_S16, 2, 1000, LAYOUT_STEREO));  // 1 frame per ms
    filter->setVolume(50);
    auto block = samples(4, 1000);
    uint32_t frames = 4;
    ASSERT_EQ(0, filter->write(0, block.data(), &frames));
    EXPECT_EQ(samples(4, 500), written(*output));
    EXPECT_EQ(samples(4, 1000), block);  // the caller's PCM is left alone

    filter->setVolume(127);
    EXPECT_EQ(100, filter->getVolume());
    filter->setVolume(-5);
    EXPECT_EQ(0, filter->getVolume());

    // A fade from 0 to 100 % over 4 ms: frames at 0, 25, 50, 75 %, then full.
    auto faded = std::make_shared<lt::RecordingPlaybackDelegate>();
    filter = FilteringPlaybackDelegate::create(faded);
    filter->start(AUDIO_FORMAT_S16, 2, 1000, LAYOUT_STEREO);
    filter->applyFadeIn(0, 100, 4);
    block = samples(6, 1000);
    frames = 6;
    ASSERT_EQ(0, filter->write(0, block.data(), &frames));
    EXPECT_EQ((std::vector<int16_t>{0, 0, 250, 250, 500, 500, 750, 750, 1000, 1000, 1000, 1000}), written(*faded));

    filter->setEqualizerBandLevels(-9, 2, 9);
    EXPECT_EQ((std::array<int, 3>{{-6, 2, 6}}), filter->getEqualizerBandLevels());
}

TEST(GadgetsDelegate, CountsTheWritesItTakes) {
    GadgetsDelegate gadgets("AudioMediaPlayer", nullptr);
    auto block = samples(10, 1);
    uint32_t frames = 10;
    EXPECT_EQ(0, gadgets.write(0, block.data(), &frames));
    EXPECT_EQ(0, gadgets.write(0, block.data(), &frames));
    EXPECT_EQ(2u, gadgets.writes());
    EXPECT_EQ(20u, gadgets.frames());
    EXPECT_EQ("AudioMediaPlayer", gadgets.playerName());
}

TEST(SpeechmarkDemuxer, PassesDataUnchanged) {
    SpeechmarkDemuxer demuxer(nullptr);
    uint8_t data[] = {1, 2, 3, 4};
    int size = 4;
    TagMaps tags;
    demuxer.stripTags(data, size, tags);
    EXPECT_EQ(4, size);
    EXPECT_TRUE(tags.empty());
    EXPECT_EQ(3, data[2]);
}

}  // namespace
