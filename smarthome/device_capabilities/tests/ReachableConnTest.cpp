// The reachability capability on a real bus: "PerformConnectivityCheck"
// reaching the adapter, whose verdict comes back from a thread of its own;
// the other requests refused; the check the adapter will not start, or
// never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/PairableDevice.h"
#include "traitkit/ReachableConnCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
using namespace std::chrono_literals;
namespace bus = pallox::outreach;

// An adapter's reachability side: starts (or refuses) each check and keeps
// its context for the test to answer.
class ReachableAdapter : public IReachableConnCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // Not journaled; checks holds connectivity checks alone, so its size can prove that a refused
    // request did not get this far.
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    // The context is stored before the check is journaled, so a test released by
    // checks.waitForSize() can call answer() at once and use the right context.
    bool performConnectivityCheck(std::shared_ptr<CapActionContext> context) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContext = context;
        }
        checks.add(context->getAction());
        return accept;
    }
    void registerReachableConnCapabilityCallback(IReachableConnCapabilityCb* registered) override {
        callback = registered;
    }
    // The verdict on the last check, from a thread of the adapter's own.
    void answer(const std::function<void(IReachableConnCapabilityCb&, std::shared_ptr<CapActionContext>)>& verdict) {
        std::shared_ptr<CapActionContext> context;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            context = mContext;
        }
        std::thread([&] { verdict(*callback.load(), context); }).join();
    }

    // False makes the adapter turn a check down after journaling it, so refused checks count
    // towards checks.size() too.
    std::atomic<bool> accept{true};
    std::atomic<IReachableConnCapabilityCb*> callback{nullptr};
    captest::Journal checks;

private:
    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
};

class ReachableConnTest : public captest::CapDatabaseTest {
protected:
    // The leaves and the device's protocol are ready before the instance is built from them, and
    // the looper is flushed before the requester takes the instance's address. Unlike a fixture
    // with a separate make step, every test starts with a registered callback.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
        reachable_ = std::make_shared<ReachableConnCapabilityInstance>(owner_, device_, adapter_, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, reachable_->getObjectInstance()->getAddress());
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        // The requester is released before the instance it addresses, and both before the base
        // class cleans up.
        asker_.reset();
        reachable_.reset();
        CapDatabaseTest::TearDown();
    }

    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    // Declared ahead of looper_, which is initialized with it. Time stands still until a test
    // advances it, so no check times out by accident.
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<ReachableAdapter> adapter_ = std::make_shared<ReachableAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>("lock-2");
    std::shared_ptr<ReachableConnCapabilityInstance> reachable_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(ReachableConnTest, ItPublishesItsSchemaAndNoState) {
    EXPECT_EQ(ReachableConnCapability::getSchema().getSOS(),
              "CAP_REACHABLE_CONN{}#p{metadata:metadata={version:#s}}#r.PerformConnectivityCheck{}{}");
    EXPECT_EQ(asker_->proxy()->getSchema(), ReachableConnCapability::getSchema().getSOS());
    EXPECT_EQ(JSONUtil::getStringForJSON(asker_->proxy()->getProperties()),
              R"({"metadata":{"version":"1"},"namespace":"ReachableConnCapability",)"
              R"("isA":["ReachableConnCapability","SOURCE_INTERNAL"]})");
    // An empty object is the whole state, both through the proxy and from the instance itself, and
    // a successful check resolves with the same "{}".
    EXPECT_EQ(asker_->proxy()->getState().toString(), "{}");
    EXPECT_EQ(reachable_->getState()->toString(), "{}");
    // The cast turns the instance pointer into the interface type the adapter stored, so both
    // sides compare as the same kind of pointer.
    EXPECT_EQ(adapter_->callback.load(), static_cast<IReachableConnCapabilityCb*>(reachable_.get()));
}

TEST_F(ReachableConnTest, TheAdaptersVerdictAnswersTheCheck) {
    // Arguments are ignored.
    const auto good = asker_->send("PerformConnectivityCheck", R"({"endpointId":"elsewhere"})");
    // Without this wait the verdict could be given before the adapter holds a context.
    ASSERT_TRUE(adapter_->checks.waitForSize(1));
    adapter_->answer([](IReachableConnCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionSuccess(context);
    });
    ASSERT_TRUE(good->waitForSize(1));
    // Comparing the whole list, not just its first entry, also shows that the check was answered
    // once.
    EXPECT_EQ(good->entries(), (std::vector<std::string>{"resolve {}"}));

    const auto bad = asker_->send("PerformConnectivityCheck");
    ASSERT_TRUE(adapter_->checks.waitForSize(2));
    adapter_->answer([](IReachableConnCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
        // The error chosen by the adapter appears twice in the answer: as its code and again as
        // the reason in the message.
        callback.onActionFailure(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
    });
    ASSERT_TRUE(bad->waitForSize(1));
    EXPECT_EQ(bad->entries(), (std::vector<std::string>{
                                  "reject ENDPOINT_UNREACHABLE|responseFailed,action=PerformConnectivityCheck,"
                                  "reason=ENDPOINT_UNREACHABLE"}));
    // An answer can reach the requester while the looper is still busy with the request, so it is
    // flushed before the list of pending actions is expected to be empty.
    looper_->flush();
    EXPECT_TRUE(reachable_->getPendingActions().empty());

    // A verdict without a context is dropped.
    LogCapture capture;
    // Both calls go straight to the instance, with no request behind them; the two log lines show
    // that each was dropped without an answer.
    reachable_->onActionSuccess(nullptr);
    reachable_->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
}

TEST_F(ReachableConnTest, OtherRequestsAreRefusedAndCounted) {
    // The first name differs from the supported one in the case of a single letter. The second is
    // refused here although the adapter has a reportState(), because this capability has no state
    // to report.
    for (const std::string name : {"performConnectivityCheck", "ReportState"}) {
        const auto answers = asker_->send(name);
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=" + name);
        EXPECT_EQ(captest::metricCount("MetricInvalidAction_" + name), 1);
    }
    // Both names were turned away before reaching the adapter.
    EXPECT_EQ(adapter_->checks.size(), 0u);
}

TEST_F(ReachableConnTest, ACheckTheAdapterWillNotStartIsAnsweredAtOnceAndASilentOneTimesOut) {
    adapter_->accept = false;
    const auto refused = asker_->send("PerformConnectivityCheck");
    // The clock has not moved, so this answer cannot be a time-out; it follows from the adapter
    // returning false.
    ASSERT_TRUE(refused->waitForSize(1));
    EXPECT_EQ(refused->entries(),
              (std::vector<std::string>{"reject INTERNAL_ERROR|UnableToServiceRequest,action=PerformConnectivityCheck"}));

    adapter_->accept = true;
    const auto silent = asker_->send("PerformConnectivityCheck");
    // Two, because the refused check was journaled as well.
    ASSERT_TRUE(adapter_->checks.waitForSize(2));
    looper_->flush();
    // Stops one millisecond short of the limit and expects silence; the single millisecond added
    // afterwards brings the rejection. Together the two steps pin the time-out to its exact
    // length, which one large step would not.
    clock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS - 1));
    looper_->flush();
    EXPECT_EQ(silent->size(), 0u);
    clock_->advance(1ms);
    ASSERT_TRUE(silent->waitForSize(1));
    EXPECT_EQ(silent->entries(),
              (std::vector<std::string>{"reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=PerformConnectivityCheck"}));
}

}  // namespace
}  // namespace smarthome
