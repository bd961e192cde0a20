// Transfers against a loopback server: the libcurl handler and the download
// manager together, with the retries, pauses and stalls a user would meet.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "media/common/AudioErrorUtil.h"
#include "media/network/DownloadManager.h"
#include "media/network/TrustStore.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/ManualClock.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace Media::Network;
using Media::Common::MediaConfig;
using Media::Common::MediaConfigBuilder;
using Media::Testing::HttpTestServer;
using Media::Testing::LogRecorder;
using Media::Testing::ManualClock;

namespace {
constexpr size_t kFileSize = 300000;
// The bound of a wait for a transfer's own event (a hang guard, no window).
constexpr std::chrono::milliseconds kTransferEnds{30000};

// Collects what the manager delivers. ready and unpause default to a sink that is never full; a
// test replaces them to make the transfer pause. contentType holds the last Content-Type seen,
// since each header overwrites it.
struct RecordingSink : DownloadManager::Sink {
    std::string bytes;
    std::string contentType;
    std::function<bool(bool)> ready = [](bool) { return true; };
    std::function<bool()> unpause = [] { return true; };
    bool onContentTypeHeader(const ContentTypeHeader &header) override {
        contentType = header.type + "/" + header.subtype;
        return true;
    }
    bool shouldUnpauseDownload() override { return unpause(); }
    bool isReadyToWrite(bool paused) override { return ready(paused); }
    bool writeChunk(const std::vector<char> &chunk) override {
        bytes.append(chunk.begin(), chunk.end());
        return true;
    }
};

// onHttpStatus() passes the status on to the base, so the recording does not replace the default
// handling, while onAbortStalledDownload() only records the length.
struct StatusListener : DefaultDownloadListener {
    using DefaultDownloadListener::DefaultDownloadListener;
    std::vector<long> statuses;
    // The content length of each stalled transfer given up.
    std::vector<unsigned> abortedLengths;
    void onHttpStatus(long status) override {
        statuses.push_back(status);
        DefaultDownloadListener::onHttpStatus(status);
    }
    void onAbortStalledDownload(unsigned, unsigned, unsigned contentLength, unsigned) override {
        abortedLengths.push_back(contentLength);
    }
};

// Compares byte strings by size and content without printing them.
::testing::AssertionResult sameBytes(const std::string &expected, const std::string &actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // Stops at the end of the shorter string: with 300000 bytes expected and the first 100000
    // received correctly, the difference is reported at 100000.
    size_t first = 0;
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) ++first;
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                         << ", first difference at " << first;
}

// Sets up a loopback server on a temporary directory, a sink and a recorder for each test;
// manager() then builds a DownloadManager wired to the sink. The members outlive a test's local
// manager, which is given a pointer to sink.
class HttpTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 random(7);
        file.resize(kFileSize);
        for (auto &c : file) c = static_cast<char>(random());
        Media::Testing::writeFile(root.path() + "/tone.bin", file);
        Media::Testing::writeFile(root.path() + "/tone.mp3", file.substr(0, 1000));
        ASSERT_TRUE(server.running());
    }

    // Builds the manager with a real CURLHttpHandler, so a test runs the full path from socket to
    // sink. Each call puts a new StatusListener in listener, so statuses start empty. A test's
    // clock goes only to the manager, where it drives stall detection; the bandwidth monitor keeps
    // the default one.
    std::unique_ptr<DownloadManager> manager(const MediaConfig &cfg,
                                             std::shared_ptr<CookieStorageInterface> cookies = nullptr,
                                             std::function<void(const std::map<std::string, std::string> &)> icy = nullptr,
                                             std::shared_ptr<ClockInterface> clock = ClockInterface::defaultClock()) {
        listener = std::make_shared<StatusListener>(cfg, icy);
        auto monitor = std::make_shared<BandwidthMonitor>(460000, ClockInterface::defaultClock(),
                                                          MovingWindowAverage(2000000, 5));
        auto dm = std::make_unique<DownloadManager>(cfg, new CURLHttpHandler(cfg, "test-agent", cookies, nullptr),
                                                    listener, monitor, std::move(clock));
        dm->setSink(&sink);
        return dm;
    }

    size_t stalls() const { return recorder.count("DownloadManager:setStalled", "reason=noDataFlowFromUpstreamSource"); }

    // Moves the manager's clock past the stall threshold and waits for the
    // stall that follows, `times` times: the clock moves again only once the
    // stall logged has also read the time it restarts from (a read after the
    // log), however long the machine makes the transfer wait for its next
    // look. No byte may come meanwhile.
    bool stall(ManualClock &clock, size_t times) {
        for (size_t i = 0; i < times; ++i) {
            // Taken before the clock moves, or a stall logged at once would already be in the
            // count and the wait below would miss it.
            const size_t before = stalls();
            clock.advance(config.stallThresholdSeconds + std::chrono::seconds(1));
            if (!port::testing::eventually([&] { return stalls() > before; }, kTransferEnds)) return false;
            if (i + 1 == times) break;  // the last may end the transfer: nothing reads after it
            const int reads = clock.readCount();
            if (!port::testing::eventually([&] { return clock.readCount() > reads; }, kTransferEnds)) return false;
        }
        return true;
    }

    // Declared before server, which takes its path and so must be built after it and destroyed
    // before it.
    port::testing::TempRoot root{"media"};
    HttpTestServer server{root.path()};
    std::string file;
    // "radio" reappears as the suffix of metric names that the tests count.
    MediaConfig config = MediaConfigBuilder("7", "radio").build();
    RecordingSink sink;
    std::shared_ptr<StatusListener> listener;
    LogRecorder recorder;
};
}  // namespace

