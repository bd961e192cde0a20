// The session sink behind one audio GET: a real CivetWeb server on loopback
// hands each request to a sink over a stand-in fork; the bytes a raw socket
// reads are the exact reply (status line, the three headers, chunked
// framing), and curl, decoding the chunked body independently, gets the
// chunks' bytes back. A peer that hangs up makes the writes fail, and the
// failure is reported by the kind of receiver.
#include <arpa/inet.h>
#include <CivetServer.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "../../codecs/tests/CodecTestSupport.h"
#include "RawRequest.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/HttpSessionDataSink.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

// The fork as the sink sees it: a fixed upstream status, type and bitrate,
// and the failures it is told of.
class ServedFork : public AudioPipeline::Fork {
public:
    ServedFork(std::shared_ptr<AudioPipeline> pipeline, long status) : Fork(std::move(pipeline), 0), mStatus(status) {}
    long httpStatusCode() override { return mStatus; }
    std::string outputMimeType() override { return "audio/opus"; }
    uint32_t bitrate() override { return 96000; }
    void reportDownloadTrackFailureWithMetadata(const std::string &type, const std::string &reason, bool toCloud,
                                                std::shared_ptr<Device>) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mReports.push_back(type + "/" + reason + (toCloud ? "/cloud" : ""));
    }
    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReports;
    }

private:
    const long mStatus;
    std::mutex mMutex;
    std::vector<std::string> mReports;
};

std::string pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 13 + size_t(seed) * 7 + i / 509) & 0xFF);
    return bytes;
}

Chunk chunkOf(const std::string &bytes) {
    return Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size())), 0, false,
                 OutputAudioFormat(), false, nullptr);
}


// What one request is served: the chunks queued before the transfer starts
// and those pushed after it, then the end of the stream.
struct Plan {
    long status = 200;
    std::vector<Chunk> before;
    std::vector<Chunk> after;
};

class HttpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        clusters = std::make_shared<TestClusters>();
        clusters->local = std::make_shared<Device>("local-speaker");
        clusters->local->address(0x7F000001);
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        const char *options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
        server = mg_start(nullptr, nullptr, options);
        ASSERT_NE(server, nullptr);
        mg_set_request_handler(server, "/audio", &HttpSessionTest::handle, this);
        mg_set_request_handler(server, "/audiolocal", &HttpSessionTest::handle, this);
        mg_server_port ports[1] = {};
        ASSERT_EQ(mg_get_server_ports(server, 1, ports), 1);
        port = ports[0].port;
    }
    void TearDown() override {
        if (server) stopCivetWeb(port, "127.0.0.1", [this] { mg_stop(server); });
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
    }

    static int handle(mg_connection *connection, void *data) {
        static_cast<HttpSessionTest *>(data)->serve(connection);
        return 1;
    }
    void serve(mg_connection *connection) {
        const std::string uri = mg_get_request_info(connection)->local_uri;
        auto sink = std::make_shared<HttpSessionDataSink>(fork, connection, "peer-speaker", uri);
        for (const Chunk &c : plan.before) sink->onData(c);
        std::future<uint32_t> bytes = sink->startTransfer();
        for (const Chunk &c : plan.after) sink->onData(c);
        sink->onEos();
        const uint32_t count = bytes.get();
        std::lock_guard<std::mutex> lock(mutex);
        counts.push_back(count);
    }
    std::vector<uint32_t> servedCounts() {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }
    void useFork(long status) { fork = std::make_shared<ServedFork>(fixture.pipeline, status); }

    std::string rawGet(const std::string &path, size_t readAtMost = std::string::npos) {
        return rawRequest(port, "GET", path, 0x7F000001, readAtMost);
    }

    PipelineFixture fixture;
    std::shared_ptr<TestClusters> clusters;
    std::shared_ptr<ServedFork> fork;
    Plan plan;
    mg_context *server = nullptr;
    int port = 0;
    std::mutex mutex;
    std::vector<uint32_t> counts;
    port::testing::TempRoot root{"session"};
};

const std::string kHead200 =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: audio/opus\r\nx-qrn-bitrate: 96000\r\n\r\n";

