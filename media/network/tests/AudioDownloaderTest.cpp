// The audio downloader against the loopback server: retries with their
// waits, resumes, skips, limits, time budgets, cancellation and cookies.
#include "media/network/AudioDownloader.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <random>

#include "media/common/AudioErrorUtil.h"
#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using Media::Sourcer::AudioDownloader;
using namespace Media::Sourcer;

namespace {
// The bound of a wait for a cancelled download to return (a hang guard).
constexpr std::chrono::milliseconds kCancelledEnds{30000};
// libcurl's write callback; context is the std::string given to DownloadParams. It returns the
// full byte count because libcurl takes a smaller number as a failed write and ends the transfer
// with code 23. It appends, so a test that downloads twice clears body in between.
size_t collect(char *data, size_t size, size_t count, void *context) {
    static_cast<std::string *>(context)->append(data, size * count);
    return size * count;
}

// A loopback port where nothing listens.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, so the kernel picks a free port, and getsockname() then tells
    // which one. The socket never listens, and after close() a connect to that port is refused.
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Gives each test a fresh server, downloader and set of result fields. Members are built in the
// order declared: root comes before server, which takes its path.
class AudioDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed seed yields the same 300000 bytes on every run; random content makes a lost,
        // repeated or shifted piece show in a comparison.
        std::mt19937 random(11);
        file.resize(300000);
        for (auto &c : file) c = static_cast<char>(random());
        Media::Testing::writeFile(root.path() + "/tone.bin", file);
        ASSERT_TRUE(server.running());
    }
    // Takes the retry count before the wait, the reverse of DownloadParams. The result points at
    // the fixture's body and headers. A maxBody of 0 leaves the size unlimited: the 300000-byte
    // file arrives whole with it.
    AudioDownloader::DownloadParams params(int retries = 3, int wait = 50, uint32_t maxBody = 0,
                                           int overall = AudioDownloader::DEFAULT_OVERALL_CONNECT_TIMEOUT_MS) {
        return AudioDownloader::DownloadParams(&collect, nullptr, &body, wait, retries, maxBody, overall, {}, &headers);
    }
    // The URL is state of the downloader, so it is set before each download. error, effectiveUrl
    // and metrics are reused between calls, and body keeps growing until a test clears it.
    AudioDownloaderResult fetch(const std::string &url, const AudioDownloader::DownloadParams &p) {
        downloader.setURL(url);
        return downloader.download(p, &error, effectiveUrl, &metrics);
    }
    port::testing::TempRoot root{"adl"};
    Media::Testing::HttpTestServer server{root.path()};
    std::string file;
    AudioDownloader downloader{nullptr};
    std::string body;
    std::map<std::string, std::string> headers;
    AudioDownloaderError error;
    std::string effectiveUrl;
    AudioDownloader::MetricData metrics;
    Media::Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(AudioDownloaderTest, DownloadsThroughRedirectsAndKeepsValidHeaders) {
    ASSERT_EQ(SUCCESS, fetch(server.url("/redirect/2/tone.bin"), params()));
    EXPECT_TRUE(body == file);
    EXPECT_EQ(server.url("/files/tone.bin"), effectiveUrl);
    EXPECT_GE(metrics.totalTransferTimeInMs, 0);
    body.clear();
    ASSERT_EQ(SUCCESS, fetch(server.url("/xheaders"), params()));
    EXPECT_EQ("body", body);
    EXPECT_EQ((std::map<std::string, std::string>{{"AUTHORIZATION", "token"}, {"x-media-test", "yes"}}), headers);
    EXPECT_STREQ("SIZE_LIMIT_REACHED", AudioDownloader::resultToCStr(SIZE_LIMIT_REACHED));
    EXPECT_STREQ("UNKNOWN", AudioDownloader::resultToCStr(static_cast<AudioDownloaderResult>(-1)));
}

