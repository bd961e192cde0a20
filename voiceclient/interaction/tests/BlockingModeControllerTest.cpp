#include <gtest/gtest.h>

#include <sys/stat.h>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/interaction/BlockingModeController.h"
#include "vantorutil/MetricsQueue.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;

std::mutex g_callsMutex;

class Recorder : public BlockModeObserver {
public:
    explicit Recorder(std::string name, std::shared_ptr<std::vector<std::string>> calls)
        : m_name(std::move(name)), m_calls(std::move(calls)) {}
    void enterBlockMode(blocking::BlockCondition condition) override {
        add(m_name + " enter " + blocking::blockConditionToString(condition));
    }
    void exitBlockMode() override { add(m_name + " exit"); }

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        m_calls->push_back(std::move(call));
    }
    std::string m_name;
    std::shared_ptr<std::vector<std::string>> m_calls;
};

class BlockingModeControllerTest : public ::testing::Test {
protected:
    void SetUp() override { root.makeDir("/dev/vipc"); }
    // The controller's counters are written on the process's metrics queue:
    // every one is out before the root goes, or one written while the root is
    // being removed makes its folders again and the root outlives the test.
    void TearDown() override {
        EXPECT_TRUE(util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }
    std::vector<std::string> called() {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        return *calls;
    }
    port::testing::TempRoot root{"bmc"};
    port::testing::LogCapture log;
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
};

TEST_F(BlockingModeControllerTest, SetupStatesMapToConditions) {
    auto controller = BlockingModeController::create(nullptr);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(log.contains("nullVipcWrapper"));
    auto recorder = std::make_shared<Recorder>("r", calls);
    controller->addObserver(recorder);
    // Each state, then a marker condition that shows whether it changed anything.
    const std::vector<std::pair<int, std::string>> rows = {
        {1, "r enter DEVICE_INITIATED_BLOCK"}, {3, "r enter KIVS_BLOCK"}, {4, "r enter OTA_BLOCK"},
        {5, "r exit"},  {6, "r exit"},  {8, "r exit"},  {7, "r enter QVX_CONNECTING_BLOCK"},
        {0, ""},        {2, ""},        {42, ""},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        controller->onSetupStateChange(row.first);
        if (!row.second.empty()) expected.push_back(row.second);
        controller->setBlockMode(blocking::DEVICE_STANDBY_BLOCK);
        expected.push_back("r enter DEVICE_STANDBY_BLOCK");
    }
    ASSERT_TRUE(eventually([&] { return called().size() == expected.size(); }));
    EXPECT_EQ(called(), expected);
    EXPECT_EQ(controller->getBlockCondition(), blocking::DEVICE_STANDBY_BLOCK);
}

TEST_F(BlockingModeControllerTest, ObserversAreToldInCallOrderOnceEach) {
    auto controller = BlockingModeController::create(nullptr);
    auto first = std::make_shared<Recorder>("a", calls);
    auto second = std::make_shared<Recorder>("b", calls);
    auto gone = std::make_shared<Recorder>("gone", calls);
    controller->addObserver(first);
    controller->addObserver(second);
    controller->addObserver(first);
    controller->addObserver(gone);
    controller->addObserver(nullptr);
    gone.reset();
    controller->setBlockMode(blocking::OTA_BLOCK);
    controller->setBlockMode(blocking::OTA_BLOCK);  // the same again is still told
    controller->setBlockMode(blocking::NOT_BLOCKED);
    ASSERT_TRUE(eventually([&] { return called().size() == 6; }));
    EXPECT_EQ(called(), (std::vector<std::string>{"a enter OTA_BLOCK", "b enter OTA_BLOCK", "a enter OTA_BLOCK",
                                                "b enter OTA_BLOCK", "a exit", "b exit"}));
    EXPECT_FALSE(controller->isBlocked());

    const std::vector<std::tuple<blocking::BlockCondition, bool, bool, bool>> queries = {
        {blocking::OTA_BLOCK, true, true, false},
        {blocking::UIO_BLOCK, true, true, false},
        {blocking::QVX_CONNECTING_BLOCK, true, false, true},
        {blocking::KIVS_BLOCK, true, false, false},
        {blocking::NOT_BLOCKED, false, false, false},
    };
    for (const auto& row : queries) {
        controller->setBlockMode(std::get<0>(row));
        ASSERT_TRUE(eventually([&] { return controller->getBlockCondition() == std::get<0>(row); }));
        EXPECT_EQ(controller->isBlocked(), std::get<1>(row));
        EXPECT_EQ(controller->isOtaOrUioBlock(), std::get<2>(row));
        EXPECT_EQ(controller->isConnectingBlock(), std::get<3>(row));
    }
    std::map<std::string, int64_t> counted;
    ASSERT_TRUE(eventually([&] {
        counted.clear();
        for (const auto& event : port::metrics::readQmetEvents())
            if (event.source == "BlockingModeController")
                for (const auto& c : event.counters) counted[c.first] += c.second;
        return counted["setBlockModeNOT_BLOCKED"] == 2;
    }));
    EXPECT_EQ(counted["setBlockModeOTA_BLOCK"], 3);
    EXPECT_EQ(counted["setBlockModeQVX_CONNECTING_BLOCK"], 1);
}

TEST_F(BlockingModeControllerTest, PeersWriteTheBlockModeProperty) {
    auto wrapper = util::VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    auto controller = BlockingModeController::create(wrapper);
    auto recorder = std::make_shared<Recorder>("r", calls);
    controller->addObserver(recorder);
    // A second controller cannot take the name; it still works in-process.
    EXPECT_TRUE(BlockingModeController::create(wrapper));
    EXPECT_TRUE(log.contains("VipcRegisterIntProperty_failed=blockMode"));
    EXPECT_TRUE(log.contains("failed to registerBlockMode"));

    port::testing::Process peer({VC_VIPC_PEER});
    ASSERT_EQ(peer.waitLine("READY"), "READY");
    const std::vector<std::pair<int, std::string>> writes = {{5, "ok"}, {10, "fail"}, {-1, "fail"},
                                                             {9, "ok"}, {0, "ok"}};
    for (const auto& row : writes) {
        ASSERT_TRUE(peer.writeLine("setint blockMode " + std::to_string(row.first)));
        std::string answer;
        ASSERT_TRUE(peer.readLine(answer));
        EXPECT_EQ(answer, row.second) << row.first;
    }
    ASSERT_TRUE(eventually([&] { return called().size() == 3; }));
    EXPECT_EQ(called(), (std::vector<std::string>{"r enter DAY0_OTA_PAUSED_BLOCK", "r enter DEVICE_STANDBY_BLOCK",
                                                "r exit"}));
    EXPECT_TRUE(log.contains("Received external Vipc set=blockMode,value=10"));

    // Once the controller is gone a write is refused, not sent to it.
    controller.reset();
    ASSERT_TRUE(peer.writeLine("setint blockMode 3"));
    std::string answer;
    ASSERT_TRUE(peer.readLine(answer));
    EXPECT_EQ(answer, "fail");
    EXPECT_EQ(called().size(), 3u);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
