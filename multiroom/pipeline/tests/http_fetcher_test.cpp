// The HTTP fetcher with its media sink and download listener: the sink's
// coalescing and flow-control gate on held clocks (time-outs pass only when
// the test moves the boot-time clock), the listener's answers to headers,
// statuses, stalls and refetches, the fetcher's handling of the media
// library's fetch ends, and real downloads from a loopback HTTP server
// (files, a server without range support, an ICY stream, an HLS playlist,
// a refused connection).
#include <cstring>

#include "../../codecs/tests/CodecTestSupport.h"
#include "RecordingDistribution.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/VariantSwitch.h"
#include "oxad/AudioFetcher.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/HttpAudioFetcher.h"
#include "oxad/HttpDownloadListener.h"
#include "oxad/HttpMediaSink.h"
#include "port/testing/eventually.h"
#include "port/port_path.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Keeps copies: the sink's chunks refer to buffers the library reuses.
class CopyingRecorder : public Recorder {
public:
    // Only the bytes and the timestamp survive the copy. The flags, the format and the last
    // argument are replaced by fixed values, so no test can check those through this recorder. A
    // chunk without data is recorded as one without data, which sizes() shows as 0.
    void onData(Chunk chunk) override {
        std::shared_ptr<Chunk::Data> copy =
            chunk.data ? Chunk::copyOf(chunk.data->buffer, chunk.data->size) : std::shared_ptr<Chunk::Data>();
        Recorder::onData(Chunk(std::move(copy), chunk.timestamp, false, OutputAudioFormat(), false, nullptr));
    }
};

std::vector<char> bytes(size_t size, char fill = 'a') { return std::vector<char>(size, fill); }

// Holds one pipeline with its fork and drives fetchers on it. idle() and make() give each new
// fetcher a new recorder, so sizes() and the recorder checks see the latest fetcher alone, while
// logs, metrics and deletions add up over the whole test.
class HttpFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager is put in the global slot before any fetcher exists, so a pipeline deletion
        // asked for by a sink can be read back from deletions(). Each test gets a new one and
        // starts with none.
        distribution = std::make_shared<RecordingDistribution>();
        Vp::set<AudioDistributionManager>(Vp::madm, distribution);
    }
    TestOSInterface &os() { return fixture.os(); }

    // A fetcher of a URL nobody serves, never started: its sink and
    // listener are driven by the test as the library would.
    std::shared_ptr<HttpAudioFetcher> idle(bool cloud = true, bool mc = false) {
        return make("http://127.0.0.1:9/none.mp3", cloud, mc);
    }
    // Another pipeline in the fixture's place, for the next case.
    void fresh() {
        // Only the pipeline and its fork are replaced; the fixture's OS stays, with the logs and
        // metrics recorded so far. A second download() in one test needs this, because it compares
        // the pipeline's whole list of fetch results with a single true.
        TestPipeline::Settings settings;
        settings.current = TestPipeline::key(1, 0);
        settings.next = TestPipeline::key(2, 1);
        fixture.pipeline = TestPipeline::create(settings);
        fixture.fork = fixture.pipeline->fork0();
    }
    // The fetcher takes the fixture's fork as it is at the call, so a test that swaps the pipeline
    // must do so first.
    std::shared_ptr<HttpAudioFetcher> make(const std::string &url, bool cloud = true, bool mc = false) {
        auto fetcher = std::make_shared<HttpAudioFetcher>(fixture.fork, url, cloud, milliseconds(0), milliseconds(0),
                                                          55443, 3, "", false, mc);
        // The pipeline is given the fetcher under index 0, the index the tests also use to read
        // its status and MIME type. download() clears the entry again with a null pointer.
        fixture.pipeline->fetcher(0, fetcher);
        recorder = qzf::connect(fetcher, std::make_shared<CopyingRecorder>());
        return fetcher;
    }
    std::vector<size_t> sizes() {
        std::vector<size_t> s;
        for (const Chunk &c : dataChunks(*recorder)) s.push_back(c.data ? c.data->size : 0);
        return s;
    }
    size_t metricCount(const std::string &name) { return os().metricsNamed(name).size(); }

    PipelineFixture fixture;
    std::shared_ptr<RecordingDistribution> distribution;
    std::shared_ptr<CopyingRecorder> recorder;
};

// --- the media sink ---

struct CoalesceCase {
    const char *name;
    // The sizes of the writes in order; each write is filled with its own letter.
    std::vector<size_t> writes;
    bool complete;  // the transfer ends after the writes
    // The sizes of the chunks expected at the recorder, in order. Their sum can be less than that
    // of the writes when bytes are still waiting in the sink.
    std::vector<size_t> handedOn;
};

// The limit applies to the gathered total, not to the single write. With 50, 50 and 50 the total
// is 50, then 100, then 150, and only the last reaches 129, so one chunk of 150 leaves. With 4096
// and 200 nothing is ever left waiting, so each write leaves as its own chunk.
TEST_F(HttpFetcherTest, SinkGathersWritesBelow129BytesAndHandsOnTheRestAtTheEnd) {
    const CoalesceCase cases[] = {
        {"three small writes make one chunk", {50, 50, 50}, false, {150}},
        {"129 bytes go at once", {129}, false, {129}},
        {"128 bytes wait", {128}, false, {}},
        {"a large write joins what is gathered", {100, 200}, false, {300}},
        {"large writes are not gathered", {4096, 200}, false, {4096, 200}},
        {"the end hands on the rest", {40}, true, {40}},
        {"an end with nothing gathered adds nothing", {500}, true, {500}},
    };
    for (const CoalesceCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<HttpAudioFetcher> fetcher = idle();
        char seed = 'a';
        std::string sent;
        for (size_t n : c.writes) {
            // The letter advances with each write, so writes that were swapped, lost or repeated
            // would show in the comparison of contents and not only in the sizes.
            const std::vector<char> data = bytes(n, seed++);
            sent.append(data.begin(), data.end());
            EXPECT_TRUE(fetcher->mediaSink()->writeChunk(data));
        }
        if (c.complete) fetcher->mediaSink()->onWriteComplete();
        EXPECT_EQ(sizes(), c.handedOn);
        size_t handed = 0;
        for (size_t n : c.handedOn) handed += n;
        // Bytes still gathered have not reached the recorder, so only the first part of what was
        // sent is compared. For the single write of 128 bytes that part is empty.
        EXPECT_EQ(joined(dataChunks(*recorder)), sent.substr(0, handed));
        // The counter covers bytes handed on and leaves out those still waiting, although
        // writeChunk already returned true for them.
        EXPECT_EQ(fetcher->mediaSink()->bytesWritten(), handed);
    }
}

