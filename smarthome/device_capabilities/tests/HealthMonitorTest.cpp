// The health monitor's capability on a real bus: "ConnectivityCheck" with
// a text endpoint reaching the monitor, whose answer comes back from a
// thread of its own; other arguments refused on the bus thread; a silent
// monitor answered at the extended time-out on the looper's clock.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "ScriptedHealthMonitor.h"
#include "traitkit/HealthMonitorCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using namespace std::chrono_literals;
namespace bus = pallox::outreach;

// Connectivity checks are sent over a real bus to a scripted monitor, and the answers are compared
// as text. A request with a text endpoint is recorded by the monitor and stays open until the test
// has it answered or the looper's clock reaches the time-out; other requests are refused without
// the monitor hearing of them. The looper and the test share one manual clock, so the time-out can
// be approached to the millisecond. The instance has to be built and the looper flushed before the
// requester can take its address.
class HealthMonitorTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Hub");
        askerLeaf_ = bus_.join("Asker");
        instance_ = std::make_shared<HealthMonitorCapabilityInstance>(owner_, monitor_, "hub", Capability::PROT_MOCK,
                                                                      looper_);
        // Flushed before the next line reads the object's address.
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        // The requester goes before the instance it talks to.
        asker_.reset();
        instance_.reset();
        CapDatabaseTest::TearDown();
    }

    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    // Declared ahead of looper_, whose initializer uses it; members are initialized in declaration
    // order.
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<captest::ScriptedHealthMonitor> monitor_ = std::make_shared<captest::ScriptedHealthMonitor>();
    std::shared_ptr<HealthMonitorCapabilityInstance> instance_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(HealthMonitorTest, ATextEndpointReachesTheMonitorAndOthersAreRefused) {
    EXPECT_EQ(HealthMonitorCapabilityInstance::kSchemaStr,
              "#p{metadata:metadata={version:#s}}{}#r.ConnectivityCheck{endpointId:#s}{}");
    EXPECT_EQ(asker_->proxy()->getSchema(), HealthMonitorCapabilityInstance::kSchemaStr);
    EXPECT_EQ(HealthMonitorCapabilityInstance::kCapInfo.className, "HealthMonitorCapabilityInstance");
    EXPECT_EQ(HealthMonitorCapabilityInstance::kCapInfo.nameSpace, "Smarthome.HealthMonitor");
    EXPECT_EQ(asker_->proxy()->getState().toString(), R"({"properties":[]})");

    // A number, a missing member and a null all count as no endpoint and get the same refusal.
    for (const char* arguments : {R"({"endpointId":5})", "{}", R"({"endpointId":null})"}) {
        SCOPED_TRACE(arguments);
        const auto answers = asker_->send("ConnectivityCheck", arguments);
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "reject INVALID_VALUE|reason=ParameterMissing,request=ConnectivityCheck");
    }
    const auto unknown = asker_->send("Check", R"({"endpointId":"abc"})");
    ASSERT_TRUE(unknown->waitForSize(1));
    EXPECT_EQ(unknown->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=Check");
    // Three bad arguments and one unknown name have been refused by now, and none of them may have
    // reached the monitor.
    EXPECT_EQ(monitor_->checks.size(), 0u);

    size_t checked = 0;
    // The empty string is still a text, so it is passed on like "abc"; the instance checks the
    // type, not the content.
    for (const char* endpoint : {"abc", ""}) {
        SCOPED_TRACE(endpoint);
        const auto answers = asker_->send("ConnectivityCheck", std::string(R"({"endpointId":")") + endpoint + "\"}");
        // The check must have arrived before answerAll runs, or there would be nothing to answer.
        // checked grows to 1 and then 2 because the journal keeps earlier entries.
        ASSERT_TRUE(monitor_->checks.waitForSize(++checked));
        EXPECT_EQ(monitor_->checks.last(), endpoint);
        monitor_->answerAll(true);
        ASSERT_TRUE(answers->waitForSize(1));
        // Comparing the whole list also rules out a second answer to the same request.
        EXPECT_EQ(answers->entries(), (std::vector<std::string>{R"(resolve {"properties":[]})"}));
    }
}

TEST_F(HealthMonitorTest, ASilentMonitorIsAnsweredAfterTwentySecondsNotSix) {
    const auto answers = asker_->send("ConnectivityCheck", R"({"endpointId":"lamp-1"})");
    ASSERT_TRUE(monitor_->checks.waitForSize(1));
    // Work posted by the request is finished before time moves, so that the time-out is counted
    // from the unadvanced clock.
    looper_->flush();
    clock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
    looper_->flush();
    // Flush and settle give a premature answer the chance to arrive; without them the zero below
    // could just mean it was still on its way.
    asker_->settle();
    EXPECT_EQ(answers->size(), 0u);
    // The steps add up to the extended time-out: the default, then the difference less 1 ms, then
    // the last 1 ms. The request must stay open through the first two and be rejected at the
    // third.
    clock_->advance(std::chrono::milliseconds(CapabilityInstance::EXTENDED_RESPONSE_TIMEOUT_MSECS -
                                              CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS - 1));
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(answers->size(), 0u);
    clock_->advance(1ms);
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries(),
              (std::vector<std::string>{"reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=ConnectivityCheck"}));
}

}  // namespace
}  // namespace smarthome
