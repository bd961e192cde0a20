// The commissionable capability: its properties and schema; a request for
// commissioning information carried to the adapter and answered from the
// adapter's own thread (the answer read by jq and a JSON Schema), refused
// with the adapter's reason, or left to the response time-out (on the
// looper's clock) by a silent or refusing adapter and when the adapter is
// missing; other requests rejected with their metric.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "traitkit/CommissionableCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// Serves as the name to send and as the text expected in the adapter's journal and in the time-out
// rejections.
constexpr char REQUEST[] = "ReportCommissioningInformation";
// Asks for exactly one element, with both texts present as strings. Neither has a pattern or a
// minimum length, so empty texts and a timestamp such as "tomorrow" pass.
constexpr char ANSWER_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["commissioningInformation"], "additionalProperties": false,
  "properties": {"commissioningInformation": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "required": ["localProtocol", "protocolData"], "additionalProperties": false,
    "properties": {"localProtocol": {"const": "MATTER"},
      "protocolData": {"type": "object", "additionalProperties": false,
        "required": ["manualPairingCode", "commissioningWindowExpirationTimestamp"],
        "properties": {"manualPairingCode": {"type": "string"},
                       "commissioningWindowExpirationTimestamp": {"type": "string"}}}}}}}})";

// What the scripted adapter does with the next request.
struct Script {
    // SILENT accepts the request and never answers it, while REFUSE returns false. As the default,
    // SILENT means that an adapter without a script leaves its request open.
    enum class Kind { SUCCEED, FAIL, SILENT, REFUSE } kind = Kind::SILENT;
    std::string first;   // pairing code or reason
    std::string second;  // timestamp or the failure's second text
};

// A Matter adapter's commissioning side: answers each request as scripted,
// from a thread of its own.
class CommissioningAdapter : public ICommissionableCapabilityAction {
public:
    // Workers read the callback member, so they must end before it is destroyed; a std::thread
    // destroyed while joinable would end the process.
    ~CommissioningAdapter() override {
        for (auto& worker : mWorkers) {
            worker.join();
        }
    }
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return false; }
    // The pointer is kept without ownership, so the registering instance has to stay alive while
    // workers may still call it.
    void registerCommissionableCapabilityCallback(ICommissionableCapabilityCb* registered) override {
        callback = registered;
    }
    // Every request is journalled first, whatever the script says, which is what ask() waits for.
    // SUCCEED and FAIL return true at once and answer later from a worker.
    bool reportCommissioningInformation(std::shared_ptr<CapActionContext> context) override {
        calls.add(context ? context->getAction() : "no context");
        // A copy, because the worker may still need the texts when the test already writes the
        // next script.
        const Script script = next;
        // Neither kind starts a worker: SILENT makes the return value true, REFUSE makes it false.
        if (script.kind == Script::Kind::REFUSE || script.kind == Script::Kind::SILENT) {
            return script.kind == Script::Kind::SILENT;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mWorkers.emplace_back([this, context, script] {
            if (script.kind == Script::Kind::SUCCEED) {
                callback.load()->onOpenCommissioningWindowSuccess(context, script.first, script.second);
            } else {
                callback.load()->onOpenCommissioningWindowFailure(context, script.first, script.second);
            }
        });
        return true;
    }

    // Not guarded by the mutex, so a test sets it before it sends the request and leaves it alone
    // until the adapter has been called.
    Script next;
    std::atomic<ICommissionableCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    std::mutex mMutex;
    std::vector<std::thread> mWorkers;
};

TEST(CommissionableCapabilityFormsTest, PropertiesAndSchema) {
    const CommissionableCapability capability;
    const auto properties = JSONUtil::getStringForJSON(*capability.getProperty().getJsonObject());
    EXPECT_EQ(captest::jq(".metadata | [.type, .interface, .version, .properties.supported, "
                          ".properties.proactivelyReported, .properties.retrievable]",
                          properties),
              R"(["OrlinInterface","Orlin.Commissionable","1.0",[],false,false])"
              "\n");
    EXPECT_EQ(CommissionableCapability::getSchema().getSOS(),
              "CAP_COMMISSIONABLE#p{protocol:#s}#r.ReportCommissioningInformation{}{}");
    EXPECT_FALSE(capability.getProperty().toString().empty());
}

