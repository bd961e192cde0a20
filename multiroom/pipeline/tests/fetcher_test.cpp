// The file and OS-stream fetchers: what the factory picks, files read with
// and without an offset, the rate-mode gate in each mode on held clocks
// (time-outs pass only when the test moves the boot-time clock), platform
// streams read from a FIFO that ffmpeg writes, and the rule that deletes a
// pipeline trickling paused for over two hours.
#include <unistd.h>

#include "../../codecs/tests/CodecTestSupport.h"
#include "RecordingDistribution.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioFetcher.h"
#include "oxad/FileAudioFetcher.h"
#include "oxad/OSStreamAudioFetcher.h"
#include "oxad/UDPDataSource.h"
#include "oxad/testing/FifoAudioPuller.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A platform stream that always has `chunk` bytes of zeros, or ends.
class EndlessPuller : public AudioPuller {
public:
    // A negative chunk makes the first getData return -1, which is how tests get a stream that
    // ends before its first byte.
    explicit EndlessPuller(int chunk) : mChunk(chunk) {}
    // Never waits for data, so how fast bytes move is up to the fetcher's gate alone. The position
    // argument is left untouched, and a read is cut to the caller's capacity: a chunk of 1000 with
    // room for 400 gives 400.
    int getData(uint8_t *buffer, int capacity, uint64_t *) override {
        if (mChunk < 0 || mInterrupted) return -1;
        const int n = std::min(mChunk, capacity);
        std::memset(buffer, 0, size_t(n));
        return n;
    }
    // Takes effect at the next getData, which then returns -1; a read already past the check still
    // hands over its bytes. The flag is atomic because the transfer reads on its own thread while
    // a test may interrupt from another.
    void interrupt() override { mInterrupted = true; }
    void close() override {}
    AudioMetadata audioMetadata() override { return FifoAudioPuller::pcm(48000, kChannelLayoutStereo); }

private:
    const int mChunk;
    std::atomic<bool> mInterrupted{false};
};

// Gives each test a fresh pipeline, a fresh recorder of distribution calls and its own temporary
// directory. The transfers run on threads of their own, so the helpers poll for a state instead of
// assuming it once a call returns.
class FetcherTest : public ::testing::Test {
protected:
    // The recorder takes the place of the distribution manager, so a pipeline deletion asked for
    // by a fetcher ends up in a list the test can read. A new one per test means that list starts
    // empty.
    void SetUp() override {
        distribution = std::make_shared<RecordingDistribution>();
        Vp::set<AudioDistributionManager>(Vp::madm, distribution);
    }
    TestOSInterface &os() { return fixture.os(); }
    // The i * 7 term alone would repeat every 256 bytes; adding i / 251 makes the repeats differ.
    // Byte 0 is 0, byte 256 is (1792 + 1) & 0xFF = 1 and byte 10000 is 151, so a chunk that is
    // lost, doubled or out of place shows when the contents are compared.
    std::string file(const std::string &name, size_t size) {
        const std::string path = root.path() + "/" + name;
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
        writeFile(path, bytes);
        return path;
    }
    // The fetcher feeding a recorder, registered as its fork's fetcher.
    template <typename Fetcher>
    std::shared_ptr<Recorder> feed(const std::shared_ptr<Fetcher> &fetcher) {
        // The fork's index is 0, the one the tests ask for status and MIME type. Tests that
        // connect a recorder directly leave this registration as it is.
        fixture.pipeline->fetcher(0, fetcher);
        return qzf::connect(fetcher, std::make_shared<Recorder>());
    }
    // Sleeps of the gate so far: a held clock's move ends a sleep only once
    // it has begun.
    size_t sleeps(const std::string &thread) { return os().countLogged("WakeLock:sleepFor:sleeping " + thread); }
    // The count is the total since the log began, not the number since the last call, so callers
    // pass a running total. Comparing with >= keeps the wait from missing a count that has already
    // gone past n.
    bool sleepsBecome(const std::string &thread, size_t n) {
        return port::testing::eventually([&] { return sleeps(thread) >= n; });
    }
    // A chunk without data and one with zero bytes both show as 0, so the list cannot tell them
    // apart.
    std::vector<size_t> sizes(const Recorder &recorder) {
        std::vector<size_t> s;
        for (const Chunk &c : dataChunks(recorder)) s.push_back(c.data ? c.data->size : 0);
        return s;
    }
    // Waits up to ten seconds for the end that the transfer thread sends. Once it has come, the
    // chunks recorded before it can be compared as a complete transfer.
    bool ended(const Recorder &recorder) {
        return port::testing::eventually([&] { return endedOnce(recorder); }, milliseconds(10000));
    }
    // The fetch results the pipeline was told of, once there are `count`: a
    // fetcher ends its stream first and reports the fetch's result after.
    std::vector<bool> fetchResults(size_t count) {
        // The outcome of the wait is not checked here: after a time-out the list is simply shorter
        // than asked, and the caller's comparison fails showing what did arrive.
        port::testing::eventually([&] { return fixture.pipeline->fetchResults().size() >= count; });
        return fixture.pipeline->fetchResults();
    }