TEST_F(AudioDownloaderTest, ErrorStatusesStopOrRetry) {
    // The header callback refuses the status before libcurl judges it.
    EXPECT_EQ(CURL_ERROR, fetch(server.url("/status/404"), params()));
    // 23 is libcurl's write error, which it also reports when the header callback returns a short
    // count.
    EXPECT_EQ(23, error.curlCode);
    EXPECT_EQ(404, error.httpResponseCode);
    // A refused status is final. These counts of 0 run over the whole test, so they have to come
    // before the dropped download, which does retry.
    EXPECT_EQ(0u, recorder.count("AudioDownloader:download", "downloadFailedRetrying"));
    Media::AudioErrorType type;
    std::string message;
    Media::PlayerUtil::AudioErrorUtil::getCloudErrorInfo(error, type, message);
    EXPECT_EQ(Media::MEDIA_ERROR_HTTP_NOT_FOUND, type);
    EXPECT_EQ("Not Found, Response Code:404", message);
    EXPECT_EQ(CURL_ERROR, fetch(server.url("/status/503"), params(2)));
    EXPECT_EQ(0u, recorder.count("AudioDownloader:download", "downloadFailedRetrying"));
    // always=1 breaks each attempt, not just the first, so both allowed retries are used up.
    EXPECT_EQ(CURL_ERROR, fetch(server.url("/drop/tone.bin?after=0&always=1"), params(2)));
    EXPECT_EQ(18, error.curlCode);  // the partial body is retried, then given up
    EXPECT_TRUE(recorder.has("AudioDownloader:download", "reason=maxRetryCountReached,maxRetryCount=2"));
    // 11 retries are refused as a bad argument; a later test passes 10, which is accepted.
    EXPECT_EQ(LOGIC_ERROR, fetch(server.url("/files/tone.bin"), params(11)));
}

TEST_F(AudioDownloaderTest, ResumesAfterADroppedConnection) {
    // The first attempt ends after 100000 bytes; the retry asks for the rest, so the two parts
    // must join without gap or overlap.
    ASSERT_EQ(SUCCESS, fetch(server.url("/drop/tone.bin?after=100000"), params()));
    EXPECT_EQ(file.size(), body.size());
    EXPECT_TRUE(body == file);
    EXPECT_TRUE(recorder.has("AudioDownloader:curlHeaderCallback", "reason=serverSideSeek"));
    body.clear();
    // The retry gets the file from its start again: 100000 bytes are dropped and the remaining
    // 200000 appended.
    ASSERT_EQ(SUCCESS, fetch(server.url("/dropnorange/tone.bin?after=100000"), params()));
    EXPECT_TRUE(body == file);  // the server ignored the range: the delivered bytes were skipped
    EXPECT_TRUE(recorder.has("AudioDownloader:curlHeaderCallback", "reason=serverReturnedSeekFailureResponseCode"));
}

TEST_F(AudioDownloaderTest, SizeLimit) {
    EXPECT_EQ(SIZE_LIMIT_REACHED, fetch(server.url("/files/tone.bin"), params(3, 50, 100000)));
    // Bytes up to the limit may already have reached the callback when the download is given up,
    // so only an upper bound is checked.
    EXPECT_LE(body.size(), 100000u);
    body.clear();
    EXPECT_EQ(SUCCESS, fetch(server.url("/files/tone.bin"), params(3, 50, 300000)));  // exactly the limit passes
}

TEST_F(AudioDownloaderTest, RetriesWaitAndTheBudgetEnds) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
    // Without an overall budget the retry count ends the download: a refused connection (code 7)
    // is tried again after each of the 3 waits.
    EXPECT_EQ(CURL_ERROR, fetch(refused, params(3, 100, 0, AudioDownloader::NO_OVERALL_CONNECT_TIMEOUT)));
    EXPECT_EQ(7, error.curlCode);
    EXPECT_EQ(3u, recorder.count("AudioDownloader:performRandomWait", "reason=waiting"));
    // Each wait is drawn within the bound, as its log line says.
    for (const auto &entry : recorder.entries()) {
        const size_t at = entry.pairs.find("waitTime(ms)=");
        if (entry.event != "AudioDownloader:performRandomWait" || at == std::string::npos) continue;
        const int waited = std::atoi(entry.pairs.c_str() + at + std::strlen("waitTime(ms)="));
        EXPECT_GE(waited, 0) << entry.pairs;
        EXPECT_LE(waited, 100) << entry.pairs;
    }
    // Ten retries with waits of up to 100 ms meet a budget of 1 ms, so the budget runs out first
    // and gives its own result instead of CURL_ERROR.
    EXPECT_EQ(OVERALL_CONNECT_TIMEOUT_EXPIRED, fetch(refused, params(10, 100, 0, 1)));
    EXPECT_TRUE(recorder.has("AudioDownloader:download", "reason=overallConnectTimeoutExpired"));
}

