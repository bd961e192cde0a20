/*
 * Tests AVDemuxerDelegate on generated media files, mostly against what ffprobe reports for the
 * same file. A resource is built from a file or from memory, a demuxer is created on it, and
 * chunks are read until the end or an error. RecordingFacade stands between the demuxer and FFmpeg
 * to record calls and to force rare cases, and LogRecorder captures the log lines that explain a
 * failure. Each chunk is handed back with releaseChunk before the next one is compared or read in
 * the reading loop.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "lyrant/AVDemuxerDelegate.h"
#include "lyrant/FetcherResource.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TestResources.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::Fixture;
using lyrant::testing::LogRecorder;

namespace {

// The prefix and component that LogEntry puts before an event: tag("open") gives
// "Lyrant:AVDemuxerDelegate:open".
const char *const kTag = "Lyrant:AVDemuxerDelegate:";
constexpr int64_t kNanosPerMs = 1000000;

std::string tag(const std::string &event) { return kTag + event; }

// These two values return in the demuxer's log messages as "name=content,id=req-1", which several
// tests match literally.
std::shared_ptr<TrackInformation> info() { return std::make_shared<TrackInformation>("content", "req-1"); }

// The two ways a track meets a resource: a fetcher's bytes over the custom
// I/O context, or a URI FFmpeg opens itself.
enum class Access { Fetcher, Uri };

// Both kinds carry the seekable flag, so a test can forbid seeking whichever way the file is
// reached. The fetcher gets an empty observer.
std::shared_ptr<ResourceInterface> resourceFor(const std::string &path, Access access, bool seekable = true) {
    if (access == Access::Uri) return std::make_shared<lt::UriResource>(path, seekable);
    return std::make_shared<FetcherResource>(
        std::make_shared<lt::FileFetcher>(std::weak_ptr<AudioFetcher::AudioFetcherObserver>(), path, seekable));
}

// What the tests compare of a chunk, copied out because the chunk itself is given back straight
// after.
struct Chunk {
    int32_t result;
    int64_t timestampNs;
    int size;
    bool hasData;
};

// Every chunk up to the end of the resource.
std::vector<Chunk> readAll(AVDemuxerDelegate &demuxer, int limit = 100000) {
    std::vector<Chunk> chunks;
    std::shared_ptr<DemuxerDataChunk> chunk;
    // The limit keeps a demuxer that does not reach the end from looping forever, and lets a test
    // read just the first few chunks.
    for (int i = 0; i < limit; ++i) {
        const int32_t result = demuxer.getDemuxedChunk(chunk, false);
        if (result == DemuxerDelegateInterface::DEMUX_END_OF_FILE) break;
        // Copied before releaseChunk, while the data pointer can still be tested.
        chunks.push_back({result, chunk->timestampNs, chunk->size, chunk->data != nullptr});
        demuxer.releaseChunk(chunk);
        // An unexpected result ends the reading but stays in the list as its last entry, so a
        // comparison with the expected packets shows it.
        if (result != DemuxerDelegateInterface::DEMUX_CHUNK && result != DemuxerDelegateInterface::DEMUX_SKIP &&
            result != DemuxerDelegateInterface::DEMUX_CODEC_CHANGED) {
            break;
        }
    }
    return chunks;
}

// Makes media files in a temporary directory. GoogleTest builds a new object of this class for
// each test, so tests do not share files.
class DemuxerTest : public ::testing::Test {
protected:
    std::string fixture(Fixture kind, double seconds = 2.0) {
        const std::string path = lt::makeFixture(root.path(), kind, seconds);
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded here, and the caller still gets the empty path.
        EXPECT_FALSE(path.empty()) << lt::fixtureName(kind);
        return path;
    }
    port::testing::TempRoot root{"lyrdmx"};
};

// One parameter set: a media file and the way the demuxer reaches it.
struct FixtureCase {
    Fixture fixture;
    Access access;
};

class DemuxerEqualsFfprobe : public DemuxerTest, public ::testing::WithParamInterface<FixtureCase> {};

// GoogleTest finds this by its argument type and uses it to print the parameter of a failing case.
void PrintTo(const FixtureCase &c, std::ostream *out) {
    *out << lt::fixtureName(c.fixture) << (c.access == Access::Uri ? " by URI" : " by fetcher");
}

// Each packet ffprobe lists arrives as a chunk of its size and time: the
// selected stream's and same-codec streams' with result 1, another audio
// codec's with 9, none of the other streams'.
TEST_P(DemuxerEqualsFfprobe, ChunksAndStreamFacts) {
    const std::string path = fixture(GetParam().fixture);
    ASSERT_FALSE(path.empty());
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(path, GetParam().access), nullptr);
    ASSERT_NE(nullptr, demuxer);
    // The demuxer's own choice of stream is taken as given; the facts checked below are those
    // ffprobe lists for the same index.
    const int selected = demuxer->getStream()->index;
    const auto probed = lt::probeFile(path);
    // A parser may update the bit rate while packets are read: both are
    // asked before any is.
    const int32_t bitrate = demuxer->getBitrate();
    const lt::ProbedStream &stream = probed.streams.at(static_cast<size_t>(selected));

    // Packets of audio streams must come with data, in file order. The others are only counted, as
    // the demuxer reports them as skips.
    std::vector<lt::ProbedPacket> expected;
    size_t skipped = 0;
    for (auto &packet : lt::probePackets(path)) {
        if (probed.streams.at(static_cast<size_t>(packet.streamIndex)).codecType == "audio") {
            expected.push_back(packet);
        } else {
            ++skipped;
        }
    }
    const auto chunks = readAll(*demuxer);
    std::vector<Chunk> delivered;
    size_t skips = 0;
    for (auto &chunk : chunks) {
        // A skip carries no data, and there must be one for each packet that is not audio. Without
        // the count, packets lost on the way would go unnoticed.
        if (chunk.result == DemuxerDelegateInterface::DEMUX_SKIP) {
            EXPECT_FALSE(chunk.hasData);
            EXPECT_EQ(0, chunk.size);
            ++skips;
        } else {
            delivered.push_back(chunk);
        }
    }
    EXPECT_EQ(skipped, skips);
    // Fatal, because the loop below indexes both lists with one counter.
    ASSERT_EQ(expected.size(), delivered.size());
    // A packet without a time stamp is expected to keep the time of the one before it, or 0 at the
    // start. Packet times of 0, none and 40 ms are expected as 0, 0 and 40 ms.
    int64_t lastTimestamp = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto &packet = expected[i];
        const auto &chunk = delivered[i];
        // Decided by codec name and not by stream index, so a second stream of the same codec also
        // counts as a normal chunk.
        const bool sameCodec =
            probed.streams.at(static_cast<size_t>(packet.streamIndex)).codecName == stream.codecName;
        EXPECT_EQ(sameCodec ? DemuxerDelegateInterface::DEMUX_CHUNK : DemuxerDelegateInterface::DEMUX_CODEC_CHANGED,
                  chunk.result)
            << "packet " << i;
        EXPECT_EQ(packet.size, chunk.size) << "packet " << i;
        if (packet.hasPts) lastTimestamp = packet.ptsNs;
        EXPECT_EQ(lastTimestamp, chunk.timestampNs) << "packet " << i;
    }

    EXPECT_EQ(stream.codecName, demuxer->getCodecName());
    EXPECT_EQ(stream.sampleRate, demuxer->getSamplerate());
    EXPECT_EQ(stream.bitRate, bitrate);
    ASSERT_TRUE(probed.hasDuration);
    // Microseconds are rounded to the nearest millisecond: 2,000,499 gives 2000 and 2,000,500
    // gives 2001.
    EXPECT_EQ((probed.durationUs + 500) / 1000, demuxer->getDurationMs());
    // The expected tags start with the container's, and those of the selected stream overwrite
    // equal keys.
    auto tags = probed.tags;
    for (auto &item : stream.tags) tags[item.first] = item.second;
    EXPECT_EQ(tags, demuxer->getMetadata());
    demuxer->updatedMetadata();  // the tags read with the header may count as an update
    EXPECT_FALSE(demuxer->updatedMetadata());
    // Only a resource opened by URI has one to report; over a fetcher the answer is an empty
    // string.
    EXPECT_EQ(GetParam().access == Access::Uri ? path : "", demuxer->getUri());
}

// Eleven files, each by fetcher and by URI, make 22 cases. VideoOnly is left out because a file
// without audio yields no demuxer; the bad input test covers it.
std::vector<FixtureCase> allFixtures() {
    std::vector<FixtureCase> cases;
    for (Fixture fixture : {Fixture::Mp3Cbr, Fixture::Mp3Vbr, Fixture::AacAdts, Fixture::AacMp4, Fixture::Flac,
                            Fixture::OggOpus, Fixture::Wav, Fixture::Mp4WithVideo, Fixture::MkvMp3AndAac,
                            Fixture::MkvTwoAac, Fixture::Mp4TwoRates}) {
        cases.push_back({fixture, Access::Fetcher});
        cases.push_back({fixture, Access::Uri});
    }
    return cases;
}

// Test names may hold only letters, digits and underscores, so other characters of the fixture
// name are replaced.
std::string caseName(const ::testing::TestParamInfo<FixtureCase> &info) {
    std::string name = lt::fixtureName(info.param.fixture);
    for (char &c : name) {
        // isalnum is undefined for negative values, which a plain char can have, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + (info.param.access == Access::Uri ? "_byUri" : "_byFetcher");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DemuxerEqualsFfprobe, ::testing::ValuesIn(allFixtures()), caseName);

// Checks the generated files themselves. If one lost the feature it stands for, the tests that
// rely on it could still pass while proving nothing.
TEST_F(DemuxerTest, TheFixturesAreWhatTheyClaim) {
    // The MP4 keeps its index after the media data, and the tag the
    // container and a stream both carry differs between them.
    const std::string mp4 = lt::readFile(fixture(Fixture::AacMp4));
    EXPECT_LT(mp4.find("mdat"), mp4.find("moov"));
    const auto rates = lt::probeFile(fixture(Fixture::Mp4TwoRates));
    ASSERT_EQ(2u, rates.streams.size());
    // With different time bases, a time stamp converted with the other stream's base comes out
    // wrong, so the comparison with ffprobe can catch it.
    EXPECT_NE(rates.streams[0].timeBaseDen, rates.streams[1].timeBaseDen);
    const auto mkv = lt::probeFile(fixture(Fixture::MkvMp3AndAac));
    ASSERT_EQ(2u, mkv.streams.size());
    EXPECT_EQ("Container Title", mkv.tags.at("title"));
    EXPECT_EQ("Stream Title", mkv.streams[0].tags.at("title"));
    const std::string vbr = lt::readFile(fixture(Fixture::Mp3Vbr));
    // "Xing" marks the header frame that holds the table of contents of a variable bit rate MP3.
    EXPECT_NE(std::string::npos, vbr.find("Xing"));
    const std::string cbr = lt::readFile(fixture(Fixture::Mp3Cbr));
    // An ID3v2 tag sits at the very start of the file, so the match has to be at offset 0.
    EXPECT_EQ(0u, cbr.find("ID3"));
}

// Uses a file whose container and first stream both carry a title, so the result shows which of
// the two wins.
TEST_F(DemuxerTest, AStreamTagReplacesTheContainerTagOfTheSameKey) {
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::MkvMp3AndAac), Access::Fetcher),
                                             nullptr);
    ASSERT_NE(nullptr, demuxer);
    // The expected title is that of stream 0, so the test makes sense only if that stream was
    // selected.
    ASSERT_EQ(0, demuxer->getStream()->index);
    const auto metadata = demuxer->getMetadata();
    EXPECT_EQ("Stream Title", metadata.at("title"));
    // A key that the selected stream does not carry keeps the container's value.
    EXPECT_EQ("Container Album", metadata.at("ALBUM"));
    EXPECT_EQ(0u, metadata.at("ENCODER").find("Lavc"));  // the stream's encoder, not the container's
}

// The demuxer allocates the bytes and the caller owns them. They are copied into a vector and
// released with free before the comparison, so a failing check does not leak them.
TEST_F(DemuxerTest, ConfigurationDataIsACopyOfTheStreamsExtraData) {
    const std::string path = fixture(Fixture::AacMp4);
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(path, Access::Fetcher), nullptr);
    ASSERT_NE(nullptr, demuxer);
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(demuxer->getConfigurationData(data, size));
    const std::vector<uint8_t> copy(data, data + size);
    std::free(data);
    const auto probed = lt::probeFile(path);
    EXPECT_FALSE(probed.streams[0].extradata.empty());
    EXPECT_EQ(probed.streams[0].extradata, copy);

    auto mp3 = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Mp3Cbr), Access::Fetcher), nullptr);
    ASSERT_NE(nullptr, mp3);
    // Both outputs are preset to values that are neither null nor zero, so the checks prove that a
    // refused call resets them.
    data = reinterpret_cast<uint8_t *>(&size);
    size = 7;
    EXPECT_FALSE(mp3->getConfigurationData(data, size));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
}

// The length of 3.5 seconds shows that milliseconds are not cut to whole seconds.
TEST_F(DemuxerTest, DurationIsInWholeMillisecondsAndZeroWithoutOne) {
    auto wav = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Wav, 3.5), Access::Fetcher), nullptr);
    ASSERT_NE(nullptr, wav);
    EXPECT_EQ(3500, wav->getDurationMs());
    // A stream that can be read only forward, of unknown size: no duration.
    const std::string adts = lt::readFile(fixture(Fixture::AacAdts));
    auto stream = AVDemuxerDelegate::create(info(), std::make_shared<lt::MemoryResource>(adts, false, false),
                                            nullptr);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(0, stream->getDurationMs());
    // A missing duration must not keep the stream from being read.
    EXPECT_GT(readAll(*stream).size(), 10u);
}

// A resource counting the bytes read through it.
class CountingResource : public ResourceInterface {
public:
    explicit CountingResource(std::shared_ptr<ResourceInterface> resource) : mResource(std::move(resource)) {}
    int32_t readData(uint8_t *buffer, int32_t capacity) override {
        const int32_t read = mResource->readData(buffer, capacity);
        // Zero and negative results mean that no bytes came, so they leave the sum alone. Bytes
        // read again after a seek count again.
        if (read > 0) bytes += read;
        return read;
    }
    int64_t seekTo(int64_t offset, int32_t whence) override { return mResource->seekTo(offset, whence); }
    std::string getUri() override { return mResource->getUri(); }
    bool isSeekable() override { return mResource->isSeekable(); }
    void setSourceBitrate(uint32_t bitsPerSecond) override { mResource->setSourceBitrate(bitsPerSecond); }
    int64_t bytes = 0;

private:
    std::shared_ptr<ResourceInterface> mResource;
};

// Raw PCM's header tells all about its stream: the open does not read the
// media on to learn more (the stream's facts stay those ffprobe finds).
TEST_F(DemuxerTest, OpeningRawPcmReadsLittleOfItsMedia) {
    // Ten seconds of sound make the media far larger than the header, so a quarter of the file is
    // a clear limit between reading the header and reading on.
    const std::string path = fixture(Fixture::Wav, 10.0);
    const auto size = static_cast<int64_t>(lt::readFile(path).size());
    auto counted = std::make_shared<CountingResource>(resourceFor(path, Access::Fetcher));
    auto demuxer = AVDemuxerDelegate::create(info(), counted, nullptr);
    ASSERT_NE(nullptr, demuxer);
    EXPECT_LT(counted->bytes, size / 4) << size;
    EXPECT_EQ(10000, demuxer->getDurationMs());
}

// A facade that records what the demuxer asks of FFmpeg.
class RecordingFacade : public AVWrapper {
public:
    // One entry is added for each seek passed to FFmpeg, so an empty list proves that no seek was
    // asked for.
    std::vector<int> seekFlags;
    std::vector<int64_t> seekTimestamps;
    std::string openedUrl;
    std::map<std::string, std::string> openOptions;
    bool openedWithCustomIO = false;
    // Index of the packet that loses its time stamp, counted from 0 by reads. The default of -1
    // matches no packet.
    int dropTimestampOfPacket = -1;
    // The value -2 leaves the choice to FFmpeg; any other value is returned as the chosen stream
    // without asking it.
    int bestStream = -2;
    int reads = 0;

    int formatOpenInput(AVFormatContext **context, const std::string &url, const AVInputFormat *format,
                        AVDictionary **options) override {
        openedUrl = url;
        // Noted before the real call, because avformat_open_input may free the context on failure
        // and takes the options it knows out of the dictionary.
        openedWithCustomIO = *context && (*context)->pb;
        const AVDictionaryEntry *entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry moves on to the next, so the loop walks the whole dictionary.
        while (options && (entry = av_dict_get(*options, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            openOptions[entry->key] = entry->value;
        }
        return AVWrapper::formatOpenInput(context, url, format, options);
    }
    int findBestStream(const AVFormatContextPtr &context, AVMediaType type) override {
        return bestStream == -2 ? AVWrapper::findBestStream(context, type) : bestStream;
    }
    int seekFrame(const AVFormatContextPtr &context, int streamIndex, int64_t timestamp, int flags) override {
        seekFlags.push_back(flags);
        seekTimestamps.push_back(timestamp);
        return AVWrapper::seekFrame(context, streamIndex, timestamp, flags);
    }
    int readFrame(const AVFormatContextPtr &context, AVPacket *packet) override {
        const int result = AVWrapper::readFrame(context, packet);
        // The packet is changed after the real read. The counter is compared before it goes up, so
        // the first read has index 0.
        if (reads++ == dropTimestampOfPacket) packet->pts = AV_NOPTS_VALUE;
        return result;
    }
};

TEST_F(DemuxerTest, AFetcherIsOpenedThroughCustomIOWithTheTableOfContentsAndAUriByItself) {
    const std::string path = fixture(Fixture::Mp3Vbr);
    auto facade = std::make_shared<RecordingFacade>();
    // The demuxer is a temporary and is gone after this statement; what the open asked for stays
    // in the facade.
    ASSERT_NE(nullptr, AVDemuxerDelegate::create(info(), resourceFor(path, Access::Fetcher), facade));
    EXPECT_TRUE(facade->openedWithCustomIO);
    EXPECT_EQ("", facade->openedUrl);
    // The whole map is compared, so an additional option would fail the test too. usetoc tells
    // FFmpeg's MP3 demuxer to seek with the table of contents in the file.
    EXPECT_EQ((std::map<std::string, std::string>{{"usetoc", "1"}}), facade->openOptions);

    auto byUri = std::make_shared<RecordingFacade>();
    ASSERT_NE(nullptr, AVDemuxerDelegate::create(info(), resourceFor(path, Access::Uri), byUri));
    EXPECT_FALSE(byUri->openedWithCustomIO);
    EXPECT_EQ(path, byUri->openedUrl);
    EXPECT_TRUE(byUri->openOptions.empty());
}

// A seek and the flags FFmpeg is expected to get for it: AVSEEK_FLAG_BACKWARD or 0, depending on
// where the target lies from the current position.
struct SeekCase {
    uint32_t targetMs;
    uint32_t currentMs;
    int flags;
};

void PrintTo(const SeekCase &c, std::ostream *out) {
    *out << "seek to " << c.targetMs << " ms from " << c.currentMs << " ms";
}

class DemuxerSeek : public DemuxerTest, public ::testing::WithParamInterface<std::tuple<SeekCase, Access>> {};

// A seek is reported started, then completed, in the direction the target
// lies from the position; reading goes on at the target.
TEST_P(DemuxerSeek, StartsCompletesAndReadsOnAtTheTarget) {
    const SeekCase seek = std::get<0>(GetParam());
    auto facade = std::make_shared<RecordingFacade>();
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Wav, 10), std::get<1>(GetParam())),
                                             facade);
    ASSERT_NE(nullptr, demuxer);
    std::shared_ptr<DemuxerDataChunk> chunk;
    // One chunk is read first, so that the seek comes in the middle of reading and not on a fresh
    // demuxer.
    ASSERT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demuxer->getDemuxedChunk(chunk, false));
    demuxer->releaseChunk(chunk);
    // seekFrame only accepts the request. The next read reports the start while FFmpeg has not
    // been called yet, and the read after that does the seek and reports the outcome.
    ASSERT_TRUE(demuxer->seekFrame(seek.targetMs, seek.currentMs));
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_SEEK_STARTED, demuxer->getDemuxedChunk(chunk, false));
    EXPECT_TRUE(facade->seekFlags.empty());
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_SEEK_COMPLETED, demuxer->getDemuxedChunk(chunk, false));
    ASSERT_EQ(std::vector<int>{seek.flags}, facade->seekFlags);
    // The target in milliseconds is turned into ticks of the stream: 5000 * 44100 / 1000 = 220500.
    EXPECT_EQ(static_cast<int64_t>(seek.targetMs) * 44100 / 1000, facade->seekTimestamps[0]);  // 1/44100 base
    ASSERT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demuxer->getDemuxedChunk(chunk, false));
    // Raw PCM can be entered at any sample, and the targets are whole seconds, so the first chunk
    // must begin exactly at the target.
    EXPECT_EQ(static_cast<int64_t>(seek.targetMs) * kNanosPerMs, chunk->timestampNs);
    demuxer->releaseChunk(chunk);
}

// Three seeks by two ways of access make six cases. In the last one the target equals the
// position, which counts as backward: 1 is the value of AVSEEK_FLAG_BACKWARD.
INSTANTIATE_TEST_SUITE_P(Directions, DemuxerSeek,
                         ::testing::Combine(::testing::Values(SeekCase{5000, 8000, AVSEEK_FLAG_BACKWARD},
                                                              SeekCase{9000, 8000, 0}, SeekCase{3000, 3000, 1}),
                                            ::testing::Values(Access::Fetcher, Access::Uri)),
                         [](const ::testing::TestParamInfo<std::tuple<SeekCase, Access>> &info) {
                             // Gives names such as "to5000from8000_byUri".
                             const SeekCase &seek = std::get<0>(info.param);
                             return "to" + std::to_string(seek.targetMs) + "from" + std::to_string(seek.currentMs) +
                                    (std::get<1>(info.param) == Access::Uri ? "_byUri" : "_byFetcher");
                         });

TEST_F(DemuxerTest, AResourceThatCannotSeekRefusesAndReadingGoesOn) {
    auto facade = std::make_shared<RecordingFacade>();
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Wav), Access::Fetcher, false),
                                             facade);
    ASSERT_NE(nullptr, demuxer);
    // The refusal must leave nothing pending: the next read gives an ordinary chunk from the start
    // instead of a seek result, and FFmpeg has not been asked to seek.
    EXPECT_FALSE(demuxer->seekFrame(1000, 0));
    std::shared_ptr<DemuxerDataChunk> chunk;
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demuxer->getDemuxedChunk(chunk, true));
    EXPECT_EQ(0, chunk->timestampNs);
    EXPECT_TRUE(facade->seekFlags.empty());
}

TEST_F(DemuxerTest, ASeekFFmpegRefusesIsReportedAndTheNextSeekWorks) {
    // Created before the demuxer so that it captures the lines logged from here on.
    LogRecorder recorder;
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Wav, 10), Access::Fetcher), nullptr);
    ASSERT_NE(nullptr, demuxer);
    ASSERT_TRUE(demuxer->seekFrame(60000, 0));  // beyond the end: the resource refuses the position
    std::shared_ptr<DemuxerDataChunk> chunk;
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_SEEK_STARTED, demuxer->getDemuxedChunk(chunk, false));
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_SEEK_FAILED, demuxer->getDemuxedChunk(chunk, false));
    const auto failed = recorder.find(tag("seekFailed"));
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(LogLevel::ERROR, failed[0].level);
    // The match at position 0 covers the start of the message and the minus sign only, so the test
    // does not depend on which error code FFmpeg returns.
    EXPECT_EQ(0u, failed[0].message.find("name=content,id=req-1,seekResult=-"));
    // No seek is pending any more: reading goes on from where FFmpeg stands.
    const int32_t next = demuxer->getDemuxedChunk(chunk, false);
    // Where a failed seek leaves FFmpeg is not fixed, so both a chunk and the end of the file are
    // accepted; another seek result is not.
    EXPECT_TRUE(next == DemuxerDelegateInterface::DEMUX_CHUNK || next == DemuxerDelegateInterface::DEMUX_END_OF_FILE);
    // A valid seek afterwards has to go through all its steps, which shows that the failure left
    // no state behind.
    ASSERT_TRUE(demuxer->seekFrame(1000, 8000));
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_SEEK_STARTED, demuxer->getDemuxedChunk(chunk, false));
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_SEEK_COMPLETED, demuxer->getDemuxedChunk(chunk, false));
    ASSERT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demuxer->getDemuxedChunk(chunk, false));
    EXPECT_EQ(1000 * kNanosPerMs, chunk->timestampNs);
}

TEST_F(DemuxerTest, APacketWithoutTimeStampKeepsThePreviousOne) {
    auto facade = std::make_shared<RecordingFacade>();
    facade->dropTimestampOfPacket = 1;
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Wav), Access::Fetcher), facade);
    ASSERT_NE(nullptr, demuxer);
    // Starts the count again after the open, so that index 1 is the second packet read below
    // whatever the open did.
    facade->reads = 0;
    const auto chunks = readAll(*demuxer, 3);
    ASSERT_EQ(3u, chunks.size());
    // Chunk 1 repeats the time of chunk 0, and chunk 2 moves on with its own, so the gap affects
    // only the packet without a time stamp.
    EXPECT_EQ(chunks[0].timestampNs, chunks[1].timestampNs);
    EXPECT_GT(chunks[2].timestampNs, chunks[1].timestampNs);
}

// Stands in for a real tag parser: it records what it is given, shortens the data by three bytes
// and reports one tag.
class TestTagStripper : public TagStripDelegate {
public:
    void stripTags(uint8_t *data, int &size, TagMaps &tags) override {
        seenSize = size;
        firstByte = data[0];
        // size is a reference, so the cut goes back to the caller: a chunk of 417 bytes becomes
        // 414.
        size -= 3;
        tags.push_back({{"StreamTitle", "Now Playing"}});
    }
    int seenSize = 0;
    uint8_t firstByte = 0;
};

TEST_F(DemuxerTest, TagStrippingShortensTheChunkAndReportsTheTags) {
    LogRecorder recorder;
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Mp3Cbr), Access::Fetcher), nullptr);
    ASSERT_NE(nullptr, demuxer);
    std::shared_ptr<DemuxerDataChunk> chunk;
    ASSERT_EQ(DemuxerDelegateInterface::DEMUX_CHUNK, demuxer->getDemuxedChunk(chunk, false));
    // Taken before the call, because the stripper changes the size in place.
    const int before = chunk->size;
    const uint8_t first = chunk->data[0];
    auto stripper = std::make_shared<TestTagStripper>();
    TagMaps tags;
    demuxer->stripTags(stripper, chunk, tags);
    EXPECT_EQ(before, stripper->seenSize);
    EXPECT_EQ(first, stripper->firstByte);
    EXPECT_EQ(before - 3, chunk->size);
    // The FFmpeg packet under the chunk has its own size field, and both must show the shorter
    // length.
    EXPECT_EQ(before - 3, static_cast<AVDemuxerDataChunk &>(*chunk).packet()->size);
    ASSERT_EQ(1u, tags.size());
    EXPECT_EQ("Now Playing", tags[0].at("StreamTitle"));
    demuxer->stripTags(nullptr, chunk, tags);  // no delegate: nothing
    EXPECT_EQ(before - 3, chunk->size);
    EXPECT_EQ(1u, tags.size());
    // Neither call may log under this event, so a missing delegate is not treated as an error.
    EXPECT_TRUE(recorder.find(tag("stripTags")).empty());
}

TEST_F(DemuxerTest, ChunksOfAnotherKindAreRefused) {
    LogRecorder recorder;
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Wav), Access::Fetcher), nullptr);
    ASSERT_NE(nullptr, demuxer);
    // A plain DemuxerDataChunk and not the AVDemuxerDataChunk this demuxer works with. Each of the
    // three calls must refuse it, or a null, with one log line and no crash.
    std::shared_ptr<DemuxerDataChunk> foreign = std::make_shared<DemuxerDataChunk>();
    EXPECT_EQ(DemuxerDelegateInterface::DEMUX_ERROR, demuxer->getDemuxedChunk(foreign, false));
    demuxer->releaseChunk(nullptr);
    TagMaps tags;
    demuxer->stripTags(std::make_shared<TestTagStripper>(), foreign, tags);
    // TestTagStripper adds a tag whenever it runs, so an empty list shows that it was not called.
    EXPECT_TRUE(tags.empty());
    EXPECT_EQ(1u, recorder.count(tag("getDemuxedChunk"), "name=content,id=req-1,FailedIncompatibleContext"));
    EXPECT_EQ(1u, recorder.count(tag("releaseChunk"), "name=content,id=req-1,InvalidDemuxerFrame"));
    EXPECT_EQ(1u, recorder.count(tag("stripTags"), "name=content,id=req-1,InvalidDemuxerFrame"));
}

// One bad input: how to build its resource, the log event the failure is reported under, and the
// text expected after the name and id in the message.
struct BadInput {
    std::string name;
    std::function<std::shared_ptr<ResourceInterface>(const std::string &dir)> resource;
    std::string event;
    std::string needle;
};

// Bad input yields no demuxer, with the reason logged at ERROR; the
// sanitizer build checks that nothing of the attempt is left behind.
TEST_F(DemuxerTest, BadInputGivesNoDemuxerAndTheReason) {
    const std::string mp4 = lt::readFile(fixture(Fixture::AacMp4));
    const std::string silent = fixture(Fixture::VideoOnly);
    // Most cases fail while the input is opened. The file without audio opens and fails in the
    // later search for a stream, and the null resource is refused under an event of its own. The
    // truncated MP4 is cut 4 bytes before "moov" because the box size precedes its type, so the
    // whole index box is missing.
    const std::vector<BadInput> cases = {
        {"not media",
         [](const std::string &) {
             std::string text;
             // 200 lines of 45 bytes make 9000 bytes of plain text, so it is the content and not a
             // lack of data that fails.
             for (int i = 0; i < 200; ++i) text += "These bytes are a shopping list, not a song.\n";
             return std::make_shared<lt::MemoryResource>(text);
         },
         "couldNotOpenOrParseInput", "error=Invalid data found when processing input"},
        {"truncated", [&](const std::string &) { return std::make_shared<lt::MemoryResource>(mp4.substr(0, mp4.find("moov") - 4)); },
         "couldNotOpenOrParseInput", "error=Invalid data found when processing input"},
        {"empty", [](const std::string &) { return std::make_shared<lt::MemoryResource>(""); },
         "couldNotOpenOrParseInput", "error="},
        {"failing reads",
         [&](const std::string &) {
             return std::make_shared<FetcherResource>(std::make_shared<lt::FileFetcher>(
                 std::weak_ptr<AudioFetcher::AudioFetcherObserver>(), silent, true, true));
         },
         "couldNotOpenOrParseInput", "error="},
        {"no audio", [&](const std::string &) { return resourceFor(silent, Access::Fetcher); }, "open",
         "reason=playStreamNotFound,error="},
        {"missing file", [&](const std::string &dir) { return std::make_shared<lt::UriResource>(dir + "/none.mp3"); },
         "couldNotOpenOrParseInput", "error=No such file or directory"},
        {"no resource", [](const std::string &) { return nullptr; }, "demuxFailed", "reason=nullResource"},
    };
    for (const auto &c : cases) {
        // A new recorder for each case, so the single line expected below cannot come from an
        // earlier one.
        LogRecorder recorder;
        EXPECT_EQ(nullptr, AVDemuxerDelegate::create(info(), c.resource(root.path()), nullptr)) << c.name;
        const auto lines = recorder.find(tag(c.event), "name=content,id=req-1," + c.needle);
        // Fatal because the next check reads the first line; the dump shows what was logged
        // instead.
        ASSERT_EQ(1u, lines.size()) << c.name << "\n" << recorder.dump();
        EXPECT_EQ(LogLevel::ERROR, lines[0].level) << c.name;
    }
}

TEST_F(DemuxerTest, AStreamIndexWithoutParametersFailsTheOpen) {
    LogRecorder recorder;
    auto facade = std::make_shared<RecordingFacade>();
    // The facade returns this index in place of FFmpeg's choice, and the demuxer has to notice
    // that no parameters belong to it.
    facade->bestStream = 5;  // no such stream
    EXPECT_EQ(nullptr, AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Wav), Access::Fetcher), facade));
    EXPECT_EQ(1u, recorder.count(tag("open"), "name=content,id=req-1,reason=codecParametersEmpty"));
}

TEST_F(DemuxerTest, OpeningLogsTheCodecAndReleasingTheDemuxerFreesItsIO) {
    LogRecorder recorder;
    auto demuxer = AVDemuxerDelegate::create(info(), resourceFor(fixture(Fixture::Flac), Access::Fetcher), nullptr);
    ASSERT_NE(nullptr, demuxer);
    const auto opened = recorder.find(tag("open"));
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(LogLevel::INFO, opened[0].level);
    // The whole message is compared, so the order of the fields counts too.
    EXPECT_EQ("name=content,id=req-1,codecId=" + std::to_string(AV_CODEC_ID_FLAC) + ",Name=flac", opened[0].message);
    // Drops the lines of the open, so that only those of the release remain.
    recorder.clear();
    demuxer.reset();
    std::vector<std::string> releases;
    // The release is logged by function objects, whose function name is "operator()".
    for (auto &line : recorder.find("Lyrant:AVWrapper:operator()")) releases.push_back(line.message);
    // The order is part of the check: the line for the custom I/O context comes before the one for
    // closing the input.
    EXPECT_EQ((std::vector<std::string>{"reason=freeIOContext", "reason=closeInput"}), releases);
}

}  // namespace
