#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "statpush/Publishers.h"
#include "talkutil/Logger.h"

namespace {

using port::testing::runProgram;
using qzmp::MetricInterface;
using qzmp::VeinalIngestionClient;

qzmp::MetricPtr sampleMetric(const std::string &program = "p") {
    auto metric = MetricInterface::createMetric(program, "s", {MetricInterface::VEINAL}, MetricInterface::NORMAL, "");
    metric->addTimer("t", 120);
    metric->addCounter("c", 3);
    metric->addMetadata("k", "v");
    return metric;
}

TEST(StatVeinalEvent, BodyMembersAndPlaceholders) {
    EXPECT_EQ(qzmp::VeinalMetricEvent::serialize(sampleMetric()),
              R"({"eventType":"p.s","body":{"programName":"p","sourceName":"s","priority":"0",)"
              R"("destination":{"1":null},"t":120,"c":3,"k":"v","sessionId":null,"DSN":null}})");
    auto withIds = MetricInterface::createMetric("p", "s", {}, MetricInterface::HIGH, "app");
    withIds->addMetadata("sessionId", "abc");
    withIds->addMetadata("DSN", "G0123");
    withIds->addTimer("x", 1.5);
    withIds->addMetadata("x", "same name");
    EXPECT_EQ(qzmp::VeinalMetricEvent::serialize(withIds),
              R"({"eventType":"p.s.app","body":{"programName":"p","sourceName":"s.app","priority":"1",)"
              R"("destination":{},"x":1.5,"sessionId":"abc","DSN":"G0123","x":"same name"}})");
    EXPECT_EQ(qzmp::VeinalMetricEvent::serialize(qzmp::MetricPtr()), "");
}

TEST(StatVeinalCache, SizeIsTheExactBatchLength) {
    qzmp::VeinalMetricEventCache cache(100, 60000);
    EXPECT_EQ(cache.getCurrentCacheSize(), 2);
    EXPECT_EQ(cache.flush(), "[]");
    auto metric = MetricInterface::createMetric("p", "s", {}, MetricInterface::NORMAL, "");
    metric->addMetadata("pad", std::string(60, 'x'));
    qzmp::VeinalMetricEvent event(metric);
    size_t length = event.getSerializedEvent().size();
    cache.addMetricEvent(event);
    EXPECT_EQ(cache.getCurrentCacheSize(), static_cast<int>(2 + length));
    cache.addMetricEvent(event);
    EXPECT_EQ(cache.getCurrentCacheSize(), static_cast<int>(2 + length + 1 + length));
    EXPECT_TRUE(cache.shouldFlush());
    std::string batch = cache.flush();
    EXPECT_EQ(batch.size(), 2 + 2 * length + 1);
    EXPECT_EQ(batch, "[" + event.getSerializedEvent() + "," + event.getSerializedEvent() + "]");
    EXPECT_EQ(cache.getNumCachedEvents(), 0u);
    EXPECT_EQ(cache.getCurrentCacheSize(), 2);
    EXPECT_FALSE(cache.shouldFlush());

    qzmp::VeinalMetricEventCache young(1000000, 0);
    young.addMetricEvent(event);
    // A period of 0 ms: aged as soon as one millisecond passed.
    EXPECT_TRUE(port::testing::eventually([&] { return young.shouldFlush(); }));
}

// The HTTPS stand-in of the ingestion service with a certificate of its own
// that the client is told to trust.
class IngestServer {
public:
    IngestServer(const port::testing::TempRoot &root, const std::string &statuses)
        : bodies_(root.makeDir("/bodies")) {
        std::string cert = root.at("/ca.pem");
        std::string key = root.at("/key.pem");
        auto made = runProgram("/usr/bin/openssl",
                               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                                "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                               "", true);
        EXPECT_EQ(made.code, 0) << made.output;
        server_.reset(new port::testing::Process({"/usr/bin/python3", STATPUSH_INGEST_SERVER, cert, key, bodies_,
                                                  statuses}));
        std::string line = server_->waitLine("PORT ");
        EXPECT_FALSE(line.empty());
        url_ = "https://127.0.0.1:" + line.substr(5);
        EXPECT_EQ(property_set("persist.comms.veinal.prod_url", url_.c_str()), 0);
        EXPECT_EQ(property_set("persist.comms.veinal.ca_file", cert.c_str()), 0);
    }
    // "REQUEST <n> <path> <encoding> <type>" of the next request, or "".
    std::string nextRequest() { return server_->waitLine("REQUEST ", std::chrono::milliseconds(15000)); }
    std::string body(int n) const {
        std::ifstream in(bodies_ + "/" + std::to_string(n) + ".body", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::string bodyFile(int n) const { return bodies_ + "/" + std::to_string(n) + ".body"; }
    void stop() { server_.reset(); }

private:
    std::string bodies_;
    std::string url_;
    std::unique_ptr<port::testing::Process> server_;
};

class StatVeinalUpload : public ::testing::Test {
protected:
    void SetUp() override { root_holder_.reset(new port::testing::TempRoot("ing")); }
    void TearDown() override { root_holder_.reset(); }
    std::vector<unsigned long> waits_;
    VeinalIngestionClient::Sleeper recordWaits() {
        return [this](unsigned long seconds) { waits_.push_back(seconds); };
    }
    std::unique_ptr<port::testing::TempRoot> root_holder_;
};

// The upload un-gzips with Debian's gzip to a JSON array jq accepts.
void expectGzipJson(const IngestServer &server, int n, const std::string &expectedType) {
    auto unzipped = runProgram("/bin/gzip", {"-d", "-c", server.bodyFile(n)});
    ASSERT_EQ(unzipped.code, 0);
    auto checked = runProgram("/usr/bin/jq", {"-r", ".[0].eventType"}, unzipped.output);
    EXPECT_EQ(checked.code, 0) << unzipped.output;
    EXPECT_EQ(checked.output, expectedType + "\n");
}

TEST_F(StatVeinalUpload, AcceptedAtOnceIsOneCompressedAttempt) {
    IngestServer server(*root_holder_, "200");
    VeinalIngestionClient client(VeinalIngestionClient::PRODUCTION, recordWaits());
    std::string batch = "[" + qzmp::VeinalMetricEvent::serialize(sampleMetric()) + "]";
    EXPECT_TRUE(client.uploadMetrics(batch));
    EXPECT_EQ(server.nextRequest(), "REQUEST 0 /events gzip application/json");
    expectGzipJson(server, 0, "p.s");
    EXPECT_TRUE(waits_.empty());
}

TEST_F(StatVeinalUpload, RejectedTwiceThenPlainLastAttempt) {
    IngestServer server(*root_holder_, "500,204,200");
    VeinalIngestionClient client(VeinalIngestionClient::PRODUCTION, recordWaits());
    std::string batch = "[" + qzmp::VeinalMetricEvent::serialize(sampleMetric()) + "]";
    EXPECT_TRUE(client.uploadMetrics(batch));
    EXPECT_EQ(server.nextRequest(), "REQUEST 0 /events gzip application/json");
    EXPECT_EQ(server.nextRequest(), "REQUEST 1 /events gzip application/json");
    EXPECT_EQ(server.nextRequest(), "REQUEST 2 /events - application/json");
    EXPECT_EQ(server.body(2), batch);
    EXPECT_EQ(waits_, (std::vector<unsigned long>{2, 8}));
}

TEST_F(StatVeinalUpload, ServerDownGetsThreeAttemptsAndTheBackOffCarriesOver) {
    port::testing::LogCapture capture;
    commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    {
        IngestServer server(*root_holder_, "200");
        server.stop();  // its port is closed now
    }
    VeinalIngestionClient client(VeinalIngestionClient::PRODUCTION, recordWaits());
    EXPECT_FALSE(client.uploadMetrics("[]"));
    EXPECT_EQ(capture.count("with error code -5."), 3u) << capture.dump();
    EXPECT_TRUE(capture.contains("Failed to send metrics."));
    EXPECT_FALSE(client.uploadMetrics(""));
    EXPECT_EQ(capture.count("with error code -3."), 3u);
    EXPECT_EQ(waits_, (std::vector<unsigned long>{2, 8, 8, 8}));
    commsPackage::Logger::setLogger(nullptr);
}

TEST_F(StatVeinalUpload, GzipMatchesZlibAndRoundTrips) {
    qzmp::VeinalCurlHTTPClient client("https://127.0.0.1:1");
    std::string input(200000, '\0');
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<char>((i * 7919) % 251);
    }
    std::string packed = client.gzipCompress(input);
    ASSERT_FALSE(packed.empty());
    auto unzipped = runProgram("/bin/gzip", {"-d", "-c"}, packed);
    EXPECT_EQ(unzipped.code, 0);
    EXPECT_EQ(unzipped.output, input);
}

TEST_F(StatVeinalUpload, PublisherFlushesBySizeByIdleTimeAndAtShutdown) {
    IngestServer server(*root_holder_, "200");
    qzmp::setVeinalRetrySleeper([](unsigned long) {});
    {
        // Any event is larger than 100 bytes: each goes out alone at once.
        qzmp::VeinalPublisherImpl publisher(qzmp::VeinalConfiguration(1, 100, 60000));
        publisher.init();
        auto metric = sampleMetric("bysize");
        publisher.recordMetric(metric);
        EXPECT_EQ(server.nextRequest(), "REQUEST 0 /events gzip application/json");
        expectGzipJson(server, 0, "bysize.s");
        EXPECT_EQ(metric->getMetadata().back().name, "DeviceTimeStamp");
        publisher.shutdown();
    }
    {
        qzmp::VeinalPublisherImpl publisher(qzmp::VeinalConfiguration(1, 1000000, 200));
        publisher.init();
        publisher.recordMetric(sampleMetric("idle"));
        EXPECT_EQ(server.nextRequest(), "REQUEST 1 /events gzip application/json");
        expectGzipJson(server, 1, "idle.s");
        publisher.shutdown();
    }
    {
        qzmp::VeinalPublisherImpl publisher(qzmp::VeinalConfiguration(1, 1000000, 60000));
        publisher.init();
        for (int i = 0; i < 3; ++i) {
            publisher.recordMetric(sampleMetric("last"));
        }
        publisher.shutdown();
        EXPECT_EQ(server.nextRequest(), "REQUEST 2 /events gzip application/json");
        auto unzipped = runProgram("/bin/gzip", {"-d", "-c", server.bodyFile(2)});
        EXPECT_EQ(runProgram("/usr/bin/jq", {"length"}, unzipped.output).output, "3\n");
    }
    qzmp::setVeinalRetrySleeper(nullptr);
}

}  // namespace