TEST_F(AudioDownloaderTest, CancellationEndsTransfersAndWaitsPromptly) {
    // Held after its first bytes until the end of the test: only the
    // cancellation can end it.
    downloader.setURL(server.url("/hold/cancel/tone.bin?after=20000"));
    // Kept in the test's scope because the lambda captures it by reference and runs on another
    // thread.
    auto p = params();
    auto running = std::async(std::launch::async, [&] { return downloader.download(p, &error, effectiveUrl, nullptr); });
    // Bytes in body show that the transfer is under way, so the cancellation meets a running one.
    ASSERT_TRUE(port::testing::eventually([&] { return recorder.has("AudioDownloader:setURL") && !body.empty(); }));
    downloader.cancelDownload();
    ASSERT_EQ(std::future_status::ready, running.wait_for(port::testing::scaled(kCancelledEnds)));
    EXPECT_EQ(DOWNLOAD_CANCELLED, running.get());
    // The same downloader is used again, so the first cancellation must not carry over to the next
    // download.
    downloader.setURL("http://127.0.0.1:" + std::to_string(closedPort()) + "/x");
    auto waiting = std::async(std::launch::async, [&] {
        return downloader.download(params(5, 20000, 0, AudioDownloader::NO_OVERALL_CONNECT_TIMEOUT), &error, effectiveUrl,
                                   nullptr);
    });
    // The first attempt fails on the closed port; the log line tells that the download has reached
    // its wait.
    ASSERT_TRUE(port::testing::eventually([&] { return recorder.has("AudioDownloader:performRandomWait"); }));
    // Ends the wait (up to 20 s, five times): a wait let run out would go
    // on to the next refused attempt, and the last one ends in an error.
    downloader.cancelDownload();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(port::testing::scaled(kCancelledEnds)));
    EXPECT_EQ(DOWNLOAD_CANCELLED, waiting.get());
    server.release("cancel");
    downloader.cancelDownload();  // nothing running: only logged
    EXPECT_TRUE(recorder.has("AudioDownloader:cancelDownload", "exitEarly"));
}

TEST_F(AudioDownloaderTest, CookiesAreSavedAndLoaded) {
    // The two downloaders share nothing but this store. The first saves the cookie its response
    // set, and the second can send it only by loading it from here.
    auto cookies = std::make_shared<Media::Network::RAMCookieStorage>();
    AudioDownloader first(server.url("/cookie/set?v=xyz"), cookies);
    ASSERT_EQ(SUCCESS, first.download(params(), &error, effectiveUrl, nullptr));
    body.clear();
    AudioDownloader second(server.url("/cookie/check"), cookies);
    ASSERT_EQ(SUCCESS, second.download(params(), &error, effectiveUrl, nullptr));
    EXPECT_EQ("session=xyz", body);
}