    // Members are destroyed in reverse order, so the temporary directory goes first and the
    // pipeline fixture last. A transfer must therefore have ended before its test returns if it
    // still needs its file.
    PipelineFixture fixture;
    std::shared_ptr<RecordingDistribution> distribution;
    port::testing::TempRoot root{"fetch"};
};

// Checks the concrete type behind each returned pointer without starting a transfer. The
// upper-case scheme in the first case shows that the scheme is matched whatever its case.
TEST_F(FetcherTest, TheFactoryPicksByKindAndScheme) {
    const std::string path = file("a.wav", 10);
    EXPECT_TRUE(std::dynamic_pointer_cast<FileAudioFetcher>(
        AudioFetcher::createAudioFetcher(AudioSource::fromUrl("FILE://" + path), fixture.fork)));
    auto puller = std::make_shared<EndlessPuller>(-1);
    EXPECT_TRUE(std::dynamic_pointer_cast<OSStreamAudioFetcher>(
        AudioFetcher::createAudioFetcher(AudioSource::pulled("content-1", puller), fixture.fork)));
    EXPECT_TRUE(std::dynamic_pointer_cast<UDPDataFetcher>(
        AudioFetcher::createAudioFetcher(AudioSource::udp(kStreamSsrc), fixture.fork)));
    // A pulled source without pullers and without URL: no kind serves it.
    AudioSource none;
    none.kind = AudioSource::Puller;
    // The text is a file URL that would work for a URL source, so the refusal below comes from the
    // kind and not from a bad text.
    none.text = "file://" + path;
    EXPECT_EQ(none.url(), "") << "only a URL source has a URL";
    EXPECT_FALSE(AudioFetcher::createAudioFetcher(none, fixture.fork));
    EXPECT_TRUE(os().logged("AudioFetcher:createAudioFetcher:reason=unknownFetcherType,source=", 1));
}