TEST_F(HttpFetcherTest, SinkWithoutFetcherRefusesWritesAndCountsIt) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    // The sink gets a null pointer where its fetcher belongs. The 1000 bytes are well above the
    // gathering limit, so the write has to go out at once and meets the missing fetcher in the
    // same call.
    HttpMediaSink orphan(Media::Common::MediaConfigBuilder("7", "QRN").build(), fixture.fork, nullptr);
    EXPECT_FALSE(orphan.writeChunk(bytes(1000)));
    EXPECT_EQ(metricCount("TransferAbortedForNoSink"), 1u);
    EXPECT_TRUE(os().logged("HttpMediaSink:writeChunk:write chunk sink unavailable", 1));
}

// Asking is not a plain query: each time isReadyToWrite lets a chunk through it also sets the next
// trickle time, so the order and number of the asks matter here. A refused ask leaves the time as
// it was.
TEST_F(HttpFetcherTest, InactiveSinkWritesItsPrefetchThenOneChunkPerTrickleInterval) {
    os().holdClocks();
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    HttpMediaSink &sink = *fetcher->mediaSink();
    // This brings the sink exactly to its prefetch, where it is still open; the limit is
    // inclusive. The 200 bytes written next are above the gathering limit, so they count at once
    // and take it past.
    ASSERT_TRUE(sink.writeChunk(bytes(HttpMediaSink::kPrefetchBytes)));
    EXPECT_TRUE(sink.isReadyToWrite(false)) << "exactly the prefetch written";
    ASSERT_TRUE(sink.writeChunk(bytes(200)));
    // Past the prefetch: the last passage set the next trickle time 20 s on.
    EXPECT_FALSE(sink.isReadyToWrite(false));
    // A forced passage also sets the next trickle time. The clock has not moved since the last
    // one, so the time stays one interval from now.
    EXPECT_TRUE(sink.isReadyToWrite(true)) << "forced";
    os().moveClocks(HttpMediaSink::kTrickleInterval);
    EXPECT_FALSE(sink.isReadyToWrite(false)) << "at the trickle time, not after it";
    // The trickle time has to be strictly in the past, so at exactly the interval the sink is
    // closed and one nanosecond later it is open.
    os().moveClocks(nanoseconds(1));
    EXPECT_TRUE(sink.isReadyToWrite(false));
    EXPECT_TRUE(os().logged("pausedButLettingAChunkThrough,id=1,reason=unactivated", 3));
    // The passage just above used up this interval's chunk, so the same ask without a clock move
    // is refused.
    EXPECT_FALSE(sink.isReadyToWrite(false));
    // A zombie's chunks trickle every 5 s.
    fixture.pipeline->setZombie(true);
    // The last passage came before the pipeline was a zombie and set the time a full normal
    // interval ahead, so this first wait is still the long one. The passage below then sets the
    // shorter zombie interval.
    os().moveClocks(HttpMediaSink::kTrickleInterval + nanoseconds(1));
    EXPECT_TRUE(sink.isReadyToWrite(false));
    os().moveClocks(HttpMediaSink::kZombieTrickleInterval + nanoseconds(1));
    EXPECT_TRUE(sink.isReadyToWrite(false));
    fixture.pipeline->setZombie(false);
    // Activated, it writes freely; waiting returns at once.
    fetcher->activate();
    // No clock move precedes this, so it is the activation that opens the sink and not a trickle
    // time that has come.
    EXPECT_TRUE(sink.isReadyToWrite(false));
    // This runs on the test's own thread while the clocks are held, so a wait here could hang the
    // test instead of failing it.
    sink.waitIfPaused();
    EXPECT_TRUE(sink.shouldUnpauseWrite());
}

TEST_F(HttpFetcherTest, PausedSinkLetsNothingThroughButAForcedWrite) {
    os().holdClocks();
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    fetcher->activate();
    HttpMediaSink &sink = *fetcher->mediaSink();
    fetcher->rateMode(FetcherRateMode::Paused, "cacheFull");
    // Sixty seconds is three trickle intervals of 20 s. An unactivated sink would let a chunk
    // through by now, whereas a paused one stays shut.
    os().moveClocks(seconds(60));
    EXPECT_FALSE(sink.isReadyToWrite(false));
    fetcher->trickle();
    EXPECT_FALSE(sink.isTrickleNeeded()) << "a trickle does not open a paused sink";
    EXPECT_FALSE(sink.isReadyToWrite(false));
    EXPECT_FALSE(sink.shouldUnpauseWrite());
    EXPECT_TRUE(sink.isReadyToWrite(true));
    // The return to full rate opens the sink with no clock move and no forced write in between.
    fetcher->rateMode(FetcherRateMode::Full, "resumed");
    EXPECT_TRUE(sink.isReadyToWrite(false));
}

TEST_F(HttpFetcherTest, TricklingSinkWithGatheredBytesTricklesAtOnce) {
    os().holdClocks();
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    fetcher->activate();
    HttpMediaSink &sink = *fetcher->mediaSink();
    fetcher->rateMode(FetcherRateMode::Trickle, "throttled");
    // The forced passage puts the trickle time in the future, so the elapsed time cannot be what
    // makes isTrickleNeeded true further down.
    EXPECT_TRUE(sink.isReadyToWrite(true));  // the next trickle time is 20 s away
    EXPECT_FALSE(sink.isTrickleNeeded());
    // Fifty bytes are below the gathering limit and stay in the sink. That alone makes a trickle
    // necessary, since they would otherwise wait for the next trickle time.
    ASSERT_TRUE(sink.writeChunk(bytes(50)));
    EXPECT_TRUE(sink.isTrickleNeeded());
    EXPECT_TRUE(os().logged("trickling again due to coalesced data,id=1,size=50", 3));
    // A trickle from the pipeline lets the next write through.
    sink.onWriteComplete();
    // The end of the transfer handed on the 50 gathered bytes, so the reason for an early trickle
    // is gone.
    EXPECT_FALSE(sink.isTrickleNeeded());
    fetcher->trickle();
    // The fetcher's trickle brings the trickle time forward to now, and that time must be strictly
    // past before the sink opens, hence the single nanosecond.
    os().moveClocks(nanoseconds(1));
    EXPECT_TRUE(sink.isReadyToWrite(false));
}

