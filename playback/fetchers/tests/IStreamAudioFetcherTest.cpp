// The input-stream fetcher: bytes as the stream holds them from where it
// stood, FFmpeg's seek callback over it, a failing stream reported once,
// clones and restarts, and a track playing what it reads as ffmpeg does.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavformat/avio.h>
}

#include "lyrant/FetcherResource.h"
#include "lyrant/audioFetchers/IStreamAudioFetcher.h"
#include "lyrant/testing/FetcherSupport.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
using lyrant::audioFetchers::IStreamAudioFetcher;
namespace lt = lyrant::testing;
using Kind = lt::RecordingFetcherObserver::Kind;

namespace {

// Gives `good` bytes, then fails as a broken device does (the stream
// catches the exception and is bad from then on); it cannot seek.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string good) : mGood(std::move(good)) {
        setg(&mGood[0], &mGood[0], &mGood[0] + mGood.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("device gone"); }

private:
    std::string mGood;
};

// Bytes that can be read only on, as a pipe's.
class OneWayBuffer : public std::streambuf {
public:
    explicit OneWayBuffer(std::string bytes) : mBytes(std::move(bytes)) {
        setg(&mBytes[0], &mBytes[0], &mBytes[0] + mBytes.size());
    }

private:
    std::string mBytes;
};

class StreamFetcherTest : public ::testing::Test {
protected:
    std::shared_ptr<IStreamAudioFetcher> fetcher(std::shared_ptr<std::istream> stream) {
        return std::make_shared<IStreamAudioFetcher>(std::move(stream), false, "src-3", "music", observer, metrics);
    }
    std::string bytes(size_t count) const {
        std::string made(count, '\0');
        for (size_t i = 0; i < count; ++i) made[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        return made;
    }

    port::testing::TempRoot root{"streamfetch"};
    std::shared_ptr<lt::RecordingFetcherObserver> observer = std::make_shared<lt::RecordingFetcherObserver>();
    std::shared_ptr<lt::RecordingMetricsDelegate> metrics = std::make_shared<lt::RecordingMetricsDelegate>();
};

TEST_F(StreamFetcherTest, ReadsTheStreamFromWhereItStood) {
    const std::string all = bytes(100000);
    auto stream = std::make_shared<std::istringstream>(all);
    stream->seekg(1000);
    auto f = fetcher(stream);
    EXPECT_FALSE(f->prepareFetch());
    EXPECT_TRUE(f->isSeekable());
    EXPECT_LE(f->getSampleRateHz(), 0);
    EXPECT_TRUE(lt::readToEnd(*f, 3000) == all.substr(1000));
    EXPECT_EQ(0, f->readData(std::vector<uint8_t>(16).data(), 16));
    EXPECT_EQ(1u, observer->count(Kind::Started));
    EXPECT_EQ(1u, observer->count(Kind::Complete));
    EXPECT_EQ(0u, observer->count(Kind::Error));
}

// FFmpeg's meanings, counted from where the stream stood at the start.
TEST_F(StreamFetcherTest, SeeksAsFfmpegsCallbackDoes) {
    const std::string all = bytes(10000);
    auto stream = std::make_shared<std::istringstream>(all);
    stream->seekg(500);
    auto f = fetcher(stream);
    const struct {
        int64_t offset;
        int whence;
        int64_t answer;
    } steps[] = {{0, AVSEEK_SIZE, 9500},  {200, SEEK_SET, 200},  {100, SEEK_CUR, 300},
                 {-1000, SEEK_END, 8500}, {-9000, SEEK_CUR, -1}, {0, SEEK_SET | AVSEEK_FORCE, 0},
                 {7000, SEEK_SET, 7000},  {0, 12345, -1}};
    for (const auto &step : steps) {
        SCOPED_TRACE(std::to_string(step.offset) + " whence " + std::to_string(step.whence));
        EXPECT_EQ(step.answer, f->seekTo(step.offset, step.whence));
    }
    // The failed steps moved nothing.
    EXPECT_TRUE(lt::readToEnd(*f) == all.substr(7500));
}

TEST_F(StreamFetcherTest, AFailingStreamIsReportedOnce) {
    auto buffer = std::make_shared<FailingBuffer>(bytes(3000));
    auto stream =
        std::shared_ptr<std::istream>(new std::istream(buffer.get()), [buffer](std::istream *s) { delete s; });
    auto f = fetcher(stream);
    EXPECT_FALSE(f->isSeekable());
    EXPECT_EQ(-1, f->seekTo(0, AVSEEK_SIZE));
    const std::string got = lt::readToEnd(*f, 1000);
    EXPECT_TRUE(got == bytes(3000));
    EXPECT_EQ(-1, f->readData(std::vector<uint8_t>(16).data(), 16));
    const auto errors = observer->events(Kind::Error);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_UNKNOWN, errors[0].value);
    EXPECT_EQ(0u, observer->count(Kind::Complete));
    size_t failures = 0;
    for (const auto &m : metrics->metrics()) failures += m.name == "IStreamAudioFetcher.readFailed" ? 1 : 0;
    EXPECT_EQ(1u, failures);
}

TEST_F(StreamFetcherTest, AStreamThatCannotSeekIsReadOn) {
    auto buffer = std::make_shared<OneWayBuffer>(bytes(5000));
    auto stream =
        std::shared_ptr<std::istream>(new std::istream(buffer.get()), [buffer](std::istream *s) { delete s; });
    auto f = fetcher(stream);
    EXPECT_FALSE(f->isSeekable());
    EXPECT_FALSE(f->isSeekableMidPlayback());
    EXPECT_EQ(-1, f->seekTo(10, SEEK_SET));
    EXPECT_FALSE(f->setFetchOffset(1000));
    EXPECT_TRUE(lt::readToEnd(*f) == bytes(5000));
}

// A clone reads from the source's start after the first read it whole; a
// restart at an offset reads it again, and the next start asks the track
// to seek there, once.
TEST_F(StreamFetcherTest, CloneAndRestartReadTheSourceAgain) {
    const std::string all = bytes(20000);
    auto stream = std::make_shared<std::istringstream>(all);
    stream->seekg(100);
    auto f = fetcher(stream);
    EXPECT_TRUE(lt::readToEnd(*f) == all.substr(100));
    auto copy = f->clone();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(lt::readToEnd(*copy) == all.substr(100));
    EXPECT_TRUE(f->setFetchOffset(2500));
    EXPECT_EQ(0u, observer->count(Kind::Seek));
    f->startFetch();
    f->startFetch();
    const auto seeks = observer->events(Kind::Seek);
    ASSERT_EQ(1u, seeks.size());
    EXPECT_EQ(2500, seeks[0].value);
    EXPECT_TRUE(lt::readToEnd(*f) == all.substr(100));
}

// A file stream through the FFmpeg track: FLAC plays sample for sample.
TEST_F(StreamFetcherTest, TheTrackPlaysTheStreamAsFfmpegDoes) {
    const std::string path =
        lt::makeSignal(root.path(), "tone.flac", 3.0, 48000, 2, {"-c:a", "flac", "-sample_fmt", "s16"});
    ASSERT_FALSE(path.empty());
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::string failure;
    const std::string got = lt::playedPcm(std::make_shared<FetcherResource>(fetcher(stream)),
                                          AudioTrack::RESOURCE_TYPE_DEMUXED, 0, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string expected = lt::ffmpegPcm(path);
    EXPECT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
}

}  // namespace