TEST_F(HttpTransferTest, DownloadsAFileFollowingRedirects) {
    auto dm = manager(config);
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/redirect/3/tone.bin"), {}, 3));
    EXPECT_TRUE(sameBytes(file, sink.bytes));
    EXPECT_EQ(kFileSize, dm->getTotalBytesDownloaded());
    EXPECT_EQ(server.url("/files/tone.bin"), dm->getEffectiveURL());
    // Only the final answer is reported; the three redirects leave no status here.
    EXPECT_EQ(std::vector<long>{200}, listener->statuses);
    sink.bytes.clear();
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/files/tone.mp3"), {}, 3));
    EXPECT_EQ("audio/mpeg", sink.contentType);
}

TEST_F(HttpTransferTest, RedirectLoopFails) {
    auto dm = manager(config);
    // The redirects never lead to a file, so the download ends in failure with nothing written and
    // one failure metric.
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_FAILED, dm->download(server.url("/loop"), {}, 3));
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_EQ(1u, recorder.metricCount("Download.failed_radio"));
}

TEST_F(HttpTransferTest, ErrorStatusesAreClassified) {
    // Three things are fixed per status: how the transfer ends, what is logged, and the error type
    // made from it. Of these statuses only 502 counts as retryable. 410 shares the type of 404,
    // and 451 stands for a status without a type of its own.
    struct Case {
        long status;
        HttpHandlerInterface::DownloadResult result;
        Media::AudioErrorType type;
    } cases[] = {
        {400, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_HTTP_BAD_REQUEST},
        {403, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_HTTP_FORBIDDEN},
        {404, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_HTTP_NOT_FOUND},
        {410, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_HTTP_NOT_FOUND},
        {429, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_HTTP_TOO_MANY_REQUESTS},
        {500, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_HTTP_INTERNAL_SERVER_ERROR},
        {502, HttpHandlerInterface::DOWNLOAD_RETRYABLE_ERROR, Media::MEDIA_ERROR_HTTP_BAD_GATEWAY},
        {503, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_HTTP_SERVICE_UNAVAILABLE},
        {451, HttpHandlerInterface::DOWNLOAD_FAILED, Media::MEDIA_ERROR_UNKNOWN},
    };
    for (const auto &c : cases) {
        // metrics()[0] and the count of 1 below refer to this case alone, so earlier entries have
        // to go.
        recorder.clear();
        // Uses the handler without a manager, so the result of one request is seen before a retry
        // can hide it.
        CURLHttpHandler handler(config, "test-agent", nullptr, nullptr);
        // Accepts whatever arrives: its callbacks let the transfer go on, so they cannot be what
        // ends it.
        struct NullObserver : HttpHandlerInterface::Observer {
            bool onHeader(const std::vector<char> &) override { return true; }
            HttpHandlerInterface::DataAction onData(const std::vector<char> &) override {
                return HttpHandlerInterface::DATA_CONTINUE;
            }
            bool onProgress(long, long) override { return true; }
            void onDebug(const std::string &) override {}
        } observer;
        handler.setObserver(&observer);
        handler.initialize();
        ASSERT_TRUE(handler.setURLAndHeaders(server.url("/status/" + std::to_string(c.status)), {}));
        EXPECT_EQ(c.result, handler.performDownload(0)) << c.status;
        EXPECT_TRUE(recorder.has("CURLHttpHandler:logErrorIfRequired",
                                 "reason=performDownloadFailed,httpStatusCode=" + std::to_string(c.status)));
        ASSERT_EQ(1u, recorder.metricCount("Download.http.errorStatus"));
        EXPECT_EQ(std::to_string(c.status), recorder.metrics()[0].dimensions.at("httpStatus"));
        // The handler's curl code and HTTP status are put into a downloader error, the form that
        // the mapping to AudioErrorType takes.
        Media::Sourcer::AudioDownloaderError error;
        error.result = Media::Sourcer::CURL_ERROR;
        error.curlCode = handler.getLastUnderlyingResult();
        error.httpResponseCode = handler.getHttpStatus();
        EXPECT_EQ(c.type, Media::PlayerUtil::AudioErrorUtil::audioErrorTypeFromDownloaderError(error)) << c.status;
    }
}