// The clocks run freely here, because the test needs a real thread that waits and is woken. Both
// ways out are tried, a change of rate mode and a stop.
TEST_F(HttpFetcherTest, PausedWriterWaitsUntilTheTrickleTimeOrAWakeUp) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    fetcher->activate();
    HttpMediaSink &sink = *fetcher->mediaSink();
    fetcher->rateMode(FetcherRateMode::Paused, "hold");
    // Without this forced passage the trickle time might already be past, and the writer could
    // leave because of that instead of the wake-up under test.
    ASSERT_TRUE(sink.isReadyToWrite(true));  // the trickle time 20 s away
    // The flag is written by the writer's thread and polled by the test's thread, so it has to be
    // atomic.
    std::atomic<bool> left{false};
    std::thread writer([&] {
        sink.waitIfPaused();
        left = true;
    });
    // The mode may change before the writer has begun to wait or while it waits. Both orders must
    // end the wait, so the test needs no step to line up the two threads.
    fetcher->rateMode(FetcherRateMode::Full, "go");
    EXPECT_TRUE(port::testing::eventually([&] { return left.load(); }));
    writer.join();
    // A stopped sink never keeps a writer.
    left = false;
    // The first writer has been joined, so the flag can be cleared and the sink paused again
    // without a race between the two cases.
    fetcher->rateMode(FetcherRateMode::Paused, "hold");
    ASSERT_TRUE(sink.isReadyToWrite(true));
    std::thread stopped([&] {
        sink.waitIfPaused();
        left = true;
    });
    // The rate mode stays paused; only the stop can release this writer so soon. As before, it may
    // come ahead of the wait.
    sink.stop();
    EXPECT_TRUE(port::testing::eventually([&] { return left.load(); }));
    stopped.join();
}

TEST_F(HttpFetcherTest, FetcherTricklingForTooLongHasItsPipelineDeleted) {
    struct Case {
        const char *name;
        bool cloud;
        seconds limit;
    } const cases[] = {{"from the cloud", true, HttpMediaSink::kCloudTrickleLimit},
                       {"from a peer", false, HttpMediaSink::kPeerTrickleLimit}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        os().holdClocks();
        // The distribution manager is shared by both cases, so deletions are compared with the
        // count from before the case and not with zero.
        const size_t before = distribution->deletions().size();
        std::shared_ptr<HttpAudioFetcher> fetcher = idle(c.cloud);
        HttpMediaSink &sink = *fetcher->mediaSink();
        // The trickle duration is measured from this change of mode, as the duration in the
        // expected log line shows: exactly the limit plus one nanosecond.
        fetcher->rateMode(FetcherRateMode::Trickle, "slowReader");
        os().moveClocks(c.limit);
        // Asked between trickle times: a forced write set the next one.
        ASSERT_TRUE(sink.isReadyToWrite(true));
        // shouldUnpauseWrite is the call that checks the limit and asks for the deletion. It
        // returns false both times, so the deletion list is what tells the two apart.
        EXPECT_FALSE(sink.shouldUnpauseWrite());
        EXPECT_EQ(distribution->deletions().size(), before) << "not after exactly the limit";
        os().moveClocks(nanoseconds(1));
        EXPECT_FALSE(sink.shouldUnpauseWrite());
        std::vector<RecordingDistribution::Deletion> deletions = distribution->deletions();
        ASSERT_EQ(deletions.size(), before + 1);
        EXPECT_EQ(deletions.back().id, fixture.pipeline->id());
        // The deletion is asked for at the head of the queue and without priority.
        EXPECT_TRUE(deletions.back().headOfQueue);
        EXPECT_FALSE(deletions.back().priority);
        EXPECT_TRUE(os().logged("reason=trickledForTooLong, stopping, trickleDurationNs=" +
                                    std::to_string(nanoseconds(c.limit).count() + 1),
                                2));
        // Counted once: the trickle start is forgotten.
        os().moveClocks(seconds(1));
        // A second later the fetcher is still over the limit by the clock, but the start of the
        // trickle was cleared by the first request, so no second deletion follows.
        ASSERT_TRUE(sink.isReadyToWrite(true));
        EXPECT_FALSE(sink.shouldUnpauseWrite());
        EXPECT_EQ(distribution->deletions().size(), before + 1);
        os().releaseClocks();
    }
    // One abort was counted for each of the two cases. The metric does not tell a cloud fetcher
    // from a peer one by its name.
    EXPECT_EQ(metricCount("TransferAbortedForPausedFetcher"), 2u);
}

// --- the download listener ---

TEST_F(HttpFetcherTest, ListenerMimeTypeFollowsTheCodecThenTheUrlExtension) {
    // A codec, when there is one, decides alone. Otherwise the URL does: its query is cut off,
    // then the extension runs from the first dot after the last slash. So "x.m3u8.bak" yields
    // ".m3u8.bak", which matches nothing and falls back to audio/mpeg.
    struct Case {
        const char *url;
        const char *codec;
        const char *mime;
    } const cases[] = {
        {"http://h/a.mp3", "OPUS", "audio/opus"},
        {"http://h/a.mp3", "Flac", "audio/x-flac"},
        {"http://h/a.mp3", "mhm1.0x0D", "audio/mpeg-h"},
        {"http://h/a.mp3", "MHA1", "audio/mpeg"},  // that test is case-sensitive
        {"http://h/a.mp3", "EC-3", "audio/eac3-joc"},
        {"http://h/list/x.m3u8", "", "audio/mp4"},
        {"http://h/dash/x.mpd?token=1", "", "audio/x-flac"},
        {"http://h/radio/stream.ogg?sig=a.b", "", "audio/ogg"},
        {"http://h/dir.ogg/stream", "", "audio/mpeg"},       // no dot after the last slash
        {"http://h/a/stream?x=y.ogg", "", "audio/mpeg"},      // the dot is in the query
        {"http://h/a/x.m3u8.bak", "", "audio/mpeg"},          // from the first dot
        {"http://h/a/x.m3u8", "mp4a.40.2", "audio/mpeg"},    // a codec wins over the URL
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.codec);
        // The listener is made with a null fetcher; the MIME type is worked out from the URL and
        // the codec alone.
        HttpDownloadListener listener(Media::Common::MediaConfigBuilder("1", "QRN").build(), true, fixture.fork, c.url,
                                      false, false, nullptr);
        EXPECT_EQ(listener.mimeType(c.codec), c.mime);
    }
    EXPECT_TRUE(os().logged("No matching mimetype. Use audio/mpeg for codec=MHA1 pipeline=1", 2));
}