TEST_F(AudioDownloaderTest, PostsARequestBody) {
    downloader.setURL(server.url("/echo"));
    const std::string payload = "{\"event\":1}";
    // This overload takes the text to post as its second argument. The reply still goes to body
    // through collect(), and error carries the status even on success.
    EXPECT_EQ(SUCCESS, downloader.download(params(), payload, &error, true, &metrics));
    EXPECT_EQ("posted:" + payload, body);
    EXPECT_EQ(200, error.httpResponseCode);
    EXPECT_EQ(LOGIC_ERROR, downloader.download(params(), payload, &error, false, nullptr));
    EXPECT_EQ("EmptyUrl", error.message);
    downloader.setURL(server.url("/status/500"));
    // Here a 500 ends as LOGIC_ERROR with curl code 22, libcurl's code for an HTTP error status,
    // unlike the 23 that a 404 gives without a payload.
    EXPECT_EQ(LOGIC_ERROR, downloader.download(params(), payload, &error, true, nullptr));
    EXPECT_EQ(22, error.curlCode);
    EXPECT_EQ(500, error.httpResponseCode);
}

TEST_F(AudioDownloaderTest, StatusLinesRedirectsAndEffectiveUrl) {
    // A missing line ending, a double blank and the ICY protocol word are accepted; a line without
    // a numeric code gives 0.
    struct Case {
        std::string line;
        int code;
    } cases[] = {{"HTTP/1.1 206 Partial Content\r\n", 206}, {"ICY 200 OK\r\n", 200}, {"HTTP/1.0 302\r\n", 302},
                 {"HTTP/1.1  404 Not Found", 404}, {"garbage", 0}, {"HTTP/1.1 abc", 0}};
    for (const auto &c : cases) EXPECT_EQ(c.code, AudioDownloader::extractResponseCode(c.line)) << c.line;
    EXPECT_FALSE(AudioDownloader::isRedirectResponse(299));
    EXPECT_TRUE(AudioDownloader::isRedirectResponse(300));
    EXPECT_TRUE(AudioDownloader::isRedirectResponse(399));
    EXPECT_FALSE(AudioDownloader::isRedirectResponse(400));
    EXPECT_EQ(server.url("/files/tone.bin"), downloader.effectiveUrl(server.url("/redirect/2/tone.bin")));
    EXPECT_EQ(server.url("/status/404"), downloader.effectiveUrl(server.url("/status/404")));
}

TEST_F(AudioDownloaderTest, TimingsAndTraceNames) {
    // Rounds to the nearest millisecond, halves away from zero. 0.0625 s is exact in binary, so
    // 62.5 ms is a true half and becomes 63, or -63 when negative.
    struct Case {
        double seconds;
        long millis;
    } cases[] = {{1.2345, 1235}, {0.0004, 0}, {0.0625, 63}, {-0.0625, -63}, {1.2344, 1234}};
    for (const auto &c : cases) EXPECT_EQ(c.millis, AudioDownloader::secondsDoubleToMs(c.seconds)) << c.seconds;
    // Indexed by libcurl's curl_infotype, 0 to 6; the numbers 7 and -1 give CURLINFO_NONE.
    const char *names[] = {"CURLINFO_TEXT",     "CURLINFO_HEADER_IN",   "CURLINFO_HEADER_OUT",   "CURLINFO_DATA_IN",
                           "CURLINFO_DATA_OUT", "CURLINFO_SSL_DATA_IN", "CURLINFO_SSL_DATA_OUT", "CURLINFO_NONE"};
    for (int type = 0; type < 8; ++type) EXPECT_EQ(names[type], AudioDownloader::getCurlInfoString(type));
    EXPECT_EQ("CURLINFO_NONE", AudioDownloader::getCurlInfoString(-1));

    // A plain HTTP transfer fills the timings it has and no handshake time.
    AudioDownloader::MetricData filled;
    // A preset other than 0, so that 0 afterwards proves the field was written.
    filled.sslHandshakeTimeInMs = 77;
    downloader.setURL(server.url("/files/tone.bin"));
    ASSERT_EQ(SUCCESS, downloader.download(params(), &error, effectiveUrl, &filled));
    EXPECT_EQ(0, filled.sslHandshakeTimeInMs);
    EXPECT_GE(filled.totalTransferTimeInMs, 0);
    // A null record is simply not filled.
    ASSERT_EQ(SUCCESS, downloader.download(params(), &error, effectiveUrl, nullptr));
}