// Files move in chunks of 10,000 bytes, and a chunk shorter than that marks the end: 25,000 bytes
// give 10,000, 10,000 and 5,000. A file of exactly 20,000 has no short chunk to end on, so an
// empty one follows the two full ones, and receivers must accept a chunk of size 0.
TEST_F(FetcherTest, AFileIsReadWholeAndTheForkHearsOfIt) {
    const std::string path = file("a.raw", 25000);
    auto fetcher = std::make_shared<FileAudioFetcher>(fixture.fork, "FILE://" + path);
    auto out = feed(fetcher);
    fetcher->activate();
    fetcher->start(0);
    ASSERT_TRUE(ended(*out));
    EXPECT_EQ(sizes(*out), (std::vector<size_t>{10000, 10000, 5000}));
    EXPECT_EQ(joined(dataChunks(*out)), readFile(path));
    // File bytes carry no position, unlike the chunks of a platform stream, which are numbered by
    // sample.
    for (const Chunk &c : dataChunks(*out)) EXPECT_EQ(c.timestamp, Chunk::kNoTimestamp);
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 200);
    EXPECT_EQ(fixture.pipeline->inputMimeType(0), "application/octet-stream");
    // Comparing with a list of one element also checks that the downstream sinks were built once,
    // not again for each chunk.
    EXPECT_EQ(fixture.pipeline->downstreamSinksBuilt(), std::vector<std::string>{"audio/wav"});
    EXPECT_EQ(fetcher->contentLength(), 25000);
    // The end of the stream reaches the recorder before the transfer thread is done, so this has
    // to be polled even after ended() was true.
    EXPECT_TRUE(port::testing::eventually([&] { return fetcher->finished(); }));
    EXPECT_EQ(fetchResults(1), std::vector<bool>{true});
    EXPECT_TRUE(os().logged("transferStarted:id=1,source=FILE://" + path));
    EXPECT_TRUE(os().logged("reason=transferCompleted,id=1,source=FILE://" + path + ",bytes=25000,result=success", 3));
    EXPECT_FALSE(os().logged("Seek is enabled"));

    const std::string even = file("b.raw", 20000);
    auto exact = std::make_shared<FileAudioFetcher>(fixture.fork, "file://" + even);
    auto exactOut = qzf::connect(exact, std::make_shared<Recorder>());
    exact->activate();
    exact->start(0);
    ASSERT_TRUE(ended(*exactOut));
    EXPECT_EQ(sizes(*exactOut), (std::vector<size_t>{10000, 10000, 0})) << "an empty chunk before the end";
}

TEST_F(FetcherTest, AnOffsetStartsTheTransferThereAndASeekStartsAnew) {
    const std::string path = file("c.raw", 25000);
    const std::string bytes = readFile(path);
    auto fetcher = std::make_shared<FileAudioFetcher>(fixture.fork, "file://" + path);
    auto out = feed(fetcher);
    fetcher->activate();
    // The transfer skips the first 5,000 bytes and delivers the remaining 20,000, while the
    // content length goes on naming the full 25,000.
    fetcher->start(5000);
    ASSERT_TRUE(ended(*out));
    EXPECT_EQ(joined(dataChunks(*out)), bytes.substr(5000));
    EXPECT_TRUE(os().logged("Seek is enabled. mSeekByteOffset =5000", 3));
    EXPECT_EQ(fetcher->contentLength(), 25000) << "the whole file";
    // Without this the first transfer's chunks and end would still be recorded, and the next wait
    // would be judged on them instead of on the new transfer.
    out->clear();
    // Returns the new absolute position, as fseek-style callbacks for demuxers do, and starts a
    // transfer from there: 13,000 bytes remain after 12,000.
    EXPECT_EQ(fetcher->seekCallback(12000, SEEK_SET), 12000);
    ASSERT_TRUE(ended(*out));
    EXPECT_EQ(joined(dataChunks(*out)), bytes.substr(12000));
    EXPECT_TRUE(os().logged("Original transfer successfully aborted.", 3));
    EXPECT_FALSE(fetcher->isSeekHandler());
}

// A missing file is told apart by its 404 alone: the transfer itself counts as completed, with 0
// bytes and a true fetch result. The end must still be sent, or whatever is connected downstream
// would wait for good.
TEST_F(FetcherTest, AMissingFileIsANotFoundAndStillEnds) {
    auto fetcher = std::make_shared<FileAudioFetcher>(fixture.fork, "file://" + root.path() + "/missing.raw");
    auto out = feed(fetcher);
    fetcher->activate();
    fetcher->start(0);
    ASSERT_TRUE(ended(*out));
    EXPECT_TRUE(dataChunks(*out).empty());
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 404);
    EXPECT_TRUE(os().logged("FileAudioFetcher:transferThread:reason=noSuchFile,id=1,source=file://", 1));
    EXPECT_TRUE(os().logged("bytes=0,result=success", 3));
    EXPECT_EQ(fetchResults(1), std::vector<bool>{true});
}