TEST_F(HttpTransferTest, ResumesADroppedConnectionWithARange) {
    auto dm = manager(config);
    // The connection drops after 100000 bytes. The second request asks for the range from there,
    // which the 206 below shows, and its 200000 bytes complete the file.
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/drop/tone.bin?after=100000"), {}, 3));
    EXPECT_TRUE(sameBytes(file, sink.bytes));
    EXPECT_TRUE(recorder.has("DownloadManager:download", "reason=freshFailure"));
    EXPECT_EQ((std::vector<long>{200, 206}), listener->statuses);
}

TEST_F(HttpTransferTest, RestartsAndSkipsWhenTheServerIgnoresRanges) {
    auto dm = manager(config);
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS,
              dm->download(server.url("/dropnorange/tone.bin?after=100000"), {}, 3));
    // The server answers the retry with the whole file: the manager drops the first 100000 bytes
    // and passes on the other 200000.
    EXPECT_TRUE(sameBytes(file, sink.bytes));
    EXPECT_TRUE(recorder.has("DownloadManager:download", "reason=noRangeRequestDownloadAndSkipBytes,offset=100000"));
    EXPECT_FALSE(dm->isRangeRequestSupported());
}

TEST_F(HttpTransferTest, LyingLengthsNeitherLoseNorAddBytes) {
    auto dm = manager(config);
    // The server announces 5000 bytes more than it sends, so the transfer ends short. The sink
    // holds the whole file, yet the result is a failure, because the announced length was never
    // reached.
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_FAILED, dm->download(server.url("/lie/tone.bin?extra=5000"), {}, 3));
    EXPECT_TRUE(sameBytes(file, sink.bytes));  // the missing tail is not invented, nothing repeated
    sink.bytes.clear();
    dm->reset();
    dm->setSink(&sink);
    // The other way round: 299000 bytes are announced for a body of 300000, and the surplus must
    // not reach the sink.
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/big/tone.bin?less=1000"), {}, 3));
    EXPECT_TRUE(sameBytes(file.substr(0, kFileSize - 1000), sink.bytes));  // nothing past the announced length
}

TEST_F(HttpTransferTest, MalformedHeaders) {
    auto dm = manager(config);
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/oddheaders"), {}, 1));
    EXPECT_EQ("abcdefgh", sink.bytes);
    EXPECT_EQ("/", sink.contentType);  // the last, empty Content-Type line
    sink.bytes.clear();
    // Unlike the odd headers above, these make the download fail, and before any byte reaches the
    // sink.
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_FAILED, dm->download(server.url("/badheaders"), {}, 3));
    EXPECT_TRUE(sink.bytes.empty());
}