TEST_F(HttpSessionTest, TheReplyIsTheStatusThreeHeadersAndChunkedFraming) {
    const std::string big = pattern(70000, 1), small = pattern(5, 2), late = pattern(4096, 3);
    struct Case {
        const char *name;
        long status;
        std::string head;
    };
    const std::vector<Case> cases = {
        {"ok", 200, kHead200},
        {"status outside the table has an empty reason",
         206,
         "HTTP/1.1 206 \r\nTransfer-Encoding: chunked\r\nContent-Type: audio/opus\r\nx-qrn-bitrate: 96000\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useFork(c.status);
        // Queued before the start (as a cache entry replays them), one
        // without data and one empty, both skipped, then one pushed after.
        plan.before = {chunkOf(big), Chunk(), chunkOf(""), chunkOf(small)};
        plan.after = {chunkOf(late)};
        const std::string expected = c.head + "11170\r\n" + big + "\r\n5\r\n" + small + "\r\n1000\r\n" + late +
                                     "\r\n0\r\n\r\n";
        EXPECT_EQ(rawGet("/audio/7"), expected);
    }
    ASSERT_TRUE(port::testing::eventually([&] { return servedCounts().size() == 2; }));
    EXPECT_EQ(servedCounts(), (std::vector<uint32_t>{74101, 74101}));
}

TEST_F(HttpSessionTest, WithoutUpstreamStatusTheReplyIs500AndNothingElse) {
    useFork(0);
    plan.before = {chunkOf(pattern(1000, 4))};
    EXPECT_EQ(rawGet("/audio/7"), "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(port::testing::eventually([&] { return servedCounts().size() == 1; }));
    EXPECT_EQ(servedCounts()[0], 0u);
    EXPECT_TRUE(fork->reports().empty());
}

TEST_F(HttpSessionTest, CurlDecodesTheChunkedBodyToTheChunksBytes) {
    useFork(200);
    std::string body;
    for (int i = 0; i < 6; ++i) {
        const std::string part = pattern(size_t(30000 + i * 7777), i);
        (i % 2 ? plan.after : plan.before).push_back(chunkOf(part));
    }
    for (const Chunk &c : plan.before) body.append(reinterpret_cast<const char *>(c.data->buffer), c.data->size);
    for (const Chunk &c : plan.after) body.append(reinterpret_cast<const char *>(c.data->buffer), c.data->size);
    const std::string out = root.path() + "/body";
    port::testing::Process curl({"/usr/bin/curl", "-sS", "-o", out, "http://127.0.0.1:" + std::to_string(port) + "/audio/9"});
    const int status = curl.wait(std::chrono::milliseconds(20000));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(out), body);
}

// As curl shows a 70,000-byte chunk undecoded: the status, exactly the three
// headers, and the chunk framed by its size line "11170".
TEST_F(HttpSessionTest, CurlShowsTheRawReplyWithTheChunksSizeLine) {
    useFork(200);
    const std::string big = pattern(70000, 5);
    plan.before = {chunkOf(big)};
    const std::string out = root.path() + "/raw";
    const port::testing::ProgramResult curl = port::testing::runProgram(
        "/usr/bin/curl",
        {"-sS", "-v", "--raw", "--max-time", "20", "-o", out, "http://127.0.0.1:" + std::to_string(port) + "/audio/9"},
        "", true);
    ASSERT_EQ(curl.code, 0) << curl.output;
    std::vector<std::string> received;
    std::istringstream lines(curl.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("< ", 0) == 0 && line.size() > 2) received.push_back(line.substr(2));
    }
    EXPECT_EQ(received, (std::vector<std::string>{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked",
                                                  "Content-Type: audio/opus", "x-qrn-bitrate: 96000"}))
        << curl.output;
    EXPECT_TRUE(readFile(out) == "11170\r\n" + big + "\r\n0\r\n\r\n") << readFile(out).substr(0, 16);
}