TEST_F(FetcherTest, AnInactiveFetcherMovesItsPrefetchThenWaits) {
    // Held before the transfer starts, so the gate's sleep cannot run out by itself and let
    // further chunks through while they are being counted.
    os().holdClocks();
    const std::string path = file("d.raw", 300000);
    auto fetcher = std::make_shared<FileAudioFetcher>(fixture.fork, "file://" + path);
    auto out = feed(fetcher);
    fetcher->start(0);
    // Once the gate sleeps, the transfer thread has stopped sending, so the count below is
    // settled. Thirteen chunks make 130,000 bytes, still under 131,072; the fourteenth brings it
    // to 140,000 and closes the gate.
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", 1));
    EXPECT_EQ(sizes(*out).size(), 14u) << "131,072 bytes and the chunk that crosses them";
    fetcher->activate();
    ASSERT_TRUE(ended(*out));
    EXPECT_EQ(joined(dataChunks(*out)), readFile(path));
}

// Steps one transfer through the three rate modes on a held clock. Each step causes one wake-up
// and waits for the sleep that follows it, so the number of chunks can be compared exactly instead
// of within a range.
TEST_F(FetcherTest, PausedMovesNothingTrickleOneChunkPerTimeOutFullEverything) {
    os().holdClocks();
    const std::string path = file("e.raw", 100000);
    auto fetcher = std::make_shared<FileAudioFetcher>(fixture.fork, "file://" + path);
    auto out = feed(fetcher);
    fetcher->activate();
    // Set before start so that the very first pass through the gate already finds Paused;
    // otherwise chunks could get out before the mode arrived.
    fetcher->rateMode(FetcherRateMode::Paused, "test paused");
    fetcher->start(0);
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", 1));
    os().moveClocks(seconds(60));
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", 2));
    EXPECT_TRUE(dataChunks(*out).empty()) << "a time-out in Paused lets nothing through";

    // Each step waits for the gate to sleep again after it: a move of the
    // held clocks ends only a sleep that has begun.
    size_t asleep = sleeps("FileAudioFetcher");
    // The change of mode wakes the gate, which goes back to sleep under the new time-out without
    // letting a chunk through. That is why the sleep count rises here while the chunk count stays
    // at 0.
    fetcher->rateMode(FetcherRateMode::Trickle, "test trickle");
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", ++asleep));
    // 19 s and then 1 s add up to the 20 s time-out of Trickle: the first move leaves the sleep
    // unfinished, the second ends it and one chunk passes.
    os().moveClocks(seconds(19));
    EXPECT_TRUE(dataChunks(*out).empty()) << "the held clock is short of the time-out";
    os().moveClocks(seconds(1));
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", ++asleep));
    EXPECT_EQ(dataChunks(*out).size(), 1u) << "one chunk per time-out";
    EXPECT_TRUE(os().logged("pausedButLettingAChunkThrough,id=1,reason=test trickle", 3));
    fetcher->trickle();
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", ++asleep));
    EXPECT_EQ(dataChunks(*out).size(), 2u) << "trickle lets one through at once";
    // A zombie's fetcher trickles every 5 s.
    fixture.pipeline->setZombie(true);
    // The sleep under way began with the longer time-out, before the pipeline was a zombie. This
    // call ends it, lets the third chunk through and makes the next sleep the 5 s one tested
    // below.
    fetcher->trickle();
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", ++asleep));
    EXPECT_EQ(dataChunks(*out).size(), 3u);
    os().moveClocks(seconds(5));
    ASSERT_TRUE(sleepsBecome("FileAudioFetcher", ++asleep));
    EXPECT_EQ(dataChunks(*out).size(), 4u);

    // The other chunks follow without the clock moving. Comparing the whole file shows that the
    // changes of mode lost or repeated nothing.
    fetcher->rateMode(FetcherRateMode::Full, "test full");
    ASSERT_TRUE(ended(*out));
    EXPECT_EQ(joined(dataChunks(*out)), readFile(path));
}