// The server holds the rest of the file until the end of the test: only
// the stop can end the transfer.
TEST_F(HttpTransferTest, StopEndsATransferTheServerHolds) {
    auto dm = manager(config);
    // Runs on another thread, as download() blocks until the transfer ends and the test has to
    // call stop() meanwhile.
    auto running = std::async(std::launch::async, [&] { return dm->download(server.url("/hold/stop/tone.bin?after=30000"), {}, 3); });
    // Waits for both sides: the server has reached its hold and some bytes have been counted, so
    // stop() meets a running transfer.
    ASSERT_TRUE(port::testing::eventually([&] { return server.held("stop") && dm->getTotalBytesDownloaded() > 0; }));
    dm->stop();
    // get() has no time limit, so the end of the transfer is checked first, under a bound.
    ASSERT_EQ(std::future_status::ready, running.wait_for(port::testing::scaled(kTransferEnds)));
    EXPECT_NE(HttpHandlerInterface::DOWNLOAD_SUCCESS, running.get());
    EXPECT_LT(sink.bytes.size(), kFileSize);
    server.release("stop");
}

// The first request is held after 50000 bytes; the clock, which only the
// test moves, makes it stall as often as the manager allows before a
// retry; the retry, on a clock that no longer moves, cannot stall.
TEST_F(HttpTransferTest, AStalledTransferIsRetriedOnceWithARange) {
    auto clock = std::make_shared<ManualClock>();
    auto dm = manager(config, nullptr, nullptr, clock);
    auto running = std::async(std::launch::async, [&] { return dm->download(server.url("/hold/stall/tone.bin?after=50000"), {}, 3); });
    // Stalls only once the 50000 bytes came: one counted before would find
    // nothing to retry from.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return server.held("stall") && dm->getTotalBytesDownloaded() == 50000; }, kTransferEnds));
    // These stalls are all that the first request may have; the last makes the manager give it up
    // and ask for the remaining 250000 bytes from offset 50000.
    ASSERT_TRUE(stall(*clock, config.stallsBeforeAbortOrRetry)) << recorder.dump();
    ASSERT_EQ(std::future_status::ready, running.wait_for(port::testing::scaled(kTransferEnds)));
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, running.get());
    EXPECT_TRUE(sameBytes(file, sink.bytes));
    EXPECT_EQ(1u, recorder.metricCount("Download.RetriedStalledDownloads_radio"));
    // Equal, not just at least: the retry added no stall.
    EXPECT_EQ(config.stallsBeforeAbortOrRetry, stalls());
    server.release("stall");
}

// Every request held before its first byte: nothing to retry from.
TEST_F(HttpTransferTest, AStallWithoutDataIsGivenUp) {
    auto clock = std::make_shared<ManualClock>();
    auto dm = manager(config, nullptr, nullptr, clock);
    // after=0 sends no body byte, and always=1 would hold a retry as well.
    auto running = std::async(std::launch::async, [&] { return dm->download(server.url("/hold/nodata/tone.bin?after=0&always=1"), {}, 3); });
    ASSERT_TRUE(port::testing::eventually([&] { return server.held("nodata"); }));
    ASSERT_TRUE(stall(*clock, config.stallsBeforeAbortOrRetry)) << recorder.dump();
    ASSERT_EQ(std::future_status::ready, running.wait_for(port::testing::scaled(kTransferEnds)));
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_ABORTED, running.get());
    EXPECT_EQ(1u, recorder.metricCount("Download.AbortedStalledDownloads_radio"));
    EXPECT_TRUE(sink.bytes.empty());
    // The listener hears of the abort once, not once per stall.
    EXPECT_EQ(1u, listener->abortedLengths.size());
    server.release("nodata");
}

// A peer that takes the request and never answers: the stall is given up
// with the length unknown, told as 0.
TEST_F(HttpTransferTest, AStallBeforeTheAnswerIsGivenUpWithNoLength) {
    auto clock = std::make_shared<ManualClock>();
    auto dm = manager(config, nullptr, nullptr, clock);
    auto running = std::async(std::launch::async, [&] { return dm->download(server.url("/mute/answer"), {}, 1); });
    // held() turns true once the request has arrived, so the stalls happen while the manager waits
    // for the answer.
    ASSERT_TRUE(port::testing::eventually([&] { return server.held("answer"); }));
    ASSERT_TRUE(stall(*clock, config.stallsBeforeAbortOrRetry)) << recorder.dump();
    ASSERT_EQ(std::future_status::ready, running.wait_for(port::testing::scaled(kTransferEnds)));
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_ABORTED, running.get());
    EXPECT_EQ(std::vector<unsigned>{0}, listener->abortedLengths);
    server.release("answer");
}