TEST_F(HttpFetcherTest, ListenerReadsThePeerBitrateHeaderOnlyFromAPeer) {
    struct Case {
        const char *name;
        bool cloud;
        const char *value;
        // Whether onHeader claims the header. From a peer it does so even when the value cannot be
        // read; from the cloud it does not look at this header at all.
        bool handled;
        uint32_t bitrate;  // the fork's afterwards
        // Part of the log line to look for, or null when the case expects none.
        const char *logLine;
    } const cases[] = {
        {"low bitrate", false, "128000", true, 128000, "SettingDownloadThrottle,bitrate=262144"},
        {"high bitrate", false, "1000000", true, 1000000, "SettingDownloadThrottle,bitrate=1000000"},
        {"not a number", false, "fast", true, 0, "reason=badLexicalCast,headerValue=fast"},
        {"trailing text", false, "128000kbps", true, 0, "reason=badLexicalCast,headerValue=128000kbps"},
        {"out of range", false, "99999999999999999999", true, 0, "reason=badLexicalCast,headerValue=9999"},
        {"negative", false, "-5", true, 0, "reason=badLexicalCast,headerValue=-5"},
        {"from the cloud", true, "128000", false, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fork keeps its bitrate from case to case, so it is reset here. A rejected value must
        // then leave 0 and not the number set by the case before.
        fixture.fork->bitrate(0);
        std::shared_ptr<HttpAudioFetcher> fetcher = idle(c.cloud);
        // The throttle has a floor: a header of 128000 gives a download limit of 262144, while
        // 1000000 is above the floor and is used as it is. The fork gets the header's own number
        // in both cases.
        EXPECT_EQ(fetcher->listener()->onHeader("x-qrn-bitrate", c.value), c.handled);
        EXPECT_EQ(fixture.fork->bitrate(), c.bitrate);
        if (c.logLine) EXPECT_TRUE(os().logged(c.logLine));
    }
    EXPECT_FALSE(os().logged("Failed to set MAX_RECV_SPEED_LARGE")) << "the download manager took the speed";
}

TEST_F(HttpFetcherTest, ListenerReportsIcyHeadersAsMetadata) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    HttpDownloadListener &listener = *fetcher->listener();
    EXPECT_TRUE(listener.onHeader("ICY-Name", "Radio"));
    // This spelling is still recognised as an ICY header and reported as metadata, but it does not
    // set the interval.
    EXPECT_TRUE(listener.onHeader("ICY-METAINT", "8192"));
    EXPECT_FALSE(os().logged("setIcyMetaInterval")) << "the interval's name is compared exactly";
    EXPECT_TRUE(listener.onHeader("icy-metaint", "lots"));
    EXPECT_TRUE(os().logged("reason=badIcyHeader,name=icy-metaint, value=lots", 1));
    // The value is beyond 2147483647, the largest 32-bit int, so it is refused like a word would
    // be, and the header still counts as handled.
    EXPECT_TRUE(listener.onHeader("icy-metaint", "99999999999"));
    EXPECT_FALSE(os().logged("setIcyMetaInterval")) << "beyond int: not a number";
    EXPECT_TRUE(listener.onHeader("icy-metaint", "16000"));
    EXPECT_TRUE(os().logged("HttpAudioFetcher:setIcyMetaInterval:interval=16000", 3));
    // An ordinary header is not claimed and leaves no metadata entry.
    EXPECT_FALSE(listener.onHeader("Content-Type", "audio/mpeg"));
    // Each accepted header is reported on its own, in order of arrival and with its name as
    // received. Values that were refused as an interval are in the list too, because the report
    // does not depend on reading the number.
    const std::vector<std::map<std::string, std::string>> expected = {{{"ICY-Name", "Radio"}},
                                                                      {{"ICY-METAINT", "8192"}},
                                                                      {{"icy-metaint", "lots"}},
                                                                      {{"icy-metaint", "99999999999"}},
                                                                      {{"icy-metaint", "16000"}}};
    EXPECT_EQ(os().streamMetadata(), expected);
}

TEST_F(HttpFetcherTest, ListenerPassesTheFirstStatusOnceAndReplaysItToANewFork) {
    std::shared_ptr<HttpAudioFetcher> fetcher = make("http://127.0.0.1:9/a/track.ogg");
    HttpDownloadListener &listener = *fetcher->listener();
    // The first status does three things at once: it reaches the fork, fixes the MIME type from
    // the URL, and has the downstream chain built. The 206 that follows changes none of them.
    listener.onHttpStatus(200);
    listener.onHttpStatus(206);
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 200);
    EXPECT_EQ(fixture.pipeline->inputMimeType(0), "audio/ogg") << "from the URL";
    EXPECT_EQ(fixture.pipeline->downstreamSinksBuilt().size(), 1u) << "the chain is built once";
    listener.onMimeType("opus");
    EXPECT_EQ(fixture.pipeline->inputMimeType(0), "audio/ogg") << "only the first MIME type counts";

    PipelineFixture other;
    // The new fork never saw the response, so the fetcher hands it the stored status and MIME
    // type, and the new pipeline builds its own chain from them.
    fetcher->updatePipelineFork(other.fork);
    EXPECT_EQ(other.pipeline->httpStatusCode(0), 200);
    EXPECT_EQ(other.pipeline->inputMimeType(0), "audio/ogg");
    EXPECT_EQ(other.pipeline->downstreamSinksBuilt().size(), 1u);
    // The local fixture is destroyed before the fetcher, since it was declared later. Moving the
    // fetcher back keeps it from ending its life on a fork of a pipeline that has gone.
    fetcher->updatePipelineFork(fixture.fork);
}

TEST_F(HttpFetcherTest, ListenerAbortsAZombiesStallAtTheSecondAsk) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    HttpDownloadListener &listener = *fetcher->listener();
    EXPECT_FALSE(listener.shouldAbortStalledDownload()) << "not a zombie";
    // Asks made before the pipeline is a zombie are not counted. Otherwise the first ask after
    // setZombie below would already be the second and return true.
    EXPECT_FALSE(listener.shouldAbortStalledDownload());
    fixture.pipeline->setZombie(true);
    EXPECT_FALSE(listener.shouldAbortStalledDownload());
    EXPECT_TRUE(listener.shouldAbortStalledDownload());
    EXPECT_TRUE(listener.shouldAbortStalledDownload());
    // Setting a fork starts the count again, even when it is the same fork as before.
    fetcher->updatePipelineFork(fixture.fork);
    EXPECT_FALSE(listener.shouldAbortStalledDownload());
    EXPECT_TRUE(listener.shouldAbortStalledDownload());
    fixture.pipeline->setZombie(false);
}