// The peer reads the head and hangs up while a long stream is written: the
// connection goes bad, the rest is dropped, no zero chunk, and the count
// is what was written before.
TEST_F(HttpSessionTest, AWriteToAGonePeerIsReportedByReceiverKind) {
    struct Case {
        const char *name;
        std::string path;
        uint32_t localAddress;
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {"peer speaker", "/audio/7", 0x7F000001, {"FailWriteOnSlave/1"}},
        {"own player", "/audiolocal/7/x", 0x7F000001, {"FailWriteOnPlayer/1"}},
        {"speaker without address", "/audio/7", 0, {"BadConnectionOnSlave/1", "UnspecifiedIpAddress/1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        counts.clear();
        clusters->local->address(c.localAddress);
        useFork(200);
        plan = Plan();
        for (int i = 0; i < 64; ++i) plan.after.push_back(chunkOf(pattern(1 << 20, i)));
        const std::string head = rawGet(c.path, kHead200.size());
        EXPECT_EQ(head.substr(0, kHead200.size()), kHead200);
        ASSERT_TRUE(port::testing::eventually([&] { return servedCounts().size() == 1; },
                                              std::chrono::milliseconds(30000)));
        EXPECT_LT(servedCounts()[0], 64u << 20);
        EXPECT_EQ(fork->reports(), c.reports);
    }
}

TEST(HttpSessionStatusText, KnownCodesAndTheRest) {
    const std::vector<std::pair<long, std::string>> table = {
        {200, "OK"}, {403, "Forbidden"}, {416, "Request Range Not Satisfiable"}, {418, "I'm a teapot"},
        {504, "Gateway Timeout"}, {206, ""}, {0, ""}, {-1, ""}};
    for (const auto &row : table) EXPECT_EQ(HttpSessionDataSink::httpStatusMessage(row.first), row.second) << row.first;
}

TEST(HttpSessionUrls, RemoteAndLocalPrefixes) {
    EXPECT_TRUE(AudioPipelineManager::isValidUrl("/audio/3"));
    EXPECT_TRUE(AudioPipelineManager::isValidUrl("/audiolocal/3/u"));
    EXPECT_FALSE(AudioPipelineManager::isValidUrl("/audio"));
    EXPECT_FALSE(AudioPipelineManager::isValidUrl("/audiox/3"));
    EXPECT_TRUE(AudioPipelineManager::isLocalUrl("/audiolocal/3/u"));
    EXPECT_FALSE(AudioPipelineManager::isLocalUrl("/audio/3"));
}

// The peer of a request by its address and the control port its
// "UniqueIdentifier" names.
TEST(RequestPeer, ByAddressAndIdentifier) {
    TestClusters clusters;
    clusters.local = std::make_shared<Device>("self");
    auto onDefault = std::make_shared<Device>("default-port");
    onDefault->address(0x0A000007);
    onDefault->controlPlanePort(55443);
    auto onOther = std::make_shared<Device>("other-port");
    onOther->address(0x0A000007);
    onOther->controlPlanePort(4000);
    clusters.known = {onDefault, onOther};
    const std::vector<std::tuple<uint32_t, std::string, std::shared_ptr<Device>>> cases = {
        {0x7F000001, "", clusters.local}, {0x0A000007, "", onDefault},  {0x0A000007, "4000", onOther},
        {0x0A000007, "4001", nullptr},    {0x0A000007, "40x0", nullptr}, {0x0A000007, "99999999999", nullptr},
        {0x0A000008, "", nullptr}};
    for (const auto &c : cases) {
        EXPECT_EQ(clusters.device(std::get<0>(c), std::get<1>(c)), std::get<2>(c)) << std::get<1>(c);
    }
    EXPECT_EQ(clusters.receiverKey(0x0A000007, std::string("4000")), "10.0.0.7:4000-key");
    EXPECT_EQ(clusters.receiverKey(0x0A000007, std::string("4000")), DeviceClusterManager::receiverKey(0x0A000007, 4000));
}

// The manager as the handler of "/audio" and "/audiolocal" on a CivetWeb
// server: requests it cannot serve get a reply that closes the connection.
class AudioEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<CivetServer>(std::vector<std::string>{"listening_ports", "127.0.0.1:0"});
        server->addHandler("/audio", &manager);
        server->addHandler("/audiolocal", &manager);
        ASSERT_FALSE(server->getListeningPorts().empty());
        port = server->getListeningPorts().front();
    }
    void TearDown() override {
        stopCivetWeb(port, "127.0.0.1", [this] { server.reset(); });
    }
    std::shared_ptr<AudioPipeline> pipeline() {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        id.contentId = "track";
        id.messageId = "m1";
        return manager.newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    }

    EngineRuntime runtime{false};
    AudioPipelineManager manager{1024, 0};
    std::unique_ptr<CivetServer> server;
    int port = 0;
};

TEST_F(AudioEndpointTest, RequestsThatCannotBeServedAreRefused) {
    const std::shared_ptr<AudioPipeline> p = pipeline();
    ASSERT_TRUE(p);
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
    const uint32_t loopback = 0x7F000001, otherLoopback = 0x7F000002;
    struct Case {
        const char *name;
        std::string method;
        std::string path;
        uint32_t from;
        std::string reply;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"bare prefix", "GET", "/audio", loopback, notFound, "handleGet: unsupportedURI=/audio"},
        {"no such pipeline", "GET", "/audio/999999", loopback, notFound, "handleGet: reason=noPipeline"},
        {"no such pipeline, HEAD", "HEAD", "/audiolocal/1/x", loopback, notFound, "handleHead: reason=noPipeline"},
        {"local audio to another address", "GET", p->localUrlPath(), otherLoopback, forbidden,
         "reason=notLocalDevice"},
        {"local audio to another address, HEAD", "HEAD", p->localUrlPath(), otherLoopback, forbidden,
         "reason=notLocalDevice"},
        {"unknown peer, HEAD", "HEAD", p->remoteUrlPath(), loopback, notFound, "reason=noPipelineFork"},
        // A GET without a fork for its receiver gets no reply at all.
        {"unknown peer", "GET", p->remoteUrlPath(), loopback, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawRequest(port, c.method, c.path, c.from), c.reply);
        if (!c.logged.empty()) EXPECT_TRUE(runtime.os().logged(c.logged, 1)) << runtime.os().dumpLogs();
    }
    EXPECT_TRUE(runtime.os().logged("handleGet:reason=noForkForReceiver,key=127.0.0.1:55443-key", 2)) << runtime.os().dumpLogs();
    EXPECT_EQ(runtime.os().metricsNamed("RequestFromNonLocalIp").size(), 1u) << "counted for GET only";
    EXPECT_EQ(manager.activeLocalFetches(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace Oxad