// A stop that comes before start is remembered: start then sends no data but still sends the end,
// and the fetch is reported as failed. The second stop shows that repeating the call does no harm.
TEST_F(FetcherTest, StopBeforeStartEndsAtTheFirstGate) {
    const std::string path = file("f.raw", 50000);
    auto fetcher = std::make_shared<FileAudioFetcher>(fixture.fork, "file://" + path);
    auto out = feed(fetcher);
    fetcher->stop();
    fetcher->stop();
    fetcher->start(0);
    ASSERT_TRUE(ended(*out));
    EXPECT_TRUE(dataChunks(*out).empty());
    EXPECT_TRUE(os().logged("bytes=0,result=aborted", 3));
    // Checked before the second fetcher starts, because that one belongs to the same fork and its
    // result would join this list.
    EXPECT_EQ(fetchResults(1), std::vector<bool>{false});

    // This puller never runs dry, so the end of the stream can come from the stop alone.
    auto puller = std::make_shared<EndlessPuller>(100);
    auto stream = std::make_shared<OSStreamAudioFetcher>(fixture.fork, AudioSource::pulled("c", puller));
    auto streamOut = qzf::connect(stream, std::make_shared<Recorder>());
    stream->stop();
    stream->start(0);
    ASSERT_TRUE(ended(*streamOut));
    EXPECT_TRUE(dataChunks(*streamOut).empty());
    EXPECT_TRUE(os().logged("OSStreamAudioFetcher:stop:id=1", 5));
}

// A FIFO that ffmpeg fills with a second of 48 kHz stereo sine.
struct FifoStream {
    // The path member is declared before the puller and so is initialised first, which the
    // puller's initialiser relies on. The writer stays empty until write() is called.
    FifoStream(const std::string &dir, uint64_t firstPts)
        : path(dir + "/os.fifo"),
          puller(std::make_shared<FifoAudioPuller>(path, FifoAudioPuller::pcm(48000, kChannelLayoutStereo), firstPts)) {}
    // Returns while the program is still running. Opening a FIFO for writing blocks until it has a
    // reader, so the puller has to be open for the writer to get going.
    void write(const std::vector<std::string> &argv) { writer.reset(new port::testing::Process(argv)); }
    void ffmpeg() {
        // The output is raw samples without a header, so the format given to the puller is what
        // describes it. The FIFO already exists, and ffmpeg would refuse to write to an existing
        // path without -y.
        write({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=500:duration=1",
               "-ac", "2", "-ar", "48000", "-f", "s16le", "-y", path});
    }
    std::string path;
    std::shared_ptr<FifoAudioPuller> puller;
    std::unique_ptr<port::testing::Process> writer;
};

TEST_F(FetcherTest, PlatformStreamFromAFifoWithAndWithoutPositions) {
    const Samples expected = ffmpegPcm("sine=frequency=500:duration=1", 2);
    // Without positions from the platform the fetcher counts from 0; with a first position of 1000
    // the chunks are numbered from 1000.
    for (uint64_t firstPts : {FifoAudioPuller::kNoPts, uint64_t(1000)}) {
        FifoStream stream(root.path(), firstPts);
        ASSERT_TRUE(stream.puller->opened());
        auto fetcher =
            std::make_shared<OSStreamAudioFetcher>(fixture.fork, AudioSource::pulled("content-1", stream.puller));
        auto out = qzf::connect(fetcher, std::make_shared<Recorder>());
        fetcher->activate();
        fetcher->start(0);
        stream.ffmpeg();
        ASSERT_TRUE(ended(*out));
        EXPECT_EQ(samplesOf(joined(dataChunks(*out))), expected);
        const uint64_t base = firstPts == FifoAudioPuller::kNoPts ? 0 : firstPts;
        uint64_t samples = 0;
        for (const Chunk &c : dataChunks(*out)) {
            EXPECT_EQ(uint64_t(c.timestamp), base + samples) << "the position of the chunk's first sample";
            EXPECT_TRUE(c.hasFormat);
            EXPECT_EQ(c.format.encoding, Output::PCM);
            EXPECT_EQ(c.format.sampleRate, 48000u);
            EXPECT_EQ(c.format.channelLayout, kChannelLayoutStereo);
            EXPECT_LE(c.data->size, 16384u);
            // A stereo 16-bit frame takes 4 bytes, so positions count frames: a full chunk of
            // 16,384 bytes moves the next position on by 4,096.
            samples += c.data->size / 4;
        }
        // The fetcher ends its stream, then closes its source.
        EXPECT_TRUE(port::testing::eventually([&] { return stream.puller->closeCalls() >= 1; }));
        EXPECT_EQ(stream.puller->closeCalls(), 1);
        // Both rounds use the same path, so the first round's FIFO has to be gone before the
        // second sets up its own.
        unlink(stream.path.c_str());
    }
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 200);
    EXPECT_EQ(fixture.pipeline->inputMimeType(0), "audio/x-raw");
    EXPECT_EQ(fetchResults(2), (std::vector<bool>{true, true}));
}