TEST_F(HttpFetcherTest, ListenerReportsAnAbandonedStall) {
    std::shared_ptr<HttpAudioFetcher> cloud = idle(true);
    cloud->listener()->updatePlaylistType(0);
    // The first number appears as the count of stalls in the metric, and a second number above 0
    // makes the retry metric appear. The last two are compared: 500 of 1000 means data was still
    // expected, 1000 of 1000 that none was left.
    cloud->listener()->onAbortStalledDownload(3, 1, 500, 1000);
    std::vector<MetricRecord> retries = os().metricsNamed("FailedRetriesForStalledDownloads");
    ASSERT_EQ(retries.size(), 1u);
    const std::map<std::string, std::string> dims = {{"PlaylistType", "0"}, {"NmberOfDataflowStalls", "3"}};
    // The whole map is compared, so a dimension added to this metric has to be added here as well.
    EXPECT_EQ(retries[0].dimensions, dims);
    EXPECT_EQ(metricCount("StallDownloadButExpectingData"), 1u);
    cloud->listener()->onAbortStalledDownload(1, 0, 1000, 1000);
    EXPECT_EQ(metricCount("StallDownloadButNoMoreData"), 1u);
    EXPECT_EQ(metricCount("FailedRetriesForStalledDownloads"), 1u) << "no retry the second time";
    EXPECT_TRUE(os().logged("type=FailedDownloadTrackFromCloud, reason=1"));
    EXPECT_TRUE(os().logged("type=FailedDownloadTrackFromCloud_error, reason=CurlError_42"));
    // Giving up on the stall also tells the pipeline to expect the teardown of this fork.
    EXPECT_TRUE(fixture.pipeline->isTearDownExpected(0));

    std::shared_ptr<HttpAudioFetcher> peer = idle(false);
    peer->listener()->onAbortStalledDownload(1, 1, 0, 10);
    std::vector<MetricRecord> fromPeer = os().metricsNamed("FailedDownloadTrackFromAudioSource");
    ASSERT_EQ(fromPeer.size(), 1u);
    EXPECT_EQ(fromPeer[0].dimensions.at("ClientId"), "0");
    // The peer's call also passed 1 as its second number, yet the count stays at the one from the
    // cloud: the retry metric is kept for cloud downloads.
    EXPECT_EQ(metricCount("FailedRetriesForStalledDownloads"), 1u);
}

// The download time must not exceed the playing time left. The buffer holds 320000 / 16000 = 20 s;
// after 10 s, 10 s remain, and 80000 / 8000 takes exactly 10 s. One byte more, or one second less
// of buffer, turns the answer to false. A rate of zero on either side is refused.
TEST_F(HttpFetcherTest, RedownloadWhenTheRestArrivesBeforeTheBufferRunsDry) {
    struct Case {
        unsigned byteRate, inBuffer;
        float rate;
        unsigned toDownload;
        int elapsed;
        bool yes;
    } const cases[] = {
        {16000, 320000, 8000.0f, 80000, 10, true},   // 10 s to download, 10 s left: equal counts
        {16000, 320000, 8000.0f, 80001, 10, false},  // just too slow
        {16000, 320000, 8000.0f, 80000, 11, false},  // played a second further
        {0, 320000, 8000.0f, 1, 0, false},            // no byte rate
        {16000, 320000, 0.0f, 1, 0, false},           // no download rate
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HttpAudioFetcher::shouldRedownloadTrack(c.byteRate, c.inBuffer, c.rate, c.toDownload,
                                                          seconds(c.elapsed)),
                  c.yes)
            << c.byteRate << " " << c.toDownload << " " << c.elapsed;
    }
    EXPECT_TRUE(os().logged("shouldRedownloadTrack:byterate =0", 1));
}

TEST_F(HttpFetcherTest, SingletonMcStreamRefetchesUpToFiveMebibytes) {
    TestPipeline::Settings settings;
    auto local = std::make_shared<LocalDevice>("solo");
    // The size rule needs both a cluster of a single device and the MC flag, which is the last
    // argument of the fetcher made below.
    settings.cluster = std::make_shared<DeviceCluster>(ClusterType::Singleton, DeviceSet{local}, DeviceSet{local});
    settings.cluster->configuredDeviceIds({"solo"});
    settings.bitrate = 128000;
    PipelineFixture solo(settings);
    auto fetcher = std::make_shared<HttpAudioFetcher>(solo.fork, "http://127.0.0.1:9/x.mp3", true, milliseconds(0),
                                                      milliseconds(0), 55443, 3, "", false, true);
    HttpDownloadListener &listener = *fetcher->listener();
    // 8 kbit/s measured: far too slow to fetch 5 MiB in time.
    EXPECT_TRUE(listener.shouldRefetchWithoutRangeRequest(1000, HttpDownloadListener::kSingletonRefetchBytes, 8000, 2));
    EXPECT_FALSE(
        listener.shouldRefetchWithoutRangeRequest(1000, HttpDownloadListener::kSingletonRefetchBytes + 1, 8000, 2));
    std::vector<MetricRecord> yes = solo.os().metricsNamed("RetryingCompleteDownload");
    ASSERT_EQ(yes.size(), 1u);
    // The throughput is in bytes, 8000 / 8, and is written with six decimals.
    const std::map<std::string, std::string> dims = {{"bytesInBuffer", "1000"},
                                                     {"bytesToRefetch", "5242880"},
                                                     {"throughPutBytePerSec", "1000.000000"},
                                                     {"RetryCount", "2"}};
    EXPECT_EQ(yes[0].dimensions, dims);
    // The refusal for the one byte too many is counted under its own metric, so the two outcomes
    // can be told apart.
    EXPECT_EQ(solo.os().metricsNamed("WouldntRetryDownload").size(), 1u);
    // Not an MC stream of one device: the time rule alone.
    std::shared_ptr<HttpAudioFetcher> plain = idle();
    // A thousand bytes are far below the size limit, so the refusal shows that the limit does not
    // apply to this fetcher.
    EXPECT_FALSE(plain->listener()->shouldRefetchWithoutRangeRequest(1000, 1000, 8000, 0));
}

// --- the fetcher ---

TEST_F(HttpFetcherTest, FactoryMakesAnHttpFetcherForEitherSchemeInAnyCase) {
    for (const char *url : {"http://h/a.mp3", "HTTPS://h/a.mp3", "HtTp://h/b"}) {
        EXPECT_TRUE(std::dynamic_pointer_cast<HttpAudioFetcher>(
            AudioFetcher::createAudioFetcher(AudioSource::fromUrl(url), fixture.fork)))
            << url;
    }
    EXPECT_FALSE(HttpAudioFetcher::supportsAudioSource(AudioSource::fromUrl("ftp://h/a.mp3")));
    // A single slash after the scheme is not enough for the URL to be accepted.
    EXPECT_FALSE(HttpAudioFetcher::supportsAudioSource(AudioSource::fromUrl("http:/h")));
}