TEST_F(HttpTransferTest, PausesWhileTheSinkIsFullAndLosesNothing) {
    auto dm = manager(config);
    int chunks = 0;
    auto resumeAt = std::chrono::steady_clock::now();
    // Refuses each eighth chunk offered while running and sets the time to go on 30 ms ahead:
    // chunks 1 to 7 pass, and chunk 8 pauses the transfer. A call with paused set is accepted and
    // not counted, so going on does not trigger another refusal.
    sink.ready = [&](bool paused) {
        if (paused) return true;
        if (++chunks % 8 != 0) return true;
        resumeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        return false;
    };
    // Keeps the transfer paused until resumeAt has passed.
    sink.unpause = [&] { return std::chrono::steady_clock::now() >= resumeAt; };
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/files/tone.bin"), {}, 3));
    EXPECT_TRUE(sameBytes(file, sink.bytes));
    EXPECT_GT(chunks, 4);
}

TEST_F(HttpTransferTest, IcyStreamIsFilteredThroughTheListener) {
    std::vector<std::map<std::string, std::string>> metadata;
    std::map<std::string, std::string> icyHeaders;
    // Declared apart from its creation because the header callback given to manager() uses dm
    // itself. The callback runs during download(), when dm is set.
    std::unique_ptr<DownloadManager> dm;
    dm = manager(config, nullptr, [&](const std::map<std::string, std::string> &headers) {
        icyHeaders = headers;
        // The interval is known only from the response headers, so it is set while the transfer
        // runs, before the body arrives. From then on 8000 audio bytes alternate with a metadata
        // block, which goes to the second callback instead of the sink.
        dm->setIcyMetaInterval(std::stoi(headers.at("icy-metaint")),
                               [&](const std::map<std::string, std::string> &m) { metadata.push_back(m); });
    });
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/icy/tone.bin?metaint=8000&title=Tune"), {}, 1));
    EXPECT_TRUE(sameBytes(file, sink.bytes));
    EXPECT_EQ("Test Radio", icyHeaders.at("icy-name"));
    ASSERT_FALSE(metadata.empty());
    EXPECT_EQ("Tune 0", metadata[0].at("StreamTitle"));
    EXPECT_EQ("Tune 0", metadata[0].at("title"));
    // An interval of 0 cannot space any blocks; it is refused with a log line.
    dm->setIcyMetaInterval(0, nullptr);
    EXPECT_TRUE(recorder.has("DownloadManager:setIcyMetaInterval", "reason=invalidIcyMetaInterval"));
}

TEST_F(HttpTransferTest, RequestsCarryIcyAndConfiguredHeaders) {
    MediaConfig withHeaders = config;
    withHeaders.httpHeaders = {"X-Device: speaker"};
    auto dm = manager(withHeaders);
    // The answer's body lists the request headers, so the sink shows what was sent: the ICY
    // request, the header from the config, the one of this call and the agent name given to the
    // handler in manager().
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/headers"), {"X-Request: one"}, 1));
    EXPECT_NE(std::string::npos, sink.bytes.find("Icy-MetaData: 1"));
    EXPECT_NE(std::string::npos, sink.bytes.find("X-Device: speaker"));
    EXPECT_NE(std::string::npos, sink.bytes.find("X-Request: one"));
    EXPECT_NE(std::string::npos, sink.bytes.find("User-Agent: test-agent"));
}

TEST_F(HttpTransferTest, RangeProbe) {
    auto dm = manager(config);
    EXPECT_TRUE(dm->checkRangeRequestSupport(server.url("/files/tone.bin")));
    EXPECT_FALSE(dm->checkRangeRequestSupport(server.url("/norange/tone.bin")));
    EXPECT_TRUE(recorder.has("CURLHttpHandler:checkRangeRequestSupport", "reason=rangeRequestNotSupported"));
    // Fetches the headers without the body: the length is known while the sink stays empty, also
    // after the two probes.
    EXPECT_TRUE(dm->requestHeaders(server.url("/files/tone.bin")));
    EXPECT_EQ(static_cast<double>(kFileSize), dm->getContentLength());
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_FAILED, dm->download("", {}, 1));
    EXPECT_TRUE(recorder.has("DownloadManager:download", "reason=emptyURL"));
}