TEST_F(FetcherTest, TruncatedAndSilentStreams) {
    FifoStream truncated(root.path(), FifoAudioPuller::kNoPts);
    auto fetcher = std::make_shared<OSStreamAudioFetcher>(fixture.fork, AudioSource::pulled("c", truncated.puller));
    auto out = qzf::connect(fetcher, std::make_shared<Recorder>());
    fetcher->activate();
    fetcher->start(0);
    // 40,001 bytes are 10,000 whole frames and one byte over, so the stream ends in the middle of
    // a frame.
    truncated.write({"/bin/sh", "-c", "head -c 40001 /dev/urandom > " + truncated.path});
    ASSERT_TRUE(ended(*out));
    EXPECT_EQ(joined(dataChunks(*out)).size(), 40001u) << "every byte, the partial frame too";
    // Starting at -1 lets the first position be 0. Each later one must be higher, so no two chunks
    // share a position, not even around the partial frame.
    int64_t last = -1;
    for (const Chunk &c : dataChunks(*out)) {
        EXPECT_GT(c.timestamp, last);
        last = c.timestamp;
    }
    EXPECT_EQ(fetchResults(1), std::vector<bool>{true});

    // A stream that ends before its first byte: 500.
    TestPipeline::Settings settings;
    // A pipeline of its own gives each case a clean status code, and its id tells its log lines
    // from the others'.
    settings.id = 2;
    auto pipeline = TestPipeline::create(settings);
    auto empty = std::make_shared<OSStreamAudioFetcher>(pipeline->fork0(),
                                                        AudioSource::pulled("c", std::make_shared<EndlessPuller>(-1)));
    auto emptyOut = qzf::connect(empty, std::make_shared<Recorder>());
    empty->start(0);
    ASSERT_TRUE(ended(*emptyOut));
    EXPECT_EQ(pipeline->httpStatusCode(0), 500);

    // No puller for the fork: 404 and a failure report.
    settings.id = 3;
    auto orphan = TestPipeline::create(settings);
    AudioSource noPuller;
    noPuller.kind = AudioSource::Puller;
    auto missing = std::make_shared<OSStreamAudioFetcher>(orphan->fork0(), noPuller);
    auto missingOut = qzf::connect(missing, std::make_shared<Recorder>());
    // With no puller there is no stream format to name, so the type falls back to the generic one.
    EXPECT_EQ(missing->mimeType(), "application/octet-stream");
    missing->start(0);
    ASSERT_TRUE(ended(*missingOut));
    EXPECT_EQ(orphan->httpStatusCode(0), 404);
    EXPECT_TRUE(os().logged("OSStreamAudioFetcher:transferThread:reason=noSourceObject,id=3", 1));
    EXPECT_TRUE(os().logged("type=NoSourceObject, reason=1", 3));
    EXPECT_EQ(missing->seekCallback(10, SEEK_SET), -1);
    EXPECT_TRUE(os().logged("Unexpected call, reason=NotValidForOSStream", 2));
}