TEST_F(HttpFetcherTest, MediaConfigurationForCloudAndPeer) {
    // The first number becomes the configuration's id and the 55443 goes into the request header.
    // The 9 is a stall count that only a peer download uses: the cloud configurations below have 5
    // and 2 in its place.
    const Media::Common::MediaConfig cloud = HttpAudioFetcher::mediaConfig(4, true, 55443, 9, false);
    EXPECT_EQ(cloud.id, "4");
    EXPECT_EQ(cloud.name, "QRN");
    EXPECT_EQ(cloud.connectTimeoutSeconds, 8);
    EXPECT_EQ(cloud.maxReceiveSpeed, 0);
    EXPECT_EQ(cloud.httpHeaders, std::vector<std::string>{"UniqueIdentifier: 55443"});
    EXPECT_EQ(cloud.stallThresholdSeconds, seconds(10));
    EXPECT_EQ(cloud.stallsBeforeAbortOrRetry, 5u);
    EXPECT_TRUE(cloud.retryOnTimeoutAtStart);
    EXPECT_TRUE(cloud.allowRetries);
    EXPECT_EQ(cloud.tempDir, port::path("/data/oxa/tmp"));
    const Media::Common::MediaConfig mc = HttpAudioFetcher::mediaConfig(4, true, 55443, 9, true);
    EXPECT_EQ(mc.name, "MC");
    EXPECT_EQ(mc.stallsBeforeAbortOrRetry, 2u);
    EXPECT_FALSE(mc.retryOnTimeoutAtStart);
    const Media::Common::MediaConfig peer = HttpAudioFetcher::mediaConfig(4, false, 55443, 9, false);
    EXPECT_EQ(peer.connectTimeoutSeconds, 5);
    // The same value as the floor of the throttle in the peer bitrate test, so a peer download
    // starts at that limit until the header arrives. A cloud download starts with 0 in this field.
    EXPECT_EQ(peer.maxReceiveSpeed, 262144);
    EXPECT_EQ(peer.stallThresholdSeconds, seconds(25));
    EXPECT_EQ(peer.stallsBeforeAbortOrRetry, 9u) << "the pipeline's tuning";
    EXPECT_EQ(peer.maxStallRetries, 0u);
    EXPECT_FALSE(peer.allowRetries);
    EXPECT_EQ(peer.bufferTimeSec, seconds(30));
}

TEST_F(HttpFetcherTest, WriteResetHasTheNextSuccessIgnored) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    Media::Sourcer::MediaFetchResult reset;
    // Status 3 is the write reset, as the log line expected below shows; a result left at its
    // defaults is a success.
    reset.status = 3;
    Media::Sourcer::MediaFetchResult success;
    fetcher->onFetchEnd(Media::Sourcer::INVALID, reset, Media::Sourcer::MediaError(0));
    fetcher->onFetchEnd(Media::Sourcer::INVALID, success, Media::Sourcer::MediaError(0));
    // Neither the reset nor the success after it reaches the pipeline or the receivers. Reporting
    // either would end the stream too early.
    EXPECT_TRUE(fixture.pipeline->fetchResults().empty());
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_TRUE(os().logged("ignoring SUCCESS due to previous WRITE_RESET", 3));
    // The reset covers one success only, so the next one is taken as the real end.
    fetcher->onFetchEnd(Media::Sourcer::INVALID, success, Media::Sourcer::MediaError(0));
    EXPECT_EQ(fixture.pipeline->fetchResults(), std::vector<bool>{true});
    EXPECT_TRUE(endedOnce(*recorder));
    // No status came before the end: the fork hears 502.
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 502);
}

TEST_F(HttpFetcherTest, FailedFetchIsReportedWithItsErrorAndFailsTheFork) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle(false);
    fetcher->listener()->onHttpStatus(200);
    Media::Sourcer::MediaFetchResult failed;
    failed.status = 2;
    failed.reason = "dropped";
    failed.throughput = 1.25f;
    // The number of the media error ends up as the last part of the logged reason, after the kind
    // of failure.
    fetcher->onFetchEnd(Media::Sourcer::INVALID, failed, Media::Sourcer::MediaError(13));
    EXPECT_TRUE(os().logged("type=FailedDownloadTrackFromCloud, reason=1"));
    EXPECT_TRUE(os().logged("type=FailedDownloadTrackFromCloud_error, reason=MediaFetchWriteAborted_13"));
    EXPECT_TRUE(fixture.pipeline->isTearDownExpected(0));
    EXPECT_EQ(fixture.pipeline->fetchResults(), std::vector<bool>{false});
    // The receivers get no end of stream after a failure, so they cannot take a broken download
    // for a complete one.
    EXPECT_TRUE(recorder->events().empty()) << "no end of stream";
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 200) << "the status that came first stays";
    std::vector<MetricRecord> throughput = os().metricsNamed("ThroughputMbps_MasterToSlave");
    ASSERT_EQ(throughput.size(), 1u);
    // The metric is an integer, so the throughput is multiplied by 1000 first: 1.25 becomes 1250.
    EXPECT_EQ(throughput[0].value, 1250);
}

TEST_F(HttpFetcherTest, StopIsPassedOnOnceAndEndsTheFetchQuietly) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    fetcher->stop();
    fetcher->stop();
    // Both calls log the flag as they find it, 0 and then 1, which is how the second stop is
    // recognised as a repeat.
    EXPECT_TRUE(os().logged("HttpAudioFetcher:stop:id=1, mStopRequested=0", 3));
    EXPECT_TRUE(os().logged("HttpAudioFetcher:stop:id=1, mStopRequested=1", 3));
    // The result is a success by default, yet after a stop it is not reported to the pipeline at
    // all.
    fetcher->onFetchEnd(Media::Sourcer::INVALID, Media::Sourcer::MediaFetchResult(), Media::Sourcer::MediaError(0));
    EXPECT_TRUE(fixture.pipeline->fetchResults().empty());
    EXPECT_TRUE(os().logged("stop is requested, exiting for id=1", 3));
}

TEST_F(HttpFetcherTest, DiscontinuityIsCountedOnce) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    fetcher->onDiscontinuity(100);
    fetcher->onDiscontinuity(200);
    EXPECT_EQ(metricCount("DiscontinuityDetected"), 1u);
}

TEST_F(HttpFetcherTest, AdaptiveBitrateFollowsTheVariants) {
    std::shared_ptr<HttpAudioFetcher> fetcher = idle();
    Media::Sourcer::VariantInfo first;
    first.index = 0;
    first.bitrate = 256000;
    first.samplingRate = 44100;
    first.codecs = "mp4a.40.2";
    first.streamName = "hi";
    fetcher->onABREnabled(first);
    EXPECT_EQ(fixture.fork->bitrate(), 256000u);
    EXPECT_EQ(fixture.pipeline->inputMimeType(0), "audio/mpeg");
    // Only the bitrate and the name differ from the first variant, so the codec and sampling rate
    // in the log line are the copied ones.
    Media::Sourcer::VariantInfo second = first;
    second.bitrate = 64000;
    second.streamName = "lo";
    // The offset is in seconds and is cut to whole milliseconds, not rounded: 12.3456 s is 12345.6
    // ms and is logged as 12345.
    fetcher->onNewBitrateAdded(first, second, 12.3456f, 0);
    EXPECT_EQ(fixture.fork->bitrate(), 64000u);
    EXPECT_TRUE(os().logged("streamName: lo, codec: mp4a.40.2, samplingRateHz: 44100, bitrateBps: 64000, "
                            "startOffsetMs: 12345"));
    EXPECT_EQ(fetcher->getAllowedSamplingRates(), (std::set<long>{22050, 44100, 48000}));
    // Not one device: only Opus switches mid-stream, and formats stay.
    Media::Sourcer::VariantInfo opus = first;
    opus.codecs = "opus";
    EXPECT_TRUE(fetcher->isMidStreamABRSupported(opus));
    EXPECT_FALSE(fetcher->isMidStreamABRSupported(first));
    EXPECT_TRUE(fetcher->shouldLimitABRToSameFormat(opus));
}