TEST_F(HttpTransferTest, CookiesSurviveBetweenHandles) {
    auto cookies = std::make_shared<RAMCookieStorage>();
    // A bare libcurl handle plays the earlier transfer; the store is the only link between it and
    // the manager's own handle.
    CURL *setter = curl_easy_init();
    curl_easy_setopt(setter, CURLOPT_URL, server.url("/cookie/set?v=abc").c_str());
    // Without a write callback libcurl prints the body to stdout. The plus sign turns the lambda
    // into a plain function pointer, which curl_easy_setopt() needs because its argument is
    // variadic.
    curl_easy_setopt(setter, CURLOPT_WRITEFUNCTION, +[](char *, size_t s, size_t n, void *) { return s * n; });
    ASSERT_EQ(0, cookies->loadCookiesImpl(setter));  // switches the cookie engine on
    ASSERT_EQ(CURLE_OK, curl_easy_perform(setter));
    // Comes before the cleanup, because the cookies live in the handle until they are saved.
    ASSERT_EQ(0, cookies->saveCookiesImpl(setter));
    curl_easy_cleanup(setter);
    EXPECT_EQ(1u, cookies->size());
    auto dm = manager(config, cookies);
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, dm->download(server.url("/cookie/check"), {}, 1));
    EXPECT_EQ("session=abc", sink.bytes);
}

TEST_F(HttpTransferTest, CookieStoreKeepsTheNewestSixteen) {
    RAMCookieStorage cookies;
    CURL *handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    for (int i = 0; i < 20; ++i) {
        // One cookie in the tab-separated Netscape format that CURLOPT_COOKIELIST takes. The names
        // c0 to c19 differ, so none replaces another, and 20 cookies meet a store that keeps 16.
        const std::string line = "127.0.0.1\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv";
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
    }
    EXPECT_EQ(0, cookies.saveCookiesImpl(handle));
    curl_easy_cleanup(handle);
    EXPECT_EQ(16u, cookies.size());
    CURL *empty = curl_easy_init();
    EXPECT_EQ(0, RAMCookieStorage().loadCookiesImpl(empty));
    curl_easy_cleanup(empty);
}

TEST_F(HttpTransferTest, AnUntrustedCertificateIsRefused) {
    const auto tls = Media::Testing::makeCertificate(root.path(), "server");
    HttpTestServer secure(root.path(), &tls);
    ASSERT_TRUE(secure.running());
    auto dm = manager(config);
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_FAILED, dm->download(secure.url("/files/tone.bin"), {}, 2));
    EXPECT_TRUE(sink.bytes.empty());
    // 60 is libcurl's code for a peer certificate that fails verification; the test's own
    // certificate has no known authority behind it, so the transfer ends before a byte is
    // delivered.
    EXPECT_TRUE(recorder.has("CURLHttpHandler:logErrorIfRequired", "code=60"));
}

// The same server is accepted once its certificate is named as the trusted
// authority; naming none goes back to the default trust store.
TEST_F(HttpTransferTest, ANamedCertificateAuthorityIsTrusted) {
    const auto tls = Media::Testing::makeCertificate(root.path(), "server");
    HttpTestServer secure(root.path(), &tls);
    ASSERT_TRUE(secure.running());
    // Set before the manager makes its request, as the path has to be on the curl handle when the
    // connection is verified.
    Media::Network::TrustStore::setCaBundle(tls.cert);
    auto dm = manager(config);
    // The result is kept and checked later, so that the bundle, which the whole process shares, is
    // set back before an assertion reports anything.
    const auto trusted = dm->download(secure.url("/files/tone.bin"), {}, 1);
    Media::Network::TrustStore::setCaBundle("");
    EXPECT_EQ(HttpHandlerInterface::DOWNLOAD_SUCCESS, trusted);
    EXPECT_FALSE(sink.bytes.empty());
    EXPECT_EQ("", Media::Network::TrustStore::caBundle());
}