TEST_F(AudioDownloaderTest, DebugTraceLogsMarkersAndTextsButNoData) {
    char header[] = "Authorization: secret";
    char text[] = "Connected to 127.0.0.1";
    char quiet[] = "subject: CN=x";
    AudioDownloader::onCURLDebug(nullptr, 1, header, sizeof header - 1, nullptr);
    AudioDownloader::onCURLDebug(nullptr, 0, text, sizeof text - 1, nullptr);
    AudioDownloader::onCURLDebug(nullptr, 0, quiet, sizeof quiet - 1, nullptr);
    AudioDownloader::onCURLDebug(nullptr, 5, header, sizeof header - 1, nullptr);
    // The two lines are the marker of the incoming header, without its content, and the connection
    // text; the certificate subject and the TLS data (type 5) log nothing.
    EXPECT_EQ(2u, recorder.count("AudioDownloader:onCURLDebug"));
    EXPECT_TRUE(recorder.has("AudioDownloader:onCURLDebug", "CURLINFO_HEADER_IN"));
    EXPECT_TRUE(recorder.has("AudioDownloader:onCURLDebug", "Connected to 127.0.0.1"));
    EXPECT_FALSE(recorder.has("AudioDownloader:onCURLDebug", "secret"));
    EXPECT_FALSE(recorder.has("AudioDownloader:onCURLDebug", "subject"));
}

TEST_F(AudioDownloaderTest, DownloadInformationMetricPerRecord) {
    // A record's place in the vector becomes its retryIndex; the 13 dimensions are present even
    // where a record keeps its defaults.
    std::vector<AudioDownloader::AudioDownloaderStats> stats(3);
    stats[1].curlCode = 28;
    stats[2].contentReferenceId = "ref-7";
    stats[2].downloadSpeedBytesPerSecond = 1234;
    AudioDownloader::emitDownloaderMetrics(stats);
    const auto metrics = recorder.metrics();
    ASSERT_EQ(3u, metrics.size());
    for (size_t i = 0; i < metrics.size(); ++i) {
        EXPECT_EQ("Download.DownloadInformation", metrics[i].name);
        EXPECT_EQ(std::to_string(i), metrics[i].dimensions.at("retryIndex"));
        EXPECT_EQ(13u, metrics[i].dimensions.size());
    }
    EXPECT_EQ("28", metrics[1].dimensions.at("curlCode"));
    EXPECT_EQ("ref-7", metrics[2].dimensions.at("contentReferenceId"));
    EXPECT_EQ("1234", metrics[2].dimensions.at("downloadSpeedBytesPerSecond"));
    AudioDownloader::emitDownloaderMetrics({});
    EXPECT_EQ(3u, recorder.metrics().size());
}

TEST_F(AudioDownloaderTest, SigpipeIsIgnoredWhileTransfersOverlapAndRestoredAfterTheLast) {
    struct sigaction original {}, seen {}, saved {};
    sigaction(SIGPIPE, nullptr, &original);
    ASSERT_TRUE(AudioDownloader::sigpipe_ignore(&saved));
    // Stands for a second, overlapping transfer. This call finds SIG_IGN already in place and must
    // not store that in saved, or the original handler would be lost.
    ASSERT_TRUE(AudioDownloader::sigpipe_ignore(&saved));
    sigaction(SIGPIPE, nullptr, &seen);
    EXPECT_EQ(SIG_IGN, seen.sa_handler);
    EXPECT_EQ(original.sa_handler, saved.sa_handler);
    // The first restore has to leave SIGPIPE ignored: a write to a closed socket in the other
    // transfer would raise it, and its default action ends the process.
    AudioDownloader::sigpipe_restore(&saved);
    sigaction(SIGPIPE, nullptr, &seen);
    EXPECT_EQ(SIG_IGN, seen.sa_handler) << "another transfer still runs";
    AudioDownloader::sigpipe_restore(&saved);
    sigaction(SIGPIPE, nullptr, &seen);
    EXPECT_EQ(original.sa_handler, seen.sa_handler);
}