// No data and no end will ever come from this FIFO, so only the stop can finish the transfer. As
// it follows start directly, it may land before the read or during it; either way the stream must
// end and the fetch count as failed.
TEST_F(FetcherTest, StopEndsAReadThatWaitsForData) {
    FifoStream idle(root.path(), FifoAudioPuller::kNoPts);  // no writer ever comes
    auto fetcher = std::make_shared<OSStreamAudioFetcher>(fixture.fork, AudioSource::pulled("c", idle.puller));
    auto out = qzf::connect(fetcher, std::make_shared<Recorder>());
    fetcher->activate();
    fetcher->start(0);
    fetcher->stop();
    ASSERT_TRUE(ended(*out));
    EXPECT_EQ(fetchResults(1), std::vector<bool>{false});
}

// Trickling since the rate mode changed: the chunk let through after
// `trickleSeconds` on the boot-time clock, with the pipeline playing or not.
void trickleFor(TestOSInterface &os, const std::shared_ptr<TestPipeline> &pipeline, int64_t trickleSeconds,
                bool playing) {
    pipeline->isPlaying(playing);
    auto fetcher = std::make_shared<OSStreamAudioFetcher>(
        pipeline->fork0(), AudioSource::pulled("c", std::make_shared<EndlessPuller>(1000)));
    auto out = qzf::connect(fetcher, std::make_shared<Recorder>());
    fetcher->activate();
    fetcher->rateMode(FetcherRateMode::Trickle, "paused");
    // The log keeps the sleeps of earlier runs in the same test, so the wait below looks for one
    // more than there were before this transfer.
    const size_t before = os.countLogged("WakeLock:sleepFor:sleeping OSSAF_xfer");
    fetcher->start(0);
    ASSERT_TRUE(port::testing::eventually(
        [&] { return os.countLogged("WakeLock:sleepFor:sleeping OSSAF_xfer") > before; }));
    // One jump over the whole time ends one sleep, so a single chunk passes although 7,200 s would
    // hold 360 time-outs of 20 s. The clock moves only after the sleep has begun, since an earlier
    // move would not end it.
    os.moveClocks(seconds(trickleSeconds));
    ASSERT_TRUE(port::testing::eventually([&] { return dataChunks(*out).size() == 1; }));
    // The puller has no end of its own, so without this the transfer would outlive the helper. A
    // failed ASSERT above returns from this helper but does not end the test that called it.
    fetcher->stop();
    ASSERT_TRUE(port::testing::eventually([&] { return endedOnce(*out); }));
}

// The limit is strict: 7,200 s passes and 7,201 s does not, and a playing pipeline is spared. The
// two runs without a deletion come first because logs and deletions pile up within the test, so
// their absence could not be checked after the third.
TEST_F(FetcherTest, TricklingPausedForOverTwoHoursDeletesThePipeline) {
    os().holdClocks();
    trickleFor(os(), fixture.pipeline, 7200, false);
    EXPECT_TRUE(os().logged("pausedButLettingAChunkThrough,id=1,fork=0,reason=paused", 3));
    EXPECT_FALSE(os().logged("trickledForTooLong"));
    EXPECT_TRUE(distribution->deletions().empty()) << "7200 s exactly is not too long";

    trickleFor(os(), fixture.pipeline, 7201, true);
    EXPECT_FALSE(os().logged("trickledForTooLong")) << "a playing pipeline stays";

    trickleFor(os(), fixture.pipeline, 7201, false);
    EXPECT_TRUE(os().logged(
        "OSStreamAudioFetcher:transferThread:reason=trickledForTooLong,stopping,id=1,fork=0,trickleDuration=7201 seconds",
        2));
    const std::vector<MetricRecord> metric = os().metricsNamed("TransferAbortedForPausedOSSFetcher");
    ASSERT_EQ(metric.size(), 1u);
    EXPECT_EQ(metric[0].source, "TransferHealth");
    EXPECT_EQ(metric[0].program, "oxad");
    EXPECT_EQ(metric[0].value, 1);
    const auto deletions = distribution->deletions();
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].id, 1u);
    EXPECT_TRUE(deletions[0].headOfQueue);
    EXPECT_FALSE(deletions[0].priority);
}

}  // namespace
}  // namespace test
}  // namespace Oxad
