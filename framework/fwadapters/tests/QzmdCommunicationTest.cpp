// The asset client in the test process and the asset manager in another,
// talking over the socket IPC through the communication handler; artifacts
// come from the test cloud's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "AssetTestSupport.h"
#include "CloudFixture.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "qzmd/VipcQzmdCommunicationHandler.h"
#include "ujo_vipc_clock.h"

namespace {

using namespace assettest;
using corvane::qzmd::VipcQzmdCommunicationHandler;
using corvane::util::VipcWrapper;
using orlinClientSDK::ocsdkAssets::client::ArtifactWrapperFactory;

class QzmdCommunicationTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        mkdir((root_ + "/dev").c_str(), 0755);
        mkdir((root_ + "/dev/vipc").c_str(), 0755);
        cloud_ = std::make_unique<cloudtest::TestCloud>(root_ + "/cloud");
        ASSERT_TRUE(cloud_->ready());
        files_ = root_ + "/cloud/files";
        mkdir(files_.c_str(), 0755);
    }
    void TearDown() override {
        stopManager();
        cloud_.reset();
        PortRootTest::TearDown();
    }
    void startManager() {
        manager_ = std::make_unique<port::testing::Process>(
            std::vector<std::string>{QZMD_ASSET_PEER, root_ + "/data/kivs", cloud_->caFile().substr(root_.size()),
                                     cloud_->url(), cloudtest::kToken});
        std::string line;
        ASSERT_TRUE(manager_->readLine(line, std::chrono::milliseconds(20000)));
        ASSERT_EQ(line, "READY");
    }
    void stopManager() {
        if (!manager_) return;
        manager_->closeInput();
        EXPECT_EQ(manager_->wait(std::chrono::milliseconds(20000)), 0);
        manager_.reset();
    }
    std::unique_ptr<cloudtest::TestCloud> cloud_;
    std::string files_;
    std::unique_ptr<port::testing::Process> manager_;
};

TEST_F(QzmdCommunicationTest, AnArtifactGoesFromInitToLoadedThroughTheManagerProcess) {
    const std::string model = "wake word model";
    publishArtifact(files_, cloud_->url(), "wakeword", makeTar(root_, {{"model.bin", model}}));
    startManager();
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    auto communication = VipcQzmdCommunicationHandler::create(wrapper);
    ASSERT_TRUE(communication);
    EXPECT_FALSE(communication->isManagerSide());
    auto factory = ArtifactWrapperFactory::create(communication);
    ASSERT_TRUE(factory);

    auto request = common::KivsRequest::create("wakeword", "wakeword", {{"locale", {"en-US"}}}, 0, true);
    auto artifact = factory->createArtifactWrapper(request);
    ASSERT_TRUE(artifact);
    auto recorder = std::make_shared<StateRecorder>();
    artifact->addStateObserver(recorder);
    EXPECT_EQ(artifact->getState(), State::INIT);
    ASSERT_TRUE(artifact->request());
    ASSERT_TRUE(recorder->waitFor(State::LOADED));
    EXPECT_EQ(recorder->states(), (std::vector<State>{State::REQUESTING, State::DOWNLOADING, State::LOADED}));
    EXPECT_EQ(readAll(artifact->getPath() + "/model.bin"), model);
    const std::string path = artifact->getPath();

    // A restarted manager still has it: a new wrapper is told LOADED without
    // asking, and nothing is fetched again.
    stopManager();
    startManager();
    auto again = factory->createArtifactWrapper(request);
    ASSERT_TRUE(again);
    ASSERT_TRUE(port::testing::eventually([&] { return again->isAvailable(); }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(again->getPath(), path);
    EXPECT_EQ(cloud_->recordsOf("/files/wakeword.bin").size(), 1u);

    // A message the manager cannot read is refused and changes nothing.
    EXPECT_FALSE(wrapper->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_STASHD, "",
                                              VipcQzmdCommunicationHandler::MESSAGE_NAME));
    EXPECT_TRUE(communication->send("{\"op\":\"request\",\"request\":" + std::string(50, '[') + "}"));
    auto third = factory->createArtifactWrapper(request);
    ASSERT_TRUE(port::testing::eventually([&] { return third->isAvailable(); }, std::chrono::milliseconds(20000)));
}

TEST_F(QzmdCommunicationTest, AClientWithoutItsManagerSendsNothing) {
    EXPECT_FALSE(VipcQzmdCommunicationHandler::create(nullptr));
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    auto communication = VipcQzmdCommunicationHandler::create(wrapper);
    ASSERT_TRUE(communication);
    auto factory = ArtifactWrapperFactory::create(communication);
    {
        // The connect to the missing service gives up on the IPC's clock, not after 20 s.
        ujo_vipc::SkippingClock clock;
        EXPECT_FALSE(factory->createArtifactWrapper(common::KivsRequest::create("t", "k", {}, 0, false)));
    }
    // Once the manager runs, the same client reaches it.
    publishArtifact(files_, cloud_->url(), "k", "plain bytes");
    startManager();
    auto artifact = factory->createArtifactWrapper(common::KivsRequest::create("t", "k", {}, 0, false));
    ASSERT_TRUE(artifact);
    auto recorder = std::make_shared<StateRecorder>();
    artifact->addStateObserver(recorder);
    ASSERT_TRUE(artifact->request());
    ASSERT_TRUE(recorder->waitFor(State::LOADED));
    EXPECT_EQ(readAll(artifact->getPath()), "plain bytes");
}

}  // namespace
