// The data-plane server on loopback with a handler that holds each request
// until the test lets it go: requests reach the handler by path, and a
// request for a pipeline's audio that takes the pool's last worker asks for
// zombie clean-up with reason 2; other paths and unknown URLs do not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

class RecordingDistribution : public AudioDistributionManager {
public:
    void postZombiePipelinesCleanup(std::shared_ptr<AudioPipeline> pipeline, ZombieCleanupReason reason) override {
        std::lock_guard<std::mutex> lock(mMutex);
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
            ++mWaiting;
            mChanged.notify_all();
            mChanged.wait(lock, [&] { return mOpen; });
        }
        const std::string uri = mg_get_request_info(connection)->local_uri;
        mg_printf(connection, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s", uri.size(),
                  uri.c_str());
        return true;
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mWaiting >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mWaiting = 0;
    bool mOpen = false;
};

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
            replies.push_back(std::async(std::launch::async, [&, i] { return get(server.port(), paths[i]); }));
            EXPECT_TRUE(handler.waitFor(int(i) + 1));
        }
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
        const std::vector<std::string> paths = {"/control", "/control", c.last};
        EXPECT_TRUE(distribution->cleanups().empty());
        const std::vector<std::string> replies = holdAll(server, handler, paths);
        for (size_t i = 0; i < paths.size(); ++i) EXPECT_NE(replies[i].find("\r\n\r\n" + paths[i]), std::string::npos);
        EXPECT_EQ(distribution->cleanups(), c.cleanups);
        server.stop();
        distribution = std::make_shared<RecordingDistribution>();
        Vp::set<AudioDistributionManager>(Vp::madm, distribution);
    }
}

}  // namespace
}  // namespace test
}  // namespace Oxad