class CommissionableTest : public captest::CapDatabaseTest {
protected:
    // Creates no instance, because the tests differ in adapter, leaf and restore flag; most call
    // make() for that.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        asker_.reset();
        instance_.reset();
        CapDatabaseTest::TearDown();
    }
    // Needs a leaf and a published object, since the address is taken from getObjectInstance()
    // without a null check. The flush comes first so that the looper's start-up work is done by
    // then.
    void make(std::shared_ptr<ICommissionableCapabilityAction> action, bool restore = false) {
        instance_ =
            std::make_shared<CommissionableCapabilityInstance>(owner_, device_, std::move(action), restore, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    }
    // Sends the request and waits until the adapter has it.
    std::shared_ptr<captest::Answers> ask() {
        // Counted before sending, because the adapter may be called before send returns. With 2
        // earlier calls the wait is for a third, so the helper works repeatedly within a test.
        const size_t before = adapter_->calls.size();
        auto answers = asker_->send(REQUEST);
        EXPECT_TRUE(adapter_->calls.waitForSize(before + 1));
        return answers;
    }
    // at(0) throws on an empty list, so callers first assert that an answer has arrived. A
    // rejection fails the prefix check, and the text returned is then not JSON.
    std::string resultOf(const captest::Answers& answers) const {
        const std::string entry = answers.entries().at(0);
        EXPECT_EQ(entry.rfind("resolve ", 0), 0u) << entry;
        return entry.substr(std::string("resolve ").size());
    }

    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    // Held apart from the looper so that tests can move its time forward and reach the response
    // time-out without really waiting.
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<CommissioningAdapter> adapter_ = std::make_shared<CommissioningAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>("plug-3");
    std::shared_ptr<CommissionableCapabilityInstance> instance_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(CommissionableTest, ASuccessAnswersWithOneMatterElementAndTheTextsUnchanged) {
    make(adapter_);
    EXPECT_EQ(captest::jq(".", asker_->proxy()->getState().toString()), "{}\n");
    struct Case {
        const char* code;
        const char* timestamp;
    };
    for (const Case& test :
         {Case{"34970112332", "2024-01-01T00:15:00Z"}, Case{"", ""}, Case{"7 \"quoted\" \\", "tomorrow"}}) {
        SCOPED_TRACE(test.code);
        adapter_->next = {Script::Kind::SUCCEED, test.code, test.timestamp};
        const auto answers = ask();
        ASSERT_TRUE(answers->waitForSize(1));
        const std::string result = resultOf(*answers);
        EXPECT_TRUE(captest::matchesSchema(result, ANSWER_SCHEMA)) << result;
        EXPECT_EQ(captest::jq(".commissioningInformation | [length, .[0].localProtocol]", result), "[1,\"MATTER\"]\n");
        // Read back raw: the texts as the adapter passed them, empty ones kept.
        EXPECT_EQ(captest::jqRaw(".commissioningInformation[0].protocolData.manualPairingCode", result),
                  std::string(test.code) + "\n");
        EXPECT_EQ(
            captest::jqRaw(".commissioningInformation[0].protocolData.commissioningWindowExpirationTimestamp", result),
            std::string(test.timestamp) + "\n");
    }
    // Each pass of the loop reaches the adapter exactly once, and the context it gets names the
    // request as its action.
    EXPECT_EQ(adapter_->calls.entries(), std::vector<std::string>(3, REQUEST));
    EXPECT_TRUE(instance_->getPendingActions().empty());
}

TEST_F(CommissionableTest, AFailureRejectsWithTheAdaptersReasonAndTheSecondTextUnused) {
    make(adapter_);
    adapter_->next = {Script::Kind::FAIL, "FAILED_TO_BOOTSTRAP_COMMISSIONING_PROCESS", "window busy"};
    const auto answers = ask();
    ASSERT_TRUE(answers->waitForSize(1));
    // The first text appears twice, as the error code and as the reason in the message; "window
    // busy" appears nowhere.
    EXPECT_EQ(answers->entries()[0],
              "reject FAILED_TO_BOOTSTRAP_COMMISSIONING_PROCESS|responseFailed,action=ReportCommissioningInformation,"
              "reason=FAILED_TO_BOOTSTRAP_COMMISSIONING_PROCESS");
    looper_->flush();
    EXPECT_TRUE(instance_->getPendingActions().empty());
}

TEST_F(CommissionableTest, ARefusingOrSilentAdapterIsAnsweredByTheTimeOut) {
    make(adapter_);
    // Here a false from the adapter is not turned into a rejection of its own. Both kinds leave
    // the request pending, and the same time-out text answers it.
    for (const Script::Kind kind : {Script::Kind::REFUSE, Script::Kind::SILENT}) {
        adapter_->next = {kind, "", ""};
        const auto answers = ask();
        // Flush and settle give a wrongly early answer the time to reach the requester; without
        // them the count of 0 could pass too soon.
        looper_->flush();
        asker_->settle();
        EXPECT_EQ(answers->size(), 0u);  // no answer before its time
        // Advancing by exactly the default time-out is enough for the request to fall due.
        clock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0],
                  "reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=" + std::string(REQUEST));
    }
    // A success after the time-out answers nothing a second time.
    const auto late = adapter_->calls.size();
    ASSERT_EQ(late, 2u);
    LogCapture capture;
    // A silent request is used again because it stays pending, which lets the test get hold of its
    // context before the time-out.
    adapter_->next = {Script::Kind::SILENT, "", ""};
    const auto answers = ask();
    looper_->flush();
    std::shared_ptr<CapActionContext> context;
    // The two earlier requests have timed out, so the loop is there to pick up the one still
    // waiting. If nothing were pending, context would stay null and the assertion below would stop
    // the test.
    for (const auto& pending : instance_->getPendingActions()) {
        context = pending.second->context;
    }
    ASSERT_TRUE(context);
    clock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
    ASSERT_TRUE(answers->waitForSize(1));
    // The test's copy keeps the context alive after the time-out, but its action is no longer
    // pending, so the success finds nothing to answer and is only logged.
    std::thread([&] { adapter_->callback.load()->onOpenCommissioningWindowSuccess(context, "1", "2"); }).join();
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(answers->size(), 1u);
    EXPECT_TRUE(capture.contains("respondError:reason=ActionContextNotFoundInPendingActions"));
}

