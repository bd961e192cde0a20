// The data-plane server on loopback with a handler that holds each request
// until the test lets it go: requests reach the handler by path, and a
// request for a pipeline's audio that takes the pool's last worker asks for
// zombie clean-up with reason 2; other paths and unknown URLs do not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>

#include "../../transport/tests/TransportTestSupport.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/EngineEnums.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/testing/TestPipeline.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace test {
namespace {

// Stands in for the distribution manager and keeps the clean-up requests for comparison. The calls
// arrive on the server's worker threads while the test reads from its own, so both sides take the
// mutex.
class RecordingDistribution : public AudioDistributionManager {
public:
    void postZombiePipelinesCleanup(std::shared_ptr<AudioPipeline> pipeline, ZombieCleanupReason reason) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Stores the id instead of the pointer, so that a record can be compared as plain numbers
        // and does not keep the pipeline alive. A null pipeline is recorded as 0.
        mCleanups.push_back({pipeline ? pipeline->id() : 0u, int(reason)});
    }
    std::vector<std::pair<unsigned, int>> cleanups() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCleanups;
    }

private:
    std::mutex mMutex;
    std::vector<std::pair<unsigned, int>> mCleanups;
};

// Answers 200 with the path, after the test opens the gate.
class HeldHandler : public CivetHandler {
public:
    bool handleGet(CivetServer *, mg_connection *connection) override {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            // Counts the requests that have entered so far; it does not go down when they leave.
            // waitFor() relies on this.
            ++mWaiting;
            // The test and the held requests wait on the same condition variable, so all are
            // woken; waking a single one could pick another held request and leave the test
            // asleep.
            mChanged.notify_all();
            // The wait releases the mutex, which lets further requests enter and be counted while
            // this one is held.
            mChanged.wait(lock, [&] { return mOpen; });
        }
        // Sending the path back lets a test tell which request a reply belongs to.
        const std::string uri = mg_get_request_info(connection)->local_uri;
        mg_printf(connection, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s", uri.size(),
                  uri.c_str());
        return true;
    }
    bool waitFor(int n, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mMutex);
        // With a bound of zero this checks the count at once without waiting for it to change.
        return mChanged.wait_for(lock, bound, [&] { return mWaiting >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        // The gate does not close again: requests that come later pass straight through, so a test
        // that needs to hold requests again takes a new handler.
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mWaiting = 0;
    bool mOpen = false;
};

// Sends one GET and returns the whole reply, headers included, or an empty string when it cannot
// connect. It reads until the server closes the connection, which the handler's "Connection:
// close" brings about.
std::string get(int port, const std::string &path) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return "";
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, request.data(), request.size(), 0);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
    close(s);
    return reply;
}

// Publishes a real pipeline manager and the recording distribution manager through Vp, where the
// server looks them up when its pool is full. TearDown clears both entries so that nothing from
// one test is found by the next.
class DataPlaneServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Vp::set<AudioPipelineManager>(Vp::mapm, pipelines);
        Vp::set<AudioDistributionManager>(Vp::madm, distribution);
    }
    void TearDown() override {
        Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
    }
    std::shared_ptr<AudioPipeline> pipeline() {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        id.contentId = "track";
        return pipelines->newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    }
    // Holds `workers` requests to `paths` in turn, then lets them all end.
    std::vector<std::string> holdAll(HttpServerCivetWeb &server, HeldHandler &handler,
                                     const std::vector<std::string> &paths) {
        std::vector<std::future<std::string>> replies;
        for (size_t i = 0; i < paths.size(); ++i) {
            // Each request blocks in get() until the gate opens, so each needs its own thread. The
            // index is captured by value because the loop moves on while the thread still uses it.
            replies.push_back(std::async(std::launch::async, [&, i] { return get(server.port(), paths[i]); }));
            // The next request starts only after this one is in the handler, which fixes the order
            // in which workers are taken: the last path gets the last worker.
            EXPECT_TRUE(handler.waitFor(int(i) + 1));
        }
        // Has to come before the replies are collected, since the held requests cannot answer
        // until then.
        handler.open();
        std::vector<std::string> out;
        for (auto &r : replies) out.push_back(r.get());
        return out;
    }

    EngineRuntime runtime{false};
    std::shared_ptr<AudioPipelineManager> pipelines = std::make_shared<AudioPipelineManager>(1024, 0);
    std::shared_ptr<RecordingDistribution> distribution = std::make_shared<RecordingDistribution>();
};