TEST_F(HttpFetcherTest, MediaLibraryLevelsBecomeEngineLevels) {
    // The index is the library's level. From 1 to 17 the engine's level falls as the library's
    // rises, from 15 to 0, with 15 and 5 each used twice and 4 never. The two ends of the table, 0
    // and 18, lie outside that run and give 3.
    const int expected[] = {3, 15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 5, 3, 2, 1, 0, 3};
    for (int level = 0; level <= 18; ++level) EXPECT_EQ(MediaLogger::engineLevel(level), expected[level]) << level;
}

// --- downloads from a loopback server ---

class HttpDownloadTest : public HttpFetcherTest {
protected:
    void SetUp() override {
        HttpFetcherTest::SetUp();
        // A fatal failure here keeps the test body from running, so no test waits for downloads
        // from a server that is not up.
        ASSERT_TRUE(server.running());
        // Where the library keeps a playlist's pieces.
        ASSERT_EQ(system(("mkdir -p " + port::path("/data/oxa/tmp")).c_str()), 0);
    }
    // Downloads `path` of the server to the end; the bytes that reached the
    // fork's receivers.
    std::string download(const std::string &path, bool cloud = true) {
        std::shared_ptr<HttpAudioFetcher> fetcher = make(server.url(path), cloud);
        // The fetcher is activated before it starts. An inactive sink would pass its prefetch and
        // then one chunk per trickle interval of 20 s, which is as long as the whole wait below.
        fetcher->activate();
        fetcher->start(0);
        EXPECT_TRUE(port::testing::eventually([&] { return endedOnce(*recorder); }, milliseconds(20000))) << path;
        // The end of stream and the fetch result arrive by separate paths, so having seen the
        // first does not mean the second is there yet.
        EXPECT_TRUE(port::testing::eventually([&] { return !fixture.pipeline->fetchResults().empty(); }));
        EXPECT_EQ(fixture.pipeline->fetchResults(), std::vector<bool>{true}) << path;
        EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 200) << path;
        // The download thread marks the fetch complete after the end it
        // reported has been handed on.
        EXPECT_TRUE(port::testing::eventually([&] { return fetcher->finished(); })) << path;
        std::string got = joined(dataChunks(*recorder));
        fetcher->stop();
        // The pipeline lets go of the stopped fetcher, so the next download or a new pipeline does
        // not start with an old one in place.
        fixture.pipeline->fetcher(0, nullptr);
        return got;
    }

    // The directory is declared before the server because the server is built from its path.
    // Members are destroyed in reverse order, so the server also ends before its directory.
    port::testing::TempRoot root{"httpfetch"};
    Media::Testing::HttpTestServer server{root.path()};
};

TEST_F(HttpDownloadTest, MediaFilesArriveWhole) {
    struct Case {
        const char *name;
        Media::Testing::FixtureKind kind;
        // The format of the generated file; the extension in the name is what the fetcher sees in
        // the URL.
        const char *served;
        const char *mime;
    } const cases[] = {
        {"tone.mp3", Media::Testing::FixtureKind::Mp3, "files", "audio/mpeg"},
        {"tone.aac", Media::Testing::FixtureKind::AacAdts, "files", "audio/mpeg"},
        {"tone.flac", Media::Testing::FixtureKind::Flac, "files", "audio/mpeg"},
        {"plain.mp3", Media::Testing::FixtureKind::Mp3, "norange", "audio/mpeg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Media::Testing::makeFixture(root.path(), c.name, c.kind, 4.0);
        ASSERT_FALSE(path.empty());
        const std::string expected = Media::Testing::readFile(path);
        // This guards against a fixture so short that the comparison would prove little.
        ASSERT_GT(expected.size(), HttpMediaSink::kPrefetchBytes / 4);
        const std::string got = download(std::string("/") + c.served + "/" + c.name);
        EXPECT_EQ(got.size(), expected.size());
        // The sizes are compared first, which gives a readable message. Comparing the contents
        // with EXPECT_EQ would print both binary files on a failure.
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(fixture.pipeline->inputMimeType(0), c.mime);
        EXPECT_FALSE(os().firstBytesRead().empty());
        fresh();
    }
}

TEST_F(HttpDownloadTest, IcyStreamArrivesWithoutItsMetadataWhichGoesToThePlatform) {
    const std::string path = Media::Testing::makeFixture(root.path(), "radio.mp3", Media::Testing::FixtureKind::Mp3, 4.0);
    ASSERT_FALSE(path.empty());
    // The server is asked to put metadata into the stream at intervals of 8192 bytes. What arrives
    // must still equal the file on disk, so the metadata has to be taken out at exactly the right
    // places.
    const std::string got = download("/icy/radio.mp3?metaint=8192&title=Song");
    EXPECT_EQ(got.size(), Media::Testing::readFile(path).size());
    EXPECT_TRUE(got == Media::Testing::readFile(path));
    bool name = false;
    bool title = false;
    for (const std::map<std::string, std::string> &m : os().streamMetadata()) {
        for (const auto &entry : m) {
            // The entries are searched in any position, because the name and the titles come in
            // separate reports. The title is looked for inside the value, which may hold more text
            // around it.
            name = name || (entry.first == "icy-name" && entry.second == "Test Radio");
            title = title || entry.second.find("Song 0") != std::string::npos;
        }
    }
    EXPECT_TRUE(name) << "from the header";
    EXPECT_TRUE(title) << "from the stream";
}

TEST_F(HttpDownloadTest, HlsPlaylistDeliversItsSegmentsInOrder) {
    const std::string tone =
        Media::Testing::makeFixture(root.path(), "tone.aac", Media::Testing::FixtureKind::AacAdts, 6.0);
    ASSERT_FALSE(tone.empty());
    const std::string dir = root.path() + "/hls";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // The tone is split into pieces of about 2 s without encoding it again. A list size of 0 keeps
    // every segment in the playlist; otherwise ffmpeg would list only the last few and the
    // expected bytes would be incomplete.
    tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i", tone, "-c", "copy", "-f", "hls", "-hls_time",
                             "2", "-hls_list_size", "0", "-hls_segment_filename", dir + "/seg%d.ts",
                             dir + "/list.m3u8"});
    std::string segments;
    std::string list = Media::Testing::readFile(dir + "/list.m3u8");
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        // In an M3U8 playlist the lines that are neither empty nor start with "#" name the
        // segments, so the expected bytes follow the playlist's order and not that of the
        // directory.
        if (!line.empty() && line[0] != '#') segments += Media::Testing::readFile(dir + "/" + line);
    }
    ASSERT_FALSE(segments.empty());
    const std::string got = download("/files/hls/list.m3u8");
    EXPECT_EQ(got.size(), segments.size());
    EXPECT_TRUE(got == segments);
    EXPECT_EQ(fixture.pipeline->inputMimeType(0), "audio/mp4") << "from the URL, at the fetch start";
}