TEST_F(CommissionableTest, CallbacksWithoutAContextAreDropped) {
    make(adapter_);
    LogCapture capture;
    // Success and failure are both tried with a null context, one log line expected for each, and
    // neither may leave a pending action behind.
    std::thread([&] {
        adapter_->callback.load()->onOpenCommissioningWindowSuccess(nullptr, "1", "2");
        adapter_->callback.load()->onOpenCommissioningWindowFailure(nullptr, "FAILED", "x");
    }).join();
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
    looper_->flush();
    EXPECT_TRUE(instance_->getPendingActions().empty());
}

TEST_F(CommissionableTest, OtherRequestsAreRejectedWithTheirMetricAndStateIsNotUpdated) {
    make(adapter_);
    const auto answers = asker_->send("ReportState");
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=ReportState");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_ReportState"), 1);
    // The rejection comes from the instance itself; the adapter is not asked.
    EXPECT_EQ(adapter_->calls.size(), 0u);

    LogCapture capture;
    // Even a state with a value is turned down: the call returns false, logs its reason and leaves
    // the published state at {}.
    EXPECT_FALSE(instance_->updateState(CapabilityInstance::BaseState(true)));
    EXPECT_TRUE(capture.contains("updateState:reason=StateUpdateIsNotSupported"));
    EXPECT_EQ(instance_->getState()->toString(), "{}");
}

TEST_F(CommissionableTest, AMissingAdapterIsLoggedAndTheRequestTimesOut) {
    LogCapture capture;
    // Built by hand with a null adapter and without a restore flag. ask() would not do here
    // either, as it waits on the journal of an adapter that is not attached.
    instance_ = std::make_shared<CommissionableCapabilityInstance>(owner_, device_, nullptr, looper_);
    looper_->flush();
    asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    EXPECT_TRUE(capture.contains("handleMessage:event=NoCommissionableAction,type=kMsgInitialize"));
    const auto answers = asker_->send(REQUEST);
    // Waits until the looper has handled the request before the clock moves, so that the time-out
    // is tested on a request already under way.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return capture.contains("handleMessage:event=NoCommissionableAction,type=kMsgAction"); }));
    clock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0], "reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=" + std::string(REQUEST));
}

TEST_F(CommissionableTest, ANullLeafPublishesNothingAndARestartRestores) {
    LogCapture capture;
    // make() can't be used with a null leaf, since it reads the address of an object that is null
    // here. The instance lives to the end of the test, beside the one made below.
    const CommissionableCapabilityInstance alone(nullptr, device_, adapter_, looper_);
    EXPECT_TRUE(capture.contains("CommissionableCapabilityInstance:event=NullLeaf"));
    EXPECT_FALSE(alone.getObjectInstance());
    looper_->flush();

    make(adapter_, true);
    // Checks only that a restore was attempted, not how it ended. The request that follows shows
    // that an instance started this way still answers.
    EXPECT_NE(instance_->getRestoreStatus(), CapabilityInstance::kRestoreNotRun);
    EXPECT_EQ(captest::jq(".metadata.interface", JSONUtil::getStringForJSON(instance_->getProperties())),
              "\"Orlin.Commissionable\"\n");
    adapter_->next = {Script::Kind::SUCCEED, "11", "22"};
    const auto answers = ask();
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(captest::jqRaw(".commissioningInformation[0].protocolData.manualPairingCode", resultOf(*answers)),
              "11\n");
}

}  // namespace
}  // namespace smarthome