TEST_F(DataPlaneServerTest, TheLastFreeWorkerTakenForAPipelinesAudioAsksForZombieCleanup) {
    const std::shared_ptr<AudioPipeline> p = pipeline();
    ASSERT_TRUE(p);
    struct Case {
        const char *name;
        std::string last;
        std::vector<std::pair<unsigned, int>> cleanups;
    };
    // The 2 is the number behind the pool-exhaustion reason. The last two cases fill the pool as
    // well, but one URI has no pipeline and the other is an exempt path, so no clean-up is
    // expected.
    const std::vector<Case> cases = {
        {"a pipeline's audio", p->remoteUrlPath(), {{p->id(), 2}}},
        {"its local audio", p->localUrlPath(), {{p->id(), 2}}},
        {"no such pipeline", "/audio/999999", {}},
        {"control path", "/control", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeldHandler handler;
        HttpServerCivetWeb server(3);
        server.run(0, false, 200, "127.0.0.1");
        ASSERT_GT(server.port(), 0);
        for (const char *path : {"/audio", "/audiolocal", "/control"}) server.newHandler(path, &handler);
        // Two control requests occupy two of the three workers without asking for clean-up, so
        // whatever is recorded comes from the third request.
        const std::vector<std::string> paths = {"/control", "/control", c.last};
        EXPECT_TRUE(distribution->cleanups().empty());
        const std::vector<std::string> replies = holdAll(server, handler, paths);
        // The body follows the blank line after the headers, so finding the path there shows that
        // the right request was answered.
        for (size_t i = 0; i < paths.size(); ++i) EXPECT_NE(replies[i].find("\r\n\r\n" + paths[i]), std::string::npos);
        EXPECT_EQ(distribution->cleanups(), c.cleanups);
        server.stop();
        // The next case starts with an empty record. The new object also has to be published, or
        // the server would go on reporting to the old one.
        distribution = std::make_shared<RecordingDistribution>();
        Vp::set<AudioDistributionManager>(Vp::madm, distribution);
    }
}

// Sends `bytes` on a new connection and, unless `abandon`, reads the reply
// until the server closes; the connection stays open in `*held` when
// abandoned.
std::string exchange(int port, const std::string &bytes, int *held = nullptr) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return "no connection";
    // A send may take fewer bytes than offered, so the rest is sent in further rounds. A failed
    // send only ends the loop, because the server may have replied before it read everything;
    // MSG_NOSIGNAL keeps a closed connection from killing the test with SIGPIPE.
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    if (held) {
        *held = s;
        return "";
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
    close(s);
    return reply;
}

// Whether the server closed the held connection (bounded wait for it).
bool closedByServer(int s) {
    // Limits each recv to 30 seconds, so a server that keeps the connection open fails the test
    // instead of hanging it.
    timeval limit{30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) {
    }
    close(s);
    // Zero is an orderly close. A reset counts as well, since a server may close while bytes it
    // has not read are pending; a time-out gives another error and so false.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Malformed, oversized and abandoned requests never reach a handler; the
// server answers or closes them and goes on serving, also once abandoned
// requests held every worker until their time-out.
TEST_F(DataPlaneServerTest, BadRequestsNeverReachAHandlerAndTheServerServesOn) {
    HeldHandler handler;
    // Opened at the start, so that a request which does get through is answered and counted rather
    // than held.
    handler.open();
    HttpServerCivetWeb server(2);
    server.run(0, false, 200, "127.0.0.1");
    ASSERT_GT(server.port(), 0);
    server.newHandler("/audio", &handler);
    const std::string oversized = "GET /audio/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " +
                                  std::string(100000, 'a') + "\r\n\r\n";
    const struct {
        const char *name;
        std::string request;
        const char *status;
    } cases[] = {
        {"no request line", "GARBAGE\r\n\r\n", "400"},
        {"no version", "GET /audio/1\r\n\r\n", "400"},
        {"a header without a colon", "GET /audio/1 HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "400"},
        {"a bad version", "GET /audio/1 HTTP/9.x\r\n\r\n", "505"},
        {"oversized headers", oversized, "400"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = exchange(server.port(), c.request);
        // The status code is the three characters after the first space: in "HTTP/1.1 400 ..." the
        // space is at index 8 and the code starts at 9.
        const size_t space = reply.find(' ');
        ASSERT_NE(space, std::string::npos) << reply;
        EXPECT_EQ(reply.substr(space + 1, 3), c.status) << reply;
    }
    // Two requests that never end hold both workers until they time out.
    int held[2];
    // The text breaks off inside a header and the sending side stays open, so the server waits for
    // more until its 200 ms request time-out. There are as many such connections as workers.
    for (int &h : held) exchange(server.port(), "GET /audio/1 HTTP/1.1\r\nHost: 127.", &h);
    for (int h : held) EXPECT_TRUE(closedByServer(h)) << "an abandoned request is closed";
    // This can be answered only if a worker is free again after the abandoned requests.
    const std::string served = exchange(server.port(), "GET /audio/2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(served.find("\r\n\r\n/audio/2"), std::string::npos) << served;
    EXPECT_TRUE(handler.waitFor(1));
    // The count includes all requests that ever entered the handler, so staying below 2 shows that
    // none of the bad ones did.
    EXPECT_FALSE(handler.waitFor(2, std::chrono::milliseconds(0))) << "only the good request was handled";
    server.stop();
}

}  // namespace
}  // namespace test
}  // namespace Oxad