// A PLS playlist is followed to its entry; a DASH stream arrives as its
// initialisation segment and media segments in order.
TEST_F(HttpDownloadTest, PlsAndDashPlaylistsDeliverTheirMedia) {
    const std::string mp3 = Media::Testing::makeFixture(root.path(), "entry.mp3", Media::Testing::FixtureKind::Mp3, 3.0);
    ASSERT_FALSE(mp3.empty());
    // The entry is a full URL on the same server, so following the playlist means a second
    // request. The result must be the entry's bytes with none of the playlist's text in front.
    root.writeFile("/radio.pls", "[playlist]\nFile1=" + server.url("/files/entry.mp3") +
                                     "\nTitle1=Tone\nLength1=-1\nNumberOfEntries=1\nVersion=2\n");
    const std::string viaPls = download("/files/radio.pls");
    EXPECT_EQ(viaPls.size(), Media::Testing::readFile(mp3).size());
    EXPECT_TRUE(viaPls == Media::Testing::readFile(mp3)) << "the entry's bytes";
    fresh();

    const std::string dir = root.path() + "/dash";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // With a template and no timeline the manifest gives a pattern and a segment duration instead
    // of a list. The client works out the names itself, counting from 1, as the loop below does.
    tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
                             "-c:a", "aac", "-b:a", "64k", "-f", "dash", "-seg_duration", "1", "-use_template", "1",
                             "-use_timeline", "0", "-init_seg_name", "init.m4s", "-media_seg_name", "seg-$Number$.m4s",
                             dir + "/stream.mpd"});
    // The manifest's 4 s of 1 s segments are four (ffmpeg may write one
    // more, of the encoder's last frames, beyond the presentation's end).
    constexpr int kSegments = 4;
    // The initialisation segment comes first, since the media segments cannot be decoded without
    // it.
    std::string expected = Media::Testing::readFile(dir + "/init.m4s");
    ASSERT_FALSE(expected.empty());
    for (int n = 1; n <= kSegments; ++n) {
        const std::string segment = Media::Testing::readFile(dir + "/seg-" + std::to_string(n) + ".m4s");
        ASSERT_FALSE(segment.empty()) << n;
        expected += segment;
    }
    const std::string viaDash = download("/files/dash/stream.mpd");
    EXPECT_EQ(viaDash.size(), expected.size());
    EXPECT_TRUE(viaDash == expected) << "the initialisation segment, then the media segments";
}

// Two variants of one tone, the higher one's first segment throttled: the
// library switches down and up again; the fork follows each variant's
// bitrate, each switch is announced, and the bytes are those of the
// segments in the order they were fetched.
TEST_F(HttpDownloadTest, HlsAdaptiveSwitchFollowsTheVariants) {
    Media::Testing::FreshBandwidthEstimate fresh;
    // One speaker: an AAC variant may change mid-stream.
    TestPipeline::Settings settings;
    settings.current = TestPipeline::key(1, 0);
    settings.next = TestPipeline::key(2, 1);
    auto solo = std::make_shared<LocalDevice>("solo");
    settings.cluster = std::make_shared<DeviceCluster>(ClusterType::Singleton, DeviceSet{solo}, DeviceSet{solo});
    settings.cluster->configuredDeviceIds({"solo"});
    // The pipeline made by the fixture is replaced before download() is called, because make()
    // takes whatever fork the fixture holds at that moment.
    fixture.pipeline = TestPipeline::create(settings);
    fixture.fork = fixture.pipeline->fork0();
    const std::string dir = root.path() + "/abr";
    std::vector<std::string> segments;
    for (const char *variant : {"hi", "lo"}) {
        ASSERT_EQ(system(("mkdir -p " + dir + "/" + variant).c_str()), 0);
        // Both variants use the same length, segment time and file name pattern, and differ in
        // bitrate and directory.
        tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
                                 "-c:a", "aac", "-b:a", std::string(variant) == "hi" ? "128k" : "32k", "-f", "hls",
                                 "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                                 dir + "/" + variant + "/seg%d.ts", dir + "/" + variant + "/vod.m3u8"});
    }
    // Only one playlist is read; its segment names are used for both variants.
    std::istringstream lines(Media::Testing::readFile(dir + "/hi/vod.m3u8"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') segments.push_back(line);
    }
    ASSERT_GE(segments.size(), 3u);
    Media::Testing::writeSwitchingVariants(server, dir, "abr", segments);
    const std::string got = download("/files/abr/master.m3u8");
    // The runs come from what the server was asked for, grouped by variant. The moment of a switch
    // depends on timing, so the expected bytes cannot be fixed in advance.
    const auto runs = Media::Testing::variantRuns(server, "abr");
    ASSERT_GE(runs.size(), 2u) << "the stream switched variants";
    std::string expected;
    for (const auto &run : runs) {
        for (const std::string &file : run) expected += Media::Testing::readFile(dir + "/" + file);
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(os().countLogged("HttpAudioFetcher:sendAbrAttributes:attributes="), runs.size())
        << "the first variant and every switch";
    EXPECT_TRUE(os().logged("streamName: STREAM_NAME_ABSENT, codec: mp4a.40.2"));
    // A file in a run starts with its variant's directory, so its first three characters tell
    // which variant played last. The fork must hold that variant's bitrate, which is not the rate
    // given to the encoder above.
    const uint32_t last = runs.back()[0].substr(0, 3) == "hi/" ? 400000u : 100000u;
    EXPECT_EQ(fixture.fork->bitrate(), last);
}

TEST_F(HttpDownloadTest, RefusedConnectionFailsWith502) {
    // download() cannot be used here, as it waits for an end of stream and expects a success.
    std::shared_ptr<HttpAudioFetcher> fetcher = make("http://127.0.0.1:9/none.mp3");
    fetcher->activate();
    fetcher->start(0);
    // The cloud configuration allows 8 s for a connection and may retry a time-out at the start,
    // so the wait is longer than one attempt.
    EXPECT_TRUE(port::testing::eventually([&] { return !fixture.pipeline->fetchResults().empty(); },
                                          milliseconds(30000)));
    // No response came, so there is no status to pass on and the fork gets 502 in its place.
    EXPECT_EQ(fixture.pipeline->httpStatusCode(0), 502);
    EXPECT_EQ(fixture.pipeline->fetchResults(), std::vector<bool>{false});
}

}  // namespace
}  // namespace test
}  // namespace Oxad
