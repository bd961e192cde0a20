// The authorization connector when its daemon goes away: the reset
// callback runs, the answer pending then never comes, and the next call
// reaches the daemon that started again. The daemon is a forked child.
#include "port/dreml/AuthzConnectors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace port {
namespace dreml {
namespace authorization {
namespace {

using port::testing::eventually;

// Answers init with its status and never answers a policy request.
class SilentHandler : public IAuthzServiceHandler {
public:
    explicit SilentHandler(DremlStatus initStatus) : m_initStatus(initStatus) {}
    DremlStatus init(InitCallback callback) override {
        callback(m_initStatus);
        return DREML_STATUS_OK;
    }
    DremlStatus registerForRefreshAuthResources(const std::string&, RefreshCallback) override { return DREML_STATUS_OK; }
    DremlStatus registerForAccessToken(const std::string&, const std::string&, ResponseCallback) override {
        return DREML_STATUS_OK;
    }
    DremlStatus registerForPolicy(const std::string&, bool, ResponseCallback) override { return DREML_STATUS_OK; }
    DremlStatus registerForPogmToken(const std::string&, const std::string&, uint32_t, ResponseCallback) override {
        return DREML_STATUS_OK;
    }
    DremlStatus deregisterCallbacks(const std::string&) override { return DREML_STATUS_OK; }

private:
    const DremlStatus m_initStatus;
};

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A daemon answering init with `status` until it is killed: it starts once
// the file `go` exists and makes the file `ready` once it serves. Both are
// forked before the test has threads, so that the children may allocate.
// The second waits while the test runs the first daemon's part.
port::testing::Child daemonAnswering(DremlStatus status, const std::string& go, const std::string& ready) {
    return port::testing::Child([status, go, ready] {
        if (!eventually([&] { return exists(go); }, std::chrono::milliseconds(30000), std::chrono::milliseconds(5)))
            return 2;
        if (ServiceHost::getInstance()->start(std::make_shared<SilentHandler>(status)) != DREML_STATUS_OK) return 1;
        if (FILE* file = fopen(ready.c_str(), "w")) fclose(file);
        for (;;) pause();
    });
}

class AuthzConnectorResetTest : public port::testing::PortRootTest {};

TEST_F(AuthzConnectorResetTest, ALostDaemonResetsTheConnectorAndTheNextCallReachesItsSuccessor) {
    std::mutex mutex;
    std::vector<std::string> heard;
    auto hear = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(what);
    };
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return heard.size();
    };
    auto first = daemonAnswering(DREML_STATUS_OK, root_ + "/go-first", root_ + "/first");
    auto second = daemonAnswering(DREML_STATUS_EFATAL, root_ + "/go-second", root_ + "/second");

    auto connector = ServiceConnector::getInstance();
    // Nothing serves yet.
    EXPECT_EQ(DREML_STATUS_ECOMM, connector->init([&](DremlStatus) { hear("init before"); }));
    ASSERT_EQ(DREML_STATUS_OK, connector->registerResetCallback([&] { hear("reset"); }));

    std::ofstream(root_ + "/go-first").flush();
    ASSERT_TRUE(eventually([&] { return exists(root_ + "/first"); }));
    ASSERT_EQ(DREML_STATUS_OK, connector->init([&](DremlStatus status) { hear("init " + std::to_string(status)); }));
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    ASSERT_EQ(DREML_STATUS_OK,
              connector->registerForPolicy("client-a", true, [&](DremlStatus, const std::string&) { hear("policy"); }));
    first.kill();
    ASSERT_TRUE(eventually([&] { return count() == 2; }));

    std::ofstream(root_ + "/go-second").flush();
    ASSERT_TRUE(eventually([&] { return exists(root_ + "/second"); }));
    ASSERT_EQ(DREML_STATUS_OK, connector->init([&](DremlStatus status) { hear("init " + std::to_string(status)); }));
    ASSERT_TRUE(eventually([&] { return count() == 3; }));
    second.kill();
    ASSERT_TRUE(eventually([&] { return count() == 4; }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::string>{"init 0", "reset", "init 6", "reset"}));
}

}  // namespace
}  // namespace authorization
}  // namespace dreml
}  // namespace port
